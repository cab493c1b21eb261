/*
 * Runs the system's Authenticode check on one file, with no user interface and revocation checked
 * across the whole certificate chain. It then closes the verification state and turns a failure
 * code into a short reason text.
 */
#include "verify_signature.h"

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

namespace ostrel {

bool verifyInstallerSignature(const std::wstring &path, std::wstring *reason)
{
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_SAFER_FLAG;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window means no interactive window is used. The verify call
    // leaves state in `data` that has to be released.
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The same `data` is reused with the close action to free that state. The answer comes only
    // from the first call.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    if (status == ERROR_SUCCESS)
        return true;
    if (reason) {
        // Any code not listed here, such as one for an expired or revoked certificate, gets the
        // generic text.
        switch (status) {
        case TRUST_E_NOSIGNATURE:
            *reason = L"the installer is not signed";
            break;
        case TRUST_E_EXPLICIT_DISTRUST:
        case TRUST_E_SUBJECT_NOT_TRUSTED:
            *reason = L"the installer's signature is not trusted";
            break;
        case TRUST_E_BAD_DIGEST:
            *reason = L"the installer was changed after it was signed";
            break;
        default:
            *reason = L"the installer's signature could not be verified";
            break;
        }
    }
    return false;
}

} // namespace ostrel
