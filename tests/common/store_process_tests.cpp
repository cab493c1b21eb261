// The store seen from other processes: the first start after an upgrade,
// killed at every step, and a store in a folder that cannot be written.
#include "common/preferences.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <unistd.h>
#include <string>

using ostrel::Preferences;

namespace {

const QByteArray kOldFile =
    R"({"ostrel_manager_workspaces_v1":"[{\"id\":\"w1\",\"assets\":[]}]","ostrel_manager_dark_mode_v1":true,)"
    R"("n":7,"l":["a","b"]})";

// What the store file holds, read as it lies (nothing is changed): its
// preference rows, and whether it records the migration.
struct Stored {
    bool exists = false;
    bool migrated = false;
    std::map<std::string, std::string> rows;
};

Stored storedIn(const QString &dbPath)
{
    Stored s;
    s.exists = QFileInfo::exists(dbPath);
    if (!s.exists)
        return s;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT key, value FROM preferences", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const auto *v = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
                s.rows[reinterpret_cast<const char *>(sqlite3_column_text(st, 0))] = v ? v : "";
            }
        }
        sqlite3_finalize(st);
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM store_facts WHERE key='preferences_file_migrated'", -1, &st,
                               nullptr)
                == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            s.migrated = sqlite3_column_int(st, 0) > 0;
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return s;
}

bool holdsTheOldFile(const Stored &s)
{
    return s.rows.count("ostrel_manager_workspaces_v1") && s.rows.count("ostrel_manager_dark_mode_v1")
        && s.rows.count("n") && s.rows.count("l");
}

struct ChildRun {
    bool killed = false;
    int exitCode = -1;
    QString output;
};

// Runs the child on the store beside `path`; `wrapper` (a command and its
// arguments) runs it, when given, with the child's command line appended.
ChildRun runChild(const QString &path, int killAt, QStringList wrapper = {})
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList command = wrapper;
    command << QStringLiteral(OSTREL_STORE_CHILD) << path << QString::number(killAt);
    child.start(command.takeFirst(), command);
    ChildRun run;
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        run.output = QStringLiteral("the child did not end");
        return run;
    }
    run.killed = child.exitStatus() == QProcess::CrashExit;
    run.exitCode = child.exitCode();
    run.output = QString::fromLocal8Bit(child.readAll());
    return run;
}

} // namespace

// The first start after an upgrade, killed at every step: the store it
// leaves never records the migration of the earlier version's file unless it
// holds that file's values, and the next start always ends with them.
TEST(FirstStartAfterAnUpgrade, KilledAtEveryStepTheNextStartHasTheOldFilesData)
{
    // Each round kills the child one step later, until a round runs to its
    // end; a start takes a few dozen steps, the bound only ends a runaway.
    constexpr int kMostRounds = 400;
    int rounds = 0;
    bool finished = false;
    for (int killAt = 1; killAt <= kMostRounds && !finished; ++killAt) {
        SCOPED_TRACE(killAt);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Ostrel Manager/preferences.json"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(kOldFile);
        }
        const ChildRun run = runChild(path, killAt);
        ASSERT_TRUE(run.killed || run.exitCode == 0) << run.output.toStdString();
        finished = !run.killed;
        ++rounds;

        // Never "migration done" over a store without the file's data.
        const Stored left = storedIn(Preferences::databasePathFor(path));
        if (left.migrated) {
            EXPECT_TRUE(holdsTheOldFile(left));
        }

        {
            Preferences next(path);
            EXPECT_TRUE(next.recoveryNote().isEmpty()) << next.recoveryNote().toStdString();
            EXPECT_EQ(next.getBool(QStringLiteral("ostrel_manager_dark_mode_v1")), true);
            EXPECT_EQ(next.getInt(QStringLiteral("n")), 7);
            EXPECT_EQ(next.getStringList(QStringLiteral("l")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
            EXPECT_TRUE(next.getString(QStringLiteral("ostrel_manager_workspaces_v1")).has_value());
            ASSERT_TRUE(next.waitForWrites(-1));
        }
        const Stored after = storedIn(Preferences::databasePathFor(path));
        EXPECT_TRUE(after.migrated);
        EXPECT_TRUE(holdsTheOldFile(after));
        // The old file is kept as it was.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), kOldFile);
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(finished) << "no round ran to its end in " << rounds << " rounds";
    EXPECT_GT(rounds, 5) << "a first start takes more steps than that";
}

// A folder that cannot be written, by its permissions (as root, the child
// runs as another user: permissions do not stop root) or as a read-only
// medium (root only: a bind mount): the store is read as it is, and its note
// says which.
TEST(StoreInAFolderThatCannotBeWritten, IsReadAndItsNoteNamesTheCause)
{
    const bool root = ::geteuid() == 0;
    const struct
    {
        const char *what;
        QStringList wrapper; // %1: the folder
        const char *said;
    } cases[] = {
        {"permissions",
         root ? QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups")}
              : QStringList{},
         "no permission to write"},
        {"read-only medium",
         {QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
          QStringLiteral("mount -o bind,ro \"$0\" \"$0\" && exec \"$@\""), QStringLiteral("%1")},
         "medium that cannot be written"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!root && c.wrapper.value(0) == QLatin1String("unshare"))
            continue; // a mount needs root
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Ostrel Manager"));
        const QString path = folder + QStringLiteral("/preferences.json");
        {
            Preferences p(path);
            ostrel::test::await(p.setString(QStringLiteral("s"), QStringLiteral("kept")));
        }
        const Stored before = storedIn(Preferences::databasePathFor(path));
        // Read by all, written by none but root.
        const auto readOnlyForAll = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        const auto enterable = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        for (const QString &name : QDir(folder).entryList(QDir::Files))
            QFile::setPermissions(folder + QLatin1Char('/') + name, readOnlyForAll);
        QFile::setPermissions(folder, readOnlyForAll | enterable);
        QFile::setPermissions(dir.path(), readOnlyForAll | enterable | QFileDevice::WriteOwner);
        QStringList wrapper = c.wrapper;
        wrapper.replaceInStrings(QStringLiteral("%1"), folder);
        const ChildRun run = runChild(path, 0, wrapper);
        QFile::setPermissions(folder, readOnlyForAll | enterable | QFileDevice::WriteOwner); // for the clean-up
        if (run.exitCode != 0 && run.output.contains(QStringLiteral("mount")))
            GTEST_SKIP() << "no read-only mount here: " << run.output.toStdString();
        ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("value: kept"))) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QLatin1String(c.said))) << run.output.toStdString();
        const Stored after = storedIn(Preferences::databasePathFor(path));
        EXPECT_EQ(after.rows, before.rows);
    }
}

// A store on a disk that is full (a small file system filled to the brim
// under the store's folder): it is read as it is, and its note says the disk
// is full, like a folder that cannot be written.
TEST(StoreOnAFullDisk, IsReadAndItsNoteSaysTheDiskIsFull)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Ostrel Manager"));
    const QString path = folder + QStringLiteral("/preferences.json");
    {
        Preferences p(path);
        ostrel::test::await(p.setString(QStringLiteral("s"), QStringLiteral("kept")));
    }
    // The folder's files go onto a small file system mounted over it (seen
    // by the child alone), which is then filled.
    const QStringList wrapper = {
        QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
        QStringLiteral("t=$(mktemp -d) && cp -a \"$0\"/. \"$t\"/ && mount -t tmpfs -o size=2m tmpfs \"$0\" && "
                       "cp -a \"$t\"/. \"$0\"/ && rm -rf \"$t\" && { dd if=/dev/zero of=\"$0/fill\" bs=4096 "
                       "2>/dev/null; true; } && exec \"$@\""),
        folder};
    const ChildRun run = runChild(path, 0, wrapper);
    if (run.exitCode != 0 && run.output.contains(QStringLiteral("mount")))
        GTEST_SKIP() << "no mount here: " << run.output.toStdString();
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("value: kept"))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("the disk is full"))) << run.output.toStdString();
}
