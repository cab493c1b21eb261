#pragma once
// Where the signed-in user's refresh token is kept between runs: the
// operating system's credential store, or memory when none answers.
#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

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

// The OS credential store through QtKeychain (Windows Credential Manager,
// the Secret Service on Linux).
class KeychainCredentialStore : public CredentialStore
{
public:
    explicit KeychainCredentialStore(QString service);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString secret) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
};

} // namespace ostrel
