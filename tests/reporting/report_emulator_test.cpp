// Both reports' records and statistics built from a workspace pulled from
// the database emulator, with the additional assets read back from it the
// way the asset report reads them (signed in through the identity emulator
// when it runs).
#include "emulator_env.h"
#include "live_sync_fakes.h"
#include "report_fixtures.h"

#include "live/sync/live_workspace_sync.h"

#include "host/plugins/credential_store.h"
#include "host/plugins/identity_service.h"
#include "host/plugins/identity_auth_client.h"
#include "net/network_http_client.h"
#include "reporting/logic/additional_report_assets.h"
#include "reporting/logic/asset_report_stats.h"
#include "reporting/logic/operations_report_stats.h"
#include "reporting/logic/report_errors.h"
#include "live/client/firestore_client.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Each test seeds documents under a fresh workspace code, pulls that workspace through the live
// sync into a shell state, and reads its additional assets with the same loader the asset report
// uses.
class ReportEmulatorTest : public ::testing::Test
{
protected:
    // Skips when no database emulator is configured. Seeding always uses the owner's fixed token;
    // the client under test signs in through the identity emulator when one is configured, and
    // otherwise uses the same owner.
    void SetUp() override
    {
        env = emulatorEnv();
        if (env.firestoreHost.isEmpty())
            OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the database emulator"), env.firestoreSkip);
        // Points every Firestore client of this process at the emulator.
        qputenv("FIRESTORE_EMULATOR_HOST", env.firestoreHost.toUtf8());
        owner.user = AuthUser{QStringLiteral("owner"), false};
        owner.token = QStringLiteral("owner"); // the emulator's rule-bypassing token, for seeding
        seeder = std::make_unique<FirestoreClient>(http, &owner, &prefs);
        deskAuth = &owner;
        // Without the identity emulator the fixed token proves neither sign-in nor the rules.
        if (env.authHost.isEmpty())
            OSTREL_FAIL_IF_PEERS_REQUIRED(QStringLiteral("the identity emulator"), env.authSkip);
        // These variables point the identity service at the identity emulator and give it an API
        // key to send.
        if (!env.authHost.isEmpty()) {
            qputenv("FIREBASE_AUTH_EMULATOR_HOST", env.authHost.toUtf8());
            qputenv("OSTREL_FIREBASE_API_KEY", "fake-api-key");
            identity = std::make_unique<IdentityService>(http, credentials);
            identityAuth = std::make_unique<IdentityAuthClient>(*identity);
            deskAuth = identityAuth.get();
        }
        // The project id is stored before the client under test is built from the same
        // preferences.
        await(prefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), env.project));
        client = std::make_shared<FirestoreClient>(http, deskAuth, &prefs);
        // A fresh code keeps each test's documents apart from earlier runs in the shared emulator.
        code = uniqueCode();
    }
    // Deletes the sync built by pull, if any, and clears the variables so later tests do not reach
    // the emulator.
    void TearDown() override
    {
        delete m_sync;
        qunsetenv("FIRESTORE_EMULATOR_HOST");
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        qunsetenv("OSTREL_FIREBASE_API_KEY");
    }

    // Writes with the seeder's owner token, never the client under test.
    void seed(const QString &path, const Json &fields) { await(seeder->firestorePutDocument(fields, path, env.project)); }
    QString ws() const { return QStringLiteral("workspaces/") + code; }

    // Loads an empty shell, connects the live workspace by its code, and returns the state's
    // record whose remote id matches. If none matches it records a failure and returns an empty
    // record, so callers' size checks fail instead of crashing.
    WorkspaceRecord pull()
    {
        h.load({}, QString());
        m_sync = new LiveWorkspaceSync(*h.state, {client, std::make_shared<FakeLiveSyncDialogs>(),
                                                   std::make_shared<FakeClock>()});
        await(m_sync->connectLiveWorkspaceById(code));
        for (const auto &r : h.state->workspaces())
            if (r.remoteWorkspaceId() == code)
                return r;
        ADD_FAILURE() << "the live workspace was not pulled";
        return WorkspaceRecord();
    }

    // A separate client with the desk's auth and a 30-second limit reads the additional assets of
    // the given workspace's pins.
    std::vector<Json> loadAdditional(const WorkspaceRecord &workspace)
    {
        AdditionalReportAssetsLoader loader(std::make_shared<FirestoreClient>(http, deskAuth),
                                            {env.project, std::chrono::seconds(30)});
        return await(loader.load(workspace, workspace.assets().toList()));
    }

    EmulatorEnv env;
    NetworkHttpClient http;
    FakeAuthClient owner;
    AuthClient *deskAuth = nullptr;
    MemoryCredentialStore credentials;
    std::unique_ptr<IdentityService> identity;
    std::unique_ptr<IdentityAuthClient> identityAuth;
    Preferences prefs;
    std::unique_ptr<FirestoreClient> seeder;
    std::shared_ptr<FirestoreClient> client;
    ShellHarness h;
    // Owned here and deleted in TearDown; left null when pull is never called.
    LiveWorkspaceSync *m_sync = nullptr;
    QString code;
};

} // namespace

TEST_F(ReportEmulatorTest, RecordsAndStatisticsOfAPulledWorkspace)
{
    seed(ws(), Json{{"name", "Harbour Park"}});
    seed(ws() + "/files/F1", Json{{"name", "Layer One"}});
    seed(ws() + "/pins/P1", Json::parse(R"({"title":"Valve 1","lat":-33.91,"lng":18.42,"fileIds":["F1"],
        "workStatus":"in_progress","assignee":"Crew 7",
        "auditInfo":{"assetType":"Valve","surface":"Grass","functionalityStatus":"Not working","respondsToAutomation":"Yes"},
        "history":[{"type":"manager_edit","createdAtIso":"2025-06-01T10:00:00Z","summary":"Renamed"}],
        "createdAtIso":"2025-05-01T08:00:00Z"})"));
    seed(ws() + "/pins/P2", Json::parse(R"({"title":"Hydrant","lat":-33.92,"lng":18.43,"workStatus":"done"})"));
    // A1 carries a lower-cased workspace id and its parent pin; A2 has neither.
    Json box1 = Json::parse(R"({"name":"Box 1","version":1,"photoPaths":["photos/IMG 1.jpg"],
        "history":[{"type":"created","atIso":"2025-06-02T09:00:00Z"}],
        "functionalityStatus":"Good","respondsToAutomation":"no","parentPinId":"P1"})");
    box1["workspaceId"] = code.toLower().toStdString();
    seed(ws() + "/pins/P1/auditAssets/A1", box1);
    seed(ws() + "/pins/P1/auditAssets/A2", Json::parse(R"({"name":"Box 2","version":3.5,"history":[],"photoPaths":[]})"));

    const WorkspaceRecord workspace = pull();
    // Only the two pins; their audit assets are not workspace assets.
    ASSERT_EQ(workspace.assets().size(), 2);

    // The asset report: each pin's record followed by its additional assets'.
    const std::vector<Json> additional = loadAdditional(workspace);
    ASSERT_EQ(additional.size(), 2);
    EXPECT_EQ(additional[0]["id"], "A1");
    // A2 was seeded without a workspaceId, yet its loaded document carries the workspace code.
    EXPECT_EQ(additional[1]["workspaceId"], code.toStdString());
    QList<AssetReportRecord> records;
    // Matching on parentPinId also places A2 under P1, although it was seeded without one.
    for (const WorkspaceAsset &pin : workspace.assets()) {
        records.append(AssetReportRecord::fromAsset(pin));
        for (const Json &doc : additional)
            if (doc["parentPinId"] == pin.id().toStdString())
                records.append(AssetReportRecord::fromAdditional(pin, doc));
    }
    ASSERT_EQ(records.size(), 4);
    EXPECT_EQ(records[0].title, "Valve 1");
    EXPECT_EQ(records[0].assetType, "Valve");
    EXPECT_EQ(records[0].surface, "Grass");
    // "Not working" is reported as "Requires attention".
    EXPECT_EQ(records[0].functionalCondition, "Requires attention");
    EXPECT_EQ(records[0].automationResponse, "Yes");
    EXPECT_EQ(records[0].files, QStringList{"Layer One"});
    EXPECT_EQ(records[1].title, "Box 1");
    EXPECT_EQ(records[1].pinLabel, records[0].pinLabel);
    EXPECT_EQ(records[1].files, QStringList{"Layer One"});
    // The photo path becomes a vault reference built from the workspace code and the pin id, with
    // the space percent-encoded.
    EXPECT_EQ(records[1].auditPhotoRefs, QStringList{"ostrel-vault://" + code + "/P1/IMG%201.jpg"});
    EXPECT_EQ(records[1].functionalCondition, "Working");
    EXPECT_EQ(records[1].automationResponse, "No");
    // The heading counts the entries of A1's history.
    EXPECT_TRUE(records[1].assessmentNote.contains("ASSET HISTORY (1 total)\n"));
    EXPECT_EQ(records[2].title, "Box 2");
    EXPECT_EQ(records[3].title, "Hydrant");

    const AssetReportStats assets(records);
    EXPECT_EQ(assets.total(), 4);
    EXPECT_EQ(assets.attention(), 1);
    EXPECT_EQ(assets.working(), 2);
    EXPECT_EQ(assets.pending(), 1);
    EXPECT_EQ(assets.automationYes(), 1);
    EXPECT_EQ(assets.automationNo(), 1);
    EXPECT_EQ(assets.photos(), 1);
    // 1 of 4 records needs attention: 25.0%.
    EXPECT_EQ(assets.percent(assets.attention()), "25.0%");

    // The operations report reads the live document's own work fields.
    QList<OperationsReportRecord> operations;
    for (const WorkspaceAsset &pin : workspace.assets())
        operations.append(OperationsReportRecord::fromAsset(pin));
    EXPECT_EQ(operations[0].workStatus, "In Progress");
    EXPECT_EQ(operations[0].assignedTo, "Crew 7");
    ASSERT_EQ(operations[0].history.size(), 1);
    // The type's words are split on the underscore and capitalised.
    EXPECT_EQ(operations[0].history[0].label, "Manager Edit");
    EXPECT_EQ(operations[0].history[0].detail, "Renamed");
    ASSERT_TRUE(operations[0].createdAt);
    EXPECT_EQ(operations[0].createdAt->microsSinceEpoch(),
              IsoTime::parse(u"2025-05-01T08:00:00Z")->microsSinceEpoch());
    // The creation date lies before this range, but the history entry's date falls inside it, so
    // the record counts.
    EXPECT_TRUE(operations[0].isInDateRange(ReportDateRange{QDate(2025, 5, 30), QDate(2025, 6, 2)}));
    EXPECT_EQ(operations[1].workStatus, "Done");
    const OperationsReportStats work(operations);
    EXPECT_EQ(work.done(), 1);
    EXPECT_EQ(work.inProgress(), 1);
    EXPECT_EQ(work.open(), 0);
    ASSERT_EQ(work.outstanding().size(), 1);
    EXPECT_EQ(work.outstanding()[0].title, "Valve 1");
    // The hydrant lists no file, so it counts under "No folder".
    EXPECT_EQ(work.files().keys(), (QStringList{"Layer One", "No folder"}));

    // One malformed document stops the whole report.
    seed(ws() + "/pins/P2/auditAssets/B1", Json::parse(R"({"name":"Bad","version":"2","history":[],"photoPaths":[]})"));
    // The loader fails the whole load rather than skipping the bad document, and reportFailureText
    // turns the exception into the message a user would see.
    try {
        loadAdditional(workspace);
        ADD_FAILURE() << "a text version was accepted";
    } catch (const std::exception &e) {
        EXPECT_EQ(reportFailureText(e), "Bad state: Cloud Asset version invalid.");
    }
}

TEST_F(ReportEmulatorTest, AWorkspaceWithoutAdditionalAssets)
{
    seed(ws(), Json{{"name", "Empty Park"}});
    seed(ws() + "/pins/P1", Json::parse(R"({"title":"Valve","lat":1.5,"lng":2.5})"));
    const WorkspaceRecord workspace = pull();
    EXPECT_TRUE(loadAdditional(workspace).empty());
    // Another workspace id sees nothing of this one.
    const WorkspaceRecord other = workspace.copyWith({.remoteWorkspaceId = uniqueCode()});
    EXPECT_TRUE(loadAdditional(other).empty());
}
