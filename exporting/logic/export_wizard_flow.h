#pragma once
// The export wizard as a flow for the task runner: the four choices
// (workspace, file or layer, format, folder) are asked through the steps the
// view hands in, then the file is written on a worker thread. The flow holds
// its own copies, so the card that started it may go away at any step; once
// cancelled it stops before the writer starts. A writer already running
// finishes its atomic write of a complete file.
#include "common/task_runner.h"
#include "exporting/logic/workspace_export.h"
#include "workspace/logic/workspace_model.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace ostrel {

// The wizard's dialogs; each gives nothing (or an empty folder) when the
// user abandons it.
struct ExportWizardSteps
{
    std::function<QCoro::Task<std::optional<QString>>(QList<WorkspaceRecord> workspaces, QString currentId)>
        chooseWorkspace;
    std::function<QCoro::Task<std::optional<WorkspaceExportFileOption>>(WorkspaceRecord,
                                                                         QList<WorkspaceExportFileOption>)>
        chooseFile;
    std::function<QCoro::Task<std::optional<WorkspaceExportFormat>>()> chooseFormat;
    std::function<QCoro::Task<QString>(WorkspaceRecord, WorkspaceExportFileOption)> chooseFolder;
};

struct ExportWizardOutcome
{
    enum class Kind { abandoned, noWorkspaces, noFiles, written };
    Kind kind = Kind::abandoned;
    WorkspaceRecord workspace;               // noFiles, written
    std::optional<WorkspaceExportResult> result; // written
};

// The progress text that tells the view the file is being written.
inline const QString kExportWritingProgress = QStringLiteral("Writing the export\u2026");

// Throws Error with the writer's reason when the file cannot be written.
QCoro::Task<ExportWizardOutcome> runExportWizard(ExportWizardSteps steps, QList<WorkspaceRecord> workspaces,
                                                 QString currentId, TaskControl control);

} // namespace ostrel
