#pragma once
// What the reports' map snapshot shows: the pins with a finite position (at
// most 1800, in the given order), the remembered view of the workspace map
// (else the workspace's home) with the zoom clamped to 3..22, and each
// marker's colour.
#include "map/logic/map_geo.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace ostrel {

class WorkspaceAsset;
class WorkspaceRecord;

struct ReportMapView
{
    static constexpr int kMaxMarkers = 1800;
    static constexpr double kMinZoom = 3;
    static constexpr double kMaxZoom = 22;
    static constexpr int kWidth = 1000;   // logical pixels
    static constexpr int kHeight = 560;
    static constexpr double kPixelRatio = 1.35; // image 1350 x 756

    MapLatLng center;
    double zoom = 0;
    struct Marker { MapLatLng position; QColor color; };
    QList<Marker> markers;

    // Nothing to draw when no pin has a finite position.
    static std::optional<ReportMapView> of(const WorkspaceRecord &workspace, const QList<WorkspaceAsset> &assets);
};

// The snapshot the report writers draw: a PNG, and whether some map tiles
// had not arrived when it was taken (the report then says so).
struct ReportMapImage
{
    QByteArray png;
    bool tilesMissing = false;
};

// What a report says under a snapshot with missing tiles.
QString reportMapTilesMissingNote();

// "#" removed and trimmed: 6 hex digits RGB (opaque), 8 hex digits ARGB;
// anything else the purple 7A3DB8.
QColor reportPinColor(const QString &hex);

} // namespace ostrel
