#pragma once
// The map camera: centre and fractional zoom, no rotation. The zoom is kept
// within the map's limits (3 to 22); the centre is free apart from the
// projection's latitude limit.
#include "map/logic/map_geo.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVector>

#include <optional>

namespace ostrel {

class MapCamera
{
public:
    static constexpr double kMinZoom = 3.0;
    static constexpr double kMaxZoom = 22.0;

    MapCamera() = default;
    MapCamera(MapLatLng center, double zoom);

    static double clampZoom(double zoom);

    MapLatLng center() const { return m_center; }
    double zoom() const { return m_zoom; }

    // Returns false when the camera already was there (a move to the same
    // camera changes nothing).
    bool moveTo(MapLatLng center, double zoom);

    // Screen geometry for a viewport of `size`, the centre in its middle.
    QPointF centerWorldPx() const;
    QPointF topLeftWorldPx(QSizeF size) const;
    QPointF toScreen(MapLatLng p, QSizeF size) const;
    QPointF worldToScreen(QPointF world, QSizeF size) const; // normalised world
    MapLatLng toLatLng(QPointF screen, QSizeF size) const;

    // Moves the map content by `delta` screen pixels (a drag).
    bool panBy(QPointF delta);
    // Changes the zoom keeping the point under `anchor` where it is.
    bool zoomAround(QPointF anchor, QSizeF size, double newZoom);

private:
    MapLatLng m_center;
    double m_zoom = kMinZoom;
};

// A workspace opens on its home view; where that view shows none of its
// pins (their mean can fall between far-apart groups) the pins' extent is
// shown instead, with `padding` pixels around it and no closer than the
// home zoom. None: the home view shows a pin, or there is no pin.
std::optional<MapCamera> mapViewShowingPins(const MapCamera &home, QSizeF size, const QVector<MapLatLng> &pins,
                                            double padding = 48.0);

// The pan (as MapCamera::panBy takes it) that brings the screen point
// `point` to the middle of `area`, when it lies outside `area` shrunk by
// `margin` on every side. None when it is inside already, or when the area
// has no room left after the margin.
std::optional<QPointF> panBringingInto(QPointF point, const QRectF &area, double margin);

// One frame of the map: zoom and the world-pixel rectangle it shows.
struct MapFrame
{
    double zoom = MapCamera::kMinZoom;
    QPointF topLeft; // world pixels at `zoom`
    QSizeF size;

    static MapFrame of(const MapCamera &camera, QSizeF size)
    {
        return {camera.zoom(), camera.topLeftWorldPx(size), size};
    }
    // The world copy (whole turns of longitude) nearest the frame's centre.
    double worldShiftPx() const
    {
        const double world = mapWorldSize(zoom);
        return std::floor((topLeft.x() + size.width() / 2.0) / world) * world;
    }
};

} // namespace ostrel
