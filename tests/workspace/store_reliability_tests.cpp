// The store under faults: a child process killed (kill -9) at random points
// during 200 saves, and a store that is read-only, full or locked.
#include "common/local_database.h"
#include "common/preferences.h"
#include "store_crash_lists.h"
#include "test_support.h"
#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/shell_state.h"
#include "seeded_shell_state.h"
#include "store_program_run.h"
#include "workspace/logic/workspace_store_codec.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <random>

using namespace ostrel;
using ostrel::test::await;
using ostrel::test::crashList;

namespace {

using test::FakeDialogs;
using test::FakeToaster;

struct Opened {
    explicit Opened(const QString &path) : prefs(path) { await(shell.loadWorkspaces()); }
    Preferences prefs;
    FakeToaster toaster;
    FakeDialogs dialogs;
    test::SeededShellState shell{prefs, toaster, dialogs};
    QString text() const { return WorkspaceStoreCodec::encode(shell.workspaces()); }
};

// Which save's list `text` is, among from-1 .. to; -1 for none.
int whichSave(const QString &text, int from, int to)
{
    for (int k = std::max(0, from - 1); k <= to; ++k) {
        if (WorkspaceStoreCodec::encode(crashList(k)) == text)
            return k;
    }
    return -1;
}

} // namespace

TEST(StoreReliability, KilledDuringSavesLeavesTheStateBeforeOrAfterOneSave)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    constexpr int kSaves = 200;
    std::mt19937 rng(20261214);
    int committed = 0; // the newest save a child reported as done
    int kills = 0;
    // Bounded by rounds, not by time: every round waits for at least one more
    // completed save before it kills, so a slow machine takes longer but
    // needs no more rounds than there are saves.
    for (int round = 0; committed < kSaves && round < kSaves; ++round) {
        QProcess child;
        child.setProgram(QStringLiteral(OSTREL_STORE_CRASH_CHILD));
        child.setArguments({path, QString::number(committed + 1), QString::number(kSaves)});
        child.start();
        ASSERT_TRUE(child.waitForStarted(-1));
        // Let it make saves up to `killAfter` (1 to 4 saves on) and start the
        // next; kill it once it reports `killAfter`, at once or after a random
        // amount of our own work: it is then inside that next save or resting
        // after it, however fast either process runs.
        const int killAfter = std::min(kSaves, committed + 1 + int(rng() % 4));
        const int allowed = std::min(kSaves, killAfter + 1) - committed;
        child.write(QByteArray("go\n").repeated(allowed));
        child.waitForBytesWritten(-1);
        QByteArray output;
        const auto reportedSave = [&output] {
            int last = 0;
            for (const QByteArray &line : output.split('\n'))
                if (line.startsWith("saved "))
                    last = line.mid(6).toInt();
            return last;
        };
        while (reportedSave() < killAfter && child.state() == QProcess::Running) {
            child.waitForReadyRead(-1);
            output += child.readAllStandardOutput();
        }
        for (unsigned spin = rng() % 20000; spin > 0 && child.state() == QProcess::Running; --spin)
            QThread::yieldCurrentThread();
        const bool killed = child.state() == QProcess::Running;
        if (killed) {
            child.kill(); // SIGKILL
            ++kills;
        }
        child.waitForFinished(-1);
        output += child.readAllStandardOutput();
        const int reported = std::max(committed, reportedSave());
        Opened store(path);
        const int found = whichSave(store.text(), reported, reported + 1);
        ASSERT_TRUE(found == reported || found == reported + 1)
            << "round " << round << ": the store holds neither save " << reported << " nor the next one; "
            << store.text().left(300).toStdString();
        EXPECT_TRUE(store.shell.state().notices.isEmpty());
        committed = found;
    }
    EXPECT_EQ(committed, kSaves);
    EXPECT_GT(kills, 5) << "the children should have been killed mid-way";
}

TEST(StoreReliability, AFullDiskFailsTheSaveClearlyAndKeepsTheLastSave)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    {
        Opened store(path);
        store.shell.setState([](auto &s) { s.workspaces = crashList(4); });
        ASSERT_TRUE(await(store.shell.saveWorkspaces()));
    }
    Opened store(path);
    // The disk is full: the database may not grow by a single page.
    sqlite3 *db = store.prefs.database()->handle();
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    const qint64 pages = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_exec(db, QStringLiteral("PRAGMA max_page_count=%1").arg(pages).toUtf8().constData(), nullptr, nullptr,
                 nullptr);
    QList<WorkspaceRecord> big = crashList(5);
    for (int i = 0; i < 20; ++i)
        big.append(crashList(6 + i).first().copyWith({.name = QStringLiteral("more %1").arg(i)}));
    store.shell.setState([&](auto &s) { s.workspaces = big; });
    EXPECT_FALSE(await(store.shell.saveWorkspaces()));
    ASSERT_EQ(store.toaster.messages.size(), 1);
    EXPECT_TRUE(store.toaster.messages[0].startsWith(QStringLiteral("Workspace changes could not be saved: ")));
    EXPECT_TRUE(store.toaster.messages[0].contains(QStringLiteral("the disk is full")))
        << store.toaster.messages[0].toStdString();
    EXPECT_EQ(store.shell.workspaces().size(), big.size()) << "the state in memory is kept";
    // Once there is room again, the next save writes everything.
    sqlite3_exec(db, "PRAGMA max_page_count=1073741823", nullptr, nullptr, nullptr);
    EXPECT_TRUE(await(store.shell.saveWorkspaces()));
    const QString expected = store.text();
    Opened again(dir.filePath(QStringLiteral("preferences.json")));
    EXPECT_EQ(again.text(), expected);
}

TEST(StoreReliability, AFailedSaveIsRolledBackAndTheNextSaveIsComplete)
{
    // A write that fails half-way (locked by another program) leaves the old
    // rows, and the next save after the lock is gone writes the full list.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    Opened store(path);
    store.shell.setState([](auto &s) { s.workspaces = crashList(7); });
    ASSERT_TRUE(await(store.shell.saveWorkspaces()));
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(store.prefs.databasePath()).constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    store.shell.setState([](auto &s) { s.workspaces = crashList(8); });
    EXPECT_FALSE(await(store.shell.saveWorkspaces()));
    ASSERT_EQ(store.toaster.messages.size(), 1);
    EXPECT_TRUE(store.toaster.messages[0].contains(QStringLiteral("another program is using it")));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    {
        Opened reader(dir.filePath(QStringLiteral("preferences.json")));
        EXPECT_EQ(reader.text(), WorkspaceStoreCodec::encode(crashList(7))) << "the old save is intact";
    }
    store.shell.setState([](auto &s) { s.workspaces = crashList(9); });
    EXPECT_TRUE(await(store.shell.saveWorkspaces()));
    Opened again(path);
    EXPECT_EQ(again.text(), WorkspaceStoreCodec::encode(crashList(9)));
}

#if defined(Q_OS_LINUX)
TEST(StoreReliability, AReadOnlyStoreSaysSoAndChangesNothing)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data"));
    const QString path = folder + QStringLiteral("/preferences.json");
    QString stored;
    {
        Opened store(path);
        store.shell.setState([](auto &s) { s.workspaces = crashList(3); });
        ASSERT_TRUE(await(store.shell.saveWorkspaces()));
        stored = store.text();
    }
    const QString dbPath = Preferences::databasePathFor(path);
    // Read-only for everyone, root included: the database opened read-only
    // by the store is what a read-only medium gives. The file mode alone does
    // not stop root, so the store is also asked to open it read-only.
    QFile::setPermissions(dbPath, QFileDevice::ReadOwner);
    qputenv("OSTREL_STORE_OPEN_READ_ONLY", "1");
    Opened store(path);
    qunsetenv("OSTREL_STORE_OPEN_READ_ONLY");
    EXPECT_FALSE(store.prefs.recoveryNote().isEmpty());
    ASSERT_FALSE(store.shell.state().notices.isEmpty()) << "the user is told at start";
    store.shell.setState([](auto &s) { s.workspaces = crashList(4); });
    EXPECT_FALSE(await(store.shell.saveWorkspaces()));
    ASSERT_FALSE(store.toaster.messages.isEmpty());
    EXPECT_TRUE(store.toaster.messages.last().contains(QStringLiteral("could not be used")))
        << store.toaster.messages.last().toStdString();
    QFile::setPermissions(dbPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    Opened again(path);
    EXPECT_EQ(again.text(), stored) << "nothing was lost";
}
#endif
