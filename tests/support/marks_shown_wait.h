#pragma once
// For tests of a store whose pins' marks are shown ahead of them: while it
// lives, a load waits for its preview to be opened as long as a test takes
// (the program's bound is 250 ms), so the moment before is seen every time.
#include "workspace/logic/workspace_table.h"

#include <chrono>

namespace ostrel::test {

struct LongMarksWait {
    LongMarksWait() { WorkspaceTable::setMarksShownWait(std::chrono::minutes(10)); }
    ~LongMarksWait() { WorkspaceTable::setMarksShownWait(std::chrono::milliseconds(250)); }
    LongMarksWait(const LongMarksWait &) = delete;
    LongMarksWait &operator=(const LongMarksWait &) = delete;
};

} // namespace ostrel::test
