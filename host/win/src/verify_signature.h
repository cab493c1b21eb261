#pragma once
// The Authenticode check of a downloaded installer: it runs only when the
// signature is present, intact and trusted by the system.
#include <string>

namespace ostrel {

// True when `path` carries a valid, trusted signature; otherwise false with
// the reason in `reason`.
bool verifyInstallerSignature(const std::wstring &path, std::wstring *reason);

} // namespace ostrel
