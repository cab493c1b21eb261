/*
 * Creates the add-to-existing flow, with widget dialogs parented to the shell when none were
 * supplied, and runs that flow for the import page only while it still exists.
 */
#include "send/views/install_single_file_add.h"

#include "send/views/single_file_add_dialogs.h"

#include "shell/views/ostrel_manager_shell.h"
#include "workspace/logic/shell_state.h"

#include <QPointer>

namespace ostrel {

SingleFileAdd *installSingleFileAdd(OstrelManagerShell &shell, SingleFileAddDependencies dependencies)
{
    if (!dependencies.dialogs)
        dependencies.dialogs = std::make_shared<WidgetSingleFileAddDialogs>(&shell);
    return new SingleFileAdd(shell.state(), std::move(dependencies));
}

QCoro::Task<> previewImportToExistingWorkspace(QPointer<SingleFileAdd> add, ImportResult result)
{
    // The flow is a child of the shell and may be gone by now; then nothing runs.
    if (!add)
        co_return;
    auto flow = add->previewImportToExistingWorkspace(std::move(result));
    co_await std::move(flow);
}

} // namespace ostrel
