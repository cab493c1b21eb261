#pragma once
// Where two pin lists differ. Pins are immutable shared values, so the same
// value is known by identity alone, and a chunk two lists share holds the
// same pins in both: shared chunks are skipped whole, and only where the
// chunks differ are the pins compared, block by block as bytes (a pin is one
// shared pointer) and pin by pin in a block that differs. A one-pin change
// of a list of 100,000 is found by reading the two chunk arrays and the one
// chunk it changed, without touching the pins.
#include "workspace/logic/workspace_model.h"

namespace ostrel {

// The part where `after` differs from `before`: the same values before
// `first` and after the last `suffix` of each; what lies between differs.
struct PinListDifference {
    qsizetype first = 0;
    qsizetype suffix = 0;
};
PinListDifference differenceOf(const PinList &before, const PinList &after);

// True when both lists hold the same pins (by identity), in the same order.
inline bool samePins(const PinList &a, const PinList &b)
{
    if (a.size() != b.size())
        return false;
    return differenceOf(a, b).first == a.size();
}

} // namespace ostrel
