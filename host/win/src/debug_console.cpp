/*
 * Puts the console and C runtime calls behind ConsoleApi, so AttachDebugConsole can create a
 * console and send standard output and error to it, with a fall-back when reopening a stream
 * fails.
 */
#include "debug_console.h"

#include <windows.h>

#include <io.h>
#include <iostream>

namespace ostrel::win {

bool ConsoleApi::AllocateConsole()
{
    return ::AllocConsole() != 0;
}

bool ConsoleApi::ReopenOnConsole(std::FILE *stream)
{
    std::FILE *reopened = nullptr;
    return ::freopen_s(&reopened, "CONOUT$", "w", stream) == 0;
}

int ConsoleApi::DescriptorOf(std::FILE *stream)
{
    return ::_fileno(stream);
}

void ConsoleApi::DuplicateDescriptor(int from, int to)
{
    ::_dup2(from, to);
}

void ConsoleApi::SyncStandardStreams()
{
    std::ios::sync_with_stdio();
}

ConsoleApi &SystemConsoleApi()
{
    static ConsoleApi api;
    return api;
}

void AttachDebugConsole(ConsoleApi &api, const std::function<void()> &resyncEngineStreams)
{
    // Without a new console nothing is redirected and the engine is not resynced.
    if (!api.AllocateConsole())
        return;
    if (!api.ReopenOnConsole(stdout))
        api.DuplicateDescriptor(api.DescriptorOf(stdout), 1);
    // If stderr cannot be reopened, descriptor 2 takes stdout's descriptor, so error output goes
    // wherever standard output now goes.
    if (!api.ReopenOnConsole(stderr))
        api.DuplicateDescriptor(api.DescriptorOf(stdout), 2);
    api.SyncStandardStreams();
    if (resyncEngineStreams)
        resyncEngineStreams();
}

} // namespace ostrel::win
