/*
 * Tests the operations report's scope helpers and its page. The free helpers turn a workspace into
 * sorted file names, file-scoped assets, summaries, a report file name and period labels, and
 * order records by last activity. OperationsPageTest builds a three-pin workspace, points APPDATA
 * at a temporary folder so every report lands there, and makes each page through makePage.
 * makePage counts the generated and finished callbacks, records opened paths instead of opening
 * them, and takes the map capture from m_snapshot. Dialogs and generation hand back a TaskHandle,
 * so each test polls until that task ends before it reads the page.
 */
#include "reporting/views/operations_report_page.h"

#include "reporting/logic/operations_pdf.h"
#include "reporting/logic/operations_report_scope.h"
#include "shell/views/checklist_dialog.h"
#include "reporting/logic/report_folder.h"
#include "reporting/logic/report_generation.h"
#include "tests/reporting/report_fixtures.h"
#include "tests/reporting/report_page_checks.h"
#include "tests/support/test_gate.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Builds a report asset whose id and name are both the given string, with its file names and an
// optional live JSON story; reportAsset fills every other field.
WorkspaceAsset pin(const QString &id, QStringList files, const QString &live = QString())
{
    return test::reportAsset([&](WorkspaceAsset::Fields &f) {
        f.id = id;
        f.name = id;
        f.fileNames = files;
        f.firestoreDebugJson = live;
    });
}

// Makes the live JSON from which the scope code reads a pin's work status and last activity; for
// example ("open", "2026-03-31T23:59:00") fills %1 and %2 in that order.
QString liveStory(const QString &status, const QString &updated)
{
    return QStringLiteral(R"({"documentId":"x","simplifiedValues":{"workStatus":"%1","updatedAtIso":"%2"}})")
        .arg(status, updated);
}

// ---- scope rules -----------------------------------------------------------

TEST(OperationsScope, FileNamesScopeAndLabels)
{
    // Three pins: A has padded and mixed-case names, B has only a blank name, and C has one plain
    // name.
    WorkspaceRecord::Fields f;
    f.name = QStringLiteral("North / Site #2");
    f.assets = {pin(QStringLiteral("A"), {QStringLiteral(" beta "), QStringLiteral("Alpha")}),
                pin(QStringLiteral("B"), {QStringLiteral(" ")}),
                pin(QStringLiteral("C"), {QStringLiteral("gamma")})};
    const WorkspaceRecord ws(f);
    // The expected list shows names trimmed and sorted case-insensitively ("Alpha" before "beta"),
    // with blank names gathered into "No folder" at the end.
    const QStringList names = operationsAllFileNames(ws);
    EXPECT_EQ(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma"),
                                  QStringLiteral("No folder")}));
    // A pin whose only file name is blank belongs to "No folder" alone.
    EXPECT_EQ(operationsAssetFiles(ws.assets().at(1)), QStringList{QStringLiteral("No folder")});

    auto ids = [](const QList<WorkspaceAsset> &assets) {
        QStringList out;
        for (const auto &a : assets)
            out << a.id();
        return out;
    };
    const QSet<QString> all(names.begin(), names.end());
    // Selecting every name keeps all pins in workspace order.
    EXPECT_EQ(ids(operationsFileScopedAssets(ws, names, all)), (QStringList{"A", "B", "C"}));
    // "beta" picks up A through its trimmed name, and "No folder" picks up B; C's "gamma" is not
    // chosen.
    EXPECT_EQ(ids(operationsFileScopedAssets(ws, names, {QStringLiteral("beta"), QStringLiteral("No folder")})),
              (QStringList{"A", "B"}));
    // With no names and no selection at all, nothing is filtered out.
    EXPECT_EQ(ids(operationsFileScopedAssets(ws, {}, {})), (QStringList{"A", "B", "C"}));

    // Two of three chosen gives a count, while all of them, or none available, reads as the entire
    // workspace.
    EXPECT_EQ(operationsScopeSummary(ws.name(), 3, 2), QStringLiteral("2 selected file(s) / layer(s) \u2022 North / Site #2"));
    EXPECT_EQ(operationsScopeSummary(ws.name(), 3, 3), QStringLiteral("Entire workspace \u2022 North / Site #2"));
    EXPECT_EQ(operationsScopeSummary(ws.name(), 0, 0), QStringLiteral("Entire workspace \u2022 North / Site #2"));

    // "North / Site #2" becomes "North_Site_2", with each run of slash, space and hash collapsing
    // to one underscore; the time keeps three-digit milliseconds ("042") and uses hyphens where
    // colons would be.
    const QString file = operationsReportFileName(ws.name(), QDateTime(QDate(2026, 3, 7), QTime(9, 5, 3, 42)));
    EXPECT_EQ(file, QStringLiteral("Ostrel_Operations_North_Site_2_2026-03-07T09-05-03-042.pdf"));

    // With the all-dates switch on, a given range is ignored.
    EXPECT_EQ(operationsPeriodLabel(true, ReportDateRange{QDate(2026, 3, 1), QDate(2026, 3, 31)}),
              QStringLiteral("All dates / current operational snapshot"));
    EXPECT_EQ(operationsPeriodLabel(false, std::nullopt), QStringLiteral("All dates / current operational snapshot"));
    EXPECT_EQ(operationsPeriodLabel(false, ReportDateRange{QDate(2026, 3, 1), QDate(2026, 3, 31)}),
              QStringLiteral("2026-03-01 to 2026-03-31"));
    // Year 987 is printed as it is, without padding to four digits.
    EXPECT_EQ(operationsDateLabel(QDate(987, 1, 2)), QStringLiteral("987-01-02"));
    // Exact pixel heights; the page test below expects the same 294 from the dialog's three-file
    // list.
    EXPECT_EQ(fileChecklistHeight(20), 560);
    EXPECT_EQ(fileChecklistHeight(3), 294);
    // With no saved range the start is 30 days before the given day: 2026-03-31 minus 30 days is
    // 2026-03-01, which matches the page dialog's today.addDays(-30).
    const ReportDateRange initial = operationsInitialRange(std::nullopt, QDate(2026, 3, 31));
    EXPECT_EQ(initial.start, QDate(2026, 3, 1));
    EXPECT_EQ(initial.end, QDate(2026, 3, 31));
}

TEST(OperationsScope, RecordsByPeriodAndLastActivity)
{
    // Two pins have no live story, and the others have activity on 03-02, on 03-31 at 23:59 and on
    // 04-01 at midnight.
    const QList<WorkspaceAsset> assets{
        pin(QStringLiteral("zulu"), {}),
        pin(QStringLiteral("late"), {}, liveStory(QStringLiteral("open"), QStringLiteral("2026-03-31T23:59:00"))),
        pin(QStringLiteral("april"), {}, liveStory(QStringLiteral("done"), QStringLiteral("2026-04-01T00:00:00"))),
        pin(QStringLiteral("Alpha"), {}),
        pin(QStringLiteral("early"), {}, liveStory(QStringLiteral("open"), QStringLiteral("2026-03-02T08:00:00")))};
    auto titles = [](const QList<OperationsReportRecord> &records) {
        QStringList out;
        for (const auto &r : records)
            out << r.asset.id();
        return out;
    };
    // Pins with a last activity come newest first, and those without one follow by name, ignoring
    // case ("Alpha" before "zulu").
    EXPECT_EQ(titles(operationsRecordsInScope(assets, true, std::nullopt)),
              (QStringList{"april", "late", "early", "Alpha", "zulu"}));
    const ReportDateRange march{QDate(2026, 3, 1), QDate(2026, 3, 31)};
    // The range keeps "late" at 23:59 on its last day, drops "april" at 00:00 the next day, and
    // drops every pin that has no activity time.
    EXPECT_EQ(titles(operationsRecordsInScope(assets, false, march)), (QStringList{"late", "early"}));
    // The switch off with no range keeps everything.
    EXPECT_EQ(operationsRecordsInScope(assets, false, std::nullopt).size(), 5);
}

// ---- the page --------------------------------------------------------------

// Waits until the report task ends (at once when none started).
bool ends(const TaskHandle &task)
{
    // Gives the task up to 60 seconds, since a full report build with photographs can take a
    // while.
    return test::waitUntil([&]() { return !task.isRunning(); }, std::chrono::seconds(60));
}

// Polls the top-level widgets until a visible dialog with this object name shows up, and returns
// nullptr if waitUntil gives up; if several match, the last one listed wins.
QDialog *visibleDialog(const char *name)
{
    QDialog *found = nullptr;
    test::waitUntil([&]() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == QLatin1String(name) && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

// Gives each test a page over a fixed workspace, with callbacks that count instead of acting.
class OperationsPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saves the caller's APPDATA so TearDown can put it back.
        m_oldApp = qgetenv("APPDATA");
        // The report folder follows APPDATA, as the failure test shows by pointing it at a file.
        qputenv("APPDATA", m_base.path().toUtf8());
        WorkspaceRecord::Fields f;
        f.id = QStringLiteral("local-1");
        f.name = QStringLiteral("North / Site #2");
        // P1 is in progress with activity on 2026-03-05, P2 has no activity, and P3 is done with
        // activity on 2026-04-01. A March range therefore keeps P1 alone.
        f.assets = {pin(QStringLiteral("P1"), {QStringLiteral("Fairway 1")},
                        liveStory(QStringLiteral("in_progress"), QStringLiteral("2026-03-05T10:00:00"))),
                    pin(QStringLiteral("P2"), {QStringLiteral("Fairway 2")}),
                    pin(QStringLiteral("P3"), {QStringLiteral("Fairway 3")},
                        liveStory(QStringLiteral("done"), QStringLiteral("2026-04-01T00:00:00")))};
        // Replaced per test before makePage where a test needs another workspace.
        m_workspace = WorkspaceRecord(f);
        // The page without a map picture (the snapshot has its own tests).
        m_snapshot = [](WorkspaceRecord, QList<WorkspaceAsset>) -> QCoro::Task<std::optional<ReportMapImage>> {
            co_return std::nullopt;
        };
    }
    void TearDown() override
    {
        qputenv("APPDATA", m_oldApp);
    }

    // Each page shares the test task runner unless a test swaps it, and is shown so that dialog
    // and visibility checks work.
    std::unique_ptr<OperationsReportPage> makePage()
    {
        // Counts the page's generated callback, which the tests expect exactly once for each
        // successful report.
        auto page = std::make_unique<OperationsReportPage>(m_workspace, ShellColors::forTheme(true), [this]() {
            ++m_generated;
        });
        page->setTaskRunner(&ostrel::test::testTaskRunner());
        // Records the path and reports success, so no viewer is launched.
        page->setReportOpener([this](const QString &path) {
            m_opened << path;
            return true;
        });
        page->setMapSnapshot(m_snapshot);
        page->resize(900, 700);
        page->show();
        // Counts ReportRoute::finished, which a failure or a cancellation must not emit.
        QObject::connect(page.get(), &ReportRoute::finished, [this]() { ++m_finished; });
        return page;
    }

    // Returns an empty string for an absent label, so the comparison fails with a message rather
    // than a crash.
    QString label(OperationsReportPage *page, const char *name)
    {
        auto *l = page->findChild<QLabel *>(QString::fromLatin1(name));
        return l ? l->text() : QString();
    }

    // Holds the reports and is removed with the fixture.
    QTemporaryDir m_base;
    QByteArray m_oldApp;
    WorkspaceRecord m_workspace;
    QStringList m_opened;
    ReportMapSnapshot m_snapshot; // what the pages made by makePage() capture the map with
    int m_generated = 0;
    int m_finished = 0;
};

TEST_F(OperationsPageTest, ScopeDialogAndPeriod)
{
    auto page = makePage();
    // The title, scope and count labels start from the full workspace: 3 pins, and 0 photos
    // because no pin has any.
    EXPECT_EQ(label(page.get(), "operationsTitle"), QStringLiteral("Operations Report V2  \u2022  North / Site #2"));
    EXPECT_EQ(label(page.get(), "operationsScopeTitle"), QStringLiteral("Entire workspace \u2022 North / Site #2"));
    EXPECT_EQ(label(page.get(), "operationsScopeCount"), QStringLiteral("3 pins available before date filtering"));
    EXPECT_EQ(label(page.get(), "operationsWorkspaceCounts"), QStringLiteral("3 pins/assets \u2022 0 total workspace photos"));

    // Untick one of three, then use the selection.
    // The dialog runs on the page's task runner; its choice arrives when
    // the task ends.
    TaskHandle picking;
    // pickScope returns while its dialog is still open.
    auto run = [&]() { picking = page->pickScope(); };
    auto done = [&]() { return !picking.isRunning(); };
    run();
    QDialog *dialog = visibleDialog("operationsScopeDialog");
    ASSERT_TRUE(dialog);
    // Three file names give the 294-pixel list height pinned by fileChecklistHeight(3).
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("checklistContent"))->height(), 294);
    auto *count = dialog->findChild<QLabel *>(QStringLiteral("selectionCounter"));
    EXPECT_EQ(count->text(), QStringLiteral("3/3"));
    // The boxes follow the sorted names, so index 1 is "Fairway 2", P2's file.
    QList<QCheckBox *> boxes = dialog->findChildren<QCheckBox *>();
    ASSERT_EQ(boxes.size(), 3);
    boxes.at(1)->setChecked(false);
    EXPECT_EQ(count->text(), QStringLiteral("2/3"));
    auto *use = dialog->findChild<QPushButton *>(QStringLiteral("useSelection"));
    // With nothing chosen, "use selection" is disabled, and "select all" enables it again.
    dialog->findChild<QPushButton *>(QStringLiteral("clearSelection"))->click();
    EXPECT_FALSE(use->isEnabled());
    dialog->findChild<QPushButton *>(QStringLiteral("selectAll"))->click();
    EXPECT_TRUE(use->isEnabled());
    // Unticked again because "select all" restored it.
    boxes.at(1)->setChecked(false);
    use->click();
    ASSERT_TRUE(test::waitUntil(done));
    EXPECT_EQ(label(page.get(), "operationsScopeTitle"), QStringLiteral("2 selected file(s) / layer(s) \u2022 North / Site #2"));
    EXPECT_EQ(label(page.get(), "operationsScopeCount"), QStringLiteral("2 pins available before date filtering"));
    // P1 and P3 remain.
    EXPECT_EQ(page->recordsInScope().size(), 2);

    // Cancelling changes nothing.
    run();
    dialog = visibleDialog("operationsScopeDialog");
    ASSERT_TRUE(dialog);
    dialog->findChild<QPushButton *>(QStringLiteral("selectAll"))->click();
    dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    ASSERT_TRUE(test::waitUntil(done));
    EXPECT_EQ(page->selectedFiles().size(), 2);

    // The switch off without a range keeps every record; a range drops.
    page->setAllDates(false);
    EXPECT_EQ(label(page.get(), "operationsPeriod"), QStringLiteral("All dates / current operational snapshot"));
    EXPECT_EQ(page->recordsInScope().size(), 2);
    // Within March, P1 (03-05) stays and P3 (04-01) goes, leaving 1.
    page->setRange({QDate(2026, 3, 1), QDate(2026, 3, 31)});
    EXPECT_EQ(label(page.get(), "operationsPeriod"), QStringLiteral("2026-03-01 to 2026-03-31"));
    EXPECT_EQ(page->recordsInScope().size(), 1);
    EXPECT_TRUE(page->findChild<QPushButton *>(QStringLiteral("operationsGenerate"))->isEnabled());
    // No pin has activity in 2020, so the empty scope disables Generate.
    page->setRange({QDate(2020, 1, 1), QDate(2020, 1, 2)});
    EXPECT_FALSE(page->findChild<QPushButton *>(QStringLiteral("operationsGenerate"))->isEnabled());
}

TEST_F(OperationsPageTest, DateRangeDialog)
{
    auto page = makePage();
    // The dialog runs on the page's task runner; its choice arrives when
    // the task ends.
    TaskHandle picking;
    auto run = [&]() { picking = page->pickDateRange(); };
    auto done = [&]() { return !picking.isRunning(); };
    // Read before the dialog opens, because the dialog's defaults are computed from the current
    // date.
    const QDate today = QDate::currentDate();
    // Cancelling changes nothing.
    run();
    QDialog *dialog = visibleDialog("operationsDateDialog");
    ASSERT_TRUE(dialog);
    auto *start = dialog->findChild<QDateEdit *>(QStringLiteral("periodStart"));
    auto *end = dialog->findChild<QDateEdit *>(QStringLiteral("periodEnd"));
    EXPECT_EQ(start->date(), today.addDays(-30));
    EXPECT_EQ(end->date(), today);
    // Bounded from 2000-01-01 to the last day of the year two years ahead.
    EXPECT_EQ(start->minimumDate(), QDate(2000, 1, 1));
    EXPECT_EQ(start->maximumDate(), QDate(today.year() + 2, 12, 31));
    // Cancelling leaves all dates on and no range stored.
    dialog->findChild<QPushButton *>(QStringLiteral("periodCancel"))->click();
    ASSERT_TRUE(test::waitUntil(done));
    EXPECT_TRUE(page->allDates());
    EXPECT_FALSE(page->range());

    // A chosen range is kept and turns all dates off; the next dialog
    // starts from it.
    run();
    dialog = visibleDialog("operationsDateDialog");
    ASSERT_TRUE(dialog);
    dialog->findChild<QDateEdit *>(QStringLiteral("periodStart"))->setDate(QDate(2026, 3, 1));
    dialog->findChild<QDateEdit *>(QStringLiteral("periodEnd"))->setDate(QDate(2026, 3, 31));
    dialog->findChild<QPushButton *>(QStringLiteral("periodSave"))->click();
    ASSERT_TRUE(test::waitUntil(done));
    EXPECT_FALSE(page->allDates());
    ASSERT_TRUE(page->range());
    EXPECT_EQ(page->range()->start, QDate(2026, 3, 1));
    EXPECT_EQ(label(page.get(), "operationsPeriod"), QStringLiteral("2026-03-01 to 2026-03-31"));
    EXPECT_FALSE(page->findChild<QCheckBox *>(QStringLiteral("operationsAllDates"))->isChecked());
    run();
    dialog = visibleDialog("operationsDateDialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QDateEdit *>(QStringLiteral("periodStart"))->date(), QDate(2026, 3, 1));
    dialog->findChild<QPushButton *>(QStringLiteral("periodCancel"))->click();
    ASSERT_TRUE(test::waitUntil(done));
    // The switch brings all dates back.
    page->findChild<QCheckBox *>(QStringLiteral("operationsAllDates"))->setChecked(true);
    EXPECT_EQ(label(page.get(), "operationsPeriod"), QStringLiteral("All dates / current operational snapshot"));
}

TEST_F(OperationsPageTest, GeneratesWritesListsAndOpens)
{
    auto page = makePage();
    // Returns at once while the build runs; the button text shows the page is busy.
    const TaskHandle task = page->generateFromPage();
    EXPECT_TRUE(page->isBusy());
    EXPECT_EQ(page->findChild<QPushButton *>(QStringLiteral("operationsGenerate"))->text(), QStringLiteral("Generating\u2026"));
    ASSERT_TRUE(ends(task));
    // One success gives exactly one generated callback and one finished signal.
    EXPECT_EQ(m_generated, 1);
    EXPECT_EQ(m_finished, 1);
    const QString folder = managerReportDirectoryFor(m_workspace);
    const QList<QFileInfo> files = listGeneratedReports(folder);
    ASSERT_EQ(files.size(), 1);
    // The name begins the way operationsReportFileName turns "North / Site #2" into text.
    EXPECT_TRUE(files.first().fileName().startsWith(QStringLiteral("Ostrel_Operations_North_Site_2_")));
    EXPECT_EQ(generatedReportTitle(files.first().fileName()), QStringLiteral("Operations Report"));
    // The report is opened only after the task has ended, so the test polls for it.
    ASSERT_TRUE(test::waitUntil([&]() { return !m_opened.isEmpty(); }));
    ASSERT_EQ(m_opened.size(), 1);
    EXPECT_EQ(m_opened.first(), files.first().filePath());
    QFile pdf(files.first().filePath());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // Every PDF file begins with these five bytes.
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
    // Nothing but the report in the folder: no temporary file is left.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
}

// Photographs that could not be fetched are left out of the written report,
// and the message that outlives the page says how many.
TEST_F(OperationsPageTest, TheSuccessMessageCountsPhotosLeftOut)
{
    WorkspaceRecord::Fields f;
    f.id = QStringLiteral("local-photos");
    f.name = QStringLiteral("Photo Site");
    // Each of three pins carries one photo reference; only IMG_1 is fetched, so two are left out.
    for (int i = 1; i <= 3; ++i)
        f.assets << test::reportAsset([i](WorkspaceAsset::Fields &a) {
            a.id = QStringLiteral("P%1").arg(i);
            a.name = a.id;
            a.operationalPhotoNames = {QStringLiteral("https://photos.test/IMG_%1.jpg").arg(i)};
        });
    m_workspace = WorkspaceRecord(f);
    // A small real JPEG, encoded in memory, for the one fetch that succeeds.
    QByteArray jpeg;
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "JPEG"));
    }
    auto page = makePage();
    // Set after makePage, because it replaces the fetch on the page that now exists.
    page->setPhotoFetch([jpeg](QString reference) -> QCoro::Task<std::optional<QByteArray>> {
        if (reference.endsWith(QLatin1String("IMG_1.jpg")))
            co_return jpeg;
        co_return std::nullopt;
    });
    QStringList notices;
    // Collects the notice that outlives the page.
    QObject::connect(page.get(), &ReportRoute::notice, [&notices](const QString &text) { notices << text; });
    ASSERT_TRUE(ends(page->generateFromPage()));
    EXPECT_EQ(m_generated, 1);
    const QString note = QStringLiteral("2 photographs could not be loaded and were left out; their records name them.");
    // Exactly one notice, whose sentence carries the count of two.
    EXPECT_EQ(notices, QStringList{QStringLiteral("Operations Report created. ") + note});
    // The page's own text adds the opening step after the same message.
    EXPECT_EQ(page->progressText(), QStringLiteral("Operations Report created. ") + note + QStringLiteral(" Opening PDF\u2026"));
    // Zero photos left out gives no sentence at all, so a clean success notice ends after
    // "created."
    EXPECT_EQ(reportPhotosLeftOutNote(0), QString());
}

TEST_F(OperationsPageTest, AFailureKeepsThePageOpenWithItsText)
{
    // Returns bytes that cannot be decoded, which stops the build.
    m_snapshot = [](WorkspaceRecord, QList<WorkspaceAsset>) -> QCoro::Task<std::optional<ReportMapImage>> {
        co_return ReportMapImage{QByteArray("not a picture")};
    };
    auto page = makePage();
    ASSERT_TRUE(ends(page->generateFromPage()));
    EXPECT_FALSE(page->isBusy());
    // A failure emits neither finished nor generated, so the page stays open.
    EXPECT_EQ(m_finished, 0);
    EXPECT_EQ(m_generated, 0);
    EXPECT_EQ(page->progressText(), QStringLiteral("Report failed: The map snapshot is not an image."));
    EXPECT_EQ(label(page.get(), "operationsProgress"), page->progressText());
    EXPECT_EQ(page->currentMessage(),
              QStringLiteral("Operations Report failed: The map snapshot is not an image."));
    // The message toast must not cover the progress label.
    EXPECT_TRUE(test::toastClearOfProgress(page.get(), "operationsProgress"));
    EXPECT_TRUE(page->findChild<QPushButton *>(QStringLiteral("operationsGenerate"))->isEnabled());
    // A failed build leaves no report behind.
    EXPECT_TRUE(listGeneratedReports(managerReportDirectoryFor(m_workspace)).isEmpty());

    // A folder that cannot be made is reported the same way.
    page->setMapSnapshot({}); // the program's own capture
    // A plain file takes the place where the report folder would be created, so creating it fails.
    QFile blocker(m_base.filePath(QStringLiteral("plain-file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where a folder must go
    blocker.close();
    qputenv("APPDATA", blocker.fileName().toUtf8());
    ASSERT_TRUE(ends(page->generateFromPage()));
    EXPECT_TRUE(page->progressText().startsWith(QStringLiteral("Report failed: The report folder could not be created")))
        << page->progressText().toStdString();
}

// Left while the map is captured, or cancelled there from the page, the
// report writes nothing and the gone page hears nothing.
TEST_F(OperationsPageTest, LeavingOrCancellingMidReportWritesNothing)
{
    // The same scenario runs twice: once the page is destroyed mid-build, once Cancel is clicked.
    for (const bool leave : {true, false}) {
        SCOPED_TRACE(leave ? "page left" : "cancelled");
        // A private runner, whose runningCount can be waited on. It is declared before the page,
        // so the page is destroyed first.
        TaskRunner runner;
        test::Gate gate;
        m_snapshot = [&gate](WorkspaceRecord, QList<WorkspaceAsset>) -> QCoro::Task<std::optional<ReportMapImage>> {
            // Parks the capture until gate.open(), so the build is caught mid-step.
            QCoro::Task<> waiting = gate.pass();
            co_await std::move(waiting);
            co_return std::nullopt;
        };
        auto page = makePage();
        page->setTaskRunner(&runner);
        const TaskHandle task = page->generateFromPage();
        // Acts only once the capture is parked inside the gate.
        ASSERT_TRUE(test::waitUntil([&]() { return gate.waiting() == 1; }));
        auto *cancel = page->findChild<QPushButton *>(QStringLiteral("operationsCancel"));
        ASSERT_TRUE(cancel && cancel->isVisible());
        // Leaving destroys the page, while cancelling clicks its button; either way the task must
        // already count as cancelled.
        if (leave)
            page.reset();
        else
            cancel->click();
        EXPECT_TRUE(task.isCancelled());
        // Lets the parked capture resume, so the coroutine must notice the cancellation on its
        // own.
        gate.open();
        ASSERT_TRUE(test::waitUntil([&]() { return runner.runningCount() == 0; }));
        EXPECT_EQ(m_generated, 0);
        EXPECT_EQ(m_finished, 0);
        EXPECT_TRUE(m_opened.isEmpty());
        // Hidden files are included so that any leftover partial file would be caught.
        EXPECT_TRUE(QDir(managerReportDirectoryFor(m_workspace)).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // Only a page that still exists can be checked for its cancelled state.
        if (!leave) {
            EXPECT_FALSE(page->isBusy());
            EXPECT_EQ(page->progressText(), QStringLiteral("Report cancelled. Nothing was written."));
            EXPECT_FALSE(cancel->isVisible());
        }
    }
}

// The build on the worker stops at its next step once cancelled.
TEST(OperationsPdfCancel, ACancelledBuildStopsBeforeItsPages)
{
    // The flag is already set, so each builder must throw before producing any bytes.
    OperationsPdfInput input;
    input.cancelled = std::make_shared<std::atomic_bool>(true);
    EXPECT_THROW(OperationsPdf::build(input), TaskCancelled);
    AssetAssessmentPdfInput asset;
    // Both builders share one flag, and both react to it.
    asset.cancelled = input.cancelled;
    EXPECT_THROW(AssetAssessmentPdf::build(asset), TaskCancelled);
}

TEST_F(OperationsPageTest, AnEmptyWorkspaceCannotGenerate)
{
    // A workspace with no assets, and so no file names.
    m_workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("e"), .name = QStringLiteral("Empty")});
    auto page = makePage();
    EXPECT_TRUE(page->allFileNames().isEmpty());
    EXPECT_FALSE(page->findChild<QPushButton *>(QStringLiteral("operationsGenerate"))->isEnabled());
    // With no file names the scope dialog does not open.
    const TaskHandle picking = page->pickScope();
    EXPECT_FALSE(picking.isRunning());
    EXPECT_FALSE(page->findChild<QDialog *>());
}

// The page the Reports page opens captures its map with what its factory was
// given, not with anything process-wide.
TEST_F(OperationsPageTest, TheReportsPageOpensIt)
{
    QList<int> captured; // assets per capture
    ReportingHubPage hub;
    // The factory's map capture records how many assets each call receives, so the test can see
    // which capture the hub's page uses.
    hub.setOperationsReportFactory(OperationsReportPage::factory(
        {}, [&captured](WorkspaceRecord, QList<WorkspaceAsset> assets) -> QCoro::Task<std::optional<ReportMapImage>> {
            captured << int(assets.size());
            co_return std::nullopt;
        }));
    // The hub takes the workspace, colours and task runner from the context before any page is
    // opened.
    PageContext context;
    context.workspace = m_workspace;
    context.colors = ShellColors::forTheme(false);
    context.tasks = &ostrel::test::testTaskRunner();
    hub.update(context);
    hub.resize(900, 700);
    hub.show();
    hub.openOperationsReport();
    auto *route = qobject_cast<OperationsReportPage *>(hub.currentRoute());
    ASSERT_TRUE(route);
    // Back closes the route, and the hub's drawer revision is then expected to be 1.
    route->findChild<QToolButton *>(QStringLiteral("operationsBack"))->click();
    EXPECT_FALSE(hub.currentRoute());
    EXPECT_EQ(hub.drawerRevision(), 1);

    // Reopening yields a new route, so the opener is set on this one.
    hub.openOperationsReport();
    route = qobject_cast<OperationsReportPage *>(hub.currentRoute());
    ASSERT_TRUE(route);
    route->setReportOpener([this](const QString &path) {
        m_opened << path;
        return true;
    });
    ASSERT_TRUE(ends(route->generateFromPage()));
    // One capture, given all three assets of the workspace.
    EXPECT_EQ(captured, QList<int>{3});
    // Opening follows the route's close, so the test polls for it.
    EXPECT_TRUE(test::waitUntil([&]() { return !m_opened.isEmpty(); })); // opened once the route has closed
}

} // namespace
} // namespace ostrel
