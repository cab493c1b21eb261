// The Reports page in the running program's shell: the page host builds it
// for its page value, and its asset card opens the asset report page for the
// selected workspace.
#include "app/shell_extensions.h"
#include "tests/support/test_app_context.h"
#include "reporting/views/asset_report_page.h"
#include "reporting/views/reporting_hub_page.h"
#include "shell/views/ostrel_manager_shell.h"
#include "shell/views/page_host.h"
#include "workspace/logic/shell_state.h"

#include "common/preferences.h"
#include "tests/support/test_support.h"

#include <QApplication>

#include <gtest/gtest.h>

using namespace ostrel;

TEST(ReportingWiring, ReportsPageOpensTheAssetReportPage)
{
    qputenv("OSTREL_IMAGERY_TILE_URL", "http://tiles.invalid");
    WorkspaceAsset::Fields a;
    a.id = QStringLiteral("pin_5");
    a.name = QStringLiteral("Hydrant 5");
    WorkspaceRecord::Fields w;
    w.id = QStringLiteral("w1");
    w.name = QStringLiteral("Site");
    w.assets = {WorkspaceAsset(a)};
    Preferences prefs;
    const Json list = Json::array({WorkspaceRecord(w).toJson()});
    test::await(prefs.setString(QString::fromUtf8(OstrelManagerShellState::kWorkspacesKey), fromStd(list.dump())));

    test::TestAppContext context(prefs);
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
        ASSERT_TRUE(hub->drawer());
        EXPECT_EQ(hub->drawer()->headerTitle(), QStringLiteral("Generated Reports (0)"));
        hub->openAssetReport();
        auto *page = qobject_cast<AssetAssessmentReportPage *>(hub->currentRoute());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->scopeCount(), QStringLiteral("1 of 1 pins/assets included"));
        emit page->finished();
        EXPECT_EQ(hub->currentRoute(), nullptr);
    }
    services->release();
}
