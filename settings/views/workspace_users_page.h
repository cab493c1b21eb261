#pragma once
// The Workspace Users page: the people recorded against the selected
// workspace, with counts, and adding, editing and removing them. Every
// change is saved at once through the shell, which keeps a primary Manager.
#include "shell/views/shell_page.h"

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

    QCoro::Task<> addUser();
    QCoro::Task<> editExisting(WorkspaceUser user);
    QCoro::Task<> removeUser(WorkspaceUser user);

    static constexpr const char *kUserDialog = "workspaceUserDialog";
    static constexpr const char *kRemoveDialog = "removeWorkspaceUserDialog";

private:
    QCoro::Task<std::optional<WorkspaceUser>> editUser(std::optional<WorkspaceUser> existing);
    QCoro::Task<> save();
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
