/*
 * Tests an identity service that signs in anonymously over HTTP, keeps the refresh token in a
 * credential store and renews the ID token against an injected clock. Each test builds the service
 * from the fixture's fake HTTP client, a store and a lambda returning the fixture's `clock`, so
 * moving `clock` forward drives token expiry. FakeIdentity answers sign-up with fixed tokens and
 * treats every other request as a refresh, numbering ID tokens by the refresh count. BrokenStore
 * and SlowStore replace the in-memory store to cover a failing store and callers that overlap a
 * slow read.
 */
#include "test_support.h"
#include "tests/support/test_gate.h"

#include "host/plugins/credential_store.h"
#include "host/plugins/identity_service.h"
#include "net/fake_http_client.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using ostrel::test::await;

namespace {

// A credential store that never answers (no keychain on this machine).
class BrokenStore : public ostrel::CredentialStore
{
public:
    // The co_return only makes each body a coroutine, so the thrown error is carried by the
    // returned task to whoever awaits it.
    QCoro::Task<std::optional<QString>> read(QString) override { throw ostrel::Error("no store"); co_return std::nullopt; }
    QCoro::Task<> write(QString, QString) override { throw ostrel::Error("no store"); co_return; }
    QCoro::Task<> remove(QString) override { throw ostrel::Error("no store"); co_return; }
};

// A store whose reads wait until the test opens its gate (a slow keychain).
class SlowStore : public ostrel::CredentialStore
{
public:
    // Counts the read, parks until the test opens the gate, then answers from the in-memory store.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        ++reads;
        QCoro::Task<> waiting = gate.pass();
        co_await std::move(waiting);
        QCoro::Task<std::optional<QString>> reading = inner.read(key);
        co_return co_await std::move(reading);
    }
    // Writes and removes go straight through, so only reads are slow.
    QCoro::Task<> write(QString key, QString secret) override { return inner.write(key, secret); }
    QCoro::Task<> remove(QString key) override { return inner.remove(key); }

    ostrel::test::Gate gate;
    ostrel::MemoryCredentialStore inner;
    // Lets a test show that overlapping callers share a single read.
    int reads = 0;
};

// A fake identity service: sign-up and refresh, with counters.
struct FakeIdentity
{
    int signUps = 0;
    int refreshes = 0;
    // Any other value makes refreshes fail with an error body whose message has a detail part
    // after " : ".
    int refreshStatus = 200;
    // Sign-up is recognised by the URL path suffix; every other request counts as a refresh.
    ostrel::FakeHttpClient http{[this](const ostrel::HttpRequest &r) {
        if (r.url.path().endsWith(QLatin1String("accounts:signUp"))) {
            ++signUps;
            return ostrel::FakeHttpClient::json(
                200, R"({"localId":"U1","idToken":"ID-0","refreshToken":"RT-SECRET","expiresIn":"3600"})");
        }
        ++refreshes;
        // The rejected-refresh test expects only the code before " : " to reach the error text.
        if (refreshStatus != 200)
            return ostrel::FakeHttpClient::json(refreshStatus, R"({"error":{"message":"TOKEN_EXPIRED : detail"}})");
        // A refresh must send the refresh token from sign-up as a form body.
        EXPECT_TRUE(r.body.contains("grant_type=refresh_token&refresh_token=RT-SECRET"));
        // The ID token is numbered from the refresh count: the first refresh gives ID-1 and the
        // second ID-2, while sign-up always gives ID-0.
        return ostrel::FakeHttpClient::json(
            200, QByteArray(R"({"id_token":"ID-)") + QByteArray::number(refreshes)
                     + R"(","refresh_token":"RT-SECRET","expires_in":"3600","user_id":"U1"})");
    }};
};

class IdentityServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The key contains SECRET so the error test can check it never leaks into messages.
        qputenv("OSTREL_FIREBASE_API_KEY", "KEY-SECRET");
        // Tests start against the production hosts; only the emulator test sets this variable.
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
    }
    // The emulator variable is not cleared here, so that test clears it itself.
    void TearDown() override { qunsetenv("OSTREL_FIREBASE_API_KEY"); }

    // A fixed start time keeps the expiry arithmetic deterministic.
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    FakeIdentity fake;
    ostrel::MemoryCredentialStore store;
};

TEST_F(IdentityServiceTest, AnonymousSignInThenTokenRefreshedOnlyNearExpiry)
{
    ostrel::IdentityService identity(fake.http, store, [this] { return clock; });
    // Before any sign-in there is no user, and idToken gives an empty string rather than an error.
    EXPECT_FALSE(await(identity.currentUser()).has_value());
    EXPECT_EQ(await(identity.idToken(false)), QString());

    const auto user = await(identity.signInAnonymously());
    EXPECT_EQ(user.uid, QStringLiteral("U1"));
    EXPECT_TRUE(user.isAnonymous);
    const auto &signUp = fake.http.requests().at(0);
    EXPECT_EQ(signUp.method, "POST");
    EXPECT_EQ(signUp.url.toString(),
              QStringLiteral("https://identitytoolkit.googleapis.com/v1/accounts:signUp?key=KEY-SECRET"));

    EXPECT_EQ(await(identity.idToken(false)), QStringLiteral("ID-0"));
    // Sign-up said 3600 seconds; after 3299, 301 are left, more than five minutes, so the cached
    // ID-0 is kept.
    clock = clock.addSecs(3600 - 301);
    EXPECT_EQ(await(identity.idToken(false)), QStringLiteral("ID-0"));
    EXPECT_EQ(fake.refreshes, 0);
    // Now 299 seconds are left, under 300, so the next call refreshes and gets ID-1.
    clock = clock.addSecs(2); // less than five minutes left
    EXPECT_EQ(await(identity.idToken(false)), QStringLiteral("ID-1"));
    EXPECT_EQ(fake.http.requests().back().url.host(), QStringLiteral("securetoken.googleapis.com"));
    // true forces a refresh although ID-1 is fresh; the following false call reuses ID-2, giving
    // two refreshes in all.
    EXPECT_EQ(await(identity.idToken(true)), QStringLiteral("ID-2"));
    EXPECT_EQ(await(identity.idToken(false)), QStringLiteral("ID-2"));
    EXPECT_EQ(fake.refreshes, 2);
}

TEST_F(IdentityServiceTest, UserIsRestoredFromTheCredentialStore)
{
    {
        // The inner scope ends the first service before a second one reads the store.
        ostrel::IdentityService first(fake.http, store, [this] { return clock; });
        await(first.signInAnonymously());
    }
    const auto saved = await(store.read(ostrel::IdentityService::credentialKey()));
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->contains(QStringLiteral("RT-SECRET")));
    // Only the refresh token is stored, so ID-0 must be absent.
    EXPECT_FALSE(saved->contains(QStringLiteral("ID-0"))); // only the refresh token is kept

    ostrel::IdentityService second(fake.http, store, [this] { return clock; });
    const auto user = await(second.currentUser());
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->uid, QStringLiteral("U1"));
    // The restored service holds no ID token, so its first request refreshes and gets ID-1, and no
    // second sign-up happens.
    EXPECT_EQ(await(second.idToken(false)), QStringLiteral("ID-1")); // fetched with the stored refresh token
    EXPECT_EQ(fake.signUps, 1);

    // Signing out removes the stored entry.
    await(second.signOut());
    EXPECT_FALSE(await(store.read(ostrel::IdentityService::credentialKey())).has_value());
}

TEST_F(IdentityServiceTest, CallersDuringTheStoredUserReadWaitForIt)
{
    SlowStore slow;
    {
        // The first service writes through the inner store directly, so setting up does not wait
        // at the gate.
        ostrel::IdentityService first(fake.http, slow.inner, [this] { return clock; });
        await(first.signInAnonymously());
    }
    const auto before = await(slow.inner.read(ostrel::IdentityService::credentialKey()));
    ASSERT_TRUE(before.has_value());

    // This service reads through SlowStore, so its restore waits at the gate.
    ostrel::IdentityService identity(fake.http, slow, [this] { return clock; });
    std::optional<ostrel::IdentityUser> firstAnswer;
    std::optional<ostrel::IdentityUser> secondAnswer;
    int answers = 0;
    auto ask = [&](std::optional<ostrel::IdentityUser> *into) -> QCoro::Task<> {
        QCoro::Task<std::optional<ostrel::IdentityUser>> asking = identity.currentUser();
        *into = co_await std::move(asking);
        ++answers;
    };
    // Both callers start before the gate opens.
    QCoro::Task<> a = ask(&firstAnswer);
    QCoro::Task<> b = ask(&secondAnswer);
    // Neither caller is answered while the store is still reading.
    ASSERT_TRUE(ostrel::test::waitUntil([&] { return slow.gate.waiting() == 1; }));
    // Only one read is parked at the gate, and neither caller has an answer yet.
    EXPECT_EQ(answers, 0);
    slow.gate.open();
    ASSERT_TRUE(ostrel::test::waitUntil([&] { return answers == 2; }));
    // A single read served both callers.
    EXPECT_EQ(slow.reads, 1);
    ASSERT_TRUE(firstAnswer && secondAnswer);
    EXPECT_EQ(firstAnswer->uid, QStringLiteral("U1"));
    EXPECT_EQ(secondAnswer->uid, QStringLiteral("U1"));
    EXPECT_EQ(fake.signUps, 1); // only the first run's
    // Restoring left the stored credential unchanged.
    EXPECT_EQ(await(slow.inner.read(ostrel::IdentityService::credentialKey())), before);
}

TEST_F(IdentityServiceTest, WithoutACredentialStoreTheUserLivesInMemory)
{
    BrokenStore broken;
    // Every store call throws, yet the service must still work from memory.
    ostrel::IdentityService identity(fake.http, broken, [this] { return clock; });
    // A failing read counts as no stored user instead of an error.
    EXPECT_FALSE(await(identity.currentUser()).has_value());
    await(identity.signInAnonymously());
    EXPECT_FALSE(identity.isPersistent());
    EXPECT_EQ(await(identity.idToken(false)), QStringLiteral("ID-0"));
    // A forced refresh still works with the refresh token kept in memory.
    EXPECT_EQ(await(identity.idToken(true)), QStringLiteral("ID-1"));
}

TEST_F(IdentityServiceTest, RejectedRefreshSignsOutAndErrorsCarryNoSecrets)
{
    ostrel::IdentityService identity(fake.http, store, [this] { return clock; });
    await(identity.signInAnonymously());
    // Refreshes now fail with HTTP 400.
    fake.refreshStatus = 400;
    QString text;
    try {
        await(identity.idToken(true));
    } catch (const ostrel::Error &e) {
        text = e.message();
    }
    // The message carries the operation, the status and the error code only.
    EXPECT_EQ(text, QStringLiteral("Firebase token refresh failed: HTTP 400 (TOKEN_EXPIRED)"));
    // Neither the API key nor the refresh token (both contain SECRET) nor the ID token may appear.
    for (const char *secret : {"SECRET", "ID-0"})
        EXPECT_FALSE(text.contains(QLatin1String(secret)));
    // A rejected refresh signs the user out and deletes the stored credential.
    EXPECT_FALSE(await(identity.currentUser()).has_value());
    EXPECT_FALSE(await(store.read(ostrel::IdentityService::credentialKey())).has_value());

    // Replacing the handler makes sign-up fail as well.
    fake.http.setHandler([](const ostrel::HttpRequest &) {
        return ostrel::FakeHttpClient::json(400, R"({"error":{"message":"OPERATION_NOT_ALLOWED"}})");
    });
    try {
        await(identity.signInAnonymously());
        // Reached only when sign-in did not throw.
        ADD_FAILURE();
    } catch (const ostrel::Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Firebase anonymous sign-in failed: HTTP 400 (OPERATION_NOT_ALLOWED)"));
    }
}

TEST_F(IdentityServiceTest, EmulatorVariableSwitchesToPlainLoopbackAddresses)
{
    // With the emulator host set, URLs become plain http to that address with the real host as the
    // first path segment.
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", "127.0.0.1:9099");
    ostrel::IdentityService identity(fake.http, store, [this] { return clock; });
    await(identity.signInAnonymously());
    await(identity.idToken(true));
    // The query is removed so the API key does not affect the comparison.
    EXPECT_EQ(fake.http.requests().at(0).url.toString(QUrl::RemoveQuery),
              QStringLiteral("http://127.0.0.1:9099/identitytoolkit.googleapis.com/v1/accounts:signUp"));
    EXPECT_EQ(fake.http.requests().at(1).url.toString(QUrl::RemoveQuery),
              QStringLiteral("http://127.0.0.1:9099/securetoken.googleapis.com/v1/token"));
    qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
}

} // namespace
