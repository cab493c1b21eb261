#pragma once
// The live link's one sign-in policy: the current user, else an anonymous
// sign-in, then that user's ID token.
//
// Every answer waits for the identity client's first word on who is signed
// in (which restores the stored user), and only one question is in flight
// at a time: callers that arrive while one runs share its answer. So a
// caller can never see "nobody" while the stored user is still being read
// and sign in anonymously over it. A client that fails to say who is signed
// in (the credential store did not answer, the service is unreachable) is
// an error for the caller, never a reason to sign in anonymously.
#include "live/client/auth_client.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace ostrel {

class AuthSession
{
public:
    explicit AuthSession(AuthClient &client);
    ~AuthSession();
    AuthSession(const AuthSession &) = delete;
    AuthSession &operator=(const AuthSession &) = delete;

    // The session of `client`; null when there is no client.
    static AuthSession *of(AuthClient *client);

    // The signed-in user, signing in anonymously only when the client said
    // that nobody is signed in. Throws ostrel::Error when the client fails
    // or the sign-in gives no user.
    QCoro::Task<AuthUser> ensureUser();
    // The ID token of ensureUser()'s user, kept as the cached ID token.
    // Never empty: throws when the client gives none. Callers that arrive
    // while one is being fetched share it, so concurrent flows cause one
    // token request (and at most one refresh).
    QCoro::Task<QString> ensureIdToken();

    // The signed-in user without signing anyone in; nothing when nobody is.
    QCoro::Task<std::optional<AuthUser>> currentUser();
    // The current user's ID token without signing anyone in; empty when
    // nobody is signed in.
    QCoro::Task<QString> currentUserIdToken();

    struct Flight;

private:
    QCoro::Task<std::optional<AuthUser>> fly(bool signIn);
    QCoro::Task<QString> fetchIdToken();
    static QCoro::Task<std::optional<AuthUser>> join(std::shared_ptr<Flight> flight);
    static void land(std::shared_ptr<Flight> &slot, const std::shared_ptr<Flight> &flight);

    AuthClient &m_client;
    std::shared_ptr<Flight> m_flight;      // the question in flight, if any
    std::shared_ptr<Flight> m_tokenFlight; // the token request in flight, if any
};

} // namespace ostrel
