// F5 as the program wires it: on every page, for a workspace linked to a
// live workspace or not, the user hears what became of the refresh.
#include "app/app_context.h"
#include "app/shell_extensions.h"
#include "tests/live/live_sync_fakes.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/test_app_context.h"

#include "shell/views/ostrel_manager_shell.h"
#include "shell/views/shell_feedback.h"
#include "workspace/logic/shell_state.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Every toast as it is shown: a toast stays up for a time only, which a
// loaded machine could let pass before a test looks.
struct ShownToasts : QObject
{
    explicit ShownToasts(ToastOverlay *overlay) : overlay(overlay) { overlay->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == overlay && event->type() == QEvent::Show)
            messages << overlay->currentMessage();
        return false;
    }
    ToastOverlay *overlay;
    QStringList messages;
};

} // namespace

TEST(RefreshKey, F5OnALocalWorkspaceSaysThereIsNothingToRefresh)
{
    qputenv("OSTREL_STREET_TILE_URL", "http://tiles.invalid");
    qputenv("OSTREL_IMAGERY_TILE_URL", "http://tiles.invalid");
    qputenv("OSTREL_REFERENCE_TILE_URL", "http://tiles.invalid");
    std::unique_ptr<Preferences> prefs =
        storeWith({makeWorkspace(QStringLiteral("w"), QStringLiteral("Depot"))}, QStringLiteral("w"));
    TestAppContext context(*prefs);
    auto services = std::make_shared<AppServices>();
    OstrelManagerShell shell(*prefs, *context.app.tasks, true, makeShellExtensions(context.app, services));
    wireShell(shell, context.app, *services);
    shell.resize(1400, 900);
    shell.show();
    ASSERT_TRUE(waitUntil([&] { return !shell.state().loading(); }));
    ShownToasts toasts(shell.toaster());
    for (const ManagerPage page : {ManagerPage::workspace, ManagerPage::workspaces, ManagerPage::settings}) {
        SCOPED_TRACE(int(page));
        shell.state().setPage(page);
        QApplication::processEvents();
        shell.toaster()->hide();
        toasts.messages.clear();
        // The offscreen platform drops the active window when the
        // Dashboard's page goes; a desktop keeps it.
        shell.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &shell; }));
        QTest::keyClick(&shell, Qt::Key_F5);
        ASSERT_TRUE(waitUntil([&] { return context.app.tasks->runningCount() == 0; }));
        QApplication::processEvents();
        EXPECT_EQ(toasts.messages,
                  QStringList{QStringLiteral("This workspace is not linked to a live Firestore workspace yet.")});
    }
    services->release();
}
