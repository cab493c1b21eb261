/*
 * Keeps the map's centre and zoom and converts between latitude/longitude, world pixels and screen
 * pixels for a view of a given size, with the centre at the middle of the view. Every change goes
 * through moveTo, which normalises the centre and clamps the zoom; panBy and zoomAround first work
 * out the new centre in world coordinates. Two helpers propose moves: one pans a point back inside
 * a margin, and the other frames pins when none of them is visible.
 */
#include "map/logic/map_camera.h"

#include <QRectF>

#include <algorithm>
#include <cmath>

namespace ostrel {

static MapLatLng normalisedCenter(MapLatLng c)
{
    // A non-finite latitude becomes 0, and the latitude is clamped to the map's limit while the
    // longitude is wrapped, so the centre stays on the map.
    return {std::clamp(std::isfinite(c.lat) ? c.lat : 0.0, -kMapMaxLatitude, kMapMaxLatitude),
            mapWrapLongitude(c.lng)};
}

MapCamera::MapCamera(MapLatLng center, double zoom)
    : m_center(normalisedCenter(center))
    , m_zoom(clampZoom(zoom))
{
}

double MapCamera::clampZoom(double zoom)
{
    // A NaN or infinite zoom goes to the minimum instead of through std::clamp, which would pass
    // NaN through.
    if (!std::isfinite(zoom))
        return kMinZoom;
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

bool MapCamera::moveTo(MapLatLng center, double zoom)
{
    const MapLatLng c = normalisedCenter(center);
    const double z = clampZoom(zoom);
    // The comparison uses the normalised values, so a request that equals the current state after
    // clamping reports no change.
    if (c == m_center && z == m_zoom)
        return false;
    m_center = c;
    m_zoom = z;
    return true;
}

QPointF MapCamera::centerWorldPx() const
{
    return mapLatLngToWorld(m_center) * mapWorldSize(m_zoom);
}

QPointF MapCamera::topLeftWorldPx(QSizeF size) const
{
    return centerWorldPx() - QPointF(size.width() / 2.0, size.height() / 2.0);
}

QPointF MapCamera::toScreen(MapLatLng p, QSizeF size) const
{
    return worldToScreen(mapLatLngToWorld(p), size);
}

QPointF MapCamera::worldToScreen(QPointF world, QSizeF size) const
{
    return world * mapWorldSize(m_zoom) - topLeftWorldPx(size);
}

MapLatLng MapCamera::toLatLng(QPointF screen, QSizeF size) const
{
    const QPointF world = (topLeftWorldPx(size) + screen) / mapWorldSize(m_zoom);
    return mapWorldToLatLng(world);
}

bool MapCamera::panBy(QPointF delta)
{
    // The centre moves opposite to the content: dragging 10 px right moves the centre 10 world
    // pixels left.
    const QPointF world = (centerWorldPx() - delta) / mapWorldSize(m_zoom);
    return moveTo(mapWorldToLatLng(world), m_zoom);
}

bool MapCamera::zoomAround(QPointF anchor, QSizeF size, double newZoom)
{
    const double z = clampZoom(newZoom);
    const QPointF anchorWorld = (topLeftWorldPx(size) + anchor) / mapWorldSize(m_zoom);
    const QPointF offset = anchor - QPointF(size.width() / 2.0, size.height() / 2.0);
    // Keeps the geographic point under the anchor at the same screen offset after the zoom. With
    // the anchor at the view centre the offset is zero, and only the zoom changes.
    const QPointF centerWorld = (anchorWorld * mapWorldSize(z) - offset) / mapWorldSize(z);
    return moveTo(mapWorldToLatLng(centerWorld), z);
}

std::optional<QPointF> panBringingInto(QPointF point, const QRectF &area, double margin)
{
    const QRectF inner = area.adjusted(margin, margin, -margin, -margin);
    // Margins wider than half the area make inner invalid, and then no pan is proposed. For
    // example, with a 100x100 area, margin 10 and point (5,50), the result is (45,0), which moves
    // the point to the centre.
    if (!inner.isValid() || inner.contains(point))
        return std::nullopt;
    return area.center() - point;
}

std::optional<MapCamera> mapViewShowingPins(const MapCamera &home, QSizeF size, const QVector<MapLatLng> &pins,
                                            double padding)
{
    if (size.isEmpty())
        return std::nullopt;
    const QRectF view(QPointF(0, 0), size);
    double left = 0, right = 0, top = 0, bottom = 0;
    bool any = false;
    for (const MapLatLng &pin : pins) {
        if (!std::isfinite(pin.lat) || !std::isfinite(pin.lng))
            continue;
        // If any finite pin is already on screen, the view is left as it is.
        if (view.contains(home.toScreen(pin, size)))
            return std::nullopt;
        const QPointF world = mapLatLngToWorld(pin);
        left = any ? std::min(left, world.x()) : world.x();
        right = any ? std::max(right, world.x()) : world.x();
        top = any ? std::min(top, world.y()) : world.y();
        bottom = any ? std::max(bottom, world.y()) : world.y();
        any = true;
    }
    if (!any)
        return std::nullopt;
    // The largest zoom at which the extent fits inside the padded view.
    const double roomW = std::max(1.0, size.width() - 2 * padding);
    const double roomH = std::max(1.0, size.height() - 2 * padding);
    double zoom = home.zoom();
    // The zoom only goes down from the home zoom; pins with no spread in one direction leave that
    // direction's limit out.
    if (right > left)
        zoom = std::min(zoom, std::log2(roomW / ((right - left) * kMapTileSize)));
    if (bottom > top)
        zoom = std::min(zoom, std::log2(roomH / ((bottom - top) * kMapTileSize)));
    // Centred on the middle of the pins' world extent.
    return MapCamera(mapWorldToLatLng(QPointF((left + right) / 2, (top + bottom) / 2)), MapCamera::clampZoom(zoom));
}

} // namespace ostrel
