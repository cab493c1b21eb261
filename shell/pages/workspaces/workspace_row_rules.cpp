/*
 * Derives what a workspace row says and offers from the record alone: its summary text, the logo
 * to show, whether it is a live copy, and its menu entries. The row widget only displays these
 * results.
 */
#include "shell/pages/workspaces/workspace_row_rules.h"

#include "workspace/logic/workspace_model.h"

namespace ostrel {

QString workspaceRowSummary(const WorkspaceRecord &workspace)
{
    QString text = QString::number(workspace.assets().size()) + QStringLiteral(" assets | ")
        + QString::number(workspace.photoCount()) + QStringLiteral(" photos | ") + workspace.statusLabel();
    // A remote id that is missing or only whitespace adds no Firestore part. A present id is shown
    // trimmed.
    const QString remoteId = workspace.remoteWorkspaceId().value_or(QString()).trimmed();
    if (!remoteId.isEmpty())
        text += QStringLiteral(" | Firestore: ") + remoteId;
    return text;
}

QString workspaceThumbnailPath(const WorkspaceRecord &workspace)
{
    // The sidebar logo wins whenever it is set at all, as the row shows the
    // same picture as the sidebar.
    const std::optional<QString> &path = workspace.sidebarLogoPath() ? workspace.sidebarLogoPath() : workspace.logoPath();
    if (!path || path->trimmed().isEmpty())
        return {};
    return *path;
}

bool isLiveCopy(const WorkspaceRecord &workspace)
{
    return workspace.sourceType() == QLatin1String("firestore");
}

QList<WorkspaceMenuEntry> workspaceMenuEntries(const WorkspaceRecord &workspace)
{
    const bool hasAssets = !workspace.assets().isEmpty();
    QList<WorkspaceMenuEntry> entries;
    // Live copies get Refresh in place of Preview. Goto and Preview need assets, so an empty
    // workspace shows them disabled. The positional fields are enabled, dividerBefore and
    // destructive: Rename starts a new group, and Delete is grouped and destructive.
    entries.append({QStringLiteral("goto"), QStringLiteral("Go to map"), hasAssets});
    if (isLiveCopy(workspace))
        entries.append({QStringLiteral("refresh"), QStringLiteral("Refresh from live"), true});
    else
        entries.append({QStringLiteral("preview"), QStringLiteral("Preview send to live"), hasAssets});
    entries.append({QStringLiteral("rename"), QStringLiteral("Rename"), true, true});
    entries.append({QStringLiteral("logo"), QStringLiteral("Workspace logo"), true});
    entries.append({QStringLiteral("delete"), QStringLiteral("Delete workspace"), true, true, true});
    return entries;
}

} // namespace ostrel
