#pragma once
// The scope of an asset assessment report: the file or layer names under
// which the workspace's pins are filed, the pins a selection of them takes
// in, and the five preview counts of a scope.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace ostrel {

class WorkspaceAsset;
class WorkspaceRecord;

// The pin's trimmed file names; else its trimmed pin folder; else "No folder".
QStringList assetReportFiles(const WorkspaceAsset &asset);
// Every distinct name of the workspace, sorted by the names in lower case.
QStringList assetReportAllFileNames(const WorkspaceRecord &workspace);
bool assetReportIsEntireWorkspace(const QStringList &allNames, const QSet<QString> &selected);
// All pins for the entire workspace, else those filed under a selected name.
QList<WorkspaceAsset> assetReportScopedAssets(const WorkspaceRecord &workspace, const QSet<QString> &selected);

struct AssetReportPreview
{
    int assets = 0;
    int attention = 0;
    int withNotes = 0;
    int photos = 0;
    int pending = 0;

    static AssetReportPreview of(const QList<WorkspaceAsset> &assets);
};

} // namespace ostrel
