/*
 * Drives the send of a local workspace to a live workspace. previewPushImportedWorkspaceToLive
 * picks and links the target, shows preview figures and, once confirmed, starts
 * uploadImportedWorkspaceToLive. That method walks a Run through resolving the target, planning
 * from one listing of live pins and vault headers, a confirmation, the file/layer, pin and photo
 * writes, and then a refresh of the linked copy or a failure report. All of these writes are
 * create-only under stable ids, so a rerun skips what exists. Each await is followed by a check
 * that the shell still exists.
 */
#include "send/logic/send_to_live.h"

#include "common/task_runner.h"

#include "send/logic/import_identities.h"
#include "send/logic/photo_vault_record.h"
#include "send/logic/photo_vault_writer.h"
#include "send/logic/pin_coordinates.h"

#include "common/error.h"
#include "common/task_runner.h"
#include "live/client/firestore_client.h"
#include "live/client/firestore_codec.h"
#include "live/sync/live_pin_commands.h"
#include "live/sync/live_task_lease.h"
#include "live/sync/live_workspace_sync.h"
#include "live/sync/pin_merge.h"
#include "live/sync/workspace_code.h"
#include "workspace/logic/iso_time.h"
#include "workspace/logic/shell_state.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <cmath>

// Awaited calls get no temporaries with destructors as arguments (GCC 12):
// each task is named first, then awaited.

namespace ostrel {

namespace {

// 600 pins give 3 parts, covering pins 1-250, 251-500 and 501-600.
constexpr int kPinsPerPart = 250;
const QString kBusy = QStringLiteral("Live workspace download is already running. Please wait for it to finish.");

// Zero-padded decimal: pad(3, 2) gives "03".
QString pad(int value, int width) { return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0')); }
QString num(qint64 value) { return QString::number(value); }

// Planning, the preview and sending all use this one range test, so they agree on which pins
// count.
bool hasCoordinates(const WorkspaceAsset &asset) { return sendableCoordinates(asset.lat(), asset.lng()); }

// The photos a pin names, in list order, without blank entries.
QStringList photoEntries(const WorkspaceAsset &asset)
{
    QStringList out;
    for (const QString &name : asset.photoNames())
        if (!name.trimmed().isEmpty())
            out << name.trimmed();
    return out;
}

// A photo that may be counted in the plan: only one that can be sent. An
// empty or unreadable file is listed with the photos not sent before the
// manager confirms, never counted as a new photo and then skipped.
bool plannedPhoto(const LocalPhoto &photo) { return photo.ready(); }

// Inspecting a photo for the plan reads only its first bytes.
LocalPhoto inspectPhoto(const QString &path) { return readLocalPhoto(path, true); }

} // namespace

// The text is stored before the signal is emitted, so a slot that reads text() during the signal
// sees the new value.
void SendProgress::setText(const QString &text)
{
    m_text = text;
    Q_EMIT textChanged(text);
}

// Shared between SendToLive and each Run through a shared_ptr, so a running send keeps its clients
// alive. shell and liveSync are QPointers that turn null when their objects are deleted, which the
// run checks after each await.
struct SendToLive::Context {
    QPointer<OstrelManagerShellState> shell;
    std::shared_ptr<FirestoreClient> firestore;
    std::shared_ptr<SendToLiveDialogs> dialogs;
    std::shared_ptr<LiveSyncClock> clock;
    QPointer<LiveWorkspaceSync> liveSync;
};

// Parented to the shell, so it is deleted with the shell. A missing clock falls back to the system
// clock.
SendToLive::SendToLive(OstrelManagerShellState &shell, SendToLiveDependencies dependencies)
    : QObject(&shell), m_context(std::make_shared<Context>())
{
    m_context->shell = &shell;
    m_context->firestore = std::move(dependencies.firestore);
    m_context->dialogs = std::move(dependencies.dialogs);
    m_context->clock = dependencies.clock ? std::move(dependencies.clock) : systemLiveSyncClock();
    m_context->liveSync = dependencies.liveSync;
}

SendToLive::~SendToLive() = default;

// --- Pure rules -------------------------------------------------------------------

QStringList SendToLive::sameNamePhotos(const WorkspaceRecord &source)
{
    // For each pin, the first path seen for a file name is remembered. A later, different path
    // with the same name reports that name once: "a/x.jpg", "b/x.jpg" and "c/x.jpg" on one pin
    // give a single "Pin: x.jpg". Repeating the same path is not reported.
    QStringList out;
    for (const WorkspaceAsset &asset : source.assets()) {
        QHash<QString, QString> pathByName;
        QSet<QString> named;
        for (const QString &path : photoEntries(asset)) {
            const QString name = photovault::photoFileName(path);
            if (name.isEmpty())
                continue;
            auto it = pathByName.find(name);
            if (it == pathByName.end())
                pathByName.insert(name, path);
            else if (*it != path && !named.contains(name)) {
                named.insert(name);
                out << asset.name().trimmed() + QStringLiteral(": ") + name;
            }
        }
    }
    return out;
}

// Preview counts come from the source, plus its overlap with a known live copy. copyKeys holds how
// many copy pins share each name-and-position key, and each source match uses one up. So two
// source pins at a key the copy has once count one possible duplicate.
SendPreview SendToLive::previewFigures(const WorkspaceRecord &source, const std::optional<WorkspaceRecord> &knownCopy)
{
    SendPreview p;
    p.sourceName = source.name();
    p.pins = int(source.assets().size());
    QSet<QString> copyIds;
    QHash<QString, int> copyKeys; // pins of the copy at each name and position, paired one to one
    if (knownCopy) {
        for (const WorkspaceAsset &a : knownCopy->assets()) {
            copyIds.insert(a.id().trimmed());
            // A pin without usable coordinates has no position to match.
            if (hasCoordinates(a))
                ++copyKeys[namePositionKey(a)];
        }
    }
    QSet<QString> matching;
    for (const WorkspaceAsset &a : source.assets()) {
        // Counts every entry, blank ones included, unlike photoEntries.
        p.photoReferences += int(a.photoNames().size());
        if (a.issueOpen())
            ++p.openIssues;
        const QString id = a.id().trimmed();
        // A blank id never matches. matching is a set, so an id repeated in the source counts
        // once.
        if (!id.isEmpty() && copyIds.contains(id))
            matching.insert(id);
        if (knownCopy && hasCoordinates(a)) {
            auto left = copyKeys.find(namePositionKey(a));
            if (left != copyKeys.end() && *left > 0) {
                --*left;
                ++p.possibleDuplicates;
            }
        }
    }
    p.matchingPinIds = int(matching.size());
    p.sameNamePhotos = sameNamePhotos(source);
    return p;
}

namespace {

// Counts a photo that is not sent under its reason; a photo that is not an
// image counts under none (it is the rest of the total).
void countNotSent(LocalPhoto::State state, int &missing, int &empty, int &unreadable)
{
    switch (state) {
    case LocalPhoto::State::missing: ++missing; break;
    case LocalPhoto::State::empty: ++empty; break;
    case LocalPhoto::State::blankName:
    case LocalPhoto::State::notAbsolute:
    case LocalPhoto::State::unreadable: ++unreadable; break;
    case LocalPhoto::State::ready:
    case LocalPhoto::State::notImage: break;
    }
}

} // namespace

QString SendToLive::completionMessage(const SendOutcome &o)
{
    QString text = QStringLiteral("Upload complete: ") + num(o.newPins) + QStringLiteral(" new pins, ")
                   + num(o.skippedPins) + QStringLiteral(" skipped pins, ") + num(o.newPhotos)
                   + QStringLiteral(" new photos, ") + num(o.skippedPhotos) + QStringLiteral(" skipped photos.");
    if (o.photoConflicts > 0)
        text += QLatin1Char(' ') + num(o.photoConflicts)
                + QStringLiteral(" photo(s) differ from the record already in the live workspace and were not sent.");
    // The remainder after the three named reasons, which matches countNotSent leaving notImage
    // uncounted. For example, 7 not sent with 2 missing, 1 empty and 1 unreadable leaves 3 that
    // are not images.
    const int notImages = o.photosNotSent - o.photosMissing - o.photosEmpty - o.photosUnreadable;
    if (o.photosMissing > 0)
        text += QLatin1Char(' ') + num(o.photosMissing)
                + QStringLiteral(" photo file(s) were not found on this computer and were not sent.");
    if (o.photosEmpty > 0)
        text += QLatin1Char(' ') + num(o.photosEmpty) + QStringLiteral(" photo file(s) are empty and were not sent.");
    if (o.photosUnreadable > 0)
        text += QLatin1Char(' ') + num(o.photosUnreadable)
                + QStringLiteral(" photo reference(s) could not be read on this computer and were not sent.");
    if (notImages > 0)
        text += QLatin1Char(' ') + num(notImages)
                + QStringLiteral(" photo reference(s) are not JPEG, PNG or WebP files on this computer and were not sent.");
    if (o.pinsWithoutCoordinates > 0)
        text += QLatin1Char(' ') + num(o.pinsWithoutCoordinates)
                + QStringLiteral(" pin(s) without coordinates were not sent.");
    return text;
}

// --- Upload ----------------------------------------------------------------------

// One send, in the order of its steps: the target and the source, the plan
// made from one listing of the live pins, the locked-target confirmation,
// the writes of the file/layer documents, the pins and their photos, and
// the outcome. Lives on the frame of uploadImportedWorkspaceToLive.
struct SendToLive::Run {
    // liveId is either the live pin matched to this asset or the stable id the pin will be written
    // under. recognised means a match was found, so the pin's document is not written.
    struct PlannedPin {
        QString liveId;
        bool recognised = false;
        QList<QString> photoPaths; // planned (ready when inspected)
    };
    // A photo read and, unless its record is known to exist, encoded.
    struct ReadPhoto {
        LocalPhoto photo;
        PhotoVaultWriter::Writes writes;
    };
    // The next piece of work, prepared while a request is in flight: a
    // pin's document (photo -1) or one of its photos.
    struct Ahead {
        // A pin of -1 means nothing is prepared. A photo of -1 marks the pin's document, and the
        // default of -2 matches no request.
        int pin = -1;
        int photo = -2;
        std::optional<FirestoreClient::DocumentWrite> pinWrite;
        std::optional<ReadPhoto> photoRead;
    };

    // Members are initialised in declaration order. options precedes strict, and source precedes
    // assets and pinCount, so each initialiser reads a member that is already built.
    Run(std::shared_ptr<Context> context, WorkspaceRecord sourceRecord, QString target, SendOptions sendOptions)
        : ctx(std::move(context)), source(std::move(sourceRecord)), targetName(std::move(target)),
          options(std::move(sendOptions)), strict(options.strictSingleFileVerification), assets(source.assets().toList()),
          pinCount(int(assets.size())), vault(*ctx->firestore)
    {
    }

    std::shared_ptr<Context> ctx;
    WorkspaceRecord source;
    QString targetName;
    SendOptions options;
    // When set, photos must exist up front, the vault listing is skipped in favour of per-photo
    // existence checks, written pins and photos are read back, and a 409 on a write ends the send.
    bool strict;
    QList<WorkspaceAsset> assets;
    int pinCount;
    QString workspaceId; // the target's code
    QString project;
    int parts = 1;
    QString sourceName;
    QString batchId;

    std::shared_ptr<SendProgress> progress;
    std::optional<LiveTaskLease> lease;
    std::vector<Json> livePins;
    QHash<QString, Json> existingHeaders; // vault doc id -> fields (ordinary mode)
    std::vector<PlannedPin> plan;
    SendConfirmation confirmation;
    SendOutcome outcome;
    PhotoVaultWriter vault;
    // One time for every document the run writes. It is set when the upload begins.
    QString writtenAtIso;
    // At most one prepared piece. It is reset by each prepareAfter and moved out by the step whose
    // turn it is.
    Ahead ahead;

    QString pinsPath() const { return QStringLiteral("workspaces/") + workspaceId + QStringLiteral("/pins"); }

    void setProgress(const QString &text)
    {
        // Does nothing once the shell is gone. The text is copied to the lease only while the
        // lease still holds.
        if (!ctx->shell)
            return;
        progress->setText(text);
        if (lease && lease->holds())
            lease->setProgress(text);
    }
    // A zero-length wait on the clock, awaited between steps so that other events, such as a
    // Cancel, can be handled.
    QCoro::Task<> yield() { return ctx->clock->wait(std::chrono::milliseconds(0)); }
    // Between requests: a Cancel on the progress UI, or the program's shell
    // going away, ends the send here.
    void stopIfCancelled() const
    {
        if (!ctx->shell || (progress && progress->cancelRequested()))
            throw TaskCancelled();
    }
    void closeProgress()
    {
        // Drops the progress and the lease together, so a step that shows progress afterwards must
        // create and acquire new ones, as openUploadProgress does.
        ctx->dialogs->closeProgress();
        progress.reset();
        lease.reset();
    }

    // Steps 1 to 3: the target's code and the project; false ends the send.
    QCoro::Task<bool> resolveTarget(QString targetWorkspaceId);
    // A strict send needs every photo the source names.
    void requireSourcePhotos() const;
    // Steps 4 and 5; false ends the send (cancelled, or the pre-check failed).
    QCoro::Task<bool> planUpload();
    void planPin(int i, QSet<QString> &keys, QSet<QString> &duplicateKeys, QSet<QString> &claimedLivePins);
    // Step 6.
    QCoro::Task<bool> confirmTarget();
    // Step 7.
    QCoro::Task<bool> openUploadProgress();
    // Steps 8 to 10; errors pass on.
    QCoro::Task<> upload();
    QCoro::Task<> writeFileDocuments(qint64 writtenAtMs);
    QCoro::Task<> sendPin(int i);
    QCoro::Task<> sendPinDocument(int i);
    QCoro::Task<> sendPhoto(int i, int k, const QString &liveId);
    QCoro::Task<> reportCompletion();
    // Step 11.
    QCoro::Task<> refreshLinkedCopy();
    // Step 12.
    QCoro::Task<> reportFailure(QString failure);

    QString pinTitle(int i) const;
    FirestoreClient::DocumentWrite pinWrite(int i) const;
    ReadPhoto readPhoto(int i, int k);
    void prepareAfter(int i, int k);
};

QCoro::Task<bool> SendToLive::Run::resolveTarget(QString targetWorkspaceId)
{
    workspaceId = normaliseWorkspaceCode(targetWorkspaceId);
    // Ends silently for a blank code or a missing shell. An invalid code or an unconfigured
    // project ends with a toast.
    if (workspaceId.isEmpty() || !ctx->shell)
        co_return false;
    if (!isValidWorkspaceCode(workspaceId)) {
        ctx->shell->toast(invalidWorkspaceCodeMessage(workspaceId));
        co_return false;
    }
    if (targetName.trimmed().isEmpty())
        targetName = QStringLiteral("Live Workspace ") + workspaceId;
    auto projectTask = ctx->firestore->configuredFirebaseProjectId();
    project = (co_await std::move(projectTask)).trimmed();
    if (!ctx->shell)
        co_return false;
    if (project.isEmpty()) {
        ctx->shell->toast(QStringLiteral("Firebase project is not configured. Upload cancelled."));
        co_return false;
    }
    // max keeps one part for an empty source. 251 pins give (251 + 249) / 250 = 2 parts.
    parts = std::max(1, (pinCount + kPinsPerPart - 1) / kPinsPerPart);
    sourceName = source.name().trimmed().isEmpty() ? QStringLiteral("Manager Desktop Import") : source.name().trimmed();
    // The batch id depends on the target code and on the source's id and name, so renaming the
    // source gives different stable ids.
    batchId = stableManagerImportBatchId(workspaceId, source);
    co_return true;
}

void SendToLive::Run::requireSourcePhotos() const
{
    // Only checks that each non-blank entry names an existing file. This runs before any progress
    // or lease exists, so the throw leaves uploadImportedWorkspaceToLive uncaught, with nothing
    // written.
    QStringList missing;
    for (const WorkspaceAsset &a : assets)
        for (const QString &name : a.photoNames())
            if (!name.trimmed().isEmpty() && !QFileInfo(name).isFile())
                missing << a.name() + QStringLiteral(": ") + name;
    if (!missing.isEmpty())
        throw Error(num(missing.size())
                    + QStringLiteral(" source photos were not available. Resolve the missing KMZ photos before "
                                     "importing. First: ")
                    + missing.first());
}

void SendToLive::Run::planPin(int i, QSet<QString> &keys, QSet<QString> &duplicateKeys,
                              QSet<QString> &claimedLivePins)
{
    const WorkspaceAsset &asset = assets.at(i);
    PlannedPin &pin = plan[size_t(i)];
    // The live id is settled before the coordinate test, so every plan entry gets one, but a pin
    // without coordinates adds nothing else. claimedLivePins keeps one live pin from matching two
    // source pins.
    const QString stableId = stableManagerImportPinId(asset, batchId, i + 1);
    const auto found = existingManagerUploadedPinIdForAsset(asset, livePins, stableId, batchId, &claimedLivePins);
    pin.liveId = found.value_or(stableId);
    pin.recognised = found.has_value();
    if (!hasCoordinates(asset)) {
        ++confirmation.pinsWithoutCoordinates;
        return;
    }
    // A recognised pin's document is skipped, but its photos are still planned and sent.
    if (pin.recognised)
        ++confirmation.pinsToSkip;
    for (const QString &path : photoEntries(asset)) {
        const LocalPhoto photo = inspectPhoto(path);
        if (!plannedPhoto(photo)) {
            confirmation.photosNotSent << path + QStringLiteral(" (") + photo.problem() + QLatin1Char(')');
            countNotSent(photo.state, confirmation.photosMissing, confirmation.photosEmpty,
                         confirmation.photosUnreadable);
            continue;
        }
        pin.photoPaths << path;
        ++confirmation.localPhotoFiles;
        // Keys pair the live id with the file name, as the vault doc id does. So "a/x.jpg" and
        // "b/x.jpg" on one pin give localPhotoFiles 2, uniquePhotos 1 and one duplicate key.
        const QString key = photoPlanKey(pin.liveId, photo.fileName);
        if (!keys.contains(key)) {
            keys.insert(key);
            ++confirmation.uniquePhotos;
        } else {
            duplicateKeys.insert(key);
        }
    }
}

QCoro::Task<bool> SendToLive::Run::planUpload()
{
    // Step 4: the pre-check's progress.
    progress = std::make_shared<SendProgress>();
    progress->setText(QStringLiteral("Analysing upload plan for ") + workspaceId + QStringLiteral("..."));
    // Returns no lease while another live task is running, which ends the send with the busy
    // message.
    lease = LiveTaskLease::acquire(*ctx->shell, false, progress->text());
    if (!lease) {
        ctx->shell->toast(kBusy);
        co_return false;
    }
    ctx->dialogs->openProgress(progress);
    {
        auto y = yield();
        co_await std::move(y);
    }

    // Step 5: one listing of the live pins, the plan of pins and photos.
    plan.assign(size_t(pinCount), PlannedPin());
    QString precheckError;
    try {
        setProgress(QStringLiteral("Pre-checking existing pins and local photo files..."));
        auto list = ctx->firestore->firestoreListDocuments(pinsPath(), 500, project);
        livePins = co_await std::move(list);
        stopIfCancelled();
        if (!strict) {
            // The vault headers already there, so a rerun checks each photo
            // with one request instead of a refused write and a read.
            auto vaultList = ctx->firestore->firestoreListDocuments(
                QStringLiteral("workspaces/") + workspaceId + QLatin1Char('/') + QLatin1String(photovault::kCollection),
                500, project);
            const std::vector<Json> headers = co_await std::move(vaultList);
            for (const Json &doc : headers)
                existingHeaders.insert(FirestoreClient::firestoreDocumentId(doc), FirestoreClient::firestoreDocumentData(doc));
        }
        QSet<QString> keys;
        QSet<QString> duplicateKeys;
        QSet<QString> claimedLivePins; // each live pin stands for one pin here
        for (int i = 0; i < pinCount; ++i) {
            planPin(i, keys, duplicateKeys, claimedLivePins);
            const int n = i + 1;
            // Progress is shown after pins 1, 51, 101 and so on, and after the last pin.
            if (ctx->shell && ((n - 1) % 50 == 0 || n == pinCount)) {
                setProgress(QStringLiteral("Pre-checking upload plan... ") + num(n) + QLatin1Char('/') + num(pinCount)
                            + QStringLiteral(" pins analysed"));
                auto y = yield();
                co_await std::move(y);
                stopIfCancelled();
            }
        }
        confirmation.duplicateKeys = int(duplicateKeys.size());
    } catch (const TaskCancelled &) {
        outcome.cancelled = true;
    } catch (const std::exception &e) {
        precheckError = liveFailureText(e);
    }
    closeProgress();
    if (!precheckError.isEmpty()) {
        if (ctx->shell)
            ctx->shell->toast(QStringLiteral("Upload pre-check failed: ") + precheckError);
        co_return false;
    }
    if (outcome.cancelled) {
        if (ctx->shell)
            ctx->shell->toast(QStringLiteral("Upload cancelled. Nothing was written."));
        co_return false;
    }
    // False when the shell went away during planning.
    co_return bool(ctx->shell);
}

QCoro::Task<bool> SendToLive::Run::confirmTarget()
{
    confirmation.sourceName = sourceName;
    confirmation.targetName = targetName;
    confirmation.workspaceId = workspaceId;
    confirmation.pinsFound = pinCount;
    const int plannedPins = pinCount - confirmation.pinsWithoutCoordinates;
    // Planned pins minus recognised ones: 300 pins, 10 without coordinates and 40 recognised give
    // 250 new pins.
    confirmation.newPins = std::max(plannedPins - confirmation.pinsToSkip, 0);
    confirmation.parts = parts;
    confirmation.sameNamePhotos = sameNamePhotos(source);
    // The outcome takes the plan's photo counts now, so photos found unsendable during planning
    // already appear in the final message. sendPhoto adds those that changed since.
    outcome.uniquePhotos = confirmation.uniquePhotos;
    outcome.pinsWithoutCoordinates = confirmation.pinsWithoutCoordinates;
    outcome.photosNotSent = int(confirmation.photosNotSent.size());
    outcome.photosMissing = confirmation.photosMissing;
    outcome.photosEmpty = confirmation.photosEmpty;
    outcome.photosUnreadable = confirmation.photosUnreadable;
    auto ask = ctx->dialogs->confirmLockedTarget(confirmation);
    const bool confirmed = co_await std::move(ask);
    co_return confirmed && ctx->shell;
}

QCoro::Task<bool> SendToLive::Run::openUploadProgress()
{
    progress = std::make_shared<SendProgress>();
    progress->setText(QStringLiteral("Starting upload to ") + workspaceId + QStringLiteral("... 0/")
                      + num(confirmation.newPins) + QStringLiteral(" pins, 0/") + num(confirmation.uniquePhotos)
                      + QStringLiteral(" photos"));
    // A second lease for the writing phase, since planUpload dropped the first. Another live task
    // may have started in between, which ends the send here with nothing written.
    lease = LiveTaskLease::acquire(*ctx->shell, false, progress->text());
    if (!lease) {
        ctx->shell->toast(kBusy);
        co_return false;
    }
    ctx->dialogs->openProgress(progress);
    auto y = yield();
    co_await std::move(y);
    co_return true;
}

QCoro::Task<> SendToLive::Run::writeFileDocuments(qint64 writtenAtMs)
{
    for (int p = 1; p <= parts; ++p) {
        stopIfCancelled();
        if (ctx->shell) {
            setProgress(QStringLiteral("Creating file/layer ") + num(p) + QStringLiteral(" of ") + num(parts)
                        + QStringLiteral("..."));
            auto y = yield();
            co_await std::move(y);
        }
        Json f = Json::object();
        const QString fileId = stableManagerImportFileId(batchId, p);
        f["id"] = toStd(fileId);
        f["name"] = toStd(parts == 1 ? sourceName : sourceName + QStringLiteral(" - Part ") + pad(p, 2));
        f["source"] = kManagerImportSource;
        f["sourceWorkspaceId"] = toStd(source.id());
        f["sourceWorkspaceName"] = toStd(sourceName);
        f["importBatchId"] = toStd(batchId);
        f["partNumber"] = p;
        f["partCount"] = parts;
        // For 600 pins, part 2 is labelled "251-500" and part 3 "501-600".
        f["pinRangeLabel"] = toStd(num((p - 1) * kPinsPerPart + 1) + QLatin1Char('-')
                                   + num(std::min(p * kPinsPerPart, pinCount)));
        f["createdAtIso"] = toStd(writtenAtIso);
        f["updatedAtIso"] = toStd(writtenAtIso);
        // Consecutive values, starting at the run's millisecond time, keep the parts in order.
        f["sortOrder"] = writtenAtMs + p - 1;
        // Made when missing; one already there is the workspace's own now (a
        // device may have renamed or reordered it) and stays as it is.
        const QString path = QStringLiteral("workspaces/") + workspaceId + QStringLiteral("/files/") + fileId;
        auto check = ctx->firestore->firestoreDocumentExistsStrict(path, project);
        const bool exists = co_await std::move(check);
        if (exists)
            continue;
        try {
            auto put = ctx->firestore->firestorePutDocument(f, path, project, true);
            co_await std::move(put);
        } catch (const FirestoreWriteError &e) {
            if (e.status() != 409)
                throw; // made by someone else since the check: kept as theirs
        }
    }
}

QString SendToLive::Run::pinTitle(int i) const
{
    const WorkspaceAsset &asset = assets.at(i);
    // A blank name becomes "Imported pin n", with n the 1-based position. Strict read-back
    // compares this same title.
    return asset.name().trimmed().isEmpty() ? QStringLiteral("Imported pin ") + num(i + 1) : asset.name().trimmed();
}

// A pin's document, when it is written (not recognised as sent before).
FirestoreClient::DocumentWrite SendToLive::Run::pinWrite(int i) const
{
    const int n = i + 1;
    const WorkspaceAsset &asset = assets.at(i);
    const PlannedPin &planned = plan[size_t(i)];
    // The part follows from the position: index 249 is in part 1, index 250 in part 2.
    const QString fileId = stableManagerImportFileId(batchId, i / kPinsPerPart + 1);
    // Written under the stable id. pinWrite is only called for unrecognised pins, whose liveId is
    // this stable id.
    const QString stableId = stableManagerImportPinId(asset, batchId, n);
    QStringList photoNames;
    // The distinct file names of the planned photos, in order. A second path with the same name
    // adds nothing.
    for (const QString &path : planned.photoPaths) {
        const QString name = photovault::photoFileName(path);
        if (!name.isEmpty() && !photoNames.contains(name))
            photoNames << name;
    }
    Json f = Json::object();
    f["id"] = toStd(stableId);
    const QString sourcePinId = options.originalSourceIds.value(asset.id()).trimmed();
    if (!sourcePinId.isEmpty())
        f["sourcePinId"] = toStd(sourcePinId);
    f["title"] = toStd(pinTitle(i));
    f["number"] = n;
    f["lat"] = asset.lat();
    f["lng"] = asset.lng();
    f["colorHex"] = toStd(asset.colorHex().trimmed().isEmpty() ? QStringLiteral("FFFF9800") : asset.colorHex().trimmed());
    f["previousColorHex"] = "";
    f["pinType"] = "Normal Pin";
    f["workStatus"] = "Open";
    f["assignee"] = "Unassigned";
    f["assigneeRole"] = "Unassigned";
    f["notes"] = toStd(asset.description());
    // The raw source JSON is stored only in a strict send.
    if (strict && !asset.firestoreDebugJson().isEmpty())
        f["importSourceRawJson"] = toStd(asset.firestoreDebugJson());
    f["managerNotes"] = Json::array();
    f["attachments"] = Json::array();
    f["fileIds"] = Json::array({toStd(fileId)});
    f["photoPaths"] = Json::array();
    f["latestPhotoPreviewBase64"] = "";
    f["latestPhotoPreviewName"] = "";
    f["openHistoryIso"] = Json::array();
    Json entry = Json::object();
    entry["type"] = kManagerImportSource;
    entry["message"] = "Imported from Ostrel Manager Desktop";
    entry["sourceWorkspace"] = toStd(sourceName);
    entry["sourceAssetId"] = toStd(asset.id());
    entry["targetFileId"] = toStd(fileId);
    entry["importBatchId"] = toStd(batchId);
    entry["createdAtIso"] = toStd(writtenAtIso);
    f["history"] = Json::array({entry});
    // Also at the top level, where the uploaded-pin match of the live link
    // looks first.
    f["sourceAssetId"] = toStd(asset.id());
    f["importBatchId"] = toStd(batchId);
    f["editCount"] = 0;
    f["createdAtIso"] = toStd(writtenAtIso);
    f["updatedAtIso"] = toStd(writtenAtIso);
    Json audit = sentPinAuditInfo(asset);
    Json paths = Json::array();
    for (const QString &name : photoNames)
        paths.push_back(toStd(name));
    // Replaces any photoPaths in the audit info with the photos' file names instead of their local
    // paths.
    audit["photoPaths"] = paths;
    f["auditInfo"] = audit;
    f["structuredFields"] = Json::array();
    // Create-only, so an existing document at this id is left alone and comes back as a 409.
    return FirestoreClient::prepareDocumentWrite(f, pinsPath() + QLatin1Char('/') + stableId, project, true);
}

SendToLive::Run::ReadPhoto SendToLive::Run::readPhoto(int i, int k)
{
    const PlannedPin &planned = plan[size_t(i)];
    ReadPhoto read;
    read.photo = readLocalPhoto(planned.photoPaths.at(k));
    // Reads the whole file. Writes are encoded only for a ready photo whose header was not listed;
    // a strict send has no listing, so it always encodes. A ready photo with no writes therefore
    // has a known header.
    if (read.photo.ready()
        && (strict
            || !existingHeaders.contains(photovault::photoVaultDocIdForUpload(planned.liveId, read.photo.fileName))))
        read.writes = vault.preparePhotoVaultChunks(read.photo, planned.liveId, i + 1, project, workspaceId, true);
    return read;
}

// The requests leave one after another. While one is in flight, the next
// piece of work (a pin's document or a photo: k = -1 or its index) is read
// and encoded, one piece ahead at most, so that the next request leaves as
// soon as the answer arrives. A piece that cannot be prepared ahead is
// prepared again in its turn, where its error belongs.
void SendToLive::Run::prepareAfter(int i, int k)
{
    ahead = Ahead();
    int j = i;
    int next = k + 1;
    // Past the last photo of pin i, the loop looks for the next pin with coordinates. An
    // unrecognised pin gives its document (-1), a recognised pin with photos gives photo 0, and a
    // recognised pin without photos is passed over. So if pin 4 has no coordinates and pin 5 is
    // recognised without photos, pin 6's document is prepared.
    if (next >= int(plan[size_t(i)].photoPaths.size())) {
        // The first piece of the next pin that is sent: its document, or its
        // first photo when the pin was sent before.
        for (j = i + 1; j < pinCount; ++j) {
            if (!hasCoordinates(assets.at(j)))
                continue;
            next = plan[size_t(j)].recognised ? 0 : -1;
            if (next < 0 || !plan[size_t(j)].photoPaths.isEmpty())
                break;
        }
    }
    // No later piece exists, so ahead stays empty.
    if (j >= pinCount)
        return;
    try {
        if (next < 0)
            ahead.pinWrite = pinWrite(j);
        else
            ahead.photoRead = readPhoto(j, next);
        ahead.pin = j;
        ahead.photo = next;
    } catch (...) {
        ahead = Ahead();
    }
}

QCoro::Task<> SendToLive::Run::sendPinDocument(int i)
{
    const WorkspaceAsset &asset = assets.at(i);
    const QString stableId = stableManagerImportPinId(asset, batchId, i + 1);
    const QString title = pinTitle(i);
    FirestoreClient::DocumentWrite write =
        ahead.pin == i && ahead.photo == -1 && ahead.pinWrite ? std::move(*ahead.pinWrite) : pinWrite(i);
    const QString pinPath = write.path;
    bool created = true;
    try {
        auto put = ctx->firestore->firestoreWriteDocument(std::move(write));
        // Runs after the request has started and before its answer is awaited, so encoding
        // overlaps the round trip. It overwrites ahead, whose write was moved out above.
        prepareAfter(i, -1);
        co_await std::move(put);
    } catch (const FirestoreWriteError &e) {
        // Written meanwhile (or by a run the listing missed): never
        // replaced; a strict send stops.
        if (strict || e.status() != 409)
            throw;
        created = false;
    }
    // Strict read-back: the stored id and title must equal what was written.
    if (created && strict) {
        auto read = ctx->firestore->readFirestoreDocumentData(pinPath, project);
        const Json back = co_await std::move(read);
        if (plainText(back.value("id", Json())) != stableId || plainText(back.value("title", Json())) != title)
            throw Error(QStringLiteral("Pin read-back failed for ") + asset.name() + QStringLiteral(" (") + stableId
                        + QStringLiteral(")."));
    }
    if (created)
        ++outcome.newPins;
    else
        ++outcome.skippedPins;
}

QCoro::Task<> SendToLive::Run::sendPhoto(int i, int k, const QString &liveId)
{
    if (ctx->shell) {
        setProgress(QStringLiteral("Uploading photos to ") + workspaceId + QStringLiteral("... pins ") + num(i + 1)
                    + QLatin1Char('/') + num(pinCount) + QStringLiteral(" | photos ") + num(outcome.photosHandled)
                    + QLatin1Char('/') + num(outcome.uniquePhotos) + QStringLiteral(" | skipped ")
                    + num(outcome.skippedPins) + QStringLiteral(" pins / ") + num(outcome.skippedPhotos)
                    + QStringLiteral(" photos"));
        auto y = yield();
        co_await std::move(y);
    }
    // Counted before the read, so photosHandled includes photos that turn out not to be ready now.
    ++outcome.photosHandled;
    ReadPhoto read = ahead.pin == i && ahead.photo == k && ahead.photoRead ? std::move(*ahead.photoRead) : readPhoto(i, k);
    const LocalPhoto &photo = read.photo;
    if (!photo.ready()) {
        // Changed since the plan (emptied, removed): not sent.
        ++outcome.photosNotSent;
        countNotSent(photo.state, outcome.photosMissing, outcome.photosEmpty, outcome.photosUnreadable);
        co_return;
    }
    const QString docId = photovault::photoVaultDocIdForUpload(liveId, photo.fileName);
    const QString headerPath = photovault::headerPath(workspaceId, docId);
    // A header from the listing marks the record as existing. A strict send has no listing, so it
    // asks the database directly.
    Json knownHeader = existingHeaders.value(docId, Json());
    bool exists = knownHeader.is_object();
    if (strict) {
        auto check = ctx->firestore->firestoreDocumentExistsStrict(headerPath, project);
        exists = co_await std::move(check);
    }
    // A 409 here means the header was made after the listing. It falls through to completion with
    // a null knownHeader, so completeExistingRecord reads the header itself.
    if (!exists) {
        try {
            // The callback prepares the piece after this photo once the header request is in
            // flight.
            auto upload = vault.sendPreparedWrites(std::move(read.writes), [this, i, k] { prepareAfter(i, k); });
            co_await std::move(upload);
            if (strict) {
                auto verify = vault.verifyManagerImportedVaultPhoto(photo.bytes, project, headerPath);
                co_await std::move(verify);
            }
            ++outcome.newPhotos;
            co_return;
        } catch (const FirestoreWriteError &e) {
            if (strict || e.status() != 409)
                throw;
        }
    }
    // The record exists: complete it when it is this photo's, else report
    // it; never replace it.
    auto complete = vault.completeExistingRecord(photo, project, headerPath, strict, std::move(knownHeader));
    const PhotoVaultWriter::Completion done = co_await std::move(complete);
    // A strict send verifies the stored photo whatever the completion result, so a record that
    // differs ends the send with the verifier's error instead of being counted.
    if (strict) {
        auto verify = vault.verifyManagerImportedVaultPhoto(photo.bytes, project, headerPath);
        co_await std::move(verify);
    }
    if (done == PhotoVaultWriter::Completion::conflict)
        ++outcome.photoConflicts;
    else if (done == PhotoVaultWriter::Completion::completed)
        ++outcome.newPhotos;
    else
        ++outcome.skippedPhotos;
}

QCoro::Task<> SendToLive::Run::sendPin(int i)
{
    const PlannedPin &planned = plan[size_t(i)];
    // A pin without coordinates is passed over with its photos, as the plan counted it.
    if (!hasCoordinates(assets.at(i)))
        co_return;
    if (!planned.recognised) {
        auto writing = sendPinDocument(i);
        co_await std::move(writing);
    } else {
        // A recognised pin counts as skipped here, and its photos still go through sendPhoto.
        ++outcome.skippedPins;
    }
    const QString liveId = planned.liveId;
    for (int k = 0; k < int(planned.photoPaths.size()); ++k) {
        auto sending = sendPhoto(i, k, liveId);
        co_await std::move(sending);
    }
}

QCoro::Task<> SendToLive::Run::reportCompletion()
{
    outcome.written = true;
    setProgress(QStringLiteral("Upload complete: ") + num(outcome.newPins) + QStringLiteral(" new pins, ")
                + num(outcome.skippedPins) + QStringLiteral(" skipped pins, ") + num(outcome.newPhotos)
                + QStringLiteral(" new photos, ") + num(outcome.skippedPhotos) + QStringLiteral(" skipped photos sent to ")
                + workspaceId + QStringLiteral(". Planned: ") + num(pinCount) + QStringLiteral(" pins, ")
                + num(outcome.uniquePhotos) + QStringLiteral(" unique photos."));
    // Leaves the final text on the progress for 900 ms before the toast.
    auto w = ctx->clock->wait(std::chrono::milliseconds(900));
    co_await std::move(w);
    if (ctx->shell)
        ctx->shell->toast(completionMessage(outcome));
}

QCoro::Task<> SendToLive::Run::upload()
{
    // Step 8: the file/layer documents.
    const IsoTime writtenAt = IsoTime::nowUtc();
    writtenAtIso = writtenAt.toIsoString();
    // Photo records carry the same run time as the file and pin documents.
    vault.now = [iso = writtenAtIso]() { return iso; };
    // Microseconds divided by 1000 give the millisecond base for sortOrder.
    auto files = writeFileDocuments(writtenAt.microsSinceEpoch() / 1000);
    co_await std::move(files);

    // Step 9: pins and their photos.
    for (int i = 0; i < pinCount; ++i) {
        stopIfCancelled();
        auto sending = sendPin(i);
        co_await std::move(sending);
        const int n = i + 1;
        // Progress is shown after pins 1, 6, 11 and so on, and after the last pin.
        if (ctx->shell && ((n - 1) % 5 == 0 || n == pinCount)) {
            const int part = i / kPinsPerPart + 1;
            setProgress(QStringLiteral("Uploading file ") + num(part) + QLatin1Char('/') + num(parts)
                        + QStringLiteral(" to ") + workspaceId + QStringLiteral("... pins ") + num(n)
                        + QLatin1Char('/') + num(pinCount) + QStringLiteral(" (") + num(outcome.newPins)
                        + QStringLiteral(" new, ") + num(outcome.skippedPins) + QStringLiteral(" skipped) | photos ")
                        + num(outcome.photosHandled) + QLatin1Char('/') + num(outcome.uniquePhotos)
                        + QStringLiteral(" (") + num(outcome.newPhotos) + QStringLiteral(" new, ")
                        + num(outcome.skippedPhotos) + QStringLiteral(" skipped)"));
            auto y = yield();
            co_await std::move(y);
        }
    }

    // Step 10: the outcome.
    auto completing = reportCompletion();
    co_await std::move(completing);
}

// Selects the local copy linked to the target and refreshes it. Only a live
// copy: the source is linked to the target too, and a refresh would turn it
// into one (its pins taking live ids), so the next send of it would write
// its pins again.
QCoro::Task<> SendToLive::Run::refreshLinkedCopy()
{
    std::optional<WorkspaceRecord> linked;
    for (const WorkspaceRecord &r : LiveWorkspaceSync::knownLiveWorkspaces(ctx->shell->workspaces()))
        if (normaliseWorkspaceCode(r.remoteWorkspaceId().value_or(QString())) == workspaceId) {
            linked = r;
            break;
        }
    if (!linked)
        co_return;
    try {
        // The linked copy is selected and saved before syncCurrentFirestoreWorkspace is called.
        ctx->shell->setSelectedWorkspaceId(linked->id());
        auto save = ctx->shell->saveWorkspacesWithSelected(linked->id());
        co_await std::move(save);
        // The dialog is closed and the lease dropped before the refresh runs.
        ctx->dialogs->closeProgress();
        lease.reset();
        LiveWorkspaceSync *sync = ctx->shell ? ctx->liveSync.data() : nullptr;
        if (!sync)
            co_return;
        // The copy's last sync time before the refresh, compared afterwards with the time the
        // shell then holds.
        const QString before = linked->lastSyncIso();
        auto refresh = sync->syncCurrentFirestoreWorkspace(true, false);
        co_await std::move(refresh);
        // An automatic refresh that changed nothing stores nothing, a failed
        // one neither: only a pull tells them apart.
        QString after;
        if (ctx->shell)
            for (const WorkspaceRecord &r : ctx->shell->workspaces())
                if (r.id() == linked->id())
                    after = r.lastSyncIso();
        if (ctx->shell && after == before) {
            auto pull = sync->pullFirestoreWorkspaceReadOnly(linked->name(), project, workspaceId);
            const FirestorePullResult check = co_await std::move(pull);
            if (!check.ok && ctx->shell)
                ctx->shell->toast(QStringLiteral("Upload complete, but the local copy could not be refreshed from ")
                                  + workspaceId + QStringLiteral(": ") + check.message);
        }
    } catch (const std::exception &e) {
        if (ctx->shell)
            ctx->shell->toast(QStringLiteral("Upload complete, but the local copy could not be refreshed from ")
                              + workspaceId + QStringLiteral(": ") + liveFailureText(e));
    }
}

QCoro::Task<> SendToLive::Run::reportFailure(QString failure)
{
    outcome.error = QStringLiteral("Upload failed: ") + failure;
    setProgress(outcome.error);
    // Leaves the failure text on the progress for 1200 ms before the toast.
    auto w = ctx->clock->wait(std::chrono::milliseconds(1200));
    co_await std::move(w);
    if (ctx->shell)
        ctx->shell->toast(outcome.error);
}

QCoro::Task<SendOutcome> SendToLive::uploadImportedWorkspaceToLive(WorkspaceRecord source, QString targetWorkspaceId,
                                                                   QString targetName, SendOptions options)
{
    // The run keeps the context alive to its end.
    Run run(m_context, std::move(source), std::move(targetName), std::move(options));
    // Each preparatory step that returns false ends the send with the outcome as it stands:
    // nothing written, and cancelled set only when planning was cancelled.
    auto resolving = run.resolveTarget(std::move(targetWorkspaceId));
    if (!co_await std::move(resolving))
        co_return run.outcome;
    if (run.strict)
        run.requireSourcePhotos();
    auto planning = run.planUpload();
    if (!co_await std::move(planning))
        co_return run.outcome;
    auto confirming = run.confirmTarget();
    if (!co_await std::move(confirming))
        co_return run.outcome;
    auto opening = run.openUploadProgress();
    if (!co_await std::move(opening))
        co_return run.outcome;

    QString failure;
    try {
        // Cancel and errors from the writing phase are caught here. An error from
        // requireSourcePhotos above is not.
        auto uploading = run.upload();
        co_await std::move(uploading);
    } catch (const TaskCancelled &) {
        run.outcome.cancelled = true;
    } catch (const std::exception &e) {
        failure = liveFailureText(e);
    }

    if (run.outcome.cancelled) {
        // What was written stays; a rerun skips it.
        if (run.ctx->shell)
            run.ctx->shell->toast(QStringLiteral("Upload cancelled after ") + num(run.outcome.newPins)
                                  + QStringLiteral(" new pins and ") + num(run.outcome.newPhotos)
                                  + QStringLiteral(" new photos. Send again to finish it."));
    } else if (failure.isEmpty() && run.ctx->shell) {
        // Step 11.
        auto refreshing = run.refreshLinkedCopy();
        co_await std::move(refreshing);
    } else if (!failure.isEmpty()) {
        // Step 12.
        auto reporting = run.reportFailure(failure);
        co_await std::move(reporting);
    }
    // Step 13.
    run.closeProgress();
    // written is set only by reportCompletion, so a cancelled or failed upload returns false there
    // even when some documents were written.
    co_return SendOutcome(run.outcome);
}

// --- Confirmation ----------------------------------------------------------------

QCoro::Task<> SendToLive::previewPushImportedWorkspaceToLive()
{
    // Keeps the shared context alive across the awaits below.
    const std::shared_ptr<Context> ctx = m_context;
    if (!ctx->shell)
        co_return;
    const WorkspaceRecord source = ctx->shell->workspace();
    // Only a non-live workspace is sent; the message marks a "firestore" source as a live copy.
    if (source.sourceType() == QLatin1String("firestore")) {
        ctx->shell->toast(QStringLiteral(
            "Select a local/imported workspace first. Live workspaces are pull-only in this preview build."));
        co_return;
    }
    if (source.assets().isEmpty()) {
        ctx->shell->toast(QStringLiteral("This local workspace has no pins/assets to preview for upload."));
        co_return;
    }
    if (ctx->shell->liveTaskRunning()) {
        ctx->shell->toast(kBusy);
        co_return;
    }

    const QList<WorkspaceRecord> known = LiveWorkspaceSync::knownLiveWorkspaces(ctx->shell->workspaces());
    SendTargetQuestion question;
    question.sourceName = source.name();
    for (const WorkspaceRecord &r : known) {
        const QString code = normaliseWorkspaceCode(r.remoteWorkspaceId().value_or(QString()));
        question.knownWorkspaces.append({r.name() + QStringLiteral(" (") + code + QLatin1Char(')'), code});
    }
    auto askTask = ctx->dialogs->askSendTarget(question);
    std::optional<QString> answer = co_await std::move(askTask);
    if (!ctx->shell)
        co_return;
    LiveWorkspaceSync *sync = ctx->liveSync.data();
    // The special answer asks for a new live workspace, whose code then replaces the answer.
    // Without a sync object, or when the new code is blank, the preview ends quietly.
    if (answer && *answer == kCreateNewWorkspaceAnswer) {
        if (!sync)
            co_return;
        try {
            auto create = sync->createNewLiveWorkspaceTarget(source);
            answer = co_await std::move(create);
        } catch (const std::exception &e) {
            if (ctx->shell)
                ctx->shell->toast(QStringLiteral("The new live workspace could not be created: ") + liveFailureText(e));
            co_return;
        }
        if (!answer || answer->trimmed().isEmpty())
            co_return;
    }
    const QString W = normaliseWorkspaceCode(answer.value_or(QString()));
    if (W.isEmpty() || !ctx->shell)
        co_return;
    if (!isValidWorkspaceCode(W)) {
        ctx->shell->toast(invalidWorkspaceCodeMessage(W));
        co_return;
    }

    // Link the source before anything else; the link stays.
    const WorkspaceRecord current = [&]() {
        for (const WorkspaceRecord &r : ctx->shell->workspaces())
            if (r.id() == source.id())
                return r;
        return source;
    }();
    const WorkspaceRecord linked = current.copyWith({.remoteWorkspaceId = W, .updatedAt = IsoTime::nowLocal()});
    ctx->shell->replaceWorkspace(linked);
    {
        auto save = ctx->shell->saveWorkspacesWithSelected(linked.id());
        co_await std::move(save);
    }
    if (!ctx->shell)
        co_return;

    ctx->shell->toast(QStringLiteral("Checking target workspace ") + W + QStringLiteral(" for preview..."));
    auto projectTask = ctx->firestore->configuredFirebaseProjectId();
    const QString project = co_await std::move(projectTask);
    FirestoreConnectionCheck check;
    // Without a sync object, check keeps an empty status, so the preview shows the generic status
    // and targetExists stays true.
    if (sync) {
        auto checkTask = sync->checkFirestoreWorkspaceConnection(project, W);
        check = co_await std::move(checkTask);
    }
    if (!ctx->shell)
        co_return;

    std::optional<WorkspaceRecord> knownCopy;
    for (const WorkspaceRecord &r : LiveWorkspaceSync::knownLiveWorkspaces(ctx->shell->workspaces()))
        if (normaliseWorkspaceCode(r.remoteWorkspaceId().value_or(QString())) == W) {
            knownCopy = r;
            break;
        }
    // The figures come from the linked record, not from the snapshot.
    SendPreview preview = previewFigures(linked, knownCopy);
    preview.workspaceId = W;
    preview.status = check.status.isEmpty() ? QStringLiteral("Target workspace check completed.") : check.status;
    if (!check.workspaceName.trimmed().isEmpty())
        preview.targetName = check.workspaceName.trimmed();
    else if (knownCopy)
        preview.targetName = knownCopy->name();
    else
        preview.targetName = QStringLiteral("Live Workspace ") + W;
    // False only for this exact not-found text. Any other status, an error included, counts as
    // existing.
    preview.targetExists = check.status != QStringLiteral("Firestore checked: workspace document was not found at workspaces/")
                                               + W + QLatin1Char('.');

    auto show = ctx->dialogs->showSendPreview(preview);
    const bool confirmed = co_await std::move(show);
    // A target found missing ends the preview. Only a confirmed, existing target is sent to.
    if (!confirmed || !preview.targetExists || !ctx->shell)
        co_return;
    // Sent with default options.
    auto upload = uploadImportedWorkspaceToLive(linked, W, preview.targetName);
    co_await std::move(upload);
}

} // namespace ostrel
