#pragma once
// The counts and breakdowns of one operations report, made in one pass over
// its records: work status classes, notes, photographs, assignment, records
// per status, assignee and file (keys in first-met order) and the records
// whose work is not done.
#include "reporting/logic/operations_report_record.h"
#include "reporting/logic/report_counts.h"

#include <QList>

namespace ostrel {

class OperationsReportStats
{
public:
    explicit OperationsReportStats(QList<OperationsReportRecord> records);

    // The share of `total`, by the same rule as the asset report.
    QString percent(qint64 count) const;

    const QList<OperationsReportRecord> &records() const { return m_records; }
    int total() const { return m_total; }
    int open() const { return m_open; }
    int inProgress() const { return m_inProgress; }
    int done() const { return m_done; }
    int withNotes() const { return m_withNotes; }
    int operationalPhotos() const { return m_operationalPhotos; }
    int unassigned() const { return m_unassigned; }
    const ReportCounts &statuses() const { return m_statuses; }
    const ReportCounts &assignees() const { return m_assignees; }
    const ReportCounts &files() const { return m_files; }
    const QList<OperationsReportRecord> &outstanding() const { return m_outstanding; }

private:
    QList<OperationsReportRecord> m_records;
    int m_total = 0;
    int m_open = 0;
    int m_inProgress = 0;
    int m_done = 0;
    int m_withNotes = 0;
    int m_operationalPhotos = 0;
    int m_unassigned = 0;
    ReportCounts m_statuses;
    ReportCounts m_assignees;
    ReportCounts m_files;
    QList<OperationsReportRecord> m_outstanding;
};

} // namespace ostrel
