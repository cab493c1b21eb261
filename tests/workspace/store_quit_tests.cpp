// Quitting stops the store's reads, never its writes: a list still being
// read when the program quits is left as it is on disk, and every write
// started before the quit lands.
#include "common/error.h"
#include "common/local_database.h"
#include "common/preferences.h"
#include "marks_shown_wait.h"
#include "qt_printers.h"
#include "seeded_shell_state.h"
#include "test_support.h"
#include "workspace/logic/iso_time.h"
#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/workspace_store_codec.h"
#include "workspace/logic/workspace_table.h"

#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace ostrel;
using ostrel::test::await;

namespace {

class FakeToaster : public Toaster
{
public:
    void toast(const QString &message) override { messages.append(message); }
    QStringList messages;
};

class FakeDialogs : public ShellDialogs
{
public:
    QCoro::Task<std::optional<QString>> textDialog(const QString &, const QString &, const QString &) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<bool> confirm(const QString &, const QString &, const QString &) override { co_return true; }
    void closeTopDialogIfPossible() override {}
};

WorkspaceRecord record(const QString &id, int assets)
{
    WorkspaceRecord::Fields f;
    f.id = id;
    f.name = id.toUpper();
    f.updatedAt = IsoTime::fromMicros(1700000000000000, true);
    for (int i = 0; i < assets; ++i) {
        WorkspaceAsset::Fields a;
        a.id = QStringLiteral("%1_p%2").arg(id).arg(i);
        a.name = QStringLiteral("Valve %1").arg(i);
        a.lat = -33.9 + i * 1e-5;
        a.lng = 18.4 - i * 1e-5;
        a.colorHex = i % 2 ? QStringLiteral("#22C55E") : QString();
        f.assets.append(WorkspaceAsset(a));
    }
    return WorkspaceRecord(f);
}

struct ProgramRun {
    explicit ProgramRun(const QString &path) : prefs(path) {}
    Preferences prefs;
    FakeToaster toaster;
    FakeDialogs dialogs;
    test::SeededShellState shell{prefs, toaster, dialogs};

    QString listText() const { return WorkspaceStoreCodec::encode(shell.workspaces()); }
};

constexpr const char *kDarkMode = "ostrel_manager_dark_mode_v1";

// A store of more pins than a start decodes before their marks are shown;
// returns its list as text.
QString writeStore(const QString &path)
{
    ProgramRun run(path);
    await(run.shell.loadWorkspaces());
    run.shell.setState([](auto &s) { s.workspaces = {record("a", 12000), record("b", 3)}; });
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
                db->transaction([&] { table.writeOf({record("c", 2)})(*db); });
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
