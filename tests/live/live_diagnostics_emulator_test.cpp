// The three live diagnostics against a workspace seeded in the real database
// emulator: what they report of its pins, files and photo vault beside the
// local copies, and that they write nothing. The diagnostics read as a user
// signed in through the identity emulator, under the security rules.
#include "emulator_env.h"
#include "hooked_http_client.h"
#include "signed_in_desk.h"
#include "live_sync_fakes.h"

#include "live/diagnostics/logic/diagnostic_reports.h"
#include "live/diagnostics/logic/live_diagnostics.h"

#include "net/network_http_client.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Records every report it is shown and answers the questions from its preset fields. The pin
// search and the reconciliation source are returned as set, and the pull report dialog always
// answers false.
class RecordingDialogs : public LiveDiagnosticDialogs
{
public:
    QStringList reports;
    std::optional<QString> search;
    std::optional<QString> source;

    QCoro::Task<bool> showLivePullReport(QString report) override
    {
        reports << report;
        co_return false;
    }
    QCoro::Task<std::optional<QString>> askPinSearch() override { co_return std::optional<QString>(search); }
    QCoro::Task<> showPinPhotoReport(QString report) override
    {
        reports << report;
        co_return;
    }
    QCoro::Task<std::optional<QString>> chooseReconciliationSource(ReconciliationChoice) override
    {
        co_return std::optional<QString>(source);
    }
    QCoro::Task<> showReconciliationReport(QString report) override
    {
        reports << report;
        co_return;
    }
};

// Builds a local asset whose photo names fill both the general and the operational photo lists.
WorkspaceAsset localPin(const QString &id, const QString &name, double lat, double lng, QStringList photos = {})
{
    WorkspaceAsset::Fields f;
    f.id = id;
    f.name = name;
    f.lat = lat;
    f.lng = lng;
    f.photoNames = photos;
    f.operationalPhotoNames = photos;
    return WorkspaceAsset(f);
}

// Two FirestoreClients share the emulator. The seeder writes with the fake owner token. The client
// under test uses the signed-in desk's auth and sends through the counting wrapper, so writes
// counts only the non-GET requests made by the diagnostics.
class LiveDiagnosticsEmulatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env = emulatorEnv();
        if (env.firestoreHost.isEmpty())
            OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the database emulator"), env.firestoreSkip);
        qputenv("FIRESTORE_EMULATOR_HOST", env.firestoreHost.toUtf8());
        owner.user = AuthUser{QStringLiteral("owner"), false};
        owner.token = QStringLiteral("owner"); // the emulator's rule-bypassing token
        // The project preference lets both clients resolve the emulator project.
        await(prefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), env.project));
        seeder = std::make_unique<FirestoreClient>(http, &owner, &prefs);
        counting.after = [this](HttpRequest request, HttpResponse) -> QCoro::Task<> {
            if (request.method != "GET")
                ++writes;
            co_return;
        };
        // The test skips when the desk cannot sign in through the identity emulator.
        if (!desk.start(http, env))
            OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the identity emulator"), env.authSkip);
        client = std::make_shared<FirestoreClient>(counting, desk.auth(), &prefs);
        dialogs = std::make_shared<RecordingDialogs>();
        code = uniqueCode();
    }
    void TearDown() override { qunsetenv("FIRESTORE_EMULATOR_HOST"); }

    // Writes a document under this test's workspace code. An empty path writes the workspace
    // document itself.
    void seed(const QString &path, const Json &fields)
    {
        await(seeder->firestorePutDocument(fields, QStringLiteral("workspaces/") + code + path, env.project));
    }

    EmulatorEnv env;
    NetworkHttpClient http;
    HookedHttpClient counting{http};
    int writes = 0;
    FakeAuthClient owner; // seeds with the emulator's rule-bypassing token
    SignedInDesk desk;
    Preferences prefs;
    std::unique_ptr<FirestoreClient> seeder;
    std::shared_ptr<FirestoreClient> client;
    std::shared_ptr<RecordingDialogs> dialogs;
    ShellHarness h;
    QString code;
};

// Seeds a workspace, three remote pins, a file and three vault entries. It then loads a live
// workspace linked to that code and an imported backup, runs the three diagnostics in turn, and
// checks their reports line by line.
TEST_F(LiveDiagnosticsEmulatorTest, ReportsOfASeededWorkspace)
{
    seed(QString(), Json{{"name", "Harbour"}});
    seed(QStringLiteral("/pins/1718023456789012"),
         Json{{"id", "1718023456789012"}, {"title", "Valve 253"}, {"colorHex", "#FF5722"},
              {"updatedAtIso", "2024-05-01T10:00:00.000"}, {"lat", -33.9}, {"lng", 18.4},
              {"photoPaths", {"IMG_1.jpg"}}, {"auditInfo", {{"photoPaths", {"IMG_1.jpg", "IMG_2.jpg"}}}},
              {"source", "mobile"}});
    seed(QStringLiteral("/pins/manager_import_2"),
         Json{{"title", "Hydrant"}, {"lat", "-33.90002"}, {"lng", "18.40002"}, {"updatedAtIso", "2024-04-01"}});
    // This pin lies far from the other two, so it is the single geographic outlier that the pull
    // report counts.
    seed(QStringLiteral("/pins/far"), Json{{"title", "Far away"}, {"lat", -26.2}, {"lng", 28.0}});
    seed(QStringLiteral("/files/f1"), Json{{"name", "harbour.kml"}});
    seed(QStringLiteral("/photo_vault/1718023456789012__IMG_1.jpg"),
         Json{{"pinId", "1718023456789012"}, {"fileName", "IMG_1.jpg"}});
    seed(QStringLiteral("/photo_vault/old__IMG_1.jpg"), Json{{"pinId", ""}, {"fileName", "IMG_1.jpg"}});
    // A vault document with no fields, whose id prefix names no seeded pin. It is the one vault
    // pin id missing from the pins collection.
    seed(QStringLiteral("/photo_vault/999999999999__gone.jpg"), Json::object());

    // The live workspace is linked to the seeded code and holds one pin matching the mobile pin.
    // It alone counts as locally loaded, which leaves two remote pins unmatched.
    const WorkspaceRecord live = workspace(
        QStringLiteral("live"), QStringLiteral("Harbour"),
        {localPin(QStringLiteral("1718023456789012"), QStringLiteral("Valve 253"), -33.9, 18.4, {"IMG_1.jpg"})}, code);
    // The backup has no code and the local_import source. import_1 is offset by 0.000003 degrees
    // of latitude, roughly 0.33 m at about 111 km per degree. import_2 lies far from every live
    // pin.
    const WorkspaceRecord backup = workspace(
        QStringLiteral("backup"), QStringLiteral("Harbour backup"),
        {localPin(QStringLiteral("import_1"), QStringLiteral("Valve 253"), -33.9 + 0.000003, 18.4, {"c:\\x\\img_1.jpg"}),
         localPin(QStringLiteral("import_2"), QStringLiteral("Lost pump"), -33.95, 18.45, {"gone.JPG"})},
        std::nullopt, QStringLiteral("local_import"));
    h.load({live, backup}, QStringLiteral("live"));
    auto *diagnostics = new LiveDiagnostics(*h.state, {client, dialogs, {}});

    // Each diagnostic shows one report. The search and source answers are set just before the
    // diagnostic that asks for them.
    await(diagnostics->showLivePullDiagnostic());
    dialogs->search = QStringLiteral("253");
    await(diagnostics->showPinPhotoDiagnostic());
    dialogs->source = QStringLiteral("backup");
    await(diagnostics->showWorkspaceReconciliation());
    ASSERT_EQ(dialogs->reports.size(), 3);
    // No write reached the database and no live task is left running.
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(h.state->liveTaskRunning());

    // The newest remote pin is the one with the latest updatedAtIso, and the far pin has none.
    const QStringList pull = dialogs->reports[0].split(QLatin1Char('\n'));
    const QStringList pullHead{"LIVE PULL DIAGNOSTIC",
                               "",
                               "Project: " + env.project,
                               "Workspace ID queried: " + code,
                               "Workspace document HTTP: 200",
                               "",
                               "Remote Firestore pin documents found: 3",
                               "Manager-imported remote pins: 1",
                               "Mobile/native remote pins: 2",
                               "Local Manager pins currently loaded: 1",
                               "Remote pins not matched locally: 2",
                               "",
                               "Newest remote updatedAt: 2024-05-01T10:00:00.000",
                               "Newest remote pin: Valve 253 (1718023456789012)"};
    EXPECT_EQ(pull.mid(0, pullHead.size()), pullHead) << dialogs->reports[0].toStdString();
    EXPECT_TRUE(pull.contains(QStringLiteral("GEOGRAPHIC OUTLIERS (>50 km from the main workspace cluster): 1")));

    const QStringList pin = dialogs->reports[1].split(QLatin1Char('\n'));
    // The search "253" finds the mobile pin. Its audit refs list IMG_1.jpg again, which makes
    // img_1.jpg a duplicate group of two, and IMG_2.jpg matches no vault document.
    for (const char *line : {"RESULT: FOUND", "Firestore document ID: 1718023456789012",
                             "Source classification: Mobile/native", "Colour: #FF5722",
                             "| Operational photos: Manager=1 | Firestore refs=1", "| Audit photos: Manager=0 | Firestore refs=2",
                             "Duplicate reference groups: 1", "| img_1.jpg appears 2 times",
                             "References matching multiple vault documents: 1", "| AUDIT: IMG_2.jpg | vault matches: 0 | UNRESOLVED"})
        EXPECT_TRUE(pin.contains(QString::fromUtf8(line))) << line << "\n" << dialogs->reports[1].toStdString();

    // Against the backup, import_1 lies within 0.75 m of the live pin and counts as a strong
    // match. import_2 has no live pin within 3 m and is listed as a candidate missing record. Both
    // backup photo names, despite the path and the case, are found in the vault.
    const QStringList rec = dialogs->reports[2].split(QLatin1Char('\n'));
    for (const char *line : {"Comparison source: Harbour backup", "Remote pin documents: 3", "Remote files: harbour.kml",
                             "Strong unique coordinate matches (\u22640.75 m): 1",
                             "No live pin within 3 m \u2014 candidate missing records: 1",
                             "Vault pin IDs NOT present in live pins collection: 1",
                             "Imported assets with at least one photo filename found in vault: 2",
                             "| import_2  Lost pump  @ -33.950000, 18.450000"})
        EXPECT_TRUE(rec.contains(QString::fromUtf8(line))) << line << "\n" << dialogs->reports[2].toStdString();
}

} // namespace
