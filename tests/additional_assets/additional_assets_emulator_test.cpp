// The guarded save against the real database emulator: peer values of every
// type survive, a save based on an overtaken revision is refused and loses
// nothing, and an editor's saves follow one another on their revisions.
#include "additional_assets/logic/additional_asset_service.h"
#include "additional_assets/logic/asset_values.h"
#include "additional_assets/views/additional_assets_panel.h"
#include "additional_assets/views/inline_asset_editor.h"

#include "answer_dropping_http_client.h"
#include "emulator_env.h"
#include "hooked_http_client.h"
#include "signed_in_desk.h"

#include "common/error.h"
#include "common/preferences.h"
#include "live/client/fake_auth_client.h"
#include "live/client/firestore_client.h"
#include "net/network_http_client.h"
#include "test_support.h"

#include <QLineEdit>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Wraps a plain string in the typed-value shape the database's REST encoding uses, so expectations
// compare directly with raw stored fields.
Json str(const char *s)
{
    return Json{{"stringValue", s}};
}

// A history entry written by another client, with every kind of value.
const Json kPeerEntry = Json::parse(R"({"mapValue":{"fields":{
    "atIso":{"stringValue":"2025-03-05T10:00:00Z"},
    "type":{"stringValue":"created"},
    "at":{"timestampValue":"2025-03-05T10:00:00.123456Z"},
    "where":{"geoPointValue":{"latitude":-33.9,"longitude":18.4}},
    "by":{"referenceValue":"projects/PROJECT/databases/(default)/documents/users/u1"},
    "sig":{"bytesValue":"AAECAw=="},
    "accuracy":{"doubleValue":4.25},
    "whole":{"doubleValue":3},
    "count":{"integerValue":"2"},
    "ok":{"booleanValue":true},
    "nothing":{"nullValue":null}}}})");

// Each test gets a fresh document under a unique workspace code. The document is seeded with typed
// values such as a timestamp, a geo point, bytes and a whole-number double. Any value a save loses
// or retypes therefore shows up when the document is read back raw. SetUp skips the test, rather
// than failing it, when either emulator is not configured or cannot be started.
class AdditionalAssetsEmulatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env = emulatorEnv();
        if (env.firestoreHost.isEmpty())
            OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the database emulator"), env.firestoreSkip);
        // The database client reads FIRESTORE_EMULATOR_HOST to reach the emulator; TearDown unsets
        // it so later tests do not inherit the setting.
        qputenv("FIRESTORE_EMULATOR_HOST", env.firestoreHost.toUtf8());
        owner.user = AuthUser{QStringLiteral("owner"), false};
        owner.token = QStringLiteral("owner"); // the emulator's rule-bypassing token
        // The FirestoreClient built below takes its project id from these preferences, so the id
        // must be stored before the service exists.
        await(prefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), env.project));
        // The service goes as a user signed in through the identity emulator,
        // under the rules; the owner token only seeds and reads back.
        if (!desk.start(http, env))
            OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the identity emulator"), env.authSkip);
        await(desk.identity()->signInAnonymously()); // the service never signs anyone in itself
        // Built only after the anonymous sign-in above, so the service's requests carry the
        // signed-in user's token and go through the rules.
        service = std::make_shared<AdditionalAssetService>(std::make_shared<FirestoreClient>(http, desk.auth(), &prefs));
        // A unique code per test keeps documents left by earlier tests in the shared emulator out
        // of each listing.
        code = uniqueCode();
        // The reference value in the peer entry names a placeholder project. It is rewritten
        // through the dumped text to name the emulator's project, and every expectation compares
        // against this rewritten copy.
        QString entry = QString::fromStdString(kPeerEntry.dump());
        entry.replace(QStringLiteral("PROJECT"), env.project);
        peerEntry = Json::parse(entry.toStdString());
        // The seed mixes fields the service edits (version, history) with fields it never edits
        // (createdAt, location, photoPaths), so tests can check both kinds after a save.
        seeded = Json{{"id", str("a1")},
                      {"parentPinId", str("P1")},
                      {"name", str("Hydrant")},
                      {"assetType", str("Valve")},
                      {"modelTypes", Json{{"arrayValue", Json{{"values", Json::array({str("A"), str("B")})}}}}},
                      {"functionalityStatus", str("Working")},
                      {"photoPaths", Json{{"arrayValue", Json{{"values", Json::array({str("IMG_1.jpg")})}}}}},
                      {"history", Json{{"arrayValue", Json{{"values", Json::array({peerEntry})}}}}},
                      {"version", Json{{"integerValue", "1"}}},
                      {"createdAt", Json{{"timestampValue", "2025-03-05T10:00:00.123456Z"}}},
                      {"location", Json{{"geoPointValue", Json{{"latitude", -33.9}, {"longitude", 18.4}}}}}};
        // Written with the owner token, as another client would write it, before any listing.
        writeRaw(seeded);
    }
    void TearDown() override { qunsetenv("FIRESTORE_EMULATOR_HOST"); }

    QString docPath() const { return QStringLiteral("workspaces/") + code + QStringLiteral("/pins/P1/auditAssets/a1"); }

    // Another client's write of typed fields (all of them, or those in the mask).
    void writeRaw(const Json &fields, const QStringList &mask = {})
    {
        QueryItems query;
        // Each mask entry becomes one updateMask.fieldPaths parameter, so only those fields are
        // replaced; with no mask, the PATCH replaces the document's whole field set.
        for (const QString &f : mask)
            query.emplace_back(QStringLiteral("updateMask.fieldPaths"), f);
        HttpRequest r;
        r.method = "PATCH";
        r.url = FirestoreClient::documentUrl(env.project, docPath(), query);
        r.addHeader("Authorization", "Bearer owner");
        r.addHeader("Content-Type", "application/json");
        r.body = QByteArray::fromStdString(Json{{"fields", fields}}.dump());
        const HttpResponse response = await(http.send(r));
        // ASSERT_EQ inside a void helper ends only this helper on failure; the calling test
        // carries on.
        ASSERT_EQ(response.status, 200) << response.body.toStdString();
    }
    // Returns the whole document, including updateTime, which tests compare with the revision the
    // service reports.
    Json readRaw()
    {
        HttpRequest r;
        r.url = FirestoreClient::documentUrl(env.project, docPath());
        r.addHeader("Authorization", "Bearer owner");
        const HttpResponse response = await(http.send(r));
        EXPECT_EQ(response.status, 200);
        return Json::parse(response.body.toStdString());
    }
    // Lists through the service as the signed-in user. If nothing is listed, it returns a default
    // asset so the caller fails on its expectations instead of reading past an empty vector.
    AdditionalAsset listOne()
    {
        auto assets = await(service->listAssets(code.toLower(), QStringLiteral("P1")));
        EXPECT_EQ(assets.size(), 1u);
        return assets.empty() ? AdditionalAsset() : assets.front();
    }

    EmulatorEnv env;
    NetworkHttpClient http;
    // Wraps the same network client; only the lost-answer test sends through it, via a service of
    // its own.
    AnswerDroppingHttpClient dropping{http};
    // Besides the token comment above, this client is the auth of the service in the merge test,
    // which therefore writes as the owner, not as the signed-in user.
    FakeAuthClient owner;
    SignedInDesk desk;
    Preferences prefs;
    std::shared_ptr<AdditionalAssetService> service;
    QString code;
    Json peerEntry;
    Json seeded;
};

} // namespace

TEST_F(AdditionalAssetsEmulatorTest, TwoSavesInARowKeepEveryPeerValue)
{
    const AdditionalAsset listed = listOne();
    EXPECT_EQ(listed.id(), QStringLiteral("a1"));
    // The guarded save is conditioned on this revision, so an empty one would leave nothing to
    // guard on.
    ASSERT_FALSE(listed.revision().isEmpty());

    // Edits start from the decoded plain values. The raw fields passed alongside give the service
    // the stored typed form of every field the edit leaves alone.
    Json first = listed.values;
    first["note"] = "Leaking";
    // The appended entry's lat is a JSON double and must reach the store as a doubleValue, as
    // checked at the end.
    first["history"].push_back(Json{{"type", "edited"}, {"lat", -33.91}});
    first["version"] = 2;
    const SavedAsset one = await(service->saveGuardedAsset(code, QStringLiteral("P1"), first, listed.revision(),
                                                           listed.rawFields));
    EXPECT_NE(one.revision, listed.revision());

    // The second save uses the revision the first returned.
    Json second = first;
    second["surface"] = "Grass";
    second["version"] = 3;
    // The second save's originals are the listing's raw fields overlaid with what the first save
    // sent. For example, note and history take the first save's typed values, so the baseline
    // matches what the document holds after the first save.
    Json originals = listed.rawFields;
    for (auto it = one.sentFields.begin(); it != one.sentFields.end(); ++it)
        originals[it.key()] = it.value();
    const SavedAsset two = await(service->saveGuardedAsset(code, QStringLiteral("P1"), second, one.revision,
                                                           originals));
    EXPECT_NE(two.revision, one.revision);

    const Json fields = readRaw()["fields"];
    const Json &history = fields["history"]["arrayValue"]["values"];
    ASSERT_EQ(history.size(), 2u);
    // The peer entry must come back unchanged, including the bytes, reference, geo point and the
    // double written as 3, after two rounds of decoding and re-encoding.
    EXPECT_EQ(history[0], peerEntry) << history[0].dump();
    EXPECT_EQ(history[1]["mapValue"]["fields"]["lat"], Json::parse(R"({"doubleValue":-33.91})"));
    // These are fields neither save set; each must equal its seeded typed value, not a re-encoding
    // of its decoded form.
    for (const char *untouched : {"createdAt", "location", "photoPaths", "parentPinId", "id", "modelTypes",
                                  "functionalityStatus", "name"})
        EXPECT_EQ(fields[untouched], seeded[untouched]) << untouched;
    EXPECT_EQ(fields["note"], str("Leaking"));
    EXPECT_EQ(fields["surface"], str("Grass"));
    // Set as the JSON number 3, version is stored as an integerValue string, not as a double.
    EXPECT_EQ(fields["version"], Json::parse(R"({"integerValue":"3"})"));
}

TEST_F(AdditionalAssetsEmulatorTest, ASaveOnAnOvertakenRevisionIsRefusedAndLosesNothing)
{
    const AdditionalAsset listed = listOne();
    // The masked write changes only note, which moves the document past listed.revision() and
    // leaves history as seeded.
    writeRaw(Json{{"note", str("Written by a field user")}}, {QStringLiteral("note")});
    Json edit = listed.values;
    edit["note"] = "Manager's note";
    QString message;
    // If the save succeeds, message stays empty and the expectation below fails; only an Error
    // with this exact text passes.
    try {
        await(service->saveGuardedAsset(code, QStringLiteral("P1"), edit, listed.revision(), listed.rawFields));
    } catch (const Error &e) {
        message = e.message();
    }
    EXPECT_EQ(message, QStringLiteral("Someone else changed this asset in the cloud while you edited it. The cloud "
                                      "record was not overwritten. Refresh and reconcile before retrying."));
    const Json fields = readRaw()["fields"];
    // The other client's note survives, and history still holds only the seeded peer entry, so the
    // refused save wrote nothing.
    EXPECT_EQ(fields["note"], str("Written by a field user"));
    EXPECT_EQ(fields["history"]["arrayValue"]["values"], Json::array({peerEntry}));
}

// Another client changes a field the save does not touch after the listing:
// the save lands on the new revision and that field survives.
TEST_F(AdditionalAssetsEmulatorTest, ASaveOnAnOvertakenRevisionKeepsTheOtherClientsFields)
{
    const AdditionalAsset listed = listOne();
    // The other client touches only surface and photoPaths, fields the edit leaves alone, whereas
    // in the refused case both sides wrote note.
    writeRaw(Json{{"surface", str("Gravel")}, {"photoPaths", Json{{"arrayValue", Json{{"values",
              Json::array({str("IMG_1.jpg"), str("IMG_2.jpg")})}}}}}},
             {QStringLiteral("surface"), QStringLiteral("photoPaths")});
    Json edit = listed.values;
    edit["note"] = "Manager's note";
    edit["history"].push_back(Json{{"type", "edited"}});
    edit["version"] = 2;
    const SavedAsset saved =
        await(service->saveGuardedAsset(code, QStringLiteral("P1"), edit, listed.revision(), listed.rawFields));
    const Json document = readRaw();
    // The reported revision must equal the stored updateTime, so the next guarded save can be
    // conditioned on it.
    EXPECT_EQ(saved.revision, QString::fromStdString(document["updateTime"].get<std::string>()));
    const Json fields = document["fields"];
    EXPECT_EQ(fields["surface"], str("Gravel"));
    // Two photos means the save did not write back the one-entry array it listed.
    EXPECT_EQ(fields["photoPaths"]["arrayValue"]["values"].size(), 2u);
    EXPECT_EQ(fields["note"], str("Manager's note"));
    // Two entries: the seeded peer entry plus the one this edit appended.
    EXPECT_EQ(fields["history"]["arrayValue"]["values"].size(), 2u);
    EXPECT_EQ(fields["version"], Json::parse(R"({"integerValue":"2"})"));
    for (const char *untouched : {"createdAt", "location", "modelTypes", "name"})
        EXPECT_EQ(fields[untouched], seeded[untouched]) << untouched;
}

// Through the panel and its editor: two edits saved one after the other,
// then an editor opened again on the same asset, all accepted.
TEST_F(AdditionalAssetsEmulatorTest, ThePanelsEditorSavesAgainAfterItsOwnSave)
{
    AdditionalAssetsPanelServices services;
    services.service = service;
    // A 10 ms save delay keeps each debounced save quick enough for the waits below.
    services.saveDelayMs = 10;
    services.tasks = &ostrel::test::testTaskRunner();
    ManagerAdditionalAuditPanel panel(code, QStringLiteral("P1"), PinPanelColors{}, services);
    // Waits for the panel's first listing to finish before any row is touched.
    ASSERT_TRUE(waitUntil([&] { return panel.listingCount() == 1 && !panel.loading(); }));
    ASSERT_EQ(panel.rows().size(), 1);
    panel.rows()[0]->click();
    InlineAssetEditorModel *model = panel.openEditor()->model();
    model->setText(QStringLiteral("note"), QStringLiteral("First"));
    ASSERT_TRUE(waitUntil([&] { return model->status() == QLatin1String("Sync confirmed"); }));
    model->setText(QStringLiteral("assetType"), QStringLiteral("Pump"));
    // Version starts at the seeded 1 and each accepted save adds one, so 3 means both edits were
    // saved separately.
    ASSERT_TRUE(waitUntil([&] { return model->version() == 3 && !model->saving(); }));
    EXPECT_EQ(model->status(), QStringLiteral("Sync confirmed"));

    // Closing and reopening builds a fresh editor from the panel's copy; version 3 shows the copy
    // followed the editor's saves.
    panel.rows()[0]->click();
    panel.rows()[0]->click();
    InlineAssetEditorModel *again = panel.openEditor()->model();
    EXPECT_EQ(again->version(), 3);
    again->chooseFunctionality(QStringLiteral("Not Working"));
    ASSERT_TRUE(waitUntil([&] { return again->version() == 4 && !again->saving(); }));
    EXPECT_EQ(again->status(), QStringLiteral("Sync confirmed"));

    const Json fields = readRaw()["fields"];
    const Json &history = fields["history"]["arrayValue"]["values"];
    // Four entries: the peer entry plus one per save (note, asset type, functionality).
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0], peerEntry);
    EXPECT_EQ(fields["functionalityStatus"], str("Not Working"));
    EXPECT_EQ(fields["assetType"], str("Pump"));
    EXPECT_EQ(fields["modelTypes"], seeded["modelTypes"]);
    EXPECT_EQ(fields["location"], seeded["location"]);
    EXPECT_EQ(fields["version"], Json::parse(R"({"integerValue":"4"})"));
    // decodeValue turns the typed history entry back into plain JSON, so its summary and change
    // list can be compared as text.
    const Json last = additional_assets::decodeValue(history[3]);
    EXPECT_EQ(last["summary"], "1 field change");
    EXPECT_EQ(last["source"], "ostrel_manager_desktop");
    EXPECT_EQ(last["changes"][0], Json::parse(R"({"field":"Functionality","before":"Working","after":"Not Working"})"));
}

// A device changes the surface after the listing; the editor's first save
// lands on the device's revision. The editor then holds the device's value:
// typing over the value it showed before stops the save (the device's value
// stays), and an edit made after the merge names the device's value as
// "before".
TEST_F(AdditionalAssetsEmulatorTest, AfterAMergedSaveTheEditorHoldsTheDevicesValues)
{
    for (const bool typedDuringTheSave : {true, false}) {
        SCOPED_TRACE(typedDuringTheSave ? "typed during the save" : "typed after the save");
        writeRaw(Json{{"surface", str("Tar")}}, {QStringLiteral("surface")});
        HookedHttpClient hooked(http);
        AdditionalAssetsPanelServices services;
        // The hooked client sees every request and answer of this service. The service
        // authenticates as the owner rather than as the signed-in user.
        services.service = std::make_shared<AdditionalAssetService>(std::make_shared<FirestoreClient>(hooked, &owner, &prefs));
        services.saveDelayMs = 10;
        services.tasks = &ostrel::test::testTaskRunner();
        ManagerAdditionalAuditPanel panel(code, QStringLiteral("P1"), PinPanelColors{}, services);
        ASSERT_TRUE(waitUntil([&] { return panel.listingCount() == 1 && !panel.loading(); }));
        panel.rows()[0]->click();
        InlineAssetEditor *editor = panel.openEditor();
        InlineAssetEditorModel *model = editor->model();
        ASSERT_EQ(model->text(QStringLiteral("surface")), QStringLiteral("Tar"));

        // Written after the listing, so the editor's revision is overtaken before its first save.
        writeRaw(Json{{"surface", str("Sand")}}, {QStringLiteral("surface")}); // the device
        bool refused = false;
        // Runs after each answer. The first commit answered with anything but 200 marks the
        // refusal. In the first pass it also types Clay over the Tar the editor showed, while the
        // save is still running.
        hooked.after = [&](HttpRequest request, HttpResponse response) -> QCoro::Task<> {
            if (!refused && request.url.path().endsWith(QLatin1String(":commit")) && response.status != 200) {
                refused = true;
                if (typedDuringTheSave)
                    model->setText(QStringLiteral("surface"), QStringLiteral("Clay"));
            }
            co_return;
        };
        // Versions are compared relative to the start, because the second pass begins on whatever
        // version the first pass reached.
        const qint64 start = model->version();
        const QString note = typedDuringTheSave ? QStringLiteral("First") : QStringLiteral("Second");
        model->setText(QStringLiteral("note"), note);
        if (typedDuringTheSave) {
            ASSERT_TRUE(waitUntil([&] { return model->blocked() && !model->saving(); }));
            EXPECT_TRUE(refused);
            EXPECT_EQ(model->status(),
                      QStringLiteral("Save stopped: someone else changed this asset in the cloud while you edited it. "
                                     "Your entered text is still displayed. Do not close this Asset until reconciled."));
            // The note from the save in progress is stored, while the Clay typed during it is not:
            // surface keeps the device's Sand.
            const Json fields = readRaw()["fields"];
            EXPECT_EQ(fields["surface"], str("Sand"));
            EXPECT_EQ(fields["note"], str("First"));
            // Skips the after-save checks; the next pass starts from this document state.
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return model->version() == start + 1 && !model->saving(); }))
            << model->status().toStdString();
        // A refused first commit followed by a confirmed save at version start+1 shows the save
        // landed on the device's revision.
        EXPECT_TRUE(refused);
        EXPECT_EQ(model->status(), QStringLiteral("Sync confirmed"));
        EXPECT_EQ(model->text(QStringLiteral("surface")), QStringLiteral("Sand"));
        // The line edit itself shows Sand, not only the model's text.
        EXPECT_EQ(editor->lineEdit(QStringLiteral("surface"))->text(), QStringLiteral("Sand"));

        model->setText(QStringLiteral("surface"), QStringLiteral("Clay"));
        ASSERT_TRUE(waitUntil([&] { return model->version() == start + 2 && !model->saving(); }));
        EXPECT_EQ(model->status(), QStringLiteral("Sync confirmed"));
        const Json fields = readRaw()["fields"];
        EXPECT_EQ(fields["surface"], str("Clay"));
        const Json &history = fields["history"]["arrayValue"]["values"];
        const Json last = additional_assets::decodeValue(history[history.size() - 1]);
        // The new change names Sand as before, the device's value, not Tar, the value the editor
        // first showed.
        EXPECT_EQ(last["changes"][0], Json::parse(R"({"field":"Surface","before":"Sand","after":"Clay"})"));
    }
}

// A save that landed but whose answer was lost, or that the transport sent
// again only to be refused because the first one landed: the save is the
// manager's own, not someone else's change.
TEST_F(AdditionalAssetsEmulatorTest, ASaveWhoseAnswerIsLostIsKnownAsItsOwn)
{
    using Loss = AnswerDroppingHttpClient::Loss;
    // Same signed-in auth as the fixture's service, but sent through the dropping client, so only
    // this service's commits can lose their answers.
    auto dropped = std::make_shared<AdditionalAssetService>(std::make_shared<FirestoreClient>(dropping, desk.auth(), &prefs));
    // Starts at the seeded version 1; each pass stores the next number.
    int version = 1;
    for (const Loss loss : {Loss::answerLost, Loss::resentByTransport}) {
        SCOPED_TRACE(loss == Loss::answerLost ? "answer lost" : "resent");
        // Each pass lists again, so it saves on the revision the previous pass left.
        const AdditionalAsset listed = listOne();
        Json edit = listed.values;
        edit["note"] = loss == Loss::answerLost ? "First note" : "Second note";
        edit["version"] = ++version;
        // Only commit requests are affected, so any reads the service makes afterwards get their
        // answers.
        dropping.loss = [loss](const HttpRequest &r) {
            return r.url.path().endsWith(QLatin1String(":commit")) ? loss : Loss::none;
        };
        const SavedAsset saved =
            await(dropped->saveGuardedAsset(code, QStringLiteral("P1"), edit, listed.revision(), listed.rawFields));
        // Cleared before the raw read so no later request in this pass is affected.
        dropping.loss = nullptr;
        const Json document = readRaw();
        // Even with its answer lost, the save reports the stored updateTime as its revision.
        EXPECT_EQ(saved.revision, QString::fromStdString(document["updateTime"].get<std::string>()));
        EXPECT_EQ(document["fields"]["note"], str(edit["note"].get<std::string>().c_str()));
        // History is unchanged because the edit appended nothing, so it shows the save did not
        // land a second time.
        EXPECT_EQ(document["fields"]["history"]["arrayValue"]["values"], Json::array({peerEntry}));
    }
    // One dropped answer per pass.
    EXPECT_EQ(dropping.lost, 2);
}
