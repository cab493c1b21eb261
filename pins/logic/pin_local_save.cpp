/*
 * Saves one edited pin to this computer's store. assetsWithReplaced builds the new pin list.
 * saveAssetLocally puts that list into the matching workspace of the shell state, selects that
 * workspace and writes all workspaces.
 */
#include "pins/logic/pin_local_save.h"

#include "workspace/logic/shell_state.h"
#include "workspace/logic/workspace_model.h"

namespace ostrel {

QList<WorkspaceAsset> assetsWithReplaced(const WorkspaceRecord &workspace, const WorkspaceAsset &edited)
{
    // Works on a copy, so the workspace passed in stays as it was. Every asset with the edited id
    // is replaced, not only the first.
    QList<WorkspaceAsset> assets = workspace.assets();
    for (WorkspaceAsset &asset : assets) {
        if (asset.id() == edited.id())
            asset = edited;
    }
    return assets;
}

QCoro::Task<> saveAssetLocally(OstrelManagerShellState &shell, WorkspaceAsset edited)
{
    const WorkspaceRecord current = shell.workspace();
    WorkspaceRecord::Changes changes;
    changes.assets = assetsWithReplaced(current, edited);
    const WorkspaceRecord updated = current.copyWith(changes);
    const QString id = updated.id();
    shell.setState([&](OstrelManagerShellState::State &s) {
        for (WorkspaceRecord &r : s.workspaces) {
            if (r.id() == id)
                r = updated;
        }
        s.selectedWorkspaceId = id;
    });
    // The shell state already holds the edit before the write starts. The edit stays in memory
    // even when the write fails and the throw below reaches the caller.
    auto save = shell.saveWorkspacesWithSelected(id);
    const bool saved = co_await std::move(save);
    if (!saved)
        throw std::runtime_error("The workspace store could not be written.");
}

} // namespace ostrel
