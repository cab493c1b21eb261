#pragma once
// The state of the shell without its widgets: the workspace list and the
// selection, the page, the live-task banner, the map-focus counter and the
// map pin size; the local workspace store; and the workspace commands the
// navigation, the top bar and the pages call. Every state change emits
// changed() once.
#include "workspace/logic/manager_page.h"
#include "workspace/logic/workspace_model.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

struct StoredListPreview;

class Preferences;
class WorkspaceTable;
class Toaster;
class ShellDialogs;

// One row of the one-off corrections applied to the stored list at load:
// a stored workspace named `name` (and matching every given value) is
// either linked to `correctedRemoteWorkspaceId` with `correctedSyncStatus`,
// or removed.
struct StoreCorrection {
    QString name;
    std::optional<QString> remoteWorkspaceId;
    std::optional<QString> sourceType;
    std::optional<QString> syncStatus;
    std::optional<int> assetCount;
    bool remove = false;
    QString correctedRemoteWorkspaceId;
    QString correctedSyncStatus;
};
QList<WorkspaceRecord> applyStoreCorrections(const QList<WorkspaceRecord> &records,
                                             const QList<StoreCorrection> &table);

class OstrelManagerShellState : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kWorkspacesKey = "ostrel_desktop_workspaces_v030";
    static constexpr const char *kSelectedWorkspaceKey = "ostrel_desktop_selected_workspace_v030";

    struct State {
        ManagerPage page = ManagerPage::workspace;
        QList<WorkspaceRecord> workspaces;
        std::optional<QString> selectedWorkspaceId;
        bool loading = true;
        bool liveTaskRunning = false;
        bool liveTaskAutomatic = false;
        QString liveTaskProgress;
        int mapFocusRequest = 0;
        double managerPinSize = 18;
        // Data-safety messages (a store read in part and where its copy
        // lies, a settings file moved aside, a store that cannot be
        // written): shown until the user dismisses them, oldest first.
        QStringList notices;
        // While loading, once the store's marks are read and before the
        // pins are: what the Dashboard shows meanwhile (nothing else does).
        std::shared_ptr<const StoredListPreview> preview;
    };

    // The store, the toaster and the dialogs must outlive this object.
    OstrelManagerShellState(Preferences &store, Toaster &toaster, ShellDialogs &dialogs,
                            QObject *parent = nullptr);
    ~OstrelManagerShellState() override;

    // Starts loading the store, then the pin size (not awaited).
    void initState();

    const State &state() const { return m_state; }
    ManagerPage page() const { return m_state.page; }
    const QList<WorkspaceRecord> &workspaces() const { return m_state.workspaces; }
    const std::optional<QString> &selectedWorkspaceId() const { return m_state.selectedWorkspaceId; }
    bool loading() const { return m_state.loading; }
    // Set by a shell that draws the stored marks of the pins while they
    // are read (State::preview); otherwise none is made.
    void setPreviewsDrawn(bool drawn) { m_previewsDrawn = drawn; }
    bool liveTaskRunning() const { return m_state.liveTaskRunning; }
    bool liveTaskAutomatic() const { return m_state.liveTaskAutomatic; }
    const QString &liveTaskProgress() const { return m_state.liveTaskProgress; }
    int mapFocusRequest() const { return m_state.mapFocusRequest; }
    double managerPinSize() const { return m_state.managerPinSize; }

    // The current workspace: the selected record, else the first, else the
    // placeholder WorkspaceRecord::defaultWorkspace().
    WorkspaceRecord workspace() const;

    // --- State changes: each emits changed() once ----------------------------
    void setPage(ManagerPage page);
    // Replaces the record with the same id in place (no-op when absent).
    void replaceWorkspace(const WorkspaceRecord &record);
    // Applies `change` to the record with `workspaceId` and selects it; false
    // (and no change) when there is no such record. The caller stores it.
    bool updateAndSelectWorkspace(const QString &workspaceId,
                                  const std::function<WorkspaceRecord(const WorkspaceRecord &)> &change);
    // The same as a task, for changes that look pins up by id
    // (indexOfPinId) and edit the list where they are: the change of a
    // record of many pins whose ids are not indexed yet (a look-up would
    // read the whole list) is made on a worker from the record as it is, and
    // put in place on this thread; a record changed meanwhile has the change
    // made again from it as it is then. Otherwise it is made on this thread
    // (a look-up reads one index per chunk). Completes with false (and no
    // change) when there is no such record, also when it was removed
    // meanwhile. `change` must be safe to call on another thread.
    QCoro::Task<bool> changeAndSelectWorkspace(QString workspaceId,
                                               std::function<WorkspaceRecord(const WorkspaceRecord &)> change);
    // Records of at least this many pins are changed on a worker until their ids are indexed.
    static constexpr qsizetype kPinsChangedOnAWorker = 10000;
    // Puts `record` in place of the first record `replaces` accepts (else at
    // the end), selects it and shows `page`. The caller stores the list.
    void putWorkspaceAndShow(const WorkspaceRecord &record,
                             const std::function<bool(const WorkspaceRecord &)> &replaces, ManagerPage page);
    // Selects `workspaceId` and shows `page`, storing nothing.
    void showWorkspace(const QString &workspaceId, ManagerPage page);
    // Selects `workspaceId` on the current page, storing nothing.
    void setSelectedWorkspaceId(const QString &workspaceId);
    void setLiveTask(bool running, bool automatic, const QString &progress);

    // --- Store --------------------------------------------------------------
    QCoro::Task<> loadWorkspaces();
    // Each save writes the list current when its write begins; when saves
    // overlap, the newest list is the one that stays. They complete with
    // false (after telling the user) when the store could not be written;
    // the state in memory is kept either way.
    QCoro::Task<bool> saveWorkspaces();
    QCoro::Task<bool> saveWorkspacesWithSelected(const QString &workspaceId);
    QCoro::Task<bool> saveSelectedWorkspaceId(const QString &workspaceId);

    void toast(const QString &message);
    void closeTopDialogIfPossible();
    // A message that stays until dismissed (State::notices).
    void addNotice(const QString &message);
    void dismissNotice();
    // The program's data folder (common/data_folder.h), with the system's
    // separators. Not created here.
    static QString managerDataDirectory();

    // The one-off corrections applied at load (empty by default).
    void setStoreCorrections(QList<StoreCorrection> table) { m_corrections = std::move(table); }

    // --- Workspace commands ---------------------------------------------------
    QCoro::Task<> selectWorkspace(const QString &workspaceId);
    void selectWorkspacePreservePage(const QString &workspaceId);
    QCoro::Task<> goToWorkspace(const QString &workspaceId);
    QCoro::Task<> renameWorkspace();
    // The rename dialog: the trimmed text, or nothing when empty/cancelled.
    QCoro::Task<std::optional<QString>> textDialog(const QString &initialText);
    QCoro::Task<> deleteWorkspace();
    QCoro::Task<> deleteWorkspaceById(const QString &workspaceId);
    QCoro::Task<> saveWorkspaceUsers(const QList<WorkspaceUser> &users);
    void globalSearch(const QString &text);

    // --- Map pin size -------------------------------------------------------
    QCoro::Task<> loadManagerPinSize();
    QCoro::Task<> setManagerPinSize(double size);

Q_SIGNALS:
    void changed();

protected:
    // One state change: `mutate` edits the state, then changed() is emitted.
    // Outside this class the state changes only through the named operations.
    void setState(const std::function<void(State &)> &mutate);

private:
    Preferences &store() const;
    QCoro::Task<bool> writeStore(std::optional<QString> selectedId);
    QCoro::Task<bool> writeTables(std::optional<QString> selectedId);
    QCoro::Task<bool> writeText(std::optional<QString> selectedId);
    bool backUpPartialStore();

    Preferences &m_store;
    // The workspace rows of the database store (none for an in-memory one).
    std::shared_ptr<WorkspaceTable> m_table;
    Toaster &m_toaster;
    ShellDialogs &m_dialogs;
    State m_state;
    QList<StoreCorrection> m_corrections;
    bool m_previewsDrawn = false;

    // Store writes: newest list wins.
    quint64 m_listSaveSeq = 0;      // saves started
    quint64 m_listAppliedSeq = 0;   // newest save whose list was handed to the store
    quint64 m_selectionSeq = 0;     // selection-only writes handed to the store
    // The stored text of a list that could not be read in full, kept until a
    // copy of it is on disk.
    std::optional<QString> m_unreadStoreText;
};

} // namespace ostrel
