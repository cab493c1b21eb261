#pragma once
// Binds the import page's callbacks to the workspace-from-import service of
// the shell.
#include "import/views/import_page.h"

#include <memory>

namespace ostrel {

class WorkspaceFromImportService;

// The create action runs `service->createWorkspaceFromImport`; the
// add-to-existing action is `addToExisting` (empty: the button is hidden).
// The service is shared so that pages made later reuse it.
ImportPageCallbacks importPageCallbacks(std::shared_ptr<WorkspaceFromImportService> service,
                                        std::function<QCoro::Task<>(ImportResult)> addToExisting = {});

} // namespace ostrel
