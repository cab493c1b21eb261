/*
 * Turns a workspace pin, and each additional asset document hung under it, into report records.
 * fromAsset reads the pin's details, strips text, puts in fallbacks such as "Unspecified" and "No
 * folder", and takes its photograph lists from AuditPhotoIntegrity. fromAdditional builds a fresh
 * record from the JSON document but takes the pin's label, status, assignee, colour, files and
 * position from the pin's own record. Its note gathers the document's note, its sorted field lines
 * and its latest history entries. Photograph paths are rewritten as ostrel-vault references under
 * the workspace and pin ids, and a blank or nameless path throws Error.
 */
#include "reporting/logic/asset_report_record.h"

#include "common/error.h"
#include "pins/logic/pin_details.h"
#include "reporting/logic/report_text.h"
#include "workspace/logic/iso_time.h"
#include "workspace/logic/json_rules.h"
#include "workspace/logic/photo_identity.h"
#include "workspace/logic/text_rules.h"
#include "workspace/logic/workspace_model.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

using jsonrules::textOf;

// The stripped text, or `fallback` when nothing remains.
QString clean(const QString &text, const QString &fallback)
{
    const QString stripped = assetReportStripMetadata(text);
    // Text that is empty after stripping takes the fallback, so a label is never left blank.
    return stripped.isEmpty() ? fallback : stripped;
}

// A document value as text: nothing for a missing or null value, the
// elements' texts joined by " | " for a list, else the trimmed text form.
QString documentText(const Json &data, const char *key)
{
    const Json *value = data.is_object() ? jsonrules::present(data, key) : nullptr;
    if (!value)
        return QString();
    if (value->is_array()) {
        QStringList parts;
        // Elements are not trimmed one by one, only scalars are; a list whose elements read "A"
        // and "B" gives "A | B".
        for (const Json &element : *value)
            parts.append(textOf(element));
        return parts.join(QStringLiteral(" | "));
    }
    return trimmedText(textOf(*value));
}

// Keeps only unreserved characters and !*'() as they are, so a "/" inside an id becomes %2F and
// the reference keeps exactly three path segments; "Pump A.jpg" becomes "Pump%20A.jpg".
QString uriComponent(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()")); }

QStringList vaultPhotoRefs(const Json &data, const QString &workspaceId, const QString &pinId)
{
    QStringList refs;
    const Json *paths = jsonrules::present(data, "photoPaths");
    // A missing or non-list photoPaths gives no references, but any blank element throws and stops
    // the record.
    if (!paths || !paths->is_array())
        return refs;
    for (const Json &element : *paths) {
        const QString reference = trimmedText(textOf(element));
        if (reference.isEmpty())
            throw Error(QStringLiteral("Asset contains an empty photo reference."));
        // The scheme check ignores case, and such references are kept exactly as written, without
        // re-encoding.
        if (reference.toLower().startsWith(u"ostrel-vault://")) {
            refs.append(reference);
            continue;
        }
        QString normalised = reference;
        normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString fileName = trimmedText(normalised.mid(normalised.lastIndexOf(QLatin1Char('/')) + 1));
        if (fileName.isEmpty())
            throw Error(QStringLiteral("Invalid Asset photograph filename."));
        refs.append(QStringLiteral("ostrel-vault://") + uriComponent(workspaceId) + QLatin1Char('/')
                    + uriComponent(pinId) + QLatin1Char('/') + uriComponent(fileName));
    }
    return refs;
}

QStringList fieldLines(const Json &data)
{
    std::vector<std::pair<QString, const Json *>> keyed;
    for (auto it = data.begin(); it != data.end(); ++it)
        keyed.emplace_back(QString::fromStdString(it.key()), &it.value());
    // Keys are sorted with case-sensitive QString order, so the lines do not depend on the order
    // of keys in the JSON object.
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList lines;
    for (const auto &[key, value] : keyed) {
        // Photo paths and history get their own handling, and underscore keys are left out of the
        // shown fields.
        if (key == u"photoPaths" || key == u"history" || key.startsWith(QLatin1Char('_')))
            continue;
        if (value->is_null() || trimmedText(textOf(*value)).isEmpty())
            continue;
        // Strings are shown untrimmed; other values appear as compact JSON, so true shows as
        // "true" and a list as ["a","b"].
        const QString shown = value->is_string() ? textOf(*value) : QString::fromStdString(value->dump());
        lines.append(key + QStringLiteral(": ") + shown);
    }
    return lines;
}

// Pads to at least two digits: 5 gives "05", and 123 stays "123".
QString twoDigits(int value) { return QString::number(value).rightJustified(2, QLatin1Char('0')); }

QString historyDate(const Json &entry)
{
    // Only the first key present decides the date: if its text does not parse, the break skips the
    // later keys and gives "Date not recorded".
    for (const char *key : {"atIso", "timestamp", "createdAt"}) {
        const Json *value = jsonrules::present(entry, key);
        if (!value)
            continue;
        const std::optional<IsoTime> parsed = IsoTime::parse(textOf(*value));
        if (!parsed)
            break;
        // Shown in local time as day/month/year hour:minute, with the day, month, hour and minute
        // padded to two digits.
        const QDateTime local = parsed->toLocal().toDateTime();
        const QDate d = local.date();
        const QTime t = local.time();
        return twoDigits(d.day()) + QLatin1Char('/') + twoDigits(d.month()) + QLatin1Char('/')
               + QString::number(d.year()) + QLatin1Char(' ') + twoDigits(t.hour()) + QLatin1Char(':')
               + twoDigits(t.minute());
    }
    return QStringLiteral("Date not recorded");
}

bool onlyPhotoChanges(const Json &entry)
{
    const Json *changes = jsonrules::present(entry, "changes");
    // A missing, non-list or empty changes list does not count as photo-only.
    if (!changes || !changes->is_array() || changes->empty())
        return false;
    for (const Json &change : *changes) {
        if (!change.is_object())
            return false;
        const Json *field = jsonrules::present(change, "field");
        const QString name = field ? textOf(*field).toLower() : QString();
        // Each change must be an object whose lower-cased field name contains "photo"; a change
        // with no field has an empty name and fails.
        if (!name.contains(u"photo"))
            return false;
    }
    return true;
}

} // namespace

QStringList assetReportAuditPhotoRefs(const WorkspaceAsset &asset)
{
    return AuditPhotoIntegrity::fromAsset(asset).auditRefs();
}

QStringList assetReportOperationalPhotoRefs(const WorkspaceAsset &asset)
{
    return AuditPhotoIntegrity::fromAsset(asset).operationalRefs();
}

// A NaN or infinite coordinate on either axis means the record has no position.
bool AssetReportRecord::hasPosition() const { return std::isfinite(latitude) && std::isfinite(longitude); }

AssetReportRecord AssetReportRecord::fromAsset(const WorkspaceAsset &asset)
{
    const OstrelPinDetails d = OstrelPinDetails::fromAsset(asset);
    AssetReportRecord r;

    for (const QString &name : asset.fileNames()) {
        if (isBlank(name))
            continue;
        const QString stripped = assetReportStripMetadata(name);
        if (!stripped.isEmpty())
            r.files.append(stripped);
    }
    // The folder fallback is used only when every file name is blank or strips to nothing.
    if (r.files.isEmpty())
        r.files.append(clean(d.folder, QStringLiteral("No folder")));

    r.functionalCondition = assetReportNormaliseFunctionality(d.functionality);
    r.automationResponse = assetReportNormaliseAutomation(d.automationResponse);
    // Derived from the normalised condition, so it follows whatever that normalisation decides.
    r.requiresAttention = assetReportRequiresAttention(r.functionalCondition);

    for (const QString &path : asset.attachmentPaths()) {
        if (isBlank(path))
            continue;
        // Paths are kept as given, not trimmed; image paths are also listed a second time in
        // imageAttachments.
        r.attachments.append(path);
        if (ostrelIsImagePath(path))
            r.imageAttachments.append(path);
    }

    r.assessmentNote = assetReportStripMetadata(d.auditNote);
    r.pinNote = assetReportStripMetadata(d.workNote);
    if (r.pinNote.isEmpty() && r.assessmentNote.isEmpty())
        r.pinNote = assetReportLegacyPinNote(asset.description());

    r.title = assetReportCleanTitle(d.title, asset.name());
    r.pinLabel = d.pinLabel;
    r.workStatus = assetReportStripMetadata(d.status);
    r.assignedTo = assetReportStripMetadata(d.assigned);

    r.assetType = clean(d.assetType, QStringLiteral("Unspecified"));
    r.surface = clean(d.surface, QStringLiteral("Unspecified"));
    r.modelType = clean(d.modelType, QStringLiteral("Unspecified"));
    r.specification = assetReportStripMetadata(d.specification);

    r.colourHex = asset.colorHex();
    r.latitude = asset.lat();
    r.longitude = asset.lng();

    const AuditPhotoIntegrity photos = AuditPhotoIntegrity::fromAsset(asset);
    r.auditPhotoRefs = photos.auditRefs();
    r.operationalPhotoRefs = photos.operationalRefs();
    return r;
}

AssetReportRecord AssetReportRecord::fromAdditional(const WorkspaceAsset &pin, const Json &data)
{
    // The pin's record supplies only the inherited fields; its notes, photographs and type fields
    // are not carried over.
    const AssetReportRecord base = fromAsset(pin);
    // A non-object document is treated as empty, so the id check below throws for it.
    const Json document = data.is_object() ? data : Json::object();

    const Json *wsValue = jsonrules::present(document, "workspaceId");
    const Json *pinValue = jsonrules::present(document, "parentPinId");
    const QString workspaceId = wsValue ? trimmedText(textOf(*wsValue)) : QString();
    const QString pinId = pinValue ? trimmedText(textOf(*pinValue)) : QString();
    if (workspaceId.isEmpty() || pinId.isEmpty())
        throw Error(QStringLiteral("Cannot resolve Asset photographs without workspace and pin IDs."));

    AssetReportRecord r;
    // Only audit references are set; operational references and attachments stay empty for
    // additional assets.
    r.auditPhotoRefs = vaultPhotoRefs(document, workspaceId, pinId);

    const QStringList fields = fieldLines(document);
    QStringList historyLines;
    qsizetype historyCount = 0;
    if (const Json *history = jsonrules::present(document, "history"); history && history->is_array()) {
        historyCount = qsizetype(history->size());
        // Walks from the last entry backward and takes at most 10.
        for (auto it = history->rbegin(); it != history->rend() && historyLines.size() < 10; ++it)
            historyLines.append(friendlyAssetHistoryEntry(*it));
    }

    QStringList parts;
    const QString note = documentText(document, "note");
    if (!note.isEmpty())
        parts.append(note);
    if (!fields.isEmpty())
        parts.append(QStringLiteral("COMPLETE ASSET FIELDS\n") + fields.join(QLatin1Char('\n')));
    if (historyCount >= 1) {
        // With 14 entries the header reads "ASSET HISTORY (14 total, latest 10 shown)", lists
        // entries 14 down to 5, and ends with the pointer to the live Audit section.
        QString block = QStringLiteral("ASSET HISTORY (") + QString::number(historyCount) + QStringLiteral(" total");
        if (historyCount > 10)
            block += QStringLiteral(", latest 10 shown");
        block += QStringLiteral(")\n") + historyLines.join(QLatin1Char('\n'));
        if (historyCount > 10)
            block += QStringLiteral("\nFull history is available in the pin's live Audit section in Ostrel.");
        parts.append(block);
    }
    r.assessmentNote = parts.join(QStringLiteral("\n\n"));

    // Unlike assetType and surface, the title, model type and specification get no fallback and
    // may stay empty.
    r.title = documentText(document, "name");
    r.pinLabel = base.pinLabel;
    r.workStatus = base.workStatus;
    r.assignedTo = base.assignedTo;
    r.colourHex = base.colourHex;
    const QString assetType = documentText(document, "assetType");
    r.assetType = assetType.isEmpty() ? QStringLiteral("Unspecified") : assetType;
    const QString surface = documentText(document, "surface");
    r.surface = surface.isEmpty() ? QStringLiteral("Unspecified") : surface;
    r.modelType = documentText(document, "modelTypes");
    r.specification = documentText(document, "nozzles");
    r.automationResponse = assetReportNormaliseAutomation(documentText(document, "respondsToAutomation"));
    r.functionalCondition = assetReportNormaliseFunctionality(documentText(document, "functionalityStatus"));
    // The position always comes from the parent pin, not from the document.
    r.latitude = pin.lat();
    r.longitude = pin.lng();
    r.files = base.files;
    r.requiresAttention = assetReportRequiresAttention(r.functionalCondition);
    return r;
}

QString AssetReportRecord::friendlyAssetHistoryEntry(const Json &entry)
{
    if (!entry.is_object())
        return QStringLiteral("Historical event");
    const Json *typeValue = jsonrules::present(entry, "type");
    // A missing type becomes "change", which matches none of the branches and reads "Asset
    // activity recorded"; types are compared in lower case.
    const QString type = typeValue ? textOf(*typeValue).toLower() : QStringLiteral("change");

    QString event;
    if (type == u"created")
        event = QStringLiteral("Asset created");
    else if (type == u"deleted")
        event = QStringLiteral("Asset deleted");
    else if (type == u"restored")
        event = QStringLiteral("Asset restored");
    else if (type == u"photo_added")
        event = QStringLiteral("Photograph added");
    else if (type == u"photo_removed")
        event = QStringLiteral("Photograph removed");
    else if (type == u"edited" || type == u"updated")
        event = onlyPhotoChanges(entry) ? QStringLiteral("Photographs updated") : QStringLiteral("Asset details updated");
    else
        event = QStringLiteral("Asset activity recorded");
    // The line reads "<date> - <event>", with "Date not recorded" standing in for the date when
    // none can be read.
    return historyDate(entry) + QStringLiteral(" - ") + event;
}

} // namespace ostrel
