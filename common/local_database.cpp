#include "common/local_database.h"

#include "common/atomic_file.h"
#include "common/error.h"
#include "common/worker_pool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <future>

#include <sqlite3.h>

#include <cerrno>
#include <limits>
#include <mutex>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ostrel {

// --- Statement ---------------------------------------------------------------

LocalDatabase::Statement::Statement(LocalDatabase &db, const char *sql) : m_db(db)
{
    // Node addresses of the map stay valid while it grows.
    CachedStatement &cached = db.m_statements[sql];
    if (cached.stmt && !cached.inUse) {
        cached.inUse = true;
        m_stmt = cached.stmt;
        m_cached = &cached;
        return;
    }
    const int rc = sqlite3_prepare_v3(db.m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
    if (rc != SQLITE_OK)
        db.fail(rc);
    if (!cached.stmt) {
        cached.stmt = m_stmt;
        cached.inUse = true;
        m_cached = &cached;
    }
}

LocalDatabase::Statement::~Statement()
{
    if (!m_cached) {
        sqlite3_finalize(m_stmt); // a second use of a statement in use
        return;
    }
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_cached->inUse = false;
}

LocalDatabase::Statement &LocalDatabase::Statement::checked(int rc)
{
    if (rc == SQLITE_OK)
        return *this;
    switch (rc & 0xff) {
    case SQLITE_TOOBIG:
        throw ValueRefused(QStringLiteral("the text is too long for the store"), rc);
    case SQLITE_NOMEM:
        throw ValueRefused(QStringLiteral("there is not enough memory for the text"), rc);
    default:
        throw ValueRefused(QStringLiteral("the store refused a value (%1)").arg(QString::fromUtf8(sqlite3_errstr(rc))),
                           rc);
    }
}

namespace {
// A length SQLite's int cannot hold is refused here, as SQLite refuses one
// over its own limit.
bool fitsInt(qsizetype bytes) { return bytes >= 0 && bytes <= qsizetype(std::numeric_limits<int>::max()); }
} // namespace

LocalDatabase::Statement &LocalDatabase::Statement::bind(int index, const QString &text)
{
    if (!fitsInt(text.size() * 2))
        return checked(SQLITE_TOOBIG);
    return checked(sqlite3_bind_text16(m_stmt, index, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT));
}

LocalDatabase::Statement &LocalDatabase::Statement::bindUtf8(int index, const QByteArray &text)
{
    if (!fitsInt(text.size()))
        return checked(SQLITE_TOOBIG);
    return checked(sqlite3_bind_text(m_stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT));
}

LocalDatabase::Statement &LocalDatabase::Statement::bindUtf8(int index, QByteArray &&text)
{
    if (!fitsInt(text.size()))
        return checked(SQLITE_TOOBIG);
    if (index < 1)
        return checked(SQLITE_RANGE);
    if (m_kept.size() < size_t(index))
        m_kept.resize(size_t(index));
    // Bound before the text it replaces goes: SQLite never holds a text
    // that is gone (and the bindings are cleared before the texts go).
    checked(sqlite3_bind_text(m_stmt, index, text.constData(), int(text.size()), SQLITE_STATIC));
    m_kept[size_t(index - 1)] = std::move(text);
    return *this;
}

LocalDatabase::Statement &LocalDatabase::Statement::bindPlaceholder(int index, qsizetype bytes)
{
    if (!fitsInt(bytes))
        return checked(SQLITE_TOOBIG);
    return checked(sqlite3_bind_zeroblob(m_stmt, index, int(bytes)));
}

LocalDatabase::Statement &LocalDatabase::Statement::bindBlob(int index, const QByteArray &bytes)
{
    if (!fitsInt(bytes.size()))
        return checked(SQLITE_TOOBIG);
    return checked(sqlite3_bind_blob(m_stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT));
}

LocalDatabase::Statement &LocalDatabase::Statement::bind(int index, qint64 value)
{
    return checked(sqlite3_bind_int64(m_stmt, index, value));
}

LocalDatabase::Statement &LocalDatabase::Statement::bind(int index, double value)
{
    return checked(sqlite3_bind_double(m_stmt, index, value));
}

LocalDatabase::Statement &LocalDatabase::Statement::bindNull(int index) { return checked(sqlite3_bind_null(m_stmt, index)); }

bool LocalDatabase::Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE) {
        sqlite3_reset(m_stmt);
        return false;
    }
    sqlite3_reset(m_stmt);
    m_db.fail(rc);
}

qint64 LocalDatabase::Statement::integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
double LocalDatabase::Statement::real(int column) const { return sqlite3_column_double(m_stmt, column); }
bool LocalDatabase::Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

QString LocalDatabase::Statement::text(int column) const
{
    const auto *p = static_cast<const char16_t *>(sqlite3_column_text16(m_stmt, column));
    const int bytes = sqlite3_column_bytes16(m_stmt, column);
    return p ? QString::fromUtf16(p, bytes / 2) : QString();
}

QByteArray LocalDatabase::Statement::utf8(int column) const
{
    int size = 0;
    const char *p = utf8Data(column, &size);
    return QByteArray(p, size);
}

const char *LocalDatabase::Statement::utf8Data(int column, int *size) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    *size = sqlite3_column_bytes(m_stmt, column);
    return p ? p : "";
}

// --- Database ----------------------------------------------------------------

namespace {

// Assets are rowid rows (a row holds 1-4 KB of text: beside its key in a
// WITHOUT ROWID table it would sit on an overflow page of its own), kept in
// their list's order by `ord`, a position with gaps between neighbours, so a
// pin inserted or removed anywhere writes its own row only.
//
// Each asset row may have a mark (what the Dashboard's map and cards show of
// the pin) under the same key, written by the workspace store after the
// row. A row inserted, changed or deleted by anyone loses its mark at once,
// so a mark is never older than its row: another version of the program
// writing the store leaves rows without marks, never with wrong ones.
const char *const kSchema = R"(
CREATE TABLE IF NOT EXISTS preferences(key TEXT PRIMARY KEY, kind INTEGER NOT NULL, value);
CREATE TABLE IF NOT EXISTS workspaces(wid INTEGER PRIMARY KEY, pos INTEGER NOT NULL, record TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS assets(aid INTEGER PRIMARY KEY, wid INTEGER NOT NULL, ord INTEGER NOT NULL,
                                  asset TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS assets_in_order ON assets(wid, ord);
CREATE TABLE IF NOT EXISTS store_facts(key TEXT PRIMARY KEY, value);
CREATE TABLE IF NOT EXISTS pin_marks(aid INTEGER PRIMARY KEY, mark BLOB NOT NULL);
CREATE TRIGGER IF NOT EXISTS pin_mark_of_new_row AFTER INSERT ON assets
  BEGIN DELETE FROM pin_marks WHERE aid=NEW.aid; END;
CREATE TRIGGER IF NOT EXISTS pin_mark_of_changed_row AFTER UPDATE OF aid, asset ON assets
  BEGIN DELETE FROM pin_marks WHERE aid=OLD.aid; END;
CREATE TRIGGER IF NOT EXISTS pin_mark_of_deleted_row AFTER DELETE ON assets
  BEGIN DELETE FROM pin_marks WHERE aid=OLD.aid; END;
)";

// The layout version the schema above stands for. Set only when it differs:
// setting it rewrites the file's header page, so an unconditional set made
// every open of a current store a write.
constexpr qint64 kLayoutVersion = 3;

// Earlier versions keyed assets by their position in the list (every later
// row moved when one was inserted or removed): the rows move into the
// ordered table once, in the same transaction as the schema.
const char *const kMigratePositionKeyedAssets = R"(
ALTER TABLE assets RENAME TO assets_by_position;
CREATE TABLE assets(aid INTEGER PRIMARY KEY, wid INTEGER NOT NULL, ord INTEGER NOT NULL, asset TEXT NOT NULL);
INSERT INTO assets(wid, ord, asset) SELECT wid, (pos + 1) * 65536, asset FROM assets_by_position ORDER BY wid, pos;
DROP TABLE assets_by_position;
)";

QString reasonFor(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_FULL:
        return QStringLiteral("the disk is full");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
        return QStringLiteral("the file or its folder cannot be written");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("another program is using it");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("the file is damaged");
    case SQLITE_IOERR:
        return QStringLiteral("the disk reported an error");
    case SQLITE_NOMEM:
        return QStringLiteral("there is not enough memory");
    default:
        return QStringLiteral("it reported an error");
    }
}

QString failureMessage(const QString &path, int rc, const char *detail)
{
    return QStringLiteral("The local store %1 could not be used: %2 (%3).")
        .arg(QDir::toNativeSeparators(path), reasonFor(rc), QString::fromUtf8(detail));
}

} // namespace

QString LocalDatabase::failureText(int rc) const
{
    return failureMessage(m_path, rc, m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
}

void LocalDatabase::fail(int rc) const { throw Error(failureText(rc)); }

namespace {

// Why the store at `path` cannot be written, where the system says.
enum class WriteBlock { Unknown, Permissions, Medium, Full };
WriteBlock writeBlockOf(const QString &path)
{
#if defined(Q_OS_UNIX)
    for (const QString &place : {path, QFileInfo(path).absolutePath()}) {
        if (::access(QFile::encodeName(place).constData(), W_OK) == 0)
            continue;
        if (errno == EROFS)
            return WriteBlock::Medium;
        if (errno == EACCES || errno == EPERM)
            return WriteBlock::Permissions;
    }
    if (folderIsOutOfRoom(QFileInfo(path).absolutePath()))
        return WriteBlock::Full;
#else
    Q_UNUSED(path);
#endif
    return WriteBlock::Unknown;
}

// The temporary name a new store is built under, beside the store.
QString buildingPathFor(const QString &path) { return path + QStringLiteral(".building"); }

void removeWithJournals(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

#if defined(Q_OS_UNIX)
// Makes a rename in `folder` survive a power cut.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}
#endif

// Builds an empty store of the current layout under a temporary name (left
// by an earlier, interrupted build: made again) and renames it to `path`, so
// the file appears complete or not at all. Error text, or nothing.
std::optional<QString> buildNewStoreFile(const QString &path)
{
    const QString building = buildingPathFor(path);
    removeWithJournals(building);
    const QByteArray native = QFile::encodeName(building);
#if defined(Q_OS_UNIX)
    // The store holds client data and live workspace codes: its owner only.
    // SQLite gives its journal files the database file's permissions.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
#endif
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(native.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const auto step = [&](const char *sql) {
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    };
    step("PRAGMA journal_mode=WAL");
    step("PRAGMA synchronous=FULL");
    step("BEGIN IMMEDIATE");
    step(kSchema);
    step(QByteArray("PRAGMA user_version=" + QByteArray::number(kLayoutVersion)).constData());
    step("COMMIT");
    // Everything into the file itself (synced): the journal files stay behind.
    step("PRAGMA wal_checkpoint(TRUNCATE)");
    const QString reason = rc == SQLITE_OK ? QString() : failureMessage(path, rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK) {
        removeWithJournals(building);
        return reason;
    }
    // Never over a store another start has put there meanwhile.
    if (!QFile::rename(building, path)) {
        removeWithJournals(building);
        if (QFileInfo::exists(path))
            return std::nullopt;
        return failureMessage(path, SQLITE_CANTOPEN, "the new file could not be put in place");
    }
    removeWithJournals(building);
#if defined(Q_OS_UNIX)
    syncFolder(QFileInfo(path).absolutePath());
#endif
    return std::nullopt;
}

// SQLite keeps statistics of its memory under one process-wide lock by
// default: the connections that read a large store side by side spent most
// of their time waiting for it. Set before the library's first use (later
// it is refused, and changes nothing).
void configureLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace

std::shared_ptr<LocalDatabase> LocalDatabase::open(const QString &path, QString *error)
{
    configureLibraryOnce();
    std::shared_ptr<LocalDatabase> db(new LocalDatabase);
    db->m_path = path;
    db->m_pool.setMaxThreadCount(1);
    db->m_pool.setExpiryTimeout(-1);
    // Opening, the schema and any conversion of an older layout run on the
    // store's own thread, like every later statement. Started directly, not
    // through QFuture: waiting on a future may run its job on the waiting
    // thread instead.
    auto opened = std::make_shared<std::promise<bool>>();
    std::future<bool> done = opened->get_future();
    LocalDatabase *raw = db.get();
    db->m_pool.start([raw, opened, error]() {
        try {
            opened->set_value(raw->openConnection(error));
        } catch (...) {
            opened->set_exception(std::current_exception());
        }
    });
    if (!done.get())
        return nullptr;
    return db;
}

bool LocalDatabase::openConnection(QString *error)
{
    const QString path = m_path;
    LocalDatabase *const db = this;
    const QString folder = QFileInfo(path).absolutePath();
    if (!makePrivateFolder(folder)) {
        *error = QStringLiteral("The local store %1 could not be used: its folder could not be created.")
                     .arg(QDir::toNativeSeparators(path));
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    // A new store appears under its name only once it is whole: a file cut
    // short there (a kill, a crash, a power cut during the first start)
    // would be taken for a damaged store, never for one that is yet to be
    // made. A read-only store is never made.
    if (!QFileInfo::exists(path) && !qEnvironmentVariableIsSet("OSTREL_STORE_OPEN_READ_ONLY")) {
        if (const std::optional<QString> failed = buildNewStoreFile(path)) {
            *error = *failed;
            return false;
        }
    }
    // A medium that cannot be written (or OSTREL_STORE_OPEN_READ_ONLY, which
    // stands for one in tests) gives a store that is read but never written;
    // so does a store another program holds the write lock of (read through
    // its WAL). A medium where not even SQLite's shared-memory file can be
    // made is read as an immutable file.
    const bool forceReadOnly = qEnvironmentVariableIsSet("OSTREL_STORE_OPEN_READ_ONLY");
    enum class Mode { Write, Read, Immutable };
    QString firstError;
    bool busy = false;
    for (const Mode mode : {Mode::Write, Mode::Read, Mode::Immutable}) {
        if (mode == Mode::Write && forceReadOnly)
            continue;
        if (mode == Mode::Immutable && busy)
            break; // another program writes it: an immutable read could be torn
        for (auto &[sql, cached] : db->m_statements)
            sqlite3_finalize(cached.stmt);
        db->m_statements.clear();
        if (db->m_db) {
            sqlite3_close_v2(db->m_db);
            db->m_db = nullptr;
        }
        int flags = (mode == Mode::Write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY)
            | SQLITE_OPEN_FULLMUTEX;
        QByteArray name = native;
        if (mode == Mode::Immutable) {
            name = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + "?immutable=1";
            flags |= SQLITE_OPEN_URI;
        }
        const int rc = sqlite3_open_v2(name.constData(), &db->m_db, flags, nullptr);
        try {
            if (rc != SQLITE_OK)
                db->fail(rc);
            sqlite3_extended_result_codes(db->m_db, 1);
            // Short while opening (a store locked by another program is read
            // instead); the store's own thread waits longer for its writes.
            sqlite3_busy_timeout(db->m_db, mode == Mode::Write ? 250 : 2000);
            db->m_readOnly = mode != Mode::Write || sqlite3_db_readonly(db->m_db, "main") == 1;
            if (db->m_readOnly) {
                // Read what is there; never write.
                Statement probe(*db, "SELECT count(*) FROM preferences");
                probe.step();
                while (probe.step()) {
                }
                db->m_readOnly = true;
                const QString shown = QDir::toNativeSeparators(path);
                const WriteBlock block = writeBlockOf(path);
                if (busy) {
                    db->m_readOnlyReason = QStringLiteral("The local store %1 is being written by another program: "
                                                          "it was read as it is and cannot be written in this run.")
                                               .arg(shown);
                } else if (block == WriteBlock::Permissions) {
                    db->m_readOnlyReason = QStringLiteral("The local store %1 cannot be written: this user has no "
                                                          "permission to write it or its folder (its permissions "
                                                          "make it read-only). It was read as it is.")
                                               .arg(shown);
                } else if (block == WriteBlock::Full) {
                    db->m_readOnlyReason = QStringLiteral("The local store %1 cannot be written: the disk is full. It "
                                                          "was read as it is; changes made in this run cannot be saved "
                                                          "until room is made on the disk and the program is started "
                                                          "again.")
                                               .arg(shown);
                } else if (mode == Mode::Immutable || block == WriteBlock::Medium) {
                    db->m_readOnlyReason = QStringLiteral("The local store %1 is on a medium that cannot be written: "
                                                          "it was read as it is (unchanging) and cannot be written.")
                                               .arg(shown);
                } else {
                    db->m_readOnlyReason = QStringLiteral("The local store %1 could not be used: the file or its "
                                                          "folder cannot be written (read-only).")
                                               .arg(shown);
                }
                return true;
            }
            {
                Statement mode(*db, "PRAGMA journal_mode=WAL");
                if (!mode.step() || mode.text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
                    // A read-only medium cannot switch to WAL.
                    throw Error(failureMessage(path, SQLITE_READONLY, "the journal could not be set up"));
                }
                while (mode.step()) {
                }
            }
            // After a large write (the first save of a big workspace) the
            // journal file is cut back once it has been copied in.
            db->exec("PRAGMA journal_size_limit=67108864");
            // A committed transaction survives a power cut, not only a crash
            // of the program (NORMAL in WAL mode may lose the last ones).
            db->exec("PRAGMA synchronous=FULL");
            bool converted = false;
            db->transaction([&] {
                converted = db->hasPositionKeyedAssets();
                if (converted)
                    db->exec(kMigratePositionKeyedAssets);
                db->exec(kSchema);
                Statement version(*db, "PRAGMA user_version");
                const qint64 stored = version.step() ? version.integer(0) : -1;
                while (version.step()) {
                }
                if (stored != kLayoutVersion)
                    db->exec(QByteArray("PRAGMA user_version=" + QByteArray::number(kLayoutVersion)).constData());
            });
            if (converted)
                db->compactAfterConversion();
            sqlite3_busy_timeout(db->m_db, 2000);
            return true;
        } catch (const Error &e) {
            if (firstError.isEmpty())
                firstError = e.message();
            // Only a store that exists and cannot be written is worth reading.
            const int code = (db->m_db ? sqlite3_errcode(db->m_db) : rc) & 0xff;
            if (mode == Mode::Write)
                busy = code == SQLITE_BUSY || code == SQLITE_LOCKED;
            const bool unwritable = busy || code == SQLITE_READONLY || code == SQLITE_CANTOPEN || code == SQLITE_PERM
                || code == SQLITE_FULL || firstError.contains(QLatin1String("journal could not be set up"))
                || (code == SQLITE_IOERR && folderIsOutOfRoom(QFileInfo(path).absolutePath()));
            if (mode == Mode::Write && (!unwritable || !QFileInfo(path).size()))
                break;
            if (mode == Mode::Immutable)
                break;
        }
    }
    *error = firstError;
    return false;
}

LocalDatabase::~LocalDatabase()
{
    m_pool.waitForDone();
    for (auto &[sql, cached] : m_statements)
        sqlite3_finalize(cached.stmt);
    if (m_db)
        sqlite3_close_v2(m_db);
}

std::optional<QString> LocalDatabase::fact(const char *key)
{
    Statement row(*this, "SELECT value FROM store_facts WHERE key=?1");
    row.bindUtf8(1, QByteArray(key));
    if (!row.step())
        return std::nullopt;
    const QString value = row.text(0);
    while (row.step()) {
    }
    return value;
}

void LocalDatabase::setFact(const char *key, const QString &value)
{
    Statement put(*this, "INSERT OR REPLACE INTO store_facts(key, value) VALUES(?1, ?2)");
    put.bindUtf8(1, QByteArray(key)).bind(2, value).run();
}

LocalDatabase::Salvaged LocalDatabase::copyReadableRowsOf(const QString &damagedPath)
{
    Salvaged result;
    sqlite3 *src = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(damagedPath).constData(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(src);
        result.complete = false;
        return result;
    }
    // Steps `sql` (with `wid` bound when given) and hands each row to `row`;
    // false when the rows stop with an error.
    const auto each = [src](const char *sql, std::optional<qint64> wid, const std::function<void(sqlite3_stmt *)> &row) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(src, sql, -1, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            return false;
        }
        if (wid)
            sqlite3_bind_int64(st, 1, *wid);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            row(st);
        sqlite3_finalize(st);
        return rc == SQLITE_DONE;
    };
    Statement put(*this, "INSERT OR REPLACE INTO preferences(key, kind, value) VALUES(?1, ?2, ?3)");
    result.complete &= each("SELECT key, kind, value FROM preferences", std::nullopt, [&](sqlite3_stmt *st) {
        for (int c = 0; c < 3; ++c) {
            if (sqlite3_bind_value(put.m_stmt, c + 1, sqlite3_column_value(st, c)) != SQLITE_OK) {
                sqlite3_reset(put.m_stmt);
                result.complete = false;
                return;
            }
        }
        put.run();
        ++result.values;
    });
    bool positionKeyed = false;
    each("SELECT count(*) FROM pragma_table_info('assets') WHERE name='pos'", std::nullopt,
         [&](sqlite3_stmt *st) { positionKeyed = sqlite3_column_int(st, 0) > 0; });
    struct Stored {
        qint64 wid;
        qint64 pos;
        QByteArray record;
    };
    std::vector<Stored> workspaces;
    result.complete &= each("SELECT wid, pos, record FROM workspaces ORDER BY pos, wid", std::nullopt, [&](sqlite3_stmt *st) {
        workspaces.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1),
                              QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st, 2)),
                                         sqlite3_column_bytes(st, 2))});
    });
    Statement addRecord(*this, "INSERT INTO workspaces(wid, pos, record) VALUES(?1, ?2, ?3)");
    Statement addAsset(*this, "INSERT INTO assets(wid, ord, asset) VALUES(?1, ?2, ?3)");
    for (const Stored &w : workspaces) {
        std::vector<QByteArray> assets;
        const bool read = each(positionKeyed ? "SELECT asset FROM assets WHERE wid=?1 ORDER BY pos"
                                             : "SELECT asset FROM assets WHERE wid=?1 ORDER BY ord, aid",
                               w.wid, [&](sqlite3_stmt *st) {
                                   assets.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)),
                                                       sqlite3_column_bytes(st, 0));
                               });
        if (!read) {
            result.complete = false; // never a workspace with part of its pins
            continue;
        }
        addRecord.bind(1, w.wid).bind(2, w.pos).bindUtf8(3, w.record).run();
        for (size_t j = 0; j < assets.size(); ++j)
            addAsset.bind(1, w.wid).bind(2, qint64(j + 1) * 65536).bindUtf8(3, assets[j]).run();
        ++result.workspaces;
    }
    sqlite3_close_v2(src);
    return result;
}

bool LocalDatabase::hasPositionKeyedAssets()
{
    Statement table(*this, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='assets'");
    if (!table.step() || table.integer(0) == 0)
        return false;
    Statement keyed(*this, "SELECT count(*) FROM pragma_table_info('assets') WHERE name='aid'");
    return keyed.step() && keyed.integer(0) == 0;
}

void LocalDatabase::compactAfterConversion()
{
    // The converted rows were written beside the old ones; the old pages
    // stay in the file as free pages until it is rebuilt. Once, after the
    // conversion has committed; the checkpoint hands the smaller file back
    // at once instead of at the next quit. A failure (no room for the
    // copy) leaves the converted store as it is, only larger.
    try {
        exec("VACUUM");
        exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const Error &e) {
        qWarning("The converted local store was not compacted: %s", qPrintable(e.message()));
    }
}

qint64 LocalDatabase::lastInsertId() const { return sqlite3_last_insert_rowid(m_db); }

void LocalDatabase::fillInPlace(const char *table, const char *column, qint64 rowid,
                                const std::function<void(const PieceSink &)> &write)
{
    sqlite3_blob *blob = nullptr;
    int rc = sqlite3_blob_open(m_db, "main", table, column, rowid, 1, &blob);
    if (rc != SQLITE_OK) {
        sqlite3_blob_close(blob);
        fail(rc);
    }
    const qsizetype size = sqlite3_blob_bytes(blob);
    qsizetype at = 0;
    auto piece = [&](const char *data, qsizetype n) {
        if (rc != SQLITE_OK || n <= 0)
            return;
        if (n > size - at) {
            rc = SQLITE_ERROR;
            return;
        }
        rc = sqlite3_blob_write(blob, data, int(n), int(at));
        at += n;
    };
    try {
        write(piece);
    } catch (...) {
        sqlite3_blob_close(blob);
        throw;
    }
    const int closed = sqlite3_blob_close(blob);
    if (rc == SQLITE_OK)
        rc = closed;
    if (rc == SQLITE_OK && at != size)
        rc = SQLITE_ERROR;
    if (rc != SQLITE_OK)
        fail(rc);
}

void LocalDatabase::exec(const char *sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK)
        fail(rc);
}

void LocalDatabase::transaction(const std::function<void()> &body)
{
    m_afterCommit.clear();
    m_afterRollback.clear();
    exec("BEGIN IMMEDIATE");
    try {
        body();
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_afterCommit.clear();
        auto undo = std::move(m_afterRollback);
        m_afterRollback.clear();
        for (auto it = undo.rbegin(); it != undo.rend(); ++it)
            (*it)();
        throw;
    }
    // The undo actions hold what the transaction replaced (the rows of a
    // large workspace as they were): releasing them can take a millisecond
    // or more, so it happens on a worker, after the write has completed
    // (not on Qt's global pool, which paints wait on).
    if (!m_afterRollback.empty()) {
        auto released = std::make_shared<std::vector<std::function<void()>>>(std::move(m_afterRollback));
        workerPool()->start([released]() { released->clear(); });
    }
    m_afterRollback.clear();
    auto actions = std::move(m_afterCommit);
    m_afterCommit.clear();
    for (auto &action : actions)
        action();
}

} // namespace ostrel
