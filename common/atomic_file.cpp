#include "common/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace ostrel {

std::optional<QString> writeFileAtomically(const QString &path,
                                           const std::function<bool(QIODevice &, QString &)> &writer)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("Could not create folder %1").arg(info.absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QString error;
    if (!writer(file, error)) {
        file.cancelWriting();
        return error.isEmpty() ? QStringLiteral("Write was abandoned") : error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> writeFileAtomically(const QString &path, const QByteArray &data)
{
    return writeFileAtomically(path, [&data](QIODevice &device, QString &error) {
        if (device.write(data) != data.size()) {
            error = device.errorString();
            return false;
        }
        return true;
    });
}

} // namespace ostrel
