#pragma once
// Adding the pins of one analysed file to a live workspace that already
// holds pins: the destination is chosen and checked, every live pin and
// photo-vault record of it is read, the incoming pins are classified and
// shown for review, and only the approved ones are written, by the strict
// send (create-only writes, every pin read back, every photo verified).
// Nothing is written before the manager confirms the reviewed additions.
#include "send/logic/existing_workspace_import_preview.h"

#include "common/json.h"
#include "import/model/import_result.h"
#include "workspace/logic/workspace_model.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

class FirestoreClient;
class LiveSyncClock;
class LiveWorkspaceSync;
class OstrelManagerShellState;
class SendToLive;
class WorkspaceFromImportService;

// One add-to-existing flow, shared by its dialogs.
struct SingleFileAddState {
    ImportResult importResult;
    QList<WorkspaceRecord> targets;
    QString targetId;
    QString targetName;
    bool loadingOpen = false;
    QString failure;
    QString projectId;
    std::vector<Json> livePinDocuments;
    std::vector<Json> vaultDocuments;
    int linkedVaultRecords = 0;
    int unlinkedVaultRecords = 0;
    ExistingWorkspaceImportPreview preview;
    int filenameMatches = 0;
    int filenamesAbsent = 0;
    int unresolvedIdentityPhotos = 0;
    int unresolvedSourceReferences = 0;
    // "pin: reference (reason)" for each photo of a pin that would be added
    // and that cannot be found in the file or read any more; shown in the
    // review, before anything is confirmed.
    QStringList unavailablePhotos;
    QList<ImportPinComparison> orderedComparisons;
    QString reportText;
    // By pin index: true approved, false excluded, nothing undecided.
    QMap<int, std::optional<bool>> approvals;
    // Pins that an earlier add of this same file to this destination wrote
    // already (by pin index): their photos are verified and completed by the
    // next add, their pin documents are left alone.
    QSet<int> earlierAddPins;

    int approvedCount() const;
    QSet<int> approvedIndexes() const;
    // The comparisons that need review (the first entries of the ordered list).
    int uncertainCount() const { return preview.needsReview(); }
    // The import action has something to do.
    bool canImport() const { return approvedCount() > 0 || !earlierAddPins.isEmpty(); }
};

// An open review dialog ("Review Single-File Additions"). The copy action
// is the dialog's own; the others come back as actions.
class SingleFileReview
{
public:
    enum class Action { closed, includeAll, import };
    virtual ~SingleFileReview() = default;
    // The next action of the manager; `closed` once the dialog has closed.
    virtual QCoro::Task<Action> nextAction() = 0;
    // Rebuilds from the state (after the approvals changed).
    virtual void refresh() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

struct SingleFileDestination {
    QString name;
    QString workspaceId;
};

class SingleFileAddDialogs
{
public:
    virtual ~SingleFileAddDialogs() = default;
    // "Add Single File to Live Workspace": the typed or tapped id, trimmed
    // and upper-cased, or nothing.
    virtual QCoro::Task<std::optional<QString>> askDestination(QList<SingleFileDestination> targets) = 0;
    // The loading dialog that cannot be dismissed.
    virtual void openLoading() = 0;
    virtual void closeLoading() = 0;
    // "Comparison stopped" with `text`; completes when closed.
    virtual QCoro::Task<> showComparisonStopped(QString text) = 0;
    // Opens the review dialog over `state`; not awaited.
    virtual std::unique_ptr<SingleFileReview> openReview(std::shared_ptr<SingleFileAddState> state) = 0;
    // A dismissible confirmation with "Cancel" and `actionLabel`; true only
    // for the action.
    virtual QCoro::Task<bool> confirm(QString title, QString text, QString actionLabel) = 0;
};

struct SingleFileAddDependencies {
    std::shared_ptr<FirestoreClient> firestore;               // required
    std::shared_ptr<SingleFileAddDialogs> dialogs;            // required
    std::shared_ptr<WorkspaceFromImportService> importService; // required for the add itself
    std::shared_ptr<LiveSyncClock> clock;                      // null: the system clock
    LiveWorkspaceSync *liveSync = nullptr; // checks the destination; not owned
    SendToLive *send = nullptr;            // writes the approved pins; not owned
};

class SingleFileAdd : public QObject
{
    Q_OBJECT
public:
    // Becomes a child of `shell`.
    SingleFileAdd(OstrelManagerShellState &shell, SingleFileAddDependencies dependencies);
    ~SingleFileAdd() override;

    // The whole flow for one analysed file; every outcome is shown to the
    // manager. Never fails.
    QCoro::Task<> previewImportToExistingWorkspace(ImportResult result);

    // --- The rules, pure -----------------------------------------------------------

    static bool isDestinationId(const QString &id);
    // Linked and unlinked photo-vault records.
    static std::pair<int, int> vaultLinkage(const std::vector<Json> &livePinDocuments,
                                            const std::vector<Json> &vaultDocuments);
    // Fills the photo inventory of `state` from its preview and vault documents.
    static void takePhotoInventory(SingleFileAddState &state);
    // The unavailable photos of the pins that are not present already.
    static QStringList unavailablePhotos(const SingleFileAddState &state);
    // Fills the vault linkage, the comparison, the photo inventory and the
    // unavailable photos of `state` from its live documents; a failure goes
    // to `state.failure`.
    static void compareWithLive(SingleFileAddState &state);
    // compareWithLive, then, without a failure, what the review shows: the
    // pins of an earlier add of the same file (`targetId` and the file's
    // identity), the ordered comparisons, the report and the first approvals.
    static void prepareReview(SingleFileAddState &state);
    // prepareReview on a worker thread; nothing else may touch `state`
    // until the future has finished.
    static QFuture<void> compareInBackground(std::shared_ptr<SingleFileAddState> state);
    // Review first, then new, then existing, each in file order.
    static QList<ImportPinComparison> orderedComparisons(const ExistingWorkspaceImportPreview &preview);
    static QString reviewReport(const SingleFileAddState &state);
    static QMap<int, std::optional<bool>> initialApprovals(const QList<ImportPinComparison> &ordered);
    // "importfile_" + the SHA-256 of the file's bytes (lower-case hex).
    // Fails when the file cannot be read.
    static QString fileIdentityOfBytes(const QByteArray &bytes);
    static QCoro::Task<QString> fileIdentity(QString path);
    // The same, read here: the identity, or empty and the failure's text.
    static std::pair<QString, QString> readFileIdentity(const QString &path);
    // The pins (by index) whose matched live pin an earlier add of this file
    // (`fileIdentity`, under the file's suggested name) to `targetId` wrote.
    static QSet<int> pinsOfEarlierAdd(const ExistingWorkspaceImportPreview &preview,
                                      const std::vector<Json> &livePinDocuments, const QString &fileIdentity,
                                      const QString &workspaceName, const QString &targetId);

    // Include-all's texts.
    static QString includeAllTitle(int uncertain);
    static QString includeAllText(int uncertain, int existing);

private:
    QCoro::Task<> runReview(std::shared_ptr<SingleFileAddState> state);
    QCoro::Task<> includeAll(std::shared_ptr<SingleFileAddState> state, SingleFileReview &review);
    QCoro::Task<> importApprovedPins(std::shared_ptr<SingleFileAddState> state, SingleFileReview &review);

    struct Context;
    std::shared_ptr<Context> m_context;
};

} // namespace ostrel
