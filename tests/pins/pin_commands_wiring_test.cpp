// The pin commands in the running program's shell: the panel's Edit opens
// the Manager Edit dialog and its Save stores the edit; Delete asks and
// removes the pin from a local workspace; the map's Add Pin asks how to place
// the new pin.
#include "app/shell_extensions.h"
#include "tests/support/test_app_context.h"
#include "map/views/workspace_map.h"
#include "pins/views/pin_command_dialogs.h"
#include "pins/views/pin_edit_dialog.h"
#include "pins/views/selected_asset_panel.h"
#include "shell/views/ostrel_manager_shell.h"
#include "workspace/logic/shell_state.h"

#include "common/preferences.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Polls through test::waitUntil over every widget in the application, not only top-level windows.
// It returns the last visible QDialog with the given objectName, or nullptr if waitUntil stops
// before one appears.
QDialog *openDialog(const char *name)
{
    QDialog *found = nullptr;
    test::waitUntil([&] {
        for (QWidget *w : QApplication::allWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == QLatin1String(name) && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

} // namespace

TEST(PinCommandsWiring, EditDeleteAndAddPinInTheShell)
{
    // All three tile-source variables point at a host under the reserved .invalid domain, which
    // never resolves. They are unset only after the inner scope has destroyed the shell.
    qputenv("OSTREL_STREET_TILE_URL", "http://tiles.invalid");
    qputenv("OSTREL_IMAGERY_TILE_URL", "http://tiles.invalid");
    qputenv("OSTREL_REFERENCE_TILE_URL", "http://tiles.invalid");
    WorkspaceAsset::Fields a;
    a.id = QStringLiteral("pin_5");
    a.name = QStringLiteral("Hydrant 5");
    WorkspaceRecord::Fields w;
    w.id = QStringLiteral("w1");
    w.name = QStringLiteral("Site");
    // A local-import workspace: the Delete step below expects the status text for removal from the
    // local Manager workspace.
    w.sourceType = QStringLiteral("local_import");
    w.assets = {WorkspaceAsset(a)};
    Preferences prefs;
    const Json list = Json::array({WorkspaceRecord(w).toJson()});
    // The one-workspace, one-pin list is written under the shell state's key and awaited before
    // the shell exists, so the shell's startup load finds it.
    test::await(prefs.setString(QString::fromUtf8(OstrelManagerShellState::kWorkspacesKey), fromStd(list.dump())));

    test::TestAppContext context(prefs);
    auto services = std::make_shared<AppServices>();
    {
        // The shell lives in this inner scope, so it is destroyed before the environment variables
        // are unset at the end of the test.
        OstrelManagerShell shell(prefs, *context.app.tasks, true, makeShellExtensions(context.app, services));
        wireShell(shell, context.app, *services);
        shell.resize(1400, 900);
        shell.show();
        // Loading runs asynchronously, and the selection below reads assets().at(0), which needs
        // the loaded workspace.
        ASSERT_TRUE(test::waitUntil([&] { return !shell.state().loading(); }));
        QApplication::processEvents();
        auto *map = shell.findChild<WorkspaceMap *>();
        ASSERT_NE(map, nullptr);

        // Edit: the dialog opens, Save stores the new title.
        map->selectAsset(shell.state().workspace().assets().at(0));
        auto *panel = qobject_cast<SelectedAssetPanel *>(map->selectedPanel());
        ASSERT_NE(panel, nullptr);
        // The panel's Edit button must open the dialog named managerEditDialog. The title change
        // is checked through the shell state, not the dialog.
        panel->editButton()->click();
        auto *edit = qobject_cast<PinEditDialog *>(openDialog("managerEditDialog"));
        ASSERT_NE(edit, nullptr);
        qobject_cast<QLineEdit *>(edit->field(QStringLiteral("Pin title")))->setText(QStringLiteral("Hydrant 5b"));
        edit->saveButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return shell.state().workspace().assets().at(0).name() == "Hydrant 5b"; }));
        EXPECT_EQ(shell.state().workspace().syncStatus(), QStringLiteral("Manager edit saved locally."));

        // Delete: asked, then gone from the local workspace.
        panel = qobject_cast<SelectedAssetPanel *>(map->selectedPanel());
        ASSERT_NE(panel, nullptr);
        panel->deleteButton()->click();
        QDialog *ask = openDialog(WidgetPinCommandDialogs::kDeleteDialog);
        ASSERT_NE(ask, nullptr);
        ask->findChild<QPushButton *>(QStringLiteral("yesButton"))->click();
        ASSERT_TRUE(test::waitUntil([&] { return shell.state().workspace().assets().isEmpty(); }));
        EXPECT_EQ(shell.state().workspace().syncStatus(), QStringLiteral("Pin deleted from local Manager workspace."));
        // The stored workspace list must also lose the pin id, not only the in-memory state.
        // value_or turns a missing key into an empty string, which passes this check.
        EXPECT_TRUE(test::waitUntil([&] {
            return !prefs.getString(QString::fromUtf8(OstrelManagerShellState::kWorkspacesKey))
                        .value_or(QString())
                        .contains(QStringLiteral("pin_5"));
        }));

        // Add Pin asks how to place the pin.
        QAbstractButton *addPin = nullptr;
        // The Add Pin control is found by its tooltip. If several buttons carry that tooltip, the
        // last one found is used.
        for (auto *b : map->findChildren<QAbstractButton *>())
            if (b->toolTip() == QLatin1String("Add Pin"))
                addPin = b;
        ASSERT_NE(addPin, nullptr);
        addPin->click();
        QDialog *choice = openDialog("addPinDialog");
        ASSERT_NE(choice, nullptr);
        // Rejecting the placement choice must leave the map out of add-pin mode.
        choice->reject();
        QApplication::processEvents();
        EXPECT_FALSE(map->addPinMode());
        services->release();
    }
    qunsetenv("OSTREL_STREET_TILE_URL");
    qunsetenv("OSTREL_IMAGERY_TILE_URL");
    qunsetenv("OSTREL_REFERENCE_TILE_URL");
}
