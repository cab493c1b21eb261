#pragma once
// The pins a map shows: the asset list they were made from and the index
// built over it. The two travel together, so that a pin found in the index
// (an index into its list) is always looked up in the list it came from,
// never in a newer one that has moved, gained or lost pins.
#include "map/logic/map_pin_index.h"
#include "workspace/logic/workspace_model.h"

#include <memory>

namespace ostrel {

struct PinMarks;

struct MapPinScene
{
    QList<WorkspaceAsset> assets;
    MapPinIndex index; // pin i is assets[i]
    // Drawn from these instead while the workspace's pins are read (no assets then).
    std::shared_ptr<const PinMarks> marks;

    // The asset of an index hit, or none for -1 or a number out of range.
    const WorkspaceAsset *assetAt(int pin) const
    {
        return pin >= 0 && pin < assets.size() ? &assets[pin] : nullptr;
    }
    // The position of the asset with `id` in this list, or -1.
    int pinOf(const QString &id) const;
};

// Projects and indexes `assets`; safe on any thread (it reads only
// immutable values). A list longer than one slice is read in slices on
// the worker pool.
inline constexpr qsizetype kMapPinSlice = 4096;
std::shared_ptr<const MapPinScene> buildMapPinScene(QList<WorkspaceAsset> assets);
// The pins of the store's marks of a workspace's pins, in their order.
std::shared_ptr<const MapPinScene> buildMapPinSceneFromMarks(std::shared_ptr<const PinMarks> marks);

} // namespace ostrel
