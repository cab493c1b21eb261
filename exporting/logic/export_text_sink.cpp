#include "exporting/logic/export_text_sink.h"

#include "common/error.h"

#include <QIODevice>
#include <QStringEncoder>

namespace ostrel {

void ExportTextSink::flush()
{
    if (m_buffer.isEmpty())
        return;
    QStringEncoder encoder(QStringEncoder::Utf8);
    m_bytes = encoder.encode(m_buffer);
    m_buffer.resize(0); // keeps its capacity for the next chunk
    if (m_device.write(m_bytes) != m_bytes.size()) {
        const QString reason = m_device.errorString();
        throw Error(reason.isEmpty() ? QStringLiteral("The file could not be written") : reason);
    }
}

} // namespace ostrel
