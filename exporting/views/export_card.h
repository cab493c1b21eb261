#pragma once
// The export card of My Workspaces and its four-step wizard: workspace,
// file or layer, format, folder; then the file is written and the outcome
// shown in the page's snack bar.
#include "common/task_runner.h"
#include "shell/views/shell_page.h"
#include "shell/pages/workspaces/workspaces_page.h"

class QProgressBar;
class QPushButton;

namespace ostrel {

class ExportCard : public ShellPage
{
    Q_OBJECT
public:
    ExportCard(const PageContext &context, const WorkspacesCardServices &services, QWidget *parent = nullptr);

    void update(const PageContext &context) override;

    // Starts the wizard on the task runner; its task ends when the wizard is
    // finished or abandoned. Does nothing while a wizard runs.
    TaskHandle openExportWizard();

    bool exporting() const { return m_exporting; }
    QPushButton *wizardButton() const { return m_button; }
    QProgressBar *progressIndicator() const { return m_progress; }

Q_SIGNALS:
    void exportingChanged(bool exporting);

private:
    void setExporting(bool exporting);
    void applyColors();
    TaskRunner &taskRunner();

    PageContext m_context;
    WorkspacesCardServices m_services;
    QPushButton *m_button = nullptr;
    QProgressBar *m_progress = nullptr;
    bool m_exporting = false;
    TaskHandle m_wizard;
};

// The factory My Workspaces takes for its export card.
WorkspacesCardFactory makeExportCardFactory();

} // namespace ostrel
