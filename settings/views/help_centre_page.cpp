/*
 * Builds the Help Centre page: a header and a column of collapsible sections inside a scroll area.
 * The sections hold the getting-started steps, the guide texts, the keyboard shortcuts, the
 * frequently asked questions, the website links and the version. update builds the content on its
 * first call and rebuilds it from scratch whenever the dark-mode flag changes, because colours are
 * fixed into labels and style sheets at build time. Each local helper makes one widget for a
 * section's body. The link buttons all go through openWebPage.
 */
#include "settings/views/help_centre_page.h"

#include "common/build_settings.h"
#include "settings/views/settings_elements.h"
#include "settings/views/web_pages.h"

#include "shell/views/dialog_parts.h"
#include "shell/views/icon_font.h"
#include "shell/views/shell_desktop_actions.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// One guide section: its heading, the line under it, and the paragraphs of its body, each
// paragraph becoming one muted label.
struct Section {
    QString title;
    QString subtitle;
    QStringList paragraphs;
};

// One numbered step: a 28 by 28 badge holding the number, with the accent colour at 14 percent
// opacity behind accent-coloured text, then the title over the muted text. The badge is aligned to
// the top, so it stays beside the title when the text runs to several lines.
QWidget *step(const ShellColors &c, const QString &number, const QString &title, const QString &text, QWidget *parent)
{
    auto *w = new QWidget(parent);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel *badge = settingsLabel(number, c.accent, 13, true, w);
    badge->setFixedSize(28, 28);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; font-weight: 700; }")
                             .arg(cssColor(c.accent, 0.14), cssColor(c.accent)));
    row->addWidget(badge, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->addWidget(settingsLabel(title, c.text, 14, true, w));
    texts->addWidget(settingsLabel(text, c.muted, 13, false, w));
    row->addLayout(texts, 1);
    return w;
}

QWidget *faq(const ShellColors &c, const QString &question, const QString &answer, QWidget *parent)
{
    // The object name scopes the style sheet's selector to this frame alone, so the labels inside
    // do not also draw the border.
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("faqBox"));
    box->setStyleSheet(QStringLiteral("QFrame#faqBox { border: 1px solid %1; border-radius: 10px; }").arg(cssColor(c.border)));
    auto *column = new QVBoxLayout(box);
    column->addWidget(settingsLabel(question, c.text, 14, true, box));
    column->addWidget(settingsLabel(answer, c.muted, 13, false, box));
    return box;
}

// Each text becomes its own muted label, in list order. The top margin of 8 matches the other
// section bodies built in build.
QWidget *paragraphs(const ShellColors &c, const QStringList &texts, QWidget *parent)
{
    auto *w = new QWidget(parent);
    auto *column = new QVBoxLayout(w);
    column->setContentsMargins(0, 8, 0, 0);
    for (const QString &t : texts)
        column->addWidget(settingsLabel(t, c.muted, 13, false, w));
    return w;
}

// Built once and shared by every build of the page, since the texts do not depend on the theme;
// only the colours passed to the helpers change between builds.
const QList<Section> &guideSections()
{
    static const QList<Section> sections{
        {QStringLiteral("Dashboard & Map"),
         QStringLiteral("Understand the overview screen, map, search and workspace health."),
         {QStringLiteral("The Dashboard is the management overview of the selected workspace. It combines the "
                         "workspace totals with its mapped assets."),
          QStringLiteral("The workspace selector at the top switches between workspaces, and the asset search finds "
                         "mapped items."),
          QStringLiteral("The map shows where the assets are, as coloured pins. Workspace health warnings point to "
                         "open issues and photo-reference problems."),
          QStringLiteral("The pin size is set under Settings > Appearance & Map.")}},
        {QStringLiteral("My Workspaces"),
         QStringLiteral("Selecting, connecting, importing and managing workspace records."),
         {QStringLiteral("My Workspaces lists the workspaces held by this installation: live workspaces linked to live "
                         "data, and imported workspaces held as local records."),
          QStringLiteral("A workspace carries its name, company information, map home position, branding, assets, "
                         "users and local metadata. The selected workspace drives the Dashboard, Reports, Users and "
                         "Settings."),
          QStringLiteral("Deleting a local workspace record is destructive and is confirmed first. It is not a sync or "
                         "troubleshooting tool.")}},
        {QStringLiteral("Assets, Photos & Attachments"),
         QStringLiteral("What a mapped asset contains and how Manager uses field evidence."),
         {QStringLiteral("A mapped asset carries its location and title, type, description, colour, file or layer "
                         "membership and status."),
          QStringLiteral("Audit photos and operational photos are held as separate kinds of evidence. The Pin & Photo "
                         "Diagnostic inspects unresolved or duplicate references without changing data."),
          QStringLiteral("Desktop attachments such as worksheets, invoices, PDFs, extra photographs and other documents "
                         "can be added to a pin and stay part of the desktop pin record.")}},
        {QStringLiteral("Reports"), QStringLiteral("Audit, operations and asset reporting from the desktop workspace."),
         {QStringLiteral("Reports turn the mapped workspace into review output: audit, operations and asset "
                         "reporting."),
          QStringLiteral("Report branding is set per workspace under Settings > Workspace Branding. Without a report "
                         "logo the reports stay unbranded."),
          QStringLiteral("Before generating a report, check the workspace and make sure its field data and photo "
                         "references have finished syncing.")}},
        {QStringLiteral("Workspace Users"),
         QStringLiteral("Review the people and roles recorded against the selected workspace."),
         {QStringLiteral("The Workspace Users page shows the users recorded for the selected workspace, with user "
                         "counts, active users and manager roles.")}},
        {QStringLiteral("Settings & Workspace Branding"),
         QStringLiteral("What belongs in Settings and how workspace branding is applied."),
         {QStringLiteral("Settings holds only application preferences, advanced diagnostics and workspace branding. "
                         "Help, questions, legal and product information live here in the Help Centre."),
          QStringLiteral("Branding assigns separate marks to the sidebar, the report headers and the Dashboard or "
                         "presentation area, and is saved per workspace on this installation.")}},
        {QStringLiteral("Diagnostics & Troubleshooting"),
         QStringLiteral("When to use diagnostic tools and what each current tool checks."),
         {QStringLiteral("Diagnostics are support tools. They are not needed while the program works normally."),
          QStringLiteral("The Workspace Sync Diagnostic compares local and live workspace state, including recent "
                         "updates and geographic inconsistencies. The Pin & Photo Diagnostic inspects one pin for "
                         "duplicate or unresolved photo references. The Workspace Reconciliation V2 is a read-only "
                         "comparison of imported and live pins by coordinates, titles and photo-vault evidence."),
          QStringLiteral("When a problem remains after a refresh or sync, report it to support with the workspace, the "
                         "affected pin or report and the program version.")}},
    };
    return sections;
}

// The window's keyboard shortcuts, key beside action.
QWidget *shortcutList(const ShellColors &c, QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("keyboardShortcuts"));
    auto *grid = new QGridLayout(w);
    grid->setContentsMargins(0, 8, 0, 0);
    grid->setHorizontalSpacing(18);
    int row = 0;
    // One row per entry of shellShortcuts, in its order. NativeText renders the keys the way the
    // platform writes them.
    for (const ShellShortcut &s : shellShortcuts()) {
        grid->addWidget(settingsLabel(s.keys.toString(QKeySequence::NativeText), c.text, 14, true, w), row, 0);
        grid->addWidget(settingsLabel(s.action, c.muted, 13, false, w), row, 1);
        ++row;
    }
    // Column 1 takes the spare width, so the key column stays as narrow as its longest key.
    grid->setColumnStretch(1, 1);
    return w;
}

} // namespace

// The page holds no content until update first calls build. With no margins, the scroll area fills
// the page.
HelpCentrePage::HelpCentrePage(DesktopOpener *opener, QWidget *parent)
    : ShellPage(parent), m_opener(opener), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("helpCentrePage"));
    m_layout->setContentsMargins(0, 0, 0, 0);
}

// Searches only the current content, so sections of a replaced content that is still awaiting
// deletion are not returned. Before the first build, the list is empty.
QList<CollapsibleSection *> HelpCentrePage::sections() const
{
    return m_content ? m_content->findChildren<CollapsibleSection *>() : QList<CollapsibleSection *>();
}

// Rebuilds only when needed: the first time, or when light or dark mode changes. A context that
// differs in anything else leaves the built page as it is.
void HelpCentrePage::update(const PageContext &context)
{
    if (!m_built || context.isDark != m_isDark)
        build(context);
}

void HelpCentrePage::build(const PageContext &context)
{
    // The flags are set before building, so the next update compares against this build.
    m_built = true;
    m_isDark = context.isDark;
    // The old content is taken out of the layout and hidden at once, so it neither keeps its space
    // nor paints; its deletion is left to the event loop. The open or closed state of the old
    // sections is not carried into the new ones.
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    const ShellColors &c = context.colors;
    QVBoxLayout *column = nullptr;
    // makeScrollingBody returns the scroll area and hands back, through column, the layout every
    // section goes into. That layout's widget is the parent of all the new labels and bodies.
    QScrollArea *scroll = makeScrollingBody(c, "helpBody", this, &column);
    m_content = scroll;
    QWidget *body = column->parentWidget();
    auto *header = new QHBoxLayout;
    auto *icon = new QLabel(body);
    // A 32 pixel help icon in the accent colour heads the page, beside the title and its subtitle.
    icon->setPixmap(icons::iconPixmap(u"help_center", c.accent, 32));
    header->addWidget(icon);
    auto *titles = new QVBoxLayout;
    titles->addWidget(settingsLabel(QStringLiteral("Help Centre"), c.text, 26, true, body));
    titles->addWidget(settingsLabel(QStringLiteral("A practical guide to Ostrel Manager for new and experienced users. "
                                                   "Every section is closed by default so you can open only what you "
                                                   "need."),
                                    c.muted, 13, false, body));
    header->addLayout(titles, 1);
    column->addLayout(header);
    // One icon, made once per build, serves every section heading.
    const QIcon sectionIcon = icons::icon(u"help", c.accent);

    // Getting Started.
    auto *start = new QWidget(body);
    auto *startColumn = new QVBoxLayout(start);
    startColumn->setContentsMargins(0, 8, 0, 0);
    // Step numbers are plain text passed in, so the shown order is the order of these calls.
    startColumn->addWidget(step(c, QStringLiteral("1"), QStringLiteral("Install Ostrel Manager"),
                                QStringLiteral("Ostrel Manager is the Windows desktop companion to the mobile "
                                               "application Ostrel Mobile."),
                                start));
    startColumn->addWidget(step(c, QStringLiteral("2"), QStringLiteral("Connect or select the workspace"),
                                QStringLiteral("Use My Workspaces or the workspace selector at the top. A live "
                                               "workspace then pulls its field data."),
                                start));
    startColumn->addWidget(step(c, QStringLiteral("3"), QStringLiteral("Allow the first sync to finish"),
                                QStringLiteral("Large workspaces take time while pins and photo references are read. "
                                               "Do not judge missing data before the first sync has finished."),
                                start));
    startColumn->addWidget(step(c, QStringLiteral("4"), QStringLiteral("Start on Dashboard"),
                                QStringLiteral("The Dashboard is the overview of the selected workspace, with its "
                                               "mapped assets, health, photos, reports and map context for management "
                                               "review."),
                                start));
    // The steps widget becomes this section's body, so it is placed inside the section rather than
    // straight in the column.
    column->addWidget(new CollapsibleSection(
        c, sectionIcon, QStringLiteral("Getting Started"),
        QStringLiteral("The correct first-time workflow from installation to a working Dashboard."), start, body));
    // One section per guide entry, in list order, between Getting Started and Keyboard Shortcuts.
    for (const Section &s : guideSections())
        column->addWidget(new CollapsibleSection(c, sectionIcon, s.title, s.subtitle, paragraphs(c, s.paragraphs, body),
                                                 body));

    column->addWidget(new CollapsibleSection(
        c, sectionIcon, QStringLiteral("Keyboard Shortcuts"),
        QStringLiteral("Keys for the main actions. Files and folders dropped on the window open on the Import page."),
        shortcutList(c, body), body));

    // Frequently Asked Questions.
    auto *faqs = new QWidget(body);
    auto *faqColumn = new QVBoxLayout(faqs);
    faqColumn->setContentsMargins(0, 8, 0, 0);
    // Question and answer pairs, shown in this order, each in its own bordered box.
    const QList<QPair<QString, QString>> questions{
        {QStringLiteral("Why are recent Mobile changes not visible yet?"),
         QStringLiteral("Check that the right workspace is selected, let the live sync finish, then refresh or sync "
                        "again. Large workspaces and photo references take longer than basic pin data.")},
        {QStringLiteral("Should I use Manager in the field?"),
         QStringLiteral("Ostrel Manager is the Windows application for management, review and reporting. Ostrel Mobile "
                        "is the application for capture and on-site work.")},
        {QStringLiteral("Why do I see missing or duplicate photo warnings?"),
         QStringLiteral("Photo references can become incomplete or duplicated by imports, migrations or interrupted "
                        "syncs. Inspect the pin with the Pin & Photo Diagnostic before changing data.")},
        {QStringLiteral("Can I delete a workspace to fix sync?"),
         QStringLiteral("No. Deleting a workspace is a destructive local action, not a troubleshooting step. Use "
                        "refresh, the diagnostics or support.")},
        {QStringLiteral("Where do I change logos?"),
         QStringLiteral("In Settings > Workspace Branding, where sidebar, report and splash or presentation branding "
                        "are managed separately.")},
    };
    for (const auto &[q, a] : questions)
        faqColumn->addWidget(faq(c, q, a, faqs));
    column->addWidget(new CollapsibleSection(
        c, sectionIcon, QStringLiteral("Frequently Asked Questions"),
        QStringLiteral("Quick answers to the questions a new Manager user is most likely to ask."), faqs, body));

    // Support, Website & Legal.
    auto *links = new QWidget(body);
    auto *linkRow = new QHBoxLayout(links);
    linkRow->setContentsMargins(0, 8, 0, 0);
    // Label and page path pairs. The path reaches websitePage only when its button is clicked, so
    // the address is worked out at that moment, not at build time.
    const QList<QPair<QString, QString>> pages{{QStringLiteral("Support"), QStringLiteral("/support.html")},
                                               {QStringLiteral("Ostrel website"), QStringLiteral("/")},
                                               {QStringLiteral("Privacy"), QStringLiteral("/privacy.html")},
                                               {QStringLiteral("Terms"), QStringLiteral("/terms.html")},
                                               {QStringLiteral("Account & Data"), QStringLiteral("/data.html")}};
    // The lambda checks a QPointer, and the page is also the connection's context, so a click
    // never reaches a destroyed page.
    QPointer<HelpCentrePage> self(this);
    for (const auto &[label, path] : pages) {
        // "&" would underline the next letter: "Account & Data" is shown as written.
        auto *button = new QPushButton(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")), links);
        // The object name keeps the raw label, for example link_Account & Data, unlike the escaped
        // button text.
        button->setObjectName(QStringLiteral("link_") + label);
        button->setStyleSheet(dialogs::outlinedStyle());
        button->setCursor(Qt::PointingHandCursor);
        // Only Support and the website get an icon; the three legal pages show text alone.
        if (label == QLatin1String("Support"))
            button->setIcon(icons::icon(u"support_agent", c.accent));
        else if (label == QLatin1String("Ostrel website"))
            button->setIcon(icons::icon(u"public", c.accent));
        // Copied into the lambda by value, since pages is local to build and gone before any
        // click.
        const QString pagePath = path;
        connect(button, &QPushButton::clicked, this, [self, pagePath] {
            if (self)
                self->openWebPage(websitePage(pagePath));
        });
        linkRow->addWidget(button);
    }
    // The stretch after the buttons packs them to the left of the row.
    linkRow->addStretch(1);
    column->addWidget(new CollapsibleSection(c, sectionIcon, QStringLiteral("Support, Website & Legal"),
                                             QStringLiteral("Official support and current public Ostrel information."),
                                             links, body));

    // About Ostrel Manager.
    auto *about = new QWidget(body);
    auto *aboutColumn = new QVBoxLayout(about);
    aboutColumn->setContentsMargins(0, 8, 0, 0);
    // The version and build number come from the build settings, so both this text and the section
    // subtitle below follow the build.
    aboutColumn->addWidget(settingsLabel(QStringLiteral("Ostrel Manager Desktop v") + QString::fromLatin1(build::kVersion),
                                         c.text, 22, true, about));
    aboutColumn->addWidget(settingsLabel(QStringLiteral("Build ") + QString::number(build::kBuildNumber), c.accent, 14,
                                         true, about));
    aboutColumn->addWidget(settingsLabel(QStringLiteral("Ostrel Manager is the Windows desktop environment for the "
                                                        "management, review, import and reporting of Ostrel "
                                                        "workspaces."),
                                         c.muted, 13, false, about));
    aboutColumn->addWidget(settingsLabel(QStringLiteral("Ostrel is a neutral, map-centred asset management and field "
                                                        "operations platform: Ostrel Mobile handles the field work and "
                                                        "Ostrel Manager the larger-screen management and reporting."),
                                         c.muted, 13, false, about));
    column->addWidget(new CollapsibleSection(
        c, sectionIcon, QStringLiteral("About Ostrel Manager"),
        QStringLiteral("The desktop management and reporting application, version ") + QString::fromLatin1(build::kVersion),
        about, body));
    // A closing stretch keeps the sections at the top when their content is shorter than the page.
    column->addStretch(1);
    // The new scroll area is added only after the old one was taken out, so the layout holds one
    // content at a time.
    m_layout->addWidget(scroll);
}

// All link buttons lead here, so every web page is opened through the same opener, with this page
// passed along.
void HelpCentrePage::openWebPage(const QUrl &url)
{
    openOrSay(m_opener, this, url);
}

} // namespace ostrel
