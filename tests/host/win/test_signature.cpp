// The installer signature check refuses a file without a signature.
#include "harness.h"
#include "verify_signature.h"

#include <windows.h>

#include <fstream>

WIN_TEST(signature, an_unsigned_installer_is_refused_with_a_reason)
{
    wchar_t folder[MAX_PATH] = {};
    REQUIRE(GetTempPathW(MAX_PATH, folder) > 0);
    const std::wstring path = std::wstring(folder) + L"ostrel_unsigned_setup.exe";
    {
        std::ofstream out(path.c_str(), std::ios::binary);
        out << "MZ not really a program";
    }
    std::wstring reason;
    CHECK(!ostrel::verifyInstallerSignature(path, &reason));
    CHECK(!reason.empty());
    DeleteFileW(path.c_str());
    CHECK(!ostrel::verifyInstallerSignature(L"C:\\no\\such\\installer.exe", &reason));
}
