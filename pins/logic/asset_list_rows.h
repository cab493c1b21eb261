#pragma once
// The rows of the asset list: one per pin of the workspace, in stored order.
#include <QList>
#include <QString>

namespace ostrel {

class WorkspaceAsset;
class WorkspaceRecord;

struct AssetListRow
{
    QString assetId;
    QString name;
    QString detail;     // "Valve | -33.900000, 18.400000"
    QString photos;     // "1 photos" (always the plural)
    bool issueOpen = false;

    static AssetListRow fromAsset(const WorkspaceAsset &asset);
    static QList<AssetListRow> fromWorkspace(const WorkspaceRecord &workspace);
};

} // namespace ostrel
