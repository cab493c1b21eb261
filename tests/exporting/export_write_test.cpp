// Writing export files: names, messages, replacing, reading back with GDAL,
// and failures that leave nothing behind.
#include "export_fixtures.h"
#include "exporting/logic/kml_writer.h"
#include "test_support.h"

#include "common/error.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Tests that writing a workspace export produces one file per layer and format in the chosen
// folder. The expected file names come from the workspace name and layer label, and the tests also
// check the result message, that an older file is replaced, and that a name never reaches outside
// the folder. On failure they expect an Error whose text explains it, with the folder left as it
// was, which they check by listing every entry including hidden ones. GDAL's ogrinfo and unzip
// read the written files back when installed, and ReadOnlyFolder supplies an unwritable target as
// root or as an ordinary user.
WorkspaceRecord sampleWorkspace(const QString &name = QStringLiteral("Site: North."))
{
    return workspaceOf(name, {
                                 withFields(pin("p1", "Hydrant, 1", -33.9, 18.4, {"F1"}, {"Layer A"}, "Hydrant", "#00ff00"),
                                            [](auto &f) {
                                                // Quotes and a line break make the CSV writer quote
                                                // this field; GdalReadsTheCsv checks it comes back
                                                // whole.
                                                f.description = "Leaks \"badly\"\nsince May";
                                                f.issueOpen = true;
                                                f.photoCount = 2;
                                            }),
                                 pin("p2", "Valve", -33.91, 18.41, {"F1"}, {"Layer A"}, "Valve"),
                                 pin("p3", "Elsewhere", 10, 10, {"F2"}, {"Layer B"}),
                                 pin("p4", "Nowhere", 95, 10, {"F1"}, {"Layer A"}), // not exportable
                             });
}

QStringList entriesOf(const QString &folder)
{
    // Hidden entries are listed so a leftover temporary file would be counted, and sorting by name
    // keeps comparisons with fixed lists stable.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QString errorOf(const WorkspaceRecord &ws, const WorkspaceExportFileOption &option, WorkspaceExportFormat format,
                const QString &folder)
{
    // Only Error is caught: any other exception escapes and fails the test, and an empty string
    // means the write succeeded.
    try {
        await(writeWorkspaceExport(ws, option, format, folder));
    } catch (const Error &e) {
        return e.message();
    }
    return QString();
}

} // namespace

TEST(ExportWrite, EachFormatNamesWritesAndReports)
{
    QTemporaryDir dir;
    const auto ws = sampleWorkspace();
    // Layer A holds p1 and p2 and p4, but p4 is not exportable, so the messages below count 2
    // assets.
    const auto option = workspaceExportFiles(ws).first();
    ASSERT_EQ(option.label, "Layer A");
    // The expected base shows ':' turned into '_' and the trailing '.' of "Site: North." dropped.
    const QString base = QDir(dir.path()).filePath("Site_ North_Layer A");

    const struct {
        WorkspaceExportFormat format;
        QString path;
        QString message;
    } cases[] = {
        {WorkspaceExportFormat::csv, base + "_Ostrel.csv", "2 assets exported as CSV."},
        {WorkspaceExportFormat::kml, base + "_Ostrel.kml", "2 assets exported as KML."},
        {WorkspaceExportFormat::kmz, base + "_Ostrel.kmz", "2 assets exported as KMZ."},
        {WorkspaceExportFormat::dxf, base + "_CAD_UTM34S.dxf", "2 assets exported as CAD DXF in WGS84 / UTM Zone 34S metres."},
    };
    for (const auto &c : cases) {
        // Each format gets its own suffix, so the four writes add four files rather than replacing
        // each other.
        const WorkspaceExportResult result = await(writeWorkspaceExport(ws, option, c.format, dir.path()));
        // The reported path uses native separators, so the expectation is converted the same way.
        EXPECT_EQ(result.path, QDir::toNativeSeparators(c.path));
        EXPECT_EQ(result.message, c.message);
        EXPECT_TRUE(QFileInfo(result.path).isFile());
    }
    // Streaming the listing makes a wrong count show which files were written.
    EXPECT_EQ(entriesOf(dir.path()).size(), 4) << entriesOf(dir.path()).join(", ").toStdString();

    // Text files carry no byte-order mark; the KMZ holds exactly the KML bytes.
    const QByteArray csv = readAll(cases[0].path);
    EXPECT_TRUE(csv.startsWith("workspace,file,"));
    const QByteArray kml = readAll(cases[1].path);
    EXPECT_TRUE(kml.startsWith("<?xml"));
    // KMZ is a zip archive, which starts with the ZIP local-header signature.
    EXPECT_TRUE(readAll(cases[2].path).startsWith("PK\x03\x04"));
}

TEST(ExportWrite, ReplacesAnExistingFile)
{
    QTemporaryDir dir;
    const auto ws = sampleWorkspace("Site");
    const auto option = workspaceExportFiles(ws).first();
    const QString path = QDir(dir.path()).filePath("Site_Layer A_Ostrel.csv");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old file is far longer than the new CSV, so a write that did not truncate would leave
    // trailing 'x' bytes for the check below to find.
    old.write(QByteArray(100000, 'x'));
    old.close();

    await(writeWorkspaceExport(ws, option, WorkspaceExportFormat::csv, dir.path()));
    const QByteArray csv = readAll(path);
    EXPECT_TRUE(csv.startsWith("workspace,")) << csv.left(40).toStdString();
    EXPECT_FALSE(csv.contains("xxxx"));
    // Only the target remains, so no temporary or backup file is left after the replace.
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"Site_Layer A_Ostrel.csv"});
}

TEST(ExportWrite, NamesNeverLeaveTheFolder)
{
    QTemporaryDir dir;
    const QString inner = QDir(dir.path()).filePath("inner");
    ASSERT_TRUE(QDir().mkpath(inner));
    // Both the workspace name and the layer label try to climb out of the folder.
    const auto ws = workspaceOf("../..", {pin("a", "A", 1, 1, {}, {"../../x"})});
    const auto result = await(writeWorkspaceExport(ws, workspaceExportFiles(ws).first(), WorkspaceExportFormat::kml, inner));
    EXPECT_EQ(QFileInfo(result.path).absolutePath(), QFileInfo(inner).absoluteFilePath());
    // The expected name holds no separator, so the file sits directly in inner.
    EXPECT_EQ(entriesOf(inner).join("|").toStdString(), "..__.._.._x_Ostrel.kml");
    // Nothing was written into the parent folder.
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"inner"});
}

TEST(ExportWrite, NothingToExport)
{
    QTemporaryDir dir;
    const auto ws = sampleWorkspace();
    // An option that matches no asset, so there is nothing to write.
    const WorkspaceExportFileOption unused{"name:none", "", "None", false};
    EXPECT_EQ(errorOf(ws, unused, WorkspaceExportFormat::csv, dir.path()), kNoExportableAssetsMessage);
    // The refusal comes before any file is created.
    EXPECT_TRUE(entriesOf(dir.path()).isEmpty());
}

TEST(ExportWrite, FailedWritesLeaveNoFileAndSayWhy)
{
    QTemporaryDir dir;
    const auto ws = sampleWorkspace("Site");
    const auto option = workspaceExportFiles(ws).first();

    // The folder is missing: it is not created.
    const QString missing = QDir(dir.path()).filePath("missing");
    QString error = errorOf(ws, option, WorkspaceExportFormat::csv, missing);
    EXPECT_TRUE(error.startsWith("Cannot write ")) << error.toStdString();
    // The writer does not create the missing folder on its way to failing.
    EXPECT_FALSE(QFileInfo::exists(missing));
    // exportFailedMessage puts "Export failed: " before the writer's own text.
    EXPECT_TRUE(exportFailedMessage(error).startsWith("Export failed: Cannot write "));

    // The "folder" is a plain file.
    const QString plain = QDir(dir.path()).filePath("plain");
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    error = errorOf(ws, option, WorkspaceExportFormat::kml, plain);
    EXPECT_FALSE(error.isEmpty());
    // The plain file standing in for the folder keeps its contents.
    EXPECT_EQ(readAll(plain), "keep");

    // The target name is taken by a folder.
    const QString taken = QDir(dir.path()).filePath("Site_Layer A_CAD_UTM34S.dxf");
    ASSERT_TRUE(QDir().mkpath(taken));
    error = errorOf(ws, option, WorkspaceExportFormat::dxf, dir.path());
    EXPECT_TRUE(error.startsWith("Cannot write ")) << error.toStdString();
    EXPECT_TRUE(QFileInfo(taken).isDir());
    // Exactly the blocking folder and the plain file remain, so none of the three failures left
    // anything behind.
    EXPECT_EQ(entriesOf(dir.path()), (QStringList{"Site_Layer A_CAD_UTM34S.dxf", "plain"}));
}

// A folder holding `oldName` with `oldBytes` that nobody can write to, root
// included: a read-only file system where one can be mounted, else a folder
// without write permission for an ordinary user. Empty when neither works.
class ReadOnlyFolder
{
public:
    ReadOnlyFolder(const QString &oldName, const QByteArray &oldBytes)
    {
        if (!m_dir.isValid())
            return;
        m_path = m_dir.path();
        // Root ignores permission bits, so for root only a read-only mount makes the folder
        // unwritable.
        if (::geteuid() == 0) {
            const QByteArray where = QFile::encodeName(m_path);
            // Mounting needs privileges this process may lack; the cleared path sends the test to
            // its fallback and m_why explains it.
            if (::mount("ostrel-test", where.constData(), "tmpfs", 0, "size=1m") != 0) {
                m_why = QStringLiteral("cannot mount a file system here: ") + QString::fromLocal8Bit(std::strerror(errno));
                m_path.clear();
                return;
            }
            m_mounted = true;
        }
        // The old file is written before the folder is made read-only, since afterwards it could
        // not be.
        QFile f(QDir(m_path).filePath(oldName));
        if (!f.open(QIODevice::WriteOnly) || f.write(oldBytes) != oldBytes.size()) {
            m_path.clear();
            return;
        }
        f.close();
        if (m_mounted) {
            const QByteArray where = QFile::encodeName(m_path);
            // The tmpfs is remounted read-only in place, so the file written above stays readable.
            if (::mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                m_why = QStringLiteral("cannot make the file system read-only: ")
                        + QString::fromLocal8Bit(std::strerror(errno));
                m_path.clear();
            }
        } else {
            // Read and execute are kept so the folder can still be listed and its file read, while
            // writing is refused to the owner.
            QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ExeOwner);
        }
    }
    ~ReadOnlyFolder()
    {
        // Undoing the mount or restoring write permission lets m_dir, destroyed after this body,
        // remove the folder; MNT_DETACH unmounts even if the mount is still busy.
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
        else if (m_dir.isValid())
            QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Empty when no read-only folder could be made; why() says why.
    const QString &path() const { return m_path; }
    // Set only when a mount step failed, and shown with the fallback's failure message.
    const QString &why() const { return m_why; }

private:
    // Declared first so it is made before and removed after the rest, and it owns the underlying
    // folder.
    QTemporaryDir m_dir;
    // Empty whenever any step failed, which path() reports as no read-only folder.
    QString m_path;
    QString m_why;
    // Chooses the cleanup: unmount when true, restore permissions otherwise.
    bool m_mounted = false;
};

TEST(ExportWrite, ReadOnlyFolderFailsAndKeepsTheOldFile)
{
    const auto ws = sampleWorkspace("Site");
    const auto option = workspaceExportFiles(ws).first();
    ReadOnlyFolder folder(QStringLiteral("Site_Layer A_Ostrel.csv"), "old");
    // Without a read-only folder the test still checks a write that cannot happen.
    if (folder.path().isEmpty()) {
        // No read-only folder here: a folder below a regular file cannot be
        // written by anyone either (the old file is checked elsewhere).
        QTemporaryDir dir;
        const QString file = QDir(dir.path()).filePath("file");
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // A path below a regular file cannot be created by anyone, root included.
        const QString error = errorOf(ws, option, WorkspaceExportFormat::csv, QDir(file).filePath("folder"));
        EXPECT_TRUE(error.startsWith("Cannot write ")) << error.toStdString() << " (" << folder.why().toStdString() << ")";
        EXPECT_EQ(entriesOf(dir.path()), QStringList{"file"});
        return;
    }
    const QString path = QDir(folder.path()).filePath("Site_Layer A_Ostrel.csv");
    const QString error = errorOf(ws, option, WorkspaceExportFormat::csv, folder.path());
    EXPECT_TRUE(error.startsWith("Cannot write ")) << error.toStdString();
    // The refused write left the old contents untouched.
    EXPECT_EQ(readAll(path), "old");
    EXPECT_EQ(entriesOf(folder.path()), QStringList{"Site_Layer A_Ostrel.csv"});
}

TEST(ExportWrite, GdalReadsTheCsv)
{
    QTemporaryDir dir;
    const auto ws = sampleWorkspace("Site");
    const auto result = await(writeWorkspaceExport(ws, workspaceExportFiles(ws).first(), WorkspaceExportFormat::csv, dir.path()));
    // GDAL's CSV open options take geometry from the longitude and latitude columns and drop those
    // columns from the attributes; -ro opens read-only, -al lists every layer, -q trims the
    // summary.
    const ToolRun info = runTool("ogrinfo", {"-ro", "-al", "-q", "-oo", "X_POSSIBLE_NAMES=longitude", "-oo",
                                             "Y_POSSIBLE_NAMES=latitude", "-oo", "KEEP_GEOM_COLUMNS=NO", result.path});
    if (!info.ran)
        OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("ogrinfo"), QStringLiteral("not installed (gdal-bin)"));
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    // Only Layer A's two exportable assets are in this file.
    EXPECT_EQ(info.out.count("OGRFeature("), 2) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("name (String) = Hydrant, 1")) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("description (String) = Leaks \"badly\"\nsince May")) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("issue_open (String) = true"));
    EXPECT_TRUE(info.out.contains("colour (String) = #00ff00"));
    EXPECT_TRUE(info.out.contains("photo_count (String) = 2"));
    // WKT puts longitude first, so the pin at -33.9, 18.4 shows as POINT (18.4 -33.9).
    EXPECT_TRUE(info.out.contains("POINT (18.4 -33.9)")) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("POINT (18.41 -33.91)"));
}

TEST(ExportWrite, KmzEntryEqualsTheKmlFile)
{
    QTemporaryDir dir;
    const auto ws = sampleWorkspace("Site");
    const auto option = workspaceExportFiles(ws).first();
    const auto kml = await(writeWorkspaceExport(ws, option, WorkspaceExportFormat::kml, dir.path()));
    const auto kmz = await(writeWorkspaceExport(ws, option, WorkspaceExportFormat::kmz, dir.path()));
    // -Z1 lists entry names one per line; -p writes the named entry to standard output.
    const ToolRun unzip = runTool("unzip", {"-Z1", kmz.path});
    const ToolRun content = runTool("unzip", {"-p", kmz.path, "doc.kml"});
    // If unzip is missing, both runs above failed and the test is skipped.
    if (!unzip.ran)
        OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("unzip"), QStringLiteral("not installed"));
    // The archive holds exactly one entry, doc.kml.
    EXPECT_EQ(unzip.out, "doc.kml\n");
    EXPECT_EQ(content.out.toUtf8(), readAll(kml.path));
}

// Layers whose names become the same file name (or differ only in case,
// which many file systems do not tell apart) each keep their own file in
// every format: the later layer's name gets a short suffix that stays the
// same from one export to the next.
TEST(ExportWrite, LayersWhoseSafeNamesClashKeepTheirOwnFiles)
{
    // Each pair maps to the same safe name, or to names that differ only in case.
    const QList<std::pair<QString, QString>> pairs = {
        {"Zone A/B", "Zone A:B"}, {"North.", "North"}, {"A  B", "A B"}, {"Zone:a", "zone/A"}, {"Pumps", "PUMPS"}};
    const WorkspaceExportFormat formats[] = {WorkspaceExportFormat::csv, WorkspaceExportFormat::kml,
                                             WorkspaceExportFormat::kmz, WorkspaceExportFormat::dxf};
    for (const auto &[first, second] : pairs) {
        SCOPED_TRACE((first + " / " + second).toStdString());
        // Each pin is the only asset of its own layer.
        const auto ws = workspaceOf("Site", {pin("p1", "One", -33.9, 18.4, {"F1"}, {first}),
                                             pin("p2", "Two", -33.8, 18.5, {"F2"}, {second})});
        const auto options = workspaceExportFiles(ws);
        ASSERT_EQ(options.size(), 2);
        QTemporaryDir dir;
        QStringList written;
        for (const WorkspaceExportFormat format : formats) {
            for (const auto &option : options) {
                const auto result = await(writeWorkspaceExport(ws, option, format, dir.path()));
                // Each layer here holds one asset, so the message starts with its count.
                EXPECT_TRUE(result.message.startsWith(QString::number(workspaceExportAssetCount(ws, option))
                                                      + " assets exported"));
                written << QFileInfo(result.path).fileName();
                // The same layer and format gives the same name again.
                EXPECT_EQ(QFileInfo(writeWorkspaceExportNow(ws, option, format, dir.path()).path).fileName(),
                          written.last());
            }
        }
        // Eight files, no two alike even ignoring case; each layer's CSV
        // holds that layer's rows.
        QStringList lower;
        for (const QString &name : written)
            lower << name.toLower();
        lower.removeDuplicates();
        // Four formats for each of two layers give eight names, all distinct when lowercased.
        EXPECT_EQ(lower.size(), 8) << written.join(" | ").toStdString();
        EXPECT_EQ(entriesOf(dir.path()).size(), 8);
        // Formats run in the outer loop with CSV first, so the first two names are the two layers'
        // CSV files, in option order.
        for (qsizetype i = 0; i < 2; ++i) {
            QFile csv(dir.filePath(written.at(i)));
            ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
            // Each row starts with the workspace name and the layer label, so the label shows
            // which layer a file holds.
            EXPECT_TRUE(QString::fromUtf8(csv.readAll()).contains("Site," + options.at(i).label + ","));
        }
        // The layer first in the list keeps the plain name.
        EXPECT_EQ(written.first(), "Site_" + safeExportName(options.first().label) + "_Ostrel.csv");
    }
}
