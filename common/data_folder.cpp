/*
 * Works out where the program keeps its data and branding images. The data base folder comes from
 * APPDATA or LOCALAPPDATA, falling back to the system's data folder. The branding root comes from
 * the home folder, falling back to the current folder.
 */
#include "common/data_folder.h"

#include <QDir>
#include <QStandardPaths>

namespace ostrel {

QString ostrelDataBaseFolder()
{
    for (const char *name : {"APPDATA", "LOCALAPPDATA"}) {
        const QString value = qEnvironmentVariable(name).trimmed();
        if (!value.isEmpty())
            return QDir::cleanPath(QDir::fromNativeSeparators(value));
    }
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

QString ostrelDataFolder() { return ostrelDataBaseFolder() + QStringLiteral("/OstrelManager"); }

QString userHomeFolder()
{
    for (const char *name : {"USERPROFILE", "HOME"}) {
        const QString value = qEnvironmentVariable(name).trimmed();
        // The home value is returned as set, with native separators; brandingRootFolder converts
        // them before adding the Documents path.
        if (!value.isEmpty())
            return value;
    }
    return {};
}

QString brandingRootFolder()
{
    QString home = userHomeFolder();
    // With no home variable, a current folder of /work gives /work/Documents/Ostrel/Branding.
    if (home.isEmpty())
        home = QDir::currentPath();
    return QDir::cleanPath(QDir::fromNativeSeparators(home) + QStringLiteral("/Documents/Ostrel/Branding"));
}

} // namespace ostrel
