// 1. Listing 5,000 pin documents in pages of 500 through the REST client,
//    against the same listing by curl in a shell loop.
// 2. A whole refresh of a 5,000-pin live workspace (check, pull of pins,
//    files, photos and attachments, mapping, merge, store), against the bare
//    listing of the same four collections through the client.
// Both run against a database emulator started here, in the same run.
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
#include <QStandardPaths>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

using namespace ostrel;

namespace {

constexpr int kPins = 5000;
constexpr int kRuns = 3;
const char *kProject = "demo-ostrel-bench";
const QString kCode = QStringLiteral("BENCH5K");

template<typename T>
T run(QCoro::Task<T> &&task)
{
    std::exception_ptr error;
    auto wrapper = [](QCoro::Task<T> t, std::exception_ptr *e) -> QCoro::Task<std::optional<T>> {
        try {
            co_return std::optional<T>(co_await std::move(t));
        } catch (...) {
            *e = std::current_exception();
        }
        co_return std::nullopt;
    };
    std::optional<T> value = QCoro::waitFor(wrapper(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

QCoro::Task<bool> asBool(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

void runVoid(QCoro::Task<> &&task) { run(asBool(std::move(task))); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

class NullToaster : public Toaster
{
public:
    void toast(const QString &) override {}
};
class NullDialogs : public ShellDialogs
{
public:
    QCoro::Task<std::optional<QString>> textDialog(const QString &, const QString &, const QString &) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<bool> confirm(const QString &, const QString &, const QString &) override { co_return false; }
    void closeTopDialogIfPossible() override {}
};
class InstantClock : public LiveSyncClock
{
public:
    qint64 nowMicros() override { return IsoTime::nowUtc().microsSinceEpoch(); }
    QCoro::Task<> wait(std::chrono::milliseconds) override { co_return; }
};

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
    f["lat"] = -33.9 + (i % 100) * 0.0003;
    f["lng"] = 18.4 + (i / 100) * 0.0003;
    f["workStatus"] = i % 5 ? "done" : "open";
    f["colorHex"] = "#22C55E";
    f["notes"] = "Checked on the morning round; pressure normal.";
    f["fileIds"] = Json::array({"F" + std::to_string(i % 20)});
    f["attachmentIds"] = Json::array({"PH" + std::to_string(i % 50)});
    f["auditInfo"] = audit;
    return f;
}

// Seeds through the batch commit endpoint, 500 writes per call.
QCoro::Task<> seed(HttpClient &http, QString project)
{
    const QString root = QStringLiteral("projects/") + project + QStringLiteral("/databases/(default)/documents/");
    const QString base = QStringLiteral("workspaces/") + kCode;
    std::vector<std::pair<QString, Json>> docs;
    docs.emplace_back(base, Json{{"name", "Bench Park"}, {"companyName", "Bench Co"}});
    for (int i = 0; i < kPins; ++i)
        docs.emplace_back(base + QStringLiteral("/pins/P%1").arg(i, 5, 10, QLatin1Char('0')), pinFields(i));
    for (int i = 0; i < 20; ++i)
        docs.emplace_back(base + QStringLiteral("/files/F%1").arg(i), Json{{"name", "Layer " + std::to_string(i)}});
    for (int i = 0; i < 50; ++i)
        docs.emplace_back(base + QStringLiteral("/photos/PH%1").arg(i),
                          Json{{"fileName", "shot" + std::to_string(i) + ".jpg"},
                               {"downloadUrl", "https://cdn.example/shot" + std::to_string(i) + ".jpg"}});
    for (size_t start = 0; start < docs.size(); start += 500) {
        Json writes = Json::array();
        for (size_t i = start; i < docs.size() && i < start + 500; ++i)
            writes.push_back(Json{{"update", Json{{"name", (root + docs[i].first).toStdString()},
                                                 {"fields", toFirestoreFields(docs[i].second)}}}});
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(config::firestoreBaseUrl() + QStringLiteral("/projects/") + project
                           + QStringLiteral("/databases/(default)/documents:commit"));
        request.addHeader("Authorization", "Bearer owner");
        request.addHeader("Content-Type", "application/json");
        request.body = QByteArray::fromStdString(Json{{"writes", writes}}.dump());
        request.deadline = std::chrono::seconds(120);
        auto sent = http.send(request);
        const HttpResponse response = co_await std::move(sent);
        if (response.status != 200)
            throw Error(QStringLiteral("seeding failed: HTTP %1 %2").arg(response.status).arg(QString::fromUtf8(response.body.left(300))));
    }
}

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
    co_return total;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::printf("SKIPPED: needs curl\n");
        return 0;
    }
    QTemporaryDir dir;
    const emulators::StartedEmulator emulator =
        emulators::startFirestoreEmulator(dir.path(), QString::fromLatin1(kProject), QString());
    if (emulator.host.isEmpty()) {
        QFile log(dir.filePath(QStringLiteral("firestore.log")));
        log.open(QIODevice::ReadOnly);
        std::printf("SKIPPED: %s\n%s\n", qPrintable(emulator.skipReason), log.readAll().right(2000).constData());
        if (emulator.pid > 0)
            emulators::stopProcesses({emulator.pid});
        return 0;
    }
    const QString host = emulator.host;
    qputenv("FIRESTORE_EMULATOR_HOST", host.toUtf8());
    const QString project = QString::fromLatin1(kProject);

    int rc = 0;
    try {
        NetworkHttpClient http;
        FakeAuthClient auth;
        auth.user = AuthUser{QStringLiteral("owner"), false};
        auth.token = QStringLiteral("owner");
        Preferences clientPrefs;
        runVoid(clientPrefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), project));
        auto client = std::make_shared<FirestoreClient>(http, &auth, &clientPrefs);

        std::printf("seeding %d pins...\n", kPins);
        runVoid(seed(http, project));

        // --- 1. listing through the client vs curl in a shell loop ---------------
        const QString pinsPath = QStringLiteral("workspaces/") + kCode + QStringLiteral("/pins");
        const QString url = QStringLiteral("http://") + host + QStringLiteral("/v1/projects/") + project
                            + QStringLiteral("/databases/(default)/documents/") + pinsPath;
        // The baseline keeps each page in a file and takes the next token
        // with grep and sed, so the loop costs little beyond curl itself.
        const QString script = QStringLiteral(
            "cd \"$1\"; token=''; n=0\n"
            "while :; do\n"
            "  curl -s -G -H 'Authorization: Bearer owner' -H 'Cache-Control: no-cache' "
            "--data-urlencode pageSize=500 ${token:+--data-urlencode \"pageToken=$token\"} -o page.json '%1'\n"
            "  n=$((n + 1))\n"
            "  token=$(grep -o '\"nextPageToken\": *\"[^\"]*\"' page.json | sed 's/.*\"\\([^\"]*\\)\"$/\\1/')\n"
            "  [ -z \"$token\" ] && break\n"
            "done\n"
            "echo $n pages, $(grep -o '\"name\": \"projects/' page.json | wc -l) documents on the last\n").arg(url);
        std::vector<double> ours, curl;
        size_t listed = 0;
        for (int r = 0; r < kRuns + 1; ++r) {
            QElapsedTimer t;
            t.start();
            listed = run(client->firestoreListDocuments(pinsPath, 500, project)).size();
            const double a = t.nsecsElapsed() / 1e6;
            QProcess sh;
            t.restart();
            sh.start(QStringLiteral("bash"), {QStringLiteral("-c"), script, QStringLiteral("bash"), dir.path()});
            sh.waitForFinished(120000);
            const double b = t.nsecsElapsed() / 1e6;
            if (r == 0)
                std::printf("curl loop: %s\n", sh.readAllStandardOutput().trimmed().constData());
            if (r > 0) { // the first round warms both up
                ours.push_back(a);
                curl.push_back(b);
            }
        }
        std::printf("\n1) list %zu pin documents, pages of 500 (median of %d)\n", listed, kRuns);
        std::printf("   client     %8.1f ms\n", median(ours));
        std::printf("   curl loop  %8.1f ms (baseline)\n", median(curl));
        std::printf("   ratio      %8.2fx (target <= 1.2x)\n", median(ours) / median(curl));

        // --- 2. whole refresh vs bare listing of the same collections -------------
        QTemporaryDir storeDir;
        Preferences store(storeDir.filePath(QStringLiteral("preferences.json")));
        NullToaster toaster;
        NullDialogs dialogs;
        OstrelManagerShellState shell(&store, toaster, dialogs);
        runVoid(shell.loadWorkspaces());
        WorkspaceRecord::Fields f;
        f.id = QStringLiteral("bench");
        f.name = QStringLiteral("Bench Park");
        f.sourceType = QStringLiteral("firestore");
        f.remoteWorkspaceId = kCode;
        const WorkspaceRecord empty(f);
        auto *sync = new LiveWorkspaceSync(shell, {client, nullptr, std::make_shared<InstantClock>()});

        std::vector<double> bareSeq, bareConc, first, steady, pullOnly, mergeOnly, storeOnly;
        for (int r = 0; r < kRuns + 1; ++r) {
            QElapsedTimer t;
            t.start();
            run(listAll(client.get(), project, false));
            const double seq = t.nsecsElapsed() / 1e6;
            t.restart();
            run(listAll(client.get(), project, true));
            const double conc = t.nsecsElapsed() / 1e6;

            // First refresh of an empty local copy: the pins change, so it
            // pulls twice more to verify (its 3 s waits are left out here).
            shell.setState([&](OstrelManagerShellState::State &s) {
                s.workspaces = {empty};
                s.selectedWorkspaceId = empty.id();
            });
            t.restart();
            runVoid(sync->syncCurrentFirestoreWorkspace(false, false));
            const double full = t.nsecsElapsed() / 1e6;
            if (shell.workspace().assets().size() != kPins)
                throw Error(QStringLiteral("refresh gave %1 pins").arg(shell.workspace().assets().size()));
            // A refresh of an up-to-date copy: one check, one pull, merge, store.
            t.restart();
            runVoid(sync->syncCurrentFirestoreWorkspace(false, false));
            const double again = t.nsecsElapsed() / 1e6;
            t.restart();
            const FirestorePullResult pulledPins =
                run(sync->pullFirestoreWorkspaceReadOnly(QStringLiteral("Bench"), project, kCode));
            const double pulled = t.nsecsElapsed() / 1e6;
            t.restart();
            const auto merged = mergeDesktopLocalPinState(shell.workspace().assets(), pulledPins.assets,
                                                          IsoTime::nowUtc().microsSinceEpoch());
            const bool same = samePinJson(shell.workspace().assets(), merged);
            const double mergeTime = t.nsecsElapsed() / 1e6;
            if (!same)
                throw Error(QStringLiteral("an unchanged pull compared as changed"));
            t.restart();
            run(shell.saveWorkspacesWithSelected(empty.id()));
            const double storeTime = t.nsecsElapsed() / 1e6;
            if (r > 0) {
                mergeOnly.push_back(mergeTime);
                storeOnly.push_back(storeTime);
                pullOnly.push_back(pulled);
                bareSeq.push_back(seq);
                bareConc.push_back(conc);
                first.push_back(full);
                steady.push_back(again);
            }
        }
        std::printf("\n2) refresh of a %d-pin live workspace (median of %d)\n", kPins, kRuns);
        std::printf("   bare listing, pins+files+photos+attachments, one after another %8.1f ms (baseline)\n",
                    median(bareSeq));
        std::printf("   bare listing, the four side by side                            %8.1f ms\n", median(bareConc));
        std::printf("   pull alone (workspace document, four listings, mapping)       %8.1f ms\n", median(pullOnly));
        std::printf("   of which merge and comparison with the local pins             %8.1f ms\n", median(mergeOnly));
        std::printf("   of which storing the workspace list (local store)             %8.1f ms\n", median(storeOnly));
        std::printf("   refresh of an up-to-date copy (check, pull, map, merge, store) %8.1f ms  ratio %.2fx (target <= 1.5x)\n",
                    median(steady), median(steady) / median(bareSeq));
        std::printf("   first refresh, pins changed: 3 pulls (waits excluded)          %8.1f ms  ratio %.2fx"
                    " (%.2fx per pull)\n",
                    median(first), median(first) / median(bareSeq), median(first) / 3 / median(bareSeq));
    } catch (const std::exception &e) {
        std::printf("FAILED: %s\n", e.what());
        rc = 1;
    }
    emulators::stopProcesses({emulator.pid});
    return rc;
}
