// Adding one analysed file to an existing live workspace, on an in-memory
// database: the destination and its check, the comparison with its photo
// inventory and report, the review's approvals, the refusals before
// anything is written, the fresh comparison before writing, and the strict
// send of the approved pins.
#include "send_fakes.h"
#include "single_file_fakes.h"
#include "../import/import_fixtures.h"
#include "../live/live_sync_fakes.h"

#include "send/logic/import_identities.h"
#include "send/logic/photo_vault_record.h"

#include "import/workspace_from_import/workspace_from_import.h"
#include "live/sync/live_workspace_sync.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

using Action = SingleFileReview::Action;
const QString kCode = QStringLiteral("ABCD1234");
// The trailing slash lets document ids be appended directly; the background test below chops it
// off to get the collection path.
const QString kPins = QStringLiteral("workspaces/ABCD1234/pins/");

// Converts metres northward into degrees of latitude on a sphere of radius 6,371,000 m. One degree
// is about 111,195 m, so `north(1)` is about 0.000009 degrees.
double north(double m) { return m / (6371000.0 * M_PI / 180.0); }

class SingleFileAddTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        http.setHandler([this](const HttpRequest &r) { return db.handle(r); });
        auth.user = AuthUser{QStringLiteral("u"), true};
        await(clientPrefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), QStringLiteral("demo")));
        client = std::make_shared<FirestoreClient>(http, &auth, &clientPrefs);
        // The live workspace stores its remote id padded and in lower case, to test normalisation
        // to ABCD1234. The local import workspace has a remote id too, yet it must not be offered
        // as a destination.
        h.load({workspace("live_1", "Harbour live", {}, QStringLiteral(" abcd1234 ")),
                workspace("local_1", "Local import", {}, QStringLiteral("ZZZZ9999"), "local_import")},
               "live_1");
        // The sync, the send, the import service and the add are built in this order because each
        // later one is handed the earlier ones.
        auto *sync = new LiveWorkspaceSync(*h.state, {client, std::make_shared<FakeLiveSyncDialogs>(), clock});
        send = new SendToLive(*h.state, {client, sendDialogs, clock, sync});
        importService = std::make_shared<WorkspaceFromImportService>(*h.state, &h.shellDialogs);
        importService->setDataDirectory(data.path());
        add = new SingleFileAdd(*h.state, {client, dialogs, importService, clock, sync, send});
        dialogs->destination = kCode;

        // Live state: L1 matches the incoming valve by its pin_id A1. L2 lies 1 m north of the
        // incoming tank under another name. The vault holds one record linked to L1 and one stray
        // record with an empty pinId.
        db.put("workspaces/" + kCode, Json{{"name", "Harbour Park"}});
        db.put(kPins + "L1", Json{{"title", "Valve 1"}, {"lat", -33.9}, {"lng", 18.4}, {"pin_id", "A1"}});
        db.put(kPins + "L2", Json{{"title", "Pump"}, {"lat", -33.92 + north(1)}, {"lng", 18.42}});
        db.put("workspaces/" + kCode + "/photo_vault/L1__IMG1.jpg", Json{{"pinId", "L1"}, {"fileName", "IMG1.jpg"}});
        db.put("workspaces/" + kCode + "/photo_vault/stray", Json{{"pinId", ""}, {"fileName", "x.jpg"}});

        kml = dir.filePath("survey.kmz");
        // Incoming pins: the valve matches L1, the hydrant is new, the tank has no source id and
        // sits near L2, and "Nowhere" has no coordinates. KML coordinates are written longitude
        // first.
        writeKmz({
            {"Valve 1", "18.4,-33.9,0", "A1", "photos/img1.jpg"},
            {"Hydrant", "18.41,-33.91,0", "H1", ""},
            {"Tank", "18.42,-33.92,0", "", "photos/tank.jpg"},
            {"Nowhere", "", "N1", ""},
        });
    }

    // Removes the old file first so the archive is written fresh. Both photo files are packed
    // whatever the pins reference.
    void writeKmz(const QList<KmlPin> &pins)
    {
        QFile::remove(kml);
        writeZip(kml, {{"doc.kml", kmlWith(pins)},
                       {"photos/img1.jpg", jpegBytes(3000, 1)},
                       {"photos/tank.jpg", jpegBytes(4000, 2)}});
    }

    // Clears the database and its intercept, swaps in fresh dialog fakes and runs SetUp again.
    // This rebuilds the services around the new fakes and re-seeds the live documents.
    void reset()
    {
        db.documents.clear();
        db.intercept = nullptr;
        dialogs = std::make_shared<FakeSingleFileAddDialogs>();
        sendDialogs = std::make_shared<FakeSendDialogs>();
        SetUp();
    }

    ImportResult analysed()
    {
        const ImportResult r = analyseKml(kml);
        EXPECT_TRUE(r.readyForWorkspace());
        return r;
    }

    void run(const ImportResult &r) { await(add->previewImportToExistingWorkspace(r)); }

    // Returns -1 when no analysed pin has that name.
    int indexOf(const ImportResult &r, const QString &name)
    {
        for (const ImportPinPreview &p : r.pins())
            if (p.name() == name)
                return p.index();
        return -1;
    }

    // Recomputes the live pin id the way the add derives it. The file identity, taken from the
    // current bytes of `kml`, serves as the workspace id, and `identity_index` serves as the asset
    // id, batched under kCode. It is only valid while the file still holds the analysed bytes.
    QString livePinIdFor(const ImportResult &r, const QString &name)
    {
        QFile f(kml);
        f.open(QIODevice::ReadOnly);
        const QString identity = SingleFileAdd::fileIdentityOfBytes(f.readAll());
        WorkspaceRecord::Fields w;
        w.id = identity;
        w.name = r.suggestedWorkspaceName();
        WorkspaceAsset::Fields a;
        a.id = identity + "_" + QString::number(indexOf(r, name));
        return stableManagerImportPinId(WorkspaceAsset(a), stableManagerImportBatchId(kCode, WorkspaceRecord(w)), 99);
    }

    // Returns a null Json when the document is absent, so a following `is_object()` check fails
    // instead of throwing.
    Json stored(const QString &path)
    {
        auto it = db.documents.find(path);
        return it == db.documents.end() ? Json() : firestoreFieldsToPlain(it->second);
    }

    FakeFirestore db;
    FakeHttpClient http;
    FakeAuthClient auth;
    Preferences clientPrefs;
    std::shared_ptr<FirestoreClient> client;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeSendDialogs> sendDialogs = std::make_shared<FakeSendDialogs>();
    std::shared_ptr<FakeSingleFileAddDialogs> dialogs = std::make_shared<FakeSingleFileAddDialogs>();
    std::shared_ptr<WorkspaceFromImportService> importService;
    ShellHarness h;
    SendToLive *send = nullptr;
    SingleFileAdd *add = nullptr;
    QTemporaryDir dir;
    QTemporaryDir data;
    QString kml;
};

TEST_F(SingleFileAddTest, ComparisonReviewIncludeAllAndStrictAdd)
{
    const ImportResult r = analysed();
    // The fake review first takes "include all" and then "import".
    dialogs->script = {Action::includeAll, Action::import};
    run(r);
    ASSERT_TRUE(dialogs->stopped.isEmpty()) << dialogs->stopped.join("\n").toStdString();
    // Only live workspaces are offered, their ids upper-cased.
    ASSERT_EQ(dialogs->offered.size(), 1);
    EXPECT_EQ(dialogs->offered[0].workspaceId, kCode);
    // The loading dialog opens exactly once and is closed exactly once.
    EXPECT_EQ(dialogs->loadingOpened, 1);
    EXPECT_EQ(dialogs->loadingClosed, 1);

    const SingleFileAddState &s = *dialogs->reviewed;
    EXPECT_EQ(s.targetName, "Harbour live");
    EXPECT_EQ(s.livePinDocuments.size(), 2u);
    EXPECT_EQ(s.vaultDocuments.size(), 2u);
    // IMG1.jpg's record points at L1 and counts as linked; the stray record with an empty pinId
    // counts as unlinked.
    EXPECT_EQ(s.linkedVaultRecords, 1);
    EXPECT_EQ(s.unlinkedVaultRecords, 1);
    // The hydrant is new and the valve is already present. The tank (near L2 under another name)
    // and "Nowhere" (no coordinates) both need review.
    EXPECT_EQ(s.preview.newPins(), 1);
    EXPECT_EQ(s.preview.existingPins(), 1);
    EXPECT_EQ(s.preview.needsReview(), 2);
    EXPECT_EQ(s.filenameMatches, 1);         // img1.jpg is in L1's vault
    EXPECT_EQ(s.filenamesAbsent, 0);
    EXPECT_EQ(s.unresolvedIdentityPhotos, 1); // the tank's photo
    EXPECT_EQ(s.unresolvedSourceReferences, 0);
    QStringList order;
    for (const ImportPinComparison &c : s.orderedComparisons)
        order << c.sourcePin.name();
    // Pins needing review come first, then new pins, then pins already present.
    EXPECT_EQ(order, QStringList({"Tank", "Nowhere", "Hydrant", "Valve 1"}));
    EXPECT_TRUE(s.reportText.startsWith("OSTREL SINGLE-FILE DUPLICATE COMPARISON - READ ONLY\n"
                                        "Workspace: Harbour live (ABCD1234)\nExisting Firestore pins: 2\n"
                                        "Incoming KMZ pins: 4\nPhoto vault records: 2\nNeeds review: 2\n"
                                        "Candidate new: 1\nAlready present: 1\n"
                                        "NO UPLOAD OR FIRESTORE CHANGE HAS OCCURRED.\n\nASSET: Tank\n"))
        << s.reportText.toStdString();
    EXPECT_TRUE(s.reportText.contains("ASSET: Hydrant\nDECISION: ImportPinDecision.newPin\nGPS: -33.910000, "
                                      "18.410000\nLIVE ID: NONE\n"));
    EXPECT_TRUE(s.reportText.contains("LIVE ID: L1\n"));

    // Include all: the uncertain pin with coordinates, not the one without.
    ASSERT_GE(dialogs->confirmations.size(), 2);
    EXPECT_TRUE(dialogs->confirmations[0].startsWith("Include all 2 uncertain pins?|2 pins could not be confirmed"));
    EXPECT_TRUE(dialogs->confirmations[0].contains("; 1 confirmed duplicates will still be skipped."));
    // Include all approved the tank, left "Nowhere" unset because it has no coordinates (hence the
    // toast below), and kept the existing valve refused.
    EXPECT_EQ(s.approvals.value(indexOf(r, "Tank")), std::optional<bool>(true));
    EXPECT_EQ(s.approvals.value(indexOf(r, "Nowhere")), std::optional<bool>());
    EXPECT_EQ(s.approvals.value(indexOf(r, "Valve 1")), std::optional<bool>(false));
    // The review was refreshed once, after include all changed the approvals.
    EXPECT_EQ(dialogs->lastReview->refreshes, 1);
    EXPECT_TRUE(h.toaster.messages.contains("1 pins have no GPS coordinates and cannot be included."));
    EXPECT_EQ(dialogs->confirmations[1],
              "Confirm Additional Pins|Add 2 selected pins from survey.kmz to Harbour live (ABCD1234)?\n\nExisting "
              "pins will not be overwritten. Approved uncertain pins may create duplicates if a live pin has a "
              "different name or location. This will change the live workspace.|Confirm Import");
    EXPECT_TRUE(dialogs->lastReview->closed);

    // The strict send wrote exactly the two approved pins, by their file
    // identity, and the tank's photo.
    ASSERT_EQ(sendDialogs->confirmations.size(), 1u);
    // The strict send found only the two approved pins and had none to skip.
    EXPECT_EQ(sendDialogs->confirmations[0].pinsFound, 2);
    EXPECT_EQ(sendDialogs->confirmations[0].pinsToSkip, 0);
    const Json hydrant = stored(kPins + livePinIdFor(r, "Hydrant"));
    ASSERT_TRUE(hydrant.is_object()) << h.toaster.messages.join("\n").toStdString();
    // The hydrant keeps its source id H1 and the raw source data. The tank, which has no source
    // id, gets an id built on the file identity.
    EXPECT_EQ(hydrant.value("sourcePinId", Json()), "H1");
    EXPECT_TRUE(hydrant.contains("importSourceRawJson"));
    const Json tank = stored(kPins + livePinIdFor(r, "Tank"));
    ASSERT_TRUE(tank.is_object());
    EXPECT_FALSE(tank.contains("sourcePinId"));
    EXPECT_TRUE(livePinIdFor(r, "Tank").contains("_importfile_"));
    int pins = 0;
    for (const auto &[path, fields] : db.documents)
        if (path.startsWith(kPins))
            ++pins;
    // The four pins are L1, L2 and the two new ones, so the existing valve was not written again.
    EXPECT_EQ(pins, 4);
    QList<Json> tankPhotos;
    for (const auto &[path, fields] : db.documents)
        if (path.startsWith("workspaces/" + kCode + "/photo_vault/") && !path.contains("/chunks/")
            && stored(path).value("pinId", Json()) == toStd(livePinIdFor(r, "Tank")))
            tankPhotos << stored(path);
    // Chunk documents are excluded, so this counts photo headers; exactly one belongs to the tank,
    // and its size matches the 4000 bytes packed for it.
    ASSERT_EQ(tankPhotos.size(), 1);
    EXPECT_EQ(tankPhotos[0].value("sizeBytes", Json()), 4000);
    EXPECT_TRUE(h.toaster.messages.contains("Upload complete: 2 new pins, 0 skipped pins, 1 new photos, 0 skipped photos."))
        << h.toaster.messages.join("\n").toStdString();
}

TEST_F(SingleFileAddTest, StopsBeforeTheReview)
{
    struct Case {
        const char *what;
        std::function<void()> arrange;
        QString toast;    // expected toast, or empty
        QString stopped;  // expected part of the error dialog, or empty
        int loading;
    };
    // Each case stops before the review. Cancelling (no destination) shows nothing, and an id that
    // is not 8 letters and digits only gets a toast. A missing workspace document fails
    // verification with a toast, and a failing pin listing shows the error dialog after the
    // loading dialog has opened once.
    const QList<Case> cases = {
        {"cancelled", [this] { dialogs->destination.reset(); }, {}, {}, 0},
        {"short id", [this] { dialogs->destination = "ABCD123"; }, "Enter a valid 8-character live Workspace ID.", {}, 0},
        {"id with a dash", [this] { dialogs->destination = "ABCD-123"; }, "Enter a valid 8-character live Workspace ID.",
         {}, 0},
        {"destination missing", [this] { dialogs->destination = "QQQQ1111"; },
         "Destination verification failed: Firestore checked: workspace document was not found at workspaces/QQQQ1111.",
         {}, 0},
        {"pin listing fails",
         [this] {
             // Fails only GET requests whose path ends in "/pins"; the workspace document read
             // still succeeds.
             db.intercept = [](const HttpRequest &req, const QString &path) {
                 return req.method == "GET" && path.endsWith("/pins") ? 503 : 0;
             };
         },
         {},
         "The destination workspace could not be checked reliably.\n\nException: Firestore list "
         "workspaces/ABCD1234/pins returned HTTP 503",
         1},
    };
    const ImportResult r = analysed();
    // Shared fake state is reset at the top of each case so that no case sees another's leftovers.
    for (const Case &c : cases) {
        dialogs->destination = kCode;
        db.intercept = nullptr;
        dialogs->stopped.clear();
        dialogs->loadingOpened = dialogs->loadingClosed = 0;
        dialogs->reviewed.reset();
        h.toaster.messages.clear();
        c.arrange();
        run(r);
        EXPECT_EQ(h.toaster.messages.join("|"), c.toast) << c.what;
        EXPECT_EQ(dialogs->loadingOpened, c.loading) << c.what;
        EXPECT_EQ(dialogs->loadingClosed, c.loading) << c.what;
        if (c.stopped.isEmpty()) {
            EXPECT_TRUE(dialogs->stopped.isEmpty()) << c.what;
        } else {
            ASSERT_EQ(dialogs->stopped.size(), 1) << c.what;
            EXPECT_TRUE(dialogs->stopped[0].startsWith(c.stopped)) << dialogs->stopped[0].toStdString();
            // Every stop dialog ends by saying that nothing was changed.
            EXPECT_TRUE(dialogs->stopped[0].endsWith("\n\nNo changes have been made."));
        }
        // No case reaches the review.
        EXPECT_FALSE(dialogs->reviewed) << c.what;
    }
    // An analysis that is not ready asks nothing.
    h.toaster.messages.clear();
    dialogs->offered.clear();
    // A default ImportResult is not ready, so it gets a toast before any question, and across all
    // cases nothing was written.
    run(ImportResult());
    EXPECT_EQ(h.toaster.messages, QStringList{"Review the import analysis before continuing."});
    EXPECT_EQ(db.writes, 0);
}

TEST_F(SingleFileAddTest, RefusalsAndChangesBeforeWriting)
{
    struct Case {
        const char *what;
        std::deque<Action> script;
        std::function<void()> beforeImport;
        std::deque<bool> answers;
        QString toast;
        bool reviewClosed;
    };
    // The first two refusals leave the review open. In the last two, another device writes, just
    // before the import action, a pin with the same source id or a differently named pin 1 m from
    // the hydrant, so the fresh comparison stops the import.
    const QList<Case> cases = {
        {"confirmation refused", {Action::import}, {}, {false}, {}, false},
        {"busy", {Action::import}, [this] { h.state->setLiveTask(true, false, "busy"); }, {},
         "Live workspace download is already running. Please wait for it to finish.", false},
        {"another device added the same source id", {Action::import},
         [this] { db.put(kPins + "X1", Json{{"title", "Other"}, {"lat", 1.0}, {"lng", 1.0}, {"sourcePinId", "H1"}}); },
         {}, "Single-file import stopped: Exception: A selected pin now exists in Firestore. Run the comparison again.",
         true},
        {"a live pin of another name came within 2 m", {Action::import},
         [this] { db.put(kPins + "X2", Json{{"title", "Other"}, {"lat", -33.91 + north(1)}, {"lng", 18.41}}); }, {},
         "Single-file import stopped: Exception: An incoming pin identity changed. Run the comparison again.", true},
    };
    const ImportResult r = analysed();
    for (const Case &c : cases) {
        // Each case needs a fresh database and fresh fakes, because some cases add live pins.
        reset();
        dialogs->script = c.script;
        dialogs->answers = c.answers;
        dialogs->beforeAction = c.beforeImport;
        h.toaster.messages.clear();
        // Writes are compared against this count, so the writes done by `reset()` while seeding
        // are not counted as the add's writes.
        const int writesBefore = db.writes;
        run(r);
        EXPECT_EQ(h.toaster.messages.join("|"), c.toast) << c.what;
        // A review the import closed is not asked again.
        EXPECT_EQ(dialogs->lastReview->asked, c.reviewClosed ? 1 : 2) << c.what;
        EXPECT_EQ(db.writes, writesBefore) << c.what;
        // No case gets as far as the send's confirmation.
        EXPECT_TRUE(sendDialogs->confirmations.empty()) << c.what;
    }
}

TEST_F(SingleFileAddTest, NothingApprovedAndMissingPhotoReferences)
{
    // Only the existing pin: nothing approved closes the review.
    writeKmz({{"Valve 1", "18.4,-33.9,0", "A1", ""}});
    dialogs->script = {Action::import};
    run(analysed());
    // With only the existing pin, nothing is approved, so the review closes after one question and
    // nothing is sent.
    EXPECT_EQ(h.toaster.messages, QStringList{"No additional pins selected. Existing workspace unchanged."});
    EXPECT_EQ(dialogs->lastReview->asked, 1);

    // A new pin whose photo reference names no file.
    writeKmz({{"Hydrant", "18.41,-33.91,0", "H1", "photos/gone.jpg"}});
    h.toaster.messages.clear();
    dialogs->script = {Action::import};
    run(analysed());
    EXPECT_EQ(dialogs->reviewed->unresolvedSourceReferences, 1);
    // A referenced photo missing from the file stops the import with a toast, before any write,
    // and the review is shown again.
    EXPECT_EQ(h.toaster.messages,
              QStringList{"Import stopped: 1 source photo references are missing. Resolve these first."});
    EXPECT_EQ(dialogs->lastReview->asked, 2);
    EXPECT_EQ(db.writes, 0);
}

// Photos of the pins that would be added and that cannot be found in the
// file, or read at all once the file is gone, are in the review before
// anything is confirmed; the photos of a pin present already are not.
TEST_F(SingleFileAddTest, UnavailablePhotosAreListedInTheReview)
{
    // The valve is already live, so its photo is not listed. The hydrant references a file that is
    // not packed, and the tank's photo is packed.
    writeKmz({{"Valve 1", "18.4,-33.9,0", "A1", "photos/img1.jpg"},
              {"Hydrant", "18.41,-33.91,0", "H1", "photos/gone.jpg"},
              {"Tank", "18.42,-33.92,0", "", "photos/tank.jpg"}});
    const ImportResult r = analysed();
    // An empty script only shows the review, so the list can be read without importing.
    dialogs->script = {};
    run(r);
    ASSERT_TRUE(dialogs->reviewed);
    EXPECT_EQ(dialogs->reviewed->unavailablePhotos,
              QStringList{"Hydrant: photos/gone.jpg (not found in the file)"});

    // The file removed after its analysis: the tank's photo cannot be read
    // either; the valve is live already and sends nothing.
    ASSERT_TRUE(QFile::remove(kml));
    run(r);
    const QStringList listed = dialogs->reviewed->unavailablePhotos;
    // The hydrant's entry comes first and the tank's second, each with its own reason.
    ASSERT_EQ(listed.size(), 2) << listed.join("\n").toStdString();
    EXPECT_EQ(listed[0], "Hydrant: photos/gone.jpg (not found in the file)");
    EXPECT_TRUE(listed[1].startsWith("Tank: ") && listed[1].endsWith(" (the file can no longer be read)"))
        << listed[1].toStdString();
    EXPECT_EQ(db.writes, 0);
}

// The review's inputs come back from the worker ready: nothing is left
// to order, report or approve on the UI thread.
TEST_F(SingleFileAddTest, TheWorkerHandsBackWhatTheReviewShows)
{
    // Builds by hand the state the add would fill in before comparing: the analysis, the target
    // and the listed live pins.
    auto state = std::make_shared<SingleFileAddState>();
    state->importResult = analysed();
    state->targetId = kCode;
    state->targetName = QStringLiteral("Harbour live");
    // `chopped(1)` drops the trailing slash of kPins to give the collection path.
    state->livePinDocuments = await(client->firestoreListDocuments(kPins.chopped(1), 500, QStringLiteral("demo")));
    // `compareInBackground` returns a future; `waitForFinished` blocks until the worker has filled
    // in the state.
    QFuture<void> comparing = SingleFileAdd::compareInBackground(state);
    comparing.waitForFinished();
    ASSERT_TRUE(state->failure.isEmpty()) << state->failure.toStdString();
    QStringList order;
    for (const ImportPinComparison &c : state->orderedComparisons)
        order << c.sourcePin.name();
    EXPECT_EQ(order, QStringList({"Tank", "Nowhere", "Hydrant", "Valve 1"}));
    EXPECT_TRUE(state->reportText.startsWith("OSTREL SINGLE-FILE DUPLICATE COMPARISON - READ ONLY\n"
                                             "Workspace: Harbour live (ABCD1234)\n"));
    // The default approvals are: a new pin approved, an existing pin refused and a pin needing
    // review left unset. This differs from the include-all test, where the tank ended up approved.
    EXPECT_EQ(state->approvals.value(indexOf(state->importResult, "Hydrant")), std::optional<bool>(true));
    EXPECT_EQ(state->approvals.value(indexOf(state->importResult, "Valve 1")), std::optional<bool>(false));
    EXPECT_EQ(state->approvals.value(indexOf(state->importResult, "Tank")), std::optional<bool>());
    // No earlier add of this file wrote the pin already present.
    EXPECT_TRUE(state->earlierAddPins.isEmpty());
}

TEST(SingleFileAddRules, FileIdentityFollowsTheBytesNotThePath)
{
    QTemporaryDir dir;
    writeBytes(dir.filePath("a/site.kmz"), "same bytes");
    writeBytes(dir.filePath("b/moved.kmz"), "same bytes");
    writeBytes(dir.filePath("c/site.kmz"), "same byteS");
    const QString a = await(SingleFileAdd::fileIdentity(dir.filePath("a/site.kmz")));
    // The identity is "importfile_" followed by the SHA-256 hex of the file's bytes. The same
    // bytes under another path give the same identity, and a change to one byte gives a different
    // one.
    EXPECT_EQ(a, "importfile_" + QString::fromLatin1(QCryptographicHash::hash("same bytes", QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(await(SingleFileAdd::fileIdentity(dir.filePath("b/moved.kmz"))), a);
    EXPECT_NE(await(SingleFileAdd::fileIdentity(dir.filePath("c/site.kmz"))), a);
    // A folder analysis has a folder as its source: no identity.
    EXPECT_THROW(await(SingleFileAdd::fileIdentity(dir.filePath("a"))), Error);
    // A destination id must be 8 characters in upper case; the same id in lower case is refused.
    EXPECT_TRUE(SingleFileAdd::isDestinationId("AB12CD34"));
    EXPECT_FALSE(SingleFileAdd::isDestinationId("ab12cd34"));
}

} // namespace

// The strict add runs the send: Cancel on its progress stops it before the
// next pin; the pin in flight stays and the user is told.
TEST_F(SingleFileAddTest, CancelFromTheSendProgressStopsTheAdd)
{
    const ImportResult r = analysed();
    dialogs->script = {Action::includeAll, Action::import};
    const size_t before = db.documents.size();
    bool cancelAtFirstPin = true;
    // The handler is replaced after SetUp. On the first POST to a pins collection after the
    // progress dialog exists, it requests cancel once and then still passes that request on, so
    // the pin in flight is written.
    http.setHandler([&](const HttpRequest &request) {
        if (request.method == "POST" && request.url.path().endsWith(QStringLiteral("/pins")) && cancelAtFirstPin
            && sendDialogs->lastProgress) {
            cancelAtFirstPin = false;
            sendDialogs->lastProgress->requestCancel();
        }
        return db.handle(request);
    });
    run(r);
    // Proves that the cancel really fired during the send.
    ASSERT_FALSE(cancelAtFirstPin);
    int newPins = 0;
    for (const auto &[path, fields] : db.documents)
        newPins += path.startsWith(kPins) && (path == kPins + livePinIdFor(r, "Hydrant") || path == kPins + livePinIdFor(r, "Tank"));
    EXPECT_EQ(newPins, 1);
    EXPECT_GT(db.documents.size(), before);
    ASSERT_FALSE(h.toaster.messages.isEmpty());
    EXPECT_TRUE(h.toaster.messages.last().startsWith(QStringLiteral("Upload cancelled after 1 new pins")))
        << h.toaster.messages.last().toStdString();
    // The live task flag is cleared after a cancelled add as well.
    EXPECT_FALSE(h.state->liveTaskRunning());
}
