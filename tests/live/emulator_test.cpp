// The REST client and codec against the real database emulator, as a user
// signed in through the identity emulator, under the security rules.
#include "emulator_env.h"
#include "signed_in_desk.h"
#include "test_support.h"

#include "live/client/fake_auth_client.h"
#include "live/client/firestore_client.h"
#include "live/client/firestore_codec.h"
#include "net/network_http_client.h"
#include "common/preferences.h"

#include <gtest/gtest.h>

using ostrel::Json;
using ostrel::test::await;

namespace {

// Each test gets a fresh workspaces/<code> path, so documents from other tests or earlier runs are
// not seen in its reads and lists.
class FirestoreEmulatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env = ostrel::test::emulatorEnv();
        // An empty host means the emulator is not there; the state file's skip reason is passed
        // on.
        if (env.firestoreHost.isEmpty())
            OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the database emulator"), env.firestoreSkip);
        // Set before the desk signs in and the client is built, and cleared in TearDown so it does
        // not reach later tests in the process.
        qputenv("FIRESTORE_EMULATOR_HOST", env.firestoreHost.toUtf8());
        if (!desk.start(http, env))
            OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the identity emulator"), env.authSkip);
        // Requests are signed as the user the desk signed in.
        client = std::make_unique<ostrel::FirestoreClient>(http, desk.auth(), &prefs);
        project = env.project;
        ws = QStringLiteral("workspaces/") + ostrel::test::uniqueCode();
    }
    void TearDown() override { qunsetenv("FIRESTORE_EMULATOR_HOST"); }

    // Returns the error's message, or an empty string when the task succeeds, so tests can compare
    // the exact text.
    QString failure(QCoro::Task<> task)
    {
        try {
            await(std::move(task));
        } catch (const ostrel::Error &e) {
            return e.message();
        }
        return QString();
    }

    ostrel::test::EmulatorEnv env;
    ostrel::NetworkHttpClient http;
    ostrel::test::SignedInDesk desk;
    ostrel::Preferences prefs;
    std::unique_ptr<ostrel::FirestoreClient> client;
    QString project;
    QString ws;
};

TEST_F(FirestoreEmulatorTest, WriteReadExistsAndDelete)
{
    // The space in the id checks that the path survives being put into the URL.
    const QString doc = ws + QStringLiteral("/pins/p 1");
    // A missing document is not an error: both checks say false and the read gives an empty
    // object.
    EXPECT_FALSE(await(client->firestoreDocumentExists(doc, project)));
    EXPECT_FALSE(await(client->firestoreDocumentExistsStrict(doc, project)));
    EXPECT_EQ(await(client->readFirestoreDocumentData(doc, project)), Json::object());

    const Json fields = Json::parse(R"({"title":"Valve","count":3,"lat":-33.5,"ok":true,"none":null,
        "tags":["a","b"],"empty":[],"auditInfo":{"surface":"Grass","n":1}})");
    // The put gets the path with a leading and trailing slash while the reads below use the bare
    // path, so the slashes must be ignored.
    await(client->firestorePutDocument(fields, QStringLiteral("/") + doc + QStringLiteral("/"), project));
    EXPECT_TRUE(await(client->firestoreDocumentExists(doc, project)));
    EXPECT_TRUE(await(client->firestoreDocumentExistsStrict(doc, project)));
    const Json read = await(client->readFirestoreDocumentData(doc, project));
    EXPECT_TRUE(ostrel::samePlainValue(read, fields)) << read.dump();
    // The round trip keeps integers and floats apart.
    EXPECT_TRUE(read["count"].is_number_integer());
    EXPECT_TRUE(read["lat"].is_number_float());

    await(client->firestoreDeleteDocument(doc, project));
    EXPECT_FALSE(await(client->firestoreDocumentExists(doc, project)));
    await(client->firestoreDeleteDocument(doc, project)); // already gone: still success
}

TEST_F(FirestoreEmulatorTest, CreateOnlyRefusesAnExistingDocument)
{
    const QString doc = ws + QStringLiteral("/pins/P1");
    // The fourth argument true makes the put create-only: the second attempt fails with HTTP 409
    // and leaves the first value.
    await(client->firestorePutDocument(Json{{"v", 1}}, doc, project, true));
    EXPECT_EQ(await(client->readFirestoreDocumentData(doc, project)), (Json{{"v", 1}}));
    const QString text = failure(client->firestorePutDocument(Json{{"v", 2}}, doc, project, true));
    // The message names the document and the status.
    EXPECT_EQ(text, QStringLiteral("Firestore write failed for ") + doc + QStringLiteral(": HTTP 409."));
    EXPECT_EQ(await(client->readFirestoreDocumentData(doc, project)), (Json{{"v", 1}}));
    // A plain put replaces the whole document.
    await(client->firestorePutDocument(Json{{"w", 2}}, doc, project));
    EXPECT_EQ(await(client->readFirestoreDocumentData(doc, project)), (Json{{"w", 2}}));
}

TEST_F(FirestoreEmulatorTest, PatchChangesOnlyMaskedFields)
{
    const QString doc = ws + QStringLiteral("/pins/P2");
    await(client->firestorePutDocument(Json::parse(R"({"title":"Old","notes":"keep","colorHex":"EF4444"})"), doc, project));
    // Only the patched keys change: title is replaced and editCount added, while notes and
    // colorHex keep their values.
    await(client->firestorePatchDocumentFields(Json::parse(R"({"title":"New","editCount":1})"), doc, project));
    const nlohmann::json after = await(client->readFirestoreDocumentData(doc, project));
    EXPECT_EQ(after, nlohmann::json::parse(R"({"colorHex":"EF4444","editCount":1,"notes":"keep","title":"New"})"));
}

TEST_F(FirestoreEmulatorTest, ListsEveryPage)
{
    const QString pins = ws + QStringLiteral("/pins");
    for (int i = 0; i < 7; ++i)
        await(client->firestorePutDocument(Json{{"i", i}}, pins + QStringLiteral("/p%1").arg(i), project));
    // With a page size of 3, the seven documents come back over pages of 3, 3 and 1, all joined in
    // id order.
    const auto docs = await(client->firestoreListDocuments(pins, 3, project));
    ASSERT_EQ(docs.size(), 7u);
    QStringList ids;
    for (const auto &d : docs)
        ids << ostrel::FirestoreClient::firestoreDocumentId(d);
    EXPECT_EQ(ids, QStringList({"p0", "p1", "p2", "p3", "p4", "p5", "p6"}));
    // A collection nobody wrote to lists as empty rather than failing.
    EXPECT_TRUE(await(client->firestoreListDocuments(ws + QStringLiteral("/files"), 3, project)).empty());
}

TEST_F(FirestoreEmulatorTest, UnmodelledValuesSurviveAReadModifyWrite)
{
    const QString doc = ws + QStringLiteral("/pins/P3");
    // Written raw, as another client would.
    ostrel::HttpRequest put;
    put.method = "PATCH";
    put.url = ostrel::FirestoreClient::documentUrl(project, doc);
    put.addHeader("Authorization", "Bearer owner");
    put.addHeader("Content-Type", "application/json");
    put.body = R"({"fields":{
        "createdAt":{"timestampValue":"2024-05-01T10:00:00.123456Z"},
        "where":{"geoPointValue":{"latitude":-33.5,"longitude":151.25}},
        "ref":{"referenceValue":"projects/demo-ostrel/databases/(default)/documents/a/b"},
        "blob":{"bytesValue":"AAEC"},
        "auditInfo":{"mapValue":{"fields":{"checkedAt":{"timestampValue":"2023-01-01T00:00:00Z"},"note":{"stringValue":"old"}}}},
        "notes":{"stringValue":"x"}}})";
    ASSERT_EQ(await(http.send(put)).status, 200);

    const Json original = await(client->readFirestoreDocument(doc, project));
    // The decoded data turns the timestamp into text, losing its type.
    Json data = ostrel::FirestoreClient::firestoreDocumentData(original);
    EXPECT_EQ(data["createdAt"], "2024-05-01T10:00:00.123456Z");
    data["auditInfo"]["note"] = "new";
    data["notes"] = "y";
    // Passing the original typed fields lets untouched values go back as stored, so only note and
    // notes change.
    await(client->firestorePatchDocumentFields(data, doc, project, original["fields"]));

    const Json after = await(client->readFirestoreDocument(doc, project));
    const Json &f = after["fields"];
    EXPECT_EQ(f["createdAt"], original["fields"]["createdAt"]);
    EXPECT_EQ(f["where"], original["fields"]["where"]);
    EXPECT_EQ(f["ref"], original["fields"]["ref"]);
    EXPECT_EQ(f["blob"], original["fields"]["blob"]);
    EXPECT_EQ(f["auditInfo"]["mapValue"]["fields"]["checkedAt"],
              original["fields"]["auditInfo"]["mapValue"]["fields"]["checkedAt"]);
    EXPECT_EQ(f["auditInfo"]["mapValue"]["fields"]["note"]["stringValue"], "new");
    EXPECT_EQ(f["notes"]["stringValue"], "y");
}

TEST_F(FirestoreEmulatorTest, RulesRefuseRequestsWithoutASignedInUser)
{
    // The identity emulator never issued this token, and the write is expected to fail with a 40x
    // status.
    ostrel::FakeAuthClient forged;
    forged.user = ostrel::AuthUser{QStringLiteral("forged"), false};
    forged.token = QStringLiteral("not-a-token");
    ostrel::FirestoreClient refused(http, &forged, &prefs);
    const QString doc = ws + QStringLiteral("/pins/P4");
    const QString text = failure(refused.firestorePutDocument(Json{{"v", 1}}, doc, project));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Firestore write failed for ") + doc + QStringLiteral(": HTTP 40")))
        << text.toStdString();
    // The error text must not echo the bearer token.
    EXPECT_FALSE(text.contains(QStringLiteral("not-a-token")));
}

} // namespace
