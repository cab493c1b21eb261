/*
 * Reads are served from two windows kept in most-recently-used order. readData copies what the
 * front window holds and sends the rest either straight to the file, when it is at least a window
 * long, or into a freshly filled window. fileRead tracks where the QFile stands so that it seeks
 * only when the device's position has moved elsewhere.
 */
#include "import/analysis/read_ahead_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace ostrel {

ReadAheadFile::ReadAheadFile(const QString &path, qint64 windowBytes)
    : m_file(path), m_windowBytes(qMax<qint64>(windowBytes, 512))
{
}

ReadAheadFile::~ReadAheadFile() = default;

bool ReadAheadFile::open(OpenMode mode)
{
    // Any mode that includes writing is refused.
    if ((mode & ReadWrite) != ReadOnly)
        return false;
    // Unbuffered keeps QFile from adding a second buffer under the windows.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setErrorString(m_file.errorString());
        return false;
    }
    // Windows from an earlier open are dropped so no stale bytes are served.
    for (Window &w : m_windows)
        w = Window();
    m_position = m_filePosition = 0;
    return QIODevice::open(ReadOnly | Unbuffered);
}

void ReadAheadFile::close()
{
    QIODevice::close();
    m_file.close();
    for (Window &w : m_windows)
        w = Window();
}

qint64 ReadAheadFile::size() const
{
    return m_file.size();
}

bool ReadAheadFile::seek(qint64 pos)
{
    if (pos < 0 || !QIODevice::seek(pos))
        return false;
    m_position = pos;
    return true;
}

bool ReadAheadFile::readsAt() const
{
#ifdef Q_OS_UNIX
    return isOpen() && m_file.handle() >= 0;
#else
    return false;
#endif
}

bool ReadAheadFile::readAt(qint64 pos, char *into, qint64 bytes) const
{
#ifdef Q_OS_UNIX
    const int fd = m_file.handle();
    // pread leaves the file offset alone, so m_filePosition stays correct for fileRead.
    if (fd < 0 || pos < 0 || bytes < 0)
        return false;
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, into, size_t(bytes), off_t(pos));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero return means the file ended before all the bytes were read, which counts as
        // failure.
        if (n <= 0)
            return false;
        into += n;
        pos += n;
        bytes -= n;
    }
    return true;
#else
    Q_UNUSED(pos);
    Q_UNUSED(into);
    Q_UNUSED(bytes);
    return false;
#endif
}

qint64 ReadAheadFile::fileRead(char *into, qint64 bytes)
{
    if (m_filePosition != m_position && !m_file.seek(m_position))
        return -1;
    const qint64 n = m_file.read(into, bytes);
    ++m_fileReads;
    // After a failure or end of file, -1 forces the next read to seek first.
    m_filePosition = n > 0 ? m_position + n : -1;
    return n;
}

qint64 ReadAheadFile::readData(char *data, qint64 maxSize)
{
    qint64 done = 0;
    // What a window already holds; the one that held it is now the last used.
    if (!m_windows[0].holds(m_position) && m_windows[1].holds(m_position))
        std::swap(m_windows[0], m_windows[1]);
    if (const Window &w = m_windows[0]; w.holds(m_position)) {
        done = qMin(maxSize, w.start + w.bytes.size() - m_position);
        std::memcpy(data, w.bytes.constData() + (m_position - w.start), size_t(done));
        m_position += done;
    }
    if (done == maxSize)
        return done;
    const qint64 left = maxSize - done;
    // A read at least a window long goes straight to the file and leaves both windows untouched.
    if (left >= m_windowBytes) {
        const qint64 n = fileRead(data + done, left);
        if (n < 0)
            return done > 0 ? done : -1;
        m_position += n;
        return done + n;
    }
    // A new window, in place of the one used longest ago; the window used
    // last stays second. It starts here, or, for a reader walking backwards
    // (the search for the directory's end record does), it ends where the
    // last window starts (or this read ends, if later).
    const qint64 lastStart = m_windows[0].bytes.isEmpty() ? -1 : m_windows[0].start;
    qint64 start = m_position;
    // With a 65536-byte window, lastStart 200000, position 190000 and left 100, the window starts
    // at max(200000, 190100) - 65536 = 134464 and so ends where the last window starts.
    if (lastStart > m_position && lastStart - m_position < m_windowBytes)
        start = qMax<qint64>(0, qMax(lastStart, m_position + left) - m_windowBytes);
    std::swap(m_windows[0], m_windows[1]);
    Window &w = m_windows[0];
    w.bytes.resize(m_windowBytes);
    const qint64 wanted = m_position;
    m_position = start;
    const qint64 n = fileRead(w.bytes.data(), m_windowBytes);
    m_position = wanted;
    // The window stops short of `wanted` when the file ends first; this returns 0 at end of file.
    if (n < 0 || wanted - start >= n) {
        w = Window();
        return done > 0 ? done : (n < 0 ? -1 : 0);
    }
    // Near the end of the file, the window shrinks to the bytes actually read.
    w.bytes.resize(n);
    w.start = start;
    const qint64 take = qMin(left, n - (wanted - start));
    std::memcpy(data + done, w.bytes.constData() + (wanted - start), size_t(take));
    m_position += take;
    return done + take;
}

} // namespace ostrel
