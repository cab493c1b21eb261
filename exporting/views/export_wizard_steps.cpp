/*
 * Runs the first three wizard steps: each builds an ExportChoiceDialog, fills and marks it, and
 * awaits runChoice, which shows it modally and reports an index. That index is checked against the
 * list the dialog was built from and mapped back to an id, an option or a format.
 * exportFormatEntries is the one table that both fills step 3 and maps its index back, so its
 * order decides the result. The last two functions only compose texts for step 4.
 */
#include "exporting/views/export_wizard_steps.h"

#include "exporting/views/export_choice_dialog.h"
#include "shell/views/modal_dialog.h"
#include "workspace/logic/workspace_model.h"

#include <QPointer>

namespace ostrel {

namespace {

// Opens the dialog and gives the chosen index on "Next" (or a tap in pick
// mode); nothing when it was cancelled, closed or deleted.
QCoro::Task<std::optional<int>> runChoice(QPointer<ExportChoiceDialog> dialog)
{
    // The dialog is held by QPointer, so if it is deleted during the wait the pointer reads null
    // rather than dangling.
    QCoro::Task<int> shown = runModal(dialog.data());
    int code = co_await shown;
    if (!dialog)
        co_return std::nullopt;
    // The index is read before deleteLater, while the dialog is certainly alive.
    const int chosen = dialog->chosen();
    dialog->deleteLater();
    // Accepted with -1 occurs when Next is pressed on an empty choose list.
    if (code != QDialog::Accepted || chosen < 0)
        co_return std::nullopt;
    co_return chosen;
}

} // namespace

QCoro::Task<std::optional<QString>> chooseExportWorkspace(QWidget *parent, QList<WorkspaceRecord> workspaces,
                                                          QString currentId)
{
    QPointer<ExportChoiceDialog> dialog = new ExportChoiceDialog(
        QStringLiteral("Export - Choose workspace"), ExportChoiceDialog::Mode::choose, parent);
    int initial = 0;
    for (int i = 0; i < workspaces.size(); ++i) {
        const WorkspaceRecord &w = workspaces.at(i);
        // For example, 12 assets and 3 photos give the subtitle "12 assets | 3 photos".
        dialog->addEntry(w.name(), QString::number(w.assets().size()) + QStringLiteral(" assets | ")
                                       + QString::number(w.photoCount()) + QStringLiteral(" photos"));
    }
    // The first record with the current id wins, as ids may repeat.
    for (int i = 0; i < workspaces.size(); ++i) {
        if (workspaces.at(i).id() == currentId) {
            initial = i;
            break;
        }
    }
    // An empty list marks nothing, so Next yields -1 and the step ends with nothing.
    dialog->setChosen(workspaces.isEmpty() ? -1 : initial);
    QCoro::Task<std::optional<int>> choosing = runChoice(dialog);
    std::optional<int> index = co_await choosing;
    // The index is checked against this list before indexing it.
    if (!index || *index >= workspaces.size())
        co_return std::nullopt;
    co_return workspaces.at(*index).id();
}

QCoro::Task<std::optional<WorkspaceExportFileOption>>
chooseExportFile(QWidget *parent, WorkspaceRecord workspace, QList<WorkspaceExportFileOption> options)
{
    QPointer<ExportChoiceDialog> dialog = new ExportChoiceDialog(
        QStringLiteral("Export - Choose file / layer"), ExportChoiceDialog::Mode::choose, parent);
    dialog->setHeading(workspace.name());
    for (const WorkspaceExportFileOption &option : options)
        dialog->addEntry(option.label,
                         QString::number(workspaceExportAssetCount(workspace, option)) + QStringLiteral(" assets"));
    dialog->setChosen(options.isEmpty() ? -1 : 0);
    QCoro::Task<std::optional<int>> choosing = runChoice(dialog);
    std::optional<int> index = co_await choosing;
    if (!index || *index >= options.size())
        co_return std::nullopt;
    co_return options.at(*index);
}

QList<ExportFormatEntry> exportFormatEntries()
{
    return {
        {QStringLiteral("CSV"), QStringLiteral("Spreadsheet-friendly asset data"), WorkspaceExportFormat::csv},
        {QStringLiteral("KML"), QStringLiteral("Google Earth / GIS"), WorkspaceExportFormat::kml},
        {QStringLiteral("KMZ"), QStringLiteral("Packaged KML mapping file"), WorkspaceExportFormat::kmz},
        {QStringLiteral("CAD (DXF)"), QStringLiteral("CAD-ready WGS84 / UTM coordinates in metres"),
         WorkspaceExportFormat::dxf},
    };
}

QCoro::Task<std::optional<WorkspaceExportFormat>> chooseExportFormat(QWidget *parent)
{
    QPointer<ExportChoiceDialog> dialog =
        new ExportChoiceDialog(QStringLiteral("Export - Choose format"), ExportChoiceDialog::Mode::pick, parent);
    // The same local list fills the dialog and maps the tapped index back, so the two cannot
    // differ.
    const QList<ExportFormatEntry> entries = exportFormatEntries();
    for (const ExportFormatEntry &entry : entries)
        dialog->addEntry(entry.title, entry.subtitle);
    QCoro::Task<std::optional<int>> choosing = runChoice(dialog);
    std::optional<int> index = co_await choosing;
    if (!index || *index >= entries.size())
        co_return std::nullopt;
    co_return entries.at(*index).format;
}

QString exportFolderDialogTitle(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option)
{
    // For example, "Site A" and the option "Layer 1" give "Choose export folder - Site A - Layer
    // 1".
    return QStringLiteral("Choose export folder - ") + workspace.name() + QStringLiteral(" - ") + option.label;
}

QString exportSuccessMessage(const WorkspaceExportResult &result)
{
    return result.message + QLatin1Char('\n') + result.path;
}

} // namespace ostrel
