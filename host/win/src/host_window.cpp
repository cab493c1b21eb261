/*
 * Builds the bundle paths, registers plug-ins and runs the main window's life. On creation an
 * engine view sized to the client area is made and embedded, and the window is revealed after the
 * first frame. Messages reach the engine before the base window, and the engine is released before
 * the window it draws into.
 */
#include "host_window.h"

namespace ostrel::win {

BundleDescription BundleDescription::InFolder(const std::wstring &folder)
{
    BundleDescription bundle;
    // For folder L"data" this gives L"data\\assets", L"data\\icudtl.dat" and L"data\\app.so";
    // entrypointArguments stays empty.
    bundle.assetsFolder = folder + L"\\assets";
    bundle.icuDataFile = folder + L"\\icudtl.dat";
    bundle.appLibrary = folder + L"\\app.so";
    return bundle;
}

void RegisterHostPlugins(ViewController &controller, const std::vector<HostPlugin> &plugins)
{
    for (const HostPlugin &plugin : plugins) {
        // A plug-in without a registration function is skipped; the rest register in the vector's
        // order.
        if (plugin.registerWith)
            plugin.registerWith(controller.RegistrarForPlugin(plugin.registrationName));
    }
}

HostWindow::HostWindow(EnginePlatform &engine, BundleDescription bundle, std::vector<HostPlugin> plugins,
                       ThemeSettings *theme)
    : Win32Window([&engine](HMONITOR monitor) { return engine.MonitorDpi(monitor); }, theme)
    , engine_(engine)
    , bundle_(std::move(bundle))
    , plugins_(std::move(plugins))
{
}

HostWindow::~HostWindow()
{
    // The engine goes before the window it draws into.
    controller_.reset();
}

bool HostWindow::OnWindowCreated()
{
    if (!Win32Window::OnWindowCreated())
        return false;
    const RECT frame = ClientArea();
    controller_ = engine_.CreateViewController(frame.right - frame.left, frame.bottom - frame.top, bundle_);
    // A missing controller, engine or view makes creation fail before any plug-in is registered or
    // any view embedded.
    if (!controller_ || !controller_->HasEngine() || controller_->ViewWindow() == nullptr)
        return false;
    RegisterHostPlugins(*controller_, plugins_);
    EmbedContent(controller_->ViewWindow());
    // Shown only once there is something to see.
    controller_->SetNextFrameCallback([this]() { Reveal(); });
    controller_->ForceRedraw();
    return true;
}

LRESULT HostWindow::HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (controller_) {
        // A message the engine handled stops here and skips the base handler.
        if (std::optional<LRESULT> result = controller_->HandleTopLevelMessage(window, message, wparam, lparam))
            return *result;
    }
    // An unhandled WM_FONTCHANGE still reaches the base handler after the fonts are reloaded.
    if (message == WM_FONTCHANGE && controller_)
        controller_->ReloadSystemFonts();
    return Win32Window::HandleWindowMessage(window, message, wparam, lparam);
}

void HostWindow::OnWindowDestroyed()
{
    // Released before the base class handles destruction, so the engine goes while its view still
    // exists.
    controller_.reset();
    Win32Window::OnWindowDestroyed();
}

} // namespace ostrel::win
