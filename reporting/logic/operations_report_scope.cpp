/*
 * Turns the page's file selection and period into the ordered list of operations records a report
 * covers, plus the labels and file name shown around it. operationsAllFileNames feeds the
 * selection list, operationsFileScopedAssets applies a selection through operationsAssetFiles, and
 * operationsRecordsInScope builds, filters and orders the records. An asset with neither file
 * names nor a folder maps to "No folder", a name operationsAllFileNames does not add for it, so a
 * partial selection keeps such an asset only if that name is offered and selected through another
 * asset. The remaining functions only format text and share no state.
 */
#include "reporting/logic/operations_report_scope.h"

#include "pins/logic/pin_details.h"
#include "reporting/logic/report_folder.h"
#include "workspace/logic/text_rules.h"

#include <algorithm>

namespace ostrel {

namespace {

// Keeps the asset's order and any duplicates; only the names that are kept get trimmed.
QStringList nonBlankFileNames(const WorkspaceAsset &asset)
{
    QStringList out;
    for (const QString &name : asset.fileNames())
        if (!isBlank(name))
            out << name.trimmed();
    return out;
}

// The update time wins even when it is older than the creation time. History dates are not used
// here, although isInDateRange does count them.
std::optional<qint64> lastActivity(const OperationsReportRecord &r)
{
    if (r.updatedAt)
        return r.updatedAt->microsSinceEpoch();
    if (r.createdAt)
        return r.createdAt->microsSinceEpoch();
    return std::nullopt;
}

} // namespace

QStringList operationsAllFileNames(const WorkspaceRecord &workspace)
{
    // The first occurrence wins, and the test is case-sensitive, so "Roads" and "roads" both stay.
    QSet<QString> seen;
    QStringList names;
    for (const WorkspaceAsset &asset : workspace.assets()) {
        QStringList own = nonBlankFileNames(asset);
        if (own.isEmpty()) {
            const QString folder = OstrelPinDetails::fromAsset(asset).folder.trimmed();
            if (!folder.isEmpty())
                own << folder;
        }
        for (const QString &name : own)
            if (!seen.contains(name)) {
                seen.insert(name);
                names << name;
            }
    }
    // Compares lower-case forms, and the stable sort keeps first-met order among names that differ
    // only in case: ["b", "A", "a"] gives ["A", "a", "b"].
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
    return names;
}

QStringList operationsAssetFiles(const WorkspaceAsset &asset)
{
    QStringList own = nonBlankFileNames(asset);
    if (!own.isEmpty())
        return own;
    const QString folder = OstrelPinDetails::fromAsset(asset).folder.trimmed();
    return {folder.isEmpty() ? QStringLiteral("No folder") : folder};
}

QList<WorkspaceAsset> operationsFileScopedAssets(const WorkspaceRecord &workspace, const QStringList &allFileNames,
                                                 const QSet<QString> &selected)
{
    // Compares counts only, so any selection as large as the list counts as everything. An empty
    // name list returns every asset whatever is selected.
    if (allFileNames.isEmpty() || selected.size() == allFileNames.size())
        return workspace.assets().toList();
    QList<WorkspaceAsset> out;
    for (const WorkspaceAsset &asset : workspace.assets()) {
        const QStringList files = operationsAssetFiles(asset);
        if (std::any_of(files.begin(), files.end(), [&](const QString &f) { return selected.contains(f); }))
            out << asset;
    }
    return out;
}

QList<OperationsReportRecord> operationsRecordsInScope(const QList<WorkspaceAsset> &assets, bool allDates,
                                                       const std::optional<ReportDateRange> &range)
{
    QList<OperationsReportRecord> records;
    records.reserve(assets.size());
    for (const WorkspaceAsset &asset : assets) {
        OperationsReportRecord r = OperationsReportRecord::fromAsset(asset);
        // With allDates false and no range, isInDateRange returns true, so every record is still
        // kept.
        if (allDates || r.isInDateRange(range))
            records << std::move(r);
    }
    // Indices are sorted instead of records, so each record's activity is worked out once and
    // records are copied only once, into the result.
    QList<std::optional<qint64>> activity;
    QList<qsizetype> order;
    for (qsizetype i = 0; i < records.size(); ++i) {
        activity << lastActivity(records.at(i));
        order << i;
    }
    // Both dated: newer first. Only one dated: that one first. Neither dated: by lower-case title.
    // Equal times keep input order. Times 5, none "b", 9, none "a" give 9, 5, "a", "b".
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const auto &ta = activity.at(a), &tb = activity.at(b);
        if (ta && tb)
            return *ta > *tb;
        if (ta || tb)
            return bool(ta);
        return records.at(a).title.toLower() < records.at(b).title.toLower();
    });
    QList<OperationsReportRecord> sorted;
    sorted.reserve(records.size());
    for (qsizetype i : order)
        sorted << records.at(i);
    return sorted;
}

QString operationsDateLabel(const QDate &date)
{
    // Month and day are padded to two digits but the year is not: 7 March 2026 gives "2026-03-07",
    // and year 987 gives "987-03-07".
    return QString::number(date.year()) + QLatin1Char('-') + QStringLiteral("%1").arg(date.month(), 2, 10, QLatin1Char('0')) +
           QLatin1Char('-') + QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString operationsPeriodLabel(bool allDates, const std::optional<ReportDateRange> &range)
{
    // allDates takes precedence, so a stored range can stay set while it is ignored.
    if (allDates || !range)
        return QStringLiteral("All dates / current operational snapshot");
    return operationsDateLabel(range->start) + QStringLiteral(" to ") + operationsDateLabel(range->end);
}

QString operationsScopeSummary(const QString &workspaceName, qsizetype allNames, qsizetype selected)
{
    // Uses the same count-only test as operationsFileScopedAssets, so the summary matches the
    // assets chosen. Nothing selected out of 5 gives "0 selected file(s) / layer(s) • name".
    if (allNames == 0 || selected == allNames)
        return QStringLiteral("Entire workspace \u2022 ") + workspaceName;
    return QString::number(selected) + QStringLiteral(" selected file(s) / layer(s) \u2022 ") + workspaceName;
}

ReportDateRange operationsInitialRange(const std::optional<ReportDateRange> &range, const QDate &today)
{
    if (range)
        return *range;
    // Both ends are included, so this spans 31 days: a today of 2026-03-31 gives 2026-03-01 to
    // 2026-03-31.
    return {today.addDays(-30), today};
}


QString operationsReportFileName(const QString &workspaceName, const QDateTime &localNow)
{
    // Shares the name and stamp rules with assetReportFileName, so only the prefix differs.
    return QStringLiteral("Ostrel_Operations_") + reportNamePart(workspaceName) + QLatin1Char('_') +
           reportTimeStamp(localNow) + QStringLiteral(".pdf");
}

} // namespace ostrel
