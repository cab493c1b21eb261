#pragma once
// The main window: hosts the engine's view and shows itself once the engine
// has drawn its first frame.
#include "engine_interface.h"
#include "win32_window.h"

#include <memory>
#include <vector>

namespace ostrel::win {

// The plug-ins in their registration order: identity, core, geolocation.
void RegisterHostPlugins(ViewController &controller, const std::vector<HostPlugin> &plugins);

class HostWindow : public Win32Window
{
public:
    HostWindow(EnginePlatform &engine, BundleDescription bundle, std::vector<HostPlugin> plugins,
               ThemeSettings *theme = nullptr);
    ~HostWindow() override;

    ViewController *Controller() const { return controller_.get(); }

protected:
    bool OnWindowCreated() override;
    LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    void OnWindowDestroyed() override;

private:
    EnginePlatform &engine_;
    BundleDescription bundle_;
    std::vector<HostPlugin> plugins_;
    std::unique_ptr<ViewController> controller_;
};

} // namespace ostrel::win
