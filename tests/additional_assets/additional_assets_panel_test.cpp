// The additional-assets panel against a scripted database: when it lists,
// what it shows, listings that overlap, rows, its own saves and photographs.
#include "additional_assets/views/additional_assets_panel.h"
#include "additional_assets/views/asset_history_block.h"
#include "additional_assets/views/inline_asset_editor.h"
#include "photos/views/photo_gallery_parts.h"

#include "common/preferences.h"
#include "common/task_runner.h"
#include "live/client/fake_auth_client.h"
#include "net/http_client.h"
#include "shell/views/shell_page.h"
#include "test_support.h"
#include "live/client/firestore_client.h"

#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUrlQuery>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Answers through a handler; while `hold` is set, answers wait.
class GatedHttp : public HttpClient
{
public:
    // Called for each request once it is let through; tests install the scripted server here.
    std::function<HttpResponse(const HttpRequest &)> handler;
    // Recorded before the hold is awaited, so count() includes requests still held.
    std::vector<HttpRequest> requests;
    WatchedFlag hold;

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        requests.push_back(request);
        // Waits while hold is true; answers go out when a test clears it.
        co_await hold.until(false);
        co_return handler(request);
    }
    // Counts requests whose method matches and whose path contains pathPart; by default only GETs
    // are counted.
    int count(const QString &pathPart, const QByteArray &method = "GET") const
    {
        int n = 0;
        for (const HttpRequest &r : requests)
            n += r.method == method && r.url.path().contains(pathPart);
        return n;
    }
};

HttpResponse json(int status, const Json &body)
{
    HttpResponse r;
    r.status = status;
    r.addHeader("Content-Type", "application/json");
    r.body = QByteArray::fromStdString(body.dump());
    return r;
}

Json str(const QString &s)
{
    return Json{{"stringValue", toStd(s)}};
}

// The n-th revision of a document.
QString revisionText(int n)
{
    // Zero-pads n to two digits as the seconds of a fixed timestamp, e.g. 3 gives seconds 03. The
    // scripted server compares these strings exactly.
    return QStringLiteral("2025-01-01T00:00:%1.000001Z").arg(n, 2, 10, QLatin1Char('0'));
}

// The last segment of the document name is the asset id the panel uses, e.g. in manager_editor_a.
// Entries in extra add fields or replace name and assetType.
Json assetDoc(const QString &pin, const QString &id, const QString &name, const QString &revision = revisionText(1),
              Json extra = Json::object())
{
    Json fields{{"name", str(name)}, {"assetType", str("Valve")}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        fields[it.key()] = it.value();
    return Json{{"name", toStd("projects/p/databases/(default)/documents/workspaces/WS/pins/" + pin + "/auditAssets/" + id)},
                {"fields", fields},
                {"updateTime", toStd(revision)}};
}

class PanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The FirestoreClient built below reads the project id from these preferences.
        await(prefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), QStringLiteral("proj")));
        auth.user = AuthUser{QStringLiteral("manager"), false};
        http.handler = [this](const HttpRequest &r) { return answer(r); };
        services.service = std::make_shared<AdditionalAssetService>(std::make_shared<FirestoreClient>(http, &auth, &prefs));
        services.saveDelayMs = 10;
        // With the epoch wired in, epoch.raise() stands in for a Dashboard refresh.
        services.refreshEpoch = &epoch;
        services.tasks = &ostrel::test::testTaskRunner();
    }

    // A scripted server: guarded commits, per-pin listings, and 404 for everything else, photo
    // vault lookups included.
    HttpResponse answer(const HttpRequest &r)
    {
        const QString path = r.url.path();
        if (r.method == "POST" && path.endsWith(QLatin1String(":commit"))) {
            // Every commit is recorded, refused ones too, so the revision numbers below count
            // refused commits as well.
            patches.push_back(r);
            const Json write = Json::parse(r.body.toStdString())["writes"][0];
            // A commit is accepted only if its precondition equals the current server revision;
            // otherwise it gets a FAILED_PRECONDITION answer.
            if (write["currentDocument"]["updateTime"] != toStd(revisionText(serverRevision)))
                return json(400, Json{{"error", Json{{"code", 400}, {"status", "FAILED_PRECONDITION"}}}});
            // The first accepted commit gives revision 2 (one patch plus one), which follows the
            // listing's revisionText(1).
            serverRevision = int(patches.size()) + 1;
            return json(200, Json{{"writeResults", Json::array({Json{{"updateTime", toStd(revisionText(serverRevision))}}})}});
        }
        if (path.endsWith(QLatin1String("/auditAssets"))) {
            if (failListing)
                return json(503, Json::object());
            // Takes the segment before auditAssets, e.g. .../pins/P2/auditAssets gives P2. An
            // unknown pin lists no documents.
            const QString pin = path.section(QLatin1Char('/'), -2, -2);
            Json docs = Json::array();
            for (const Json &d : listed[pin])
                docs.push_back(d);
            return json(200, Json{{"documents", docs}});
        }
        return json(404, Json::object());
    }

    std::unique_ptr<ManagerAdditionalAuditPanel> panel(const QString &ws = QStringLiteral("ws"),
                                                       const QString &pin = QStringLiteral("P1"))
    {
        auto p = std::make_unique<ManagerAdditionalAuditPanel>(ws, pin, PinPanelColors{}, services);
        return p;
    }
    // A failed listing sets error() instead of adding to listingCount, so it counts toward the
    // wait; otherwise a failing listing would run out the wait.
    bool settled(ManagerAdditionalAuditPanel &p, int listings)
    {
        return waitUntil([&] { return p.listingCount() + int(p.error().has_value()) >= listings && !p.loading(); });
    }

    GatedHttp http;
    FakeAuthClient auth;
    Preferences prefs;
    AdditionalAssetsRefreshEpoch epoch;
    AdditionalAssetsPanelServices services;
    std::map<QString, std::vector<Json>> listed;
    std::vector<HttpRequest> patches;
    // Starts at 1 to match assetDoc's default revision.
    int serverRevision = 1;
    bool failListing = false;
};

} // namespace

TEST_F(PanelTest, WithoutAUserOrWorkspaceItTakesNoSpaceAndReadsNothing)
{
    // No signed-in user: the panel must stay disabled and hidden.
    auth.user.reset();
    auto p = panel();
    drainEvents(); // a read or a sign-in would have started by now
    EXPECT_FALSE(p->enabled());
    EXPECT_TRUE(p->isHidden());
    auth.user = AuthUser{QStringLiteral("manager"), false};
    // A workspace of only spaces counts as no workspace.
    auto blank = panel(QStringLiteral("  "));
    drainEvents(); // a read or a sign-in would have started by now
    EXPECT_FALSE(blank->enabled());
    EXPECT_TRUE(http.requests.empty());
    // The panel never signs anyone in itself, even with no user.
    EXPECT_EQ(auth.signInCalls, 0);

    // Once a user exists, the next Dashboard refresh lists the assets.
    listed[QStringLiteral("P1")] = {assetDoc("P1", "a", "Alpha")};
    // One refresh lists for the panel that now has a user; the blank-workspace panel stays
    // disabled and sends nothing.
    epoch.raise();
    ASSERT_TRUE(settled(*p, 1));
    EXPECT_TRUE(p->enabled());
    EXPECT_FALSE(p->isHidden());
    EXPECT_EQ(p->headingText(), QStringLiteral("Additional Assets (1)"));
    EXPECT_FALSE(blank->enabled());
    EXPECT_EQ(http.count(QStringLiteral("/auditAssets")), 1);
}

TEST_F(PanelTest, ListsSortedRowsAndOpensOneAssetAtATime)
{
    auto p = panel();
    ASSERT_TRUE(settled(*p, 1));
    EXPECT_EQ(p->headingText(), QStringLiteral("Additional Assets (0)"));
    // With no assets, the heading shows zero and the empty text appears.
    EXPECT_EQ(p->emptyText(), QStringLiteral("No additional cloud Audits found."));

    listed[QStringLiteral("P1")] = {assetDoc("P1", "b", "beta"), assetDoc("P1", "a", "Alpha"),
                                    assetDoc("P1", "c", "", revisionText(1), Json{{"functionalityStatus", str("Working")}})};
    epoch.raise();
    ASSERT_TRUE(settled(*p, 2));
    EXPECT_EQ(p->headingText(), QStringLiteral("Additional Assets (3)"));
    EXPECT_EQ(p->emptyText(), QString());
    ASSERT_EQ(p->rows().size(), 3);
    EXPECT_EQ(p->rows()[0]->titleText(), QStringLiteral("Unnamed Asset"));
    EXPECT_EQ(p->rows()[0]->subtitleText(), QStringLiteral("Valve  |  Working"));
    EXPECT_EQ(p->rows()[1]->titleText(), QStringLiteral("Alpha"));
    EXPECT_EQ(p->rows()[1]->subtitleText(), QStringLiteral("Valve  |  Not assessed"));

    p->rows()[1]->click();
    ASSERT_NE(p->openEditor(), nullptr);
    EXPECT_EQ(p->openEditor()->objectName(), QStringLiteral("manager_editor_a"));
    EXPECT_EQ(p->row(QStringLiteral("a"))->photoBlock()->headingText(), QStringLiteral("No photographs added"));
    EXPECT_EQ(p->row(QStringLiteral("a"))->historyBlock()->toggle()->text(), QStringLiteral("History (0)"));
    // Opening a second row closes the first, so only one editor exists at a time.
    p->row(QStringLiteral("b"))->click();
    EXPECT_EQ(p->expandedAssetId(), std::optional<QString>(QStringLiteral("b")));
    EXPECT_EQ(p->openEditor()->objectName(), QStringLiteral("manager_editor_b"));
    EXPECT_FALSE(p->row(QStringLiteral("a"))->isOpen());
}

TEST_F(PanelTest, AFailedListingKeepsTheRowsAndShowsItsText)
{
    listed[QStringLiteral("P1")] = {assetDoc("P1", "a", "Alpha")};
    auto p = panel();
    ASSERT_TRUE(settled(*p, 1));
    failListing = true;
    // The failed refresh keeps the earlier rows and heading count and sets only the error text.
    p->refresh();
    ASSERT_TRUE(waitUntil([&] { return p->error().has_value() && !p->loading(); }));
    EXPECT_EQ(p->error(), std::optional<QString>(QStringLiteral("Firestore read failed: HTTP 503")));
    EXPECT_EQ(p->rows().size(), 1);
    EXPECT_EQ(p->headingText(), QStringLiteral("Additional Assets (1)"));
}

TEST_F(PanelTest, ARefreshDuringAListingLeadsToExactlyOneMore)
{
    // Holds the first listing so that both raises land while it is still loading.
    http.hold = true;
    auto p = panel();
    ASSERT_TRUE(waitUntil([&] { return p->loading(); }));
    epoch.raise();
    epoch.raise();
    http.hold = false;
    // The two raises during one listing lead to one more listing, not two.
    ASSERT_TRUE(waitUntil([&] { return p->listingCount() == 2 && !p->loading(); }));
    drainEvents(); // a third listing would have been asked for by now
    EXPECT_EQ(http.count(QStringLiteral("/auditAssets")), 2);
}

TEST_F(PanelTest, AListingForThePreviousPinIsDropped)
{
    listed[QStringLiteral("P1")] = {assetDoc("P1", "a", "Old pin asset")};
    listed[QStringLiteral("P2")] = {assetDoc("P2", "x", "New pin asset"), assetDoc("P2", "y", "Other")};
    http.hold = true;
    auto p = panel();
    ASSERT_TRUE(waitUntil([&] { return p->loading(); }));
    // The pin changes while the P1 listing is held; its answer is dropped and does not count as a
    // listing.
    p->setIds(QStringLiteral("ws"), QStringLiteral("P2"));
    http.hold = false;
    ASSERT_TRUE(waitUntil([&] { return p->listingCount() == 1 && !p->loading(); }));
    ASSERT_EQ(p->rows().size(), 2);
    EXPECT_EQ(p->rows()[0]->titleText(), QStringLiteral("New pin asset"));
    // Exactly one listing was asked for P2.
    EXPECT_EQ(http.count(QStringLiteral("/pins/P2/auditAssets")), 1);
}

// The panel's copy follows its own save: an editor opened again on the same
// asset saves on the new revision instead of being refused.
TEST_F(PanelTest, NoFalseConflictAfterTheProgramsOwnSave)
{
    listed[QStringLiteral("P1")] = {assetDoc("P1", "a", "Alpha")};
    auto p = panel();
    ASSERT_TRUE(settled(*p, 1));
    p->row(QStringLiteral("a"))->click();
    QLineEdit *name = p->openEditor()->lineEdit(QStringLiteral("name"));
    name->setText(QStringLiteral("Alpha 2"));
    // setText does not emit textEdited, so the test emits it to act as typing.
    Q_EMIT name->textEdited(name->text());
    ASSERT_TRUE(waitUntil([&] { return patches.size() == 1 && !p->openEditor()->model()->saving(); }));
    EXPECT_EQ(p->openEditor()->model()->status(), QStringLiteral("Sync confirmed"));
    // The row title follows the save without a new listing.
    EXPECT_EQ(p->row(QStringLiteral("a"))->titleText(), QStringLiteral("Alpha 2"));

    p->row(QStringLiteral("a"))->click(); // close
    p->row(QStringLiteral("a"))->click(); // open again
    InlineAssetEditor *editor = p->openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->lineEdit(QStringLiteral("name"))->text(), QStringLiteral("Alpha 2"));
    editor->model()->setText(QStringLiteral("surface"), QStringLiteral("Grass"));
    // The second save is accepted because the panel's copy now holds revision 2, the scripted
    // server's current one.
    ASSERT_TRUE(waitUntil([&] { return patches.size() == 2 && !p->openEditor()->model()->saving(); }));
    EXPECT_EQ(p->openEditor()->model()->status(), QStringLiteral("Sync confirmed"));
    const Json fields = Json::parse(patches[1].body.toStdString())["writes"][0]["update"]["fields"];
    // Version 3 and two history entries show the copy carries the first save's values, not the
    // listing's.
    EXPECT_EQ(fields["version"], Json::parse(R"({"integerValue":"3"})"));
    EXPECT_EQ(fields["history"]["arrayValue"]["values"].size(), 2u);
}

TEST_F(PanelTest, ClosingARowSoonAfterAnEditStillSavesIt)
{
    listed[QStringLiteral("P1")] = {assetDoc("P1", "a", "Alpha"), assetDoc("P1", "b", "Beta")};
    // A 5 s delay means the debounce cannot fire during the wait, so the patch must come from
    // closing the row.
    services.saveDelayMs = 5000;
    auto p = panel();
    ASSERT_TRUE(settled(*p, 1));
    p->row(QStringLiteral("a"))->click();
    p->openEditor()->model()->setText(QStringLiteral("note"), QStringLiteral("Leaking"));
    // Opening b closes a; the pending edit is then sent without waiting for the delay.
    p->row(QStringLiteral("b"))->click();
    ASSERT_TRUE(waitUntil([&] { return patches.size() == 1; }));
    const Json fields = Json::parse(patches[0].body.toStdString())["writes"][0]["update"]["fields"];
    EXPECT_EQ(fields["note"], Json::parse(R"({"stringValue":"Leaking"})"));
}

TEST_F(PanelTest, HistoryShowsFiveGroupsAndTheOlderOnesNested)
{
    Json values = Json::array();
    // Seven entries whose dates run from day 1 to day 7.
    for (int i = 0; i < 7; ++i)
        values.push_back(Json{{"mapValue",
                               Json{{"fields", Json{{"type", str("created")},
                                                    {"atIso", str(QStringLiteral("2025-03-0%1T10:00:00Z").arg(i + 1))}}}}}});
    listed[QStringLiteral("P1")] = {assetDoc("P1", "a", "Alpha", revisionText(1), Json{{"history", Json{{"arrayValue", Json{{"values", values}}}}}})};
    auto p = panel();
    ASSERT_TRUE(settled(*p, 1));
    p->row(QStringLiteral("a"))->click();
    AssetHistoryBlock *history = p->row(QStringLiteral("a"))->historyBlock();
    EXPECT_EQ(history->toggle()->text(), QStringLiteral("History (7)"));
    ASSERT_NE(history->olderToggle(), nullptr);
    // Five entries are shown at the top level; the other two of the seven sit under the older
    // toggle.
    EXPECT_EQ(history->olderToggle()->text(), QStringLiteral("Show older events (2)"));
    EXPECT_EQ(history->itemLines().size(), 7);
}

TEST_F(PanelTest, PhotographsLoadOncePerListingAndShowFailures)
{
    // The blank path is dropped, leaving two photographs.
    const Json paths{{"arrayValue", Json{{"values", Json::array({str("photos/a.jpg"), str("  "), str("b.jpg")})}}}};
    listed[QStringLiteral("P1")] = {assetDoc("P1", "a", "Alpha", revisionText(1), Json{{"photoPaths", paths}})};
    QDialog *shown = nullptr;
    services.showDialog = [&](QDialog *d) { shown = d; };
    auto p = panel();
    ASSERT_TRUE(settled(*p, 1));
    p->row(QStringLiteral("a"))->click();
    AssetPhotoBlock *photos = p->row(QStringLiteral("a"))->photoBlock();
    EXPECT_EQ(photos->headingText(), QStringLiteral("Photographs (2)"));
    ASSERT_EQ(photos->thumbnails().size(), 2);
    // Both loads fail because the scripted server answers vault lookups with 404.
    ASSERT_TRUE(waitUntil([&] {
        return photos->thumbnails()[0]->load()->state() == VaultPhotoLoad::State::failed
               && photos->thumbnails()[1]->load()->state() == VaultPhotoLoad::State::failed;
    }));
    const int reads = http.count(QStringLiteral("/photo_vault/"));
    // Closing and opening the row again reuses the cached loads.
    p->row(QStringLiteral("a"))->click();
    p->row(QStringLiteral("a"))->click();
    // The reopened row reuses the same load objects, and the number of vault reads stays the same.
    EXPECT_EQ(p->row(QStringLiteral("a"))->photoBlock()->thumbnails()[0]->load(), photos->thumbnails()[0]->load());
    EXPECT_EQ(http.count(QStringLiteral("/photo_vault/")), reads);

    // Showing a photograph starts a lookup of its own, so the vault read count grows after the
    // cached loads.
    p->showAuditVaultPhoto(QStringLiteral("photos/a.jpg"));
    auto *dialog = qobject_cast<VaultPhotoDialog *>(shown);
    ASSERT_NE(dialog, nullptr);
    // The title is the last path segment.
    EXPECT_EQ(dialog->titleText(), QStringLiteral("a.jpg"));
    ASSERT_TRUE(waitUntil([&] { return !dialog->messageText().isEmpty(); }));
    EXPECT_TRUE(dialog->messageText().startsWith(QStringLiteral("Unable to restore photograph:\nPhoto vault lookup failed: HTTP 404")))
        << dialog->messageText().toStdString();
    EXPECT_GT(http.count(QStringLiteral("/photo_vault/")), reads);
    // The showDialog hook only stored the dialog, so the test deletes it.
    delete dialog;
}

TEST(VaultPhotoDialogTest, ShowsThePhotographOrSaysItCannotBeDisplayed)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encodes a real PNG in memory so the dialog has an image it can decode.
    image.save(&buffer, "PNG");
    auto loader = [](QByteArray bytes) {
        return [bytes](QString) -> QCoro::Task<QByteArray> { co_return bytes; };
    };
    // A backslash-separated path still titles the dialog with its last segment.
    VaultPhotoDialog shown(QStringLiteral("a\\b\\photo.png"), loader(png), PinPanelColors{});
    EXPECT_EQ(shown.titleText(), QStringLiteral("photo.png"));
    ASSERT_TRUE(waitUntil([&] { return shown.load()->state() != VaultPhotoLoad::State::loading; }));
    EXPECT_TRUE(shown.viewer()->hasImage());
    EXPECT_EQ(shown.messageText(), QString());

    VaultPhotoDialog broken(QStringLiteral("x.jpg"), loader("not an image"), PinPanelColors{});
    ASSERT_TRUE(waitUntil([&] { return broken.load()->state() != VaultPhotoLoad::State::loading; }));
    // Bytes that do not decode as an image give this message instead of an image.
    EXPECT_EQ(broken.messageText(), QStringLiteral("Image display failed."));
}

TEST(InlineAssetEditorWidget, ShowsTheAssetAndReportsEveryChange)
{
    std::vector<Json> saved;
    // The save callback records each payload and returns a later revision, so every save is
    // confirmed.
    auto model = InlineAssetEditorModel::create(
        Json{{"id", "a"}, {"name", "Hydrant"}, {"nozzles", "N1"}, {"functionalityStatus", "working"},
             {"_serverUpdateTime", "2025-01-01T00:00:00Z"}},
        [&](Json payload, QString) -> QCoro::Task<InlineAssetEditorModel::Saved> {
            saved.push_back(payload);
            co_return InlineAssetEditorModel::Saved{QStringLiteral("2025-01-01T00:00:01Z"), Json()};
        });
    model->setSaveDelay(10);
    InlineAssetEditor editor(model, PinPanelColors{});
    editor.show();
    QCoreApplication::processEvents();
    // A model with a server update time starts out as a confirmed cloud revision.
    EXPECT_EQ(editor.statusLabel()->text(), QStringLiteral("Cloud revision confirmed"));
    EXPECT_EQ(editor.lineEdit(QStringLiteral("name"))->placeholderText(), QStringLiteral("Enter asset name"));
    EXPECT_EQ(editor.lineEdit(QStringLiteral("nozzles"))->text(), QStringLiteral("N1"));
    // A stored functionality in other letter case selects no chip.
    for (const char *chip : {"Working", "Not Working", "Not assessed"})
        EXPECT_FALSE(editor.chip(QString::fromLatin1(chip))->isChecked()) << chip;

    // Moving the cursor counts as a possible change and saves nothing.
    editor.lineEdit(QStringLiteral("name"))->setCursorPosition(2);
    // Any cursor move marks the editor unsaved; once the debounce runs, the comparison finds
    // nothing changed and nothing is saved.
    EXPECT_EQ(editor.statusLabel()->text(), QStringLiteral("Unsaved changes"));
    ASSERT_TRUE(waitUntil([&] { return editor.statusLabel()->text() == QLatin1String("No changes to save"); }));

    editor.chip(QStringLiteral("Not Working"))->click();
    EXPECT_TRUE(editor.chip(QStringLiteral("Not Working"))->isChecked());
    ASSERT_TRUE(waitUntil([&] { return editor.statusLabel()->text() == QLatin1String("Sync confirmed"); }));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["functionalityStatus"], "Not Working");
    // Only the chosen chip's field changes; untouched text is sent exactly as stored.
    EXPECT_EQ(saved[0]["nozzles"], "N1") << "an untouched text stays as stored";
}

// The panel going away in the middle of its listing or of a save: the
// request in flight ends, nothing more is asked and nothing reaches the gone
// panel.
TEST_F(PanelTest, APanelDeletedDuringItsWorkIsLeftAlone)
{
    // A runner of its own, so runningCount() covers only this panel's tasks.
    TaskRunner runner;
    services.tasks = &runner;
    listed[QStringLiteral("P1")] = {assetDoc("P1", "a", "Alpha")};

    // In the middle of its listing.
    http.hold = true;
    auto p = panel();
    int finished = 0;
    QObject::connect(p.get(), &ManagerAdditionalAuditPanel::listingFinished, [&] { ++finished; });
    ASSERT_TRUE(waitUntil([&] { return p->loading() && http.count(QStringLiteral("/auditAssets")) == 1; }));
    // Queues a follow-up listing that must not start once the panel is gone.
    epoch.raise(); // one more listing waits
    // Deleted while its first listing request is still held.
    p.reset();
    http.hold = false;
    // The held request ends, and no task stays running for the deleted panel.
    ASSERT_TRUE(waitUntil([&] { return runner.runningCount() == 0; }));
    ostrel::test::drainEvents(); // anything still queued for the gone panel runs now
    EXPECT_EQ(finished, 0);
    // The queued follow-up listing never ran.
    EXPECT_EQ(http.count(QStringLiteral("/auditAssets")), 1);

    // In the middle of a save: the write already sent ends; no listing or
    // other request follows.
    auto q = panel();
    ASSERT_TRUE(settled(*q, 1));
    q->row(QStringLiteral("a"))->click();
    http.hold = true;
    q->openEditor()->model()->setText(QStringLiteral("note"), QStringLiteral("Leaking"));
    // The commit is sent and held, so the panel is deleted in the middle of the save.
    ASSERT_TRUE(waitUntil([&] { return http.count(QStringLiteral(":commit"), "POST") == 1; }));
    const size_t before = http.requests.size();
    // The save's queue keeps the editor's model alive until the save ends.
    std::weak_ptr<InlineAssetEditorModel> model = q->openEditor()->model()->weak_from_this();
    int statusChanges = 0;
    QObject::connect(model.lock().get(), &InlineAssetEditorModel::statusChanged, [&] { ++statusChanges; });
    q.reset();
    ASSERT_FALSE(model.expired());
    http.hold = false;
    ASSERT_TRUE(waitUntil([&] { return model.expired(); })) << "the save never ended";
    ostrel::test::drainEvents(); // anything still queued for the gone panel runs now
    EXPECT_EQ(patches.size(), 1u);
    // The one status change is Sync confirmed on the model; nothing reaches the deleted panel.
    EXPECT_EQ(statusChanges, 1); // "Sync confirmed", on the model alone
    // No listing or other request followed the save.
    EXPECT_EQ(http.requests.size(), before);
}
