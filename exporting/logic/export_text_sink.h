#pragma once
// Text on its way into an export file: gathered in a small buffer and
// written as UTF-8 in bounded chunks, so a file of a million pins never sits
// in memory whole.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class QIODevice;

namespace ostrel {

class ExportTextSink
{
public:
    // About this many characters are held before they go to the device.
    static constexpr qsizetype kChunkChars = 64 * 1024;

    explicit ExportTextSink(QIODevice &device) : m_device(device) { m_buffer.reserve(kChunkChars + 4096); }

    ExportTextSink &operator<<(const QString &text) { m_buffer += text; return *this; }
    ExportTextSink &operator<<(QStringView text) { m_buffer += text; return *this; }
    ExportTextSink &operator<<(QLatin1String text) { m_buffer += text; return *this; }
    ExportTextSink &operator<<(QChar c) { m_buffer += c; return *this; }

    // Writes what is held once it is a chunk's worth. Call between records:
    // a chunk then never ends inside a surrogate pair.
    void flushIfFull()
    {
        if (m_buffer.size() >= kChunkChars)
            flush();
    }
    // Writes what is held. Throws ostrel::Error with the device's reason
    // when the device takes less than it was given.
    void flush();

    // Writes what is held, then `utf8`, in pieces no larger than a chunk's
    // bytes; throws as flush().
    void write(QByteArrayView utf8);

private:
    QIODevice &m_device;
    QString m_buffer;
    QByteArray m_bytes;
};

} // namespace ostrel
