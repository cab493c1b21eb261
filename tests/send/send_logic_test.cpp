// The send to live with a fake database: the photo-vault record's ids,
// slices and checks, the import identities, the send's counts, reruns,
// interrupted photos, refused photos and pins, and the confirmation flow.
#include "send_fakes.h"
#include "../live/live_sync_fakes.h"

#include "send/logic/import_identities.h"
#include "send/logic/photo_vault_record.h"
#include "send/logic/photo_vault_writer.h"
#include "send/logic/send_to_live.h"

#include "common/config.h"
#include "live/sync/live_task_lease.h"
#include "live/sync/live_workspace_sync.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUrlQuery>

#include <cmath>
#include <limits>

using namespace ostrel;
using namespace ostrel::test;
namespace pv = ostrel::photovault;

namespace {

// Upload ids join the trimmed pin id and file name with "__". Spaces, slashes and non-ASCII
// characters each become "_" while dots stay, so "../x.jpg" keeps its dots and loses its slash. A
// non-ASCII character gives one underscore per UTF-16 unit.
TEST(PhotoVaultRecord, DocumentIds)
{
    struct Case {
        const char *pin;
        QString file;
        const char *expected;
    };
    const Case cases[] = {
        {"manager_import_QW3RT7YZ_42_Site_A_0007", QStringLiteral("IMG 1.jpg"),
         "manager_import_QW3RT7YZ_42_Site_A_0007__IMG_1.jpg"},
        {"p1", QString::fromUtf8("Ünïcode photo.jpg"), "p1___n_code_photo.jpg"},
        {" p1 ", QStringLiteral(" a.jpg "), "p1__a.jpg"},
        {"p1", QString::fromUtf8("\xF0\x9F\x93\xB7.jpg"), "p1____.jpg"}, // outside the BMP: two
        {"p/1", QStringLiteral("../x.jpg"), "p_1__.._x.jpg"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pv::photoVaultDocIdForUpload(QString::fromUtf8(c.pin), c.file), QString::fromUtf8(c.expected))
            << c.pin;
    // headerPath trims and upper-cases the workspace code; chunk ids are zero-padded to four
    // digits, and wider indexes are left as they are.
    EXPECT_EQ(pv::headerPath(QStringLiteral(" ab12 "), QStringLiteral("d")), "workspaces/AB12/photo_vault/d");
    EXPECT_EQ(pv::chunkDocId(0), "0000");
    EXPECT_EQ(pv::chunkDocId(17), "0017");
    EXPECT_EQ(pv::chunkDocId(12345), "12345");
    // photoFileName keeps what follows the last slash or backslash, and a name made only of spaces
    // comes back empty.
    EXPECT_EQ(pv::photoFileName(QStringLiteral("C:\\fotos\\IMG 1.jpg")), "IMG 1.jpg");
    EXPECT_EQ(pv::photoFileName(QStringLiteral("/data/site #1.jpg")), "site #1.jpg");
    EXPECT_EQ(pv::photoFileName(QStringLiteral("/data/ ")), "");
    // A chunk holds 650000 base64 characters: 650000 fits in one chunk, 650004 needs two.
    EXPECT_EQ(pv::chunkCountFor(650000), 1);
    EXPECT_EQ(pv::chunkCountFor(650004), 2);
}

TEST(ImportIdentities, StableIds)
{
    WorkspaceRecord::Fields f;
    f.id = QStringLiteral("42");
    f.name = QStringLiteral("Site A ");
    const WorkspaceRecord source(f);
    // The code " qw3rt7yz" is trimmed and upper-cased, and "Site A " is trimmed with its inner
    // space made "_", giving manager_import_QW3RT7YZ_42_Site_A.
    const QString batch = stableManagerImportBatchId(QStringLiteral(" qw3rt7yz"), source);
    EXPECT_EQ(batch, "manager_import_QW3RT7YZ_42_Site_A");
    // An importfile_ id is kept whole after the batch with no number. The id "a 1" becomes a_1 and
    // gets the pin number padded to four digits, so 7 gives 0007.
    EXPECT_EQ(stableManagerImportPinId(asset(QStringLiteral("importfile_ab12_3")), QStringLiteral("B"), 7),
              "B_importfile_ab12_3");
    EXPECT_EQ(stableManagerImportPinId(asset(QStringLiteral("a 1")), QStringLiteral("B"), 7), "B_a_1_0007");
    // File ids pad the part number to two digits, so part 2 gives _file_02.
    EXPECT_EQ(stableManagerImportFileId(batch, 2), "manager_import_QW3RT7YZ_42_Site_A_file_02");
    // Both parts are trimmed before they are joined with "__".
    EXPECT_EQ(photoPlanKey(QStringLiteral(" P "), QStringLiteral(" a.jpg")), "P__a.jpg");
}

// A photo is ready only when its path is absolute, its name is not blank, and the file exists and
// is not empty. Both its extension and its leading bytes must say image: e.txt has JPEG bytes and
// f.jpg has a script, and both are refused.
TEST(LocalPhotos, OnlyAbsoluteImagesLeave)
{
    QTemporaryDir dir;
    const QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(20, 'x');
    const QByteArray webp = QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) + QByteArray(8, 'x');
    struct Case {
        QString path;
        LocalPhoto::State expected;
    };
    const Case cases[] = {
        {writeFile(dir, "a.jpg", jpegBytes(100)), LocalPhoto::State::ready},
        {writeFile(dir, "b.PNG", png), LocalPhoto::State::ready},
        {writeFile(dir, "c.webp", webp), LocalPhoto::State::ready},
        {writeFile(dir, "d.jpg", QByteArray()), LocalPhoto::State::empty},
        {writeFile(dir, "e.txt", jpegBytes(100)), LocalPhoto::State::notImage},
        {writeFile(dir, "f.jpg", QByteArray("#!/bin/sh\necho hi\n")), LocalPhoto::State::notImage},
        {dir.filePath("missing.jpg"), LocalPhoto::State::missing},
        {QStringLiteral("relative/a.jpg"), LocalPhoto::State::notAbsolute},
        {dir.path() + QStringLiteral("/"), LocalPhoto::State::blankName},
    };
    // For every state, bytes are present exactly when the photo is ready.
    for (const Case &c : cases) {
        const LocalPhoto photo = readLocalPhoto(c.path);
        EXPECT_EQ(int(photo.state), int(c.expected)) << c.path.toStdString();
        EXPECT_EQ(photo.ready(), !photo.bytes.isEmpty()) << c.path.toStdString();
    }
}

// --- With a fake database -------------------------------------------------------------

class SendFixture : public ::testing::Test
{
protected:
    // Requests go to the fake database through the fake HTTP client, and the project "demo" comes
    // from preferences; builds that carry their own project id are skipped.
    void SetUp() override
    {
        if (!config::firebaseOptions().projectId.isEmpty())
            GTEST_SKIP() << "this build has a built-in project id";
        http.setHandler([this](const HttpRequest &r) { return db.handle(r); });
        auth.user = AuthUser{QStringLiteral("u"), true};
        await(clientPrefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), QStringLiteral("demo")));
        client = std::make_shared<FirestoreClient>(http, &auth, &clientPrefs);
        clock = std::make_shared<FakeClock>();
        dialogs = std::make_shared<FakeSendDialogs>();
    }

    // Builds the shell first, then the sync and the send on its state. The send gets the sync so
    // it can refresh a local copy after an upload.
    void load(const QList<WorkspaceRecord> &records, const QString &selected)
    {
        h.load(records, selected);
        sync = new LiveWorkspaceSync(*h.state, {client, std::make_shared<FakeLiveSyncDialogs>(), clock});
        send = new SendToLive(*h.state, {client, dialogs, clock, sync});
    }

    // The default target AB12 matches the code localWorkspace links to, so batch ids read
    // manager_import_AB12_42_<name>.
    SendOutcome run(const WorkspaceRecord &source, const QString &target = QStringLiteral("AB12"),
                    SendOptions options = {})
    {
        return await(send->uploadImportedWorkspaceToLive(source, target, QString(), options));
    }

    // A prefix match on document paths; the paths come out in the order db.documents yields them.
    QStringList pathsUnder(const QString &prefix) const
    {
        QStringList out;
        for (const auto &[p, f] : db.documents)
            if (p.startsWith(prefix))
                out << p;
        return out;
    }
    Json plain(const QString &path) const { return firestoreFieldsToPlain(db.documents.at(path)); }

    // Joins the base64 text of every chunk under the header and decodes it once. A multi-chunk
    // photo decodes whole only when its chunks come back in index order, and the zero-padded chunk
    // ids keep that order when the paths are sorted.
    QByteArray storedPhoto(const QString &header) const
    {
        QByteArray text;
        for (const QString &p : pathsUnder(header + QStringLiteral("/chunks/")))
            text += QByteArray::fromStdString(plain(p)["data"].get<std::string>());
        return QByteArray::fromBase64(text);
    }

    QTemporaryDir dir;
    FakeFirestore db;
    FakeHttpClient http;
    FakeAuthClient auth;
    Preferences clientPrefs;
    std::shared_ptr<FirestoreClient> client;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<FakeSendDialogs> dialogs;
    ShellHarness h;
    SendToLive *send = nullptr;
    LiveWorkspaceSync *sync = nullptr;
};

// The default coordinates lie inside the valid range, so a pin is sent unless a test passes other
// coordinates.
WorkspaceAsset photoPin(const QString &id, const QString &name, QStringList photos, double lat = -33.9,
                        double lng = 18.4)
{
    WorkspaceAsset::Fields f;
    f.id = id;
    f.name = name;
    f.lat = lat;
    f.lng = lng;
    f.photoNames = std::move(photos);
    f.description = QStringLiteral("Audit note: ok");
    return WorkspaceAsset(f);
}

// Id 42, linked to AB12 and marked local_import, so every send below writes under workspaces/AB12.
WorkspaceRecord localWorkspace(QList<WorkspaceAsset> assets, const QString &name = QStringLiteral("Site A"))
{
    return workspace(QStringLiteral("42"), name, std::move(assets), QStringLiteral("AB12"),
                     QStringLiteral("local_import"));
}

// Writes photos on both sides of the chunk boundary, then checks the header fields, the chunk
// split and a byte-for-byte read back.
TEST_F(SendFixture, ChunkBoundariesAndHeaderFields)
{
    load({}, {});
    PhotoVaultWriter writer(*client);
    // A fixed clock, so updatedAtIso can be compared exactly.
    writer.now = [] { return QStringLiteral("2026-01-02T03:04:05.000Z"); };
    // 487500 bytes encode to exactly 650000 base64 characters, one chunk. One byte more gives
    // 650004 characters, which adds a second chunk of four.
    for (const qsizetype size : {qsizetype(487500), qsizetype(487501)}) {
        const LocalPhoto photo = readLocalPhoto(writeFile(dir, QStringLiteral("p%1.jpg").arg(size), jpegBytes(size)));
        // Pin "pin", number 3, project demo, workspace "ab12": the lower-case code still lands
        // under workspaces/AB12.
        await(writer.uploadPhotoVaultChunks(photo, QStringLiteral("pin"), 3, QStringLiteral("demo"),
                                            QStringLiteral("ab12"), true));
        const QString header = QStringLiteral("workspaces/AB12/photo_vault/pin__p%1.jpg").arg(size);
        const QStringList chunks = pathsUnder(header + QStringLiteral("/chunks/"));
        const Json h = plain(header);
        // Reads the header keys in stored order, so the order in which the writer sets the fields
        // is part of the check.
        std::vector<std::string> keys;
        for (auto it = db.documents.at(header).begin(); it != db.documents.at(header).end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"workspaceId", "pinId", "pinNumber", "fileName", "audit", "scope",
                                                   "sizeBytes", "base64Length", "chunkCount", "updatedAtIso",
                                                   "createdAtIso", "source"}));
        // sizeBytes is the raw byte count stored as a Firestore integer, not the base64 length.
        EXPECT_EQ(db.documents.at(header)["sizeBytes"], Json({{"integerValue", std::to_string(size)}}));
        EXPECT_EQ(db.documents.at(header)["audit"], Json({{"booleanValue", true}}));
        EXPECT_EQ(h["workspaceId"], "AB12");
        EXPECT_EQ(h["scope"], "audit");
        EXPECT_EQ(h["source"], "manager_desktop_import");
        if (size == 487500) {
            EXPECT_EQ(h["base64Length"], 650000);
            EXPECT_EQ(chunks, QStringList{header + "/chunks/0000"});
        } else {
            EXPECT_EQ(h["base64Length"], 650004);
            ASSERT_EQ(chunks.size(), 2);
            EXPECT_EQ(plain(chunks.at(1))["data"].get<std::string>().size(), 4u);
            EXPECT_EQ(plain(chunks.at(1))["index"], 1);
            EXPECT_EQ(plain(chunks.at(1))["updatedAtIso"], "2026-01-02T03:04:05.000Z");
        }
        EXPECT_EQ(storedPhoto(header), photo.bytes);
        // Verifying the record just written must not throw.
        await(writer.verifyManagerImportedVaultPhoto(photo.bytes, QStringLiteral("demo"), header));
    }
    // Nothing is written for an empty, missing or unnamed file.
    const int before = int(db.documents.size());
    // An empty file, a missing file and a folder path with no name each leave the document count
    // unchanged.
    for (const QString &path : {writeFile(dir, "empty.jpg", {}), dir.filePath("gone.jpg"), dir.path() + "/"})
        await(writer.uploadPhotoVaultChunks(readLocalPhoto(path), QStringLiteral("pin"), 1, QStringLiteral("demo"),
                                            QStringLiteral("AB12"), true));
    EXPECT_EQ(int(db.documents.size()), before);
}

// Each step puts the stored record into one broken shape and checks the message
// verifyManagerImportedVaultPhoto throws; the final, matching record throws nothing.
TEST_F(SendFixture, VerificationFailures)
{
    load({}, {});
    PhotoVaultWriter writer(*client);
    const QByteArray bytes = jpegBytes(30);
    const std::string b64 = bytes.toBase64().toStdString();
    const QString header = QStringLiteral("workspaces/AB12/photo_vault/h");
    // An empty text means verification passed.
    auto failure = [&]() {
        try {
            await(writer.verifyManagerImportedVaultPhoto(bytes, QStringLiteral("demo"), header));
        } catch (const std::exception &e) {
            return errorText(e);
        }
        return QString();
    };
    // A chunk count of zero makes the header incomplete, even with sizeBytes set.
    db.put(header, Json{{"chunkCount", 0}, {"sizeBytes", 30}});
    EXPECT_EQ(failure(), "Photo vault header is incomplete: " + header);

    // Two chunks announced and one stored is reported as 1/2.
    db.put(header, Json{{"chunkCount", 2}, {"sizeBytes", 30}});
    db.put(header + "/chunks/0000", Json{{"index", 0}, {"data", b64}});
    EXPECT_EQ(failure(), "Photo vault missing chunks at " + header + ": 1/2");

    // The second chunk repeats index 0, so the indexes no longer cover 0 and 1.
    db.put(header + "/chunks/0001", Json{{"index", 0}, {"data", b64}});
    EXPECT_EQ(failure(), "Invalid or duplicate photo chunk at " + header);

    // Back to one chunk, but with bytes from seed 7: the same size with different content, and the
    // message says the stored data was left alone.
    db.documents.erase(header + "/chunks/0001");
    db.put(header, Json{{"chunkCount", 1}, {"sizeBytes", 30}});
    db.put(header + "/chunks/0000", Json{{"index", 0}, {"data", jpegBytes(30, 7).toBase64().toStdString()}});
    EXPECT_EQ(failure(), "Photo content differs from source at " + header + ". Existing photo data was not overwritten.");

    db.put(header + "/chunks/0000", Json{{"index", 0}, {"data", b64}});
    EXPECT_EQ(failure(), QString());
}

TEST_F(SendFixture, SendWritesPinsFilesAndPhotosThenARerunSkipsThem)
{
    const QString a = writeFile(dir, "one/IMG 1.jpg", jpegBytes(1000, 1));
    // 700000 bytes encode to 933336 base64 characters, more than one 650000-character chunk.
    const QString b = writeFile(dir, "two/IMG 2.jpg", jpegBytes(700000, 2)); // two chunks
    // Pump 1 lists IMG 1.jpg twice, so 3 local files make 2 unique photos and one duplicate key.
    // The second pin has no name.
    const WorkspaceRecord source = localWorkspace({photoPin("a1", "Pump 1", {a, b, a}), photoPin("a2", "", {})});
    load({source}, source.id());

    const SendOutcome first = run(source);
    EXPECT_TRUE(first.written) << first.error.toStdString();
    EXPECT_EQ(first.newPins, 2);
    EXPECT_EQ(first.newPhotos, 2);
    EXPECT_EQ(first.skippedPhotos, 1); // the second listing of IMG 1.jpg
    EXPECT_EQ(first.uniquePhotos, 2);
    ASSERT_EQ(dialogs->confirmations.size(), 1u);
    const SendConfirmation &c = dialogs->confirmations.front();
    EXPECT_EQ(c.pinsFound, 2);
    EXPECT_EQ(c.newPins, 2);
    EXPECT_EQ(c.localPhotoFiles, 3);
    EXPECT_EQ(c.duplicateKeys, 1);
    EXPECT_EQ(c.uniquePhotos, 2);
    EXPECT_EQ(c.sourceName, "Site A");
    // With no workspace document for AB12 in the database, the target name is made from the code.
    EXPECT_EQ(c.targetName, "Live Workspace AB12");

    // The batch id comes from code AB12, source id 42 and name Site A; each pin adds its asset id
    // and its 1-based position padded to four digits.
    const QString B = QStringLiteral("manager_import_AB12_42_Site_A");
    const QString pin1 = QStringLiteral("workspaces/AB12/pins/") + B + "_a1_0001";
    const Json p1 = plain(pin1);
    EXPECT_EQ(p1["title"], "Pump 1");
    EXPECT_EQ(p1["colorHex"], "FFFF9800");
    EXPECT_EQ(p1["fileIds"], Json::array({toStd(B + "_file_01")}));
    EXPECT_EQ(p1["history"][0]["type"], "manager_desktop_import");
    EXPECT_EQ(p1["sourceAssetId"], "a1");
    EXPECT_EQ(p1["importBatchId"], toStd(B));
    // photoPaths holds file names only, and lists IMG 1.jpg once.
    EXPECT_EQ(p1["auditInfo"]["photoPaths"], Json::array({"IMG 1.jpg", "IMG 2.jpg"}));
    EXPECT_FALSE(p1.contains("importSourceRawJson"));
    // An empty name falls back to "Imported pin" followed by the pin's position.
    EXPECT_EQ(plain(QStringLiteral("workspaces/AB12/pins/") + B + "_a2_0002")["title"], "Imported pin 2");
    const Json file = plain("workspaces/AB12/files/" + B + "_file_01");
    EXPECT_EQ(file["name"], "Site A");
    // One part covers both pins.
    EXPECT_EQ(file["pinRangeLabel"], "1-2");
    const QString header2 = "workspaces/AB12/photo_vault/" + B + "_a1_0001__IMG_2.jpg";
    EXPECT_EQ(storedPhoto(header2), jpegBytes(700000, 2));
    EXPECT_EQ(h.toaster.messages.filter("Upload complete:").value(0),
              "Upload complete: 2 new pins, 0 skipped pins, 2 new photos, 1 skipped photos.");
    EXPECT_FALSE(h.state->liveTaskRunning());
    // This holds only when closeProgress ran at least once; otherwise the right side is -1.
    EXPECT_EQ(dialogs->opened, dialogs->closed > 0 ? dialogs->opened : -1);

    // The rerun writes nothing: the file/layer document is there already.
    const int writes = db.writes;
    // The rerun skips both listed pins and all 3 photo listings: the 2 records it finds plus the
    // duplicate listing.
    const SendOutcome again = run(source);
    EXPECT_EQ(again.newPins, 0);
    EXPECT_EQ(again.skippedPins, 2);
    EXPECT_EQ(again.newPhotos, 0);
    EXPECT_EQ(again.skippedPhotos, 3);
    EXPECT_EQ(dialogs->confirmations.back().pinsToSkip, 2);
    EXPECT_EQ(db.writes - writes, 0);
}

TEST_F(SendFixture, InterruptedPhotoIsCompletedAndAConflictIsReported)
{
    // 1000000 bytes encode to 1333336 base64 characters, which need three 650000-character chunks.
    const QByteArray big = jpegBytes(1'000'000, 3); // three chunks
    const QString path = writeFile(dir, "IMG 3.jpg", big);
    const WorkspaceRecord source = localWorkspace({photoPin("a1", "Pump 1", {path})});
    load({source}, source.id());
    ASSERT_TRUE(run(source).written);
    const QString header = "workspaces/AB12/photo_vault/manager_import_AB12_42_Site_A_a1_0001__IMG_3.jpg";
    // A crash after the first chunk.
    db.documents.erase(header + "/chunks/0001");
    // With chunks 1 and 2 gone, the rerun finishes the record and counts it as new, not skipped.
    db.documents.erase(header + "/chunks/0002");
    const SendOutcome rerun = run(source);
    EXPECT_EQ(rerun.newPhotos, 1);
    EXPECT_EQ(rerun.skippedPhotos, 0);
    EXPECT_EQ(storedPhoto(header), big);

    // Another photo under the same name: reported, the record kept.
    writeFile(dir, "IMG 3.jpg", jpegBytes(999'000, 4));
    // The file now holds other bytes (999000, also three chunks) while the record still has chunks
    // 0 and 1 of the old photo. The send reports a conflict, counts the photo neither new nor
    // skipped, and writes no chunk 2.
    db.documents.erase(header + "/chunks/0002");
    const SendOutcome conflict = run(source);
    EXPECT_EQ(conflict.photoConflicts, 1);
    EXPECT_EQ(conflict.skippedPhotos + conflict.newPhotos, 0);
    EXPECT_FALSE(db.documents.count(header + "/chunks/0002"));
    EXPECT_TRUE(h.toaster.messages.last().contains("1 photo(s) differ from the record"))
        << h.toaster.messages.last().toStdString();
}

TEST_F(SendFixture, RefusedPhotosAndPinsNeverLeave)
{
    const QString text = writeFile(dir, "notes.jpg", QByteArray("plain text, not an image"));
    const QString empty = writeFile(dir, "empty.jpg", QByteArray());
    const QString good = writeFile(dir, "good.jpg", jpegBytes(100));
    // a2 has a NaN latitude, a3 an infinite longitude, a4 a latitude below -90 and a5 a longitude
    // past 180. That makes four pins without coordinates and leaves only a1 to send.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const WorkspaceRecord source = localWorkspace(
        {photoPin("a1", "Pump 1", {text, empty, good, QStringLiteral("rel/good.jpg"), QStringLiteral("  ")}),
         photoPin("a2", "Nowhere", {good}, nan, 18.0), photoPin("a3", "Far", {}, 1.0, INFINITY),
         photoPin("a4", "Beyond the pole", {good}, -90.5, 18.0), photoPin("a5", "Past the date line", {}, 1.0, 180.5)});
    load({source}, source.id());
    const SendOutcome out = run(source);
    ASSERT_TRUE(out.written) << out.error.toStdString();
    EXPECT_EQ(out.newPins, 1);
    EXPECT_EQ(out.pinsWithoutCoordinates, 4);
    EXPECT_EQ(out.newPhotos, 1);
    EXPECT_EQ(out.skippedPhotos, 0);
    EXPECT_EQ(out.photosNotSent, 3); // the empty file is one of them, listed before confirming
    const SendConfirmation &c = dialogs->confirmations.front();
    EXPECT_EQ(c.photosNotSent.size(), 3);
    EXPECT_TRUE(c.photosNotSent.contains(empty + QStringLiteral(" (empty file)"))) << c.photosNotSent.join('\n').toStdString();
    // Only good.jpg on a1 counts as a local photo file.
    EXPECT_EQ(c.localPhotoFiles, 1);
    EXPECT_EQ(c.pinsWithoutCoordinates, 4);
    EXPECT_EQ(c.newPins, 1);
    // The pattern matches header paths only, not chunk paths.
    EXPECT_EQ(pathsUnder("workspaces/AB12/photo_vault/").filter(QRegularExpression("/photo_vault/[^/]+$")).size(), 1);
    EXPECT_TRUE(pathsUnder("workspaces/AB12/pins/").size() == 1);
    // No document path carries the name of a refused file.
    for (const auto &[p, f] : db.documents)
        EXPECT_FALSE(p.contains("notes.jpg") || p.contains("empty.jpg")) << p.toStdString();
}

// 251 pins are split into parts of 250. Part 01 covers 1-250, and since there are several parts it
// gets " - Part 01" after the source name. The 251st pin (asset p250, number 0251) belongs to part
// 02.
TEST_F(SendFixture, PartsOf250Pins)
{
    QList<WorkspaceAsset> pins;
    for (int i = 0; i < 251; ++i)
        pins << photoPin(QStringLiteral("p%1").arg(i), QStringLiteral("Pin %1").arg(i), {}, -33.0 - i * 0.001, 18.0);
    const WorkspaceRecord source = localWorkspace(pins, QStringLiteral("S"));
    load({source}, source.id());
    ASSERT_TRUE(run(source).written);
    const QString B = QStringLiteral("manager_import_AB12_42_S");
    EXPECT_EQ(plain("workspaces/AB12/files/" + B + "_file_01")["name"], "S - Part 01");
    EXPECT_EQ(plain("workspaces/AB12/files/" + B + "_file_01")["pinRangeLabel"], "1-250");
    EXPECT_EQ(plain("workspaces/AB12/files/" + B + "_file_02")["pinRangeLabel"], "251-251");
    EXPECT_EQ(plain("workspaces/AB12/pins/" + B + "_p250_0251")["fileIds"], Json::array({toStd(B + "_file_02")}));
    EXPECT_EQ(dialogs->confirmations.front().parts, 2);
}

// The guards a send passes before writing, how failures are reported, and how strict and ordinary
// modes treat a pin that appears after the listing.
TEST_F(SendFixture, GuardsAndFailures)
{
    const WorkspaceRecord source = localWorkspace({photoPin("a1", "Pump 1", {})});
    load({source}, source.id());

    // Another live task is running: refused with the busy toast.
    {
        // The lease is held until the end of this block, so the send is refused before any
        // confirmation is asked.
        auto lease = LiveTaskLease::acquire(*h.state, false, QStringLiteral("other"));
        run(source);
        EXPECT_EQ(h.toaster.messages.last(),
                  "Live workspace download is already running. Please wait for it to finish.");
        EXPECT_TRUE(dialogs->confirmations.empty());
    }
    // Cancel writes nothing.
    dialogs->confirm = false;
    // Declining the confirmation writes nothing, and the progress that was opened is closed again.
    run(source);
    EXPECT_EQ(db.writes, 0);
    EXPECT_EQ(dialogs->opened, dialogs->closed);
    dialogs->confirm = true;

    // A failed listing stops before anything is written.
    db.intercept = [](const HttpRequest &r, const QString &path) { return r.method == "GET" && path.endsWith("/pins") ? 500 : 0; };
    // Every pin listing answers 500, so the pre-check fails before the file document is written.
    run(source);
    EXPECT_TRUE(h.toaster.messages.last().startsWith("Upload pre-check failed: Firestore list workspaces/AB12/pins"))
        << h.toaster.messages.last().toStdString();
    EXPECT_EQ(db.writes, 0);

    // A failed write: "Upload failed: " in the progress and the toast.
    db.intercept = [](const HttpRequest &r, const QString &) { return r.method == "POST" ? 503 : 0; };
    // Every POST answers 503. The first write, the file document, fails, and its message reaches
    // the result, the toast and the progress text; the live task lease is released.
    const SendOutcome failed = run(source);
    EXPECT_TRUE(failed.error.startsWith("Upload failed: Firestore write failed for workspaces/AB12/files/"))
        << failed.error.toStdString();
    EXPECT_EQ(h.toaster.messages.last(), failed.error);
    EXPECT_EQ(dialogs->progressTexts.last(), failed.error);
    EXPECT_FALSE(h.state->liveTaskRunning());
    db.intercept = nullptr;

    // Strict: a pin written under the stable id after the listing stops it.
    dialogs->onConfirm = [this] {
        db.put("workspaces/AB12/pins/manager_import_AB12_42_Site_A_a1_0001", Json{{"title", "other"}});
    };
    // onConfirm writes a pin under the stable id after the listing, so the strict create meets an
    // existing document and fails with 409, leaving that pin's title as written.
    SendOptions strict;
    strict.strictSingleFileVerification = true;
    const SendOutcome stopped = run(source, QStringLiteral("AB12"), strict);
    EXPECT_TRUE(stopped.error.contains("HTTP 409")) << stopped.error.toStdString();
    EXPECT_EQ(plain("workspaces/AB12/pins/manager_import_AB12_42_Site_A_a1_0001")["title"], "other");
    // In the ordinary mode the same pin counts as existing and stays as it is.
    db.documents.clear();
    // The database is emptied, but onConfirm is still set, so the same pin appears again after the
    // listing. This time the send counts it as skipped instead of failing.
    const SendOutcome ordinary = run(source);
    EXPECT_TRUE(ordinary.written);
    EXPECT_EQ(ordinary.skippedPins, 1);
    EXPECT_EQ(plain("workspaces/AB12/pins/manager_import_AB12_42_Site_A_a1_0001")["title"], "other");
}

// Strict mode writes the original source id and the raw import JSON into the pin, verifies
// existing photo records on a rerun, and refuses a missing source photo outright.
TEST_F(SendFixture, StrictModeVerifiesAndRefusesMissingSourcePhotos)
{
    const QString good = writeFile(dir, "good.jpg", jpegBytes(5000));
    WorkspaceAsset::Fields f = photoPin("a1", "Pump 1", {good}).fields();
    f.firestoreDebugJson = QStringLiteral("{\"sourcePinId\":\"x\"}");
    const WorkspaceRecord source = localWorkspace({WorkspaceAsset(f)});
    load({source}, source.id());
    SendOptions strict;
    strict.strictSingleFileVerification = true;
    // The original source id is trimmed before it is written as sourcePinId.
    strict.originalSourceIds.insert(QStringLiteral("a1"), QStringLiteral(" src-7 "));
    const SendOutcome out = run(source, QStringLiteral("AB12"), strict);
    ASSERT_TRUE(out.written) << out.error.toStdString();
    const Json pin = plain("workspaces/AB12/pins/manager_import_AB12_42_Site_A_a1_0001");
    EXPECT_EQ(pin["sourcePinId"], "src-7");
    EXPECT_EQ(pin["importSourceRawJson"], "{\"sourcePinId\":\"x\"}");
    EXPECT_EQ(out.newPhotos, 1);
    // Rerun: the existing record is verified and skipped.
    const SendOutcome again = run(source, QStringLiteral("AB12"), strict);
    EXPECT_EQ(again.skippedPhotos, 1);

    // In strict mode a missing source photo stops the send with an error naming the pin and path.
    // The ordinary mode instead lists such a file among the photos not sent.
    const WorkspaceRecord missing = localWorkspace({photoPin("a1", "Pump 1", {dir.filePath("nope.jpg")})});
    try {
        run(missing, QStringLiteral("AB12"), strict);
        // Reached only when run did not throw.
        ADD_FAILURE() << "no error";
    } catch (const std::exception &e) {
        EXPECT_EQ(errorText(e), "1 source photos were not available. Resolve the missing KMZ photos before importing. "
                                "First: Pump 1: " + dir.filePath("nope.jpg"));
    }
}

TEST(SendPreviewFigures, CountsAgainstTheKnownCopy)
{
    // a1 lists the same file name in two folders plus an empty path. All four references of a1 and
    // a2 are counted, and the shared name is reported once.
    const WorkspaceRecord source = localWorkspace(
        {photoPin("a1", "Pump 1", {"/x/IMG 1.jpg", "/y/IMG 1.jpg", ""}), photoPin("a2", "Valve", {"/x/v.jpg"}),
         photoPin("a3", "Nan", {}, std::nan(""), 18.4)});
    // a2 matches by id despite another name and position. Of the two name-alike pairs (a1 with
    // "pump 1 " at the same position, and the two Nan pins), the figure counts one possible
    // duplicate.
    const WorkspaceRecord copy = workspace("c", "Copy", {asset("a2", "Other", 0, 0), asset("z", "pump 1 ", -33.9, 18.4),
                                                       asset("n", "Nan", std::nan(""), 18.4)},
                                           QStringLiteral("AB12"));
    const SendPreview p = SendToLive::previewFigures(source, copy);
    EXPECT_EQ(p.pins, 3);
    EXPECT_EQ(p.photoReferences, 4);
    EXPECT_EQ(p.matchingPinIds, 1);
    EXPECT_EQ(p.possibleDuplicates, 1);
    EXPECT_EQ(p.sameNamePhotos, QStringList{"Pump 1: IMG 1.jpg"});
    // Without a known copy, nothing can match.
    const SendPreview none = SendToLive::previewFigures(source, std::nullopt);
    EXPECT_EQ(none.matchingPinIds + none.possibleDuplicates, 0);
}

// The path from choosing a target through the preview to the upload: refusals, a cancelled
// question, a missing target, an existing target, a failed creation and a malformed code.
TEST_F(SendFixture, ConfirmationFlow)
{
    // The live copy stores its code in lower case; the target list shows it upper-cased.
    const WorkspaceRecord live = workspace("L", "Live copy", {asset("x")}, QStringLiteral("ab12"));
    WorkspaceRecord::Fields sf = localWorkspace({photoPin("a1", "Pump 1", {})}).fields();
    sf.id = QStringLiteral("src");
    sf.remoteWorkspaceId.reset();
    const WorkspaceRecord source(sf);
    load({live, source}, live.id());

    // With the live copy selected, the send refuses.
    await(send->previewPushImportedWorkspaceToLive());
    EXPECT_EQ(h.toaster.messages.last(),
              "Select a local/imported workspace first. Live workspaces are pull-only in this preview build.");

    await(h.state->selectWorkspace(source.id()));
    dialogs->target.reset(); // cancelled
    await(send->previewPushImportedWorkspaceToLive());
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_EQ(dialogs->questions.front().knownWorkspaces.front().label, "Live copy (AB12)");
    // Cancelling the target question leaves the source unlinked.
    EXPECT_FALSE(h.record("src")->remoteWorkspaceId());

    // A target without a workspace document: previewed, but not sendable.
    dialogs->target = QStringLiteral("zz99");
    // zz99 has no workspace document. The preview shows it as missing, under a name made from the
    // upper-cased code, and no confirmation follows.
    await(send->previewPushImportedWorkspaceToLive());
    ASSERT_EQ(dialogs->previews.size(), 1u);
    EXPECT_FALSE(dialogs->previews.back().targetExists);
    EXPECT_EQ(dialogs->previews.back().targetName, "Live Workspace ZZ99");
    EXPECT_EQ(h.record("src")->remoteWorkspaceId(), "ZZ99"); // the link stays
    EXPECT_TRUE(dialogs->confirmations.empty());

    // An existing target: the preview confirms and the upload runs.
    db.put("workspaces/AB12", Json{{"name", "Live copy"}});
    dialogs->target = QStringLiteral("AB12");
    // With a workspace document present, the preview takes its name from it and counts the one
    // pin, and the confirmation and upload follow.
    await(send->previewPushImportedWorkspaceToLive());
    ASSERT_EQ(dialogs->previews.size(), 2u);
    EXPECT_TRUE(dialogs->previews.back().targetExists);
    EXPECT_EQ(dialogs->previews.back().targetName, "Live copy");
    EXPECT_EQ(dialogs->previews.back().pins, 1);
    ASSERT_EQ(dialogs->confirmations.size(), 1u);
    EXPECT_EQ(pathsUnder("workspaces/AB12/pins/").size(), 1);
    // After the upload the first local copy linked to AB12 is selected.
    EXPECT_EQ(h.state->selectedWorkspaceId(), live.id());

    // A target creation that fails is reported.
    {
        // The sync and send are rebuilt around live dialogs that supply the new site's name, so
        // kCreateNewWorkspaceAnswer tries to create a workspace. Every POST answering 500 makes
        // that fail before any preview is shown.
        auto liveDialogs = std::make_shared<FakeLiveSyncDialogs>();
        liveDialogs->siteName = QStringLiteral("New site");
        delete sync;
        delete send;
        sync = new LiveWorkspaceSync(*h.state, {client, liveDialogs, clock});
        send = new SendToLive(*h.state, {client, dialogs, clock, sync});
        await(h.state->selectWorkspace(source.id()));
        dialogs->target = kCreateNewWorkspaceAnswer;
        db.intercept = [](const HttpRequest &r, const QString &) { return r.method == "POST" ? 500 : 0; };
        await(send->previewPushImportedWorkspaceToLive());
        db.intercept = nullptr;
        EXPECT_TRUE(h.toaster.messages.last().startsWith("The new live workspace could not be created: "))
            << h.toaster.messages.last().toStdString();
        EXPECT_EQ(dialogs->previews.size(), 2u);
    }

    // A code outside the format is refused.
    dialogs->target = QStringLiteral("A/B");
    await(h.state->selectWorkspace(source.id()));
    await(send->previewPushImportedWorkspaceToLive());
    // A/B fails the code check, so no preview is added.
    EXPECT_EQ(dialogs->previews.size(), 2u);
}

} // namespace

namespace {

// The first pin listing is the pre-check and succeeds; the second is the refresh of the live copy
// and answers 500. The upload still counts as written with no error, and only the closing toast
// tells of the failed refresh.
TEST_F(SendFixture, ARefreshFailureAfterAGoodUploadIsReportedAsSuch)
{
    const WorkspaceRecord source = localWorkspace({photoPin("a1", "Pump 1", {})});
    // The refresh goes to the live copy of the target, never to the source.
    load({source, workspace(QStringLiteral("live"), QStringLiteral("Live copy"), {}, QStringLiteral("AB12"))},
         source.id());
    int listings = 0;
    db.intercept = [&listings](const HttpRequest &r, const QString &path) {
        return r.method == "GET" && path.endsWith("/pins") && ++listings > 1 ? 500 : 0;
    };
    const SendOutcome out = run(source);
    EXPECT_TRUE(out.written);
    EXPECT_TRUE(out.error.isEmpty());
    EXPECT_TRUE(h.toaster.messages.filter("Upload failed").isEmpty());
    EXPECT_TRUE(h.toaster.messages.last().startsWith("Upload complete, but the local copy could not be refreshed from AB12: "))
        << h.toaster.messages.last().toStdString();
}

} // namespace

// Cancel on the progress UI stops the send before its next request: the pin
// in flight is written, no other pin follows, the local copy is not
// refreshed, and a rerun finishes the rest. A Cancel during the pre-check
// writes nothing at all.
TEST_F(SendFixture, CancelFromTheProgressStopsBeforeTheNextRequest)
{
    const WorkspaceRecord source = localWorkspace(
        {photoPin("a1", "Pump 1", {}), photoPin("a2", "Pump 2", {}), photoPin("a3", "Pump 3", {})});
    load({source}, source.id());
    const QString pins = QStringLiteral("workspaces/AB12/pins/");
    bool cancelAtFirstPin = true;
    // Cancel is requested while the first pin's POST is being answered. That request still reaches
    // the database, so the pin is written and counted.
    http.setHandler([&](const HttpRequest &r) {
        // New pins are created with a POST on the collection.
        const bool pinWrite = r.method == "POST" && r.url.path().endsWith(QStringLiteral("/pins"));
        if (pinWrite && cancelAtFirstPin && dialogs->lastProgress) {
            cancelAtFirstPin = false;
            dialogs->lastProgress->requestCancel();
        }
        return db.handle(r);
    });

    const SendOutcome cancelled = run(source);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_FALSE(cancelled.written);
    EXPECT_TRUE(cancelled.error.isEmpty());
    EXPECT_EQ(cancelled.newPins, 1);
    EXPECT_EQ(pathsUnder(pins).size(), 1);
    EXPECT_EQ(h.toaster.messages.filter(QStringLiteral("Upload complete")).size(), 0);
    EXPECT_EQ(h.toaster.messages.last(),
              QStringLiteral("Upload cancelled after 1 new pins and 0 new photos. Send again to finish it."));
    EXPECT_FALSE(h.state->liveTaskRunning());
    EXPECT_EQ(dialogs->opened, dialogs->closed);

    // The rerun skips the pin already written and makes the other two.
    const SendOutcome rerun = run(source);
    EXPECT_TRUE(rerun.written);
    EXPECT_EQ(rerun.newPins, 2);
    EXPECT_EQ(rerun.skippedPins, 1);
    EXPECT_EQ(pathsUnder(pins).size(), 3);

    // Cancelled while the pre-check lists the live pins: no confirmation is
    // asked and nothing is written.
    const WorkspaceRecord other = localWorkspace({photoPin("b1", "Valve", {})}, QStringLiteral("Site B"));
    load({other}, other.id());
    const int writes = db.writes;
    const size_t confirmations = dialogs->confirmations.size();
    // Any GET, which here means a pre-check listing, requests cancel before a confirmation can be
    // asked.
    http.setHandler([&](const HttpRequest &r) {
        if (r.method == "GET" && dialogs->lastProgress)
            dialogs->lastProgress->requestCancel();
        return db.handle(r);
    });
    const SendOutcome early = run(other);
    EXPECT_TRUE(early.cancelled);
    EXPECT_EQ(db.writes, writes);
    EXPECT_EQ(dialogs->confirmations.size(), confirmations);
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Upload cancelled. Nothing was written."));
    EXPECT_FALSE(h.state->liveTaskRunning());

    // The program's shell going away in the middle of the upload: the pin in
    // flight ends, nothing follows and nothing touches the gone shell.
    const WorkspaceRecord third = localWorkspace(
        {photoPin("c1", "Hydrant 1", {}), photoPin("c2", "Hydrant 2", {})}, QStringLiteral("Site C"));
    load({third}, third.id());
    // Only the Site C pins are counted, since the earlier pins of this test share the workspace.
    const QString thirdPins = QStringLiteral("workspaces/AB12/pins/manager_import_AB12_42_Site_C");
    const size_t messages = h.toaster.messages.size();
    // Deletes the shell state on the first pin POST; the h.state test keeps a later POST from
    // resetting it again.
    http.setHandler([&](const HttpRequest &r) {
        if (r.method == "POST" && r.url.path().endsWith(QStringLiteral("/pins")) && h.state)
            h.state.reset();
        return db.handle(r);
    });
    const SendOutcome gone = run(third);
    // Losing the shell ends the send as cancelled after that one pin, and no toast is added.
    EXPECT_TRUE(gone.cancelled);
    EXPECT_EQ(pathsUnder(thirdPins).size(), 1);
    EXPECT_EQ(h.toaster.messages.size(), messages);
}

// The requests of a send leave one after another in a fixed order: the two
// listings, the file/layer document (looked for, then made), then each pin's document followed by
// each of its photos' header and chunks. Photos that are missing or empty
// and pins without coordinates add nothing (the pin document names only the
// photos it sends), and every photo arrives whole.
TEST_F(SendFixture, RequestsLeaveInTheirFixedOrder)
{
    // 500000 bytes encode to 666668 base64 characters, so they take two chunks; 2000 bytes fit in
    // one.
    const QByteArray twoChunks = jpegBytes(500'000, 5);
    const QByteArray small = jpegBytes(2'000, 6);
    const QString a = writeFile(dir, "A 1.jpg", twoChunks);
    const QString b = writeFile(dir, "b.jpg", small);
    const QString empty = writeFile(dir, "empty.jpg", QByteArray());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // p1's second photo is missing. p2 has a NaN latitude, so neither it nor its photo is sent.
    // p3's empty file is dropped, leaving b.jpg and A 1.jpg under p3.
    const WorkspaceRecord source = localWorkspace({photoPin("p1", "Pump 1", {a, dir.filePath("gone.jpg")}),
                                                   photoPin("p2", "Nowhere", {b}, nan, 18.0),
                                                   photoPin("p3", "Valve", {empty, b, a})});
    load({source}, source.id());
    const SendOutcome out = run(source);
    ASSERT_TRUE(out.written) << out.error.toStdString();

    QStringList sent;
    for (const HttpRequest &r : http.requests()) {
        // Keeps the path after "/documents/" (11 characters) and appends any documentId query
        // value after a "+", so a create with a chosen id reads as collection+id.
        const QString path = r.url.path().mid(r.url.path().indexOf(QStringLiteral("/documents/")) + 11);
        const QString id = QUrlQuery(r.url).queryItemValue(QStringLiteral("documentId"));
        sent << QString::fromLatin1(r.method) + QLatin1Char(' ') + path + (id.isEmpty() ? QString() : QLatin1Char('+') + id);
    }
    const QString B = QStringLiteral("manager_import_AB12_42_Site_A");
    const QString vault = QStringLiteral("workspaces/AB12/photo_vault");
    // The two pre-check listings come first. Next the file document is looked up and made, then
    // each sent pin's document before its photos' headers and chunks. The same file under two pins
    // is stored twice, once per pin.
    const QStringList expected{
        "GET workspaces/AB12/pins",
        "GET " + vault,
        "GET workspaces/AB12/files/" + B + "_file_01",
        "POST workspaces/AB12/files+" + B + "_file_01",
        "POST workspaces/AB12/pins+" + B + "_p1_0001",
        "POST " + vault + "+" + B + "_p1_0001__A_1.jpg",
        "POST " + vault + "/" + B + "_p1_0001__A_1.jpg/chunks+0000",
        "POST " + vault + "/" + B + "_p1_0001__A_1.jpg/chunks+0001",
        "POST workspaces/AB12/pins+" + B + "_p3_0003",
        "POST " + vault + "+" + B + "_p3_0003__b.jpg",
        "POST " + vault + "/" + B + "_p3_0003__b.jpg/chunks+0000",
        "POST " + vault + "+" + B + "_p3_0003__A_1.jpg",
        "POST " + vault + "/" + B + "_p3_0003__A_1.jpg/chunks+0000",
        "POST " + vault + "/" + B + "_p3_0003__A_1.jpg/chunks+0001",
    };
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(storedPhoto(vault + "/" + B + "_p1_0001__A_1.jpg"), twoChunks);
    EXPECT_EQ(storedPhoto(vault + "/" + B + "_p3_0003__b.jpg"), small);
    EXPECT_EQ(storedPhoto(vault + "/" + B + "_p3_0003__A_1.jpg"), twoChunks);
    // Only the photos sent are named, in listing order.
    EXPECT_EQ(plain("workspaces/AB12/pins/" + B + "_p3_0003")["auditInfo"]["photoPaths"],
              Json::array({"b.jpg", "A 1.jpg"}));
    EXPECT_EQ(out.newPhotos, 3);
    EXPECT_EQ(out.skippedPhotos, 0);
    // The two not sent are gone.jpg and the empty file; p2's photo, on a pin without coordinates,
    // is not counted here.
    EXPECT_EQ(out.photosNotSent, 2);
}
