/*
 * Works out which pins an asset report covers. Each pin is filed under its trimmed file names, or
 * failing those its trimmed pin folder, and the workspace-wide list of those names is what the
 * user selects from. assetReportScopedAssets takes in every pin when the selection is as large as
 * that list, else only pins filed under a selected name. AssetReportPreview then tallies five
 * counts over the chosen pins from their pin details and audit photo integrity.
 */
#include "reporting/logic/asset_report_scope.h"

#include "pins/logic/pin_details.h"
#include "workspace/logic/photo_identity.h"
#include "workspace/logic/workspace_model.h"

#include <algorithm>

namespace ostrel {

namespace {

// Blank and whitespace-only names are dropped, so a pin whose names are all blank counts as having
// none.
QStringList trimmedFileNames(const WorkspaceAsset &asset)
{
    QStringList out;
    for (const QString &name : asset.fileNames()) {
        const QString t = name.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

} // namespace

// A pin with neither file names nor folder is filed under "No folder", a name
// assetReportAllFileNames never adds.
QStringList assetReportFiles(const WorkspaceAsset &asset)
{
    QStringList names = trimmedFileNames(asset);
    if (!names.isEmpty())
        return names;
    const QString folder = OstrelPinDetails::fromAsset(asset).folder.trimmed();
    if (!folder.isEmpty())
        return {folder};
    return {QStringLiteral("No folder")};
}

// The set keeps each name's first appearance only, so the stable sort then orders case-insensitive
// ties by the order they were first met.
QStringList assetReportAllFileNames(const WorkspaceRecord &workspace)
{
    QSet<QString> seen;
    QStringList names;
    auto add = [&](const QString &name) {
        if (!seen.contains(name)) {
            seen.insert(name);
            names << name;
        }
    };
    for (const WorkspaceAsset &asset : workspace.assets()) {
        const QStringList files = trimmedFileNames(asset);
        if (!files.isEmpty()) {
            for (const QString &f : files)
                add(f);
            continue;
        }
        const QString folder = OstrelPinDetails::fromAsset(asset).folder.trimmed();
        if (!folder.isEmpty())
            add(folder);
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
    return names;
}

// Only the counts are compared: an empty workspace, or a selection with as many names as the list,
// means every pin.
bool assetReportIsEntireWorkspace(const QStringList &allNames, const QSet<QString> &selected)
{
    return allNames.isEmpty() || selected.size() == allNames.size();
}

QList<WorkspaceAsset> assetReportScopedAssets(const WorkspaceRecord &workspace, const QSet<QString> &selected)
{
    // A pin is taken in as soon as any one of its names is selected; pins filed under "No folder"
    // need that name in the selection.
    if (assetReportIsEntireWorkspace(assetReportAllFileNames(workspace), selected))
        return workspace.assets().toList();
    QList<WorkspaceAsset> out;
    for (const WorkspaceAsset &asset : workspace.assets()) {
        const QStringList files = assetReportFiles(asset);
        if (std::any_of(files.cbegin(), files.cend(), [&](const QString &f) { return selected.contains(f); }))
            out << asset;
    }
    return out;
}

// One record can count toward both attention and pending; for example "pending fault" matches
// "fault" and "pending".
AssetReportPreview AssetReportPreview::of(const QList<WorkspaceAsset> &assets)
{
    AssetReportPreview p;
    p.assets = int(assets.size());
    for (const WorkspaceAsset &asset : assets) {
        const OstrelPinDetails d = OstrelPinDetails::fromAsset(asset);
        const QString f = d.functionality.toLower();
        if (f.contains(QLatin1String("not working")) || f.contains(QLatin1String("requires attention")) ||
            f.contains(QLatin1String("poor")) || f.contains(QLatin1String("fault")) || f.contains(QLatin1String("failed")))
            ++p.attention;
        if (!d.auditNote.trimmed().isEmpty() || !d.workNote.trimmed().isEmpty())
            ++p.withNotes;
        p.photos += int(AuditPhotoIntegrity::fromAsset(asset).auditRefs().size());
        if (d.functionality.trimmed().isEmpty() || f == QLatin1String("not recorded") ||
            f.contains(QLatin1String("needs review")) || f.contains(QLatin1String("pending")))
            ++p.pending;
    }
    return p;
}

} // namespace ostrel
