/*
 * Tallies one report's finished records in a single constructor pass, after which the object is
 * only read. Every record adds to the per-key breakdowns, falls into exactly one condition class
 * and one automation class, and adds its audit photo count and note flag.
 */
#include "reporting/logic/asset_report_stats.h"

#include "reporting/logic/report_text.h"
#include "workspace/logic/text_rules.h"

namespace ostrel {

namespace {

// Falls back when trimmedText gives an empty string, so blank values are grouped under one
// fallback key.
QString keyOr(const QString &value, const QString &fallback)
{
    const QString key = trimmedText(value);
    return key.isEmpty() ? fallback : key;
}

} // namespace

AssetReportStats::AssetReportStats(QList<AssetReportRecord> records)
    : m_records(std::move(records)), m_total(int(m_records.size()))
{
    const QString unspecified = QStringLiteral("Unspecified");
    for (const AssetReportRecord &r : std::as_const(m_records)) {
        m_assetTypes.add(keyOr(r.assetType, unspecified));
        m_surfaces.add(keyOr(r.surface, unspecified));
        const QString model = trimmedText(r.modelType);
        const QString modelLower = model.toLower();
        // Blank, "not recorded" and "unspecified" models (any case) are left out of the model
        // breakdown, not grouped.
        if (!model.isEmpty() && modelLower != u"not recorded" && modelLower != u"unspecified")
            m_models.add(model);
        for (const QString &file : r.files)
            m_files.add(keyOr(file, unspecified));
        m_automationMap.add(keyOr(r.automationResponse, QStringLiteral("Not recorded")));
        m_functionalityMap.add(keyOr(r.functionalCondition, QStringLiteral("Condition pending")));

        // Attention outranks condition; the "working" test is on the untrimmed lower-case text, so
        // " Working " counts as pending.
        if (r.requiresAttention) {
            ++m_attention;
            m_attentionRecords.append(r);
        } else if (r.functionalCondition.toLower() == u"working") {
            ++m_working;
        } else {
            ++m_pending;
        }

        // "Yes" or " YES " counts as yes, "no" as no; blank and any other answer go to other.
        const QString automation = trimmedText(r.automationResponse.toLower());
        if (automation == u"yes")
            ++m_automationYes;
        else if (automation == u"no")
            ++m_automationNo;
        else
            ++m_automationOther;

        m_photos += int(r.auditPhotoRefs.size());
        if (!isBlank(r.assessmentNote) || !isBlank(r.pinNote))
            ++m_withNotes;
    }
}

QString AssetReportStats::percent(qint64 count) const { return reportPercent(count, m_total); }

} // namespace ostrel
