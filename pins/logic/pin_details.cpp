/*
 * Builds OstrelPinDetails from a WorkspaceAsset by parsing its trimmed description into labelled
 * fields. Each value comes from the first matching label, or else from a fixed default or the
 * asset's own fields. Photo references pass through AuditPhotoIntegrity::uniqueRefs, and blank
 * entries are dropped from the photo and attachment lists.
 */
#include "pins/logic/pin_details.h"

#include "workspace/logic/description_parser.h"
#include "workspace/logic/photo_identity.h"
#include "workspace/logic/workspace_model.h"

#include <initializer_list>

namespace ostrel {

namespace {

// The value of the first label the description holds, else `fallback`.
QString firstOf(const DescriptionFields &fields, std::initializer_list<QStringView> labels, const QString &fallback)
{
    // Labels are tried in the given order, so for Model/Type a "model/type" line wins over
    // "model", which wins over "type".
    for (QStringView label : labels) {
        if (fields.contains(label))
            return fields.value(label);
    }
    return fallback;
}

QStringList nonBlank(const QStringList &list)
{
    QStringList out;
    out.reserve(list.size());
    for (const QString &s : list) {
        if (!s.trimmed().isEmpty())
            out.append(s);
    }
    return out;
}

bool hasNonBlank(const QStringList &list)
{
    for (const QString &s : list) {
        if (!s.trimmed().isEmpty())
            return true;
    }
    return false;
}

QStringList auditPhotoCandidates(const WorkspaceAsset &asset, const DescriptionFields &fields,
                                 const QString &description)
{
    const QStringList &audit = asset.auditPhotoNames();
    const QStringList &operational = asset.operationalPhotoNames();
    // A pin whose only photo names are general names keeps them and is not
    // searched for description tokens.
    const bool searchDescription = !audit.isEmpty() || !operational.isEmpty() || !hasNonBlank(asset.photoNames());
    QStringList candidates = nonBlank(audit);
    // General photo names count as audit candidates only when both dedicated lists are empty.
    if (audit.isEmpty() && operational.isEmpty())
        candidates += nonBlank(asset.photoNames());
    if (searchDescription) {
        const QString labelled =
            firstOf(fields, {u"audit photos", u"audit photo", u"audit picture", u"audit pictures"}, QString());
        // Tokens from a labelled audit-photos line and from the whole description are appended
        // after the listed names, leaving duplicates for uniqueRefs to merge.
        candidates += OstrelDescriptionParser::photoTokens(labelled);
        candidates += OstrelDescriptionParser::auditPhotoTokensFromDescription(description);
    }
    return candidates;
}

} // namespace

OstrelPinDetails OstrelPinDetails::fromAsset(const WorkspaceAsset &asset)
{
    const QString description = asset.description().trimmed();
    const DescriptionFields f = OstrelDescriptionParser::parse(description);
    const QString notRecorded = QStringLiteral("Not recorded");

    OstrelPinDetails d;
    // A title line in the description wins over the asset's name.
    d.title = firstOf(f, {u"title"}, asset.name().trimmed());
    d.pinLabel = OstrelDescriptionParser::pinLabel(asset.id());
    d.folder = firstOf(f, {u"files", u"file"}, QStringLiteral("No folder"));
    d.status = firstOf(f, {u"work status"}, QStringLiteral("Open"));
    d.assigned = firstOf(f, {u"assigned"}, QStringLiteral("Unassigned"));
    d.workNote = firstOf(f, {u"work note", u"note"}, QString());
    d.assetType = firstOf(f, {u"asset type"}, asset.type());
    d.surface = firstOf(f, {u"surface"}, notRecorded);
    d.modelType = firstOf(f, {u"model/type", u"model", u"type"}, asset.type());
    d.specification = firstOf(f, {u"specification", u"nozzle"}, notRecorded);
    d.automationResponse =
        firstOf(f, {u"automation responds", u"automation response", u"control response"}, notRecorded);
    d.functionality = firstOf(f, {u"functionality", u"functional condition"},
                              asset.issueOpen() ? QStringLiteral("Needs review") : QStringLiteral("Working"));
    d.auditNote = firstOf(f, {u"audit note"}, QString());
    d.operationalPhotoRefs = AuditPhotoIntegrity::uniqueRefs(nonBlank(asset.operationalPhotoNames()));
    d.auditPhotoRefs = AuditPhotoIntegrity::uniqueRefs(auditPhotoCandidates(asset, f, description));
    d.attachmentPaths = nonBlank(asset.attachmentPaths());
    return d;
}

} // namespace ostrel
