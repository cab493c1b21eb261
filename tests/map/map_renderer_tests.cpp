// The map widget and an offscreen image draw through the one renderer: for
// the same camera, tiles, pins and display settings the widget's map and
// the renderer's image agree pixel for pixel (inside the widget's rounded
// box and border).
#include "map/logic/map_pin_index.h"
#include "map/logic/map_tile_fetcher.h"
#include "map/logic/map_tile_layers.h"
#include "map/logic/map_viewport_memory.h"
#include "map/logic/map_workspace_record.h"
#include "map/views/map_renderer.h"
#include "map/views/workspace_map.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace ostrel;

namespace {

// Builds a pin whose id also serves as its name. The three pins below give their colour with a
// '#', without one, and not at all.
WorkspaceAsset pinAt(const QString &id, double lat, double lng, const QString &color)
{
    WorkspaceAsset::Fields f;
    f.id = id;
    f.name = id;
    f.lat = lat;
    f.lng = lng;
    f.colorHex = color;
    return WorkspaceAsset(f);
}

// Every tile of the frame in memory: base tiles each in its own colour, so a
// tile in the wrong place shows; overlay tiles clear but for one corner.
void fillTiles(MapTileFetcher &tiles, const MapStyleLayers &layers, const MapFrame &frame)
{
    // Each layer gets tiles at the zoom mapTileZoomFor picks for it from its own maximum native
    // zoom. The tiles are stored under the same ids mapVisibleTiles yields for the frame, so
    // neither painter needs anything that is not in memory.
    const auto fill = [&](const MapTileLayer &layer, bool overlay) {
        const int tz = mapTileZoomFor(frame.zoom, layer.maxNativeZoom());
        for (const MapVisibleTile &t : mapVisibleTiles(frame.zoom, tz, frame.topLeft, frame.size)) {
            QImage image(kMapTileSize, kMapTileSize, QImage::Format_ARGB32_Premultiplied);
            if (overlay) {
                image.fill(Qt::transparent);
                // An opaque white 40x40 square in the top-left corner, with the rest transparent,
                // so a shifted or missing overlay tile moves or loses a visible square.
                QPainter(&image).fillRect(0, 0, 40, 40, Qt::white);
            } else {
                // The colour comes from the tile's column and row, so neighbours differ. For
                // example, x=3, y=5 gives (111, 455 % 256 = 199, 120).
                image.fill(QColor((t.id.x * 37) % 256, (t.id.y * 91) % 256, 120));
            }
            tiles.insertTile(layer, t.id, image);
        }
    };
    // The base layer goes in first; an overlay is filled only for styles that have one (here,
    // hybrid).
    fill(layers.base, false);
    if (layers.overlay)
        fill(*layers.overlay, true);
}

// name becomes the test's suffix; display is handed to the widget and copied into the renderer's
// pin style.
struct DisplayCase
{
    const char *name;
    MapDisplaySettings display;
};

class RendererMatchesTheMap : public ::testing::TestWithParam<DisplayCase>
{
protected:
    void SetUp() override
    {
        // Nothing may come from the network: every tile is put in memory.
        qputenv("OSTREL_IMAGERY_TILE_URL", "http://tiles.invalid");
        qputenv("OSTREL_REFERENCE_TILE_URL", "http://tiles.invalid");
        qputenv("OSTREL_STREET_TILE_URL", "http://tiles.invalid");
        // Without this, a viewport remembered by an earlier test could replace the workspace's
        // home camera.
        MapViewportMemory::clearForTests();
    }
    void TearDown() override
    {
        qunsetenv("OSTREL_IMAGERY_TILE_URL");
        qunsetenv("OSTREL_REFERENCE_TILE_URL");
        qunsetenv("OSTREL_STREET_TILE_URL");
    }
    // Gives each test its own tile cache directory, removed with the fixture.
    QTemporaryDir cacheDir;
};

TEST_P(RendererMatchesTheMap, ForTheSameFrame)
{
    const DisplayCase &c = GetParam();
    MapTileFetcher tiles(nullptr, cacheDir.path());
    const QList<WorkspaceAsset> assets{pinAt(QStringLiteral("Pin 1"), -33.920, 18.420, QStringLiteral("#FF0000")),
                                       pinAt(QStringLiteral("Pin 2"), -33.921, 18.421, QStringLiteral("00AA00")),
                                       pinAt(QStringLiteral("Pin 3"), -33.919, 18.4185, QString())};
    WorkspaceRecord::Fields f;
    f.id = QStringLiteral("w");
    f.homeLat = -33.92;
    f.homeLng = 18.42;
    f.homeZoom = 16.4;
    f.assets = assets;
    WorkspaceMapFields fields;
    fields.workspace = WorkspaceRecord(f);
    WorkspaceMapServices services;
    services.tiles = &tiles;
    WorkspaceMap map(fields, nullptr, services);
    map.resize(480, 320);
    map.setDisplaySettings(c.display);
    // Display settings apply later, not within the call, so the test waits until style, heatmap
    // and labels all read back before it takes the camera and paints.
    ASSERT_TRUE(test::waitUntil([&] { return map.displaySettings().mapStyle == c.display.mapStyle
                                              && map.displaySettings().heatmap == c.display.heatmap
                                              && map.displaySettings().showLabels == c.display.showLabels; }));

    // Both images are drawn from this one frame, built from the widget's own camera and size.
    // Tiles are filled only after the style is applied, because the layers depend on it.
    const MapFrame frame = MapFrame::of(map.camera(), QSizeF(map.size()));
    const MapStyleLayers layers = mapStyleLayers(c.display.mapStyle);
    fillTiles(tiles, layers, frame);

    QImage live(map.size(), QImage::Format_ARGB32_Premultiplied);
    // Both images start black, so areas neither painter covers compare equal.
    live.fill(Qt::black);
    {
        QPainter p(&live);
        map.paintMap(p);
    }

    // The renderer gets its own index and number cache, built from the same assets. Its style is
    // copied from the widget's fields, so any difference comes from drawing, not from input.
    MapPinIndex index;
    QVector<MapPin> pins;
    for (const WorkspaceAsset &a : assets)
        pins.push_back(mapPinFromAsset(a));
    index.setPins(pins);
    PinNumberCache numbers;
    MapRenderer renderer(&tiles);
    renderer.setLayers(layers);
    MapPinStyle style;
    style.pinSize = fields.pinSize;
    style.heatmap = c.display.heatmap;
    style.showLabels = c.display.showLabels;
    style.labelMode = c.display.labelMode;
    style.panel = fields.colors.panel;
    style.border = fields.colors.border;
    style.text = fields.colors.text;
    renderer.pinPainter().setStyle(style);
    renderer.pinPainter().setPins(&index, &numbers);
    QImage offscreen(map.size(), QImage::Format_ARGB32_Premultiplied);
    offscreen.fill(Qt::black);
    {
        QPainter p(&offscreen);
        // paintMap receives a painter without this hint, so the match holds only if the widget
        // sets antialiasing itself.
        p.setRenderHint(QPainter::Antialiasing);
        renderer.paint(p, frame);
    }

    // Away from the rounded corners and the border line. The widget lays its
    // markers on a layer of their own first: translucent label chips may
    // round one colour step apart.
    const QRect inside = live.rect().adjusted(24, 24, -24, -24);
    // worst is the largest red, green or blue difference over the compared area; alpha is not
    // compared.
    int worst = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb a = live.pixel(x, y), b = offscreen.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    // Exact equality is required unless labels are shown.
    EXPECT_LE(worst, c.display.showLabels ? 1 : 0);
    // The pins are there: red on the first pin's marker.
    if (!c.display.heatmap && !c.display.showLabels) {
        // Runs only in the satellite case. It searches a 7-wide, 11-tall window, mostly above the
        // pin's point, for a pixel of pin 1's #FF0000.
        const QPointF first = map.camera().toScreen({-33.920, 18.420}, QSizeF(map.size()));
        bool red = false;
        for (int dy = -8; dy <= 2 && !red; ++dy)
            for (int dx = -3; dx <= 3 && !red; ++dx) {
                const QColor px = offscreen.pixelColor(first.toPoint() + QPoint(dx, dy));
                red = px.red() > 200 && px.green() < 60 && px.blue() < 60;
            }
        EXPECT_TRUE(red);
    }
}

// Each case's fields, in order: map style, heatmap, labels, label mode.
INSTANTIATE_TEST_SUITE_P(
    Display, RendererMatchesTheMap,
    ::testing::Values(DisplayCase{"satellite", {QStringLiteral("satellite"), false, false, QStringLiteral("name")}},
                      DisplayCase{"hybridWithHeat", {QStringLiteral("hybrid"), true, false, QStringLiteral("name")}},
                      DisplayCase{"labels", {QStringLiteral("street"), false, true, QStringLiteral("name")}}),
    [](const ::testing::TestParamInfo<DisplayCase> &info) { return std::string(info.param.name); });

} // namespace
