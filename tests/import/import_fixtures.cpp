/*
 * Builds the archives and files the import tests read, either through QuaZip or byte by byte, so
 * that names, flags, offsets and sizes can be set to whatever a test needs. The raw writers lay
 * out, for each entry, a local header and its data. A central record points back to that header's
 * offset, and an end record gives the count, size and offset of the central directory.
 * onRepeatedText feeds timing checks with cached, repeated texts and tunes the process-wide
 * allocator.
 */
#include "import_fixtures.h"

#include <quazip/quacrc32.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <malloc.h>

#include <map>
#include <stdexcept>

namespace ostrel::test {

namespace {
// Writes the low 16 bits low byte first, as ZIP fields are little-endian, so anything above 0xFFFF
// is dropped.
void put16(QByteArray &out, quint32 v)
{
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
// Low half first: 0x12345678 becomes the bytes 78 56 34 12.
void put32(QByteArray &out, quint32 v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
// The header is 30 bytes plus the name and extra field. Both sizes are the real data length,
// because the data is written exactly as given whatever method is claimed.
QByteArray localHeader(const ZipEntry &e, quint32 crc)
{
    QByteArray h;
    put32(h, 0x04034b50);
    put16(h, 20);
    put16(h, e.flags);
    put16(h, e.method);
    put16(h, 0);
    put16(h, 0x21);
    put32(h, crc);
    put32(h, quint32(e.data.size()));
    put32(h, quint32(e.data.size()));
    put16(h, quint32(e.rawName.size()));
    put16(h, quint32(e.extra.size()));
    h.append(e.rawName).append(e.extra);
    return h;
}
// Unlike the local header, the uncompressed size here is `declared`, so a test can make the
// directory claim more, or less, than the stored bytes.
QByteArray centralRecord(const ZipEntry &e, quint32 crc, quint32 offset, quint32 declared)
{
    QByteArray c;
    put32(c, 0x02014b50);
    put16(c, 20);
    put16(c, 20);
    put16(c, e.flags);
    put16(c, e.method);
    put16(c, 0);
    put16(c, 0x21);
    put32(c, crc);
    put32(c, quint32(e.data.size()));
    put32(c, declared);
    put16(c, quint32(e.rawName.size()));
    put16(c, quint32(e.extra.size()));
    put16(c, 0);
    put16(c, 0);
    put16(c, 0);
    put32(c, 0);
    put32(c, offset);
    c.append(e.rawName).append(e.extra);
    return c;
}
// The entry count goes in both the disk and total fields, and only its low 16 bits are kept.
QByteArray endRecord(int count, qsizetype centralSize, qsizetype centralOffset)
{
    QByteArray end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, quint32(count));
    put16(end, quint32(count));
    put32(end, quint32(centralSize));
    put32(end, quint32(centralOffset));
    put16(end, 0);
    return end;
}
} // namespace

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write fixture");
}

void writeRawZip(const QString &path, const QList<ZipEntry> &entries)
{
    QByteArray body;
    QByteArray central;
    for (const ZipEntry &e : entries) {
        QuaCrc32 crc32;
        const quint32 crc = crc32.calculate(e.data);
        // Each header's offset is taken before it is appended. With a 10-byte name, no extra field
        // and 5 data bytes, the second entry starts at 30 + 10 + 5 = 45.
        const auto offset = quint32(body.size());
        body.append(localHeader(e, crc)).append(e.data);
        central.append(centralRecord(e, crc, offset, quint32(e.declaredSize < 0 ? e.data.size() : e.declaredSize)));
    }
    // The central directory starts right after the last entry's data, and the end record must give
    // exactly this offset and size.
    const qsizetype centralOffset = body.size();
    body.append(central).append(endRecord(int(entries.size()), central.size(), centralOffset));
    writeFile(path, body);
}

// Only one copy of the 16 bytes is stored, yet `count` directory records, named part0.bin,
// part1.bin and so on, all point at offset 0. Each claims `declaredSize`, truncated to 32 bits, so
// the archive claims about count × declaredSize bytes.
void writeOverlappingZip(const QString &path, int count, qint64 declaredSize)
{
    ZipEntry e{"kernel.bin", QByteArray(16, 'x')};
    QuaCrc32 crc32;
    const quint32 crc = crc32.calculate(e.data);
    QByteArray body = localHeader(e, crc) + e.data;
    QByteArray central;
    for (int i = 0; i < count; ++i) {
        ZipEntry named = e;
        named.rawName = "part" + QByteArray::number(i) + ".bin";
        central.append(centralRecord(named, crc, 0, quint32(declaredSize)));
    }
    const qsizetype centralOffset = body.size();
    body.append(central).append(endRecord(count, central.size(), centralOffset));
    writeFile(path, body);
}

void writeZip(const QString &path, const QList<std::pair<QString, QByteArray>> &entries)
{
    // Creates the parent folder first, so a fixture can be placed in a subfolder that doesn't
    // exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QuaZip zip(path);
    zip.setUtf8Enabled(true);
    // Any failure to create the archive or write an entry throws, so a test never goes on with a
    // half-written fixture.
    if (!zip.open(QuaZip::mdCreate))
        throw std::runtime_error("cannot create zip fixture");
    for (const auto &[name, data] : entries) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)) || file.write(data) != data.size())
            throw std::runtime_error("cannot write zip entry");
        file.close();
    }
    zip.close();
}

QByteArray kmlDocument(const QString &body)
{
    // The text is encoded as UTF-8 to match the encoding the XML declaration names.
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>")
            + body + QStringLiteral("</Document></kml>"))
        .toUtf8();
}

// mallopt changes glibc's settings for the whole process, not just for this function, and they
// stay in force after the returned function is gone.
std::function<void(int)> onRepeatedText(const QString &unit, const QString &tail,
                                        std::function<void(const QString &)> work)
{
    // Large blocks from the heap rather than fresh mappings, and no trimming
    // of the heap's top: both sizes then run on memory touched before.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    // The captured map makes the lambda stateful, so repeated calls with the same n reuse one
    // text. With unit "ab", tail "!" and n = 3, the text is "ababab!". Every text built stays
    // alive until the returned function is destroyed.
    return [unit, tail, work = std::move(work), texts = std::map<int, QString>()](int n) mutable {
        auto it = texts.find(n);
        if (it == texts.end())
            it = texts.emplace(n, unit.repeated(n) + tail).first;
        work(it->second);
    };
}

} // namespace ostrel::test
