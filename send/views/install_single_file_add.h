#pragma once
// Installs the add-to-existing flow on the shell view with its widget
// dialogs. The import page is handed the installed flow.
#include "send/logic/single_file_add.h"

#include <QPointer>

namespace ostrel {

class OstrelManagerShell;

// The database client is required, and the import service for the add
// itself; missing dialogs get the widget ones.
SingleFileAdd *installSingleFileAdd(OstrelManagerShell &shell, SingleFileAddDependencies dependencies);

// The import page's "Add to Existing Workspace": runs `add` (nothing once
// it has gone).
QCoro::Task<> previewImportToExistingWorkspace(QPointer<SingleFileAdd> add, ImportResult result);

} // namespace ostrel
