/*
 * Shows the workspace's users as a header with an add button, three stat cards and one row per
 * user, and edits that list through dialogs. update() takes the context, reloads the list from the
 * workspace only when the workspace or its update time changes, and rebuilds on a reload or a
 * theme change. Add, edit and remove each run a dialog coroutine as a task on the context's
 * runner; when it finishes, the page changes m_users, rebuilds and calls save(). save() starts the
 * saveUsers command and disables editing until the command settles. The primary user keeps the
 * Manager role, stays active and cannot be removed.
 */
#include "settings/views/workspace_users_page.h"

#include "common/error.h"
#include "settings/views/settings_elements.h"
#include "shell/views/modal_dialog.h"
#include "workspace/logic/iso_time.h"
#include "workspace/logic/shell_state.h"

#include "shell/views/dialog_parts.h"
#include "shell/views/icon_font.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// This role is used to count managers, and it is forced onto the primary user.
const QString kManager = QStringLiteral("Manager");
// These are the roles the dialog offers, in order; the dialog falls back to the first one when a
// user's role is not in the list.
const QStringList kRoles{QStringLiteral("Manager"), QStringLiteral("Field User"), QStringLiteral("Viewer")};

// Builds one rounded panel with an icon, a large number and a small caption.
QWidget *statCard(const ShellColors &c, const QIcon &icon, const QString &value, const QString &label, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("statCard"));
    card->setStyleSheet(QStringLiteral("QFrame#statCard { background: %1; border: 1px solid %2; border-radius: 14px; }")
                            .arg(cssColor(c.panel), cssColor(c.border)));
    card->setMinimumWidth(180);
    auto *row = new QHBoxLayout(card);
    auto *iconLabel = new QLabel(card);
    iconLabel->setPixmap(icon.pixmap(24, 24));
    row->addWidget(iconLabel);
    auto *texts = new QVBoxLayout;
    QLabel *number = settingsLabel(value, c.text, 24, true, card);
    number->setObjectName(QStringLiteral("statValue"));
    texts->addWidget(number);
    texts->addWidget(settingsLabel(label, c.muted, 12, false, card));
    row->addLayout(texts, 1);
    return card;
}

// The dialogs: free coroutines under `parent`, which they never touch once
// it is gone. Parameters by value, as they outlive the caller's frame.
QCoro::Task<std::optional<WorkspaceUser>> askWorkspaceUser(QPointer<QWidget> parent,
                                                           std::optional<WorkspaceUser> existing);
QCoro::Task<bool> confirmUserRemoval(QPointer<QWidget> parent, WorkspaceUser user, QString workspaceName);

} // namespace

// New users get the id "user_" followed by the current UTC microseconds; existing users keep their
// id, and their creation time unless it is empty. Name and email are trimmed. For the primary
// user, the inputs are overridden: a combo box set to "Viewer" with the switch off still gives
// role Manager and an active user.
WorkspaceUser userFromDialog(const std::optional<WorkspaceUser> &existing, const QString &name, const QString &email,
                             const QString &role, bool active)
{
    const bool primary = existing && existing->isPrimary();
    WorkspaceUser::Fields f;
    f.id = existing ? existing->id()
                    : QStringLiteral("user_") + QString::number(IsoTime::nowUtc().microsSinceEpoch());
    f.displayName = name.trimmed();
    f.email = email.trimmed();
    f.role = primary ? kManager : role;
    f.isPrimary = primary;
    f.isActive = primary ? true : active;
    f.createdAtIso = existing && !existing->createdAtIso().isEmpty() ? existing->createdAtIso()
                                                                     : IsoTime::nowLocal().toIsoString();
    return WorkspaceUser(f);
}

WorkspaceUsersPage::WorkspaceUsersPage(QWidget *parent) : ShellPage(parent), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("workspaceUsersPage"));
    m_layout->setContentsMargins(0, 0, 0, 0);
}

void WorkspaceUsersPage::update(const PageContext &context)
{
    // The page reloads when the workspace id or its update time (compared as ISO text) changes, or
    // when nothing has been built yet; otherwise m_users keeps the page's own edits.
    const bool reload = m_workspaceId != context.workspace.id()
                        || m_updatedAt != context.workspace.updatedAt().toIsoString() || !m_content;
    // The theme is compared with the previous context before that context is overwritten.
    const bool restyle = m_context.isDark != context.isDark;
    m_context = context;
    if (reload) {
        m_workspaceId = context.workspace.id();
        m_updatedAt = context.workspace.updatedAt().toIsoString();
        m_users = context.workspace.effectiveUsers();
    }
    if (reload || restyle)
        rebuild();
}

// Throws away the old content and builds everything again from m_users and m_context. deleteLater
// defers destroying the old widgets to the event loop, and hide takes them off screen at once.
void WorkspaceUsersPage::rebuild()
{
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    const ShellColors &c = m_context.colors;
    QVBoxLayout *column = nullptr;
    QScrollArea *scroll = makeScrollingBody(c, "usersBody", this, &column);
    m_content = scroll;
    QWidget *body = column->parentWidget();

    auto *header = new QHBoxLayout;
    auto *badge = new QLabel(body);
    badge->setPixmap(icons::iconPixmap(u"groups", c.accent, 28));
    badge->setFixedSize(44, 44);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 12px; }").arg(cssColor(c.accent, 0.14)));
    header->addWidget(badge);
    auto *titles = new QVBoxLayout;
    titles->addWidget(settingsLabel(QStringLiteral("Workspace Users"), c.text, 24, true, body));
    titles->addWidget(settingsLabel(m_context.workspace.name() + QStringLiteral(" | Users, roles and future work ownership"),
                                    c.muted, 13, false, body));
    header->addLayout(titles, 1);
    auto *add = new QPushButton(QStringLiteral("Add user"), body);
    add->setObjectName(QStringLiteral("addUserButton"));
    add->setIcon(icons::icon(u"person_add", Qt::white));
    add->setStyleSheet(dialogs::primaryStyle());
    // Add, edit and remove are disabled while a save is under way, and save() also returns early
    // while one runs.
    add->setEnabled(!m_saving);
    header->addWidget(add);
    column->addLayout(header);
    // Click handlers go through a guarded pointer, so a click reaching a page that is being
    // destroyed does nothing.
    QPointer<WorkspaceUsersPage> self(this);
    connect(add, &QPushButton::clicked, this, [self] {
        if (self)
            self->addUser();
    });

    // For example, three users with one inactive Manager give the cards 3, 2 and 1.
    int active = 0;
    int managers = 0;
    for (const WorkspaceUser &u : m_users) {
        active += u.isActive() ? 1 : 0;
        managers += u.role() == kManager ? 1 : 0;
    }
    auto *stats = new QHBoxLayout;
    stats->addWidget(statCard(c, icons::icon(u"groups", c.accent), QString::number(m_users.size()),
                              QStringLiteral("Workspace users"), body));
    stats->addWidget(statCard(c, icons::icon(u"check_circle", c.accent), QString::number(active),
                              QStringLiteral("Active users"), body));
    stats->addWidget(statCard(c, icons::icon(u"business", c.accent), QString::number(managers),
                              QStringLiteral("Managers"), body));
    column->addLayout(stats);

    if (m_users.isEmpty())
        column->addWidget(settingsLabel(QStringLiteral("No users recorded."), c.muted, 14, false, body));
    for (const WorkspaceUser &user : m_users) {
        auto *row = new QFrame(body);
        row->setObjectName(QStringLiteral("userRow"));
        row->setStyleSheet(QStringLiteral("QFrame#userRow { background: %1; border: 1px solid %2; border-radius: 12px; }")
                               .arg(cssColor(c.panel), cssColor(c.border)));
        auto *line = new QHBoxLayout(row);
        const QString name = user.displayName().trimmed();
        // The avatar shows the first character of the trimmed name in upper case, or "?" when the
        // name is blank.
        auto *avatar = settingsLabel(name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper(), c.text, 16, true, row);
        avatar->setFixedSize(36, 36);
        avatar->setAlignment(Qt::AlignCenter);
        avatar->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 18px; color: %2; font-weight: 700; }")
                                  .arg(cssColor(c.accent, 0.2), cssColor(c.text)));
        line->addWidget(avatar);
        auto *texts = new QVBoxLayout;
        auto *nameRow = new QHBoxLayout;
        QLabel *nameLabel = settingsLabel(user.displayName(), c.text, 14, true, row);
        nameLabel->setObjectName(QStringLiteral("userName"));
        nameLabel->setWordWrap(false);
        nameRow->addWidget(nameLabel, 1);
        if (user.isPrimary()) {
            QLabel *primary = settingsLabel(QStringLiteral("Primary"), c.accent, 11, true, row);
            primary->setObjectName(QStringLiteral("primaryBadge"));
            nameRow->addWidget(primary);
        }
        texts->addLayout(nameRow);
        QLabel *email = settingsLabel(user.email().trimmed().isEmpty() ? QStringLiteral("No email recorded")
                                                                       : user.email(),
                                      c.muted, 12, false, row);
        email->setObjectName(QStringLiteral("userEmail"));
        texts->addWidget(email);
        line->addLayout(texts, 1);
        QLabel *role = settingsLabel(user.role(), c.text, 12, false, row);
        role->setObjectName(QStringLiteral("userRole"));
        line->addWidget(role);
        auto *status = new QLabel(row);
        status->setObjectName(QStringLiteral("userStatus"));
        status->setPixmap(user.isActive() ? icons::iconPixmap(u"check_circle", QColor(0x2E, 0xB8, 0x72), 18)
                                          : icons::iconPixmap(u"pause_circle", c.muted, 18));
        status->setToolTip(user.isActive() ? QStringLiteral("Active") : QStringLiteral("Inactive"));
        line->addWidget(status);
        auto *edit = new QToolButton(row);
        edit->setObjectName(QStringLiteral("editUserButton"));
        edit->setToolTip(QStringLiteral("Edit user"));
        edit->setIcon(icons::icon(u"edit", c.accent));
        edit->setEnabled(!m_saving);
        line->addWidget(edit);
        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("removeUserButton"));
        remove->setToolTip(user.isPrimary() ? QStringLiteral("Primary user cannot be removed")
                                            : QStringLiteral("Remove user"));
        remove->setIcon(icons::icon(u"delete", c.muted));
        // The primary user's remove button is disabled, and removeUser refuses the primary user as
        // well.
        remove->setEnabled(!user.isPrimary() && !m_saving);
        line->addWidget(remove);
        // The user is captured by value, so editing starts from the snapshot this rebuild drew.
        connect(edit, &QToolButton::clicked, this, [self, user] {
            if (self)
                self->editExisting(user);
        });
        connect(remove, &QToolButton::clicked, this, [self, user] {
            if (self)
                self->removeUser(user);
        });
        column->addWidget(row);
    }
    column->addStretch(1);
    m_layout->addWidget(scroll);
}

TaskHandle WorkspaceUsersPage::addUser()
{
    return askForUser(std::nullopt);
}

TaskHandle WorkspaceUsersPage::editExisting(WorkspaceUser existing)
{
    return askForUser(std::move(existing));
}

// Without a runner, it returns an empty handle and shows no dialog. The dialog returns nullopt on
// Cancel or when the page is gone, and then the done callback changes nothing. Failures become a
// toast, provided the shell still exists.
TaskHandle WorkspaceUsersPage::askForUser(std::optional<WorkspaceUser> existing)
{
    if (!m_context.tasks)
        return {};
    TaskCallbacks<std::optional<WorkspaceUser>> callbacks;
    callbacks.done = [this](std::optional<WorkspaceUser> user) {
        if (user)
            applyUser(*user);
    };
    callbacks.failed = [shell = QPointer<OstrelManagerShellState>(m_context.shell)](const QString &message) {
        if (shell)
            shell->toast(QStringLiteral("Workspace user not changed: ") + message);
    };
    return m_context.tasks->start<std::optional<WorkspaceUser>>(
        this, existing ? QStringLiteral("Edit workspace user") : QStringLiteral("Add workspace user"),
        [parent = QPointer<QWidget>(this), existing](TaskControl) { return askWorkspaceUser(parent, existing); },
        std::move(callbacks));
}

// Replaces every entry with the same id, or appends the user at the end when the id is new, then
// rebuilds and saves. An edit keeps its id and so replaces the old entry; an add always appends.
void WorkspaceUsersPage::applyUser(const WorkspaceUser &user)
{
    bool known = false;
    for (WorkspaceUser &u : m_users) {
        if (u.id() == user.id()) {
            u = user;
            known = true;
        }
    }
    if (!known)
        m_users.append(user);
    rebuild();
    save();
}

namespace {

// Builds the add or edit form and waits for it to close. It returns the user built from the fields
// on Save, or nullopt on Cancel, on Escape or when the parent is gone.
QCoro::Task<std::optional<WorkspaceUser>> askWorkspaceUser(QPointer<QWidget> parent,
                                                           std::optional<WorkspaceUser> existing)
{
    if (!parent)
        co_return std::nullopt;
    const bool primary = existing && existing->isPrimary();
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QString::fromLatin1(WorkspaceUsersPage::kUserDialog));
    const QString title = existing ? QStringLiteral("Edit user") : QStringLiteral("Add workspace user");
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    auto *titleLabel = new QLabel(title, dialog);
    titleLabel->setStyleSheet(QStringLiteral("QLabel { font-size: 20px; font-weight: 700; }"));
    layout->addWidget(titleLabel);
    auto *content = new QWidget(dialog);
    content->setFixedWidth(460);
    auto *form = new QVBoxLayout(content);
    form->setContentsMargins(0, 0, 0, 0);
    form->addWidget(new QLabel(QStringLiteral("Name"), content));
    auto *name = new QLineEdit(existing ? existing->displayName() : QString(), content);
    name->setObjectName(QStringLiteral("nameField"));
    name->setPlaceholderText(QStringLiteral("e.g. Thandi Mokoena"));
    form->addWidget(name);
    form->addWidget(new QLabel(QStringLiteral("Email"), content));
    auto *email = new QLineEdit(existing ? existing->email() : QString(), content);
    email->setObjectName(QStringLiteral("emailField"));
    email->setPlaceholderText(QStringLiteral("Optional for now"));
    email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    form->addWidget(email);
    form->addWidget(new QLabel(QStringLiteral("Role"), content));
    auto *role = new QComboBox(content);
    role->setObjectName(QStringLiteral("roleField"));
    role->addItems(kRoles);
    // The initial role is Manager for the primary user, the stored role for an existing user, and
    // Field User for a new one. A role missing from kRoles gives -1, which max turns into 0.
    const QString initialRole = primary ? kManager : existing ? existing->role() : QStringLiteral("Field User");
    role->setCurrentIndex(std::max<qsizetype>(0, kRoles.indexOf(initialRole)));
    role->setEnabled(!primary);
    form->addWidget(role);
    auto *activeSwitch = new QCheckBox(QStringLiteral("Active user"), content);
    activeSwitch->setObjectName(QStringLiteral("activeSwitch"));
    // The switch starts on for the primary user, for a new user, and for an existing user who is
    // active.
    activeSwitch->setChecked(primary || !existing || existing->isActive());
    activeSwitch->setEnabled(!primary);
    form->addWidget(activeSwitch);
    auto *subtitle = new QLabel(primary ? QStringLiteral("The primary Manager user always remains active.")
                                        : QStringLiteral("Inactive users remain in the workspace record but are not "
                                                         "available for future assignment."),
                                content);
    subtitle->setWordWrap(true);
    form->addWidget(subtitle);
    layout->addWidget(content);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *saveButton = new QPushButton(QStringLiteral("Save"), dialog);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    saveButton->setDefault(true);
    layout->addWidget(dialogs::buttonBox(dialog, {{cancel, dialogs::kRejectRole}, {saveButton, dialogs::kAcceptRole}}));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // An empty name keeps the dialog open.
    QObject::connect(saveButton, &QPushButton::clicked, dialog, [dialog, name] {
        if (!name->text().trimmed().isEmpty())
            dialog->accept();
    });
    if (!existing)
        name->setFocus();
    auto modal = runModal(dialog);
    const int result = co_await std::move(modal);
    // The fields are children of the dialog, so they are read only if the dialog survived the
    // wait.
    if (!dialog)
        co_return std::nullopt;
    std::optional<WorkspaceUser> user;
    if (result == QDialog::Accepted)
        user = userFromDialog(existing, name->text(), email->text(), role->currentText(), activeSwitch->isChecked());
    dialog->deleteLater();
    co_return user;
}

// Asks whether to remove `user`; it returns true only when Remove was pressed, and false when the
// parent was already gone.
QCoro::Task<bool> confirmUserRemoval(QPointer<QWidget> parent, WorkspaceUser user, QString workspaceName)
{
    if (!parent)
        co_return false;
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QString::fromLatin1(WorkspaceUsersPage::kRemoveDialog));
    dialog->setWindowTitle(QStringLiteral("Remove workspace user?"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    auto *title = new QLabel(QStringLiteral("Remove workspace user?"), dialog);
    title->setStyleSheet(QStringLiteral("QLabel { font-size: 20px; font-weight: 700; }"));
    layout->addWidget(title);
    auto *question = new QLabel(QStringLiteral("Remove ") + user.displayName() + QStringLiteral(" from ")
                                    + workspaceName
                                    + QStringLiteral("? This changes the Manager workspace record only."),
                                dialog);
    question->setWordWrap(true);
    // Plain text keeps user and workspace names from being read as markup.
    question->setTextFormat(Qt::PlainText);
    layout->addWidget(question);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *confirm = new QPushButton(QStringLiteral("Remove"), dialog);
    confirm->setObjectName(QStringLiteral("removeButton"));
    // Removing is the destructive answer: Enter means Cancel.
    cancel->setDefault(true);
    layout->addWidget(
        dialogs::buttonBox(dialog, {{cancel, dialogs::kRejectRole}, {confirm, dialogs::kDestructiveRole}}));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    auto modal = runModal(dialog);
    const int result = co_await std::move(modal);
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

} // namespace

// The done callback captures only the id. It erases every entry with that id, then rebuilds and
// saves; a declined confirmation changes nothing.
TaskHandle WorkspaceUsersPage::removeUser(WorkspaceUser user)
{
    if (user.isPrimary() || !m_context.tasks)
        return {};
    TaskCallbacks<bool> callbacks;
    callbacks.done = [this, id = user.id()](bool confirmed) {
        if (!confirmed)
            return;
        m_users.erase(std::remove_if(m_users.begin(), m_users.end(),
                                     [&](const WorkspaceUser &u) { return u.id() == id; }),
                      m_users.end());
        rebuild();
        save();
    };
    callbacks.failed = [shell = QPointer<OstrelManagerShellState>(m_context.shell)](const QString &message) {
        if (shell)
            shell->toast(QStringLiteral("Workspace user not removed: ") + message);
    };
    return m_context.tasks->start<bool>(
        this, QStringLiteral("Remove workspace user"),
        [parent = QPointer<QWidget>(this), user, name = m_context.workspace.name()](TaskControl) {
            return confirmUserRemoval(parent, user, name);
        },
        std::move(callbacks));
}

// Does nothing while a save is already running, or when there is no runner or saveUsers command.
// It sets m_saving and rebuilds so the buttons turn off, and settle undoes both on done, cancel or
// failure.
void WorkspaceUsersPage::save()
{
    if (m_saving || !m_context.tasks || !m_context.commands || !m_context.commands->saveUsers)
        return;
    m_saving = true;
    rebuild();
    QPointer<WorkspaceUsersPage> self(this);
    const auto settle = [self] {
        if (!self)
            return;
        self->m_saving = false;
        self->rebuild();
    };
    TaskCallbacks<void> callbacks;
    callbacks.done = settle;
    callbacks.cancelled = settle;
    // The page keeps the edited list; the reason is said even when the page
    // is gone.
    callbacks.failed = [settle, shell = QPointer<OstrelManagerShellState>(m_context.shell)](const QString &message) {
        if (shell)
            shell->toast(QStringLiteral("Workspace users could not be saved: ") + message);
        settle();
    };
    // The task has no owner widget, so it runs on when the page is gone. It saves the copy of
    // m_users taken at this moment.
    m_context.tasks->start(
        nullptr, QStringLiteral("Save workspace users"),
        [saveUsers = m_context.commands->saveUsers, users = m_users](TaskControl) { return saveUsers(users); },
        std::move(callbacks));
}

} // namespace ostrel
