/*
 * Keeps counts in a list, which fixes the order, and a hash from key to list index, which gives
 * fast lookup. add is the only writer and keeps the two in step. The breakdown builds a fresh
 * ReportCounts from an existing one by filtering, sorting by count and folding the tail into one
 * row.
 */
#include "reporting/logic/report_counts.h"

#include "workspace/logic/text_rules.h"

#include <QStringList>

#include <algorithm>

namespace ostrel {

// Keys must match exactly, case included. A new key is appended even when by is 0 or negative; an
// existing key simply has by added to its count.
void ReportCounts::add(const QString &key, int by)
{
    const auto it = m_index.constFind(key);
    if (it != m_index.constEnd()) {
        m_entries[*it].second += by;
        return;
    }
    m_index.insert(key, m_entries.size());
    m_entries.append(Entry(key, by));
}

int ReportCounts::value(const QString &key) const
{
    const auto it = m_index.constFind(key);
    return it == m_index.constEnd() ? 0 : m_entries.at(*it).second;
}

int ReportCounts::sum() const
{
    int total = 0;
    for (const Entry &e : m_entries)
        total += e.second;
    return total;
}

QStringList ReportCounts::keys() const
{
    QStringList out;
    out.reserve(m_entries.size());
    for (const Entry &e : m_entries)
        out.append(e.first);
    return out;
}

ReportCounts assetReportCompactBreakdown(const ReportCounts &counts, int limit, bool removePlaceholders)
{
    QList<ReportCounts::Entry> kept;
    for (const ReportCounts::Entry &e : counts.entries()) {
        if (e.second <= 0)
            continue;
        // The filter looks at the trimmed, lower-case key, so placeholders match in any case, but
        // the kept entry keeps its original key.
        const QString key = trimmedText(e.first).toLower();
        if (key.isEmpty())
            continue;
        if (removePlaceholders
            && (key == u"unspecified" || key == u"not recorded" || key == u"condition pending"
                || key == u"no folder"))
            continue;
        kept.append(e);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ReportCounts::Entry &a, const ReportCounts::Entry &b) { return a.second > b.second; });
    ReportCounts out;
    // With more entries than limit, one row is given up to "Other". For example, 5 entries and a
    // limit of 3 show 2 rows plus "Other (3 categories)". A limit of 0 or below folds everything
    // into the Other row.
    if (kept.size() <= limit) {
        for (const ReportCounts::Entry &e : kept)
            out.add(e.first, e.second);
        return out;
    }
    const qsizetype shown = std::max(0, limit - 1);
    for (qsizetype i = 0; i < shown; ++i)
        out.add(kept.at(i).first, kept.at(i).second);
    int rest = 0;
    for (qsizetype i = shown; i < kept.size(); ++i)
        rest += kept.at(i).second;
    out.add(QStringLiteral("Other (") + QString::number(kept.size() - shown) + QStringLiteral(" categories)"), rest);
    return out;
}

} // namespace ostrel
