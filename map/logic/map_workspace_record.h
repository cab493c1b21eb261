#pragma once
// The map's view of a stored workspace.
#include "map/logic/map_workspace.h"

namespace ostrel {

class WorkspaceRecord;
class WorkspaceAsset;

MapPin mapPinFromAsset(const WorkspaceAsset &asset);
MapWorkspace mapWorkspaceFromRecord(const WorkspaceRecord &workspace);
// `_assetReportWorkspaceViewportKey` of a stored workspace.
QString assetReportWorkspaceViewportKey(const WorkspaceRecord &workspace);

} // namespace ostrel
