#include "import_fixtures.h"
#include "import/analysis/import_archive.h"
#include "import/analysis/read_ahead_file.h"

#include <gtest/gtest.h>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <QFileInfo>
#include <QTemporaryDir>

using namespace ostrel;

namespace {
QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xFF);
    return bytes;
}
} // namespace

// Seeks and reads of every kind against the file's bytes, with a window
// small enough that reads start inside it, run past its end, straddle two
// windows or are larger than one.
TEST(ReadAheadFile, ReadsWhatTheFileHoldsWherePositionsAndSizesFall)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    const QByteArray content = patterned(10000);
    test::writeFile(path, content);

    ReadAheadFile file(path, 1000);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), content.size());
    const struct
    {
        qint64 seekTo; // -1: go on from where the last read ended
        qint64 size;
    } reads[] = {
        {0, 10},     {-1, 46},   {-1, 990},  // past the first window
        {5, 20},     {999, 2},   {1000, 1},  // back into it; its last byte; the next one's first
        {2500, 3000}, {-1, 10},             // larger than a window, then on
        {9990, 100}, {-1, 5},   {10000, 1}, // the end: short, then nothing
        {4000, 1000}, {4500, 10}, {3999, 3}, // exactly a window; inside it; across its start
    };
    qint64 at = 0;
    for (const auto &r : reads) {
        SCOPED_TRACE(QStringLiteral("seek %1, read %2").arg(r.seekTo).arg(r.size).toStdString());
        if (r.seekTo >= 0) {
            ASSERT_TRUE(file.seek(r.seekTo));
            at = r.seekTo;
        }
        EXPECT_EQ(file.pos(), at);
        const QByteArray got = file.read(r.size);
        EXPECT_EQ(got, content.mid(at, r.size));
        at += got.size();
        EXPECT_EQ(file.pos(), at);
    }
    EXPECT_FALSE(file.open(QIODevice::ReadWrite));
}

// An archive read through the device, its directory and every entry's
// bytes, with a window smaller than the records it holds.
TEST(ReadAheadFile, ArchiveEntriesReadThroughSmallWindows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    QList<std::pair<QString, QByteArray>> entries;
    for (int i = 0; i < 40; ++i)
        entries.append({QStringLiteral("folder/with a long name/entry_%1.jpg").arg(i), patterned(i * 97 + 1)});
    entries.append({QStringLiteral("doc.kml"), patterned(300000)});
    test::writeZip(path, entries);

    for (const qint64 window : {512, 4096, 65536}) {
        SCOPED_TRACE(window);
        ReadAheadFile file(path, window);
        QuaZip zip(&file);
        ASSERT_TRUE(zip.open(QuaZip::mdUnzip));
        int seen = 0;
        for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile(), ++seen) {
            const auto &[name, data] = entries.at(seen);
            EXPECT_EQ(zip.getCurrentFileName(), name);
            QuaZipFile entry(&zip);
            ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
            EXPECT_EQ(entry.readAll(), data);
            entry.close();
            EXPECT_EQ(entry.getZipError(), UNZ_OK); // the CRC held
        }
        EXPECT_EQ(seen, entries.size());
    }
}

// Extracting every entry alternates between the directory at the end of the
// file and each entry's data: with a window for each walk the file is read
// in windows, not once or twice per entry.
TEST(ReadAheadFile, ExtractingEntriesReadsTheFileAboutOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photos.zip"));
    QList<test::ZipEntry> entries;
    for (int i = 0; i < 400; ++i)
        entries.append({QStringLiteral("files/IMG_%1.jpg").arg(i).toUtf8(), patterned(500 + i)});
    test::writeRawZip(path, entries);
    const qint64 fileSize = QFileInfo(path).size();
    constexpr qint64 window = 16 * 1024;

    ReadAheadFile file(path, window);
    QuaZip zip(&file);
    ASSERT_TRUE(zip.open(QuaZip::mdUnzip));
    int seen = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile(), ++seen) {
        QuaZipFile entry(&zip);
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        EXPECT_EQ(entry.readAll(), entries.at(seen).data);
    }
    EXPECT_EQ(seen, entries.size());
    // Each window's worth read once or twice (the searches for the
    // directory's end walk back from the end of the file twice), not once
    // or twice for each of the 400 entries.
    EXPECT_LE(file.fileReads(), 2 * (fileSize / window) + 16) << "file of " << fileSize << " bytes";
}
