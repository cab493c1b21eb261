// Leaving a page while its long flow is held at a gate: the page goes, the
// flow ends when the gate opens, nothing crashes and nothing is written to
// the live workspace by a read-only flow.
#include "app/app_context.h"
#include "app/shell_extensions.h"
#include "tests/live/live_sync_fakes.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/test_app_context.h"
#include "tests/support/gated_http_client.h"

#include "shell/views/ostrel_manager_shell.h"
#include "shell/views/page_host.h"
#include "shell/views/shell_page.h"
#include "workspace/logic/shell_state.h"

#include "common/preferences.h"
#include "test_support.h"

#include <QApplication>
#include <QPointer>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The refresh is held at a gate while the page is left; the test passes only if the Dashboard
// object is destroyed while its flow is still held, and the flow then ends with no writes
// anywhere.
TEST(PageTeardown, LeavingTheDashboardDuringItsRefresh)
{
    // Each tile server points at a host under the reserved .invalid name, which never resolves.
    qputenv("OSTREL_STREET_TILE_URL", "http://tiles.invalid");
    qputenv("OSTREL_IMAGERY_TILE_URL", "http://tiles.invalid");
    qputenv("OSTREL_REFERENCE_TILE_URL", "http://tiles.invalid");
    FakeFirestore db;
    db.put(QStringLiteral("workspaces/AB12CD34"), Json{{"name", "Harbour"}});
    db.put(QStringLiteral("workspaces/AB12CD34/pins/p1"), Json{{"title", "Valve"}, {"lat", 1.0}, {"lng", 2.0}});
    GatedHttpClient http;
    // Every request the client lets through is answered by the fake database, so its writes
    // counter sees anything that reaches the store.
    http.handler = [&db](const HttpRequest &r) { return db.handle(r); };

    std::unique_ptr<Preferences> prefs =
        storeWith({workspace(QStringLiteral("w"), QStringLiteral("Harbour"), {}, QStringLiteral("AB12CD34"))},
                  QStringLiteral("w"));
    await(prefs->setString(QStringLiteral("ostrel_manager_firestore_project_id"), QStringLiteral("demo")));
    TestAppContext context(*prefs);
    context.auth.user = AuthUser{QStringLiteral("u"), true};
    AppContext &app = context.app;
    app.http = &http;
    app.firestore = std::make_shared<FirestoreClient>(http, &context.auth, prefs.get());
    app.clock = std::make_shared<FakeClock>();
    auto services = std::make_shared<AppServices>();
    {
        OstrelManagerShell shell(*prefs, *app.tasks, true, makeShellExtensions(app, services));
        wireShell(shell, app, *services);
        shell.resize(1400, 900);
        shell.show();
        ASSERT_TRUE(waitUntil([&] { return !shell.state().loading(); }));
        QApplication::processEvents();
        // QPointer turns null when the page object is destroyed, which is what the later wait
        // watches for.
        QPointer<ShellPage> dashboard = shell.pageHost()->currentPage();
        ASSERT_TRUE(dashboard);
        ASSERT_EQ(shell.pageHost()->currentPageValue(), ManagerPage::workspace);

        Gate gate;
        // The gate is set only after loading has finished, so start-up requests pass freely;
        // clearing the log leaves only the refresh's requests.
        http.gate = &gate;
        http.requests.clear();
        ASSERT_TRUE(dashboard->runAction(PageAction::refresh));
        // At least one refresh request must be parked at the gate before the page changes, so the
        // page leaves mid-flow.
        ASSERT_TRUE(waitUntil([&] { return gate.waiting() >= 1; }));
        EXPECT_TRUE(shell.state().liveTaskRunning());

        shell.state().setPage(ManagerPage::workspaces);
        ASSERT_TRUE(waitUntil([&] { return dashboard.isNull(); })) << "the Dashboard is gone";
        // The gate is unset before it opens, so any request the flow sends after the held one is
        // not parked again.
        http.gate = nullptr;
        gate.open();
        ASSERT_TRUE(waitUntil([&] { return !shell.state().liveTaskRunning() && app.tasks->runningCount() == 0; }));
        // The refresh is the program's: it ends its work, reading only.
        EXPECT_EQ(shell.state().workspace().assets().size(), 1);
        // Writes are checked on both sides: the client's count of sent writes and the fake
        // database's count of applied ones.
        EXPECT_EQ(http.writes(), 0);
        EXPECT_EQ(db.writes, 0);
    }
    // The shell is gone too: nothing left runs.
    EXPECT_EQ(app.tasks->runningCount(), 0);
}

} // namespace
