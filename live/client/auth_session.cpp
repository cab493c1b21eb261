/*
 * Shares each identity question among the callers that arrive while it runs. fly() and
 * fetchIdToken() start a Flight, store it in m_flight or m_tokenFlight, ask the client, and land
 * it; join() lets a later caller wait for the landed signal and take the same user, token or
 * exception. Landing clears the slot, so the next caller starts a fresh question. ensureUser()
 * builds on the user flight, and fetchIdToken() on ensureUser(), so one token request also covers
 * the sign-in before it.
 */
#include "live/client/auth_session.h"

#include "common/error.h"

#include <QObject>

#include <functional>

#include <qcoro/qcorosignal.h>

namespace ostrel {

namespace {
const QString kSignInFailed = QStringLiteral("Firebase anonymous authentication failed.");
const QString kNoToken = QStringLiteral("Firebase authentication returned no token.");
} // namespace

// One question to the identity client; callers that join it wait for
// `landed`.
struct AuthSession::Flight : public QObject
{
    Q_OBJECT
public:
    // Read by ensureUser(): a joined flight that was allowed to sign in and still gave no user is
    // a failure, not a reason to try again.
    bool signsIn = false;
    // Set before landed is emitted, so a caller that joins after landing reads the result at once
    // instead of waiting for a signal that never comes again.
    bool finished = false;
    std::optional<AuthUser> user;
    QString token; // a token request's answer
    std::exception_ptr error;

Q_SIGNALS:
    void landed();
};

namespace {

// Lands the flight when the flying coroutine is destroyed before it ends,
// so callers waiting on it get an error instead of waiting for ever.
struct AbandonGuard
{
    std::function<void()> onAbandon;
    bool done = false;
    ~AbandonGuard()
    {
        if (!done && onAbandon)
            onAbandon();
    }
};

} // namespace

AuthSession::AuthSession(AuthClient &client) : m_client(client) {}

AuthSession::~AuthSession() = default;

AuthSession *AuthSession::of(AuthClient *client)
{
    return client ? &client->session() : nullptr;
}

void AuthSession::land(std::shared_ptr<Flight> &slot, const std::shared_ptr<Flight> &flight)
{
    flight->finished = true;
    // Cleared only when the slot still holds this flight, and before the signal, so woken callers
    // see no question in flight and may start their own.
    if (slot == flight)
        slot.reset();
    Q_EMIT flight->landed();
}

QCoro::Task<std::optional<AuthUser>> AuthSession::join(std::shared_ptr<Flight> flight)
{
    if (!flight->finished) {
        auto landed = qCoro(flight.get(), &Flight::landed);
        co_await std::move(landed);
    }
    if (flight->error)
        std::rethrow_exception(flight->error);
    co_return std::optional<AuthUser>(flight->user);
}

QCoro::Task<std::optional<AuthUser>> AuthSession::fly(bool signIn)
{
    auto flight = std::make_shared<Flight>();
    flight->signsIn = signIn;
    m_flight = flight;
    // Captures this, so the session must outlive any flight it starts. Runs only if the
    // coroutine's frame is destroyed before guard.done is set.
    AbandonGuard guard{[this, flight] {
        flight->error = std::make_exception_ptr(Error(QStringLiteral("Sign-in was abandoned.")));
        land(m_flight, flight);
    }};
    try {
        // The client restores the stored user before it answers; only its
        // "nobody" (not a failure) leads to an anonymous sign-in.
        auto reading = m_client.currentUser();
        std::optional<AuthUser> user = co_await std::move(reading);
        if (!user && signIn) {
            auto signingIn = m_client.signInAnonymously();
            user = co_await std::move(signingIn);
            if (!user)
                throw Error(kSignInFailed);
        }
        flight->user = user;
    } catch (...) {
        flight->error = std::current_exception();
    }
    guard.done = true;
    land(m_flight, flight);
    if (flight->error)
        std::rethrow_exception(flight->error);
    co_return std::optional<AuthUser>(flight->user);
}

QCoro::Task<AuthUser> AuthSession::ensureUser()
{
    // Joins each question in flight in turn; the loop ends only when none is running, so a fresh
    // sign-in never overlaps another.
    while (std::shared_ptr<Flight> flight = m_flight) {
        auto joining = join(flight);
        const std::optional<AuthUser> user = co_await std::move(joining);
        if (user)
            co_return *user;
        if (flight->signsIn)
            throw Error(kSignInFailed);
        // A plain question found nobody: this caller may sign in, unless
        // another caller has started to meanwhile.
    }
    auto flying = fly(true);
    const std::optional<AuthUser> user = co_await std::move(flying);
    if (!user)
        throw Error(kSignInFailed);
    co_return *user;
}

QCoro::Task<std::optional<AuthUser>> AuthSession::currentUser()
{
    if (std::shared_ptr<Flight> flight = m_flight) {
        auto joining = join(flight);
        co_return co_await std::move(joining);
    }
    auto flying = fly(false);
    co_return co_await std::move(flying);
}

QCoro::Task<QString> AuthSession::ensureIdToken()
{
    if (std::shared_ptr<Flight> flight = m_tokenFlight) {
        auto joining = join(flight);
        co_await std::move(joining);
        // The user part of a token flight stays empty; its answer is the token, and join() has
        // already rethrown the flight's error.
        co_return QString(flight->token);
    }
    auto fetching = fetchIdToken();
    co_return co_await std::move(fetching);
}

QCoro::Task<QString> AuthSession::fetchIdToken()
{
    auto flight = std::make_shared<Flight>();
    flight->signsIn = true;
    m_tokenFlight = flight;
    AbandonGuard guard{[this, flight] {
        flight->error = std::make_exception_ptr(Error(QStringLiteral("Sign-in was abandoned.")));
        land(m_tokenFlight, flight);
    }};
    try {
        auto ensuring = ensureUser();
        co_await std::move(ensuring);
        // Asks without forcing a refresh, so the client refreshes only a token near expiry.
        auto tokenTask = m_client.idToken(false);
        const QString token = co_await std::move(tokenTask);
        if (token.trimmed().isEmpty())
            throw Error(kNoToken);
        m_client.rememberIdToken(token);
        flight->token = token;
    } catch (...) {
        flight->error = std::current_exception();
    }
    guard.done = true;
    land(m_tokenFlight, flight);
    if (flight->error)
        std::rethrow_exception(flight->error);
    co_return QString(flight->token);
}

// Not shared: each call reads the user through the session's flight but asks the client for its
// own token.
QCoro::Task<QString> AuthSession::currentUserIdToken()
{
    auto reading = currentUser();
    const std::optional<AuthUser> user = co_await std::move(reading);
    if (!user)
        co_return QString();
    auto tokenTask = m_client.idToken(false);
    const QString token = co_await std::move(tokenTask);
    if (!token.trimmed().isEmpty())
        m_client.rememberIdToken(token);
    co_return token;
}

} // namespace ostrel

#include "auth_session.moc"
