// A stand-in program for two-process checks: the real start-up (mutex,
// hand-over, main window, message loop) with a plain window as engine view.
//   host_probe.exe <marker folder>
// The first instance draws its "first frame", minimises itself and writes
// <folder>\ready; when a later start restores it, it writes <folder>\restored
// and closes. It gives up by itself after ten minutes, longer than ctest lets
// the test run: only a run that was never ended leaves it to that.
#include "run_host.h"
#include "win32_window.h"

#include <windows.h>

#include <string>

using namespace ostrel::win;

namespace {

std::wstring gMarkers;
std::function<void()> gNextFrame;
HWND gMainWindow = nullptr;
bool gMinimised = false;

void WriteMarker(const wchar_t *name)
{
    const std::wstring path = gMarkers + L"\\" + name;
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
}

void CALLBACK FirstFrame(HWND, UINT, UINT_PTR timer, DWORD)
{
    ::KillTimer(nullptr, timer);
    if (gNextFrame)
        gNextFrame();
    gMainWindow = ::FindWindowW(WindowClassName(), kMainWindowTitle);
    ::ShowWindow(gMainWindow, SW_MINIMIZE);
    gMinimised = ::IsIconic(gMainWindow) != 0;
    WriteMarker(gMinimised ? L"ready" : L"not-minimised");
}

void CALLBACK GiveUp(HWND, UINT, UINT_PTR, DWORD)
{
    WriteMarker(L"gave-up");
    ::PostMessageW(gMainWindow, WM_CLOSE, 0, 0);
}

class ProbeController : public ViewController
{
public:
    ProbeController()
    {
        view_ = ::CreateWindowExW(0, L"STATIC", L"view", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    }
    bool HasEngine() const override { return true; }
    HWND ViewWindow() const override { return view_; }
    std::optional<LRESULT> HandleTopLevelMessage(HWND window, UINT message, WPARAM wparam, LPARAM) override
    {
        if (message == WM_SIZE && wparam == SIZE_RESTORED && gMinimised) {
            gMinimised = false;
            WriteMarker(L"restored");
            ::PostMessageW(window, WM_CLOSE, 0, 0);
        }
        return std::nullopt;
    }
    void ReloadSystemFonts() override {}
    void SetNextFrameCallback(std::function<void()> callback) override
    {
        gNextFrame = std::move(callback);
        ::SetTimer(nullptr, 0, 50, FirstFrame);
        ::SetTimer(nullptr, 0, 600000, GiveUp);
    }
    void ForceRedraw() override {}
    PluginRegistrar *RegistrarForPlugin(const std::string &) override { return nullptr; }

private:
    HWND view_ = nullptr;
};

class ProbeEngine : public EnginePlatform
{
public:
    std::unique_ptr<ViewController> CreateViewController(int, int, const BundleDescription &) override
    {
        return std::make_unique<ProbeController>();
    }
    unsigned MonitorDpi(HMONITOR) override { return 96; }
    void ResyncOutputStreams() override {}
};

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2)
        return 2;
    gMarkers = argv[1];
    HostProcess process;
    ProbeEngine engine;
    return RunHost(process, engine, {});
}
