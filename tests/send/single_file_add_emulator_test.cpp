// Adding one file to an existing live workspace against the real database
// emulator (signed in through the real identity emulator when it runs): a
// file whose pins are partly live already, a review that approves the new
// ones and leaves the uncertain one out, an add cut off part-way, and a
// rerun that ends with every approved pin and photo present exactly once.
#include "send_fakes.h"
#include "single_file_fakes.h"
#include "../import/import_fixtures.h"
#include "../live/emulator_env.h"
#include "../live/live_sync_fakes.h"

#include "send/logic/photo_vault_record.h"
#include "send/logic/photo_vault_writer.h"

#include "host/plugins/credential_store.h"
#include "host/plugins/identity_service.h"
#include "import/workspace_from_import/workspace_from_import.h"
#include "host/plugins/identity_auth_client.h"
#include "live/sync/live_workspace_sync.h"
#include "net/network_http_client.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;
namespace pv = ostrel::photovault;

namespace {

using Action = SingleFileReview::Action;

// Passes requests on; after `failAfterWrites` writes every further write is
// answered 503 without reaching the database.
class CuttingHttpClient : public HttpClient
{
public:
    explicit CuttingHttpClient(HttpClient &inner) : m_inner(inner) {}
    int failAfterWrites = -1;
    int writes = 0;

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        if (request.method != "GET") {
            ++writes;
            if (failAfterWrites >= 0 && writes > failAfterWrites) {
                HttpResponse cut;
                cut.status = 503;
                co_return cut;
            }
        }
        auto sent = m_inner.send(request);
        HttpResponse response = co_await std::move(sent);
        co_return response;
    }

private:
    HttpClient &m_inner;
};

class SingleFileAddEmulatorTest : public ::testing::Test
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
        owner.token = QStringLiteral("owner");
        reader = std::make_unique<FirestoreClient>(http, &owner, &prefs);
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
        client = std::make_shared<FirestoreClient>(cutting, deskAuth, &prefs);
        code = uniqueCode().left(8);
        await(reader->firestorePutDocument(Json{{"name", "Harbour Park"}}, "workspaces/" + code, project));

        h.load({workspace("live_1", "Harbour live", {}, code)}, "live_1");
        auto *sync = new LiveWorkspaceSync(*h.state, {client, std::make_shared<FakeLiveSyncDialogs>(), clock});
        send = new SendToLive(*h.state, {client, sendDialogs, clock, sync});
        importService = std::make_shared<WorkspaceFromImportService>(*h.state, &h.shellDialogs);
        importService->setDataDirectory(data.path());
        add = new SingleFileAdd(*h.state, {client, dialogs, importService, clock, sync, send});
        dialogs->destination = code;
    }
    void TearDown() override
    {
        qunsetenv("FIRESTORE_EMULATOR_HOST");
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        qunsetenv("OSTREL_FIREBASE_API_KEY");
    }

    std::vector<Json> list(const QString &collection)
    {
        return await(reader->firestoreListDocuments(collection, 500, project));
    }

    EmulatorEnv env;
    NetworkHttpClient http;
    CuttingHttpClient cutting{http};
    FakeAuthClient owner;
    MemoryCredentialStore credentials;
    std::unique_ptr<IdentityService> identity;
    std::unique_ptr<IdentityAuthClient> identityAuth;
    Preferences prefs;
    std::unique_ptr<FirestoreClient> reader;
    std::shared_ptr<FirestoreClient> client;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeSendDialogs> sendDialogs = std::make_shared<FakeSendDialogs>();
    std::shared_ptr<FakeSingleFileAddDialogs> dialogs = std::make_shared<FakeSingleFileAddDialogs>();
    std::shared_ptr<WorkspaceFromImportService> importService;
    ShellHarness h;
    SingleFileAdd *add = nullptr;
    SendToLive *send = nullptr;
    QTemporaryDir dir;
    QTemporaryDir data;
    QString project;
    QString code;
};

TEST_F(SingleFileAddEmulatorTest, PartlyLiveFileCutOffPartWayAndAddedAgain)
{
    const QString pins = "workspaces/" + code + "/pins";
    // Live already: the valve (by its source id) and a pump beside where
    // the incoming gauge lies.
    await(reader->firestorePutDocument(Json{{"title", "Valve 1"}, {"lat", -33.9}, {"lng", 18.4}, {"pin_id", "A1"}},
                                       pins + "/LIVEVALVE", project));
    await(reader->firestorePutDocument(Json{{"title", "Pump"}, {"lat", -33.93}, {"lng", 18.43}}, pins + "/LIVEPUMP",
                                       project));

    const QByteArray hydrantPhoto = jpegBytes(487'501, 7); // two chunks
    const QByteArray tankPhoto = jpegBytes(5'000, 8);
    const QString kmz = dir.filePath("harbour.kmz");
    writeZip(kmz, {{"doc.kml", kmlWith({
                                   {"Valve 1", "18.4,-33.9,0", "A1", ""},
                                   {"Hydrant", "18.41,-33.91,0", "H1", "photos/hydrant.jpg"},
                                   {"Tank", "18.42,-33.92,0", "", "photos/tank.jpg"},
                                   {"Gauge", "18.43,-33.93,0", "G1", ""},
                               })},
                   {"photos/hydrant.jpg", hydrantPhoto},
                   {"photos/tank.jpg", tankPhoto}});
    const ImportResult result = analyseKml(kmz);
    ASSERT_TRUE(result.readyForWorkspace());

    // First add: the new pins approved, the uncertain gauge left out; cut
    // off after the file/layer, the hydrant and its header and first chunk.
    dialogs->script = {Action::import};
    cutting.failAfterWrites = cutting.writes + 4;
    await(add->previewImportToExistingWorkspace(result));
    ASSERT_TRUE(dialogs->stopped.isEmpty()) << dialogs->stopped.join("\n").toStdString();
    const SingleFileAddState first = *dialogs->reviewed;
    EXPECT_EQ(first.preview.newPins(), 2);
    EXPECT_EQ(first.preview.existingPins(), 1);
    EXPECT_EQ(first.preview.needsReview(), 1);
    EXPECT_EQ(first.approvedCount(), 2);
    ASSERT_EQ(sendDialogs->confirmations.size(), 1u);
    bool failed = false;
    for (const QString &t : h.toaster.messages)
        failed = failed || t.startsWith("Upload failed: ");
    EXPECT_TRUE(failed) << h.toaster.messages.join("\n").toStdString();
    EXPECT_EQ(list(pins).size(), 3u);

    // The rerun: the hydrant is live now (by its source id) and was written
    // by this file's earlier add: its pin is left alone and its photo
    // completed; the tank is still new.
    cutting.failAfterWrites = -1;
    h.toaster.messages.clear();
    dialogs->script = {Action::import};
    await(add->previewImportToExistingWorkspace(result));
    const SingleFileAddState second = *dialogs->reviewed;
    EXPECT_EQ(second.preview.existingPins(), 2);
    EXPECT_EQ(second.preview.newPins(), 1);
    EXPECT_EQ(second.earlierAddPins.size(), 1);
    ASSERT_EQ(sendDialogs->confirmations.size(), 2u);
    EXPECT_EQ(sendDialogs->confirmations[1].pinsFound, 2);
    EXPECT_EQ(sendDialogs->confirmations[1].pinsToSkip, 1);
    EXPECT_TRUE(h.toaster.messages.contains("Upload complete: 1 new pins, 1 skipped pins, 2 new photos, 0 skipped photos."))
        << h.toaster.messages.join("\n").toStdString();

    // Every approved pin once, the gauge never, and every photo whole.
    const std::vector<Json> live = list(pins);
    QMap<QString, int> titles;
    QMap<QString, QString> idByTitle;
    for (const Json &doc : live) {
        const QString title = plainText(FirestoreClient::firestoreDocumentData(doc).value("title", Json("")));
        ++titles[title];
        idByTitle[title] = FirestoreClient::firestoreDocumentId(doc);
    }
    EXPECT_EQ(titles, (QMap<QString, int>{{"Valve 1", 1}, {"Pump", 1}, {"Hydrant", 1}, {"Tank", 1}}));
    const std::vector<Json> vault = list("workspaces/" + code + "/photo_vault");
    ASSERT_EQ(vault.size(), 2u);
    PhotoVaultWriter writer(*reader);
    for (const Json &header : vault) {
        const Json fields = FirestoreClient::firestoreDocumentData(header);
        const QString pinId = plainText(fields.value("pinId", Json("")));
        const QByteArray &bytes = pinId == idByTitle["Hydrant"] ? hydrantPhoto : tankPhoto;
        EXPECT_TRUE(pinId == idByTitle["Hydrant"] || pinId == idByTitle["Tank"]) << pinId.toStdString();
        const QString path = pv::headerPath(code, FirestoreClient::firestoreDocumentId(header));
        await(writer.verifyManagerImportedVaultPhoto(bytes, project, path));
    }

    // A third run finds nothing new to approve and nothing to complete
    // beyond verifying: both pins came from this file.
    h.toaster.messages.clear();
    dialogs->script = {Action::import};
    await(add->previewImportToExistingWorkspace(result));
    EXPECT_EQ(dialogs->reviewed->approvedCount(), 0);
    EXPECT_EQ(dialogs->reviewed->earlierAddPins.size(), 2);
    // The vault listing read the headers' pin ids and file names.
    EXPECT_EQ(dialogs->reviewed->vaultDocuments.size(), 2u);
    EXPECT_EQ(dialogs->reviewed->linkedVaultRecords, 2);
    EXPECT_EQ(dialogs->reviewed->unlinkedVaultRecords, 0);
    EXPECT_TRUE(h.toaster.messages.contains("Upload complete: 0 new pins, 2 skipped pins, 0 new photos, 2 skipped photos."))
        << h.toaster.messages.join("\n").toStdString();
    EXPECT_EQ(list(pins).size(), 4u);
    EXPECT_EQ(list("workspaces/" + code + "/photo_vault").size(), 2u);
}

// One file made a workspace and sent, sent again (its target typed in
// another case), then added to the same live workspace (typed so too):
// every pin is in live once.
TEST_F(SingleFileAddEmulatorTest, SendSendAgainAndAddOfTheSameFileLeaveNoDuplicate)
{
    const QString pins = "workspaces/" + code + "/pins";
    const QString kmz = dir.filePath("park.kmz");
    writeZip(kmz, {{"doc.kml", kmlWith({
                                   {"Valve 1", "18.4,-33.9,0", "A1", "photos/valve.jpg"},
                                   {"Hydrant", "18.41,-33.91,0", "H1", ""},
                                   {"Tank", "18.42,-33.92,0", "", ""},
                               })},
                   {"photos/valve.jpg", jpegBytes(5'000, 3)}});
    const ImportResult result = analyseKml(kmz);
    ASSERT_TRUE(result.readyForWorkspace());
    const std::optional<WorkspaceRecord> source =
        await(importService->prepareWorkspaceFromImport(result, QStringLiteral("Park import")));
    ASSERT_TRUE(source);
    auto liveTitles = [&] {
        QMap<QString, int> titles;
        for (const Json &doc : list(pins))
            ++titles[plainText(FirestoreClient::firestoreDocumentData(doc).value("title", Json("")))];
        return titles;
    };
    const QMap<QString, int> once{{"Valve 1", 1}, {"Hydrant", 1}, {"Tank", 1}};

    const SendOutcome first = await(send->uploadImportedWorkspaceToLive(*source, code, QString()));
    ASSERT_TRUE(first.written) << first.error.toStdString() << h.toaster.messages.join("\n").toStdString();
    EXPECT_EQ(first.newPins, 3);
    EXPECT_EQ(liveTitles(), once);

    const SendOutcome second =
        await(send->uploadImportedWorkspaceToLive(*source, QLatin1Char(' ') + code.toLower(), QString()));
    EXPECT_TRUE(second.written) << second.error.toStdString();
    EXPECT_EQ(second.newPins, 0);
    EXPECT_EQ(second.skippedPins, 3);
    EXPECT_EQ(liveTitles(), once);

    dialogs->destination = code.toLower();
    dialogs->script = {Action::import};
    h.toaster.messages.clear();
    await(add->previewImportToExistingWorkspace(result));
    ASSERT_TRUE(dialogs->stopped.isEmpty()) << dialogs->stopped.join("\n").toStdString();
    ASSERT_TRUE(dialogs->reviewed);
    EXPECT_EQ(dialogs->reviewed->preview.existingPins(), 3);
    EXPECT_EQ(dialogs->reviewed->approvedCount(), 0);
    EXPECT_TRUE(h.toaster.messages.contains(QStringLiteral("No additional pins selected. Existing workspace unchanged.")))
        << h.toaster.messages.join("\n").toStdString();
    EXPECT_EQ(liveTitles(), once);
}

} // namespace

