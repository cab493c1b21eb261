/*
 * Keeps one running instance per log-on and lets a second start bring the first one forward.
 * CreateInstanceMutex reports whether the named mutex already existed. When it did,
 * HandOverToFirstInstance polls a HandOverSystem. SystemHandOver answers that poll by searching
 * the top-level windows of our class and title for one whose process runs a program file of the
 * same name as ours, then restores and foregrounds it.
 */
#include "single_instance.h"

#include "win32_window.h"

#include <vector>

namespace ostrel::win {
namespace {

std::wstring FileNamePart(const std::wstring &path)
{
    // Both kinds of separator count. For example, "C:\dir\App.exe" gives "App.exe", and a path
    // without a separator comes back whole.
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

} // namespace

InstanceMutex CreateInstanceMutex(const wchar_t *name)
{
    InstanceMutex mutex;
    mutex.handle = ::CreateMutexW(nullptr, FALSE, name);
    // The last error is read straight after CreateMutexW and only when a handle came back, so a
    // failed create never reports alreadyExisted.
    mutex.alreadyExisted = mutex.handle != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
    return mutex;
}

bool HandOverToFirstInstance(HandOverSystem &system, int attempts, unsigned intervalMs)
{
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (HWND window = system.FindFirstInstanceWindow()) {
            system.RestoreAndFocus(window);
            return true;
        }
        // There is no wait after the last look. With 400 attempts that makes at most 399 waits of
        // 150 ms, about 60 seconds.
        if (attempt < attempts)
            system.Wait(intervalMs);
    }
    return false;
}

bool SameProgramFile(const std::wstring &path, const std::wstring &otherPath)
{
    const std::wstring name = FileNamePart(path);
    const std::wstring otherName = FileNamePart(otherPath);
    // Without this check two unknown (empty) paths would compare equal.
    if (name.empty() || otherName.empty())
        return false;
    // The comparison is ordinal with case ignored, so "APP.EXE" and "app.exe" match without any
    // locale rules.
    return ::CompareStringOrdinal(name.c_str(), static_cast<int>(name.size()), otherName.c_str(),
                                  static_cast<int>(otherName.size()), TRUE) == CSTR_EQUAL;
}

std::wstring ProgramPathOfWindow(HWND window)
{
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    if (processId == 0)
        return {};
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr)
        return {};
    std::vector<wchar_t> buffer(32768);
    DWORD size = static_cast<DWORD>(buffer.size());
    std::wstring path;
    // On success, size is updated to the characters written, without the terminator.
    if (::QueryFullProcessImageNameW(process, 0, buffer.data(), &size))
        path.assign(buffer.data(), size);
    ::CloseHandle(process);
    return path;
}

std::wstring OwnProgramPath()
{
    std::vector<wchar_t> buffer(32768);
    // The returned count excludes the terminator, and a failure returns 0, which gives an empty
    // path.
    const DWORD size = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), size);
}

HWND FindOwnTopLevelWindow(const wchar_t *title, const std::wstring &programPath)
{
    HWND candidate = nullptr;
    // Passing the previous candidate continues the search after it, so each window with this class
    // and title is tried in turn.
    while ((candidate = ::FindWindowExW(nullptr, candidate, WindowClassName(), title)) != nullptr) {
        if (SameProgramFile(ProgramPathOfWindow(candidate), programPath))
            return candidate;
    }
    return nullptr;
}

HWND SystemHandOver::FindFirstInstanceWindow()
{
    return FindOwnTopLevelWindow(kMainWindowTitle, OwnProgramPath());
}

void SystemHandOver::RestoreAndFocus(HWND window)
{
    ::ShowWindow(window, SW_RESTORE);
    ::SetForegroundWindow(window);
}

void SystemHandOver::Wait(unsigned milliseconds)
{
    ::Sleep(milliseconds);
}

} // namespace ostrel::win
