#include "map/views/map_renderer.h"

#include "map/logic/map_tile_fetcher.h"

#include <QDeadlineTimer>
#include <QPainter>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <utility>

#include <cmath>

namespace ostrel {

namespace {

const QColor kNoTileColor(0xE0, 0xE0, 0xE0);

// Every tile a layer shows in the frame, with where it lands.
template<typename Visit>
void forEachTile(const MapTileLayer &layer, const MapFrame &frame, Visit &&visit)
{
    const int tz = mapTileZoomFor(frame.zoom, layer.maxNativeZoom());
    const double tilePx = kMapTileSize * std::exp2(frame.zoom - tz);
    for (const MapVisibleTile &t : mapVisibleTiles(frame.zoom, tz, frame.topLeft, frame.size)) {
        // Edges rounded once, so that neighbours share them: no seams.
        const double left = std::round(t.column * tilePx - frame.topLeft.x());
        const double top = std::round(t.id.y * tilePx - frame.topLeft.y());
        const double right = std::round((t.column + 1) * tilePx - frame.topLeft.x());
        const double bottom = std::round((t.id.y + 1) * tilePx - frame.topLeft.y());
        visit(t.id, QRectF(left, top, right - left, bottom - top), std::abs(tilePx - kMapTileSize) > 0.01);
    }
}

void collectTileLayer(MapTileFetcher &tiles, const MapTileLayer &layer, const MapFrame &frame, QStringList &wanted,
                      QVector<MapRenderer::TileDraw> &draws)
{
    forEachTile(layer, frame, [&](MapTileId id, const QRectF &target, bool scaled) {
        wanted.push_back(mapTileCacheKey(layer, id));
        if (const QImage *image = tiles.tile(layer, id)) {
            draws.push_back({target, *image, QRectF(image->rect()), scaled});
            return;
        }
        for (int up = 1; up <= 4 && id.z - up >= 0; ++up) {
            const MapTileId parent{id.z - up, id.x >> up, id.y >> up};
            if (const QImage *image = tiles.cachedTile(layer, parent)) {
                const double part = double(image->width()) / (1 << up);
                const QRectF source((id.x - (parent.x << up)) * part, (id.y - (parent.y << up)) * part, part, part);
                draws.push_back({target, *image, source, true});
                break;
            }
        }
    });
}

} // namespace

MapRenderer::MapRenderer(MapTileFetcher *tiles) : m_tiles(tiles) {}

MapRenderer::Plan MapRenderer::plan(const MapFrame &frame)
{
    Plan plan;
    plan.frame = frame;
    if (m_tiles) {
        collectTileLayer(*m_tiles, m_layers.base, frame, plan.wantedTiles, plan.tiles);
        if (m_layers.overlay)
            collectTileLayer(*m_tiles, *m_layers.overlay, frame, plan.wantedTiles, plan.tiles);
    }
    if (m_pins.style().heatmap)
        m_pins.visiblePins(frame, plan.heatPins);
    return plan;
}

void MapRenderer::paintBase(QPainter &p, const Plan &plan, const QRectF &area)
{
    p.fillRect(area, kNoTileColor);
    // At a fractional pixel ratio (an offscreen image) every tile is scaled.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const bool fractional = dpr != std::floor(dpr);
    // Tile edges are never blended with the background: at a fractional
    // ratio that would leave faint seams between neighbours.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const TileDraw &tile : plan.tiles) {
        if (!tile.target.intersects(area))
            continue;
        p.setRenderHint(QPainter::SmoothPixmapTransform, tile.smooth || fractional);
        p.drawImage(tile.target, tile.image, tile.source);
    }
    p.restore();
    // Heat circles, under everything drawn on top of the map.
    if (m_pins.style().heatmap)
        m_pins.paintHeat(p, plan.frame, plan.heatPins, area);
}

void MapRenderer::paint(QPainter &p, const MapFrame &frame)
{
    const Plan framePlan = plan(frame);
    paintBase(p, framePlan, QRectF(QPointF(0, 0), frame.size));
    m_pins.visiblePins(frame, m_visible);
    m_pins.paintMarkers(p, frame, m_visible);
}

MapRenderer::TileCount MapRenderer::countTiles(const MapFrame &frame)
{
    TileCount count;
    if (!m_tiles)
        return count;
    const auto countLayer = [&](const MapTileLayer &layer) {
        forEachTile(layer, frame, [&](MapTileId id, const QRectF &, bool) {
            m_tiles->tile(layer, id); // starts the fetch of a missing tile
            switch (m_tiles->state(layer, id)) {
            case MapTileFetcher::TileState::Ready: ++count.ready; break;
            case MapTileFetcher::TileState::Failed: ++count.failed; break;
            // Missing cannot follow tile(); counted as on its way to be safe.
            case MapTileFetcher::TileState::Loading:
            case MapTileFetcher::TileState::Missing: ++count.loading; break;
            }
        });
    };
    countLayer(m_layers.base);
    if (m_layers.overlay)
        countLayer(*m_layers.overlay);
    return count;
}

namespace {

// One wake-up from either the fetcher or the deadline. The connections
// reach it only through shared state, and their context object goes with
// deleteLater: a second tile signal already queued when the wait ended finds
// nothing to resume instead of a gone awaiter.
struct TileWake
{
    std::coroutine_handle<> waiting;
    void fire()
    {
        if (std::coroutine_handle<> h = std::exchange(waiting, {}))
            h.resume();
    }
};

struct TileWakeAwaiter
{
    std::shared_ptr<TileWake> wake;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { wake->waiting = h; }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<bool> MapRenderer::waitForTiles(MapFrame frame, std::chrono::milliseconds deadline)
{
    const QDeadlineTimer until(deadline);
    for (;;) {
        const TileCount count = countTiles(frame);
        if (count.loading == 0)
            co_return count.failed == 0;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until.remainingTimeAsDuration());
        if (until.hasExpired() || left.count() <= 0)
            co_return false;
        auto wake = std::make_shared<TileWake>();
        auto *context = new QObject;
        // Queued: the wait goes on from the event loop, never from inside the
        // fetcher's emission, so a caller may drop the fetcher once it has
        // its tiles.
        QObject::connect(m_tiles, &MapTileFetcher::tilesChanged, context, [wake] { wake->fire(); },
                         Qt::QueuedConnection);
        QTimer::singleShot(left, context, [wake] { wake->fire(); });
        // Named: GCC 12 destroys a temporary holding a shared_ptr inside a
        // co_await expression twice, which released the wake early.
        TileWakeAwaiter awaiter{wake};
        co_await awaiter;
        context->deleteLater();
    }
}

} // namespace ostrel
