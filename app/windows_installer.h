#pragma once
// The update check's installer start on Windows, where the host's Windows
// layer checks the installer's signature. Built on Windows only; the app
// hands it to the update check (UpdateEnvironment::startInstaller).
#include <QString>

namespace ostrel {

// Checks the signature, then starts the installer silently and detached.
// False with a reason when either fails.
bool startVerifiedWindowsInstaller(const QString &installerPath, QString *error);

} // namespace ostrel
