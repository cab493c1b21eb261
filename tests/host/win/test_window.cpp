// The generic top-level window: DPI-scaled creation, class bookkeeping and
// the message table, on real windows.
#include "fake_engine.h"
#include "harness.h"
#include "win32_window.h"

using namespace ostrel::win;
using namespace ostrel::wintest;

namespace {

// Remembers what CreateWindowEx was asked for and lets creation fail.
class RecordingWindow : public Win32Window
{
public:
    // Hands the base class a DPI callback that ignores the monitor, returns the fixed dpi and
    // counts its calls. theme defaults to null for tests that do not check the title bar.
    explicit RecordingWindow(unsigned dpi = 96, ThemeSettings *theme = nullptr)
        : Win32Window([this, dpi](HMONITOR) { ++dpiQueries; return dpi; }, theme)
    {
    }

    int dpiQueries = 0;
    // Returned by OnWindowCreated; false makes OpenAt fail.
    bool createdResult = true;
    // A copy of the CREATESTRUCTW seen at WM_CREATE, holding the position, size, styles and parent
    // that CreateWindowEx was given.
    std::optional<CREATESTRUCTW> creation;
    int destroyedCalls = 0;

protected:
    // Copies the structure lparam points at before forwarding, because that structure belongs to
    // the creation call. Every message still goes on to the base handler.
    LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override
    {
        if (message == WM_CREATE)
            creation = *reinterpret_cast<const CREATESTRUCTW *>(lparam);
        return Win32Window::HandleWindowMessage(window, message, wparam, lparam);
    }
    bool OnWindowCreated() override { return createdResult; }
    void OnWindowDestroyed() override { ++destroyedCalls; }
};

// A parentless popup, so that EmbedContent's reparenting can be observed through GetAncestor.
HWND MakeChild()
{
    return ::CreateWindowExW(0, L"STATIC", L"content", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

// The zeroed buffer gives an empty name if GetClassNameW fails.
std::wstring ClassNameOf(HWND window)
{
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return name;
}

} // namespace

// Each value is multiplied by dpi/96 and truncated toward zero. At 120, 1280 becomes 1600. At 168,
// 10 becomes 17.5 and so 17. At 120, -5 becomes -6.25 and so -6, while -3 becomes -3.75 and so -3,
// which rules out rounding down.
WIN_TEST(window, frames_scale_by_dpi_over_96_truncated_toward_zero)
{
    const struct
    {
        unsigned dpi;
        ScaledFrame expected;
    } cases[] = {
        {96, {10, 10, 1280, 720}},
        {120, {12, 12, 1600, 900}},
        {144, {15, 15, 1920, 1080}},
        {168, {17, 17, 2240, 1260}}, // 17.5 -> 17
        {72, {7, 7, 960, 540}},      // 7.5 -> 7
    };
    for (const auto &c : cases) {
        const ScaledFrame frame = ScaleFrameForDpi(10, 10, 1280, 720, c.dpi);
        CHECK_EQ(frame.x, c.expected.x);
        CHECK_EQ(frame.y, c.expected.y);
        CHECK_EQ(frame.width, c.expected.width);
        CHECK_EQ(frame.height, c.expected.height);
    }
    const ScaledFrame negative = ScaleFrameForDpi(-5, -3, 100, 100, 120);
    CHECK_EQ(negative.x, -6); // -6.25 toward zero
    CHECK_EQ(negative.y, -3); // -3.75 toward zero
}

// The monitor's DPI is asked once and the frame is scaled as in the test above. The window is
// created with the overlapped style, no extended style of its own and no parent. It stays hidden
// until Reveal, and it gets its dark title bar during opening because theme.value is 0.
WIN_TEST(window, open_at_creates_a_hidden_window_scaled_to_the_monitor_dpi)
{
    const struct
    {
        unsigned dpi;
        int x, y, width, height;
    } cases[] = {{144, 15, 15, 1920, 1080}, {120, 12, 12, 1600, 900}, {96, 10, 10, 1280, 720}};
    for (const auto &c : cases) {
        FakeThemeSettings theme;
        theme.value = 0;
        RecordingWindow window(c.dpi, &theme);
        REQUIRE(window.OpenAt(L"ostrel_manager", 10, 10, 1280, 720));
        REQUIRE(window.creation.has_value());
        CHECK_EQ(window.dpiQueries, 1);
        CHECK_EQ(window.creation->x, c.x);
        CHECK_EQ(window.creation->y, c.y);
        CHECK_EQ(window.creation->cx, c.width);
        CHECK_EQ(window.creation->cy, c.height);
        // WS_VISIBLE is masked out, since visibility is checked on the window itself below.
        CHECK_EQ(window.creation->style & ~WS_VISIBLE, static_cast<LONG>(WS_OVERLAPPEDWINDOW));
        // The system adds the window edge to overlapped windows by itself.
        CHECK_EQ(window.creation->dwExStyle & ~WS_EX_WINDOWEDGE, 0);
        CHECK(window.creation->hwndParent == nullptr);
        HWND handle = window.WindowHandle();
        REQUIRE(handle != nullptr);
        CHECK(!::IsWindowVisible(handle));
        CHECK_EQ(ClassNameOf(handle), std::wstring(WindowClassName()));
        wchar_t title[64] = {};
        ::GetWindowTextW(handle, title, 64);
        CHECK_EQ(std::wstring(title), std::wstring(L"ostrel_manager"));
        // The title bar follows the setting from the start.
        CHECK_EQ(theme.darkModeCalls, std::vector<bool>{true});
        window.Reveal();
        CHECK(::IsWindowVisible(handle));
    }
}

WIN_TEST(window, open_at_fails_when_the_created_hook_fails)
{
    RecordingWindow window;
    window.createdResult = false;
    CHECK(!window.OpenAt(L"failing", 0, 0, 100, 100));
}

// Reopening destroys the earlier window and keeps only the new handle.
WIN_TEST(window, opening_again_closes_the_previous_window)
{
    RecordingWindow window;
    REQUIRE(window.OpenAt(L"first", 0, 0, 100, 100));
    HWND first = window.WindowHandle();
    REQUIRE(window.OpenAt(L"second", 0, 0, 100, 100));
    CHECK(!::IsWindow(first));
    CHECK(::IsWindow(window.WindowHandle()));
}

WIN_TEST(window, the_class_is_registered_at_first_opening_and_unregistered_with_the_last_object)
{
    // The live count and the registration are shared by every Win32Window in the process, so the
    // test needs no window left over from an earlier test.
    REQUIRE(Win32Window::LiveWindowCount() == 0);
    CHECK(!Win32Window::IsClassRegistered());
    {
        auto a = std::make_unique<RecordingWindow>();
        CHECK_EQ(Win32Window::LiveWindowCount(), 1);
        CHECK(!Win32Window::IsClassRegistered()); // only opening registers
        auto b = std::make_unique<RecordingWindow>();
        CHECK_EQ(Win32Window::LiveWindowCount(), 2);
        REQUIRE(a->OpenAt(L"a", 0, 0, 100, 100));
        REQUIRE(b->OpenAt(L"b", 0, 0, 100, 100));
        CHECK(Win32Window::IsClassRegistered());

        // Closing while another object lives keeps the class.
        a->Close();
        // Close clears the handle, but the object still counts as live, which keeps the class
        // registered.
        CHECK(a->WindowHandle() == nullptr);
        CHECK(Win32Window::IsClassRegistered());
        a.reset();
        CHECK_EQ(Win32Window::LiveWindowCount(), 1);
        CHECK(Win32Window::IsClassRegistered());

        // The last object's end closes its window and unregisters the class.
        HWND bHandle = b->WindowHandle();
        b.reset();
        CHECK_EQ(Win32Window::LiveWindowCount(), 0);
        CHECK(!::IsWindow(bHandle));
        CHECK(!Win32Window::IsClassRegistered());
        // GetClassInfoW confirms that the system itself no longer knows the class, beyond the
        // object's own bookkeeping.
        WNDCLASSW info{};
        CHECK(!::GetClassInfoW(::GetModuleHandleW(nullptr), WindowClassName(), &info));
    }
    // And it registers again for the next window.
    RecordingWindow again;
    CHECK(again.OpenAt(L"again", 0, 0, 100, 100));
    CHECK(Win32Window::IsClassRegistered());
}

// EmbedContent makes the child a child of the window, sized to its client area. The DPI change
// returns 0 and moves the window to the suggested 640 by 480 rectangle. The content is checked
// only after PumpMessages, and the client area must then be wider than the original 400.
WIN_TEST(window, size_and_dpi_change_keep_the_content_filling_the_client_area)
{
    RecordingWindow window;
    REQUIRE(window.OpenAt(L"content", 0, 0, 400, 300));
    HWND content = MakeChild();
    window.EmbedContent(content);
    CHECK(::GetAncestor(content, GA_PARENT) == window.WindowHandle());
    CHECK_EQ(ClientRectOf(content).right, window.ClientArea().right);
    CHECK_EQ(ClientRectOf(content).bottom, window.ClientArea().bottom);

    // The DPI change moves the window to the suggested rectangle.
    RECT suggested{40, 50, 40 + 640, 50 + 480};
    CHECK_EQ(::SendMessageW(window.WindowHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                            reinterpret_cast<LPARAM>(&suggested)),
             0);
    const RECT moved = WindowRectOf(window.WindowHandle());
    CHECK_EQ(moved.left, 40);
    CHECK_EQ(moved.top, 50);
    CHECK_EQ(moved.right - moved.left, 640);
    CHECK_EQ(moved.bottom - moved.top, 480);
    // ... and the resize that follows keeps the content filling it.
    PumpMessages();
    CHECK_EQ(ClientRectOf(content).right, window.ClientArea().right);
    CHECK_EQ(ClientRectOf(content).bottom, window.ClientArea().bottom);
    CHECK(window.ClientArea().right > 400);
}

// WM_DWMCOLORIZATIONCOLORCHANGED reads the setting again and returns 0. A value of 1 adds a light
// call, recorded as false, and an unreadable value adds no call.
WIN_TEST(window, a_colourisation_change_applies_the_system_theme_again)
{
    FakeThemeSettings theme;
    theme.value = 0;
    RecordingWindow window(96, &theme);
    REQUIRE(window.OpenAt(L"theme", 0, 0, 100, 100));
    CHECK_EQ(theme.darkModeCalls, std::vector<bool>{true});
    theme.value = 1; // the user switched to light mode
    CHECK_EQ(::SendMessageW(window.WindowHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0), 0);
    CHECK_EQ(theme.darkModeCalls, (std::vector<bool>{true, false}));
    theme.value.reset(); // unreadable: nothing changes
    ::SendMessageW(window.WindowHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    CHECK_EQ(theme.darkModeCalls.size(), size_t(2));
}

WIN_TEST(window, destroying_the_window_quits_only_with_exit_on_close)
{
    // Each setting runs on a fresh object, so a quit message is expected only in the pass where
    // exitOnClose is true.
    for (bool exitOnClose : {false, true}) {
        RecordingWindow window;
        REQUIRE(window.OpenAt(L"closing", 0, 0, 100, 100));
        window.SetExitOnClose(exitOnClose);
        HWND handle = window.WindowHandle();
        // Drains any quit message left from earlier, so the check below sees only the one this
        // destruction posts.
        TakeQuitMessage();
        const int destroyedBefore = window.destroyedCalls;
        ::DestroyWindow(handle);
        CHECK(window.WindowHandle() == nullptr);
        CHECK_EQ(window.destroyedCalls, destroyedBefore + 1);
        CHECK_EQ(TakeQuitMessage(), exitOnClose);
    }
}

WIN_TEST(window, the_procedure_keeps_the_object_as_user_data)
{
    RecordingWindow window;
    REQUIRE(window.OpenAt(L"user data", 0, 0, 100, 100));
    // The pointer stored in GWLP_USERDATA is compared with the Win32Window part of the object,
    // hence the static_cast.
    CHECK(reinterpret_cast<Win32Window *>(::GetWindowLongPtrW(window.WindowHandle(), GWLP_USERDATA)) ==
          static_cast<Win32Window *>(&window));
    // Unhandled messages get the default processing.
    ::SendMessageW(window.WindowHandle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"renamed"));
    wchar_t title[32] = {};
    ::GetWindowTextW(window.WindowHandle(), title, 32);
    CHECK_EQ(std::wstring(title), std::wstring(L"renamed"));
}
