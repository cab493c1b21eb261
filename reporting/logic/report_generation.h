#pragma once
// The report pages' generation as flows for the task runner: each receives
// copies of everything it needs, so the page that started it may go away at
// any step. Additional assets (asset report), then the map snapshot, then the
// PDF written on a worker thread into a file beside the target, which is put
// in place once whole. A cancelled task stops at the next step and never
// puts a file in place.
#include "common/json.h"
#include "common/task_runner.h"
#include "reporting/logic/asset_assessment_pdf.h"
#include "reporting/logic/operations_report_record.h"
#include "reporting/logic/report_photo_fetch.h"
#include "workspace/logic/workspace_model.h"

#include "reporting/logic/report_map_view.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace ostrel {

// The PNG map snapshot of the report's pins; nothing when there is none.
using ReportMapCapture = std::function<QCoro::Task<std::optional<ReportMapImage>>()>;

struct AssetReportJob
{
    WorkspaceRecord workspace;
    QList<WorkspaceAsset> scopedAssets;
    QStringList selectedFiles; // sorted
    QString path;              // the PDF to write
    // Reports its steps through the text callback.
    std::function<QCoro::Task<std::vector<Json>>(WorkspaceRecord, QList<WorkspaceAsset>,
                                                 std::function<void(const QString &)>)>
        loadAdditionalAssets;
    ReportMapCapture captureMap;
    // Photographs the report does not read itself, fetched before the build.
    ReportPhotoFetch fetchPhoto;
};

struct OperationsReportJob
{
    WorkspaceRecord workspace;
    QList<OperationsReportRecord> records;
    QString periodLabel;
    QStringList selectedFiles; // sorted
    QString path;
    ReportMapCapture captureMap;
    ReportPhotoFetch fetchPhoto;
};

// What a report flow wrote.
struct GeneratedReport
{
    QString path;
    int photosLeftOut = 0; // distinct photographs that could not be loaded
};

// A note for the user on photographs left out of a written report; empty
// when none was.
QString reportPhotosLeftOutNote(int photosLeftOut);

// Each gives the path written. A failure is raised as an Error whose text is
// the report's failure text (see reportFailureText).
QCoro::Task<QString> generateAssetReport(AssetReportJob job, TaskControl control);
QCoro::Task<GeneratedReport> generateOperationsReport(OperationsReportJob job, TaskControl control);

} // namespace ostrel
