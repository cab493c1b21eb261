#include "host/plugins/credential_store.h"

#include "common/error.h"

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

#include <chrono>
#include <memory>

namespace ostrel {

CredentialStore::~CredentialStore() = default;

QCoro::Task<std::optional<QString>> MemoryCredentialStore::read(QString key)
{
    auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> MemoryCredentialStore::write(QString key, QString secret)
{
    m_values.insert(key, secret);
    co_return;
}

QCoro::Task<> MemoryCredentialStore::remove(QString key)
{
    m_values.remove(key);
    co_return;
}

namespace {

// A store that never answers must not hold up sign-in for long.
constexpr std::chrono::seconds kKeychainTimeout{10};

// A job that timed out may still be running: let the event loop free it.
struct LaterDeleter
{
    void operator()(QObject *o) const { o->deleteLater(); }
};
template<typename T>
using JobPtr = std::unique_ptr<T, LaterDeleter>;

QCoro::Task<bool> runJob(QKeychain::Job *job)
{
    job->setAutoDelete(false);
    job->start();
    auto finishedSignal = qCoro(job, &QKeychain::Job::finished, kKeychainTimeout);
    const auto done = co_await finishedSignal;
    co_return done.has_value();
}

Error storeError(const QString &what, QKeychain::Job *job)
{
    // The job's text names the store and the entry, never the secret.
    return Error(QStringLiteral("The credential store could not ") + what + QStringLiteral(": ") + job->errorString());
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key)
{
    JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_service));
    job->setKey(key);
    if (!co_await runJob(job.get()))
        throw Error(QStringLiteral("The credential store did not answer."));
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw storeError(QStringLiteral("read the sign-in"), job.get());
    co_return job->textData();
}

QCoro::Task<> KeychainCredentialStore::write(QString key, QString secret)
{
    JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_service));
    job->setKey(key);
    job->setTextData(secret);
    if (!co_await runJob(job.get()))
        throw Error(QStringLiteral("The credential store did not answer."));
    if (job->error() != QKeychain::NoError)
        throw storeError(QStringLiteral("keep the sign-in"), job.get());
}

QCoro::Task<> KeychainCredentialStore::remove(QString key)
{
    JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_service));
    job->setKey(key);
    if (!co_await runJob(job.get()))
        throw Error(QStringLiteral("The credential store did not answer."));
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw storeError(QStringLiteral("remove the sign-in"), job.get());
}

} // namespace ostrel
