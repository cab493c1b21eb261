// Export files as the file system sees them: streamed in bounded chunks,
// written through recognisable temporary files, named within the file
// system's limit, failing with the operating system's reason; and the DXF
// grid of pins on both sides of the 180th meridian.
#include "export_fixtures.h"
#include "exporting/logic/csv_writer.h"
#include "exporting/logic/dxf_writer.h"
#include "exporting/logic/export_text_sink.h"
#include "exporting/logic/kml_writer.h"

#include "common/atomic_file.h"
#include "common/error.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

// Googletest prints a QString in a failed expectation through this overload, as its text in
// quotes, instead of dumping the object's bytes.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Creates or truncates the file and writes the bytes. ASSERT_TRUE in a void helper returns only
// from this helper, so a failed open leaves nothing written and the test goes on. The file is
// flushed and closed when f goes out of scope.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QStringList entriesOf(const QString &folder)
{
    // Hidden entries are listed and "." and ".." are not. The list is sorted by name, so a test
    // can compare the whole folder with one ordered list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Exports the workspace's first file option and returns the Error's message, or an empty string
// when the export succeeds. Only Error is caught here, so any other exception reaches the test.
QString errorOf(const WorkspaceRecord &ws, WorkspaceExportFormat format, const QString &folder)
{
    try {
        writeWorkspaceExportNow(ws, workspaceExportFiles(ws).first(), format, folder);
    } catch (const Error &e) {
        return e.message();
    }
    return QString();
}

// Each pin is 1e-5 degrees further from (-33.9, 18.4) than the one before, so 20000 pins spread
// over 0.2 degrees. The description is repeated four times to make each record long enough that
// the output fills many chunks.
WorkspaceRecord manyPins(int count, const QString &name = QStringLiteral("Site"))
{
    QList<WorkspaceAsset> assets;
    assets.reserve(count);
    for (int i = 0; i < count; ++i)
        assets << withFields(pin(QStringLiteral("p%1").arg(i), QStringLiteral("Pin %1").arg(i), -33.9 + i * 1e-5,
                                 18.4 + i * 1e-5, {"F"}, {"Layer"}),
                             [](auto &f) { f.description = QStringLiteral("A description of some length. ").repeated(4); });
    return workspaceOf(name, assets);
}

// A device that keeps nothing and remembers how much each write carried.
class CountingDevice : public QIODevice
{
public:
    // The device is opened write-only at construction so a writer can use it at once. Nothing it
    // receives can be read back.
    CountingDevice() { open(QIODevice::WriteOnly); }
    // Size in bytes of the biggest single writeData call.
    qint64 largestWrite = 0;
    // Sum of all bytes written, to show the whole file came through.
    qint64 total = 0;
    // Number of writeData calls, to show the output arrived in pieces.
    int writes = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override
    {
        // Reports every byte as accepted, so QIODevice never has a short write to repeat.
        largestWrite = std::max(largestWrite, len);
        total += len;
        ++writes;
        return len;
    }
};

} // namespace

// Each writer's output for 20000 pins is sent to a CountingDevice. The test checks that it arrives
// in more than four writes, that no write is larger than the bound, and that more than 20000 bytes
// arrive in total.
TEST(ExportStream, EveryFormatReachesTheDeviceInBoundedChunks)
{
    const WorkspaceRecord ws = manyPins(20000);
    const auto option = workspaceExportFiles(ws).first();
    const auto assets = assetsForExportFile(ws, option);
    // A chunk is at most 64 Ki characters of at most 3 bytes, plus the one
    // record that crossed the mark.
    const qint64 bound = 3 * (ExportTextSink::kChunkChars + 4096);
    // A table of labelled writer calls, so one loop checks every format and a failure names its
    // format.
    const struct
    {
        const char *name;
        std::function<void(QIODevice &)> write;
    } formats[] = {
        {"CSV", [&](QIODevice &d) { writeWorkspaceCsv(d, ws, option, assets); }},
        {"KML", [&](QIODevice &d) { writeWorkspaceKml(d, ws, option, assets); }},
        {"KMZ", [&](QIODevice &d) { writeWorkspaceKmz(d, ws, option, assets); }},
        {"DXF", [&](QIODevice &d) { writeWorkspaceDxf(d, ws, option, assets); }},
    };
    for (const auto &f : formats) {
        // Each format gets a fresh device, so its counts don't include an earlier format's bytes.
        CountingDevice device;
        f.write(device);
        // More than four writes shows the file was split, not handed over in one block.
        EXPECT_GT(device.writes, 4) << f.name;
        EXPECT_LE(device.largestWrite, bound) << f.name;
        // More than 20000 bytes is at least one byte per pin.
        EXPECT_GT(device.total, 20000) << f.name;
    }
    // Streamed and whole texts are the same file.
    QByteArray streamed;
    // The QBuffer collects the streamed bytes so they can be compared with the whole KML text
    // encoded as UTF-8.
    QBuffer buffer(&streamed);
    buffer.open(QIODevice::WriteOnly);
    writeWorkspaceKml(buffer, ws, option, assets);
    EXPECT_EQ(streamed, workspaceKml(ws, option, assets).toUtf8());
}

TEST(ExportStream, TemporaryFilesAreRecognisableAndStaleOnesOfTheSameExportGo)
{
    QTemporaryDir dir;
    const WorkspaceRecord ws = manyPins(3);
    // The name a CSV export of layer "Layer" in workspace "Site" is expected to get.
    const QString name = "Site_Layer_Ostrel.csv";
    // What a killed export left, and what is not ours to remove.
    for (const char *other : {"Site_Layer_Ostrel.csv.k3x9q1.ostrel-tmp", "Site_Layer_Ostrel.csv.zz0000.ostrel-tmp",
                              "Site_Layer_Ostrel.kml.k3x9q1.ostrel-tmp", "Site_Layer_Ostrel.csv.notes",
                              "Site_Layer_Ostrel.csv.k3x9q1.ostrel-tmp.keep"})
        writeFile(QDir(dir.path()).filePath(other), "old");
    QDir(dir.path()).mkdir("Site_Layer_Ostrel.csv.aaaaaa.ostrel-tmp"); // a folder is never removed

    // Writing the export must remove this export's stale temporaries and leave everything else
    // alone.
    const WorkspaceExportResult result =
        writeWorkspaceExportNow(ws, workspaceExportFiles(ws).first(), WorkspaceExportFormat::csv, dir.path());
    EXPECT_EQ(QFileInfo(result.path).fileName(), name);
    // After the export, both stale CSV temporaries are gone. The folder and the other three files
    // remain beside the new CSV.
    EXPECT_EQ(entriesOf(dir.path()),
              QStringList({"Site_Layer_Ostrel.csv", "Site_Layer_Ostrel.csv.aaaaaa.ostrel-tmp",
                           "Site_Layer_Ostrel.csv.k3x9q1.ostrel-tmp.keep", "Site_Layer_Ostrel.csv.notes",
                           "Site_Layer_Ostrel.kml.k3x9q1.ostrel-tmp"}));

    // While a write is under way its temporary file says what it is.
    AtomicFileWriter writer(QDir(dir.path()).filePath(name));
    ASSERT_FALSE(writer.open());
    // The temporary path is read while the writer is open and not yet committed.
    const QString temp = QFileInfo(writer.temporaryPath()).fileName();
    EXPECT_TRUE(temp.startsWith(name + ".")) << temp.toStdString();
    EXPECT_TRUE(temp.endsWith(".ostrel-tmp")) << temp.toStdString();
    // The temporary name is the final name plus exactly kAtomicTemporaryExtraChars characters. The
    // name limit below leaves room for the same count.
    EXPECT_EQ(temp.size(), name.size() + kAtomicTemporaryExtraChars);
    // Cancelling removes the temporary file, as the next line checks.
    writer.cancel();
    EXPECT_FALSE(QFileInfo::exists(writer.temporaryPath()));
}

TEST(ExportStream, LongNamesAreShortenedOnACharacterBoundaryKeepingTheSuffix)
{
    QTemporaryDir dir;
    // 58 Georgian letters (3 bytes each in UTF-8) and a 46-letter layer.
    const QString georgian = QString::fromUtf8("საქართველოს წყალმომარაგების სისტემის ჩრდილოეთი უბანი ძველი").left(58);
    ASSERT_EQ(georgian.size(), 58);
    // Five characters repeated ten times make 50 characters, and left(46) cuts them to 46.
    const QString layer = QString::fromUtf8("ფენა ").repeated(10).left(46);
    const WorkspaceRecord ws =
        workspaceOf(georgian, {pin("a", "A", -33.9, 18.4, {"F"}, {layer}), pin("b", "B", -33.91, 18.41, {"F"}, {layer})});
    // The byte limit for names in this folder must leave kAtomicTemporaryExtraChars free under
    // 255, so the temporary name fits too.
    const int limit = exportFileNameLimit(dir.path());
    EXPECT_LE(limit, 255 - kAtomicTemporaryExtraChars);
    for (const auto format :
         {WorkspaceExportFormat::csv, WorkspaceExportFormat::kml, WorkspaceExportFormat::kmz, WorkspaceExportFormat::dxf}) {
        const WorkspaceExportResult result = writeWorkspaceExportNow(ws, workspaceExportFiles(ws).first(), format, dir.path());
        const QString fileName = QFileInfo(result.path).fileName();
        EXPECT_TRUE(QFileInfo(result.path).isFile());
        // The length is measured in the bytes QFile::encodeName gives, the form the file system
        // receives.
        EXPECT_LE(QFile::encodeName(fileName).size(), limit);
        // Only the first 20 letters are required, since the cut keeps the start of the workspace
        // name.
        EXPECT_TRUE(fileName.startsWith(georgian.left(20)));
        // Whole letters only: the name survives a round trip through UTF-8.
        EXPECT_EQ(QString::fromUtf8(fileName.toUtf8()), fileName);
        EXPECT_FALSE(fileName.contains(QChar::ReplacementCharacter));
        // Pins at (-33.9, 18.4) lie in UTM zone 34 south, so the DXF suffix names 34S. The other
        // formats end in "_Ostrel" and their extension.
        const QString suffix = format == WorkspaceExportFormat::dxf ? "_CAD_UTM34S.dxf"
                               : format == WorkspaceExportFormat::csv ? "_Ostrel.csv"
                               : format == WorkspaceExportFormat::kml ? "_Ostrel.kml"
                                                                      : "_Ostrel.kmz";
        EXPECT_TRUE(fileName.endsWith(suffix)) << fileName.toStdString();
    }
    // A combining mark stays with its letter.
    const WorkspaceRecord marks = workspaceOf(QString::fromUtf8("e\u0301").repeated(200), {pin("a", "A", 1, 1, {"F"}, {"L"})});
    const auto option = workspaceExportFiles(marks).first();
    // The limit is passed straight to workspaceExportFileName, so this cut is checked without
    // writing a file.
    const QString cut = workspaceExportFileName(marks, option, WorkspaceExportFormat::csv, assetsForExportFile(marks, option), 100);
    EXPECT_LE(QFile::encodeName(cut).size(), 100);
    // A whole accented "e" directly before the layer's "_L_" shows the cut fell between pairs.
    EXPECT_TRUE(cut.contains(QString::fromUtf8("e\u0301_L_"))) << cut.toStdString();
    EXPECT_TRUE(cut.endsWith("_Ostrel.csv")) << cut.toStdString();

    // Errors quote the file's name, not the folder's path.
    const QString missing = QDir(dir.path()).filePath("no such folder");
    const QString error = errorOf(ws, WorkspaceExportFormat::csv, missing);
    EXPECT_TRUE(error.startsWith("Cannot write " + georgian.left(10))) << error.toStdString();
    EXPECT_FALSE(error.contains(dir.path())) << error.toStdString();
    EXPECT_TRUE(error.endsWith(": No such file or directory")) << error.toStdString();
}

TEST(ExportStream, ShortenedNamesStayOnePerWorkspaceAndLayer)
{
    QTemporaryDir dir;
    // Names in every case must fit this folder's byte limit.
    const int limit = exportFileNameLimit(dir.path());
    const QString georgian = QString::fromUtf8("საქართველოს წყალმომარაგების სისტემის ჩრდილოეთი უბანი ძველი ქსელი");
    const QString layerStem = QString::fromUtf8("ინსპექციის შედეგები ").repeated(3);
    const struct
    {
        QString workspace;
        QStringList layers;
    } cases[] = {
        // Layers that differ only at their end, under a long workspace name.
        {georgian, {layerStem + "2023", layerStem + "2024"}},
        // A workspace name longer than the limit on its own keeps the layers.
        {QString(300, QLatin1Char('W')), {"North", "South"}},
        {QString::fromUtf8("ж").repeated(120), {"A", "B"}},
    };
    // Each case writes every layer's CSV into the same folder. The names must fit the limit, keep
    // part of the layer label, match a fresh computation and differ from one another.
    for (const auto &c : cases) {
        QList<WorkspaceAsset> assets;
        // One pin per layer, so each layer becomes its own export option.
        for (qsizetype i = 0; i < c.layers.size(); ++i)
            assets << pin(QString::number(i), "P", -33.9, 18.4, {}, {c.layers.at(i)});
        const WorkspaceRecord ws = workspaceOf(c.workspace, assets);
        QSet<QString> names;
        for (const WorkspaceExportFileOption &option : workspaceExportFiles(ws)) {
            const WorkspaceExportResult result = writeWorkspaceExportNow(ws, option, WorkspaceExportFormat::csv, dir.path());
            const QString fileName = QFileInfo(result.path).fileName();
            EXPECT_LE(QFile::encodeName(fileName).size(), limit);
            // The first four characters of the layer's safe name must appear even where the
            // workspace name alone is longer than the limit.
            EXPECT_TRUE(fileName.contains(safeExportName(option.label).left(4))) << fileName.toStdString();
            // The same layer always gets the same name.
            EXPECT_EQ(workspaceExportFileName(ws, option, WorkspaceExportFormat::csv, assetsForExportFile(ws, option), limit),
                      fileName);
            names.insert(fileName);
        }
        // As many distinct names as layers means shortening never merged two layers into one name.
        EXPECT_EQ(names.size(), c.layers.size());
        EXPECT_EQ(entriesOf(dir.path()).size(), names.size()); // nothing replaced another layer's file
        // The folder is emptied so the next case's count of entries starts from zero.
        for (const QString &name : entriesOf(dir.path()))
            QFile::remove(QDir(dir.path()).filePath(name));
    }
}

TEST(ExportStream, LoneSurrogatesInNamesDoNotStopTheExport)
{
    QTemporaryDir dir;
    // U+DC00 is a low surrogate with no high surrogate before it, so it isn't a whole character
    // and has no UTF-8 form.
    const QString lone = QString(QChar(0xDC00));
    const WorkspaceRecord ws = workspaceOf("Site" + lone, {pin("a", "A", -33.9, 18.4, {}, {"Layer" + lone + "1"})});
    for (const auto format :
         {WorkspaceExportFormat::csv, WorkspaceExportFormat::kml, WorkspaceExportFormat::kmz, WorkspaceExportFormat::dxf}) {
        WorkspaceExportResult result;
        // An Error is recorded as a failure and the loop moves on, so one failing format doesn't
        // hide the others.
        try {
            result = writeWorkspaceExportNow(ws, workspaceExportFiles(ws).first(), format, dir.path());
        } catch (const Error &e) {
            ADD_FAILURE() << e.message().toStdString();
            continue;
        }
        const QString fileName = QFileInfo(result.path).fileName();
        // Each lone surrogate becomes "_": "Site" + "_" for the surrogate + "_" as separator +
        // "Layer" + "_" + "1" + "_", giving "Site__Layer_1_".
        EXPECT_TRUE(fileName.startsWith("Site__Layer_1_")) << fileName.toStdString();
        EXPECT_TRUE(QFileInfo(result.path).isFile());
    }
    // Four formats give four separate files.
    EXPECT_EQ(entriesOf(dir.path()).size(), 4);
}

TEST(ExportStream, AFullDiskOrAFileSizeLimitIsReportedWithTheSystemsReason)
{
    // Each format's output for 5000 pins is expected to fail under the 64 KiB limits below.
    const WorkspaceRecord ws = manyPins(5000);
    const struct
    {
        WorkspaceExportFormat format;
        const char *suffix;
    } formats[] = {{WorkspaceExportFormat::csv, "_Ostrel.csv"},
                   {WorkspaceExportFormat::kml, "_Ostrel.kml"},
                   {WorkspaceExportFormat::kmz, "_Ostrel.kmz"},
                   {WorkspaceExportFormat::dxf, "_CAD_UTM34S.dxf"}};

    // A file-size limit stands in for a full disk everywhere: the write
    // fails with the system's reason, and nothing is left behind.
    {
        QTemporaryDir dir;
        // The current limit is saved so it can be restored after the exports.
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // Going over RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process. With the
        // signal ignored, the write fails with EFBIG instead.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Only the soft limit drops to 64 * 1024 = 65536 bytes. The hard limit stays, which lets
        // the old value be set again.
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        QStringList errors;
        for (const auto &f : formats)
            errors << errorOf(ws, f.format, dir.path());
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        for (qsizetype i = 0; i < errors.size(); ++i) {
            // For example, the CSV export must fail with "Cannot write Site_Layer_Ostrel.csv: "
            // followed by the system's text for EFBIG.
            EXPECT_EQ(errors[i], QStringLiteral("Cannot write Site_Layer%1: %2")
                                     .arg(QLatin1String(formats[i].suffix), QString::fromLocal8Bit(std::strerror(EFBIG))));
        }
        // An empty folder shows each failed export removed its partial temporary file.
        EXPECT_EQ(entriesOf(dir.path()), QStringList{});
    }

    // A real full disk, where this test may mount a small file system.
    QTemporaryDir dir;
    // Mounting needs privileges the test may lack. Then the part with the real full disk is
    // skipped. The tmpfs holds at most 64 KiB.
    if (::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    QStringList errors;
    for (const auto &f : formats)
        errors << errorOf(ws, f.format, dir.path());
    // The folder is listed before unmounting, since after umount the path shows the directory
    // beneath the mount.
    const QStringList left = entriesOf(dir.path());
    ::umount(QFile::encodeName(dir.path()).constData());
    for (qsizetype i = 0; i < errors.size(); ++i)
        EXPECT_EQ(errors[i], QStringLiteral("Cannot write Site_Layer%1: No space left on device").arg(QLatin1String(formats[i].suffix)));
    EXPECT_EQ(left, QStringList{});
}

TEST(ExportStream, NulCharactersAreDroppedFromCsvCells)
{
    // fromUtf16 is given an explicit size so the embedded U+0000 stays in the string instead of
    // ending it. "Val", NUL, "ve" is 6 units.
    auto withNul = [](const char16_t *text, qsizetype size) { return QString::fromUtf16(text, size); };
    EXPECT_EQ(csvCell(withNul(u"Val\u0000ve", 6)), "Valve");
    // With the NUL dropped, the cell reads "a,b". It contains a comma, so it is quoted.
    EXPECT_EQ(csvCell(withNul(u"a\u0000,b", 4)), "\"a,b\"");
    const WorkspaceRecord ws = workspaceOf(withNul(u"Si\u0000te", 5), {pin("a", withNul(u"P\u0000in", 4), 1, 2, {"F"}, {"L"})});
    const QString csv = workspaceCsv(ws, workspaceExportFiles(ws).first(), assetsForExportFile(ws, workspaceExportFiles(ws).first()));
    EXPECT_FALSE(csv.contains(QChar(0)));
    // The row shows the cleaned workspace and pin names beside layer "L" and id "a".
    EXPECT_TRUE(csv.contains("Site,L,a,Pin,")) << csv.toStdString();
}

TEST(ExportStream, PinsAcrossTheAntimeridianShareTheZoneBesideThem)
{
    // 179.9 and -179.9 are 0.2 degrees apart across the 180th meridian.
    const QList<WorkspaceAsset> across = {pin("a", "A", -17.0, 179.9), pin("b", "B", -17.0, -179.9)};
    // A plain average of the two would be 0. The mean must instead lie at plus or minus 180,
    // beside both pins.
    EXPECT_NEAR(std::abs(meanLongitude(across)), 180.0, 1e-9);
    const UtmGrid grid = utmGridForAssets(across);
    // Zone 60 (174 to 180 east) and zone 1 (180 to 174 west) both border the meridian, and either
    // is accepted.
    EXPECT_TRUE(grid.zone == 60 || grid.zone == 1) << grid.zone;
    EXPECT_EQ(grid.hemisphere(), QLatin1Char('S'));
    const UtmPoint a = toUtm(grid, -17.0, 179.9);
    const UtmPoint b = toUtm(grid, -17.0, -179.9);
    // 0.2 degrees of longitude at 17 degrees south: about 21 km apart.
    EXPECT_NEAR(std::hypot(a.easting - b.easting, a.northing - b.northing), 21300, 300);
    // The spread is measured the short way round: 0.2 degrees, not 359.8.
    EXPECT_NEAR(longitudeSpread(across), 0.2, 1e-9);
    // Pins within one zone's width get no warning.
    EXPECT_EQ(dxfZoneSpreadWarning(across), QString());

    // The mean of 10, 20 and 15 is 15, inside zone 33 (12 to 18 east). The spread of 10 degrees is
    // wider than one zone's 6.
    const QList<WorkspaceAsset> wide = {pin("a", "A", 10, 10), pin("b", "B", 10, 20), pin("c", "C", 10, 15)};
    EXPECT_EQ(utmGridForAssets(wide).zone, 33);
    EXPECT_EQ(dxfZoneSpreadWarning(wide),
              "The pins span 10.0 degrees of longitude, more than one UTM zone (6 degrees): pins far from zone 33 "
              "are drawn with growing distortion.");
    // The outcome sentence carries it.
    QTemporaryDir dir;
    const WorkspaceRecord ws = workspaceOf("Wide", {pin("a", "A", 10, 10, {"F"}, {"L"}), pin("b", "B", 10, 20, {"F"}, {"L"})});
    const WorkspaceExportResult result =
        writeWorkspaceExportNow(ws, workspaceExportFiles(ws).first(), WorkspaceExportFormat::dxf, dir.path());
    // The DXF outcome is the usual sentence followed by the same spread warning.
    EXPECT_TRUE(result.message.startsWith("2 assets exported as CAD DXF in WGS84 / UTM Zone 33N metres. The pins span "
                                          "10.0 degrees"))
        << result.message.toStdString();
    // Longitudes 15 and 17 spread 2 degrees, so the message ends after the zone sentence.
    const WorkspaceRecord near = workspaceOf("Near", {pin("a", "A", 10, 15, {"F"}, {"L"}), pin("b", "B", 10, 17, {"F"}, {"L"})});
    EXPECT_EQ(writeWorkspaceExportNow(near, workspaceExportFiles(near).first(), WorkspaceExportFormat::dxf, dir.path()).message,
              "2 assets exported as CAD DXF in WGS84 / UTM Zone 33N metres.");
}
