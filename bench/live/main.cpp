// 1. Listing 5,000 pin documents in pages of 500 through the REST client,
//    against one keep-alive client in one process listing the same pages
//    (list_pages.py, Python's http.client; target <= 1.1x).
// 2. A whole refresh of an up-to-date 5,000-pin live workspace (check, pull
//    of pins, files, photos and attachments, mapping, merge, store), against
//    that client listing the same four collections side by side, one
//    connection each, as the refresh does (target <= 1.3x).
// Both run against a database emulator started here, in the same run; the
// rounds alternate between ours and the peer, and the figures are medians.
#include "bench/bench_result.h"
#include "bench/support/await_task.h"
#include "bench/support/shell_stand_ins.h"
#include "live/sync/live_workspace_sync.h"
#include "live/sync/pin_merge.h"
#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/shell_state.h"

#include "common/config.h"
#include "live/client/fake_auth_client.h"
#include "live/client/firestore_codec.h"
#include "live/client/firestore_client.h"
#include "net/network_http_client.h"
#include "tools/live_emulators/live_emulator_launcher.h"
#include "common/preferences.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

// The shell state with its raw state change opened to seed the list.
namespace {
struct SeededShellState : ostrel::OstrelManagerShellState {
    using OstrelManagerShellState::OstrelManagerShellState;
    using OstrelManagerShellState::setState;
};
} // namespace

using namespace ostrel;

namespace {

const int kPins = bench::sized(5000, 500);
const int kRuns = bench::sized(5, 1);
// The project id is shared by the emulator start, the seed commits, the client's preferences and
// the peer's arguments; all four must name the same project or the listings come back empty.
const char *kProject = "demo-ostrel-bench";
// Every path below is built as workspaces/BENCH5K plus a collection, and the refresh finds the
// same document through remoteWorkspaceId, so a change here must reach all of them.
const QString kCode = QStringLiteral("BENCH5K");

using bench::run;
using bench::runVoid;

using bench::median;

using bench::InstantClock;
using bench::NullDialogs;
using bench::NullToaster;

// Builds the plain JSON fields of pin i, varied by the remainder of i so the documents differ; for
// i = 7: surface Grass (7 % 2 = 1), status Needs review (7 % 7 = 0), workStatus done (7 % 5 = 2),
// fileIds F7, attachmentIds PH7.
Json pinFields(int i)
{
    Json audit = Json::object();
    audit["assetType"] = "Sprinkler";
    audit["surface"] = i % 2 ? "Grass" : "Paving";
    audit["modelType"] = "RB 5004";
    audit["nozzle"] = "2.0";
    audit["functionalityStatus"] = i % 7 ? "Working" : "Needs review";
    audit["auditPhotos"] = Json::array({"audit_" + std::to_string(i) + ".jpg"});
    Json f = Json::object();
    f["title"] = "Sprinkler " + std::to_string(i);
    f["number"] = i + 1;
    // The remainder by 100 steps the latitude and the quotient steps the longitude, so 5,000 pins
    // fill a 100 by 50 grid 0.0003 degrees apart; for i = 7, lat = -33.9 + 0.0021 = -33.8979 and
    // lng = 18.4.
    f["lat"] = -33.9 + (i % 100) * 0.0003;
    f["lng"] = 18.4 + (i / 100) * 0.0003;
    f["workStatus"] = i % 5 ? "done" : "open";
    f["colorHex"] = "#22C55E";
    f["notes"] = "Checked on the morning round; pressure normal.";
    // These ids stay within F0..F19 and PH0..PH49, the files and photos the seed writes.
    f["fileIds"] = Json::array({"F" + std::to_string(i % 20)});
    f["attachmentIds"] = Json::array({"PH" + std::to_string(i % 50)});
    f["auditInfo"] = audit;
    return f;
}

// Seeds through the batch commit endpoint, 500 writes per call.
QCoro::Task<> seed(HttpClient &http, QString project)
{
    // Commit writes need the full resource name, while the request URL names only the database.
    const QString root = QStringLiteral("projects/") + project + QStringLiteral("/databases/(default)/documents/");
    const QString base = QStringLiteral("workspaces/") + kCode;
    std::vector<std::pair<QString, Json>> docs;
    // The workspace document goes first, then the pins; arg(i, 5, 10, '0') zero-pads, giving
    // P00042 for i = 42, so the names sort in the same order as i.
    docs.emplace_back(base, Json{{"name", "Bench Park"}, {"companyName", "Bench Co"}});
    for (int i = 0; i < kPins; ++i)
        docs.emplace_back(base + QStringLiteral("/pins/P%1").arg(i, 5, 10, QLatin1Char('0')), pinFields(i));
    // Only files and photos are seeded beside the pins; no attachments collection is written, so
    // that listing counts nothing.
    for (int i = 0; i < 20; ++i)
        docs.emplace_back(base + QStringLiteral("/files/F%1").arg(i), Json{{"name", "Layer " + std::to_string(i)}});
    for (int i = 0; i < 50; ++i)
        docs.emplace_back(base + QStringLiteral("/photos/PH%1").arg(i),
                          Json{{"fileName", "shot" + std::to_string(i) + ".jpg"},
                               {"downloadUrl", "https://cdn.example/shot" + std::to_string(i) + ".jpg"}});
    // Chunks of at most 500 writes: with 5,000 pins there are 1 + 5000 + 20 + 50 = 5071 documents,
    // sent as ten full commits and one of 71.
    for (size_t start = 0; start < docs.size(); start += 500) {
        Json writes = Json::array();
        for (size_t i = start; i < docs.size() && i < start + 500; ++i)
            writes.push_back(Json{{"update", Json{{"name", (root + docs[i].first).toStdString()},
                                                 {"fields", toFirestoreFields(docs[i].second)}}}});
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(config::firestoreBaseUrl() + QStringLiteral("/projects/") + project
                           + QStringLiteral("/databases/(default)/documents:commit"));
        // This is the same token the FakeAuthClient below hands the client.
        request.addHeader("Authorization", "Bearer owner");
        request.addHeader("Content-Type", "application/json");
        request.body = QByteArray::fromStdString(Json{{"writes", writes}}.dump());
        request.deadline = std::chrono::seconds(120);
        auto sent = http.send(request);
        const HttpResponse response = co_await std::move(sent);
        // A non-200 reply aborts seeding with the first 300 bytes of the body; main catches it and
        // reports FAILED.
        if (response.status != 200)
            throw Error(QStringLiteral("seeding failed: HTTP %1 %2").arg(response.status).arg(QString::fromUtf8(response.body.left(300))));
    }
}

// Counts the documents of the four collections, in pages of 500. When concurrent is set, all four
// listings are started before any is awaited, so their requests overlap; otherwise each is awaited
// before the next starts.
QCoro::Task<size_t> listAll(FirestoreClient *client, QString project, bool concurrent)
{
    const QString base = QStringLiteral("workspaces/") + kCode;
    const QStringList collections{QStringLiteral("/pins"), QStringLiteral("/files"), QStringLiteral("/photos"),
                                  QStringLiteral("/attachments")};
    size_t total = 0;
    if (concurrent) {
        std::vector<QCoro::Task<std::vector<Json>>> tasks;
        for (const QString &c : collections)
            tasks.push_back(client->firestoreListDocuments(base + c, 500, project, c != QLatin1String("/pins")));
        for (auto &t : tasks) {
            const std::vector<Json> docs = co_await std::move(t);
            total += docs.size();
        }
    } else {
        for (const QString &c : collections) {
            auto t = client->firestoreListDocuments(base + c, 500, project, c != QLatin1String("/pins"));
            const std::vector<Json> docs = co_await std::move(t);
            total += docs.size();
        }
    }
    // With this seed the total is 5000 + 20 + 50 + 0 = 5070.
    co_return total;
}

// The peer's own timing of one listing (its interpreter start and
// connection set-up left out), in ms; negative when it failed.
double peerListing(const QString &python, const QString &host, const QString &project, const QStringList &collections,
                   size_t *documents)
{
    QProcess peer;
    // The script is given the host, the project, the page size of 500 and then one full collection
    // path per entry.
    QStringList args{QStringLiteral(OSTREL_LIST_PAGES_SCRIPT), host, project, QStringLiteral("500")};
    for (const QString &c : collections)
        args << QStringLiteral("workspaces/") + kCode + c;
    peer.start(python, args);
    // A run longer than 180 s or a non-zero exit prints the last 500 bytes of the peer's standard
    // error and returns -1.
    if (!peer.waitForFinished(180000) || peer.exitCode() != 0) {
        std::printf("peer failed: %s\n", peer.readAllStandardError().right(500).constData());
        return -1;
    }
    const QString out = QString::fromUtf8(peer.readAllStandardOutput());
    // The regex is compiled once; it captures the document count and the peer's own milliseconds,
    // and output without that line yields -1 with no message.
    static const QRegularExpression line(QStringLiteral("documents=(\\d+) pages=\\d+ ms=([0-9.]+)"));
    const auto m = line.match(out);
    if (!m.hasMatch())
        return -1;
    // documents may be null when only the time is wanted.
    if (documents)
        *documents = m.captured(1).toULongLong();
    return m.captured(2).toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A python3 in /usr/bin is preferred, then one found on PATH.
    QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    // A missing interpreter or emulator ends the run with status 0, as a skip rather than a
    // failure.
    if (python.isEmpty()) {
        std::printf("SKIPPED: needs python3 for the peer client\n");
        return 0;
    }
    QTemporaryDir dir;
    const emulators::StartedEmulator emulator =
        emulators::startFirestoreEmulator(dir.path(), QString::fromLatin1(kProject), QString());
    // An empty host means the emulator did not come up; the tail of its log is printed, and any
    // process it left running is stopped.
    if (emulator.host.isEmpty()) {
        QFile log(dir.filePath(QStringLiteral("firestore.log")));
        log.open(QIODevice::ReadOnly);
        std::printf("SKIPPED: %s\n%s\n", qPrintable(emulator.skipReason), log.readAll().right(2000).constData());
        if (emulator.pid > 0)
            emulators::stopProcesses({emulator.pid});
        return 0;
    }
    const QString host = emulator.host;
    // The variable is set in this process's environment, which QProcess children such as the peer
    // inherit by default.
    qputenv("FIRESTORE_EMULATOR_HOST", host.toUtf8());
    const QString project = QString::fromLatin1(kProject);

    int rc = 0;
    try {
        NetworkHttpClient http;
        FakeAuthClient auth;
        auth.user = AuthUser{QStringLiteral("owner"), false};
        auth.token = QStringLiteral("owner");
        Preferences clientPrefs;
        // The project id is stored under the client's preferences key before the FirestoreClient
        // is made over them.
        runVoid(clientPrefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), project));
        auto client = std::make_shared<FirestoreClient>(http, &auth, &clientPrefs);

        std::printf("seeding %d pins...\n", kPins);
        runVoid(seed(http, project));

        // --- 1. listing through the client vs one keep-alive client ---------------
        const QString pinsPath = QStringLiteral("workspaces/") + kCode + QStringLiteral("/pins");
        const QStringList allCollections{QStringLiteral("/pins"), QStringLiteral("/files"), QStringLiteral("/photos"),
                                         QStringLiteral("/attachments")};
        std::vector<double> ours, peer;
        size_t listed = 0, peerListed = 0;
        // kRuns + 1 rounds, each timing ours and then the peer in turn; round 0 is dropped below.
        for (int r = 0; r < kRuns + 1; ++r) {
            QElapsedTimer t;
            t.start();
            listed = run(client->firestoreListDocuments(pinsPath, 500, project)).size();
            // nsecsElapsed divided by 1e6 gives milliseconds with sub-millisecond precision.
            const double a = t.nsecsElapsed() / 1e6;
            const double b = peerListing(python, host, project, {QStringLiteral("/pins")}, &peerListed);
            if (b < 0)
                throw Error(QStringLiteral("the peer listing failed"));
            if (r > 0) { // the first round warms both up
                ours.push_back(a);
                peer.push_back(b);
            }
        }
        // Only the last round's counts are compared, since each round overwrites them.
        if (listed != peerListed)
            throw Error(QStringLiteral("the client listed %1 documents, the peer %2").arg(listed).arg(peerListed));
        std::printf("\n1) list %zu pin documents, pages of 500 (median of %d)\n", listed, kRuns);
        std::printf("   client                                   %8.1f ms\n", median(ours));
        std::printf("   peer: http.client, one keep-alive client %8.1f ms\n", median(peer));
        // The ratio ours / peer is held to 1.1; for example 220 ms against 200 ms gives exactly
        // 1.1.
        ostrel::bench::printResult("live: list 5,000 pins", "Python http.client, keep-alive, one process",
                                   median(ours) / median(peer), 1.1);

        // --- 2. whole refresh vs bare listing of the same collections -------------
        QTemporaryDir storeDir;
        // The workspace store gets its own file in its own temporary folder, apart from
        // clientPrefs.
        Preferences store(storeDir.filePath(QStringLiteral("preferences.json")));
        NullToaster toaster;
        NullDialogs dialogs;
        SeededShellState shell(store, toaster, dialogs);
        runVoid(shell.loadWorkspaces());
        WorkspaceRecord::Fields f;
        f.id = QStringLiteral("bench");
        f.name = QStringLiteral("Bench Park");
        f.sourceType = QStringLiteral("firestore");
        f.remoteWorkspaceId = kCode;
        // The record carries no assets, so each round's first refresh starts from an empty local
        // copy.
        const WorkspaceRecord empty(f);
        auto *sync = new LiveWorkspaceSync(shell, {client, nullptr, std::make_shared<InstantClock>()});

        std::vector<double> bareSeq, bareConc, peerConc, first, steady, pullOnly, mergeOnly, storeOnly;
        for (int r = 0; r < kRuns + 1; ++r) {
            QElapsedTimer t;
            t.start();
            run(listAll(client.get(), project, false));
            const double seq = t.nsecsElapsed() / 1e6;
            t.restart();
            run(listAll(client.get(), project, true));
            const double conc = t.nsecsElapsed() / 1e6;
            size_t peerDocs = 0;
            const double peerSideBySide = peerListing(python, host, project, allCollections, &peerDocs);
            if (peerSideBySide < 0)
                throw Error(QStringLiteral("the peer listing failed"));

            // First refresh of an empty local copy: the pins change, so it
            // pulls twice more to verify (its 3 s waits are left out here).
            shell.setState([&](OstrelManagerShellState::State &s) {
                // Resetting the list to the empty record every round makes every first refresh see
                // all 5,000 pins as changed.
                s.workspaces = {empty};
                s.selectedWorkspaceId = empty.id();
            });
            t.restart();
            runVoid(sync->syncCurrentFirestoreWorkspace(false, false));
            const double full = t.nsecsElapsed() / 1e6;
            // A first refresh must leave exactly kPins assets, or the run fails.
            if (shell.workspace().assets().size() != kPins)
                throw Error(QStringLiteral("refresh gave %1 pins").arg(shell.workspace().assets().size()));
            // A refresh of an up-to-date copy: one check, one pull, merge, store.
            t.restart();
            // The copy now matches the emulator, so this is the steady case held to the target.
            runVoid(sync->syncCurrentFirestoreWorkspace(false, false));
            const double again = t.nsecsElapsed() / 1e6;
            t.restart();
            // The read-only pull is timed alone, to split the refresh into pull, merge and store.
            const FirestorePullResult pulledPins =
                run(sync->pullFirestoreWorkspaceReadOnly(QStringLiteral("Bench"), project, kCode));
            const double pulled = t.nsecsElapsed() / 1e6;
            t.restart();
            const QList<WorkspaceAsset> localPins = shell.workspace().assets().toList();
            // The merge is given the current time in microseconds; comparing its result with the
            // local pins must report no change, since nothing was edited remotely. mergeTime
            // covers both the merge and the comparison.
            const auto merged =
                mergeDesktopLocalPinState(localPins, pulledPins.assets, IsoTime::nowUtc().microsSinceEpoch());
            const bool same = samePinJson(localPins, merged);
            const double mergeTime = t.nsecsElapsed() / 1e6;
            if (!same)
                throw Error(QStringLiteral("an unchanged pull compared as changed"));
            t.restart();
            // Store time is the saving of the whole workspace list with this workspace selected.
            run(shell.saveWorkspacesWithSelected(empty.id()));
            const double storeTime = t.nsecsElapsed() / 1e6;
            // All eight series skip round 0, so each median is over kRuns values.
            if (r > 0) {
                mergeOnly.push_back(mergeTime);
                storeOnly.push_back(storeTime);
                pullOnly.push_back(pulled);
                bareSeq.push_back(seq);
                bareConc.push_back(conc);
                peerConc.push_back(peerSideBySide);
                first.push_back(full);
                steady.push_back(again);
            }
        }
        std::printf("\n2) refresh of a %d-pin live workspace (median of %d)\n", kPins, kRuns);
        std::printf("   peer: http.client, the four collections side by side   %8.1f ms (baseline)\n", median(peerConc));
        std::printf("   client, bare listing of the four, one after another    %8.1f ms\n", median(bareSeq));
        std::printf("   client, bare listing of the four side by side          %8.1f ms\n", median(bareConc));
        std::printf("   pull alone (workspace document, four listings, mapping) %8.1f ms\n", median(pullOnly));
        std::printf("   merge and comparison with the local pins                %8.1f ms\n", median(mergeOnly));
        std::printf("   storing the workspace list (local store)                %8.1f ms\n", median(storeOnly));
        std::printf("   refresh of an up-to-date copy (check, pull, map, merge, store) %8.1f ms\n", median(steady));
        // The first refresh is divided by its three pulls before the ratio; for example 900 ms / 3
        // / 250 ms gives 1.20x.
        std::printf("   first refresh, pins changed: 3 pulls (waits excluded)   %8.1f ms (%.2fx the peer per pull)\n",
                    median(first), median(first) / 3 / median(peerConc));
        // The steady refresh over the peer's side-by-side listing is held to 1.3; for example 260
        // ms against 200 ms gives 1.3.
        ostrel::bench::printResult("live: refresh, 5,000 pins", "Python http.client, four collections side by side",
                                   median(steady) / median(peerConc), 1.3);
    } catch (const std::exception &e) {
        // Any std::exception, from seeding, a failed peer listing, a wrong count or a changed
        // comparison, ends the run with status 1.
        std::printf("FAILED: %s\n", e.what());
        rc = 1;
    }
    emulators::stopProcesses({emulator.pid});
    return rc;
}
