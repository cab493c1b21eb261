/*
 * Fills any dependency left empty with the widget dialogs or the shell's own refresh, then creates
 * the diagnostics on the shell's state. It wires the shell's three diagnostic commands to them
 * through a guarded pointer.
 */
#include "live/diagnostics/views/install_live_diagnostics.h"

#include "live/diagnostics/views/diagnostic_dialogs.h"
#include "shell/views/ostrel_manager_shell.h"

#include <QPointer>

namespace ostrel {

namespace {

// An already finished task, returned where there is nothing to run, so callers always get
// something to await.
QCoro::Task<> nothing() { co_return; }

} // namespace

LiveDiagnostics *installLiveDiagnostics(OstrelManagerShell &shell, LiveDiagnosticsDependencies dependencies)
{
    if (!dependencies.dialogs)
        dependencies.dialogs = std::make_shared<WidgetLiveDiagnosticDialogs>(&shell);
    if (!dependencies.refresh) {
        QPointer<OstrelManagerShell> guardedShell(&shell);
        // The shell's refresh command is looked up on each call rather than captured now. A
        // destroyed shell or an empty command gives a task that does nothing.
        dependencies.refresh = [guardedShell]() -> QCoro::Task<> {
            if (!guardedShell || !guardedShell->commands().refresh)
                return nothing();
            return guardedShell->commands().refresh();
        };
    }
    auto *diagnostics = new LiveDiagnostics(shell.state(), std::move(dependencies));
    QPointer<LiveDiagnostics> guard(diagnostics);
    // Once the diagnostics object is destroyed, the guard is null and each command does nothing.
    shell.commands().livePullDiagnostic = [guard]() -> QCoro::Task<> {
        return guard ? guard->showLivePullDiagnostic() : nothing();
    };
    shell.commands().pinPhotoDiagnostic = [guard]() -> QCoro::Task<> {
        return guard ? guard->showPinPhotoDiagnostic() : nothing();
    };
    shell.commands().workspaceReconciliation = [guard]() -> QCoro::Task<> {
        return guard ? guard->showWorkspaceReconciliation() : nothing();
    };
    return diagnostics;
}

} // namespace ostrel
