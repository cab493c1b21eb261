// The manager's pin commands against the real database emulator (and the
// real identity emulator when it runs): creating a live pin, pushing edits
// that leave unchanged live values alone, deleting a pin with its photo-vault
// records, pins whose ids cannot stand in a path, and a refresh that lands
// while an edit is on its way.
#include "../live/answer_dropping_http_client.h"
#include "../live/emulator_env.h"
#include "../live/hooked_http_client.h"
#include "../live/live_sync_fakes.h"
#include "../live/seed_documents.h"
#include "../send/send_fakes.h"

#include "pins/logic/manager_pin_commands.h"

#include "live/sync/live_pin_commands.h"
#include "live/sync/live_workspace_sync.h"

#include "host/plugins/credential_store.h"
#include "host/plugins/identity_service.h"
#include "host/plugins/identity_auth_client.h"
#include "net/network_http_client.h"
#include "live/client/firestore_codec.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Answers the three pin questions from preset fields and records each question asked, prefixed
// with its kind. A test can then check which dialogs appeared, in what order, and what they said.
class ScriptedPinDialogs : public PinCommandDialogs
{
public:
    bool create = true;
    // The edit answer is optional, so a test can give no answer at all as well as yes or no.
    std::optional<bool> push = true;
    bool remove = true;
    QStringList asked;
    std::optional<LiveEditQuestion> editQuestion;

    QCoro::Task<bool> confirmCreateLivePin(CreateLivePinQuestion q) override
    {
        asked << QStringLiteral("create:") + q.intro;
        co_return create;
    }
    QCoro::Task<std::optional<bool>> confirmLivePinEdit(LiveEditQuestion q) override
    {
        asked << QStringLiteral("push:") + q.intro;
        // The whole last edit question is kept so a test can compare its change lines.
        editQuestion = q;
        co_return push;
    }
    QCoro::Task<bool> confirmDeletePin(DeletePinQuestion q) override
    {
        asked << QStringLiteral("delete:") + q.text;
        co_return remove;
    }
};

// Builds a Valve-type pin at the given spot with the given description. The colour defaults to
// 2196F3, which change lines name Blue, and the pin is linked to file F1 named Layer One; the
// create test expects F1 as the live fileId.
WorkspaceAsset pin(const QString &id, const QString &name, double lat, double lng, const QString &description = {},
                   const QString &colour = QStringLiteral("2196F3"))
{
    WorkspaceAsset::Fields f;
    f.id = id;
    f.name = name;
    f.type = QStringLiteral("Valve");
    f.lat = lat;
    f.lng = lng;
    f.description = description;
    f.colorHex = colour;
    f.fileIds = {QStringLiteral("F1")};
    f.fileNames = {QStringLiteral("Layer One")};
    return WorkspaceAsset(f);
}

class PinCommandsEmulatorTest : public ::testing::Test
{
protected:
    // Skips without the database emulator. The desk client signs in through the identity emulator
    // when that runs, and otherwise falls back to the owner's fixed token. The client is built
    // over the hooked and dropping wrappers so a test can act between requests or lose answers.
    void SetUp() override
    {
        env = emulatorEnv();
        if (env.firestoreHost.isEmpty())
            OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the database emulator"), env.firestoreSkip);
        // Points the Firestore clients at the emulator. TearDown unsets this and the other two
        // variables, so a later test sees only what it sets itself.
        qputenv("FIRESTORE_EMULATOR_HOST", env.firestoreHost.toUtf8());
        project = env.project;
        owner.user = AuthUser{QStringLiteral("owner"), false};
        owner.token = QStringLiteral("owner");
        // The seeder uses the network client directly with the owner's token. Its writes bypass
        // the hooks, so a hook can write through it without calling itself.
        seeder = std::make_unique<FirestoreClient>(http, &owner, &prefs);
        AuthClient *deskAuth = &owner;
        // Without the identity emulator the fixed token proves neither sign-in nor the rules.
        if (env.authHost.isEmpty())
            OSTREL_FAIL_IF_PEERS_REQUIRED(QStringLiteral("the identity emulator"), env.authSkip);
        // With the identity emulator, a real sign-in replaces the fixed token as the desk client's
        // identity.
        if (!env.authHost.isEmpty()) {
            qputenv("FIREBASE_AUTH_EMULATOR_HOST", env.authHost.toUtf8());
            qputenv("OSTREL_FIREBASE_API_KEY", "fake-api-key");
            identity = std::make_unique<IdentityService>(http, credentials);
            identityAuth = std::make_unique<IdentityAuthClient>(*identity);
            deskAuth = identityAuth.get();
        }
        // The project id is stored in preferences before the desk client and commands are made.
        await(prefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), project));
        client = std::make_shared<FirestoreClient>(hooked, deskAuth, &prefs);
        // The live commands get a fixed clock text, so written timestamps are the same on every
        // run.
        live = std::make_shared<LivePinCommands>(client, [] { return QStringLiteral("2026-01-02T03:04:05.000Z"); });
        dialogs = std::make_shared<ScriptedPinDialogs>();
        // The code names the workspace path that ws() builds. The loops below take a new one per
        // case so earlier cases leave nothing under the current path.
        code = uniqueCode();
    }
    void TearDown() override
    {
        // Hooks and loss rules capture the test's locals by reference. Clearing them here keeps a
        // later request from calling into a finished test.
        hooked.after = nullptr;
        dropping.loss = nullptr;
        qunsetenv("FIRESTORE_EMULATOR_HOST");
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        qunsetenv("OSTREL_FIREBASE_API_KEY");
    }

    // A live workspace selected in the shell, holding `assets`.
    void loadLive(QList<WorkspaceAsset> assets)
    {
        // Loads live workspace w under the current code and selects it. The commands are made
        // without a sync object.
        h.load({workspace("w", "Live", std::move(assets), code)}, "w");
        commands = std::make_unique<ManagerPinCommands>(*h.state, live, dialogs, nullptr);
    }
    void loadLocal(QList<WorkspaceAsset> assets)
    {
        // A local_import workspace with no live code.
        h.load({workspace("w", "Local", std::move(assets), std::nullopt, QStringLiteral("local_import"))}, "w");
        commands = std::make_unique<ManagerPinCommands>(*h.state, live, dialogs, nullptr);
    }

    // The live workspace refreshed into the shell, its one pin as the
    // refresh stored it.
    WorkspaceAsset loadRefreshed()
    {
        // The workspace starts empty. A refresh through a new sync object then fills it, so the
        // returned pin holds what the refresh read from live and the commands know the sync.
        loadLive({});
        auto syncDialogs = std::make_shared<FakeLiveSyncDialogs>();
        auto *sync = new LiveWorkspaceSync(*h.state, {client, syncDialogs, std::make_shared<FakeClock>()});
        commands = std::make_unique<ManagerPinCommands>(*h.state, live, dialogs, sync);
        await(sync->syncCurrentFirestoreWorkspace(false, false));
        // Callers seed exactly one pin before using this.
        EXPECT_EQ(ids().size(), 1);
        return record().assets().value(0);
    }
    // Writes a document from JSON text through the seeder, so the hooks never see it.
    void seed(const QString &path, const char *json) { await(seeder->firestorePutDocument(Json::parse(json), path, project)); }
    void seedMany(const std::vector<std::pair<QString, Json>> &docs)
    {
        // seedDocuments returns an empty text on success and otherwise a description of what
        // failed.
        const QString failed = seedDocuments(*seeder, project, docs);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    QString ws() const { return QStringLiteral("workspaces/") + code; }
    // Plain values of a document, read through the seeder.
    Json fields(const QString &path) { return await(seeder->readFirestoreDocumentData(path, project)); }
    Json raw(const QString &path)
    {
        // Typed values of a document: the fields map of the raw document, or an empty object when
        // the document is missing. This lets a test check that timestamps and geo points keep
        // their types.
        const Json doc = await(seeder->readFirestoreDocument(path, project));
        return doc.is_object() && doc.contains("fields") ? doc["fields"] : Json::object();
    }
    WorkspaceRecord record() const { return *h.record(QStringLiteral("w")); }
    // Ids of the local pins of workspace w, in stored order.
    QStringList ids() const
    {
        QStringList out;
        for (const auto &a : record().assets())
            out << a.id();
        return out;
    }

    EmulatorEnv env;
    NetworkHttpClient http;
    // Requests of the desk client go through hooked, then dropping, then the real network client.
    AnswerDroppingHttpClient dropping{http};
    HookedHttpClient hooked{dropping};
    FakeAuthClient owner;
    MemoryCredentialStore credentials;
    std::unique_ptr<IdentityService> identity;
    std::unique_ptr<IdentityAuthClient> identityAuth;
    Preferences prefs;
    std::unique_ptr<FirestoreClient> seeder;
    std::shared_ptr<FirestoreClient> client;
    std::shared_ptr<LivePinCommands> live;
    std::shared_ptr<ScriptedPinDialogs> dialogs;
    // Holds the shell state, its toasts and stored list, which the commands act on.
    ShellHarness h;
    std::unique_ptr<ManagerPinCommands> commands;
    QString project;
    QString code;
};

TEST_F(PinCommandsEmulatorTest, CreateWritesTheLivePinAndNeverReplacesOne)
{
    loadLive({});
    const WorkspaceAsset created =
        pin(QStringLiteral("manager_1700000000000001"), QStringLiteral(" Valve 9 "), -33.9248681, 18.4240551,
            QStringLiteral("Title: Valve 9\nAsset Type: Gate\nModel: X200\nWork status: Done\nWork note: oil it"),
            QStringLiteral("#ff5722"));
    // The scripted create question answers yes by default, so the pin goes both locally and live.
    await(commands->createAssetFromManager(created));

    EXPECT_EQ(ids(), QStringList({created.id()}));
    EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager-created pin added to live workspace."));
    EXPECT_EQ(h.toaster.messages,
              QStringList({"New pin created in live workspace. Refresh the Work Device to confirm."}));
    const Json d = fields(ws() + "/pins/" + created.id());
    EXPECT_EQ(d["id"], created.id().toStdString());
    EXPECT_EQ(d["title"], "Valve 9");
    // The colour #ff5722 is written without # and in upper case.
    EXPECT_EQ(d["colorHex"], "FF5722");
    EXPECT_EQ(d["workStatus"], "Done");
    // The description's Work note lands in notes and its Model in auditInfo.modelType.
    EXPECT_EQ(d["notes"], "oil it");
    EXPECT_EQ(d["fileId"], "F1");
    EXPECT_EQ(d["editCount"], 0);
    EXPECT_EQ(d["auditInfo"]["modelType"], "X200");
    // The description has no audit note, so auditInfo.note is written as null.
    EXPECT_TRUE(d["auditInfo"]["note"].is_null());
    EXPECT_EQ(d["history"][0]["type"], "manager_create");
    EXPECT_DOUBLE_EQ(d["lat"].get<double>(), -33.9248681);
    // The live document has exactly 35 top-level fields, so a field added or dropped changes this
    // count.
    EXPECT_EQ(d.size(), 35u);

    // Creating the same id again fails and leaves the live pin alone.
    seed(ws() + "/pins/" + created.id(), R"({"title":"Someone else's"})");
    // A document already under the id makes a second create throw instead of overwriting it.
    EXPECT_THROW(await(live->createAssetInLiveWorkspace(created, code)), Error);
    EXPECT_EQ(fields(ws() + "/pins/" + created.id())["title"], "Someone else's");
}

TEST_F(PinCommandsEmulatorTest, ALivePinWrittenBetweenTheCheckAndTheWriteIsNotReplaced)
{
    loadLive({});
    const WorkspaceAsset created = pin(QStringLiteral("manager_42"), QStringLiteral("Race"), 1.5, 2.5);
    const QString path = ws() + "/pins/manager_42";
    bool seeded = false;
    // Runs after the create's GET of the pin path, that is after its existence check, and writes a
    // pin there before the create writes. The flag limits this to the first such GET.
    hooked.after = [&](HttpRequest request, HttpResponse) -> QCoro::Task<> {
        if (!seeded && request.method == "GET" && request.url.path().endsWith(QStringLiteral("/pins/manager_42"))) {
            seeded = true;
            auto put = seeder->firestorePutDocument(Json::parse(R"({"title":"First"})"), path, project);
            co_await std::move(put);
        }
    };
    await(commands->createAssetFromManager(created));
    EXPECT_TRUE(seeded);
    // The create must not replace the pin written in between.
    EXPECT_EQ(fields(path)["title"], "First");
    // The local pin stays even though the live create failed.
    EXPECT_EQ(ids(), QStringList({"manager_42"})); // kept locally
    EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager-created pin saved locally, but live creation failed."));
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Pin saved locally, but live creation failed: Pin ID manager_42 "
                                                        "already exists in live workspace ")
                                             + code + QStringLiteral("."));
}

TEST_F(PinCommandsEmulatorTest, AColourOnlyEditLeavesEveryOtherLiveValueAsItWas)
{
    // The live pin was closed on a work device, has a note, audit photos and
    // typed values this program does not decode.
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":-33.9,"lng":18.4,"workStatus":"Done","status":"Done",
        "notes":"closed on site","workNote":"closed on site","colorHex":"2196F3","editCount":4,
        "auditInfo":{"assetType":"Gate","photoPaths":["a.jpg","b.jpg"],"assetHistory":[{"type":"x","score":2.5}]},
        "history":[{"type":"device_edit","n":1}, "not a map"]})");
    // A timestamp and a geo point put in by hand.
    {
        // Reads the typed fields and adds a timestamp inside the first history map and a geo
        // point, then writes the document back with the typed values passed along. The pin then
        // holds values that plain JSON cannot carry.
        Json doc = raw(ws() + "/pins/P1");
        doc["history"]["arrayValue"]["values"][0]["mapValue"]["fields"]["at"] =
            Json{{"timestampValue", "2025-05-05T10:00:00Z"}};
        doc["where"] = Json{{"geoPointValue", Json{{"latitude", 1.0}, {"longitude", 2.0}}}};
        await(seeder->firestorePutDocument(firestoreFieldsToPlain(doc), ws() + "/pins/P1", project, false, doc));
    }
    const WorkspaceAsset local = pin(QStringLiteral("P1"), QStringLiteral("Valve 1"), -33.9, 18.4,
                                     QStringLiteral("Title: Valve 1\nWork status: Open"), QStringLiteral("2196F3"));
    loadLive({local});
    const WorkspaceAsset red = local.copyWith({.colorHex = QStringLiteral("F44336")});
    // The edit changes only the colour. Status, notes, audit photos, odd history entries and typed
    // values must all stay as the device left them.
    await(commands->saveEditedAssetDraft(red));

    // The question lists only the colour line, because nothing else differs between the local
    // copies.
    EXPECT_EQ(dialogs->editQuestion->changeLines, QStringList({"| Pin colour: \"Blue\" -> \"Red\""}));
    EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager edit pushed to live workspace."));
    EXPECT_EQ(h.toaster.messages.last(),
              QStringLiteral("Manager edit pushed to live workspace. Refresh the work device to confirm."));
    const Json d = fields(ws() + "/pins/P1");
    EXPECT_EQ(d["colorHex"], "F44336");
    // The colour goes to pinColor as well as colorHex.
    EXPECT_EQ(d["pinColor"], "F44336");
    EXPECT_EQ(d["workStatus"], "Done");
    EXPECT_EQ(d["status"], "Done");
    EXPECT_EQ(d["notes"], "closed on site");
    EXPECT_EQ(d["auditInfo"]["photoPaths"], Json::parse(R"(["a.jpg","b.jpg"])"));
    EXPECT_EQ(d["auditInfo"]["assetHistory"].size(), 1u);
    // The live editCount goes from 4 to 5.
    EXPECT_EQ(d["editCount"], 5);
    EXPECT_EQ(d["managerSourceLocalPinId"], "P1");
    // History holds three entries: the device's map, the text entry and the manager's new entry.
    ASSERT_EQ(d["history"].size(), 3u); // the map and the text entries kept, the new one added
    EXPECT_EQ(d["history"][1], "not a map");
    EXPECT_EQ(d["history"][2]["summary"], "1 pin field change");
    EXPECT_EQ(d["history"][2]["changes"][0], "Pin colour: \"Blue\" -> \"Red\"");
    // The typed read shows the timestamp, the double inside assetHistory and the geo point
    // survived the push with their types.
    const Json typed = raw(ws() + "/pins/P1");
    EXPECT_TRUE(typed["history"]["arrayValue"]["values"][0]["mapValue"]["fields"]["at"].contains("timestampValue"));
    EXPECT_TRUE(typed["auditInfo"]["mapValue"]["fields"]["assetHistory"]["arrayValue"]["values"][0]["mapValue"]
                     ["fields"]["score"]
                         .contains("doubleValue"));
    EXPECT_TRUE(typed["where"].contains("geoPointValue"));
}

TEST_F(PinCommandsEmulatorTest, TextAndStatusEditsGoToThePinAndTheMainAssetHistory)
{
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":-33.9,"lng":18.4,"workStatus":"Open",
        "auditInfo":{"surface":"Grass","keep":"me"}})");
    const WorkspaceAsset local = pin(QStringLiteral("P1"), QStringLiteral("Valve 1"), -33.9, 18.4,
                                     QStringLiteral("Title: Valve 1\nSurface: Grass\nWork status: Open"));
    // The live pin already has auditInfo.keep, which the manager's copy knows nothing about.
    loadLive({local});
    const WorkspaceAsset edited = local.copyWith(
        {.description = QStringLiteral("Title: Valve 1\nSurface: Tar\nSpecification: 40mm\nWork status: Done"),
         .issueOpen = false});
    // The edit changes Surface, adds Specification and changes Work status.
    await(commands->saveEditedAssetDraft(edited));

    const Json d = fields(ws() + "/pins/P1");
    EXPECT_EQ(d["workStatus"], "Done");
    EXPECT_EQ(d["auditInfo"]["surface"], "Tar");
    EXPECT_EQ(d["auditInfo"]["specification"], "40mm");
    // Specification is also written as the one-item nozzles list.
    EXPECT_EQ(d["auditInfo"]["nozzles"], Json::parse(R"(["40mm"])"));
    // A live audit value the edit does not touch stays.
    EXPECT_EQ(d["auditInfo"]["keep"], "me");
    // Surface and Specification count as the two main asset changes in auditInfo.assetHistory,
    // while Work status is the single pin field change in history.
    EXPECT_EQ(d["auditInfo"]["assetHistory"][0]["summary"], "2 Main Asset field changes");
    EXPECT_EQ(d["history"][0]["summary"], "1 pin field change");
    EXPECT_EQ(d["history"][0]["changes"][0], "Work status: \"Open\" -> \"Done\"");
    EXPECT_EQ(d["editCount"], 1);
    EXPECT_EQ(record().assets()[0].description(), edited.description());
}

// A work device writes the pin after the manager's push read it: the device's
// values survive; the edit is applied on top when it sets none of them, and
// stops (kept locally, nothing written live) when it does.
TEST_F(PinCommandsEmulatorTest, ADeviceWriteBetweenTheReadAndTheWriteSurvivesThePush)
{
    struct Case {
        const char *name;
        const char *deviceWrite; // fields the device sets
        bool applied;
    };
    // The first case's device sets fields the edit leaves alone, so it is applied. The second
    // case's device sets the title the edit changes, so it is not.
    const Case cases[] = {
        {"other fields", R"({"workStatus":"Done","status":"Done","notes":"fixed on site",
            "history":[{"type":"device_edit"}]})", true},
        {"the same field", R"({"title":"Valve by device","name":"Valve by device"})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        code = uniqueCode();
        // Each case seeds the same starting pin under a new workspace path.
        seed(ws() + "/pins/P1", R"({"title":"Valve 1","name":"Valve 1","lat":1,"lng":2,"workStatus":"Open",
            "status":"Open","notes":"","history":[],"editCount":0})");
        const WorkspaceAsset local = pin(QStringLiteral("P1"), QStringLiteral("Valve 1"), 1, 2);
        loadLive({local});
        const Json device = Json::parse(c.deviceWrite);
        bool written = false;
        // After the push's GET of P1, the device patch lands before the push writes.
        hooked.after = [&](HttpRequest request, HttpResponse) -> QCoro::Task<> {
            if (!written && request.method == "GET" && request.url.path().endsWith(QLatin1String("/pins/P1"))) {
                written = true;
                auto write = seeder->firestorePatchDocumentFields(device, ws() + "/pins/P1", project);
                co_await std::move(write);
            }
        };
        // The edit changes only the name, which goes to title and name.
        await(commands->saveEditedAssetDraft(local.copyWith({.name = QStringLiteral("Valve 1b")})));
        hooked.after = nullptr;
        ASSERT_TRUE(written);

        const Json d = fields(ws() + "/pins/P1");
        EXPECT_EQ(record().assets()[0].name(), QStringLiteral("Valve 1b")); // kept locally either way
        if (c.applied) {
            // The device's status, notes and history stay. The manager's title is written, its
            // history entry goes after the device's, and editCount, untouched by the device, goes
            // from 0 to 1.
            EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager edit pushed to live workspace."));
            EXPECT_EQ(d["title"], "Valve 1b");
            EXPECT_EQ(d["workStatus"], "Done");
            EXPECT_EQ(d["notes"], "fixed on site");
            ASSERT_EQ(d["history"].size(), 2u);
            EXPECT_EQ(d["history"][0]["type"], "device_edit");
            EXPECT_EQ(d["history"][1]["type"], "manager_edit");
            EXPECT_EQ(d["editCount"], 1);
        } else {
            // The conflict message names the fields the device changed; the live pin keeps the
            // device's title and gets no history entry or count.
            EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager edit saved locally, but live push failed."));
            EXPECT_TRUE(h.toaster.messages.last().contains(QStringLiteral("by someone else (title, name)")))
                << h.toaster.messages.last().toStdString();
            EXPECT_EQ(d["title"], "Valve by device");
            EXPECT_EQ(d["editCount"], 0);
            EXPECT_TRUE(d["history"].empty());
        }
    }
}

// A work device writes the pin after the manager's last refresh, before the
// push reads it: a value the manager changes must still be the one the edit
// started from, else nothing is written; the device's other values are kept.
TEST_F(PinCommandsEmulatorTest, ADeviceWriteSinceTheLastRefreshIsNeverOverwrittenUnseen)
{
    struct Case {
        const char *name;
        const char *deviceWrite;
        bool applied;
    };
    // The device's write comes after the refresh but before the push reads the pin. A check made
    // only against the value read at push time would see no change here.
    const Case cases[] = {
        {"the same field", R"({"title":"Valve by device","name":"Valve by device"})", false},
        {"another field", R"({"workStatus":"Done","status":"Done","notes":"fixed on site"})", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        code = uniqueCode();
        seed(ws(), R"({"name":"Live"})");
        seed(ws() + "/pins/P1", R"({"title":"Valve 1","name":"Valve 1","lat":1,"lng":2,"workStatus":"Open",
            "status":"Open","notes":"","history":[],"editCount":0})");
        // The refresh gives the manager a known starting value for each field.
        const WorkspaceAsset refreshed = loadRefreshed();

        await(seeder->firestorePatchDocumentFields(Json::parse(c.deviceWrite), ws() + "/pins/P1", project));
        await(commands->saveEditedAssetDraft(refreshed.copyWith({.name = QStringLiteral("Valve 1b")})));

        const Json d = fields(ws() + "/pins/P1");
        EXPECT_EQ(record().assets()[0].name(), QStringLiteral("Valve 1b")); // kept locally either way
        if (!c.applied) {
            EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager edit saved locally, but live push failed."));
            EXPECT_EQ(h.toaster.messages.last(),
                      QStringLiteral("Local edit saved, but live push failed: Pin P1 was changed in live workspace ")
                          + code + QStringLiteral(" by someone else (title, name) while you edited it. Your edit is "
                                                  "kept on this computer; nothing was written live. Refresh the "
                                                  "workspace and edit again."));
            EXPECT_EQ(d["title"], "Valve by device");
            EXPECT_EQ(d["editCount"], 0);
            EXPECT_TRUE(d["history"].empty());
            continue;
        }
        // A device change to a field the edit leaves alone is kept beside the manager's new title.
        EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager edit pushed to live workspace."));
        EXPECT_EQ(d["title"], "Valve 1b");
        EXPECT_EQ(d["workStatus"], "Done");
        EXPECT_EQ(d["notes"], "fixed on site");
        ASSERT_EQ(d["history"].size(), 1u);
        EXPECT_EQ(d["history"][0]["changes"][0], "Title: \"Valve 1\" -> \"Valve 1b\"");

        // The manager's own pushed value is what the next edit starts from,
        // refreshed or not.
        await(commands->saveEditedAssetDraft(record().assets()[0].copyWith({.name = QStringLiteral("Valve 1c")})));
        // No refresh came between, yet the live title Valve 1b, written by the manager itself, is
        // not taken for a device change.
        EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager edit pushed to live workspace."));
        const Json again = fields(ws() + "/pins/P1");
        EXPECT_EQ(again["title"], "Valve 1c");
        // The second history entry starts from the manager's own pushed title.
        EXPECT_EQ(again["history"][1]["changes"][0], "Title: \"Valve 1b\" -> \"Valve 1c\"");
    }
}

// The history tells the value the write really replaced, also where the
// manager's copy showed another one (a status the local copy never held).
TEST_F(PinCommandsEmulatorTest, TheHistoryNamesTheLiveValueTheEditReplaced)
{
    seed(ws(), R"({"name":"Live"})");
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":1,"lng":2,"workStatus":"Done","status":"Done"})");
    const WorkspaceAsset refreshed = loadRefreshed();
    // The refreshed description has no work status, so the editor shows the default Open although
    // live holds Done.
    ASSERT_EQ(managerEditFields(refreshed).value(QStringLiteral("Work status")), QStringLiteral("Open"));
    // Appends a Work status line to the refreshed description, so the edit changes it to Closed.
    await(commands->saveEditedAssetDraft(refreshed.copyWith(
        {.description = refreshed.description() + QStringLiteral("\nWork status: Closed")})));
    EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager edit pushed to live workspace."));
    const Json d = fields(ws() + "/pins/P1");
    EXPECT_EQ(d["workStatus"], "Closed");
    // History names Done, the live value the write replaced, not the Open the editor showed.
    EXPECT_EQ(d["history"][0]["changes"][0], "Work status: \"Done\" -> \"Closed\"");
}

// A device writes the pin between the delete's lookup and the delete: the
// pin, its photo-vault records and their chunks all stay, and the manager
// is told why.
TEST_F(PinCommandsEmulatorTest, ADeleteOfAPinADeviceChangedMeanwhileDeletesNothing)
{
    // The pin has one photo-vault record with one chunk, all of which a delete would remove.
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":1,"lng":2})");
    const QString record1 = ws() + "/photo_vault/P1__a.jpg";
    seed(record1, R"({"pinId":"P1","chunkCount":1})");
    seed(record1 + "/chunks/0000", R"({"index":0,"data":"AAAA"})");
    loadLive({pin(QStringLiteral("P1"), QStringLiteral("Valve 1"), 1, 2)});
    bool written = false;
    // After the delete's GET of P1, the device adds a note before the delete runs.
    hooked.after = [&](HttpRequest request, HttpResponse) -> QCoro::Task<> {
        if (!written && request.method == "GET" && request.url.path().endsWith(QLatin1String("/pins/P1"))) {
            written = true;
            auto write = seeder->firestorePatchDocumentFields(Json::parse(R"({"notes":"urgent: leaking"})"),
                                                              ws() + "/pins/P1", project);
            co_await std::move(write);
        }
    };
    await(commands->deleteAssetFromManager(record().assets()[0]));
    hooked.after = nullptr;
    ASSERT_TRUE(written);

    // The local pin stays because the live delete stopped.
    EXPECT_EQ(ids(), QStringList({"P1"}));
    EXPECT_EQ(h.toaster.messages.last(),
              QStringLiteral("Delete stopped safely. The local pin was kept: Pin P1 was changed in live workspace ")
                  + code + QStringLiteral(" by someone else since it was read. Nothing was deleted. Refresh the "
                                          "workspace and delete it again if it should still go."));
    // The device's note, the vault record and its chunk are all still there.
    EXPECT_EQ(fields(ws() + "/pins/P1")["notes"], "urgent: leaking");
    EXPECT_FALSE(fields(record1).empty());
    EXPECT_EQ(await(seeder->firestoreListDocuments(record1 + "/chunks", 500, project)).size(), 1u);
}

// The same when the device wrote before the delete looked the pin up, after
// the manager's last refresh: the manager never saw that note.
TEST_F(PinCommandsEmulatorTest, ADeleteOfAPinChangedSinceTheLastRefreshDeletesNothing)
{
    seed(ws(), R"({"name":"Live"})");
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":1,"lng":2})");
    const WorkspaceAsset refreshed = loadRefreshed();
    // The device writes after the refresh but before the delete looks the pin up.
    await(seeder->firestorePatchDocumentFields(Json::parse(R"({"notes":"urgent: leaking"})"), ws() + "/pins/P1",
                                               project));
    await(commands->deleteAssetFromManager(refreshed));
    EXPECT_EQ(ids(), QStringList({"P1"}));
    // The message differs from the previous test's: here the change was made before this
    // computer's last refresh, not after the delete read the pin.
    EXPECT_EQ(h.toaster.messages.last(),
              QStringLiteral("Delete stopped safely. The local pin was kept: Pin P1 was changed in live workspace ")
                  + code + QStringLiteral(" since this computer last refreshed it. Nothing was deleted. Refresh the "
                                          "workspace, check the pin and delete it again if it should still go."));
    EXPECT_EQ(fields(ws() + "/pins/P1")["notes"], "urgent: leaking");

    // Refreshed, the same delete goes through.
    const WorkspaceAsset again = loadRefreshed();
    await(commands->deleteAssetFromManager(again));
    EXPECT_TRUE(ids().isEmpty());
    EXPECT_TRUE(fields(ws() + "/pins/P1").empty());
}

TEST_F(PinCommandsEmulatorTest, AFailedPushKeepsTheLocalEditAndSaysSo)
{
    // The live history is a plain text instead of a list. The push is expected to fail on this pin
    // and leave its title unchanged.
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":1,"lng":2,"history":"broken"})");
    const WorkspaceAsset local = pin(QStringLiteral("P1"), QStringLiteral("Valve 1"), 1, 2);
    loadLive({local});
    await(commands->saveEditedAssetDraft(local.copyWith({.name = QStringLiteral("Valve 1b")})));
    // The local edit stays even though nothing went live.
    EXPECT_EQ(record().assets()[0].name(), QStringLiteral("Valve 1b"));
    EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager edit saved locally, but live push failed."));
    EXPECT_TRUE(h.toaster.messages.last().startsWith(QStringLiteral("Local edit saved, but live push failed: ")));
    EXPECT_EQ(fields(ws() + "/pins/P1")["title"], "Valve 1");
}

TEST_F(PinCommandsEmulatorTest, DeleteRemovesVaultRecordsAndChunksThenThePin)
{
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":1,"lng":2})");
    // Two records belong to P1 and one to P2. Each gets two chunks.
    for (const char *record : {"P1__a.jpg", "P1__b.jpg", "P2__c.jpg"}) {
        const QString path = ws() + "/photo_vault/" + QString::fromLatin1(record);
        const QString owner = QString::fromLatin1(record).section(QStringLiteral("__"), 0, 0);
        // pinId is written with a leading space, yet both P1 records are still deleted below while
        // P2's stays.
        await(seeder->firestorePutDocument(Json{{"pinId", (QStringLiteral(" ") + owner).toStdString()}, {"chunkCount", 2}},
                                           path, project));
        seed(path + "/chunks/0000", R"({"index":0,"data":"AAAA"})");
        seed(path + "/chunks/0001", R"({"index":1,"data":"BBBB"})");
    }
    loadLive({pin(QStringLiteral("P1"), QStringLiteral("Valve 1"), 1, 2), pin(QStringLiteral("P2"), QStringLiteral("Valve 2"), 3, 4)});
    await(commands->deleteAssetFromManager(record().assets()[0]));

    EXPECT_EQ(ids(), QStringList({"P2"}));
    EXPECT_EQ(record().syncStatus(), QStringLiteral("Pin deleted from Manager and live workspace."));
    // A progress toast comes first, then the result with the count of P1's two records.
    EXPECT_EQ(h.toaster.messages,
              QStringList({"Deleting pin from live workspace...",
                           "Pin deleted from Manager and live workspace with 2 photo-vault records."}));
    EXPECT_TRUE(fields(ws() + "/pins/P1").empty());
    // The chunks of a deleted record go too, not just the record.
    EXPECT_TRUE(await(seeder->firestoreListDocuments(ws() + "/photo_vault/P1__a.jpg/chunks", 500, project)).empty());
    EXPECT_TRUE(fields(ws() + "/photo_vault/P1__b.jpg").empty());
    // P2's record keeps both its chunks.
    EXPECT_EQ(await(seeder->firestoreListDocuments(ws() + "/photo_vault/P2__c.jpg/chunks", 500, project)).size(), 2u);
}

TEST_F(PinCommandsEmulatorTest, DeleteThatCannotMatchTheLivePinKeepsTheLocalPin)
{
    // No live pin P9 exists, so the delete has nothing to match against.
    loadLive({pin(QStringLiteral("P9"), QStringLiteral("Nowhere"), 1, 2)});
    await(commands->deleteAssetFromManager(record().assets()[0]));
    EXPECT_EQ(ids(), QStringList({"P9"}));
    EXPECT_EQ(h.toaster.messages.last(),
              QStringLiteral("Delete stopped safely. The local pin was kept: The selected pin could not be matched "
                             "safely to a live Firestore pin. Nothing was deleted."));
}

TEST_F(PinCommandsEmulatorTest, APinKeptLocalInALiveWorkspaceSurvivesARefreshAndCanBeDeletedLocally)
{
    seed(ws(), R"({"name":"Live"})");
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":1,"lng":2})");
    loadLive({});
    auto syncDialogs = std::make_shared<FakeLiveSyncDialogs>();
    auto *sync = new LiveWorkspaceSync(*h.state, {client, syncDialogs, std::make_shared<FakeClock>()});
    commands = std::make_unique<ManagerPinCommands>(*h.state, live, dialogs, sync);
    // The create question is answered no, so the pin stays only in the local workspace.
    dialogs->create = false;
    const WorkspaceAsset kept = pin(QStringLiteral("manager_7"), QStringLiteral("Local"), 1, 2);
    await(commands->createAssetFromManager(kept));
    EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager-created pin saved locally only."));
    EXPECT_TRUE(fields(ws() + "/pins/manager_7").empty());
    // A refresh keeps the local-only pin beside the live pin P1.
    await(sync->syncCurrentFirestoreWorkspace(false, false));
    EXPECT_EQ(ids(), QStringList({"P1", "manager_7"}));
    // The pin is not live, so the delete removes it locally and touches nothing live.
    await(commands->deleteAssetFromManager(kept));
    EXPECT_EQ(ids(), QStringList({"P1"}));
    EXPECT_EQ(record().syncStatus(), QStringLiteral("Pin deleted from local Manager workspace."));
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Pin deleted from this Manager workspace."));
}

TEST_F(PinCommandsEmulatorTest, AnIdThatCannotStandInAPathIsReachedByTheMatchOnly)
{
    // Created under its safe id; pushed and deleted through the position rule.
    const WorkspaceAsset odd = pin(QStringLiteral("pins/../X"), QStringLiteral("Odd"), 5.25, 6.5);
    await(live->createAssetInLiveWorkspace(odd, code));
    // Each slash becomes an underscore, so pins/../X is stored as pins_.._X.
    EXPECT_EQ(fields(ws() + "/pins/pins_.._X")["title"], "Odd");

    QStringList paths;
    // Collects the decoded path of every request the desk client sends.
    hooked.after = [&](HttpRequest request, HttpResponse) -> QCoro::Task<> {
        paths << QUrl::fromPercentEncoding(request.url.path(QUrl::FullyEncoded).toUtf8());
        co_return;
    };
    // The push reaches pins_.._X only by matching the pin, because its raw id is no usable path.
    await(live->pushEditedAssetToLiveWorkspace({QStringLiteral("Work status: \"Open\" -> \"Done\"")},
                                               odd.copyWith({.description = QStringLiteral("Work status: Done")}), code, odd));
    EXPECT_EQ(fields(ws() + "/pins/pins_.._X")["workStatus"], "Done");
    // No request path reaches into a nested pins collection built from the raw id.
    for (const QString &p : paths)
        EXPECT_FALSE(p.contains(QStringLiteral("/pins/pins/"))) << p.toStdString();
    // The delete's lookup resolves the same stored id.
    EXPECT_EQ(await(live->resolveLivePinIdForDelete(odd, project, code)), QStringLiteral("pins_.._X"));

    // Without a match the push stops with the message and writes nothing.
    const WorkspaceAsset stray = pin(QStringLiteral("a/b"), QStringLiteral("Stray"), 9, 9);
    try {
        await(live->pushEditedAssetToLiveWorkspace({}, stray, code, stray));
        ADD_FAILURE() << "pushed";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Pin a/b was not found in live workspace ")));
    }
}

TEST_F(PinCommandsEmulatorTest, ARefreshDuringAnEditSurvivesTheEditsSaves)
{
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":1,"lng":2})");
    const WorkspaceAsset local = pin(QStringLiteral("P1"), QStringLiteral("Valve 1"), 1, 2);
    loadLive({local});
    // While the push is on the wire, a refresh brings another pin.
    bool refreshed = false;
    // After the push's commit request, the workspace is replaced with one holding an extra pin P2,
    // as a refresh landing mid-push would do.
    hooked.after = [&](HttpRequest request, HttpResponse) -> QCoro::Task<> {
        if (!refreshed && request.url.path().endsWith(QLatin1String(":commit"))) {
            refreshed = true;
            const WorkspaceRecord now = record();
            QList<WorkspaceAsset> assets = now.assets().toList();
            assets.append(pin(QStringLiteral("P2"), QStringLiteral("From live"), 3, 4));
            h.state->replaceWorkspace(now.copyWith({.assets = assets}));
        }
        co_return;
    };
    // The edit changes only P1's name.
    await(commands->saveEditedAssetDraft(local.copyWith({.name = QStringLiteral("Valve 1b")})));
    EXPECT_TRUE(refreshed);
    // Both the refresh's P2 and the edit's new name survive, so the edit's save applies it to the
    // workspace as it is then, not to the copy taken before the push.
    EXPECT_EQ(ids(), QStringList({"P1", "P2"}));
    EXPECT_EQ(record().assets()[0].name(), QStringLiteral("Valve 1b"));
    EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager edit pushed to live workspace."));
    // The stored list also holds P2, so the saved state includes the refresh.
    EXPECT_TRUE(h.storedList().contains(QStringLiteral("From live")));
}

TEST_F(PinCommandsEmulatorTest, ALocalEditGoesToTheOneLinkedLiveWorkspaceThatHoldsThePin)
{
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":1,"lng":2})");
    const WorkspaceAsset local = pin(QStringLiteral("P1"), QStringLiteral("Valve 1"), 1, 2);
    // The selected workspace w is local and holds P1, while l is linked to the live code with no
    // local pins.
    h.load({workspace("w", "Local", {local}, std::nullopt, QStringLiteral("local_import")),
            workspace("l", "Linked", {}, code)},
           "w");
    auto syncDialogs = std::make_shared<FakeLiveSyncDialogs>();
    auto *sync = new LiveWorkspaceSync(*h.state, {client, syncDialogs, std::make_shared<FakeClock>()});
    commands = std::make_unique<ManagerPinCommands>(*h.state, live, dialogs, sync);
    await(commands->saveEditedAssetDraft(local.copyWith({.name = QStringLiteral("Valve 1c")})));
    // Only the push question is asked, and it names the linked live workspace.
    EXPECT_EQ(dialogs->asked, QStringList({QStringLiteral("push:You are about to update this pin inside live workspace ")
                                           + code + QStringLiteral(".")}));
    EXPECT_EQ(fields(ws() + "/pins/P1")["title"], "Valve 1c");
    // The local workspace's status says saved locally, while the toast names the live workspace
    // the edit went to.
    EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager edit saved locally."));
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Manager edit pushed to live workspace ") + code
                                             + QStringLiteral(". Refresh the work device to confirm."));
}

// Answers for the live database as the rules or the network would when they
// refuse this desk: 403, or no answer at all.
class RefusingHttpClient : public HttpClient
{
public:
    // Wraps another client and passes requests to it unless told to refuse.
    explicit RefusingHttpClient(HttpClient &inner) : m_inner(inner) {}
    // Zero passes every request through.
    int refuseWith = 0; // an HTTP status, or -1 for a lost connection

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        // A negative value throws before anything is sent, as a dropped connection would.
        if (refuseWith < 0)
            throw Error(QStringLiteral("Connection refused"));
        if (refuseWith > 0) {
            // A positive value answers with only that status and no body.
            HttpResponse refused;
            refused.status = refuseWith;
            co_return refused;
        }
        // The request goes on to the wrapped client and its answer comes back unchanged.
        auto sent = m_inner.send(std::move(request));
        co_return co_await std::move(sent);
    }

private:
    HttpClient &m_inner;
};

TEST_F(PinCommandsEmulatorTest, AnEditWhoseLinkedWorkspaceCannotBeReadSaysWhyAndAsksForNoTarget)
{
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":1,"lng":2})");
    // The live pin exists, so only the lookup of the linked workspace can go wrong here.
    const WorkspaceAsset local = pin(QStringLiteral("P1"), QStringLiteral("Valve 1"), 1, 2);
    struct Case { int refuseWith; QString reason; };
    const Case cases[] = {
        {403, QStringLiteral("The live database refused permission (HTTP 403).")},
        {-1, QStringLiteral("The connection to the live database failed: Connection refused")},
    };
    for (const Case &c : cases) {
        // The refusing client is used only by the sync that looks up the linked workspace; the
        // live commands keep the working client.
        RefusingHttpClient refusing(http);
        auto refusedClient = std::make_shared<FirestoreClient>(refusing, &owner, &prefs);
        h.load({workspace("w", "Local", {local}, std::nullopt, QStringLiteral("local_import")),
                workspace("l", "Linked", {}, code)},
               "w");
        auto syncDialogs = std::make_shared<FakeLiveSyncDialogs>();
        auto *sync = new LiveWorkspaceSync(*h.state, {refusedClient, syncDialogs, std::make_shared<FakeClock>()});
        dialogs->asked.clear();
        commands = std::make_unique<ManagerPinCommands>(*h.state, live, dialogs, sync);
        // The refusal is switched on after construction, so only the save's lookups meet it.
        refusing.refuseWith = c.refuseWith;
        await(commands->saveEditedAssetDraft(local.copyWith({.name = QStringLiteral("Valve 1d")})));
        // Not "no live workspace holds it": no target question, nothing pushed.
        EXPECT_TRUE(dialogs->asked.isEmpty()) << dialogs->asked.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(syncDialogs->question.has_value());
        // The message gives the reason for each case, HTTP 403 or the thrown connection error.
        EXPECT_EQ(h.toaster.messages.last(),
                  QStringLiteral("Local edit saved, but the live workspace holding this pin could not be looked up: ")
                      + c.reason);
        // The local edit is kept and the live title stays.
        EXPECT_EQ(record().assets()[0].name(), QStringLiteral("Valve 1d"));
        EXPECT_EQ(fields(ws() + "/pins/P1")["title"], "Valve 1");
    }
}


// A value is written to two live fields (title and name, workStatus and
// status, ...). A device change to either one since the manager's last
// refresh stops the push, and the device's value stays.
TEST_F(PinCommandsEmulatorTest, ADeviceChangeToEitherFieldOfAPairedValueStopsThePush)
{
    struct Case {
        const char *name;
        const char *deviceWrite;
        std::function<WorkspaceAsset(const WorkspaceAsset &)> edit;
        const char *field; // as the conflict names it
        const char *path;  // where the device's value must still be
        const char *kept;
    };
    // Makes an edit that appends one description line, such as a work status.
    auto describe = [](const char *line) {
        return [line](const WorkspaceAsset &a) {
            return a.copyWith({.description = a.description() + QLatin1Char('\n') + QString::fromUtf8(line)});
        };
    };
    // In each case the device changes only the second field of a pair, while the manager's edit
    // sets the value both fields carry.
    const Case cases[] = {
        {"title/name", R"({"name":"Device name"})",
         [](const WorkspaceAsset &a) { return a.copyWith({.name = QStringLiteral("Valve 1b")}); }, "name", "name",
         R"("Device name")"},
        {"workStatus/status", R"({"status":"Done"})", describe("Work status: Closed"), "status", "status", R"("Done")"},
        {"notes/workNote", R"({"workNote":"device note"})", describe("Work note: manager note"), "workNote",
         "workNote", R"("device note")"},
        {"modelType/modelTypes", R"({"auditInfo":{"modelType":"A","modelTypes":["A","C"]}})",
         describe("Model/Type: B"), "auditInfo.modelTypes", "auditInfo", R"({"modelType":"A","modelTypes":["A","C"]})"},
        {"colour fields", R"({"pinColor":"4CAF50"})",
         [](const WorkspaceAsset &a) { return a.copyWith({.colorHex = QStringLiteral("F44336")}); }, "pinColor",
         "pinColor", R"("4CAF50")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        code = uniqueCode();
        seed(ws(), R"({"name":"Live"})");
        // Every paired field starts with the same value as its partner.
        seed(ws() + "/pins/P1", R"({"title":"Valve 1","name":"Valve 1","lat":1,"lng":2,"workStatus":"Open",
            "status":"Open","notes":"","workNote":"","colorHex":"2196F3","colourHex":"2196F3","pinColor":"2196F3",
            "auditInfo":{"modelType":"A","modelTypes":["A"]},"history":[],"editCount":0})");
        const WorkspaceAsset refreshed = loadRefreshed();
        // The device writes after the refresh, so the manager never saw its value.
        await(seeder->firestorePatchDocumentFields(Json::parse(c.deviceWrite), ws() + "/pins/P1", project));
        await(commands->saveEditedAssetDraft(c.edit(refreshed)));

        EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager edit saved locally, but live push failed."));
        EXPECT_TRUE(h.toaster.messages.last().contains(QStringLiteral("by someone else (")))
            << h.toaster.messages.last().toStdString();
        // The conflict message names the field the device changed.
        EXPECT_TRUE(h.toaster.messages.last().contains(QString::fromLatin1(c.field)))
            << h.toaster.messages.last().toStdString();
        const Json d = fields(ws() + "/pins/P1");
        // The device's value is still in the live pin, and no count or history was added.
        EXPECT_EQ(d[c.path], Json::parse(c.kept));
        EXPECT_EQ(d["editCount"], 0);
        EXPECT_TRUE(d["history"].empty());
    }
}

// A pin read from its own live document is written only through it: when a
// device deleted that document, a pin with the same name at the same spot
// (or an identical twin) is never edited or deleted in its place.
TEST_F(PinCommandsEmulatorTest, APinWhoseLiveDocumentIsGoneIsNeverMatchedToAnother)
{
    // The first run loads P1 by refreshing. The second builds local twins P1 and P2 that the
    // manager never read from live.
    for (const bool refreshedFirst : {true, false}) {
        SCOPED_TRACE(refreshedFirst ? "refreshed" : "never refreshed, a local twin");
        code = uniqueCode();
        seed(ws(), R"({"name":"Live"})");
        // P1 and P2 carry identical content, so only their ids tell them apart.
        const char *hydrant = R"({"title":"Hydrant","lat":1.5,"lng":2.5,"workStatus":"Open","history":[],"editCount":0})";
        seed(ws() + "/pins/P1", hydrant);
        seed(ws() + "/pins/P2", hydrant);
        WorkspaceAsset p1;
        if (refreshedFirst) {
            loadLive({});
            auto syncDialogs = std::make_shared<FakeLiveSyncDialogs>();
            auto *sync = new LiveWorkspaceSync(*h.state, {client, syncDialogs, std::make_shared<FakeClock>()});
            commands = std::make_unique<ManagerPinCommands>(*h.state, live, dialogs, sync);
            await(sync->syncCurrentFirestoreWorkspace(false, false));
            ASSERT_EQ(ids(), QStringList({"P1", "P2"}));
            p1 = record().assets()[0];
        } else {
            p1 = pin(QStringLiteral("P1"), QStringLiteral("Hydrant"), 1.5, 2.5);
            loadLive({p1, pin(QStringLiteral("P2"), QStringLiteral("Hydrant"), 1.5, 2.5)});
        }
        // Keeps P2's typed fields to prove below that P2 is never touched.
        const Json p2Before = raw(ws() + "/pins/P2");
        // A device deletes P1 after the manager loaded it.
        await(seeder->firestoreDeleteDocument(ws() + "/pins/P1", project)); // a device deletes P1

        await(commands->saveEditedAssetDraft(p1.copyWith({.name = QStringLiteral("Hydrant repaired")})));
        EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager edit saved locally, but live push failed."));
        // A refreshed pin is reported as deleted, while the never-refreshed one is reported as not
        // found.
        EXPECT_TRUE(h.toaster.messages.last().contains(
            refreshedFirst ? QStringLiteral("Pin P1 was deleted in live workspace ")
                           : QStringLiteral("Pin P1 was not found in live workspace ")))
            << h.toaster.messages.last().toStdString();
        EXPECT_EQ(record().assets()[0].name(), QStringLiteral("Hydrant repaired")); // the local edit is kept

        // The delete is also refused instead of falling back on the identical P2.
        await(commands->deleteAssetFromManager(record().assets()[0]));
        EXPECT_EQ(h.toaster.messages.last(),
                  QStringLiteral("Delete stopped safely. The local pin was kept: The selected pin could not be "
                                 "matched safely to a live Firestore pin. Nothing was deleted."));
        EXPECT_EQ(ids(), QStringList({"P1", "P2"}));
        // P2 is unchanged in every typed value.
        EXPECT_EQ(raw(ws() + "/pins/P2"), p2Before);
    }
}

// The answer of a write that landed is lost (the connection dies after the
// request went out), or the transport sends it again and the second send is
// refused because the first one landed: the write is known as the manager's
// own, and the manager is told it succeeded. Either way, and when the answer
// comes, the pin can be deleted right after the manager's own edit.
TEST_F(PinCommandsEmulatorTest, AWriteWhoseAnswerIsLostIsKnownAsItsOwn)
{
    using Loss = AnswerDroppingHttpClient::Loss;
    // Runs the edit and delete with answers intact, with the commit's answer lost, and with the
    // commit sent a second time.
    for (const Loss loss : {Loss::none, Loss::answerLost, Loss::resentByTransport}) {
        SCOPED_TRACE(loss == Loss::none ? "answered" : loss == Loss::answerLost ? "answer lost" : "resent");
        code = uniqueCode();
        seed(ws(), R"({"name":"Live"})");
        seed(ws() + "/pins/P1", R"({"title":"Valve 1","name":"Valve 1","lat":1,"lng":2,"workStatus":"Open",
            "history":[],"editCount":0})");
        seed(ws() + "/photo_vault/P1__a.jpg", R"({"pinId":"P1","chunkCount":1})");
        seed(ws() + "/photo_vault/P1__a.jpg/chunks/0000", R"({"index":0,"data":"AAAA"})");
        const WorkspaceAsset refreshed = loadRefreshed();
        // Only commit requests are affected; every other request is answered normally.
        dropping.loss = [loss](const HttpRequest &r) {
            return r.url.path().endsWith(QLatin1String(":commit")) ? loss : Loss::none;
        };

        await(commands->saveEditedAssetDraft(refreshed.copyWith({.name = QStringLiteral("Valve 1b")})));
        // In every case the manager is told the push succeeded.
        EXPECT_EQ(h.toaster.messages.last(),
                  QStringLiteral("Manager edit pushed to live workspace. Refresh the work device to confirm."));
        EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager edit pushed to live workspace."));
        const Json d = fields(ws() + "/pins/P1");
        EXPECT_EQ(d["title"], "Valve 1b");
        // editCount and history grew once, so the write landed once.
        EXPECT_EQ(d["editCount"], 1);
        EXPECT_EQ(d["history"].size(), 1u);

        // Deleted right after the manager's own edit, without a refresh.
        await(commands->deleteAssetFromManager(record().assets()[0]));
        // The delete right after the manager's own edit matches the pin without a refresh and
        // removes its one vault record.
        EXPECT_EQ(h.toaster.messages.last(),
                  QStringLiteral("Pin deleted from Manager and live workspace with 1 photo-vault record."));
        EXPECT_TRUE(ids().isEmpty());
        EXPECT_TRUE(fields(ws() + "/pins/P1").empty());
        EXPECT_TRUE(fields(ws() + "/photo_vault/P1__a.jpg").empty());
        // With loss switched on, two commit answers go missing across the edit and the delete.
        EXPECT_EQ(dropping.lost, loss == Loss::none ? 0 : 2);
        // Resets the counter and rule before the next case.
        dropping.lost = 0;
        dropping.loss = nullptr;
    }
}

// Pins whose ids hold a space, a letter outside ASCII or a colon are read
// and written under those ids, also when the title changes.
TEST_F(PinCommandsEmulatorTest, PinsWithUnusualIdsAreEditedAndDeletedUnderTheirIds)
{
    // Ids with a space, a non-ASCII letter and a colon.
    for (const QString &id : {QStringLiteral("pin 12"), QStringLiteral("Ventil-ä"), QStringLiteral("a:b")}) {
        SCOPED_TRACE(id.toStdString());
        code = uniqueCode();
        seed(ws(), R"({"name":"Live"})");
        seed(ws() + "/pins/" + id, R"({"title":"Old title","lat":1,"lng":2,"workStatus":"Open","history":[],
            "editCount":0})");
        for (const bool refreshedFirst : {false, true}) {
            // First edits from a local copy named as the live pin, then from a refresh, each time
            // changing the title.
            const WorkspaceAsset local = refreshedFirst ? loadRefreshed()
                                                        : pin(id, QStringLiteral("Old title"), 1, 2);
            if (!refreshedFirst)
                loadLive({local});
            const QString title = refreshedFirst ? QStringLiteral("Newer title") : QStringLiteral("New title");
            await(commands->saveEditedAssetDraft(local.copyWith({.name = title})));
            EXPECT_EQ(record().syncStatus(), QStringLiteral("Manager edit pushed to live workspace."))
                << h.toaster.messages.last().toStdString();
            // The live document is found under the unusual id itself.
            EXPECT_EQ(fields(ws() + "/pins/" + id)["title"], title.toStdString());
        }
        await(commands->deleteAssetFromManager(record().assets()[0]));
        // The delete also reaches the pin under its own id.
        EXPECT_TRUE(fields(ws() + "/pins/" + id).empty()) << h.toaster.messages.last().toStdString();
    }
}

// More photo-vault records than one commit holds: the pin and as many of
// its records as fit go together, the rest after it; another pin's records
// stay.
TEST_F(PinCommandsEmulatorTest, APinWithMoreVaultRecordsThanOneCommitHoldsIsDeleted)
{
    seed(ws(), R"({"name":"Live"})");
    std::vector<std::pair<QString, Json>> docs;
    docs.push_back({ws() + "/pins/P1", Json::parse(R"({"title":"Valve 1","lat":1,"lng":2})")});
    docs.push_back({ws() + "/pins/P2", Json::parse(R"({"title":"Valve 2","lat":3,"lng":4})")});
    // 520 records for P1, more than one commit holds, each with no chunks.
    for (int i = 0; i < 520; ++i)
        docs.push_back({ws() + QStringLiteral("/photo_vault/P1__%1.jpg").arg(i),
                        Json{{"pinId", "P1"}, {"chunkCount", 0}}});
    // One chunk under P1's first record, which must go with it.
    docs.push_back({ws() + "/photo_vault/P1__0.jpg/chunks/0000", Json::parse(R"({"index":0,"data":"AAAA"})")});
    // P2's record and chunk, which must stay.
    docs.push_back({ws() + "/photo_vault/P2__a.jpg", Json{{"pinId", "P2"}, {"chunkCount", 1}}});
    docs.push_back({ws() + "/photo_vault/P2__a.jpg/chunks/0000", Json::parse(R"({"index":0,"data":"BBBB"})")});
    seedMany(docs);
    const WorkspaceAsset p1 = pin(QStringLiteral("P1"), QStringLiteral("Valve 1"), 1, 2);
    loadLive({p1, pin(QStringLiteral("P2"), QStringLiteral("Valve 2"), 3, 4)});
    await(commands->deleteAssetFromManager(p1));

    // The count covers all 520 records, including those deleted after the pin.
    EXPECT_EQ(h.toaster.messages.last(),
              QStringLiteral("Pin deleted from Manager and live workspace with 520 photo-vault records."));
    EXPECT_EQ(ids(), QStringList({"P2"}));
    EXPECT_TRUE(fields(ws() + "/pins/P1").empty());
    // A listing of up to 500 documents finds only P2's record left.
    const auto records = await(seeder->firestoreListDocuments(ws() + "/photo_vault", 500, project));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(FirestoreClient::firestoreDocumentId(records[0]), QStringLiteral("P2__a.jpg"));
    EXPECT_TRUE(await(seeder->firestoreListDocuments(ws() + "/photo_vault/P1__0.jpg/chunks", 500, project)).empty());
    EXPECT_EQ(await(seeder->firestoreListDocuments(ws() + "/photo_vault/P2__a.jpg/chunks", 500, project)).size(), 1u);
}


// A pin sent from a local workspace and never refreshed: the live pin as the
// send wrote it is where the manager's edits start, so each editable value
// pushes, one edit after another.
TEST_F(PinCommandsEmulatorTest, EveryValueOfAPinSentFromALocalWorkspacePushes)
{
    seed(ws(), R"({"name":"Live"})");
    // Labelled values that describe() turns into the pin's description, one line each.
    QList<QPair<QString, QString>> entries{{QStringLiteral("Asset type"), QStringLiteral("Gate valve")},
                                           {QStringLiteral("Surface"), QStringLiteral("Grass")},
                                           {QStringLiteral("Work note"), QStringLiteral("check")},
                                           {QStringLiteral("Audit note"), QStringLiteral("ok")}};
    auto describe = [&entries] {
        QStringList lines;
        for (const auto &[label, value] : entries)
            lines << label + QStringLiteral(": ") + value;
        return lines.join(QLatin1Char('\n'));
    };
    WorkspaceAsset::Fields f;
    f.id = QStringLiteral("imported_1_0");
    f.name = QStringLiteral("Valve 7");
    f.type = QStringLiteral("Gate");
    f.lat = -33.91;
    f.lng = 18.42;
    f.description = describe();
    // Local workspace w carries the live code and is sent to the linked workspace l.
    h.load({workspace("w", "Local", {WorkspaceAsset(f)}, code, QStringLiteral("local_import")),
            workspace("l", "Linked", {}, code)},
           "w");
    auto *sync = new LiveWorkspaceSync(*h.state, {client, std::make_shared<FakeLiveSyncDialogs>(),
                                                  std::make_shared<FakeClock>()});
    auto *send = new SendToLive(*h.state, {client, std::make_shared<FakeSendDialogs>(),
                                           std::make_shared<FakeClock>(), sync});
    // Sends the local workspace to live; exactly one new pin must be written.
    const SendOutcome sent = await(send->uploadImportedWorkspaceToLive(record(), code, QString()));
    ASSERT_TRUE(sent.written) << sent.error.toStdString();
    ASSERT_EQ(sent.newPins, 1);
    // Selects w before the commands are made.
    await(h.state->selectWorkspace(QStringLiteral("w")));
    commands = std::make_unique<ManagerPinCommands>(*h.state, live, dialogs, sync);
    const auto livePins = await(seeder->firestoreListDocuments(ws() + "/pins", 500, project));
    ASSERT_EQ(livePins.size(), 1u);
    // The live pin's id is read from the listing instead of assumed to match the local id.
    const QString livePath = ws() + "/pins/" + FirestoreClient::firestoreDocumentId(livePins[0]);

    // Replaces the value of an existing label, or appends the label when it is new.
    auto setEntry = [&](const QString &label, const QString &value) {
        for (auto &entry : entries)
            if (entry.first == label) {
                entry.second = value;
                return;
            }
        entries.append({label, value});
    };
    struct Edit {
        const char *key;
        const char *value;
        const char *path;
    };
    // Each edit sets one editor value; path names the live field it must reach, with a dot meaning
    // a field inside auditInfo.
    const Edit edits[] = {
        {"Title", "Valve 7b", "title"},
        {"Asset type", "Butterfly", "auditInfo.assetType"},
        {"Surface", "Tar", "auditInfo.surface"},
        {"Model/Type", "X200", "auditInfo.modelType"},
        {"Specification", "40mm", "auditInfo.specification"},
        {"Automation response", "Yes", "auditInfo.respondsToAutomation"},
        {"Functionality", "Broken", "auditInfo.functionalityStatus"},
        {"Work status", "Done", "workStatus"},
        {"Work note", "fixed", "notes"},
        {"Audit note", "replaced", "auditInfo.note"},
        {"Pin colour", "F44336", "colorHex"},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.key);
        // Each edit starts from the local pin as the previous push left it, with no refresh in
        // between.
        const WorkspaceAsset before = record().assets()[0];
        const QString key = QString::fromLatin1(e.key);
        WorkspaceAsset after = before;
        // Title and colour are fields of the pin, and every other value is a line of the
        // description.
        if (key == QLatin1String("Title")) {
            after = before.copyWith({.name = QString::fromLatin1(e.value)});
        } else if (key == QLatin1String("Pin colour")) {
            after = before.copyWith({.colorHex = QString::fromLatin1(e.value)});
        } else {
            setEntry(key, QString::fromLatin1(e.value));
            after = before.copyWith({.description = describe()});
        }
        await(commands->saveEditedAssetDraft(after));
        EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Manager edit pushed to live workspace ") + code
                                                 + QStringLiteral(". Refresh the work device to confirm."))
            << h.toaster.messages.join(QLatin1Char('|')).toStdString();
        const Json d = fields(livePath);
        const QString path = QString::fromLatin1(e.path);
        // A dotted path is read from inside auditInfo, and any other path from the top level.
        const Json value = path.contains(QLatin1Char('.')) ? d["auditInfo"][path.section(QLatin1Char('.'), 1).toStdString()]
                                                           : d[path.toStdString()];
        EXPECT_EQ(value, Json(e.value)) << d.dump();
    }
}

} // namespace
