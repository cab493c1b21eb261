// The workspace list in the database store: migration from the text form,
// saves that write only what changed, reloads, partial reads and notices.
#include "common/local_database.h"
#include "common/preferences.h"
#include "common/worker_pool.h"
#include "qt_printers.h"
#include "marks_shown_wait.h"
#include "test_support.h"
#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/shell_state.h"
#include "seeded_shell_state.h"
#include "store_program_run.h"
#include "workspace/logic/pin_storage.h"
#include "workspace/logic/workspace_store_codec.h"
#include "workspace/logic/workspace_table.h"
#include "workspace/logic/pin_marks.h"
#include "workspace/logic/iso_time.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>

using namespace ostrel;
using ostrel::test::await;

namespace {

using test::FakeDialogs;
using test::FakeToaster;
using test::ProgramRun;
using test::record;

struct ScopedAppData {
    explicit ScopedAppData(const QString &path) : old(qgetenv("APPDATA")), had(qEnvironmentVariableIsSet("APPDATA"))
    {
        qputenv("APPDATA", path.toUtf8());
    }
    ~ScopedAppData()
    {
        if (had)
            qputenv("APPDATA", old);
        else
            qunsetenv("APPDATA");
    }
    QByteArray old;
    bool had;
};

// Writes `list` at `dbPath` in the layout of earlier versions, as they wrote
// it: assets keyed by their position, in a WITHOUT ROWID table.
void writePositionKeyedStore(const QString &dbPath, const QList<WorkspaceRecord> &list)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dbPath).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, R"(PRAGMA journal_mode=WAL;
CREATE TABLE preferences(key TEXT PRIMARY KEY, kind INTEGER NOT NULL, value);
CREATE TABLE workspaces(wid INTEGER PRIMARY KEY, pos INTEGER NOT NULL, record TEXT NOT NULL);
CREATE TABLE assets(wid INTEGER NOT NULL, pos INTEGER NOT NULL, asset TEXT NOT NULL, PRIMARY KEY(wid, pos)) WITHOUT ROWID;
INSERT INTO preferences VALUES('ostrel_desktop_selected_workspace_v030', 0, 'c');
INSERT INTO preferences VALUES('ostrel_manager_dark_mode_v1', 2, 1);)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 0; i < list.size(); ++i) {
        const QByteArray rec = WorkspaceStoreCodec::encodeRecordWithoutAssets(list[i]).toUtf8();
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO workspaces VALUES(?1, ?2, ?3)", -1, &st, nullptr);
        sqlite3_bind_int(st, 1, 10 + i);
        sqlite3_bind_int(st, 2, i);
        sqlite3_bind_text(st, 3, rec.constData(), int(rec.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        // Written out of order: the position decides.
        for (int j = int(list[i].assets().size()) - 1; j >= 0; --j) {
            const QByteArray a = WorkspaceStoreCodec::encodeAsset(list[i].assets()[j]).toUtf8();
            sqlite3_prepare_v2(db, "INSERT INTO assets VALUES(?1, ?2, ?3)", -1, &st, nullptr);
            sqlite3_bind_int(st, 1, 10 + i);
            sqlite3_bind_int(st, 2, j);
            sqlite3_bind_text(st, 3, a.constData(), int(a.size()), SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
            sqlite3_finalize(st);
        }
    }
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// The list in the database at `dbPath`, read by a table of its own; with
// `readOnly`, from the store opened for reading only (its rows then read on
// the store's connection).
WorkspaceTable::Loaded loadTable(const QString &dbPath, bool readOnly)
{
    if (readOnly)
        qputenv("OSTREL_STORE_OPEN_READ_ONLY", "1");
    QString error;
    const std::shared_ptr<LocalDatabase> db = LocalDatabase::open(dbPath, &error);
    qunsetenv("OSTREL_STORE_OPEN_READ_ONLY");
    EXPECT_NE(db, nullptr) << error.toStdString();
    if (!db)
        return {};
    EXPECT_EQ(db->readOnly(), readOnly);
    WorkspaceTable table(db);
    const QFuture<WorkspaceTable::Loaded> loading = table.load();
    // Waited for, not asked for at once: the job stays on the store's thread.
    EXPECT_TRUE(test::waitUntil([&] { return loading.isFinished(); }));
    return loading.result();
}

qint64 freePages(LocalDatabase &db)
{
    LocalDatabase::Statement count(db, "PRAGMA freelist_count");
    return count.step() ? count.integer(0) : -1;
}

} // namespace

TEST(DatabaseStore, ThePreferencesFileIsMigratedIntoRowsAndKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    const QList<WorkspaceRecord> list = {record("a", "A", 3), record("b", "B", 0), record("c", "C", 5)};
    Json file = Json::object();
    file[OstrelManagerShellState::kWorkspacesKey] = WorkspaceStoreCodec::encode(list).toStdString();
    file[OstrelManagerShellState::kSelectedWorkspaceKey] = "c";
    file["ostrel_manager_dark_mode_v1"] = false;
    const QByteArray bytes = QByteArray::fromStdString(file.dump());
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QString expected;
    {
        ProgramRun run(path);
        run.load();
        EXPECT_EQ(run.shell.workspaces().size(), 3);
        EXPECT_EQ(run.shell.selectedWorkspaceId(), "c");
        EXPECT_FALSE(run.prefs.contains(OstrelManagerShellState::kWorkspacesKey)) << "now kept as rows";
        expected = run.listText();
        EXPECT_EQ(expected, WorkspaceStoreCodec::encode(list));
        EXPECT_TRUE(run.shell.state().notices.isEmpty());
    }
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), bytes) << "the old file stays as a backup";
    }
    ProgramRun again(path);
    EXPECT_FALSE(again.prefs.contains(OstrelManagerShellState::kWorkspacesKey));
    EXPECT_EQ(again.prefs.getBool("ostrel_manager_dark_mode_v1"), false);
    again.load();
    EXPECT_EQ(again.listText(), expected);
    EXPECT_EQ(again.shell.selectedWorkspaceId(), "c");
}

TEST(DatabaseStore, ASaveWritesOnlyWhatChanged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    {
        ProgramRun run(path);
        run.load();
        run.shell.setState([](auto &s) { s.workspaces = {record("a", "A", 2000), record("b", "B", 10)}; });
        ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    }
    ProgramRun run(path);
    run.load();
    ASSERT_EQ(run.shell.workspaces().size(), 2);
    ASSERT_EQ(run.shell.workspaces()[0].assets().size(), 2000);

    // The start-up save of an unchanged list writes the selection only.
    qint64 before = run.changes();
    ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    EXPECT_LE(run.changes() - before, 1);

    // One pin edited: its row, its mark (dropped by the store when the row
    // changes, then written again) and the record's row (its updatedAt) only.
    run.shell.setState([](auto &s) {
        QList<WorkspaceAsset> assets = s.workspaces[0].assets().toList();
        assets[1234] = assets[1234].copyWith({.name = QStringLiteral("Edited")});
        s.workspaces[0] = s.workspaces[0].copyWith({.assets = assets});
    });
    before = run.changes();
    ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    EXPECT_LE(run.changes() - before, 5);

    // Pins at block edges (the comparison goes by blocks of 256).
    run.shell.setState([](auto &s) {
        QList<WorkspaceAsset> assets = s.workspaces[0].assets().toList();
        for (int at : {0, 255, 256, 511, 1999})
            assets[at] = assets[at].copyWith({.name = QStringLiteral("Edge %1").arg(at)});
        s.workspaces[0] = s.workspaces[0].copyWith({.assets = assets});
    });
    before = run.changes();
    ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    EXPECT_LE(run.changes() - before, 17);
    {
        ProgramRun reader(path);
        reader.load();
        EXPECT_EQ(reader.listText(), run.listText());
    }

    // A rename writes the record's row only, never its pins.
    run.shell.setState([](auto &s) { s.workspaces[1] = s.workspaces[1].copyWith({.name = QStringLiteral("B2")}); });
    before = run.changes();
    ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    EXPECT_LE(run.changes() - before, 2);

    // Pins appended and removed at the end, a workspace added in front and
    // one deleted: what is read back is the list in memory.
    run.shell.setState([](auto &s) {
        QList<WorkspaceAsset> assets = s.workspaces[0].assets().toList();
        assets.resize(1500);
        WorkspaceAsset::Fields extra;
        extra.id = QStringLiteral("new");
        assets.append(WorkspaceAsset(extra));
        s.workspaces[0] = s.workspaces[0].copyWith({.assets = assets});
        s.workspaces.removeAt(1);
        s.workspaces.prepend(record("z", "Z", 3));
    });
    ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    const QString expected = run.listText();
    ProgramRun again(path);
    again.load();
    EXPECT_EQ(again.listText(), expected);
    EXPECT_EQ(again.shell.workspaces()[1].assets()[1234].name(), "Edited");
}

TEST(DatabaseStore, InsertingOrRemovingOnePinAnywhereWritesItsOwnRow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    {
        ProgramRun run(path);
        run.load();
        run.shell.setState([](auto &s) { s.workspaces = {record("a", "A", 10000), record("b", "B", 10)}; });
        ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    }
    ProgramRun run(path);
    run.load();
    ASSERT_EQ(run.shell.workspaces()[0].assets().size(), 10000);
    WorkspaceAsset::Fields f;
    const auto pin = [&f](const QString &id) {
        f.id = id;
        return WorkspaceAsset(f);
    };
    struct Case {
        const char *what;
        std::function<void(QList<WorkspaceAsset> &)> edit;
        // Asset rows and their marks (a rewritten row's mark is dropped and
        // written again), plus the record's row.
        int maxRows;
    };
    const std::vector<Case> cases = {
        {"remove in the middle", [](auto &l) { l.removeAt(5000); }, 3},
        {"insert in the middle", [&](auto &l) { l.insert(5000, pin("mid")); }, 3},
        {"remove the first", [](auto &l) { l.removeFirst(); }, 3},
        {"insert in front", [&](auto &l) { l.prepend(pin("front")); }, 3},
        {"append", [&](auto &l) { l.append(pin("end")); }, 3},
        {"move the last to the front", [](auto &l) { l.prepend(l.takeLast()); }, 2},
        {"swap two", [](auto &l) { l.swapItemsAt(10, 9000); }, 7},
        {"replace one and insert before it", [&](auto &l) {
             l[7000] = l[7000].copyWith({.name = QStringLiteral("Edited")});
             l.insert(7000, pin("before-edit"));
         }, 6},
    };
    for (const Case &c : cases) {
        run.shell.setState([&](auto &s) {
            QList<WorkspaceAsset> assets = s.workspaces[0].assets().toList();
            c.edit(assets);
            s.workspaces[0] = s.workspaces[0].copyWith({.assets = assets});
        });
        const qint64 before = run.changes();
        ASSERT_TRUE(await(run.shell.saveWorkspaces())) << c.what;
        EXPECT_LE(run.changes() - before, c.maxRows) << c.what;
        ProgramRun reader(path);
        reader.load();
        EXPECT_EQ(reader.listText(), run.listText()) << c.what;
    }
    // The same through the pin list's own edits, as the pin commands make
    // them: the list keeps every chunk the edit does not touch.
    struct ChunkEdit {
        const char *what;
        std::function<void(PinList &)> edit;
        int maxRows;
    };
    const std::vector<ChunkEdit> chunkEdits = {
        {"remove in the middle", [](PinList &l) { l.removeAt(5000); }, 3},
        {"insert in the middle", [&](PinList &l) { l.insert(5000, pin("mid, chunked")); }, 3},
        {"remove the first", [](PinList &l) { l.removeAt(0); }, 3},
        {"insert in front", [&](PinList &l) { l.insert(0, pin("front, chunked")); }, 3},
        {"append", [&](PinList &l) { l.append(pin("end, chunked")); }, 3},
        // The row rewritten, its mark dropped and written again, the record.
        {"edit one", [](PinList &l) { l.replace(7000, l[7000].copyWith({.name = QStringLiteral("Chunked")})); }, 4},
        {"remove the last", [](PinList &l) { l.removeAt(l.size() - 1); }, 3},
    };
    for (const auto &[what, edit, maxRows] : chunkEdits) {
        run.shell.setState([&](auto &s) {
            PinList assets = s.workspaces[0].assets();
            edit(assets);
            s.workspaces[0] = s.workspaces[0].copyWith({.assets = assets});
        });
        const qint64 before = run.changes();
        ASSERT_TRUE(await(run.shell.saveWorkspaces())) << what;
        EXPECT_LE(run.changes() - before, maxRows) << what;
        ProgramRun reader(path);
        reader.load();
        EXPECT_EQ(reader.listText(), run.listText()) << what;
    }
    // Many pins inserted at one place use up the room between two
    // neighbours: the rows around them are then spread out again (not the
    // workspace's 10,000), and the order stays right.
    run.shell.setState([&](auto &s) {
        QList<WorkspaceAsset> assets = s.workspaces[0].assets().toList();
        for (int i = 0; i < 40; ++i)
            assets.insert(3000, pin(QStringLiteral("crowd%1").arg(i)));
        s.workspaces[0] = s.workspaces[0].copyWith({.assets = assets});
    });
    ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    for (int i = 0; i < 40; ++i) {
        run.shell.setState([&](auto &s) {
            QList<WorkspaceAsset> assets = s.workspaces[0].assets().toList();
            assets.insert(3000 + i, pin(QStringLiteral("one-by-one%1").arg(i)));
            s.workspaces[0] = s.workspaces[0].copyWith({.assets = assets});
        });
        const qint64 before = run.changes();
        ASSERT_TRUE(await(run.shell.saveWorkspaces()));
        EXPECT_LE(run.changes() - before, 300) << "insert " << i;
    }
    const QString expected = run.listText();
    ProgramRun again(path);
    again.load();
    EXPECT_EQ(again.listText(), expected);
    EXPECT_EQ(again.shell.workspaces()[0].assets().size(), 10000 - 2 + 4 + 40 + 40);
}

TEST(DatabaseStore, AStoreWithPositionKeyedAssetsOpensWithItsData)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    const QList<WorkspaceRecord> list = {record("a", "A", 300), record("b", "B", 0), record("c", "C", 5)};
    ASSERT_NO_FATAL_FAILURE(writePositionKeyedStore(Preferences::databasePathFor(path), list));
    {
        ProgramRun run(path);
        EXPECT_EQ(run.prefs.getBool("ostrel_manager_dark_mode_v1"), true);
        run.load();
        EXPECT_EQ(run.listText(), WorkspaceStoreCodec::encode(list));
        EXPECT_EQ(run.shell.selectedWorkspaceId(), "c");
        EXPECT_TRUE(run.shell.state().notices.isEmpty());
        LocalDatabase::Statement layout(*run.prefs.database(),
                                        "SELECT sql FROM sqlite_master WHERE type='table' AND name='assets'");
        ASSERT_TRUE(layout.step());
        EXPECT_FALSE(layout.text(0).contains("WITHOUT ROWID", Qt::CaseInsensitive)) << layout.text(0).toStdString();
        // Edits after the move write single rows too (and the row's mark,
        // which the start wrote in the background).
        ASSERT_TRUE(run.prefs.waitForWrites(-1));
        run.shell.setState([](auto &s) {
            QList<WorkspaceAsset> assets = s.workspaces[0].assets().toList();
            assets.removeAt(150);
            s.workspaces[0] = s.workspaces[0].copyWith({.assets = assets});
        });
        const qint64 before = run.changes();
        ASSERT_TRUE(await(run.shell.saveWorkspaces()));
        EXPECT_LE(run.changes() - before, 3);
    }
    ProgramRun again(path);
    again.load();
    ASSERT_EQ(again.shell.workspaces().size(), 3);
    EXPECT_EQ(again.shell.workspaces()[0].assets().size(), 299);
    EXPECT_EQ(again.shell.workspaces()[0].assets()[150].id(), "a_p151");
    EXPECT_EQ(again.shell.workspaces()[2].assets()[4].id(), "c_p4");
}

// The old rows' pages would stay in the file as free pages: a converted
// store is compacted once, after the conversion has committed.
TEST(DatabaseStore, AConvertedStoreDoesNotKeepTheOldLayoutsSize)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    const QString dbPath = Preferences::databasePathFor(path);
    const QList<WorkspaceRecord> list = {record("a", "A", 4000), record("b", "B", 0), record("c", "C", 2000)};
    ASSERT_NO_FATAL_FAILURE(writePositionKeyedStore(dbPath, list));
    const qint64 oldSize = QFileInfo(dbPath).size();
    {
        ProgramRun run(path);
        run.load();
        ASSERT_EQ(run.listText(), WorkspaceStoreCodec::encode(list));
        EXPECT_EQ(freePages(*run.prefs.database()), 0);
        // Converted, the rows take about what they took before (not the
        // old and the new rows side by side).
        EXPECT_LT(QFileInfo(dbPath).size(), oldSize * 5 / 4) << oldSize;
    }
    ProgramRun again(path);
    again.load();
    EXPECT_EQ(again.listText(), WorkspaceStoreCodec::encode(list));
}

// Opening waits for another program's write lock (then reads the store as
// it is): meanwhile the event loop of the thread that asked keeps turning.
TEST(DatabaseStore, AStoreLockedByAnotherProgramOpensWhileTheEventLoopTurns)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    const QString dbPath = Preferences::databasePathFor(path);
    {
        ProgramRun run(path);
        run.load();
        run.shell.setState([](auto &s) { s.workspaces = {record("a", "A", 50), record("b", "B", 3)}; });
        ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    }
    // The other program's last commit is still in the WAL, not in the file,
    // and it holds the write lock.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dbPath).constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other,
                           "PRAGMA wal_autocheckpoint=0;"
                           "INSERT OR REPLACE INTO preferences VALUES('ostrel_manager_dark_mode_v1', 2, 1);"
                           "BEGIN IMMEDIATE;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_GT(QFileInfo(dbPath + "-wal").size(), 0);

    // SQLite calls an automatic extension on the thread that opens each
    // connection, inside the open: there it waits for the next turn of this
    // thread's event loop, which comes only if the open leaves it free.
    struct Watch {
        std::mutex mutex;
        std::condition_variable turned;
        int ticks = 0;
        int opensHere = 0;
        int opensThatSawATurn = 0;
        int opensThatSawNone = 0;
        Qt::HANDLE uiThread = nullptr;
    };
    static Watch *watch;
    Watch w;
    w.uiThread = QThread::currentThreadId();
    watch = &w;
    const auto duringOpen = [](sqlite3 *, char **, const sqlite3_api_routines *) -> int {
        std::unique_lock lock(watch->mutex);
        if (QThread::currentThreadId() == watch->uiThread) {
            ++watch->opensHere;
            return SQLITE_OK;
        }
        const int before = watch->ticks;
        // Only a guard against hanging: a blocked loop never ticks.
        if (watch->turned.wait_for(lock, std::chrono::seconds(30), [before] { return watch->ticks > before; }))
            ++watch->opensThatSawATurn;
        else
            ++watch->opensThatSawNone;
        return SQLITE_OK;
    };
    int (*entry)(sqlite3 *, char **, const sqlite3_api_routines *) = duringOpen;
    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(entry)), SQLITE_OK);
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&w]() {
        std::lock_guard lock(w.mutex);
        ++w.ticks;
        w.turned.notify_all();
    });
    turn.start();
    std::unique_ptr<Preferences> prefs = await(Preferences::openOffTheUiThread(path));
    turn.stop();
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(entry));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(w.opensHere, 0);
    EXPECT_GT(w.opensThatSawATurn, 0);
    EXPECT_EQ(w.opensThatSawNone, 0) << "the event loop stood still while the store opened";

    ASSERT_TRUE(prefs->database());
    EXPECT_TRUE(prefs->database()->readOnly());
    EXPECT_TRUE(prefs->recoveryNote().contains("another program")) << prefs->recoveryNote().toStdString();
    EXPECT_EQ(prefs->getBool("ostrel_manager_dark_mode_v1"), true) << "read through the WAL";
    FakeToaster toaster;
    FakeDialogs dialogs;
    test::SeededShellState shell{*prefs, toaster, dialogs};
    await(shell.loadWorkspaces());
    ASSERT_EQ(shell.workspaces().size(), 2);
    EXPECT_EQ(shell.workspaces()[0].assets().size(), 50);
    ASSERT_FALSE(shell.state().notices.isEmpty());
    EXPECT_TRUE(shell.state().notices.join(" ").contains("another program"));
}

TEST(DatabaseStore, OverlappingSavesEndWithTheNewestList)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    QString expected;
    {
        ProgramRun run(path);
        run.load();
        std::vector<QCoro::Task<bool>> saves;
        for (int i = 0; i < 30; ++i) {
            run.shell.setState([i](auto &s) { s.workspaces = {record("a", QString::number(i), i)}; });
            saves.push_back(run.shell.saveWorkspaces());
        }
        for (auto &t : saves)
            EXPECT_TRUE(await(std::move(t)));
        EXPECT_TRUE(run.toaster.messages.isEmpty()) << run.toaster.messages.join("|").toStdString();
        expected = run.listText();
    }
    ProgramRun again(path);
    again.load();
    EXPECT_EQ(again.listText(), expected);
}

TEST(DatabaseStore, AWorkspaceThatCannotBeReadIsBackedUpAtStartAndTheOthersAreKept)
{
    QTemporaryDir dir;
    ScopedAppData appData(dir.filePath("appdata"));
    const QString path = dir.filePath("preferences.json");
    {
        ProgramRun run(path);
        run.load();
        run.shell.setState([](auto &s) { s.workspaces = {record("a", "A", 2), record("b", "B", 3), record("c", "C", 4)}; });
        ASSERT_TRUE(await(run.shell.saveWorkspaces()));
        // The second workspace's record becomes unreadable (an unreadable
        // pin's row costs only that pin: see below).
        LocalDatabase::Statement(*run.prefs.database(),
                                 "UPDATE workspaces SET record=replace(record, '\"assets\":[]', "
                                 "'\"users\":\"not a number\",\"assets\":[]') WHERE pos=1")
            .run();
    }
    ProgramRun run(path);
    run.load();
    ASSERT_EQ(run.shell.workspaces().size(), 2);
    EXPECT_EQ(run.shell.workspaces()[0].id(), "a");
    EXPECT_EQ(run.shell.workspaces()[1].id(), "c") << "a workspace after the damaged one is kept";
    EXPECT_EQ(run.shell.workspaces()[1].assets().size(), 4);

    // Said at start, with the copy of what was stored already made.
    const QDir backups(OstrelManagerShellState::managerDataDirectory() + "/store-backups");
    const QStringList files = backups.entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    ASSERT_EQ(run.shell.state().notices.size(), 1);
    EXPECT_TRUE(run.shell.state().notices[0].contains(QDir::toNativeSeparators(backups.filePath(files[0]))));
    QFile backup(backups.filePath(files[0]));
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(backup.readAll());
    EXPECT_TRUE(text.contains("\"id\":\"c\"")) << "every stored workspace is in the copy";
    EXPECT_TRUE(text.contains("not a number"));
    EXPECT_TRUE(text.contains("b_p2"));
    // A toast that follows does not take the message away.
    run.shell.toast("Workspace created and opened.");
    EXPECT_EQ(run.shell.state().notices.size(), 1);

    ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    EXPECT_EQ(backups.entryList(QDir::Files).size(), 1) << "one copy";
    ProgramRun again(path);
    again.load();
    ASSERT_EQ(again.shell.workspaces().size(), 2);
    EXPECT_EQ(again.listText(), run.listText());
    EXPECT_TRUE(again.shell.state().notices.isEmpty());
}

// A store that is damaged, empty or held by another program, with the
// preferences file of an earlier version still beside it (older data).
TEST(DatabaseStore, AStoreInTroubleStartsWithWhatItHoldsNeverWithTheOldFile)
{
    enum class Trouble { HeaderOverwritten, ZeroLength, APageOfPinsDamaged, WriteLockedByAnotherProgram };
    struct Case {
        const char *what;
        Trouble trouble;
        QStringList ids; // what the program starts with
        const char *said; // in the notice
        int startsWithANotice = 1;
    };
    const std::vector<Case> cases = {
        {"not a database", Trouble::HeaderOverwritten, {}, "moved to"},
        {"zero length", Trouble::ZeroLength, {}, "zero length"},
        // Said at once; the next start sets the file aside and rebuilds it.
        {"a damaged page of pins", Trouble::APageOfPinsDamaged, {"a", "b"}, "could not be read in full", 2},
        {"locked", Trouble::WriteLockedByAnotherProgram, {"a", "b", "c"}, "another program"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ScopedAppData appData(dir.filePath("appdata"));
        const QString path = dir.filePath("preferences.json");
        {
            Json file = Json::object();
            file[OstrelManagerShellState::kWorkspacesKey] =
                WorkspaceStoreCodec::encode({record("old", "Stale", 2)}).toStdString();
            file["ostrel_manager_dark_mode_v1"] = true;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::fromStdString(file.dump()));
        }
        {
            ProgramRun run(path);
            run.load();
            ASSERT_EQ(run.shell.workspaces().size(), 1); // migrated
            run.shell.setState([](auto &s) { s.workspaces = {record("a", "A", 5), record("b", "B"), record("c", "C", 3000)}; });
            ASSERT_TRUE(await(run.shell.saveWorkspaces()));
            await(run.prefs.setBool("ostrel_manager_dark_mode_v1", false));
        }
        const QString dbPath = Preferences::databasePathFor(path);
        sqlite3 *other = nullptr;
        switch (c.trouble) {
        case Trouble::HeaderOverwritten: {
            QFile f(dbPath);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            f.write(QByteArray(100, 'J'));
            break;
        }
        case Trouble::ZeroLength:
            ASSERT_TRUE(QFile(dbPath).resize(0));
            QFile::remove(dbPath + "-wal");
            break;
        case Trouble::APageOfPinsDamaged: {
            // The last leaf of the asset rows holds pins of "c" only.
            qint64 page = 0;
            ASSERT_EQ(sqlite3_open(QFile::encodeName(dbPath).constData(), &other), SQLITE_OK);
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(other, "SELECT max(pageno) FROM dbstat WHERE name='assets' AND pagetype='leaf'", -1,
                               &st, nullptr);
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            page = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
            sqlite3_close(other);
            other = nullptr;
            QFile f(dbPath);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek((page - 1) * 4096));
            f.write(QByteArray(4096, '\xff'));
            break;
        }
        case Trouble::WriteLockedByAnotherProgram:
            ASSERT_EQ(sqlite3_open(QFile::encodeName(dbPath).constData(), &other), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            break;
        }
        {
            ProgramRun run(path);
            run.load();
            QStringList ids;
            for (const WorkspaceRecord &r : run.shell.workspaces())
                ids.append(r.id());
            EXPECT_EQ(ids, c.ids);
            EXPECT_NE(run.prefs.getBool("ostrel_manager_dark_mode_v1"), std::optional<bool>(true))
                << "nothing of the old file";
            ASSERT_FALSE(run.shell.state().notices.isEmpty());
            EXPECT_TRUE(run.shell.state().notices.join(" ").contains(c.said))
                << run.shell.state().notices.join(" | ").toStdString();
        }
        if (other) {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        }
        // Later starts neither migrate the old file nor repeat the message.
        for (int start = 1; start <= 2; ++start) {
            ProgramRun again(path);
            again.load();
            QStringList ids;
            for (const WorkspaceRecord &r : again.shell.workspaces())
                ids.append(r.id());
            EXPECT_EQ(ids, c.ids);
            EXPECT_EQ(again.shell.state().notices.isEmpty(), start >= c.startsWithANotice)
                << start << again.shell.state().notices.join(" | ").toStdString();
            EXPECT_TRUE(again.toaster.messages.isEmpty()) << again.toaster.messages.join(" | ").toStdString();
        }
    }
}

// A store that cannot be written is said once, in the notice; a save
// failure is told only when the user has changed something.
TEST(DatabaseStore, AStoreThatCannotBeWrittenTellsOfNoFailedSaveUntilTheUserChangesSomething)
{
    enum class Trouble { WriteLockedByAnotherProgram, ReadOnly };
    for (const Trouble trouble : {Trouble::WriteLockedByAnotherProgram, Trouble::ReadOnly}) {
        SCOPED_TRACE(int(trouble));
        QTemporaryDir dir;
        ScopedAppData appData(dir.filePath("appdata"));
        const QString path = dir.filePath("preferences.json");
        {
            ProgramRun run(path);
            run.load();
            run.shell.setState([](auto &s) { s.workspaces = {record("a", "A", 3), record("b", "B")}; });
            ASSERT_TRUE(await(run.shell.saveWorkspaces()));
        }
        sqlite3 *other = nullptr;
        if (trouble == Trouble::WriteLockedByAnotherProgram) {
            ASSERT_EQ(sqlite3_open(QFile::encodeName(Preferences::databasePathFor(path)).constData(), &other), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        } else {
            qputenv("OSTREL_STORE_OPEN_READ_ONLY", "1");
        }
        {
            ProgramRun run(path);
            run.load();
            EXPECT_EQ(run.shell.workspaces().size(), 2);
            EXPECT_TRUE(run.toaster.messages.isEmpty()) << run.toaster.messages.join(" | ").toStdString();
            ASSERT_EQ(run.shell.state().notices.size(), 1);
            EXPECT_TRUE(run.shell.state().notices[0].contains("cannot be saved"))
                << run.shell.state().notices[0].toStdString();

            run.shell.setState([](auto &s) { s.workspaces.removeLast(); });
            EXPECT_FALSE(await(run.shell.saveWorkspaces()));
            ASSERT_EQ(run.toaster.messages.size(), 1);
            EXPECT_TRUE(run.toaster.messages[0].startsWith("Workspace changes could not be saved"));
        }
        qunsetenv("OSTREL_STORE_OPEN_READ_ONLY");
        if (other) {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        }
        ProgramRun again(path);
        again.load();
        EXPECT_EQ(again.shell.workspaces().size(), 2) << "nothing was changed";
    }
}

TEST(DatabaseStore, TheRecoveryNoteOfTheStoreIsShownUntilDismissed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{broken");
    }
    ProgramRun run(path);
    ASSERT_FALSE(run.prefs.recoveryNote().isEmpty());
    run.load();
    ASSERT_EQ(run.shell.state().notices.size(), 1);
    EXPECT_TRUE(run.shell.state().notices[0].contains("preferences.json.unreadable-"));
    run.shell.toast("Something else.");
    EXPECT_EQ(run.shell.state().notices.size(), 1);
    run.shell.dismissNotice();
    EXPECT_TRUE(run.shell.state().notices.isEmpty());
}

TEST(DatabaseStore, StoredMissingCoordinatesStayMissingAfterAReload)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    {
        ProgramRun run(path);
        run.load();
        WorkspaceRecord::Fields f;
        f.id = "w";
        WorkspaceAsset::Fields a;
        a.id = "nan";
        a.lat = std::nan("");
        a.lng = 1e308;
        f.assets = {WorkspaceAsset(a)};
        run.shell.setState([&](auto &s) { s.workspaces = {WorkspaceRecord(f)}; });
        ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    }
    ProgramRun run(path);
    run.load();
    const WorkspaceAsset pin = run.shell.workspaces().at(0).assets().at(0);
    EXPECT_TRUE(std::isnan(pin.lat()));
    EXPECT_TRUE(std::isnan(pin.lng()));
}

TEST(DatabaseStore, QuittingWaitsForSavesThatWereNeverAwaited)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    QString expected;
    {
        ProgramRun run(path);
        run.load();
        QList<WorkspaceAsset> assets;
        run.shell.setState([](auto &s) { s.workspaces = {record("a", "A", 5000)}; });
        run.shell.saveWorkspaces(); // started, not awaited
        run.shell.setState([](auto &s) { s.workspaces.append(record("b", "B", 5000)); });
        run.shell.saveWorkspaces();
        run.prefs.setBool("ostrel_manager_dark_mode_v1", false);
        expected = run.listText();
        EXPECT_TRUE(run.prefs.finishWritesAtQuit(Preferences::kQuitBudgetMs));
        // What a killed process would leave: the store as it is on disk now.
        QFile::copy(run.prefs.databasePath(), dir.filePath("copy.sqlite"));
        QFile::copy(run.prefs.databasePath() + "-wal", dir.filePath("copy.sqlite-wal"));
    }
    ProgramRun again(dir.filePath("copy.json"));
    again.load();
    EXPECT_EQ(again.listText(), expected);
    EXPECT_EQ(again.prefs.getBool("ostrel_manager_dark_mode_v1"), false);
}

#if defined(Q_OS_LINUX)
TEST(DatabaseStore, TheDataFolderIsTheOwnersOnly)
{
    QTemporaryDir dir;
    ScopedAppData appData(dir.filePath("appdata"));
    // An earlier version made it readable by everyone.
    const QString folder = OstrelManagerShellState::managerDataDirectory();
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                      | QFileDevice::ExeGroup);
    ProgramRun run(dir.filePath("preferences.json"));
    run.load();
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0) << "no access for group or others";
    EXPECT_TRUE(QFileInfo(folder).permissions().testFlag(QFileDevice::ExeOwner));
}
#endif

// The workers read the pins' rows over connections of their own, by key
// ranges: what they give is what the store's one connection gives, in the
// list's order, after edits that leave the row keys out of list order.
TEST(DatabaseStore, PinsReadInParallelAreThePinsReadOnOneConnection)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    QString expected;
    {
        ProgramRun run(path);
        run.load();
        run.shell.setState([](auto &s) {
            s.workspaces = {record("a", "A", 5000), record("b", "B", 3), record("c", "C"), record("d", "D", 2500)};
        });
        ASSERT_TRUE(await(run.shell.saveWorkspaces()));
        // Pins removed, inserted, moved and edited, new rows of two
        // workspaces written in turns.
        for (int round = 0; round < 3; ++round) {
            run.shell.setState([round](auto &s) {
                QList<WorkspaceAsset> a = s.workspaces[0].assets().toList();
                QList<WorkspaceAsset> d = s.workspaces[3].assets().toList();
                a.removeAt(4000 - round);
                a.removeAt(2047);
                a.removeAt(10 + round);
                for (int i = 0; i < 10; ++i) {
                    WorkspaceAsset::Fields f;
                    f.id = QStringLiteral("a_new%1_%2").arg(round).arg(i);
                    f.name = QStringLiteral("Caf\u00e9 %1").arg(i);
                    a.insert(300 * i + round, WorkspaceAsset(f));
                    f.id = QStringLiteral("d_new%1_%2").arg(round).arg(i);
                    d.insert(d.size() / 2, WorkspaceAsset(f));
                }
                a.move(4500, 3);
                a[2048] = a[2048].copyWith({.name = QStringLiteral("Edited %1").arg(round)});
                QList<WorkspaceAsset> b = s.workspaces[1].assets().toList();
                std::reverse(b.begin(), b.end());
                s.workspaces[0] = s.workspaces[0].copyWith({.assets = a});
                s.workspaces[1] = s.workspaces[1].copyWith({.assets = b});
                s.workspaces[3] = s.workspaces[3].copyWith({.assets = d});
            });
            ASSERT_TRUE(await(run.shell.saveWorkspaces()));
        }
        expected = run.listText();
        // Rows in a form our writer does not write (the same ids with a
        // \u escape), amid the slices the workers read: read again whole.
        for (const char *sql : {"UPDATE assets SET asset=replace(asset, '\"id\":\"a_', '\"id\":\"\\u0061_') WHERE aid IN "
                                "(SELECT aid FROM assets WHERE wid=(SELECT wid FROM workspaces WHERE pos=0) "
                                "ORDER BY ord LIMIT 3 OFFSET 2100)",
                                "UPDATE assets SET asset=replace(asset, '\"id\":\"d_', '\"id\":\"\\u0064_') WHERE aid="
                                "(SELECT aid FROM assets WHERE wid=(SELECT wid FROM workspaces WHERE pos=3) "
                                "ORDER BY ord LIMIT 1 OFFSET 2499)"})
            LocalDatabase::Statement(*run.prefs.database(), sql).run();
        LocalDatabase::Statement escaped(*run.prefs.database(), "SELECT count(*) FROM assets WHERE instr(asset, '\\u00')");
        ASSERT_TRUE(escaped.step());
        ASSERT_EQ(escaped.integer(0), 4);
    }
    const QString dbPath = Preferences::databasePathFor(path);
    const WorkspaceTable::Loaded parallel = loadTable(dbPath, false);
    const WorkspaceTable::Loaded alone = loadTable(dbPath, true);
    EXPECT_GE(parallel.rowReaders, 1) << "read by the workers";
    EXPECT_EQ(alone.rowReaders, 0);
    for (const WorkspaceTable::Loaded *loaded : {&parallel, &alone}) {
        EXPECT_TRUE(loaded->complete);
        EXPECT_TRUE(loaded->failure.isEmpty()) << loaded->failure.toStdString();
        EXPECT_EQ(WorkspaceStoreCodec::encode(loaded->records), expected);
    }
}

// A load fills blocks of its own with the pins' texts and bodies: once the
// list is dropped, nothing of it stays with the worker threads.
TEST(DatabaseStore, ALoadLeavesNoPinBlocksWithTheWorkers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    {
        ProgramRun run(path);
        run.load();
        run.shell.setState([](auto &s) { s.workspaces = {record("a", "A", 6000), record("b", "B", 10)}; });
        ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    }
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read on the store's connection" : "read by the workers");
        workerPool()->waitForDone();
        const std::size_t before = PinStorage::bodyBlocksInUse();
        {
            const WorkspaceTable::Loaded loaded = loadTable(Preferences::databasePathFor(path), readOnly);
            ASSERT_EQ(loaded.records.size(), 2);
            EXPECT_EQ(loaded.records[0].assets().size(), 6000);
            EXPECT_GT(PinStorage::bodyBlocksInUse(), before);
        }
        workerPool()->waitForDone();
        EXPECT_EQ(PinStorage::bodyBlocksInUse(), before);
    }
}

namespace {

// An import record with escapes, non-ASCII text and some length.
QString importRecord(const QString &pin)
{
    return QStringLiteral("{\"sourcePinId\":\"%1\",\"note\":\"caf\u00e9 \\\"quoted\\\"\\n\",\"path\":\"C:\\\\photos\"}")
               .arg(pin)
        + QString(300, QLatin1Char('x'));
}

WorkspaceRecord recordWithImportRecords(const QString &id, int assets)
{
    WorkspaceRecord::Fields f = record(id, id.toUpper()).fields();
    for (int i = 0; i < assets; ++i) {
        WorkspaceAsset::Fields a;
        a.id = QStringLiteral("%1_p%2").arg(id).arg(i);
        a.name = QStringLiteral("Valve %1").arg(i);
        a.firestoreDebugJson = importRecord(a.id);
        f.assets.append(WorkspaceAsset(a));
    }
    return WorkspaceRecord(f);
}

} // namespace

// Pins read from the store leave their import record in their row until it
// is asked for. Every pin held anywhere keeps its own record however its row
// changes later: deleted, rewritten, given to another pin, its workspace
// removed.
TEST(DatabaseStore, ImportRecordsLeftInTheStoreOutliveTheirRows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    {
        ProgramRun run(path);
        run.load();
        run.shell.setState([](auto &s) {
            s.workspaces = {recordWithImportRecords("a", 3000), recordWithImportRecords("b", 2500)};
        });
        ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    }
    ProgramRun run(path);
    run.load();
    ASSERT_EQ(run.shell.workspaces().size(), 2);
    const QList<WorkspaceRecord> held = run.shell.workspaces();
    const WorkspaceAsset &first = held[0].assets()[0];
    // Left in the row: what the pin knows of it is the stored (escaped) length.
    ASSERT_GT(first.firestoreDebugJsonLengthBound(), importRecord(first.id()).size());
    const WorkspaceAsset renamedBeforeItsRowChanged = held[0].assets()[10].copyWith({.name = QStringLiteral("Copy")});

    run.shell.setState([](auto &s) {
        QList<WorkspaceAsset> a = s.workspaces[0].assets().toList();
        a.removeAt(5);                                               // row deleted
        a[9] = a[9].copyWith({.name = QStringLiteral("Edited")});  // row rewritten (was pin 10)
        a.removeAt(20);                                              // row given to the new pin
        WorkspaceAsset::Fields f;
        f.id = QStringLiteral("new");
        f.firestoreDebugJson = QStringLiteral("{\"fresh\":true}");
        a.insert(20, WorkspaceAsset(f));
        a.append(s.workspaces[1].assets()[7]);                      // a pin of the removed workspace
        s.workspaces = {s.workspaces[0].copyWith({.assets = a})};  // workspace b removed
    });
    ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    // The rows are gone or hold other pins now; every pin held still reads its own.
    LocalDatabase::Statement rows(*run.prefs.database(), "SELECT count(*) FROM assets");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.integer(0), 3000);
    for (const WorkspaceRecord &r : held) {
        for (const WorkspaceAsset &pin : r.assets())
            ASSERT_EQ(pin.firestoreDebugJson(), importRecord(pin.id())) << pin.id().toStdString();
    }
    EXPECT_EQ(renamedBeforeItsRowChanged.firestoreDebugJson(), importRecord(QStringLiteral("a_p10")));

    const QString expected = run.listText();
    ProgramRun again(path);
    again.load();
    EXPECT_EQ(again.listText(), expected);
    const PinList &reread = again.shell.workspaces()[0].assets();
    EXPECT_EQ(reread[9].name(), QStringLiteral("Edited"));
    EXPECT_EQ(reread[9].firestoreDebugJson(), importRecord(QStringLiteral("a_p10")));
    EXPECT_EQ(reread[20].firestoreDebugJson(), QStringLiteral("{\"fresh\":true}"));
    EXPECT_EQ(reread.last().firestoreDebugJson(), importRecord(QStringLiteral("b_p7")));
}

// A row changed behind the program's back (another program wrote it) no
// longer holds the record a pin left there: the pin does not take that
// row's record for its own, and a save never writes it out as empty.
TEST(DatabaseStore, ARecordChangedBehindTheProgramsBackIsNotTakenForThePins)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    {
        ProgramRun run(path);
        run.load();
        run.shell.setState([](auto &s) { s.workspaces = {recordWithImportRecords("a", 3000)}; });
        ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    }
    ProgramRun run(path);
    run.load();
    const WorkspaceAsset pin = run.shell.workspaces()[0].assets()[100];
    LocalDatabase::Statement(*run.prefs.database(),
                             "UPDATE assets SET asset=replace(asset, 'a_p100', 'a_q100') WHERE instr(asset, '\"a_p100\"')")
        .run();
    EXPECT_TRUE(pin.firestoreDebugJson().isEmpty());
    run.shell.setState([](auto &s) {
        QList<WorkspaceAsset> a = s.workspaces[0].assets().toList();
        a.move(100, 0); // written again at another place
        a[0] = a[0].copyWith({.name = QStringLiteral("Moved")});
        s.workspaces[0] = s.workspaces[0].copyWith({.assets = a});
    });
    EXPECT_FALSE(await(run.shell.saveWorkspaces()));
    LocalDatabase::Statement stored(*run.prefs.database(), "SELECT count(*) FROM assets WHERE instr(asset, 'a_q100')");
    ASSERT_TRUE(stored.step());
    EXPECT_EQ(stored.integer(0), 1) << "the stored row is left as it was";
}

namespace {

// Pins of every shape their stored marks keep: files by name (blanks
// around), by id only or none; open issues; colours given,
// blank or none; photos or none.
WorkspaceRecord markedRecord(const QString &id, int assets)
{
    WorkspaceRecord::Fields f;
    f.id = id;
    f.name = id.toUpper();
    f.updatedAt = IsoTime::fromMicros(1700000000000000, true);
    for (int i = 0; i < assets; ++i) {
        WorkspaceAsset::Fields a;
        a.id = QStringLiteral("%1_m%2").arg(id).arg(i);
        a.name = QStringLiteral("Valve %1").arg(i);
        a.lat = -33.9 + i * 1e-5;
        a.lng = 18.4 - i * 1e-5;
        a.issueOpen = i % 5 == 0;
        a.colorHex = i % 3 == 0 ? QString() : i % 3 == 1 ? QStringLiteral("#22C55E") : QStringLiteral(" ef4444 ");
        if (i % 4 == 0)
            a.fileNames = {QStringLiteral(" Layer %1.kml ").arg(i % 3)};
        else if (i % 4 == 1)
            a.fileIds = {QStringLiteral("file_%1").arg(i % 2)};
        if (i % 2 == 0)
            a.photoNames = {QStringLiteral("IMG_%1.jpg").arg(i), QStringLiteral("IMG_%1b.jpg").arg(i)};
        f.assets.append(WorkspaceAsset(a));
    }
    return WorkspaceRecord(f);
}

// The marks show what the Dashboard and its map show of `w`'s pins.
void expectMarksOf(const PinMarks &marks, const WorkspaceRecord &w)
{
    ASSERT_EQ(marks.size(), w.assets().size()) << w.id().toStdString();
    EXPECT_EQ(marks.issues, w.issueCount());
    EXPECT_EQ(marks.photos, w.photoCount());
    QSet<QString> files;
    for (const WorkspaceAsset &a : w.assets()) {
        for (const QString &name : a.fileNames().isEmpty() ? a.fileIds() : a.fileNames()) {
            if (!name.trimmed().isEmpty())
                files.insert(name.trimmed());
        }
    }
    EXPECT_EQ(marks.files, files.size());
    for (qsizetype i = 0; i < marks.size(); ++i) {
        const PinMarks::Point &p = marks.points[size_t(i)];
        const WorkspaceAsset &a = w.assets()[i];
        ASSERT_EQ(p.lat, a.lat()) << i;
        ASSERT_EQ(p.lng, a.lng()) << i;
        ASSERT_EQ(p.issueOpen, a.issueOpen()) << i;
        ASSERT_EQ(marks.colours.value(p.colour), a.colorHex()) << i;
    }
}

// A start's read of the store at `dbPath`: the preview, whether the pins
// were decoded before it was opened, and the list read.
struct PreviewedLoad {
    std::optional<WorkspaceTable::Preview> preview;
    bool decodedBeforeShown = false;
    WorkspaceTable::Loaded loaded;
};

PreviewedLoad previewedLoad(const QString &dbPath)
{
    PreviewedLoad out;
    QString error;
    const std::shared_ptr<LocalDatabase> db = LocalDatabase::open(dbPath, &error);
    EXPECT_NE(db, nullptr) << error.toStdString();
    if (!db)
        return out;
    WorkspaceTable table(db);
    const QFuture<WorkspaceTable::Loaded> loading = table.load(true);
    const QFuture<std::optional<WorkspaceTable::Preview>> previewing = table.preview();
    EXPECT_TRUE(test::waitUntil([&] { return previewing.isFinished(); }));
    out.preview = previewing.result();
    out.decodedBeforeShown = loading.isFinished();
    if (out.preview)
        out.preview->shown->open();
    EXPECT_TRUE(test::waitUntil([&] { return loading.isFinished(); }));
    out.loaded = loading.result();
    return out;
}

// A store holding `list`, saved by a program run that stays open.
struct MarkedStore {
    explicit MarkedStore(QList<WorkspaceRecord> list) : run(dir.filePath("preferences.json"))
    {
        run.load();
        run.shell.setState([&](auto &s) { s.workspaces = std::move(list); });
        EXPECT_TRUE(await(run.shell.saveWorkspaces()));
    }
    QString dbPath() const { return dir.filePath("preferences.sqlite"); }

    test::LongMarksWait wait;
    QTemporaryDir dir;
    ProgramRun run;
};

} // namespace

// Every row the store writes gets its pin's mark; a start reads the marks
// first and decodes the pins once they are shown. After every kind of
// change the marks show what the pins themselves show.
TEST(DatabaseStore, TheMarksOfStoredPinsFollowEveryChangeOfTheirRows)
{
    // (A list of fewer than 10,000 pins is shown once, from its pins.)
    MarkedStore store({markedRecord("a", 10050), markedRecord("b", 30)});
    ProgramRun &run = store.run;
    const QString dbPath = store.dbPath();

    const auto edit = [&](const std::function<void(QList<WorkspaceRecord> &)> &change) {
        run.shell.setState([&](auto &s) { change(s.workspaces); });
    };
    const auto pins = [](QList<WorkspaceRecord> &l, int w, const std::function<void(QList<WorkspaceAsset> &)> &change) {
        QList<WorkspaceAsset> a = l[w].assets().toList();
        change(a);
        l[w] = l[w].copyWith({.assets = a});
    };
    WorkspaceAsset::Fields added;
    added.id = QStringLiteral("added");
    added.lat = 1.5;
    added.lng = 2.5;
    added.issueOpen = true;
    added.colorHex = QStringLiteral("#123456");
    added.fileNames = {QStringLiteral("New layer.kml")};
    const struct {
        const char *what;
        std::function<void(QList<WorkspaceRecord> &)> change;
    } cases[] = {
        {"as first saved", [](auto &) {}},
        {"one pin recoloured, its issue closed", [&](auto &l) {
             pins(l, 0, [](auto &a) {
                 a[5] = a[5].copyWith({.colorHex = QStringLiteral("#0000FF"), .issueOpen = false});
             });
         }},
        {"one pin removed", [&](auto &l) { pins(l, 0, [](auto &a) { a.removeAt(17); }); }},
        {"one pin inserted", [&](auto &l) { pins(l, 0, [&](auto &a) { a.insert(3, WorkspaceAsset(added)); }); }},
        {"the last pin moved to the front", [&](auto &l) { pins(l, 1, [](auto &a) { a.prepend(a.takeLast()); }); }},
        {"a pin moved to the other workspace", [&](auto &l) {
             const WorkspaceAsset moved = l[0].assets()[9];
             pins(l, 0, [](auto &a) { a.removeAt(9); });
             pins(l, 1, [&](auto &a) { a.append(moved); });
         }},
        {"a workspace removed", [](auto &l) { l.removeLast(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        edit(c.change);
        ASSERT_TRUE(await(run.shell.saveWorkspaces()));
        const PreviewedLoad start = previewedLoad(dbPath);
        ASSERT_TRUE(start.preview.has_value());
        EXPECT_FALSE(start.decodedBeforeShown);
        const QList<WorkspaceRecord> saved = run.shell.workspaces();
        ASSERT_EQ(start.preview->records.size(), saved.size());
        for (qsizetype i = 0; i < saved.size(); ++i) {
            EXPECT_EQ(start.preview->records[i].id(), saved[i].id());
            EXPECT_TRUE(start.preview->records[i].assets().isEmpty());
            expectMarksOf(*start.preview->pins[i], saved[i]);
        }
        EXPECT_EQ(WorkspaceStoreCodec::encode(start.loaded.records), run.listText());
    }
    // Fewer than 10,000 pins are read before a window could show marks.
    edit([&](auto &l) { pins(l, 0, [](auto &a) { a.resize(9999); }); });
    ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    const PreviewedLoad shortList = previewedLoad(dbPath);
    EXPECT_FALSE(shortList.preview.has_value());
    EXPECT_EQ(WorkspaceStoreCodec::encode(shortList.loaded.records), run.listText());
}

// A row another program wrote (or an older version of this one) has no mark:
// the list is then shown once its pins are read, and read in full.
TEST(DatabaseStore, APinWithoutAMarkLeavesTheListToBeShownOnceRead)
{
    MarkedStore store({markedRecord("a", 5000), markedRecord("b", 5000)});
    ProgramRun &run = store.run;
    const QString dbPath = store.dbPath();
    // Written again as it was: the store drops its mark.
    LocalDatabase::Statement(*run.prefs.database(), "UPDATE assets SET asset=asset WHERE aid=(SELECT max(aid) FROM assets)")
        .run();
    const PreviewedLoad start = previewedLoad(dbPath);
    EXPECT_FALSE(start.preview.has_value());
    EXPECT_TRUE(start.loaded.complete);
    EXPECT_EQ(WorkspaceStoreCodec::encode(start.loaded.records), run.listText());
    // The next save of that pin marks it again.
    run.shell.setState([](auto &s) {
        QList<WorkspaceAsset> a = s.workspaces[1].assets().toList();
        a.last() = a.last().copyWith({.name = QStringLiteral("Renamed")});
        s.workspaces[1] = s.workspaces[1].copyWith({.assets = a});
    });
    ASSERT_TRUE(await(run.shell.saveWorkspaces()));
    const PreviewedLoad again = previewedLoad(dbPath);
    ASSERT_TRUE(again.preview.has_value());
    expectMarksOf(*again.preview->pins[1], run.shell.workspaces()[1]);
}

// A shell that draws the marks gets them in the state while the list is
// still loading; the pins follow once it has drawn them. Without one,
// nothing waits for a drawing.
TEST(DatabaseStore, AShellThatDrawsMarksGetsThemBeforeThePins)
{
    test::LongMarksWait wait;
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    {
        ProgramRun run(path);
        run.load();
        run.shell.setState([](auto &s) { s.workspaces = {markedRecord("a", 60), markedRecord("b", 10000)}; });
        ASSERT_TRUE(await(run.shell.saveWorkspacesWithSelected(QStringLiteral("b"))));
    }
    {
        ProgramRun run(path);
        run.shell.setPreviewsDrawn(true);
        QCoro::Task<> loading = run.shell.loadWorkspaces();
        ASSERT_TRUE(test::waitUntil([&] { return run.shell.state().preview != nullptr; }));
        const std::shared_ptr<const StoredListPreview> preview = run.shell.state().preview;
        EXPECT_TRUE(run.shell.loading());
        EXPECT_TRUE(run.shell.workspaces().isEmpty());
        EXPECT_EQ(run.shell.state().selectedWorkspaceId, QStringLiteral("b"));
        const WorkspaceRecord *shown = shownWorkspaceIn(preview->records, run.shell.state().selectedWorkspaceId);
        ASSERT_TRUE(shown);
        expectMarksOf(*preview->pinsOf(*shown), markedRecord("b", 10000));
        preview->pins[0]->markShown();
        await(std::move(loading));
        EXPECT_FALSE(run.shell.loading());
        EXPECT_EQ(run.shell.state().preview, nullptr);
        ASSERT_EQ(run.shell.workspaces().size(), 2);
        EXPECT_EQ(run.shell.workspaces()[1].assets().size(), 10000);
    }
    ProgramRun headless(path);
    headless.load(); // would wait ten minutes for a drawing
    EXPECT_EQ(headless.shell.state().preview, nullptr);
    EXPECT_EQ(headless.shell.workspaces().size(), 2);
}

// A pin without a mark costs its own workspace's preview only: the others
// are still shown from their marks.
TEST(DatabaseStore, APinWithoutAMarkCostsOnlyItsOwnWorkspacesPreview)
{
    MarkedStore store({markedRecord("a", 10050), markedRecord("b", 30)});
    LocalDatabase::Statement(*store.run.prefs.database(),
                             "UPDATE assets SET asset=asset WHERE aid=(SELECT max(aid) FROM assets)")
        .run();
    const PreviewedLoad start = previewedLoad(store.dbPath());
    ASSERT_TRUE(start.preview.has_value());
    ASSERT_EQ(start.preview->pins.size(), 2);
    ASSERT_NE(start.preview->pins[0], nullptr);
    expectMarksOf(*start.preview->pins[0], store.run.shell.workspaces()[0]);
    EXPECT_EQ(start.preview->pins[1], nullptr);
    EXPECT_EQ(start.preview->pinsOf(start.preview->records[1]), nullptr);
    EXPECT_EQ(WorkspaceStoreCodec::encode(start.loaded.records), store.run.listText());
}

// A store of an older layout has no marks: one start writes them all in the
// background, and the next start shows the Dashboard from them.
TEST(DatabaseStore, MarksAStoreLacksAreWrittenAtOneStartAndShownAtTheNext)
{
    test::LongMarksWait wait;
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    const QString dbPath = Preferences::databasePathFor(path);
    const QList<WorkspaceRecord> list = {markedRecord("a", 60), markedRecord("b", 10000), markedRecord("c", 1234)};
    writePositionKeyedStore(dbPath, list);
    const auto count = [&](const char *sql) {
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        const qint64 n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        sqlite3_close(db);
        return n;
    };
    {
        ProgramRun run(path);
        run.load();
        ASSERT_EQ(run.shell.workspaces().size(), 3);
        EXPECT_TRUE(run.toaster.messages.isEmpty()) << run.toaster.messages.join(" | ").toStdString();
        ASSERT_TRUE(run.prefs.waitForWrites(-1));
        EXPECT_EQ(count("SELECT count(*) FROM assets"), 11294);
        EXPECT_EQ(count("SELECT count(*) FROM assets a JOIN pin_marks m ON m.aid = a.aid"), 11294);
    }
    ProgramRun run(path);
    run.shell.setPreviewsDrawn(true);
    QCoro::Task<> loading = run.shell.loadWorkspaces();
    ASSERT_TRUE(test::waitUntil([&] { return run.shell.state().preview != nullptr || !run.shell.loading(); }));
    const std::shared_ptr<const StoredListPreview> preview = run.shell.state().preview;
    ASSERT_NE(preview, nullptr) << "the second start shows the marks";
    EXPECT_EQ(run.shell.state().selectedWorkspaceId, QStringLiteral("c"));
    ASSERT_EQ(preview->pins.size(), 3);
    for (qsizetype i = 0; i < list.size(); ++i) {
        ASSERT_NE(preview->pins[i], nullptr) << i;
        expectMarksOf(*preview->pins[i], list[i]);
    }
    preview->pins[0]->markShown();
    await(std::move(loading));
    EXPECT_EQ(WorkspaceStoreCodec::encode(run.shell.workspaces()), WorkspaceStoreCodec::encode(list));
}

namespace {

// Every asset row's mark as the store holds it beside the row's text; rows
// without a mark are counted in `unmarked`.
struct StoredMark {
    QByteArray row;
    QByteArray mark;
};
std::vector<StoredMark> storedMarks(const QString &dbPath, qint64 *unmarked)
{
    std::vector<StoredMark> out;
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT a.asset, m.mark, m.aid IS NULL FROM assets a LEFT JOIN pin_marks m ON m.aid = a.aid",
                       -1, &st, nullptr);
    *unmarked = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        if (sqlite3_column_int(st, 2)) {
            ++*unmarked;
            continue;
        }
        out.push_back({QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), sqlite3_column_bytes(st, 0)),
                       QByteArray(static_cast<const char *>(sqlite3_column_blob(st, 1)), sqlite3_column_bytes(st, 1))});
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

void execOn(const QString &dbPath, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dbPath).constData(), &db), SQLITE_OK);
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

} // namespace

// A pin's row that another program set to something that is not one pin:
// the workspace opens without it and says so, the row stays as it is, a
// later pin's edit changes that pin only, and every row keeps its own mark.
TEST(DatabaseStore, ARowThatIsNotOnePinIsNamedAndKeptAndNeverShiftsTheOthers)
{
    const struct {
        const char *what;
        const char *row;
    } cases[] = {
        {"null", "null"},
        {"a number", "1"},
        {"a text", "\"x\""},
        {"a list", "[]"},
        {"two objects", R"({"id":"x1","name":"X1"},{"id":"x2","name":"X2"})"},
        {"an object that is no pin", R"({"id":"x","lat":"not a number"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("preferences.json");
        const QString dbPath = Preferences::databasePathFor(path);
        const QList<WorkspaceRecord> list = {record("a", "Hydrants", 1200), record("b", "Valves", 30)};
        {
            ProgramRun run(path);
            run.load();
            run.shell.setState([&](auto &s) { s.workspaces = list; });
            ASSERT_TRUE(await(run.shell.saveWorkspaces()));
        }
        // The 501st pin's row changes behind the program's back; every mark
        // is gone, so that the next start writes them all again.
        execOn(dbPath, "UPDATE assets SET asset='" + QByteArray(c.row).replace("'", "''")
                           + "' WHERE aid=(SELECT aid FROM assets WHERE wid=(SELECT wid FROM workspaces WHERE pos=0) "
                             "ORDER BY ord LIMIT 1 OFFSET 500); DELETE FROM pin_marks;");

        // Read on the store's connection and by the workers alike.
        for (const bool readOnly : {true, false}) {
            const WorkspaceTable::Loaded loaded = loadTable(dbPath, readOnly);
            EXPECT_TRUE(loaded.complete);
            ASSERT_EQ(loaded.records.size(), 2);
            EXPECT_EQ(loaded.records[0].assets().size(), 1199);
            ASSERT_EQ(loaded.unreadablePins.size(), 1) << readOnly;
            EXPECT_EQ(loaded.unreadablePins[0].workspaceId, "a");
            EXPECT_EQ(loaded.unreadablePins[0].rows, QList<qsizetype>{500});
        }

        QList<WorkspaceRecord> edited;
        {
            ProgramRun run(path);
            run.load();
            ASSERT_EQ(run.shell.workspaces().size(), 2);
            const PinList &pins = run.shell.workspaces()[0].assets();
            ASSERT_EQ(pins.size(), 1199);
            EXPECT_EQ(pins[499].id(), "a_p499");
            EXPECT_EQ(pins[500].id(), "a_p501");
            ASSERT_EQ(run.shell.state().notices.size(), 1) << run.shell.state().notices.join(" | ").toStdString();
            const QString notice = run.shell.state().notices[0];
            EXPECT_TRUE(notice.contains("Saved pin 501 of workspace \u201CHydrants\u201D could not be read"))
                << notice.toStdString();
            // A later pin and the last one are renamed.
            run.shell.setState([](auto &s) {
                QList<WorkspaceAsset> a = s.workspaces[0].assets().toList();
                a[500] = a[500].copyWith({.name = QStringLiteral("Renamed 501")});
                a.last() = a.last().copyWith({.name = QStringLiteral("Renamed last")});
                s.workspaces[0] = s.workspaces[0].copyWith({.assets = a});
            });
            ASSERT_TRUE(await(run.shell.saveWorkspaces()));
            edited = run.shell.workspaces();
            ASSERT_TRUE(test::waitUntil([&] {
                qint64 unmarked = 0;
                storedMarks(dbPath, &unmarked);
                return unmarked == 0;
            }));
        }
        ProgramRun again(path);
        again.load();
        EXPECT_EQ(again.listText(), WorkspaceStoreCodec::encode(edited)) << "each pin keeps its own row";
        EXPECT_EQ(again.shell.workspaces()[0].assets()[500].name(), "Renamed 501");
        EXPECT_EQ(again.shell.workspaces()[0].assets()[1198].name(), "Renamed last");
        EXPECT_EQ(again.shell.workspaces()[0].assets()[1198].id(), "a_p1199");
        EXPECT_EQ(again.shell.state().notices.size(), 1);
        {
            LocalDatabase::Statement row(*again.prefs.database(),
                                         "SELECT asset FROM assets WHERE wid=(SELECT wid FROM workspaces WHERE pos=0) "
                                         "ORDER BY ord LIMIT 1 OFFSET 500");
            ASSERT_TRUE(row.step());
            EXPECT_EQ(row.utf8(0), QByteArray(c.row)) << "the row is kept as it was";
        }
        qint64 unmarked = 0;
        const std::vector<StoredMark> marks = storedMarks(dbPath, &unmarked);
        EXPECT_EQ(unmarked, 0);
        EXPECT_EQ(marks.size(), size_t(1230));
        int own = 0;
        for (const StoredMark &m : marks) {
            const auto pins = WorkspaceStoreCodec::decodeAssetRows(m.row, {m.row.size()});
            if (pins && pins->size() == 1)
                own += m.mark == encodePinMark(pins->first());
            else
                own += m.mark.isEmpty();
        }
        EXPECT_EQ(own, 1230) << "every row has its own mark";
    }
}

// Rows another program changed lose their marks (the store's triggers):
// the next start marks exactly those again, each from its new text, rows
// keyed below, between and above the others' alike, in every workspace.
TEST(DatabaseStore, TheNextStartMarksTheRowsAnotherProgramChanged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    const QString dbPath = Preferences::databasePathFor(path);
    {
        ProgramRun run(path);
        run.load();
        run.shell.setState([](auto &s) { s.workspaces = {record("a", "Hydrants", 1200), record("b", "Valves", 30)}; });
        ASSERT_TRUE(await(run.shell.saveWorkspaces()));
        ASSERT_TRUE(run.prefs.waitForWrites(-1));
    }
    qint64 unmarked = -1;
    ASSERT_EQ(storedMarks(dbPath, &unmarked).size(), 1230u);
    ASSERT_EQ(unmarked, 0);
    // Read with their marks (a start that draws them) and without.
    for (const bool previewsDrawn : {false, true}) {
        SCOPED_TRACE(previewsDrawn);
        execOn(dbPath, "UPDATE assets SET asset=replace(asset, 'Hydrant', 'Changed') WHERE aid IN "
                       "((SELECT min(aid) FROM assets), (SELECT max(aid) FROM assets), "
                       "(SELECT aid FROM assets ORDER BY aid LIMIT 1 OFFSET 600), "
                       "(SELECT aid FROM assets ORDER BY aid LIMIT 1 OFFSET 601), "
                       "(SELECT aid FROM assets WHERE wid=(SELECT wid FROM workspaces WHERE pos=1) "
                       "ORDER BY aid LIMIT 1))");
        ASSERT_EQ(storedMarks(dbPath, &unmarked).size(), 1225u);
        ASSERT_EQ(unmarked, 5);
        ProgramRun run(path);
        run.shell.setPreviewsDrawn(previewsDrawn);
        run.load();
        ASSERT_TRUE(run.prefs.waitForWrites(-1));
        ASSERT_EQ(run.shell.workspaces().size(), 2);
        EXPECT_EQ(run.shell.workspaces()[0].assets().size() + run.shell.workspaces()[1].assets().size(), 1230);
        const std::vector<StoredMark> marks = storedMarks(dbPath, &unmarked);
        EXPECT_EQ(unmarked, 0);
        int own = 0;
        int changed = 0;
        for (const StoredMark &m : marks) {
            const auto pins = WorkspaceStoreCodec::decodeAssetRows(m.row, {m.row.size()});
            ASSERT_TRUE(pins && pins->size() == 1);
            own += m.mark == encodePinMark(pins->first());
            changed += pins->first().name().startsWith("Changed");
        }
        EXPECT_EQ(own, 1230) << "every row has its own mark";
        EXPECT_EQ(changed, 5);
    }
}

// A pin whose text the store refuses (longer than the store takes): that
// workspace's change is not saved and says why, naming the pin; the change
// is not tried again by later saves, which save every other workspace.
TEST(DatabaseStore, APinTooLongForTheStoreCostsOnlyItsOwnChange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    QString savedBefore;
    QList<WorkspaceRecord> expected;
    {
        ProgramRun run(path);
        run.load();
        run.shell.setState([](auto &s) { s.workspaces = {record("a", "Hydrants", 20)}; });
        ASSERT_TRUE(await(run.shell.saveWorkspaces()));
        expected = run.shell.workspaces();
        // The store takes texts of 1 MB at most from now on.
        LocalDatabase *db = run.prefs.database().get();
        QFuture<void> limited = db->run([db] { sqlite3_limit(db->handle(), SQLITE_LIMIT_LENGTH, 1 << 20); });
        limited.waitForFinished();

        run.shell.setState([](auto &s) {
            QList<WorkspaceAsset> a = s.workspaces[0].assets().toList();
            a[7] = a[7].copyWith({.name = QStringLiteral("Long story")});
            a[7] = a[7].copyWith({.description = QString(2 << 20, QLatin1Char('d'))});
            a[8] = a[8].copyWith({.name = QStringLiteral("Renamed with it")});
            s.workspaces[0] = s.workspaces[0].copyWith({.assets = a});
        });
        EXPECT_FALSE(await(run.shell.saveWorkspaces()));
        ASSERT_EQ(run.toaster.messages.size(), 1);
        const QString message = run.toaster.messages[0];
        EXPECT_TRUE(message.contains("\u201CHydrants\u201D")) << message.toStdString();
        EXPECT_TRUE(message.contains("\u201CLong story\u201D")) << message.toStdString();
        EXPECT_TRUE(message.contains("a pin's text is too long for the store")) << message.toStdString();
        EXPECT_FALSE(message.contains("NOT NULL")) << message.toStdString();

        // Another workspace comes: it is saved, and the refused change is
        // not tried (nor told of) again.
        run.shell.setState([](auto &s) { s.workspaces.append(record("b", "Valves", 3)); });
        EXPECT_TRUE(await(run.shell.saveWorkspaces()));
        EXPECT_EQ(run.toaster.messages.size(), 1) << run.toaster.messages.join(" | ").toStdString();
        expected.append(run.shell.workspaces()[1]);
        // A workspace changed again is tried again.
        run.shell.setState([](auto &s) { s.workspaces[1] = s.workspaces[1].copyWith({.name = QStringLiteral("Valves 2")}); });
        EXPECT_TRUE(await(run.shell.saveWorkspaces()));
        expected[1] = run.shell.workspaces()[1];
        ASSERT_TRUE(run.prefs.waitForWrites(-1));
    }
    ProgramRun again(path);
    again.load();
    EXPECT_EQ(again.listText(), WorkspaceStoreCodec::encode(expected));
    LocalDatabase::Statement nulls(*again.prefs.database(), "SELECT count(*) FROM assets WHERE asset IS NULL");
    ASSERT_TRUE(nulls.step());
    EXPECT_EQ(nulls.integer(0), 0);
}

// A pin with tens of megabytes of text is saved without its row ever being
// held whole: the row and the pin's mark are made from the text where it
// lies, and both read back as they were. The row is stored in the bytes a
// short row is written in, when it is made and when it changes.
TEST(DatabaseStore, APinsLongTextIsSavedWithinAFewTimesItsSize)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    // 64 MB of field notes with white space of every kind, labels, and
    // audit photographs named at the start without a label's colon (so
    // both ways of finding them in a description are taken).
    QString description = QStringLiteral("  Audit\n photos\tIMG_1.jpg;IMG_2.JPG  Messages: seen\r\n");
    {
        const QString paragraph =
            QStringLiteral("Note:  valve\tturned,\u00a0 pressure   ok.\r\n  Stem greased; cap replaced.\n\n");
        const qsizetype target = qsizetype(64) << 20;
        description.reserve(target + paragraph.size());
        while (description.size() < target)
            description += paragraph;
    }
    const qsizetype textMb = description.size() >> 20; // one byte a character in UTF-8, nearly
    // As an import makes it: the import record, which holds the text too,
    // kept as UTF-8.
    QString importRecord = QStringLiteral("{\"source\":\"kml\",\"descriptionText\":");
    WorkspaceStoreCodec::appendJsonString(importRecord, description);
    importRecord += QLatin1Char('}');
    WorkspaceRecord::Fields f = record(QStringLiteral("w"), QStringLiteral("Long notes")).fields();
    WorkspaceAsset::Fields a;
    a.id = QStringLiteral("w_p0");
    a.name = QStringLiteral("Valve with a long story");
    a.lat = -33.9;
    a.lng = 18.4;
    a.description = description;
    f.assets.append(WorkspaceAsset::inPinStorage(std::move(a), importRecord.toUtf8()));
    const WorkspaceRecord workspace(std::move(f));
    {
        ProgramRun run(path);
        run.load();
        if (test::kPeakMemoryMeasured)
            ASSERT_TRUE(test::resetPeakMemory()) << "this system cannot measure the peak memory of a process";
        const qint64 before = test::residentKb();
        run.shell.setState([&](auto &s) { s.workspaces = {workspace}; });
        ASSERT_TRUE(await(run.shell.saveWorkspaces()));
        ASSERT_TRUE(run.prefs.waitForWrites(-1));
        const qint64 peakMb = (test::peakResidentKb() - before) >> 10;
        std::cout << "peak memory of the save above the start: " << peakMb << " MB for a text of " << textMb
                  << " MB" << std::endl;
        // The row (the text twice: as the description and in the import
        // record) is never held whole, neither by the save nor by SQLite as
        // it stores it: a single whole copy of it (about two times the text)
        // breaks this, as do copies in UTF-16 on the way (as the save once
        // made: twenty times).
        if (test::kPeakMemoryMeasured)
            EXPECT_LE(peakMb, textMb / 2);
        EXPECT_TRUE(run.toaster.messages.isEmpty()) << run.toaster.messages.join(" | ").toStdString();
    }
    const auto storedAsAShortRowIs = [](Preferences &prefs, const WorkspaceAsset &pin) {
        LocalDatabase::Statement row(*prefs.database(), "SELECT typeof(asset), asset FROM assets");
        ASSERT_TRUE(row.step());
        // Written in place, the value is a blob of the text's bytes.
        EXPECT_EQ(row.utf8(0), "blob");
        EXPECT_TRUE(row.utf8(1) == WorkspaceStoreCodec::encodeAssetUtf8(pin));
        EXPECT_FALSE(row.step());
    };
    {
        ProgramRun again(path);
        again.load();
        ASSERT_EQ(again.shell.workspaces().size(), 1);
        ASSERT_EQ(again.shell.workspaces()[0].assets().size(), 1);
        const WorkspaceAsset pin = again.shell.workspaces()[0].assets()[0];
        EXPECT_TRUE(pin.description() == description);
        EXPECT_TRUE(pin.firestoreDebugJson() == importRecord);
        EXPECT_EQ(pin.photoReferenceCount(), 2);
        LocalDatabase::Statement mark(*again.prefs.database(), "SELECT mark FROM pin_marks");
        ASSERT_TRUE(mark.step());
        EXPECT_EQ(mark.utf8(0), encodePinMark(pin));
        storedAsAShortRowIs(again.prefs, pin);

        // Changed, the row is written again in place.
        again.shell.setState([](auto &s) {
            QList<WorkspaceAsset> a = s.workspaces[0].assets().toList();
            a[0] = a[0].copyWith({.name = QStringLiteral("Valve with a longer story")});
            s.workspaces[0] = s.workspaces[0].copyWith({.assets = a});
        });
        ASSERT_TRUE(await(again.shell.saveWorkspaces()));
        ASSERT_TRUE(again.prefs.waitForWrites(-1));
        EXPECT_TRUE(again.toaster.messages.isEmpty()) << again.toaster.messages.join(" | ").toStdString();
    }
    ProgramRun third(path);
    third.load();
    ASSERT_EQ(third.shell.workspaces().size(), 1);
    ASSERT_EQ(third.shell.workspaces()[0].assets().size(), 1);
    const WorkspaceAsset pin = third.shell.workspaces()[0].assets()[0];
    EXPECT_EQ(pin.name(), QStringLiteral("Valve with a longer story"));
    EXPECT_TRUE(pin.description() == description);
    EXPECT_TRUE(pin.firestoreDebugJson() == importRecord);
    storedAsAShortRowIs(third.prefs, pin);
}
