#pragma once
// The Import Wizard: choose a field-data file or a folder, have it analysed
// off the UI thread, read the report and create a local workspace from it
// (or hand it to the add-to-existing flow). Remembers the last eight
// analysed paths.
#include "common/task_runner.h"
#include "shell/views/shell_page.h"

#include "import/analysis/import_service.h"
#include "import/model/import_result.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;


namespace ostrel {

class ImportFileDialogs;
class Preferences;

namespace importview {
class AnalysisReport;
}

struct ImportPageCallbacks
{
    // Creates the workspace from the analysis and the confirmed name; true
    // when one was made, false when the shell made none (for example the
    // replacement of a same-named workspace was declined). An error it
    // raises is shown on the page. It runs as the page's task: `control`
    // is cancelled by the page's Cancel and when the page goes away.
    std::function<QCoro::Task<bool>(ImportResult result, QString name, TaskControl control)> onCreateWorkspace;
    // Started and not awaited. Empty: "Add to Existing Workspace" is hidden.
    std::function<QCoro::Task<>(ImportResult result)> onAddToExistingWorkspace;
};

struct ImportPageServices
{
    // Null: the system dialogs. Not owned.
    ImportFileDialogs *fileDialogs = nullptr;
    // Required; not owned.
    Preferences *store = nullptr;
    // The program's task runner, which runs every flow of the page with the
    // page as owner. Required; not owned (the factories take the page
    // context's).
    TaskRunner *tasks = nullptr;
    ImportLimits limits;
};

class ImportPage : public ShellPage
{
    Q_OBJECT
public:
    struct State
    {
        std::optional<ImportResult> analysis;
        bool analysing = false;
        bool creating = false;
        std::optional<QString> pickerMessage;
        std::optional<QString> createMessage;
        QStringList recentImports;
    };

    ImportPage(const ShellColors &colors, ImportPageCallbacks callbacks, ImportPageServices services = {},
               QWidget *parent = nullptr);
    ~ImportPage() override;

    void update(const PageContext &context) override;
    // A file or folder dropped on the window: analysed as if picked.
    bool openPath(const QString &path) override;
    const State &state() const { return m_state; }

    // The actions of the page; each completes when its flow has ended.
    // The picker and the analysis run on the task runner; Cancel on the page
    // stops an analysis and nothing is shown or remembered from it.
    TaskHandle pickAndAnalyse();
    TaskHandle pickFolderAndAnalyse();
    TaskHandle analysePath(QString path);
    TaskHandle openRecentImport(QString path);
    QPushButton *cancelAnalysisButton() const { return m_cancelAnalysis; }
    TaskHandle removeRecentImport(QString path);
    TaskHandle clearRecentImports();
    // Asks for the name, then starts the creation (a task of its own, which
    // may still run when this one ends).
    TaskHandle createWorkspace();
    QPushButton *cancelCreationButton() const { return m_cancelCreate; }
    // Opens the workspace-name dialog; the task answers the confirmed name
    // trimmed, or nothing. It never touches the page.
    QCoro::Task<std::optional<QString>> askWorkspaceName(QString suggested);
    void clearAnalysis();
    void addToExistingWorkspace();

    // Widgets, for tests and the shell.
    QLabel *pickerMessageLabel() const { return m_pickerLabel; }
    QPushButton *chooseFileButton() const { return m_chooseFile; }
    QPushButton *chooseFolderButton() const { return m_chooseFolder; }
    QWidget *actionBar() const { return m_actionBar; }
    QLabel *actionBarTitle() const { return m_actionTitle; }
    QLabel *actionBarIcon() const { return m_actionIcon; }
    QLabel *actionBarLine() const { return m_actionLine; }
    QPushButton *closeAnalysisButton() const { return m_closeAnalysis; }
    QPushButton *addToExistingButton() const { return m_addExisting; }
    QPushButton *createWorkspaceButton() const { return m_createButton; }
    QProgressBar *creatingProgress() const { return m_creatingProgress; }
    QLabel *creatingLine() const { return m_creatingLine; }
    QWidget *emptyStateWidget() const { return m_empty; }
    importview::AnalysisReport *report() const { return m_report; }
    QWidget *recentPanel() const { return m_recentPanel; }
    QList<QWidget *> recentRows() const { return m_recentRows; }
    QPushButton *clearRecentButton() const { return m_clearRecent; }
    QDialog *nameDialog() const { return m_nameDialog; }

private:
    // Writes the recent imports list and shows it (also after a failed write).
    TaskHandle storeRecentImports(QStringList next);
    void setState(const std::function<void(State &)> &change);
    void render();
    void renderRecent();
    void buildDropCard(QVBoxLayout *column);
    void buildActionBar(QVBoxLayout *column);
    void buildRecentPanel(QVBoxLayout *column);
    // Starts a flow handed to another part of the program: it outlives the
    // page, and an error it did not report itself is shown as
    // `failurePrefix` followed by the error.
    void startDetached(std::function<QCoro::Task<>()> flow, QString failurePrefix);
    QDialog *openNameDialog(const QString &suggested);
    TaskHandle analyseFolderPath(QString path);
    TaskRunner &taskRunner();
    // Reads a file or a folder on a worker and shows the result.
    TaskHandle analyse(QString path, bool folder);
    void startCreation(const ImportResult &analysis, const QString &name);
    Preferences &store() const;

    ShellColors m_colors;
    ImportPageCallbacks m_callbacks;
    ImportPageServices m_services;
    std::unique_ptr<ImportFileDialogs> m_ownDialogs;
    State m_state;
    quint64 m_analysisGeneration = 0; // raised whenever the held analysis changes

    QLabel *m_pickerLabel = nullptr;
    QPushButton *m_chooseFile = nullptr;
    QPushButton *m_chooseFolder = nullptr;
    QWidget *m_actionBar = nullptr;
    QLabel *m_actionIcon = nullptr;
    QLabel *m_actionTitle = nullptr;
    QLabel *m_actionLine = nullptr;
    QPushButton *m_closeAnalysis = nullptr;
    QPushButton *m_addExisting = nullptr;
    QPushButton *m_createButton = nullptr;
    QPushButton *m_cancelCreate = nullptr;
    QWidget *m_createSpinner = nullptr;
    QProgressBar *m_creatingProgress = nullptr;
    QLabel *m_creatingLine = nullptr;
    QVBoxLayout *m_reportSlot = nullptr;
    QWidget *m_empty = nullptr;
    importview::AnalysisReport *m_report = nullptr;
    quint64 m_reportGeneration = 0;
    QWidget *m_recentPanel = nullptr;
    QVBoxLayout *m_recentList = nullptr;
    QList<QWidget *> m_recentRows;
    QStringList m_renderedRecent;
    QPushButton *m_clearRecent = nullptr;
    QPointer<QDialog> m_nameDialog;
    QPointer<OstrelManagerShellState> m_shell; // from the page context
    QPointer<TaskRunner> m_tasks;              // the program's
    QPushButton *m_cancelAnalysis = nullptr;
    TaskHandle m_analysisTask;
    TaskHandle m_createTask;
};

// The page for the shell's import slot (wrapped in a vertical scroll area).
ShellPage *makeImportPage(const PageContext &context, QWidget *parent, ImportPageCallbacks callbacks,
                          ImportPageServices services = {});
// The page as a plain widget, for the import card of My Workspaces (which
// scrolls itself). It is a ShellPage, so the card updates it.
QWidget *makeImportPageWidget(const PageContext &context, QWidget *parent, ImportPageCallbacks callbacks,
                              ImportPageServices services = {});

} // namespace ostrel
