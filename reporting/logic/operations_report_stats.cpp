/*
 * Tallies the records in the constructor alone; afterwards the object is read-only. Each record
 * adds exactly one to done, in progress or open, so those three always sum to total. Only a
 * case-insensitive exact "done" or "in progress" is recognised: any other status, blank included,
 * counts as open, and every record that is not done joins outstanding in input order.
 */
#include "reporting/logic/operations_report_stats.h"

#include "reporting/logic/report_text.h"
#include "workspace/logic/text_rules.h"

namespace ostrel {

namespace {

// Blank values are grouped under "Unspecified", so statuses() and assignees() sum to total.
QString keyOr(const QString &value)
{
    const QString key = trimmedText(value);
    return key.isEmpty() ? QStringLiteral("Unspecified") : key;
}

} // namespace

OperationsReportStats::OperationsReportStats(QList<OperationsReportRecord> records)
    : m_records(std::move(records)), m_total(int(m_records.size()))
{
    for (const OperationsReportRecord &r : std::as_const(m_records)) {
        m_statuses.add(keyOr(r.workStatus));
        m_assignees.add(keyOr(r.assignedTo));
        // Each record adds one per file it lists and nothing when it has none, so file counts need
        // not sum to total.
        for (const QString &file : r.files)
            m_files.add(keyOr(file));

        const QString status = r.workStatus.toLower();
        if (status == u"done") {
            ++m_done;
        } else {
            if (status == u"in progress")
                ++m_inProgress;
            else
                ++m_open;
            m_outstanding.append(r);
        }
        if (r.assignedTo.toLower() == u"unassigned")
            ++m_unassigned;
        if (!isBlank(r.workNote) || !isBlank(r.managerNote))
            ++m_withNotes;
        m_operationalPhotos += int(r.operationalPhotoRefs.size());
    }
}

QString OperationsReportStats::percent(qint64 count) const { return reportPercent(count, m_total); }

} // namespace ostrel
