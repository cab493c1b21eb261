/*
 * Builds the import page's callbacks: creating a workspace goes to the shared
 * workspace-from-import service, or to a task that fails when there is none. The add-to-existing
 * action is passed through as given.
 */
#include "import/views/import_page_wiring.h"

#include "common/error.h"
#include "common/task_runner.h"
#include "import/workspace_from_import/workspace_from_import.h"

namespace ostrel {

namespace {
// The co_return makes this a coroutine, so the throw lands in the returned task and surfaces when
// the caller awaits it, not at the call.
QCoro::Task<bool> unavailable()
{
    throw Error(QStringLiteral("Workspace creation is not available."));
    co_return false;
}
} // namespace

ImportPageCallbacks importPageCallbacks(std::shared_ptr<WorkspaceFromImportService> service,
                                        std::function<QCoro::Task<>(ImportResult)> addToExisting)
{
    ImportPageCallbacks callbacks;
    // The lambda holds its own copy of the shared pointer, so the service lives as long as the
    // callback does.
    callbacks.onCreateWorkspace = [service](ImportResult result, QString name,
                                            TaskControl control) -> QCoro::Task<bool> {
        if (!service)
            return unavailable();
        return service->createWorkspaceFromImport(std::move(result), std::move(name), std::move(control));
    };
    callbacks.onAddToExistingWorkspace = std::move(addToExisting);
    return callbacks;
}

} // namespace ostrel
