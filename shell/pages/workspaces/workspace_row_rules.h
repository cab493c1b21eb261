#pragma once
// What a workspace row of My Workspaces says and offers, decided apart from
// the widgets.
#include <QList>
#include <QString>

namespace ostrel {

class WorkspaceRecord;

// "12 assets | 30 photos | Healthy | Firestore: AB12CD34" (the last part only
// for a workspace linked to a live workspace).
QString workspaceRowSummary(const WorkspaceRecord &workspace);

// The logo shown in the row: the sidebar logo, else the logo; empty when
// neither is set to a non-blank path.
QString workspaceThumbnailPath(const WorkspaceRecord &workspace);

bool isLiveCopy(const WorkspaceRecord &workspace);

// One entry of a row's action menu.
struct WorkspaceMenuEntry {
    QString action;      // "goto", "refresh", "preview", "rename", "logo", "delete"
    QString label;
    bool enabled = true;
    bool dividerBefore = false;
    bool destructive = false;
};

// The action menu of a row, in menu order.
QList<WorkspaceMenuEntry> workspaceMenuEntries(const WorkspaceRecord &workspace);

} // namespace ostrel
