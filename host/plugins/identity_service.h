#pragma once
// The identity logic behind the host's authentication plug-in: anonymous
// sign-in, the current user and ID tokens, through the identity service's
// REST interface. The signed-in user's refresh token is kept in the OS
// credential store; when that store does not answer, the user lives in
// memory for this run only. Tokens and the API key never appear in errors.
#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <coroutine>
#include <optional>
#include <vector>

namespace ostrel {

class CredentialStore;
class HttpClient;

struct IdentityUser
{
    QString uid;
    bool isAnonymous = false;
};

class IdentityService
{
public:
    using Clock = std::function<QDateTime()>;

    // A token is refreshed when less than this is left of its life.
    static constexpr std::chrono::minutes kRefreshMargin{5};
    static constexpr std::chrono::seconds kRequestDeadline{30};

    IdentityService(HttpClient &http, CredentialStore &store, Clock clock = {});
    ~IdentityService();

    // The signed-in user, restored from the credential store on first use.
    QCoro::Task<std::optional<IdentityUser>> currentUser();
    // Signs in a new anonymous user, replacing any current one.
    QCoro::Task<IdentityUser> signInAnonymously();
    // The current user's ID token; refreshed through the secure-token
    // service when it is near expiry or `forceRefresh` is set. Empty when
    // nobody is signed in. Callers that arrive while a refresh runs share
    // it: one refresh request, one rotation of the refresh token.
    QCoro::Task<QString> idToken(bool forceRefresh);
    // Forgets the user here and in the credential store.
    QCoro::Task<> signOut();

    // False once the credential store failed to answer: the user then lasts
    // for this run only.
    bool isPersistent() const { return m_persistent; }
    // Told once, in words for the user, when the sign-in stops being kept.
    using Notice = std::function<void(const QString &text)>;
    void setNotice(Notice notice) { m_notice = std::move(notice); }

    // The credential-store entry for this project's sign-in.
    static QString credentialKey();

private:
    QCoro::Task<> restore();
    QCoro::Task<> persist();
    QCoro::Task<> refresh();
    QCoro::Task<> refreshOnce();
    QDateTime now() const;
    // The credential store failed: the sign-in lasts for this run only.
    void stopKeeping(const QString &reason);

    // Callers that arrive while the stored user is being read wait for that
    // read: none may see "nobody" (and sign in over the stored user) early.
    struct RestoreWait
    {
        IdentityService *service;
        bool await_ready() const noexcept { return service->m_restoreState == RestoreState::done; }
        void await_suspend(std::coroutine_handle<> waiter) { service->m_restoreWaiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    enum class RestoreState { notStarted, reading, done };

    // The refresh in flight; callers that join it wait for its end.
    struct RefreshFlight
    {
        std::vector<std::coroutine_handle<>> waiters;
        std::exception_ptr error;
    };
    struct RefreshWait
    {
        std::shared_ptr<RefreshFlight> flight;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { flight->waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    HttpClient &m_http;
    CredentialStore &m_store;
    Clock m_clock;
    RestoreState m_restoreState = RestoreState::notStarted;
    std::vector<std::coroutine_handle<>> m_restoreWaiters;
    std::shared_ptr<RefreshFlight> m_refresh;
    bool m_persistent = true;
    Notice m_notice;
    std::optional<IdentityUser> m_user;
    QString m_refreshToken;
    QString m_idToken;
    QDateTime m_expiresAt;
};

} // namespace ostrel
