#pragma once
// Sending a local (typically imported) workspace to a live workspace: the
// target choice and preview, the pre-check against one listing of the live
// pins, the locked-target confirmation, the file/layer documents, the new pin
// documents and the photo-vault records, then the silent refresh of the
// linked local copy. Nothing here overwrites a live pin or a vault record:
// pins, headers and chunks are written create-only.
#include "live/sync/live_sync_interfaces.h"
#include "workspace/logic/workspace_model.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace ostrel {

class FirestoreClient;
class LiveWorkspaceSync;
class OstrelManagerShellState;

// The text the progress dialog and the live-task banner show.
class SendProgress : public QObject
{
    Q_OBJECT
public:
    const QString &text() const { return m_text; }
    void setText(const QString &text);
    // The progress UI's Cancel: the send stops before its next request;
    // what was written by then stays.
    void requestCancel() { m_cancelRequested = true; }
    bool cancelRequested() const { return m_cancelRequested; }
Q_SIGNALS:
    void textChanged(const QString &text);

private:
    QString m_text;
    bool m_cancelRequested = false;
};

// The reconciliation shown before anything is written.
struct SendConfirmation {
    QString sourceName;
    QString targetName;
    QString workspaceId;
    int pinsFound = 0;
    int pinsToSkip = 0;
    int newPins = 0;
    int localPhotoFiles = 0;
    int duplicateKeys = 0;
    int uniquePhotos = 0;
    int parts = 1;
    int pinsWithoutCoordinates = 0;
    // "pin: file name" for different photos of one pin sharing a file name.
    QStringList sameNamePhotos;
    // "path (reason)" for photos that are never sent.
    QStringList photosNotSent;
    // Of those: missing, empty, and unreadable (blank name, relative path,
    // failed read) files; the rest are not images.
    int photosMissing = 0;
    int photosEmpty = 0;
    int photosUnreadable = 0;
};

struct SendTargetChoice {
    QString label; // name + " (" + CODE + ")"
    QString workspaceId;
};

struct SendTargetQuestion {
    QString sourceName;
    QList<SendTargetChoice> knownWorkspaces;
};

struct SendPreview {
    QString sourceName;
    QString targetName;
    QString workspaceId;
    int pins = 0;
    int photoReferences = 0;
    int openIssues = 0;
    int matchingPinIds = 0;
    int possibleDuplicates = 0;
    QString status;
    // False when the check found no workspace document: nothing can be sent.
    bool targetExists = true;
    QStringList sameNamePhotos;
};

// The answer of the target dialog that asks for a new live workspace.
inline const QString kCreateNewWorkspaceAnswer = QStringLiteral("__CREATE_NEW_WORKSPACE__");

class SendToLiveDialogs
{
public:
    virtual ~SendToLiveDialogs() = default;
    // "Sending to Live Workspace", following `progress`; not awaited.
    virtual void openProgress(std::shared_ptr<SendProgress> progress) = 0;
    // Closes the progress dialog opened last, if it is still open.
    virtual void closeProgress() = 0;
    // "Confirm Locked Upload Target": true for "Confirm upload".
    virtual QCoro::Task<bool> confirmLockedTarget(SendConfirmation confirmation) = 0;
    // "Select Live Upload Target": the chosen code, kCreateNewWorkspaceAnswer,
    // or nothing.
    virtual QCoro::Task<std::optional<QString>> askSendTarget(SendTargetQuestion question) = 0;
    // "Upload Preview - No data will be written": true for "Confirm Upload".
    virtual QCoro::Task<bool> showSendPreview(SendPreview preview) = 0;
};

struct SendOptions {
    // Local asset id -> the pin id it had in its source file.
    QHash<QString, QString> originalSourceIds;
    bool strictSingleFileVerification = false;
};

// What one send did, for its callers and tests.
struct SendOutcome {
    bool written = false; // the upload ran to its end
    int newPins = 0;
    int skippedPins = 0;
    int newPhotos = 0;
    int skippedPhotos = 0;
    int photosHandled = 0;
    int uniquePhotos = 0;
    int photoConflicts = 0;
    int photosNotSent = 0;
    // Of photosNotSent: not on this computer, empty files, and files that
    // could not be read; the rest are not JPEG, PNG or WebP images.
    int photosMissing = 0;
    int photosEmpty = 0;
    int photosUnreadable = 0;
    int pinsWithoutCoordinates = 0;
    QString error; // "Upload failed: ..." text, when the upload failed
    bool cancelled = false; // stopped from the progress UI
};

struct SendToLiveDependencies {
    std::shared_ptr<FirestoreClient> firestore; // required
    std::shared_ptr<SendToLiveDialogs> dialogs; // required
    std::shared_ptr<LiveSyncClock> clock;       // null: the system clock
    // Checks, creates and refreshes the target; not owned. Null: no new
    // target can be created and the linked copy is not refreshed.
    LiveWorkspaceSync *liveSync = nullptr;
};

class SendToLive : public QObject
{
    Q_OBJECT
public:
    // Becomes a child of `shell`.
    SendToLive(OstrelManagerShellState &shell, SendToLiveDependencies dependencies);
    ~SendToLive() override;

    // The send-to-live confirmation for the selected workspace; reports by
    // dialogs and toasts. Never fails.
    QCoro::Task<> previewPushImportedWorkspaceToLive();

    // The upload itself. Raises only the strict pre-check of source photos.
    QCoro::Task<SendOutcome> uploadImportedWorkspaceToLive(WorkspaceRecord source, QString targetWorkspaceId,
                                                           QString targetName, SendOptions options = {});

    // Preview figures (pure).
    static SendPreview previewFigures(const WorkspaceRecord &source, const std::optional<WorkspaceRecord> &knownCopy);
    // "pin: file name" for each file name that two different photo paths of
    // one pin share (each named once).
    static QStringList sameNamePhotos(const WorkspaceRecord &source);
    // The upload's toast of a finished run.
    static QString completionMessage(const SendOutcome &outcome);

private:
    struct Context;
    struct Run; // one upload, step by step
    std::shared_ptr<Context> m_context;
};

} // namespace ostrel
