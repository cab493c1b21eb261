#pragma once
// The raster tile layers of each map style. Service hosts are settings
// (OSTREL_STREET_TILE_URL, OSTREL_IMAGERY_TILE_URL, OSTREL_REFERENCE_TILE_URL,
// OSTREL_KEYED_SATELLITE_TILE_URL); the paths are fixed per service. The key
// of the keyed satellite service is only ever put into the request address:
// never into a layer id, a cache key or a text meant for people.
#include "map/logic/map_geo.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace ostrel {

struct MapTileSource
{
    QString id;           // stable name of the service, used in cache keys
    QString baseUrl;      // scheme and host (and optional prefix), no trailing "/"
    QString pathTemplate; // with {z}, {x} and {y}
    int maxNativeZoom = 19;
    QString key;          // appended to the address only, percent-encoded

    QUrl tileUrl(MapTileId tile) const;
    // The request address with the key left out: for logs and cache keys.
    QUrl redactedTileUrl(MapTileId tile) const;
};

struct MapTileLayer
{
    QString id;        // the in-memory cache key prefix
    MapTileSource primary;
    std::optional<MapTileSource> fallback; // fetched when a primary tile fails
    int maxNativeZoom() const { return primary.maxNativeZoom; }
};

struct MapStyleLayers
{
    MapTileLayer base;
    std::optional<MapTileLayer> overlay;
};

// Accepted style values; any other value draws as "satellite".
MapStyleLayers mapStyleLayers(const QString &style, const QString &satelliteKey);
// The layers with the configured hosts and the program's key setting.
MapStyleLayers mapStyleLayers(const QString &style);

// True when the keyed satellite service can be used (a non-blank key).
bool mapTilerEnabled(const QString &satelliteKey);
bool mapTilerEnabled();

// Key of a tile in the in-memory cache: layer id and tile, never a key.
QString mapTileCacheKey(const MapTileLayer &layer, MapTileId tile);

// The "User-Agent" of tile requests.
QByteArray mapTileUserAgent();

} // namespace ostrel
