// The one sign-in policy: answers wait for the stored user, concurrent
// callers share one question, and a failure to say who is signed in never
// leads to an anonymous sign-in over the stored user.
#include "live/client/auth_session.h"

#include "common/error.h"
#include "test_support.h"

#include <QObject>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

using namespace ostrel;
using ostrel::test::await;

namespace {

// Opened by the test: stands for the credential store's read of the stored
// user, which answers later.
class Gate : public QObject
{
    Q_OBJECT
public:
    bool open = false;
    void openNow()
    {
        open = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

// An identity client whose first answer on the current user waits for the
// gate, as a restore from the credential store does.
class RestoringAuthClient : public AuthClient
{
public:
    Gate gate;
    // Opened by a test that wants the sign-in or the token to answer later,
    // as the identity service does; open from the start otherwise.
    Gate signInGate;
    Gate tokenGate;
    std::optional<AuthUser> stored;
    bool restoreFails = false;
    int currentCalls = 0;
    int signInCalls = 0;
    int tokenCalls = 0;

    RestoringAuthClient()
    {
        signInGate.open = true;
        tokenGate.open = true;
    }

    QCoro::Task<std::optional<AuthUser>> currentUser() override
    {
        ++currentCalls;
        if (!gate.open) {
            auto opened = qCoro(&gate, &Gate::opened);
            co_await std::move(opened);
        }
        if (restoreFails)
            throw Error(QStringLiteral("The credential store did not answer."));
        co_return std::optional<AuthUser>(stored);
    }
    QCoro::Task<std::optional<AuthUser>> signInAnonymously() override
    {
        const int call = ++signInCalls;
        if (!signInGate.open) {
            auto opened = qCoro(&signInGate, &Gate::opened);
            co_await std::move(opened);
        }
        stored = AuthUser{QStringLiteral("anonymous-") + QString::number(call), true};
        co_return std::optional<AuthUser>(stored);
    }
    QCoro::Task<QString> idToken(bool) override
    {
        const int call = ++tokenCalls;
        if (!tokenGate.open) {
            auto opened = qCoro(&tokenGate, &Gate::opened);
            co_await std::move(opened);
        }
        co_return stored ? QStringLiteral("token-") + stored->uid + QLatin1Char('-') + QString::number(call)
                         : QString();
    }
};

QString failureOf(QCoro::Task<QString> task)
{
    try {
        await(std::move(task));
    } catch (const Error &e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

TEST(AuthSession, ConcurrentFirstCallersWaitForTheStoredUserAndNeverSignInOverIt)
{
    RestoringAuthClient client;
    client.stored = AuthUser{QStringLiteral("manager"), false};
    AuthSession &session = client.session();
    // Both ask while the stored user is still being read.
    QCoro::Task<QString> first = session.ensureIdToken();
    QCoro::Task<QString> second = session.ensureIdToken();
    QCoro::Task<std::optional<AuthUser>> plain = session.currentUser();
    client.gate.openNow();
    EXPECT_EQ(await(std::move(first)), QStringLiteral("token-manager-1"));
    EXPECT_EQ(await(std::move(second)), QStringLiteral("token-manager-1"));
    EXPECT_EQ(await(std::move(plain))->uid, QStringLiteral("manager"));
    EXPECT_EQ(client.signInCalls, 0);
    EXPECT_EQ(client.currentCalls, 1); // one question, shared
    EXPECT_EQ(client.stored->uid, QStringLiteral("manager"));
    EXPECT_EQ(client.cachedIdToken(), QStringLiteral("token-manager-1"));
}

TEST(AuthSession, ConcurrentFirstCallersWithoutAStoredUserShareOneSignIn)
{
    RestoringAuthClient client;
    client.signInGate.open = false; // the sign-in answers later
    AuthSession &session = client.session();
    QCoro::Task<AuthUser> first = session.ensureUser();
    QCoro::Task<AuthUser> second = session.ensureUser();
    client.gate.openNow();
    // Both have heard "nobody" and wait; only one may be signing in.
    ostrel::test::drainEvents();
    EXPECT_EQ(client.signInCalls, 1);
    client.signInGate.openNow();
    EXPECT_EQ(await(std::move(first)).uid, QStringLiteral("anonymous-1"));
    EXPECT_EQ(await(std::move(second)).uid, QStringLiteral("anonymous-1"));
    EXPECT_EQ(client.signInCalls, 1);
    // Later callers find the user now signed in.
    EXPECT_EQ(await(session.ensureIdToken()), QStringLiteral("token-anonymous-1-1"));
    EXPECT_EQ(client.signInCalls, 1);
}

// Two flows that need a token at once ask the client once; the token
// request answers later, as a refresh does.
TEST(AuthSession, ConcurrentTokenCallersShareOneTokenRequest)
{
    RestoringAuthClient client;
    client.stored = AuthUser{QStringLiteral("manager"), false};
    client.gate.openNow();
    AuthSession &session = client.session();
    EXPECT_TRUE(await(session.currentUser()).has_value());
    client.tokenGate.open = false;
    QCoro::Task<QString> first = session.ensureIdToken();
    QCoro::Task<QString> second = session.ensureIdToken();
    ostrel::test::drainEvents();
    EXPECT_EQ(client.tokenCalls, 1);
    client.tokenGate.openNow();
    EXPECT_EQ(await(std::move(first)), QStringLiteral("token-manager-1"));
    EXPECT_EQ(await(std::move(second)), QStringLiteral("token-manager-1"));
    EXPECT_EQ(client.tokenCalls, 1);
    // A later caller asks again (the client decides whether to refresh).
    EXPECT_EQ(await(session.ensureIdToken()), QStringLiteral("token-manager-2"));
}

TEST(AuthSession, AFailedRestoreIsAnErrorNotAReasonToSignIn)
{
    RestoringAuthClient client;
    client.restoreFails = true;
    AuthSession &session = client.session();
    QCoro::Task<QString> first = session.ensureIdToken();
    QCoro::Task<QString> second = session.ensureIdToken();
    client.gate.openNow();
    EXPECT_EQ(failureOf(std::move(first)), QStringLiteral("The credential store did not answer."));
    EXPECT_EQ(failureOf(std::move(second)), QStringLiteral("The credential store did not answer."));
    EXPECT_EQ(client.signInCalls, 0);

    // Once the store answers again, the stored user is found.
    client.restoreFails = false;
    client.stored = AuthUser{QStringLiteral("manager"), false};
    EXPECT_EQ(await(session.ensureIdToken()), QStringLiteral("token-manager-1"));
    EXPECT_EQ(client.signInCalls, 0);
}

TEST(AuthSession, CurrentUserNeverSignsIn)
{
    RestoringAuthClient client;
    client.gate.openNow();
    AuthSession &session = client.session();
    EXPECT_FALSE(await(session.currentUser()).has_value());
    EXPECT_EQ(await(session.currentUserIdToken()), QString());
    EXPECT_EQ(client.signInCalls, 0);
}

#include "auth_session_test.moc"
