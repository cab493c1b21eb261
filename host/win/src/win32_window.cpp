/*
 * Wraps one top-level window. OpenAt registers the shared window class on demand, scales the
 * requested frame by the DPI of the monitor nearest the origin, creates the window with this
 * object as creation parameter, and themes the title bar. WindowProcedure stores the object
 * pointer at WM_NCCREATE and forwards later messages to HandleWindowMessage, which keeps an
 * embedded child sized to the client area and focused. A process-wide count of Win32Window objects
 * decides when Close may unregister the class. Close runs from the destructor, from OpenAt and on
 * WM_DESTROY; window_ is cleared first so the window is not destroyed twice.
 */
#include "win32_window.h"

#include "resource_ids.h"
#include "system_theme.h"

#include <shellscalingapi.h>

namespace ostrel::win {
namespace {

constexpr wchar_t kWindowClassName[] = L"OstrelManagerDesktopMainWindow";
constexpr unsigned kBaseDpi = 96;

// Counts live Win32Window objects, with or without an open window. Close unregisters the class
// only when this count is 0.
int gLiveWindows = 0;
bool gClassRegistered = false;

void RegisterWindowClassIfNeeded()
{
    if (gClassRegistered)
        return;
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = Win32Window::WindowProcedure;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    // The icon comes from this program's own resources.
    windowClass.hIcon = ::LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kAppIconResource));
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = nullptr;
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kWindowClassName;
    // A class left behind by an unregistration that could not happen yet is
    // still usable.
    if (::RegisterClassW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS)
        gClassRegistered = true;
}

void UnregisterWindowClass()
{
    // Fails while a window of the class is still being torn down; the next
    // close after that retries.
    if (::UnregisterClassW(kWindowClassName, ::GetModuleHandleW(nullptr)))
        gClassRegistered = false;
}

// Per-monitor DPI scaling of the non-client area (caption, frame) on systems
// that offer it.
void EnableNonClientDpiScalingIfAvailable(HWND window)
{
    // Loading an already-loaded User32 only adds a reference, which FreeLibrary below drops again.
    HMODULE user32 = ::LoadLibraryW(L"User32.dll");
    if (user32 == nullptr)
        return;
    using EnableNonClientDpiScalingFunction = BOOL(WINAPI *)(HWND);
    auto enable = reinterpret_cast<EnableNonClientDpiScalingFunction>(
        reinterpret_cast<void *>(::GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable != nullptr)
        enable(window);
    ::FreeLibrary(user32);
}

unsigned SystemMonitorDpi(HMONITOR monitor)
{
    // When Shcore or the function is absent, dpi stays 0, and OpenAt treats 0 as 96.
    HMODULE shcore = ::LoadLibraryW(L"Shcore.dll");
    unsigned dpi = 0;
    if (shcore != nullptr) {
        using GetDpiForMonitorFunction = HRESULT(WINAPI *)(HMONITOR, MONITOR_DPI_TYPE, UINT *, UINT *);
        auto getDpi = reinterpret_cast<GetDpiForMonitorFunction>(
            reinterpret_cast<void *>(::GetProcAddress(shcore, "GetDpiForMonitor")));
        UINT dpiX = 0;
        UINT dpiY = 0;
        if (getDpi != nullptr && SUCCEEDED(getDpi(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
            dpi = dpiX;
        ::FreeLibrary(shcore);
    }
    return dpi;
}

} // namespace

ScaledFrame ScaleFrameForDpi(int x, int y, int width, int height, unsigned dpi)
{
    // For example, 144 DPI gives a scale of 1.5, so (100, 100, 800, 600) becomes (150, 150, 1200,
    // 900). At 120 DPI a width of 101 gives 126.25, which truncates to 126.
    const double scale = static_cast<double>(dpi) / kBaseDpi;
    return {static_cast<int>(x * scale), static_cast<int>(y * scale), static_cast<int>(width * scale),
            static_cast<int>(height * scale)};
}

const wchar_t *WindowClassName()
{
    return kWindowClassName;
}

Win32Window::Win32Window(MonitorDpiFunction monitorDpi, ThemeSettings *theme)
    : monitorDpi_(monitorDpi ? std::move(monitorDpi) : MonitorDpiFunction(SystemMonitorDpi))
    , theme_(theme ? theme : &SystemThemeSettings())
{
    // The object is counted at construction, not at OpenAt, so even a closed object keeps the
    // class registered until its destructor runs.
    ++gLiveWindows;
}

Win32Window::~Win32Window()
{
    // The count drops before Close so the last object's Close sees 0 and unregisters the class.
    // Inside the destructor, the virtual call in Close reaches only this class's
    // OnWindowDestroyed.
    --gLiveWindows;
    Close();
}

bool Win32Window::OpenAt(const std::wstring &title, int x, int y, int width, int height)
{
    // Reopening destroys any earlier window first. OnWindowDestroyed is called even when there was
    // no window.
    Close();
    RegisterWindowClassIfNeeded();

    const POINT origin{x, y};
    HMONITOR monitor = ::MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST);
    // The monitor is picked from the unscaled origin.
    unsigned dpi = monitorDpi_(monitor);
    if (dpi == 0)
        dpi = kBaseDpi;
    const ScaledFrame frame = ScaleFrameForDpi(x, y, width, height, dpi);

    // `this` travels as the creation parameter, so window_ is already set by WM_NCCREATE when
    // CreateWindowExW returns. Without WS_VISIBLE the window stays hidden until Reveal.
    HWND window = ::CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, frame.x, frame.y,
                                    frame.width, frame.height, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    if (window == nullptr)
        return false;
    ApplySystemTheme(window, *theme_);
    // The answer is the subclass hook's; a false return leaves the created window in place.
    return OnWindowCreated();
}

void Win32Window::Close()
{
    OnWindowDestroyed();
    if (window_ != nullptr) {
        // The field is cleared before DestroyWindow because DestroyWindow sends WM_DESTROY, whose
        // handler calls Close again. That nested call finds null and only retries unregistration.
        HWND window = window_;
        window_ = nullptr;
        ::DestroyWindow(window);
    }
    if (gLiveWindows == 0)
        UnregisterWindowClass();
}

void Win32Window::Reveal()
{
    if (window_ != nullptr)
        ::ShowWindow(window_, SW_SHOWNORMAL);
}

void Win32Window::EmbedContent(HWND content)
{
    // From here on, WM_SIZE keeps this child filling the client area and WM_ACTIVATE gives it
    // focus.
    childContent_ = content;
    ::SetParent(content, window_);
    const RECT frame = ClientArea();
    ::MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    ::SetFocus(childContent_);
}

void Win32Window::SetExitOnClose(bool exitOnClose)
{
    exitOnClose_ = exitOnClose;
}

RECT Win32Window::ClientArea() const
{
    RECT frame{};
    // With no window, the result is an all-zero rectangle.
    if (window_ != nullptr)
        ::GetClientRect(window_, &frame);
    return frame;
}

int Win32Window::LiveWindowCount()
{
    return gLiveWindows;
}

bool Win32Window::IsClassRegistered()
{
    return gClassRegistered;
}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Messages that arrive before WM_NCCREATE find no pointer in the user data and go to
    // DefWindowProcW below.
    if (message == WM_NCCREATE) {
        const auto *creation = reinterpret_cast<const CREATESTRUCTW *>(lparam);
        // This is the `this` pointer that OpenAt passed to CreateWindowExW.
        auto *self = static_cast<Win32Window *>(creation->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        EnableNonClientDpiScalingIfAvailable(window);
        if (self != nullptr)
            self->window_ = window;
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    if (auto *self = reinterpret_cast<Win32Window *>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
        return self->HandleWindowMessage(window, message, wparam, lparam);
    return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        // Cleared so the Close below does not call DestroyWindow on a window that is already being
        // destroyed.
        window_ = nullptr;
        Close();
        if (exitOnClose_)
            ::PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        // lparam holds the system's suggested window rectangle for the new DPI.
        const auto *suggested = reinterpret_cast<const RECT *>(lparam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE: {
        if (childContent_ != nullptr) {
            const RECT frame = ClientArea();
            ::MoveWindow(childContent_, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                         TRUE);
        }
        return 0;
    }
    case WM_ACTIVATE:
        if (childContent_ != nullptr)
            ::SetFocus(childContent_);
        return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        // The light/dark setting is read again, because the user may have switched it.
        ApplySystemTheme(window, *theme_);
        return 0;
    default:
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

bool Win32Window::OnWindowCreated()
{
    return true;
}

void Win32Window::OnWindowDestroyed() {}

} // namespace ostrel::win
