#pragma once
// The one map renderer: for one frame, the tiles of a style's layers (a
// coarser tile in memory stands in until a tile arrives), the heat circles
// and the pin markers, painted with any QPainter -- the map widget's as well
// as one on an offscreen image. It also tells which tiles a frame still
// waits for, so that an offscreen render can wait for exactly those.
#include "map/logic/map_camera.h"
#include "map/logic/map_tile_layers.h"
#include "map/views/map_pin_painter.h"

#include <QImage>
#include <QRectF>
#include <QStringList>
#include <QVector>

#include <qcoro/qcorotask.h>

#include <chrono>

class QPainter;

namespace ostrel {

class MapTileFetcher;

class MapRenderer
{
public:
    // `tiles` is not owned and must outlive the renderer.
    explicit MapRenderer(MapTileFetcher *tiles = nullptr);

    void setTileFetcher(MapTileFetcher *tiles) { m_tiles = tiles; }
    MapTileFetcher *tileFetcher() const { return m_tiles; }
    void setLayers(MapStyleLayers layers) { m_layers = std::move(layers); }
    const MapStyleLayers &layers() const { return m_layers; }
    // The painter of the pins: its owner hands it the pin list and style.
    MapPinPainter &pinPainter() { return m_pins; }

    // One tile draw of a frame: the tile, or until it arrives an enlarged
    // part of a coarser tile in memory.
    struct TileDraw
    {
        QRectF target;
        QImage image;
        QRectF source;
        bool smooth = false;
    };
    // What one frame draws, worked out once and then painted area by area.
    struct Plan
    {
        MapFrame frame;
        QVector<TileDraw> tiles;
        QStringList wantedTiles; // cache keys of every tile the frame shows
        QVector<int> heatPins;   // with the heat view only
    };
    // Starts the fetches of the frame's tiles that are not in memory.
    Plan plan(const MapFrame &frame);
    // The background, the tiles and the heat circles of the plan that touch
    // `area` (the frame's own pixels, its top left at the painter's origin).
    void paintBase(QPainter &p, const Plan &plan, const QRectF &area);
    // The whole frame: base, then the markers of the pins it shows.
    void paint(QPainter &p, const MapFrame &frame);

    struct TileCount
    {
        int ready = 0;
        int loading = 0;
        int failed = 0;
    };
    // The frame's tiles by state, after starting the fetches of missing ones.
    TileCount countTiles(const MapFrame &frame);
    // Waits until none of the frame's tiles is on its way any more, woken by
    // each tile that arrives or fails, or until `deadline` has passed. True
    // when every tile of the frame is in memory.
    QCoro::Task<bool> waitForTiles(MapFrame frame, std::chrono::milliseconds deadline);

private:
    MapTileFetcher *m_tiles = nullptr;
    MapStyleLayers m_layers;
    MapPinPainter m_pins;
    QVector<int> m_visible;
};

} // namespace ostrel
