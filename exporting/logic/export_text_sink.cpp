/*
 * Encodes buffered export text to UTF-8 and writes it to the device, throwing Error on any short
 * write.
 */
#include "exporting/logic/export_text_sink.h"

#include "common/error.h"

#include <QIODevice>
#include <QStringEncoder>

#include <algorithm>

namespace ostrel {

namespace {

void writeAll(QIODevice &device, QByteArrayView bytes)
{
    // The error uses the device's reason, or a generic sentence when there is none.
    if (device.write(bytes.data(), bytes.size()) != bytes.size()) {
        const QString reason = device.errorString();
        throw Error(reason.isEmpty() ? QStringLiteral("The file could not be written") : reason);
    }
}

} // namespace

void ExportTextSink::flush()
{
    if (m_buffer.isEmpty())
        return;
    QStringEncoder encoder(QStringEncoder::Utf8);
    m_bytes = encoder.encode(m_buffer);
    m_buffer.resize(0); // keeps its capacity for the next chunk
    writeAll(m_device, m_bytes);
}

void ExportTextSink::write(QByteArrayView utf8)
{
    flush();
    // One UTF-16 unit encodes to at most three UTF-8 bytes, so a piece matches a full chunk's
    // bytes; flushing first keeps the held text ahead of these bytes.
    constexpr qsizetype piece = 3 * kChunkChars; // what a chunk of text becomes at most
    for (qsizetype at = 0; at < utf8.size(); at += piece)
        writeAll(m_device, utf8.sliced(at, std::min(piece, utf8.size() - at)));
}

} // namespace ostrel
