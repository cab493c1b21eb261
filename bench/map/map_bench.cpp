// Offscreen frames of a 1920 x 1080 workspace map with its tiles in memory,
// each case against a baseline frame (tiles only) measured in the same run,
// and the time of a click's hit test.
#include "map/logic/map_tile_fetcher.h"
#include "map/logic/map_tile_layers.h"
#include "map/views/workspace_map.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <functional>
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

// Median of `runs` calls in milliseconds.
double median(int runs, const std::function<void(int)> &frame)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        frame(i);
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Tiles come from memory only; no address is ever contacted.
    qputenv("OSTREL_IMAGERY_TILE_URL", "http://tiles.invalid");
    QApplication app(argc, argv);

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
    ScriptedGeolocationSource gps;
    services.geolocation = &gps;
    QImage frame(1920, 1080, QImage::Format_ARGB32_Premultiplied);

    auto makeMap = [&](int pins, double spread, double zoom) {
        WorkspaceMapFields fields;
        fields.workspace = workspaceWith(pins, spread);
        auto map = std::make_unique<WorkspaceMap>(std::move(fields), nullptr, services);
        map->resize(1920, 1080);
        map->moveTo({-33.92, 18.42}, zoom);
        preload(*map);
        return map;
    };
    auto render = [&](WorkspaceMap &map) {
        QPainter p(&frame);
        map.render(&p, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    };
    auto settle = [&](WorkspaceMap &map, MapDisplaySettings s) {
        map.setDisplaySettings(s);
        QCoreApplication::processEvents();
    };
    // A full redraw: the marker layer is made anew for every frame.
    auto fullFrames = [&](WorkspaceMap &map, double zoom) {
        return median(15, [&](int i) {
            map.moveTo({-33.92, 18.42}, zoom + (i % 2 ? 1e-7 : 0.0));
            render(map);
        });
    };
    auto print = [](const char *name, double ms, double baseline, double target) {
        std::printf("%-44s %8.2f ms  %6.2fx baseline  (target %.0f ms)\n", name, ms, ms / baseline, target);
    };

    MapDisplaySettings plain;
    auto empty = makeMap(0, 0, 16);
    const double baseline = fullFrames(*empty, 16);
    std::printf("%-44s %8.2f ms\n", "baseline: tiles only", baseline);

    auto tenK = makeMap(10000, 0.02, 16);
    settle(*tenK, plain);
    print("10,000 pins, labels off", fullFrames(*tenK, 16), baseline, 8);
    MapDisplaySettings labels;
    labels.showLabels = true;
    labels.labelMode = QStringLiteral("name_number");
    settle(*tenK, labels);
    render(*tenK); // label chips made once
    print("10,000 pins, labels on", fullFrames(*tenK, 16), baseline, 16);
    MapDisplaySettings heat;
    heat.heatmap = true;
    settle(*tenK, heat);
    print("10,000 pins, heat view", fullFrames(*tenK, 16), baseline, 8);

    auto hundredK = makeMap(100000, 0.2, 12);
    print("100,000 pins, all visible (zoom 12)", fullFrames(*hundredK, 12), baseline, 33);
    hundredK->moveTo({-33.92, 18.42}, 17);
    print("100,000 pins, zoomed in (zoom 17)", fullFrames(*hundredK, 17), baseline, 33);
    hundredK->moveTo({-33.92, 18.42}, 12);
    render(*hundredK);
    const double pan = median(30, [&](int i) {
        hundredK->moveTo({-33.92 + (i % 10) * 0.0002, 18.42 + (i % 10) * 0.0002}, 12);
        render(*hundredK);
    });
    print("100,000 pins, panning by cached layer", pan, baseline, 8);

    const double hit = median(200, [&](int i) {
        volatile bool found = hundredK->assetAt(QPointF(200 + (i * 37) % 1500, 100 + (i * 53) % 900)).has_value();
        (void)found;
    });
    std::printf("%-44s %8.4f ms  (target 1 ms)\n", "hit test, 100,000 pins", hit);
    return 0;
}
