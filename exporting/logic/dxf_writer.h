#pragma once
// The CAD drawing of an export: an ASCII DXF (AutoCAD 2000) plan in metres on
// one WGS 84 / UTM grid, one circle and two texts per pin.
#include <QList>
#include <QString>

class QIODevice;

namespace ostrel {

class WorkspaceAsset;
class WorkspaceRecord;
struct WorkspaceExportFileOption;

// The one grid a whole drawing is projected into.
struct UtmGrid
{
    int zone = 1;        // 1 to 60
    bool south = false;  // southern grid: northings carry the 10,000 km false northing

    QChar hemisphere() const { return south ? QLatin1Char('S') : QLatin1Char('N'); }
    int epsg() const { return (south ? 32700 : 32600) + zone; }
    // "34S"
    QString label() const { return QString::number(zone) + hemisphere(); }
};

struct UtmPoint
{
    double easting = 0;
    double northing = 0;
};

inline constexpr double kUtmZoneWidthDegrees = 6.0;

// The grid of a set of points: zone from the mean longitude, hemisphere from
// the sign of the mean latitude.
UtmGrid utmGridForMean(double meanLatitude, double meanLongitude);
// The same over the assets' coordinates, the longitudes averaged as angles
// (zone 1, "N" for no assets).
UtmGrid utmGridForAssets(const QList<WorkspaceAsset> &assets);
// The circular mean of the assets' longitudes, in (-180, 180].
double meanLongitude(const QList<WorkspaceAsset> &assets);
// Degrees of longitude between the westernmost and the easternmost asset,
// measured around their mean (so across the 180th meridian when shorter).
double longitudeSpread(const QList<WorkspaceAsset> &assets);
// A sentence for the outcome when the assets span more than one zone's
// width; empty otherwise.
QString dxfZoneSpreadWarning(const QList<WorkspaceAsset> &assets);

// Transverse Mercator forward series on WGS 84 into the given grid. The false
// northing follows the grid, never the point, so points either side of the
// equator stay in one continuous plan.
UtmPoint toUtm(const UtmGrid &grid, double latitude, double longitude);

// "O_" and the type cleaned to a CAD-safe layer name of at most 29 characters.
QString dxfLayerName(const QString &assetType);

// A text value on one line: control characters (line breaks included) become
// blanks, runs of white space one blank, trimmed.
QString dxfText(const QString &text);

// Streams the DXF drawing of `assets` (already in export order) to `device`.
// Throws ostrel::Error when `assets` is empty or the device fails.
void writeWorkspaceDxf(QIODevice &device, const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                       const QList<WorkspaceAsset> &assets);
// The same as one text.
QString workspaceDxf(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                     const QList<WorkspaceAsset> &assets);

} // namespace ostrel
