#pragma once
// Plugs the live sync into the shell view: the Dashboard's "Refresh Now",
// the row menus' refresh and My Workspaces' "Connect Workspace".
#include "live/sync/live_sync_interfaces.h"

namespace ostrel {

class LiveWorkspaceSync;
class OstrelManagerShell;

// Installs the live sync on `shell` (it lives as long as the shell's state,
// see LiveWorkspaceSync::of) and fills the shell's `refresh` and
// `connectWorkspace` commands. Dependencies left null get the program's own:
// its HTTP and authentication clients, these dialogs, the system clock.
LiveWorkspaceSync *installLiveSync(OstrelManagerShell &shell, LiveSyncDependencies dependencies);

} // namespace ostrel
