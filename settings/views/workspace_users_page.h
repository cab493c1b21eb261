#pragma once
// The Workspace Users page: the people recorded against the selected
// workspace, with counts, and adding, editing and removing them. Every
// change is saved at once through the shell, which keeps a primary Manager.
#include "shell/views/shell_page.h"

#include "common/task_runner.h"

#include <QPointer>

#include <optional>

class QVBoxLayout;
class QPushButton;

namespace ostrel {

// The user the add/edit dialog makes of its fields (the primary user stays
// an active Manager; a new user gets a fresh id and creation time).
WorkspaceUser userFromDialog(const std::optional<WorkspaceUser> &existing, const QString &name, const QString &email,
                             const QString &role, bool active);

class WorkspaceUsersPage : public ShellPage
{
    Q_OBJECT
public:
    explicit WorkspaceUsersPage(QWidget *parent = nullptr);
    void update(const PageContext &context) override;

    const QList<WorkspaceUser> &users() const { return m_users; }
    bool saving() const { return m_saving; }

    // Each asks in a dialog on the page context's task runner, with the page
    // as owner, then saves the list; empty handles outside the shell (no
    // runner).
    TaskHandle addUser();
    TaskHandle editExisting(WorkspaceUser user);
    TaskHandle removeUser(WorkspaceUser user);

    static constexpr const char *kUserDialog = "workspaceUserDialog";
    static constexpr const char *kRemoveDialog = "removeWorkspaceUserDialog";

private:
    TaskHandle askForUser(std::optional<WorkspaceUser> existing);
    void applyUser(const WorkspaceUser &user);
    // Saves the list apart from the page: a save that outlives the page
    // still ends, and its failure still reaches the user.
    void save();
    void rebuild();

    PageContext m_context;
    QString m_workspaceId;
    QString m_updatedAt;
    QList<WorkspaceUser> m_users;
    bool m_saving = false;
    QVBoxLayout *m_layout = nullptr;
    QPointer<QWidget> m_content;
};

} // namespace ostrel
