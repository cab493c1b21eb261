#pragma once
// Wires the pages and parts of the later subsystems into the shell.
#include "shell_page.h"

namespace ostrel {

class OstrelManagerShell;

ShellExtensions makeShellExtensions();
// Fills in the shell commands that later subsystems provide.
void wireShell(OstrelManagerShell &shell);

} // namespace ostrel
