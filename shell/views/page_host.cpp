/*
 * Maps each ManagerPage value to a page widget and keeps one page at a time in a zero-margin
 * vertical layout. PageHost::update replaces the page only when the selected value changes. It
 * looks first for a factory in the extensions, then for a built-in page, then falls back to a
 * title-only SimplePage, and afterwards passes the context to whichever page is current.
 * SimplePage lays out one card inside a scroll area and restyles it from the context's colours on
 * every update.
 */
#include "shell/views/page_host.h"

#include "shell/views/icon_font.h"

#include "shell/pages/dashboard/workspace_page.h"

#include <QLabel>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace ostrel {

QString pageTitle(ManagerPage page)
{
    switch (page) {
    case ManagerPage::workspace:
        return QStringLiteral("Dashboard");
    case ManagerPage::workspaces:
        return QStringLiteral("My Workspaces");
    case ManagerPage::importWizard:
        return QStringLiteral("Import");
    case ManagerPage::assetList:
        return QStringLiteral("Assets");
    case ManagerPage::reports:
        return QStringLiteral("Reports");
    case ManagerPage::photos:
        return QStringLiteral("Photos");
    case ManagerPage::team:
        return QStringLiteral("Workspace Users");
    case ManagerPage::help:
        return QStringLiteral("Help Centre");
    case ManagerPage::settings:
        return QStringLiteral("Settings");
    }
    // Reached only for a value outside the listed cases, which gets an empty title.
    return QString();
}

// The extensions are kept by reference, so the object passed in must outlive the host.
PageHost::PageHost(const ShellExtensions &extensions, QWidget *parent)
    : QWidget(parent), m_extensions(extensions), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("pageHost"));
    setAutoFillBackground(true);
    m_layout->setContentsMargins(0, 0, 0, 0);
}

ShellPage *PageHost::makePage(const PageContext &context)
{
    // An extension entry whose factory is empty falls through to the built-in pages below.
    if (auto it = m_extensions.pages.find(context.page); it != m_extensions.pages.end() && it->second)
        return it->second(context, this);
    switch (context.page) {
    case ManagerPage::workspace:
        return new WorkspacePage(m_extensions, context, this);
    case ManagerPage::photos:
        return new SimplePage(QStringLiteral("Photos"),
                              QStringLiteral("A library of the photographs from your imports and field audits will come in a later version."),
                              this);
    default:
        // A page whose subsystem is not part of this build yet: its title only.
        return new SimplePage(pageTitle(context.page), QString(), this);
    }
}

void PageHost::update(const PageContext &context)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, context.colors.bg);
    setPalette(p);
    // The first call always builds a page, even though m_pageValue already starts as workspace,
    // because m_page is still null.
    if (!m_page || context.page != m_pageValue) {
        if (m_page) {
            m_layout->removeWidget(m_page);
            // Freed with deleteLater instead of at once, so the old page is deleted only after the
            // current event has been handled.
            m_page->deleteLater();
        }
        m_pageValue = context.page;
        m_page = makePage(context);
        m_layout->addWidget(m_page);
    }
    // Runs on every call, including right after a page has been made, so a new page starts with
    // the current context.
    m_page->update(context);
}

SimplePage::SimplePage(const QString &title, const QString &text, QWidget *parent) : ShellPage(parent)
{
    setObjectName(QStringLiteral("simplePage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *inner = new QWidget(scroll);
    inner->setObjectName(QStringLiteral("simplePageInner"));
    auto *innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(22, 22, 22, 22);
    m_card = new QFrame(inner);
    m_card->setObjectName(QStringLiteral("simpleCard"));
    m_card->setMinimumHeight(420);
    auto *card = new QVBoxLayout(m_card);
    card->setContentsMargins(28, 28, 28, 28);
    auto *icon = new QLabel(m_card);
    icon->setObjectName(QStringLiteral("simpleIcon"));
    auto *heading = new QLabel(title, m_card);
    heading->setObjectName(QStringLiteral("simpleTitle"));
    heading->setTextFormat(Qt::PlainText);
    card->addWidget(icon);
    card->addWidget(heading);
    if (!text.isEmpty()) {
        auto *body = new QLabel(text, m_card);
        body->setObjectName(QStringLiteral("simpleText"));
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        card->addWidget(body);
    }
    card->addStretch();
    innerLayout->addWidget(m_card);
    innerLayout->addStretch();
    scroll->setWidget(inner);
    outer->addWidget(scroll);
}

void SimplePage::update(const PageContext &context)
{
    const ShellColors &c = context.colors;
    // The icon is found by the object name set in the constructor and is redrawn each time in the
    // current accent colour at 42 pixels.
    if (auto *icon = m_card->findChild<QLabel *>(QStringLiteral("simpleIcon")))
        icon->setPixmap(icons::iconPixmap(u"photo_library", c.accent, 42));
    // The style sheet is rebuilt on every update so a theme switch reaches the card; its selectors
    // rely on the object names given in the constructor.
    setStyleSheet(QStringLiteral("QWidget#simplePageInner, QScrollArea { background: %1; }"
                                 " QFrame#simpleCard { background: %2; border: 1px solid %3; border-radius: 24px; }"
                                 " QLabel#simpleTitle { color: %4; font-size: 32px; font-weight: 900; }"
                                 " QLabel#simpleText { color: %5; font-size: 16px; }")
                      .arg(cssColor(c.bg), cssColor(c.panel), cssColor(c.border), cssColor(c.text), cssColor(c.muted)));
}

} // namespace ostrel
