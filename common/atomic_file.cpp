#include "common/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace ostrel {

bool makePrivateFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean && !makePrivateFolder(parent))
        return false;
#if defined(Q_OS_UNIX)
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && !QFileInfo(clean).isDir())
        return false;
    return QFileInfo(clean).isDir();
#else
    return QDir().mkdir(clean) || QFileInfo(clean).isDir();
#endif
}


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

void restrictToOwner(const QString &path)
{
#if defined(Q_OS_LINUX)
    const QFileInfo info(path);
    if (info.exists() && !info.isSymLink())
        ::chmod(QFile::encodeName(path).constData(), info.isDir() ? 0700 : 0600);
#else
    Q_UNUSED(path);
#endif
}

std::optional<QString> writePrivateFileAtomically(const QString &path, const QByteArray &data)
{
    const QFileInfo info(path);
    if (!makePrivateFolder(info.absolutePath()))
        return QStringLiteral("Could not create folder %1").arg(info.absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(data) != data.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace ostrel
