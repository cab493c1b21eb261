// The listing, the guarded patch and the strict photo read, against a
// scripted HTTP client.
#include "additional_assets/logic/additional_asset_service.h"
#include "additional_assets/logic/asset_values.h"

#include "common/error.h"
#include "common/preferences.h"
#include "live/client/fake_auth_client.h"
#include "net/fake_http_client.h"
#include "test_support.h"
#include "live/client/firestore_client.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;
using ostrel::additional_assets::asText;

namespace {

// Returns the message of a thrown Error, or "(no error)" when f returns normally. Any other
// exception type propagates and fails the test.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Error &e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

HttpResponse jsonResponse(int status, const Json &body)
{
    return FakeHttpClient::json(status, QByteArray::fromStdString(body.dump()));
}

// Builds a document the way the REST listing returns it: a full resource name under project "p",
// typed fields, and an updateTime that the listing test expects back as each asset's revision.
Json doc(const QString &name, const Json &fields, const char *updateTime = "2025-01-01T00:00:00.000001Z")
{
    return Json{{"name", toStd(QStringLiteral("projects/p/databases/(default)/documents/") + name)},
                {"fields", fields},
                {"updateTime", updateTime}};
}

Json str(const char *s)
{
    return Json{{"stringValue", s}};
}

class ServiceTest : public ::testing::Test
{
protected:
    // The stored project id "proj" is what request paths must use, not the "p" inside returned
    // document names. The fake auth starts signed in with token "tok".
    void SetUp() override
    {
        await(prefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), QStringLiteral("proj")));
        auth.user = AuthUser{QStringLiteral("manager"), false};
        auth.token = QStringLiteral("tok");
    }
    FakeHttpClient http;
    FakeAuthClient auth;
    Preferences prefs;
    // The client shares the fixture's fake HTTP, auth and preferences, so each test's handler
    // answers the service's requests and each change to auth is seen by it.
    AdditionalAssetService service{std::make_shared<FirestoreClient>(http, &auth, &prefs)};
};

} // namespace

TEST_F(ServiceTest, ListsEveryPageSortedByNameWithIdsAndRevisions)
{
    // With no token the handler serves page 0, and tokens "1" and "2" serve pages 1 and 2. Pages 0
    // and 1 hold 100 documents each and page 2 holds 50 with no nextPageToken, so exactly three
    // requests end the listing.
    http.setHandler([](const HttpRequest &r) {
        const QUrlQuery q(r.url);
        EXPECT_EQ(q.queryItemValue(QStringLiteral("pageSize")), QStringLiteral("100"));
        const QString token = q.queryItemValue(QStringLiteral("pageToken"));
        Json docs = Json::array();
        const int page = token.isEmpty() ? 0 : token.toInt();
        const int count = page < 2 ? 100 : 50;
        for (int i = 0; i < count; ++i) {
            const int n = page * 100 + i;
            Json fields{{"name", str(n % 2 ? "beta" : "Alpha")}};
            // Only document 7 carries its own "id" field; the test expects exactly one asset whose
            // id is "own-id".
            if (n == 7)
                fields["id"] = str("own-id");
            docs.push_back(doc(QStringLiteral("workspaces/WS/pins/p 1/auditAssets/d") + QString::number(n), fields));
        }
        // Every page also carries one entry with no fields. The count of 250 below shows that all
        // three are dropped.
        docs.push_back(Json{{"name", "no fields"}});
        Json body{{"documents", docs}};
        if (page < 2)
            body["nextPageToken"] = std::to_string(page + 1);
        return jsonResponse(200, body);
    });
    // The request path shows the workspace trimmed and upper-cased ("WS") and the pin only
    // trimmed, keeping its inner space ("p 1").
    const auto assets = await(service.listAssets(QStringLiteral(" ws "), QStringLiteral(" p 1 ")));
    ASSERT_EQ(http.requests().size(), 3u);
    EXPECT_EQ(http.requests()[0].url.path(),
              QStringLiteral("/v1/projects/proj/databases/(default)/documents/workspaces/WS/pins/p 1/auditAssets"));
    EXPECT_EQ(http.requests()[0].header("Authorization"), QByteArray("Bearer tok"));
    ASSERT_EQ(assets.size(), 250u);
    // Names alternate "Alpha"/"beta", so after sorting by name every Alpha comes first and every
    // beta last.
    EXPECT_EQ(asText(assets.front().values["name"]), QStringLiteral("Alpha"));
    EXPECT_EQ(asText(assets.back().values["name"]), QStringLiteral("beta"));
    int ownIds = 0;
    for (const AdditionalAsset &a : assets) {
        EXPECT_EQ(a.revision(), QStringLiteral("2025-01-01T00:00:00.000001Z"));
        ownIds += a.id() == QLatin1String("own-id");
        EXPECT_FALSE(a.id().isEmpty());
        EXPECT_TRUE(a.rawFields.contains("name"));
    }
    EXPECT_EQ(ownIds, 1);
}

TEST_F(ServiceTest, ListingFailures)
{
    // A 403 reply fails with its status; a 200 whose body is a JSON array, not an object, fails as
    // an unexpected response.
    http.setHandler([](const HttpRequest &) { return jsonResponse(403, Json::object()); });
    EXPECT_EQ(errorOf([&] { await(service.listAssets(QStringLiteral("ws"), QStringLiteral("p"))); }),
              QStringLiteral("Firestore read failed: HTTP 403"));
    http.setHandler([](const HttpRequest &) { return FakeHttpClient::json(200, "[1]"); });
    EXPECT_EQ(errorOf([&] { await(service.listAssets(QStringLiteral("ws"), QStringLiteral("p"))); }),
              QStringLiteral("Unexpected Firestore response."));
    http.clear();
    // The signed-out case must fail before any request, and without any attempt to sign in.
    auth.user.reset();
    EXPECT_EQ(errorOf([&] { await(service.listAssets(QStringLiteral("ws"), QStringLiteral("p"))); }),
              QStringLiteral("Manager is not signed in."));
    EXPECT_TRUE(http.requests().empty());
    EXPECT_EQ(auth.signInCalls, 0);
}

TEST_F(ServiceTest, GuardedSaveCommitsTheChangedFieldsOnTheReadRevision)
{
    const Json committed = Json::parse(R"({"writeResults":[{"updateTime":"2025-01-02T00:00:00.5Z"}],
                                           "commitTime":"2025-01-02T00:00:00.5Z"})");
    http.setHandler([&](const HttpRequest &) { return jsonResponse(200, committed); });
    const Json original = Json::parse(R"({"history":{"arrayValue":{"values":[
        {"mapValue":{"fields":{"at":{"timestampValue":"2024-01-01T00:00:00Z"}}}}]}},
        "surface":{"nullValue":null}, "name":{"stringValue":"N"}, "assetType":{"stringValue":"Pump"}})");
    // The edited asset against the original above: name, assetType and surface are unchanged,
    // while modelTypes, history and version are new or changed. The "/" in the id comes first.
    const Json asset{{"id", "a/1"}, {"name", "N"}, {"assetType", "Pump"}, {"modelTypes", Json::array()}, {"version", 2},
                     {"history", Json::array({Json{{"at", "2024-01-01T00:00:00Z"}}, Json{{"lat", 1.5}}})},
                     {"photoPaths", Json::array({"keep.jpg"})}};
    // An id holding "/" could name another document: it is refused.
    EXPECT_EQ(errorOf([&] {
                  await(service.saveGuardedAsset(QStringLiteral("ws"), QStringLiteral("p"), asset,
                                                 QStringLiteral("2025-01-01T00:00:00Z"), original));
              }),
              QStringLiteral("Invalid additional asset path."));
    EXPECT_TRUE(http.requests().empty());
    Json ok = asset;
    ok["id"] = "a1";
    // The read revision is sent unchanged, microseconds included, as the commit's updateTime
    // precondition, so the commit is refused if the record changed since it was read.
    const SavedAsset saved = await(service.saveGuardedAsset(QStringLiteral("ws"), QStringLiteral("p"), ok,
                                                            QStringLiteral("2025-01-01T00:00:00.000001Z"), original));
    EXPECT_EQ(saved.revision, QStringLiteral("2025-01-02T00:00:00.5Z"));
    ASSERT_EQ(http.requests().size(), 1u);
    const HttpRequest &r = http.requests()[0];
    EXPECT_EQ(r.method, QByteArray("POST"));
    EXPECT_EQ(r.url.path(), QStringLiteral("/v1/projects/proj/databases/(default)/documents:commit"));
    EXPECT_TRUE(r.url.query().isEmpty());
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json"));
    const Json write = Json::parse(r.body.toStdString())["writes"][0];
    EXPECT_EQ(write["currentDocument"], Json::parse(R"({"updateTime":"2025-01-01T00:00:00.000001Z"})"));
    EXPECT_EQ(write["update"]["name"], "projects/proj/databases/(default)/documents/workspaces/WS/pins/p/auditAssets/a1");
    // Unchanged values (name, assetType, surface, and the absent ones still
    // empty) are not written.
    EXPECT_EQ(write["updateMask"]["fieldPaths"], Json::parse(R"(["modelTypes","history","version"])"));
    const Json &fields = write["update"]["fields"];
    EXPECT_FALSE(fields.contains("name"));
    // "note" is in neither asset nor original, so it is not written. sentFields still lists it as
    // nullValue, since it covers every saved field.
    EXPECT_FALSE(fields.contains("note"));
    EXPECT_EQ(saved.sentFields["note"], Json::parse(R"({"nullValue":null})"));
    // An empty array differs from an absent field, so it is written as an arrayValue with no
    // values.
    EXPECT_EQ(fields["modelTypes"], Json::parse(R"({"arrayValue":{"values":[]}})"));
    // Integers are sent in the string form of integerValue.
    EXPECT_EQ(fields["version"], Json::parse(R"({"integerValue":"2"})"));
    // The unchanged history entry keeps the original's timestampValue and does not become a
    // stringValue. The new entry's number is encoded as doubleValue.
    EXPECT_EQ(fields["history"]["arrayValue"]["values"][0], original["history"]["arrayValue"]["values"][0]);
    EXPECT_EQ(fields["history"]["arrayValue"]["values"][1],
              Json::parse(R"({"mapValue":{"fields":{"lat":{"doubleValue":1.5}}}})"));
    QStringList keys;
    for (auto it = saved.sentFields.begin(); it != saved.sentFields.end(); ++it)
        keys << QString::fromStdString(it.key());
    // The keys of sentFields must equal savedAssetFields() in order as well as in content.
    EXPECT_EQ(keys, savedAssetFields());
    EXPECT_EQ(saved.sentFields["name"], original["name"]);
}

TEST_F(ServiceTest, SaveFailures)
{
    const Json asset{{"id", "a1"}};
    auto save = [&](QString revision) {
        return errorOf([&] {
            await(service.saveGuardedAsset(QStringLiteral("ws"), QStringLiteral("p"), asset, revision, Json()));
        });
    };
    // An empty revision or one that is not a timestamp is refused before any request.
    EXPECT_EQ(save(QString()), QStringLiteral("TEST access or cloud revision unavailable."));
    EXPECT_EQ(save(QStringLiteral("yesterday")), QStringLiteral("TEST access or cloud revision unavailable."));
    EXPECT_TRUE(http.requests().empty());
    http.setHandler([](const HttpRequest &) { return jsonResponse(400, Json::object()); });
    EXPECT_EQ(save(QStringLiteral("2025-01-01T00:00:00Z")), QStringLiteral("Cloud save refused (HTTP 400). The cloud record was not "
                                                        "overwritten. Refresh and reconcile before retrying."));
    // A 200 reply whose writeResults carry no updateTime counts as unconfirmed, not as saved.
    http.setHandler([](const HttpRequest &) { return jsonResponse(200, Json{{"writeResults", Json::array()}}); });
    EXPECT_EQ(save(QStringLiteral("2025-01-01T00:00:00Z")),
              QStringLiteral("Firestore write of workspaces/WS/pins/p/auditAssets/a1 did not confirm the new revision."));
    auth.token.clear();
    EXPECT_EQ(save(QStringLiteral("2025-01-01T00:00:00Z")), QStringLiteral("Manager is not signed in."));
}

namespace {

// A vault record with chunks of `parts`, each chunk {index, data}.
struct Vault
{
    // Typed fields of the photo's own record: pin, file name, chunk count, encoded length and byte
    // size.
    Json header;
    std::vector<Json> chunks;
    // Any other status makes the record lookup fail while the chunk listing still answers.
    int headerStatus = 200;

    // Paths ending in "/chunks" get every chunk in one page; any other path gets the record
    // itself.
    HttpResponse answer(const HttpRequest &r) const
    {
        const QString path = r.url.path();
        if (path.endsWith(QLatin1String("/chunks"))) {
            Json docs = Json::array();
            for (const Json &c : chunks)
                docs.push_back(Json{{"name", "x"}, {"fields", c}});
            return jsonResponse(200, Json{{"documents", docs}});
        }
        if (headerStatus != 200)
            return jsonResponse(headerStatus, Json::object());
        return jsonResponse(200, Json{{"name", "x"}, {"fields", header}});
    }
};

Json chunk(int index, const QByteArray &data)
{
    return Json{{"index", Json{{"integerValue", std::to_string(index)}}}, {"data", Json{{"stringValue", data.toStdString()}}}};
}

Vault vaultOf(const QByteArray &bytes, int parts, const char *pin = "P", const char *file = "IMG 1.jpg")
{
    const QByteArray b64 = bytes.toBase64();
    Vault v;
    v.header = Json{{"pinId", str(pin)}, {"fileName", str(file)},
                    {"chunkCount", Json{{"integerValue", std::to_string(parts)}}},
                    {"base64Length", Json{{"integerValue", std::to_string(b64.size())}}},
                    {"sizeBytes", Json{{"integerValue", std::to_string(bytes.size())}}}};
    // Ceiling division: 130 bytes give 176 base64 characters, so the slice is (176 + 2) / 3 = 59
    // and the chunks hold 59, 59 and 58 characters.
    const int slice = (b64.size() + parts - 1) / parts;
    for (int i = 0; i < parts; ++i)
        v.chunks.push_back(chunk(i, b64.mid(i * slice, slice)));
    return v;
}

} // namespace

TEST_F(ServiceTest, PhotographIsReadFromItsRecordAndCheckedFieldByField)
{
    const QByteArray bytes = QByteArray("photo bytes of some length").repeated(5);
    Vault vault = vaultOf(bytes, 3);
    http.setHandler([&](const HttpRequest &r) { return vault.answer(r); });
    auto load = [&](const char *path = "photos/IMG 1.jpg") {
        return errorOf([&] {
            EXPECT_EQ(await(service.loadAuditVaultPhoto(QStringLiteral("ws"), QStringLiteral("P"),
                                                        QString::fromUtf8(path))),
                      bytes);
        });
    };
    EXPECT_EQ(load(), QStringLiteral("(no error)"));
    // The record id joins pin and file name with "__" and turns the space into "_". The "photos/"
    // directory is dropped.
    EXPECT_EQ(http.requests()[0].url.path(),
              QStringLiteral("/v1/projects/proj/databases/(default)/documents/workspaces/WS/photo_vault/P__IMG_1.jpg"));
    // A Windows path with backslashes resolves to the same file name and reads the same bytes.
    EXPECT_EQ(load("C:\\pics\\IMG 1.jpg"), QStringLiteral("(no error)"));

    struct Case
    {
        const char *what;
        std::function<void(Vault &)> spoil;
        const char *error;
    };
    // Each case spoils one thing in a fresh vault. The text chunk count is refused because the
    // count must be an integer. Index 3 in place of 1 breaks the order check. One character cut
    // from the last chunk makes 175 against the recorded 176. Size 7 differs from the 130 decoded
    // bytes.
    const std::vector<Case> cases{
        {"another pin", [](Vault &v) { v.header["pinId"] = str("Q"); }, "Photograph identity mismatch."},
        {"no size", [](Vault &v) { v.header.erase("sizeBytes"); }, "Photograph vault metadata is incomplete."},
        {"text count", [](Vault &v) { v.header["chunkCount"] = str("3"); }, "Photograph vault metadata is incomplete."},
        {"missing chunk", [](Vault &v) { v.chunks.pop_back(); }, "Missing photograph chunks: 2/3"},
        {"chunks 0, 2, 3", [](Vault &v) { v.chunks[1]["index"] = Json{{"integerValue", "3"}}; },
         "Photograph chunk order is incorrect."},
        {"short text",
         [](Vault &v) {
             std::string d = v.chunks[2]["data"]["stringValue"];
             v.chunks[2]["data"]["stringValue"] = d.substr(0, d.size() - 1);
         },
         "Photograph encoded length mismatch."},
        {"size", [](Vault &v) { v.header["sizeBytes"] = Json{{"integerValue", "7"}}; },
         "Photograph byte count mismatch."},
        {"status", [](Vault &v) { v.headerStatus = 500; }, "Photo vault lookup failed: HTTP 500"},
    };
    for (const Case &c : cases) {
        vault = vaultOf(bytes, 3);
        c.spoil(vault);
        EXPECT_EQ(load(), QString::fromLatin1(c.error)) << c.what;
    }
    // A name that climbs out of its directory is refused as a file name.
    EXPECT_EQ(load("photos/.."), QStringLiteral("Invalid photograph filename."));
    auth.token.clear();
    // With a user but no token the token message is given. Once the user is gone too, the
    // TEST-only message is the one returned.
    EXPECT_EQ(load(), QStringLiteral("Authentication token unavailable."));
    auth.user.reset();
    EXPECT_EQ(load(), QStringLiteral("Audit photo viewing is TEST-only."));
}

TEST_F(ServiceTest, AMissingRecordFallsBackToTheGeneralVaultReader)
{
    const QByteArray bytes("\xFF\xD8 fallback photo");
    // The record lookup answers 404, and the fallback lists the chunks of the same record id; the
    // single chunk here carries the whole encoded photo.
    http.setHandler([&](const HttpRequest &r) {
        const QString path = r.url.path();
        // The general reader lists the chunks of the same record id.
        if (path.endsWith(QLatin1String("/P__IMG_1.jpg/chunks"))) {
            const Json docs = Json::array({Json{{"name", "c0"}, {"fields", chunk(0, bytes.toBase64())}}});
            return jsonResponse(200, Json{{"documents", docs}});
        }
        return jsonResponse(404, Json::object());
    });
    EXPECT_EQ(await(service.loadAuditVaultPhoto(QStringLiteral("ws"), QStringLiteral("P"),
                                                QStringLiteral("IMG 1.jpg"))),
              bytes);
    // When the chunk listing also answers 404, the error reports the lookup's status.
    http.setHandler([](const HttpRequest &) { return jsonResponse(404, Json::object()); });
    EXPECT_EQ(errorOf([&] {
                  await(service.loadAuditVaultPhoto(QStringLiteral("ws"), QStringLiteral("P"), QStringLiteral("x.jpg")));
              }),
              QStringLiteral("Photo vault lookup failed: HTTP 404"));
}
