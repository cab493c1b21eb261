#pragma once
// The scope of an operations report as its page sets it: which files /
// layers of the workspace and which period. Pure functions over the
// workspace; the page keeps only the selection, the switch and the range.
#include "reporting/logic/operations_report_record.h"
#include "workspace/logic/workspace_model.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

struct OperationsReportScope
{
    QSet<QString> selectedFiles;
    bool allDates = true;
    std::optional<ReportDateRange> range;
};

// The distinct file / layer names of the workspace, sorted by their
// lower-case form: each asset's non-blank file names, trimmed, or its pin
// folder when it has none.
QStringList operationsAllFileNames(const WorkspaceRecord &workspace);
// One asset's file names, trimmed; else its pin folder, else "No folder".
QStringList operationsAssetFiles(const WorkspaceAsset &asset);
// Everything when there are no names or all are selected; else the assets
// with at least one selected file, in workspace order.
QList<WorkspaceAsset> operationsFileScopedAssets(const WorkspaceRecord &workspace, const QStringList &allFileNames,
                                                 const QSet<QString> &selected);
// The records of the scoped assets within the period, the latest activity
// first, then those without activity by lower-case title.
QList<OperationsReportRecord> operationsRecordsInScope(const QList<WorkspaceAsset> &assets, bool allDates,
                                                       const std::optional<ReportDateRange> &range);

// "2026-03-07".
QString operationsDateLabel(const QDate &date);
QString operationsPeriodLabel(bool allDates, const std::optional<ReportDateRange> &range);
// "Entire workspace • name" or "2 selected file(s) / layer(s) • name".
QString operationsScopeSummary(const QString &workspaceName, qsizetype allNames, qsizetype selected);
// The range the date picker starts from: the chosen one, else the 30 days
// before today.
ReportDateRange operationsInitialRange(const std::optional<ReportDateRange> &range, const QDate &today);

// "Ostrel_Operations_<name>_<stamp>.pdf".
QString operationsReportFileName(const QString &workspaceName, const QDateTime &localNow);

} // namespace ostrel
