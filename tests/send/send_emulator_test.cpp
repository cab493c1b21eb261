// The send against the real database emulator (signed in through the real
// identity emulator when it runs): every photo read back document by
// document and compared byte for byte, a rerun that writes nothing new, a
// send that fails part-way and is sent again without duplicates, and the
// live pull of the target giving back the same pins and photos.
#include "send_fakes.h"
#include "../live/answer_dropping_http_client.h"
#include "../live/emulator_env.h"
#include "../live/live_sync_fakes.h"

#include "send/logic/import_identities.h"
#include "send/logic/photo_vault_record.h"
#include "send/logic/photo_vault_writer.h"

#include "host/plugins/credential_store.h"
#include "host/plugins/identity_service.h"
#include "host/plugins/identity_auth_client.h"
#include "live/sync/live_workspace_sync.h"
#include "net/network_http_client.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;
namespace pv = ostrel::photovault;

namespace {

// Passes requests to the network; after `failAfterWrites` writes every
// further write is answered 503 without reaching the database (a send cut
// off part-way).
class CuttingHttpClient : public HttpClient
{
public:
    explicit CuttingHttpClient(HttpClient &inner) : m_inner(inner) {}
    int failAfterWrites = -1;
    int writes = 0;   // write requests made
    int written = 0;  // write requests the database accepted
    int requests = 0;

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        ++requests;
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
        if (request.method != "GET" && response.isSuccess())
            ++written;
        co_return response;
    }

private:
    HttpClient &m_inner;
};

class SendEmulatorTest : public ::testing::Test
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
        code = uniqueCode();
        await(reader->firestorePutDocument(Json{{"name", "Harbour Park"}}, "workspaces/" + code, project));
    }
    void TearDown() override
    {
        qunsetenv("FIRESTORE_EMULATOR_HOST");
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        qunsetenv("OSTREL_FIREBASE_API_KEY");
    }

    void load(const WorkspaceRecord &source, QList<WorkspaceRecord> others = {})
    {
        others.prepend(source);
        h.load(others, source.id());
        auto *sync = new LiveWorkspaceSync(*h.state, {client, std::make_shared<FakeLiveSyncDialogs>(), clock});
        send = new SendToLive(*h.state, {client, dialogs, clock, sync});
    }

    SendOutcome run(const WorkspaceRecord &source)
    {
        return await(send->uploadImportedWorkspaceToLive(source, code, QString()));
    }

    std::vector<Json> list(const QString &collection)
    {
        return await(reader->firestoreListDocuments(collection, 500, project));
    }

    // Every photo of every pin read back from its header and chunks.
    void expectEveryPhotoStored(const WorkspaceRecord &source)
    {
        const QString batch = stableManagerImportBatchId(code, source);
        for (int i = 0; i < source.assets().size(); ++i) {
            const WorkspaceAsset &a = source.assets()[i];
            const QString pinId = stableManagerImportPinId(a, batch, i + 1);
            for (const QString &path : a.photoNames()) {
                const LocalPhoto photo = readLocalPhoto(path);
                const QString header = pv::headerPath(code, pv::photoVaultDocIdForUpload(pinId, photo.fileName));
                const Json fields = await(reader->readFirestoreDocumentData(header, project));
                EXPECT_EQ(fields.value("sizeBytes", Json()), photo.bytes.size()) << header.toStdString();
                EXPECT_EQ(fields.value("pinId", Json()), toStd(pinId));
                const std::vector<Json> chunks = list(pv::chunksPath(header));
                EXPECT_EQ(Json(qint64(chunks.size())), fields.value("chunkCount", Json()));
                QByteArray text;
                for (const Json &c : chunks)
                    text += QByteArray::fromStdString(
                        FirestoreClient::firestoreDocumentData(c).value("data", Json("")).get<std::string>());
                EXPECT_TRUE(QByteArray::fromBase64(text) == photo.bytes) << header.toStdString();
                PhotoVaultWriter writer(*reader);
                await(writer.verifyManagerImportedVaultPhoto(photo.bytes, project, header));
            }
        }
    }

    EmulatorEnv env;
    NetworkHttpClient http;
    AnswerDroppingHttpClient dropping{http};
    CuttingHttpClient cutting{dropping};
    FakeAuthClient owner;
    MemoryCredentialStore credentials;
    std::unique_ptr<IdentityService> identity;
    std::unique_ptr<IdentityAuthClient> identityAuth;
    Preferences prefs;
    std::unique_ptr<FirestoreClient> reader;
    std::shared_ptr<FirestoreClient> client;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeSendDialogs> dialogs = std::make_shared<FakeSendDialogs>();
    ShellHarness h;
    SendToLive *send = nullptr;
    QTemporaryDir dir;
    QString project;
    QString code;
};

WorkspaceRecord importedWorkspace(const QTemporaryDir &dir, int pins)
{
    WorkspaceRecord::Fields w;
    w.id = QStringLiteral("imported_1");
    w.name = QStringLiteral("Harbour import");
    w.sourceType = QStringLiteral("local_import");
    for (int i = 0; i < pins; ++i) {
        WorkspaceAsset::Fields f;
        f.id = QStringLiteral("imported_1_%1").arg(i);
        f.name = QStringLiteral("Valve %1").arg(i);
        f.lat = -33.9 - i * 0.001;
        f.lng = 18.4;
        f.description = QStringLiteral("Audit note: checked");
        // Photos of several sizes: one chunk, exactly one full chunk, two.
        const qsizetype size = i == 0 ? 487'501 : (i == 1 ? 487'500 : 2'000 + i);
        f.photoNames << writeFile(dir, QStringLiteral("p%1/IMG %1.jpg").arg(i), jpegBytes(size, quint32(i + 1)));
        if (i == 2)
            f.photoNames << writeFile(dir, QStringLiteral("p%1/extra.jpg").arg(i), jpegBytes(9000, 99));
        w.assets << WorkspaceAsset(f);
    }
    return WorkspaceRecord(w);
}

// The source is linked to the target, and so is the live copy of the target
// kept on this computer: the refresh after the send goes to the live copy,
// never the source, so sending the source again writes no pin twice.
TEST_F(SendEmulatorTest, SendReadBackRerunAndPull)
{
    const WorkspaceRecord source = importedWorkspace(dir, 4);
    WorkspaceRecord linked = source.copyWith({.remoteWorkspaceId = code});
    load(linked, {workspace(QStringLiteral("live_copy"), QStringLiteral("Harbour Park"), {}, code)});

    const SendOutcome first = run(linked);
    ASSERT_TRUE(first.written) << first.error.toStdString() << h.toaster.messages.join("\n").toStdString();
    EXPECT_EQ(first.newPins, 4);
    EXPECT_EQ(first.newPhotos, 5);
    EXPECT_EQ(list("workspaces/" + code + "/pins").size(), 4u);
    EXPECT_EQ(list("workspaces/" + code + "/photo_vault").size(), 5u);
    expectEveryPhotoStored(linked);

    // The source is as it was.
    const WorkspaceRecord sourceAfter = *h.record(linked.id());
    EXPECT_EQ(sourceAfter.sourceType(), QStringLiteral("local_import"));
    ASSERT_EQ(sourceAfter.assets().size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sourceAfter.assets()[i].id(), linked.assets()[i].id());
        EXPECT_EQ(sourceAfter.assets()[i].photoNames(), linked.assets()[i].photoNames());
    }

    // The pull that followed brought the live pins into the live copy.
    const WorkspaceRecord after = h.state->workspace();
    EXPECT_EQ(after.id(), QStringLiteral("live_copy"));
    ASSERT_EQ(after.assets().size(), 4);
    QStringList titles;
    for (const WorkspaceAsset &a : after.assets())
        titles << a.name();
    titles.sort();
    EXPECT_EQ(titles, QStringList({"Valve 0", "Valve 1", "Valve 2", "Valve 3"}));
    // Each pulled pin names its photos as vault references that lead back to
    // the same bytes.
    int vaultRefs = 0;
    for (const WorkspaceAsset &a : after.assets()) {
        QStringList refs = a.photoNames() + a.auditPhotoNames() + a.operationalPhotoNames();
        refs.removeDuplicates();
        for (const QString &ref : refs) {
            if (!ref.startsWith(QLatin1String("ostrel-vault://")))
                continue;
            const QStringList parts = ref.mid(15).split(QLatin1Char('/'));
            ASSERT_EQ(parts.size(), 3) << ref.toStdString();
            EXPECT_EQ(QUrl::fromPercentEncoding(parts[0].toUtf8()), code);
            EXPECT_EQ(QUrl::fromPercentEncoding(parts[1].toUtf8()), a.id());
            const QString file = QUrl::fromPercentEncoding(parts[2].toUtf8());
            QString local;
            for (const WorkspaceAsset &s : linked.assets())
                for (const QString &p : s.photoNames())
                    if (pv::photoFileName(p) == file)
                        local = p;
            ASSERT_FALSE(local.isEmpty()) << file.toStdString();
            PhotoVaultWriter writer(*reader);
            await(writer.verifyManagerImportedVaultPhoto(readLocalPhoto(local).bytes, project,
                                                         pv::headerPath(code, pv::photoVaultDocIdForUpload(a.id(), file))));
            ++vaultRefs;
        }
    }
    EXPECT_EQ(vaultRefs, 5);

    // A device renames the layer and moves it.
    const std::vector<Json> files = list("workspaces/" + code + "/files");
    ASSERT_EQ(files.size(), 1u);
    const QString filePath = "workspaces/" + code + "/files/" + FirestoreClient::firestoreDocumentId(files[0]);
    await(reader->firestorePatchDocumentFields(Json{{"name", "Renamed on site"}, {"sortOrder", 7}}, filePath, project));
    const Json fileBefore = await(reader->readFirestoreDocument(filePath, project));

    // A rerun of the source as the shell now holds it writes nothing at all:
    // the file/layer document stays as the device keeps it.
    cutting.writes = 0;
    cutting.written = 0;
    const SendOutcome again = run(sourceAfter);
    EXPECT_EQ(again.newPins, 0);
    EXPECT_EQ(again.newPhotos, 0);
    EXPECT_EQ(again.skippedPins, 4);
    EXPECT_EQ(again.skippedPhotos, 5);
    EXPECT_EQ(cutting.writes, 0);
    EXPECT_EQ(cutting.written, 0);
    EXPECT_EQ(await(reader->readFirestoreDocument(filePath, project)), fileBefore);
    EXPECT_EQ(list("workspaces/" + code + "/pins").size(), 4u);
    EXPECT_EQ(h.record(QStringLiteral("live_copy"))->assets().size(), 4);
}

TEST_F(SendEmulatorTest, ASendCutOffPartWayIsCompletedByTheNextRun)
{
    const WorkspaceRecord source = importedWorkspace(dir, 4).copyWith({.remoteWorkspaceId = code});
    load(source);
    // File doc, pin 0, its header, then its first chunk; the second chunk
    // of pin 0's photo never arrives.
    cutting.failAfterWrites = 4;
    const SendOutcome cut = run(source);
    EXPECT_FALSE(cut.written);
    EXPECT_TRUE(cut.error.startsWith("Upload failed: Firestore write failed for")) << cut.error.toStdString();

    cutting.failAfterWrites = -1;
    const SendOutcome resent = run(source);
    ASSERT_TRUE(resent.written) << resent.error.toStdString();
    EXPECT_EQ(resent.skippedPins, 1);
    EXPECT_EQ(resent.newPins, 3);
    EXPECT_EQ(resent.newPhotos, 5); // the interrupted one completed, not skipped
    EXPECT_EQ(list("workspaces/" + code + "/pins").size(), 4u);
    expectEveryPhotoStored(source);
}

// A KML imported again makes a new source (new ids, a new batch): its pins
// are found in live by name and position. Two identical "Hydrant" pins there
// pair one to one with the two live ones, so sending again makes no pin.
TEST_F(SendEmulatorTest, TwinsSentAgainCreateNoPin)
{
    auto twinsImport = [this](const QString &id) {
        WorkspaceRecord::Fields w;
        w.id = id;
        w.name = QStringLiteral("Hydrants");
        w.sourceType = QStringLiteral("local_import");
        const std::pair<const char *, double> pins[] = {{"Hydrant", -33.91}, {"Hydrant", -33.91}, {"Valve", -33.92},
                                                         {"Gate", -33.93}};
        int n = 0;
        for (const auto &[name, lat] : pins) {
            WorkspaceAsset::Fields f;
            f.id = id + QStringLiteral("_%1").arg(n++);
            f.name = QString::fromLatin1(name);
            f.lat = lat;
            f.lng = 18.41;
            w.assets << WorkspaceAsset(f);
        }
        return WorkspaceRecord(w);
    };
    const WorkspaceRecord first = twinsImport(QStringLiteral("import_1"));
    const WorkspaceRecord again = twinsImport(QStringLiteral("import_2"));
    load(first, {again});
    const SendOutcome sent = run(first);
    ASSERT_TRUE(sent.written) << sent.error.toStdString();
    ASSERT_EQ(list("workspaces/" + code + "/pins").size(), 4u);

    const SendOutcome resent = run(again);
    ASSERT_TRUE(resent.written) << resent.error.toStdString();
    EXPECT_EQ(resent.newPins, 0);
    EXPECT_EQ(resent.skippedPins, 4);
    EXPECT_EQ(list("workspaces/" + code + "/pins").size(), 4u);
    // The review before it said so.
    ASSERT_EQ(dialogs->confirmations.size(), 2u);
    EXPECT_EQ(dialogs->confirmations[1].pinsToSkip, 4);
    EXPECT_EQ(dialogs->confirmations[1].newPins, 0);
}

// A photo file without bytes is listed with the photos that are not sent
// in the review before confirming, and is never counted as a new local
// photo (nor called skipped afterwards).
TEST_F(SendEmulatorTest, AnEmptyPhotoIsListedBeforeConfirming)
{
    WorkspaceRecord source = importedWorkspace(dir, 2);
    QList<WorkspaceAsset> assets = source.assets().toList();
    const QString empty = writeFile(dir, QStringLiteral("p0/empty.jpg"), QByteArray());
    const QString missing = dir.filePath(QStringLiteral("p1/gone.jpg"));
    WorkspaceAsset::Fields f = assets[0].fields();
    f.photoNames << empty;
    assets[0] = WorkspaceAsset(f);
    f = assets[1].fields();
    f.photoNames << missing;
    assets[1] = WorkspaceAsset(f);
    source = source.copyWith({.assets = assets, .remoteWorkspaceId = code});
    load(source);

    const SendOutcome out = run(source);
    ASSERT_TRUE(out.written) << out.error.toStdString();
    ASSERT_EQ(dialogs->confirmations.size(), 1u);
    const SendConfirmation &review = dialogs->confirmations[0];
    EXPECT_EQ(review.photosNotSent, QStringList({empty + QStringLiteral(" (empty file)"),
                                                 missing + QStringLiteral(" (file not found)")}));
    EXPECT_EQ(review.localPhotoFiles, 2);
    EXPECT_EQ(review.uniquePhotos, 2);
    EXPECT_EQ(out.newPhotos, 2);
    EXPECT_EQ(out.skippedPhotos, 0);
    EXPECT_EQ(out.photosNotSent, 2);
    EXPECT_EQ(list("workspaces/" + code + "/photo_vault").size(), 2u);
    // The closing message names them as what they are.
    const QString closing = h.toaster.messages.last();
    EXPECT_TRUE(closing.contains(QStringLiteral(" 1 photo file(s) were not found on this computer and were not sent.")))
        << closing.toStdString();
    EXPECT_TRUE(closing.contains(QStringLiteral(" 1 photo file(s) are empty and were not sent.")))
        << closing.toStdString();
    EXPECT_FALSE(closing.contains(QStringLiteral("not JPEG"))) << closing.toStdString();
}

// A position the database would store but no map can place is no position:
// such pins and their photos stay on this computer.
TEST_F(SendEmulatorTest, OutOfRangePinsAreNotSent)
{
    WorkspaceRecord source = importedWorkspace(dir, 4);
    QList<WorkspaceAsset> assets = source.assets().toList();
    const std::pair<double, double> outside[] = {{90.000001, 18.4}, {-91.0, 18.4}, {-33.9, 180.5}};
    for (int i = 0; i < 3; ++i) {
        WorkspaceAsset::Fields f = assets[i + 1].fields();
        std::tie(f.lat, f.lng) = outside[i];
        assets[i + 1] = WorkspaceAsset(f);
    }
    source = source.copyWith({.assets = assets, .remoteWorkspaceId = code});
    load(source);
    const SendOutcome out = run(source);
    ASSERT_TRUE(out.written) << out.error.toStdString();
    EXPECT_EQ(out.newPins, 1);
    EXPECT_EQ(out.pinsWithoutCoordinates, 3);
    const std::vector<Json> pins = list("workspaces/" + code + "/pins");
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(FirestoreClient::firestoreDocumentData(pins[0]).value("title", Json()), "Valve 0");
    EXPECT_EQ(list("workspaces/" + code + "/photo_vault").size(), 1u);
}

} // namespace

// Pin documents whose answers are lost after they were written: each counts
// as new, once.
TEST_F(SendEmulatorTest, ASendWhoseAnswersAreLostCountsEveryPinItMade)
{
    const WorkspaceRecord source = importedWorkspace(dir, 4).copyWith({.remoteWorkspaceId = code});
    load(source);
    using Loss = AnswerDroppingHttpClient::Loss;
    int pinWrites = 0;
    dropping.loss = [&](const HttpRequest &r) {
        if (r.method != "POST" || !r.url.path().endsWith(QLatin1String("/pins")))
            return Loss::none;
        ++pinWrites;
        return pinWrites == 2 || pinWrites == 3 ? Loss::answerLost : Loss::none;
    };
    const SendOutcome sent = run(source);
    dropping.loss = nullptr;
    ASSERT_TRUE(sent.written) << sent.error.toStdString();
    EXPECT_EQ(dropping.lost, 2);
    EXPECT_EQ(sent.newPins, 4);
    EXPECT_EQ(sent.skippedPins, 0);
    EXPECT_EQ(sent.newPhotos, 5);
    EXPECT_EQ(list("workspaces/" + code + "/pins").size(), 4u);
    expectEveryPhotoStored(source);
}
