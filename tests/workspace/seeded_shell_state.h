#pragma once
// The shell state with its raw state change opened for tests that seed or
// reshape the workspace list directly (the program uses the named ones).
#include "workspace/logic/shell_state.h"

namespace ostrel::test {

class SeededShellState : public OstrelManagerShellState
{
public:
    using OstrelManagerShellState::OstrelManagerShellState;
    using OstrelManagerShellState::setState;
};

} // namespace ostrel::test
