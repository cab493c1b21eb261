#pragma once
// The memory of the last map data document read whole, kept for the next.
//
// A page the process touches for the first time costs the kernel a fault;
// on virtual machines that shadow the guest's page tables it costs about
// 12 microseconds, so filling 5 MB of new memory took longer than parsing
// it. The allocator gives large blocks back to the system when they are
// freed (and keeps smaller ones for the thread that freed them), so each
// analysis paid it again. One block is kept instead, up to kKeptDocumentBytes.
#include <QByteArray>

namespace ostrel::importing {

inline constexpr qsizetype kKeptDocumentBytes = qsizetype(16) << 20;

// `size` bytes, their content undefined: the kept block when it is large
// enough, else new memory.
QByteArray takeDocumentMemory(qsizetype size);

// Keeps `bytes`' block for the next document when nothing else holds it and
// it is no larger than kKeptDocumentBytes; of two, the larger is kept.
void keepDocumentMemory(QByteArray &&bytes);

} // namespace ostrel::importing
