/*
 * Keeps the last map centre and zoom of each workspace in two process-wide hash tables under a
 * viewport key. A later reader can then restore that view or fall back to the workspace's home.
 * remember writes both tables together, lastCenter and lastZoom read them separately, and viewFor
 * fills each missing value from the home view. The key prefers the trimmed remote workspace id
 * over the local one.
 */
#include "map/logic/map_viewport_memory.h"

namespace ostrel {

QString assetReportWorkspaceViewportKey(const QString &workspaceId, const QString &remoteWorkspaceId)
{
    const QString remote = remoteWorkspaceId.trimmed();
    return remote.isEmpty() ? workspaceId.trimmed() : remote;
}

// `_assetReportLastMapCenterByWorkspace` and `_assetReportLastMapZoomByWorkspace`.
QHash<QString, MapLatLng> &MapViewportMemory::centers()
{
    // A function-local static is created on first use and shared by every caller for the rest of
    // the process.
    static QHash<QString, MapLatLng> map;
    return map;
}

QHash<QString, double> &MapViewportMemory::zooms()
{
    static QHash<QString, double> map;
    return map;
}

void MapViewportMemory::remember(const QString &viewportKey, MapLatLng center, double zoom)
{
    // Inserting an existing key replaces its earlier value.
    centers().insert(viewportKey, center);
    zooms().insert(viewportKey, zoom);
}

std::optional<MapLatLng> MapViewportMemory::lastCenter(const QString &viewportKey)
{
    const auto it = centers().constFind(viewportKey);
    return it == centers().constEnd() ? std::nullopt : std::optional<MapLatLng>(*it);
}

std::optional<double> MapViewportMemory::lastZoom(const QString &viewportKey)
{
    const auto it = zooms().constFind(viewportKey);
    return it == zooms().constEnd() ? std::nullopt : std::optional<double>(*it);
}

MapViewportMemory::View MapViewportMemory::viewFor(const QString &viewportKey, MapLatLng home, double homeZoom)
{
    // Centre and zoom fall back independently, each to its own home value.
    return {lastCenter(viewportKey).value_or(home), lastZoom(viewportKey).value_or(homeZoom)};
}

void MapViewportMemory::clearForTests()
{
    centers().clear();
    zooms().clear();
}

} // namespace ostrel

#include "map/logic/map_workspace.h"

QString ostrel::MapWorkspace::viewportKey() const
{
    return assetReportWorkspaceViewportKey(id, remoteWorkspaceId);
}
