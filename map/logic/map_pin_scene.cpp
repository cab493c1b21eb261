#include "map/logic/map_pin_scene.h"

#include "map/logic/map_workspace_record.h"

namespace ostrel {

int MapPinScene::pinOf(const QString &id) const
{
    for (qsizetype i = 0; i < assets.size(); ++i)
        if (assets[i].id() == id)
            return int(i);
    return -1;
}

std::shared_ptr<const MapPinScene> buildMapPinScene(QList<WorkspaceAsset> assets)
{
    auto scene = std::make_shared<MapPinScene>();
    QVector<MapPin> pins;
    pins.reserve(assets.size());
    for (const WorkspaceAsset &asset : assets)
        pins.push_back(mapPinFromAsset(asset));
    scene->index.setPins(std::move(pins));
    scene->assets = std::move(assets);
    return scene;
}

} // namespace ostrel
