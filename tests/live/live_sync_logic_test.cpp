// The live sync's rules with fakes: the merge's keep rules, workspace codes,
// the connection check per status, the refresh (guards, busy state, home
// view, verification passes, failed pulls), connecting by code, creating
// targets, the local-edit question and the linked-workspace lookup.
#include "live_sync_fakes.h"

#include "live/sync/live_task_lease.h"
#include "live/sync/live_workspace_sync.h"
#include "live/sync/pin_merge.h"
#include "live/sync/workspace_code.h"

#include "common/config.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Microseconds since the epoch. Manager pin ids carry a microsecond time, so managerId(kNow -
// 30'000'000) is an id made 30 s before kNow.
constexpr qint64 kNow = 1'700'000'000'000'000;

QStringList ids(const QList<WorkspaceAsset> &pins)
{
    QStringList out;
    for (const auto &p : pins)
        out << p.id();
    return out;
}

// Builds a "manager_<micros>" id so the merge can read the pin's age from it.
QString managerId(qint64 micros) { return QStringLiteral("manager_") + QString::number(micros); }

// Each row holds local pins, live pins and the ids expected after merging at kNow. Live pins come
// first in live order, followed by the local pins that are kept.
TEST(PinMerge, KeepRules)
{
    // A non-empty debug record marks a local pin as one that came from live.
    const QString fromLive = QStringLiteral("{\"documentId\":\"x\"}");
    struct Case {
        const char *what;
        QList<WorkspaceAsset> local;
        QList<WorkspaceAsset> live;
        QStringList expected;
    };
    // The rows contrast ages and origins. A manager pin from live survives at 30 s old but is
    // dropped at 180 s, while one made here is kept at any age. A non-time suffix such as "abc" is
    // kept only when made here. Non-manager ids such as "imported_3" are dropped even without the
    // marker. Ids compare case-insensitively, so "Manager_5" is not added beside live "manager_5".
    const Case cases[] = {
        {"live pins win and keep their order",
         {asset("a"), asset("b")}, {asset("b"), asset("c")}, {"b", "c"}},
        {"a manager pin of 30 s ago missing live stays",
         {asset(managerId(kNow - 30'000'000), {}, 0, 0, {}, fromLive)}, {asset("L")},
         {"L", managerId(kNow - 30'000'000)}},
        {"a manager pin from live 3 minutes old is dropped",
         {asset(managerId(kNow - 180'000'000), {}, 0, 0, {}, fromLive)}, {asset("L")}, {"L"}},
        {"a manager pin that never came from live stays however old",
         {asset(managerId(kNow - 180'000'000))}, {asset("L")}, {"L", managerId(kNow - 180'000'000)}},
        {"manager_abc that came from live is dropped",
         {asset("manager_abc", {}, 0, 0, {}, fromLive)}, {asset("L")}, {"L"}},
        {"manager_abc made here stays",
         {asset("manager_abc")}, {asset("L")}, {"L", "manager_abc"}},
        {"other local pins missing live are dropped (came from live, deleted there)",
         {asset("old1", {}, 0, 0, {}, fromLive), asset("imported_3")}, {asset("L")}, {"L"}},
        {"a local-only manager pin that live now holds is not doubled",
         {asset("Manager_5")}, {asset("manager_5")}, {"manager_5"}},
        {"no live pins: only kept pins remain",
         {asset("x", {}, 0, 0, {}, fromLive), asset("manager_7")}, {}, {"manager_7"}},
        {"blank local ids never stay", {asset("  ")}, {}, {}},
    };
    // The streamed description names the failing row.
    for (const Case &c : cases)
        EXPECT_EQ(ids(mergeDesktopLocalPinState(c.local, c.live, kNow)), c.expected) << c.what;
}

TEST(PinMerge, LivePinsTakeOverLocalAttachments)
{
    const QStringList files{QStringLiteral("C:/docs/a.pdf")};
    // By id, trimmed and case-insensitive.
    auto merged = mergeDesktopLocalPinState({asset(" P1 ", "Local", 1, 1, files)}, {asset("p1", "Live", 2, 2)}, kNow);
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged[0].attachmentPaths(), files);
    EXPECT_EQ(merged[0].name(), QStringLiteral("Live"));
    EXPECT_EQ(merged[0].lat(), 2);
    // By name and position when the ids differ; a position off by more than
    // 0.000001 is no match.
    merged = mergeDesktopLocalPinState({asset("a", " Valve ", 1.0, 2.0, files)},
                                       {asset("b", "valve", 1.0000005, 2.0), asset("c", "valve", 1.00001, 2.0)}, kNow);
    // Both live pins are present; local "a" is not a manager pin, so it is not added again.
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged[0].attachmentPaths(), files);
    EXPECT_TRUE(merged[1].attachmentPaths().isEmpty());
}

TEST(UploadedPinMatch, IdsSourceIdsAndPositions)
{
    // Builds a full REST document whose last name segment is the pin id, with plain fields
    // converted to typed ones.
    auto doc = [](const char *id, const char *fields) {
        return Json{{"name", std::string("projects/p/databases/(default)/documents/workspaces/W/pins/") + id},
                    {"fields", toFirestoreFields(Json::parse(fields))}};
    };
    const WorkspaceAsset a = asset("local1", "Valve", -33.123456, 18.5);
    // P1 matches nothing by content, P2 names local1 as its source within batch manager_import_1,
    // and P3 matches by name and position. P3's latitude is a string 0.0000001 away from the
    // asset's, and its title has a trailing space.
    const std::vector<Json> docs{
        doc("P1", R"({"title":"Other","lat":0,"lng":0})"),
        doc("P2", R"({"title":"x","sourceAssetId":"local1","importBatchId":"manager_import_1"})"),
        doc("P3", R"({"title":"valve ","lat":"-33.1234561","lng":18.5})"),
    };
    // A known id that is present among the documents is returned as is, even though P1's content
    // does not match.
    EXPECT_EQ(existingManagerUploadedPinIdForAsset(a, docs, "P1"), QStringLiteral("P1"));
    // With no known id, the source-id match P2 wins over the position match P3.
    EXPECT_EQ(existingManagerUploadedPinIdForAsset(a, docs, ""), QStringLiteral("P2"));
    EXPECT_EQ(existingManagerUploadedPinIdForAsset(a, docs, "", "manager_import_1"), QStringLiteral("P2"));
    // Another batch: falls back to name and position.
    EXPECT_EQ(existingManagerUploadedPinIdForAsset(a, docs, "", "manager_import_2"), QStringLiteral("P3"));
    std::vector<Json> twice = docs;
    // P4 carries the source id inside a history entry, and P5 uses the name, latitude and
    // longitude keys. The asset now has two candidates of each kind.
    twice.push_back(doc("P4", R"({"history":[{"type":"manager_desktop_import","sourceAssetId":"local1"}]})"));
    twice.push_back(doc("P5", R"({"name":"VALVE","latitude":-33.123456,"longitude":18.5})"));
    // Two source-id candidates and two position matches: no safe answer.
    EXPECT_EQ(existingManagerUploadedPinIdForAsset(a, twice, ""), std::nullopt);

    // Within one run the pins already matched are left out: identical twins
    // (same name and position) pair one to one, and a third finds none.
    const std::vector<Json> twins{doc("H1", R"({"title":"Hydrant","lat":1.5,"lng":2.5})"),
                                  doc("H2", R"({"title":"hydrant","lat":1.5,"lng":2.5})")};
    const WorkspaceAsset hydrant = asset("new1", "Hydrant", 1.5, 2.5);
    // Every returned id is added to this set, and later calls skip ids already in it.
    QSet<QString> claimed;
    EXPECT_EQ(existingManagerUploadedPinIdForAsset(hydrant, twins, "", "batch", &claimed), QStringLiteral("H1"));
    EXPECT_EQ(existingManagerUploadedPinIdForAsset(hydrant, twins, "", "batch", &claimed), QStringLiteral("H2"));
    EXPECT_EQ(existingManagerUploadedPinIdForAsset(hydrant, twins, "", "batch", &claimed), std::nullopt);
    // A pin matched by its id is claimed too.
    claimed.clear();
    // A match by known id is also recorded in the set, so the next position match skips H1.
    EXPECT_EQ(existingManagerUploadedPinIdForAsset(hydrant, twins, "H1", "batch", &claimed), QStringLiteral("H1"));
    EXPECT_EQ(existingManagerUploadedPinIdForAsset(hydrant, twins, "", "batch", &claimed), QStringLiteral("H2"));
}

TEST(WorkspaceCodes, GeneratedCodesUseTheSafeAlphabet)
{
    QSet<QString> seen;
    // Fifty attempts at four times, including zero and small values, check the length and alphabet
    // of every code.
    for (int attempt = 0; attempt < 50; ++attempt) {
        for (const qint64 micros : {qint64(0), qint64(1), kNow, kNow + 777}) {
            const QString code = generatedWorkspaceCode(micros, attempt, QStringLiteral("import_1712345678"));
            ASSERT_EQ(code.size(), 8) << code.toStdString();
            for (const QChar c : code) {
                EXPECT_TRUE((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('2') && c <= QLatin1Char('9')))
                    << code.toStdString();
                EXPECT_TRUE(c != QLatin1Char('O') && c != QLatin1Char('I')) << code.toStdString();
            }
            // Only codes for kNow are gathered, so the count shows how many distinct codes the
            // attempts yield at one time.
            if (micros == kNow)
                seen.insert(code);
        }
    }
    // The attempt number reaches the code, so attempts differ (base 36
    // digits 0/1 and O/I fold into X, so a few may coincide).
    EXPECT_GT(seen.size(), 30);
    EXPECT_EQ(generatedWorkspaceCode(0, 0, QString()), QStringLiteral("MMMMMXXX"));
    // The hash stays within 30 bits (at most 0x3FFFFFFF) however long the id is.
    EXPECT_LE(workspaceIdHash(QStringLiteral("a very long workspace id that would overflow")), 0x3FFFFFFFu);
}

TEST(WorkspaceCodes, TypedCodesMustMatchTheFormat)
{
    // Only upper-case ASCII letters, digits, '_' and '-' pass. Lower case, spaces, slashes, dots,
    // non-ASCII letters and '?', '=' or '%' all fail, so a typed code cannot add path segments or
    // query text.
    const std::pair<const char *, bool> cases[] = {
        {"AB12CD34", true}, {"A_B-9", true}, {"", false}, {"AB 12", false}, {"AB/12", false},
        {"..", false}, {"ab12", false}, {"ÄB12", false}, {"AB12?X=1", false}, {"AB%2F", false},
    };
    for (const auto &[code, valid] : cases)
        EXPECT_EQ(isValidWorkspaceCode(QString::fromUtf8(code)), valid) << code;
    // Normalising trims and upper-cases; lower-case input therefore only passes validation after
    // this step.
    EXPECT_EQ(normaliseWorkspaceCode(QStringLiteral("  ab12cd34 ")), QStringLiteral("AB12CD34"));
    // A code holding a slash makes the path builder throw instead of returning a nested path.
    EXPECT_THROW(workspaceDocumentPath(QStringLiteral("A/B")), Error);
    EXPECT_EQ(workspaceDocumentPath(QStringLiteral("AB")), QStringLiteral("workspaces/AB"));
}

// Shows that a lease may only clear the busy state it set itself.
TEST(LiveTaskLease, OnlyTheHolderClearsTheBusyState)
{
    ShellHarness h;
    h.load({workspace("w1", "One")}, "w1");
    auto first = LiveTaskLease::acquire(*h.state, false, QStringLiteral("first"));
    ASSERT_TRUE(first);
    // A second acquire while the first task holds the state returns an empty lease.
    EXPECT_FALSE(LiveTaskLease::acquire(*h.state, false, QStringLiteral("second")));
    // Someone clears the state and another task takes it.
    h.state->setLiveTask(false, false, QString());
    // The state is clear again, so this automatic task gets its own lease.
    auto second = LiveTaskLease::acquire(*h.state, true, QString());
    ASSERT_TRUE(second);
    // The first lease no longer owns the state. Its progress text and release leave the second
    // task's running, automatic and empty-progress state untouched.
    first->setProgress(QStringLiteral("stale"));
    first->release();
    EXPECT_TRUE(h.state->liveTaskRunning());
    EXPECT_TRUE(h.state->liveTaskAutomatic());
    EXPECT_EQ(h.state->liveTaskProgress(), QString());
    // Destroying the lease releases the busy state, as an explicit release would.
    second.reset(); // ends with its task
    EXPECT_FALSE(h.state->liveTaskRunning());
}

// --- With a fake database -------------------------------------------------------

class LiveSyncFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fixture's project id comes from the preference set below, and several tests remove
        // it and expect no project id to remain.
        if (!config::firebaseOptions().projectId.isEmpty())
            GTEST_SKIP() << "this build has a built-in project id";
        // Every request goes to the fake database; some tests swap in a handler that throws to act
        // as a lost connection.
        http.setHandler([this](const HttpRequest &r) { return db.handle(r); });
        auth.user = AuthUser{QStringLiteral("u"), true};
        // The stored id has surrounding spaces.
        await(clientPrefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), QStringLiteral(" demo ")));
        client = std::make_shared<FirestoreClient>(http, &auth, &clientPrefs);
        dialogs = std::make_shared<FakeLiveSyncDialogs>();
        clock = std::make_shared<FakeClock>();
    }

    // Built lazily because it holds a reference to *h.state, which exists only after the test has
    // called h.load().
    LiveWorkspaceSync &sync()
    {
        if (!m_sync)
            m_sync = new LiveWorkspaceSync(*h.state, {client, dialogs, clock});
        return *m_sync;
    }

    // The pins and, when it is not there yet, their workspace document.
    void seedPins(const QString &code, int count, const QString &title = QStringLiteral("Pin"))
    {
        if (!db.documents.count(QStringLiteral("workspaces/") + code))
            db.put(QStringLiteral("workspaces/") + code, Json{{"name", "Site"}});
        for (int i = 0; i < count; ++i)
            db.put(QStringLiteral("workspaces/%1/pins/p%2").arg(code).arg(i, 4, 10, QLatin1Char('0')),
                   Json{{"title", QStringLiteral("%1 %2").arg(title).arg(i).toStdString()},
                        {"lat", -34.0 + i * 0.001}, {"lng", 18.0}});
    }

    // Matches against the decoded full URL, so a path fragment with slashes compares as plain
    // text.
    int requestsTo(const QString &fragment) const
    {
        int n = 0;
        for (const auto &r : http.requests())
            if (QUrl::fromPercentEncoding(r.url.toEncoded()).contains(fragment))
                ++n;
        return n;
    }

    FakeFirestore db;
    FakeHttpClient http;
    FakeAuthClient auth;
    Preferences clientPrefs;
    std::shared_ptr<FirestoreClient> client;
    std::shared_ptr<FakeLiveSyncDialogs> dialogs;
    std::shared_ptr<FakeClock> clock;
    ShellHarness h;
    LiveWorkspaceSync *m_sync = nullptr;
};

TEST_F(LiveSyncFixture, ConnectionCheckPerStatus)
{
    h.load({}, QString());
    // NAMED has a blank title, so the name comes from courseName and the company from clientName.
    // BARE has none of these fields.
    db.put(QStringLiteral("workspaces/NAMED"), Json{{"title", " "}, {"courseName", "North Course"}, {"clientName", "Acme"}});
    db.put(QStringLiteral("workspaces/BARE"), Json{{"x", 1}});
    // The code is trimmed before the read.
    auto check = await(sync().checkFirestoreWorkspaceConnection(QStringLiteral("demo"), QStringLiteral(" NAMED ")));
    EXPECT_TRUE(check.success);
    EXPECT_EQ(check.workspaceName, QStringLiteral("North Course"));
    EXPECT_EQ(check.companyName, QStringLiteral("Acme"));
    EXPECT_EQ(check.toast, QStringLiteral("Firestore workspace document read successfully."));
    QStringList keys;
    for (const auto &[k, v] : check.toMap())
        keys << k;
    // A successful check exposes five keys in this order; a failed one has three.
    EXPECT_EQ(keys, QStringList({"success", "workspaceName", "companyName", "status", "toast"}));
    check = await(sync().checkFirestoreWorkspaceConnection(QStringLiteral("demo"), QStringLiteral("BARE")));
    // With no name field, the name becomes "Live Workspace <code>" and the company is empty.
    EXPECT_EQ(check.workspaceName, QStringLiteral("Live Workspace BARE"));
    EXPECT_EQ(check.companyName, QString());

    struct Case { int status; QString statusLine; QString toast; };
    // 401 and 403 read the same, as a blocked permission. 404 names the path, and any other status
    // is quoted.
    const Case cases[] = {
        {403, "Firestore reached, but the workspace document read was blocked by security rules for this desktop session.",
         "Firestore reached, but permission blocked the read."},
        {401, "Firestore reached, but the workspace document read was blocked by security rules for this desktop session.",
         "Firestore reached, but permission blocked the read."},
        {404, "Firestore checked: workspace document was not found at workspaces/GONE.", "Workspace document not found."},
        {503, "Firestore workspace document read returned HTTP 503.", "Firestore returned 503."},
    };
    for (const Case &c : cases) {
        // The 404 row lets the request through so the real miss on workspaces/GONE produces it.
        // `c` is captured by reference and stays valid because each check is awaited inside the
        // loop.
        db.intercept = [&c](const HttpRequest &, const QString &) { return c.status == 404 ? 0 : c.status; };
        check = await(sync().checkFirestoreWorkspaceConnection(QStringLiteral("demo"), QStringLiteral("GONE")));
        EXPECT_FALSE(check.success);
        EXPECT_EQ(check.status, c.statusLine);
        EXPECT_EQ(check.toast, c.toast);
        EXPECT_EQ(check.toMap().size(), 3);
    }
    db.intercept = nullptr;

    const QString longText(200, QLatin1Char('e'));
    // A transport error whose message holds a newline and 200 characters.
    http.setHandler([&](const HttpRequest &) -> HttpResponse { throw Error(QStringLiteral("line\n") + longText); });
    check = await(sync().checkFirestoreWorkspaceConnection(QStringLiteral("demo"), QStringLiteral("X")));
    // A lost connection says so.
    const QString text = QStringLiteral("The connection to the live database failed: line ") + longText;
    EXPECT_EQ(check.status, QStringLiteral("Firestore workspace document read could not complete: ") + text);
    EXPECT_EQ(check.toast, QStringLiteral("Firestore check failed: ") + text.left(120) + QStringLiteral("..."));

    // A blank project id is reported as missing.
    check = await(sync().checkFirestoreWorkspaceConnection(QStringLiteral("  "), QStringLiteral("X")));
    EXPECT_EQ(check.toast, QStringLiteral("Firestore project ID missing."));
}

TEST_F(LiveSyncFixture, RefreshGuards)
{
    // The selected workspace is local-only, with no remote id.
    h.load({workspace("local", "Local", {asset("a")}, std::nullopt, "local_import"),
            workspace("linked", "Linked", {}, QStringLiteral("W1"))},
           "local");
    const QString before = h.storedList();
    await(sync().syncCurrentFirestoreWorkspace());
    EXPECT_EQ(h.toaster.messages, QStringList({"This workspace is not linked to a live Firestore workspace yet."}));
    // With both flags false, the same refusal adds no toast; neither call sends a request or
    // changes the store.
    await(sync().syncCurrentFirestoreWorkspace(false, false));
    EXPECT_EQ(h.toaster.messages.size(), 1);
    EXPECT_TRUE(http.requests().empty());
    EXPECT_EQ(h.storedList(), before);

    // Busy with another task: refused, and that task's state stays.
    await(h.state->selectWorkspace(QStringLiteral("linked")));
    // Another task holds the busy state.
    h.state->setLiveTask(true, false, QStringLiteral("Uploading..."));
    await(sync().syncCurrentFirestoreWorkspace());
    EXPECT_EQ(h.toaster.messages.last(),
              QStringLiteral("Live workspace download is already running. Please wait for it to finish."));
    EXPECT_TRUE(h.state->liveTaskRunning());
    EXPECT_EQ(h.state->liveTaskProgress(), QStringLiteral("Uploading..."));
    h.state->setLiveTask(false, false, QString());

    // With no project id, the refresh only reports that live sync waits for a backend; it neither
    // sends a request nor leaves a busy state.
    await(clientPrefs.remove(QStringLiteral("ostrel_manager_firestore_project_id")));
    await(sync().syncCurrentFirestoreWorkspace());
    EXPECT_EQ(h.toaster.messages.last(),
              QStringLiteral("Workspace linked. Live sync will start automatically once the Ostrel backend is embedded."));
    EXPECT_FALSE(h.state->liveTaskRunning());
    EXPECT_TRUE(http.requests().empty());
}

TEST_F(LiveSyncFixture, RefreshStoresPinsHomeViewAndVerifies)
{
    const QStringList attachments{QStringLiteral("C:/a.pdf")};
    // Local p0000 has the same id as a live pin and brings its attachments. "gone" came from live
    // and is no longer there, so it is dropped. manager_1 was made here, so it is kept at the end.
    h.load({workspace("w", "Site", {asset("p0000", "Old", 0, 0, attachments, "{}"), asset("gone", "Gone", 0, 0, {}, "{}"),
                                    asset("manager_1")},
                      QStringLiteral(" w1 "))},
           "w");
    // Stored in lower case, the code still names the live workspace W1.
    db.put(QStringLiteral("workspaces/W1"), Json{{"companyName", " Acme Parks "}});
    // 251 live pins plus the kept local pin put the count above 250, which gives the wider home
    // zoom.
    seedPins(QStringLiteral("W1"), 251);
    QStringList banners;
    // Records each distinct progress text while the task runs, giving the banner sequence in
    // order.
    QObject::connect(h.state.get(), &OstrelManagerShellState::changed, [&] {
        if (h.state->liveTaskRunning() && (banners.isEmpty() || banners.last() != h.state->liveTaskProgress()))
            banners << h.state->liveTaskProgress();
    });

    await(sync().syncCurrentFirestoreWorkspace());

    const WorkspaceRecord r = *h.record("w");
    // The home latitude is the mean over all 252 pins, including manager_1 at the builder's
    // default -33.9.
    ASSERT_EQ(r.assets().size(), 252); // 251 live + the local-only manager pin
    EXPECT_EQ(r.assets().first().name(), QStringLiteral("Pin 0"));
    EXPECT_EQ(r.assets().first().attachmentPaths(), attachments);
    EXPECT_EQ(r.assets().last().id(), QStringLiteral("manager_1"));
    EXPECT_EQ(r.companyName(), QStringLiteral("Acme Parks"));
    EXPECT_EQ(r.homeZoom(), 14.5);
    double lat = 0;
    for (const auto &a : r.assets())
        lat += a.lat();
    EXPECT_DOUBLE_EQ(r.homeLat(), lat / 252);
    EXPECT_EQ(r.syncStatus(), QStringLiteral("Live verification pass 2 complete: 252 pins checked."));
    EXPECT_NE(r.lastSyncIso(), QStringLiteral("2020-01-01T00:00:00.000"));
    // Two verification passes, with one wait before each.
    EXPECT_EQ(clock->waits, 2);
    EXPECT_EQ(banners, QStringList({"Downloading live workspace W1... checking Firestore document",
                                    "Downloading live workspace W1... reading pins and photo references",
                                    "Finalising live workspace W1... updating local dashboard counts",
                                    "Verifying live pin details... pass 1 of 2",
                                    "Verifying live pin details... pass 2 of 2"}));
    EXPECT_EQ(h.toaster.messages, QStringList({"Downloading live workspace W1...",
                                               "Live workspace refreshed and verified: 252 pins."}));
    EXPECT_FALSE(h.state->liveTaskRunning());
    EXPECT_EQ(h.state->liveTaskProgress(), QString());
    EXPECT_TRUE(h.storedList().contains(QStringLiteral("Live verification pass 2")));
    EXPECT_EQ(db.writes, 0); // nothing is written to live

    // 250 pins give the closer zoom; a second, unchanged automatic run stores
    // nothing and runs no verification.
    db.documents.erase(QStringLiteral("workspaces/W1/pins/p0250"));
    db.documents.erase(QStringLiteral("workspaces/W1/pins/p0249"));
    await(sync().syncCurrentFirestoreWorkspace());
    ASSERT_EQ(h.record("w")->assets().size(), 250);
    EXPECT_EQ(h.record("w")->homeZoom(), 16);
    const QString stored = h.storedList();
    const int waits = clock->waits;
    const auto requestsBefore = http.requests().size();
    // An automatic run with nothing changed still reads live, but stores nothing, runs no
    // verification and adds no toast, so the count stays at the earlier two runs' four.
    await(sync().syncCurrentFirestoreWorkspace(true, false));
    EXPECT_EQ(clock->waits, waits);
    EXPECT_EQ(h.storedList(), stored);
    EXPECT_GT(http.requests().size(), requestsBefore);
    EXPECT_EQ(h.toaster.messages.size(), 4);
}

TEST_F(LiveSyncFixture, FailedPullKeepsPinsAndLastSyncTime)
{
    h.load({workspace("w", "Site", {asset("a", "A", 1, 2, {}, "{}")}, QStringLiteral("W1"))}, "w");
    db.put(QStringLiteral("workspaces/W1"), Json{{"name", "Site"}});
    // Only the pin listing fails; the workspace document read succeeds.
    db.intercept = [](const HttpRequest &, const QString &path) { return path.endsWith(QLatin1String("/pins")) ? 500 : 0; };
    await(sync().syncCurrentFirestoreWorkspace());
    const WorkspaceRecord r = *h.record("w");
    // On a failed pull the local pins and the old sync time stay, and the error text goes into
    // both the status and the toast.
    EXPECT_EQ(ids(r.assets().toList()), QStringList({"a"}));
    EXPECT_EQ(r.syncStatus(),
              QStringLiteral("Read-only Firestore pull could not complete: Firestore list workspaces/W1/pins returned HTTP 500"));
    EXPECT_EQ(r.lastSyncIso(), QStringLiteral("2020-01-01T00:00:00.000"));
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Live refresh failed: Firestore list workspaces/W1/pins returned HTTP 500"));
    EXPECT_TRUE(h.storedList().contains(QStringLiteral("could not complete")));
    EXPECT_FALSE(h.state->liveTaskRunning());

    // An empty live workspace: local pins and home view stay; the no-pins
    // message becomes the status.
    db.intercept = nullptr;
    // With no pins live, there are no verification passes, so the clock never waits.
    db.put(QStringLiteral("workspaces/W1"), Json{{"name", "Site"}});
    await(sync().syncCurrentFirestoreWorkspace());
    EXPECT_EQ(ids(h.record("w")->assets().toList()), QStringList({"a"}));
    EXPECT_TRUE(h.record("w")->syncStatus().startsWith(QStringLiteral("Firestore connected, but no pins")));
    EXPECT_EQ(clock->waits, 0);
}

TEST_F(LiveSyncFixture, BlockedPinListingIsExplainedInPlainWords)
{
    h.load({workspace("w", "Site", {asset("a", "A", 1, 2, {}, "{}")}, QStringLiteral("W1"))}, "w");
    db.put(QStringLiteral("workspaces/W1"), Json{{"name", "Site"}});
    // Both statuses are turned into the same plain permission sentence in the status and the
    // toast.
    for (const int status : {403, 401}) {
        db.intercept = [status](const HttpRequest &, const QString &path) {
            return path.endsWith(QLatin1String("/pins")) ? status : 0;
        };
        await(sync().syncCurrentFirestoreWorkspace());
        EXPECT_EQ(h.record("w")->syncStatus(), QStringLiteral("Read-only Firestore pull could not complete: "
                                                               "Firestore reached, but permission blocked the read."))
            << status;
        EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Live refresh failed: Firestore reached, but permission blocked the read."));
    }
}

// Connecting reads the workspace document; when the pins are then refused,
// nothing was synced: the last sync time stays and nothing says verified.
TEST_F(LiveSyncFixture, ConnectingWithThePinsRefusedIsNoSync)
{
    h.load({workspace("w", "Site", {asset("a", "A", 1, 2, {}, "{}")}, QStringLiteral("W1"))}, "w");
    db.put(QStringLiteral("workspaces/W1"), Json{{"name", "Site"}});
    db.put(QStringLiteral("workspaces/W2"), Json{{"name", "Other site"}});
    seedPins(QStringLiteral("W1"), 2);
    seedPins(QStringLiteral("W2"), 2);
    db.intercept = [](const HttpRequest &, const QString &path) {
        return path.endsWith(QLatin1String("/pins")) ? 403 : 0;
    };
    // W1 is already linked to record "w", so that record is updated. W2 is linked nowhere, so a
    // new local copy is made for it.
    for (const char *code : {"W1", "W2"}) {
        await(sync().connectLiveWorkspaceById(QString::fromLatin1(code)));
        std::optional<WorkspaceRecord> linked;
        for (const WorkspaceRecord &r : h.state->workspaces())
            if (r.remoteWorkspaceId() == QLatin1String(code))
                linked = r;
        ASSERT_TRUE(linked) << code;
        // The record that was linked keeps its time; a new copy has none.
        EXPECT_EQ(linked->lastSyncIso(), QLatin1String(code) == QLatin1String("W1")
                                             ? QStringLiteral("2020-01-01T00:00:00.000")
                                             : QString())
            << code;
        EXPECT_TRUE(linked->syncStatus().contains(QStringLiteral("permission blocked"))) << code;
        for (const QString &m : h.toaster.messages)
            EXPECT_FALSE(m.contains(QStringLiteral("verified"))) << m.toStdString();
    }
}

TEST_F(LiveSyncFixture, PinsAreVerifiedOnlyByAPassThatReadThemBack)
{
    h.load({workspace("w", "Site", {}, QStringLiteral("W1"))}, "w");
    seedPins(QStringLiteral("W1"), 2);
    // The service goes away after the first pull: both passes fail.
    clock->onWait = [&] {
        db.intercept = [](const HttpRequest &, const QString &path) {
            return path.endsWith(QLatin1String("/pins")) ? 503 : 0;
        };
    };
    await(sync().syncCurrentFirestoreWorkspace());
    EXPECT_EQ(clock->waits, 2);
    EXPECT_EQ(h.record("w")->assets().size(), 2) << "the first pull's pins stay";
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Refresh completed with warning. Check workspace status."));
    EXPECT_EQ(h.record("w")->syncStatus(),
              QStringLiteral("Live pins were downloaded but could not be verified: Read-only Firestore pull could not "
                             "complete: Firestore list workspaces/W1/pins returned HTTP 503"));
    EXPECT_TRUE(h.storedList().contains(QStringLiteral("could not be verified")));
    EXPECT_FALSE(h.state->liveTaskRunning());

    // One pass that reads the pins back is enough.
    db.intercept = nullptr;
    // Adds p0002; the existing two pins are overwritten unchanged.
    seedPins(QStringLiteral("W1"), 3);
    clock->waits = 0;
    // waits is already 1 during the first wait, so pass 1 sees a failing listing. The second wait
    // removes the hook, so pass 2 reads the three pins back.
    clock->onWait = [&] {
        db.intercept = clock->waits == 1 ? std::function<int(const HttpRequest &, const QString &)>(
                                               [](const HttpRequest &, const QString &path) {
                                                   return path.endsWith(QLatin1String("/pins")) ? 503 : 0;
                                               })
                                         : nullptr;
    };
    await(sync().syncCurrentFirestoreWorkspace());
    EXPECT_EQ(clock->waits, 2);
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Live workspace refreshed and verified: 3 pins."));
    EXPECT_EQ(h.record("w")->syncStatus(), QStringLiteral("Live verification pass 2 complete: 3 pins checked."));
}

TEST_F(LiveSyncFixture, LivePinsOffTheGlobeAreLeftOutOfTheWorkspace)
{
    h.load({workspace("w", "Site", {}, QStringLiteral("W1"))}, "w");
    seedPins(QStringLiteral("W1"), 2);
    // Raw typed JSON goes straight into the map because a NaN latitude cannot be a JSON number.
    // Both bad pins are left out, and the home view is the mean of -34.0 and -33.999, which is
    // -33.9995.
    db.documents[QStringLiteral("workspaces/W1/pins/bad1")] =
        Json::parse(R"({"lat":{"doubleValue":"NaN"},"lng":{"doubleValue":18}})");
    db.documents[QStringLiteral("workspaces/W1/pins/bad2")] =
        Json::parse(R"({"lat":{"doubleValue":1e308},"lng":{"doubleValue":18}})");
    await(sync().syncCurrentFirestoreWorkspace());
    const WorkspaceRecord r = *h.record("w");
    EXPECT_EQ(r.assets().size(), 2);
    EXPECT_DOUBLE_EQ(r.homeLat(), -33.9995);
    EXPECT_DOUBLE_EQ(r.homeLng(), 18.0);
}

TEST_F(LiveSyncFixture, SelectingAnotherWorkspaceEndsTheVerification)
{
    h.load({workspace("w", "Site", {}, QStringLiteral("W1")), workspace("x", "Other")}, "w");
    seedPins(QStringLiteral("W1"), 3);
    // Changing the selection during the first wait stops verification after one pass. The pins
    // from the first pull stay, and no completion toast follows.
    clock->onWait = [&] { h.state->selectWorkspacePreservePage(QStringLiteral("x")); };
    await(sync().syncCurrentFirestoreWorkspace());
    EXPECT_EQ(clock->waits, 1);
    EXPECT_EQ(h.record("w")->assets().size(), 3);
    EXPECT_EQ(h.toaster.messages, QStringList({"Downloading live workspace W1..."}));
    EXPECT_FALSE(h.state->liveTaskRunning());
}

TEST_F(LiveSyncFixture, RefreshDuringRefreshIsRefused)
{
    h.load({workspace("w", "Site", {}, QStringLiteral("W1"))}, "w");
    seedPins(QStringLiteral("W1"), 2);
    // A second refresh started during the first pass is refused with a toast, and the outer run
    // still finishes and verifies.
    clock->onWait = [&] {
        if (clock->waits == 1)
            await(sync().syncCurrentFirestoreWorkspace());
    };
    await(sync().syncCurrentFirestoreWorkspace());
    EXPECT_TRUE(h.toaster.messages.contains(
        QStringLiteral("Live workspace download is already running. Please wait for it to finish.")));
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Live workspace refreshed and verified: 2 pins."));
    EXPECT_FALSE(h.state->liveTaskRunning());
}

TEST_F(LiveSyncFixture, ConnectByCode)
{
    // "imp" is already linked to the code with a trailing space and is a local import.
    h.load({workspace("imp", "Imported park", {}, QStringLiteral("AB12CD34 "), "local_import"),
            workspace("other", "Other")},
           "other");
    db.put(QStringLiteral("workspaces/AB12CD34"), Json{{"name", "Live name"}, {"companyName", " Acme "}});
    seedPins(QStringLiteral("AB12CD34"), 2);
    // NEWCODE9 has no name or company fields.
    db.put(QStringLiteral("workspaces/NEWCODE9"), Json{{"createdBy", "x"}});

    // A typed code that is not a code: a message, nothing else.
    for (const char *bad : {"AB/12", "a b", "../X"}) {
        await(sync().connectLiveWorkspaceById(QString::fromLatin1(bad)));
        EXPECT_TRUE(h.toaster.messages.last().contains(QStringLiteral("is not a valid Workspace ID"))) << bad;
    }
    EXPECT_TRUE(http.requests().empty());
    // A blank code adds no toast, so the count stays at the three invalid-code messages.
    await(sync().connectLiveWorkspaceById(QStringLiteral("   ")));
    EXPECT_EQ(h.toaster.messages.size(), 3);

    // Not found: the check's toast, nothing changes.
    await(sync().connectLiveWorkspaceById(QStringLiteral("MISSING")));
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Workspace document not found."));
    EXPECT_EQ(h.state->workspaces().size(), 2);
    EXPECT_EQ(h.state->page(), ManagerPage::workspace);

    // Already linked (by a send): that record is updated and refreshed.
    await(sync().connectLiveWorkspaceById(QStringLiteral(" ab12cd34 ")));
    ASSERT_EQ(h.state->workspaces().size(), 2);
    const WorkspaceRecord imp = *h.record("imp");
    EXPECT_EQ(imp.name(), QStringLiteral("Imported park"));
    EXPECT_EQ(imp.sourceType(), QStringLiteral("local_import"));
    EXPECT_EQ(imp.companyName(), QStringLiteral("Acme"));
    EXPECT_EQ(imp.assets().size(), 2);
    EXPECT_EQ(h.state->selectedWorkspaceId(), QStringLiteral("imp"));
    EXPECT_EQ(h.state->page(), ManagerPage::workspaces);

    // A new code: a new local copy at the end, selected, then refreshed.
    dialogs->code = QStringLiteral(" newcode9 ");
    await(sync().createWorkspace());
    ASSERT_EQ(h.state->workspaces().size(), 3);
    const WorkspaceRecord added = h.state->workspaces().last();
    // A new local copy gets an id starting with "firestore_<CODE>_". With no live name or company
    // it gets "Live Workspace <code>" and "Ostrel Workspace", and zoom 13 with no pins.
    EXPECT_TRUE(added.id().startsWith(QStringLiteral("firestore_NEWCODE9_"))) << added.id().toStdString();
    EXPECT_EQ(added.name(), QStringLiteral("Live Workspace NEWCODE9"));
    EXPECT_EQ(added.companyName(), QStringLiteral("Ostrel Workspace"));
    EXPECT_EQ(added.sourceType(), QStringLiteral("firestore"));
    EXPECT_EQ(added.remoteWorkspaceId(), QStringLiteral("NEWCODE9"));
    EXPECT_EQ(added.homeZoom(), 13);
    EXPECT_TRUE(added.syncStatus().startsWith(QStringLiteral("Firestore connected, but no pins")));
    EXPECT_EQ(h.state->selectedWorkspaceId(), added.id());
    // Connecting only reads; nothing is written live.
    EXPECT_EQ(db.writes, 0);

    // Cancelled dialog: nothing.
    dialogs->code.reset();
    const auto before = h.toaster.messages.size();
    await(sync().createWorkspace());
    EXPECT_EQ(h.toaster.messages.size(), before);
}

TEST_F(LiveSyncFixture, CreatingATargetNeverReplacesALiveWorkspace)
{
    const WorkspaceRecord imported = workspace("imp_1", " Park ", {asset("a"), asset("b")}, std::nullopt, "local_import");
    h.load({imported}, "imp_1");
    // A frozen time makes the generated codes predictable, so the test can work out which ones get
    // used.
    clock->micros = kNow;
    dialogs->siteName = QStringLiteral(" North Park ");
    // Attempts whose base-36 digit folds into the same letter repeat a code;
    // the distinct codes in attempt order are what matters here.
    QStringList codes;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const QString c = generatedWorkspaceCode(kNow, attempt, QStringLiteral("imp_1"));
        if (!codes.contains(c))
            codes << c;
    }
    ASSERT_GE(codes.size(), 3);
    const QString taken = codes[0], raced = codes[1], expected = codes[2];
    // The first code already exists, so the existence check skips it.
    db.put(QStringLiteral("workspaces/") + taken, Json{{"name", "Existing"}});
    // The second code is free when checked, but another desk creates it
    // before our write: the create-only write fails and the next code is used.
    db.intercept = [&](const HttpRequest &r, const QString &path) {
        if (r.method == "POST" && path == QStringLiteral("workspaces") && r.url.query().contains(raced)) {
            db.put(QStringLiteral("workspaces/") + raced, Json{{"name", "Raced"}});
            return 409;
        }
        return 0;
    };

    const auto code = await(sync().createNewLiveWorkspaceTarget(imported));
    ASSERT_EQ(code, expected);
    // The dialog is offered the trimmed local name and the local pin count.
    EXPECT_EQ(dialogs->askedInitialName, QStringLiteral("Park"));
    EXPECT_EQ(dialogs->askedPinCount, 2);
    // The existing and raced documents keep their own contents.
    EXPECT_EQ(FirestoreClient::firestoreDocumentData(Json{{"fields", db.documents["workspaces/" + taken]}}),
              (Json{{"name", "Existing"}}));
    EXPECT_EQ(FirestoreClient::firestoreDocumentData(Json{{"fields", db.documents["workspaces/" + raced]}}),
              (Json{{"name", "Raced"}}));
    // The new document carries the code, the trimmed site name under both name keys and matching
    // creation and update times.
    const Json written = FirestoreClient::firestoreDocumentData(Json{{"fields", db.documents["workspaces/" + expected]}});
    EXPECT_EQ(written["workspaceId"], expected.toStdString());
    EXPECT_EQ(written["name"], "North Park");
    EXPECT_EQ(written["workspaceName"], "North Park");
    EXPECT_EQ(written["createdBy"], "ostrel_manager_kmz_migration");
    EXPECT_EQ(written["createdAtIso"], written["updatedAtIso"]);
    // Only create-only POSTs may write, never a whole-document PATCH.
    for (const auto &r : http.requests())
        EXPECT_NE(r.method, "PATCH") << "a whole-document write could replace a workspace";
    // The local record gets the code and a linked status but stays a local import; the created
    // dialog is shown once.
    const WorkspaceRecord linked = *h.record("imp_1");
    EXPECT_EQ(linked.remoteWorkspaceId(), expected);
    EXPECT_EQ(linked.syncStatus(), QStringLiteral("Linked to live workspace ") + expected + QStringLiteral("."));
    EXPECT_EQ(linked.sourceType(), QStringLiteral("local_import"));
    EXPECT_EQ(dialogs->created, QStringList({QStringLiteral("North Park|") + expected}));
}

TEST_F(LiveSyncFixture, TargetCreationFailures)
{
    const WorkspaceRecord imported = workspace("imp_1", "Park", {}, std::nullopt, "local_import");
    h.load({imported}, "imp_1");
    clock->micros = kNow;

    // A blank site name ends the attempt before any request.
    dialogs->siteName = QStringLiteral("   ");
    EXPECT_EQ(await(sync().createNewLiveWorkspaceTarget(imported)), std::nullopt);
    EXPECT_TRUE(http.requests().empty());

    // Every code in use.
    dialogs->siteName = QStringLiteral("Park");
    // Every GET answers 200, so each candidate code looks taken. The attempt gives up with a toast
    // and never writes.
    db.intercept = [](const HttpRequest &r, const QString &) { return r.method == "GET" ? 200 : 0; };
    EXPECT_EQ(await(sync().createNewLiveWorkspaceTarget(imported)), std::nullopt);
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Unable to generate a unique Workspace ID."));
    EXPECT_EQ(db.writes, 0);

    // The network is down: the first code counts as free and the write's
    // error goes to the caller; nothing local changes.
    http.setHandler([](const HttpRequest &) -> HttpResponse { throw Error(QStringLiteral("Network is unreachable")); });
    EXPECT_THROW(await(sync().createNewLiveWorkspaceTarget(imported)), Error);
    EXPECT_FALSE(h.record("imp_1")->remoteWorkspaceId());

    // A write refused for another reason than a taken code is reported.
    http.setHandler([this](const HttpRequest &r) { return db.handle(r); });
    // POSTs are refused with 403, which is not a taken code, so the error is thrown with the
    // status at the end.
    db.intercept = [](const HttpRequest &r, const QString &) { return r.method == "POST" ? 403 : 0; };
    try {
        await(sync().createNewLiveWorkspaceTarget(imported));
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().endsWith(QStringLiteral(": HTTP 403."))) << e.message().toStdString();
    }

    // Written but not readable back.
    db.intercept = [&](const HttpRequest &r, const QString &path) {
        return (r.method == "GET" && db.documents.count(path)) ? 403 : 0;
    };
    const QString code = generatedWorkspaceCode(kNow, 0, QStringLiteral("imp_1"));
    try {
        await(sync().createNewLiveWorkspaceTarget(imported));
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("New workspace ") + code + QStringLiteral(
                                   " could not be verified: Firestore reached, but the workspace document read was "
                                   "blocked by security rules for this desktop session."));
    }
    EXPECT_FALSE(h.record("imp_1")->remoteWorkspaceId());

    // The workspace was deleted meanwhile: the live workspace is made and
    // shown, nothing is linked.
    db.intercept = nullptr;
    // Clearing the database frees the first code again. "gone" is not among the records, so the
    // live workspace is created and shown, but no record is linked.
    db.documents.clear();
    const auto made = await(sync().createNewLiveWorkspaceTarget(workspace("gone", "Gone")));
    ASSERT_TRUE(made);
    EXPECT_EQ(dialogs->created.size(), 1);
    EXPECT_FALSE(h.record("imp_1")->remoteWorkspaceId());

    // With no project id, creation stops with a configuration toast.
    await(clientPrefs.remove(QStringLiteral("ostrel_manager_firestore_project_id")));
    EXPECT_EQ(await(sync().createNewLiveWorkspaceTarget(imported)), std::nullopt);
    EXPECT_EQ(h.toaster.messages.last(), QStringLiteral("Firebase project is not configured."));
}

TEST_F(LiveSyncFixture, LocalEditQuestionAndAnswer)
{
    QList<WorkspaceRecord> records;
    // Ten linked workspaces with padded lower-case codes, plus one linked local import.
    for (int i = 0; i < 10; ++i)
        records << workspace(QStringLiteral("w%1").arg(i), QStringLiteral("Site %1").arg(i), {},
                             QStringLiteral(" code%1 ").arg(i));
    records << workspace("imp", "Imported", {}, QStringLiteral("IMP"), "local_import");
    h.load(records, "w0");
    QStringList changes;
    for (int i = 0; i < 12; ++i)
        changes << QStringLiteral("Title: change %1").arg(i);

    // The answer is trimmed and upper-cased before it is returned.
    dialogs->target = QStringLiteral(" ab12cd34 ");
    EXPECT_EQ(await(sync().askLiveWorkspaceTargetForLocalEdit(asset("p1", "Valve"), changes)),
              QStringLiteral("AB12CD34"));
    const LocalEditTargetQuestion q = *dialogs->question;
    EXPECT_EQ(q.assetName, QStringLiteral("Valve"));
    // At most eight known workspaces are listed, each as "| CODE  -  name" with the code
    // normalised.
    EXPECT_EQ(q.knownWorkspaceLines.size(), 8);
    EXPECT_EQ(q.knownWorkspaceLines.first(), QStringLiteral("| CODE0  -  Site 0"));
    // Twelve changes give eight lines plus a "plus 4 more" line.
    ASSERT_EQ(q.changeLines.size(), 9);
    EXPECT_EQ(q.changeLines.first(), QStringLiteral("| Title: change 0"));
    EXPECT_EQ(q.changeLines.last(), QStringLiteral("| plus 4 more change(s)"));

    // A blank answer, a cancel and an invalid code all return nullopt; only the invalid code adds
    // a toast.
    dialogs->target = QStringLiteral("  ");
    EXPECT_EQ(await(sync().askLiveWorkspaceTargetForLocalEdit(asset("p1"), {})), std::nullopt);
    dialogs->target.reset();
    EXPECT_EQ(await(sync().askLiveWorkspaceTargetForLocalEdit(asset("p1"), {})), std::nullopt);
    dialogs->target = QStringLiteral("AB/../X");
    EXPECT_EQ(await(sync().askLiveWorkspaceTargetForLocalEdit(asset("p1"), {})), std::nullopt);
    EXPECT_TRUE(h.toaster.messages.last().contains(QStringLiteral("is not a valid Workspace ID")));
}

TEST_F(LiveSyncFixture, LinkedLiveWorkspaceOfAPin)
{
    // "wa" and " WA " normalise to the same code. "imp" is a local import linked to WI.
    h.load({workspace("a", "A", {}, QStringLiteral("wa")), workspace("a2", "A again", {}, QStringLiteral(" WA ")),
            workspace("b", "B", {}, QStringLiteral("WB")), workspace("c", "C", {}, QStringLiteral("WC")),
            workspace("imp", "Imported", {}, QStringLiteral("WI"), "local_import")},
           "a");
    // WA and WI both hold p1, yet the answer below is WA: a match in the local-import workspace is
    // not counted.
    db.put(QStringLiteral("workspaces/WA/pins/p1"), Json{{"title", "Valve"}, {"lat", 1}, {"lng", 2}});
    db.put(QStringLiteral("workspaces/WI/pins/p1"), Json{{"title", "Valve"}, {"lat", 1}, {"lng", 2}});
    // A candidate that cannot be read fails the lookup: a refused permission
    // or a lost connection is not "does not hold the pin".
    struct Failure { int status; QString text; };
    const Failure failures[] = {
        {403, QStringLiteral("The live database refused permission (HTTP 403).")},
        {500, QStringLiteral("Firestore read of workspaces/WC/pins/p1 returned HTTP 500.")},
        {-1, QStringLiteral("The connection to the live database failed: offline")},
    };
    // Each failure reading WC makes the whole lookup throw. liveFailureText turns it into plain
    // text.
    for (const Failure &f : failures) {
        // `f` is captured by reference and stays valid because each lookup is awaited inside the
        // loop.
        db.intercept = [&f](const HttpRequest &, const QString &path) {
            if (!path.startsWith(QLatin1String("workspaces/WC")))
                return 0;
            if (f.status < 0)
                throw Error(QStringLiteral("offline"));
            return f.status;
        };
        QString text;
        try {
            await(sync().resolveLinkedLiveWorkspaceForAsset(asset("p1", "Valve", 1, 2)));
        } catch (const Error &e) {
            text = liveFailureText(e);
        }
        EXPECT_EQ(text, f.text);
    }
    db.intercept = nullptr;
    // Clears the recorded requests so the count below covers this lookup alone.
    http.clear();
    EXPECT_EQ(await(sync().resolveLinkedLiveWorkspaceForAsset(asset("p1", "Valve", 1, 2))), QStringLiteral("WA"));
    // WA is read once, although two records link to it.
    EXPECT_EQ(requestsTo(QStringLiteral("workspaces/WA/pins/p1")), 1); // each code once

    // Also found by an upload's source id in WB: two holders, no answer.
    db.put(QStringLiteral("workspaces/WB/pins/u9"), Json{{"sourceAssetId", "p1"}});
    EXPECT_EQ(await(sync().resolveLinkedLiveWorkspaceForAsset(asset("p1", "Valve", 1, 2))), std::nullopt);
    // Only a workspace with a local source type holds it: none.
    EXPECT_EQ(await(sync().resolveLinkedLiveWorkspaceForAsset(asset("zz", "Valve", 5, 5))), std::nullopt);
    db.documents.clear();
    // Only the local-import workspace holds q, so there is no answer.
    db.put(QStringLiteral("workspaces/WI/pins/q"), Json{{"title", "Q"}});
    EXPECT_EQ(await(sync().resolveLinkedLiveWorkspaceForAsset(asset("q"))), std::nullopt);
}

} // namespace
