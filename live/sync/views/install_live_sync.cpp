#include "live/sync/views/install_live_sync.h"

#include "live/sync/views/live_sync_dialogs.h"
#include "live/sync/live_workspace_sync.h"
#include "shell/views/ostrel_manager_shell.h"
#include "workspace/logic/shell_state.h"

#include <QPointer>

namespace ostrel {

namespace {

QCoro::Task<> nothing() { co_return; }

} // namespace

LiveWorkspaceSync *installLiveSync(OstrelManagerShell &shell, LiveSyncDependencies dependencies)
{
    if (!dependencies.dialogs)
        dependencies.dialogs = std::make_shared<WidgetLiveSyncDialogs>(&shell);
    auto *sync = new LiveWorkspaceSync(shell.state(), std::move(dependencies));
    QPointer<LiveWorkspaceSync> guard(sync);
    shell.commands().refresh = [guard]() -> QCoro::Task<> {
        if (!guard)
            return nothing();
        return guard->syncCurrentFirestoreWorkspace(false, true);
    };
    shell.commands().connectWorkspace = [guard]() -> QCoro::Task<> {
        if (!guard)
            return nothing();
        return guard->createWorkspace();
    };
    return sync;
}

} // namespace ostrel
