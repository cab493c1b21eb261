// The program's start-up order and exit codes.
#include "fake_engine.h"
#include "harness.h"
#include "run_host.h"
#include "win32_window.h"

#include <functional>

using namespace ostrel::win;
using namespace ostrel::wintest;

namespace {

// A first instance keeps its mutex until the process ends, so every run gets its own.
std::wstring UniqueMutexName(const wchar_t *what)
{
    // Counts calls across the whole process, so two calls in one run give names ending in "_1" and
    // "_2" after the process ID.
    static int runs = 0;
    return std::wstring(L"Local\\OstrelWinTest_") + what + L"_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
           std::to_wstring(++runs);
}

// Finds its window on the first try without sleeping or focusing.
class QuietHandOver : public SystemHandOver
{
public:
    int finds = 0;
    std::vector<HWND> restored;
    // Uses the real window search and only counts the tries.
    HWND FindFirstInstanceWindow() override
    {
        ++finds;
        return SystemHandOver::FindFirstInstanceWindow();
    }
    // Records the window instead of restoring it, so the test never moves focus.
    void RestoreAndFocus(HWND window) override { restored.push_back(window); }
    // No sleeping between tries, so a hand-over that never succeeds still ends quickly.
    void Wait(unsigned) override {}
};

class RecordingProcess : public HostProcess
{
public:
    std::vector<std::string> log;
    bool attaches = true;
    bool debugger = false;
    bool mutexFails = false;
    // Each process object gets a mutex of its own unless a test sets the same name on two objects.
    std::wstring mutexName = UniqueMutexName(L"run");
    std::vector<std::string> arguments{"first", "second arg"};
    FakeThemeSettings theme;
    QuietHandOver handOver;
    // Runs inside the message loop, before the loop itself.
    std::function<void()> whileRunning;

    bool AttachToParentConsole() override
    {
        log.push_back("attach parent console");
        return attaches;
    }
    bool DebuggerPresent() override
    {
        log.push_back("debugger?");
        return debugger;
    }
    void OpenDebugConsole(EnginePlatform &) override { log.push_back("debug console"); }
    void InitialiseCom() override { log.push_back("com"); }
    void UninitialiseCom() override { log.push_back("com end"); }
    std::vector<std::string> CommandLineArguments() override
    {
        log.push_back("arguments");
        return arguments;
    }
    InstanceMutex CreateSingleInstanceMutex() override
    {
        log.push_back("mutex");
        if (mutexFails)
            return {};
        // Uses the real mutex, so a second object with the same name sees the first as already
        // running.
        return CreateInstanceMutex(mutexName.c_str());
    }
    void CloseMutex(HANDLE mutex) override
    {
        log.push_back("close mutex");
        HostProcess::CloseMutex(mutex);
    }
    HandOverSystem &HandOver() override
    {
        log.push_back("hand over");
        return handOver;
    }
    ThemeSettings *Theme() override { return &theme; }
    void ReportError(const std::string &message) override { log.push_back("error: " + message); }
    void RunMessageLoop() override
    {
        log.push_back("message loop");
        // The hook runs after the main window exists but before the real loop, so it can look at
        // the window and post the message that ends the loop.
        if (whileRunning)
            whileRunning();
        // The base loop runs until the window's close posts a quit message; without a WM_CLOSE
        // posted by the hook, the test would not return.
        HostProcess::RunMessageLoop();
    }
};

HWND OurMainWindow()
{
    return ::FindWindowW(WindowClassName(), kMainWindowTitle);
}

// Closes the main window as the user would, then lets the loop run to its end.
void CloseMainWindowSoon()
{
    ::PostMessageW(OurMainWindow(), WM_CLOSE, 0, 0);
}

} // namespace

WIN_TEST(run_host, the_first_instance_runs_in_order_and_ends_with_0)
{
    FakeEngine engine;
    RecordingProcess process;
    bool hiddenBeforeFrame = false;
    bool shownAfterFrame = false;
    // Simulates the first frame from inside the loop, checking visibility just before and just
    // after it, then closes the window.
    process.whileRunning = [&]() {
        HWND window = OurMainWindow();
        hiddenBeforeFrame = window != nullptr && !::IsWindowVisible(window);
        if (engine.record.nextFrame)
            engine.record.nextFrame();
        shownAfterFrame = window != nullptr && ::IsWindowVisible(window);
        CloseMainWindowSoon();
    };
    std::vector<std::string> registered;
    std::vector<HostPlugin> plugins;
    for (const char *name : {"identity", "core", "geolocation"})
        plugins.push_back({name, [&registered, name](PluginRegistrar *) { registered.push_back(name); }});

    CHECK_EQ(RunHost(process, engine, plugins), 0);
    // With a parent console attached, the debugger is never asked and no hand-over happens; COM is
    // released last.
    CHECK_EQ(process.log, (std::vector<std::string>{"attach parent console", "com", "arguments", "mutex",
                                                    "message loop", "com end"}));
    CHECK_EQ(engine.record.controllersCreated, 1);
    CHECK_EQ(engine.record.controllersDeleted, 1);
    CHECK_EQ(engine.record.bundle.entrypointArguments, (std::vector<std::string>{"first", "second arg"}));
    CHECK_EQ(engine.record.bundle.assetsFolder, std::wstring(L"data\\assets"));
    CHECK_EQ(registered, (std::vector<std::string>{"identity", "core", "geolocation"}));
    CHECK(hiddenBeforeFrame);
    CHECK(shownAfterFrame);
    // After RunHost returns, neither the main window nor its window class may remain.
    CHECK(OurMainWindow() == nullptr);
    CHECK(!Win32Window::IsClassRegistered());
}

WIN_TEST(run_host, the_debug_console_opens_only_without_a_parent_console_under_a_debugger)
{
    const struct
    {
        bool attaches, debugger, console;
    } cases[] = {{true, true, false}, {false, false, false}, {false, true, true}};
    for (const auto &c : cases) {
        FakeEngine engine;
        RecordingProcess process;
        process.attaches = c.attaches;
        process.debugger = c.debugger;
        process.whileRunning = CloseMainWindowSoon;
        CHECK_EQ(RunHost(process, engine, {}), 0);
        const bool opened =
            std::find(process.log.begin(), process.log.end(), "debug console") != process.log.end();
        CHECK_EQ(opened, c.console);
        if (opened)
            CHECK_EQ(process.log[2], std::string("debug console")); // before COM
    }
}

WIN_TEST(run_host, failures_of_the_mutex_or_the_window_end_with_1)
{
    {
        FakeEngine engine;
        RecordingProcess process;
        process.mutexFails = true;
        // The start stops at the mutex: no controller, and nothing is logged after the mutex step.
        CHECK_EQ(RunHost(process, engine, {}), 1);
        CHECK_EQ(engine.record.controllersCreated, 0);
        CHECK_EQ(process.log.back(), std::string("mutex"));
    }
    {
        FakeEngine engine;
        // Without a view the window cannot be opened, so the start fails with 1 after the mutex
        // was taken.
        engine.behaviour.hasView = false;
        RecordingProcess process;
        CHECK_EQ(RunHost(process, engine, {}), 1);
        CHECK_EQ(process.log.back(), std::string("mutex"));
        CHECK(OurMainWindow() == nullptr); // the hidden window went with the object
    }
}

WIN_TEST(run_host, a_second_start_hands_over_to_the_running_window_and_ends_with_0)
{
    FakeEngine firstEngine;
    RecordingProcess first;
    first.mutexName = UniqueMutexName(L"handover");
    int secondResult = -1;
    FakeEngine secondEngine;
    RecordingProcess second;
    // Both runs share one mutex name, so the second one finds the mutex already held.
    second.mutexName = first.mutexName;
    HWND firstWindow = nullptr;
    first.whileRunning = [&]() {
        firstWindow = OurMainWindow();
        // The second start runs on the same thread, nested inside the first one's loop, while the
        // first window exists; that window is what the hand-over must find.
        secondResult = RunHost(second, secondEngine, {});
        CloseMainWindowSoon();
    };
    CHECK_EQ(RunHost(first, firstEngine, {}), 0);
    CHECK_EQ(secondResult, 0);
    CHECK_EQ(second.log, (std::vector<std::string>{"attach parent console", "com", "arguments", "mutex",
                                                   "hand over", "close mutex"}));
    CHECK_EQ(secondEngine.record.controllersCreated, 0);
    REQUIRE(firstWindow != nullptr);
    CHECK_EQ(second.handOver.restored, std::vector<HWND>{firstWindow});
}

WIN_TEST(run_host, a_second_start_that_finds_no_window_says_so_and_ends_with_1)
{
    // The first instance holds the mutex but has no window (yet, or any more).
    const std::wstring name = UniqueMutexName(L"lost");
    // Holding the mutex here makes RunHost take the second-start path, while no main window exists
    // for it to find.
    const InstanceMutex held = CreateInstanceMutex(name.c_str());
    REQUIRE(held.handle != nullptr);
    FakeEngine engine;
    RecordingProcess second;
    second.mutexName = name;
    CHECK_EQ(RunHost(second, engine, {}), 1);
    // Every allowed try is made, with no waits between them, since QuietHandOver's Wait does
    // nothing.
    CHECK_EQ(second.handOver.finds, kHandOverAttempts);
    CHECK(second.handOver.restored.empty());
    // Seven entries: attach, com, arguments, mutex, hand over, close mutex, and finally the error
    // report, at index 6.
    REQUIRE(second.log.size() == 7u);
    CHECK_EQ(second.log[5], std::string("close mutex"));
    CHECK(second.log[6].rfind("error: ", 0) == 0);
    CHECK_EQ(engine.record.controllersCreated, 0);
    ::CloseHandle(held.handle);
}
