#pragma once
// One running program per data folder: a lock file in the folder that holds
// the local store, held while the program runs. The single-instance guard
// (per user, in the runtime folder) does not see a second program started
// with another runtime folder or by another account on a shared data folder;
// two such programs would overwrite each other's saves.
#include <QString>

#include <memory>

class QLockFile;

namespace ostrel::host {

class DataFolderLock
{
public:
    explicit DataFolderLock(QString folder);
    ~DataFolderLock();

    // True when this program now owns the folder; otherwise message() says
    // who holds it, for the user.
    bool acquire();
    QString message() const { return m_message; }
    // After a failed acquire(): the folder is there but cannot be written
    // (permissions, a read-only medium). No program can write it, so it is
    // safe to open read-only without the lock; message() says why.
    bool readOnly() const { return m_readOnly; }
    QString lockPath() const;

private:
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QString m_message;
    bool m_readOnly = false;
};

} // namespace ostrel::host
