/*
 * Tests the preferences store: typed values written through coroutine setters and read back after
 * reopening, a one-time migration from an older JSON file into an SQLite database beside it, and
 * recovery when either file is unreadable, damaged, locked or blocked. Setters return QCoro tasks;
 * a failed write throws ostrel::Error while the new value stays in memory, and waitForWrites
 * drains writes that were started but not awaited. Unreadable files are renamed with an
 * unreadable- suffix and reported through recoveryNote. Several tests open the database with raw
 * sqlite3 calls to watch commits, change counts and locks from outside.
 */
#include "common/atomic_file.h"
#include "common/error.h"
#include "common/local_database.h"
#include "common/preferences.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>
#if defined(Q_OS_LINUX)
#include <sys/stat.h>
#endif

using ostrel::Preferences;
using ostrel::test::await;

TEST(Preferences, ValuesSurviveARestartWithTheirKinds)
{
    QTemporaryDir dir;
    // The sub folder does not exist; the store must make it.
    const QString path = dir.filePath(QStringLiteral("sub/prefs.json"));
    {
        Preferences p(path);
        await(p.setString(QStringLiteral("s"), QStringLiteral("text ✓")));
        await(p.setStringList(QStringLiteral("l"), {QStringLiteral("a"), QStringLiteral("b")}));
        await(p.setBool(QStringLiteral("b"), false));
        // 9007199254740993 is 2^53 + 1, which no double can hold, so the value survives only if it
        // is kept as an integer.
        await(p.setInt(QStringLiteral("i"), 9007199254740993LL));
        await(p.setDouble(QStringLiteral("d"), 18.0));
    }
    Preferences p(path);
    EXPECT_EQ(p.getString(QStringLiteral("s")), QStringLiteral("text ✓"));
    EXPECT_EQ(p.getStringList(QStringLiteral("l")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(p.getBool(QStringLiteral("b")), false);
    EXPECT_EQ(p.getInt(QStringLiteral("i")), 9007199254740993LL);
    EXPECT_EQ(p.getDouble(QStringLiteral("d")), 18.0);
    // A value is only read back as its own kind.
    EXPECT_FALSE(p.getString(QStringLiteral("b")).has_value());
    EXPECT_FALSE(p.getBool(QStringLiteral("s")).has_value());
    EXPECT_FALSE(p.getInt(QStringLiteral("d")).has_value());
    EXPECT_TRUE(p.recoveryNote().isEmpty());
}

TEST(Preferences, OverlappingWritesEndWithTheNewestValue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    Preferences p(path);
    // All fifty writes are started before any is awaited, so the store itself must apply them in
    // start order for "49" to be last on disk.
    std::vector<QCoro::Task<>> writes;
    for (int i = 0; i < 50; ++i)
        writes.push_back(p.setString(QStringLiteral("k"), QString::number(i)));
    for (auto &w : writes)
        await(std::move(w));
    // A fresh instance reads from the file, not from the first instance's memory.
    EXPECT_EQ(Preferences(path).getString(QStringLiteral("k")), QStringLiteral("49"));
}

TEST(Preferences, UnreadableFileIsMovedAsideNotDeleted)
{
    // Three ways to be unreadable: broken syntax, valid JSON that is not an object, and bytes that
    // are not UTF-8.
    for (const QByteArray &bad : {QByteArray("{not json"), QByteArray("[1,2]"), QByteArray("\xff\xfe")}) {
        // The file of earlier versions is read once, at the first start.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bad);
        }
        Preferences p(path);
        EXPECT_FALSE(p.contains(QStringLiteral("anything")));
        EXPECT_FALSE(p.recoveryNote().isEmpty());
        // The original path is empty because the file was renamed, not copied.
        EXPECT_FALSE(QFileInfo::exists(path));
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("prefs.json.unreadable-*")});
        ASSERT_FALSE(aside.isEmpty());
        QFile kept(dir.filePath(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bad);
        kept.close();
        QFile::remove(dir.filePath(aside.first()));
    }
}

TEST(Preferences, FailedWriteRaisesAndKeepsTheValueInMemory)
{
    QTemporaryDir dir;
    // The folder's place is taken by a file: the write cannot succeed.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir.filePath(QStringLiteral("blocker/prefs.json"));
    Preferences p(path);
    EXPECT_THROW(await(p.setString(QStringLiteral("k"), QStringLiteral("v"))), ostrel::Error);
    // The failed write still leaves the value in memory for this session.
    EXPECT_EQ(p.getString(QStringLiteral("k")), QStringLiteral("v"));
}

TEST(Preferences, TextOfEveryKindSurvivesTheFileExactly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    QString awkward = QStringLiteral("quote \" backslash \\ slash / tab\t cr\r nl\n ");
    // Appends every control character from 0 to 0x1F, NUL included.
    for (char16_t c = 0; c < 0x20; ++c)
        awkward.append(QChar(c));
    // The globe emoji lies outside the Basic Multilingual Plane and needs a surrogate pair; U+2028
    // and the no-break space sit beside text that looks like JSON.
    awkward += QStringLiteral(" é ✓ \U0001F30D \u2028 \u00a0 [\"nested\": {\"json\": 1}]");
    const QString key = QStringLiteral("key with \"quotes\" and \\");
    {
        Preferences p(path);
        await(p.setString(key, awkward));
        await(p.setStringList(QStringLiteral("list"), {awkward, QString(), QStringLiteral("x")}));
        await(p.setDouble(QStringLiteral("d"), 0.1));
    }
    Preferences again(path);
    EXPECT_EQ(again.getString(key), awkward);
    EXPECT_EQ(again.getStringList(QStringLiteral("list")), (QStringList{awkward, QString(), QStringLiteral("x")}));
    // 0.1 has no exact binary form, so only a full-precision round trip gives it back equal.
    EXPECT_EQ(again.getDouble(QStringLiteral("d")), 0.1);
}

// --- The database store ------------------------------------------------------

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(PreferencesStore, TheJsonFileIsMigratedOnceAndKeptAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    // The old file holds one value of every kind the store reads.
    const QByteArray old = R"({"ostrel_manager_dark_mode_v1":false,"n":7,"d":2.5,"l":["a","b"],"s":"text"})";
    writeFile(path, old);
    {
        Preferences p(path);
        EXPECT_TRUE(p.recoveryNote().isEmpty());
        EXPECT_EQ(p.getBool(QStringLiteral("ostrel_manager_dark_mode_v1")), false);
        EXPECT_EQ(p.getInt(QStringLiteral("n")), 7);
        EXPECT_EQ(p.getDouble(QStringLiteral("d")), 2.5);
        EXPECT_EQ(p.getStringList(QStringLiteral("l")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        EXPECT_EQ(p.getString(QStringLiteral("s")), QStringLiteral("text"));
        // The database file beside the JSON is made at the first open.
        EXPECT_TRUE(QFileInfo::exists(p.databasePath()));
        await(p.setBool(QStringLiteral("ostrel_manager_dark_mode_v1"), true));
    }
    // The old file is a backup: never changed, never deleted, never read again.
    EXPECT_EQ(readFile(path), old);
    // Changing the JSON after migration shows it is never read again: "s" keeps the migrated text.
    writeFile(path, R"({"s":"changed later"})");
    Preferences again(path);
    EXPECT_EQ(again.getBool(QStringLiteral("ostrel_manager_dark_mode_v1")), true);
    EXPECT_EQ(again.getString(QStringLiteral("s")), QStringLiteral("text"));
}

TEST(PreferencesStore, AWriteChangesOnlyItsOwnRow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    Preferences p(path);
    // A 2 MB value is present, so a write that rewrote every row would show in the change count.
    await(p.setString(QStringLiteral("big"), QString(2'000'000, QLatin1Char('x'))));
    const auto db = p.database();
    ASSERT_TRUE(db);
    // sqlite3_total_changes64 counts rows inserted, updated or deleted on this connection since it
    // opened.
    const qint64 before = sqlite3_total_changes64(db->handle());
    await(p.setBool(QStringLiteral("dark"), false));
    // Setting one key changes exactly one row and leaves the large row alone.
    EXPECT_EQ(sqlite3_total_changes64(db->handle()) - before, 1);
    await(p.remove(QStringLiteral("dark")));
    // A removal reaches the file, not only memory.
    EXPECT_EQ(Preferences(path).contains(QStringLiteral("dark")), false);
}

#if defined(Q_OS_LINUX)
TEST(PreferencesStore, TheFolderAndFilesAreTheOwnersOnly)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Ostrel/Ostrel Manager"));
    {
        Preferences p(folder + QStringLiteral("/preferences.json"));
        await(p.setString(QStringLiteral("k"), QStringLiteral("v")));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // Both the store's own folder and its newly made parent Ostrel are open to the owner only.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(QStringLiteral("Ostrel"))).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        for (const QString &name : QDir(folder).entryList(QDir::Files)) {
            SCOPED_TRACE(name.toStdString());
            ASSERT_EQ(::stat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &st), 0);
            // Every file in the folder, including any the database keeps beside its main file, is
            // read-write for the owner only.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
    const QString backup = dir.filePath(QStringLiteral("OstrelManager/store-backups/b.json"));
    // The private writer makes the missing folders and gives the file and its parent the same
    // owner-only modes.
    ASSERT_FALSE(ostrel::writePrivateFileAtomically(backup, "[]").has_value());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(backup).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(backup).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
#endif

namespace {

// Reads the first column of the first row; -1 stands for a failed prepare or no row.
qint64 pragmaValue(sqlite3 *db, const char *pragma)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr) != SQLITE_OK)
        return -1;
    const qint64 value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return value;
}

} // namespace

// Opening a store of the current layout commits nothing (another
// connection's data_version would move); an older layout version is raised.
TEST(PreferencesStore, OpeningACurrentStoreWritesNothing)
{
    const struct
    {
        qint64 storedVersion;
        bool written;
    } cases[] = {{3, false}, {2, true}, {1, true}, {0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.storedVersion);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store.sqlite"));
        QString error;
        ASSERT_TRUE(ostrel::LocalDatabase::open(path, &error)) << error.toStdString();
        // A second connection watches: its data_version value changes only when some other
        // connection commits.
        sqlite3 *observer = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &observer), SQLITE_OK);
        // A new store is created at layout version 3.
        ASSERT_EQ(pragmaValue(observer, "PRAGMA user_version"), 3);
        const QByteArray set = "PRAGMA user_version=" + QByteArray::number(c.storedVersion);
        // The version is lowered from outside to stand for a store of an older layout.
        ASSERT_EQ(sqlite3_exec(observer, set.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        const qint64 before = pragmaValue(observer, "PRAGMA data_version");

        const auto reopened = ostrel::LocalDatabase::open(path, &error);
        ASSERT_TRUE(reopened) << error.toStdString();
        EXPECT_FALSE(reopened->readOnly());
        // Only the older layouts cause a commit on reopening; a current store is opened without
        // one.
        EXPECT_EQ(pragmaValue(observer, "PRAGMA data_version") != before, c.written);
        EXPECT_EQ(pragmaValue(observer, "PRAGMA user_version"), 3);
        sqlite3_close(observer);
    }
}

TEST(PreferencesStore, ADamagedStoreIsMovedAsideWithANote)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    const QString dbPath = Preferences::databasePathFor(path);
    // 8192 bytes of one letter carry no SQLite header, so the file cannot be opened as a database.
    QByteArray junk(8192, 'J');
    writeFile(dbPath, junk);
    Preferences p(path);
    // The note says where the damaged file went.
    EXPECT_TRUE(p.recoveryNote().contains(QStringLiteral("moved to"))) << p.recoveryNote().toStdString();
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("preferences.sqlite.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    // The damaged bytes are kept unchanged in the moved-aside file.
    EXPECT_EQ(readFile(dir.filePath(aside.first())), junk);
    // The program keeps running on a new store.
    await(p.setString(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(Preferences(path).getString(QStringLiteral("k")), QStringLiteral("v"));
}

TEST(PreferencesStore, ALockedStoreFailsClearlyAndLosesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    {
        Preferences p(path);
        await(p.setString(QStringLiteral("k"), QStringLiteral("kept")));
    }
    Preferences p(path);
    // The store records its first start in the background; that write lands
    // before the other program takes the lock.
    ASSERT_TRUE(p.waitForWrites(120000));
    // Another program holds the write lock.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(p.databasePath()).constData(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once and holds it until the rollback, so the store's
    // next commit cannot go through.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    try {
        await(p.setString(QStringLiteral("k"), QStringLiteral("new")));
        ADD_FAILURE() << "the write should fail";
    } catch (const ostrel::Error &e) {
        // The error says the store is busy in plain words.
        EXPECT_TRUE(e.message().contains(QStringLiteral("another program is using it"))) << e.message().toStdString();
    }
    // The refused value stays in memory.
    EXPECT_EQ(p.getString(QStringLiteral("k")), QStringLiteral("new")); // kept in memory
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Once the lock is gone, the next write takes the failed one along.
    await(p.setString(QStringLiteral("other"), QStringLiteral("x")));
    EXPECT_EQ(Preferences(path).getString(QStringLiteral("k")), QStringLiteral("new"));
}

TEST(PreferencesStore, AStoreThatCannotBeOpenedSaysSoAndRefusesWrites)
{
    QTemporaryDir dir;
    // The folder's place is taken by a file.
    writeFile(dir.filePath(QStringLiteral("blocker")), "x");
    // The store's folder would have to be made where a file stands, so the database cannot open.
    Preferences p(dir.filePath(QStringLiteral("blocker/preferences.json")));
    EXPECT_FALSE(p.recoveryNote().isEmpty());
    // The failure is reported both as a recovery note and as an open error.
    EXPECT_FALSE(p.openError().isEmpty());
    // With no open database every write throws rather than pretending to save.
    EXPECT_THROW(await(p.setString(QStringLiteral("k"), QStringLiteral("v"))), ostrel::Error);
}

TEST(PreferencesStore, PendingWritesCanBeAwaitedAtQuit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    {
        Preferences p(path);
        for (int i = 0; i < 20; ++i)
            p.setInt(QStringLiteral("n"), i); // started, never awaited
        EXPECT_TRUE(p.waitForWrites(120000));
    }
    EXPECT_EQ(Preferences(path).getInt(QStringLiteral("n")), 19);
}

TEST(PreferencesStore, AMigrationThatNeverCommittedRunsAgain)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    {
        // The database file is made and closed with nothing committed, so no migration is marked
        // in it.
        Preferences empty(path); // the database is made, nothing is written to it
    }
    ASSERT_TRUE(QFileInfo::exists(Preferences::databasePathFor(path)));
    // The JSON appears only after the database exists; an empty database must still take it in.
    writeFile(path, R"({"s":"from the old file"})");
    {
        Preferences p(path);
        EXPECT_EQ(p.getString(QStringLiteral("s")), QStringLiteral("from the old file"));
        // Waits so the migration commits before the store closes.
        EXPECT_TRUE(p.waitForWrites(120000));
    }
    writeFile(path, R"({"s":"not read again"})");
    // The second change to the JSON is ignored because the migration committed.
    EXPECT_EQ(Preferences(path).getString(QStringLiteral("s")), QStringLiteral("from the old file"));
}

TEST(PreferencesStore, TheMigrationReadsEveryTextExactly)
{
    QString awkward = QStringLiteral("quote \" backslash \\ slash / tab\t cr\r nl\n ");
    for (char16_t c = 0; c < 0x20; ++c)
        awkward.append(QChar(c));
    awkward += QStringLiteral(" é ✓ \U0001F30D \u2028 \u00a0 [\"nested\": {\"json\": 1}]");
    nlohmann::json file = nlohmann::json::object();
    file["text"] = awkward.toStdString();
    file["list"] = {awkward.toStdString(), "", "x"};
    // A mixed list, a null and an object are kinds the store does not take: they are skipped while
    // the rest migrates, with no recovery note.
    file["mixed"] = {"a", 1};
    file["flag"] = true;
    file["n"] = -42;
    file["d"] = 0.1;
    file["nothing"] = nullptr;
    file["object"] = {{"k", "v"}};
    // As the earlier versions wrote it, and with every non-ASCII character
    // escaped (surrogate pairs included).
    for (bool ascii : {false, true}) {
        SCOPED_TRACE(ascii);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        writeFile(path, QByteArray::fromStdString(file.dump(ascii ? 2 : -1, ' ', ascii)));
        Preferences p(path);
        EXPECT_TRUE(p.recoveryNote().isEmpty());
        EXPECT_EQ(p.getString(QStringLiteral("text")), awkward);
        EXPECT_EQ(p.getStringList(QStringLiteral("list")), (QStringList{awkward, QString(), QStringLiteral("x")}));
        EXPECT_EQ(p.getBool(QStringLiteral("flag")), true);
        EXPECT_EQ(p.getInt(QStringLiteral("n")), -42);
        EXPECT_EQ(p.getDouble(QStringLiteral("d")), 0.1);
        EXPECT_FALSE(p.contains(QStringLiteral("mixed")));
        EXPECT_FALSE(p.contains(QStringLiteral("nothing")));
        EXPECT_FALSE(p.contains(QStringLiteral("object")));
    }
    // Text that only looks like JSON is still refused as a whole.
    for (const QByteArray &bad : {QByteArray(R"({"a":"\x01"})"), QByteArray(R"({"a":"\ud800"})"),
                                  QByteArray("{\"a\":\"\xff\"}"), QByteArray(R"({"a":1,})")}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        writeFile(path, bad);
        Preferences p(path);
        EXPECT_FALSE(p.recoveryNote().isEmpty()) << bad.toStdString();
        // Refused as a whole: no key is taken in, not even the well-formed ones.
        EXPECT_FALSE(p.contains(QStringLiteral("a")));
    }
}

// A store in trouble beside the preferences file of an earlier version: the
// file holds older data, so no later start may take it in, though nothing is
// ever written to the rebuilt store.
TEST(PreferencesStore, ARebuiltStoreNeverTakesInTheOldFileAtLaterStarts)
{
    const QByteArray old = R"({"from_the_old_file":true})";
    const struct
    {
        const char *what;
        QByteArray store;
        // True when a store took the old file in and was then damaged.
        bool markedMigrated; // the store took the old file in earlier
    } cases[] = {
        {"not a database", QByteArray(8192, 'J'), false},
        {"cut to zero length after it took the file in", QByteArray(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        writeFile(path, old);
        if (c.markedMigrated) {
            {
                Preferences p(path);
                // Lets the migration commit before the store is cut to zero length.
                ASSERT_TRUE(p.waitForWrites(-1));
            }
            ASSERT_TRUE(QFile(Preferences::databasePathFor(path)).resize(0));
        } else {
            writeFile(Preferences::databasePathFor(path), c.store);
        }
        // Three starts: only the first finds the damage and reports it, and none takes in the old
        // file.
        for (int start = 1; start <= 3; ++start) {
            SCOPED_TRACE(start);
            Preferences p(path);
            EXPECT_FALSE(p.contains(QStringLiteral("from_the_old_file")));
            // Start 1 has a note; starts 2 and 3 open the rebuilt store quietly.
            EXPECT_EQ(p.recoveryNote().isEmpty(), start > 1) << p.recoveryNote().toStdString();
            ASSERT_TRUE(p.waitForWrites(-1));
        }
        // The old file is never changed through any of this.
        EXPECT_EQ(readFile(path), old);
    }
}

// An earlier version made the store's file before writing anything to it: a
// start stopped in between left a file of zero length, which holds nothing
// newer than the preferences file beside it.
TEST(PreferencesStore, AZeroLengthStoreBesideAFileNeverTakenInTakesItIn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    writeFile(path, R"({"s":"from the old file","n":3})");
    // A zero-length store beside a JSON file that was never taken in holds nothing newer, so the
    // file is taken in with no note.
    writeFile(Preferences::databasePathFor(path), QByteArray());
    {
        Preferences p(path);
        EXPECT_TRUE(p.recoveryNote().isEmpty()) << p.recoveryNote().toStdString();
        EXPECT_EQ(p.getString(QStringLiteral("s")), QStringLiteral("from the old file"));
        ASSERT_TRUE(p.waitForWrites(-1));
    }
    writeFile(path, R"({"s":"not read again"})");
    Preferences again(path);
    EXPECT_EQ(again.getString(QStringLiteral("s")), QStringLiteral("from the old file"));
    EXPECT_EQ(again.getInt(QStringLiteral("n")), 3);
}

// A store of zero length beside a journal of random bytes (it never held a
// row) and a preferences file no store took in: the file is taken in, once.
// Temporary files a cut-short start left (the migration's mark, the moved
// store's journal) do not stay.
TEST(PreferencesStore, AnEmptyStoreWithAJournalOfNoRowsTakesInTheFileAndLeavesNoTemporaries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    const QString dbPath = Preferences::databasePathFor(path);
    writeFile(path, R"({"s":"from the old file","n":3})");
    writeFile(dbPath, QByteArray());
    // 64 KiB of a fixed byte pattern, laid as a journal that holds no valid rows.
    QByteArray noise(64 * 1024, '\0');
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    writeFile(dbPath + QStringLiteral("-wal"), noise);
    // A mark whose write was cut short before its rename.
    writeFile(path + QStringLiteral(".migrated.a1b2c3.ostrel-tmp"), "2026");
    {
        Preferences p(path);
        EXPECT_EQ(p.getString(QStringLiteral("s")), QStringLiteral("from the old file")) << p.recoveryNote().toStdString();
        // Unlike the zero-length store alone, the store with a journal is moved aside and the note
        // says so.
        EXPECT_TRUE(p.recoveryNote().contains(QStringLiteral("moved to"))) << p.recoveryNote().toStdString();
        ASSERT_TRUE(p.waitForWrites(-1));
    }
    writeFile(path, R"({"s":"not read again"})");
    Preferences again(path);
    EXPECT_EQ(again.getString(QStringLiteral("s")), QStringLiteral("from the old file"));
    EXPECT_EQ(again.getInt(QStringLiteral("n")), 3);
    // The second start has nothing to recover.
    EXPECT_TRUE(again.recoveryNote().isEmpty()) << again.recoveryNote().toStdString();
    const QStringList left = QDir(dir.path()).entryList(QDir::Files);
    for (const QString &name : left) {
        // No temporary file is left, and no journal or shared-memory file remains beside the
        // moved-aside store.
        EXPECT_FALSE(name.endsWith(QStringLiteral(".ostrel-tmp"))) << name.toStdString();
        EXPECT_FALSE(name.contains(QStringLiteral("unreadable-")) && name.endsWith(QStringLiteral("-wal")))
            << name.toStdString();
        EXPECT_FALSE(name.contains(QStringLiteral("unreadable-")) && name.endsWith(QStringLiteral("-shm")))
            << name.toStdString();
    }
    // Exactly one moved-aside store file is left.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("preferences.sqlite.unreadable-*")}, QDir::Files).size(), 1)
        << left.join(QLatin1Char(' ')).toStdString();
}

// A value the store refuses (longer than it takes) fails its own write with
// a plain message; it is not tried again, and later values are saved.
TEST(PreferencesStore, AValueTooLongForTheStoreFailsOnlyItsOwnWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    {
        Preferences p(path);
        await(p.setString(QStringLiteral("before"), QStringLiteral("kept")));
        ostrel::LocalDatabase *db = p.database().get();
        // run executes on the database's own connection; the limit caps any text or blob at 1 <<
        // 20 = 1,048,576 bytes.
        QFuture<void> limited = db->run([db] { sqlite3_limit(db->handle(), SQLITE_LIMIT_LENGTH, 1 << 20); });
        limited.waitForFinished();
        try {
            // 2 << 20 is 4,194,304 characters, four times the limit.
            await(p.setString(QStringLiteral("long"), QString(2 << 20, QLatin1Char('x'))));
            ADD_FAILURE() << "the write was refused";
        } catch (const ostrel::Error &e) {
            // The message names the setting that was not saved.
            EXPECT_TRUE(e.message().contains(QStringLiteral("The setting long was not saved: the text is too long")))
                << e.message().toStdString();
        }
        // The refused value is not retried, so this later write goes through alone.
        await(p.setString(QStringLiteral("after"), QStringLiteral("saved")));
        EXPECT_TRUE(p.waitForWrites(-1));
    }
    Preferences again(path);
    EXPECT_EQ(again.getString(QStringLiteral("before")), QStringLiteral("kept"));
    EXPECT_EQ(again.getString(QStringLiteral("after")), QStringLiteral("saved"));
    // After a reopen, the values on either side of the refused one are there and the refused one
    // is not.
    EXPECT_FALSE(again.contains(QStringLiteral("long")));
}
