// Quitting stops the store's reads, never its writes: a list still being
// read when the program quits is left as it is on disk, and every write
// started before the quit lands.
#include "common/error.h"
#include "common/local_database.h"
#include "common/preferences.h"
#include "marks_shown_wait.h"
#include "qt_printers.h"
#include "store_program_run.h"
#include "test_support.h"
#include "workspace/logic/workspace_store_codec.h"
#include "workspace/logic/workspace_table.h"

#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace ostrel;
using ostrel::test::await;

namespace {

using test::ProgramRun;

constexpr const char *kDarkMode = "ostrel_manager_dark_mode_v1";

// A store of more pins than a start decodes before their marks are shown;
// returns its list as text.
QString writeStore(const QString &path)
{
    ProgramRun run(path);
    await(run.shell.loadWorkspaces());
    run.shell.setState([](auto &s) { s.workspaces = {test::record("a", "A", 12000), test::record("b", "B", 3)}; });
    EXPECT_TRUE(await(run.shell.saveWorkspaces()));
    return run.listText();
}

} // namespace

// The program's start reads the list ahead of its window and shows the
// pins' marks before it decodes the pins; the user quits while the pins are
// still to be read, after a change of their own.
TEST(StoreQuit, AQuitStopsThePendingLoadAndFinishesTheWritesStartedBeforeIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    const QString stored = writeStore(path);
    test::LongMarksWait marksWait;
    {
        ProgramRun run(path);
        run.shell.setPreviewsDrawn(true);
        WorkspaceTable::startReading(run.prefs.database());
        QCoro::Task<> loading = run.shell.loadWorkspaces();
        // The marks are on the Dashboard; the pins wait for them to be drawn.
        ASSERT_TRUE(test::waitUntil([&] { return run.shell.state().preview != nullptr; }));
        const std::shared_ptr<MarksShown> shown = run.shell.state().preview->shown;
        const auto letTheLoadEnd = qScopeGuard([shown] { shown->open(); });
        run.prefs.setBool(kDarkMode, true); // queued behind the load

        EXPECT_TRUE(run.prefs.finishWritesAtQuit(Preferences::kQuitBudgetMs))
            << "the quit waited for the whole load";
        shown->open(); // a load the quit did not stop ends now
        // The stopped load is neither shown nor saved as the list.
        await(std::move(loading));
        EXPECT_TRUE(run.shell.state().loading);
        EXPECT_TRUE(run.shell.workspaces().isEmpty());
        EXPECT_TRUE(run.toaster.messages.isEmpty()) << run.toaster.messages.join(QLatin1Char('\n')).toStdString();
    }

    ProgramRun again(path);
    await(again.shell.loadWorkspaces());
    EXPECT_EQ(again.listText(), stored);
    EXPECT_EQ(again.prefs.getBool(kDarkMode), true);
}

// A table whose load the quit stopped does not know the rows on disk: a
// write of a list from it is refused, not written as a new list beside them.
TEST(StoreQuit, AListNotReadBeforeTheQuitIsNeverWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    const QString stored = writeStore(path);
    {
        QString error;
        const std::shared_ptr<LocalDatabase> db = LocalDatabase::open(dir.filePath("preferences.sqlite"), &error);
        ASSERT_TRUE(db) << error.toStdString();
        WorkspaceTable table(db);
        db->beginClosing();
        QFuture<WorkspaceTable::Loaded> loading = table.load(true);
        // Waited for without waitForFinished(), which may run the job here.
        ASSERT_TRUE(test::waitUntil([&] { return loading.isFinished(); }));
        EXPECT_TRUE(loading.result().stopped);
        EXPECT_TRUE(loading.result().records.isEmpty());
        QFuture<bool> written = db->run([&] {
            try {
                db->transaction([&] { table.writeOf({test::record("c", "C", 2)})(*db); });
            } catch (const Error &) {
                return false;
            }
            return true;
        });
        ASSERT_TRUE(test::waitUntil([&] { return written.isFinished(); }));
        EXPECT_FALSE(written.result());
    }
    ProgramRun again(path);
    await(again.shell.loadWorkspaces());
    EXPECT_EQ(again.listText(), stored);
}
