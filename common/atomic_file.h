#pragma once
// Atomic writes: the content goes to a temporary file beside the target,
// is flushed, and replaces the target in one rename. A crash or a failed
// write never leaves a half-written target.
#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QIODevice;

namespace ostrel {

// Writes `data` to `path` atomically. Returns an error text, or nothing on
// success. Creates the parent folder when it is missing.
std::optional<QString> writeFileAtomically(const QString &path, const QByteArray &data);

// Streams into `path` atomically: `writer` writes to the device and returns
// false (with an error text in its argument) to abandon the write.
std::optional<QString> writeFileAtomically(const QString &path,
                                           const std::function<bool(QIODevice &, QString &)> &writer);

// As above, for the program's own data (store backups): on Linux the file is
// readable by its owner only (0600) and missing folders are made 0700.
std::optional<QString> writePrivateFileAtomically(const QString &path, const QByteArray &data);

// Creates `path` and its missing parents; on Linux every folder made here is
// readable by its owner only (0700). False when the folder is not there
// afterwards.
bool makePrivateFolder(const QString &path);

// Makes an existing folder of the program's own (0700) or file (0600)
// readable by its owner only, on Linux; elsewhere it does nothing. Never
// for a folder the program does not own outright (a shared parent).
void restrictToOwner(const QString &path);

} // namespace ostrel
