#pragma once
// What the map's "Create Pin" dialog works with: the file / layer choices of
// a workspace, the colour table, reading typed or pasted coordinates, and the
// new pin with the labelled description that the description parser reads
// back.
#include "workspace/logic/workspace_model.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

// (file name, file id) pairs from the workspace's pins, the first id seen
// for a name winning, sorted by lower-case name.
QList<QPair<QString, QString>> newPinFileChoices(const WorkspaceRecord &workspace);

// The colours offered, in order, and their codes ("2196F3" for any other).
const QStringList &newPinColourNames();
QString newPinColourHex(const QString &name);

// Both texts trimmed and read as numbers within -90..90 and -180..180;
// nothing when either is empty, not a number or out of range.
std::optional<QPair<double, double>> parsePinCoordinates(const QString &latitude, const QString &longitude);
// "lat, lng" or "lat lng" pasted: the two numbers as typed, else nothing.
std::optional<QPair<QString, QString>> splitPastedCoordinates(const QString &text);
// A coordinate as the dialog shows it: seven decimals.
QString pinCoordinateText(double value);

struct NewPinValues {
    QString title = QStringLiteral("New pin");
    QString assetType;
    QString surface;
    QString modelType;
    QString specification;
    QString automationResponse;
    QString functionality;
    QString workStatus = QStringLiteral("Open");
    QString workNote;
    QString auditNote;
    std::optional<QString> fileName; // the chosen file / layer
    QString fileId;
    QString colourName = QStringLiteral("Blue");
};

// The new pin at (lat, lng) with the id "manager_" + `micros`.
WorkspaceAsset newPinAsset(const NewPinValues &values, double lat, double lng, const QString &micros);

} // namespace ostrel
