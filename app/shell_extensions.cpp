#include "shell_extensions.h"

#include "ostrel_manager_shell.h"

namespace ostrel {

ShellExtensions makeShellExtensions()
{
    ShellExtensions extensions;
    return extensions;
}

void wireShell(OstrelManagerShell &shell)
{
    Q_UNUSED(shell);
}

} // namespace ostrel
