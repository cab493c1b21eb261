#pragma once
// The counts and breakdowns of one asset assessment report, computed once
// from its finished records in one pass: condition and automation classes,
// photographs, notes, and records per asset type, surface, model, file,
// automation response and functional condition (keys in first-met order).
#include "reporting/logic/asset_report_record.h"
#include "reporting/logic/report_counts.h"

#include <QList>

namespace ostrel {

class AssetReportStats
{
public:
    explicit AssetReportStats(QList<AssetReportRecord> records);

    // The share of `total` as "33.3%"; "0%" for an empty report.
    QString percent(qint64 count) const;

    const QList<AssetReportRecord> &records() const { return m_records; }
    int total() const { return m_total; }
    int working() const { return m_working; }
    int attention() const { return m_attention; }
    int pending() const { return m_pending; }
    int automationYes() const { return m_automationYes; }
    int automationNo() const { return m_automationNo; }
    int automationOther() const { return m_automationOther; }
    int photos() const { return m_photos; }
    int withNotes() const { return m_withNotes; }
    const ReportCounts &assetTypes() const { return m_assetTypes; }
    const ReportCounts &surfaces() const { return m_surfaces; }
    const ReportCounts &models() const { return m_models; }
    const ReportCounts &files() const { return m_files; }
    const ReportCounts &automationMap() const { return m_automationMap; }
    const ReportCounts &functionalityMap() const { return m_functionalityMap; }
    const QList<AssetReportRecord> &attentionRecords() const { return m_attentionRecords; }

private:
    QList<AssetReportRecord> m_records;
    int m_total = 0;
    int m_working = 0;
    int m_attention = 0;
    int m_pending = 0;
    int m_automationYes = 0;
    int m_automationNo = 0;
    int m_automationOther = 0;
    int m_photos = 0;
    int m_withNotes = 0;
    ReportCounts m_assetTypes;
    ReportCounts m_surfaces;
    ReportCounts m_models;
    ReportCounts m_files;
    ReportCounts m_automationMap;
    ReportCounts m_functionalityMap;
    QList<AssetReportRecord> m_attentionRecords;
};

} // namespace ostrel
