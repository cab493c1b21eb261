// The local store's end-to-end figures, each against a plain
// baseline measured in the same run:
//  1. loading a stored 20,000-asset store until the shell has its list
//     (the Dashboard's data), against reading the same rows with sqlite3 and
//     parsing each with rapidjson;                           target <= 1.5x
//  2. a preference write (dark mode) with that store present: target <= 5 ms
//  3. the save after one pin edit in a 100,000-pin workspace: target <= 20 ms,
//     against the same one-row write with sqlite3 directly;  target <= 2x;
//     then each one-pin change (delete, insert, add at the end, edit), from
//     the list's change to its save, against a one-row preference write
//     through the same store, in turn                        target <= 3x
//     (at a place known, and with the pin found by its id as the pin
//     commands find it)
//  4. reading back a 1,000,000-pin workspace of pins as an import makes them
//     (about 1.1 KB a row: import record, photos, file; in a child process each):
//     wall time <= 5 s and peak memory <= 1 GB, with the processor time
//     of all threads; against the sqlite3 command line reading the same
//     rows (reload target <= 2x its wall time); peak memory
//     against its JSON text target <= 3x
//     and time against a rapidjson parse of that text        target <= 2x;
//     beside it the reload of the same store opened for reading only (its
//     rows read on the store's one connection, not by the workers)
// Arguments: [runs] [--pins N] [--reload-only] [--changes-only] (N: the pins
// of figure 4, default 1,000,000; 0 leaves figure 4 out; --reload-only runs
// figure 4 alone, --changes-only figure 3). Times are medians; each ratio is the median of the per-run
// ratios.
#include "bench/bench_result.h"
#include "common/local_database.h"
#include "common/preferences.h"
#include "workspace/logic/pin_lookup.h"
#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/shell_state.h"
#include "workspace/logic/workspace_model.h"
#include "workspace/logic/workspace_store_codec.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcess>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <sqlite3.h>

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
extern char **environ;
#endif

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <random>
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

class NoToaster : public Toaster
{
public:
    void toast(const QString &message) override { std::fprintf(stderr, "toast: %s\n", qPrintable(message)); }
};

class NoDialogs : public ShellDialogs
{
public:
    QCoro::Task<std::optional<QString>> textDialog(const QString &, const QString &, const QString &) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<bool> confirm(const QString &, const QString &, const QString &) override { co_return false; }
    void closeTopDialogIfPossible() override {}
};

template<typename T>
T wait(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}
void wait(QCoro::Task<> &&task) { QCoro::waitFor(std::move(task)); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double msSince(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e6; }

// The median of the per-run ratios ours[i] / base[i]: the two sides of a
// run are measured back to back, so a change of machine or disk load
// between runs hits both.
double ratioOf(const std::vector<double> &ours, const std::vector<double> &base)
{
    std::vector<double> r;
    for (size_t i = 0; i < ours.size() && i < base.size(); ++i)
        r.push_back(ours[i] / base[i]);
    return median(r);
}

// A pin summary of about 2 KB, as the live pull writes it (the realistic
// store of figures 1 and 2).
QString debugJson(std::mt19937 &rng, const QString &id)
{
    std::string text = R"({"documentId":")" + id.toStdString() + R"(","simplifiedValues":{"title":"Hydrant )"
        + std::to_string(rng() % 10000) + R"(","history":[)";
    for (int i = 0; i < 4; ++i)
        text += std::string(i ? "," : "") + R"({"at":"2024-05-0)" + std::to_string(i + 1)
            + R"(T08:15:00.000Z","by":"field.user@example.org","changes":["status","note"]})";
    text += "]}";
    while (text.size() < 2048)
        text += R"(,"padding":")" + std::string(std::min<size_t>(200, 2060 - text.size()), 'x') + "\"";
    text += "}";
    return QString::fromStdString(text);
}

WorkspaceAsset pin(std::mt19937 &rng, int w, int a, bool rich)
{
    WorkspaceAsset::Fields f;
    f.id = QStringLiteral("manager_%1").arg(1700000000000000LL + w * 10000000LL + a);
    f.name = QStringLiteral("Hydrant %1").arg(a);
    f.type = QStringLiteral("Fire hydrant");
    f.lat = -33.9 + (rng() % 100000) / 1e6;
    f.lng = 18.4 + (rng() % 100000) / 1e6;
    f.description = QStringLiteral("Surface: Tar\nModel/Type: Ball valve 80mm\nFunctionality: Working\nAssigned: Team %1")
                        .arg(a % 7);
    if (rich) {
        f.issueOpen = a % 13 == 0;
        f.photoCount = 3;
        f.photoNames = {QStringLiteral("C:\\Field\\2024\\IMG_%1.jpg").arg(a), QStringLiteral("IMG_%1b.jpg").arg(a)};
        f.auditPhotoNames = {QStringLiteral("AUDIT_%1_IMG_%1.jpg").arg(a)};
        f.fileIds = {QStringLiteral("file_%1").arg(a % 12)};
        f.fileNames = {QStringLiteral("Hydrants batch %1.kmz").arg(a % 12)};
        f.colorHex = QStringLiteral("#E53935");
        f.firestoreDebugJson = debugJson(rng, f.id);
    }
    return WorkspaceAsset(std::move(f));
}

// A pin as an import makes it (about 1.1 KB stored): its import record (the
// source pin's description as HTML and text, coordinates, folder, photo
// references, extended data), its photos and its source file.
WorkspaceAsset importedPin(std::mt19937 &rng, int w, int a)
{
    WorkspaceAsset::Fields f;
    f.id = QStringLiteral("import_%1_%2").arg(1700000000000LL + w).arg(a);
    f.name = QStringLiteral("HYD-%1").arg(a, 6, 10, QLatin1Char('0'));
    f.type = QStringLiteral("Fire hydrant");
    f.lat = -33.9 + (rng() % 100000) / 1e6;
    f.lng = 18.4 + (rng() % 100000) / 1e6;
    f.description = QStringLiteral("Surface: Tar\nModel/Type: Ball valve 80mm\nFunctionality: Working\nZone: %1")
                        .arg(a % 23);
    const QStringList photos = {QStringLiteral("files/IMG_%1.jpg").arg(2 * a), QStringLiteral("files/IMG_%1.jpg").arg(2 * a + 1)};
    f.issueOpen = a % 17 == 0;
    f.photoCount = int(photos.size());
    f.photoNames = photos;
    f.fileIds = {QStringLiteral("import_source")};
    f.fileNames = {QStringLiteral("Municipal hydrants %1.kmz").arg(w)};
    f.colorHex = QStringLiteral("#1E88E5");
    nlohmann::ordered_json record;
    record["sourcePinId"] = QStringLiteral("placemark_%1").arg(a).toStdString();
    record["descriptionHtml"] = QStringLiteral("<table><tr><td>Surface</td><td>Tar</td></tr><tr><td>Model/Type</td>"
                                               "<td>Ball valve 80mm</td></tr><tr><td>Functionality</td><td>Working</td>"
                                               "</tr><tr><td>Zone</td><td>%1</td></tr></table><img src=\"%2\"/>")
                                    .arg(a % 23)
                                    .arg(photos[0])
                                    .toStdString();
    record["descriptionText"] = f.description.toStdString();
    record["rawCoordinates"] = QStringLiteral("%1,%2,0").arg(f.lng, 0, 'f', 7).arg(f.lat, 0, 'f', 7).toStdString();
    record["folderPath"] = "Hydrants/Ward 12";
    record["sourcePath"] = QStringLiteral("Municipal hydrants %1.kmz/doc.kml").arg(w).toStdString();
    record["photoReferences"] = {photos[0].toStdString(), photos[1].toStdString()};
    record["matchedPhotoNames"] = {QStringLiteral("IMG_%1.jpg").arg(2 * a).toStdString(),
                                   QStringLiteral("IMG_%1.jpg").arg(2 * a + 1).toStdString()};
    record["missingPhotoReferences"] = nlohmann::ordered_json::array();
    record["extendedData"] = {{"ASSET_ID", QStringLiteral("HYD-%1").arg(a).toStdString()},
                              {"INSPECTED", "2024-05-01"},
                              {"PRESSURE_KPA", std::to_string(300 + a % 200)}};
    f.firestoreDebugJson = QString::fromStdString(record.dump());
    return WorkspaceAsset(std::move(f));
}

WorkspaceRecord workspace(int w, int pins, bool rich, bool imported = false)
{
    std::mt19937 rng(42 + w);
    WorkspaceRecord::Fields rf;
    rf.id = QStringLiteral("W%1").arg(w);
    rf.name = QStringLiteral("Municipal hydrants %1").arg(w);
    QList<WorkspaceAsset> assets;
    assets.reserve(pins);
    for (int a = 0; a < pins; ++a)
        assets.append(imported ? importedPin(rng, w, a) : pin(rng, w, a, rich));
    rf.assets = std::move(assets);
    return WorkspaceRecord(std::move(rf));
}

struct Program {
    explicit Program(const QString &path) : prefs(path) {}
    Preferences prefs;
    NoToaster toaster;
    NoDialogs dialogs;
    SeededShellState shell{prefs, toaster, dialogs};
};

// Writes `list` as the stored workspace list of the store at `path`.
void store(const QString &path, const QList<WorkspaceRecord> &list)
{
    Program p(path);
    wait(p.shell.loadWorkspaces());
    p.shell.setState([&](auto &s) { s.workspaces = list; });
    if (!wait(p.shell.saveWorkspaces()))
        std::exit(2);
}

// Start to "the shell has its list": the store opened, its rows read and
// decoded (off the UI thread), the state changed.
double timedLoad(const QString &path, qsizetype *assets)
{
    QElapsedTimer t;
    t.start();
    Program p(path);
    wait(p.shell.loadWorkspaces());
    const double ms = msSince(t);
    *assets = 0;
    for (const auto &r : p.shell.workspaces())
        *assets += r.assets().size();
    return ms;
}

// The baseline: the same rows read with sqlite3 and parsed with rapidjson.
double timedBaselineRead(const QString &dbPath, qsizetype *assets)
{
    QElapsedTimer t;
    t.start();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::vector<rapidjson::Document> docs;
    const char *sql[] = {"SELECT record FROM workspaces ORDER BY pos", "SELECT asset FROM assets ORDER BY wid, ord"};
    for (const char *q : sql) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, q, -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            rapidjson::Document d;
            d.Parse(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)), size_t(sqlite3_column_bytes(stmt, 0)));
            docs.push_back(std::move(d));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    const double ms = msSince(t);
    *assets = qsizetype(docs.size());
    return ms;
}

struct ChildResult {
    double ms = -1;
    double peakMb = -1;
    double cpuMs = -1; // processor time of all its threads over the timed part
};

ChildResult runChild(const QStringList &args)
{
    ChildResult r;
#if defined(Q_OS_LINUX)
    QByteArray out = QDir::temp().filePath(QStringLiteral("ostrel-bench-child-%1.txt").arg(getpid())).toUtf8();
    std::vector<QByteArray> store;
    store.push_back(QCoreApplication::applicationFilePath().toUtf8());
    for (const QString &a : args)
        store.push_back(a.toUtf8());
    store.push_back(out);
    std::vector<char *> argv;
    for (QByteArray &s : store)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return r;
    int status = 0;
    waitpid(pid, &status, 0);
    QFile f(QString::fromUtf8(out));
    if (f.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> parts = f.readAll().trimmed().split(' ');
        r.ms = parts.value(0).toDouble();
        r.peakMb = parts.value(1).toDouble();
        r.cpuMs = parts.value(2).toDouble();
    }
    f.remove();
#else
    Q_UNUSED(args);
#endif
    return r;
}

// The peak resident memory of this process in MB (VmHWM: of this program
// image only; the rusage of a child would also count the parent's memory
// before the child's exec).
double peakMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// User plus system time of every thread of this process so far.
double processorMs()
{
#if defined(Q_OS_LINUX)
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
#else
    return 0;
#endif
}

// Processor time of the calling thread so far.
double threadProcessorMs()
{
#if defined(Q_OS_LINUX)
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
#else
    return 0;
#endif
}

void writeResult(const char *file, double ms, double cpuMs = 0)
{
    QFile f(QString::fromUtf8(file));
    if (f.open(QIODevice::WriteOnly))
        f.write(QByteArray::number(ms, 'f', 3) + ' ' + QByteArray::number(peakMb(), 'f', 1) + ' '
                + QByteArray::number(cpuMs, 'f', 1));
}

// The peer of a reload: the sqlite3 command line reading the same rows in
// the same order (its output thrown away), as a process of its own: wall
// time from its start to its end, its processor time from its rusage. Nothing (ms < 0) when the command cannot be run.
ChildResult timedSqliteCommandLine(const QString &dbPath, qsizetype *rows)
{
    ChildResult r;
    r.ms = -1;
#if defined(Q_OS_LINUX)
    // Once, to check it reads every row (not timed).
    {
        QProcess count;
        count.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), dbPath,
                                                QStringLiteral("SELECT count(*) FROM assets")});
        if (!count.waitForFinished(-1) || count.exitCode() != 0)
            return r;
        *rows = count.readAllStandardOutput().trimmed().toLongLong();
    }
    const QByteArray db = QFile::encodeName(dbPath);
    std::vector<QByteArray> store = {"sqlite3", "-readonly", db, "SELECT asset FROM assets ORDER BY wid, ord"};
    std::vector<char *> argv;
    for (QByteArray &a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "sqlite3", &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0)
        return r;
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    const double ms = msSince(t);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return r;
    r.ms = ms;
    r.cpuMs = (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
#else
    Q_UNUSED(dbPath);
    Q_UNUSED(rows);
#endif
    return r;
}

double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

// Bytes this process has handed to write() so far (Linux), for the size of
// a save: the store writes on a thread of this process.
qint64 bytesWrittenByThisProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return 0;
}

const char *verdict(bool ok) { return ok ? "ok" : "MISSED"; }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Child modes of figure 4.
    if (argc == 4 && std::string(argv[1]) == "--read-back") {
        qsizetype assets = 0;
        const double cpu = processorMs();
        const double ms = timedLoad(QString::fromUtf8(argv[2]), &assets);
        writeResult(argv[3], ms, processorMs() - cpu);
        return assets > 0 ? 0 : 1;
    }
    // For profiling: writes the read-back case's store and keeps it.
    if (argc == 4 && std::string(argv[1]) == "--write-store") {
        store(QString::fromUtf8(argv[3]), {workspace(0, std::atoi(argv[2]), false, true)});
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--parse") {
        QFile f(QString::fromUtf8(argv[2]));
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray text = f.readAll();
        QElapsedTimer t;
        t.start();
        rapidjson::Document d;
        d.Parse(text.constData(), size_t(text.size()));
        writeResult(argv[3], msSince(t));
        return d.HasParseError() ? 1 : 0;
    }

    int runs = ostrel::bench::sized(7, 1);
    int bigPins = ostrel::bench::sized(1000000, 20000);
    bool reloadOnly = false;
    bool changesOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--pins" && i + 1 < argc)
            bigPins = std::atoi(argv[++i]);
        else if (std::string(argv[i]) == "--reload-only")
            reloadOnly = true;
        else if (std::string(argv[i]) == "--changes-only")
            changesOnly = true;
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    QTemporaryDir dir;
    std::printf("local store benchmark, %d runs, medians\n", runs);

    // --- 1 and 2: a realistic 20,000-asset store --------------------------------
    if (!reloadOnly && !changesOnly) {
        const QString path = dir.filePath(QStringLiteral("a/preferences.json"));
        QList<WorkspaceRecord> list;
        for (int w = 0; w < 4; ++w)
            list.append(workspace(w, 5000, true));
        const QByteArray listText = WorkspaceStoreCodec::encode(list).toUtf8();
        const qsizetype textBytes = listText.size();
        {
            // The first start after the update: the preferences file of the
            // earlier version is migrated (once).
            const QString oldPath = dir.filePath(QStringLiteral("m/preferences.json"));
            QDir().mkpath(QFileInfo(oldPath).absolutePath());
            Json file = Json::object();
            file[OstrelManagerShellState::kWorkspacesKey] = listText.toStdString();
            file[OstrelManagerShellState::kSelectedWorkspaceKey] = "W0";
            file["ostrel_manager_dark_mode_v1"] = true;
            QFile f(oldPath);
            if (!f.open(QIODevice::WriteOnly))
                return 3;
            f.write(QByteArray::fromStdString(file.dump()));
            f.close();
            QElapsedTimer t;
            t.start();
            Program p(oldPath);
            const double opened = msSince(t);
            wait(p.shell.loadWorkspaces());
            std::printf("0. first start after the update: %.1f MB preferences file migrated: store opened (UI thread) "
                        "in %.0f ms, list read and written as rows in %.0f ms in all\n",
                        f.size() / 1e6, opened, msSince(t));
        }
        store(path, list);
        list.clear();
        std::vector<double> ours, base, pref;
        qsizetype a1 = 0, a2 = 0;
        for (int i = 0; i < runs; ++i) {
            base.push_back(timedBaselineRead(Preferences::databasePathFor(path), &a2));
            ours.push_back(timedLoad(path, &a1));
        }
        {
            Program p(path);
            wait(p.shell.loadWorkspaces());
            for (int i = 0; i < std::max(runs, 21); ++i) {
                QElapsedTimer t;
                t.start();
                wait(p.prefs.setBool(QStringLiteral("ostrel_manager_dark_mode_v1"), i % 2 == 0));
                pref.push_back(msSince(t));
            }
        }
        const double ratio = ratioOf(ours, base);
        std::printf("1. load of a 20,000-asset store (%.1f MB of JSON; %lld assets read, baseline %lld rows)\n",
                    textBytes / 1e6, qint64(a1), qint64(a2));
        std::printf("   store: %.1f ms, sqlite3 + rapidjson: %.1f ms: ratio %.2fx (target <= 1.5x) %s\n", median(ours),
                    median(base), ratio, verdict(ratio <= 1.5));
        std::printf("2. dark-mode write with that store present: %.2f ms (target <= 5 ms) %s\n", median(pref),
                    verdict(median(pref) <= 5));
    }

    // --- 3: one pin edited in a 100,000-pin workspace ---------------------------
    if (!reloadOnly) {
        const QString path = dir.filePath(QStringLiteral("b/preferences.json"));
        store(path, {workspace(0, 100000, false)});
        Program p(path);
        wait(p.shell.loadWorkspaces());
        std::vector<double> ours, base;
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(p.prefs.databasePath()).constData(), &db);
        sqlite3_stmt *put = nullptr;
        // The stored rows of a fresh store are ordered (at + 1) x 65536.
        sqlite3_prepare_v2(db, "UPDATE assets SET asset=?2 WHERE wid=1 AND ord=(?1 + 1) * 65536", -1, &put, nullptr);
        std::mt19937 rng(7);
        for (int i = 0; i < std::max(runs, 21); ++i) {
            const int at = int(rng() % 100000);
            p.shell.setState([&](auto &s) {
                PinList assets = s.workspaces[0].assets();
                assets.replace(at, assets[at].copyWith({.name = QStringLiteral("Edited %1").arg(i)}));
                s.workspaces[0] = s.workspaces[0].copyWith({.assets = assets});
            });
            QElapsedTimer t;
            t.start();
            if (!wait(p.shell.saveWorkspaces()))
                return 2;
            ours.push_back(msSince(t));

            const QByteArray text = WorkspaceStoreCodec::encodeAsset(p.shell.workspaces()[0].assets()[at]).toUtf8();
            t.restart();
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            sqlite3_bind_int(put, 1, at);
            sqlite3_bind_text(put, 2, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            sqlite3_step(put);
            sqlite3_reset(put);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            base.push_back(msSince(t));
        }
        sqlite3_finalize(put);
        sqlite3_close(db);
        const double ratio = ratioOf(ours, base);
        std::printf("3. save after one pin edit in a 100,000-pin workspace: %.2f ms (target <= 20 ms) %s;\n"
                    "   sqlite3 one-row write: %.2f ms: ratio %.2fx (target <= 2x) %s\n",
                    median(ours), verdict(median(ours) <= 20), median(base), ratio, verdict(ratio <= 2));

        // Each one-pin change, from the change of the list to its save on
        // disk, beside a one-row preference write through the same store,
        // taken in turn in the same run. Each is made twice: at a place
        // known, on the UI thread (an edit of the one chunk the place lies
        // in), and as the pin commands make it: the pin looked up by its id
        // through the shell, on a worker until the list's ids are indexed
        // (the first change), then on the UI thread through the index.
        enum class Change { Remove, Insert, Append, Edit };
        const struct {
            Change change;
            const char *what;
        } changes[] = {{Change::Remove, "delete one pin"},
                       {Change::Insert, "insert one pin"},
                       {Change::Append, "add one pin at the end"},
                       {Change::Edit, "edit one pin"}};
        const auto indexOfId = [](const PinList &list, const QString &id) { return indexOfPinId(list, id); };
        for (const bool byId : {false, true}) {
            std::printf("   one-pin changes at 100,000 pins, %s, change and save, against a one-row preference write "
                        "(load average %.1f on %d processors):\n",
                        byId ? "the pin found by its id as the pin commands do"
                             : "at a place known (on the UI thread)",
                        loadAverage(), QThread::idealThreadCount());
            for (const auto &c : changes) {
                std::vector<double> ms, changeMs, uiCpu, cpu, kb, rowMs, rowCpu, ratios;
                for (int i = 0; i < std::max(runs, 21); ++i) {
                    const int at = int(rng() % 99000) + 500;
                    const QString workspaceId = p.shell.workspaces()[0].id();
                    const QString target = p.shell.workspaces()[0].assets()[at].id();
                    const qint64 written = bytesWrittenByThisProcess();
                    const double cpuBefore = processorMs();
                    const double uiBefore = threadProcessorMs();
                    WorkspaceAsset::Fields f;
                    f.id = QStringLiteral("changed%1-%2").arg(byId).arg(i);
                    f.name = QStringLiteral("Changed");
                    const WorkspaceAsset added(f);
                    const QString edited = QStringLiteral("Edited %1").arg(i);
                    const Change kind = c.change;
                    QElapsedTimer t;
                    t.start();
                    bool made = false;
                    if (!byId) {
                        made = p.shell.updateAndSelectWorkspace(workspaceId, [&](const WorkspaceRecord &r) {
                            PinList assets = r.assets();
                            switch (kind) {
                            case Change::Remove:
                                assets.removeAt(at);
                                break;
                            case Change::Insert:
                                assets.insert(at, added);
                                break;
                            case Change::Append:
                                assets.append(added);
                                break;
                            case Change::Edit:
                                assets.replace(at, assets[at].copyWith({.name = edited}));
                                break;
                            }
                            return r.copyWith({.assets = assets});
                        });
                    } else {
                        made = wait(p.shell.changeAndSelectWorkspace(
                            workspaceId, [kind, target, added, edited, indexOfId](const WorkspaceRecord &r) {
                                PinList assets = r.assets();
                                switch (kind) {
                                case Change::Remove:
                                    assets.removeAt(indexOfId(assets, target));
                                    break;
                                case Change::Insert:
                                    assets.insert(indexOfId(assets, target), added);
                                    break;
                                case Change::Append:
                                    if (indexOfId(assets, added.id()) < 0)
                                        assets.append(added);
                                    break;
                                case Change::Edit: {
                                    const qsizetype found = indexOfId(assets, target);
                                    assets.replace(found, assets[found].copyWith({.name = edited}));
                                    break;
                                }
                                }
                                return r.copyWith({.assets = assets});
                            }));
                    }
                    if (!made)
                        return 2;
                    changeMs.push_back(msSince(t));
                    if (!wait(p.shell.saveWorkspaces()))
                        return 2;
                    ms.push_back(msSince(t));
                    uiCpu.push_back(threadProcessorMs() - uiBefore);
                    cpu.push_back(processorMs() - cpuBefore);
                    kb.push_back((bytesWrittenByThisProcess() - written) / 1024.0);

                    const double rowCpuBefore = processorMs();
                    t.restart();
                    wait(p.prefs.setInt(QStringLiteral("bench_one_row"), i));
                    rowMs.push_back(msSince(t));
                    rowCpu.push_back(processorMs() - rowCpuBefore);
                    ratios.push_back(ms.back() / std::max(1e-6, rowMs.back()));
                }
                const double ratio = median(ratios);
                std::printf("   %-22s wall %.2f ms (the change in place after %.2f ms; processor %.2f ms, of it UI "
                            "thread %.2f ms), %.0f KB written; one-row write wall %.2f ms (processor %.2f ms): ratio "
                            "%.2fx (target <= 3x) %s\n",
                            c.what, median(ms), median(changeMs), median(cpu), median(uiCpu), median(kb),
                            median(rowMs), median(rowCpu), ratio, verdict(ratio <= 3));
            }
        }
    }

    // --- 4: reading back a 1,000,000-pin workspace --------------------------------
#if defined(Q_OS_LINUX)
    if (bigPins > 0 && !changesOnly) {
        const QString path = dir.filePath(QStringLiteral("c/preferences.json"));
        const QString jsonPath = dir.filePath(QStringLiteral("c/list.json"));
        qsizetype textBytes = 0;
        QDir().mkpath(QFileInfo(jsonPath).absolutePath());
        {
            const QList<WorkspaceRecord> list = {workspace(0, bigPins, false, true)};
            {
                const QByteArray text = WorkspaceStoreCodec::encode(list).toUtf8();
                textBytes = text.size();
                QFile f(jsonPath);
                if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
                    return 3;
            }
            store(path, list);
        }
        std::vector<double> ours, base, oursMb, baseMb, oursCpu, bare, bareCpu, load, alone, aloneCpu;
        for (int i = 0; i < std::max(1, std::min(runs, 3)); ++i) {
            load.push_back(loadAverage());
            qsizetype peerRows = 0;
            const ChildResult f = timedSqliteCommandLine(Preferences::databasePathFor(path), &peerRows);
            if (f.ms < 0 || peerRows != bigPins) {
                std::fprintf(stderr, "the peer, the sqlite3 command line, could not read the store (%lld rows)\n",
                             static_cast<long long>(peerRows));
                return 4;
            }
            const ChildResult b = runChild({QStringLiteral("--parse"), jsonPath});
            const ChildResult o = runChild({QStringLiteral("--read-back"), path});
            // The same store opened for reading only: its rows are read on
            // the store's one connection (the workers only decode).
            qputenv("OSTREL_STORE_OPEN_READ_ONLY", "1");
            const ChildResult a = runChild({QStringLiteral("--read-back"), path});
            qunsetenv("OSTREL_STORE_OPEN_READ_ONLY");
            alone.push_back(a.ms);
            aloneCpu.push_back(a.cpuMs);
            bare.push_back(f.ms);
            bareCpu.push_back(f.cpuMs);
            base.push_back(b.ms);
            baseMb.push_back(b.peakMb);
            ours.push_back(o.ms);
            oursMb.push_back(o.peakMb);
            oursCpu.push_back(o.cpuMs);
        }
        const double memRatio = median(oursMb) / (textBytes / 1048576.0);
        const double timeRatio = ratioOf(ours, base);
        std::printf("4. read-back of a %d-pin workspace of imported pins (%.1f MB of JSON, %.2f KB a pin), %zu runs; "
                    "load average %.1f on %d processors\n",
                    bigPins, textBytes / 1e6, textBytes / 1024.0 / std::max(1, bigPins), ours.size(), median(load),
                    QThread::idealThreadCount());
        std::printf("   reload: wall %.0f ms (target <= 5000 ms) %s, processor %.0f ms, peak memory %.0f MB "
                    "(target <= 1024 MB) %s\n",
                    median(ours), verdict(median(ours) <= 5000), median(oursCpu), median(oursMb),
                    verdict(median(oursMb) <= 1024));
        // (Its peak memory is not shown: the rusage of a spawned child
        // counts this process's memory before the child's exec.)
        std::printf("   peer, the sqlite3 command line reading the same rows: wall %.0f ms, processor %.0f ms: "
                    "reload/peer wall %.2fx (target <= 2x) %s, processor %.2fx\n",
                    median(bare), median(bareCpu), ratioOf(ours, bare), verdict(ratioOf(ours, bare) <= 2),
                    ratioOf(oursCpu, bareCpu));
        std::printf("   rows read on the store's one connection (a read-only store): wall %.0f ms, processor %.0f ms: "
                    "reload/that wall %.2fx\n",
                    median(alone), median(aloneCpu), ratioOf(ours, alone));
        std::printf("   peak memory %.0f MB (rapidjson parse: %.0f MB): %.2fx the JSON text (target <= 3x) %s\n",
                    median(oursMb), median(baseMb), memRatio, verdict(memRatio <= 3));
        std::printf("   time %.0f ms, rapidjson parse %.0f ms: ratio %.2fx (target <= 2x) %s\n", median(ours),
                    median(base), timeRatio, verdict(timeRatio <= 2));
    }
#endif
    return 0;
}
