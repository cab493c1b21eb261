/*
 * Builds the shell's top bar once in the constructor, then restyles and refills it on each call to
 * update: the colours go into style sheets and icons, the workspace list becomes the selector's
 * menu, and the menu actions and both search controls re-emit as the bar's own signals. Which
 * parts show depends on the bar's width, so update and every resize end in applyWidthRules. That
 * step also cuts the stored workspace name to fit the selector. The constructor leaves
 * m_workspaceName empty, so the selector shows no name until update has run.
 */
#include "shell/views/top_bar.h"

#include "shell/views/icon_font.h"
#include "shell/views/style_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QToolButton>

namespace ostrel {

TopBar::TopBar(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("topBar"));
    setFixedHeight(kHeight);
    auto *row = new QHBoxLayout(this);
    // The side insets here are kInset, and applyWidthRules subtracts 2 * kInset to get the inner
    // width, so the two must stay matched.
    row->setContentsMargins(kInset, 0, kInset, 0);
    row->setSpacing(0);

    m_title = new QLabel(QStringLiteral("Dashboard"), this);
    m_title->setObjectName(QStringLiteral("topBarTitle"));
    row->addWidget(m_title);
    row->addSpacing(10);

    m_selector = new QToolButton(this);
    m_selector->setObjectName(QStringLiteral("workspaceSelector"));
    m_selector->setToolTip(QStringLiteral("Workspace options"));
    m_selector->setFixedHeight(46);
    m_selector->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_selector->setPopupMode(QToolButton::InstantPopup);
    m_selector->setIconSize(QSize(20, 20));
    // The expand arrow is a child label laid over the selector. It ignores the mouse so that
    // clicks still reach the button and open its menu.
    m_selectorExpand = new QLabel(m_selector);
    m_selectorExpand->setObjectName(QStringLiteral("workspaceSelectorExpand"));
    m_selectorExpand->setFixedSize(20, 20);
    m_selectorExpand->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *selectorRow = new QHBoxLayout(m_selector);
    // The 12 px right margin places the arrow inside the 36 px right padding that update's style
    // sheet gives the selector text.
    selectorRow->setContentsMargins(0, 0, 12, 0);
    selectorRow->addStretch(1);
    selectorRow->addWidget(m_selectorExpand);
    // The menu is parented to the selector and goes with it. InstantPopup opens it on any click,
    // not only on an arrow part.
    m_menu = new QMenu(m_selector);
    m_selector->setMenu(m_menu);
    row->addWidget(m_selector);
    row->addStretch(1);

    m_searchBox = new QFrame(this);
    m_searchBox->setObjectName(QStringLiteral("searchBox"));
    m_searchBox->setFixedHeight(44);
    m_searchBox->setMaximumWidth(360);
    auto *search = new QHBoxLayout(m_searchBox);
    search->setContentsMargins(12, 0, 6, 0);
    auto *icon = new QLabel(m_searchBox);
    icon->setObjectName(QStringLiteral("searchIcon"));
    m_searchField = new QLineEdit(m_searchBox);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search workspace assets..."));
    m_searchField->setFrame(false);
    m_searchGo = new QToolButton(m_searchBox);
    m_searchGo->setObjectName(QStringLiteral("searchGo"));
    m_searchGo->setAutoRaise(true);
    search->addWidget(icon);
    search->addWidget(m_searchField, 1);
    search->addWidget(m_searchGo);
    row->addWidget(m_searchBox, 1);

    // Enter and the go button send the same signal with the field's current text; empty text is
    // sent too.
    connect(m_searchField, &QLineEdit::returnPressed, this, [this]() { Q_EMIT searchRequested(searchText()); });
    connect(m_searchGo, &QToolButton::clicked, this, [this]() { Q_EMIT searchRequested(searchText()); });
}

QString TopBar::searchText() const { return m_searchField->text(); }

void TopBar::update(const WorkspaceRecord &workspace, const QList<WorkspaceRecord> &workspaces,
                    const ShellColors &colors)
{
    // The same colours give the same string, so setStyleSheetIfChanged skips the restyle on an
    // unchanged update.
    setStyleSheetIfChanged(this, QStringLiteral("QFrame#topBar { background: %1; border-bottom: 1px solid %2; }"
                                 " QLabel#topBarTitle { color: %3; font-weight: bold; }"
                                 " QToolButton#workspaceSelector { background: %1; border: 1px solid %2;"
                                 " border-radius: 15px; color: %4; font-size: 15px; font-weight: 900; padding: 0 36px 0 12px; }"
                                 " QToolButton#workspaceSelector::menu-indicator { image: none; width: 0px; }"
                                 " QFrame#searchBox { background: %1; border: 1px solid %2; border-radius: 15px; }"
                                 " QLineEdit#searchField { background: transparent; color: %4; font-size: 13px;"
                                 " font-weight: 600; }")
                      .arg(cssColor(colors.panel), cssColor(colors.border), cssColor(colors.muted),
                           cssColor(colors.text)));
    m_selector->setIcon(icons::icon(u"business", colors.accent, 20));
    m_selectorExpand->setPixmap(icons::iconPixmap(u"expand_more", colors.muted, 20));
    // No member keeps the search icon, so it is looked up by object name. If that name differs
    // from the constructor's, the icon stays blank without any error.
    if (auto *icon = m_searchBox->findChild<QLabel *>(QStringLiteral("searchIcon")))
        icon->setPixmap(icons::iconPixmap(u"search", colors.muted, 20));
    m_searchGo->setIcon(icons::icon(u"arrow_forward", colors.accent, 20));
    m_searchGo->setIconSize(QSize(20, 20));
    setStyleSheetIfChanged(m_menu, QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: 10px; padding: 6px; }"
                                         " QMenu::item { color: %3; min-height: 36px; padding: 6px 18px 6px 10px;"
                                         " border-radius: 8px; font-weight: 600; }"
                                         " QMenu::item:selected { background: %4; }"
                                         " QMenu::icon { padding-left: 8px; }")
                              .arg(cssColor(colors.panel), cssColor(colors.border), cssColor(colors.text),
                                   cssColor(colors.accent, 0.18)));
    // The name is kept so that a resize can cut it to size again without a new update.
    m_workspaceName = workspace.name();
    // clear drops the previous actions together with their connections, so rebuilding on every
    // update does not stack duplicate workspaceChosen emissions.
    m_menu->clear();
    for (const WorkspaceRecord &w : workspaces) {
        // Names are plain text: "&" must not become a mnemonic.
        QString label = w.name();
        // The current workspace is matched by id, so two workspaces with the same name still get
        // only one check mark.
        const bool current = w.id() == workspace.id();
        // replace works on label in place: "R&D" is shown as "R&D", not as "RD" with an underlined
        // D.
        QAction *action = m_menu->addAction(label.replace(QLatin1Char('&'), QStringLiteral("&&")));
        action->setIcon(current ? icons::icon(u"check_circle", colors.accent, 18)
                                : icons::icon(u"radio_button_unchecked", colors.muted, 18));
        action->setCheckable(true);
        action->setChecked(current);
        // The id is copied into the lambda so that each action keeps its own workspace after the
        // loop moves on.
        const QString id = w.id();
        connect(action, &QAction::triggered, this, [this, id]() { Q_EMIT workspaceChosen(id); });
    }
    // Runs after m_workspaceName is set, so the new name is the one that gets cut to size.
    applyWidthRules();
}

void TopBar::resizeEvent(QResizeEvent *event)
{
    // The base handler runs first, so width() below already holds the new size.
    QFrame::resizeEvent(event);
    applyWidthRules();
}

void TopBar::applyWidthRules()
{
    // Worked cases: width 1100 gives inner 1064, so the title shows, the selector is 280–380 px
    // and search shows. Width 900 gives 864: no title, 240–330 px, search shown. Width 800 gives
    // 764, which also hides search.
    const int inner = width() - 2 * kInset;
    m_title->setVisible(inner >= 1000);
    if (inner >= 1000) {
        m_selector->setMinimumWidth(280);
        m_selector->setMaximumWidth(380);
    } else {
        m_selector->setMinimumWidth(240);
        m_selector->setMaximumWidth(330);
    }
    m_searchBox->setVisible(inner >= 820);
    // The name on one line, cut with "…" to the selector's widest size.
    QFont nameFont = m_selector->font();
    // Pixel size 15 and Black weight match the style sheet's font-size 15px and font-weight 900,
    // so the measured width equals the drawn one.
    nameFont.setPixelSize(15);
    nameFont.setWeight(QFont::Black);
    // Takes off the 12 px left padding, the 36 px right padding, the 20 px icon and 8 px more: 380
    // − 76 = 304 px wide, 330 − 76 = 254 px narrow.
    const int room = m_selector->maximumWidth() - 12 - 36 - 20 - 8;
    QString shown = QFontMetrics(nameFont).elidedText(m_workspaceName, Qt::ElideRight, room);
    // The full name goes into the tooltip only when the shown text was cut.
    m_selector->setToolTip(shown == m_workspaceName ? QStringLiteral("Workspace options")
                                                    : m_workspaceName + QStringLiteral("\nWorkspace options"));
    // "&" is doubled only after the comparison above, which needs the plain text. The button text
    // needs it doubled so it is not read as a mnemonic.
    m_selector->setText(shown.replace(QLatin1Char('&'), QStringLiteral("&&")));
}

} // namespace ostrel
