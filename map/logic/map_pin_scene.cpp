#include "map/logic/map_pin_scene.h"
#include "workspace/logic/pin_marks.h"

#include "map/logic/map_workspace_record.h"

#include "common/parallel.h"


#include <algorithm>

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
    const qsizetype n = assets.size();
    if (n == 0)
        return scene;
    // Each pin is made where its slice is read, so the memory behind a long
    // list is first touched on all the pool's threads, not on one.
    const auto [header, out] = QTypedArrayData<MapPin>::allocate(n);
    Q_CHECK_PTR(header);
    const WorkspaceAsset *in = std::as_const(assets).data();
    const auto convert = [out, in, n](qsizetype start) {
        for (qsizetype i = start, end = std::min(start + kMapPinSlice, n); i < end; ++i)
            new (out + i) MapPin(mapPinFromAsset(in[i]));
    };
    // Reading every pin is most of the work: a long list is read in slices
    // on the pool's threads.
    parallelFor((n + kMapPinSlice - 1) / kMapPinSlice, [&convert](qsizetype slice) { convert(slice * kMapPinSlice); });
    QVector<MapPin> pins(QArrayDataPointer<MapPin>(header, out, n));
    scene->index.setPins(std::move(pins));
    scene->assets = std::move(assets);
    return scene;
}

std::shared_ptr<const MapPinScene> buildMapPinSceneFromMarks(std::shared_ptr<const PinMarks> marks)
{
    auto scene = std::make_shared<MapPinScene>();
    scene->index.setMarks(*marks);
    scene->marks = std::move(marks);
    return scene;
}

} // namespace ostrel
