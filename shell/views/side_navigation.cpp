/*
 * Builds the sidebar frame: a logo header, a scrolling column of checkable page buttons with a
 * divider before Help, and a workspace branding card. The constructor creates the widgets once and
 * keeps pointers to them. update() then re-applies the width, margins, colours, labels and checked
 * state on each shell change. Clicking a button only emits pageSelected; the checked state changes
 * when update() is next called with the new page. The branding card is hidden and left unrefreshed
 * while the sidebar is compact.
 */
#include "shell/views/side_navigation.h"

#include "shell/views/elided_label.h"
#include "shell/views/icon_font.h"
#include "shell/views/style_sheet.h"

#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

// Resources of a static library are registered explicitly.
static void initCoreViewResources() { Q_INIT_RESOURCE(assets); }

namespace ostrel {

namespace {

QPixmap programLogo()
{
    initCoreViewResources();
    // The static pixmap is loaded on the first call only; later calls return copies of it.
    static const QPixmap logo(QStringLiteral(":/assets/ostrel_logo.png"));
    return logo;
}

QString entryIconName(ManagerPage page)
{
    switch (page) {
    case ManagerPage::workspace:
        return QStringLiteral("dashboard");
    case ManagerPage::workspaces:
        return QStringLiteral("business");
    case ManagerPage::reports:
        return QStringLiteral("picture_as_pdf");
    case ManagerPage::team:
        return QStringLiteral("group");
    case ManagerPage::help:
        return QStringLiteral("help_center");
    case ManagerPage::settings:
        return QStringLiteral("settings");
    // Pages without a sidebar entry get an empty icon name.
    default:
        return {};
    }
}

ElidedLabel *plainLabel(QWidget *parent)
{
    return new ElidedLabel(parent);
}

QString versionText()
{
    // Short enough for the wide column: the title above already names Ostrel.
    return QStringLiteral("Manager v") + QStringLiteral(OSTREL_PROGRAM_VERSION);
}

} // namespace

SideNavigation::SideNavigation(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("sideNavigation"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 18);
    outer->setSpacing(0);

    auto *header = new QHBoxLayout;
    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("navLogo"));
    m_logo->setFixedSize(46, 46);
    m_logo->setAlignment(Qt::AlignCenter);
    const QPixmap logo = programLogo();
    // If the bundled logo fails to load, a 32-pixel map icon in blue is drawn in its place.
    if (!logo.isNull())
        m_logo->setPixmap(logo.scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
        m_logo->setPixmap(icons::iconPixmap(u"map", QColor(0x4D, 0xA3, 0xFF), 32));
    m_logo->setStyleSheet(QStringLiteral("background: #07111E; border-radius: 14px;"));
    header->addWidget(m_logo);
    m_titles = new QWidget(this);
    auto *titles = new QVBoxLayout(m_titles);
    titles->setContentsMargins(10, 0, 0, 0);
    titles->setSpacing(0);
    auto *title = plainLabel(m_titles);
    title->setObjectName(QStringLiteral("navTitle"));
    title->setFullText(QStringLiteral("Ostrel"));
    auto *version = plainLabel(m_titles);
    version->setObjectName(QStringLiteral("navVersion"));
    version->setFullText(versionText());
    titles->addWidget(title);
    titles->addWidget(version);
    header->addWidget(m_titles, 1);
    outer->addLayout(header);
    outer->addSpacing(22);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("navList"));
    auto *items = new QVBoxLayout(list);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(8);
    // The list order is the on-screen order, and m_entries keeps that same order.
    const std::pair<ManagerPage, const char *> entries[] = {
        {ManagerPage::workspace, "Dashboard"}, {ManagerPage::workspaces, "My Workspaces"},
        {ManagerPage::reports, "Reports"},     {ManagerPage::team, "Workspace Users"},
        {ManagerPage::help, "Help Centre"},    {ManagerPage::settings, "Settings"},
    };
    for (const auto &[page, label] : entries) {
        // The divider goes just before the Help entry, splitting work pages from Help and
        // Settings. m_divider is set only here, inside this loop.
        if (page == ManagerPage::help) {
            items->addSpacing(12 - 8);
            m_divider = new QFrame(list);
            m_divider->setFixedHeight(1);
            items->addWidget(m_divider);
            items->addSpacing(10 - 8);
        }
        auto *button = new QPushButton(list);
        button->setObjectName(QStringLiteral("navItem"));
        button->setFixedHeight(46);
        button->setCheckable(true);
        button->setIconSize(QSize(22, 22));
        button->setCursor(Qt::PointingHandCursor);
        const ManagerPage target = page;
        // The target page is copied into the lambda, so each button reports its own page.
        connect(button, &QPushButton::clicked, this, [this, target]() { Q_EMIT pageSelected(target); });
        items->addWidget(button);
        m_entries.push_back({page, QString::fromUtf8(label), button});
    }

    items->addSpacing(22 - 8);
    m_branding = new QFrame(list);
    m_branding->setObjectName(QStringLiteral("brandingCard"));
    auto *card = new QVBoxLayout(m_branding);
    card->setContentsMargins(12, 12, 12, 12);
    card->setSpacing(6);
    m_brandImage = new QLabel(m_branding);
    m_brandImage->setObjectName(QStringLiteral("brandingImage"));
    m_brandImage->setFixedHeight(72);
    m_brandImage->setAlignment(Qt::AlignCenter);
    m_brandImage->setTextFormat(Qt::PlainText);
    m_brandCompany = plainLabel(m_branding);
    // An Ignored horizontal policy lets a long company name shrink with the card instead of
    // widening the column.
    m_brandCompany->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_brandCompany->setObjectName(QStringLiteral("brandingCompany"));
    m_brandCompany->setAlignment(Qt::AlignCenter);
    m_brandWebsite = plainLabel(m_branding);
    m_brandWebsite->setObjectName(QStringLiteral("brandingWebsite"));
    m_brandWebsite->setAlignment(Qt::AlignCenter);
    m_brandEdit = plainLabel(m_branding);
    m_brandEdit->setText(QStringLiteral("Edit in Settings"));
    m_brandEdit->setAlignment(Qt::AlignCenter);
    card->addWidget(m_brandImage);
    card->addWidget(m_brandCompany);
    card->addWidget(m_brandWebsite);
    card->addWidget(m_brandEdit);
    items->addWidget(m_branding);
    items->addStretch();
    scroll->setWidget(list);
    outer->addWidget(scroll, 1);
}

QPushButton *SideNavigation::entryFor(ManagerPage page) const
{
    // A linear search over the six entries; null for any page that has no entry.
    for (const auto &e : m_entries)
        if (e.page == page)
            return e.button;
    return nullptr;
}

QWidget *SideNavigation::brandingCard() const { return m_branding; }

void SideNavigation::update(bool compact, ManagerPage page, const WorkspaceRecord &workspace,
                            const ShellColors &colors)
{
    m_compact = compact;
    // The frame width is fixed at 82 when compact and 244 when wide. The side margins shrink from
    // 18 to 12 to leave room for the icon.
    setFixedWidth(compact ? kCompactWidth : kWideWidth);
    layout()->setContentsMargins(compact ? 12 : 18, 18, compact ? 12 : 18, 18);
    setStyleSheetIfChanged(this, QStringLiteral("QFrame#sideNavigation { background: %1; border-right: 1px solid %2; }"
                                 " QWidget#navList { background: transparent; }"
                                 " QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                                 " QLabel#navTitle { color: %3; font-size: 24px; font-weight: 900; }"
                                 " QLabel#navVersion { color: %4; font-size: 12px; }")
                      .arg(cssColor(colors.panel), cssColor(colors.border), cssColor(colors.text),
                           cssColor(colors.muted)));
    m_titles->setVisible(!compact);
    setStyleSheetIfChanged(m_divider, QStringLiteral("background: %1;").arg(cssColor(colors.muted, 0.22)));
    for (const auto &e : m_entries) {
        const bool selected = e.page == page;
        e.button->setChecked(selected);
        e.button->setIcon(icons::icon(entryIconName(e.page), selected ? colors.accent : colors.muted, 22));
        // Wide: the label cut with "…" to the column, the whole label as
        // tooltip when it is cut.
        const int textRoom = kWideWidth - 2 * 18 - 14 - 22 - 12;
        QFont labelFont = e.button->font();
        labelFont.setPixelSize(14);
        labelFont.setBold(true);
        // The label is measured with the 14-pixel bold font, so eliding matches the drawn text. A
        // label wider than 160 pixels ends in "…".
        const QString shown = compact ? QString() : QFontMetrics(labelFont).elidedText(e.label, Qt::ElideRight, textRoom);
        e.button->setText(shown);
        // A compact button shows no text, so its tooltip always names the page. When wide, a
        // tooltip appears only for a label that was cut.
        e.button->setToolTip(compact || shown != e.label ? e.label : QString());
        // Compact, the button is an icon only: screen readers take its name.
        e.button->setAccessibleName(e.label);
        // The selected entry gets an accent background at 22% opacity and text-coloured lettering.
        // The others are transparent with muted lettering.
        setStyleSheetIfChanged(e.button,
            QStringLiteral("QPushButton { text-align: %1; padding-left: %2px; border: none; border-radius: 16px;"
                           " background: %3; color: %4; font-size: 13.5px; font-weight: bold; }")
                .arg(compact ? QStringLiteral("center") : QStringLiteral("left"))
                .arg(compact ? 0 : 14)
                .arg(selected ? cssColor(colors.accent, 0.22) : QStringLiteral("transparent"),
                     cssColor(selected ? colors.text : colors.muted)));
    }
    m_branding->setVisible(!compact);
    // The card is refreshed only in wide mode, so it may be stale until the next wide update.
    if (!compact)
        updateBranding(workspace, colors);
}

namespace {

// The branding card's picture before a sidebar logo is imported.
QPixmap brandingPlaceholder(const QColor &muted, qreal ratio)
{
    const QSize size(180, 64);
    // The pixmap is allocated at device pixels, while painting uses the 180×64 logical size. With
    // ratio 2 it is 360×128, which keeps it sharp on high-density screens.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The icon fills the band from y 8 to 32, and the caption sits below it from y 36 to 54.
    icons::paintIcon(&p, QRectF(0, 8, size.width(), 24), u"image", muted);
    QFont font = p.font();
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.setPen(muted);
    p.drawText(QRectF(0, 36, size.width(), 18), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Workspace branding"));
    return pixmap;
}

} // namespace

void SideNavigation::updateBranding(const WorkspaceRecord &workspace, const ShellColors &colors)
{
    // The sidebar-specific logo comes first. An empty or absent one falls back to the workspace's
    // general logo.
    QString path = workspace.sidebarLogoPath().value_or(QString());
    if (path.isEmpty())
        path = workspace.logoPath().value_or(QString());
    QPixmap image;
    // Only a regular, existing file is loaded. A missing file, or one that fails to decode, leaves
    // the image null and shows the placeholder.
    if (!path.isEmpty() && QFileInfo(path).isFile())
        image.load(path);
    if (!image.isNull()) {
        // The image is scaled to fit 180×64, keeping its aspect ratio. For example, a 600×100 logo
        // becomes 180×30.
        m_brandImage->setPixmap(image.scaled(180, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        // No image yet: an image icon above the words, in the muted colour.
        m_brandImage->setPixmap(brandingPlaceholder(colors.muted, m_brandImage->devicePixelRatioF()));
        m_brandImage->setToolTip(QStringLiteral("Workspace branding"));
    }
    const QString company = workspace.companyName().trimmed();
    // A blank or whitespace-only company name shows the workspace name instead.
    m_brandCompany->setFullText(company.isEmpty() ? workspace.name() : company);
    const QString website = workspace.website().trimmed();
    m_brandWebsite->setFullText(website);
    // With no website, the line is hidden so it takes no vertical space in the card.
    m_brandWebsite->setVisible(!website.isEmpty());
    setStyleSheetIfChanged(m_branding,
        QStringLiteral("QFrame#brandingCard { background: %1; border: 1px solid %2; border-radius: 18px; }"
                       " QLabel#brandingImage { background: rgba(0,0,0,0.16); border-radius: 10px; color: %3;"
                       " font-size: 11px; font-weight: bold; }"
                       " QLabel#brandingCompany { color: %4; font-size: 13px; font-weight: 900; }"
                       " QLabel#brandingWebsite { color: %3; font-size: 11px; }")
            .arg(cssColor(colors.panel2), cssColor(colors.border), cssColor(colors.muted), cssColor(colors.text)));
    setStyleSheetIfChanged(m_brandEdit, QStringLiteral("color: %1; font-size: 11px; font-weight: bold;").arg(cssColor(colors.accent)));
}

} // namespace ostrel
