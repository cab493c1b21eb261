#pragma once
// Atomic writes: the content goes to a temporary file beside the target,
// is flushed to the disk, and replaces the target in one rename. A crash or
// a failed write never leaves a half-written target.
//
// The temporary file is named "<target name>.<6 letters or digits>.ostrel-tmp",
// so a user can tell what it is, and a later write of the same target can
// remove one that a killed process left behind.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;

namespace ostrel {

// ".ostrel-tmp"
QString atomicTemporarySuffix();
// How many characters a temporary name adds to the target's name.
inline constexpr int kAtomicTemporaryExtraChars = 18;

// Renames `from` over `to` in one step. Error text (the system's reason) or
// nothing; never throws, whatever characters the names hold.
std::optional<QString> replaceFileByRename(const QString &from, const QString &to);

// Removes the temporary files an unfinished atomic write of `path` left
// beside it (files only, never folders). Returns how many were removed.
int removeStaleAtomicTemporaries(const QString &path);

// A folder filled out of sight and moved into place whole: a new, empty
// folder beside `folder` (same parent, so the same file system), named
// "<folder name>.<6 letters or digits>.ostrel-staging", made with the
// permissions a plain folder gets. Its path, or an empty text when none
// could be made.
QString makeStagingFolderBeside(const QString &folder);

// Moves the files of `staging` into `folder` and removes `staging`: in one
// rename when `folder` is missing or empty, else file by file, each
// replacing a file of its name. False when a file could not be moved (it
// is lost with `staging`).
bool moveStagingFolderInPlace(const QString &staging, const QString &folder);

// Streams into a temporary file and puts it in place on commit. Errors are
// the operating system's own words (for example "No space left on device").
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter(QString path);
    // Removes the temporary file unless it was committed.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    // Creates the temporary file (the folder must exist). Error text or
    // nothing.
    std::optional<QString> open();
    // The device to write to, after a successful open. Unbuffered: every
    // write reaches the file system whole, and a failing one says why.
    QIODevice &device();
    // Flushes what was written to the disk without putting it in place, so
    // that a commit after it has only the rename left. Error text or
    // nothing; the temporary file stays either way.
    std::optional<QString> sync();
    // Flushes to the disk and renames over the target. Error text or
    // nothing; on error the temporary file is gone and the target untouched.
    std::optional<QString> commit();
    // Drops the temporary file.
    void cancel();

    QString temporaryPath() const { return m_temporaryPath; }

private:
    class WholeWriteDevice;

    QString m_path;
    QString m_temporaryPath;
    std::unique_ptr<QFile> m_file;
    std::unique_ptr<QIODevice> m_device;
    bool m_committed = false;
};

// Writes `data` to `path` atomically. Returns an error text, or nothing on
// success. Creates the parent folder when it is missing.
std::optional<QString> writeFileAtomically(const QString &path, const QByteArray &data);

// Streams into `path` atomically: `writer` writes to the device and returns
// false (with an error text in its argument) to abandon the write. Creates
// the parent folder when it is missing.
std::optional<QString> writeFileAtomically(const QString &path,
                                           const std::function<bool(QIODevice &, QString &)> &writer);

// As above, for the program's own data (store backups): on Linux the file is
// readable by its owner only (0600) and missing folders are made 0700.
std::optional<QString> writePrivateFileAtomically(const QString &path, const QByteArray &data);

// Creates `path` and its missing parents; on Linux every folder made here is
// readable by its owner only (0700). False when the folder is not there
// afterwards.
bool makePrivateFolder(const QString &path);

// True when a file written in `folder` fails for want of room (a full disk,
// a spent quota): a small probe file is written there and removed.
bool folderIsOutOfRoom(const QString &folder);

// Makes an existing folder of the program's own (0700) or file (0600)
// readable by its owner only, on Linux; elsewhere it does nothing. Never
// for a folder the program does not own outright (a shared parent).
void restrictToOwner(const QString &path);

} // namespace ostrel
