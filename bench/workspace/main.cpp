// Load and save time of the local workspace store against a bare parse and
// dump of the same JSON text with the same JSON library, in the same run.
#include "bench/bench_result.h"
#include "workspace/logic/workspace_model.h"
#include "workspace/logic/workspace_store_codec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtGlobal>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <time.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace ostrel;

namespace {

constexpr int kWorkspaces = 4;
const int kAssetsPerWorkspace = bench::sized(5000, 500);
const int kRuns = bench::sized(9, 1);

QString debugJson(std::mt19937 &rng, const QString &id)
{
    // A live-document summary of about 2 KB, as the pull writes it.
    Json doc = Json::object();
    doc["documentId"] = id.toStdString();
    doc["documentPath"] = "projects/demo/databases/(default)/documents/workspaces/W1/pins/" + id.toStdString();
    doc["topLevelFieldNames"] = {"id", "title", "assetType", "latitude", "longitude", "description", "photos",
                                 "auditInfo", "history", "createdAt", "updatedAt"};
    doc["auditInfoFieldNames"] = {"surface", "model", "nozzle", "functionality", "auditNote"};
    Json values = Json::object();
    values["title"] = "Hydrant " + std::to_string(rng() % 10000);
    values["assetType"] = "Fire hydrant";
    values["latitude"] = -33.9 + (rng() % 10000) / 1e5;
    values["longitude"] = 18.4 + (rng() % 10000) / 1e5;
    values["description"] = "Surface: Tar\nModel: Ball valve 80mm\nNote: Painted \"red\" in 2023";
    values["photos"] = {"IMG_" + std::to_string(rng() % 9000) + ".jpg", "IMG_" + std::to_string(rng() % 9000) + ".jpg"};
    Json history = Json::array();
    for (int i = 0; i < 4; ++i)
        history.push_back({{"at", "2024-05-0" + std::to_string(i + 1) + "T08:15:00.000Z"},
                           {"by", "field.user@example.org"},
                           {"changes", {"status", "note"}}});
    values["history"] = history;
    doc["simplifiedValues"] = values;
    Json raw = Json::object();
    raw["title"] = {{"stringValue", values["title"]}};
    raw["latitude"] = {{"doubleValue", values["latitude"]}};
    raw["longitude"] = {{"doubleValue", values["longitude"]}};
    raw["auditInfo"] = {{"mapValue", {{"fields", {{"surface", {{"stringValue", "Tar"}}},
                                                  {"model", {{"stringValue", "Ball valve 80mm"}}},
                                                  {"nozzle", {{"stringValue", "65mm"}}}}}}}};
    doc["rawFirestoreFields"] = raw;
    std::string text = doc.dump();
    while (text.size() < 2048) // pad the note so every summary is at least 2 KB
        text.insert(text.size() - 1, ",\"padding\":\"" + std::string(std::min<size_t>(200, 2060 - text.size()), 'x') + "\"");
    return QString::fromStdString(text);
}

QList<WorkspaceRecord> makeStore()
{
    std::mt19937 rng(42);
    QList<WorkspaceRecord> list;
    for (int w = 0; w < kWorkspaces; ++w) {
        WorkspaceRecord::Fields rf;
        rf.id = QStringLiteral("W%1").arg(w);
        rf.name = QStringLiteral("Municipal hydrants %1").arg(w);
        rf.sourceType = QStringLiteral("firestore");
        rf.remoteWorkspaceId = QStringLiteral("LIVE%1").arg(w);
        for (int a = 0; a < kAssetsPerWorkspace; ++a) {
            WorkspaceAsset::Fields f;
            f.id = QStringLiteral("manager_%1").arg(1700000000000000LL + w * 100000 + a);
            f.name = QStringLiteral("Hydrant %1").arg(a);
            f.type = QStringLiteral("Fire hydrant");
            f.lat = -33.9 + (rng() % 100000) / 1e6;
            f.lng = 18.4 + (rng() % 100000) / 1e6;
            f.description = QStringLiteral(
                "Date: 2024-05-01\nTime: 08:15\nCoordinates: -33.91, 18.42\nAsset Type: Fire hydrant\n"
                "Surface: Tar\nModel/Type: Ball valve 80mm\nFunctionality: Working\u00a0well\n"
                "Audit photos: AUDIT_%1_IMG_%2.jpg, IMG_%2.jpg\nWork note: Check the cap next visit.\n"
                "Assigned: Team %3")
                                .arg(a)
                                .arg(rng() % 9000)
                                .arg(a % 7);
            f.issueOpen = a % 13 == 0;
            f.photoCount = 3;
            f.photoNames = {QStringLiteral("C:\\Field\\2024\\IMG_%1.jpg").arg(a), QStringLiteral("IMG_%1b.jpg").arg(a)};
            f.operationalPhotoNames = {QStringLiteral("ostrel-vault://LIVE%1/%2/op_%3.jpg").arg(w).arg(f.id).arg(a)};
            f.auditPhotoNames = {QStringLiteral("AUDIT_%1_IMG_%1.jpg").arg(a)};
            f.fileIds = {QStringLiteral("file_%1").arg(a % 12)};
            f.fileNames = {QStringLiteral("Hydrants batch %1.kmz").arg(a % 12)};
            f.colorHex = QStringLiteral("#E53935");
            f.firestoreDebugJson = debugJson(rng, f.id);
            rf.assets.append(WorkspaceAsset(std::move(f)));
        }
        list.append(WorkspaceRecord(std::move(rf)));
    }
    return list;
}

// CPU time of the calling thread: unlike the wall clock, it does not count
// time the thread waited while other programs ran.
double threadCpuMs()
{
#if defined(Q_OS_WIN)
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME &t) { return (quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (ticks(kernel) + ticks(user)) / 1e4;
#else
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
#endif
}

struct Timing {
    double wallMs;
    double cpuMs;
};

// Times one call of `work`. Its result is destroyed after the clocks stop,
// so freeing the previous run's data never counts against either side.
template<typename Work>
Timing timed(Work &&work)
{
    QElapsedTimer t;
    const double cpuStart = threadCpuMs();
    t.start();
    auto result = work();
    const Timing timing{t.nsecsElapsed() / 1e6, threadCpuMs() - cpuStart};
    static_cast<void>(result);
    return timing;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double minimum(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Optional first argument: the number of runs (odd keeps the median a run).
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRuns;
    const QList<WorkspaceRecord> store = makeStore();
    const QString storeText = WorkspaceStoreCodec::encode(store);
    const std::string utf8 = storeText.toStdString();
    std::printf("store: %d workspaces, %d assets, %.1f MB of JSON\n", kWorkspaces, kWorkspaces * kAssetsPerWorkspace,
                utf8.size() / 1e6);

    // One untimed pass of each side first (warms the allocator and caches),
    // which also checks that both sides read and write the same text.
    const Json parsed = Json::parse(utf8);
    const DecodedWorkspaceStore loaded = WorkspaceStoreCodec::decode(storeText);
    if (!loaded.complete || loaded.records.size() != kWorkspaces || WorkspaceStoreCodec::encode(loaded.records) != storeText
        || parsed.dump() != utf8) {
        std::fprintf(stderr, "round trip differs\n");
        return 1;
    }

    // The sides alternate within each run, so a change in machine load hits
    // both; the per-run ratios are summarised by their median.
    struct Side {
        std::vector<double> wall, cpu;
        void add(const Timing &t)
        {
            wall.push_back(t.wallMs);
            cpu.push_back(t.cpuMs);
        }
    };
    Side bareParse, load, bareDump, save;
    for (int i = 0; i < runs; ++i) {
        bareParse.add(timed([&] { return Json::parse(utf8); }));
        load.add(timed([&] { return WorkspaceStoreCodec::decode(storeText); }));
        bareDump.add(timed([&] { return parsed.dump(); }));
        save.add(timed([&] { return WorkspaceStoreCodec::encode(loaded.records); }));
    }

    QElapsedTimer t;
    t.start();
    qint64 photos = 0;
    for (const WorkspaceRecord &r : loaded.records)
        photos += r.photoCount();
    const double firstCount = t.nsecsElapsed() / 1e6;
    t.restart();
    for (const WorkspaceRecord &r : loaded.records)
        photos -= r.photoCount();
    const double memoCount = t.nsecsElapsed() / 1e6;

    const auto report = [](const char *what, const char *bareName, const Side &bare, const char *name,
                            const Side &ours) {
        const auto line = [&](const char *clock, const std::vector<double> &b, const std::vector<double> &o) {
            std::vector<double> ratios;
            for (size_t i = 0; i < b.size(); ++i)
                ratios.push_back(o[i] / b[i]);
            std::printf("  %-5s %s %7.1f ms (min %7.1f), %s %7.1f ms (min %7.1f): ratio %.2fx (runs %.2f..%.2f)\n",
                        clock, bareName, median(b), minimum(b), name, median(o), minimum(o), median(ratios),
                        minimum(ratios), *std::max_element(ratios.begin(), ratios.end()));
        };
        std::printf("%s (target <= 1.5x)\n", what);
        line("cpu", bare.cpu, ours.cpu);
        line("wall", bare.wall, ours.wall);
    };
    std::printf("%d runs; times are medians, ratios the median of the per-run ratios\n", runs);
    report("load against a bare parse", "parse", bareParse, "load", load);
    report("save against a bare dump", "dump ", bareDump, "save", save);
    std::printf("photo counts of all workspaces: first %.1f ms, again %.3f ms (memoised)%s\n", firstCount, memoCount,
                photos == 0 ? "" : " MISMATCH");
    return 0;
}
