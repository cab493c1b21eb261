#pragma once
// The app's view of the identity service: the signed-in user, anonymous
// sign-in and ID tokens. The program's implementation reaches the host's
// identity plug-in; tests use FakeAuthClient. Callers ask through the
// client's session(), which holds the one sign-in policy.
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace ostrel {

class AuthSession;

struct AuthUser
{
    QString uid;
    bool isAnonymous = false;
};

class AuthClient
{
public:
    AuthClient();
    virtual ~AuthClient();
    AuthClient(const AuthClient &) = delete;
    AuthClient &operator=(const AuthClient &) = delete;

    // The one session over this client: every sign-in through it is
    // single-flight (see AuthSession).
    AuthSession &session();

    // The signed-in user, or nothing.
    virtual QCoro::Task<std::optional<AuthUser>> currentUser() = 0;
    // Signs in a new anonymous user and returns it (nothing when the service
    // gave no user). Failures of the service raise ostrel::Error.
    virtual QCoro::Task<std::optional<AuthUser>> signInAnonymously() = 0;
    // The current user's ID token, refreshed when it is near expiry or when
    // `forceRefresh` is set; empty when no user is signed in.
    virtual QCoro::Task<QString> idToken(bool forceRefresh) = 0;

    // The last ID token this client handed out, for readers that attach it
    // to storage downloads without signing anyone in. It belongs to this
    // client alone: another client (another user) never sees it. Only a
    // newer non-blank token replaces it.
    QString cachedIdToken() const { return m_cachedIdToken; }
    void rememberIdToken(const QString &token);

private:
    std::unique_ptr<AuthSession> m_session;
    QString m_cachedIdToken;
};


} // namespace ostrel
