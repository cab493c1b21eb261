// Start-up as a user waits for it, against a bare Qt window started the same
// way. Every case is a fresh process timed from its start to the line the
// paint probe (LD_PRELOAD) writes once the awaited widget has been painted in
// the shown window:
//   - the minimal Qt window (the peer);
//   - the program's shell, first paint, with an empty store;
//   - the program's shell, first paint, with a stored 20,000-asset workspace;
//   - the Dashboard showing that workspace (its asset count on screen).
// The cases run interleaved, round by round; figures are medians, with the
// processor time the process used until then beside the wall time.
//
//   bench_start [--runs N] [--assets N]
//   bench_start --dashboard [--runs N] [--assets N]
//   bench_start --make-store N   (internal: writes the store in this environment)
//
// --dashboard: the Dashboard of a stored workspace of N pins (100,000 by
// default) against the same program with a stored workspace of no pins,
// each timed to its first complete frame (the map showing every pin, the
// cards counted), with the longest UI-thread stall while the program was
// on screen (the probe's 1 ms timer).
//
// Every case also times the quit that the probe asks for right after the
// paint, to the end of the process (the quit column).
#include "bench/bench_result.h"
#include "bench/host/store_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Runs whose process had to be killed after its paint (it never quit).
int g_killedRuns = 0;

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Where the program keeps its files in one case: everything under `home`, and
// every outside service on a closed loopback port (nothing leaves the machine).
QProcessEnvironment caseEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("OSTREL_PREFERENCES_FILE"), home + QStringLiteral("/data/preferences.json"));
    env.insert(QStringLiteral("OSTREL_INSTANCE_FOLDER"), home + QStringLiteral("/run"));
    const QString closed = QStringLiteral("http://127.0.0.1:9");
    for (const char *name : {"OSTREL_STREET_TILE_URL", "OSTREL_IMAGERY_TILE_URL", "OSTREL_REFERENCE_TILE_URL",
                             "OSTREL_KEYED_SATELLITE_TILE_URL", "OSTREL_WEBSITE_BASE_URL", "OSTREL_GEOCODER_URL",
                             "OSTREL_IDENTITY_BASE_URL", "OSTREL_SECURE_TOKEN_BASE_URL", "OSTREL_FIRESTORE_BASE_URL",
                             "OSTREL_STORAGE_BASE_URL"})
        env.insert(QString::fromLatin1(name), closed);
    for (const char *name : {"FIRESTORE_EMULATOR_HOST", "FIREBASE_AUTH_EMULATOR_HOST", "FIREBASE_STORAGE_EMULATOR_HOST"})
        env.remove(QString::fromLatin1(name));
    return env;
}

struct Case
{
    const char *name;
    QString program;
    QProcessEnvironment env;
    std::vector<double> wall, cpu, gap, quit;
};

// One start; false when the program failed or never painted what was awaited.
bool timeOnce(Case &c)
{
    QProcess p;
    p.setProcessEnvironment(c.env);
    p.setReadChannel(QProcess::StandardError);
    QElapsedTimer timer;
    timer.start();
    p.start(c.program, {});
    QByteArray err;
    double wall = -1;
    qint64 paintedNs = 0;
    static const QRegularExpression marker(
        QStringLiteral("ostrel-probe: painted cpu_ms=([0-9.]+) max_gap_ms=([0-9.]+)"));
    while (timer.elapsed() < 60000) {
        if (!p.waitForReadyRead(1000) && p.state() == QProcess::NotRunning)
            break;
        err += p.readAllStandardError();
        const auto m = marker.match(QString::fromUtf8(err));
        if (m.hasMatch()) {
            paintedNs = timer.nsecsElapsed();
            wall = double(paintedNs) / 1e6;
            c.cpu.push_back(m.captured(1).toDouble());
            c.gap.push_back(m.captured(2).toDouble());
            break;
        }
    }
    if (!p.waitForFinished(20000)) {
        // A program that does not quit once it was asked to is a fault, not
        // noise: said, and counted in the summary.
        ++g_killedRuns;
        std::fprintf(stderr, "%s: did not quit within 20 s of its paint; killed\n", c.name);
        p.kill();
        p.waitForFinished();
    } else if (wall >= 0) {
        c.quit.push_back(double(timer.nsecsElapsed() - paintedNs) / 1e6);
    }
    if (wall < 0) {
        std::fprintf(stderr, "%s: no paint seen; its output:\n%s\n", c.name, err.right(2000).constData());
        return false;
    }
    c.wall.push_back(wall);
    return true;
}

} // namespace

namespace {

// Writes a store of one workspace of `assets` pins under `home`, through the
// program's own store in the environment the program then starts with.
bool makeStore(const QString &home, int assets)
{
    QProcess make;
    make.setProcessEnvironment(caseEnvironment(home));
    make.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer t;
    t.start();
    make.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--make-store"), QString::number(assets)});
    if (!make.waitForFinished(600000) || make.exitCode() != 0) {
        std::printf("FAILED: could not write the %d-asset store\n", assets);
        return false;
    }
    qint64 bytes = 0;
    for (QDirIterator it(home + QStringLiteral("/data"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        bytes += it.nextFileInfo().size();
    std::printf("store: %d assets written through the program's store in %.1f s (%.1f MB on disk)\n", assets,
                t.elapsed() / 1e3, double(bytes) / 1048576.0);
    return true;
}

QProcessEnvironment withProbe(QProcessEnvironment env, const char *cls, const QString &text = QString(),
                              const QString &properties = QString())
{
    QString preload = QStringLiteral(OSTREL_PAINT_PROBE);
    if (env.contains(QStringLiteral("LD_PRELOAD")))
        preload += QLatin1Char(':') + env.value(QStringLiteral("LD_PRELOAD"));
    env.insert(QStringLiteral("LD_PRELOAD"), preload);
    env.insert(QStringLiteral("OSTREL_PROBE_CLASS"), QString::fromLatin1(cls));
    if (!text.isEmpty()) {
        env.insert(QStringLiteral("OSTREL_PROBE_TEXT"), text);
        env.insert(QStringLiteral("OSTREL_PROBE_LABEL"), QStringLiteral("metricValue"));
    }
    if (!properties.isEmpty())
        env.insert(QStringLiteral("OSTREL_PROBE_PROPERTIES"), properties);
    return env;
}

// A warm-up start of each case (file cache), then `runs` rounds, the cases
// interleaved within each round.
bool runCases(std::vector<Case> &cases, int runs)
{
    for (Case &c : cases) {
        if (!timeOnce(c)) {
            std::printf("FAILED: %s\n", c.name);
            return false;
        }
        c.wall.clear();
        c.cpu.clear();
        c.gap.clear();
        c.quit.clear();
    }
    for (int r = 0; r < runs; ++r) {
        for (Case &c : cases) {
            if (!timeOnce(c)) {
                std::printf("FAILED: %s\n", c.name);
                return false;
            }
        }
    }
    return true;
}

void printCases(const std::vector<Case> &cases, int runs, int assets)
{
    std::printf("start-up, process start to the paint (median of %d runs; %d-asset store)\n", runs, assets);
    std::printf("  %-46s %10s %10s %12s %10s\n", "case", "wall ms", "cpu ms", "max stall ms", "quit ms");
    for (const Case &c : cases)
        std::printf("  %-46s %10.1f %10.1f %12.1f %10.1f\n", c.name, median(c.wall), median(c.cpu), median(c.gap),
                    median(c.quit));
}

int dashboardBenchmark(int runs, int assets)
{
    QTemporaryDir dir;
    const QString noPins = dir.filePath(QStringLiteral("no-pins"));
    const QString pins = dir.filePath(QStringLiteral("pins"));
    for (const QString &home : {noPins, pins})
        QDir().mkpath(home + QStringLiteral("/data"));
    if (!makeStore(noPins, 0) || !makeStore(pins, assets))
        return 1;
    // Complete: the asset card shows the count, the map shows every pin and
    // the photo and file cards are counted.
    const auto complete = [](int count) {
        return QStringLiteral("shownPinCount=%1;countingPins=false").arg(count);
    };
    const QString program = QStringLiteral(OSTREL_PROGRAM);
    const QByteArray withPins = QStringLiteral("Dashboard complete, %1-pin workspace").arg(assets).toUtf8();
    std::vector<Case> cases = {
        {"Dashboard complete, 0-pin workspace", program,
         withProbe(caseEnvironment(noPins), "ostrel::WorkspacePage", QStringLiteral("0"), complete(0)), {}, {}, {}},
        {withPins.constData(), program,
         withProbe(caseEnvironment(pins), "ostrel::WorkspacePage", QString::number(assets), complete(assets)), {}, {},
         {}},
    };
    if (!runCases(cases, runs))
        return 1;
    printCases(cases, runs, assets);
    std::printf("runs whose program did not quit after its paint: %d of %d\n", g_killedRuns, 2 * runs);
    const double empty = median(cases[0].wall), full = median(cases[1].wall);
    const QByteArray what = QStringLiteral("dashboard: first complete frame, %1-pin workspace").arg(assets).toUtf8();
    using ostrel::bench::printFigure;
    using ostrel::bench::printResult;
    printResult(what.constData(), "same program, 0-pin workspace", empty > 0 ? full / empty : 0, 1.5);
    printResult("dashboard: processor time to that frame", "same program, 0-pin workspace",
                median(cases[0].cpu) > 0 ? median(cases[1].cpu) / median(cases[0].cpu) : 0, 0);
    const QByteArray stall = QStringLiteral("dashboard: longest UI stall on screen, %1-pin workspace").arg(assets).toUtf8();
    // The longest of the rounds counts: a stall is felt whenever it happens.
    printFigure(stall.constData(), "(absolute)", *std::max_element(cases[1].gap.begin(), cases[1].gap.end()), "ms",
                50);
    printFigure("dashboard: longest UI stall on screen, 0-pin workspace", "(absolute)",
                *std::max_element(cases[0].gap.begin(), cases[0].gap.end()), "ms", 0);
    // From the probe's quit right after that frame to the end of the process:
    // the store's load still under way then is stopped, its writes are not.
    const QByteArray quit = QStringLiteral("dashboard: quit after that frame, %1-pin workspace").arg(assets).toUtf8();
    if (!cases[1].quit.empty())
        printFigure(quit.constData(), "(absolute)", *std::max_element(cases[1].quit.begin(), cases[1].quit.end()),
                    "ms", 1000);
    return g_killedRuns > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && !std::strcmp(argv[1], "--make-store")) {
        QCoreApplication app(argc, argv);
        const int assets = std::atoi(argv[2]);
        return ostrel::bench::writeStore({ostrel::bench::importedWorkspace(assets)}) ? 0 : 1;
    }
    int runs = ostrel::bench::sized(9, 1);
    int assets = ostrel::bench::quick() ? 2000 : -1;
    bool dashboardOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(3, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--assets") && i + 1 < argc)
            assets = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--dashboard"))
            dashboardOnly = true;
        else {
            std::fprintf(stderr, "usage: %s [--dashboard] [--runs N] [--assets N]\n", argv[0]);
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    if (dashboardOnly)
        return dashboardBenchmark(runs, assets > 0 ? assets : 100000);
    if (assets < 0)
        assets = 20000;
    QTemporaryDir dir;
    const QString emptyHome = dir.filePath(QStringLiteral("empty"));
    const QString storeHome = dir.filePath(QStringLiteral("store"));
    QDir().mkpath(emptyHome + QStringLiteral("/data"));
    QDir().mkpath(storeHome + QStringLiteral("/data"));
    if (!makeStore(storeHome, assets))
        return 1;

    const QString program = QStringLiteral(OSTREL_PROGRAM);
    std::vector<Case> cases = {
        {"minimal Qt window", QStringLiteral(OSTREL_MINIMAL_PROGRAM), withProbe(caseEnvironment(emptyHome), "QWidget"), {}, {}, {}},
        {"shell first paint, empty store", program, withProbe(caseEnvironment(emptyHome), "ostrel::OstrelManagerShell"), {}, {}, {}},
        {"shell first paint, stored workspace", program, withProbe(caseEnvironment(storeHome), "ostrel::OstrelManagerShell"), {}, {}, {}},
        {"Dashboard showing the stored workspace", program,
         withProbe(caseEnvironment(storeHome), "ostrel::WorkspacePage", QString::number(assets)), {}, {}, {}},
    };
    if (!runCases(cases, runs))
        return 1;
    printCases(cases, runs, assets);
    const double peer = median(cases[0].wall);
    const double empty = median(cases[1].wall);
    const double stored = median(cases[2].wall);
    const double dashboard = median(cases[3].wall);
    using ostrel::bench::printResult;
    printResult("start: shell first paint, empty store", "minimal Qt window", empty / peer, 0);
    printResult("start: shell first paint, 20,000-asset store", "minimal Qt window", stored / peer, 0);
    printResult("start: Dashboard with 20,000-asset store", "minimal Qt window", dashboard / peer, 0);
    printResult("start: shell first paint, 20,000-asset store", "same program, empty store", stored / empty, 1.2,
                "the store's target");
    return 0;
}
