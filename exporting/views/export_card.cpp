/*
 * A workspaces-page card that shows a title, two explanatory lines, a button that opens the export
 * wizard and a busy indicator in the button's place. The button starts runExportWizard through the
 * program's task runner; the wizard reaches its dialogs only through the ExportWizardSteps built
 * here. The task's callbacks switch the card between idle and exporting and report each outcome in
 * the page's snack bar. The wizard handle in m_wizard and the m_exporting flag together keep a
 * second wizard from starting while one is still running.
 */
#include "exporting/views/export_card.h"

#include "exporting/logic/export_wizard_flow.h"
#include "exporting/views/export_wizard_steps.h"
#include "shell/pages/workspaces/folder_picker.h"
#include "shell/pages/workspaces/page_snack_bar.h"
#include "exporting/logic/workspace_export.h"
#include "shell/pages/workspaces/workspaces_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace ostrel {

namespace {

// How long the snack bar shows the success sentence after a file is written; every other message
// uses the snack bar's default duration.
constexpr std::chrono::milliseconds kResultDuration{7000};

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Does nothing when the page supplies no snack bar, so the card still works without one.
void showSnack(const WorkspacesCardServices &services, const QString &message,
               std::chrono::milliseconds duration = kSnackBarDefaultDuration)
{
    if (services.snackBar)
        services.snackBar->showSnackBar(message, duration);
}

} // namespace

ExportCard::ExportCard(const PageContext &context, const WorkspacesCardServices &services, QWidget *parent)
    : ShellPage(parent), m_context(context), m_services(services)
{
    setObjectName(QStringLiteral("exportCard"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);

    auto *tile = new QLabel(this);
    tile->setObjectName(QStringLiteral("exportIconTile"));
    tile->setFixedSize(42, 42);
    tile->setAlignment(Qt::AlignCenter);
    layout->addWidget(tile, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *title = plainLabel(QStringLiteral("Export Workspace"), this);
    title->setObjectName(QStringLiteral("exportTitle"));
    auto *line = plainLabel(QStringLiteral("Choose workspace, file/layer, export format and destination folder."), this);
    line->setObjectName(QStringLiteral("exportLine"));
    auto *note = plainLabel(QStringLiteral("Mobile-style file export: CSV, KML, KMZ, plus CAD (DXF). Only the selected "
                                           "Ostrel file/layer is exported."),
                            this);
    note->setObjectName(QStringLiteral("exportNote"));
    texts->addWidget(title);
    texts->addWidget(line);
    texts->addWidget(note);
    layout->addLayout(texts, 1);

    m_button = new QPushButton(workspacesIcon(WorkspacesGlyph::download), QStringLiteral("Open Export Wizard"), this);
    m_button->setObjectName(QStringLiteral("exportWizardButton"));
    connect(m_button, &QPushButton::clicked, this, [this] { openExportWizard(); });
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("exportProgress"));
    // A range of 0 to 0 makes QProgressBar an indeterminate busy indicator. It stays hidden until
    // setExporting(true).
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(24, 24);
    m_progress->hide();
    layout->addWidget(m_button, 0, Qt::AlignVCenter);
    layout->addWidget(m_progress, 0, Qt::AlignVCenter);
    applyColors();
}

void ExportCard::applyColors()
{
    const ShellColors &c = m_context.colors;
    setStyleSheet(
        QStringLiteral("#exportCard { background: %1; border: 1px solid %2; border-radius: 18px; }"
                       " #exportIconTile { background: %3; border-radius: 12px; }"
                       " #exportTitle { font-size: 16pt; font-weight: 900; color: %4; }"
                       " #exportLine { font-size: 12.5pt; color: %5; }"
                       " #exportNote { font-size: 11.5pt; color: %5; }"
                       " #exportWizardButton { background: %6; color: %4; border: none; border-radius: 14px;"
                       " padding: 8px 16px; font-weight: 600; }")
            .arg(cssColor(c.panel), cssColor(c.border), cssColor(c.accent, 0.10), cssColor(c.text), cssColor(c.muted),
                 cssColor(c.accent, 0.18)));
    // The tile is looked up by its object name and its icon is redrawn in the accent colour, so a
    // theme change recolours the icon as well as the style sheet.
    if (auto *tile = findChild<QLabel *>(QStringLiteral("exportIconTile")))
        tile->setPixmap(workspacesIcon(WorkspacesGlyph::download, c.accent).pixmap(22, 22));
}

void ExportCard::update(const PageContext &context)
{
    // These five colours are exactly the ones applyColors uses. Any other change to the context is
    // only stored, without restyling.
    const bool recolour = context.colors.panel != m_context.colors.panel || context.colors.text != m_context.colors.text
        || context.colors.accent != m_context.colors.accent || context.colors.border != m_context.colors.border
        || context.colors.muted != m_context.colors.muted;
    m_context = context;
    if (recolour)
        applyColors();
}

void ExportCard::setExporting(bool exporting)
{
    // exportingChanged is emitted on every call, even when the state does not change.
    m_exporting = exporting;
    // While a file is written the card offers no button, so only one export
    // runs at a time.
    m_button->setVisible(!exporting);
    m_progress->setVisible(exporting);
    Q_EMIT exportingChanged(exporting);
}

TaskHandle ExportCard::openExportWizard()
{
    // A click while a wizard or a write is still running returns an empty handle and starts
    // nothing.
    if (m_exporting || m_wizard.isRunning())
        return {};
    // The dialogs open over this card while it lives; the flow asks them
    // through these steps and touches nothing of the card itself.
    const QPointer<ExportCard> parent(this);
    ExportWizardSteps steps;
    steps.chooseWorkspace = [parent](QList<WorkspaceRecord> workspaces, QString currentId) {
        return chooseExportWorkspace(parent.data(), std::move(workspaces), std::move(currentId));
    };
    steps.chooseFile = [parent](WorkspaceRecord workspace, QList<WorkspaceExportFileOption> options) {
        return chooseExportFile(parent.data(), std::move(workspace), std::move(options));
    };
    steps.chooseFormat = [parent]() { return chooseExportFormat(parent.data()); };
    // Without a folder picker service, chooseFolder stays unset.
    if (FolderPicker *picker = m_services.folderPicker) {
        steps.chooseFolder = [parent, picker](WorkspaceRecord workspace, WorkspaceExportFileOption option) {
            return picker->pickFolder(parent.data(), exportFolderDialogTitle(workspace, option));
        };
    }

    TaskCallbacks<ExportWizardOutcome> callbacks;
    // Only the writing step's progress text switches the card to exporting. Progress reports from
    // the dialog steps leave it unchanged.
    callbacks.progress = [this](const QString &text, double) {
        if (text == kExportWritingProgress)
            setExporting(true);
    };
    // Every outcome returns the card to idle first. An abandoned wizard shows no message.
    callbacks.done = [this](ExportWizardOutcome outcome) {
        setExporting(false);
        switch (outcome.kind) {
        case ExportWizardOutcome::Kind::abandoned:
            break;
        case ExportWizardOutcome::Kind::noWorkspaces:
            showSnack(m_services, QStringLiteral("No workspaces are available to export."));
            break;
        case ExportWizardOutcome::Kind::noFiles:
            showSnack(m_services,
                      outcome.workspace.name() + QStringLiteral(" has no Ostrel files/layers available to export."));
            break;
        // The written outcome is expected to carry its result, which is dereferenced here without
        // a check.
        case ExportWizardOutcome::Kind::written:
            showSnack(m_services, exportSuccessMessage(*outcome.result), kResultDuration);
            break;
        }
    };
    // The failure text is passed through exportFailedMessage, which adds the "Export failed: "
    // prefix and strips any leading error marker.
    callbacks.failed = [this](const QString &message) {
        setExporting(false);
        showSnack(m_services, exportFailedMessage(message));
    };
    callbacks.cancelled = [this]() { setExporting(false); };
    // The lambda copies the workspace list and the current id when the wizard starts, so later
    // context updates do not change a wizard that is already running. The handle is kept for the
    // isRunning check above.
    m_wizard = taskRunner().start<ExportWizardOutcome>(
        this, QStringLiteral("Export"),
        [steps, workspaces = m_context.workspaces, currentId = m_context.workspace.id()](TaskControl control) {
            return runExportWizard(steps, workspaces, currentId, std::move(control));
        },
        std::move(callbacks));
    return m_wizard;
}

TaskRunner &ExportCard::taskRunner()
{
    // Running without a task runner is a setup error, and qFatal ends the program here.
    if (!m_context.tasks)
        qFatal("The export card started a task without the program's task runner");
    return *m_context.tasks;
}

// Each call of the factory creates a new card owned by the given parent widget.
WorkspacesCardFactory makeExportCardFactory()
{
    return [](const PageContext &context, const WorkspacesCardServices &services, QWidget *parent) -> QWidget * {
        return new ExportCard(context, services, parent);
    };
}

} // namespace ostrel
