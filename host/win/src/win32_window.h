#pragma once
// Generic top-level window: creation scaled to the monitor's DPI, a child
// content window that fills the client area, and a title bar that follows the
// system theme. Subclasses hook creation, destruction and messages.
#include <windows.h>

#include <functional>
#include <string>

namespace ostrel::win {

class ThemeSettings;

struct ScaledFrame
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScaledFrame &) const = default;
};

// Origin and size multiplied by dpi / 96, each truncated toward zero.
ScaledFrame ScaleFrameForDpi(int x, int y, int width, int height, unsigned dpi);

// The class name under which every window of this program registers; the
// second-instance hand-over looks for it.
const wchar_t *WindowClassName();

class Win32Window
{
public:
    using MonitorDpiFunction = std::function<unsigned(HMONITOR)>;

    // `monitorDpi` answers the DPI of a monitor (the system's when empty);
    // `theme` is where the title-bar theme comes from (the system's when null).
    explicit Win32Window(MonitorDpiFunction monitorDpi = {}, ThemeSettings *theme = nullptr);
    virtual ~Win32Window();
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Creates the window, hidden, at the given origin and size (in 96-DPI units).
    bool OpenAt(const std::wstring &title, int x, int y, int width, int height);
    void Close();
    void Reveal();
    void EmbedContent(HWND content);
    void SetExitOnClose(bool exitOnClose);
    RECT ClientArea() const;
    HWND WindowHandle() const { return window_; }
    HWND ChildContent() const { return childContent_; }

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    // Process-wide bookkeeping, exposed for checks.
    static int LiveWindowCount();
    static bool IsClassRegistered();

protected:
    virtual LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool OnWindowCreated();
    virtual void OnWindowDestroyed();

private:
    HWND window_ = nullptr;
    HWND childContent_ = nullptr;
    bool exitOnClose_ = false;
    MonitorDpiFunction monitorDpi_;
    ThemeSettings *theme_ = nullptr;
};

} // namespace ostrel::win
