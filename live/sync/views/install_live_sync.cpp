#include "live/sync/views/install_live_sync.h"

#include "live/sync/views/live_sync_dialogs.h"
#include "live/sync/live_workspace_sync.h"
#include "shell/views/ostrel_manager_shell.h"
#include "workspace/logic/shell_state.h"

#include "common/error.h"
#include "common/task_runner.h"

#include <QPointer>

namespace ostrel {

namespace {

QCoro::Task<> nothing() { co_return; }

// The refresh as a task of the shell's runner, so its banner can cancel it.
// The caller hears how it ended as before: a failure passes on as an error,
// a cancellation as TaskCancelled.
QCoro::Task<> runCancellableRefresh(QPointer<LiveWorkspaceSync> sync, QPointer<OstrelManagerShell> shell)
{
    if (!sync || !shell)
        co_return;
    TaskCallbacks<void> callbacks;
    // Logged by the runner; the caller below reports it.
    callbacks.failed = [](const QString &) {};
    callbacks.cancelled = [state = QPointer<OstrelManagerShellState>(&shell->state())]() {
        if (state)
            state->toast(QStringLiteral("Live refresh cancelled. Nothing more was changed."));
    };
    const TaskHandle handle = shell->tasks().start(
        sync, QStringLiteral("Refresh live workspace"),
        [sync](TaskControl control) -> QCoro::Task<> {
            if (!sync)
                co_return;
            QCoro::Task<> refreshing = sync->syncCurrentFirestoreWorkspace(false, true, std::move(control));
            co_await std::move(refreshing);
        },
        std::move(callbacks));
    shell->setCancellableLiveTask(handle);
    auto ending = handle.finished();
    const auto [outcome, failure] = co_await std::move(ending);
    if (outcome == TaskOutcome::failed)
        throw Error(failure);
    if (outcome == TaskOutcome::cancelled)
        throw TaskCancelled();
}

} // namespace

LiveWorkspaceSync *installLiveSync(OstrelManagerShell &shell, LiveSyncDependencies dependencies)
{
    if (!dependencies.dialogs)
        dependencies.dialogs = std::make_shared<WidgetLiveSyncDialogs>(&shell);
    auto *sync = new LiveWorkspaceSync(shell.state(), std::move(dependencies));
    QPointer<LiveWorkspaceSync> guard(sync);
    QPointer<OstrelManagerShell> guardedShell(&shell);
    shell.commands().refresh = [guard, guardedShell]() -> QCoro::Task<> {
        return runCancellableRefresh(guard, guardedShell);
    };
    shell.commands().connectWorkspace = [guard]() -> QCoro::Task<> {
        if (!guard)
            return nothing();
        return guard->createWorkspace();
    };
    return sync;
}

} // namespace ostrel
