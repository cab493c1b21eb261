// The end of the map's pin builds, which run on the worker pool, and the
// map's lifetime on the UI thread. A test program of its own: it holds the
// calls Qt queues from other threads (queued_call_hook.h).
#include "common/worker_pool.h"
#include "map/logic/map_tile_fetcher.h"
#include "map/views/workspace_map.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

#include "queued_call_hook.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

WorkspaceRecord workspaceOf(int pins)
{
    QList<WorkspaceAsset> assets;
    for (int i = 0; i < pins; ++i) {
        WorkspaceAsset::Fields f;
        f.id = QString::number(i);
        f.name = QStringLiteral("Pin %1").arg(i);
        f.lat = -33.92 + i * 0.0001;
        f.lng = 18.42;
        assets << WorkspaceAsset(f);
    }
    WorkspaceRecord::Fields w;
    w.id = QStringLiteral("w1");
    w.homeLat = -33.92;
    w.homeLng = 18.42;
    w.homeZoom = 16.0;
    w.assets = std::move(assets);
    return WorkspaceRecord(w);
}

} // namespace

// The pins are indexed, and the first frame of them prepared, on worker
// threads while the UI thread may be deleting the map: those threads hand
// their results over without touching the map (a call queued on the map
// itself reads the map's memory, freed or not).
TEST(WorkspaceMapBuildEnd, TheWorkersBuildingThePinsNeverReachForTheMap)
{
    const struct ReleaseAtEnd {
        ~ReleaseAtEnd() { QueuedCallHook::instance().release(); }
    } releaseAtEnd;
    // Tiles from an address that is refused at once: no network here.
    qputenv("OSTREL_STREET_TILE_URL", "http://tiles.invalid");
    qputenv("OSTREL_IMAGERY_TILE_URL", "http://tiles.invalid");
    qputenv("OSTREL_REFERENCE_TILE_URL", "http://tiles.invalid");
    QTemporaryDir cacheDir;
    MapTileFetcher tiles(nullptr, cacheDir.path());
    WorkspaceMapServices services;
    services.tiles = &tiles;
    services.pinsIndexedInPlace = 0;
    WorkspaceMapFields fields;
    fields.workspace = workspaceOf(0);
    auto map = std::make_unique<WorkspaceMap>(fields, nullptr, services);
    map->resize(800, 600);
    map->show();
    ASSERT_TRUE(waitUntil([&] { return !map->pinsLoading(); }));

    QueuedCallHook::instance().watch(map.get());
    fields = map->fields();
    fields.workspace = workspaceOf(40);
    map->setFields(fields);
    ASSERT_TRUE(waitUntil(
        [&] { return QueuedCallHook::instance().reached() || (!map->pinsLoading() && map->shownPinCount() == 40); }));
    EXPECT_FALSE(QueuedCallHook::instance().reached()) << "a worker made a call on the map";
    QueuedCallHook::instance().release();
    ASSERT_TRUE(waitUntil([&] { return !map->pinsLoading() && map->shownPinCount() == 40; }));
    map.reset();
    ASSERT_TRUE(waitUntil([] { return workerPool()->activeThreadCount() == 0; }));
    qunsetenv("OSTREL_STREET_TILE_URL");
    qunsetenv("OSTREL_IMAGERY_TILE_URL");
    qunsetenv("OSTREL_REFERENCE_TILE_URL");
}
