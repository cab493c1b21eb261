/*
 * Converts between latitude/longitude and normalised Web Mercator world coordinates, folds
 * longitudes, gives ground scale per pixel, and lists the tiles that cover a viewport. Each
 * function is a pure calculation with no shared state. The tile list is built from a camera's
 * world-pixel rectangle, rescaled to the tile zoom's pixel grid and cut into 256-pixel cells.
 */
#include "map/logic/map_geo.h"

#include <algorithm>
#include <numbers>

namespace ostrel {

QPointF mapLatLngToWorld(MapLatLng p)
{
    // A latitude that is not a finite number becomes 0, and every latitude is clamped to the
    // projection limit, so |s| stays below 1 and the logarithm below stays finite.
    const double lat = std::clamp(std::isfinite(p.lat) ? p.lat : 0.0, -kMapMaxLatitude, kMapMaxLatitude);
    const double lng = std::isfinite(p.lng) ? p.lng : 0.0;
    const double x = (lng + 180.0) / 360.0;
    const double s = std::sin(lat * std::numbers::pi / 180.0);
    // Latitude 0 gives s = 0, log(1) = 0 and y = 0.5; the clamped northern limit gives y close to
    // 0.
    const double y = 0.5 - std::log((1.0 + s) / (1.0 - s)) / (4.0 * std::numbers::pi);
    return {x, y};
}

MapLatLng mapWorldToLatLng(QPointF world)
{
    // Only y is clamped; an x outside 0..1 passes through and gives a longitude beyond ±180.
    const double y = std::clamp(world.y(), 0.0, 1.0);
    const double n = std::numbers::pi - 2.0 * std::numbers::pi * y;
    const double lat = 180.0 / std::numbers::pi * std::atan(std::sinh(n));
    return {lat, world.x() * 360.0 - 180.0};
}

double mapWrapLongitude(double lng)
{
    if (!std::isfinite(lng))
        return 0.0;
    if (lng >= -180.0 && lng <= 180.0)
        return lng;
    // Example: 190 gives fmod(370, 360) = 10 and then -170; -190 gives fmod(-10, 360) = -10, then
    // +360 = 350 and then 170.
    double w = std::fmod(lng + 180.0, 360.0);
    if (w < 0)
        w += 360.0;
    return w - 180.0;
}

double mapMetersPerPixel(double lat, double zoom)
{
    constexpr double kEarthCircumference = 40075016.686;
    const double clamped = std::clamp(lat, -kMapMaxLatitude, kMapMaxLatitude);
    return kEarthCircumference * std::cos(clamped * std::numbers::pi / 180.0) / mapWorldSize(zoom);
}

int mapTileZoomFor(double cameraZoom, int maxNativeZoom)
{
    // The 1e-9 nudge makes a zoom such as 4.9999999999, left by floating arithmetic, count as 5.
    const int whole = static_cast<int>(std::floor(cameraZoom + 1e-9));
    return std::clamp(whole, 0, maxNativeZoom);
}

QVector<MapVisibleTile> mapVisibleTiles(double cameraZoom, int tileZoom, QPointF topLeftWorldPx,
                                        QSizeF viewport)
{
    QVector<MapVisibleTile> tiles;
    if (viewport.isEmpty())
        return tiles;
    // Example: camera zoom 5.5 with tile zoom 5 gives scale 2^-0.5 ≈ 0.707, so world pixels shrink
    // onto the coarser tile grid.
    const double scale = std::exp2(tileZoom - cameraZoom); // camera px -> tile-zoom px
    const double left = topLeftWorldPx.x() * scale;
    const double top = topLeftWorldPx.y() * scale;
    const double right = (topLeftWorldPx.x() + viewport.width()) * scale;
    const double bottom = (topLeftWorldPx.y() + viewport.height()) * scale;
    const int count = 1 << tileZoom;
    const int x0 = static_cast<int>(std::floor(left / kMapTileSize));
    // Columns are not clamped, so a viewport across the antimeridian gets columns below 0 or at
    // and above count. Rows are clamped to 0..count-1 because no tiles exist above or below the
    // world.
    const int x1 = static_cast<int>(std::ceil(right / kMapTileSize)) - 1;
    const int y0 = std::max(0, static_cast<int>(std::floor(top / kMapTileSize)));
    const int y1 = std::min(count - 1, static_cast<int>(std::ceil(bottom / kMapTileSize)) - 1);
    for (int y = y0; y <= y1; ++y) {
        for (int column = x0; column <= x1; ++column) {
            // Example with count 4: column -1 gives -1 % 4 = -1 and then 3; column 5 gives 1.
            int x = column % count;
            if (x < 0)
                x += count;
            tiles.push_back({MapTileId{tileZoom, x, y}, column});
        }
    }
    return tiles;
}

} // namespace ostrel
