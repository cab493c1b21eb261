#pragma once
// The reports' map snapshot: the scoped pins on the satellite imagery at the
// workspace map's last view, drawn offscreen by the map's own renderer into
// a 1350 x 756 PNG -- no window is shown. It waits for the tiles of that
// view as they arrive, up to a deadline; tiles still missing then leave the
// grey background showing and the snapshot says so. Never fails: any
// problem gives no image.
#include "reporting/logic/report_map_view.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

class MapTileFetcher;
class WorkspaceAsset;
class WorkspaceRecord;

struct ReportMapSnapshotOptions
{
    // How long the tiles may take in all; the snapshot is taken with what
    // has arrived by then.
    std::chrono::milliseconds tileDeadline{10000};
    // Where the tiles come from (must outlive the capture); null: a fetcher
    // of the snapshot's own, gone with it.
    MapTileFetcher *tiles = nullptr;
};

QCoro::Task<std::optional<ReportMapImage>> captureReportMapSnapshot(WorkspaceRecord workspace,
                                                                    QList<WorkspaceAsset> assets,
                                                                    ReportMapSnapshotOptions options = {});

// Captures the workspace map for a report (a PNG, or nothing).
using ReportMapSnapshot = std::function<QCoro::Task<std::optional<ReportMapImage>>(
    WorkspaceRecord workspace, QList<WorkspaceAsset> assets)>;
// The program's own capture: captureReportMapSnapshot with its defaults.
ReportMapSnapshot programReportMapSnapshot();

} // namespace ostrel
