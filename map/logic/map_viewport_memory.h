#pragma once
// The last map centre and zoom of every workspace, for the life of the
// process and in memory only. The map writes it on every camera change; the
// report map snapshot reads it.
#include "map/logic/map_geo.h"

#include <QHash>
#include <QString>

#include <optional>

namespace ostrel {

// `_assetReportWorkspaceViewportKey`: the linked live workspace id trimmed
// when it is not blank, else the workspace id trimmed.
QString assetReportWorkspaceViewportKey(const QString &workspaceId, const QString &remoteWorkspaceId);

class MapViewportMemory
{
public:
    static void remember(const QString &viewportKey, MapLatLng center, double zoom);
    static std::optional<MapLatLng> lastCenter(const QString &viewportKey);
    static std::optional<double> lastZoom(const QString &viewportKey);

    // The reader's rule: the remembered centre, else home; the remembered
    // zoom, else the home zoom.
    struct View
    {
        MapLatLng center;
        double zoom = 0.0;
    };
    static View viewFor(const QString &viewportKey, MapLatLng home, double homeZoom);

    static void clearForTests();

private:
    static QHash<QString, MapLatLng> &centers();
    static QHash<QString, double> &zooms();
};

} // namespace ostrel
