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

} // namespace ostrel
