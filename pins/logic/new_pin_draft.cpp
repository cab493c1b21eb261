/*
 * Supplies the pieces of the create-pin dialog: file choices gathered from a workspace's assets,
 * the colour table, checks for typed or pasted coordinates, and the new WorkspaceAsset. Pasted
 * text goes through splitPastedCoordinates into two texts, parsePinCoordinates turns them into
 * numbers, and newPinAsset combines those numbers with the NewPinValues into a pin whose
 * description is a series of "Label: value" lines.
 */
#include "pins/logic/new_pin_draft.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace ostrel {

QList<QPair<QString, QString>> newPinFileChoices(const WorkspaceRecord &workspace)
{
    QList<QPair<QString, QString>> choices;
    auto known = [&choices](const QString &name) {
        return std::any_of(choices.cbegin(), choices.cend(), [&name](const auto &c) { return c.first == name; });
    };
    for (const WorkspaceAsset &asset : workspace.assets()) {
        // File ids and names are paired by position, and extras in the longer list are ignored, so
        // an asset with 3 ids and 2 names offers only 2 pairs.
        const qsizetype n = std::min(asset.fileIds().size(), asset.fileNames().size());
        for (qsizetype i = 0; i < n; ++i) {
            const QString id = asset.fileIds().at(i).trimmed();
            const QString name = asset.fileNames().at(i).trimmed();
            // Names are compared after trimming and with case, so "Roads" and "roads" both stay,
            // while a repeated "Roads" keeps the id seen first.
            if (!id.isEmpty() && !name.isEmpty() && !known(name))
                choices.append({name, id});
        }
    }
    // The stable sort keeps names that differ only in case in the order they were found.
    std::stable_sort(choices.begin(), choices.end(),
                     [](const auto &a, const auto &b) { return a.first.toLower() < b.first.toLower(); });
    return choices;
}

const QStringList &newPinColourNames()
{
    static const QStringList names{QStringLiteral("Red"),  QStringLiteral("Orange"), QStringLiteral("Yellow"),
                                   QStringLiteral("Green"), QStringLiteral("Blue"),  QStringLiteral("Purple"),
                                   QStringLiteral("White")};
    return names;
}

QString newPinColourHex(const QString &name)
{
    static const QStringList codes{QStringLiteral("F44336"), QStringLiteral("FF5722"), QStringLiteral("FBC02D"),
                                   QStringLiteral("4CAF50"), QStringLiteral("2196F3"), QStringLiteral("9C27B0"),
                                   QStringLiteral("FFFFFF")};
    // The match is exact and case-sensitive; blank or unknown names, including "blue", get the
    // code paired with "Blue".
    const qsizetype at = newPinColourNames().indexOf(name);
    return at < 0 ? QStringLiteral("2196F3") : codes.at(at);
}

std::optional<QPair<double, double>> parsePinCoordinates(const QString &latitude, const QString &longitude)
{
    bool latOk = false, lngOk = false;
    const double lat = latitude.trimmed().toDouble(&latOk);
    const double lng = longitude.trimmed().toDouble(&lngOk);
    if (!latOk || !lngOk || !std::isfinite(lat) || !std::isfinite(lng) || lat < -90 || lat > 90 || lng < -180
        || lng > 180)
        return std::nullopt;
    return QPair<double, double>(lat, lng);
}

std::optional<QPair<QString, QString>> splitPastedCoordinates(const QString &text)
{
    // Each number is an optional minus, digits and an optional fraction, separated by a comma or
    // space, so "51.5, -0.12" and "51.5 -0.12" match while ".5", "+5" and "1e3" do not.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*(-?\d+(?:\.\d+)?)\s*[, ]\s*(-?\d+(?:\.\d+)?)\s*$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return QPair<QString, QString>(m.captured(1), m.captured(2));
}

// Fixed notation, so 51.5 becomes "51.5000000".
QString pinCoordinateText(double value) { return QString::number(value, 'f', 7); }

WorkspaceAsset newPinAsset(const NewPinValues &v, double lat, double lng, const QString &micros)
{
    const QString title = v.title.trimmed().isEmpty() ? QStringLiteral("New pin") : v.title.trimmed();
    const QString status = v.workStatus.trimmed();
    const QString functionality = v.functionality.trimmed().toLower();
    QStringList lines{QStringLiteral("Title: ") + title};
    if (v.fileName)
        lines << QStringLiteral("Files: ") + v.fileName->trimmed();
    // Adds a trimmed, labelled line only for a non-blank value; the calls below set the order of
    // the lines.
    auto optional = [&lines](const char *label, const QString &value) {
        if (!value.trimmed().isEmpty())
            lines << QString::fromLatin1(label) + value.trimmed();
    };
    optional("Asset Type: ", v.assetType);
    optional("Surface: ", v.surface);
    optional("Model/Type: ", v.modelType);
    optional("Specification: ", v.specification);
    optional("Automation response: ", v.automationResponse);
    optional("Functionality: ", v.functionality);
    lines << QStringLiteral("Work status: ") + (status.isEmpty() ? QStringLiteral("Open") : status);
    optional("Work note: ", v.workNote);
    optional("Audit note: ", v.auditNote);
    lines << QStringLiteral("Assigned: Unassigned");

    WorkspaceAsset::Fields f;
    f.id = QStringLiteral("manager_") + micros;
    f.name = title;
    f.type = v.assetType.trimmed().isEmpty() ? QStringLiteral("Asset") : v.assetType.trimmed();
    f.lat = lat;
    f.lng = lng;
    f.description = lines.join(QLatin1Char('\n'));
    // Status is compared lower-cased, so "OPEN" counts, and functionality "Needs review" or "Not
    // working" also marks an open issue; "Closed" with "Working" does not.
    f.issueOpen = status.toLower() == QLatin1String("open") || functionality.contains(QLatin1String("review"))
                  || functionality.contains(QLatin1String("not working"));
    f.photoCount = 0;
    // The file lists are set only when a file was chosen, with one entry each.
    if (v.fileName) {
        f.fileIds = {v.fileId};
        f.fileNames = {*v.fileName};
    }
    f.colorHex = newPinColourHex(v.colourName);
    return WorkspaceAsset(f);
}

} // namespace ostrel
