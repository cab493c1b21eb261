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

} // namespace ostrel
