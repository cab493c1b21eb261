/*
 * DataFolderLock::acquire() creates the folder, then tries once, without waiting, to take a lock
 * file inside it. On success the QLockFile stays in m_lock until the object is destroyed. On any
 * failure the lock object is dropped, a user message is set, and the read-only flag records
 * whether the folder may be opened without the lock. whyNotWritable supplies the reason text, with
 * specific causes only on Unix.
 */
#include "host/data_folder_lock.h"

#include "common/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QLockFile>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <unistd.h>
#endif

namespace ostrel::host {

DataFolderLock::DataFolderLock(QString folder) : m_folder(std::move(folder)) {}

DataFolderLock::~DataFolderLock() = default;

QString DataFolderLock::lockPath() const { return QDir(m_folder).filePath(QStringLiteral("ostrel-manager.lock")); }

namespace {

// Why `folder` cannot be written, in the user's words.
QString whyNotWritable(const QString &folder)
{
#if defined(Q_OS_UNIX)
    // access() with W_OK sets errno on failure. Only a read-only filesystem or a refused
    // permission gets a specific text.
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0) {
        if (errno == EROFS)
            return QStringLiteral("it is on a medium that cannot be written");
        if (errno == EACCES || errno == EPERM)
            return QStringLiteral("this user has no permission to write it");
    }
#else
    Q_UNUSED(folder);
#endif
    // Reached on other platforms, when access() succeeds, or for any other errno.
    return QStringLiteral("it cannot be written");
}

} // namespace

bool DataFolderLock::acquire()
{
    // Reset first, so a retry does not keep the flag from an earlier failed call.
    m_readOnly = false;
    const QString shown = QDir::toNativeSeparators(m_folder);
    if (!makePrivateFolder(m_folder)) {
        m_message = QStringLiteral("The data folder %1 could not be created.").arg(shown);
        return false;
    }
    m_lock = std::make_unique<QLockFile>(lockPath());
    m_lock->setStaleLockTime(0); // stale only when its process is gone
    // A timeout of 0 tries once and returns at once rather than waiting for the holder to exit.
    if (m_lock->tryLock(0))
        return true;
    // The order matters: a lock held by a live process is reported first, and a full disk is
    // checked before the permission error.
    if (m_lock->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString application;
        m_lock->getLockInfo(&pid, &host, &application);
        // An empty host name from the lock info is shown as "this computer".
        m_message = QStringLiteral("Ostrel Manager is already running with the data folder %1 (process %2 on %3). "
                                   "Close it before starting another: two programs on one data folder would "
                                   "overwrite each other's changes.")
                        .arg(shown)
                        .arg(pid)
                        .arg(host.isEmpty() ? QStringLiteral("this computer") : host);
    } else if (folderIsOutOfRoom(m_folder)) {
        // Like a folder that cannot be written: no program can change it
        // until room is made, so it is read without the lock.
        m_readOnly = true;
        m_message = QStringLiteral("The data folder %1 cannot be written (the disk is full): it is opened read-only, "
                                   "and changes made in this run cannot be saved. Make room on the disk and start "
                                   "again.")
                        .arg(shown);
    } else if (m_lock->error() == QLockFile::PermissionError) {
        m_readOnly = true;
        m_message = QStringLiteral("The data folder %1 cannot be written (%2): it is opened read-only, and changes "
                                   "made in this run cannot be saved.")
                        .arg(shown, whyNotWritable(m_folder));
    } else {
        m_message = QStringLiteral("The data folder %1 could not be locked for this program (%2).")
                        .arg(shown, whyNotWritable(m_folder));
    }
    // On every failure the lock object is dropped, so this program holds no lock even when it goes
    // on read-only.
    m_lock.reset();
    return false;
}

} // namespace ostrel::host
