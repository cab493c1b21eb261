/*
 * Keeps at most one spare byte buffer for reuse between documents. keepDocumentMemory stores a
 * returned buffer when its capacity beats the kept one. takeDocumentMemory hands the kept buffer
 * out when it is large enough, and otherwise allocates a fresh, uninitialised one.
 */
#include "import/analysis/document_memory.h"

#include <mutex>
#include <utility>

namespace ostrel::importing {

namespace {

std::mutex keptMutex;
QByteArray kept; // guarded by keptMutex

} // namespace

QByteArray takeDocumentMemory(qsizetype size)
{
    QByteArray block;
    {
        const std::lock_guard lock(keptMutex);
        // The buffer is taken only when its capacity covers the request; otherwise it stays for a
        // later, smaller one.
        if (kept.capacity() >= size)
            block = std::exchange(kept, QByteArray());
    }
    if (block.isNull())
        return QByteArray(size, Qt::Uninitialized);
    block.resize(size);
    return block;
}

void keepDocumentMemory(QByteArray &&bytes)
{
    // Shared buffers are refused because other holders still read them; null and oversized ones
    // are refused too.
    if (bytes.isNull() || !bytes.isDetached() || bytes.capacity() > kKeptDocumentBytes)
        return;
    QByteArray dropped; // let go outside the lock
    {
        const std::lock_guard lock(keptMutex);
        // Only a larger capacity replaces the kept buffer; an equal or smaller one is simply
        // released.
        if (kept.capacity() >= bytes.capacity())
            return;
        dropped = std::exchange(kept, std::move(bytes));
    }
}

} // namespace ostrel::importing
