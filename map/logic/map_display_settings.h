#pragma once
// The display preferences that the map draws with, as one value.
#include <QString>

namespace ostrel {

struct MapDisplaySettings
{
    QString mapStyle = QStringLiteral("satellite");
    bool heatmap = false;
    bool showLabels = false;
    QString labelMode = QStringLiteral("name");
    friend bool operator==(const MapDisplaySettings &, const MapDisplaySettings &) = default;
};

} // namespace ostrel
