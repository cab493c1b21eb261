// The version information, icon and manifest built into the program.
#include "harness.h"
#include "resource_ids.h"
#include "single_instance.h"

#include <windows.h>

#include <string>
#include <vector>

using namespace ostrel::win;

namespace {

// Reads one string from a version block in the block's first listed language and code page.
// Instead of failing, it returns a bracketed text, so a failed CHECK_EQ shows which step was
// missing.
std::wstring VersionString(const std::vector<BYTE> &info, const wchar_t *name)
{
    struct Translation
    {
        WORD language;
        WORD codePage;
    } *translation = nullptr;
    UINT size = 0;
    // The translation value is an array of pairs; size is its length in bytes, so a block shorter
    // than one pair has no usable language.
    if (!::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation),
                          &size) ||
        size < sizeof(Translation))
        return L"<no translation>";
    wchar_t path[128];
    // The path takes the language and code page as four hex digits each, language first: language
    // 0x0409 and code page 0x04b0 give "\StringFileInfo\040904b0\" followed by the name.
    swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->codePage, name);
    wchar_t *value = nullptr;
    if (!::VerQueryValueW(info.data(), path, reinterpret_cast<void **>(&value), &size))
        return L"<missing>";
    // The returned pointer points into the caller's info buffer, so the text is copied before the
    // buffer can go away.
    return std::wstring(value);
}

} // namespace

WIN_TEST(resources, the_version_information_names_the_program)
{
    // The test runs inside the program it checks, so the resources read are the ones built into
    // this executable.
    const std::wstring program = OwnProgramPath();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
    REQUIRE(size > 0);
    std::vector<BYTE> info(size);
    REQUIRE(::GetFileVersionInfoW(program.c_str(), 0, size, info.data()));

    const struct
    {
        const wchar_t *name;
        const wchar_t *expected;
    } cases[] = {
        {L"FileDescription", L"Ostrel Manager Desktop"},
        {L"ProductName", L"Ostrel Manager"},
        {L"InternalName", L"ostrel_manager"},
        {L"OriginalFilename", L"ostrel_manager.exe"},
        {L"FileVersion", L"0.13.41+180"},
        {L"ProductVersion", L"0.13.41+180"},
        {L"CompanyName", L"Ostrel"},
    };
    for (const auto &c : cases)
        CHECK_EQ(VersionString(info, c.name), std::wstring(c.expected));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixedSize = 0;
    REQUIRE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &fixedSize));
    CHECK_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(13, 0)));
    CHECK_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(180, 41)));
}

WIN_TEST(resources, icon_101_holds_seven_sizes)
{
    HMODULE module = ::GetModuleHandleW(nullptr);
    HRSRC group = ::FindResourceW(module, MAKEINTRESOURCEW(kAppIconResource), RT_GROUP_ICON);
    REQUIRE(group != nullptr);
    // The group resource is laid out as a directory: a 6-byte header with the entry count at
    // offset 4, then one 14-byte entry per image, each starting with its width byte.
    const auto *directory = static_cast<const BYTE *>(::LockResource(::LoadResource(module, group)));
    REQUIRE(directory != nullptr);
    const WORD count = *reinterpret_cast<const WORD *>(directory + 4);
    CHECK_EQ(count, WORD(7));
    std::vector<int> widths;
    for (WORD i = 0; i < count; ++i) {
        const BYTE width = directory[6 + i * 14];
        // A width byte can only hold up to 255, so 0 stands for 256 pixels.
        widths.push_back(width == 0 ? 256 : width);
    }
    CHECK_EQ(widths, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
    // Beyond the directory, three of the sizes must also load as real icons; each one loaded is
    // destroyed again.
    for (int size : {16, 32, 256}) {
        HICON icon = static_cast<HICON>(
            ::LoadImageW(module, MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON, size, size, 0));
        CHECK(icon != nullptr);
        if (icon)
            ::DestroyIcon(icon);
    }
}

WIN_TEST(resources, the_manifest_asks_for_the_invoker_level_and_per_monitor_v2)
{
    HMODULE module = ::GetModuleHandleW(nullptr);
    // Resource type 24 is RT_MANIFEST, and ID 1 is the manifest the loader applies to an
    // executable.
    HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    REQUIRE(resource != nullptr);
    const char *text = static_cast<const char *>(::LockResource(::LoadResource(module, resource)));
    // The resource text is not NUL-terminated, so its length comes from SizeofResource.
    const std::string manifest(text, ::SizeofResource(module, resource));
    // Only plain text searches: each needle must appear somewhere in the manifest, wherever it
    // stands.
    for (const char *needle : {"level=\"asInvoker\"", "uiAccess=\"false\"", ">PerMonitorV2<",
                               "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        CHECK(manifest.find(needle) != std::string::npos);
}
