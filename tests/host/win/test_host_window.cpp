// The main window hosting the engine's view.
#include "fake_engine.h"
#include "harness.h"
#include "host_window.h"

using namespace ostrel::win;
using namespace ostrel::wintest;

namespace {

// Builds the three plug-ins in a fixed order. Each records its name and its registrar pointer as
// an integer, so the test can check which registrar each plug-in got. The lambdas keep a reference
// to the caller's vector, so it must outlive the window.
std::vector<HostPlugin> RecordingPlugins(std::vector<std::pair<std::string, intptr_t>> &registered)
{
    std::vector<HostPlugin> plugins;
    for (const char *name : {"OstrelIdentityPlugin", "OstrelCorePlugin", "OstrelGeolocationPlugin"}) {
        plugins.push_back({name, [&registered, name](PluginRegistrar *registrar) {
                               registered.emplace_back(name, reinterpret_cast<intptr_t>(registrar));
                           }});
    }
    return plugins;
}

} // namespace

WIN_TEST(host_window, the_window_starts_the_engine_and_shows_itself_after_the_first_frame)
{
    FakeEngine engine;
    // DPI 144 is 1.5 times 96, so every position and size given to OpenAt should be scaled by 1.5.
    engine.behaviour.dpi = 144;
    std::vector<std::pair<std::string, intptr_t>> registered;
    BundleDescription bundle = BundleDescription::InFolder(L"data");
    bundle.entrypointArguments = {"a b", "c"};
    FakeThemeSettings theme;
    HostWindow window(engine, bundle, RecordingPlugins(registered), &theme);
    REQUIRE(window.OpenAt(L"ostrel_manager", 10, 10, 640, 360));
    HWND handle = window.WindowHandle();

    // The engine's DPI decides the frame (small enough for any test screen).
    CHECK_EQ(engine.dpiQueries.size(), size_t(1));
    // Worked numbers: 10 * 1.5 = 15 for left and top, 640 * 1.5 = 960 wide and 360 * 1.5 = 540
    // high.
    const RECT frame = WindowRectOf(handle);
    CHECK_EQ(frame.left, 15);
    CHECK_EQ(frame.top, 15);
    CHECK_EQ(frame.right - frame.left, 960);
    CHECK_EQ(frame.bottom - frame.top, 540);

    // One controller for the client area, with the bundle as given.
    CHECK_EQ(engine.record.controllersCreated, 1);
    const RECT client = window.ClientArea();
    // The controller is created at the client area's size, not the frame's. The client rectangle
    // starts at 0, 0, so right and bottom are its width and height.
    CHECK_EQ(engine.record.width, static_cast<int>(client.right));
    CHECK_EQ(engine.record.height, static_cast<int>(client.bottom));
    CHECK_EQ(engine.record.bundle.entrypointArguments, (std::vector<std::string>{"a b", "c"}));
    // InFolder derives the app library and the ICU data file from the folder name alone, e.g.
    // "data" gives "data\app.so" and "data\icudtl.dat".
    CHECK_EQ(engine.record.bundle.appLibrary, std::wstring(L"data\\app.so"));
    CHECK_EQ(engine.record.bundle.icuDataFile, std::wstring(L"data\\icudtl.dat"));

    // Plug-ins in their fixed order, each with the registrar for its name.
    CHECK_EQ(engine.record.registrarRequests,
             (std::vector<std::string>{"OstrelIdentityPlugin", "OstrelCorePlugin", "OstrelGeolocationPlugin"}));
    REQUIRE(registered.size() == 3);
    // The fake's registrar for the first request compares as 1 and the third as 3, so each plug-in
    // got the registrar asked for under its own name and position.
    CHECK_EQ(registered[0].second, intptr_t(1));
    CHECK_EQ(registered[2].first, std::string("OstrelGeolocationPlugin"));
    CHECK_EQ(registered[2].second, intptr_t(3));

    // The view fills the window; the window stays hidden until the first frame.
    HWND view = engine.record.view;
    CHECK(::GetAncestor(view, GA_PARENT) == handle);
    CHECK(window.ChildContent() == view);
    CHECK_EQ(ClientRectOf(view).right, client.right);
    // One forced redraw is expected while the window is still hidden, before any frame arrives.
    CHECK_EQ(engine.record.redraws, 1);
    CHECK(!::IsWindowVisible(handle));
    REQUIRE(engine.record.nextFrame);
    // Running the stored next-frame callback stands in for the engine's first frame; only that
    // shows the window.
    engine.record.nextFrame();
    CHECK(::IsWindowVisible(handle));
}

WIN_TEST(host_window, an_engine_without_engine_or_view_fails_the_opening)
{
    // Two failing setups are checked: the engine part missing, then the view missing. Either one
    // alone must fail OpenAt.
    for (const auto &[hasEngine, hasView] : {std::pair{false, true}, std::pair{true, false}}) {
        FakeEngine engine;
        engine.behaviour.hasEngine = hasEngine;
        engine.behaviour.hasView = hasView;
        std::vector<std::pair<std::string, intptr_t>> registered;
        HostWindow window(engine, BundleDescription::InFolder(L"data"), RecordingPlugins(registered));
        CHECK(!window.OpenAt(L"ostrel_manager", 10, 10, 1280, 720));
        // A failed opening must register no plug-in and leave no next-frame callback behind.
        CHECK(registered.empty());
        CHECK(!engine.record.nextFrame);
        // Opening may fail before or after the window exists; if a window is left, it must at
        // least stay hidden.
        if (window.WindowHandle())
            CHECK(!::IsWindowVisible(window.WindowHandle()));
    }
}

WIN_TEST(host_window, the_engine_sees_top_level_messages_first)
{
    FakeEngine engine;
    // The fake answers these two messages itself with the given results, so the test can see whose
    // answer comes back.
    engine.behaviour.handled[WM_APP + 5] = 42;
    engine.behaviour.handled[WM_DWMCOLORIZATIONCOLORCHANGED] = 7;
    FakeThemeSettings theme;
    theme.value = 1;
    std::vector<std::pair<std::string, intptr_t>> registered;
    HostWindow window(engine, BundleDescription::InFolder(L"data"), RecordingPlugins(registered), &theme);
    REQUIRE(window.OpenAt(L"ostrel_manager", 10, 10, 1280, 720));
    HWND handle = window.WindowHandle();

    CHECK_EQ(::SendMessageW(handle, WM_APP + 5, 0, 0), 42);
    // A message the engine claims never reaches the base handling.
    CHECK_EQ(::SendMessageW(handle, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0), 7);
    // The theme's dark-mode update ran once, when the window was created; the colorisation message
    // the engine claimed did not run it again.
    CHECK_EQ(theme.darkModeCalls.size(), size_t(1)); // only the one at creation

    // Cleared so that only the messages caused by the font change are counted.
    engine.record.messagesSeen.clear();
    ::SendMessageW(handle, WM_FONTCHANGE, 0, 0);
    CHECK_EQ(engine.record.fontReloads, 1);
    // The font change both makes the engine reload its fonts and still reaches the engine as a
    // top-level message.
    CHECK_EQ(engine.record.messagesSeen, std::vector<UINT>{WM_FONTCHANGE});
}

WIN_TEST(host_window, closing_the_window_ends_the_engine)
{
    FakeEngine engine;
    std::vector<std::pair<std::string, intptr_t>> registered;
    {
        HostWindow window(engine, BundleDescription::InFolder(L"data"), RecordingPlugins(registered));
        REQUIRE(window.OpenAt(L"ostrel_manager", 10, 10, 1280, 720));
        window.SetExitOnClose(true);
        // Removes any quit message left over from earlier tests, so the later check sees only the
        // one this window posts.
        TakeQuitMessage();
        ::DestroyWindow(window.WindowHandle());
        // Destroying the window handle alone must delete the controller at once and clear the
        // window's pointer to it; with exit-on-close set, a quit message follows.
        CHECK_EQ(engine.record.controllersDeleted, 1);
        CHECK(window.Controller() == nullptr);
        CHECK(TakeQuitMessage());
    }
    // The window object's own end must not delete the controller a second time.
    CHECK_EQ(engine.record.controllersDeleted, 1);

    // The object's end takes the engine and the window with it.
    {
        HostWindow window(engine, BundleDescription::InFolder(L"data"), RecordingPlugins(registered));
        REQUIRE(window.OpenAt(L"ostrel_manager", 10, 10, 1280, 720));
        HWND handle = window.WindowHandle();
        (void)handle;
    }
    CHECK_EQ(engine.record.controllersDeleted, 2);
    // The title search finds nothing, so the destructor also destroyed the window itself.
    CHECK(::FindWindowW(nullptr, L"ostrel_manager") == nullptr);
}
