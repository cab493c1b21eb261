#pragma once
// Test doubles of the engine and the theme setting, with real child windows
// as engine views so the host's window handling runs for real.
#include "engine_interface.h"
#include "system_theme.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::wintest {

class FakeThemeSettings : public win::ThemeSettings
{
public:
    std::optional<DWORD> value;
    std::vector<bool> darkModeCalls;

    std::optional<DWORD> ReadAppsUseLightTheme() override { return value; }
    void SetImmersiveDarkMode(HWND, bool dark) override { darkModeCalls.push_back(dark); }
};

// What the fake engine saw, kept apart from the controller so it outlives it.
struct EngineRecord
{
    int controllersCreated = 0;
    int controllersDeleted = 0;
    int width = 0;
    int height = 0;
    win::BundleDescription bundle;
    std::vector<std::string> registrarRequests;
    std::vector<UINT> messagesSeen;
    int fontReloads = 0;
    int redraws = 0;
    std::function<void()> nextFrame;
    HWND view = nullptr;
};

struct EngineBehaviour
{
    bool hasEngine = true;
    bool hasView = true;
    unsigned dpi = 96;
    // Messages the engine claims, with the result it answers.
    std::map<UINT, LRESULT> handled;
};

class FakeController : public win::ViewController
{
public:
    FakeController(EngineRecord &record, const EngineBehaviour &behaviour)
        : record_(record)
        , behaviour_(behaviour)
    {
        // A popup until the host embeds it, as an engine view has no parent of its own yet.
        if (behaviour.hasView)
            view_ = ::CreateWindowExW(0, L"STATIC", L"engine view", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      ::GetModuleHandleW(nullptr), nullptr);
        record_.view = view_;
    }
    ~FakeController() override
    {
        ++record_.controllersDeleted;
        if (view_ != nullptr && ::IsWindow(view_))
            ::DestroyWindow(view_);
    }

    bool HasEngine() const override { return behaviour_.hasEngine; }
    HWND ViewWindow() const override { return view_; }
    std::optional<LRESULT> HandleTopLevelMessage(HWND, UINT message, WPARAM, LPARAM) override
    {
        record_.messagesSeen.push_back(message);
        const auto found = behaviour_.handled.find(message);
        if (found == behaviour_.handled.end())
            return std::nullopt;
        return found->second;
    }
    void ReloadSystemFonts() override { ++record_.fontReloads; }
    void SetNextFrameCallback(std::function<void()> callback) override { record_.nextFrame = std::move(callback); }
    void ForceRedraw() override { ++record_.redraws; }
    win::PluginRegistrar *RegistrarForPlugin(const std::string &name) override
    {
        record_.registrarRequests.push_back(name);
        return reinterpret_cast<win::PluginRegistrar *>(record_.registrarRequests.size());
    }

private:
    EngineRecord &record_;
    EngineBehaviour behaviour_;
    HWND view_ = nullptr;
};

class FakeEngine : public win::EnginePlatform
{
public:
    EngineRecord record;
    EngineBehaviour behaviour;
    std::vector<HMONITOR> dpiQueries;
    int streamResyncs = 0;

    std::unique_ptr<win::ViewController> CreateViewController(int width, int height,
                                                              const win::BundleDescription &bundle) override
    {
        ++record.controllersCreated;
        record.width = width;
        record.height = height;
        record.bundle = bundle;
        return std::make_unique<FakeController>(record, behaviour);
    }
    unsigned MonitorDpi(HMONITOR monitor) override
    {
        dpiQueries.push_back(monitor);
        return behaviour.dpi;
    }
    void ResyncOutputStreams() override { ++streamResyncs; }
};

inline RECT WindowRectOf(HWND window)
{
    RECT rect{};
    ::GetWindowRect(window, &rect);
    return rect;
}

inline RECT ClientRectOf(HWND window)
{
    RECT rect{};
    ::GetClientRect(window, &rect);
    return rect;
}

// Delivers whatever is queued for this thread (without waiting).
inline void PumpMessages()
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// True when a quit message is waiting; takes it off the queue.
inline bool TakeQuitMessage()
{
    MSG message;
    return ::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

} // namespace ostrel::wintest
