// The installer signature check: refusals with their reasons, and a signed
// installer accepted.
#include "harness.h"
#include "text_conversion.h"
#include "verify_signature.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::wstring widen(const std::string &text)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
    return out;
}

// The folder sign-test-installers.sh filled (ctest passes it after the suite's
// name), or an empty text when the program was started without it.
std::wstring signedInstallersFolder()
{
    const std::vector<std::string> args = ostrel::win::ReadCommandLineArguments();
    return args.size() > 1 ? widen(args[1]) : std::wstring();
}

std::vector<unsigned char> readFile(const std::wstring &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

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

WIN_TEST(signature, a_signed_installer_is_accepted_and_one_changed_after_signing_is_refused)
{
    const std::wstring folder = signedInstallersFolder();
    if (folder.empty()) {
        std::printf("    no signed installers given: only the refusals are checked\n");
        return;
    }
    // The root of the test publisher goes among this Wine prefix's trusted
    // roots, as an organisation would deploy its own; what the program trusts
    // is not changed. (Wine 8 accepts a publisher whose root it does not
    // trust, so the trust of the root cannot be shown to be refused here.)
    const std::vector<unsigned char> root = readFile(folder + L"\\root.der");
    REQUIRE(!root.empty());
    HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    REQUIRE(roots != nullptr);
    const BOOL added = CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, root.data(), DWORD(root.size()),
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(roots, 0);
    REQUIRE(added);

    std::wstring reason;
    CHECK(ostrel::verifyInstallerSignature(folder + L"\\signed_setup.exe", &reason));

    reason.clear();
    CHECK(!ostrel::verifyInstallerSignature(folder + L"\\changed_setup.exe", &reason));
    CHECK_EQ(reason, std::wstring(L"the installer was changed after it was signed"));
}
