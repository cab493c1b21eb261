#pragma once
// The stored workspaces the start-up benchmark starts the program with.
// Kept apart so that a change of the store's form touches only
// store_fixture.cpp: the store is written through the program's own shell
// state, in the process environment the program then starts with.
#include "workspace/logic/workspace_model.h"

namespace ostrel::bench {

// One imported workspace of `assets` pins as a field import leaves them:
// labelled description, photo names, layer, and the placemark's own record.
WorkspaceRecord importedWorkspace(int assets);

// Writes `workspaces` (the first one selected) to the store the program
// reads in this environment. False with a message on standard error when it
// could not be written.
bool writeStore(const QList<WorkspaceRecord> &workspaces);

} // namespace ostrel::bench
