/*
 * Runs a downloaded installer only after its signature check passes, starting it silently and
 * detached. Any refusal is reported through `error`, which must not be null because it is written
 * without a check.
 */
#include "app/windows_installer.h"

#include "verify_signature.h"

#include <QProcess>
#include <QStringList>

#include <string>

namespace ostrel {

bool startVerifiedWindowsInstaller(const QString &installerPath, QString *error)
{
    std::wstring reason;
    if (!verifyInstallerSignature(installerPath.toStdWString(), &reason)) {
        *error = QStringLiteral("The downloaded installer failed the Ostrel security check: ")
                 + QString::fromStdWString(reason);
        return false;
    }
    const QStringList arguments{QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"),
                                QStringLiteral("/NORESTART"), QStringLiteral("/CLOSEAPPLICATIONS"),
                                QStringLiteral("/SP-")};
    // Starting detached lets the installer outlive this process. True only means the process was
    // launched, not that installation finished.
    if (!QProcess::startDetached(installerPath, arguments)) {
        *error = QStringLiteral("The installer could not be started.");
        return false;
    }
    return true;
}

} // namespace ostrel
