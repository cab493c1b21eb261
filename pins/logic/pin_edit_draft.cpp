/*
 * Converts between a pin and the manager edit dialog's values. initialPinEditValues reads the
 * starting values through OstrelPinDetails. The preview, description and updated-asset functions
 * each rebuild those starting values and compare them with the edited ones after trimming, so a
 * field counts as changed only when its trimmed text differs. The updated asset gets a description
 * rewritten through applyDescriptionEdits, and its name, type, issue flag and colour are
 * recomputed only for what changed.
 */
#include "pins/logic/pin_edit_draft.h"

#include "pins/logic/pin_details.h"
#include "pins/logic/description_edit.h"

#include "live/sync/live_pin_commands.h"

namespace ostrel {

namespace {

// Maps the "Not recorded" default back to empty text so the dialog shows an empty box, and an
// empty box left alone then compares equal to the starting value.
QString recorded(const QString &value) { return value == QLatin1String("Not recorded") ? QString() : value; }

QString quoted(const QString &s) { return QStringLiteral("\"") + s + QStringLiteral("\""); }

} // namespace

const QStringList &pinEditColourNames()
{
    // Built once, on the first call, from pinColourNames in their order.
    static const QStringList names = [] {
        QStringList out;
        for (const PinColourName &colour : pinColourNames())
            out << colour.name;
        return out;
    }();
    return names;
}

QString hexFromColorName(const QString &name)
{
    const QString n = name.trimmed();
    // Matching ignores case and surrounding spaces, and the first code listed for the colour is
    // returned.
    for (const PinColourName &colour : pinColourNames())
        if (colour.name.compare(n, Qt::CaseInsensitive) == 0)
            return colour.codes.first();
    return QStringLiteral("FF5722");
}

QString colorNameFromHex(const QString &hex)
{
    return managerColourNameFromHex(hex);
}

PinEditValues initialPinEditValues(const WorkspaceAsset &asset)
{
    const OstrelPinDetails d = OstrelPinDetails::fromAsset(asset);
    PinEditValues v;
    v.title = d.title;
    v.assetType = d.assetType;
    // Asset type, functionality and status are taken as shown, defaults included, because none of
    // them falls back to "Not recorded".
    v.surface = recorded(d.surface);
    v.modelType = recorded(d.modelType);
    v.specification = recorded(d.specification);
    v.automationResponse = recorded(d.automationResponse);
    v.functionality = d.functionality;
    v.workStatus = d.status;
    v.workNote = d.workNote;
    v.auditNote = d.auditNote;
    v.colourName = colorNameFromHex(asset.colorHex());
    return v;
}

QStringList pinEditPreviewLines(const WorkspaceAsset &asset, const PinEditValues &values)
{
    // The preview compares against the values the dialog opened with, rebuilt from the asset.
    const PinEditValues old = initialPinEditValues(asset);
    QStringList lines;
    // A differing field gives a line such as Title: "Pump" -> "Pump 2", with both sides trimmed
    // before quoting.
    auto compare = [&lines](const QString &label, const QString &before, const QString &after) {
        const QString o = before.trimmed(), n = after.trimmed();
        if (o != n)
            lines << label + QStringLiteral(": ") + quoted(o) + QStringLiteral(" -> ") + quoted(n);
    };
    compare(QStringLiteral("Title"), old.title, values.title);
    compare(QStringLiteral("Asset type"), old.assetType, values.assetType);
    compare(QStringLiteral("Surface"), old.surface, values.surface);
    compare(QStringLiteral("Model/Type"), old.modelType, values.modelType);
    compare(QStringLiteral("Specification"), old.specification, values.specification);
    compare(QStringLiteral("Automation response"), old.automationResponse, values.automationResponse);
    compare(QStringLiteral("Functionality"), old.functionality, values.functionality);
    compare(QStringLiteral("Work status"), old.workStatus, values.workStatus);
    compare(QStringLiteral("Pin colour"), old.colourName, values.colourName);
    compare(QStringLiteral("Work note"), old.workNote, values.workNote);
    compare(QStringLiteral("Audit note"), old.auditNote, values.auditNote);
    // The manager note has no starting value, so any non-blank note is listed.
    if (!values.managerNote.trimmed().isEmpty())
        lines << QStringLiteral("Manager history note to add later: ") + quoted(values.managerNote.trimmed());
    return lines;
}

QString pinEditDescription(const WorkspaceAsset &asset, const PinEditValues &values)
{
    // Only the fields the manager changed are written, in place: the rest of
    // an imported description (free text, other labels, their order and
    // layout) is stored as it came.
    const PinEditValues old = initialPinEditValues(asset);
    QList<DescriptionFieldEdit> edits;
    // An unchanged field adds no edit; the key lists repeat, in the same order, the labels
    // fromAsset reads for each field.
    auto edit = [&edits](const QString &before, const QString &after, QStringList keys, const QString &label) {
        if (before.trimmed() != after.trimmed())
            edits.append({std::move(keys), label, after});
    };
    edit(old.title, values.title, {QStringLiteral("title")}, QStringLiteral("Title"));
    edit(old.assetType, values.assetType, {QStringLiteral("asset type")}, QStringLiteral("Asset Type"));
    edit(old.surface, values.surface, {QStringLiteral("surface")}, QStringLiteral("Surface"));
    edit(old.modelType, values.modelType, {QStringLiteral("model/type"), QStringLiteral("model"), QStringLiteral("type")},
         QStringLiteral("Model/Type"));
    edit(old.specification, values.specification, {QStringLiteral("specification"), QStringLiteral("nozzle")},
         QStringLiteral("Specification"));
    edit(old.automationResponse, values.automationResponse,
         {QStringLiteral("automation responds"), QStringLiteral("automation response"),
          QStringLiteral("control response")},
         QStringLiteral("Automation response"));
    edit(old.functionality, values.functionality,
         {QStringLiteral("functionality"), QStringLiteral("functional condition")}, QStringLiteral("Functionality"));
    edit(old.workStatus, values.workStatus, {QStringLiteral("work status")}, QStringLiteral("Work status"));
    edit(old.workNote, values.workNote, {QStringLiteral("work note"), QStringLiteral("note")},
         QStringLiteral("Work note"));
    edit(old.auditNote, values.auditNote, {QStringLiteral("audit note")}, QStringLiteral("Audit note"));
    // A new manager note replaces an earlier one.
    if (!values.managerNote.trimmed().isEmpty())
        edits.append({{QStringLiteral("manager note")}, QStringLiteral("Manager note"), values.managerNote});
    // The stored description is passed as it is, not the trimmed text that fromAsset parsed.
    return applyDescriptionEdits(asset.description(), edits);
}

WorkspaceAsset pinEditUpdatedAsset(const WorkspaceAsset &asset, const PinEditValues &values)
{
    // Only what the manager changed is rewritten: a field left alone keeps
    // its stored form, so Save without a change stores the pin as it was.
    const PinEditValues old = initialPinEditValues(asset);
    auto changed = [](const QString &before, const QString &after) { return before.trimmed() != after.trimmed(); };
    const bool titleChanged = changed(old.title, values.title);
    const bool typeChanged = changed(old.assetType, values.assetType);
    const bool issueChanged = changed(old.workStatus, values.workStatus) || changed(old.functionality, values.functionality);
    // Title, type, status and functionality also appear in the description, so changing any of
    // them rewrites it; a colour-only change leaves the description alone.
    const bool descriptionChanged = titleChanged || typeChanged || issueChanged || changed(old.surface, values.surface)
                                    || changed(old.modelType, values.modelType)
                                    || changed(old.specification, values.specification)
                                    || changed(old.automationResponse, values.automationResponse)
                                    || changed(old.workNote, values.workNote) || changed(old.auditNote, values.auditNote)
                                    || !values.managerNote.trimmed().isEmpty();
    const bool colourChanged = changed(old.colourName, values.colourName);
    if (!descriptionChanged && !colourChanged)
        return asset;

    const QString title = values.title.trimmed();
    const QString type = values.assetType.trimmed();
    const QString status = values.workStatus.trimmed().toLower();
    const QString functionality = values.functionality.trimmed().toLower();
    WorkspaceAsset::Changes c;
    if (titleChanged)
        c.name = title.isEmpty() ? asset.name() : title;
    if (typeChanged)
        c.type = type.isEmpty() ? asset.type() : type;
    if (descriptionChanged)
        c.description = pinEditDescription(asset, values);
    if (issueChanged)
        c.issueOpen = status == QLatin1String("open") || functionality.contains(QLatin1String("review"))
                      || functionality.contains(QLatin1String("not working"));
    if (colourChanged)
        c.colorHex = hexFromColorName(values.colourName);
    return asset.copyWith(c);
}

} // namespace ostrel
