#pragma once
// A console for diagnostics when the program runs under a debugger without one.
#include <cstdio>
#include <functional>

namespace ostrel::win {

// The C runtime and console calls AttachDebugConsole makes, so the fall-back
// order can be checked without a real console.
class ConsoleApi
{
public:
    virtual ~ConsoleApi() = default;
    virtual bool AllocateConsole();
    // Reopens `stream` for writing on "CONOUT$"; false when that fails.
    virtual bool ReopenOnConsole(std::FILE *stream);
    virtual int DescriptorOf(std::FILE *stream);
    virtual void DuplicateDescriptor(int from, int to);
    virtual void SyncStandardStreams();
};

ConsoleApi &SystemConsoleApi();

// Creates a console and routes standard output and error to it. When the
// console cannot be created nothing else happens. `resyncEngineStreams` lets
// the engine pick up the new streams.
void AttachDebugConsole(ConsoleApi &api, const std::function<void()> &resyncEngineStreams);

} // namespace ostrel::win
