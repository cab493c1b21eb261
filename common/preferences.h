#pragma once
// The key-value preferences store: strings, string lists, booleans, integers
// and doubles, kept as one JSON file in the per-user application-support
// folder. Reads are served from memory; writes update memory at once and are
// written to disk atomically on a worker thread. Overlapping writes coalesce:
// the file always ends with the newest values.
#include "common/json.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace ostrel {

class Preferences : public QObject
{
    Q_OBJECT
public:
    // An in-memory store that is never written to disk (tests, fallback).
    Preferences();
    // A store backed by `filePath`. A file that cannot be read is moved
    // aside (never deleted) and the store starts empty; `recoveryNote()`
    // then says where the old file went.
    explicit Preferences(const QString &filePath);
    ~Preferences() override;

    // The default file: <app-support>/<company>/<product>/preferences.json,
    // or the file named by OSTREL_PREFERENCES_FILE when that is set.
    static QString defaultFilePath();

    // The process-wide store used by the program; tests may replace it.
    static Preferences &instance();
    static void setInstance(Preferences *store); // not owned; nullptr resets

    QString filePath() const;
    QString recoveryNote() const;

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

    // Waits until every write started so far has reached the disk.
    QCoro::Task<> flush();

Q_SIGNALS:
    void writeFailed(const QString &reason);
    // Internal: one disk write has finished (wakes writers waiting for it).
    void writeFinished();

private:
    QCoro::Task<> persist();
    QCoro::Task<> waitWritten(quint64 generation);
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ostrel
