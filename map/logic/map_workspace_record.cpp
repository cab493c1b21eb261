/*
 * Builds the map's view of a stored workspace. It copies over the identity and home view and adds
 * one pin per asset, in asset order. Each pin keeps its asset so that the debug text is read only
 * when a pin number is needed.
 */
#include "map/logic/map_workspace_record.h"

#include "map/logic/map_viewport_memory.h"
#include "workspace/logic/workspace_model.h"

namespace ostrel {

MapPin mapPinFromAsset(const WorkspaceAsset &asset)
{
    // The empty braces leave firestoreDebugJson blank; MapPin::debugJson() reads it from the kept
    // asset instead.
    return {asset.id(), asset.name(), asset.lat(), asset.lng(), asset.issueOpen(), asset.colorHex(), {}, asset};
}

MapWorkspace mapWorkspaceFromRecord(const WorkspaceRecord &workspace)
{
    MapWorkspace map;
    map.id = workspace.id();
    // A missing remote id becomes an empty string, which the viewport key treats as absent.
    map.remoteWorkspaceId = workspace.remoteWorkspaceId().value_or(QString());
    map.home = {workspace.homeLat(), workspace.homeLng()};
    map.homeZoom = workspace.homeZoom();
    map.pins.reserve(workspace.assets().size());
    for (const WorkspaceAsset &asset : workspace.assets())
        map.pins.push_back(mapPinFromAsset(asset));
    return map;
}

QString assetReportWorkspaceViewportKey(const WorkspaceRecord &workspace)
{
    return assetReportWorkspaceViewportKey(workspace.id(), workspace.remoteWorkspaceId().value_or(QString()));
}

} // namespace ostrel
