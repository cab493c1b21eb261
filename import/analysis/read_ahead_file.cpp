#include "import/analysis/read_ahead_file.h"

#include <cstring>

namespace ostrel {

ReadAheadFile::ReadAheadFile(const QString &path, qint64 windowBytes)
    : m_file(path), m_windowBytes(qMax<qint64>(windowBytes, 512))
{
}

ReadAheadFile::~ReadAheadFile() = default;

bool ReadAheadFile::open(OpenMode mode)
{
    if ((mode & ReadWrite) != ReadOnly)
        return false;
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setErrorString(m_file.errorString());
        return false;
    }
    m_window.resize(0);
    m_windowStart = m_position = m_filePosition = 0;
    return QIODevice::open(ReadOnly | Unbuffered);
}

void ReadAheadFile::close()
{
    QIODevice::close();
    m_file.close();
    m_window.resize(0);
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

qint64 ReadAheadFile::readData(char *data, qint64 maxSize)
{
    auto fileRead = [&](char *into, qint64 bytes) -> qint64 {
        if (m_filePosition != m_position && !m_file.seek(m_position))
            return -1;
        const qint64 n = m_file.read(into, bytes);
        m_filePosition = n > 0 ? m_position + n : -1;
        return n;
    };
    qint64 done = 0;
    // What the window already holds.
    const qint64 windowEnd = m_windowStart + m_window.size();
    if (m_position >= m_windowStart && m_position < windowEnd) {
        done = qMin(maxSize, windowEnd - m_position);
        std::memcpy(data, m_window.constData() + (m_position - m_windowStart), size_t(done));
        m_position += done;
    }
    if (done == maxSize)
        return done;
    const qint64 left = maxSize - done;
    if (left >= m_windowBytes) {
        const qint64 n = fileRead(data + done, left);
        if (n < 0)
            return done > 0 ? done : -1;
        m_position += n;
        return done + n;
    }
    // A new window from here.
    m_window.resize(m_windowBytes);
    const qint64 n = fileRead(m_window.data(), m_windowBytes);
    if (n < 0) {
        m_window.resize(0);
        return done > 0 ? done : -1;
    }
    m_window.resize(n);
    m_windowStart = m_position;
    const qint64 take = qMin(left, n);
    std::memcpy(data + done, m_window.constData(), size_t(take));
    m_position += take;
    return done + take;
}

} // namespace ostrel
