#pragma once
// Where two pin lists differ. Pins are immutable shared values, so the same
// value is known by identity alone: long lists are compared block by block
// as bytes (a pin is one shared pointer), and only a block that differs is
// looked at pin by pin. A one-pin change of a list of 100,000 is found by
// reading the two arrays, without touching the pins.
#include "workspace/logic/workspace_model.h"

#include <QList>

namespace ostrel {

// The part where `after` differs from `before`: the same values before
// `first` and after the last `suffix` of each; what lies between differs.
struct PinListDifference {
    qsizetype first = 0;
    qsizetype suffix = 0;
};
PinListDifference differenceOf(const QList<WorkspaceAsset> &before, const QList<WorkspaceAsset> &after);

} // namespace ostrel
