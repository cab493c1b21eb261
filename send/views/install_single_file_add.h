#pragma once
// Installs the add-to-existing flow on the shell view: its widget dialogs
// and the program's database client. The import page reaches it through
// SingleFileAdd::of(shell state).
#include "send/logic/single_file_add.h"

namespace ostrel {

class OstrelManagerShell;

// Missing dependencies get the program's defaults (the import service must
// be given for the add itself).
SingleFileAdd *installSingleFileAdd(OstrelManagerShell &shell, SingleFileAddDependencies dependencies);

// The import page's "Add to Existing Workspace" for the shell state
// `shell`: runs the flow installed there (nothing when there is none).
QCoro::Task<> previewImportToExistingWorkspace(OstrelManagerShellState *shell, ImportResult result);

} // namespace ostrel
