/*
 * Maps HostProcess's calls onto Win32, COM and the C runtime, and drives a start in RunHost. It
 * sets up a console and COM, describes the bundle and builds the window object. It then takes the
 * single-instance mutex and either hands over to the first instance or opens the window and runs
 * the message loop. RunHost returns 1 on any failure and 0 after a hand-over or a normal exit.
 */
#include "run_host.h"

#include "debug_console.h"
#include "host_window.h"
#include "text_conversion.h"

#include <objbase.h>

#include <cstdio>

namespace ostrel::win {

bool HostProcess::AttachToParentConsole()
{
    return ::AttachConsole(ATTACH_PARENT_PROCESS) != 0;
}

bool HostProcess::DebuggerPresent()
{
    return ::IsDebuggerPresent() != 0;
}

void HostProcess::OpenDebugConsole(EnginePlatform &engine)
{
    AttachDebugConsole(SystemConsoleApi(), [&engine]() { engine.ResyncOutputStreams(); });
}

void HostProcess::InitialiseCom()
{
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void HostProcess::UninitialiseCom()
{
    ::CoUninitialize();
}

std::vector<std::string> HostProcess::CommandLineArguments()
{
    return ReadCommandLineArguments();
}

InstanceMutex HostProcess::CreateSingleInstanceMutex()
{
    return CreateInstanceMutex(kSingleInstanceMutexName);
}

void HostProcess::CloseMutex(HANDLE mutex)
{
    ::CloseHandle(mutex);
}

HandOverSystem &HostProcess::HandOver()
{
    return handOver_;
}

ThemeSettings *HostProcess::Theme()
{
    return nullptr;
}

void HostProcess::ReportError(const std::string &message)
{
    std::fprintf(stderr, "ostrel_manager: %s\n", message.c_str());
    // Flushed at once; the same text also goes to the debugger output.
    std::fflush(stderr);
    ::OutputDebugStringA(("ostrel_manager: " + message + "\n").c_str());
}

void HostProcess::RunMessageLoop()
{
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 on error; either ends the loop.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

int RunHost(HostProcess &process, EnginePlatform &engine, std::vector<HostPlugin> plugins)
{
    // A debug console is opened only when no parent console could be joined and a debugger is
    // attached.
    if (!process.AttachToParentConsole() && process.DebuggerPresent())
        process.OpenDebugConsole(engine);

    process.InitialiseCom();

    // The bundle's paths are relative, under "data"; the command-line arguments go to the app
    // library's entry point.
    BundleDescription bundle = BundleDescription::InFolder(L"data");
    bundle.entrypointArguments = process.CommandLineArguments();

    // Destroyed at every return below, which closes a window that still exists.
    HostWindow window(engine, std::move(bundle), std::move(plugins), process.Theme());

    const InstanceMutex mutex = process.CreateSingleInstanceMutex();
    // A null handle means no mutex could be had, so the start ends with 1 before any window opens.
    if (mutex.handle == nullptr)
        return 1;
    if (mutex.alreadyExisted) {
        // A second start that found no window to bring forward has not handed
        // over: the user sees nothing, so that must not read as success.
        const bool handedOver = HandOverToFirstInstance(process.HandOver());
        // The handle is closed whether or not the hand-over succeeded.
        process.CloseMutex(mutex.handle);
        if (!handedOver) {
            process.ReportError("The running instance's window was not found; nothing was brought forward.");
            return 1;
        }
        return 0;
    }
    // The first instance keeps its mutex until the process ends.

    if (!window.OpenAt(kMainWindowTitle, 10, 10, 1280, 720))
        return 1;
    window.SetExitOnClose(true);
    process.RunMessageLoop();
    process.UninitialiseCom();
    return 0;
}

} // namespace ostrel::win
