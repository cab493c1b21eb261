#pragma once
// The dialogs of the export wizard's first three steps and the texts of its
// last one. Each step completes with nothing when it is cancelled, closed or
// its parent goes away.
#include "exporting/logic/workspace_export.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace ostrel {

class WorkspaceRecord;

// Step 1: the chosen workspace's id. `currentId` is marked at first, else
// the first workspace.
QCoro::Task<std::optional<QString>> chooseExportWorkspace(QWidget *parent, QList<WorkspaceRecord> workspaces,
                                                          QString currentId);

// Step 2: the chosen file or layer of `workspace` (the first at first).
QCoro::Task<std::optional<WorkspaceExportFileOption>>
chooseExportFile(QWidget *parent, WorkspaceRecord workspace, QList<WorkspaceExportFileOption> options);

// Step 3: the tapped format.
QCoro::Task<std::optional<WorkspaceExportFormat>> chooseExportFormat(QWidget *parent);

struct ExportFormatEntry {
    QString title;
    QString subtitle;
    WorkspaceExportFormat format;
};
// The format entries in the order shown.
QList<ExportFormatEntry> exportFormatEntries();

// Step 4's folder dialog title.
QString exportFolderDialogTitle(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option);
// The success message: the outcome sentence, a line break and the path.
QString exportSuccessMessage(const WorkspaceExportResult &result);

} // namespace ostrel
