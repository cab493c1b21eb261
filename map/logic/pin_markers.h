#pragma once
// How pins are drawn: which pins, their colour, marker and label geometry,
// label texts and pin numbers.
#include "workspace/logic/workspace_model.h"

#include <QColor>
#include <QHash>
#include <QSizeF>
#include <QString>

#include <optional>

namespace ostrel {

// The part of a workspace pin that the map uses.
struct MapPin
{
    QString id;
    QString name;
    double lat = 0.0;
    double lng = 0.0;
    bool issueOpen = false;
    QString colorHex;
    QString firestoreDebugJson;
    // The asset a workspace's pin comes from: its firestoreDebugJson is
    // read from there, and only for a pin whose number is asked for (most
    // of a stored pin's bytes, kept unread until then).
    std::optional<WorkspaceAsset> asset;

    QString debugJson() const { return asset ? asset->firestoreDebugJson() : firestoreDebugJson; }
};

inline constexpr int kHeatPinLimit = 300;
inline constexpr double kHeatCircleRadiusPx = 38.0;
inline constexpr double kHeatCircleAlpha = 0.16;
inline constexpr double kLabelMaxWidth = 180.0;

// Every step-th pin is drawn: with the heat view and more than 300 pins,
// ceil(n / 300); otherwise 1.
int mapPinDrawStep(qsizetype pinCount, bool heatmap);
qsizetype mapDrawnPinCount(qsizetype pinCount, bool heatmap);

// `assetMarkerColor`: six hex digits (one leading "#" allowed, blanks
// trimmed) give that colour; anything else orange for an open issue, else
// the accent blue.
QColor assetMarkerColor(const QString &colorHex, bool issueOpen);

struct MarkerGeometry
{
    bool heat = false;
    bool labels = false;
    double iconSize = 0.0;   // height of the pin symbol
    double iconAlpha = 1.0;
    bool shadow = true;
    QSizeF box;              // centred on the pin's position; holds a label on either side
    double labelGap = 0.0;   // from the symbol's edge to its label, which sits beside it
};
MarkerGeometry markerGeometry(double pinSize, bool heatmap, bool showLabels);

// Label text for the label mode ("name", "number", "name_number").
QString pinLabelText(const QString &labelMode, const QString &name, std::optional<int> number);

// The number of a pin from its debug text ("simplifiedValues"."number"),
// else from a name of the form "Pin 12"; none otherwise.
std::optional<int> pinNumberFromDebugJson(const QString &debugJson);
std::optional<int> pinNumberFromName(const QString &name);

// `_pinNumberCache`: a pin's number is worked out once per pin id and kept
// (also a missing number) until the cache is emptied.
class PinNumberCache
{
public:
    std::optional<int> numberFor(const MapPin &pin);
    void clear() { m_numbers.clear(); }
    qsizetype size() const { return m_numbers.size(); }
    bool contains(const QString &pinId) const { return m_numbers.contains(pinId); }

private:
    QHash<QString, std::optional<int>> m_numbers;
};

// GPS accuracy circle radius in metres: the accuracy (30 when not finite),
// clamped to 12..250.
double gpsAccuracyRadiusMeters(double accuracy);

} // namespace ostrel
