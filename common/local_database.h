#pragma once
// The program's local store on disk: one SQLite database (WAL, full
// durability of a committed transaction) in the per-user data folder. Every
// statement runs on the store's own thread, one job after the other in the
// order they were started, so a later write always lands after an earlier
// one. Small preferences are key-value rows; the workspace list is kept by
// the workspace store in its own tables of the same file.
#include "common/error.h"

#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ostrel {

// A value a statement could not be given (a text too long for the store, no
// memory for it): that statement fails; the store itself is sound and other
// writes go on. `code` is SQLite's result code.
class ValueRefused : public Error
{
public:
    ValueRefused(const QString &message, int code) : Error(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// One prepared statement kept by LocalDatabase for reuse.
struct CachedStatement {
    sqlite3_stmt *stmt = nullptr;
    bool inUse = false;
};

class LocalDatabase
{
public:
    // One prepared statement, reset when it goes out of scope.
    class Statement
    {
    public:
        Statement(LocalDatabase &db, const char *sql);
        ~Statement();
        Statement(const Statement &) = delete;
        Statement &operator=(const Statement &) = delete;

        // Each bind throws ValueRefused when SQLite refuses the value (it
        // would otherwise stay NULL and the statement write NULL).
        Statement &bind(int index, const QString &text);
        Statement &bindUtf8(int index, const QByteArray &text);
        // The same without a copy: the statement keeps `text` while it is
        // bound (a long text is otherwise held twice).
        Statement &bindUtf8(int index, QByteArray &&text);
        Statement &bindBlob(int index, const QByteArray &bytes);
        // `bytes` zero bytes, a place for a long value that
        // LocalDatabase::fillInPlace writes once the row is stored. SQLite
        // builds a bound text or blob whole in memory as it stores the row;
        // a run of zeros as the row's last column it writes without making
        // it, so a value written this way is never held whole. The value is
        // then a blob of the text's bytes: read it with sqlite3_column_text
        // (as every reader of the store does) and it is the same text.
        Statement &bindPlaceholder(int index, qsizetype bytes);
        Statement &bind(int index, qint64 value);
        Statement &bind(int index, double value);
        Statement &bindNull(int index);
        // True while a row is available; throws ostrel::Error on failure.
        bool step();
        void run() { step(); }

        qint64 integer(int column) const;
        double real(int column) const;
        QString text(int column) const;
        QByteArray utf8(int column) const; // deep copy
        const char *utf8Data(int column, int *size) const; // valid until the next step
        bool isNull(int column) const;

    private:
        friend class LocalDatabase;
        Statement &checked(int rc);
        LocalDatabase &m_db;
        sqlite3_stmt *m_stmt = nullptr;
        CachedStatement *m_cached = nullptr;
        std::vector<QByteArray> m_kept; // texts bound without a copy, by index
    };

    // Opens (or creates) the database. Fails with a plain message when the
    // file cannot be opened, is not a database, or is locked.
    static std::shared_ptr<LocalDatabase> open(const QString &path, QString *error);
    ~LocalDatabase();

    QString path() const { return m_path; }
    // True for a store that could be opened for reading only: every write
    // of it fails.
    bool readOnly() const { return m_readOnly; }
    // Why a store was opened for reading only, for the user.
    QString readOnlyReason() const { return m_readOnlyReason; }
    sqlite3 *handle() const { return m_db; }

    // Runs `job` on the store's thread after every job started before it.
    template<typename F>
    auto run(F job) -> QFuture<decltype(job())>
    {
        return QtConcurrent::run(&m_pool, std::move(job));
    }
    // Waits at most `msecs` for every started job; false when some are
    // still running.
    bool waitForDone(int msecs) { return m_pool.waitForDone(msecs); }
    // Set when the program quits: work the store does of its own accord (not
    // a save) stops at its next step instead of holding up the quit.
    void beginClosing() { m_closing = true; }
    bool closing() const { return m_closing; }

    // --- On the store's thread ------------------------------------------------
    void exec(const char *sql);
    qint64 lastInsertId() const;
    // Writes the text of `column` in row `rowid` of `table`, which holds as
    // many bytes as `write` gives (a placeholder bound with
    // bindPlaceholder), piece by piece in place: the value is never held
    // whole here. Throws ostrel::Error when the row cannot be written or the
    // pieces do not fill it exactly.
    using PieceSink = std::function<void(const char *data, qsizetype size)>;
    void fillInPlace(const char *table, const char *column, qint64 rowid,
                     const std::function<void(const PieceSink &)> &write);
    // True for a store of earlier versions whose asset rows are keyed by
    // position (migrated when the store can be written; read as it is
    // otherwise).
    bool hasPositionKeyedAssets();
    // Runs `body` in one IMMEDIATE transaction: committed when it returns,
    // rolled back when it throws (the error is thrown on). The actions given
    // to afterCommit() run only once the commit has succeeded.
    void transaction(const std::function<void()> &body);
    void afterCommit(std::function<void()> action) { m_afterCommit.push_back(std::move(action)); }
    // Actions run, newest first, when the transaction is rolled back.
    void afterRollback(std::function<void()> action) { m_afterRollback.push_back(std::move(action)); }

    // Facts about the store itself (how it came to be), kept in the store.
    // kDamagedFact: rows of the store could not be read.
    static constexpr const char *kDamagedFact = "rows_unreadable";
    std::optional<QString> fact(const char *key);
    void setFact(const char *key, const QString &value);

    // Copies into this (new, empty) store what can still be read of the
    // store at `damagedPath`: preference rows, and every workspace whose
    // rows can all be read. Run inside a transaction.
    struct Salvaged {
        int values = 0;
        int workspaces = 0;
        bool complete = true; // false when something could not be read
    };
    Salvaged copyReadableRowsOf(const QString &damagedPath);

    // The plain message for a failed SQLite call with result code `rc`.
    QString failureText(int rc) const;
    [[noreturn]] void fail(int rc) const;

private:
    LocalDatabase() = default;
    // The body of open(), on the store's thread.
    bool openConnection(QString *error);
    void compactAfterConversion();
    QString m_path;
    sqlite3 *m_db = nullptr;
    QThreadPool m_pool;
    bool m_readOnly = false;
    std::atomic<bool> m_closing{false};
    QString m_readOnlyReason;
    std::vector<std::function<void()>> m_afterCommit;
    std::vector<std::function<void()>> m_afterRollback;
    // Prepared statements kept for reuse, by their text's address (the
    // store's statements are literals); each is used by one Statement at a
    // time.
    std::unordered_map<const char *, CachedStatement> m_statements;
};

} // namespace ostrel
