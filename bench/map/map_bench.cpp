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
// timed; --threads limits the worker threads (as on a machine with fewer
// cores). The frame targets hold for two worker threads; bench/run runs the
// cases with two threads and again with one, whose figures are shown for
// information.
#include "bench/bench_result.h"
#include "map/logic/map_tile_fetcher.h"
#include "map/logic/map_tile_layers.h"
#include "map/views/workspace_map.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

using namespace ostrel;

namespace {

WorkspaceRecord workspaceWith(int pins, double spreadDegrees)
{
    WorkspaceRecord::Fields f;
    f.id = QStringLiteral("bench");
    f.homeLat = -33.92;
    f.homeLng = 18.42;
    f.homeZoom = 16;
    QRandomGenerator random(42);
    for (int i = 0; i < pins; ++i) {
        WorkspaceAsset::Fields a;
        a.id = QStringLiteral("pin_%1").arg(i);
        a.name = QStringLiteral("Pin %1").arg(i);
        a.lat = f.homeLat + (random.generateDouble() - 0.5) * spreadDegrees;
        a.lng = f.homeLng + (random.generateDouble() - 0.5) * spreadDegrees * 1.6;
        a.colorHex = i % 3 == 0 ? QStringLiteral("#4caf50") : QString();
        a.issueOpen = i % 7 == 0;
        f.assets.push_back(WorkspaceAsset(a));
    }
    return WorkspaceRecord(f);
}

struct Case
{
    const char *name;
    double targetMs; // 0: no target (shown for information)
    std::function<void()> setUp;  // before each round
    std::function<void(int)> frame;
    std::vector<double> times;
    std::vector<double> cpuTimes;
};

// Processor time of the whole process (painting may use Qt's helper
// threads): steadier than the clock on a busy machine.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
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
    int rounds = 5;
    int framesPerRound = 9;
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
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--frames N] [--only TEXT] [--save FOLDER] [--threads N]\n",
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
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
    std::printf("worker threads: %d\n", QThreadPool::globalInstance()->maxThreadCount());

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

    auto makeMap = [&](int pins, double spread, double zoom) {
        WorkspaceMapFields fields;
        fields.workspace = workspaceWith(pins, spread);
        auto map = std::make_unique<WorkspaceMap>(std::move(fields), nullptr, services);
        map->resize(1920, 1080);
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
    auto empty = makeMap(0, 0, 16);
    auto tenK = makeMap(10000, 0.02, 16);
    auto tenKLabels = makeMap(10000, 0.02, 16);
    auto tenKHeat = makeMap(10000, 0.02, 16);
    auto hundredK = makeMap(100000, 0.2, 12);
    settle(*tenK, plain);
    settle(*tenKLabels, labels);
    settle(*tenKHeat, heat);
    settle(*hundredK, plain);

    std::vector<Case> cases;
    cases.push_back({"baseline: tiles only", 0, {}, fullFrame(*empty, 16), {}});
    cases.push_back({"10,000 pins, labels off", 8, {}, fullFrame(*tenK, 16), {}});
    cases.push_back({"10,000 pins, labels on", 16, {}, fullFrame(*tenKLabels, 16), {}});
    cases.push_back({"10,000 pins, heat view", 8, {}, fullFrame(*tenKHeat, 16), {}});
    cases.push_back({"100,000 pins, all visible (zoom 12)", 33, {}, fullFrame(*hundredK, 12), {}});
    cases.push_back({"100,000 pins, zoomed in (zoom 17)", 33, {}, fullFrame(*hundredK, 17), {}});
    cases.push_back({"100,000 pins, panning by cached layer", 8,
                     [&] {
                         // The layer is drawn once for the pan; the frames
                         // then move within it.
                         hundredK->moveTo({-33.92, 18.42}, 12);
                         paint(*hundredK);
                         hundredK->moveTo({-33.92, 18.4201}, 12);
                         paint(*hundredK);
                     },
                     [&](int i) {
                         hundredK->moveTo({-33.92 + (i % 10) * 0.0002, 18.42 + (i % 10) * 0.0002}, 12);
                         paint(*hundredK);
                     },
                     {}});
    cases.push_back({"whole widget with controls, 10,000 pins", 0, {},
                     [&](int i) {
                         tenK->moveTo({-33.92, 18.42}, 16 + (i % 2 ? 1e-7 : 0.0));
                         QPainter p(&image);
                         tenK->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
                     },
                     {}});
    Case hit{"hit test, 100,000 pins (zoom 12)", 1, {},
             [&](int i) {
                 for (int k = 0; k < 20; ++k) {
                     const int j = i * 20 + k;
                     volatile bool found =
                         hundredK->assetAt(QPointF(200 + (j * 37) % 1500, 100 + (j * 53) % 900)).has_value();
                     (void)found;
                 }
             },
             {}};

    auto wanted = [&](const Case &c) {
        return only.isEmpty() || QString::fromUtf8(c.name).contains(only, Qt::CaseInsensitive)
            || QString::fromUtf8(c.name).startsWith(QLatin1String("baseline"));
    };
    // Rounds interleave the cases so that a busy spell of the machine does
    // not fall on one case only.
    for (int round = 0; round < rounds; ++round) {
        for (Case &c : cases) {
            if (!wanted(c))
                continue;
            if (c.setUp)
                c.setUp();
            c.frame(1); // warm
            for (int i = 0; i < framesPerRound; ++i) {
                QElapsedTimer timer;
                const double cpu = cpuMs();
                timer.start();
                c.frame(i);
                c.times.push_back(timer.nsecsElapsed() / 1e6);
                c.cpuTimes.push_back(cpuMs() - cpu);
            }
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
    std::printf("\n%d rounds x %d frames per case; frame time in ms: median, 90th percentile, fastest, and the\n"
                "median processor time (all threads)\n",
                rounds, framesPerRound);
    std::printf("%-42s %9s %9s %9s %9s %10s %9s %8s\n", "case", "median", "p90", "min", "cpu", "x baseline",
                "+baseline", "target");
    int missed = 0;
    for (const Case &c : cases) {
        if (c.times.empty())
            continue;
        const double ms = medianOf(c.times);
        const double p90 = percentileOf(c.times, 0.9);
        if (&c == &cases.front()) {
            std::printf("%-42s %9.2f %9.2f %9.2f %9.2f\n", c.name, ms, p90, percentileOf(c.times, 0),
                        medianOf(c.cpuTimes));
            continue;
        }
        const bool met = c.targetMs <= 0 || ms <= c.targetMs;
        missed += met ? 0 : 1;
        std::printf("%-42s %9.2f %9.2f %9.2f %9.2f %9.2fx %9.2f", c.name, ms, p90, percentileOf(c.times, 0),
                    medianOf(c.cpuTimes), ms / baseline, ms - baseline);
        if (c.targetMs > 0)
            std::printf(" %8.0f  %s\n", c.targetMs, met ? "met" : "MISSED");
        else
            std::printf(" %8s  (information)\n", "-");
    }
    if (!hit.times.empty()) {
        const double ms = medianOf(hit.times);
        const bool met = ms <= hit.targetMs;
        missed += met ? 0 : 1;
        std::printf("%-42s %9.4f %9.4f %9.4f %9s %10s %9s %8.0f  %s\n", hit.name, ms, percentileOf(hit.times, 0.9),
                    percentileOf(hit.times, 0), "", "", "", hit.targetMs, met ? "met" : "MISSED");
    }
    std::printf("%s\n", missed ? "some targets missed" : "all targets met");
    const int workers = QThreadPool::globalInstance()->maxThreadCount();
    const bool targetsApply = workers >= 2;
    for (const Case &c : cases) {
        if (c.times.empty() || c.targetMs <= 0)
            continue;
        const QByteArray what = QStringLiteral("map: %1, %2 worker thread%3")
                                    .arg(QString::fromUtf8(c.name)).arg(workers).arg(workers == 1 ? "" : "s").toUtf8();
        const QByteArray peer = QStringLiteral("tiles-only frame %1 ms").arg(baseline, 0, 'f', 1).toUtf8();
        const QByteArray note = QStringLiteral("%1x the tiles-only frame%2")
                                    .arg(medianOf(c.times) / baseline, 0, 'f', 2)
                                    .arg(targetsApply ? QString()
                                                      : QStringLiteral("; the %1 ms target holds for two threads")
                                                            .arg(c.targetMs))
                                    .toUtf8();
        ostrel::bench::printFigure(what.constData(), peer.constData(), medianOf(c.times), "ms",
                                   targetsApply ? c.targetMs : 0, note.constData());
    }
    if (!hit.times.empty()) {
        const QByteArray what = QStringLiteral("map: %1, %2 worker thread%3")
                                    .arg(QString::fromUtf8(hit.name)).arg(workers).arg(workers == 1 ? "" : "s").toUtf8();
        ostrel::bench::printFigure(what.constData(), "(ceiling)", medianOf(hit.times), "ms",
                                   targetsApply ? hit.targetMs : 0);
    }
    return 0;
}
