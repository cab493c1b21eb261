#include "import/analysis/zip_directory.h"

#include "import/analysis/import_archive.h"

#include <quazip/quazip.h>

#include <QByteArray>
#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace ostrel {

namespace {
constexpr quint32 directoryRecordSignature = 0x02014b50;
constexpr quint32 endRecordSignature = 0x06054b50;
constexpr quint32 zip64EndRecordSignature = 0x06064b50;
constexpr quint32 zip64LocatorSignature = 0x07064b50;
constexpr qint64 recordFixedBytes = 46;
// How far from the end of the file QuaZip looks for the end record.
constexpr qint64 endSearchBytes = 0xFFFF;
// The directory is read in pieces of this size (a record that does not fit
// in what is left of a piece starts the next one): a large directory is
// never held whole, and one piece is reused from start to end.
constexpr qint64 pieceBytes = qint64(64) * 1024;
// With this many entries QuaZip's walk ignores the count and goes on until
// a record fails to read.
constexpr quint64 uncountedEntries = 0xFFFF;

bool readAt(QIODevice &device, quint64 pos, char *into, qint64 bytes)
{
    return pos <= quint64(INT64_MAX) && device.seek(qint64(pos)) && device.read(into, bytes) == bytes;
}

// What the end record (or its Zip64 form) says, found as QuaZip finds it.
struct EndRecord
{
    quint64 position = 0; // of the record QuaZip reads the numbers from
    quint64 entries = 0;
    quint64 directoryBytes = 0;
    quint64 directoryOffset = 0; // as the record says, without bytes before the archive
    quint64 commentBytes = 0;    // 0 with a Zip64 end record
};

// The last place in `tail` (read from `tailStart`) where `signature`
// starts, as QuaZip scans it: backwards, the first byte of the tail and
// the last three bytes of the file never starting one. -1 when none.
qint64 lastSignature(const QByteArray &tail, qint64 tailStart, quint32 signature)
{
    for (qsizetype i = tail.size() - 4; i > 0; --i) {
        if (zipLe32(tail.constData() + i) == signature)
            return tailStart + i;
    }
    return -1;
}

// The Zip64 end record a locator in `tail` points to, or nothing, as QuaZip
// decides it.
std::optional<quint64> zip64EndRecordPosition(QIODevice &device, const QByteArray &tail, qint64 tailStart)
{
    const qint64 locator = lastSignature(tail, tailStart, zip64LocatorSignature);
    if (locator < 0)
        return std::nullopt;
    char bytes[20];
    if (!readAt(device, quint64(locator), bytes, sizeof bytes) || zipLe32(bytes + 4) != 0 || zipLe32(bytes + 16) != 1)
        return std::nullopt;
    const quint64 position = zipLe64(bytes + 8);
    char signature[4];
    if (!readAt(device, position, signature, sizeof signature) || zipLe32(signature) != zip64EndRecordSignature)
        return std::nullopt;
    return position;
}

std::optional<EndRecord> findEndRecord(QIODevice &device)
{
    const qint64 fileBytes = device.size();
    const qint64 back = qMin(endSearchBytes, fileBytes);
    if (back <= 4)
        return std::nullopt;
    QByteArray tail(back, Qt::Uninitialized);
    const qint64 tailStart = fileBytes - back;
    if (!readAt(device, quint64(tailStart), tail.data(), back))
        return std::nullopt;

    EndRecord end;
    quint64 disk = 0;
    quint64 directoryDisk = 0;
    quint64 directoryEntries = 0;
    if (const std::optional<quint64> zip64 = zip64EndRecordPosition(device, tail, tailStart)) {
        char r[56];
        if (!readAt(device, *zip64, r, sizeof r))
            return std::nullopt;
        end.position = *zip64;
        disk = zipLe32(r + 16);
        directoryDisk = zipLe32(r + 20);
        end.entries = zipLe64(r + 24);
        directoryEntries = zipLe64(r + 32);
        end.directoryBytes = zipLe64(r + 40);
        end.directoryOffset = zipLe64(r + 48);
    } else {
        const qint64 at = lastSignature(tail, tailStart, endRecordSignature);
        char r[22];
        if (at < 0 || !readAt(device, quint64(at), r, sizeof r))
            return std::nullopt;
        end.position = quint64(at);
        disk = zipLe16(r + 4);
        directoryDisk = zipLe16(r + 6);
        end.entries = zipLe16(r + 8);
        directoryEntries = zipLe16(r + 10);
        end.directoryBytes = zipLe32(r + 12);
        end.directoryOffset = zipLe32(r + 16);
        end.commentBytes = zipLe16(r + 20);
    }
    // QuaZip refuses such an archive; it opened this one, so a refusal here
    // means this reader found another end record than QuaZip did.
    if (directoryEntries != end.entries || disk != 0 || directoryDisk != 0
        || end.directoryBytes > end.position || end.directoryOffset > end.position - end.directoryBytes)
        return std::nullopt;
    return end;
}

// A record's extra field that QuaZip skips over field by field, landing
// exactly on its end, and from which it takes nothing. Anything else (a
// Zip64 field, whose reading QuaZip gets wrong in ways of its own, or
// fields that run past the end) is left to QuaZip to read.
bool isPlainExtraField(const char *p, qint64 bytes)
{
    qint64 at = 0;
    while (at < bytes) {
        if (bytes - at < 4)
            return false;
        const quint16 id = zipLe16(p + at);
        const quint16 size = zipLe16(p + at + 2);
        if (id == 0x0001 || size > bytes - at - 4)
            return false;
        at += 4 + size;
    }
    return true;
}

// The directory's bytes, read a piece at a time as the walk goes.
class DirectoryPieces
{
public:
    DirectoryPieces(QIODevice &device, quint64 start, quint64 bytes)
        : m_device(device), m_start(start), m_bytes(bytes)
    {
    }

    // Whether at() gives these bytes from the piece in hand, leaving what it
    // gave before where it was.
    bool holds(quint64 offset, qint64 bytes) const
    {
        return offset >= m_pieceOffset && offset + quint64(bytes) <= m_pieceOffset + quint64(m_piece.size());
    }

    // The `bytes` that start `offset` bytes into the directory, or null when
    // they do not all lie in it. Valid until the next call that the piece in
    // hand does not hold.
    const char *at(quint64 offset, qint64 bytes)
    {
        if (offset > m_bytes || quint64(bytes) > m_bytes - offset)
            return nullptr;
        if (offset < m_pieceOffset || offset + quint64(bytes) > m_pieceOffset + quint64(m_piece.size())) {
            if (!load(offset, bytes))
                return nullptr;
        }
        return m_piece.constData() + (offset - m_pieceOffset);
    }

private:
    bool load(quint64 offset, qint64 bytes)
    {
        const qint64 want = qint64(qMin<quint64>(m_bytes - offset, quint64(qMax(pieceBytes, bytes))));
        // What the current piece already holds from `offset` on moves to the
        // front; only the rest is read.
        qint64 kept = 0;
        const quint64 pieceEnd = m_pieceOffset + quint64(m_piece.size());
        if (offset >= m_pieceOffset && offset < pieceEnd) {
            kept = qint64(pieceEnd - offset);
            std::memmove(m_piece.data(), m_piece.constData() + (offset - m_pieceOffset), size_t(kept));
        }
        if (m_piece.size() < want)
            m_piece.resize(want);
        m_pieceOffset = offset;
        if (!readAt(m_device, m_start + offset + quint64(kept), m_piece.data() + kept, want - kept)) {
            m_piece.clear();
            return false;
        }
        m_piece.truncate(want);
        return true;
    }

    QIODevice &m_device;
    const quint64 m_start; // file offset of the directory's first byte
    const quint64 m_bytes;
    QByteArray m_piece;
    quint64 m_pieceOffset = 0;
};

} // namespace

bool readZipDirectory(QuaZip &zip, qint64 maxRecords, const std::function<void(const ZipDirectoryRecord &)> &each)
{
    return readZipDirectoryInBatches(zip, maxRecords, [&](const ZipDirectoryRecord *records, qsizetype count) {
        for (qsizetype i = 0; i < count; ++i)
            each(records[i]);
    });
}

bool readZipDirectoryInBatches(QuaZip &zip, qint64 maxRecords,
                               const std::function<void(const ZipDirectoryRecord *, qsizetype)> &each)
{
    QIODevice *device = zip.getIoDevice();
    unzFile uf = zip.getUnzFile();
    if (!device || !uf || device->isSequential() || !device->isReadable())
        return false;
    const std::optional<EndRecord> end = findEndRecord(*device);
    if (!end || end->entries == 0 || end->entries == uncountedEntries
        || end->entries > quint64(qMax<qint64>(maxRecords, 0)))
        return false;

    // What QuaZip read from its end record must be what was found here,
    // and its first record must lie where this reader reads it.
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(uf, &global) != UNZ_OK || global.number_entry != end->entries
        || global.size_comment != end->commentBytes)
        return false;
    if (!zip.goToFirstFile())
        return false;
    unz64_file_pos first{};
    if (unzGetFilePos64(uf, &first) != UNZ_OK || first.pos_in_zip_directory != end->directoryOffset
        || first.num_of_file != 0)
        return false;
    EntryRecordBuffers buffers;
    unz_file_info64 firstInfo{};
    if (buffers.readCurrent(uf, firstInfo) != UNZ_OK)
        return false;
    // Kept for the comparison with this reader's first record: the buffers
    // are then free for records QuaZip reads itself.
    const QByteArray firstName(buffers.name(firstInfo).constData(), buffers.name(firstInfo).size());
    const QByteArray firstExtra(buffers.extra(firstInfo).constData(), buffers.extra(firstInfo).size());

    // QuaZip reads the directory where the end record says it ends, so
    // whatever lies before the archive (a self-extractor) is skipped.
    DirectoryPieces directory(*device, end->position - end->directoryBytes, end->directoryBytes);
    const quint64 bytesBefore = end->position - end->directoryBytes - end->directoryOffset;
    quint64 offset = 0;
    // Records whose views point into the piece in hand (or, for one QuaZip
    // read, into its buffers): handed out before those move.
    std::vector<ZipDirectoryRecord> batch;
    batch.reserve(size_t(std::min<quint64>(end->entries, 1024)));
    auto handOut = [&] {
        if (!batch.empty())
            each(batch.data(), qsizetype(batch.size()));
        batch.clear();
    };
    for (quint64 index = 0; index < end->entries; ++index) {
        if (!directory.holds(offset, recordFixedBytes))
            handOut();
        const char *fixed = directory.at(offset, recordFixedBytes);
        if (!fixed || zipLe32(fixed) != directoryRecordSignature) {
            handOut();
            return false;
        }
        const quint16 nameBytes = zipLe16(fixed + 28);
        const quint16 extraBytes = zipLe16(fixed + 30);
        const quint16 commentBytes = zipLe16(fixed + 32);
        const quint32 compressedSize = zipLe32(fixed + 20);
        const quint32 uncompressedSize = zipLe32(fixed + 24);
        const quint32 localOffset = zipLe32(fixed + 42);
        const quint32 flags = zipLe16(fixed + 8);
        const qint64 recordBytes = recordFixedBytes + nameBytes + extraBytes + commentBytes;
        if (!directory.holds(offset, recordBytes)) {
            handOut();
            fixed = nullptr; // moved with the piece
        }
        const char *p = directory.at(offset, recordBytes);
        if (!p) {
            handOut();
            return false;
        }
        fixed = p;

        ZipDirectoryRecord record;
        record.position.pos_in_zip_directory = end->directoryOffset + offset;
        record.position.num_of_file = index;
        const char *extra = p + recordFixedBytes + nameBytes;
        const bool plain = compressedSize != 0xFFFFFFFFu && uncompressedSize != 0xFFFFFFFFu
            && localOffset != 0xFFFFFFFFu && isPlainExtraField(extra, extraBytes);
        if (plain) {
            record.name = QByteArrayView(p + recordFixedBytes, nameBytes);
            record.extra = QByteArrayView(extra, extraBytes);
            record.flags = flags;
            record.uncompressedSize = uncompressedSize;
            record.method = zipLe16(fixed + 10);
            record.crc = zipLe32(fixed + 16);
            record.compressedSize = compressedSize;
            record.localHeaderOffset = qint64(bytesBefore + localOffset);
        } else {
            // QuaZip reads it into buffers the next such record reuses.
            handOut();
            unz_file_info64 info{};
            if (unzGoToFilePos64(uf, &record.position) != UNZ_OK || buffers.readCurrent(uf, info) != UNZ_OK
                || info.size_filename != nameBytes || info.size_file_extra != extraBytes
                || info.size_file_comment != commentBytes)
                return false;
            record.name = buffers.name(info);
            record.extra = buffers.extra(info);
            record.flags = quint32(info.flag);
            record.uncompressedSize = info.uncompressed_size;
        }
        if (index == 0) {
            if (record.flags != firstInfo.flag || record.uncompressedSize != firstInfo.uncompressed_size
                || commentBytes != firstInfo.size_file_comment || record.name != QByteArrayView(firstName)
                || record.extra != QByteArrayView(firstExtra))
                return false;
        }
        batch.push_back(record);
        if (!plain)
            handOut();
        offset += quint64(recordBytes);
    }
    handOut();
    return true;
}

} // namespace ostrel
