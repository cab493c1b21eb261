#include "pins/logic/pin_edit_draft.h"

#include "pins/logic/pin_details.h"
#include "workspace/logic/description_parser.h"

#include <QSet>

namespace ostrel {

namespace {

QString recorded(const QString &value) { return value == QLatin1String("Not recorded") ? QString() : value; }

QString quoted(const QString &s) { return QStringLiteral("\"") + s + QStringLiteral("\""); }

// Labels whose values the dialog does not edit: kept as they were.
const QSet<QString> &keptLabels()
{
    static const QSet<QString> set{QStringLiteral("date"),          QStringLiteral("time"),
                                   QStringLiteral("coordinates"),   QStringLiteral("audit information"),
                                   QStringLiteral("audit photos"),  QStringLiteral("audit photo"),
                                   QStringLiteral("audit pictures"), QStringLiteral("audit picture"),
                                   QStringLiteral("messages"),      QStringLiteral("manager note")};
    return set;
}

QString labelFor(const QString &lowerKey)
{
    for (const QString &label : OstrelDescriptionParser::labels())
        if (label.toLower() == lowerKey)
            return label;
    return lowerKey;
}

} // namespace

const QStringList &pinEditColourNames()
{
    static const QStringList names{QStringLiteral("Red"),  QStringLiteral("Orange"), QStringLiteral("Yellow"),
                                   QStringLiteral("Green"), QStringLiteral("Blue"),  QStringLiteral("Purple"),
                                   QStringLiteral("White")};
    return names;
}

QString hexFromColorName(const QString &name)
{
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("red"))
        return QStringLiteral("F44336");
    if (n == QLatin1String("yellow"))
        return QStringLiteral("FBC02D");
    if (n == QLatin1String("green"))
        return QStringLiteral("4CAF50");
    if (n == QLatin1String("blue"))
        return QStringLiteral("2196F3");
    if (n == QLatin1String("purple"))
        return QStringLiteral("9C27B0");
    if (n == QLatin1String("white"))
        return QStringLiteral("FFFFFF");
    return QStringLiteral("FF5722");
}

QString colorNameFromHex(const QString &hex)
{
    QString code = hex.trimmed().toUpper();
    const int hash = code.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        code.remove(hash, 1);
    if (code.size() == 8)
        code = code.mid(2);
    if (code == QLatin1String("F44336") || code == QLatin1String("FF0000"))
        return QStringLiteral("Red");
    if (code == QLatin1String("FBC02D") || code == QLatin1String("FFFF00"))
        return QStringLiteral("Yellow");
    if (code == QLatin1String("4CAF50") || code == QLatin1String("00FF00"))
        return QStringLiteral("Green");
    if (code == QLatin1String("2196F3") || code == QLatin1String("0000FF"))
        return QStringLiteral("Blue");
    if (code == QLatin1String("9C27B0"))
        return QStringLiteral("Purple");
    if (code == QLatin1String("FFFFFF"))
        return QStringLiteral("White");
    return QStringLiteral("Orange");
}

PinEditValues initialPinEditValues(const WorkspaceAsset &asset)
{
    const OstrelPinDetails d = OstrelPinDetails::fromAsset(asset);
    PinEditValues v;
    v.title = d.title;
    v.assetType = d.assetType;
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
    const PinEditValues old = initialPinEditValues(asset);
    QStringList lines;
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
    if (!values.managerNote.trimmed().isEmpty())
        lines << QStringLiteral("Manager history note to add later: ") + quoted(values.managerNote.trimmed());
    return lines;
}

QString pinEditDescription(const WorkspaceAsset &asset, const PinEditValues &values)
{
    const OstrelPinDetails d = OstrelPinDetails::fromAsset(asset);
    const QString managerNote = values.managerNote.trimmed();
    const QList<QPair<QString, QString>> written{
        {QStringLiteral("Title"), values.title},
        {QStringLiteral("Files"), d.folder},
        {QStringLiteral("Asset Type"), values.assetType},
        {QStringLiteral("Surface"), values.surface},
        {QStringLiteral("Model/Type"), values.modelType},
        {QStringLiteral("Specification"), values.specification},
        {QStringLiteral("Automation response"), values.automationResponse},
        {QStringLiteral("Functionality"), values.functionality},
        {QStringLiteral("Work status"), values.workStatus},
        {QStringLiteral("Work note"), values.workNote},
        {QStringLiteral("Audit note"), values.auditNote},
        {QStringLiteral("Manager note"), managerNote},
        {QStringLiteral("Assigned"), d.assigned},
    };
    QStringList lines;
    for (const auto &[label, value] : written) {
        const QString v = value.trimmed();
        if (!v.isEmpty())
            lines << label + QStringLiteral(": ") + v;
    }
    // What the dialog does not edit goes back as it was.
    const DescriptionFields parsed = OstrelDescriptionParser::parse(asset.description());
    for (const auto &[key, value] : parsed.entries()) {
        if (!keptLabels().contains(key) || value.trimmed().isEmpty())
            continue;
        if (key == QLatin1String("manager note") && !managerNote.isEmpty())
            continue;
        lines << labelFor(key) + QStringLiteral(": ") + value.trimmed();
    }
    return lines.join(QLatin1Char('\n'));
}

WorkspaceAsset pinEditUpdatedAsset(const WorkspaceAsset &asset, const PinEditValues &values)
{
    const QString title = values.title.trimmed();
    const QString type = values.assetType.trimmed();
    const QString status = values.workStatus.trimmed().toLower();
    const QString functionality = values.functionality.trimmed().toLower();
    WorkspaceAsset::Changes c;
    c.name = title.isEmpty() ? asset.name() : title;
    c.type = type.isEmpty() ? asset.type() : type;
    c.description = pinEditDescription(asset, values);
    c.issueOpen = status == QLatin1String("open") || functionality.contains(QLatin1String("review"))
                  || functionality.contains(QLatin1String("not working"));
    c.colorHex = hexFromColorName(values.colourName);
    return asset.copyWith(c);
}

} // namespace ostrel
