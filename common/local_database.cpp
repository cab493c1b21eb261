#include "common/local_database.h"

#include "common/atomic_file.h"
#include "common/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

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

LocalDatabase::Statement &LocalDatabase::Statement::bind(int index, const QString &text)
{
    sqlite3_bind_text16(m_stmt, index, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
    return *this;
}

LocalDatabase::Statement &LocalDatabase::Statement::bindUtf8(int index, const QByteArray &text)
{
    sqlite3_bind_text(m_stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    return *this;
}

LocalDatabase::Statement &LocalDatabase::Statement::bind(int index, qint64 value)
{
    sqlite3_bind_int64(m_stmt, index, value);
    return *this;
}

LocalDatabase::Statement &LocalDatabase::Statement::bind(int index, double value)
{
    sqlite3_bind_double(m_stmt, index, value);
    return *this;
}

LocalDatabase::Statement &LocalDatabase::Statement::bindNull(int index)
{
    sqlite3_bind_null(m_stmt, index);
    return *this;
}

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
const char *const kSchema = R"(
CREATE TABLE IF NOT EXISTS preferences(key TEXT PRIMARY KEY, kind INTEGER NOT NULL, value);
CREATE TABLE IF NOT EXISTS workspaces(wid INTEGER PRIMARY KEY, pos INTEGER NOT NULL, record TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS assets(aid INTEGER PRIMARY KEY, wid INTEGER NOT NULL, ord INTEGER NOT NULL,
                                  asset TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS assets_in_order ON assets(wid, ord);
CREATE TABLE IF NOT EXISTS store_facts(key TEXT PRIMARY KEY, value);
PRAGMA user_version=2;
)";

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

std::shared_ptr<LocalDatabase> LocalDatabase::open(const QString &path, QString *error)
{
    std::shared_ptr<LocalDatabase> db(new LocalDatabase);
    db->m_path = path;
    db->m_pool.setMaxThreadCount(1);
    db->m_pool.setExpiryTimeout(-1);
    const QString folder = QFileInfo(path).absolutePath();
    if (!makePrivateFolder(folder)) {
        *error = QStringLiteral("The local store %1 could not be used: its folder could not be created.")
                     .arg(QDir::toNativeSeparators(path));
        return nullptr;
    }
    const QByteArray native = QFile::encodeName(path);
#if defined(Q_OS_UNIX)
    // The store holds client data and live workspace codes: its owner only.
    // SQLite gives its journal files the database file's permissions.
    if (!QFileInfo::exists(path)) {
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
#endif
    // A medium that cannot be written (or OSTREL_STORE_OPEN_READ_ONLY, which
    // stands for one in tests) gives a store that is read but never written.
    const bool forceReadOnly = qEnvironmentVariableIsSet("OSTREL_STORE_OPEN_READ_ONLY");
    QString firstError;
    for (const bool readOnly : {false, true}) {
        if (!readOnly && forceReadOnly)
            continue;
        if (db->m_db) {
            sqlite3_close_v2(db->m_db);
            db->m_db = nullptr;
        }
        const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
            | SQLITE_OPEN_FULLMUTEX;
        const int rc = sqlite3_open_v2(native.constData(), &db->m_db, flags, nullptr);
        try {
            if (rc != SQLITE_OK)
                db->fail(rc);
            sqlite3_extended_result_codes(db->m_db, 1);
            sqlite3_busy_timeout(db->m_db, 2000);
            db->m_readOnly = readOnly || sqlite3_db_readonly(db->m_db, "main") == 1;
            if (db->m_readOnly) {
                // Read what is there; never write.
                Statement probe(*db, "SELECT count(*) FROM preferences");
                probe.step();
                db->m_readOnly = true;
                return db;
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
            db->transaction([&] {
                if (db->hasPositionKeyedAssets())
                    db->exec(kMigratePositionKeyedAssets);
                db->exec(kSchema);
            });
            return db;
        } catch (const Error &e) {
            if (firstError.isEmpty())
                firstError = e.message();
            // Only a store that exists and cannot be written is worth reading.
            const int code = (db->m_db ? sqlite3_errcode(db->m_db) : rc) & 0xff;
            const bool unwritable = code == SQLITE_READONLY || code == SQLITE_CANTOPEN || code == SQLITE_PERM
                || firstError.contains(QLatin1String("journal could not be set up"));
            if (readOnly || !unwritable || !QFileInfo(path).size())
                break;
        }
    }
    *error = firstError;
    return nullptr;
}

LocalDatabase::~LocalDatabase()
{
    m_pool.waitForDone();
    for (auto &[sql, cached] : m_statements)
        sqlite3_finalize(cached.stmt);
    if (m_db)
        sqlite3_close_v2(m_db);
}

bool LocalDatabase::hasPositionKeyedAssets()
{
    Statement table(*this, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='assets'");
    if (!table.step() || table.integer(0) == 0)
        return false;
    Statement keyed(*this, "SELECT count(*) FROM pragma_table_info('assets') WHERE name='aid'");
    return keyed.step() && keyed.integer(0) == 0;
}

qint64 LocalDatabase::lastInsertId() const { return sqlite3_last_insert_rowid(m_db); }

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
    // or more, so it happens on a worker, after the write has completed.
    if (!m_afterRollback.empty()) {
        auto released = std::make_shared<std::vector<std::function<void()>>>(std::move(m_afterRollback));
        QThreadPool::globalInstance()->start([released]() { released->clear(); });
    }
    m_afterRollback.clear();
    auto actions = std::move(m_afterCommit);
    m_afterCommit.clear();
    for (auto &action : actions)
        action();
}

} // namespace ostrel
