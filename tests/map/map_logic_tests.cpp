// Tile math, camera limits, tile layers, pin markers, label modes and pin
// numbers, viewport memory and the local steps of the place search.
#include "map/logic/map_camera.h"
#include "map/logic/map_geo.h"
#include "map/logic/map_pin_index.h"
#include "map/logic/map_pin_scene.h"
#include "map/logic/map_tile_disk_cache.h"
#include "map/logic/map_tile_layers.h"
#include "map/logic/map_viewport_memory.h"
#include "map/logic/map_workspace_record.h"
#include "map/logic/pin_markers.h"
#include "map/logic/place_search.h"
#include "workspace/logic/workspace_model.h"
#include "workspace/logic/workspace_store_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ostrel;

// Points are projected onto a unit square: longitude -180..180 spans x 0..1, the latitude limit
// maps to y 0 in the north and 1 in the south.
TEST(MapGeo, ProjectsKnownPointsAndBack)
{
    struct Case { MapLatLng p; double x, y; };
    const Case cases[] = {
        {{0, 0}, 0.5, 0.5},
        {{0, -180}, 0.0, 0.5},
        {{0, 180}, 1.0, 0.5},
        {{kMapMaxLatitude, 0}, 0.5, 0.0},
        {{-kMapMaxLatitude, 0}, 0.5, 1.0},
        {{89.9, 0}, 0.5, 0.0}, // beyond the limit: clamped
    };
    for (const Case &c : cases) {
        const QPointF w = mapLatLngToWorld(c.p);
        EXPECT_NEAR(w.x(), c.x, 1e-9) << c.p.lat << "," << c.p.lng;
        EXPECT_NEAR(w.y(), c.y, 1e-9) << c.p.lat << "," << c.p.lng;
    }
    // Projecting and unprojecting returns the same point to within 1e-9.
    const MapLatLng capeTown{-33.92, 18.42};
    const MapLatLng back = mapWorldToLatLng(mapLatLngToWorld(capeTown));
    EXPECT_NEAR(back.lat, capeTown.lat, 1e-9);
    EXPECT_NEAR(back.lng, capeTown.lng, 1e-9);
}

// The tile zoom is the camera zoom rounded down, capped at the layer's native maximum: 3.99 gives
// 3, and 21.7 with a maximum of 19 gives 19.
TEST(MapGeo, TileZoomNeverExceedsNativeMaximum)
{
    struct Case { double zoom; int maxNative; int expected; };
    const Case cases[] = {{3.0, 19, 3}, {3.99, 19, 3}, {16.5, 19, 16}, {19.0, 19, 19},
                          {21.7, 19, 19}, {22.0, 20, 20}, {20.5, 20, 20}};
    for (const Case &c : cases)
        EXPECT_EQ(mapTileZoomFor(c.zoom, c.maxNative), c.expected) << c.zoom;
}

TEST(MapGeo, VisibleTilesCoverTheViewAndWrapColumns)
{
    // Zoom 3: 8 x 8 tiles of 256 px. A 512 x 256 view whose left edge is at
    // world x = -128 shows columns -1..1 (column -1 fetched as x = 7).
    const auto tiles = mapVisibleTiles(3.0, 3, QPointF(-128, 256), QSizeF(512, 256));
    // Tile row 1 covers y 256..512 at zoom 3, and the view spans x -128..384, which touches
    // columns -1, 0 and 1.
    ASSERT_EQ(tiles.size(), 3);
    EXPECT_EQ(tiles[0].column, -1);
    EXPECT_EQ(tiles[0].id, (MapTileId{3, 7, 1}));
    EXPECT_EQ(tiles[2].id, (MapTileId{3, 1, 1}));
    // Overzoom: camera at 21 draws zoom-19 tiles enlarged four times.
    const auto over = mapVisibleTiles(21.0, 19, QPointF(1024.0 * 1000, 1024.0 * 2000), QSizeF(1024, 1024));
    ASSERT_EQ(over.size(), 1);
    EXPECT_EQ(over[0].id, (MapTileId{19, 1000, 2000}));
    // Rows outside the world are never asked for.
    EXPECT_TRUE(mapVisibleTiles(3.0, 3, QPointF(0, -600), QSizeF(256, 256)).isEmpty());
}

TEST(MapCamera, ZoomIsClampedToThreeAndTwentyTwo)
{
    // A requested zoom of 25 is clamped to 22 at construction.
    MapCamera camera({-33.9, 18.4}, 25);
    EXPECT_EQ(camera.zoom(), 22.0);
    // moveTo reports whether anything changed; 23 clamps to the current 22, so it returns false.
    EXPECT_FALSE(camera.moveTo(camera.center(), 23)); // already at the top
    EXPECT_TRUE(camera.moveTo(camera.center(), 1));
    EXPECT_EQ(camera.zoom(), 3.0);
    // NaN clamps to the lower bound 3.
    EXPECT_EQ(MapCamera::clampZoom(std::numeric_limits<double>::quiet_NaN()), 3.0);
    EXPECT_EQ(MapCamera::clampZoom(16.2), 16.2);
}

TEST(MapCamera, ZoomAroundKeepsTheAnchoredPointAndPanMovesContent)
{
    const QSizeF size(800, 600);
    MapCamera camera({-33.92, 18.42}, 15);
    const QPointF anchor(100, 450);
    const MapLatLng before = camera.toLatLng(anchor, size);
    // zoomAround changes zoom while keeping the geographic point under the anchor at the same
    // screen position.
    ASSERT_TRUE(camera.zoomAround(anchor, size, 16.5));
    const QPointF after = camera.toScreen(before, size);
    EXPECT_NEAR(after.x(), anchor.x(), 1e-6);
    EXPECT_NEAR(after.y(), anchor.y(), 1e-6);

    const MapLatLng underCentre = camera.toLatLng({400, 300}, size);
    // Panning by (50, -20) moves content by that offset: the point under the centre (400, 300)
    // ends at (450, 280).
    camera.panBy({50, -20});
    const QPointF moved = camera.toScreen(underCentre, size);
    EXPECT_NEAR(moved.x(), 450, 1e-6);
    EXPECT_NEAR(moved.y(), 280, 1e-6);
}

TEST(MapTileLayers, StylesUseTheirPathsAndZoomLimits)
{
    // The environment variables replace the tile hosts; the imagery value ends in "/", and the
    // expected addresses show no doubled slash.
    qputenv("OSTREL_STREET_TILE_URL", "https://street.example");
    qputenv("OSTREL_IMAGERY_TILE_URL", "https://imagery.example/");
    qputenv("OSTREL_REFERENCE_TILE_URL", "https://reference.example");
    qputenv("OSTREL_KEYED_SATELLITE_TILE_URL", "https://keyed.example");
    const MapTileId tile{5, 17, 9};
    struct Case { QString style; QString key; QString base; int maxZoom; QString fallback; QString overlay; };
    // Street tiles use z/x/y and imagery uses z/y/x. "smart" with a blank key falls back to
    // imagery at a maximum of 19; with a key it uses the keyed host at 20, with the key
    // percent-encoded and imagery as the fallback. "hybrid" adds a reference overlay.
    const Case cases[] = {
        {"street", "", "https://street.example/5/17/9.png", 19, "", ""},
        {"satellite", "", "https://imagery.example/ArcGIS/rest/services/World_Imagery/MapServer/tile/5/9/17", 19, "", ""},
        {"terrain", "", "https://imagery.example/ArcGIS/rest/services/World_Imagery/MapServer/tile/5/9/17", 19, "", ""},
        {"smart", "  ", "https://imagery.example/ArcGIS/rest/services/World_Imagery/MapServer/tile/5/9/17", 19, "", ""},
        {"smart", "k&y=1", "https://keyed.example/tiles/satellite-v4/5/17/9?key=k%26y%3D1", 20,
         "https://imagery.example/ArcGIS/rest/services/World_Imagery/MapServer/tile/5/9/17", ""},
        {"hybrid", "", "https://imagery.example/ArcGIS/rest/services/World_Imagery/MapServer/tile/5/9/17", 19, "",
         "https://reference.example/ArcGIS/rest/services/Reference/World_Boundaries_and_Places/MapServer/tile/5/9/17"},
    };
    for (const Case &c : cases) {
        const MapStyleLayers layers = mapStyleLayers(c.style, c.key);
        EXPECT_EQ(layers.base.primary.tileUrl(tile).toString(QUrl::FullyEncoded), c.base) << c.style.toStdString();
        EXPECT_EQ(layers.base.maxNativeZoom(), c.maxZoom) << c.style.toStdString();
        EXPECT_EQ(layers.base.fallback ? layers.base.fallback->tileUrl(tile).toString() : QString(), c.fallback);
        EXPECT_EQ(layers.overlay ? layers.overlay->primary.tileUrl(tile).toString() : QString(), c.overlay);
        // The key is never part of a cache key or a redacted address.
        EXPECT_FALSE(mapTileCacheKey(layers.base, tile).contains(QStringLiteral("k&y")));
        EXPECT_FALSE(layers.base.primary.redactedTileUrl(tile).toString().contains(QStringLiteral("key=")));
    }
    EXPECT_FALSE(mapTilerEnabled(QString()));
    EXPECT_TRUE(mapTilerEnabled(QStringLiteral("abc")));
    qunsetenv("OSTREL_STREET_TILE_URL");
    qunsetenv("OSTREL_IMAGERY_TILE_URL");
    qunsetenv("OSTREL_REFERENCE_TILE_URL");
    qunsetenv("OSTREL_KEYED_SATELLITE_TILE_URL");
    // With the variables unset, the user agent is still the fixed application id.
    EXPECT_EQ(mapTileUserAgent(), QByteArray("com.ostrel.manager"));
}

TEST(MapTileDiskCache, CacheAddressDropsOnlyTheKey)
{
    // Only the "key" query item is removed; other items keep their order, and an address without a
    // query is unchanged.
    EXPECT_EQ(MapTileDiskCache::cacheUrl(QUrl("https://k.example/t/1/2/3?key=SECRET")).toString(),
              QStringLiteral("https://k.example/t/1/2/3"));
    EXPECT_EQ(MapTileDiskCache::cacheUrl(QUrl("https://k.example/t?a=1&key=SECRET&b=2")).toString(),
              QStringLiteral("https://k.example/t?a=1&b=2"));
    EXPECT_EQ(MapTileDiskCache::cacheUrl(QUrl("https://k.example/1/2/3.png")).toString(),
              QStringLiteral("https://k.example/1/2/3.png"));
}

TEST(PinMarkers, DrawStepThinsTheHeatView)
{
    struct Case { qsizetype n; bool heat; int step; qsizetype drawn; };
    // In the heat view at most 300 pins are drawn: step = ceil(n / 300) and drawn = ceil(n /
    // step), so 601 gives step 3 and 201 drawn, and 100000 gives step 334 and 300 drawn. Other
    // views draw every pin.
    const Case cases[] = {{0, true, 1, 0},     {300, true, 1, 300}, {301, true, 2, 151},
                          {601, true, 3, 201}, {601, false, 1, 601}, {100000, true, 334, 300}};
    for (const Case &c : cases) {
        EXPECT_EQ(mapPinDrawStep(c.n, c.heat), c.step) << c.n;
        EXPECT_EQ(mapDrawnPinCount(c.n, c.heat), c.drawn) << c.n;
    }
}

TEST(PinMarkers, MarkerColourFromHexOrIssueState)
{
    struct Case { QString hex; bool issue; QColor expected; };
    const QColor orange(0xFF, 0xAB, 0x40), blue(0x4D, 0xA3, 0xFF);
    // Six-digit hex is accepted after trimming and an optional single "#"; the eight-digit
    // "FFFF9800", "##" and a non-hex digit fall back to orange for an open issue and blue
    // otherwise.
    const Case cases[] = {
        {"#4caf50", false, QColor(0x4C, 0xAF, 0x50)}, {"  2196F3  ", true, QColor(0x21, 0x96, 0xF3)},
        {"FFFF9800", true, orange},                   {"FFFF9800", false, blue},
        {"", true, orange},                           {"", false, blue},
        {"##4caf50", false, blue},                    {"#12345g", false, blue},
    };
    for (const Case &c : cases)
        EXPECT_EQ(assetMarkerColor(c.hex, c.issue), c.expected) << c.hex.toStdString();
}

TEST(PinMarkers, MarkerGeometryFollowsSizeHeatAndLabels)
{
    struct Case { double s; bool heat; bool labels; double icon; QSizeF box; bool labelsShown; };
    // Without labels an 18 px icon sits in a 26 px box; labels widen the box by 368 px at both 18
    // and 40. The heat view never shows labels and shrinks the icon (9 to 4.5, 48 to 12).
    const Case cases[] = {
        {18, false, false, 18, {26, 26}, false}, {18, false, true, 18, {386, 32}, true}, {40, false, true, 40, {408, 48}, true},
        {9, true, true, 4.5, {18, 18}, false},   {48, true, false, 12, {56, 56}, false},
    };
    for (const Case &c : cases) {
        const MarkerGeometry g = markerGeometry(c.s, c.heat, c.labels);
        EXPECT_DOUBLE_EQ(g.iconSize, c.icon);
        EXPECT_EQ(g.box, c.box);
        EXPECT_EQ(g.labels, c.labelsShown);
        // Shadow and full opacity appear only outside the heat view; heat icons are drawn at 0.12
        // alpha.
        EXPECT_EQ(g.shadow, !c.heat);
        EXPECT_DOUBLE_EQ(g.iconAlpha, c.heat ? 0.12 : 1.0);
    }
    EXPECT_DOUBLE_EQ(markerGeometry(18, false, true).labelGap, 4.0);
}

TEST(PinMarkers, LabelTextByMode)
{
    const QString dot = QStringLiteral(" \u00B7 ");
    struct Case { QString mode; std::optional<int> number; QString expected; };
    // Number mode without a number, and any unknown mode, show the name; name_number joins number
    // and name with a middle dot.
    const Case cases[] = {
        {"name", 7, "Valve A"},          {"number", 7, "7"},
        {"number", std::nullopt, "Valve A"}, {"name_number", 12, "12" + dot + "Valve A"},
        {"name_number", std::nullopt, "Valve A"}, {"other", 7, "Valve A"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pinLabelText(c.mode, QStringLiteral("Valve A"), c.number), c.expected) << c.mode.toStdString();
}

TEST(PinMarkers, PinNumberFromDebugTextThenName)
{
    struct Case { QString debug; QString name; std::optional<int> expected; };
    // A number from simplifiedValues in the debug text wins: an integer, integer text, or a real
    // truncated (12.7 gives 12). Text "12.7" gives none, as does 1e30. Otherwise the name must
    // read "pin" and a number with space between, in any case; "Pin7" does not count, and unusable
    // debug text falls back to the name.
    const Case cases[] = {
        {"", "Pin 7", 7},
        {"", "  pIn   42 ", 42},
        {"", "Pin7", std::nullopt},
        {"", "Valve A", std::nullopt},
        {R"({"simplifiedValues":{"number":12}})", "Valve A", 12},
        {R"({"simplifiedValues":{"number":"12"}})", "Valve A", 12},
        {R"({"simplifiedValues":{"number":12.7}})", "Valve A", 12},
        {R"({"simplifiedValues":{"number":"12.7"}})", "Valve A", std::nullopt},
        {R"({"simplifiedValues":{"number":true}})", "Pin 3", 3},
        {R"({"simplifiedValues":{}})", "Pin 3", 3},
        {R"({"simplifiedValues":"x"})", "Pin 3", 3},
        {"not json", "Pin 5", 5},
        {R"({"simplifiedValues":{"number":1e30}})", "Valve", std::nullopt},
    };
    for (const Case &c : cases) {
        PinNumberCache cache;
        EXPECT_EQ(cache.numberFor({"id", c.name, 0, 0, false, {}, c.debug}), c.expected)
            << c.debug.toStdString() << " / " << c.name.toStdString();
        // A workspace's pin read from the store, whose text the map reads
        // from its asset only when the number is asked for.
        WorkspaceAsset::Fields f;
        f.id = QStringLiteral("stored");
        f.name = c.name;
        f.firestoreDebugJson = c.debug;
        // The asset goes through the store's row encoding and back, so the number must still be
        // found after a store round trip.
        const QByteArray row = WorkspaceStoreCodec::encodeAsset(WorkspaceAsset(f)).toUtf8();
        // The second argument lists the byte length of each row in the buffer, here one row.
        const auto stored = WorkspaceStoreCodec::decodeAssetRows(row, {row.size()});
        ASSERT_TRUE(stored.has_value());
        PinNumberCache fresh;
        EXPECT_EQ(fresh.numberFor(mapPinFromAsset(stored->first())), c.expected)
            << c.debug.toStdString() << " / " << c.name.toStdString();
    }
}

TEST(PinMarkers, NumberCacheKeepsFirstAnswerUntilCleared)
{
    PinNumberCache cache;
    // Answers are cached by pin id, so the renamed pin keeps 7.
    EXPECT_EQ(cache.numberFor({"p1", "Pin 7"}), 7);
    EXPECT_EQ(cache.numberFor({"p1", "Pin 8"}), 7); // renamed by a refresh: still 7
    EXPECT_EQ(cache.numberFor({"p2", "Valve"}), std::nullopt);
    // A missing number is cached too, so the later name "Pin 2" is not read.
    EXPECT_EQ(cache.numberFor({"p2", "Pin 2"}), std::nullopt); // a cached lack of number
    cache.clear();
    EXPECT_EQ(cache.numberFor({"p1", "Pin 8"}), 8);
}

TEST(PinMarkers, GpsAccuracyRadius)
{
    // The radius is clamped to 12..250 metres; NaN and infinity give 30.
    EXPECT_EQ(gpsAccuracyRadiusMeters(5), 12);
    EXPECT_EQ(gpsAccuracyRadiusMeters(1000), 250);
    EXPECT_EQ(gpsAccuracyRadiusMeters(40), 40);
    EXPECT_EQ(gpsAccuracyRadiusMeters(std::numeric_limits<double>::quiet_NaN()), 30);
    EXPECT_EQ(gpsAccuracyRadiusMeters(std::numeric_limits<double>::infinity()), 30);
}

TEST(MapPinIndex, QueryKeepsListOrderStepAndSkipsInvalidPositions)
{
    QVector<MapPin> pins;
    for (int i = 0; i < 1000; ++i)
        pins.push_back({QString::number(i), {}, -33.9 + (i % 40) * 0.001, 18.4 + (i / 40) * 0.001});
    pins[10].lat = std::numeric_limits<double>::quiet_NaN();
    MapPinIndex index;
    index.setPins(pins);
    QVector<int> all;
    // The unit rectangle covers the whole world, so every pin with a position comes back, in list
    // order.
    index.query(QRectF(0, 0, 1, 1), 1, all);
    EXPECT_EQ(all.size(), 999);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));

    // A small window: exactly the pins whose world point lies inside.
    const QPointF a = mapLatLngToWorld({-33.88, 18.405}), b = mapLatLngToWorld({-33.89, 18.41});
    const QRectF window = QRectF(a, b).normalized();
    QVector<int> some;
    index.query(window, 3, some);
    // The expected count is worked out by brute force over every third pin, the same step as the
    // query.
    int expected = 0;
    for (int i = 0; i < 1000; i += 3)
        expected += index.hasPosition(i) && window.contains(index.world(i)) ? 1 : 0;
    EXPECT_EQ(some.size(), expected);
    EXPECT_GT(expected, 0);
    for (int i : some)
        EXPECT_EQ(i % 3, 0);
}

TEST(MapViewportMemory, KeyPrefersTheLinkedLiveWorkspace)
{
    // A non-blank remote id, trimmed, is the key; otherwise the trimmed local id is used.
    EXPECT_EQ(assetReportWorkspaceViewportKey(" local_1 ", "  AB12CD34  "), QStringLiteral("AB12CD34"));
    EXPECT_EQ(assetReportWorkspaceViewportKey(" local_1 ", "   "), QStringLiteral("local_1"));
    EXPECT_EQ(assetReportWorkspaceViewportKey("local_1", QString()), QStringLiteral("local_1"));

    WorkspaceRecord::Fields f;
    f.id = QStringLiteral("w1");
    f.remoteWorkspaceId = QStringLiteral(" LIVE1 ");
    EXPECT_EQ(assetReportWorkspaceViewportKey(WorkspaceRecord(f)), QStringLiteral("LIVE1"));

    // The memory is shared by every caller, so earlier tests' views are cleared first.
    MapViewportMemory::clearForTests();
    // Until something is remembered, viewFor returns the defaults passed in.
    auto view = MapViewportMemory::viewFor("LIVE1", {1, 2}, 16.2);
    EXPECT_EQ(view.center, (MapLatLng{1, 2}));
    EXPECT_EQ(view.zoom, 16.2);
    MapViewportMemory::remember("LIVE1", {3, 4}, 12);
    view = MapViewportMemory::viewFor("LIVE1", {1, 2}, 16.2);
    EXPECT_EQ(view.center, (MapLatLng{3, 4}));
    EXPECT_EQ(view.zoom, 12);
}

TEST(PlaceSearch, CoordinatesAreReadOnlyInTheirOwnForm)
{
    struct Case { QString text; std::optional<MapLatLng> expected; };
    // Only plain decimals with an optional leading minus are read, separated by a comma, spaces or
    // both; exponents, a bare or trailing point, a plus sign, other separators, non-ASCII digits
    // and out-of-range values give no coordinates.
    const Case cases[] = {
        {"-33.92, 18.42", MapLatLng{-33.92, 18.42}},
        {"-33.92 18.42", MapLatLng{-33.92, 18.42}},
        {"   -33.92 ,   18.42  ", MapLatLng{-33.92, 18.42}},
        {"90,180", MapLatLng{90, 180}},
        {"-90,-180", MapLatLng{-90, -180}},
        {"91, 10", std::nullopt},
        {"10, 180.5", std::nullopt},
        {"1e2, 10", std::nullopt},
        {".5, 10", std::nullopt},
        {"5., 10", std::nullopt},
        {"+5, 10", std::nullopt},
        {"5;10", std::nullopt},
        {"5,,10", std::nullopt},
        {"\u0665, 10", std::nullopt}, // not an ASCII digit
        {"cape town", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseMapCoordinates(c.text), c.expected) << c.text.toStdString();
}

TEST(PlaceSearch, LocalStepsInOrder)
{
    const QVector<SavedPlace> places = {{"royal links golf club", {-33.1, 18.1}},
                                        {"royal links", {-33.2, 18.2}},
                                        {"seaview town", {-34.0, 19.0}}};
    struct Case { QString typed; std::optional<MapLatLng> target; double zoom; QString message; bool local; };
    // Blank text gives a message with no target; coordinates give zoom 17. An exact name match,
    // ignoring case, beats an earlier place containing the text, so "ROYAL Links" finds "royal
    // links", while "Links" takes the first place containing it. Found places use zoom 16.5, and
    // unresolved text gives no local outcome.
    const Case cases[] = {
        {"   ", std::nullopt, 0, "Type a place name or coordinates first.", true},
        {" -33.92, 18.42 ", MapLatLng{-33.92, 18.42}, 17, "Moved to coordinates.", true},
        {"ROYAL Links", MapLatLng{-33.2, 18.2}, 16.5, "Found ROYAL Links.", true},
        {"Links", MapLatLng{-33.1, 18.1}, 16.5, "Found royal links golf club.", true},
        {"seaview", MapLatLng{-34.0, 19.0}, 16.5, "Found seaview town.", true},
        {"91, 10", std::nullopt, 0, "", false},
        {"Somewhere else", std::nullopt, 0, "", false},
    };
    for (const Case &c : cases) {
        const auto outcome = resolvePlaceLocally(c.typed, places);
        ASSERT_EQ(outcome.has_value(), c.local) << c.typed.toStdString();
        if (!outcome)
            continue;
        EXPECT_EQ(outcome->target, c.target) << c.typed.toStdString();
        EXPECT_EQ(outcome->message, c.message);
        if (c.target) {
            EXPECT_EQ(outcome->zoom, c.zoom);
        }
    }
}

TEST(PlaceSearch, BuiltInTableShipsAsDataFile)
{
    const auto &places = builtInSavedPlaces();
    // The built-in table holds eleven places, each with a lower-case name and a valid latitude.
    ASSERT_EQ(places.size(), 11);
    for (const SavedPlace &p : places) {
        EXPECT_EQ(p.name, p.name.toLower());
        EXPECT_TRUE(p.position.lat >= -90 && p.position.lat <= 90);
    }
    // Rows without a name or position are left out.
    EXPECT_EQ(parseSavedPlaces(R"({"places":[{"name":" A ","lat":1,"lng":2},{"name":"b"},{"lat":1,"lng":2}]})").size(),
              1);
    EXPECT_TRUE(parseSavedPlaces("not json").isEmpty());
}

// A long list is read in slices on several threads: every pin, at a slice's
// edge or not, is the one made from its own asset, in list order.
TEST(MapPinScene, ALongListReadInSlicesKeepsEveryPinInItsPlace)
{
    // Sizes sit on and around the slice length so pins at each slice edge are checked.
    for (const qsizetype n : {qsizetype(1), kMapPinSlice - 1, kMapPinSlice, kMapPinSlice + 1, 3 * kMapPinSlice + 17}) {
        SCOPED_TRACE(n);
        QList<WorkspaceAsset> assets;
        for (qsizetype i = 0; i < n; ++i) {
            WorkspaceAsset::Fields f;
            f.id = QStringLiteral("p%1").arg(i);
            f.name = QStringLiteral("Pin %1").arg(i);
            f.lat = -33.9 + double(i % 97) * 0.001;
            f.lng = 18.4 + double(i / 97) * 0.001;
            f.issueOpen = i % 5 == 0;
            // Two pins in three get a colour; the rest leave it empty so the issue colour applies.
            f.colorHex = i % 3 ? QStringLiteral("#%1").arg(i % 0xFFFFFF, 6, 16, QLatin1Char('0')) : QString();
            assets.push_back(WorkspaceAsset(std::move(f)));
        }
        const std::shared_ptr<const MapPinScene> scene = buildMapPinScene(assets);
        ASSERT_EQ(scene->assets.size(), n);
        ASSERT_EQ(scene->index.size(), n);
        for (qsizetype i = 0; i < n; ++i) {
            const MapPin &pin = scene->index.pins()[i];
            const MapPin expected = mapPinFromAsset(assets[i]);
            ASSERT_EQ(pin.id, expected.id) << i;
            ASSERT_EQ(pin.name, expected.name) << i;
            ASSERT_EQ(pin.lat, expected.lat) << i;
            ASSERT_EQ(pin.lng, expected.lng) << i;
            // The index stores each pin's marker colour as computed from its asset.
            ASSERT_EQ(scene->index.colors()[i], assetMarkerColor(expected.colorHex, expected.issueOpen).rgb()) << i;
        }
        // pinOf maps a pin id back to its list index, here the last pin.
        EXPECT_EQ(scene->pinOf(QStringLiteral("p%1").arg(n - 1)), n - 1);
    }
}
