#pragma once
// What the host needs of the UI engine on Windows. The engine itself is a
// separate library; the host only sees these interfaces.
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::win {

// The application bundle, relative to the executable's folder: the engine's
// assets, its Unicode data file and the app library, all in "data".
struct BundleDescription
{
    std::wstring assetsFolder;
    std::wstring icuDataFile;
    std::wstring appLibrary;
    std::vector<std::string> entrypointArguments;

    static BundleDescription InFolder(const std::wstring &folder);
};

// Engine-owned object through which one plug-in registers its channels.
class PluginRegistrar;

struct HostPlugin
{
    std::string registrationName;
    std::function<void(PluginRegistrar *)> registerWith;
};

// One running engine and the view it draws into.
class ViewController
{
public:
    virtual ~ViewController() = default;
    virtual bool HasEngine() const = 0;
    // The view's native window; null when there is no view.
    virtual HWND ViewWindow() const = 0;
    // Offers a top-level window message to the engine and its plug-ins first;
    // a value when they handled it.
    virtual std::optional<LRESULT> HandleTopLevelMessage(HWND window, UINT message, WPARAM wparam,
                                                         LPARAM lparam) = 0;
    virtual void ReloadSystemFonts() = 0;
    // Called once, after the next frame has been drawn.
    virtual void SetNextFrameCallback(std::function<void()> callback) = 0;
    virtual void ForceRedraw() = 0;
    virtual PluginRegistrar *RegistrarForPlugin(const std::string &registrationName) = 0;
};

class EnginePlatform
{
public:
    virtual ~EnginePlatform() = default;
    // A controller whose engine runs the bundle's app library in a view of the
    // given size; null or incomplete when the engine cannot start.
    virtual std::unique_ptr<ViewController> CreateViewController(int width, int height,
                                                                 const BundleDescription &bundle) = 0;
    virtual unsigned MonitorDpi(HMONITOR monitor) = 0;
    virtual void ResyncOutputStreams() = 0;
};

} // namespace ostrel::win
