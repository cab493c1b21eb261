#pragma once
// One workspace of My Workspaces: logo, name, summary, the sync status of
// a linked workspace, the Open/Select button and the action menu.
#include "shell/views/shell_colors.h"
#include "workspace/logic/workspace_model.h"

#include <QFrame>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace ostrel {

class WorkspaceListThumbnail;

class WorkspaceRow : public QFrame
{
    Q_OBJECT
public:
    // `available` tells which actions have a command behind them; an entry
    // without one is shown disabled.
    WorkspaceRow(const WorkspaceRecord &workspace, bool isCurrent, const ShellColors &colors,
                 const std::function<bool(const QString &action)> &available, QWidget *parent = nullptr);

    const WorkspaceRecord &workspace() const { return m_workspace; }
    QPushButton *openButton() const { return m_openButton; }
    QToolButton *menuButton() const { return m_menuButton; }
    QMenu *actionMenu() const { return m_menu; }
    QString nameText() const;
    QString summaryText() const;
    // "Sync status: ..." of a linked workspace; the label is hidden when empty.
    QLabel *syncStatusLabel() const { return m_syncStatus; }
    WorkspaceListThumbnail *thumbnail() const { return m_thumbnail; }

Q_SIGNALS:
    // "open", "goto", "refresh", "preview", "rename", "logo" or "delete".
    void actionRequested(const QString &action);

private:
    void buildMenu(const ShellColors &colors, const std::function<bool(const QString &)> &available);

    WorkspaceRecord m_workspace;
    WorkspaceListThumbnail *m_thumbnail = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_summary = nullptr;
    QLabel *m_syncStatus = nullptr;
    QPushButton *m_openButton = nullptr;
    QToolButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
};

} // namespace ostrel
