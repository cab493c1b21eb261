// The Reports page in the running program's shell: the page host builds it
// for its page value, and its asset card opens the asset report page for the
// selected workspace.
#include "app/shell_extensions.h"
#include "tests/support/test_app_context.h"
#include "reporting/views/asset_report_page.h"
#include "reporting/views/operations_report_page.h"
#include "reporting/logic/report_folder.h"
#include "common/worker_pool.h"
#include "tests/reporting/pdf_read_back.h"
#include "reporting/views/reporting_hub_page.h"
#include "shell/views/ostrel_manager_shell.h"
#include "shell/views/page_host.h"
#include "workspace/logic/shell_state.h"

#include "common/preferences.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;

TEST(ReportingWiring, ReportsPageOpensTheAssetReportPage)
{
    // Points imagery tile requests at a host under the reserved .invalid domain, which never
    // resolves, so building the shell does not reach a real tile server.
    qputenv("OSTREL_IMAGERY_TILE_URL", "http://tiles.invalid");
    // One workspace holding a single asset; the scope line checked below, "1 of 1", comes from
    // this one asset.
    WorkspaceAsset::Fields a;
    a.id = QStringLiteral("pin_5");
    a.name = QStringLiteral("Hydrant 5");
    WorkspaceRecord::Fields w;
    w.id = QStringLiteral("w1");
    w.name = QStringLiteral("Site");
    w.assets = {WorkspaceAsset(a)};
    Preferences prefs;
    const Json list = Json::array({WorkspaceRecord(w).toJson()});
    // The workspace list is written as JSON under the shell state's workspaces key and awaited, so
    // it is stored before the context and shell below read the preferences.
    test::await(prefs.setString(QString::fromUtf8(OstrelManagerShellState::kWorkspacesKey), fromStd(list.dump())));

    test::TestAppContext context(prefs);
    // The services object is shared with the shell extensions and released only at the end of the
    // test, after the shell that uses it is gone.
    auto services = std::make_shared<AppServices>();
    {
        // The inner scope destroys the shell before services->release() runs.
        OstrelManagerShell shell(prefs, *context.app.tasks, true, makeShellExtensions(context.app, services));
        wireShell(shell, context.app, *services);
        shell.resize(1400, 900);
        shell.show();
        // Switching page while the workspace list is still loading could leave the hub without its
        // workspace, so the test waits for loading to finish first.
        ASSERT_TRUE(test::waitUntil([&] { return !shell.state().loading(); }));
        shell.state().setPage(ManagerPage::reports);
        // Runs queued events so the page host can build the page for the new page value before the
        // test reads currentPage().
        QApplication::processEvents();
        auto *hub = qobject_cast<ReportingHubPage *>(shell.pageHost()->currentPage());
        ASSERT_NE(hub, nullptr);
        ASSERT_TRUE(hub->drawer());
        // The count in the drawer title is 0 because nothing has been generated for this workspace
        // yet.
        EXPECT_EQ(hub->drawer()->headerTitle(), QStringLiteral("Generated Reports (0)"));
        hub->openAssetReport();
        auto *page = qobject_cast<AssetAssessmentReportPage *>(hub->currentRoute());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->scopeCount(), QStringLiteral("1 of 1 pins/assets included"));
        // Emitting finished from the report page closes its route, which the next check shows as a
        // null current route.
        emit page->finished();
        EXPECT_EQ(hub->currentRoute(), nullptr);
    }
    services->release();
}

// The Operations report of the running program fetches its photographs where
// the network and the local lookup live and gives the worker pool only their
// decoding: photographs a server answers at once are all embedded, on a pool
// of one thread as on two, and the report says nothing was left out.
TEST(ReportingWiring, OperationsReportEmbedsPhotosItFetchesOnAnyPool)
{
    qputenv("OSTREL_IMAGERY_TILE_URL", "http://tiles.invalid");
    QTemporaryDir base;
    // APPDATA is pointed at a fresh temporary directory. The scope guard restores it and the
    // worker thread count on every exit from the test, including the early return of a failed
    // ASSERT.
    const QByteArray oldAppData = qgetenv("APPDATA");
    qputenv("APPDATA", base.path().toUtf8());
    const int threads = workerThreadCount();
    const auto restore = qScopeGuard([&]() {
        qputenv("APPDATA", oldAppData);
        setWorkerThreadCount(threads);
    });
    QByteArray jpeg;
    {
        // The photograph's 160 by 120 size is how its copies are picked out among the PDF's images
        // further down.
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(QColor(40, 140, 90));
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "JPEG"));
    }
    WorkspaceRecord::Fields w;
    w.id = QStringLiteral("w-ops");
    w.name = QStringLiteral("Ops Site");
    // Three assets, each about 111 m (0.001 degree of latitude) from the next, and each with one
    // operational photo on the test photo host.
    for (int i = 1; i <= 3; ++i) {
        WorkspaceAsset::Fields a;
        a.id = QStringLiteral("pin_%1").arg(i);
        a.name = QStringLiteral("Pump %1").arg(i);
        a.lat = -33.9 + i * 0.001;
        a.lng = 18.4;
        a.operationalPhotoNames = {QStringLiteral("https://photos.test/site/IMG_%1.jpg").arg(i)};
        w.assets.append(WorkspaceAsset(a));
    }
    const WorkspaceRecord workspace(w);

    // The whole flow runs once with a one-thread pool and once with two. SCOPED_TRACE tags any
    // failure with the pool size.
    for (const int poolThreads : {1, 2}) {
        SCOPED_TRACE(poolThreads);
        setWorkerThreadCount(poolThreads);
        // Clearing the report directory first means the single-report check below counts only this
        // pass's file, not the one left by the previous pass.
        QDir(managerReportDirectoryFor(workspace)).removeRecursively();
        Preferences prefs;
        const Json list = Json::array({workspace.toJson()});
        test::await(prefs.setString(QString::fromUtf8(OstrelManagerShellState::kWorkspacesKey), fromStd(list.dump())));
        test::TestAppContext context(prefs);
        int photoRequests = 0;
        // The fake server counts and answers requests to the photo host with the JPEG. Every other
        // request gets a 404 with an empty JSON body.
        context.http.setHandler([&](const HttpRequest &request) {
            if (request.url.host() == QLatin1String("photos.test")) {
                ++photoRequests;
                HttpResponse response;
                response.status = 200;
                response.body = jpeg;
                response.addHeader("Content-Type", "image/jpeg");
                return response;
            }
            return FakeHttpClient::json(404, "{}");
        });
        auto services = std::make_shared<AppServices>();
        {
            OstrelManagerShell shell(prefs, *context.app.tasks, true, makeShellExtensions(context.app, services));
            wireShell(shell, context.app, *services);
            shell.resize(1400, 900);
            shell.show();
            ASSERT_TRUE(test::waitUntil([&] { return !shell.state().loading(); }));
            shell.state().setPage(ManagerPage::reports);
            QApplication::processEvents();
            auto *hub = qobject_cast<ReportingHubPage *>(shell.pageHost()->currentPage());
            ASSERT_NE(hub, nullptr);
            hub->openOperationsReport();
            auto *page = qobject_cast<OperationsReportPage *>(hub->currentRoute());
            ASSERT_NE(page, nullptr);
            // The stub opener accepts any path and does nothing, so generating the report does not
            // try to open the file.
            page->setReportOpener([](const QString &) { return true; });
            const TaskHandle task = page->generateFromPage();
            // Generation runs as a task, and the wait allows it up to 120 seconds.
            ASSERT_TRUE(test::waitUntil([&] { return !task.isRunning(); }, std::chrono::seconds(120)));
            EXPECT_EQ(hub->currentMessage(), QString());
        }
        services->release();
        // Three requests means one fetch per photograph, with no repeats, on either pool size.
        EXPECT_EQ(photoRequests, 3);
        const QList<QFileInfo> reports = listGeneratedReports(managerReportDirectoryFor(workspace));
        ASSERT_EQ(reports.size(), 1);
        int photos = 0;
        for (const test::PdfImage &image : test::pdfImages(reports.first().filePath()))
            photos += image.width == 160 && image.height == 120 ? 1 : 0;
        EXPECT_EQ(photos, 3);
        EXPECT_FALSE(test::pdfPages(reports.first().filePath()).join(u' ').contains(QStringLiteral("Photographs that could not")));
    }
}
