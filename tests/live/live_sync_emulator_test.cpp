// The live sync against the real database emulator (and, when it runs, the
// real identity emulator signing the desk in anonymously): connecting a code
// pulls pins, files and photos into a local copy; edits and deletes in live
// arrive with the next refresh; a refresh during a refresh is refused; making
// a new live workspace never touches one that exists.
#include "emulator_env.h"
#include "fault_http_client.h"
#include "hooked_http_client.h"
#include "live_sync_fakes.h"
#include "seed_documents.h"

#include "live/client/firestore_codec.h"
#include "live/sync/live_workspace_sync.h"
#include "live/sync/workspace_code.h"

#include "host/plugins/credential_store.h"
#include "host/plugins/identity_service.h"
#include "host/plugins/identity_auth_client.h"
#include "net/network_http_client.h"
#include "net/fake_http_client.h"
#include "photos/logic/local_photo_lookup.h"
#include "photos/logic/report_photo_source.h"
#include "reporting/logic/report_photos.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

QCoro::Task<> putDocument(FirestoreClient *client, Json fields, QString path, QString project)
{
    auto put = client->firestorePutDocument(fields, path, project);
    co_await std::move(put);
}

QCoro::Task<> nothing() { co_return; }

std::string storedPinsOf(const QString &storedList, const QString &code);

class LiveSyncEmulatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env = emulatorEnv();
        if (env.firestoreHost.isEmpty())
            OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the database emulator"), env.firestoreSkip);
        qputenv("FIRESTORE_EMULATOR_HOST", env.firestoreHost.toUtf8());
        project = env.project;
        owner.user = AuthUser{QStringLiteral("owner"), false};
        owner.token = QStringLiteral("owner"); // the emulator's rule-bypassing token, for seeding
        seeder = std::make_unique<FirestoreClient>(http, &owner, &prefs);

        AuthClient *deskAuth = &owner;
        // Without the identity emulator the fixed token proves neither sign-in nor the rules.
        if (env.authHost.isEmpty())
            OSTREL_FAIL_IF_PEERS_REQUIRED(QStringLiteral("the identity emulator"), env.authSkip);
        if (!env.authHost.isEmpty()) {
            qputenv("FIREBASE_AUTH_EMULATOR_HOST", env.authHost.toUtf8());
            qputenv("OSTREL_FIREBASE_API_KEY", "fake-api-key");
            identity = std::make_unique<IdentityService>(http, credentials);
            identityAuth = std::make_unique<IdentityAuthClient>(*identity);
            deskAuth = identityAuth.get();
        }
        await(prefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), project));
        client = std::make_shared<FirestoreClient>(faulty, deskAuth, &prefs);
        dialogs = std::make_shared<FakeLiveSyncDialogs>();
        clock = std::make_shared<FakeClock>(); // the verification waits end at once
        code = uniqueCode();
    }
    void TearDown() override
    {
        qunsetenv("FIRESTORE_EMULATOR_HOST");
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        qunsetenv("OSTREL_FIREBASE_API_KEY");
    }

    LiveWorkspaceSync &sync()
    {
        if (!m_sync)
            m_sync = new LiveWorkspaceSync(*h.state, {client, dialogs, clock});
        return *m_sync;
    }

    void seed(const QString &path, const char *json) { await(seeder->firestorePutDocument(Json::parse(json), path, project)); }
    QString ws() const { return QStringLiteral("workspaces/") + code; }
    // `count` pins P0000, P0001, ... with positions, in a few commits.
    void seedPins(int count)
    {
        std::vector<std::pair<QString, Json>> pins;
        for (int i = 0; i < count; ++i)
            pins.push_back({ws() + QStringLiteral("/pins/P") + QString::number(i).rightJustified(4, QLatin1Char('0')),
                            Json{{"title", "Pin " + std::to_string(i)}, {"lat", 1.0 + i * 1e-4}, {"lng", 2.0}}});
        const QString failed = seedDocuments(*seeder, project, pins);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }

    // After a refresh that had to fail: the stored pins and the sync time
    // are as they were, the status and the toast name the same cause,
    // nothing says verified and the refresh has ended. The cause.
    QString expectFailedRefreshChangedNothing(const std::string &pins, const QString &lastSync)
    {
        EXPECT_EQ(storedPinsOf(h.storedList(), code), pins);
        EXPECT_EQ(linkedRecord()->lastSyncIso(), lastSync);
        const QString prefix = QStringLiteral("Read-only Firestore pull could not complete: ");
        const QString status = linkedRecord()->syncStatus();
        EXPECT_TRUE(status.startsWith(prefix)) << status.toStdString();
        const QString cause = status.mid(prefix.size());
        // The toast says it failed and why, not only "check the status".
        EXPECT_EQ(h.toaster.messages.value(h.toaster.messages.size() - 1), QStringLiteral("Live refresh failed: ") + cause);
        for (const QString &m : h.toaster.messages)
            EXPECT_FALSE(m.contains(QStringLiteral("verified"))) << m.toStdString();
        EXPECT_FALSE(h.state->liveTaskRunning());
        return cause;
    }

    // A refresh through `fault`, which must hit at least once.
    void refreshThrough(std::function<std::optional<FaultHttpClient::Fault>(const HttpRequest &)> fault)
    {
        faulty.faults = 0;
        faulty.fault = std::move(fault);
        h.toaster.messages.clear();
        await(sync().syncCurrentFirestoreWorkspace());
        faulty.fault = nullptr;
        EXPECT_GE(faulty.faults, 1);
    }

    std::optional<WorkspaceRecord> linkedRecord() const
    {
        for (const auto &r : h.state->workspaces())
            if (r.remoteWorkspaceId() == code)
                return r;
        return std::nullopt;
    }

    EmulatorEnv env;
    NetworkHttpClient http;
    HookedHttpClient hooked{http};
    FaultHttpClient faulty{hooked};
    FakeAuthClient owner;
    MemoryCredentialStore credentials;
    std::unique_ptr<IdentityService> identity;
    std::unique_ptr<IdentityAuthClient> identityAuth;
    Preferences prefs;
    std::unique_ptr<FirestoreClient> seeder;
    std::shared_ptr<FirestoreClient> client;
    std::shared_ptr<FakeLiveSyncDialogs> dialogs;
    std::shared_ptr<FakeClock> clock;
    ShellHarness h;
    LiveWorkspaceSync *m_sync = nullptr;
    QString project;
    QString code;
};

TEST_F(LiveSyncEmulatorTest, ConnectThenRefreshAfterLiveEditsAndDeletes)
{
    seed(ws(), R"({"name":"Harbour Park","companyName":" Acme Parks "})");
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":-33.91,"lng":18.42,"fileIds":["F1"],
                               "attachmentIds":["PH1"],"workStatus":"Open"})");
    seed(ws() + "/pins/P2", R"({"title":"Valve 2","lat":-33.92,"lng":18.43,"colorHex":"#22c55e"})");
    seed(ws() + "/pins/P3", R"({"title":"No position"})");
    seed(ws() + "/files/F1", R"({"name":"Layer One"})");
    seed(ws() + "/photos/PH1", R"({"fileName":"shot.jpg","downloadUrl":"https://cdn.example/shot.jpg"})");
    h.load({workspace("local", "Local", {asset("a")}, std::nullopt, "local_import")}, "local");

    await(sync().connectLiveWorkspaceById(QStringLiteral("  ") + code.toLower() + QStringLiteral(" ")));

    ASSERT_EQ(h.state->workspaces().size(), 2);
    WorkspaceRecord r = *linkedRecord();
    EXPECT_EQ(h.state->selectedWorkspaceId(), r.id());
    EXPECT_EQ(h.state->page(), ManagerPage::workspaces);
    EXPECT_EQ(r.name(), QStringLiteral("Harbour Park"));
    EXPECT_EQ(r.companyName(), QStringLiteral("Acme Parks"));
    EXPECT_EQ(r.sourceType(), QStringLiteral("firestore"));
    ASSERT_EQ(r.assets().size(), 2);
    const WorkspaceAsset p1 = r.assets()[0];
    EXPECT_EQ(p1.id(), QStringLiteral("P1"));
    EXPECT_EQ(p1.name(), QStringLiteral("Valve 1"));
    EXPECT_TRUE(p1.issueOpen());
    EXPECT_EQ(p1.fileNames(), QStringList({"Layer One"}));
    EXPECT_TRUE(p1.operationalPhotoNames().contains(QStringLiteral("https://cdn.example/shot.jpg")));
    EXPECT_EQ(r.assets()[1].colorHex(), QStringLiteral("22C55E"));
    EXPECT_DOUBLE_EQ(r.homeLat(), (-33.91 - 33.92) / 2);
    EXPECT_EQ(r.homeZoom(), 16);
    EXPECT_EQ(r.syncStatus(), QStringLiteral("Live verification pass 2 complete: 2 pins checked."));
    EXPECT_EQ(h.toaster.messages,
              QStringList({QStringLiteral("Looking up live workspace ") + code + QStringLiteral("..."),
                           QStringLiteral("Firestore workspace document read successfully."),
                           QStringLiteral("Downloading live workspace ") + code + QStringLiteral("..."),
                           QStringLiteral("Live workspace refreshed and verified: 2 pins.")}));
    EXPECT_TRUE(h.storedList().contains(QStringLiteral("Layer One")));
    EXPECT_FALSE(h.state->liveTaskRunning());

    // Locally: attachments on P1 and a pin made here that live never held.
    WorkspaceAsset::Fields local;
    local.id = QStringLiteral("manager_1000");
    local.name = QStringLiteral("Local only");
    h.state->replaceWorkspace(r.copyWith(
        {.assets = QList<WorkspaceAsset>{p1.copyWith({.attachmentPaths = QStringList{"C:/docs/valve.pdf"}}),
                                         r.assets()[1], WorkspaceAsset(local)}}));
    // In live: P1 renamed, P2 deleted, P4 added.
    seed(ws() + "/pins/P1", R"({"title":"Valve 1 renamed","lat":-33.91,"lng":18.42})");
    await(seeder->firestoreDeleteDocument(ws() + "/pins/P2", project));
    seed(ws() + "/pins/P4", R"({"title":"Hydrant","lat":-33.95,"lng":18.45})");

    await(sync().syncCurrentFirestoreWorkspace());
    r = *linkedRecord();
    QStringList names;
    for (const auto &a : r.assets())
        names << a.id() + QLatin1Char(':') + a.name();
    EXPECT_EQ(names, QStringList({"P1:Valve 1 renamed", "P4:Hydrant", "manager_1000:Local only"}));
    EXPECT_EQ(r.assets()[0].attachmentPaths(), QStringList({"C:/docs/valve.pdf"}));
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Live workspace refreshed and verified: 3 pins."));
}

// A refresh that finds every live pin as it is keeps the local pin values
// themselves, so the store (which compares pins by identity) rewrites none.
TEST_F(LiveSyncEmulatorTest, ARefreshThatChangesNothingKeepsEveryLocalPin)
{
    seed(ws(), R"({"name":"Still"})");
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":1.5,"lng":2.5,"workStatus":"Open"})");
    seed(ws() + "/pins/P2", R"({"title":"Valve 2","lat":1.6,"lng":2.6})");
    h.load({workspace("w", "Still", {}, code)}, "w");
    await(sync().syncCurrentFirestoreWorkspace());
    const WorkspaceRecord before = *linkedRecord();
    ASSERT_EQ(before.assets().size(), 2);

    await(sync().syncCurrentFirestoreWorkspace());
    const WorkspaceRecord after = *linkedRecord();
    ASSERT_EQ(after.assets().size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(after.assets()[i].sameData(before.assets()[i])) << i;
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Live workspace refreshed and verified: 2 pins."));
}

// Live pins that are all unusable (no position) are never called verified,
// and the last sync time stays where it was.
TEST_F(LiveSyncEmulatorTest, AWorkspaceWhosePinsAreAllUnusableIsNotVerified)
{
    seed(ws(), R"({"name":"Broken"})");
    seed(ws() + "/pins/P1", R"({"title":"No position"})");
    seed(ws() + "/pins/P2", R"({"title":"Text position","lat":"north","lng":"east"})");
    h.load({workspace("w", "Broken", {asset("a"), asset("b")}, code)}, "w");
    const QString lastSync = linkedRecord()->lastSyncIso();

    await(sync().syncCurrentFirestoreWorkspace());
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Live refresh failed: none of the 2 live pins could be used (none has a valid position)."));
    for (const QString &m : h.toaster.messages)
        EXPECT_FALSE(m.contains(QStringLiteral("verified"))) << m.toStdString();
    EXPECT_EQ(linkedRecord()->lastSyncIso(), lastSync);
    // The status names the cause, not "no pins were downloaded yet".
    EXPECT_EQ(linkedRecord()->syncStatus(), QStringLiteral("Read-only Firestore pull could not complete: none of the 2 "
                                                           "live pins could be used (none has a valid position)."));
    EXPECT_EQ(linkedRecord()->assets().size(), 2);
}

// Connecting such a workspace reads its document but no usable pin: the
// copy it makes (or updates) gets no last sync time and is not called
// verified.
TEST_F(LiveSyncEmulatorTest, ConnectingAWorkspaceWithOnlyUnusablePinsIsNoSync)
{
    seed(ws(), R"({"name":"Broken"})");
    seed(ws() + "/pins/P1", R"({"title":"No position"})");
    seed(ws() + "/pins/P2", R"({"title":"Off the globe","lat":95.0,"lng":18.4})");
    h.load({workspace("local", "Local", {asset("a")}, std::nullopt, "local_import")}, "local");

    await(sync().connectLiveWorkspaceById(code));
    ASSERT_TRUE(linkedRecord());
    EXPECT_EQ(linkedRecord()->lastSyncIso(), QString());
    for (const QString &m : h.toaster.messages)
        EXPECT_FALSE(m.contains(QStringLiteral("verified"))) << m.toStdString();
    EXPECT_FALSE(linkedRecord()->syncStatus().contains(QStringLiteral("verif"))) << linkedRecord()->syncStatus().toStdString();

    // Connected again, the linked copy keeps the time it had.
    h.state->replaceWorkspace(linkedRecord()->copyWith({.lastSyncIso = QStringLiteral("2020-01-01T00:00:00.000")}));
    await(sync().connectLiveWorkspaceById(code));
    EXPECT_EQ(linkedRecord()->lastSyncIso(), QStringLiteral("2020-01-01T00:00:00.000"));
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Live refresh failed: none of the 2 live pins could be used (none has a valid position)."));
}

// The pins as stored for the record linked to `code`: the text of its
// "assets" list in the stored workspace list.
std::string storedPinsOf(const QString &storedList, const QString &code)
{
    for (const Json &record : Json::parse(storedList.toStdString()))
        if (record.value("remoteWorkspaceId", Json()) == Json(code.toStdString()))
            return record.value("assets", Json()).dump();
    return {};
}

// A refresh is all or nothing: when any of the collections a pin is mapped
// with cannot be read (refused, failing, or the connection reset), the pull
// fails with that read's words, the stored pins stay byte for byte, the
// last sync time stays, and nothing says verified.
TEST_F(LiveSyncEmulatorTest, ARefreshWithAnUnreadableCollectionFailsAndKeepsThePins)
{
    seed(ws(), R"({"name":"Harbour Park"})");
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":-33.91,"lng":18.42,"fileIds":["F1"],"attachmentIds":["PH1"]})");
    seed(ws() + "/pins/P2", R"({"title":"Valve 2","lat":-33.92,"lng":18.43,"attachmentIds":["AT1"]})");
    seed(ws() + "/files/F1", R"({"name":"Layer One"})");
    seed(ws() + "/photos/PH1", R"({"fileName":"shot.jpg","downloadUrl":"https://cdn.example/shot.jpg"})");
    seed(ws() + "/attachments/AT1", R"({"fileName":"gate.jpg","downloadUrl":"https://cdn.example/gate.jpg"})");
    h.load({workspace("w", "Harbour Park", {}, code)}, "w");
    await(sync().syncCurrentFirestoreWorkspace());
    ASSERT_EQ(h.toaster.messages.last(), QStringLiteral("Live workspace refreshed and verified: 2 pins."));
    const std::string pins = storedPinsOf(h.storedList(), code);
    ASSERT_NE(pins.find("Layer One"), std::string::npos);
    ASSERT_NE(pins.find("gate.jpg"), std::string::npos);
    const QString lastSync = linkedRecord()->lastSyncIso();
    // A live change the failed refreshes must not bring in half-read.
    seed(ws() + "/pins/P1", R"({"title":"Valve 1b","lat":-33.91,"lng":18.42,"fileIds":["F1"],"attachmentIds":["PH1"]})");

    const struct {
        int status;
        const char *words;
    } faults[] = {{403, "permission"}, {500, "HTTP 500"}, {0, "connection"}};
    for (const char *collection : {"files", "photos", "attachments"}) {
        for (const auto &f : faults) {
            SCOPED_TRACE(std::string(collection) + " " + std::to_string(f.status));
            const QString listed = QStringLiteral("/documents/workspaces/") + code + QLatin1Char('/')
                                   + QLatin1String(collection);
            refreshThrough([listed, f](const HttpRequest &r) -> std::optional<FaultHttpClient::Fault> {
                if (r.method == "GET" && r.url.path().endsWith(listed))
                    return FaultHttpClient::Fault{f.status};
                return std::nullopt;
            });
            const QString cause = expectFailedRefreshChangedNothing(pins, lastSync);
            EXPECT_TRUE(cause.contains(QLatin1String(f.words))) << cause.toStdString();
            EXPECT_TRUE(f.status == 0 || cause.contains(QLatin1String(collection))) << cause.toStdString();
        }
    }

    // Readable again, the refresh brings the live change in whole.
    await(sync().syncCurrentFirestoreWorkspace());
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Live workspace refreshed and verified: 2 pins."));
    EXPECT_EQ(linkedRecord()->assets()[0].name(), QStringLiteral("Valve 1b"));
    EXPECT_EQ(linkedRecord()->assets()[0].fileNames(), QStringList({"Layer One"}));
}

// Every page of a listing is checked: a page of pins answered 200 with a
// body that is not a listing fails the refresh as a refused page does. Taken
// as the last page, it would store the first page as the whole workspace and
// call it verified.
TEST_F(LiveSyncEmulatorTest, APinsPageThatIsNotAListingFailsTheRefreshAndKeepsThePins)
{
    seed(ws(), R"({"name":"Many"})");
    seedPins(501); // two pages of the pull's 500
    h.load({workspace("w", "Many", {}, code)}, "w");
    await(sync().syncCurrentFirestoreWorkspace());
    ASSERT_EQ(h.toaster.messages.last(), QStringLiteral("Live workspace refreshed and verified: 501 pins."));
    const std::string pins = storedPinsOf(h.storedList(), code);
    const QString lastSync = linkedRecord()->lastSyncIso();
    seed(ws() + "/pins/P0000", R"({"title":"Changed","lat":1.5,"lng":2.5})");

    const QString listed = QStringLiteral("/documents/workspaces/") + code + QStringLiteral("/pins");
    for (const QByteArray body : {QByteArray("null"), QByteArray("[]"), QByteArray(R"({"documents": 5})"),
                                  QByteArray(R"({"documents": [{"fields": {}}]})")}) {
        for (const bool firstPage : {false, true}) {
            SCOPED_TRACE(body.toStdString() + (firstPage ? " on page 1" : " on page 2"));
            refreshThrough([listed, body, firstPage](const HttpRequest &r) -> std::optional<FaultHttpClient::Fault> {
                const bool laterPage = QUrlQuery(r.url).hasQueryItem(QStringLiteral("pageToken"));
                if (r.method == "GET" && r.url.path().endsWith(listed) && laterPage != firstPage)
                    return FaultHttpClient::Fault{200, body};
                return std::nullopt;
            });
            const QString cause = expectFailedRefreshChangedNothing(pins, lastSync);
            EXPECT_TRUE(cause.startsWith(QStringLiteral("Firestore list workspaces/") + code
                                         + QStringLiteral("/pins returned a page that is not a document listing")))
                << cause.toStdString();
        }
    }
    await(sync().syncCurrentFirestoreWorkspace());
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Live workspace refreshed and verified: 501 pins."));
}

// The workspace document is part of the refresh: deleted while its pins
// remain, or unreadable, the refresh fails with that cause and stores
// nothing; the sync time stays.
TEST_F(LiveSyncEmulatorTest, ARefreshWhoseWorkspaceDocumentCannotBeReadFails)
{
    seed(ws(), R"({"name":"Harbour Park","companyName":"Acme Parks"})");
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":-33.91,"lng":18.42})");
    h.load({workspace("w", "Harbour Park", {}, code)}, "w");
    await(sync().syncCurrentFirestoreWorkspace());
    ASSERT_EQ(h.toaster.messages.last(), QStringLiteral("Live workspace refreshed and verified: 1 pins."));
    const std::string pins = storedPinsOf(h.storedList(), code);
    const QString lastSync = linkedRecord()->lastSyncIso();
    seed(ws() + "/pins/P1", R"({"title":"Valve 1b","lat":-33.91,"lng":18.42})");

    const QString document = QStringLiteral("/documents/workspaces/") + code;
    const struct {
        int status;
        const char *words;
    } faults[] = {{500, "Firestore workspace document read returned HTTP 500."},
                  {403, "permission blocked the read"},
                  {200, "Firestore workspace document read returned a body that is not a document."}};
    for (const auto &f : faults) {
        SCOPED_TRACE(f.status);
        refreshThrough([document, f](const HttpRequest &r) -> std::optional<FaultHttpClient::Fault> {
            if (r.method == "GET" && r.url.path().endsWith(document))
                return FaultHttpClient::Fault{f.status, f.status == 200 ? QByteArray("[]") : QByteArray()};
            return std::nullopt;
        });
        const QString cause = expectFailedRefreshChangedNothing(pins, lastSync);
        EXPECT_TRUE(cause.contains(QLatin1String(f.words))) << cause.toStdString();
    }

    // Deleted with its pins left behind: the deleted workspace is named, as
    // connecting the same code would.
    await(seeder->firestoreDeleteDocument(ws(), project));
    h.toaster.messages.clear();
    await(sync().syncCurrentFirestoreWorkspace());
    EXPECT_EQ(expectFailedRefreshChangedNothing(pins, lastSync),
              QStringLiteral("the live workspace document workspaces/") + code
                  + QStringLiteral(" was not found; the live workspace may have been deleted."));
}

// A stalled workspace document ends the refresh after one time-out: the
// document is asked for once, not once to check and again to pull.
TEST_F(LiveSyncEmulatorTest, AStalledWorkspaceDocumentEndsAfterOneTimeOut)
{
    seed(ws(), R"({"name":"Slow"})");
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":-33.91,"lng":18.42})");
    h.load({workspace("w", "Slow", {asset("a")}, code)}, "w");
    const std::string pins = storedPinsOf(h.storedList(), code);
    FirestoreTimeouts shortWaits;
    shortWaits.exists = std::chrono::milliseconds(300);
    client->setTimeouts(shortWaits);
    const QString document = QStringLiteral("/documents/workspaces/") + code;
    faulty.fault = [document](const HttpRequest &r) -> std::optional<FaultHttpClient::Fault> {
        if (r.method == "GET" && r.url.path().endsWith(document))
            return FaultHttpClient::Fault{0, {}, true};
        return std::nullopt;
    };
    await(sync().syncCurrentFirestoreWorkspace());
    faulty.fault = nullptr;
    EXPECT_EQ(faulty.faults, 1);
    EXPECT_EQ(storedPinsOf(h.storedList(), code), pins);
    EXPECT_TRUE(h.toaster.messages.last().startsWith(
        QStringLiteral("Live refresh failed: The connection to the live database failed")))
        << h.toaster.messages.last().toStdString();
    EXPECT_FALSE(h.state->liveTaskRunning());
}

// A verification pass whose collections cannot be read stores nothing of
// what it read; the pins of the first pull stay.
TEST_F(LiveSyncEmulatorTest, AVerificationPassWithAnUnreadableCollectionStoresNothing)
{
    seed(ws(), R"({"name":"Harbour Park"})");
    seed(ws() + "/pins/P1", R"({"title":"Valve 1","lat":-33.91,"lng":18.42,"fileIds":["F1"]})");
    seed(ws() + "/files/F1", R"({"name":"Layer One"})");
    h.load({workspace("w", "Harbour Park", {}, code)}, "w");
    const QString listed = QStringLiteral("/documents/workspaces/") + code + QStringLiteral("/files");
    clock->onWait = [&] {
        faulty.fault = [listed](const HttpRequest &r) -> std::optional<FaultHttpClient::Fault> {
            if (r.method == "GET" && r.url.path().endsWith(listed))
                return FaultHttpClient::Fault{500};
            return std::nullopt;
        };
    };
    await(sync().syncCurrentFirestoreWorkspace());
    faulty.fault = nullptr;
    ASSERT_EQ(linkedRecord()->assets().size(), 1);
    EXPECT_EQ(linkedRecord()->assets()[0].fileNames(), QStringList({"Layer One"}));
    EXPECT_TRUE(linkedRecord()->syncStatus().startsWith(QStringLiteral("Live pins were downloaded but could not be verified: ")))
        << linkedRecord()->syncStatus().toStdString();
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Refresh completed with warning. Check workspace status."));
}

// A deleted live workspace (no document, no pins) says so instead of "no
// pins were downloaded yet", and the local copy stays as it was.
TEST_F(LiveSyncEmulatorTest, ARefreshOfADeletedWorkspaceNamesTheCause)
{
    h.load({workspace("w", "Gone", {asset("a"), asset("b")}, code)}, "w");
    const std::string pins = storedPinsOf(h.storedList(), code);
    await(sync().syncCurrentFirestoreWorkspace());
    const QString status = linkedRecord()->syncStatus();
    EXPECT_TRUE(status.contains(QStringLiteral("workspaces/") + code + QStringLiteral(" was not found")))
        << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("deleted"))) << status.toStdString();
    EXPECT_EQ(linkedRecord()->assets().size(), 2);
    EXPECT_EQ(linkedRecord()->lastSyncIso(), QStringLiteral("2020-01-01T00:00:00.000"));
}

// Connecting while a refresh runs is refused: no copy with no pins is left
// behind, and the selection stays with the running refresh's workspace.
TEST_F(LiveSyncEmulatorTest, ConnectingWhileARefreshRunsIsRefused)
{
    seed(ws(), R"({"name":"Busy"})");
    seed(ws() + "/pins/P1", R"({"title":"Valve","lat":1.5,"lng":2.5})");
    const QString other = uniqueCode();
    seed(QStringLiteral("workspaces/") + other, R"({"name":"Other"})");
    seed(QStringLiteral("workspaces/") + other + QStringLiteral("/pins/Q1"), R"({"title":"Gate","lat":1.6,"lng":2.6})");
    h.load({workspace("w", "Busy", {}, code)}, "w");

    auto running = sync().syncCurrentFirestoreWorkspace();
    ASSERT_TRUE(h.state->liveTaskRunning());
    await(sync().connectLiveWorkspaceById(other));
    EXPECT_EQ(h.toaster.messages.last(),
              QStringLiteral("Live workspace download is already running. Please wait for it to finish."));
    await(std::move(running));
    EXPECT_EQ(h.state->workspaces().size(), 1);
    EXPECT_EQ(h.state->selectedWorkspaceId(), QStringLiteral("w"));
    for (const auto &r : h.state->workspaces())
        EXPECT_FALSE(r.syncStatus().contains(QStringLiteral("Pin download was not run"))) << r.syncStatus().toStdString();

    // Once it has ended, the same code connects and downloads its pins.
    await(sync().connectLiveWorkspaceById(other));
    ASSERT_EQ(h.state->workspaces().size(), 2);
    for (const auto &r : h.state->workspaces()) {
        if (r.remoteWorkspaceId() == other) {
            EXPECT_EQ(r.assets().size(), 1);
        }
    }
}

// A live pin whose photo reference is a path on some computer never makes
// this one read the file at that path: the copy holds no local path, and
// neither the report nor the local lookup reads or embeds the file, even a
// real photograph whose name does not end in an image extension.
TEST_F(LiveSyncEmulatorTest, ALiveLocalPathPhotoIsNeitherReadNorEmbedded)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    QStringList paths;
    for (const QString &name : {QStringLiteral("id.jpg.bak"), QStringLiteral("id.jpg"), QStringLiteral("shots.jpg/id")}) {
        const QString path = outside.filePath(name);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(image.save(path, "JPEG"));
        paths << path;
    }
    seed(ws(), R"({"name":"Paths"})");
    Json pin = Json::parse(R"({"title":"Valve","lat":1.5,"lng":2.5})");
    pin["photoPaths"] = Json::array({paths[0].toStdString(), paths[1].toStdString()});
    pin["auditInfo"] = Json{{"photoPath", paths[2].toStdString()}};
    await(seeder->firestorePutDocument(pin, ws() + QStringLiteral("/pins/P1"), project));
    h.load({workspace("w", "Paths", {}, code)}, "w");

    await(sync().syncCurrentFirestoreWorkspace());
    ASSERT_EQ(linkedRecord()->assets().size(), 1);
    const WorkspaceAsset valve = linkedRecord()->assets()[0];
    const QStringList refs = valve.photoNames() + valve.operationalPhotoNames() + valve.auditPhotoNames();
    ASSERT_FALSE(refs.isEmpty());
    LocalPhotoFinder finder(prefs);
    for (const QString &ref : refs) {
        SCOPED_TRACE(ref.toStdString());
        EXPECT_FALSE(ref.startsWith(outside.path())) << "kept as a local path";
        EXPECT_FALSE(reportPhotoBytes(ref, {}).has_value());
        EXPECT_FALSE(await(finder.findOstrelPhotoFile(ref)).has_value());
    }
}

// References from live data that are relative ("sub/x.jpg") or climb
// ("sub/../../outside/x.jpg") never name a file of this computer: with the
// working folder holding both files, the pull keeps no climbing path and
// neither the local lookup nor the photo fetch of the reports reads a file;
// what is asked of storage is the bucket's own object, never a climbing one.
TEST_F(LiveSyncEmulatorTest, RelativeLivePhotoPathsAreNeverReadFromTheWorkingFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString working = root.filePath(QStringLiteral("work"));
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (const QString &file : {working + QStringLiteral("/sub/x.jpg"), root.filePath(QStringLiteral("outside/x.jpg"))}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        ASSERT_TRUE(image.save(file, "JPEG"));
    }
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(working));
    struct Restore {
        QString path;
        ~Restore() { QDir::setCurrent(path); }
    } restore{before};
    ASSERT_TRUE(QFile::exists(QStringLiteral("sub/../../outside/x.jpg")));

    seed(ws(), R"({"name":"Relative"})");
    seed(ws() + "/pins/P1", R"({"title":"Valve","lat":1.5,"lng":2.5,"photoPaths":["sub/x.jpg","sub/../../outside/x.jpg"],
        "auditInfo":{"photoPath":"../outside/x.jpg"}})");
    h.load({workspace("w", "Relative", {}, code)}, "w");
    await(sync().syncCurrentFirestoreWorkspace());
    ASSERT_EQ(linkedRecord()->assets().size(), 1);
    const WorkspaceAsset valve = linkedRecord()->assets()[0];
    const QStringList refs = valve.photoNames() + valve.operationalPhotoNames() + valve.auditPhotoNames();
    EXPECT_TRUE(refs.contains(QStringLiteral("sub/x.jpg"))) << refs.join(QLatin1Char(' ')).toStdString();
    for (const QString &ref : refs)
        EXPECT_FALSE(ref.contains(QStringLiteral(".."))) << ref.toStdString();

    qputenv("OSTREL_FIREBASE_STORAGE_BUCKET", "bucket");
    FakeHttpClient storage([](const HttpRequest &) { return FakeHttpClient::json(404, "{}"); });
    const ReportPhotoClients clients{storage, nullptr, prefs, nullptr};
    LocalPhotoFinder finder(prefs);
    for (const QString &ref : refs + QStringList{QStringLiteral("sub/../../outside/x.jpg")}) {
        SCOPED_TRACE(ref.toStdString());
        EXPECT_FALSE(await(finder.findOstrelPhotoFile(ref)).has_value());
        EXPECT_FALSE(await(fetchReportPhoto(ref, clients)).has_value());
    }
    qunsetenv("OSTREL_FIREBASE_STORAGE_BUCKET");
    for (const HttpRequest &r : storage.requests())
        EXPECT_FALSE(r.url.toString(QUrl::FullyDecoded).contains(QStringLiteral(".."))) << r.url.toString().toStdString();
}

TEST_F(LiveSyncEmulatorTest, RefreshDuringRefreshIsRefused)
{
    seed(ws(), R"({"name":"Busy"})");
    seed(ws() + "/pins/P1", R"({"title":"Valve","lat":1.5,"lng":2.5})");
    h.load({workspace("w", "Busy", {}, code)}, "w");

    auto running = sync().syncCurrentFirestoreWorkspace();
    ASSERT_TRUE(h.state->liveTaskRunning());
    await(sync().syncCurrentFirestoreWorkspace());
    EXPECT_EQ(h.toaster.messages.last(),
              QStringLiteral("Live workspace download is already running. Please wait for it to finish."));
    EXPECT_TRUE(h.state->liveTaskRunning()); // still the first refresh's
    await(std::move(running));
    EXPECT_FALSE(h.state->liveTaskRunning());
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Live workspace refreshed and verified: 1 pins."));
    EXPECT_EQ(linkedRecord()->assets().size(), 1);
}

TEST_F(LiveSyncEmulatorTest, CreatingATargetNeverTouchesAnExistingWorkspace)
{
    const WorkspaceRecord imported = workspace(QStringLiteral("imp_") + code, "Imported", {asset("a")}, std::nullopt,
                                               "local_import");
    h.load({imported}, imported.id());
    // A clock of our own makes the candidate codes known in advance.
    clock->micros = 1'700'000'000'000'000 + (qHash(code) & 0xFFFFFF) * 1'000'000LL;
    QStringList codes;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const QString c = generatedWorkspaceCode(clock->micros, attempt, imported.id());
        if (!codes.contains(c))
            codes << c;
    }
    ASSERT_GE(codes.size(), 3);
    // The first code is in use; the second is free when checked, but another
    // desk creates it before our write.
    for (const QString &c : codes)
        await(seeder->firestoreDeleteDocument(QStringLiteral("workspaces/") + c, project));
    seed(QStringLiteral("workspaces/") + codes[0], R"({"name":"Existing site","pins":7})");
    const QString racedPath = QStringLiteral("/documents/workspaces/") + codes[1];
    FirestoreClient *other = seeder.get();
    const QString proj = project;
    hooked.after = [other, racedPath, proj, codes](HttpRequest request, HttpResponse response) -> QCoro::Task<> {
        if (request.method == "GET" && response.status == 404 && request.url.path().endsWith(racedPath))
            return putDocument(other, Json{{"name", "Other desk"}}, QStringLiteral("workspaces/") + codes[1], proj);
        return nothing();
    };
    dialogs->siteName = QStringLiteral("North Park");

    const auto made = await(sync().createNewLiveWorkspaceTarget(imported));
    hooked.after = nullptr;
    ASSERT_EQ(made, codes[2]);
    EXPECT_EQ(await(seeder->readFirestoreDocumentData(QStringLiteral("workspaces/") + codes[0], project)),
              Json::parse(R"({"name":"Existing site","pins":7})"));
    EXPECT_EQ(await(seeder->readFirestoreDocumentData(QStringLiteral("workspaces/") + codes[1], project)),
              Json::parse(R"({"name":"Other desk"})"));
    const Json written = await(seeder->readFirestoreDocumentData(QStringLiteral("workspaces/") + codes[2], project));
    EXPECT_EQ(written["name"], "North Park");
    EXPECT_EQ(written["workspaceId"], codes[2].toStdString());
    EXPECT_EQ(h.state->workspaces().first().remoteWorkspaceId(), codes[2]);
    EXPECT_EQ(dialogs->created, QStringList({QStringLiteral("North Park|") + codes[2]}));
}

} // namespace
