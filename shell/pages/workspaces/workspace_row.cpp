/*
 * Builds one row of the workspace list: thumbnail, elided name, summary, an optional sync status
 * line, an Open/Select button and a menu button carrying the row's action menu. Texts and menu
 * entries come from the row rules, and each entry's enabled state combines the rule with the
 * caller's `available` predicate. The button and every menu entry report only through
 * actionRequested with an action name; the row runs no command itself. Destructive entries are
 * drawn by a private widget.
 */
#include "shell/pages/workspaces/workspace_row.h"

#include "shell/pages/workspaces/workspace_list_thumbnail.h"
#include "shell/pages/workspaces/workspace_row_rules.h"
#include "shell/pages/workspaces/workspaces_icons.h"
#include "shell/pages/dashboard/workspace_page.h"
#include "shell/views/dialog_parts.h"
#include "shell/views/elided_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace ostrel {

namespace {

const QColor kDestructiveRed(0xE5, 0x39, 0x35);

// Maps an action name to its menu glyph. Any name not listed, including "delete", falls back to
// the remove glyph.
WorkspacesGlyph glyphFor(const QString &action)
{
    if (action == QLatin1String("goto"))
        return WorkspacesGlyph::location;
    if (action == QLatin1String("refresh"))
        return WorkspacesGlyph::sync;
    if (action == QLatin1String("preview"))
        return WorkspacesGlyph::cloudUpload;
    if (action == QLatin1String("rename"))
        return WorkspacesGlyph::edit;
    if (action == QLatin1String("logo"))
        return WorkspacesGlyph::image;
    return WorkspacesGlyph::remove;
}

// A menu entry drawn in red: QMenu cannot colour a single action's text, so
// the entry is a widget that triggers its action and closes the menu.
class DestructiveMenuEntry : public QWidget
{
public:
    DestructiveMenuEntry(QWidgetAction *action, QMenu *menu, const QIcon &icon)
        : QWidget(menu), m_action(action), m_menu(menu)
    {
        setObjectName(QStringLiteral("destructiveMenuEntry"));
        setAttribute(Qt::WA_Hover, true);
        setAttribute(Qt::WA_StyledBackground, true);
        setMinimumHeight(48);
        // The hover tint is kDestructiveRed at 12 % opacity. The QLabel rule colours both labels
        // the entry holds.
        setStyleSheet(QStringLiteral("#destructiveMenuEntry:hover { background: rgba(229,57,53,0.12); }"
                                     " QLabel { color: %1; }").arg(kDestructiveRed.name()));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 0, 24, 0);
        layout->setSpacing(12);
        auto *iconLabel = new QLabel(this);
        iconLabel->setPixmap(icon.pixmap(20, 20));
        auto *text = new QLabel(action->text(), this);
        // Plain text keeps characters of a workspace action label from being read as markup.
        text->setTextFormat(Qt::PlainText);
        layout->addWidget(iconLabel);
        layout->addWidget(text, 1);
    }

protected:
    // A press dragged off the entry and released outside does nothing, as with a normal menu item.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            // The menu is closed before triggering, so whatever the triggered handler opens is not
            // left behind the menu.
            m_menu->close();
            m_action->trigger();
        }
    }

private:
    QWidgetAction *m_action;
    QMenu *m_menu;
};

} // namespace

// The row keeps its own copy of the record. Later changes to the page's list do not reach a built
// row; the page rebuilds rows instead.
WorkspaceRow::WorkspaceRow(const WorkspaceRecord &workspace, bool isCurrent, const ShellColors &colors,
                           const std::function<bool(const QString &)> &available, QWidget *parent)
    : QFrame(parent), m_workspace(workspace)
{
    setObjectName(QStringLiteral("workspaceRow"));
    setAttribute(Qt::WA_StyledBackground, true);
    // The current workspace gets an accent tint at 10 % and a stronger accent border at 55 %.
    // Other rows use the panel and border colours.
    const QString background = isCurrent ? cssColor(colors.accent, 0.10) : cssColor(colors.panel);
    const QString border = isCurrent ? cssColor(colors.accent, 0.55) : cssColor(colors.border);
    setStyleSheet(QStringLiteral("#workspaceRow { background: %1; border: 1px solid %2; border-radius: 18px; }")
                      .arg(background, border));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);

    m_thumbnail = new WorkspaceListThumbnail(workspaceThumbnailPath(workspace), colors.accent, colors.border, this);
    layout->addWidget(m_thumbnail);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    // A long name is cut with "…" (whole in its tooltip) rather than
    // widening the page.
    auto *name = new ElidedLabel(this);
    name->setFullText(workspace.name());
    m_name = name;
    m_name->setTextFormat(Qt::PlainText);
    m_name->setObjectName(QStringLiteral("workspaceName"));
    m_name->setStyleSheet(QStringLiteral("color: %1; font-size: 16pt; font-weight: 900;").arg(cssColor(colors.text)));
    m_summary = new QLabel(workspaceRowSummary(workspace), this);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setObjectName(QStringLiteral("workspaceSummary"));
    m_summary->setStyleSheet(QStringLiteral("color: %1; font-size: 12pt;").arg(cssColor(colors.muted)));
    // The same words as the Dashboard's; a failed pull's message can be long.
    const QString statusLine = syncStatusLine(workspace);
    // Visibility is decided on the raw status line, so an empty status hides the label whatever
    // breakableText returns.
    m_syncStatus = new QLabel(dialogs::breakableText(statusLine), this);
    m_syncStatus->setTextFormat(Qt::PlainText);
    m_syncStatus->setWordWrap(true);
    m_syncStatus->setObjectName(QStringLiteral("workspaceSyncStatus"));
    m_syncStatus->setStyleSheet(QStringLiteral("color: %1; font-size: 10pt;").arg(cssColor(colors.muted)));
    m_syncStatus->setVisible(!statusLine.isEmpty());
    texts->addWidget(m_name);
    texts->addWidget(m_summary);
    texts->addWidget(m_syncStatus);
    layout->addLayout(texts, 1);

    m_openButton = new QPushButton(workspacesIcon(WorkspacesGlyph::openInNew),
                                   isCurrent ? QStringLiteral("Open") : QStringLiteral("Select"), this);
    m_openButton->setObjectName(QStringLiteral("workspaceOpenButton"));
    // The button reads Open on the current row and Select elsewhere. Both emit "open" and are
    // enabled only when a command backs "open".
    m_openButton->setEnabled(available(QStringLiteral("open")));
    m_openButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 14px;"
                                               " padding: 8px 16px; font-weight: 600; }")
                                    .arg(cssColor(colors.accent, 0.18), cssColor(colors.text)));
    connect(m_openButton, &QPushButton::clicked, this, [this] { Q_EMIT actionRequested(QStringLiteral("open")); });
    layout->addWidget(m_openButton);
    // This makes the gap between the two buttons 8 pixels instead of the layout's 12: 8 - 12 adds
    // -4.
    layout->addSpacing(8 - layout->spacing());

    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("workspaceMenuButton"));
    m_menuButton->setFixedSize(42, 42);
    m_menuButton->setIcon(workspacesIcon(WorkspacesGlyph::moreVertical, colors.muted));
    m_menuButton->setToolTip(QStringLiteral("Workspace actions"));
    // InstantPopup opens the menu on any press. The stylesheet hides the drop-down arrow Qt would
    // otherwise draw.
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 12px; }"
                                               " QToolButton::menu-indicator { image: none; }")
                                    .arg(cssColor(colors.panel2), cssColor(colors.border)));
    layout->addWidget(m_menuButton);
    // The menu is built last, because it is parented to and attached to m_menuButton.
    buildMenu(colors, available);
}

QString WorkspaceRow::nameText() const
{
    return m_name->text();
}

QString WorkspaceRow::summaryText() const
{
    return m_summary->text();
}

void WorkspaceRow::buildMenu(const ShellColors &colors, const std::function<bool(const QString &)> &available)
{
    m_menu = new QMenu(m_menuButton);
    m_menu->setObjectName(QStringLiteral("workspaceActionMenu"));
    m_menu->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; }"
                                         " QMenu::item { min-height: 48px; padding: 0 24px 0 12px; }"
                                         " QMenu::item:disabled { color: %4; }")
                              .arg(cssColor(colors.panel), cssColor(colors.text), cssColor(colors.border),
                                   cssColor(colors.muted, 0.6)));
    for (const WorkspaceMenuEntry &entry : workspaceMenuEntries(m_workspace)) {
        if (entry.dividerBefore)
            m_menu->addSeparator();
        QAction *action = nullptr;
        if (entry.destructive) {
            // The text must be set before the widget is made, because the widget copies
            // action->text() into its label once.
            auto *widgetAction = new QWidgetAction(m_menu);
            widgetAction->setText(entry.label);
            widgetAction->setDefaultWidget(
                new DestructiveMenuEntry(widgetAction, m_menu, workspacesIcon(glyphFor(entry.action), kDestructiveRed)));
            m_menu->addAction(widgetAction);
            action = widgetAction;
        } else {
            action = m_menu->addAction(workspacesIcon(glyphFor(entry.action), colors.muted), entry.label);
        }
        // Stored data holds the action name. Enabling needs both the rule's flag and an available
        // command: "goto" on a workspace without assets stays disabled even when a command exists.
        action->setData(entry.action);
        action->setEnabled(entry.enabled && available(entry.action));
        const QString value = entry.action;
        // The name is copied into the lambda, so each entry emits its own action.
        connect(action, &QAction::triggered, this, [this, value] { Q_EMIT actionRequested(value); });
    }
    m_menuButton->setMenu(m_menu);
}

} // namespace ostrel
