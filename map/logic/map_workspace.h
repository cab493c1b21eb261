#pragma once
// What the map shows of a workspace: its identity, home view and pins.
#include "map/logic/map_geo.h"
#include "map/logic/pin_markers.h"

#include <QString>
#include <QVector>

namespace ostrel {

struct MapWorkspace
{
    QString id;
    QString remoteWorkspaceId;
    MapLatLng home;
    double homeZoom = 16.2;
    QVector<MapPin> pins;

    QString viewportKey() const;
};

} // namespace ostrel
