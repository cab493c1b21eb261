// The title bar following the system's light/dark setting.
#include "harness.h"
#include "system_theme.h"
#include "fake_engine.h"

using namespace ostrel::win;
using ostrel::wintest::FakeThemeSettings;

// Only 0 means dark; 1, 2 and any other readable number mean light. An unreadable value leaves the
// title bar unchanged, and ApplySystemTheme then makes no dark-mode call at all.
WIN_TEST(theme, the_setting_decides_dark_light_or_unchanged)
{
    const struct
    {
        std::optional<DWORD> value;
        TitleBarTheme expected;
        std::vector<bool> darkModeCalls;
    } cases[] = {
        {0u, TitleBarTheme::Dark, {true}},
        {1u, TitleBarTheme::Light, {false}},
        {2u, TitleBarTheme::Light, {false}},
        {std::nullopt, TitleBarTheme::Unchanged, {}},
    };
    for (const auto &c : cases) {
        CHECK_EQ(TitleBarThemeFor(c.value), c.expected);
        FakeThemeSettings settings;
        settings.value = c.value;
        // A null window is passed, and only the calls recorded by the fake settings are checked.
        ApplySystemTheme(nullptr, settings);
        CHECK_EQ(settings.darkModeCalls, c.darkModeCalls);
    }
}

// Writes the real per-user registry value, so the user's own value is read first and written back
// at the end.
WIN_TEST(theme, the_system_settings_read_the_current_users_personalize_key)
{
    const wchar_t *key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    HKEY handle = nullptr;
    REQUIRE(::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr) ==
            ERROR_SUCCESS);
    DWORD saved = 0;
    DWORD size = sizeof(saved);
    // size starts at the buffer size. hadValue records whether there is a value to put back.
    const bool hadValue = ::RegQueryValueExW(handle, L"AppsUseLightTheme", nullptr, nullptr,
                                             reinterpret_cast<BYTE *>(&saved), &size) == ERROR_SUCCESS;

    for (DWORD value : {0u, 1u}) {
        ::RegSetValueExW(handle, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                         sizeof(value));
        CHECK_EQ(SystemThemeSettings().ReadAppsUseLightTheme(), std::optional<DWORD>(value));
    }
    // A value of the wrong type counts as unreadable.
    ::RegSetValueExW(handle, L"AppsUseLightTheme", 0, REG_SZ, reinterpret_cast<const BYTE *>(L"0"),
                     2 * sizeof(wchar_t));
    CHECK(!SystemThemeSettings().ReadAppsUseLightTheme().has_value());
    ::RegDeleteValueW(handle, L"AppsUseLightTheme");
    CHECK(!SystemThemeSettings().ReadAppsUseLightTheme().has_value());

    // With no earlier value nothing is written back, and the deletion above leaves the key as it
    // was found.
    if (hadValue)
        ::RegSetValueExW(handle, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&saved),
                         sizeof(saved));
    ::RegCloseKey(handle);
}
