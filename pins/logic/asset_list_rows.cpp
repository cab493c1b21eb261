/*
 * Turns a workspace's pins into asset-list rows, one per asset in stored order. Each row carries
 * the type and coordinates as its detail text, the photo count as text and the open-issue flag.
 */
#include "pins/logic/asset_list_rows.h"

#include "workspace/logic/workspace_model.h"

namespace ostrel {

AssetListRow AssetListRow::fromAsset(const WorkspaceAsset &asset)
{
    AssetListRow row;
    row.assetId = asset.id();
    row.name = asset.name();
    // Coordinates are fixed to six decimals, so a latitude of -33.9 reads "-33.900000".
    row.detail = asset.type() + QStringLiteral(" | ") + QString::number(asset.lat(), 'f', 6) + QStringLiteral(", ")
        + QString::number(asset.lng(), 'f', 6);
    // The word is plural for every count, as in "1 photos".
    row.photos = QString::number(asset.photoCount()) + QStringLiteral(" photos");
    row.issueOpen = asset.issueOpen();
    return row;
}

QList<AssetListRow> AssetListRow::fromWorkspace(const WorkspaceRecord &workspace)
{
    QList<AssetListRow> rows;
    rows.reserve(workspace.assets().size());
    for (const WorkspaceAsset &asset : workspace.assets())
        rows.append(fromAsset(asset));
    return rows;
}

} // namespace ostrel
