#pragma once
// The program's start-up, from the process set-up to the end of the message
// loop, with the process-level effects behind one seam.
#include "engine_interface.h"
#include "single_instance.h"

#include <string>
#include <vector>

namespace ostrel::win {

class ThemeSettings;

// The process-level effects of the start-up. Each has its real behaviour;
// checks override what they need to watch or avoid.
class HostProcess
{
public:
    virtual ~HostProcess() = default;
    virtual bool AttachToParentConsole();
    virtual bool DebuggerPresent();
    virtual void OpenDebugConsole(EnginePlatform &engine);
    virtual void InitialiseCom();
    virtual void UninitialiseCom();
    virtual std::vector<std::string> CommandLineArguments();
    virtual InstanceMutex CreateSingleInstanceMutex();
    virtual void CloseMutex(HANDLE mutex);
    virtual HandOverSystem &HandOver();
    virtual ThemeSettings *Theme();
    // Tells whoever started the program (console, debugger) why it ends early.
    virtual void ReportError(const std::string &message);
    // Gets, translates and dispatches messages until the quit message.
    virtual void RunMessageLoop();

private:
    SystemHandOver handOver_;
};

// The whole program; returns the process exit code: 0 after a normal end or a
// hand-over to the running instance, 1 when the mutex, the window or the
// hand-over (no running window found) fails.
int RunHost(HostProcess &process, EnginePlatform &engine, std::vector<HostPlugin> plugins);

} // namespace ostrel::win
