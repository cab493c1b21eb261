#pragma once
// The live workspace link of the shell: the connection check of a live
// workspace document, the read-only pull of its pins, the merge with the
// local pins and the refresh of the selected workspace; connecting a live
// workspace by its code, creating a new live workspace as a target, asking
// for the live target of a local edit and finding the live workspace that
// holds a pin. Nothing here writes to live except the creation of a target.
//
// The operations hold their services while they run, so a shell closed in
// the middle of one only ends it early.
#include "common/task_runner.h"
#include "live/sync/live_sync_interfaces.h"
#include "workspace/logic/workspace_model.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace ostrel {

class OstrelManagerShellState;
struct LiveSyncContext;

struct FirestoreConnectionCheck {
    bool success = false;
    QString workspaceName; // on success only
    QString companyName;   // on success only (may be empty)
    QString status;
    QString toast;

    // The result as the map of texts other parts read: success,
    // workspaceName, companyName (on success), status, toast.
    QList<QPair<QString, QString>> toMap() const;
};

struct FirestorePullResult {
    QString companyName;
    QString message;
    QString failure; // when not ok: the cause, in a person's words
    QList<WorkspaceAsset> assets;
    bool ok = false;
};

class LiveWorkspaceSync : public QObject
{
    Q_OBJECT
public:
    // Becomes a child of `shell`, so it lives exactly as long as the shell.
    LiveWorkspaceSync(OstrelManagerShellState &shell, LiveSyncDependencies dependencies);
    ~LiveWorkspaceSync() override;

    // Never fails.
    QCoro::Task<FirestoreConnectionCheck> checkFirestoreWorkspaceConnection(QString projectId, QString workspaceId);
    // Never fails. All or nothing: when any of the pins, files, photos or
    // attachments listings fails, when the workspace document and its pins
    // are gone, or when no live pin can be used, the result is not ok, holds
    // no pins and its message names the cause.
    QCoro::Task<FirestorePullResult> pullFirestoreWorkspaceReadOnly(QString displayName, QString projectId,
                                                                   QString workspaceId);
    // Refreshes the selected workspace from its live workspace. Errors after
    // the start (storing, for example) clear the busy state and pass on.
    // Cancelled through `control`, it stops between its steps (raising
    // TaskCancelled) and stores nothing more.
    QCoro::Task<> syncCurrentFirestoreWorkspace(bool automatic = false, bool showToasts = true,
                                                TaskControl control = TaskControl());

    // The connect command: asks for a code and connects it.
    QCoro::Task<> createWorkspace();
    // Never fails: every outcome is a toast.
    QCoro::Task<> connectLiveWorkspaceById(QString code);
    // The new code; nothing when cancelled, unconfigured or no free code was
    // found. Fails with the write or verification error.
    QCoro::Task<std::optional<QString>> createNewLiveWorkspaceTarget(WorkspaceRecord workspace);
    QCoro::Task<std::optional<QString>> askLiveWorkspaceTargetForLocalEdit(WorkspaceAsset asset,
                                                                          QStringList changeLines);
    // The one known live workspace that holds the pin; nothing when none or
    // several do. Fails when a candidate could not be read (refused
    // permission, lost connection), which is not "does not hold it".
    QCoro::Task<std::optional<QString>> resolveLinkedLiveWorkspaceForAsset(WorkspaceAsset asset);

    // The local workspaces linked to live ("firestore" with a remote id).
    static QList<WorkspaceRecord> knownLiveWorkspaces(const QList<WorkspaceRecord> &workspaces);
    // The question's lines: at most 8 known workspaces, 8 changes and a
    // "| plus N more change(s)" line.
    static LocalEditTargetQuestion localEditQuestion(const WorkspaceAsset &asset,
                                                     const QList<WorkspaceRecord> &knownLive,
                                                     const QStringList &changeLines);

private:
    std::shared_ptr<LiveSyncContext> m_context;
};

} // namespace ostrel
