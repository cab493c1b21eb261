#include "host/plugins/credential_store.h"

#include "common/error.h"

#include <qt6keychain/keychain.h>

#include <QTimer>

#include <chrono>
#include <coroutine>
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

// A QtKeychain job behind the request interface. The job is the request's
// child: it goes when the request goes, which is after it has ended.
class QtKeychainRequest : public KeychainRequest
{
public:
    QtKeychainRequest(Kind kind, const QString &service, const QString &key, const QString &secret)
    {
        switch (kind) {
        case Kind::read:
            m_read = new QKeychain::ReadPasswordJob(service, this);
            m_job = m_read;
            break;
        case Kind::write: {
            auto *write = new QKeychain::WritePasswordJob(service, this);
            write->setTextData(secret);
            m_job = write;
            break;
        }
        case Kind::remove:
            m_job = new QKeychain::DeletePasswordJob(service, this);
            break;
        }
        m_job->setAutoDelete(false);
        m_job->setKey(key);
        connect(m_job, &QKeychain::Job::finished, this, [this] { Q_EMIT finished(); });
    }

    void start() override { m_job->start(); }
    Result result() const override
    {
        switch (m_job->error()) {
        case QKeychain::NoError: return Result::ok;
        case QKeychain::EntryNotFound: return Result::notFound;
        default: return Result::failed;
        }
    }
    QString text() const override { return m_read ? m_read->textData() : QString(); }
    QString errorString() const override { return m_job->errorString(); }

private:
    QKeychain::Job *m_job = nullptr;
    QKeychain::ReadPasswordJob *m_read = nullptr;
};

struct KeychainAnswer
{
    KeychainRequest::Result result = KeychainRequest::Result::failed;
    QString text;
    QString errorString;
};

// The wait for one request: its answer, or the time-out. Shared by the
// waiting coroutine and the request's connection, so a late answer finds it.
struct KeychainWait
{
    std::optional<KeychainAnswer> answer;
    bool gaveUp = false;
    std::coroutine_handle<> waiter;
    // Ends the wait: after the time-out, or at once after an answer, so the
    // caller goes on outside the library's callback.
    QTimer wake;
};

struct KeychainWaitAwaiter
{
    std::shared_ptr<KeychainWait> wait;
    std::chrono::milliseconds timeout;

    bool await_ready() const noexcept { return wait->answer.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        wait->waiter = waiter;
        wait->wake.start(timeout);
    }
    std::optional<KeychainAnswer> await_resume() const { return wait->answer; }
    // A waiting coroutine destroyed early is never woken.
    ~KeychainWaitAwaiter()
    {
        wait->waiter = {};
        wait->wake.stop();
    }
};

// Nothing when the store did not answer within `timeout`. The request is
// freed once it has ended, however long after that is: the library calls
// back into it until then.
QCoro::Task<std::optional<KeychainAnswer>> ask(KeychainRequest *request, std::chrono::milliseconds timeout)
{
    auto wait = std::make_shared<KeychainWait>();
    wait->wake.setSingleShot(true);
    KeychainWait *raw = wait.get();
    QObject::connect(&wait->wake, &QTimer::timeout, [raw] {
        if (!raw->answer)
            raw->gaveUp = true;
        if (std::coroutine_handle<> waiter = std::exchange(raw->waiter, {}))
            waiter.resume();
    });
    QObject::connect(request, &KeychainRequest::finished, request, [wait, request] {
        request->deleteLater();
        if (wait->gaveUp || wait->answer)
            return; // the caller has gone on without it
        wait->answer = KeychainAnswer{request->result(), request->text(), request->errorString()};
        if (wait->waiter)
            wait->wake.start(0);
    });
    request->start();
    KeychainWaitAwaiter waiting{wait, timeout};
    std::optional<KeychainAnswer> answer = co_await waiting;
    co_return answer;
}

Error noAnswer()
{
    return Error(QStringLiteral("The system credential store did not answer in time."));
}

Error storeError(const QString &what, const KeychainAnswer &answer)
{
    // The library's text names the store and the entry, never the secret.
    return Error(QStringLiteral("The credential store could not ") + what + QStringLiteral(": ") + answer.errorString);
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service, std::chrono::milliseconds timeout,
                                                 KeychainRequestFactory requests)
    : m_service(std::move(service)), m_timeout(timeout), m_requests(std::move(requests))
{
    if (!m_requests) {
        m_requests = [](KeychainRequest::Kind kind, const QString &service, const QString &key,
                        const QString &secret) -> KeychainRequest * {
            return new QtKeychainRequest(kind, service, key, secret);
        };
    }
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key)
{
    KeychainRequest *request = m_requests(KeychainRequest::Kind::read, m_service, key, QString());
    QCoro::Task<std::optional<KeychainAnswer>> asking = ask(request, m_timeout);
    const std::optional<KeychainAnswer> answer = co_await std::move(asking);
    if (!answer)
        throw noAnswer();
    if (answer->result == KeychainRequest::Result::notFound)
        co_return std::nullopt;
    if (answer->result != KeychainRequest::Result::ok)
        throw storeError(QStringLiteral("read the sign-in"), *answer);
    co_return answer->text;
}

QCoro::Task<> KeychainCredentialStore::write(QString key, QString secret)
{
    KeychainRequest *request = m_requests(KeychainRequest::Kind::write, m_service, key, secret);
    QCoro::Task<std::optional<KeychainAnswer>> asking = ask(request, m_timeout);
    const std::optional<KeychainAnswer> answer = co_await std::move(asking);
    if (!answer)
        throw noAnswer();
    if (answer->result != KeychainRequest::Result::ok)
        throw storeError(QStringLiteral("keep the sign-in"), *answer);
}

QCoro::Task<> KeychainCredentialStore::remove(QString key)
{
    KeychainRequest *request = m_requests(KeychainRequest::Kind::remove, m_service, key, QString());
    QCoro::Task<std::optional<KeychainAnswer>> asking = ask(request, m_timeout);
    const std::optional<KeychainAnswer> answer = co_await std::move(asking);
    if (!answer)
        throw noAnswer();
    if (answer->result == KeychainRequest::Result::failed)
        throw storeError(QStringLiteral("remove the sign-in"), *answer);
}

} // namespace ostrel
