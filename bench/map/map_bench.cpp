// Offscreen frames of a 1920 x 1080 workspace map with its tiles in memory,
// each case against a baseline frame (tiles only) measured in the same run,
// and the time of a click's hit test.
//
// A frame is the map itself (WorkspaceMap::paintMap into an image); the
// controls over it repaint only when they change and are timed on their own.
// Every case runs in several rounds spread over the run; the figure is the
// median of all frames, so a busy machine moves it less than a mean.
//
//   bench_map [--rounds N] [--frames N] [--only TEXT] [--save FOLDER] [--threads N]
// --save writes the last frame of every case as a PNG, to look at what was
// timed; --threads sets every pool the program uses (as on a machine with
// fewer cores; run it under `taskset` with as many processors). The frame
// targets hold for two worker threads; bench/run runs the cases with two
// threads and again with one, whose figures are shown for information.
//
// Every timed frame of a case with pins checks that the frame held drawn
// markers; a case with a frame that held none fails its RESULT line, and
// the run exits with 1. Beside the wall time the processor time is given,
// of the whole process and of the UI thread alone.
//
// "first frame" cases time a new workspace of 100,000 pins from the map
// being handed it to its first frame showing them (the pins built on the
// workers meanwhile): the wall time is what the user waits, the UI thread's
// processor time what it is held. Its target is the longest single UI-thread
// step (handing over the fields, installing the built pins, painting).
#include "bench/bench_result.h"
#include "common/worker_pool.h"
#include "map/logic/map_tile_fetcher.h"
#include "map/logic/map_tile_layers.h"
#include "map/views/sprite_blit.h"
#include "map/views/workspace_map.h"
#include "workspace/logic/pin_marks.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif
#include <functional>
#include <memory>
#include <vector>

using namespace ostrel;

namespace {

WorkspaceRecord workspaceWith(int pins, double spreadDegrees, const QString &id = QStringLiteral("bench"),
                              double homeZoom = 16)
{
    WorkspaceRecord::Fields f;
    f.id = id;
    f.homeLat = -33.92;
    f.homeLng = 18.42;
    f.homeZoom = homeZoom;
    QRandomGenerator random(42);
    QList<WorkspaceAsset> assets;
    assets.reserve(pins);
    for (int i = 0; i < pins; ++i) {
        WorkspaceAsset::Fields a;
        a.id = QStringLiteral("pin_%1").arg(i);
        a.name = QStringLiteral("Pin %1").arg(i);
        a.lat = f.homeLat + (random.generateDouble() - 0.5) * spreadDegrees;
        a.lng = f.homeLng + (random.generateDouble() - 0.5) * spreadDegrees * 1.6;
        a.colorHex = i % 3 == 0 ? QStringLiteral("#4caf50") : QString();
        a.issueOpen = i % 7 == 0;
        assets.push_back(WorkspaceAsset(a));
    }
    f.assets.append(assets);
    return WorkspaceRecord(f);
}

// The marks the store keeps of a workspace's pins, drawn until the pins
// are read (as the Dashboard shows a stored workspace at start).
std::shared_ptr<const PinMarks> marksOf(const WorkspaceRecord &w)
{
    auto marks = std::make_shared<PinMarks>();
    marks->colours = {QString(), QStringLiteral("#4caf50")};
    marks->points.reserve(size_t(w.assets().size()));
    for (const WorkspaceAsset &a : w.assets())
        marks->points.push_back({a.lat(), a.lng(), a.colorHex().isEmpty() ? 0 : 1, a.issueOpen()});
    return marks;
}

struct Case
{
    const char *name;
    double targetMs; // 0: no target (shown for information)
    std::function<void()> setUp;  // before each round
    std::function<void(int)> frame;
    // The map a frame paints; its pins are checked after every frame.
    WorkspaceMap *map = nullptr;
    bool pinsExpected = true;
    int framesPerRound = 0; // 0: the run's count
    // The figure held to the target: the frame's wall time, or (first
    // frames) the longest UI-thread step.
    bool targetOnUiThread = false;
    std::vector<double> times;
    std::vector<double> cpuTimes;
    std::vector<double> uiCpuTimes;
    std::vector<double> uiStepTimes; // longest UI-thread step of a frame
    std::vector<double> drawn;       // markers drawn per frame
    int framesWithoutPins = 0;
};

double msOf(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
// Processor time of the whole process (painting and the pins' build run on
// the worker threads too): steadier than the clock on a busy machine.
double cpuMs() { return msOf(CLOCK_PROCESS_CPUTIME_ID); }
// Processor time of the calling (UI) thread only.
double uiCpuMs() { return msOf(CLOCK_THREAD_CPUTIME_ID); }

// Threads the process has now (Linux).
int processThreads()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return 0;
}

// Waits in the event loop (the UI thread idle, not spinning) until the map
// shows the pins of its current list; false after two minutes.
bool waitForPins(WorkspaceMap &map)
{
    if (!map.pinsLoading())
        return true;
    QEventLoop loop;
    QObject::connect(&map, &WorkspaceMap::pinsShown, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    return !map.pinsLoading();
}

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentileOf(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = ostrel::bench::sized(5, 1);
    int framesPerRound = ostrel::bench::sized(9, 2);
    QString only;
    QString saveDir;
    int threads = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
            framesPerRound = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--save") && i + 1 < argc)
            saveDir = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--painter-only"))
            setSpriteBlitEnabled(false); // the marker layer as without AVX2
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--frames N] [--only TEXT] [--save FOLDER] [--threads N] "
                                 "[--painter-only]\n",
                         argv[0]);
            return 2;
        }
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Tiles come from memory only; no address is ever contacted.
    qputenv("OSTREL_IMAGERY_TILE_URL", "http://tiles.invalid");
    QApplication app(argc, argv);
    if (threads > 0)
        setWorkerThreadCount(threads);
    const int workers = workerThreadCount();
    int processors = 0;
#ifdef Q_OS_LINUX
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        processors = CPU_COUNT(&set);
#endif
    std::printf("pools: worker pool %d thread%s, Qt's global pool %d (painting's helpers); processors this process "
                "may use: %d\n",
                workers, workers == 1 ? "" : "s", QThreadPool::globalInstance()->maxThreadCount(), processors);
    std::printf("marker layer drawn by: %s\n", spriteBlitAvailable() ? "the AVX2 blit" : "QPainter, band by band");
    // Other work on the machine moves every figure: said beside them.
    if (QFile load(QStringLiteral("/proc/loadavg")); load.open(QIODevice::ReadOnly))
        std::printf("load average (1, 5, 15 min): %s", load.readAll().constData());
    std::fflush(stdout);

    MapTileFetcher tiles(nullptr, QDir::tempPath() + QStringLiteral("/ostrel_map_bench_cache"));
    tiles.setMemoryCapacity(4096);
    const MapStyleLayers layers = mapStyleLayers(QStringLiteral("satellite"), QString());
    QImage tileImage(256, 256, QImage::Format_RGB32);
    tileImage.fill(QColor(0x55, 0x77, 0x55));
    {
        QPainter p(&tileImage);
        p.setPen(Qt::white);
        p.drawRect(0, 0, 255, 255);
    }
    auto preload = [&](const WorkspaceMap &map) {
        // Every tile of the view at the zooms used below.
        for (double zoom : {12.0, 13.0, 16.0, 17.0}) {
            MapCamera camera(map.camera().center(), zoom);
            const QPointF topLeft = camera.topLeftWorldPx(QSizeF(1920, 1080)) - QPointF(2048, 2048);
            const int tz = mapTileZoomFor(zoom, layers.base.maxNativeZoom());
            for (const auto &t : mapVisibleTiles(zoom, tz, topLeft, QSizeF(1920 + 4096, 1080 + 4096)))
                tiles.insertTile(layers.base, t.id, tileImage);
        }
    };

    WorkspaceMapServices services;
    services.tiles = &tiles;
    services.geolocation = std::make_shared<ScriptedGeolocationSource>();
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);

    auto makeMap = [&](WorkspaceRecord workspace, double zoom) {
        WorkspaceMapFields fields;
        fields.workspace = std::move(workspace);
        auto map = std::make_unique<WorkspaceMap>(std::move(fields), nullptr, services);
        map->resize(1920, 1080);
        // A long list is built on the workers: every frame timed must hold it.
        if (!waitForPins(*map)) {
            std::fprintf(stderr, "the pins of a workspace were never shown\n");
            std::exit(1);
        }
        map->moveTo({-33.92, 18.42}, zoom);
        preload(*map);
        return map;
    };
    auto paint = [&](WorkspaceMap &map) {
        QPainter p(&image);
        map.paintMap(p);
    };
    auto settle = [&](WorkspaceMap &map, const MapDisplaySettings &s) {
        map.setDisplaySettings(s);
        QCoreApplication::processEvents();
        paint(map); // sprites, label texts and chips made once
    };
    // A full redraw: a new zoom (as during a zoom gesture) makes the marker
    // layer anew for every frame.
    auto fullFrame = [&](WorkspaceMap &map, double zoom) {
        return [&map, zoom, &paint](int i) {
            map.moveTo({-33.92, 18.42}, zoom + (i % 2 ? 1e-7 : 0.0));
            paint(map);
        };
    };

    MapDisplaySettings plain;
    MapDisplaySettings labels;
    labels.showLabels = true;
    labels.labelMode = QStringLiteral("name_number");
    MapDisplaySettings heat;
    heat.heatmap = true;

    std::printf("preparing...\n");
    std::fflush(stdout);
    auto empty = makeMap(workspaceWith(0, 0), 16);
    auto tenK = makeMap(workspaceWith(10000, 0.02), 16);
    auto tenKLabels = makeMap(workspaceWith(10000, 0.02), 16);
    auto tenKHeat = makeMap(workspaceWith(10000, 0.02), 16);
    auto hundredK = makeMap(workspaceWith(100000, 0.2), 12);
    settle(*tenK, plain);
    settle(*tenKLabels, labels);
    settle(*tenKHeat, heat);
    settle(*hundredK, plain);

    // The first frames: one map handed, in turn, two workspaces of 100,000
    // pins (their home view at zoom 12 shows every pin), as their pins or
    // as the store's marks of them.
    const WorkspaceRecord firstA = workspaceWith(100000, 0.2, QStringLiteral("first_a"), 12);
    const WorkspaceRecord firstB = workspaceWith(100000, 0.2, QStringLiteral("first_b"), 12);
    const std::shared_ptr<const PinMarks> firstMarks[] = {marksOf(firstA), marksOf(firstB)};
    auto firsts = makeMap(firstA, 12);
    settle(*firsts, plain);
    int switches = 0;
    double frameUiStep = 0; // the longest UI-thread step of the last first frame
    auto firstFrame = [&](bool fromMarks) {
        return [&, fromMarks](int) {
            const int which = ++switches % 2;
            WorkspaceMapFields fields = firsts->fields();
            if (fromMarks) {
                WorkspaceRecord::Fields f = (which ? firstB : firstA).fields();
                f.assets.clear();
                fields.workspace = WorkspaceRecord(f);
                fields.pinPreview = firstMarks[which];
            } else {
                fields.workspace = which ? firstB : firstA;
                fields.pinPreview = nullptr;
            }
            double at = uiCpuMs();
            double longest = 0;
            auto step = [&] {
                const double now = uiCpuMs();
                longest = std::max(longest, now - at);
                at = now;
            };
            firsts->setFields(std::move(fields));
            step();
            if (!waitForPins(*firsts)) {
                std::fprintf(stderr, "the pins of a workspace were never shown\n");
                std::exit(1);
            }
            step();
            paint(*firsts);
            step();
            frameUiStep = longest;
        };
    };

    std::vector<Case> cases;
    auto add = [&](const char *name, double target, WorkspaceMap *map, std::function<void(int)> frame,
                   std::function<void()> setUp = {}) -> Case & {
        Case c{name, target, std::move(setUp), std::move(frame)};
        c.map = map;
        cases.push_back(std::move(c));
        return cases.back();
    };
    add("baseline: tiles only", 0, empty.get(), fullFrame(*empty, 16)).pinsExpected = false;
    add("10,000 pins, labels off", 8, tenK.get(), fullFrame(*tenK, 16));
    add("10,000 pins, labels on", 16, tenKLabels.get(), fullFrame(*tenKLabels, 16));
    add("10,000 pins, heat view", 8, tenKHeat.get(), fullFrame(*tenKHeat, 16));
    add("100,000 pins, all visible (zoom 12)", 33, hundredK.get(), fullFrame(*hundredK, 12));
    add("100,000 pins, zoomed in (zoom 17)", 33, hundredK.get(), fullFrame(*hundredK, 17));
    add("100,000 pins, panning by cached layer", 8, hundredK.get(),
        [&](int i) {
            hundredK->moveTo({-33.92 + (i % 10) * 0.0002, 18.42 + (i % 10) * 0.0002}, 12);
            paint(*hundredK);
        },
        [&] {
            // The layer is drawn once for the pan; the frames then move
            // within it.
            hundredK->moveTo({-33.92, 18.42}, 12);
            paint(*hundredK);
            hundredK->moveTo({-33.92, 18.4201}, 12);
            paint(*hundredK);
        });
    add("whole widget with controls, 10,000 pins", 0, tenK.get(), [&](int i) {
        tenK->moveTo({-33.92, 18.42}, 16 + (i % 2 ? 1e-7 : 0.0));
        QPainter p(&image);
        tenK->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    });
    for (const bool fromMarks : {false, true}) {
        Case &c = add(fromMarks ? "100,000 pins, first frame of stored marks" : "100,000 pins, first frame",
                      16, firsts.get(), firstFrame(fromMarks));
        c.targetOnUiThread = true;
        c.framesPerRound = std::max(1, framesPerRound / 3);
    }
    Case hit{"hit test, 100,000 pins (zoom 12)", 1, {},
             [&](int i) {
                 for (int k = 0; k < 20; ++k) {
                     const int j = i * 20 + k;
                     volatile bool found =
                         hundredK->assetAt(QPointF(200 + (j * 37) % 1500, 100 + (j * 53) % 900)).has_value();
                     (void)found;
                 }
             }};

    auto chosen = [&](const Case &c) { return only.isEmpty() || QString::fromUtf8(c.name).contains(only, Qt::CaseInsensitive); };
    const bool firstFramesChosen = std::any_of(cases.begin(), cases.end(),
                                               [&](const Case &c) { return c.targetOnUiThread && chosen(c); });
    // The peers run with what is measured against them.
    auto wanted = [&](const Case &c) {
        const QString name = QString::fromUtf8(c.name);
        return chosen(c) || name.startsWith(QLatin1String("baseline"))
            || (firstFramesChosen && name.contains(QLatin1String("all visible")));
    };
    int mostThreads = processThreads();
    // Rounds interleave the cases so that a busy spell of the machine does
    // not fall on one case only.
    for (int round = 0; round < rounds; ++round) {
        for (Case &c : cases) {
            if (!wanted(c))
                continue;
            if (c.setUp)
                c.setUp();
            c.frame(1); // warm
            const int frames = c.framesPerRound > 0 ? c.framesPerRound : framesPerRound;
            for (int i = 0; i < frames; ++i) {
                QElapsedTimer timer;
                const double cpu = cpuMs();
                const double ui = uiCpuMs();
                timer.start();
                c.frame(i);
                c.times.push_back(timer.nsecsElapsed() / 1e6);
                c.cpuTimes.push_back(cpuMs() - cpu);
                c.uiCpuTimes.push_back(uiCpuMs() - ui);
                if (c.targetOnUiThread)
                    c.uiStepTimes.push_back(frameUiStep);
                // The frame must have shown the pins it was timed for.
                const int drawn = c.map->lastFrameMarkersDrawn();
                c.drawn.push_back(drawn);
                if (c.pinsExpected && drawn <= 0)
                    ++c.framesWithoutPins;
            }
            mostThreads = std::max(mostThreads, processThreads());
            if (!saveDir.isEmpty() && round == rounds - 1) {
                QString file = QString::fromUtf8(c.name).toLower();
                file.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("_"));
                image.save(QDir(saveDir).filePath(file + QStringLiteral(".png")));
            }
        }
        if (hundredK->camera().zoom() != 12)
            hundredK->moveTo({-33.92, 18.42}, 12);
        if (wanted(hit)) {
            for (int i = 0; i < 50; ++i) {
                QElapsedTimer timer;
                timer.start();
                hit.frame(round * 50 + i);
                hit.times.push_back(timer.nsecsElapsed() / 1e6 / 20);
            }
        }
    }

    const double baseline = medianOf(cases.front().times);
    std::printf("\n%d rounds x %d frames per case (first frames: a third); frame time in ms: median, 90th "
                "percentile, fastest; the median processor time of the process (all threads) and of the UI thread;\n"
                "first frames: from the map handed the workspace to its first frame with the pins, held to the "
                "target by the longest UI-thread step (\"ui step\")\n",
                rounds, framesPerRound);
    std::printf("%-42s %8s %8s %8s %8s %8s %8s %9s %8s %7s %-8s %s\n", "case", "median", "p90", "min", "cpu",
                "ui cpu", "ui step", "x base", "+base", "target", "verdict", "markers drawn (median)");
    int missed = 0;
    int withoutPins = 0;
    auto figureOf = [](const Case &c) { return c.targetOnUiThread ? medianOf(c.uiStepTimes) : medianOf(c.times); };
    for (const Case &c : cases) {
        if (c.times.empty())
            continue;
        const double ms = medianOf(c.times);
        const bool isBaseline = &c == &cases.front();
        const bool pinsOk = c.framesWithoutPins == 0;
        const bool met = pinsOk && (c.targetMs <= 0 || figureOf(c) <= c.targetMs);
        if (!isBaseline)
            missed += met ? 0 : 1;
        withoutPins += c.framesWithoutPins;
        char step[16] = "-";
        if (c.targetOnUiThread)
            std::snprintf(step, sizeof step, "%.2f", medianOf(c.uiStepTimes));
        char target[16] = "-";
        if (c.targetMs > 0)
            std::snprintf(target, sizeof target, "%.0f", c.targetMs);
        const char *verdict = !pinsOk ? "NO PINS" : isBaseline || c.targetMs <= 0 ? "" : met ? "met" : "MISSED";
        std::printf("%-42s %8.2f %8.2f %8.2f %8.2f %8.2f %8s %8.2fx %8.2f %7s %-8s %.0f\n", c.name, ms,
                    percentileOf(c.times, 0.9), percentileOf(c.times, 0), medianOf(c.cpuTimes),
                    medianOf(c.uiCpuTimes), step, ms / baseline, ms - baseline, target, verdict, medianOf(c.drawn));
        if (!pinsOk)
            std::printf("  !! %d of %zu timed frames drew no pins\n", c.framesWithoutPins, c.times.size());
    }
    if (!hit.times.empty()) {
        const double ms = medianOf(hit.times);
        const bool met = ms <= hit.targetMs;
        missed += met ? 0 : 1;
        std::printf("%-42s %8.4f %8.4f %8.4f %8s %8s %8s %9s %8s %7.0f %s\n", hit.name, ms,
                    percentileOf(hit.times, 0.9), percentileOf(hit.times, 0), "", "", "", "", "", hit.targetMs,
                    met ? "met" : "MISSED");
    }
    std::printf("every timed frame drew its pins: %s\n", withoutPins ? "NO" : "yes");
    if (QFile load(QStringLiteral("/proc/loadavg")); load.open(QIODevice::ReadOnly))
        std::printf("load average at the end (1, 5, 15 min): %s", load.readAll().constData());
    std::printf("threads in the process: at most %d seen (worker pool %d, Qt's global pool %d)\n", mostThreads,
                workers, QThreadPool::globalInstance()->maxThreadCount());
    std::printf("%s\n", missed ? "some targets missed" : "all targets met");

    const bool targetsApply = workers >= 2;
    const QString threadsText = QStringLiteral("%1 worker thread%2").arg(workers).arg(workers == 1 ? "" : "s");
    const Case *steady = nullptr;
    for (const Case &c : cases)
        if (QString::fromUtf8(c.name).contains(QLatin1String("all visible")))
            steady = &c;
    for (const Case &c : cases) {
        if (c.times.empty() || c.targetMs <= 0)
            continue;
        const bool pinsOk = c.framesWithoutPins == 0;
        const QByteArray what = QStringLiteral("map: %1, %2").arg(QString::fromUtf8(c.name), threadsText).toUtf8();
        QString peer;
        QString note;
        if (c.targetOnUiThread) {
            const double steadyMs = steady && !steady->times.empty() ? medianOf(steady->times) : 0;
            peer = QStringLiteral("frame of shown pins %1 ms").arg(steadyMs, 0, 'f', 1);
            note = QStringLiteral("longest UI-thread step; wall %1 ms (%2x the frame of shown pins), processor "
                                  "%3 ms, UI thread %4 ms in all")
                       .arg(medianOf(c.times), 0, 'f', 1)
                       .arg(steadyMs > 0 ? medianOf(c.times) / steadyMs : 0, 0, 'f', 2)
                       .arg(medianOf(c.cpuTimes), 0, 'f', 1)
                       .arg(medianOf(c.uiCpuTimes), 0, 'f', 1);
        } else {
            peer = QStringLiteral("tiles-only frame %1 ms").arg(baseline, 0, 'f', 1);
            note = QStringLiteral("%1x the tiles-only frame; processor %2 ms, UI thread %3 ms")
                       .arg(medianOf(c.times) / baseline, 0, 'f', 2)
                       .arg(medianOf(c.cpuTimes), 0, 'f', 1)
                       .arg(medianOf(c.uiCpuTimes), 0, 'f', 1);
        }
        if (!targetsApply)
            note += QStringLiteral("; the %1 ms target holds for two threads").arg(c.targetMs);
        note += pinsOk ? QStringLiteral("; every frame drew its pins")
                       : QStringLiteral("; %1 of %2 frames drew no pins").arg(c.framesWithoutPins).arg(c.times.size());
        const QByteArray peerText = peer.toUtf8();
        const QByteArray noteText = note.toUtf8();
        if (pinsOk) {
            ostrel::bench::printFigure(what.constData(), peerText.constData(), figureOf(c), "ms",
                                       targetsApply ? c.targetMs : 0, noteText.constData());
        } else {
            // A frame without its pins timed nothing worth a figure.
            std::printf("RESULT\t%s\t%s\t%.1f ms\t<= %g ms\tMISSED; %s\n", what.constData(), peerText.constData(),
                        figureOf(c), c.targetMs, noteText.constData());
            std::fflush(stdout);
        }
    }
    if (!hit.times.empty()) {
        const QByteArray what = QStringLiteral("map: %1, %2").arg(QString::fromUtf8(hit.name), threadsText).toUtf8();
        ostrel::bench::printFigure(what.constData(), "(ceiling)", medianOf(hit.times), "ms",
                                   targetsApply ? hit.targetMs : 0);
    }
    return withoutPins ? 1 : 0;
}
