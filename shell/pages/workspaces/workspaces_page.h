#pragma once
// My Workspaces: the local workspaces with their actions, the import card
// and the export card.
#include "shell/views/shell_page.h"

#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QFrame;

namespace ostrel {

class FolderPicker;
class PageSnackBar;
class TaskRunner;
class SnackBarOverlay;
class WorkspaceRow;

// What the page lends the cards it hosts. Both outlive the cards.
struct WorkspacesCardServices {
    PageSnackBar *snackBar = nullptr;
    FolderPicker *folderPicker = nullptr;
};

// Builds the widget a card hosts (the import page, the export card). When
// the widget is a ShellPage it is updated with the page.
using WorkspacesCardFactory =
    std::function<QWidget *(const PageContext &context, const WorkspacesCardServices &services, QWidget *parent)>;

struct WorkspacesPageExtensions {
    // The import page unfolded by the import card.
    WorkspacesCardFactory importPage;
    // The export card with its wizard.
    WorkspacesCardFactory exportCard;
    // Optional stand-ins (tests); null: the page's own snack bar and the
    // system folder dialog. Not owned.
    FolderPicker *folderPicker = nullptr;
    PageSnackBar *snackBar = nullptr;
};

class WorkspacesPage : public ShellPage
{
    Q_OBJECT
public:
    WorkspacesPage(const PageContext &context, WorkspacesPageExtensions extensions, QWidget *parent = nullptr);
    ~WorkspacesPage() override;

    void update(const PageContext &context) override;

    // Runs one row action ("open", "goto", "refresh", "preview", "rename",
    // "logo", "delete") on `workspace`; completes when the shell command it
    // awaits completes. The page may be gone by then.
    QCoro::Task<> runWorkspaceAction(QString action, WorkspaceRecord workspace);

    // Shows the failure of an action that ran detached from its click.
    using FailureReporter = std::function<void(const QString &message)>;

    bool importOpen() const { return m_importOpen; }
    void setImportOpen(bool open);

    QList<WorkspaceRow *> rows() const { return m_rows; }
    QPushButton *connectButton() const { return m_connectButton; }
    QPushButton *importToggleButton() const { return m_importToggle; }
    // The hosted import page (or the note shown without one).
    QWidget *importContent() const { return m_importContent; }
    QWidget *exportCard() const { return m_exportCard; }
    PageSnackBar *snackBar() const;

private:
    void buildHeader(QVBoxLayout *column);
    QFrame *buildImportCard();
    QWidget *buildExportCard();
    void rebuildRowsIfChanged();
    void startRowAction(const QString &action, const WorkspaceRecord &workspace);
    // Starts an action on the program's runner, apart from the page.
    using ActionStarter = std::function<void(const QString &name, std::function<QCoro::Task<>()> action)>;
    ActionStarter actionStarter();
    void startAction(const QString &name, std::function<QCoro::Task<>()> action);
    // The context's runner (the program's); required.
    TaskRunner &tasks();
    FailureReporter failureReporter();
    bool commandAvailable(const QString &action) const;
    void applyColors();

    PageContext m_context;
    WorkspacesPageExtensions m_extensions;
    std::unique_ptr<FolderPicker> m_ownFolderPicker;
    SnackBarOverlay *m_ownSnackBar = nullptr;

    QWidget *m_content = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QPushButton *m_connectButton = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<WorkspaceRow *> m_rows;
    QList<const void *> m_rowIdentity; // what the rows were built from
    QString m_rowsCurrentId;
    bool m_rowsBuilt = false;
    QFrame *m_importCard = nullptr;
    QPushButton *m_importToggle = nullptr;
    QWidget *m_importContent = nullptr;
    QWidget *m_exportCard = nullptr;
    bool m_importOpen = false;
};

// The page for ManagerPage::workspaces.
ShellPage *makeWorkspacesPage(const PageContext &context, QWidget *parent, WorkspacesPageExtensions extensions);

} // namespace ostrel
