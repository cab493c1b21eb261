#pragma once
// Web Mercator geometry shared by the map, its tile layers and its pins.
// World coordinates are normalised: x from 0 (180 W) to 1 (180 E), y from 0
// (85.05 N) to 1 (85.05 S); multiply by mapWorldSize(zoom) for pixels.
#include <QPointF>
#include <QSizeF>
#include <QVector>

#include <cmath>

namespace ostrel {

inline constexpr int kMapTileSize = 256;
inline constexpr double kMapMaxLatitude = 85.05112877980659;

struct MapLatLng
{
    double lat = 0.0;
    double lng = 0.0;
    friend bool operator==(const MapLatLng &, const MapLatLng &) = default;
};

struct MapTileId
{
    int z = 0;
    int x = 0;
    int y = 0;
    friend bool operator==(const MapTileId &, const MapTileId &) = default;
};

// Side of the whole world in pixels at `zoom` (fractional zooms allowed).
inline double mapWorldSize(double zoom) { return kMapTileSize * std::exp2(zoom); }

// Latitudes beyond the projection's limit are clamped; longitudes are not
// wrapped, so x may leave 0..1 for points east or west of the antimeridian.
QPointF mapLatLngToWorld(MapLatLng p);
MapLatLng mapWorldToLatLng(QPointF world);

// Longitude folded into -180..180.
double mapWrapLongitude(double lng);

// Ground metres covered by one screen pixel at this latitude and zoom.
double mapMetersPerPixel(double lat, double zoom);

// The tile zoom drawn for a camera zoom: the whole part, never above the
// layer's native maximum (beyond it the tiles of that zoom are enlarged).
int mapTileZoomFor(double cameraZoom, int maxNativeZoom);

// One tile to draw: `id` is the tile to fetch (x folded into 0..2^z-1) and
// `column` the unwrapped column that says where it is drawn.
struct MapVisibleTile
{
    MapTileId id;
    int column = 0;
};

// Tiles of zoom `tileZoom` that cover a rectangle of world pixels given at
// camera zoom `cameraZoom`.
QVector<MapVisibleTile> mapVisibleTiles(double cameraZoom, int tileZoom, QPointF topLeftWorldPx,
                                        QSizeF viewport);

} // namespace ostrel
