// The identity logic against the real identity emulator, and its tokens
// against the database emulator whose rules require a signed-in user.
#include "emulator_env.h"
#include "hooked_http_client.h"
#include "test_support.h"

#include "host/plugins/credential_store.h"
#include "host/plugins/identity_service.h"
#include "live/client/firestore_client.h"
#include "host/plugins/identity_auth_client.h"
#include "net/network_http_client.h"
#include "common/preferences.h"

#include <gtest/gtest.h>

using ostrel::Json;
using ostrel::test::await;

namespace {

// The fixture skips each test when emulatorEnv reports no identity emulator. Otherwise it points
// the identity and project variables at the emulator. TearDown clears these, and also the database
// host that some tests set.
class IdentityEmulatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env = ostrel::test::emulatorEnv();
        if (env.authHost.isEmpty())
            OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the identity emulator"), env.authSkip);
        qputenv("FIREBASE_AUTH_EMULATOR_HOST", env.authHost.toUtf8());
        qputenv("OSTREL_FIREBASE_API_KEY", "fake-api-key");
        qputenv("OSTREL_FIREBASE_PROJECT_ID", env.project.toUtf8());
    }
    void TearDown() override
    {
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        qunsetenv("FIRESTORE_EMULATOR_HOST");
        qunsetenv("OSTREL_FIREBASE_API_KEY");
        qunsetenv("OSTREL_FIREBASE_PROJECT_ID");
    }

    ostrel::test::EmulatorEnv env;
    ostrel::NetworkHttpClient http;
    ostrel::MemoryCredentialStore store;
};

TEST_F(IdentityEmulatorTest, AnonymousSignInRefreshAndRestore)
{
    ostrel::IdentityService identity(http, store);
    const auto user = await(identity.signInAnonymously());
    EXPECT_FALSE(user.uid.isEmpty());
    EXPECT_TRUE(user.isAnonymous);
    const QString token = await(identity.idToken(false));
    EXPECT_EQ(token.count(QLatin1Char('.')), 2);
    // A true argument forces a refresh instead of returning the token held.
    EXPECT_FALSE(await(identity.idToken(true)).isEmpty()); // a real refresh round trip

    // The credential store is shared, so a new IdentityService over it finds the stored session
    // and restores the same uid.
    ostrel::IdentityService restored(http, store);
    const auto again = await(restored.currentUser());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->uid, user.uid);
    EXPECT_FALSE(await(restored.idToken(false)).isEmpty());
}

// The client starts with no signed-in user and signs in anonymously through IdentityAuthClient
// before it writes. That lets the write and the read pass rules that require a signed-in user. The
// project id comes from the variable that SetUp sets.
TEST_F(IdentityEmulatorTest, LiveClientSignsInAnonymouslyAndPassesTheRules)
{
    if (env.firestoreHost.isEmpty())
        OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the database emulator"), env.firestoreSkip);
    qputenv("FIRESTORE_EMULATOR_HOST", env.firestoreHost.toUtf8());
    ostrel::IdentityService identity(http, store);
    ostrel::IdentityAuthClient auth(identity);
    ostrel::Preferences prefs;
    ostrel::FirestoreClient client(http, &auth, &prefs);

    const QString project = await(client.configuredFirebaseProjectId());
    EXPECT_EQ(project, env.project);
    const QString doc = QStringLiteral("workspaces/") + ostrel::test::uniqueCode();
    await(client.firestorePutDocument(Json{{"name", "Signed in"}}, doc, project));
    EXPECT_TRUE(await(identity.currentUser()).has_value()); // signed in on the way
    EXPECT_EQ(await(client.readFirestoreDocumentData(doc, project)), (Json{{"name", "Signed in"}}));
    // The token cached on the auth client is the one the identity service currently holds.
    EXPECT_EQ(auth.cachedIdToken(), await(identity.idToken(false)));
}

// Two flows that need a token when it has run out cause one refresh: the
// second waits for the first's instead of sending its own (and rotating the
// refresh token under it). Directly, and through the live client.
TEST_F(IdentityEmulatorTest, ConcurrentFlowsShareOneTokenRefresh)
{
    if (env.firestoreHost.isEmpty())
        OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the database emulator"), env.firestoreSkip);
    qputenv("FIRESTORE_EMULATOR_HOST", env.firestoreHost.toUtf8());
    // Only the identity service sends through this counting client. Each request whose path ends
    // in /v1/token counts as one refresh.
    ostrel::test::HookedHttpClient counting(http);
    int refreshes = 0;
    counting.after = [&refreshes](ostrel::HttpRequest request, ostrel::HttpResponse) -> QCoro::Task<> {
        if (request.url.path().endsWith(QLatin1String("/v1/token")))
            ++refreshes;
        co_return;
    };
    QDateTime now = QDateTime::currentDateTimeUtc();
    // The injected clock lets the test move time forward without waiting.
    ostrel::IdentityService identity(counting, store, [&now] { return now; });
    ostrel::IdentityAuthClient auth(identity);
    ostrel::Preferences prefs;
    ostrel::FirestoreClient client(http, &auth, &prefs);
    const QString project = await(client.configuredFirebaseProjectId());
    await(identity.signInAnonymously());

    // After two hours the token has run out, so both calls below need a refresh.
    now = now.addSecs(2 * 3600); // the token has run out
    // Both tasks are created before either is awaited, so their token requests overlap.
    QCoro::Task<QString> first = identity.idToken(false);
    QCoro::Task<QString> second = identity.idToken(false);
    const QString a = await(std::move(first));
    const QString b = await(std::move(second));
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(a.isEmpty());
    EXPECT_EQ(a, b);

    now = now.addSecs(2 * 3600);
    refreshes = 0;
    const QString doc = QStringLiteral("workspaces/") + ostrel::test::uniqueCode();
    // Two reads through the live client, of documents that do not exist, share the same expired
    // token. Each read comes back empty, and the counter must show exactly one refresh between
    // them.
    QCoro::Task<Json> read1 = client.readFirestoreDocumentData(doc, project);
    QCoro::Task<Json> read2 = client.readFirestoreDocumentData(doc + QStringLiteral("/pins/P1"), project);
    EXPECT_TRUE(await(std::move(read1)).empty());
    EXPECT_TRUE(await(std::move(read2)).empty());
    EXPECT_EQ(refreshes, 1);
}

} // namespace
