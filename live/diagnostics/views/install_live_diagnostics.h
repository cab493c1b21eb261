#pragma once
// Plugs the live diagnostics into the shell view: the shell's diagnostic
// commands, which the Settings page runs.
#include "live/diagnostics/logic/live_diagnostics.h"

namespace ostrel {

class OstrelManagerShell;

// Installs the diagnostics on `shell` (they live as long as the shell's
// state) and fills its `livePullDiagnostic`, `pinPhotoDiagnostic` and
// `workspaceReconciliation` commands. Dependencies left null get the
// program's own; the rebuild runs the shell's `refresh` command.
LiveDiagnostics *installLiveDiagnostics(OstrelManagerShell &shell, LiveDiagnosticsDependencies dependencies);

} // namespace ostrel
