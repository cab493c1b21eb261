#pragma once
// Where the signed-in user's refresh token is kept between runs: the
// operating system's credential store, or memory when none answers.
#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

class CredentialStore
{
public:
    virtual ~CredentialStore();
    // The stored secret; nothing when absent. Throws ostrel::Error when the
    // store does not answer.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Throws ostrel::Error when the store does not answer.
    virtual QCoro::Task<> write(QString key, QString secret) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

class MemoryCredentialStore : public CredentialStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString secret) override;
    QCoro::Task<> remove(QString key) override;

private:
    QHash<QString, QString> m_values;
};

// One request to the OS credential store as the keychain library runs it.
// The library calls back into a request until it has ended, so a request is
// freed only after `finished`, never while it is pending.
class KeychainRequest : public QObject
{
    Q_OBJECT
public:
    enum class Kind { read, write, remove };
    enum class Result { ok, notFound, failed };

    virtual void start() = 0;
    // Valid once `finished` was emitted.
    virtual Result result() const = 0;
    virtual QString text() const = 0; // what a read found
    virtual QString errorString() const = 0;

Q_SIGNALS:
    void finished();
};

// Makes an unstarted request; `secret` is empty but for writes.
using KeychainRequestFactory =
    std::function<KeychainRequest *(KeychainRequest::Kind kind, const QString &service, const QString &key,
                                     const QString &secret)>;

// The OS credential store through QtKeychain (Windows Credential Manager,
// the Secret Service on Linux). A store that does not answer within the
// time-out is an error for the caller; its request keeps running until the
// library ends it, and that late answer is dropped.
class KeychainCredentialStore : public CredentialStore
{
public:
    // A store that never answers must not hold up sign-in for long.
    static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

    // `requests` empty: QtKeychain's jobs.
    explicit KeychainCredentialStore(QString service, std::chrono::milliseconds timeout = kDefaultTimeout,
                                     KeychainRequestFactory requests = {});
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString secret) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
    std::chrono::milliseconds m_timeout;
    KeychainRequestFactory m_requests;
};

} // namespace ostrel
