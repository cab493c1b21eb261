// The pins in the running program's shell: the Dashboard map shows the
// selected pin's panel, a pin edited in it is saved in the local store and
// shown in place, and the asset list is the page of its page value.
#include "app/shell_extensions.h"
#include "tests/support/test_app_context.h"
#include "pins/views/asset_list_page.h"
#include "pins/views/selected_asset_panel.h"
#include "shell/views/ostrel_manager_shell.h"
#include "shell/views/page_host.h"
#include "shell/views/shell_feedback.h"
#include "workspace/logic/shell_state.h"

#include "common/preferences.h"
#include "test_support.h"

#include <QApplication>

#include <gtest/gtest.h>

using namespace ostrel;

TEST(PinsWiring, PanelOnTheDashboardSavesLocallyAndTheAssetListPage)
{
    // All three tile addresses point at a host under the reserved .invalid name, so tile fetches
    // cannot reach a real server.
    qputenv("OSTREL_STREET_TILE_URL", "http://tiles.invalid");
    qputenv("OSTREL_IMAGERY_TILE_URL", "http://tiles.invalid");
    qputenv("OSTREL_REFERENCE_TILE_URL", "http://tiles.invalid");
    WorkspaceAsset::Fields a;
    a.id = QStringLiteral("pin_5");
    a.name = QStringLiteral("Hydrant 5");
    WorkspaceRecord::Fields w;
    w.id = QStringLiteral("w1");
    w.name = QStringLiteral("Site");
    w.assets = {WorkspaceAsset(a)};
    Preferences prefs;
    // The workspace list is stored under the shell's key before the shell is built, so the shell
    // loads it as its one workspace.
    const Json list = Json::array({WorkspaceRecord(w).toJson()});
    test::await(prefs.setString(QString::fromUtf8(OstrelManagerShellState::kWorkspacesKey), fromStd(list.dump())));

    test::TestAppContext context(prefs);
    AppContext &app = context.app;
    // services is shared with the shell extensions and is released inside the inner scope, before
    // the shell is destroyed at its closing brace.
    auto services = std::make_shared<AppServices>();
    {
        OstrelManagerShell shell(prefs, *app.tasks, true, makeShellExtensions(app, services));
        wireShell(shell, app, *services);
        shell.resize(1400, 900);
        shell.show();
        // The map has no workspace assets until loading ends, so selection must wait for it.
        ASSERT_TRUE(test::waitUntil([&] { return !shell.state().loading(); }));
        QApplication::processEvents();

        auto *map = shell.findChild<WorkspaceMap *>();
        ASSERT_NE(map, nullptr);
        map->selectAsset(shell.state().workspace().assets().at(0));
        auto *panel = qobject_cast<SelectedAssetPanel *>(map->selectedPanel());
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->titleText(), "Hydrant 5");

        WorkspaceAsset::Changes changes;
        changes.attachmentPaths = QStringList{QStringLiteral("/jobs/sheet.pdf")};
        // The saved draft is checked in three places: the shell state, the stored preferences
        // text, and the open panel, which stays the same object and now shows one row.
        test::await(map->handleSaveAssetDraft(panel->asset().copyWith(changes)));
        QApplication::processEvents();
        EXPECT_EQ(shell.state().workspace().assets().at(0).attachmentPaths(), QStringList{"/jobs/sheet.pdf"});
        EXPECT_TRUE(prefs.getString(QString::fromUtf8(OstrelManagerShellState::kWorkspacesKey))
                        .value_or(QString())
                        .contains(QStringLiteral("/jobs/sheet.pdf")));
        EXPECT_EQ(map->selectedPanel(), panel);
        EXPECT_EQ(panel->attachmentRows().size(), 1);

        // The panel's messages take the shell's one message place (a second
        // message replaces the first there), never a second place over it.
        panel->openDesktopAttachment(QStringLiteral("/jobs/sheet.pdf"));
        QApplication::processEvents();
        // A non-empty currentMessage shows the toaster took the message, without tying the test to
        // its wording.
        EXPECT_FALSE(shell.toaster()->currentMessage().isEmpty());
        EXPECT_TRUE(map->lastSnack().isEmpty()) << map->lastSnack().toStdString();

        // Switching the shell page makes the page host show an AssetListPage built from the same
        // workspace, with the one pin as its row.
        shell.state().setPage(ManagerPage::assetList);
        QApplication::processEvents();
        auto *page = qobject_cast<AssetListPage *>(shell.pageHost()->currentPage());
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->shownRows().size(), 1);
        EXPECT_EQ(page->shownRows()[0].name, "Hydrant 5");
        // The shared services are released while the shell is still alive.
        services->release();
    }
    // Unset so later tests in the same process see the environment as it was.
    qunsetenv("OSTREL_STREET_TILE_URL");
    qunsetenv("OSTREL_IMAGERY_TILE_URL");
    qunsetenv("OSTREL_REFERENCE_TILE_URL");
}
