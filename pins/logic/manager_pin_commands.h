#pragma once
// The manager's three pin commands on the selected workspace: create a pin,
// save an edited pin, delete a pin. A create or an edit is always saved in
// the local store first and goes live only after the manager confirms; a
// delete in a live workspace removes the live pin (and its photo-vault
// records) first and the local pin only when that succeeded.
//
// Every replace of the workspace reads the record anew by its id and applies
// only the command's own change, so what a refresh or another command wrote
// during the network calls stays.
#include "workspace/logic/workspace_model.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class LivePinCommands;
class LiveWorkspaceSync;
class OstrelManagerShellState;

// The questions, their lines ready to show.
struct CreateLivePinQuestion {
    QString intro;       // "This will create a new pin in live workspace ..."
    QString assetName;   // bold
    QStringList details; // "Pin ID: ...", "Coordinates: ...", optional "File / layer: ..."
    QString note;        // "Manager will save a local desktop copy first. ..."
};
struct LiveEditQuestion {
    QString intro;       // "You are about to update this pin inside live workspace ..."
    QString assetName;
    QStringList changeLines; // "| ..." lines, at most 12 and a "| plus N more change(s)"
    QString note;
};
struct DeletePinQuestion {
    QString assetName;
    QString text;
    QString note;
};

class PinCommandDialogs
{
public:
    virtual ~PinCommandDialogs() = default;
    // "Create pin in live workspace?": true only for "Create live pin".
    virtual QCoro::Task<bool> confirmCreateLivePin(CreateLivePinQuestion question) = 0;
    // "Push edit to live workspace?": true/false for the actions, nothing when dismissed.
    virtual QCoro::Task<std::optional<bool>> confirmLivePinEdit(LiveEditQuestion question) = 0;
    // "Delete pin?": true only for "Delete pin".
    virtual QCoro::Task<bool> confirmDeletePin(DeletePinQuestion question) = 0;
};

CreateLivePinQuestion createLivePinQuestion(const WorkspaceAsset &asset, const QString &liveId);
LiveEditQuestion liveEditQuestion(const WorkspaceAsset &asset, const QStringList &changeLines, const QString &liveId);
DeletePinQuestion deletePinQuestion(const WorkspaceAsset &asset, bool live);

// The change lines of an edit: one per differing manager edit field, in
// their order ("Key: \"old\" -> \"new\"").
QStringList managerEditChanges(const WorkspaceAsset &oldAsset, const WorkspaceAsset &newAsset);

// The live id of a live workspace (source "firestore" with a remote id),
// trimmed and upper-cased; nothing for a local workspace.
std::optional<QString> liveWorkspaceIdOf(const WorkspaceRecord &workspace);

// The report of a live delete: "Pin deleted from Manager and live workspace"
// and, for v >= 1, " with v photo-vault record(s)", then ".".
QString liveDeleteMessage(int vaultRecords, int recordsLeft = 0);

class ManagerPinCommands
{
public:
    // `live` talks to the database; `sync` (may be null) gives the linked
    // target lookup, the target question and the silent refresh.
    // `liveSync` (not owned) finds the linked live workspace and refreshes
    // it; null: edits stay local.
    ManagerPinCommands(OstrelManagerShellState &shell, std::shared_ptr<LivePinCommands> live,
                       std::shared_ptr<PinCommandDialogs> dialogs, LiveWorkspaceSync *liveSync);

    QCoro::Task<> createAssetFromManager(WorkspaceAsset asset);
    QCoro::Task<> saveEditedAssetDraft(WorkspaceAsset edited);
    QCoro::Task<> deleteAssetFromManager(WorkspaceAsset asset);

    struct Context;

private:
    std::shared_ptr<Context> m_context;
};

} // namespace ostrel
