/*
 * Asks the export wizard's four choices in order, awaiting each from a step the view supplies and
 * checking for cancellation after each, then awaits the writer. Any abandoned choice returns the
 * default abandoned outcome, and an empty workspace list or a workspace with no export files
 * returns early with its own kind.
 */
#include "exporting/logic/export_wizard_flow.h"

#include <algorithm>

namespace ostrel {

QCoro::Task<ExportWizardOutcome> runExportWizard(ExportWizardSteps steps, QList<WorkspaceRecord> workspaces,
                                                 QString currentId, TaskControl control)
{
    ExportWizardOutcome outcome;
    if (workspaces.isEmpty()) {
        outcome.kind = ExportWizardOutcome::Kind::noWorkspaces;
        co_return outcome;
    }

    QCoro::Task<std::optional<QString>> step1 = steps.chooseWorkspace(workspaces, currentId);
    // checkCancelled runs after each dialog returns, so a cancel during any dialog is seen before
    // the next step.
    const std::optional<QString> workspaceId = co_await std::move(step1);
    control.checkCancelled();
    if (!workspaceId)
        co_return outcome;
    const auto chosen = std::find_if(workspaces.cbegin(), workspaces.cend(),
                                     [&](const WorkspaceRecord &w) { return w.id() == *workspaceId; });
    // An ID that matches no listed workspace also ends the flow as abandoned.
    if (chosen == workspaces.cend())
        co_return outcome;
    outcome.workspace = *chosen;
    const QList<WorkspaceExportFileOption> options = workspaceExportFiles(outcome.workspace);
    if (options.isEmpty()) {
        outcome.kind = ExportWizardOutcome::Kind::noFiles;
        co_return outcome;
    }

    QCoro::Task<std::optional<WorkspaceExportFileOption>> step2 = steps.chooseFile(outcome.workspace, options);
    const std::optional<WorkspaceExportFileOption> option = co_await std::move(step2);
    control.checkCancelled();
    if (!option)
        co_return outcome;

    QCoro::Task<std::optional<WorkspaceExportFormat>> step3 = steps.chooseFormat();
    const std::optional<WorkspaceExportFormat> format = co_await std::move(step3);
    control.checkCancelled();
    // An unset chooseFolder ends the flow here as abandoned too.
    if (!format || !steps.chooseFolder)
        co_return outcome;

    QCoro::Task<QString> step4 = steps.chooseFolder(outcome.workspace, *option);
    QString folder = co_await std::move(step4);
    // A folder of only white space counts as abandoned.
    folder = folder.trimmed();
    control.checkCancelled();
    if (folder.isEmpty())
        co_return outcome;

    // Progress is reported only once every choice is made, just before the writer starts.
    control.progress(kExportWritingProgress);
    QCoro::Task<WorkspaceExportResult> writing = writeWorkspaceExport(outcome.workspace, *option, *format, folder);
    outcome.result = co_await std::move(writing);
    outcome.kind = ExportWizardOutcome::Kind::written;
    co_return outcome;
}

} // namespace ostrel
