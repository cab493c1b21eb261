/*
 * Tests the asset assessment report. They cover the scope helpers (folder names, scoped pins,
 * preview counts), the report page's scope dialog, generation, failure and cancellation paths, and
 * the map-view and pin-colour helpers. Each page test runs with APPDATA pointed at its own
 * temporary directory, so report folders and files land there and can be listed afterwards. The
 * `fakes()` services finish without waiting on anything. A test that must hold the flow at one
 * step swaps in a service that awaits a `test::Gate`, acts on the page, and only then opens the
 * gate.
 */
#include "common/preferences.h"
#include "reporting/views/asset_report_page.h"

#include "live/client/fake_auth_client.h"
#include "map/logic/map_tile_fetcher.h"
#include "net/fake_http_client.h"
#include "map/logic/map_viewport_memory.h"
#include "reporting/logic/asset_report_scope.h"
#include "reporting/logic/report_errors.h"
#include "reporting/logic/report_folder.h"
#include "reporting/logic/report_map_view.h"
#include "tests/reporting/report_fixtures.h"
#include "tests/reporting/report_page_checks.h"
#include "tests/support/test_gate.h"
#include "tests/support/test_support.h"
#include "live/client/firestore_client.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel {
namespace {

// Waits until the report task ends (at once when none started).
bool ends(const TaskHandle &task)
{
    // Polls until the task stops running, giving up after 60 seconds. It returns false on timeout
    // so callers can ASSERT on it instead of hanging.
    return test::waitUntil([&]() { return !task.isRunning(); }, std::chrono::seconds(60));
}

// Waits for a visible top-level `QDialog` with the given object name and returns nullptr if the
// wait times out. Hidden dialogs are skipped, so a dialog closed earlier under the same name is
// not picked again. If several match, the last one listed wins.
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

// Builds a report asset whose id and name are both `id`, filed under `files`. The optional
// callback runs after these defaults, so it can add or override any field.
WorkspaceAsset pin(const QString &id, QStringList files, std::function<void(WorkspaceAsset::Fields &)> more = {})
{
    return test::reportAsset([&](WorkspaceAsset::Fields &f) {
        f.id = id;
        f.name = id;
        f.fileNames = files;
        if (more)
            more(f);
    });
}

// A photograph small enough to cost nothing to embed.
QByteArray smallPng()
{
    QImage photo(4, 4, QImage::Format_RGB32);
    photo.fill(Qt::green);
    QByteArray png;
    // The PNG is written into the byte array through a `QBuffer`, so no file touches the disk.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "PNG");
    return png;
}

// Every workspace built here has id "ws-1" and the name "Site 1 / North", which later shows up in
// scope titles and the report file name. The remote id defaults to "LIVE1"; passing `std::nullopt`
// makes a local workspace with no cloud id.
WorkspaceRecord workspaceOf(QList<WorkspaceAsset> assets, std::optional<QString> remote = QStringLiteral("LIVE1"))
{
    WorkspaceRecord::Fields f;
    f.id = QStringLiteral("ws-1");
    f.name = QStringLiteral("Site 1 / North");
    f.remoteWorkspaceId = remote;
    f.assets = std::move(assets);
    return WorkspaceRecord(f);
}

TEST(AssetReportScope, NamesScopesAndPreviewCounts)
{
    const WorkspaceRecord unfiled = workspaceOf({pin(QStringLiteral("a"), {})});
    // A pin with no file names is listed under the single name "No folder".
    EXPECT_EQ(assetReportFiles(unfiled.assets().first()), QStringList{QStringLiteral("No folder")});
    EXPECT_EQ(assetReportAllFileNames(unfiled), QStringList{QStringLiteral("No folder")});

    const WorkspaceRecord ws = workspaceOf({
        pin(QStringLiteral("a"), {QStringLiteral(" beta "), QStringLiteral("Alpha")},
            [](auto &f) { f.description = QStringLiteral("Functionality: Not working Audit note: Broken"); }),
        pin(QStringLiteral("b"), {QStringLiteral("gamma")},
            [](auto &f) {
                f.auditPhotoNames = {QStringLiteral("x.jpg"), QStringLiteral("y.jpg")};
                f.description = QStringLiteral("Functionality: Pending check");
            }),
        pin(QStringLiteral("c"), {QStringLiteral(" ")}),
    });
    // Names are trimmed (" beta " becomes "beta") and listed once each. Pin c's only name is blank
    // after trimming, so it falls under "No folder".
    EXPECT_EQ(assetReportAllFileNames(ws),
              (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma"),
                           QStringLiteral("No folder")}));
    // A pin filed under two names is in scope when either is selected.
    EXPECT_EQ(assetReportScopedAssets(ws, {QStringLiteral("beta")}).size(), 1);
    EXPECT_EQ(assetReportScopedAssets(ws, {QStringLiteral("Alpha"), QStringLiteral("gamma")}).size(), 2);
    EXPECT_EQ(assetReportScopedAssets(ws, {QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma")}).size(), 2);
    EXPECT_EQ(assetReportScopedAssets(ws, {QStringLiteral("No folder")}).size(), 1);

    // Counts over the three pins: a is "Not working" (attention) and has an "Audit note:"
    // (withNotes); b carries the two photo names and the "Pending check" state.
    const AssetReportPreview p = AssetReportPreview::of(ws.assets().toList());
    EXPECT_EQ(p.assets, 3);
    EXPECT_EQ(p.attention, 1);
    EXPECT_EQ(p.withNotes, 1);
    EXPECT_EQ(p.photos, 2);
    EXPECT_EQ(p.pending, 1); // "Pending check"; a pin without a recorded state counts as working
}

class AssetReportPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old value is kept so `TearDown` can put it back; otherwise later tests in the
        // process would write into a deleted directory.
        m_oldApp = qgetenv("APPDATA");
        qputenv("APPDATA", m_base.path().toUtf8());
    }
    void TearDown() override
    {
        qputenv("APPDATA", m_oldApp);
    }

    // Loading additional assets reports one progress message and yields no records; map capture
    // yields no image. `fetchPhoto` is left unset here and is supplied only by the tests that need
    // it.
    AssetReportServices fakes()
    {
        AssetReportServices s;
        s.loadAdditionalAssets = [](WorkspaceRecord, QList<WorkspaceAsset>,
                                    std::function<void(const QString &)> progress) -> QCoro::Task<std::vector<Json>> {
            progress(QStringLiteral("Loading additional Assets 1/1..."));
            co_return std::vector<Json>{};
        };
        s.captureMap = [](WorkspaceRecord, QList<WorkspaceAsset>) -> QCoro::Task<std::optional<ReportMapImage>> {
            co_return std::nullopt;
        };
        return s;
    }

    QTemporaryDir m_base;
    QByteArray m_oldApp;
    // Paths handed to the opener, in call order; empty means the page never tried to open a
    // report.
    QStringList m_opened;
    // Records what a page would open.
    ReportOpener recorder()
    {
        // Returning true tells the page the open succeeded, without launching any viewer.
        return [this](const QString &path) {
            m_opened << path;
            return true;
        };
    }
};

TEST_F(AssetReportPageTest, ScopeDialogSelectsClearsAndCancels)
{
    const WorkspaceRecord ws = workspaceOf({pin(QStringLiteral("a"), {QStringLiteral("A")}),
                                            pin(QStringLiteral("b"), {QStringLiteral("B")})});
    // Two pins in two files, so selecting one file gives "1 of 2" and selecting both gives the
    // entire workspace.
    AssetAssessmentReportPage page(ws, ShellColors::forTheme(true), {}, fakes());
    page.setTaskRunner(&ostrel::test::testTaskRunner());
    page.show();
    EXPECT_EQ(page.scopeTitle(), QStringLiteral("Entire workspace \u2022 Site 1 / North"));
    EXPECT_EQ(page.scopeCount(), QStringLiteral("2 of 2 pins/assets included"));

    // The returned task is kept alive while the dialog is driven from the test; `second` and
    // `third` below do the same.
    auto task = page.pickScope();
    QDialog *dialog = visibleDialog("scopeDialog");
    ASSERT_TRUE(dialog);
    auto *use = dialog->findChild<QPushButton *>(QStringLiteral("useSelection"));
    // Clearing every box leaves nothing to use, so "useSelection" is disabled until at least one
    // box is checked again.
    dialog->findChild<QPushButton *>(QStringLiteral("clearSelection"))->click();
    EXPECT_FALSE(use->isEnabled());
    dialog->findChildren<QCheckBox *>().first()->setChecked(true);
    EXPECT_TRUE(use->isEnabled());
    use->click();
    // The selection reaches the page only after the dialog's task resumes, so the test waits for
    // it rather than checking at once.
    ASSERT_TRUE(test::waitUntil([&]() { return page.selectedFiles().size() == 1; }));
    EXPECT_EQ(page.scopeTitle(), QStringLiteral("1 selected file(s) / layer(s) \u2022 Site 1 / North"));
    EXPECT_EQ(page.scopeCount(), QStringLiteral("1 of 2 pins/assets included"));

    // Cancel keeps the selection; "Select all" gives the entire-workspace wording.
    auto second = page.pickScope();
    dialog = visibleDialog("scopeDialog");
    ASSERT_TRUE(dialog);
    // "Select all" followed by Cancel must leave the earlier one-file selection untouched.
    dialog->findChild<QPushButton *>(QStringLiteral("selectAll"))->click();
    dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    ASSERT_TRUE(test::waitUntil([&]() { return !dialog->isVisible(); }));
    EXPECT_EQ(page.selectedFiles().size(), 1);
    auto third = page.pickScope();
    dialog = visibleDialog("scopeDialog");
    ASSERT_TRUE(dialog);
    // Clearing and then selecting every file ends on both files. Choosing all files reads as the
    // entire workspace, not as "2 selected file(s)".
    dialog->findChild<QPushButton *>(QStringLiteral("clearSelection"))->click();
    dialog->findChild<QPushButton *>(QStringLiteral("selectAll"))->click();
    dialog->findChild<QPushButton *>(QStringLiteral("useSelection"))->click();
    ASSERT_TRUE(test::waitUntil([&]() { return page.selectedFiles().size() == 2; }));
    EXPECT_EQ(page.scopeTitle(), QStringLiteral("Entire workspace \u2022 Site 1 / North"));
}

TEST_F(AssetReportPageTest, GeneratesListsAndOpensTheReport)
{
    const WorkspaceRecord ws = workspaceOf({pin(QStringLiteral("a"), {QStringLiteral("A")})});
    int generated = 0;
    // The callback counts successful generations; the failure and cancel tests expect it to stay
    // at zero.
    AssetAssessmentReportPage page(ws, ShellColors::forTheme(false), [&]() { ++generated; }, fakes());
    page.setTaskRunner(&ostrel::test::testTaskRunner());
    page.setReportOpener(recorder());
    bool finished = false;
    QObject::connect(&page, &ReportRoute::finished, [&]() { finished = true; });
    page.show();
    ASSERT_TRUE(page.generateButton()->isEnabled());
    EXPECT_EQ(page.generateButton()->text(), QStringLiteral("Generate full Asset Assessment PDF"));
    // `generate()` returns a handle to the report task; `ends()` waits for it to finish.
    ASSERT_TRUE(ends(page.generate()));
    EXPECT_EQ(generated, 1);
    EXPECT_TRUE(finished);
    const QList<QFileInfo> files = listGeneratedReports(managerReportDirectoryFor(ws));
    ASSERT_EQ(files.size(), 1);
    // The workspace name "Site 1 / North" appears in the file name as "Site_1_North", after a
    // fixed prefix.
    EXPECT_TRUE(files.first().fileName().startsWith(QStringLiteral("Ostrel_Asset_Assessment_Site_1_North_")));
    QFile pdf(files.first().absoluteFilePath());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // The first five bytes are the PDF header, so a real PDF was written, not an empty or partial
    // file.
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
    // Opened 250 ms after the page closed.
    EXPECT_TRUE(test::waitUntil([&]() { return m_opened == QStringList{files.first().absoluteFilePath()}; }));
    // Nothing but the report in the folder: no temporary file left behind.
    EXPECT_EQ(QDir(managerReportDirectoryFor(ws)).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(AssetReportPageTest, FailuresSayWhyAndWriteNothing)
{
    // A local workspace cannot verify its additional assets.
    const WorkspaceRecord local = workspaceOf({pin(QStringLiteral("a"), {})}, std::nullopt);
    FakeHttpClient http([](const HttpRequest &) { return FakeHttpClient::json(200, "{}"); });
    FakeAuthClient auth;
    Preferences store(m_base.filePath(QStringLiteral("preferences.json")));
    AssetReportServices services = assetReportServices(http, &auth, store, std::make_shared<FirestoreClient>(http, &auth));
    services.captureMap = fakes().captureMap;
    {
        AssetAssessmentReportPage page(local, ShellColors::forTheme(true), {}, services);
        page.setTaskRunner(&ostrel::test::testTaskRunner());
        page.resize(900, 640);
        page.show();
        // The workspace has no remote id, so the additional-asset check fails before anything is
        // written.
        ASSERT_TRUE(ends(page.generate()));
        const QString expected = QStringLiteral(
            "Report failed: Cannot verify additional Assets: cloud workspace ID is missing.");
        EXPECT_EQ(page.progressText(), expected);
        EXPECT_EQ(page.currentMessage(), expected);
        // The toast showing the same message must not cover the progress label.
        EXPECT_TRUE(test::toastClearOfProgress(&page, "progressText"));
        EXPECT_FALSE(page.isBusy());
        EXPECT_TRUE(listGeneratedReports(managerReportDirectoryFor(local)).isEmpty());
    }
    // A report folder that cannot be made is reported too.
    QFile blocker(m_base.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("APPDATA", blocker.fileName().toUtf8());
    const WorkspaceRecord ws = workspaceOf({pin(QStringLiteral("a"), {})});
    AssetAssessmentReportPage page(ws, ShellColors::forTheme(true), {}, fakes());
    page.setTaskRunner(&ostrel::test::testTaskRunner());
    page.show();
    ASSERT_TRUE(ends(page.generate()));
    // On failure the actual text is streamed into the assertion message, since only its prefix is
    // fixed.
    EXPECT_TRUE(page.progressText().startsWith(QStringLiteral("Report failed: Could not create folder "))) << page.progressText().toStdString();
    EXPECT_FALSE(page.isBusy());
}

// The program's services read the live workspace through the client and
// the sign-in session they were given, never a process-wide one.
TEST_F(AssetReportPageTest, TheProgramsServicesUseTheGivenClientAndSession)
{
    const WorkspaceRecord ws = workspaceOf({pin(QStringLiteral("a"), {QStringLiteral("A")})});
    FakeHttpClient http([](const HttpRequest &) { return FakeHttpClient::json(200, "{}"); });
    FakeAuthClient auth;
    Preferences store(m_base.filePath(QStringLiteral("preferences.json")));
    AssetReportServices services = assetReportServices(http, &auth, store, std::make_shared<FirestoreClient>(http, &auth));
    services.captureMap = fakes().captureMap;
    {
        SCOPED_TRACE("signed out");
        AssetAssessmentReportPage page(ws, ShellColors::forTheme(true), {}, services);
        page.setTaskRunner(&ostrel::test::testTaskRunner());
        ASSERT_TRUE(ends(page.generate()));
        // No user is set on the fake auth client, so the flow stops at the sign-in check before
        // any HTTP request.
        EXPECT_EQ(page.progressText(), QStringLiteral("Report failed: Report verification requires sign-in."));
        EXPECT_TRUE(http.requests().empty());
    }
    {
        SCOPED_TRACE("signed in");
        const QByteArray oldProject = qgetenv("OSTREL_FIREBASE_PROJECT_ID");
        qputenv("OSTREL_FIREBASE_PROJECT_ID", "demo-reports");
        // The project id is restored on scope exit, even when an ASSERT returns early.
        const auto restore = qScopeGuard([&]() { qputenv("OSTREL_FIREBASE_PROJECT_ID", oldProject); });
        // Signing in on the same auth object the services were built with is enough; no other
        // session is consulted.
        auth.user = AuthUser{QStringLiteral("manager-1"), false};
        AssetAssessmentReportPage page(ws, ShellColors::forTheme(true), {}, services);
        page.setTaskRunner(&ostrel::test::testTaskRunner());
        ASSERT_TRUE(ends(page.generate()));
        // Exactly one request is made: the auditAssets listing for pin "a" of workspace LIVE1 in
        // the "demo-reports" project. Its "{}" reply yields no extra assets, so the report is
        // still written.
        ASSERT_EQ(http.requests().size(), 1u);
        EXPECT_TRUE(http.requests().front().url.path().endsWith(
            QStringLiteral("/projects/demo-reports/databases/(default)/documents/workspaces/LIVE1/pins/a/auditAssets")))
            << http.requests().front().url.toString().toStdString();
        EXPECT_EQ(listGeneratedReports(managerReportDirectoryFor(ws)).size(), 1);
    }
}

// The report flow owns copies of what it needs: the page may go while the
// additional assets load, while the map is captured or while the photographs
// are fetched, and nothing is written or called back afterwards.
TEST_F(AssetReportPageTest, LeavingThePageMidReportWritesNothing)
{
    enum class Step { additionalAssets, mapSnapshot, photoFetch };
    // Each step gets a fresh workspace, runner, gates and page, so one iteration cannot leak into
    // the next.
    for (const Step step : {Step::additionalAssets, Step::mapSnapshot, Step::photoFetch}) {
        SCOPED_TRACE(step == Step::additionalAssets ? "while additional assets load"
                     : step == Step::mapSnapshot    ? "during the map snapshot"
                                                    : "while the photographs are fetched");
        const WorkspaceRecord ws = workspaceOf({pin(QStringLiteral("a"), {QStringLiteral("A")}, [](auto &f) {
            f.auditPhotoNames = {QStringLiteral("https://photos.invalid/a.jpg")};
        })});
        // A private runner, so `runningCount()` below covers only this iteration's tasks.
        TaskRunner runner;
        test::Gate gate;
        int generated = 0;
        std::atomic_int photoLookups = 0;
        test::Gate photoGate; // the fetch of the photograph waits for it
        AssetReportServices services = fakes();
        // Only the chosen step waits on `gate`; at other steps the service returns at once and the
        // flow moves on.
        services.loadAdditionalAssets = [&gate, step](WorkspaceRecord, QList<WorkspaceAsset>,
                                                       std::function<void(const QString &)> progress)
            -> QCoro::Task<std::vector<Json>> {
            if (step == Step::additionalAssets) {
                QCoro::Task<> waiting = gate.pass();
                co_await std::move(waiting);
            }
            // Progress after the page went reaches nobody.
            progress(QStringLiteral("Loading additional Assets 1/1..."));
            co_return std::vector<Json>{};
        };
        services.captureMap = [&gate, step](WorkspaceRecord,
                                            QList<WorkspaceAsset>) -> QCoro::Task<std::optional<ReportMapImage>> {
            if (step == Step::mapSnapshot) {
                QCoro::Task<> waiting = gate.pass();
                co_await std::move(waiting);
            }
            co_return std::nullopt;
        };
        // The photo fetch always waits on `photoGate` and counts its calls. For the two earlier
        // steps the count shows the flow never got as far as photographs.
        services.fetchPhoto = [&photoLookups, &photoGate](QString) -> QCoro::Task<std::optional<QByteArray>> {
            ++photoLookups;
            QCoro::Task<> waiting = photoGate.pass();
            co_await std::move(waiting);
            co_return smallPng();
        };
        // The page is on the heap so it can be deleted while the report is still suspended.
        auto *page = new AssetAssessmentReportPage(ws, ShellColors::forTheme(true), [&]() { ++generated; }, services);
        page->setReportOpener(recorder());
        page->setTaskRunner(&runner);
        bool finished = false;
        QObject::connect(page, &ReportRoute::finished, [&]() { finished = true; });
        page->show();
        const TaskHandle task = page->generate();
        // The test waits until the flow is parked at the chosen step: one photo lookup started, or
        // one coroutine waiting at `gate`.
        if (step == Step::photoFetch)
            ASSERT_TRUE(test::waitUntil([&]() { return photoLookups.load() == 1; }));
        else
            ASSERT_TRUE(test::waitUntil([&]() { return gate.waiting() == 1; }));
        EXPECT_TRUE(page->isBusy());
        // Deleting the page must cancel the task at once, before any suspended coroutine has
        // resumed.
        delete page;
        EXPECT_TRUE(task.isCancelled());
        // Both gates are opened only after the page is gone, so the suspended services resume into
        // a cancelled flow.
        gate.open();
        photoGate.open();
        // The test waits for the runner to drain, so the checks below see the final state rather
        // than a flow still in motion.
        ASSERT_TRUE(test::waitUntil([&]() { return runner.runningCount() == 0; }));
        EXPECT_EQ(generated, 0);
        EXPECT_FALSE(finished);
        // One lookup when parked at the photo step, none when the flow was stopped earlier.
        EXPECT_EQ(photoLookups.load(), step == Step::photoFetch ? 1 : 0);
        EXPECT_TRUE(m_opened.isEmpty());
        EXPECT_TRUE(QDir(managerReportDirectoryFor(ws)).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

TEST_F(AssetReportPageTest, CancelFromTheProgressStopsBeforeTheFile)
{
    const WorkspaceRecord ws = workspaceOf({pin(QStringLiteral("a"), {QStringLiteral("A")})});
    TaskRunner runner;
    test::Gate gate;
    int generated = 0;
    AssetReportServices services = fakes();
    // Map capture waits on the gate, which holds the flow mid-report while the cancel button is
    // used.
    services.captureMap = [&gate](WorkspaceRecord,
                                  QList<WorkspaceAsset>) -> QCoro::Task<std::optional<ReportMapImage>> {
        QCoro::Task<> waiting = gate.pass();
        co_await std::move(waiting);
        co_return std::nullopt;
    };
    AssetAssessmentReportPage page(ws, ShellColors::forTheme(true), [&]() { ++generated; }, services);
    page.setReportOpener(recorder());
    page.setTaskRunner(&runner);
    page.show();
    // The cancel button is shown only while a report is running.
    EXPECT_FALSE(page.cancelButton()->isVisible());
    const TaskHandle task = page.generate();
    ASSERT_TRUE(test::waitUntil([&]() { return gate.waiting() == 1; }));
    ASSERT_TRUE(page.cancelButton()->isVisible());
    page.cancelButton()->click();
    // Clicking cancel marks the task cancelled right away, while map capture is still suspended.
    EXPECT_TRUE(task.isCancelled());
    // Opening the gate lets map capture return. The flow must then see the cancellation and stop
    // before writing the file.
    gate.open();
    ASSERT_TRUE(ends(task));
    EXPECT_EQ(generated, 0);
    EXPECT_FALSE(page.isBusy());
    // The page returns to idle: the cancel message is shown, cancel is hidden and generate is
    // enabled again.
    EXPECT_EQ(page.progressText(), QStringLiteral("Report cancelled. Nothing was written."));
    EXPECT_FALSE(page.cancelButton()->isVisible());
    EXPECT_TRUE(page.generateButton()->isEnabled());
    EXPECT_TRUE(QDir(managerReportDirectoryFor(ws)).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(m_opened.isEmpty());
}

// Cancelled while the photographs are fetched, the report stops and no
// file is written.
TEST_F(AssetReportPageTest, CancelDuringThePhotoFetchWritesNothing)
{
    const WorkspaceRecord ws = workspaceOf({pin(QStringLiteral("a"), {QStringLiteral("A")}, [](auto &f) {
        // 500 photo names, far more than are fetched at once, so a cancel leaves some never
        // requested.
        for (int i = 0; i < 500; ++i)
            f.auditPhotoNames << QStringLiteral("https://photos.invalid/%1.jpg").arg(i);
    })});
    TaskRunner runner;
    std::atomic_bool asked = false;
    test::Gate release;
    const QByteArray png = smallPng();
    AssetReportServices services = fakes();
    std::atomic_int lookups = 0;
    // Every lookup waits on `release`, so the first fetches are still pending when cancel is
    // clicked.
    services.fetchPhoto = [&asked, &release, &lookups, png](QString) -> QCoro::Task<std::optional<QByteArray>> {
        ++lookups;
        asked = true;
        QCoro::Task<> waiting = release.pass();
        co_await std::move(waiting);
        co_return png;
    };
    AssetAssessmentReportPage page(ws, ShellColors::forTheme(true), {}, services);
    page.setTaskRunner(&runner);
    page.show();
    const TaskHandle task = page.generate();
    ASSERT_TRUE(test::waitUntil([&]() { return asked.load(); }, std::chrono::seconds(60)));
    // Cancel comes before the release, so the pending fetches complete into an already-cancelled
    // report.
    page.cancelButton()->click();
    release.open();
    ASSERT_TRUE(ends(task));
    EXPECT_EQ(page.progressText(), QStringLiteral("Report cancelled. Nothing was written."));
    // Photographs are fetched a few at a time; those still queued when the
    // report was cancelled were never asked for.
    EXPECT_LT(lookups.load(), 500);
    EXPECT_TRUE(QDir(managerReportDirectoryFor(ws)).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(ReportMapView, PinsViewAndColours)
{
    // Remembered viewports are cleared first, so the home-view checks below do not depend on
    // earlier tests.
    MapViewportMemory::clearForTests();
    QList<WorkspaceAsset> assets;
    assets << pin(QStringLiteral("nan"), {}, [](auto &f) { f.lat = std::nan(""); });
    // A workspace whose only pin has a NaN latitude gives no map view.
    EXPECT_FALSE(ReportMapView::of(workspaceOf(assets), assets));
    // 2000 more pins: p0 at (0,0), the rest along a line of latitudes near -33 at longitude 18.
    for (int i = 0; i < 2000; ++i)
        assets << pin(QStringLiteral("p%1").arg(i), {}, [i](auto &f) {
            f.lat = i == 0 ? 0.0 : -33.0 - i * 0.0001;
            f.lng = i == 0 ? 0.0 : 18.0;
        });
    WorkspaceRecord::Fields f;
    f.id = QStringLiteral("ws");
    f.homeLat = -30;
    f.homeLng = 20;
    f.homeZoom = 2;
    const WorkspaceRecord ws(f);
    auto view = ReportMapView::of(ws, assets);
    ASSERT_TRUE(view);
    // 2001 pins go in and 1800 markers come out, starting with p0, so the NaN pin is not the first
    // marker.
    EXPECT_EQ(view->markers.size(), 1800);
    EXPECT_EQ(view->markers.first().position, (MapLatLng{0.0, 0.0}));
    // With nothing remembered, the view uses the workspace home centre (-30, 20), and a home zoom
    // of 2 becomes 3.
    EXPECT_EQ(view->center, (MapLatLng{-30, 20}));
    EXPECT_EQ(view->zoom, 3);
    // A remembered viewport takes precedence over the home view; its zoom of 25 comes back as 22.
    MapViewportMemory::remember(QStringLiteral("ws"), {-33.5, 18.5}, 25);
    view = ReportMapView::of(ws, assets);
    EXPECT_EQ(view->center, (MapLatLng{-33.5, 18.5}));
    EXPECT_EQ(view->zoom, 22);
    MapViewportMemory::clearForTests();

    // "#RRGGBB" gives an opaque colour; eight hex digits without '#' are read with the alpha
    // first, here 0x80.
    EXPECT_EQ(reportPinColor(QStringLiteral("#FF0000")), QColor(255, 0, 0, 255));
    EXPECT_EQ(reportPinColor(QStringLiteral("80FF0000")), QColor(255, 0, 0, 0x80));
    // Names, empty text, the wrong digit count or non-hex digits all fall back to the same fixed
    // colour.
    for (const char *bad : {"red", "", "#12345", "GG0000"})
        EXPECT_EQ(reportPinColor(QString::fromLatin1(bad)), QColor(0x7A, 0x3D, 0xB8)) << bad;
}

} // namespace
} // namespace ostrel
