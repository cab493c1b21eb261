#pragma once
// Wires the pages and parts of the later subsystems into the shell.
#include "shell/views/shell_page.h"

#include <QPointer>

#include <memory>

namespace ostrel {

struct AdditionalAssetsPanelServices;
struct AppContext;
class LiveDiagnostics;
class LiveWorkspaceSync;
class ManagerPinCommands;
class SendToLive;
class SingleFileAdd;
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
    // Children of the shell's state (they go with it), handed to their
    // users here.
    QPointer<LiveWorkspaceSync> liveSync;
    QPointer<LiveDiagnostics> diagnostics;
    QPointer<SendToLive> sendToLive;
    QPointer<SingleFileAdd> singleFileAdd;
    AppServices();
    ~AppServices();
    // Drops the services before the shell they refer to is gone.
    void release();
};

// The page factories: each page gets its services from `context`, which
// must outlive the shell.
ShellExtensions makeShellExtensions(AppContext &context, std::shared_ptr<AppServices> services);
// The additional-assets panel's services: the context's clients and the
// shell's refresh counter.
AdditionalAssetsPanelServices additionalAssetsPanelServices(const AppContext &app, const PageContext &context);
// Creates the services of the shell and fills in the shell commands that
// later subsystems provide.
void wireShell(OstrelManagerShell &shell, AppContext &context, AppServices &services);

} // namespace ostrel
