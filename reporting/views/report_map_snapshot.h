#pragma once
// The reports' map snapshot: a short-lived dialog over the report page draws
// the scoped pins on the satellite imagery at the workspace map's last view;
// 2.2 seconds later that map is rendered once to a 1350 x 756 PNG and the
// dialog closes. Tiles that have not arrived by then leave the grey
// background showing. Never fails: any problem gives no image.
#include "reporting/logic/report_map_view.h"

#include <QByteArray>
#include <QImage>
#include <QList>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace ostrel {

class MapTileFetcher;
class WorkspaceAsset;
class WorkspaceRecord;

// The map at the view's pixel ratio, from the tiles the fetcher holds
// (starting fetches of the missing ones).
QImage renderReportMap(const ReportMapView &view, MapTileFetcher &tiles);

QCoro::Task<std::optional<QByteArray>> captureAssetReportMapSnapshot(QWidget *page, WorkspaceRecord workspace,
                                                                    QList<WorkspaceAsset> assets,
                                                                    int captureDelayMs = 2200);

} // namespace ostrel
