/*
 * Projects a workspace's pins onto a single UTM grid and writes them as an ASCII DXF drawing.
 * utmGridForAssets picks the zone from the circular mean of the longitudes and the hemisphere from
 * the mean latitude, and toUtm maps every pin into that one grid; longitudeSpread feeds a warning
 * when the pins span more than a zone. writeWorkspaceDxf writes the header, a layer table with one
 * layer per cleaned asset type plus a label layer and an info layer, then a circle and two texts
 * per pin and a closing footer. dxfText and dxfLayerName keep every value on one line.
 */
#include "exporting/logic/dxf_writer.h"

#include "exporting/logic/export_text_sink.h"
#include "exporting/logic/workspace_export.h"
#include "workspace/logic/workspace_model.h"

#include "common/error.h"

#include <QBuffer>
#include <QSet>

#include <QStringBuilder>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel {

namespace {

// Constants used by toUtm's series; the false northing is added only on southern grids.
constexpr double kA = 6378137.0;
constexpr double kE2 = 0.0066943799901413165;
constexpr double kEp2 = 0.006739496742276434;
constexpr double kK0 = 0.9996;
constexpr double kFalseEasting = 500000.0;
constexpr double kFalseNorthing = 10000000.0;
constexpr double kDegree = std::numbers::pi / 180.0;

} // namespace

UtmGrid utmGridForMean(double meanLatitude, double meanLongitude)
{
    UtmGrid grid;
    // Example: longitude 20.5 gives floor(200.5 / 6) + 1 = 34; longitude 180 gives 61 and is
    // clamped to 60, and a NaN or infinite mean falls back to zone 1.
    const double zone = std::floor((meanLongitude + 180.0) / 6.0) + 1.0;
    grid.zone = std::isfinite(zone) ? int(std::clamp(zone, 1.0, 60.0)) : 1;
    // A mean latitude of exactly 0 counts as northern.
    grid.south = meanLatitude < 0;
    return grid;
}

namespace {
// `degrees` brought into [-180, 180).
double wrapLongitude(double degrees)
{
    // fmod keeps the sign of its first argument, so a negative remainder is moved up by 360; for
    // example -190 gives fmod(-10, 360) = -10, then 350 - 180 = 170.
    const double wrapped = std::fmod(degrees + 180.0, 360.0);
    return (wrapped < 0 ? wrapped + 360.0 : wrapped) - 180.0;
}
} // namespace

double meanLongitude(const QList<WorkspaceAsset> &assets)
{
    // Longitudes are angles: pins at 179.9 and -179.9 lie side by side, and
    // their mean is 180, not 0.
    double sinSum = 0;
    double cosSum = 0;
    for (const WorkspaceAsset &asset : assets) {
        sinSum += std::sin(asset.lng() * kDegree);
        cosSum += std::cos(asset.lng() * kDegree);
    }
    // Both sums near zero, as for pins at 0 and 180, leave atan2 without a meaningful direction.
    if (std::abs(sinSum) < 1e-12 && std::abs(cosSum) < 1e-12)
        return 0; // evenly around the globe: no mean direction
    return std::atan2(sinSum, cosSum) / kDegree;
}

double longitudeSpread(const QList<WorkspaceAsset> &assets)
{
    if (assets.isEmpty())
        return 0;
    const double mean = meanLongitude(assets);
    // Offsets are taken around the circular mean, so pins at 179 and -179 have mean 180, offsets
    // -1 and 1, and a spread of 2 rather than 358. Starting both bounds at 0 keeps the mean inside
    // the range.
    double west = 0;
    double east = 0;
    for (const WorkspaceAsset &asset : assets) {
        const double offset = wrapLongitude(asset.lng() - mean);
        west = std::min(west, offset);
        east = std::max(east, offset);
    }
    return east - west;
}

UtmGrid utmGridForAssets(const QList<WorkspaceAsset> &assets)
{
    // With no assets the default grid, zone 1 north, is returned, so there is no division by zero.
    if (assets.isEmpty())
        return UtmGrid{};
    double latSum = 0;
    for (const WorkspaceAsset &asset : assets)
        latSum += asset.lat();
    return utmGridForMean(latSum / double(assets.size()), meanLongitude(assets));
}

QString dxfZoneSpreadWarning(const QList<WorkspaceAsset> &assets)
{
    const double spread = longitudeSpread(assets);
    // A spread of exactly one zone width still counts as fitting.
    if (spread <= kUtmZoneWidthDegrees)
        return {};
    return QStringLiteral("The pins span %1 degrees of longitude, more than one UTM zone (6 degrees): pins far "
                          "from zone %2 are drawn with growing distortion.")
        .arg(QString::number(spread, 'f', 1), QString::number(utmGridForAssets(assets).zone));
}

UtmPoint toUtm(const UtmGrid &grid, double latitude, double longitude)
{
    const double phi = latitude * kDegree;
    // Measured from the central meridian the short way round, so a pin just
    // across the 180th meridian stays beside its neighbours.
    const double centralMeridian = 6.0 * grid.zone - 183.0;
    // The central meridian of zone 34 is 6 * 34 - 183 = 21. For zone 60, meridian 177, a pin at
    // -179 wraps to an offset of +4, so lambda stands for 181 degrees, just east of the meridian
    // rather than 356 degrees west.
    const double lambda = (centralMeridian + wrapLongitude(longitude - centralMeridian)) * kDegree;
    const double lambda0 = centralMeridian * kDegree;

    const double sinPhi = std::sin(phi);
    const double cosPhi = std::cos(phi);
    const double tanPhi = std::tan(phi);
    const double n = kA / std::sqrt(1.0 - kE2 * sinPhi * sinPhi);
    const double t = tanPhi * tanPhi;
    const double b = kEp2 * cosPhi * cosPhi;
    const double a = cosPhi * (lambda - lambda0);
    const double m = kA * (0.9983242984527954 * phi - 0.002514607060518705 * std::sin(2 * phi)
                           + 2.6390465943376213e-6 * std::sin(4 * phi)
                           - 3.4180460865957874e-9 * std::sin(6 * phi));

    const double a2 = a * a;
    const double a3 = a2 * a;
    const double a4 = a3 * a;
    const double a5 = a4 * a;
    const double a6 = a5 * a;

    UtmPoint p;
    // A point on the central meridian (a = 0) gets an easting of exactly 500000.
    p.easting = kK0 * n
                    * (a + (1 - t + b) * a3 / 6
                       + (5 - 18 * t + t * t + 72 * b - 0.39089081105203316) * a5 / 120)
                + kFalseEasting;
    p.northing = kK0
                 * (m + n * tanPhi
                            * (a2 / 2 + (5 - t + 9 * b + 4 * b * b) * a4 / 24
                               + (61 - 58 * t + t * t + 600 * b - 2.224033924951223) * a6 / 720));
    // On the equator in a southern grid, m and tanPhi are 0, so the northing is exactly
    // 10,000,000.
    if (grid.south)
        p.northing += kFalseNorthing;
    return p;
}

QString dxfLayerName(const QString &assetType)
{
    // Example: " street light " becomes STREET LIGHT after trimming and upper-casing, then
    // O_STREET_LIGHT; a__b gives O_A_B, and a-b keeps its hyphen as O_A-B.
    const QString upper = assetType.trimmed().toUpper();
    QString cleaned;
    cleaned.reserve(upper.size());
    bool lastUnderscore = false;
    for (const QChar c : upper) {
        const bool keep = (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                          || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
        if (keep) {
            cleaned += c;
            lastUnderscore = false;
        } else if (!lastUnderscore) {
            // Outside characters and "_" itself both fold into one "_".
            cleaned += QLatin1Char('_');
            lastUnderscore = true;
        }
    }
    // Only a type that is empty after trimming becomes ASSET; a type of only punctuation, such as
    // !!!, still gives O__.
    if (cleaned.isEmpty())
        cleaned = QStringLiteral("ASSET");
    if (cleaned.size() > 27)
        cleaned.truncate(27);
    return QStringLiteral("O_") + cleaned;
}

QString dxfText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool pendingBlank = false;
    for (const QChar c : text) {
        // Every line of a DXF is one group code or one value, so nothing that
        // could end a line may pass; other control characters have no glyph.
        const ushort u = c.unicode();
        const bool blank = c.isSpace() || u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)
                           || u == 0x2028 || u == 0x2029;
        if (blank) {
            // A blank is only remembered once some text has been kept, and one space is written
            // only before the next kept character, so leading and trailing blanks vanish: two
            // spaces, a, CR LF, b, two spaces give "a b".
            pendingBlank = !out.isEmpty();
            continue;
        }
        if (pendingBlank) {
            out += QLatin1Char(' ');
            pendingBlank = false;
        }
        out += c;
    }
    return out;
}

QString workspaceDxf(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                     const QList<WorkspaceAsset> &assets)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writeWorkspaceDxf(buffer, workspace, option, assets);
    return QString::fromUtf8(bytes);
}

void writeWorkspaceDxf(QIODevice &device, const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                       const QList<WorkspaceAsset> &assets)
{
    // An empty list is refused before anything reaches the device.
    if (assets.isEmpty())
        throw Error(kNoExportableAssetsMessage);

    const UtmGrid grid = utmGridForAssets(assets);
    QStringList typeLayers;
    {
        // Each distinct layer is listed once and sorted, so the layer table does not depend on pin
        // order; the table's count adds the two fixed layers.
        QSet<QString> seen;
        for (const WorkspaceAsset &asset : assets) {
            const QString layer = dxfLayerName(asset.type());
            if (!seen.contains(layer)) {
                seen.insert(layer);
                typeLayers.append(layer);
            }
        }
        std::sort(typeLayers.begin(), typeLayers.end());
    }

    // The footer stands below the lowest, leftmost point: known once every
    // point has been written.
    double minX = 0;
    double minY = 0;

    ExportTextSink out(device);
    // One group code or value per line.
    const auto put = [&out](auto &&...values) { (((out << values), out << QLatin1Char('\n')), ...); };
    const auto num = [](double v) { return QString::number(v, 'f', 3); };

    put(QLatin1String("0"), QLatin1String("SECTION"), QLatin1String("2"), QLatin1String("HEADER"));
    put(QLatin1String("9"), QLatin1String("$ACADVER"), QLatin1String("1"), QLatin1String("AC1015"));
    put(QLatin1String("9"), QLatin1String("$INSUNITS"), QLatin1String("70"), QLatin1String("6"));
    put(QLatin1String("0"), QLatin1String("ENDSEC"));

    put(QLatin1String("0"), QLatin1String("SECTION"), QLatin1String("2"), QLatin1String("TABLES"));
    put(QLatin1String("0"), QLatin1String("TABLE"), QLatin1String("2"), QLatin1String("LAYER"));
    put(QLatin1String("70"), QString::number(typeLayers.size() + 2));
    const auto layer = [&](const QString &name, QLatin1String colour) {
        put(QLatin1String("0"), QLatin1String("LAYER"), QLatin1String("2"), name, QLatin1String("70"), QLatin1String("0"),
            QLatin1String("62"), colour, QLatin1String("6"), QLatin1String("CONTINUOUS"));
    };
    for (const QString &name : std::as_const(typeLayers))
        layer(name, QLatin1String("7"));
    layer(QStringLiteral("OSTREL_LABELS"), QLatin1String("2"));
    layer(QStringLiteral("OSTREL_INFO"), QLatin1String("3"));
    put(QLatin1String("0"), QLatin1String("ENDTAB"), QLatin1String("0"), QLatin1String("ENDSEC"));

    put(QLatin1String("0"), QLatin1String("SECTION"), QLatin1String("2"), QLatin1String("ENTITIES"));
    for (qsizetype i = 0; i < assets.size(); ++i) {
        const WorkspaceAsset &asset = assets.at(i);
        const UtmPoint p = toUtm(grid, asset.lat(), asset.lng());
        // The first pin seeds both minima, so they are the true minima of the projected
        // coordinates rather than being held at the starting 0.
        if (i == 0 || p.easting < minX)
            minX = p.easting;
        if (i == 0 || p.northing < minY)
            minY = p.northing;
        put(QLatin1String("0"), QLatin1String("CIRCLE"), QLatin1String("8"), dxfLayerName(asset.type()));
        put(QLatin1String("10"), num(p.easting), QLatin1String("20"), num(p.northing), QLatin1String("30"),
            QLatin1String("0.0"), QLatin1String("40"), QLatin1String("0.500"));

        const QString label = asset.name().isEmpty() ? asset.id() : asset.name();
        put(QLatin1String("0"), QLatin1String("TEXT"), QLatin1String("8"), QLatin1String("OSTREL_LABELS"));
        put(QLatin1String("10"), num(p.easting + 0.75), QLatin1String("20"), num(p.northing + 0.75),
            QLatin1String("30"), QLatin1String("0.0"), QLatin1String("40"), QLatin1String("0.750"));
        put(QLatin1String("1"), dxfText(label));

        put(QLatin1String("0"), QLatin1String("TEXT"), QLatin1String("8"), QLatin1String("OSTREL_INFO"));
        put(QLatin1String("10"), num(p.easting + 0.75), QLatin1String("20"), num(p.northing - 0.75),
            QLatin1String("30"), QLatin1String("0.0"), QLatin1String("40"), QLatin1String("0.450"));
        put(QLatin1String("1"), dxfText(QStringLiteral("ID=") + asset.id() + QStringLiteral("; TYPE=") + asset.type()));
        // Flushing between pins keeps the buffer near one chunk however many pins there are.
        out.flushIfFull();
    }

    // The names are cleaned here too: a line break in a workspace name would
    // otherwise shift every later group code of the file.
    const QString footer = QStringLiteral("Ostrel Manager export | ") + workspace.name() + QStringLiteral(" | ")
                           + option.label + QStringLiteral(" | WGS84 / UTM Zone ") + grid.label()
                           + QStringLiteral(" | EPSG:") + QString::number(grid.epsg())
                           + QStringLiteral(" | Units: metres");
    put(QLatin1String("0"), QLatin1String("TEXT"), QLatin1String("8"), QLatin1String("OSTREL_INFO"));
    // The footer sits at the leftmost easting, 5 below the lowest northing, with a text height of
    // 1.
    put(QLatin1String("10"), num(minX), QLatin1String("20"), num(minY - 5), QLatin1String("30"), QLatin1String("0.0"),
        QLatin1String("40"), QLatin1String("1.000"));
    put(QLatin1String("1"), dxfText(footer));

    // Closes the entities section and ends the file; the flush then writes what remains and throws
    // if the device takes less.
    put(QLatin1String("0"), QLatin1String("ENDSEC"), QLatin1String("0"), QLatin1String("EOF"));
    out.flush();
}

} // namespace ostrel
