/*
 * Gives the report map's pins and the colour of each. ReportMapView::of keeps, in order, up to
 * kMaxMarkers assets with a finite latitude and longitude, colouring each through reportPinColor.
 * It returns nothing when none is kept; otherwise it takes the workspace's remembered map view,
 * falling back to its home position and zoom, and clamps the zoom to kMinZoom..kMaxZoom.
 */
#include "reporting/logic/report_map_view.h"

#include "map/logic/map_viewport_memory.h"
#include "workspace/logic/workspace_model.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

QString reportMapTilesMissingNote()
{
    return QStringLiteral("Some map tiles could not be loaded.");
}

QColor reportPinColor(const QString &hex)
{
    QString t = hex;
    t.remove(u'#');
    t = t.trimmed();
    bool ok = false;
    const uint value = t.toUInt(&ok, 16);
    // Every character must also be an ASCII hex digit; a non-ASCII character is tested as 0 and
    // fails.
    const bool digitsOnly = std::all_of(t.cbegin(), t.cend(), [](QChar c) { return std::isxdigit(c.unicode() < 128 ? int(c.unicode()) : 0); });
    // "#ff8800" becomes opaque FF8800; "80FF0000" becomes red at alpha 0x80.
    if (ok && digitsOnly && t.size() == 6)
        return QColor::fromRgb(QRgb(0xFF000000u | value));
    if (ok && digitsOnly && t.size() == 8)
        return QColor::fromRgba(QRgb(value));
    return QColor(0x7A, 0x3D, 0xB8);
}

std::optional<ReportMapView> ReportMapView::of(const WorkspaceRecord &workspace, const QList<WorkspaceAsset> &assets)
{
    ReportMapView view;
    for (const WorkspaceAsset &asset : assets) {
        if (!std::isfinite(asset.lat()) || !std::isfinite(asset.lng()))
            continue;
        // Later pins are skipped once the cap is reached, so the first ones in the given order are
        // kept.
        if (view.markers.size() < kMaxMarkers)
            view.markers.append({{asset.lat(), asset.lng()}, reportPinColor(asset.colorHex())});
    }
    if (view.markers.isEmpty())
        return std::nullopt;
    // A workspace with no remote id uses an empty one in the key.
    const QString key = assetReportWorkspaceViewportKey(workspace.id(), workspace.remoteWorkspaceId().value_or(QString()));
    const MapViewportMemory::View remembered =
        MapViewportMemory::viewFor(key, {workspace.homeLat(), workspace.homeLng()}, workspace.homeZoom());
    view.center = remembered.center;
    // A remembered zoom of 25 becomes 22, and 1 becomes 3.
    view.zoom = std::clamp(remembered.zoom, kMinZoom, kMaxZoom);
    return view;
}

} // namespace ostrel
