/*
 * Turns a map style name into the tile sources to fetch. Each source pairs a configured host with
 * a fixed path pattern, a native zoom limit and an optional key. mapStyleLayers picks a base
 * layer, which may have a fallback source, and may add an overlay layer. tileUrl fills {z}, {x}
 * and {y} from a tile id and appends the key as a query. redactedTileUrl and mapTileCacheKey name
 * the same tile without the key. The "smart" style is only taken when the satellite key is
 * non-blank.
 */
#include "map/logic/map_tile_layers.h"

#include "common/config.h"

namespace ostrel {

namespace {

const char kStreetPath[] = "/{z}/{x}/{y}.png";
// The imagery and reference patterns take {y} before {x}, unlike the street pattern, so each
// source keeps its own order.
const char kImageryPath[] = "/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}";
const char kReferencePath[] =
    "/ArcGIS/rest/services/Reference/World_Boundaries_and_Places/MapServer/tile/{z}/{y}/{x}";
const char kKeyedSatellitePath[] = "/tiles/satellite-v4/{z}/{x}/{y}";

QString baseSetting(const char *name, const char *fallback)
{
    QString value = config::setting(name, fallback);
    // Stripping trailing slashes keeps the join with a path starting with "/" from producing "//":
    // a setting ending in "/tiles//" becomes ".../tiles".
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    return value;
}

MapTileSource streetSource()
{
    return {QStringLiteral("street"), baseSetting("OSTREL_STREET_TILE_URL", "https://tile.openstreetmap.org"),
            QString::fromLatin1(kStreetPath), 19, {}};
}

MapTileSource imagerySource()
{
    return {QStringLiteral("imagery"),
            baseSetting("OSTREL_IMAGERY_TILE_URL", "https://server.arcgisonline.com"),
            QString::fromLatin1(kImageryPath), 19, {}};
}

MapTileSource referenceSource()
{
    return {QStringLiteral("reference"),
            baseSetting("OSTREL_REFERENCE_TILE_URL", "https://server.arcgisonline.com"),
            QString::fromLatin1(kReferencePath), 19, {}};
}

MapTileSource keyedSatelliteSource(const QString &key)
{
    return {QStringLiteral("keyed-satellite"),
            baseSetting("OSTREL_KEYED_SATELLITE_TILE_URL", "https://api.maptiler.com"),
            QString::fromLatin1(kKeyedSatellitePath), 20, key.trimmed()};
}

QString fillTemplate(const QString &pattern, MapTileId tile)
{
    QString path = pattern;
    // Each placeholder is replaced wherever it occurs: tile z=5, x=17, y=11 turns
    // "/{z}/{x}/{y}.png" into "/5/17/11.png".
    path.replace(QLatin1String("{z}"), QString::number(tile.z));
    path.replace(QLatin1String("{x}"), QString::number(tile.x));
    path.replace(QLatin1String("{y}"), QString::number(tile.y));
    return path;
}

} // namespace

QUrl MapTileSource::tileUrl(MapTileId tile) const
{
    QString address = baseUrl + fillTemplate(pathTemplate, tile);
    // None of the patterns holds a query, so "?" starts one; percent-encoding keeps reserved
    // characters in the key from splitting it, e.g. "a b&c" becomes "a%20b%26c".
    if (!key.isEmpty())
        address += QStringLiteral("?key=") + QString::fromLatin1(QUrl::toPercentEncoding(key));
    // StrictMode makes QUrl flag malformed input as invalid instead of silently correcting it.
    return QUrl(address, QUrl::StrictMode);
}

QUrl MapTileSource::redactedTileUrl(MapTileId tile) const
{
    // Same base and filled path as tileUrl, only without the key query.
    return QUrl(baseUrl + fillTemplate(pathTemplate, tile));
}

// A key of only blanks counts as none, matching the trimming in keyedSatelliteSource.
bool mapTilerEnabled(const QString &satelliteKey) { return !satelliteKey.trimmed().isEmpty(); }
bool mapTilerEnabled() { return mapTilerEnabled(config::satelliteTileKey()); }

MapStyleLayers mapStyleLayers(const QString &style, const QString &satelliteKey)
{
    MapStyleLayers layers;
    if (style == QLatin1String("street")) {
        layers.base = {QStringLiteral("street"), streetSource(), std::nullopt};
    } else if (style == QLatin1String("smart") && mapTilerEnabled(satelliteKey)) {
        // With a key, imagery is the fallback for keyed satellite tiles that fail; "smart" without
        // a usable key falls through to the last branch and draws plain imagery.
        layers.base = {QStringLiteral("smart"), keyedSatelliteSource(satelliteKey), imagerySource()};
    } else if (style == QLatin1String("hybrid")) {
        layers.base = {QStringLiteral("imagery"), imagerySource(), std::nullopt};
        // Only "hybrid" gets an overlay, the reference layer drawn over the imagery base.
        layers.overlay = MapTileLayer{QStringLiteral("reference"), referenceSource(), std::nullopt};
    } else {
        // Any other style, including an empty one, draws imagery.
        layers.base = {QStringLiteral("imagery"), imagerySource(), std::nullopt};
    }
    return layers;
}

MapStyleLayers mapStyleLayers(const QString &style)
{
    return mapStyleLayers(style, config::satelliteTileKey());
}

QString mapTileCacheKey(const MapTileLayer &layer, MapTileId tile)
{
    // Layer "imagery" and tile z=5, x=17, y=11 give "imagery/5/17/11"; the layer id is used, not
    // the source id, so a tile fetched from the fallback shares its layer's cache entry.
    return QStringLiteral("%1/%2/%3/%4").arg(layer.id).arg(tile.z).arg(tile.x).arg(tile.y);
}

QByteArray mapTileUserAgent() { return QByteArrayLiteral("com.ostrel.manager"); }

} // namespace ostrel
