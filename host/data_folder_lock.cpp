#include "host/data_folder_lock.h"

#include "common/atomic_file.h"

#include <QDir>
#include <QLockFile>

namespace ostrel::host {

DataFolderLock::DataFolderLock(QString folder) : m_folder(std::move(folder)) {}

DataFolderLock::~DataFolderLock() = default;

QString DataFolderLock::lockPath() const { return QDir(m_folder).filePath(QStringLiteral("ostrel-manager.lock")); }

bool DataFolderLock::acquire()
{
    const QString shown = QDir::toNativeSeparators(m_folder);
    if (!makePrivateFolder(m_folder)) {
        m_message = QStringLiteral("The data folder %1 could not be created.").arg(shown);
        return false;
    }
    m_lock = std::make_unique<QLockFile>(lockPath());
    m_lock->setStaleLockTime(0); // stale only when its process is gone
    if (m_lock->tryLock(0))
        return true;
    if (m_lock->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString application;
        m_lock->getLockInfo(&pid, &host, &application);
        m_message = QStringLiteral("Ostrel Manager is already running with the data folder %1 (process %2 on %3). "
                                   "Close it before starting another: two programs on one data folder would "
                                   "overwrite each other's changes.")
                        .arg(shown)
                        .arg(pid)
                        .arg(host.isEmpty() ? QStringLiteral("this computer") : host);
    } else {
        m_message = QStringLiteral("The data folder %1 could not be locked for this program (it cannot be written).")
                        .arg(shown);
    }
    m_lock.reset();
    return false;
}

} // namespace ostrel::host
