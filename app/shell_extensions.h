#pragma once
// Wires the pages and parts of the later subsystems into the shell.
#include "shell/views/shell_page.h"

#include <memory>

namespace ostrel {

class ManagerPinCommands;
class OstrelManagerShell;
class WidgetShellDialogs;
class WorkspaceBranding;
class WorkspaceFromImportService;

// Services that exist once the shell does; the page factories made before
// it reach them through this shared holder.
struct AppServices {
    std::unique_ptr<WidgetShellDialogs> dialogs;
    std::shared_ptr<WorkspaceFromImportService> importService;
    std::shared_ptr<WorkspaceBranding> branding;
    std::shared_ptr<ManagerPinCommands> pinCommands;
    AppServices();
    ~AppServices();
    // Drops the services before the shell they refer to is gone.
    void release();
};

ShellExtensions makeShellExtensions(std::shared_ptr<AppServices> services);
// Creates the services of the shell and fills in the shell commands that
// later subsystems provide.
void wireShell(OstrelManagerShell &shell, AppServices &services);

} // namespace ostrel
