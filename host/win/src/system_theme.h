#pragma once
// Title bar that follows the system's light/dark app setting.
#include <windows.h>

#include <optional>

namespace ostrel::win {

enum class TitleBarTheme { Unchanged, Dark, Light };

// The decision alone: no value -> leave the title bar as it is, 0 -> dark,
// anything else -> light.
TitleBarTheme TitleBarThemeFor(std::optional<DWORD> appsUseLightTheme);

// Where the setting is read and the title bar is set.
class ThemeSettings
{
public:
    virtual ~ThemeSettings() = default;
    // "AppsUseLightTheme" of the current user, none when it cannot be read.
    virtual std::optional<DWORD> ReadAppsUseLightTheme() = 0;
    virtual void SetImmersiveDarkMode(HWND window, bool dark) = 0;
};

// The registry and the desktop window manager.
ThemeSettings &SystemThemeSettings();

void ApplySystemTheme(HWND window, ThemeSettings &settings = SystemThemeSettings());

} // namespace ostrel::win
