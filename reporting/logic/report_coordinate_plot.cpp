/*
 * Maps positioned records onto the fixed plot area for both report kinds through one shared
 * routine. The bounds come from every positioned record, but only the first kMaxDots get dots, so
 * positions past the cap still set the scale of the dots that are drawn.
 */
#include "reporting/logic/report_coordinate_plot.h"

#include <algorithm>

namespace ostrel {

namespace {

struct Position
{
    double latitude;
    double longitude;
    bool requiresAttention;
};

// With no positions the defaults stay, with hasPositions false. The spans are floored at 0.000001,
// so one point or identical coordinates do not divide by zero; each such dot then lands at x 10, y
// 250.
ReportCoordinatePlot plotOf(const QList<Position> &positions)
{
    ReportCoordinatePlot plot;
    if (positions.isEmpty())
        return plot;
    plot.hasPositions = true;
    plot.minLatitude = plot.maxLatitude = positions.first().latitude;
    plot.minLongitude = plot.maxLongitude = positions.first().longitude;
    for (const Position &p : positions) {
        plot.minLatitude = std::min(plot.minLatitude, p.latitude);
        plot.maxLatitude = std::max(plot.maxLatitude, p.latitude);
        plot.minLongitude = std::min(plot.minLongitude, p.longitude);
        plot.maxLongitude = std::max(plot.maxLongitude, p.longitude);
    }
    plot.latitudeSpan = std::max(plot.maxLatitude - plot.minLatitude, 0.000001);
    plot.longitudeSpan = std::max(plot.maxLongitude - plot.minLongitude, 0.000001);
    const qsizetype drawn = std::min<qsizetype>(positions.size(), ReportCoordinatePlot::kMaxDots);
    plot.dots.reserve(drawn);
    for (qsizetype i = 0; i < drawn; ++i) {
        const Position &p = positions.at(i);
        // x runs 10 to 510 with longitude. y is flipped so the northernmost point has y 10 and the
        // southernmost y 250. For a longitude range of 0 to 2, longitude 1 gives x 260.
        const double x = (p.longitude - plot.minLongitude) / plot.longitudeSpan * 500 + 10;
        const double y = (1 - (p.latitude - plot.minLatitude) / plot.latitudeSpan) * 240 + 10;
        plot.dots.append({QPointF(x, y), p.requiresAttention});
    }
    return plot;
}

} // namespace

ReportCoordinatePlot ReportCoordinatePlot::fromRecords(const QList<AssetReportRecord> &records)
{
    QList<Position> positions;
    positions.reserve(records.size());
    for (const AssetReportRecord &r : records) {
        if (r.hasPosition())
            positions.append({r.latitude, r.longitude, r.requiresAttention});
    }
    return plotOf(positions);
}

ReportCoordinatePlot ReportCoordinatePlot::fromRecords(const QList<OperationsReportRecord> &records)
{
    QList<Position> positions;
    positions.reserve(records.size());
    for (const OperationsReportRecord &r : records) {
        if (!r.hasPosition())
            continue;
        // Dot placement and the attention flag follow the asset report's reading of the pin, while
        // the filter above uses the operations record's own coordinates.
        const AssetReportRecord asAsset = AssetReportRecord::fromAsset(r.asset);
        positions.append({asAsset.latitude, asAsset.longitude, asAsset.requiresAttention});
    }
    return plotOf(positions);
}

} // namespace ostrel
