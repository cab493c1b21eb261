#pragma once
// The key-value preferences store: strings, string lists, booleans, integers
// and doubles, kept as rows of the local SQLite store (LocalDatabase) in the
// per-user application-support folder. Reads are served from memory; writes
// update memory at once and each change is written as its own row on the
// store's thread, in one transaction per write. Overlapping writes coalesce:
// the store always ends with the newest values. The preferences file of
// earlier versions (JSON) is migrated once and kept as a backup, with a mark
// beside it ("<file>.migrated") that says it was taken in.
#include "common/json.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace ostrel {

class LocalDatabase;

class Preferences : public QObject
{
    Q_OBJECT
public:
    // An in-memory store that is never written to disk (tests, fallback).
    Preferences();
    // A store backed by the database beside `filePath` (databasePathFor).
    // On the first start the JSON file `filePath` of earlier versions is
    // migrated into it and kept. A JSON file or database that cannot be read
    // is moved aside (never deleted) and the store starts empty; a store
    // that cannot be opened (locked, read-only) leaves it untouched and every
    // write fails. `recoveryNote()` then says what happened.
    explicit Preferences(const QString &filePath);
    ~Preferences() override;
    // The same store, opened (with any conversion, rebuild or migration) on
    // worker threads while the caller's event loop keeps turning.
    // `opened`, when given, runs on that worker as soon as the store is
    // open (to start reading it), before the caller resumes.
    static QCoro::Task<std::unique_ptr<Preferences>>
    openOffTheUiThread(const QString &filePath, std::function<void(const Preferences &)> opened = {});

    // The default file: <data base folder>/<company>/<product>/preferences.json
    // (common/data_folder.h), or the file named by OSTREL_PREFERENCES_FILE
    // when that is set. A store that earlier versions left under the
    // system's per-user data folder, and only there, is used in place.
    static QString defaultFilePath();

    // The program's own store. Only the program's start reaches it and hands
    // it on through the application context; tests make their own stores.
    // Opened on first use unless openInstance() opened it first.
    static Preferences &instance();
    // Opens the process-wide store off the UI thread (at start, before
    // anything uses it).
    static QCoro::Task<> openInstance(std::function<void(const Preferences &)> opened = {});
    // The process-wide store if it is open; never opens it.
    static Preferences *existingInstance();

    // "<folder>/<name>.sqlite" for "<folder>/<name>.json".
    static QString databasePathFor(const QString &filePath);

    QString filePath() const;
    QString databasePath() const;
    QString recoveryNote() const;
    QString openError() const;
    // The database (nullptr for an in-memory store or one that could not be
    // opened). Other stores of the program keep their tables in it.
    std::shared_ptr<LocalDatabase> database() const;

    bool contains(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;

    // Each setter changes the value in memory at once and completes when the
    // file holding it has been written; a failed write raises ostrel::Error.
    QCoro::Task<> setString(const QString &key, const QString &value);
    QCoro::Task<> setStringList(const QString &key, const QStringList &value);
    QCoro::Task<> setBool(const QString &key, bool value);
    QCoro::Task<> setInt(const QString &key, qint64 value);
    QCoro::Task<> setDouble(const QString &key, double value);
    QCoro::Task<> remove(const QString &key);
    // Drops a value from memory only (its row was removed by a table write).
    void forget(const QString &key);

    // Several changes, and optionally a write of another table (run on the
    // store's thread, throwing ostrel::Error to fail), in one transaction.
    using Changes = QList<std::pair<QString, std::optional<QVariant>>>; // nothing: remove the key
    using DatabaseWrite = std::function<void(LocalDatabase &)>;
    QCoro::Task<> update(Changes changes, DatabaseWrite extra = {});

    // Waits until every write started so far has reached the disk.
    QCoro::Task<> flush();
    // Blocks at most `msecs` (-1: no limit) for every started write; false
    // when some are still running (at quit).
    bool waitForWrites(int msecs);
    // At quit: waits at most `msecs` for every started write and logs why
    // when that is not enough. A write that does not finish leaves the
    // store as its last committed transaction left it, never torn.
    bool finishWritesAtQuit(int msecs);
    static constexpr int kQuitBudgetMs = 10000;

Q_SIGNALS:
    void writeFailed(const QString &reason);
    // One write of this store has finished (successfully or not).
    void writeFinished();

private:
    struct OpenLater {};
    Preferences(const QString &filePath, OpenLater);
    // Opens the database and reads it; touches nothing but this store.
    void openStore();
    QFuture<QString> schedule(const Changes &changes, DatabaseWrite extra);
    // True when nothing could be read of the damaged store and the
    // preferences file of earlier versions was never taken in: that file is
    // then the newest data there is, to be migrated into the new store.
    bool rebuildFromDamagedStore(bool zeroLength);
    struct WriteQueue;
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ostrel
