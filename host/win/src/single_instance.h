#pragma once
// One running instance per Windows log-on: a named mutex, and a second start
// that brings the first instance's window forward and ends.
#include <windows.h>

#include <string>

namespace ostrel::win {

inline constexpr wchar_t kSingleInstanceMutexName[] = L"Local\\OstrelManagerDesktop_SingleInstance";
inline constexpr wchar_t kMainWindowTitle[] = L"ostrel_manager";
// About a minute of looks: a loaded machine may take many seconds to show the
// first instance's window, while a hung one is still told apart.
inline constexpr int kHandOverAttempts = 400;
inline constexpr unsigned kHandOverIntervalMs = 150;

struct InstanceMutex
{
    HANDLE handle = nullptr;    // null when the mutex could not be created
    bool alreadyExisted = false; // another instance of this log-on holds it
};

InstanceMutex CreateInstanceMutex(const wchar_t *name = kSingleInstanceMutexName);

// Effects of the hand-over, so the wait loop can run without real windows.
class HandOverSystem
{
public:
    virtual ~HandOverSystem() = default;
    virtual HWND FindFirstInstanceWindow() = 0;
    virtual void RestoreAndFocus(HWND window) = 0;
    virtual void Wait(unsigned milliseconds) = 0;
};

// Looks for the first instance's window up to `attempts` times, `intervalMs`
// apart; restores and focuses it when found. True when it was found.
bool HandOverToFirstInstance(HandOverSystem &system, int attempts = kHandOverAttempts,
                             unsigned intervalMs = kHandOverIntervalMs);

// True when both paths name the same program file (folder and case ignored).
bool SameProgramFile(const std::wstring &path, const std::wstring &otherPath);

// The full path of the program that owns `window`; empty when unknown.
std::wstring ProgramPathOfWindow(HWND window);
std::wstring OwnProgramPath();

// A top-level window titled `title` of our own window class whose process runs
// a program file of the same name as `programPath`. A window of another
// program that merely carries the same title is never taken.
HWND FindOwnTopLevelWindow(const wchar_t *title, const std::wstring &programPath);

// The real hand-over: our main window by class, title and program; restore,
// foreground and Sleep.
class SystemHandOver : public HandOverSystem
{
public:
    HWND FindFirstInstanceWindow() override;
    void RestoreAndFocus(HWND window) override;
    void Wait(unsigned milliseconds) override;
};

} // namespace ostrel::win
