/*
 * Reads the current user's light/dark app setting from the registry and sets the matching
 * immersive dark-mode attribute on a window's title bar. ApplySystemTheme passes the read through
 * TitleBarThemeFor, so a missing or unreadable value leaves the window untouched. The
 * registry-backed settings object is one static instance shared by every caller of
 * SystemThemeSettings.
 */
#include "system_theme.h"

#include <dwmapi.h>

namespace ostrel::win {
namespace {

constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kAppsUseLightTheme[] = L"AppsUseLightTheme";
// Older SDK headers lack the name; the value is fixed by the system.
constexpr DWORD kUseImmersiveDarkMode = 20;

class RegistryThemeSettings final : public ThemeSettings
{
public:
    std::optional<DWORD> ReadAppsUseLightTheme() override
    {
        DWORD value = 0;
        DWORD size = sizeof(value);
        // RRF_RT_REG_DWORD makes a value of any other type fail instead of being misread. Every
        // failure becomes no value.
        const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kAppsUseLightTheme,
                                              RRF_RT_REG_DWORD, nullptr, &value, &size);
        if (status != ERROR_SUCCESS)
            return std::nullopt;
        return value;
    }

    void SetImmersiveDarkMode(HWND window, bool dark) override
    {
        // The attribute takes a BOOL-sized buffer, so the bool is widened first.
        const BOOL enabled = dark ? TRUE : FALSE;
        ::DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &enabled, sizeof(enabled));
    }
};

} // namespace

TitleBarTheme TitleBarThemeFor(std::optional<DWORD> appsUseLightTheme)
{
    if (!appsUseLightTheme)
        return TitleBarTheme::Unchanged;
    // Only 0 means dark; 1 or any other stored number gives Light.
    return *appsUseLightTheme == 0 ? TitleBarTheme::Dark : TitleBarTheme::Light;
}

ThemeSettings &SystemThemeSettings()
{
    // This is a function-local static: it is built on first use and shared for the rest of the
    // process.
    static RegistryThemeSettings settings;
    return settings;
}

void ApplySystemTheme(HWND window, ThemeSettings &settings)
{
    switch (TitleBarThemeFor(settings.ReadAppsUseLightTheme())) {
    case TitleBarTheme::Unchanged:
        return;
    case TitleBarTheme::Dark:
        settings.SetImmersiveDarkMode(window, true);
        return;
    case TitleBarTheme::Light:
        settings.SetImmersiveDarkMode(window, false);
        return;
    }
}

} // namespace ostrel::win
