/*
 * Creates the send, giving it widget dialogs parented to the shell when none were supplied, and
 * binds the shell's preview row command to it through a guarded pointer.
 */
#include "send/views/install_send_to_live.h"

#include "send/views/send_dialogs.h"

#include "shell/views/ostrel_manager_shell.h"

#include <QPointer>

namespace ostrel {

namespace {

QCoro::Task<> nothing() { co_return; }

} // namespace

SendToLive *installSendToLive(OstrelManagerShell &shell, SendToLiveDependencies dependencies)
{
    if (!dependencies.dialogs)
        dependencies.dialogs = std::make_shared<WidgetSendDialogs>(&shell);
    auto *send = new SendToLive(shell.state(), std::move(dependencies));
    QPointer<SendToLive> guard(send);
    // The row action has selected its workspace already.
    shell.commands().previewSendToLive = [guard](QString) -> QCoro::Task<> {
        // Once the send has been destroyed the guard is null, and the command returns an already
        // finished empty task instead of touching it.
        if (!guard)
            return nothing();
        return guard->previewPushImportedWorkspaceToLive();
    };
    return send;
}

} // namespace ostrel
