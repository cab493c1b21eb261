#pragma once
// Category counts that keep their keys in the order they were first met,
// and the short, ordered list of rows a bar block of a report shows.
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

namespace ostrel {

class ReportCounts
{
public:
    using Entry = QPair<QString, int>;

    void add(const QString &key, int by = 1);
    int value(const QString &key) const; // 0 when absent
    bool contains(const QString &key) const { return m_index.contains(key); }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    int sum() const;
    // Keys with their counts, in first-met order.
    const QList<Entry> &entries() const { return m_entries; }
    QStringList keys() const;

    friend bool operator==(const ReportCounts &a, const ReportCounts &b) { return a.m_entries == b.m_entries; }

private:
    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_index;
};

// The rows of a bar block: entries with a count above 0 and a non-blank key
// (and, with `removePlaceholders`, none of "Unspecified", "Not recorded",
// "Condition pending", "No folder"), largest count first, ties in input
// order; beyond `limit` rows the last row is "Other (k categories)" with the
// sum of the k entries it stands for. Keys are returned as given.
ReportCounts assetReportCompactBreakdown(const ReportCounts &counts, int limit, bool removePlaceholders = false);

} // namespace ostrel
