/*
 * Tests the helpers that place and name generated reports: turning a workspace id into one folder
 * name, choosing the base folder from APPDATA, then LOCALAPPDATA, then the generic data location,
 * creating owner-only folders, and forming titles, file names, date text and the newest-first
 * listing. Environment variables change only through EnvGuard, so each scope puts back what it
 * found. The data-folder test also moves the current folder and moves back at its end.
 */
#include "reporting/logic/report_folder.h"

#include "common/atomic_file.h"
#include "common/data_folder.h"
#include "workspace/logic/workspace_model.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>

namespace ostrel {
namespace {

// Sets or unsets an environment variable for one test and restores it.
class EnvGuard
{
public:
    // A variable's old value is kept only if it was set, so a variable that was absent is unset
    // again on destruction rather than left behind. Passing nullopt removes the variable; passing
    // any QByteArray, even an empty one, puts that value in, which lets the tests tell an empty
    // variable from an absent one.
    EnvGuard(const char *name, std::optional<QByteArray> value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_old = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Undoes the constructor: the old value goes back, or the variable is removed if there was
    // none.
    ~EnvGuard()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Kept as a pointer, so the name passed in must outlive the guard; the tests pass string
    // literals.
    const char *m_name;
    // Empty when the variable was unset before the guard.
    std::optional<QByteArray> m_old;
};

// Only the id, the name and the remote id are filled; the folder tests vary the ids and rely on
// the rest being defaults.
WorkspaceRecord workspaceWith(const QString &id, std::optional<QString> remote)
{
    WorkspaceRecord::Fields f;
    f.id = id;
    f.name = QStringLiteral("Site");
    f.remoteWorkspaceId = std::move(remote);
    return WorkspaceRecord(f);
}

// Traced cases: "  abc/12  " is trimmed and the slash becomes one underscore, giving "abc_12".
// "###" collapses to a single "_". Blank, empty and dot-only ids become "workspace", so a segment
// never names the current or parent folder. "../x" keeps its dots but loses its slash, giving
// ".._x", a plain name inside the folder. In "a  b\\c::d" each run of spaces, backslashes or
// colons becomes one underscore.
TEST(ReportFolder, SegmentsAreSafeAndNeverLeaveTheFolder)
{
    struct Case { QString id; QString segment; };
    const Case cases[] = {
        {QStringLiteral("  abc/12  "), QStringLiteral("abc_12")},
        {QStringLiteral("###"), QStringLiteral("_")},
        {QStringLiteral("   "), QStringLiteral("workspace")},
        {QString(), QStringLiteral("workspace")},
        {QStringLiteral("."), QStringLiteral("workspace")},
        {QStringLiteral(".."), QStringLiteral("workspace")},
        {QStringLiteral("....."), QStringLiteral("workspace")},
        {QStringLiteral("../x"), QStringLiteral(".._x")},
        {QStringLiteral("MiXed.Case_id-7"), QStringLiteral("MiXed.Case_id-7")},
        {QStringLiteral("a  b\\c::d"), QStringLiteral("a_b_c_d")},
    };
    // The id is streamed on failure so the failing row can be found.
    for (const Case &c : cases)
        EXPECT_EQ(safeManagerReportSegment(c.id), c.segment) << c.id.toStdString();
}

TEST(ReportFolder, BaseFolderSkipsEmptyVariablesAndJoinsWithSlashes)
{
    // Two separate folders, so each expected path shows which variable was used.
    QTemporaryDir app, local;
    {
        // With both variables set, APPDATA wins.
        EnvGuard a("APPDATA", app.path().toUtf8());
        EnvGuard l("LOCALAPPDATA", local.path().toUtf8());
        // The remote id, when not blank, names the folder instead of the local id "w1".
        EXPECT_EQ(managerReportDirectoryFor(workspaceWith(QStringLiteral("w1"), QStringLiteral("  abc/12 "))),
                  app.path() + QStringLiteral("/OstrelManager/reports/abc_12"));
        // A blank remote id falls back to the local id.
        EXPECT_EQ(managerReportDirectoryFor(workspaceWith(QStringLiteral("w1"), QStringLiteral("   "))),
                  app.path() + QStringLiteral("/OstrelManager/reports/w1"));
    }
    {
        // An empty APPDATA counts as absent: LOCALAPPDATA is used.
        EnvGuard a("APPDATA", QByteArray());
        // APPDATA is set but empty, so it is skipped in favour of this one.
        EnvGuard l("LOCALAPPDATA", local.path().toUtf8());
        // With no remote id at all, the local id names the folder.
        EXPECT_EQ(managerReportDirectoryFor(workspaceWith(QStringLiteral("w1"), std::nullopt)),
                  local.path() + QStringLiteral("/OstrelManager/reports/w1"));
    }
    // Computing the folder creates nothing.
    EXPECT_FALSE(QDir(app.path() + QStringLiteral("/OstrelManager")).exists());
}

// Reports hold client data: they live in the program's data folder, made
// readable by their owner only, and never in the current folder (where the
// program may have been started from a shared place).
TEST(ReportFolder, LivesUnderTheDataFolderOwnerOnly)
{
    // APPDATA is absent and LOCALAPPDATA holds only two spaces; a blank value is skipped like an
    // empty one, so the generic data location must be used.
    EnvGuard a("APPDATA", std::nullopt);
    EnvGuard l("LOCALAPPDATA", QByteArray("  "));
    QTemporaryDir elsewhere;
    const QString previous = QDir::currentPath();
    // Moving into an empty temporary folder lets the check after the stat loop show that nothing
    // was made relative to the current folder.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));

    const QString dataFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/OstrelManager");
    EXPECT_EQ(ostrelDataFolder(), dataFolder);
    // The ".." id maps to "workspace", so the folder stays inside reports.
    const QString folder = managerReportDirectoryFor(workspaceWith(QStringLiteral(".."), std::nullopt));
    EXPECT_EQ(folder, dataFolder + QStringLiteral("/reports/workspace"));
    ASSERT_TRUE(makePrivateFolder(folder));
    // The reports folder and the workspace folder under it must both be owner-only.
    for (const QString &made : {dataFolder + QStringLiteral("/reports"), folder}) {
        struct stat info {};
        // stat needs the path in the file system's encoding, which QFile::encodeName gives.
        ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &info), 0) << made.toStdString();
        // Masking with 0777 drops the file-type bits from st_mode, leaving only the permission
        // bits, which must be exactly 0700.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made.toStdString();
    }
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    QDir::setCurrent(previous);
    // The data folder is the user's real one, not a temporary folder, so what the test made there
    // is removed by hand.
    QDir(dataFolder + QStringLiteral("/reports")).removeRecursively();
}

TEST(ReportFolder, TitlesNamesAndDates)
{
    // The title comes from the file name's prefix; a name without the "Ostrel_" prefix, as in the
    // third case, gets the generic "Ostrel Report".
    EXPECT_EQ(generatedReportTitle(QStringLiteral("Ostrel_Asset_Assessment_x.pdf")), QStringLiteral("Asset Assessment Report"));
    EXPECT_EQ(generatedReportTitle(QStringLiteral("Ostrel_Operations_x.pdf")), QStringLiteral("Operations Report"));
    EXPECT_EQ(generatedReportTitle(QStringLiteral("asset_assessment_x.pdf")), QStringLiteral("Ostrel Report"));

    // Backslashes and slashes both count as separators, so a mixed Windows-style path still yields
    // the last part.
    EXPECT_EQ(reportFileNameOnly(QStringLiteral("C:\\a\\b/c.pdf")), QStringLiteral("c.pdf"));
    EXPECT_EQ(reportFileNameOnly(QStringLiteral("plain.pdf")), QStringLiteral("plain.pdf"));

    // The year 987 shows unpadded, the date and time are separated by two spaces, and the seconds
    // are dropped; an invalid date-time gives an empty string.
    const QDateTime t(QDate(987, 3, 5), QTime(7, 4, 9));
    EXPECT_EQ(generatedReportDateText(t), QStringLiteral("987-03-05  07:04"));
    EXPECT_EQ(generatedReportDateText(QDateTime()), QString());

    // The run " / " collapses to one underscore, giving "Site_1_North".
    EXPECT_EQ(reportNamePart(QStringLiteral("Site 1 / North")), QStringLiteral("Site_1_North"));
    EXPECT_EQ(reportNamePart(QStringLiteral("%%%")), QStringLiteral("_"));
    const QDateTime now(QDate(2025, 3, 5), QTime(14, 3, 7, 123));
    // "%%%" becomes "_", which sits between "Assessment_" and the timestamp's own "_", giving
    // three underscores in a row. The time uses hyphens instead of colons and ends with
    // milliseconds.
    EXPECT_EQ(assetReportFileName(QStringLiteral("%%%"), now),
              QStringLiteral("Ostrel_Asset_Assessment___2025-03-05T14-03-07-123.pdf"));
}

TEST(ReportFolder, ListsOnlyPdfFilesNewestFirst)
{
    QTemporaryDir dir;
    // A folder that does not exist lists as empty rather than failing.
    EXPECT_TRUE(listGeneratedReports(dir.path() + QStringLiteral("/missing")).isEmpty());
    // Writes a small file and sets its modification time the given number of seconds back, which
    // the listing order is checked against.
    const auto touch = [&](const QString &name, int secondsAgo) {
        QFile f(dir.path() + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF");
        f.flush();
        f.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime);
    };
    touch(QStringLiteral("old.pdf"), 600);
    // The extension match ignores case, so ".PDF" counts.
    touch(QStringLiteral("REPORT.PDF"), 10);
    touch(QStringLiteral("mid.pdf"), 30);
    // This name, the in-progress temporary name and a folder whose name ends in .pdf must all be
    // left out.
    touch(QStringLiteral("notes.pdf.txt"), 0);
    touch(QStringLiteral("half.pdf.a1b2c3"), 0); // a write in progress
    QDir(dir.path()).mkdir(QStringLiteral("folder.pdf"));
    QStringList names;
    for (const QFileInfo &f : listGeneratedReports(dir.path()))
        names << f.fileName();
    // Newest first by modification time: REPORT.PDF at 10 s ago, then mid.pdf at 30 s, then
    // old.pdf at 600 s.
    EXPECT_EQ(names, (QStringList{QStringLiteral("REPORT.PDF"), QStringLiteral("mid.pdf"), QStringLiteral("old.pdf")}));
}

} // namespace
} // namespace ostrel
