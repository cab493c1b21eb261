#pragma once
// Saving an edited pin in this computer's store only: the edited pin
// replaces every pin of the current workspace with its id and the whole
// list is saved. The program uses it while no save command with the live
// push is installed; attachment changes never go live either way.
#include <QList>

#include <qcoro/qcorotask.h>

namespace ostrel {

class OstrelManagerShellState;
class WorkspaceAsset;
class WorkspaceRecord;

// The assets of `workspace` with every pin of `edited`'s id replaced, in
// order; unchanged when no pin has that id.
QList<WorkspaceAsset> assetsWithReplaced(const WorkspaceRecord &workspace, const WorkspaceAsset &edited);

// Replaces the pin in the shell's current workspace and saves the list.
QCoro::Task<> saveAssetLocally(OstrelManagerShellState &shell, WorkspaceAsset edited);

} // namespace ostrel
