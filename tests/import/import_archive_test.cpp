#include "import_fixtures.h"
#include "test_support.h"

#include "common/error.h"
#include "import/analysis/document_memory.h"
#include "import/analysis/import_archive.h"
#include "import/analysis/zip_directory.h"

#include <gtest/gtest.h>

#include <quazip/quacrc32.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <optional>

using namespace ostrel;
using namespace ostrel::test;

namespace {
void put16(QByteArray &out, quint32 v)
{
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
void put32(QByteArray &out, quint32 v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put64(QByteArray &out, quint64 v)
{
    put32(out, quint32(v));
    put32(out, quint32(v >> 32));
}

// One stored entry of an archive laid out byte by byte.
struct Record
{
    QByteArray name;
    QByteArray data;
    quint16 flags = 0;
    QByteArray extra;   // of the directory record
    QByteArray comment; // of the directory record
    // Sizes and offset written as 0xFFFFFFFF with the real ones in a Zip64
    // extra field, as for an entry past 4 GB.
    bool zip64Fields = false;
    std::optional<quint32> declaredSize; // uncompressed size in the directory
    QByteArray localExtra; // of the local header, after any Zip64 field there
};

// How the archive around the records is laid out, and what is done to it.
struct Layout
{
    QList<Record> records;
    QByteArray prefix;               // bytes before the archive (a self-extractor)
    bool offsetsCountPrefix = false; // the offsets are of the whole file, as `zip -A` leaves them
    bool zip64End = false;           // a Zip64 end record and its locator
    std::optional<quint64> count;    // entries the end record claims
    QByteArray comment;              // of the archive
    std::function<void(QByteArray &)> damage;
};

QByteArray unicodePathField(const QByteArray &storedName, const QByteArray &utf8, bool stale = false)
{
    QuaCrc32 crc;
    QByteArray field;
    put16(field, 0x7075);
    put16(field, quint32(5 + utf8.size()));
    field.append(char(1));
    put32(field, crc.calculate(storedName) ^ (stale ? 1u : 0u));
    return field + utf8;
}

QByteArray zip64Field(quint64 uncompressed, quint64 compressed, std::optional<quint64> offset)
{
    QByteArray field;
    put16(field, 0x0001);
    put16(field, offset ? 24 : 16);
    put64(field, uncompressed);
    put64(field, compressed);
    if (offset)
        put64(field, *offset);
    return field;
}

QByteArray build(const Layout &layout)
{
    QByteArray body;
    QByteArray central;
    const quint64 base = layout.offsetsCountPrefix ? quint64(layout.prefix.size()) : 0;
    for (const Record &r : layout.records) {
        QuaCrc32 crc32;
        const quint32 crc = crc32.calculate(r.data);
        const quint64 offset = base + quint64(body.size());
        const quint32 size = quint32(r.data.size());
        const quint32 big = 0xFFFFFFFFu;
        const QByteArray localExtra =
            (r.zip64Fields ? zip64Field(size, size, std::nullopt) : QByteArray()) + r.localExtra;
        QByteArray h;
        put32(h, 0x04034b50);
        put16(h, r.zip64Fields ? 45 : 20);
        put16(h, r.flags);
        put16(h, 0);
        put16(h, 0);
        put16(h, 0x21);
        put32(h, crc);
        put32(h, r.zip64Fields ? big : size);
        put32(h, r.zip64Fields ? big : size);
        put16(h, quint32(r.name.size()));
        put16(h, quint32(localExtra.size()));
        body.append(h).append(r.name).append(localExtra).append(r.data);

        const QByteArray extra = (r.zip64Fields ? zip64Field(size, size, offset) : QByteArray()) + r.extra;
        QByteArray c;
        put32(c, 0x02014b50);
        put16(c, r.zip64Fields ? 45 : 20);
        put16(c, r.zip64Fields ? 45 : 20);
        put16(c, r.flags);
        put16(c, 0);
        put16(c, 0);
        put16(c, 0x21);
        put32(c, crc);
        put32(c, r.zip64Fields ? big : size);
        put32(c, r.zip64Fields ? big : r.declaredSize.value_or(size));
        put16(c, quint32(r.name.size()));
        put16(c, quint32(extra.size()));
        put16(c, quint32(r.comment.size()));
        put16(c, 0);
        put16(c, 0);
        put32(c, 0);
        put32(c, r.zip64Fields ? big : quint32(offset));
        central.append(c).append(r.name).append(extra).append(r.comment);
    }
    const quint64 count = layout.count.value_or(quint64(layout.records.size()));
    const quint64 centralOffset = base + quint64(body.size());
    body.append(central);
    QByteArray end;
    if (layout.zip64End) {
        const quint64 zip64End = base + quint64(body.size());
        put32(end, 0x06064b50);
        put64(end, 44);
        put16(end, 45);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, quint64(central.size()));
        put64(end, centralOffset);
        put32(end, 0x07064b50);
        put32(end, 0);
        put64(end, zip64End);
        put32(end, 1);
    }
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, layout.zip64End ? 0xFFFF : quint32(count));
    put16(end, layout.zip64End ? 0xFFFF : quint32(count));
    put32(end, layout.zip64End ? 0xFFFFFFFFu : quint32(central.size()));
    put32(end, layout.zip64End ? 0xFFFFFFFFu : quint32(centralOffset));
    put16(end, quint32(layout.comment.size()));
    QByteArray out = layout.prefix + body + end + layout.comment;
    if (layout.damage)
        layout.damage(out);
    return out;
}

QList<Record> someRecords()
{
    QList<Record> records;
    records << Record{"doc.kml", "<kml/>"};
    records << Record{"files/", {}};
    records << Record{"files\\old\\", {}};
    records << Record{"files/IMG_0001.jpg", "jpeg one"};
    records << Record{"files/caf\x82.jpg", "cp437"};
    records << Record{"files/\xc3\xa9t\xc3\xa9.jpg", "utf-8", 0x0800};
    records << Record{"files/\x8e.jpg", "unicode path", 0, unicodePathField("files/\x8e.jpg", "files/\xc3\xa4.jpg")};
    records << Record{"files/\x8f.jpg", "stale unicode path", 0,
                      unicodePathField("files/\x8f.jpg", "files/\xc3\xa5.jpg", true)};
    QByteArray timestamp;
    put16(timestamp, 0x5455);
    put16(timestamp, 5);
    timestamp.append(char(1)).append("\x10\x20\x30\x40", 4);
    records << Record{"notes.txt", "with a time and a comment", 0, timestamp, "a comment"};
    return records;
}

// What QuaZip's own walk gives, record by record, and how it ends.
struct WalkedRecord
{
    QByteArray name;
    QByteArray extra;
    quint32 flags = 0;
    quint64 uncompressedSize = 0;
    quint64 position = 0;
    quint64 number = 0;
    bool operator==(const WalkedRecord &) const = default;
};

struct Walk
{
    bool opened = false;
    QList<WalkedRecord> records;
    int end = UNZ_OK; // what stopped the walk short of the end of the list
};

// A fresh device on the archive for each reader: QuaZip closes the device it
// opened when it is done.
using OpenDevice = std::function<std::unique_ptr<QIODevice>()>;

// An archive's bytes opened as a buffer, and its file on disk.
OpenDevice openBuffer(const QByteArray &bytes)
{
    return [bytes] {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(bytes);
        return std::unique_ptr<QIODevice>(std::move(buffer));
    };
}

OpenDevice openFile(const QString &path)
{
    return [path] { return std::unique_ptr<QIODevice>(std::make_unique<QFile>(path)); };
}

Walk walkWithQuaZip(const OpenDevice &open)
{
    Walk walk;
    const std::unique_ptr<QIODevice> device = open();
    QuaZip zip(device.get());
    walk.opened = zip.open(QuaZip::mdUnzip);
    if (!walk.opened)
        return walk;
    EntryRecordBuffers buffers;
    for (bool more = zip.goToFirstFile(); more && walk.records.size() < 200000; more = zip.goToNextFile()) {
        unz_file_info64 info{};
        if (const int rc = buffers.readCurrent(zip.getUnzFile(), info); rc != UNZ_OK) {
            walk.end = rc;
            return walk;
        }
        unz64_file_pos position{};
        EXPECT_EQ(unzGetFilePos64(zip.getUnzFile(), &position), UNZ_OK);
        const QByteArray name = buffers.name(info);
        const QByteArray extra = buffers.extra(info);
        walk.records << WalkedRecord{QByteArray(name.constData(), name.size()),
                                     QByteArray(extra.constData(), extra.size()), quint32(info.flag),
                                     info.uncompressed_size, position.pos_in_zip_directory, position.num_of_file};
    }
    walk.end = zip.getZipError();
    return walk;
}

// The records the in-memory reader gives, or nothing when it leaves the
// directory to QuaZip.
std::optional<QList<WalkedRecord>> readInMemory(const OpenDevice &open,
                                                qint64 maxRecords = ImportLimits{}.maxEntryCount)
{
    const std::unique_ptr<QIODevice> device = open();
    QuaZip zip(device.get());
    if (!zip.open(QuaZip::mdUnzip))
        return std::nullopt;
    QList<WalkedRecord> records;
    const bool read = readZipDirectory(zip, maxRecords, [&](const ZipDirectoryRecord &r) {
        records << WalkedRecord{r.name.toByteArray(), r.extra.toByteArray(), r.flags, r.uncompressedSize,
                                r.position.pos_in_zip_directory, r.position.num_of_file};
    });
    if (!read)
        return std::nullopt;
    return records;
}

// An entry's bytes as QuaZip reads them at the walked position, or "failed".
QByteArray readWithQuaZip(const OpenDevice &open, const WalkedRecord &record)
{
    const std::unique_ptr<QIODevice> device = open();
    QuaZip zip(device.get());
    if (!zip.open(QuaZip::mdUnzip) || !zip.goToFirstFile())
        return "failed";
    unz64_file_pos position{record.position, record.number};
    if (unzGoToFilePos64(zip.getUnzFile(), &position) != UNZ_OK)
        return "failed";
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly))
        return "failed";
    QByteArray content;
    char buffer[4096];
    for (qint64 n; (n = file.read(buffer, sizeof buffer)) > 0;) {
        content.append(buffer, n);
        if (content.size() > 1024 * 1024)
            return "failed";
    }
    file.close();
    return file.getZipError() == UNZ_OK ? content : QByteArray("failed");
}

struct ArchiveCase
{
    const char *what;
    Layout layout;
    bool inMemory;      // the reader vouches for the directory (else QuaZip walks it)
    QString error;      // what opening the archive says; empty: it opens
    ImportLimits limits = {};
    // What it says from a device that refuses to seek past its end (a
    // buffer), where QuaZip fails on reads a file allows.
    std::optional<QString> bufferError = std::nullopt;
};

QList<ArchiveCase> archiveCases()
{
    const QByteArray sfx = QByteArray("MZ") + QByteArray(998, '\x90');
    QList<Record> manyWithComments;
    for (int i = 0; i < 40; ++i)
        manyWithComments << Record{"files/IMG_" + QByteArray::number(i) + ".jpg", QByteArray::number(i), 0,
                                   QByteArray(), QByteArray(40000 + i, char('a' + i % 26))};
    // Records QuaZip reads itself among them, before and after a piece's end.
    QList<Record> manyWithZip64Fields = manyWithComments;
    for (const int i : {0, 10, 24, 25, 26, 39})
        manyWithZip64Fields[i].zip64Fields = true;
    QList<Record> largestRecords = someRecords();
    QByteArray filler;
    put16(filler, 0xCAFE);
    put16(filler, 0xFFFF - 4);
    filler.append(QByteArray(0xFFFF - 4, 'x'));
    largestRecords << Record{QByteArray(0xFFFF, 'n'), "longest name", 0, filler, QByteArray(0xFFFF, 'c')};
    largestRecords << Record{"after.txt", "after the largest record"};
    QList<Record> zip64Fields = someRecords();
    zip64Fields[3].zip64Fields = true;
    zip64Fields[8].zip64Fields = true;
    QList<Record> zip64FieldNotNeeded = someRecords();
    zip64FieldNotNeeded[3].extra = zip64Field(8, 8, std::nullopt) + zip64FieldNotNeeded[3].extra;
    QList<Record> brokenExtra = someRecords();
    brokenExtra[4].extra = QByteArray("\x55\x54\x40\x00\x01", 5); // a field longer than the extra field
    QList<Record> shortExtra = someRecords();
    shortExtra[4].extra = QByteArray("\x55\x54", 2);
    QList<Record> declaredHuge = someRecords();
    declaredHuge[3].declaredSize = 0xFFFFFFF0u;
    QList<Record> hugeMapFile = someRecords();
    hugeMapFile[0].declaredSize = 0x7FFFFFFFu;
    // Bytes written over the last directory record, `at` bytes into it.
    const auto overwriteLastRecord = [](qsizetype at, QByteArray bytes) {
        return [at, bytes](QByteArray &out) {
            out.replace(out.lastIndexOf(QByteArray("PK\x01\x02")) + at, bytes.size(), bytes);
        };
    };

    // A copy of the end record as the archive's comment: QuaZip takes the
    // last one, and the directory is not where that one says.
    const auto repeatEndRecord = [](QByteArray &out) {
        const QByteArray end = out.right(22);
        out.chop(2);
        put16(out, 22);
        out.append(end);
    };
    ImportLimits fewEntries;
    fewEntries.maxEntryCount = 5;
    ImportLimits smallEntries;
    smallEntries.maxEntryBytes = 1024 * 1024 * 1024;
    ImportLimits smallTotal;
    smallTotal.maxTotalBytes = 40;
    const QString unreadable = QStringLiteral(
        "The archive directory could not be read: the file is not a ZIP archive, or it is damaged or cut short.");
    const QString unreadableRecord =
        QStringLiteral("The archive directory could not be read: the file could not be read.");
    const QString unopenable = QStringLiteral(
        "The archive could not be opened: the file is not a ZIP archive, or it is damaged or cut short.");

    return {
        {"names in CP437, UTF-8 and Info-ZIP Unicode Path fields, folders, comments", {someRecords()}, true, {}},
        {"one entry", {{Record{"doc.kml", "<kml/>"}}}, true, {}},
        {"an archive comment", {someRecords(), {}, false, false, {}, "made by hand"}, true, {}},
        {"bytes before the archive, offsets of the archive alone", {someRecords(), sfx}, true, {}},
        {"bytes before the archive, offsets of the whole file", {someRecords(), sfx, true}, true, {}},
        {"a Zip64 end record", {someRecords(), {}, false, true}, true, {}},
        {"a Zip64 end record after bytes of a self-extractor", {someRecords(), sfx, true, true}, true, {}},
        {"a Zip64 end record that points into the self-extractor", {someRecords(), sfx, false, true}, false,
         unopenable},
        {"Zip64 extra fields with the sizes and offsets", {zip64Fields}, true, {}},
        {"a Zip64 extra field that is not needed", {zip64FieldNotNeeded}, true, {}},
        {"an extra field that runs past its end", {brokenExtra}, true, {}},
        {"an extra field too short for a field header", {shortExtra}, true, {}, {}, unreadableRecord},
        {"records that span pieces of the directory", {manyWithComments}, true, {}},
        {"records that span pieces, some with Zip64 fields", {manyWithZip64Fields}, true, {}},
        {"the largest record there can be", {largestRecords}, true, {}},
        {"a photo declared at almost 4 GB", {declaredHuge}, true, {}},
        {"fewer entries claimed than recorded", {someRecords(), {}, false, false, 4}, true, {}},
        {"more entries claimed than recorded", {someRecords(), {}, false, false, 10}, false, unreadable},
        {"0xFFFF entries claimed", {someRecords(), {}, false, false, 0xFFFF}, false, unreadable},
        {"no entries", {{}}, false, QStringLiteral("The archive is empty: it holds no files.")},
        {"no entries claimed", {someRecords(), {}, false, false, 0}, false, unreadable},
        {"an end record repeated in the archive comment", {someRecords(), {}, false, false, {}, {}, repeatEndRecord},
         false,
         unreadable},
        {"a Zip64 locator signature in the archive comment",
         {someRecords(), {}, false, false, {}, QByteArray("PK\x06\x07") + QByteArray(16, '\0')},
         true,
         {}},
        {"a damaged local header", {someRecords(), {}, false, false, {}, {}, [](QByteArray &out) { out[3] = 5; }},
         true,
         {}},
        {"a damaged record signature",
         {someRecords(), {}, false, false, {}, {}, overwriteLastRecord(0, "PK\x01\x03")},
         false,
         unreadable},
        {"the last name runs into the end record",
         {someRecords(), {}, false, false, {}, {}, overwriteLastRecord(28, QByteArray("\x20\x00", 2))},
         false,
         {},
         {},
         unreadableRecord},
        {"cut in the directory", {someRecords(), {}, false, false, {}, {}, [](QByteArray &out) { out.chop(60); }},
         false,
         unopenable},
        {"not an archive", {{}, {}, false, false, {}, {}, [](QByteArray &out) { out = "plain text, not a zip"; }},
         false,
         unopenable},
        {"more entries than the limit", {someRecords()}, false,
         QStringLiteral("The archive holds more than 5 entries."), fewEntries},
        {"a map data file over the entry limit", {hugeMapFile}, true,
         QStringLiteral("The archive entry doc.kml is larger than 1 GB."), smallEntries},
        {"files adding up to more than the total", {someRecords()}, true,
         QStringLiteral("The archive's files add up to more than 40 bytes."), smallTotal},
    };
}

// Where two lists first differ, in words; empty when they are the same.
template<typename T, typename Describe>
std::string firstDifference(const QList<T> &ours, const QList<T> &expected, Describe describe)
{
    for (qsizetype i = 0; i < qMin(ours.size(), expected.size()); ++i) {
        if (describe(ours.at(i)) != describe(expected.at(i)))
            return "at " + std::to_string(i) + ": " + describe(ours.at(i)) + " instead of " + describe(expected.at(i));
    }
    if (ours.size() != expected.size())
        return std::to_string(ours.size()) + " instead of " + std::to_string(expected.size());
    return {};
}

std::string describeEntry(const ImportArchive::Entry &e)
{
    return QStringLiteral("%1 | %2 bytes | record %3 | file %4")
        .arg(e.name)
        .arg(e.uncompressedSize)
        .arg(e.ordinal)
        .arg(e.fileIndex)
        .toStdString();
}

std::string describeRecord(const WalkedRecord &r)
{
    return (QByteArray("name ") + r.name.left(80).toHex() + " extra " + r.extra.left(80).toHex() + " flags "
            + QByteArray::number(r.flags) + " size " + QByteArray::number(r.uncompressedSize) + " at "
            + QByteArray::number(r.position) + " number " + QByteArray::number(r.number) + " ("
            + QByteArray::number(r.name.size()) + "/" + QByteArray::number(r.extra.size()) + " bytes)")
        .toStdString();
}

std::string listingDifference(const QList<ImportArchive::Entry> &ours, const QList<ImportArchive::Entry> &expected)
{
    return firstDifference(ours, expected, describeEntry);
}

std::string recordDifference(const QList<WalkedRecord> &ours, const QList<WalkedRecord> &expected)
{
    return firstDifference(ours, expected, describeRecord);
}

QString sharedRealDataDir()
{
    if (qEnvironmentVariableIsEmpty("OSTREL_TEST_SOURCE_DIR"))
        qputenv("OSTREL_TEST_SOURCE_DIR", OSTREL_IMPORT_SOURCE_DIR);
    return realTestDataDir();
}

// The listing ImportArchive must give for what QuaZip walked: every record's
// name decoded, folders left out.
QList<ImportArchive::Entry> listingOf(const Walk &walk)
{
    QList<ImportArchive::Entry> files;
    int ordinal = 0;
    for (const WalkedRecord &r : walk.records) {
        const QString name = ImportArchive::decodeEntryName(r.name, r.flags, r.extra);
        if (!name.endsWith(QLatin1Char('/')) && !name.endsWith(QLatin1Char('\\')))
            files << ImportArchive::Entry{name, qint64(qMin<quint64>(r.uncompressedSize, quint64(INT64_MAX))), ordinal,
                                          int(files.size())};
        ++ordinal;
    }
    return files;
}

// Every entry of `archive` reads as QuaZip reads it where its walk found it.
void expectSameContent(ImportArchive &archive, const OpenDevice &open, const Walk &walk)
{
    for (const ImportArchive::Entry &entry : archive.files()) {
        SCOPED_TRACE(entry.name.toStdString());
        QByteArray ours;
        try {
            ours = archive.readEntry(entry, 1024 * 1024);
        } catch (const Error &) {
            ours = "failed";
        }
        EXPECT_EQ(ours, readWithQuaZip(open, walk.records.at(entry.ordinal)));
    }
}
} // namespace

// The directory read in memory gives what QuaZip's walk gives, record by
// record, or leaves the archive to that walk; either way the archive lists,
// opens and refuses exactly as QuaZip's walk makes it.
TEST(ImportArchive, DirectoryReadInMemoryListsWhatQuaZipWalks)
{
    QTemporaryDir dir;
    for (const ArchiveCase &c : archiveCases()) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = build(c.layout);
        const QString path = dir.filePath(QStringLiteral("case.zip"));
        writeFile(path, bytes);
        const OpenDevice inMemory = openBuffer(bytes);
        const OpenDevice inFile = openFile(path);
        for (const bool buffer : {true, false}) {
            SCOPED_TRACE(buffer ? "from a buffer" : "from a file");
            const OpenDevice &open = buffer ? inMemory : inFile;
            const QString expectedError = buffer ? c.bufferError.value_or(c.error) : c.error;
            const Walk walk = walkWithQuaZip(open);
            const std::optional<QList<WalkedRecord>> records = readInMemory(open, c.limits.maxEntryCount);
            EXPECT_EQ(records.has_value(), c.inMemory && expectedError == c.error);
            if (records) {
                EXPECT_EQ(walk.end, UNZ_OK);
                EXPECT_EQ(recordDifference(*records, walk.records), "");
            }
            QString error;
            try {
                const std::unique_ptr<QIODevice> device = open();
                ImportArchive archive(device.get(), c.limits);
                EXPECT_EQ(listingDifference(archive.files(), listingOf(walk)), "");
                expectSameContent(archive, open, walk);
            } catch (const Error &e) {
                error = e.message();
            }
            EXPECT_EQ(error, expectedError);
        }
        // By path, through the read-ahead file.
        QString error;
        try {
            ImportArchive archive(path, c.limits);
            EXPECT_EQ(listingDifference(archive.files(), listingOf(walkWithQuaZip(inFile))), "");
            expectSameContent(archive, inFile, walkWithQuaZip(inFile));
        } catch (const Error &e) {
            error = e.message();
        }
        EXPECT_EQ(error, c.error);
    }
}

// Archives written by other tools and by QuaZip itself (deflated entries,
// data descriptors) and the many-entry directories of the benchmarks.
TEST(ImportArchive, DirectoryReadInMemoryMatchesQuaZipOnWrittenArchives)
{
    QTemporaryDir dir;
    QStringList paths;
    const QString deflated = dir.filePath(QStringLiteral("deflated.kmz"));
    writeZip(deflated, {{QStringLiteral("doc.kml"), kmlDocument(QString())},
                        {QStringLiteral("files/Ä photo.jpg"), QByteArray(5000, 'j')},
                        {QStringLiteral("files/empty.jpg"), QByteArray()}});
    paths << deflated;
    const QString overlapping = dir.filePath(QStringLiteral("overlapping.zip"));
    writeOverlappingZip(overlapping, 300, 1024);
    paths << overlapping;
    QList<Record> many;
    for (int i = 0; i < 70000; ++i)
        many << Record{"files/IMG_" + QByteArray::number(i) + ".jpg", QByteArray::number(i)};
    const QString zip64 = dir.filePath(QStringLiteral("many.zip"));
    writeFile(zip64, build(Layout{many, {}, false, true}));
    paths << zip64;
    if (const QString real = sharedRealDataDir(); !real.isEmpty()) {
        for (const QString &name : QDir(real).entryList({QStringLiteral("*.kmz")}, QDir::Files))
            paths << QDir(real).filePath(name);
    }
    for (const QString &path : std::as_const(paths)) {
        SCOPED_TRACE(path.toStdString());
        const OpenDevice open = [path] { return std::unique_ptr<QIODevice>(std::make_unique<QFile>(path)); };
        const Walk walk = walkWithQuaZip(open);
        ASSERT_TRUE(walk.opened);
        ASSERT_EQ(walk.end, UNZ_OK);
        const std::optional<QList<WalkedRecord>> records = readInMemory(open);
        ASSERT_TRUE(records.has_value());
        EXPECT_EQ(recordDifference(*records, walk.records), "");
        ImportArchive archive(path, ImportLimits{});
        EXPECT_EQ(listingDifference(archive.files(), listingOf(walk)), "");
        if (path != zip64)
            expectSameContent(archive, open, walk);
    }
}

namespace {
// A file that counts the reads that reach it.
class ReadCountingFile : public QFile
{
public:
    using QFile::QFile;
    qint64 reads = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        ++reads;
        return QFile::readData(data, maxSize);
    }
};
} // namespace

// Reads that reach the file while an archive of `count` photos is opened
// (each archive larger than the end of it that QuaZip searches, so that
// search costs the same for both).
qint64 readsToOpen(const QString &path, int count)
{
    QList<Record> records;
    for (int i = 0; i < count; ++i)
        records << Record{"files/IMG_" + QByteArray::number(i) + ".jpg", QByteArray(2000, char('a' + i % 26))};
    writeFile(path, build(Layout{records}));
    ReadCountingFile file(path);
    ImportArchive archive(&file, ImportLimits{});
    EXPECT_EQ(archive.files().size(), count);
    return file.reads;
}

// Opening an archive reads its directory in a few large reads, however many
// records it holds (QuaZip's walk reads each record on its own: 5,000 more
// reads for 5,000 more records).
TEST(ImportArchive, DirectoryIsReadInAFewLargeReads)
{
    QTemporaryDir dir;
    const qint64 few = readsToOpen(dir.filePath(QStringLiteral("few.kmz")), 50);
    const qint64 many = readsToOpen(dir.filePath(QStringLiteral("many.kmz")), 5000);
    // About 300 KB more directory: a few more pieces of it.
    EXPECT_LT(many - few, 20) << few << " reads for 50 records, " << many << " for 5,000";
}

namespace {
// Bytes that are neither text nor a ZIP signature.
QByteArray entryBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7) % 251);
    return bytes;
}

quint32 readLe16(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) | (quint32(quint8(bytes[at + 1])) << 8);
}

// What a reader got from an entry's device, read in pieces of one size.
struct Streamed
{
    bool opened = false;
    QByteArray bytes;
    bool readFailed = false;
    qint64 size = -1;
    bool sequential = false;
};

void stream(QIODevice &device, qint64 piece, Streamed &out)
{
    out.opened = true;
    out.size = device.size();
    out.sequential = device.isSequential();
    QByteArray buffer(piece, Qt::Uninitialized);
    for (;;) {
        const qint64 n = device.read(buffer.data(), piece);
        if (n < 0) {
            out.readFailed = true;
            return;
        }
        if (n == 0)
            return;
        out.bytes.append(buffer.constData(), n);
    }
}

Streamed streamWithQuaZip(const OpenDevice &open, const WalkedRecord &record, qint64 piece)
{
    Streamed out;
    const std::unique_ptr<QIODevice> device = open();
    QuaZip zip(device.get());
    if (!zip.open(QuaZip::mdUnzip) || !zip.goToFirstFile())
        return out;
    unz64_file_pos position{record.position, record.number};
    if (unzGoToFilePos64(zip.getUnzFile(), &position) != UNZ_OK)
        return out;
    QuaZipFile file(&zip);
    if (file.open(QIODevice::ReadOnly))
        stream(file, piece, out);
    return out;
}

Streamed streamWithArchive(ImportArchive &archive, const ImportArchive::Entry &entry, qint64 piece)
{
    Streamed out;
    try {
        const std::unique_ptr<QIODevice> device = archive.openEntry(entry);
        stream(*device, piece, out);
    } catch (const Error &) {
    }
    return out;
}
} // namespace

namespace {
struct StoredCase
{
    const char *what;
    Layout layout;
    QString readError; // what readEntry says of the first entry; empty: it reads
};

QList<StoredCase> storedCases()
{
    const QByteArray large = entryBytes(600 * 1024); // more than any piece read at once
    QByteArray timestamp;
    put16(timestamp, 0x5455);
    put16(timestamp, 5);
    timestamp.append("\x01\x10\x20\x30\x40", 5);
    QByteArray longerLocal;
    put16(longerLocal, 0xCAFE);
    put16(longerLocal, 300);
    longerLocal.append(QByteArray(300, 'x'));
    // The first entry's local header and the first `kept` bytes of its data
    // copied into the archive comment (made that long) at the file's end,
    // and the directory pointed there: the entry runs past the end.
    const auto cutShort = [](qsizetype kept) {
        return [kept](QByteArray &out) {
            const qsizetype header = 30 + readLe16(out, 26) + readLe16(out, 28);
            const QByteArray moved = out.left(header + kept);
            const qsizetype at = out.size() - moved.size();
            out.replace(at, moved.size(), moved);
            QByteArray offset;
            put32(offset, quint32(at));
            out.replace(out.indexOf(QByteArray("PK\x01\x02")) + 42, 4, offset);
        };
    };
    const auto flipDataByte = [](qsizetype index) {
        return [index](QByteArray &out) {
            const qsizetype data = 30 + readLe16(out, 26) + readLe16(out, 28);
            out[data + index] = char(out[data + index] ^ 0x01);
        };
    };
    const QByteArray sfx = QByteArray("MZ") + QByteArray(3000, '\x90');
    Record zip64{"files/IMG_0002.jpg", entryBytes(70000)};
    zip64.zip64Fields = true;
    Record otherLocalExtra{"files/IMG_0003.jpg", entryBytes(1000), 0, timestamp};
    otherLocalExtra.localExtra = longerLocal;
    Record descriptorFlag{"files/IMG_0004.jpg", entryBytes(5000), 0x08};

    return {
        {"empty, small, large, Zip64 sizes, another local extra field, a data descriptor flag",
         {{Record{"empty.txt", {}}, Record{"doc.kml", "<kml/>"}, Record{"files/IMG_0001.jpg", large}, zip64,
           otherLocalExtra, descriptorFlag}},
         {}},
        {"after bytes of a self-extractor, offsets of the archive alone",
         {{Record{"doc.kml", large}, otherLocalExtra}, sfx}, {}},
        {"after bytes of a self-extractor, offsets of the whole file",
         {{Record{"doc.kml", large}, zip64}, sfx, true}, {}},
        {"a damaged local header signature",
         {{Record{"doc.kml", large}, Record{"b.txt", "b"}}, {}, false, false, {}, {}, [](QByteArray &out) { out[3] = 5; }},
         QStringLiteral("The archive entry doc.kml could not be opened: "
                        "the file is not a ZIP archive, or it is damaged or cut short.")},
        {"data running past the end of the file",
         {{Record{"doc.kml", large}}, {}, false, false, {}, QByteArray(30 + 7 + 1000, ' '), cutShort(1000)},
         QStringLiteral("The archive entry doc.kml could not be read.")},
        {"a small entry running past the end of the file",
         {{Record{"doc.kml", "<kml>a small map</kml>"}}, {}, false, false, {}, QByteArray(30 + 7 + 4, ' '),
          cutShort(4)},
         QStringLiteral("The archive entry doc.kml could not be read.")},
        {"a byte of data changed early",
         {{Record{"doc.kml", large}, Record{"b.txt", "b"}}, {}, false, false, {}, {}, flipDataByte(3)},
         QStringLiteral("The archive entry doc.kml is damaged: its content does not match its checksum.")},
        {"the last byte of data changed",
         {{Record{"doc.kml", large}}, {}, false, false, {}, {}, flipDataByte(large.size() - 1)},
         QStringLiteral("The archive entry doc.kml is damaged: its content does not match its checksum.")},
    };
}
} // namespace

// Entries stored without compression are read straight from the archive
// file; whatever the layout or damage, a reader gets what QuaZip gives: the
// same bytes, the same failures to open and to read (a read that fails may
// have given fewer bytes before it), the same size, and from readEntry the
// same checksum verdict.
TEST(ImportArchive, StoredEntriesReadAsQuaZipReadsThem)
{
    const QList<StoredCase> cases = storedCases();

    QTemporaryDir dir;
    for (const StoredCase &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = build(c.layout);
        const QString path = dir.filePath(QStringLiteral("stored.zip"));
        writeFile(path, bytes);
        const OpenDevice inMemory = openBuffer(bytes);
        const OpenDevice inFile = openFile(path);
        const Walk walk = walkWithQuaZip(inFile);
        ASSERT_TRUE(walk.opened);
        for (const bool byPath : {true, false}) {
            SCOPED_TRACE(byPath ? "by path" : "from a buffer");
            const OpenDevice &open = byPath ? inFile : inMemory;
            const std::unique_ptr<QIODevice> device = byPath ? nullptr : open();
            std::unique_ptr<ImportArchive> archive = byPath ? std::make_unique<ImportArchive>(path, ImportLimits{})
                                                            : std::make_unique<ImportArchive>(device.get(), ImportLimits{});
            ASSERT_EQ(listingDifference(archive->files(), listingOf(walk)), "");
            for (const ImportArchive::Entry &entry : archive->files()) {
                SCOPED_TRACE(entry.name.toStdString());
                const WalkedRecord &record = walk.records.at(entry.ordinal);
                const QByteArray data = c.layout.records.at(entry.ordinal).data;
                for (const qint64 piece : {qint64(1), qint64(4096), qint64(64 * 1024), qint64(256 * 1024)}) {
                    SCOPED_TRACE(piece);
                    const Streamed ours = streamWithArchive(*archive, entry, piece);
                    const Streamed quazip = streamWithQuaZip(open, record, piece);
                    EXPECT_EQ(ours.opened, quazip.opened);
                    EXPECT_EQ(ours.readFailed, quazip.readFailed);
                    EXPECT_EQ(ours.size, quazip.size);
                    EXPECT_EQ(ours.sequential, quazip.sequential);
                    if (!quazip.readFailed) {
                        EXPECT_TRUE(ours.bytes == quazip.bytes);
                    } else {
                        EXPECT_TRUE(ours.bytes.size() < data.size() && data.startsWith(ours.bytes));
                    }
                }
                // Read whole at once (only from a file: from a buffer it is
                // left to the stream), it gives what the stream gives,
                // throws what opening the stream throws, and leaves to the
                // stream what the stream would fail to read.
                {
                    QString openError;
                    try {
                        (void)archive->openEntry(entry);
                    } catch (const Error &e) {
                        openError = e.message();
                    }
                    QString wholeError;
                    std::optional<QByteArray> whole;
                    try {
                        whole = archive->readStoredEntry(entry);
                    } catch (const Error &e) {
                        wholeError = e.message();
                    }
                    EXPECT_EQ(wholeError, byPath ? openError : QString());
                    const Streamed streamed = streamWithQuaZip(open, record, 64 * 1024);
                    EXPECT_TRUE(byPath || !whole);
                    if (whole) {
                        EXPECT_FALSE(streamed.readFailed);
                        EXPECT_TRUE(*whole == streamed.bytes);
                    } else if (byPath && wholeError.isEmpty()) {
                        // Left to the stream: empty, or cut short.
                        EXPECT_TRUE(streamed.readFailed || streamed.bytes.isEmpty());
                    }
                }
                QString error;
                QByteArray content;
                try {
                    content = archive->readEntry(entry, 1024 * 1024);
                } catch (const Error &e) {
                    error = e.message();
                    content = "failed";
                }
                // QuaZip's close forgets a failed read: the reference fails
                // on it as readEntry always did.
                const Streamed whole = streamWithQuaZip(open, record, 64 * 1024);
                EXPECT_TRUE(content == (whole.readFailed ? QByteArray("failed") : readWithQuaZip(open, record)));
                if (entry.ordinal == 0) {
                    EXPECT_EQ(error, c.readError);
                }
            }
        }
    }
}

// Only an entry stored without compression is read whole at once; a
// compressed one is left to the stream, as is any entry of an archive that
// is not opened from a file.
TEST(ImportArchive, OnlyStoredEntriesOfFilesAreReadWholeAtOnce)
{
    QTemporaryDir dir;
    const QByteArray data = entryBytes(300 * 1024);
    const QString deflated = dir.filePath(QStringLiteral("deflated.kmz"));
    writeZip(deflated, {{QStringLiteral("doc.kml"), data}});
    const QString stored = dir.filePath(QStringLiteral("stored.kmz"));
    writeFile(stored, build(Layout{{Record{"doc.kml", data}}}));

    ImportArchive fromDeflated(deflated, ImportLimits{});
    ASSERT_EQ(fromDeflated.files().size(), 1);
    EXPECT_FALSE(fromDeflated.readStoredEntry(fromDeflated.files().first()));

    ImportArchive fromStored(stored, ImportLimits{});
    ASSERT_EQ(fromStored.files().size(), 1);
    const std::optional<QByteArray> whole = fromStored.readStoredEntry(fromStored.files().first());
    ASSERT_TRUE(whole);
    EXPECT_TRUE(*whole == data);

    QFile file(stored);
    ImportArchive fromDevice(&file, ImportLimits{});
    ASSERT_EQ(fromDevice.files().size(), 1);
    EXPECT_FALSE(fromDevice.readStoredEntry(fromDevice.files().first()));
}

// The memory of a document read whole is kept for the next one: what the
// next read gives is exactly its own entry, in the kept block when that is
// large enough.
TEST(ImportArchive, AStoredEntryReadIntoKeptMemoryIsExactlyItsOwnBytes)
{
    using namespace ostrel::importing;
    (void)takeDocumentMemory(1); // whatever an earlier read kept

    QTemporaryDir dir;
    const QByteArray large(700 * 1024, 'L');
    const QByteArray small = entryBytes(300 * 1024);
    const QString largePath = dir.filePath(QStringLiteral("large.kmz"));
    const QString smallPath = dir.filePath(QStringLiteral("small.kmz"));
    writeFile(largePath, build(Layout{{Record{"doc.kml", large}}}));
    writeFile(smallPath, build(Layout{{Record{"doc.kml", small}}}));

    ImportArchive first(largePath, ImportLimits{});
    std::optional<QByteArray> read = first.readStoredEntry(first.files().first());
    ASSERT_TRUE(read);
    const char *const block = read->constData();
    keepDocumentMemory(std::move(*read));

    ImportArchive second(smallPath, ImportLimits{});
    const std::optional<QByteArray> again = second.readStoredEntry(second.files().first());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->constData(), block) << "the kept block is used";
    EXPECT_EQ(again->size(), small.size());
    EXPECT_TRUE(*again == small) << "nothing of the earlier document shows";
}

// What is kept: one block nothing else holds, up to the cap, the larger of two.
TEST(ImportArchive, DocumentMemoryKeepsOneUnsharedBlockUpToItsCap)
{
    using namespace ostrel::importing;
    (void)takeDocumentMemory(1);

    QByteArray held = takeDocumentMemory(4096);
    const QByteArray copy = held; // shared: another holder may still read it
    keepDocumentMemory(std::move(held));
    EXPECT_NE(takeDocumentMemory(10).constData(), copy.constData());

    QByteArray tooLarge(kKeptDocumentBytes + 1, Qt::Uninitialized);
    keepDocumentMemory(std::move(tooLarge));
    EXPECT_TRUE(takeDocumentMemory(1).capacity() < kKeptDocumentBytes);

    QByteArray smaller(1000, 'a');
    QByteArray larger(8000, 'b');
    const char *const largerBlock = larger.constData();
    keepDocumentMemory(std::move(larger));
    keepDocumentMemory(std::move(smaller));
    QByteArray taken = takeDocumentMemory(5000);
    EXPECT_EQ(taken.constData(), largerBlock) << "the larger of two is kept";
    EXPECT_EQ(taken.size(), 5000);
    EXPECT_NE(takeDocumentMemory(100).constData(), largerBlock) << "a block is given once";
}

// A stored entry is read from the file in the pieces its reader asks for
// (QuaZip reads it 16 KB at a time: 64 reads for this one).
TEST(ImportArchive, StoredEntryIsReadInTheReadersPieces)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stored.kmz"));
    const QByteArray data = entryBytes(1024 * 1024);
    writeFile(path, build(Layout{{Record{"doc.kml", data}}}));
    ReadCountingFile file(path);
    ImportArchive archive(&file, ImportLimits{});
    ASSERT_EQ(archive.files().size(), 1);
    const qint64 before = file.reads;
    const std::unique_ptr<QIODevice> device = archive.openEntry(archive.files().first());
    QByteArray content;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (qint64 n; (n = device->read(buffer.data(), buffer.size())) > 0;)
        content.append(buffer.constData(), n);
    EXPECT_TRUE(content == data);
    EXPECT_LT(file.reads - before, 12) << file.reads - before << " reads";
}
