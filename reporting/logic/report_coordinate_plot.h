#pragma once
// Where the dots of a report's coordinate plot go: the bounds of the
// records' positions and each drawn dot's top-left corner in points inside
// the 500 x 240 plot area (10 pt margin, north up). A record whose latitude
// or longitude is not a finite number has no position: it neither widens
// the bounds nor gets a dot.
#include "reporting/logic/asset_report_record.h"
#include "reporting/logic/operations_report_record.h"

#include <QList>
#include <QPointF>

namespace ostrel {

struct ReportPlotDot
{
    QPointF topLeft;
    bool requiresAttention = false;
};

struct ReportCoordinatePlot
{
    static constexpr int kMaxDots = 1000;

    // False when no record has a position: the report then says
    // "No coordinates available." instead of drawing a plot.
    bool hasPositions = false;
    double minLatitude = 0;
    double maxLatitude = 0;
    double minLongitude = 0;
    double maxLongitude = 0;
    double latitudeSpan = 0.000001;
    double longitudeSpan = 0.000001;
    QList<ReportPlotDot> dots; // the first kMaxDots positioned records, in order

    static ReportCoordinatePlot fromRecords(const QList<AssetReportRecord> &records);
    // The operations report plots its records' pins as asset records.
    static ReportCoordinatePlot fromRecords(const QList<OperationsReportRecord> &records);
};

} // namespace ostrel
