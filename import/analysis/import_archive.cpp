#include "import/analysis/import_archive.h"

#include "common/error.h"
#include "common/parallel.h"
#include "import/analysis/document_memory.h"
#include "import/analysis/read_ahead_file.h"
#include "import/analysis/zip_directory.h"

#include <quazip/quacrc32.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/unzip.h>

#include <QStringDecoder>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

namespace ostrel {

namespace {
// Code page 437, the ZIP format's name encoding without the UTF-8 flag.
constexpr char16_t cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool isAscii(const QByteArray &raw)
{
    const char *p = raw.constData();
    const qsizetype n = raw.size();
    quint64 any = 0;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        std::memcpy(&word, p + i, 8);
        any |= word;
    }
    for (; i < n; ++i)
        any |= static_cast<unsigned char>(p[i]);
    return (any & 0x8080808080808080ull) == 0;
}

QString decodeCp437(const QByteArray &raw)
{
    if (isAscii(raw))
        return QString::fromLatin1(raw);
    QString out;
    out.reserve(raw.size());
    for (char ch : raw) {
        const auto b = static_cast<unsigned char>(ch);
        out.append(b < 0x80 ? QChar(b) : QChar(cp437High[b - 0x80]));
    }
    return out;
}

QString decodeUtf8(const QByteArray &raw)
{
    if (isAscii(raw))
        return QString::fromLatin1(raw);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return decoder.decode(raw);
}

// What went wrong, in words: a code means nothing to the person whose file
// it is.
QString zipErrorText(const QString &what, int code)
{
    QString why;
    switch (code) {
    case UNZ_OPENERROR:
    case UNZ_BADZIPFILE:
        why = QStringLiteral("the file is not a ZIP archive, or it is damaged or cut short");
        break;
    case UNZ_CRCERROR: why = QStringLiteral("its content does not match its checksum"); break;
    case Z_DATA_ERROR: why = QStringLiteral("its compressed data is damaged"); break;
    case Z_MEM_ERROR: why = QStringLiteral("there was not enough memory"); break;
    case UNZ_ERRNO: why = QStringLiteral("the file could not be read"); break;
    case UNZ_END_OF_LIST_OF_FILE: why = QStringLiteral("the archive's directory does not list it"); break;
    default: why = QStringLiteral("the archive is damaged"); break;
    }
    return what + QStringLiteral(": ") + why + QLatin1Char('.');
}

// The names of the compression methods a ZIP may say that this program
// does not read (it reads stored and deflated entries).
QString compressionMethodName(quint16 method)
{
    switch (method) {
    case 9: return QStringLiteral("Deflate64");
    case 12: return QStringLiteral("bzip2");
    case 14: return QStringLiteral("LZMA");
    case 93: return QStringLiteral("Zstandard");
    case 95: return QStringLiteral("XZ");
    case 96: return QStringLiteral("JPEG");
    case 97: return QStringLiteral("WavPack");
    case 98: return QStringLiteral("PPMd");
    case 99: return QStringLiteral("AES encryption");
    default: return QStringLiteral("method %1").arg(method);
    }
}

// Refuses an entry that inflating would only call damaged.
void checkReadable(const ImportArchive::Entry &entry)
{
    if (entry.encrypted || entry.method == 99)
        throw Error(QStringLiteral("The archive entry %1 is encrypted: it cannot be read without its password.")
                        .arg(entry.name));
    if (entry.method != 0 && entry.method != Z_DEFLATED)
        throw Error(QStringLiteral("The archive entry %1 is compressed with %2, which this program cannot read.")
                        .arg(entry.name, compressionMethodName(entry.method)));
}

// Whether `device` holds a ZIP of no entries at all: its end record alone,
// at the start. The ZIP library takes one for no archive.
bool holdsEmptyZip(QIODevice *device)
{
    if (!device)
        return false;
    const bool wasOpen = device->isOpen();
    if (!wasOpen && !device->open(QIODevice::ReadOnly))
        return false;
    QByteArray head;
    if (device->seek(0))
        head = device->read(22);
    if (!wasOpen)
        device->close();
    // Disk numbers, entry counts, the directory's size and offset: all 0.
    return head.size() == 22 && head.startsWith(QByteArrayView("PK\x05\x06", 4))
        && head.mid(4, 16) == QByteArray(16, '\0');
}

bool isMapDataName(const QString &name)
{
    return name.endsWith(QLatin1String(".kml"), Qt::CaseInsensitive);
}
} // namespace

QString importLimitText(qint64 bytes)
{
    constexpr qint64 mb = 1024 * 1024;
    constexpr qint64 gb = 1024 * mb;
    if (bytes >= gb && bytes % gb == 0)
        return QString::number(bytes / gb) + QStringLiteral(" GB");
    if (bytes >= mb && bytes % mb == 0)
        return QString::number(bytes / mb) + QStringLiteral(" MB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

QString ImportArchive::decodeEntryName(const QByteArray &raw, quint32 flags, const QByteArray &extraField)
{
    if (flags & 0x0800u)
        return decodeUtf8(raw);
    // Info-ZIP Unicode Path (0x7075): version 1, CRC-32 of the stored name,
    // then the UTF-8 name. A stale CRC means the field no longer applies.
    const char *p = extraField.constData();
    qsizetype left = extraField.size();
    while (left >= 4) {
        const quint16 id = zipLe16(p);
        const quint16 size = zipLe16(p + 2);
        if (size > left - 4)
            break;
        if (id == 0x7075 && size >= 5 && static_cast<unsigned char>(p[4]) == 1) {
            QuaCrc32 crc;
            if (zipLe32(p + 5) == crc.calculate(raw))
                return decodeUtf8(QByteArray(p + 9, size - 5));
        }
        p += 4 + size;
        left -= 4 + size;
    }
    return decodeCp437(raw);
}

int EntryRecordBuffers::readCurrent(void *zip, unz_file_info64_s &info)
{
    // A name and an extra field are at most 65,535 bytes each (their
    // lengths are 16-bit numbers): buffers of that size take both in the
    // same read as the rest of the record.
    if (m_name.size() != 0xFFFF) {
        m_name = QByteArray(0xFFFF, Qt::Uninitialized);
        m_extra = QByteArray(0xFFFF, Qt::Uninitialized);
    }
    return unzGetCurrentFileInfo64(unzFile(zip), &info, m_name.data(), uLong(m_name.size()), m_extra.data(),
                                   uLong(m_extra.size()), nullptr, 0);
}

QByteArray EntryRecordBuffers::name(const unz_file_info64_s &info) const
{
    return QByteArray::fromRawData(m_name.constData(), qMin(qsizetype(info.size_filename), m_name.size()));
}

QByteArray EntryRecordBuffers::extra(const unz_file_info64_s &info) const
{
    return QByteArray::fromRawData(m_extra.constData(), qMin(qsizetype(info.size_file_extra), m_extra.size()));
}

namespace {
// The bytes of an entry stored without compression, read straight from the
// archive file in the pieces its reader asks for. QuaZip copies such an
// entry a byte at a time and sums its CRC as it goes, which for a large map
// data file costs far more than reading it.
//
// Like QuaZip's device it is sequential, gives the entry's size as its size
// and fails a read that the file cannot fill. The CRC is summed only when
// asked for: a reader of QuaZip's device never learnt of a mismatch either,
// unless it closed the device and asked.
class StoredEntryDevice : public QIODevice
{
public:
    // `archive` stays open while this device lives; `start` is where the
    // entry's data begins in it.
    StoredEntryDevice(QIODevice *archive, qint64 start, qint64 size, bool sumCrc, quint32 expectedCrc)
        : m_archive(archive), m_start(start), m_size(size), m_sumCrc(sumCrc), m_expectedCrc(expectedCrc)
    {
        QIODevice::open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return true; }
    qint64 size() const override { return m_size; }
    // Where the entry's data begins in the archive file.
    qint64 start() const { return m_start; }
    qint64 bytesAvailable() const override { return m_size - m_read + QIODevice::bytesAvailable(); }
    // Whether what was read, read to the end, sums to the CRC the archive
    // records for it.
    bool crcMatches() const { return m_read == m_size && m_crc == m_expectedCrc; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 want = qMin(maxSize, m_size - m_read);
        if (want <= 0)
            return 0;
        const qint64 at = m_start + m_read;
        // A cut file does not hold the entry to its end: the read that
        // reaches past the file's end fails, as QuaZip's does.
        const qint64 fileSize = m_archive->size();
        if (m_failed || at > fileSize || want > fileSize - at || !m_archive->seek(at))
            return fail();
        qint64 done = 0;
        while (done < want) {
            const qint64 n = m_archive->read(data + done, want - done);
            if (n <= 0)
                return fail();
            done += n;
        }
        for (qint64 summed = 0; m_sumCrc && summed < done;) {
            const uInt piece = uInt(qMin<qint64>(done - summed, 1 << 30));
            m_crc = quint32(crc32(m_crc, reinterpret_cast<const Bytef *>(data + summed), piece));
            summed += piece;
        }
        m_read += done;
        return done;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 fail()
    {
        m_failed = true;
        setErrorString(QStringLiteral("The archive file could not be read."));
        return -1;
    }

    QIODevice *m_archive;
    const qint64 m_start;
    const qint64 m_size;
    const bool m_sumCrc;
    const quint32 m_expectedCrc;
    quint32 m_crc = 0;
    qint64 m_read = 0;
    bool m_failed = false;
};
} // namespace

struct ImportArchive::Private
{
    std::unique_ptr<ReadAheadFile> file; // when opened by path
    QuaZip zip;
    // Where each file entry's directory record lies, by its index in
    // m_files: an entry is opened there directly instead of walking the
    // directory from its start, so reading every entry is linear.
    std::vector<unz64_file_pos> positions;

    // The entry QuaZip has as its current file, when it is stored without
    // compression or encryption: its data read by a StoredEntryDevice. Null
    // for any other entry, which QuaZip reads. Throws as QuaZip's opening
    // would when the entry's local header is wrong.
    std::unique_ptr<StoredEntryDevice> openStored(const QString &name, bool sumCrc);
};

std::unique_ptr<StoredEntryDevice> ImportArchive::Private::openStored(const QString &name, bool sumCrc)
{
    unzFile uf = zip.getUnzFile();
    QIODevice *archive = zip.getIoDevice();
    unz_file_info64 info{};
    if (!archive || unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return nullptr;
    // Method 0, no encryption (flag bit 0), the same size stored as read;
    // an empty entry is left to QuaZip, which has nothing to copy.
    if (info.compression_method != 0 || (info.flag & 1u) != 0 || info.compressed_size != info.uncompressed_size
        || info.uncompressed_size == 0 || info.uncompressed_size > quint64(INT64_MAX / 2))
        return nullptr;
    // QuaZip checks the local header and finds where the data begins (after
    // the local name and extra field, whose lengths may differ from the
    // directory's, and any bytes before the archive).
    if (const int rc = unzOpenCurrentFile(uf); rc != UNZ_OK)
        throw Error(zipErrorText(QStringLiteral("The archive entry %1 could not be opened").arg(name), rc));
    const quint64 start = unzGetCurrentFileZStreamPos64(uf);
    unzCloseCurrentFile(uf); // nothing was read: no CRC to check
    if (start > quint64(INT64_MAX / 2))
        return nullptr;
    return std::make_unique<StoredEntryDevice>(archive, qint64(start), qint64(info.uncompressed_size), sumCrc,
                                               quint32(info.crc));
}

ImportArchive::ImportArchive(const QString &path, const ImportLimits &limits)
    : d(std::make_unique<Private>())
{
    d->file = std::make_unique<ReadAheadFile>(path);
    d->zip.setIoDevice(d->file.get());
    readDirectory(limits);
}

ImportArchive::ImportArchive(QIODevice *device, const ImportLimits &limits)
    : d(std::make_unique<Private>())
{
    d->zip.setIoDevice(device);
    readDirectory(limits);
}

namespace {
// What every directory record goes through, whichever walk read it: the
// limits checked in directory order as the records come, then, for each
// batch of them, the names decoded on the pool's threads into the list of
// entries. A directory's record is dropped at the end.
class EntryListing
{
public:
    EntryListing(const ImportLimits &limits, QList<ImportArchive::Entry> &files,
                 std::vector<unz64_file_pos> &positions)
        : m_limits(limits), m_files(files), m_positions(positions)
    {
    }

    // `count` records in directory order, the first of them `ordinal`th in
    // the directory.
    void add(const ZipDirectoryRecord *records, qsizetype count, int ordinal)
    {
        for (qsizetype i = 0; i < count; ++i) {
            const ZipDirectoryRecord &record = records[i];
            // Only a map data file is ever read whole; any other entry over
            // the limit is listed but never inflated (making a workspace
            // skips it alone), so it counts towards no total either.
            const bool tooLarge = record.uncompressedSize > quint64(m_limits.maxEntryBytes);
            if (tooLarge) {
                const QString decoded = decode(record);
                if (isMapDataName(decoded))
                    throw Error(QStringLiteral("The archive entry %1 is larger than %2.")
                                    .arg(decoded, importLimitText(m_limits.maxEntryBytes)));
            } else {
                m_totalBytes += sizeOf(record);
            }
            if (m_totalBytes > m_limits.maxTotalBytes)
                throw Error(QStringLiteral("The archive's files add up to more than %1.")
                                .arg(importLimitText(m_limits.maxTotalBytes)));
            m_positions.push_back(record.position);
        }
        const qsizetype first = m_files.size();
        m_files.resize(first + count);
        m_directories.resize(size_t(first + count), 0);
        ImportArchive::Entry *const out = m_files.data() + first;
        char *const directory = m_directories.data() + first;
        parallelSlices(count, 512, [&](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i) {
                QString name = decode(records[i]);
                directory[i] = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
                out[i] = ImportArchive::Entry{std::move(name), sizeOf(records[i]), ordinal + int(i), int(first + i),
                                              records[i].method, (records[i].flags & 0x0001) != 0};
            }
        });
    }

    // Drops the directories' records: the file entries are left.
    void finish()
    {
        if (std::find(m_directories.cbegin(), m_directories.cend(), 1) == m_directories.cend())
            return;
        ImportArchive::Entry *const out = m_files.data();
        const qsizetype n = m_files.size();
        qsizetype kept = 0;
        for (qsizetype i = 0; i < n; ++i) {
            if (m_directories[size_t(i)])
                continue;
            if (kept != i) {
                out[kept] = std::move(out[i]);
                m_positions[size_t(kept)] = m_positions[size_t(i)];
            }
            out[kept].fileIndex = int(kept);
            ++kept;
        }
        m_files.resize(kept);
        m_positions.resize(size_t(kept));
        m_directories.clear();
    }

    void clear()
    {
        m_files.clear();
        m_positions.clear();
        m_directories.clear();
        m_totalBytes = 0;
    }

private:
    static QString decode(const ZipDirectoryRecord &record)
    {
        return ImportArchive::decodeEntryName(QByteArray::fromRawData(record.name.data(), record.name.size()),
                                              record.flags,
                                              QByteArray::fromRawData(record.extra.data(), record.extra.size()));
    }
    static qint64 sizeOf(const ZipDirectoryRecord &record)
    {
        return qint64(std::min<quint64>(record.uncompressedSize, quint64(INT64_MAX)));
    }

    const ImportLimits &m_limits;
    QList<ImportArchive::Entry> &m_files;
    std::vector<unz64_file_pos> &m_positions;
    std::vector<char> m_directories; // by the index in m_files
    qint64 m_totalBytes = 0;
};
} // namespace

void ImportArchive::readDirectory(const ImportLimits &limits)
{
    if (!d->zip.open(QuaZip::mdUnzip)) {
        if (holdsEmptyZip(d->zip.getIoDevice()))
            throw Error(QStringLiteral("The archive is empty: it holds no files."));
        throw Error(zipErrorText(QStringLiteral("The archive could not be opened"), d->zip.getZipError()));
    }
    const qint64 total = d->zip.getEntriesCount();
    if (total > limits.maxEntryCount)
        throw Error(QStringLiteral("The archive holds more than %1 entries.").arg(limits.maxEntryCount));

    // Each directory record takes at least 46 bytes: what the end record
    // claims is not taken beyond what the file can hold.
    if (QIODevice *device = d->zip.getIoDevice(); device && device->size() > 0)
        m_files.reserve(qsizetype(qMin<qint64>(total, device->size() / 46)));
    d->positions.reserve(size_t(m_files.capacity()));
    EntryListing listing(limits, m_files, d->positions);
    const bool read = readZipDirectoryInBatches(
        d->zip, limits.maxEntryCount, [&](const ZipDirectoryRecord *records, qsizetype count) {
            listing.add(records, count, int(records[0].position.num_of_file));
        });
    if (read) {
        listing.finish();
        return;
    }

    // QuaZip's own walk, record by record: it also says what is wrong with a
    // directory the reader above would not vouch for.
    listing.clear();
    unzFile uf = d->zip.getUnzFile();
    int ordinal = 0;
    EntryRecordBuffers buffers;
    for (bool more = d->zip.goToFirstFile(); more; more = d->zip.goToNextFile(), ++ordinal) {
        if (ordinal >= limits.maxEntryCount)
            throw Error(QStringLiteral("The archive holds more than %1 entries.").arg(limits.maxEntryCount));
        unz_file_info64 info{};
        const int rc = buffers.readCurrent(uf, info);
        if (rc != UNZ_OK)
            throw Error(zipErrorText(QStringLiteral("The archive directory could not be read"), rc));
        unz64_file_pos position{};
        if (const int at = unzGetFilePos64(uf, &position); at != UNZ_OK)
            throw Error(zipErrorText(QStringLiteral("The archive directory could not be read"), at));
        ZipDirectoryRecord record;
        const QByteArray name = buffers.name(info);
        const QByteArray extra = buffers.extra(info);
        record.name = QByteArrayView(name);
        record.extra = QByteArrayView(extra);
        record.flags = quint32(info.flag);
        record.method = quint16(info.compression_method);
        record.uncompressedSize = info.uncompressed_size;
        record.position = position;
        listing.add(&record, 1, ordinal);
    }
    if (d->zip.getZipError() != UNZ_OK)
        throw Error(zipErrorText(QStringLiteral("The archive directory could not be read"), d->zip.getZipError()));
    listing.finish();
}

ImportArchive::~ImportArchive() = default;

std::unique_ptr<QIODevice> ImportArchive::openEntry(const Entry &entry)
{
    return openEntry(entry, false);
}

void ImportArchive::moveTo(const Entry &entry)
{
    // QuaZip opens "the current file" only once it has one; the saved
    // position then moves straight to the entry's record.
    const bool known = entry.fileIndex >= 0 && size_t(entry.fileIndex) < d->positions.size()
        && m_files.at(entry.fileIndex).ordinal == entry.ordinal;
    int rc = UNZ_PARAMERROR;
    if (known && d->zip.goToFirstFile())
        rc = unzGoToFilePos64(d->zip.getUnzFile(), &d->positions[size_t(entry.fileIndex)]);
    if (rc != UNZ_OK)
        throw Error(zipErrorText(QStringLiteral("The archive entry %1 could not be found").arg(entry.name),
                                 rc == UNZ_PARAMERROR ? d->zip.getZipError() : rc));
}

std::optional<QByteArray> ImportArchive::readStoredEntry(const Entry &entry)
{
    if (!d->file || !d->file->readsAt())
        return std::nullopt;
    checkReadable(entry);
    moveTo(entry);
    const std::unique_ptr<StoredEntryDevice> stored = d->openStored(entry.name, false);
    if (!stored)
        return std::nullopt;
    // Where the device would fail a read (a cut file), it is left to fail.
    const qint64 start = stored->start();
    const qint64 size = stored->size();
    const qint64 fileSize = d->file->size();
    if (start > fileSize || size > fileSize - start || size > qint64(std::numeric_limits<qsizetype>::max() / 2))
        return std::nullopt;
    QByteArray bytes = importing::takeDocumentMemory(qsizetype(size));
    // Pieces large enough that a read costs far more than starting it, and
    // enough of them for every thread of the pool.
    const qint64 piece = std::max<qint64>(qint64(256) * 1024, size / (2 * qint64(std::max(1, workerThreadCount()))));
    std::atomic_bool failed{false};
    char *const into = bytes.data();
    const ReadAheadFile &file = *d->file;
    parallelSlices(size, piece, [&](qsizetype from, qsizetype to) {
        if (!failed.load(std::memory_order_relaxed) && !file.readAt(start + from, into + from, to - from))
            failed.store(true, std::memory_order_relaxed);
    });
    if (failed.load())
        return std::nullopt;
    return bytes;
}

std::unique_ptr<QIODevice> ImportArchive::openEntry(const Entry &entry, bool sumCrc)
{
    checkReadable(entry);
    moveTo(entry);
    if (std::unique_ptr<StoredEntryDevice> stored = d->openStored(entry.name, sumCrc))
        return stored;
    auto file = std::make_unique<QuaZipFile>(&d->zip);
    if (!file->open(QIODevice::ReadOnly))
        throw Error(zipErrorText(QStringLiteral("The archive entry %1 could not be opened").arg(entry.name),
                                 file->getZipError()));
    return file;
}

QByteArray ImportArchive::readEntry(const Entry &entry, qint64 maxBytes)
{
    std::unique_ptr<QIODevice> device = openEntry(entry, true);
    QByteArray content;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = device->read(buffer, sizeof buffer);
        if (n < 0)
            throw Error(QStringLiteral("The archive entry %1 could not be read.").arg(entry.name));
        if (n == 0)
            break;
        if (content.size() + n > maxBytes)
            throw Error(QStringLiteral("The archive entry %1 is larger than %2.")
                            .arg(entry.name, importLimitText(maxBytes)));
        content.append(buffer, n);
    }
    int rc = UNZ_OK;
    if (auto *stored = dynamic_cast<StoredEntryDevice *>(device.get())) {
        rc = stored->crcMatches() ? UNZ_OK : UNZ_CRCERROR;
    } else {
        auto *file = static_cast<QuaZipFile *>(device.get());
        file->close();
        rc = file->getZipError();
    }
    if (rc != UNZ_OK)
        throw Error(zipErrorText(QStringLiteral("The archive entry %1 is damaged").arg(entry.name), rc));
    return content;
}

} // namespace ostrel
