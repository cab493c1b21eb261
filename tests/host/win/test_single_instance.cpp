// The single-instance mutex and the second instance's hand-over.
#include "fake_engine.h"
#include "harness.h"
#include "single_instance.h"
#include "win32_window.h"

#include <string>

using namespace ostrel::win;
using namespace ostrel::wintest;

namespace {

// Made-up handle values, only ever compared and never passed to the system.
HWND FakeWindow(int n)
{
    return reinterpret_cast<HWND>(static_cast<intptr_t>(0x1000 + n));
}

// Finds a window on the given try (0: never).
class ScriptedHandOver : public HandOverSystem
{
public:
    // The counter starts at 0 and is raised before the comparison, so the first try is 1 and a
    // foundOnTry of 0 never matches.
    explicit ScriptedHandOver(int foundOnTry)
        : foundOnTry_(foundOnTry)
    {
    }
    int finds = 0;
    std::vector<unsigned> waits;
    std::vector<HWND> restored;

    HWND FindFirstInstanceWindow() override
    {
        ++finds;
        return finds == foundOnTry_ ? FakeWindow(7) : nullptr;
    }
    void RestoreAndFocus(HWND window) override { restored.push_back(window); }
    void Wait(unsigned milliseconds) override { waits.push_back(milliseconds); }

private:
    int foundOnTry_;
};

// The real search for windows, without sleeping and without touching focus.
class NoWaitHandOver : public SystemHandOver
{
public:
    int waits = 0;
    std::vector<HWND> restored;
    void RestoreAndFocus(HWND window) override { restored.push_back(window); }
    // Counts the waits without sleeping, so tries follow each other at once.
    void Wait(unsigned) override { ++waits; }
};

// A window of another program's class that carries our title.
class ForeignWindow
{
public:
    // The class registration's result is not checked; only the window handle is, by the test.
    explicit ForeignWindow(const wchar_t *title)
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = ::DefWindowProcW;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"SomeOtherProgramWindow";
        ::RegisterClassW(&windowClass);
        handle = ::CreateWindowExW(0, L"SomeOtherProgramWindow", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                   200, 200, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    }
    ~ForeignWindow() { ::DestroyWindow(handle); }
    HWND handle = nullptr;
};

std::wstring UniqueMutexName(const wchar_t *what)
{
    // No counter: each test uses its own word and closes its handles, so one name per word and
    // process is enough.
    return std::wstring(L"Local\\OstrelWinTest_") + what + L"_" + std::to_wstring(::GetCurrentProcessId());
}

} // namespace

WIN_TEST(single_instance, the_hand_over_stops_at_the_try_that_finds_the_window)
{
    // For k tries there are k - 1 waits of 150 ms each, none after the successful try; 400 is the
    // last try allowed.
    for (int k : {1, 2, 17, 61, 400}) {
        ScriptedHandOver system(k);
        CHECK(HandOverToFirstInstance(system));
        CHECK_EQ(system.finds, k);
        CHECK_EQ(system.waits, std::vector<unsigned>(static_cast<size_t>(k - 1), 150u));
        CHECK_EQ(system.restored, std::vector<HWND>{FakeWindow(7)});
    }
}

WIN_TEST(single_instance, the_hand_over_gives_up_after_400_tries_150_ms_apart)
{
    ScriptedHandOver system(0);
    CHECK(!HandOverToFirstInstance(system));
    CHECK_EQ(system.finds, 400);
    // 400 tries with a wait between each pair gives 399 waits: 399 * 150 = 59850 ms.
    CHECK_EQ(system.waits.size(), size_t(399));
    unsigned total = 0;
    for (unsigned wait : system.waits)
        total += wait;
    CHECK_EQ(total, 59850u); // about a minute
    CHECK(system.restored.empty());
}

WIN_TEST(single_instance, a_foreign_window_with_our_title_is_never_taken)
{
    ForeignWindow foreign(kMainWindowTitle);
    REQUIRE(foreign.handle != nullptr);
    // Confirms that a search by title alone would pick the foreign window, so the hand-over must
    // rule it out by something else.
    REQUIRE(::FindWindowW(nullptr, kMainWindowTitle) == foreign.handle);

    NoWaitHandOver system;
    // Three tries with 150 ms between them: two waits, and the foreign window is never restored.
    CHECK(!HandOverToFirstInstance(system, 3, 150));
    CHECK_EQ(system.waits, 2);
    CHECK(system.restored.empty());

    // Once our own window is there as well, it is the one taken.
    Win32Window ours;
    REQUIRE(ours.OpenAt(kMainWindowTitle, 0, 0, 100, 100));
    NoWaitHandOver second;
    CHECK(HandOverToFirstInstance(second, 3, 150));
    CHECK_EQ(second.restored, std::vector<HWND>{ours.WindowHandle()});
}

WIN_TEST(single_instance, our_window_counts_only_with_our_title_and_our_program)
{
    Win32Window ours;
    // The window is of our own class but has another title, so it must not count.
    REQUIRE(ours.OpenAt(L"something else", 0, 0, 100, 100));
    CHECK(FindOwnTopLevelWindow(kMainWindowTitle, OwnProgramPath()) == nullptr);

    // Opening the same object again with the right title; now the title, the class and the program
    // all match.
    REQUIRE(ours.OpenAt(kMainWindowTitle, 0, 0, 100, 100));
    CHECK(FindOwnTopLevelWindow(kMainWindowTitle, OwnProgramPath()) == ours.WindowHandle());
    // Our class and title, but run by a program of another name.
    CHECK(FindOwnTopLevelWindow(kMainWindowTitle, L"C:\\Tools\\impostor.exe") == nullptr);
    // The path found from the window's process must name this same program file.
    CHECK(SameProgramFile(ProgramPathOfWindow(ours.WindowHandle()), OwnProgramPath()));
}

WIN_TEST(single_instance, program_files_compare_by_name_ignoring_folder_and_case)
{
    const struct
    {
        const wchar_t *a;
        const wchar_t *b;
        bool same;
    } cases[] = {
        {L"C:\\Program Files\\Ostrel\\ostrel_manager.exe", L"D:\\copy\\OSTREL_MANAGER.EXE", true},
        {L"C:\\a\\ostrel_manager.exe", L"C:\\a\\ostrel_manager.exe", true},
        {L"C:\\a\\ostrel_manager.exe", L"C:\\a\\notepad.exe", false},
        {L"C:\\a\\ostrel_manager.exe", L"C:\\a\\ostrel_manager.exe.bak", false},
        {L"", L"C:\\a\\ostrel_manager.exe", false},
        {L"C:\\a\\", L"C:\\b\\", false},
    };
    for (const auto &c : cases)
        CHECK_EQ(SameProgramFile(c.a, c.b), c.same);
}

WIN_TEST(single_instance, the_second_creation_of_the_mutex_reports_the_running_instance)
{
    const std::wstring name = UniqueMutexName(L"mutex");
    const InstanceMutex first = CreateInstanceMutex(name.c_str());
    REQUIRE(first.handle != nullptr);
    CHECK(!first.alreadyExisted);
    const InstanceMutex second = CreateInstanceMutex(name.c_str());
    REQUIRE(second.handle != nullptr);
    // The second creation still gets a handle of its own, so both handles are closed below.
    CHECK(second.alreadyExisted);
    ::CloseHandle(second.handle);
    ::CloseHandle(first.handle);
    // Once every handle is gone the next start is the first again.
    const InstanceMutex later = CreateInstanceMutex(name.c_str());
    CHECK(!later.alreadyExisted);
    ::CloseHandle(later.handle);
    // A name the system refuses gives no handle.
    const InstanceMutex refused = CreateInstanceMutex(L"NoSuchNamespace\\ostrel");
    // A name with an unknown namespace prefix is refused by the system: no handle and no claim of
    // a running instance.
    CHECK(refused.handle == nullptr);
    CHECK(!refused.alreadyExisted);
}
