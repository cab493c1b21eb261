// The identity logic against the real identity emulator, and its tokens
// against the database emulator whose rules require a signed-in user.
#include "emulator_env.h"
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
    EXPECT_FALSE(await(identity.idToken(true)).isEmpty()); // a real refresh round trip

    ostrel::IdentityService restored(http, store);
    const auto again = await(restored.currentUser());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->uid, user.uid);
    EXPECT_FALSE(await(restored.idToken(false)).isEmpty());
}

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
    EXPECT_EQ(auth.cachedIdToken(), await(identity.idToken(false)));
}

} // namespace
