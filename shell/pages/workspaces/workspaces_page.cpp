/*
 * Builds the My Workspaces page: a header with Connect Workspace, one WorkspaceRow per workspace,
 * a foldable import card and an export card, all in a scrolling column. The page keeps its
 * PageContext. On update it restyles, rebuilds the rows only when the records, the current
 * workspace or the colours changed, and forwards the context to the import and export pages. Row
 * clicks become named actions run on the program's TaskRunner. Each action copies what it needs
 * before its first await, since selecting a workspace can remove the page. Failures go to the
 * shell's toast, or else to the page's snack bar.
 */
#include "shell/pages/workspaces/workspaces_page.h"

#include "shell/pages/workspaces/folder_picker.h"
#include "shell/pages/workspaces/page_snack_bar.h"
#include "shell/pages/workspaces/workspace_row.h"
#include "shell/pages/workspaces/workspaces_icons.h"
#include "shell/views/modal_dialog.h"

#include "common/error.h"
#include "common/task_runner.h"
#include "workspace/logic/shell_state.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

namespace ostrel {

namespace {

// Length of the import holder's fade in and out, in milliseconds.
constexpr int kFadeMs = 180;

// A card area that reacts to a click anywhere on it.
class ClickableTile : public QFrame
{
public:
    using QFrame::QFrame;
    // Called on a left-button release inside the tile. It may be empty; a click then does nothing.
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
        // The base handler still gets the release after onClick, as for any frame.
        QFrame::mouseReleaseEvent(event);
    }
};

// Compares seven colour fields. A difference in any of them makes update restyle the page and
// rebuild the rows.
bool sameColors(const ShellColors &a, const ShellColors &b)
{
    return a.bg == b.bg && a.panel == b.panel && a.panel2 == b.panel2 && a.border == b.border && a.text == b.text
        && a.muted == b.muted && a.accent == b.accent;
}

// The rule targets the object name, so it does not cascade into the card's child widgets.
QString cardStyle(const QString &name, const ShellColors &c)
{
    return QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 18px; }")
        .arg(name, cssColor(c.panel), cssColor(c.border));
}

QString tonalButtonStyle(const ShellColors &c)
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 14px;"
                          " padding: 8px 16px; font-weight: 600; }"
                          " QPushButton:disabled { color: %3; }")
        .arg(cssColor(c.accent, 0.18), cssColor(c.text), cssColor(c.muted, 0.6));
}

// A 42 x 42 accent-tinted square holding a 22-pixel glyph, used at the head of the import card.
QLabel *iconTile(WorkspacesGlyph glyph, const ShellColors &c, QWidget *parent)
{
    auto *tile = new QLabel(parent);
    tile->setFixedSize(42, 42);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(workspacesIcon(glyph, c.accent).pixmap(22, 22));
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px; border: none;").arg(cssColor(c.accent, 0.10)));
    return tile;
}

QLabel *textLabel(const QString &text, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

// An already finished task, returned when a row action runs after its page is gone.
QCoro::Task<> noAction()
{
    co_return;
}

} // namespace

WorkspacesPage::WorkspacesPage(const PageContext &context, WorkspacesPageExtensions extensions, QWidget *parent)
    : ShellPage(parent), m_context(context), m_extensions(std::move(extensions))
{
    setObjectName(QStringLiteral("workspacesPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    // All content sits in one widget inside a resizable scroll area, so the column follows the
    // page's width and scrolls vertically.
    m_content = new QWidget(scroll);
    m_content->setObjectName(QStringLiteral("workspacesPageContent"));
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    scroll->setWidget(m_content);

    // Services the caller did not supply are filled with objects the page owns: a folder picker
    // for export folders and a snack bar overlay parented to the page. Services the caller passes
    // are used but not owned.
    if (!m_extensions.folderPicker) {
        m_ownFolderPicker = std::make_unique<DialogFolderPicker>(QString::fromLatin1(kExportFolderKind));
        m_extensions.folderPicker = m_ownFolderPicker.get();
    }
    if (!m_extensions.snackBar) {
        m_ownSnackBar = new SnackBarOverlay(this);
        m_extensions.snackBar = m_ownSnackBar;
    }

    // The services must exist before the cards are built, because both cards receive them.
    buildHeader(column);
    column->addSpacing(16);
    // Rows live in their own layout, so a rebuild can empty and refill it without touching the
    // header or the cards.
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setSpacing(0);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_rowsLayout);
    column->addSpacing(8);
    column->addWidget(buildImportCard());
    column->addSpacing(12);
    column->addWidget(buildExportCard());
    column->addStretch(1);

    // applyColors styles the header and import card built above, so it must come after them.
    applyColors();
    rebuildRowsIfChanged();
}

WorkspacesPage::~WorkspacesPage() = default;

// Either the caller's snack bar or the page's own overlay, as chosen in the constructor.
PageSnackBar *WorkspacesPage::snackBar() const
{
    return m_extensions.snackBar;
}

void WorkspacesPage::buildHeader(QVBoxLayout *column)
{
    auto *header = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title = textLabel(QStringLiteral("My Workspaces"), {}, m_content);
    m_subtitle = textLabel(
        QStringLiteral("Open local workspaces, import from file/folder, or connect to an authorised live workspace."), {},
        m_content);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    header->addLayout(texts, 1);

    m_connectButton = new QPushButton(workspacesIcon(WorkspacesGlyph::cloudSync, Qt::white), QStringLiteral("Connect Workspace"),
                                      m_content);
    m_connectButton->setObjectName(QStringLiteral("connectWorkspaceButton"));
    // The command is checked again at click time, because update can replace the context and its
    // commands after the button was made.
    connect(m_connectButton, &QPushButton::clicked, this, [this] {
        if (m_context.commands && m_context.commands->connectWorkspace)
            startAction(QStringLiteral("Connect workspace"), m_context.commands->connectWorkspace);
    });
    header->addWidget(m_connectButton, 0, Qt::AlignTop);
    column->addLayout(header);
}

QFrame *WorkspacesPage::buildImportCard()
{
    m_importCard = new QFrame(m_content);
    m_importCard->setObjectName(QStringLiteral("importCard"));
    m_importCard->setAttribute(Qt::WA_StyledBackground, true);
    auto *cardLayout = new QVBoxLayout(m_importCard);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);

    auto *tile = new ClickableTile(m_importCard);
    tile->setObjectName(QStringLiteral("importTile"));
    tile->setCursor(Qt::PointingHandCursor);
    // The toggle button inside the tile takes its own clicks, so a click on the button flips the
    // card once, not twice.
    tile->onClick = [this] { setImportOpen(!m_importOpen); };
    auto *tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(16, 12, 16, 12);
    tileLayout->setSpacing(16);
    tileLayout->addWidget(iconTile(WorkspacesGlyph::upload, m_context.colors, tile));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(QStringLiteral("Import Workspace"),
                               QStringLiteral("font-size: 16pt; font-weight: 900; color: %1;").arg(cssColor(m_context.colors.text)),
                               tile));
    texts->addWidget(textLabel(
        QStringLiteral("Import KML, KMZ, GeoJSON or ZIP files, or supported folders, and create a workspace."),
        QStringLiteral("font-size: 12.5pt; color: %1;").arg(cssColor(m_context.colors.muted)), tile));
    tileLayout->addLayout(texts, 1);
    m_importToggle = new QPushButton(tile);
    m_importToggle->setObjectName(QStringLiteral("importToggleButton"));
    m_importToggle->setStyleSheet(tonalButtonStyle(m_context.colors));
    connect(m_importToggle, &QPushButton::clicked, this, [this] { setImportOpen(!m_importOpen); });
    tileLayout->addWidget(m_importToggle);
    cardLayout->addWidget(tile);

    // The import page is made with the page and only hidden while folded,
    // so a chosen source or a finished analysis survives folding.
    auto *holder = new QWidget(m_importCard);
    holder->setObjectName(QStringLiteral("importHolder"));
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(12, 0, 12, 12);
    if (m_extensions.importPage) {
        WorkspacesCardServices services{m_extensions.snackBar, m_extensions.folderPicker};
        m_importContent = m_extensions.importPage(m_context, services, holder);
    }
    // The factory may be absent or return null. Either way a placeholder label is shown.
    if (!m_importContent)
        m_importContent = textLabel(QStringLiteral("Import is not available in this build."),
                                    QStringLiteral("color: %1;").arg(cssColor(m_context.colors.muted)), holder);
    // Reparenting makes the holder own the content whatever parent the factory used. setImportOpen
    // finds the holder through this parent.
    m_importContent->setParent(holder);
    holderLayout->addWidget(m_importContent);
    holder->hide();
    cardLayout->addWidget(holder);

    m_importToggle->setText(QStringLiteral("Open Import Wizard"));
    m_importToggle->setIcon(workspacesIcon(WorkspacesGlyph::stackedCards));
    return m_importCard;
}

// Folds or unfolds the import card with a fade. Opening shows the holder at once and fades it in.
// Closing fades it out and hides it only when the fade ends. A call with the current state starts
// no fade.
void WorkspacesPage::setImportOpen(bool open)
{
    if (open == m_importOpen)
        return;
    m_importOpen = open;
    m_importToggle->setText(open ? QStringLiteral("Close Import Wizard") : QStringLiteral("Open Import Wizard"));
    m_importToggle->setIcon(workspacesIcon(open ? WorkspacesGlyph::arrowUp : WorkspacesGlyph::stackedCards));

    QWidget *holder = m_importContent->parentWidget();
    // Each flip installs a fresh opacity effect. setGraphicsEffect replaces, and Qt deletes, any
    // effect left by an earlier flip.
    auto *effect = new QGraphicsOpacityEffect(holder);
    holder->setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", holder);
    fade->setDuration(kFadeMs);
    fade->setStartValue(open ? 0.0 : 1.0);
    fade->setEndValue(open ? 1.0 : 0.0);
    // Opening must show the holder first so the fade-in is visible. Closing keeps it visible until
    // the fade ends.
    if (open)
        holder->show();
    // The holder is the connection's context, so the handler never runs after the holder is
    // destroyed.
    connect(fade, &QPropertyAnimation::finished, holder, [this, holder, open] {
        // A later flip may have started another fade; only the newest wins.
        if (m_importOpen != open)
            return;
        // Removing the effect returns the holder to normal painting without an opacity layer.
        holder->setGraphicsEffect(nullptr);
        holder->setVisible(open);
    });
    // DeleteWhenStopped frees the animation once it finishes. The effect stays until this handler
    // or the next flip removes it.
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

QWidget *WorkspacesPage::buildExportCard()
{
    if (m_extensions.exportCard) {
        WorkspacesCardServices services{m_extensions.snackBar, m_extensions.folderPicker};
        m_exportCard = m_extensions.exportCard(m_context, services, m_content);
    }
    // A missing factory or a null result both lead to a placeholder frame styled like the other
    // cards.
    if (!m_exportCard) {
        auto *card = new QFrame(m_content);
        card->setObjectName(QStringLiteral("exportCardPlaceholder"));
        card->setAttribute(Qt::WA_StyledBackground, true);
        card->setStyleSheet(cardStyle(card->objectName(), m_context.colors));
        auto *layout = new QVBoxLayout(card);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(textLabel(QStringLiteral("Export is not available in this build."),
                                    QStringLiteral("color: %1;").arg(cssColor(m_context.colors.muted)), card));
        m_exportCard = card;
    }
    // Reparenting makes the content widget own the card whichever parent the factory gave it.
    m_exportCard->setParent(m_content);
    return m_exportCard;
}

// Restyles the header and import card from the current colours and re-evaluates Connect. Rows are
// not touched here; update marks them for rebuilding.
void WorkspacesPage::applyColors()
{
    const ShellColors &c = m_context.colors;
    m_title->setStyleSheet(QStringLiteral("font-size: 28pt; font-weight: 900; color: %1;").arg(cssColor(c.text)));
    m_subtitle->setStyleSheet(QStringLiteral("font-size: 13.5pt; color: %1;").arg(cssColor(c.muted)));
    m_connectButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                                  " border-radius: 18px; padding: 10px 18px; font-weight: 700; }"
                                                  " QPushButton:disabled { background: %2; }")
                                       .arg(cssColor(c.accent), cssColor(c.muted, 0.5)));
    m_connectButton->setEnabled(m_context.commands && m_context.commands->connectWorkspace);
    m_importCard->setStyleSheet(cardStyle(m_importCard->objectName(), c));
    m_importToggle->setStyleSheet(tonalButtonStyle(c));
}

void WorkspacesPage::update(const PageContext &context)
{
    // Compared before m_context is replaced, since afterwards both sides would be the same.
    const bool colorsChanged = !sameColors(context.colors, m_context.colors);
    m_context = context;
    if (colorsChanged) {
        applyColors();
        m_rowsBuilt = false; // rows carry colours: rebuild them
    }
    // Re-evaluated on every update, because commands may change without any colour change.
    m_connectButton->setEnabled(m_context.commands && m_context.commands->connectWorkspace);
    rebuildRowsIfChanged();
    // Only a card or import page that is a ShellPage receives the new context; other factory
    // widgets get nothing.
    if (auto *card = qobject_cast<ShellPage *>(m_exportCard))
        card->update(context);
    if (auto *importPage = qobject_cast<ShellPage *>(m_importContent))
        importPage->update(context);
}

// Each record's identity is the address of its shared fields. For example, the same two records in
// the same order, with the same current id, give equal lists, so nothing is rebuilt; a reordered
// list differs and rebuilds every row.
void WorkspacesPage::rebuildRowsIfChanged()
{
    // Records are shared values: the same data behind every row means
    // nothing on screen would change.
    QList<const void *> identity;
    identity.reserve(m_context.workspaces.size());
    for (const WorkspaceRecord &record : m_context.workspaces)
        identity.append(&record.fields());
    const QString currentId = m_context.workspace.id();
    // A false m_rowsBuilt, as set after a colour change, forces a rebuild even when the records
    // are the same.
    if (m_rowsBuilt && identity == m_rowIdentity && currentId == m_rowsCurrentId)
        return;

    // Later: a row may be the sender of the signal being handled.
    for (WorkspaceRow *row : std::as_const(m_rows)) {
        // Hiding takes the row off screen at once, because deleteLater destroys it only when
        // control returns to the event loop.
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    while (QLayoutItem *item = m_rowsLayout->takeAt(0))
        delete item; // the spacers; rows are deleted above
    for (const WorkspaceRecord &record : m_context.workspaces) {
        // The current row is found by id, so a changed record for the current workspace is still
        // marked current.
        auto *row = new WorkspaceRow(record, record.id() == currentId, m_context.colors,
                                     [this](const QString &action) { return commandAvailable(action); }, m_content);
        // The lambda keeps its own copy, so the action works on the record as it was when the row
        // was built, even after the list changes.
        const WorkspaceRecord rowRecord = record;
        connect(row, &WorkspaceRow::actionRequested, this,
                [this, rowRecord](const QString &action) { startRowAction(action, rowRecord); });
        m_rowsLayout->addWidget(row);
        // Every row, including the last, is followed by 12 pixels; with the column's 8, the import
        // card sits 20 pixels below the last row.
        m_rowsLayout->addSpacing(12);
        m_rows.append(row);
    }
    // Saved only after building, so the next call compares against what is on screen.
    m_rowIdentity = identity;
    m_rowsCurrentId = currentId;
    m_rowsBuilt = true;
}

// Tells rows whether a command backs an action name. No commands at all, or an unknown name, means
// unavailable. Rows ask only while they are being built, so a later change in commands shows after
// the next rebuild.
bool WorkspacesPage::commandAvailable(const QString &action) const
{
    const ShellCommands *c = m_context.commands;
    if (!c)
        return false;
    if (action == QLatin1String("open"))
        return bool(c->selectWorkspace);
    if (action == QLatin1String("goto"))
        return bool(c->goToWorkspace);
    if (action == QLatin1String("refresh"))
        return bool(c->refresh);
    if (action == QLatin1String("preview"))
        return bool(c->previewSendToLive);
    if (action == QLatin1String("rename"))
        return bool(c->renameWorkspace);
    if (action == QLatin1String("logo"))
        return bool(c->importLogo);
    if (action == QLatin1String("delete"))
        return bool(c->deleteWorkspace);
    return false;
}

void WorkspacesPage::startRowAction(const QString &action, const WorkspaceRecord &workspace)
{
    // The runner starts the action at once, while the page exists; the
    // action copies what it needs before its first step, which may remove
    // the page (selecting another workspace shows the Dashboard).
    startAction(QStringLiteral("Workspace action ") + action,
                [self = QPointer<WorkspacesPage>(this), action, workspace]() -> QCoro::Task<> {
                    // The QPointer is null if the page is gone when the runner calls the action;
                    // the finished noAction task is returned instead.
                    return self ? self->runWorkspaceAction(action, workspace) : noAction();
                });
}

// Every action needs the program's task runner. A missing runner stops the program with qFatal
// instead of dropping the action silently.
TaskRunner &WorkspacesPage::tasks()
{
    if (!m_context.tasks)
        qFatal("My Workspaces started a task without the program's task runner");
    return *m_context.tasks;
}

WorkspacesPage::ActionStarter WorkspacesPage::actionStarter()
{
    // Row actions run apart from the click and may outlive the page
    // (selecting a workspace shows the Dashboard): they belong to the
    // program, and a failure the command did not report itself is shown to
    // the user (the runner logs it too).
    QPointer<TaskRunner> runner(&tasks());
    const FailureReporter report = failureReporter();
    // The runner is guarded and the reporter is captured by value, so the starter keeps working
    // after the page is gone. A destroyed runner makes it do nothing.
    return [runner, report](const QString &name, std::function<QCoro::Task<>()> action) {
        if (!runner)
            return;
        TaskCallbacks<void> callbacks;
        callbacks.failed = [report](const QString &failure) {
            report(QStringLiteral("Workspace action failed: ") + failure);
        };
        // The action is wrapped to the runner's task signature, and the TaskControl the runner
        // passes is dropped.
        runner->start(
            nullptr, name, [action = std::move(action)](TaskControl) -> QCoro::Task<> { return action(); },
            std::move(callbacks));
    };
}

// Each call builds a fresh starter, which captures the task runner and failure reporter of the
// current context.
void WorkspacesPage::startAction(const QString &name, std::function<QCoro::Task<>()> action)
{
    actionStarter()(name, std::move(action));
}

WorkspacesPage::FailureReporter WorkspacesPage::failureReporter()
{
    // The action may outlive the page (selecting a workspace shows the
    // Dashboard): the shell's toast when there is a shell, else this page's
    // snack bar while the page exists.
    QPointer<OstrelManagerShellState> shell(m_context.shell);
    QPointer<WorkspacesPage> self(this);
    // For example, with a shell the message becomes a toast even after the page closed. With no
    // shell and the page gone, the message is dropped.
    return [shell, self](const QString &message) {
        if (shell)
            shell->toast(message);
        else if (self && self->snackBar())
            self->snackBar()->showSnackBar(message);
    };
}

QCoro::Task<> WorkspacesPage::runWorkspaceAction(QString action, WorkspaceRecord workspace)
{
    // Selecting another workspace shows the Dashboard, which removes this
    // page: everything needed after the first await is copied now.
    ShellCommands commands = m_context.commands ? *m_context.commands : ShellCommands{};
    // Made now, because actionStarter reads m_context, which is gone with the page after the first
    // await.
    const ActionStarter startApart = actionStarter();
    // Decided against the current workspace at the moment the action starts.
    const bool isCurrent = workspace.id() == m_context.workspace.id();
    QString id = workspace.id();

    // Open and goto act on the workspace by id without selecting it first.
    if (action == QLatin1String("open")) {
        if (commands.selectWorkspace) {
            QCoro::Task<> selecting = commands.selectWorkspace(id);
            co_await selecting;
        }
        co_return;
    }
    if (action == QLatin1String("goto")) {
        if (commands.goToWorkspace) {
            QCoro::Task<> going = commands.goToWorkspace(id);
            co_await going;
        }
        co_return;
    }
    // The remaining actions work on the current workspace, so a different workspace is selected
    // first and awaited. For example, Refresh on a non-current row selects that row's workspace,
    // then refreshes it.
    if (!isCurrent && commands.selectWorkspace) {
        QCoro::Task<> selecting = commands.selectWorkspace(id);
        co_await selecting;
    }
    if (action == QLatin1String("refresh")) {
        if (commands.refresh) {
            QCoro::Task<> refreshing = commands.refresh();
            co_await refreshing;
        }
    } else if (action == QLatin1String("preview")) {
        if (commands.previewSendToLive) {
            QCoro::Task<> previewing = commands.previewSendToLive(id);
            co_await previewing;
        }
    } else if (action == QLatin1String("rename")) {
        // The rename dialog runs on its own; the action does not wait for it.
        if (commands.renameWorkspace)
            startApart(QStringLiteral("Rename workspace"), commands.renameWorkspace);
    } else if (action == QLatin1String("logo")) {
        // Like rename, the logo import runs as its own named task, so a failure in it is reported
        // under that name.
        if (commands.importLogo)
            startApart(QStringLiteral("Import workspace logo"), commands.importLogo);
    } else if (action == QLatin1String("delete")) {
        if (commands.deleteWorkspace) {
            QCoro::Task<> deleting = commands.deleteWorkspace(id);
            co_await deleting;
        }
    }
}

// Creates the page with the given parent, which owns it as a Qt child when the parent is not null.
ShellPage *makeWorkspacesPage(const PageContext &context, QWidget *parent, WorkspacesPageExtensions extensions)
{
    return new WorkspacesPage(context, std::move(extensions), parent);
}

} // namespace ostrel
