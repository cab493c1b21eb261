#include "map/logic/map_camera.h"

#include <algorithm>

namespace ostrel {

static MapLatLng normalisedCenter(MapLatLng c)
{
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
    if (!std::isfinite(zoom))
        return kMinZoom;
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

bool MapCamera::moveTo(MapLatLng center, double zoom)
{
    const MapLatLng c = normalisedCenter(center);
    const double z = clampZoom(zoom);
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
    const QPointF world = (centerWorldPx() - delta) / mapWorldSize(m_zoom);
    return moveTo(mapWorldToLatLng(world), m_zoom);
}

bool MapCamera::zoomAround(QPointF anchor, QSizeF size, double newZoom)
{
    const double z = clampZoom(newZoom);
    const QPointF anchorWorld = (topLeftWorldPx(size) + anchor) / mapWorldSize(m_zoom);
    const QPointF offset = anchor - QPointF(size.width() / 2.0, size.height() / 2.0);
    const QPointF centerWorld = (anchorWorld * mapWorldSize(z) - offset) / mapWorldSize(z);
    return moveTo(mapWorldToLatLng(centerWorld), z);
}

} // namespace ostrel
