// The live sync's dialogs on the shell: "Connect Workspace" asks for a code
// (typed in capitals, Enter connects) and "Refresh Now" runs the refresh;
// the new-workspace dialog refuses a blank name; the banner's Cancel stops a
// refresh, which writes nothing more.
#include "tests/shell/shell_fixture.h"
#include "tests/support/test_gate.h"
#include "live_sync_fakes.h"

#include "live/sync/views/install_live_sync.h"
#include "live/sync/views/live_sync_dialogs.h"
#include "live/sync/live_workspace_sync.h"
#include "common/task_runner.h"
#include "shell/views/live_task_banner.h"
#include "shell/views/ostrel_manager_shell.h"
#include "shell/views/shell_feedback.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Polls the top-level widgets until a visible dialog with this object name shows up; the scan does
// not stop at the first match, so the last one found wins, and nullptr comes back if waitUntil
// gives up first.
QDialog *openDialog(const char *name)
{
    QDialog *found = nullptr;
    waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == QLatin1String(name) && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

// Flags done only after the connect command's task has finished; if it throws, the exception stays
// in this coroutine and done stays false, so the test's wait fails.
QCoro::Task<> connectCommand(OstrelManagerShell *shell, bool *done)
{
    auto task = shell->commands().connectWorkspace();
    co_await std::move(task);
    *done = true;
}

// Stores the dialog's result and then flags done, so the test can wait on done and then check
// answer.
QCoro::Task<> askName(WidgetLiveSyncDialogs *dialogs, std::optional<QString> *answer, bool *done)
{
    auto task = dialogs->askNewLiveWorkspaceName(QStringLiteral("Park"), 12);
    *answer = co_await std::move(task);
    *done = true;
}

// A clock whose waits pass at once until the test closes them; then each
// wait holds at the gate.
class GatedClock : public FakeClock
{
public:
    bool gated = false;
    Gate gate;
    QCoro::Task<> wait(std::chrono::milliseconds) override
    {
        // Every wait is counted, gated or not.
        ++waits;
        if (!gated)
            co_return;
        // Suspends at the gate until the test calls gate.open(); gate.waiting() counts the waits
        // held here.
        auto passing = gate.pass();
        co_await std::move(passing);
    }
};

// Runs the shell's refresh command: how it ended.
QCoro::Task<> refreshCommand(OstrelManagerShell *shell, QString *ended)
{
    try {
        auto task = shell->commands().refresh();
        co_await std::move(task);
        *ended = QStringLiteral("done");
    } catch (const TaskCancelled &) {
        *ended = QStringLiteral("cancelled");
    } catch (const std::exception &e) {
        *ended = QStringLiteral("failed: ") + errorText(e);
    }
}

class LiveSyncViewsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every request the client sends is counted before the fake database answers it; the
        // cancel test compares this count before and after the press.
        http.setHandler([this](const HttpRequest &r) {
            ++requests;
            return db.handle(r);
        });
        // A signed-in user, so the client has someone to send requests as.
        auth.user = AuthUser{QStringLiteral("u"), true};
        // The project id preference is stored in clientPrefs, the same Preferences the
        // FirestoreClient below is given.
        await(clientPrefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), QStringLiteral("demo")));
        // The shell starts with one local workspace, "w" named "Site", already selected.
        prefs = storeWith({workspace("w", "Site")}, "w");
        shell = loadedShell(prefs.get());
        // The sync gets the shared GatedClock, so the test can later hold its verification waits.
        sync = installLiveSync(*shell, {std::make_shared<FirestoreClient>(http, &auth, &clientPrefs), nullptr, clock});
    }

    FakeFirestore db;
    FakeHttpClient http;
    FakeAuthClient auth;
    Preferences clientPrefs;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<OstrelManagerShell> shell;
    LiveWorkspaceSync *sync = nullptr;
    // In-class initialisers run when the fixture is built, so the clock exists before SetUp hands
    // it to installLiveSync.
    std::shared_ptr<GatedClock> clock = std::make_shared<GatedClock>();
    int requests = 0;
};

TEST_F(LiveSyncViewsTest, ConnectWorkspaceAsksForACodeAndRefreshes)
{
    ASSERT_EQ(sync->parent(), &shell->state()); // it goes with the shell's state
    // The fake database holds a workspace document and one pin under it, which the connect reads.
    db.put(QStringLiteral("workspaces/AB12CD34"), Json{{"name", "Harbour"}});
    db.put(QStringLiteral("workspaces/AB12CD34/pins/p1"), Json{{"title", "Valve"}, {"lat", 1.0}, {"lng", 2.0}});

    bool done = false;
    // The task is kept in a local so the coroutine stays alive while the dialog is driven.
    auto running = connectCommand(shell.get(), &done);
    QDialog *dialog = openDialog(WidgetLiveSyncDialogs::kConnectDialog);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Connect Live Workspace"));
    EXPECT_EQ(dialog->width(), 500);
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("liveWorkspaceIdField"));
    ASSERT_TRUE(field);
    // Typed in lowercase with a leading space: the field turns letters to capitals as they arrive
    // but keeps the space.
    QTest::keyClicks(field, QStringLiteral(" ab12cd34"));
    EXPECT_EQ(field->text(), QStringLiteral(" AB12CD34"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return done; }));

    // The original "Site" workspace plus the one just connected.
    ASSERT_EQ(shell->state().workspaces().size(), 2);
    const WorkspaceRecord added = shell->state().workspaces().last();
    EXPECT_EQ(added.name(), QStringLiteral("Harbour"));
    EXPECT_EQ(added.assets().size(), 1);
    EXPECT_EQ(shell->toaster()->currentMessage(), QStringLiteral("Live workspace refreshed and verified: 1 pins."));

    // "Refresh Now" goes to the same refresh.
    db.put(QStringLiteral("workspaces/AB12CD34/pins/p2"), Json{{"title", "Hydrant"}, {"lat", 1.5}, {"lng", 2.5}});
    // The refresh acts on the current workspace, which is now the connected one, so the second pin
    // is picked up.
    await(shell->commands().refresh());
    EXPECT_EQ(shell->state().workspace().assets().size(), 2);
}

TEST_F(LiveSyncViewsTest, NewWorkspaceDialogNeedsAName)
{
    // Seeded with a value the dialog never returns, so a stale answer cannot pass the final check
    // by chance.
    std::optional<QString> answer = QStringLiteral("unset");
    bool done = false;
    // Built directly on the shell rather than through a command, so only the dialog itself is
    // exercised.
    WidgetLiveSyncDialogs dialogs(shell.get());
    auto running = askName(&dialogs, &answer, &done);
    QDialog *dialog = openDialog(WidgetLiveSyncDialogs::kCreateDialog);
    ASSERT_TRUE(dialog);
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("siteNameField"));
    auto *create = dialog->findChild<QPushButton *>(QStringLiteral("createWorkspaceButton"));
    ASSERT_TRUE(field && create);
    EXPECT_EQ(field->text(), QStringLiteral("Park"));
    // Nothing is said of a file type the record does not know (a KML import
    // was called KMZ data).
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Create a brand-new live Ostrel workspace for this imported data.")))
        << texts.join(QLatin1Char('|')).toStdString();
    for (const QString &type : {QStringLiteral("KMZ"), QStringLiteral("KML")})
        EXPECT_FALSE(texts.join(QLatin1Char(' ')).contains(type));
    // A name of spaces only counts as blank, so Create is disabled.
    field->setText(QStringLiteral("   "));
    EXPECT_FALSE(create->isEnabled());
    // Surrounding spaces are dropped from the answer: "  North Park " comes back as "North Park".
    field->setText(QStringLiteral("  North Park "));
    create->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(answer, QStringLiteral("North Park"));
}

TEST_F(LiveSyncViewsTest, TheBannersCancelStopsARefreshAndNothingMoreIsWritten)
{
    db.put(QStringLiteral("workspaces/AB12CD34"), Json{{"name", "Harbour"}});
    db.put(QStringLiteral("workspaces/AB12CD34/pins/p1"), Json{{"title", "Valve"}, {"lat", 1.0}, {"lng", 2.0}});
    // Connected directly while the clock is still ungated, so its verification passes go straight
    // through.
    await(sync->connectLiveWorkspaceById(QStringLiteral("AB12CD34")));
    ASSERT_EQ(shell->state().workspace().name(), QStringLiteral("Harbour"));
    auto *cancel = shell->banner()->findChild<QPushButton *>(QStringLiteral("liveTaskCancelButton"));
    ASSERT_TRUE(cancel);

    // A new pin: the refresh stores it, then holds at its first verification
    // pass, with the banner up.
    db.put(QStringLiteral("workspaces/AB12CD34/pins/p2"), Json{{"title", "Hydrant"}, {"lat", 1.5}, {"lng", 2.5}});
    // From here each verification wait is held at the gate.
    clock->gated = true;
    QString ended;
    QCoro::Task<> running = refreshCommand(shell.get(), &ended);
    // One waiter at the gate means the refresh has stored its pins and reached its first
    // verification pass.
    ASSERT_TRUE(waitUntil([&] { return clock->gate.waiting() == 1; }));
    const WorkspaceRecord stored = shell->state().workspace();
    EXPECT_EQ(stored.assets().size(), 2);
    EXPECT_TRUE(shell->state().liveTaskRunning());
    EXPECT_FALSE(shell->banner()->isHidden());
    EXPECT_FALSE(cancel->isHidden());
    // Requests sent up to this point; any verification pass after the cancel would add to it.
    const int requestsAtCancel = requests;

    // Cancel is pressed while the refresh is held; opening the gate afterwards lets the refresh
    // resume and see the cancel.
    cancel->click();
    EXPECT_FALSE(cancel->isEnabled()) << "one press is enough";
    clock->gate.open();
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, QStringLiteral("cancelled"));
    // Equal counts show that no pass after the cancel sent a request.
    EXPECT_EQ(requests, requestsAtCancel) << "no verification pass read the live workspace";
    const WorkspaceRecord after = shell->state().workspace();
    // Sync status and last-sync time match the snapshot taken at the gate, so no pass result was
    // stored after the cancel.
    EXPECT_EQ(after.syncStatus(), stored.syncStatus()) << "no pass result was stored";
    EXPECT_EQ(after.lastSyncIso(), stored.lastSyncIso());
    EXPECT_FALSE(shell->state().liveTaskRunning()) << "the busy state is cleared";
    EXPECT_TRUE(shell->banner()->isHidden());
    EXPECT_EQ(shell->toaster()->currentMessage(), QStringLiteral("Live refresh cancelled. Nothing more was changed."));

    // The next refresh runs to its end.
    clock->gated = false;
    // Cleared so the wait below only ends when the new refresh sets a result.
    ended.clear();
    // A separate task variable, so the finished cancelled task is not overwritten while the test
    // still holds it.
    QCoro::Task<> again = refreshCommand(shell.get(), &ended);
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, QStringLiteral("done"));
    EXPECT_EQ(shell->toaster()->currentMessage(), QStringLiteral("Live workspace refreshed and verified: 2 pins."));
    // After a refresh that runs to its end, the banner's Cancel button is hidden again.
    EXPECT_TRUE(cancel->isHidden());
}

} // namespace
