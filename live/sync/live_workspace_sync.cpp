/*
 * Runs the live workspace commands through one shared context: the shell as a QPointer, the
 * database gateway, the dialogs and the clock. Every coroutine takes that context by shared
 * pointer and checks the shell again after each await. A connection check reads the workspace
 * document. A pull reads the document and four collections, then maps pins on worker threads. A
 * refresh pulls under a lease, merges with local pin state, stores the record and checks changed
 * pins with up to two later pulls. Connect, create-target and edit-target commands build on these,
 * and the public methods only forward to them.
 */
#include "live/sync/live_workspace_sync.h"

#include "common/worker_pool.h"

#include "live/sync/live_task_lease.h"
#include "live/sync/pin_merge.h"
#include "workspace/logic/shell_state.h"
#include "live/sync/workspace_code.h"

#include "common/error.h"
#include "live/client/firestore_client.h"
#include "live/client/firestore_codec.h"
#include "live/client/live_pin_mapping.h"
#include "net/http_client.h"

#include <stdexcept>

#include <QPointer>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <exception>
#include <numeric>

// Awaited calls get no temporaries with destructors as arguments (GCC 12 may
// destroy such temporaries twice): each task is made first, then awaited.

namespace ostrel {

// The shell is held by QPointer, so a task that resumes after the shell is destroyed reads null
// and stops instead of touching a dead object.
struct LiveSyncContext {
    QPointer<OstrelManagerShellState> shell;
    std::shared_ptr<FirestoreClient> firestore;
    std::shared_ptr<LiveSyncDialogs> dialogs;
    std::shared_ptr<LiveSyncClock> clock;
};

namespace {

using Context = std::shared_ptr<LiveSyncContext>;

const QString kBusy = liveTaskBusyMessage();
const QString kReadOk = QStringLiteral("Firestore workspace document read successfully.");
const QString kPermissionBlocked = QStringLiteral("Firestore reached, but permission blocked the read.");
// Field names that may carry the workspace's display name; clubName is in both this list and the
// company list, so it can serve as either.
const QStringList kNameKeys{QStringLiteral("name"), QStringLiteral("workspaceName"), QStringLiteral("title"),
                            QStringLiteral("courseName"), QStringLiteral("clubName")};
const QStringList kCompanyKeys{QStringLiteral("companyName"), QStringLiteral("clientName"),
                               QStringLiteral("organization"), QStringLiteral("clubName")};

class SystemClock : public LiveSyncClock
{
public:
    qint64 nowMicros() override { return IsoTime::nowUtc().microsSinceEpoch(); }
    // The timer lives in the coroutine frame and resumes it from the event loop, so the wait needs
    // a running Qt event loop on the awaiting thread.
    QCoro::Task<> wait(std::chrono::milliseconds duration) override
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(duration);
        co_await timer;
    }
};

// Turns any parser exception into an Error with one fixed message, so a bad body fails the read
// with the same words whatever the parser reported.
Json parseBody(const HttpResponse &response)
{
    try {
        return Json::parse(response.text().toStdString());
    } catch (const Json::exception &) {
        throw Error(QStringLiteral("Firestore workspace document read returned a body that is not JSON."));
    }
}

// The body of a workspace document answered 200: an object whose fields,
// when present, are a map; anything else fails the read.
Json workspaceDocumentBody(const HttpResponse &response)
{
    Json body = parseBody(response);
    if (!body.is_object())
        throw Error(QStringLiteral("Firestore workspace document read returned a body that is not a document."));
    // A body with no "fields" key still passes; only a "fields" value that exists and is not an
    // object fails, with the same message as a non-object body.
    if (auto it = body.find("fields"); it != body.end() && !it->is_object())
        throw Error(QStringLiteral("Firestore workspace document read returned a body that is not a document."));
    return body;
}

// The forgiving reader: a non-object body, or fields that are missing or not a map, give an empty
// object, so later lookups find nothing instead of throwing.
Json fieldsOf(const Json &body)
{
    if (body.is_object()) {
        auto it = body.find("fields");
        if (it != body.end() && it->is_object())
            return *it;
    }
    return Json::object();
}

// Linear scan that returns a copy of the first record with the id, or nothing when the id is no
// longer in the list.
std::optional<WorkspaceRecord> recordById(const QList<WorkspaceRecord> &list, const QString &id)
{
    for (const WorkspaceRecord &r : list)
        if (r.id() == id)
            return r;
    return std::nullopt;
}

QString displayNameOf(const WorkspaceRecord &record)
{
    // The company name wins only when it has non-blank text; a company name of spaces gives the
    // plain name.
    return record.companyName().trimmed().isEmpty() ? record.name() : record.companyName();
}

// More than 250 pins zoom out a step; for example 250 pins give 16.0 and 251 give 14.5.
double homeZoomFor(qsizetype pinCount) { return pinCount > 250 ? 14.5 : 16.0; }

void setHome(WorkspaceRecord::Changes &changes, const QList<WorkspaceAsset> &pins)
{
    double lat = 0, lng = 0;
    for (const WorkspaceAsset &p : pins) {
        lat += p.lat();
        lng += p.lng();
    }
    // Home is the plain mean of the pin coordinates, e.g. two pins at latitude 10 and 20 give 15.
    // The list must not be empty, since both sums are divided by its size.
    changes.homeLat = lat / pins.size();
    changes.homeLng = lng / pins.size();
    changes.homeZoom = homeZoomFor(pins.size());
}

// --- Connection check ---------------------------------------------------------

QCoro::Task<FirestoreConnectionCheck> checkConnection(Context ctx, QString projectId, QString workspaceId)
{
    const QString project = projectId.trimmed();
    const QString id = workspaceId.trimmed();
    FirestoreConnectionCheck result;
    // A missing project stops before any request. A blank workspace id is not refused here; the
    // read goes to the path built from it.
    if (project.isEmpty()) {
        result.status = QStringLiteral("Firestore check could not start because the Firebase project ID is missing.");
        result.toast = QStringLiteral("Firestore project ID missing.");
        co_return result;
    }
    try {
        const QUrl url = FirestoreClient::documentUrl(project, workspaceDocumentPath(id));
        auto get = ctx->firestore->firebaseGet(url, ctx->firestore->timeouts().exists);
        const HttpResponse response = co_await std::move(get);
        const int status = response.status;
        // Only 200 sets success. 401 and 403 share the permission wording, 404 names the missing
        // path, and any other status is reported by number.
        if (status == 200) {
            const Json fields = fieldsOf(parseBody(response));
            QString name = firestoreString(fields, kNameKeys);
            // A blank name falls back to "Live Workspace " followed by the trimmed id.
            if (name.trimmed().isEmpty())
                name = QStringLiteral("Live Workspace ") + id;
            result.success = true;
            result.workspaceName = name;
            result.companyName = firestoreString(fields, kCompanyKeys);
            result.status = QStringLiteral(
                "Firestore workspace document read successfully. Pin download was not run in this build.");
            result.toast = kReadOk;
        } else if (status == 401 || status == 403) {
            result.status = QStringLiteral("Firestore reached, but the workspace document read was blocked by security "
                                           "rules for this desktop session.");
            result.toast = kPermissionBlocked;
        } else if (status == 404) {
            result.status = QStringLiteral("Firestore checked: workspace document was not found at workspaces/") + id
                            + QStringLiteral(".");
            result.toast = QStringLiteral("Workspace document not found.");
        } else {
            result.status = QStringLiteral("Firestore workspace document read returned HTTP ") + QString::number(status)
                            + QStringLiteral(".");
            result.toast = QStringLiteral("Firestore returned ") + QString::number(status) + QStringLiteral(".");
        }
    } catch (const std::exception &e) {
        // A thrown read resets the result to a failed one. Newlines are flattened to spaces so the
        // status stays on one line, and the toast keeps at most 120 characters: a 130-character
        // text shows its first 120 and then "...".
        const QString text = liveFailureText(e).replace(QLatin1Char('\n'), QLatin1Char(' '));
        result = FirestoreConnectionCheck();
        result.status = QStringLiteral("Firestore workspace document read could not complete: ") + text;
        result.toast = QStringLiteral("Firestore check failed: ")
                       + (text.size() > 120 ? text.left(120) + QStringLiteral("...") : text);
    }
    co_return result;
}

// --- Pull -----------------------------------------------------------------------

// A listing that keeps its error for later, so every listing started
// together is awaited before an error leaves the pull.
QCoro::Task<std::vector<Json>> listKeepingError(Context ctx, QString path, QString project, std::exception_ptr *error)
{
    // Every exception is caught, so the task always completes with a value. The error goes into
    // the caller's slot, which must outlive the task; pull's locals do, because each task is
    // awaited before they go.
    try {
        auto list = ctx->firestore->firestoreListDocuments(path, 500, project);
        std::vector<Json> docs = co_await std::move(list);
        co_return docs;
    } catch (...) {
        *error = std::current_exception();
    }
    co_return std::vector<Json>();
}

// The words of a failed pull: a refused permission in plain words, followed
// by the read that was refused when it was not the pins' own.
QString pullFailureText(const std::exception &e)
{
    // Only a FirestoreHttpError that reports a denied permission is reworded; every other error
    // keeps liveFailureText. A denied read whose text names "/pins " (or is empty) gives the bare
    // permission message, and any other read is added in brackets.
    const auto *http = dynamic_cast<const FirestoreHttpError *>(&e);
    if (!http || !http->permissionDenied())
        return liveFailureText(e);
    const QString read = errorText(e);
    if (read.contains(QLatin1String("/pins ")) || read.isEmpty())
        return kPermissionBlocked;
    return kPermissionBlocked + QStringLiteral(" (") + read + QStringLiteral(")");
}

struct PinLookups {
    QHash<QString, QString> fileNames;
    PhotoRefsByKey photoRefs;
};

// File names come from the files collection alone, while photo references are collected from
// files, photos and attachments together, in that order.
PinLookups buildLookups(const std::vector<Json> &files, const std::vector<Json> &photos,
                        const std::vector<Json> &attachments)
{
    PinLookups out;
    out.fileNames = firestoreWorkspaceFileNamesById(files);
    std::vector<Json> refDocs;
    refDocs.reserve(files.size() + photos.size() + attachments.size());
    refDocs.insert(refDocs.end(), files.begin(), files.end());
    refDocs.insert(refDocs.end(), photos.begin(), photos.end());
    refDocs.insert(refDocs.end(), attachments.begin(), attachments.end());
    out.photoRefs = firestoreFilePhotoRefsByKey(refDocs);
    return out;
}

QCoro::Task<FirestorePullResult> pull(Context ctx, QString displayName, QString projectId, QString workspaceId)
{
    const QString project = projectId.trimmed();
    const QString id = workspaceId.trimmed();
    FirestorePullResult result;
    result.companyName = displayName;
    // Both the project and the workspace id are needed; either blank gives a failed result before
    // any request.
    if (project.isEmpty() || id.isEmpty()) {
        result.failure = QStringLiteral("Firebase configuration is unavailable in this build.");
        result.message =
            QStringLiteral("Live sync could not start because Firebase configuration is unavailable in this build.");
        co_return result;
    }
    try {
        const QString path = workspaceDocumentPath(id);
        // Starts as the caller's display name and is replaced only by a non-blank company field
        // read from the workspace document.
        QString company = displayName;
        // The workspace document is part of what is read: pins left behind
        // by a deleted workspace are no live workspace, and a document that
        // cannot be read leaves its company name unknown.
        {
            const QUrl url = FirestoreClient::documentUrl(project, path);
            auto get = ctx->firestore->firebaseGet(url, ctx->firestore->timeouts().exists);
            const HttpResponse response = co_await std::move(get);
            if (response.status == 404)
                throw Error(QStringLiteral("the live workspace document workspaces/") + id
                            + QStringLiteral(" was not found; the live workspace may have been deleted."));
            // Any status other than 200 and 404 is thrown as a FirestoreHttpError carrying the
            // status, so pullFailureText can recognise a refused permission.
            if (response.status != 200)
                throw FirestoreHttpError(QStringLiteral("Firestore workspace document read returned HTTP ")
                                             + QString::number(response.status) + QLatin1Char('.'),
                                         response.status);
            const QString c = firestoreString(fieldsOf(workspaceDocumentBody(response)), kCompanyKeys).trimmed();
            if (!c.isEmpty())
                company = c;
        }

        // The four collections are read side by side; each is awaited before
        // the pull goes on, whatever happens to the others. A pin mapped
        // without its files or photos would be stored with raw file ids and
        // no photos and called current, so any failed read fails the pull.
        std::exception_ptr pinsError, filesError, photosError, attachmentsError;
        auto pinsTask = listKeepingError(ctx, path + QStringLiteral("/pins"), project, &pinsError);
        auto filesTask = listKeepingError(ctx, path + QStringLiteral("/files"), project, &filesError);
        auto photosTask = listKeepingError(ctx, path + QStringLiteral("/photos"), project, &photosError);
        auto attachmentsTask = listKeepingError(ctx, path + QStringLiteral("/attachments"), project, &attachmentsError);
        std::vector<Json> pins = co_await std::move(pinsTask);
        std::vector<Json> files = co_await std::move(filesTask);
        std::vector<Json> photos = co_await std::move(photosTask);
        std::vector<Json> attachments = co_await std::move(attachmentsTask);
        // When several listings failed, the pins error is rethrown first, then files, photos and
        // attachments, so the pins' own failure is the one reported.
        for (const std::exception_ptr &error : {pinsError, filesError, photosError, attachmentsError})
            if (error)
                std::rethrow_exception(error);
        // The number of pin documents read, kept before the vector is moved away, for the check
        // that at least one of them could be used.
        const qsizetype liveCount = qsizetype(pins.size());

        // The lookups first, then every pin document on the worker threads;
        // the results keep the listing order.
        auto lookupsFuture = QtConcurrent::run(workerPool(), [files = std::move(files), photos = std::move(photos),
                                                attachments = std::move(attachments)]() {
            // The three listings are moved into the worker job, and the lookups it builds are
            // shared read-only by every mapping job below.
            return std::make_shared<const PinLookups>(buildLookups(files, photos, attachments));
        });
        const std::shared_ptr<const PinLookups> lookups = co_await std::move(lookupsFuture);
        // Documents are shared by pointer, so each mapped job reads its own index without copying
        // the list.
        const auto documents = std::make_shared<const std::vector<Json>>(std::move(pins));
        QList<int> positions(static_cast<qsizetype>(documents->size()));
        // The indices 0 to n-1 feed the mapping and are also passed on as each pin's position in
        // the listing.
        std::iota(positions.begin(), positions.end(), 0);
        QList<WorkspaceAsset> assets;
        if (!positions.isEmpty()) { // an empty mapping's future never reports its end
            QFuture<std::optional<WorkspaceAsset>> mapping =
                QtConcurrent::mapped(workerPool(), positions, [documents, lookups, id](int i) {
                    return workspaceAssetFromFirestoreDocument((*documents)[size_t(i)], i, id, lookups->photoRefs,
                                                               lookups->fileNames);
                });
            co_await mapping;
            assets.reserve(positions.size());
            // A document that maps to no pin gives nullopt and is dropped; the rest keep the
            // listing order.
            for (const std::optional<WorkspaceAsset> &asset : mapping.results())
                if (asset)
                    assets.append(*asset);
        }
        // Live pins that were read but none of which can be shown are no
        // copy to replace the local pins with.
        if (liveCount > 0 && assets.isEmpty())
            throw Error(QStringLiteral("none of the ") + QString::number(liveCount)
                        + QStringLiteral(" live pins could be used (none has a valid position)."));

        result.companyName = company;
        result.ok = true;
        result.assets = std::move(assets);
        // An empty live workspace still counts as ok, with a message that nothing was downloaded;
        // only read pins that all failed to map make the pull fail.
        if (result.assets.isEmpty())
            result.message = QStringLiteral(
                "Firestore connected, but no pins were downloaded yet. The workspace may be empty, blocked by rules, "
                "or using a different pin collection structure.");
        else
            result.message = QStringLiteral("Read-only Firestore pull complete: ") + QString::number(result.assets.size())
                             + QStringLiteral(" pins downloaded.");
    } catch (const std::exception &e) {
        // A failure resets the whole result, so no assets or company read before the error leak
        // out; the company goes back to the caller's display name.
        result = FirestorePullResult();
        result.companyName = displayName;
        result.failure = pullFailureText(e);
        result.message = QStringLiteral("Read-only Firestore pull could not complete: ") + result.failure;
    }
    co_return result;
}

// --- Refresh --------------------------------------------------------------------

// Replaces the record (when it is still in the list), selects it and stores
// the list with that selection.
QCoro::Task<> storeRecord(Context ctx, WorkspaceRecord record)
{
    OstrelManagerShellState *shell = ctx->shell;
    // A record removed from the list while the task ran is not added back; the store is skipped.
    if (!shell || !recordById(shell->workspaces(), record.id()))
        co_return;
    // The updater ignores the old value and puts the whole new record in its place.
    shell->updateAndSelectWorkspace(record.id(), [&record](const WorkspaceRecord &) { return record; });
    auto save = shell->saveWorkspacesWithSelected(record.id());
    co_await std::move(save);
}

// A cancelled refresh stops at its next step and writes nothing more; the
// lease clears the busy state.
QCoro::Task<> refresh(Context ctx, bool automatic, bool showToasts, TaskControl control)
{
    // Toasts are shown only when the caller asked for them and only while the shell still exists.
    auto toast = [&ctx, showToasts](const QString &message) {
        if (showToasts && ctx->shell)
            ctx->shell->toast(message);
    };
    if (!ctx->shell)
        co_return;
    // A first busy check so a running task is reported before the project id is read; acquiring
    // the lease below checks again.
    if (ctx->shell->liveTaskRunning()) {
        toast(kBusy);
        co_return;
    }
    const WorkspaceRecord selected = ctx->shell->workspace();
    // A code stored in another case names the same live workspace.
    const QString id = normaliseWorkspaceCode(selected.remoteWorkspaceId().value_or(QString()));
    if (id.isEmpty()) {
        toast(QStringLiteral("This workspace is not linked to a live Firestore workspace yet."));
        co_return;
    }
    auto projectTask = ctx->firestore->configuredFirebaseProjectId();
    const QString project = co_await std::move(projectTask);
    control.checkCancelled();
    // A blank project means no backend is configured: the workspace stays linked and nothing is
    // read.
    if (project.trimmed().isEmpty()) {
        toast(QStringLiteral("Workspace linked. Live sync will start automatically once the Ostrel backend is embedded."));
        co_return;
    }
    if (!ctx->shell)
        co_return;
    // Another task may have started while the project id was read.
    std::optional<LiveTaskLease> lease = LiveTaskLease::acquire(
        *ctx->shell, automatic,
        automatic ? QString()
                  : QStringLiteral("Downloading live workspace ") + id + QStringLiteral("... checking Firestore document"));
    // Automatic runs start with empty banner text, and the progress helper below never changes it
    // for them.
    if (!lease) {
        toast(kBusy);
        co_return;
    }
    auto progress = [&lease, automatic](const QString &text) {
        if (!automatic)
            lease->setProgress(text);
    };
    toast(QStringLiteral("Downloading live workspace ") + id + QStringLiteral("..."));

    // The pull reads the workspace document itself; a separate check first
    // would only make a stalled document wait twice.
    progress(QStringLiteral("Downloading live workspace ") + id + QStringLiteral("... reading pins and photo references"));

    auto pullTask = pull(ctx, displayNameOf(selected), project, id);
    const FirestorePullResult first = co_await std::move(pullTask);
    control.checkCancelled();
    progress(QStringLiteral("Finalising live workspace ") + id + QStringLiteral("... updating local dashboard counts"));
    if (!ctx->shell)
        co_return;

    // The record is read again after the pull, since it may have changed meanwhile; if it has
    // gone, the snapshot taken at the start is used.
    const WorkspaceRecord current = recordById(ctx->shell->workspaces(), selected.id()).value_or(selected);
    const QList<WorkspaceAsset> localPins = current.assets().toList();
    const QList<WorkspaceAsset> merged = mergeDesktopLocalPinState(localPins, first.assets, ctx->clock->nowMicros());
    // Counts as changed only for an ok pull whose merge is non-empty and differs from the local
    // pins; a failed pull never changes the pins, whatever the merge gives.
    const bool pinsChanged = first.ok && !merged.isEmpty() && !samePinJson(localPins, merged);

    const IsoTime now = IsoTime::nowLocal();
    WorkspaceRecord::Changes changes;
    if (!first.companyName.trimmed().isEmpty())
        changes.companyName = first.companyName.trimmed();
    // An unchanged pin list is not handed over: the store writes only the
    // record's row.
    if (pinsChanged) {
        changes.assets = merged;
        setHome(changes, merged);
    }
    // The status always takes the pull's message, so a failure is recorded on the workspace as
    // well.
    changes.syncStatus = first.message;
    // Only a pull that read usable pins counts as a sync.
    if (first.ok && !first.assets.isEmpty())
        changes.lastSyncIso = now.toIsoString();
    changes.updatedAt = now;
    WorkspaceRecord lastUpdated = current.copyWith(changes);

    // An automatic refresh that changed no pins stores nothing; a manual one always stores, so its
    // status reaches the saved record.
    if (!(automatic && !pinsChanged)) {
        auto store = storeRecord(ctx, lastUpdated);
        co_await std::move(store);
    }

    // Changed pins are only called verified once a later pull has read them
    // back; the last failed pass explains a verification that never happened.
    // Unchanged pins were read back by the pull itself; no usable pin is
    // never verified.
    bool verifiedByAPass = first.ok && !pinsChanged && !first.assets.isEmpty();
    QString lastFailedPass;
    if (pinsChanged) {
        // Up to two passes, each after a three-second wait on the context clock, which a fake
        // clock in tests can shorten. A successful pass does not end the loop, so both passes run
        // whenever pins changed.
        for (int pass = 1; pass <= 2; ++pass) {
            progress(QStringLiteral("Verifying live pin details... pass ") + QString::number(pass)
                     + QStringLiteral(" of 2"));
            auto waitTask = ctx->clock->wait(std::chrono::seconds(3));
            co_await std::move(waitTask);
            control.checkCancelled();
            // A pass stops without writing if the user selected another workspace, so its pins
            // never replace the ones now shown.
            if (!ctx->shell || ctx->shell->selectedWorkspaceId() != selected.id())
                co_return; // the lease clears the busy state
            const WorkspaceRecord before = recordById(ctx->shell->workspaces(), selected.id()).value_or(lastUpdated);
            auto verifyTask = pull(ctx, displayNameOf(before), project, id);
            const FirestorePullResult verify = co_await std::move(verifyTask);
            control.checkCancelled();
            if (!ctx->shell)
                co_return;
            // A failed or empty pass is not stored; its message is kept in case no pass succeeds.
            if (!verify.ok || verify.assets.isEmpty()) {
                lastFailedPass = verify.message;
                continue;
            }
            verifiedByAPass = true;
            const WorkspaceRecord record = recordById(ctx->shell->workspaces(), selected.id()).value_or(before);
            const QList<WorkspaceAsset> verified =
                mergeDesktopLocalPinState(record.assets().toList(), verify.assets, ctx->clock->nowMicros());
            // Compared with the record this task last wrote, not the current one; an automatic
            // pass stores only when its verified pins differ from that.
            const bool passChanged = !samePinJson(lastUpdated.assets().toList(), verified);
            const IsoTime passTime = IsoTime::nowLocal();
            WorkspaceRecord::Changes c;
            if (!verify.companyName.trimmed().isEmpty())
                c.companyName = verify.companyName.trimmed();
            c.assets = verified;
            setHome(c, verified);
            c.syncStatus = QStringLiteral("Live verification pass ") + QString::number(pass)
                           + QStringLiteral(" complete: ") + QString::number(verified.size())
                           + QStringLiteral(" pins checked.");
            c.lastSyncIso = passTime.toIsoString();
            c.updatedAt = passTime;
            // Kept as the task's latest record: the next pass compares with it, and the final
            // toast counts its pins.
            lastUpdated = record.copyWith(c);
            if (!(automatic && !passChanged)) {
                auto store = storeRecord(ctx, lastUpdated);
                co_await std::move(store);
            }
        }
    }

    // When changed pins were never read back, the status says so with the last failed pass's
    // message. This store runs for automatic refreshes too.
    if (pinsChanged && !verifiedByAPass && ctx->shell) {
        const WorkspaceRecord record = recordById(ctx->shell->workspaces(), selected.id()).value_or(lastUpdated);
        WorkspaceRecord::Changes c;
        c.syncStatus = QStringLiteral("Live pins were downloaded but could not be verified: ") + lastFailedPass;
        lastUpdated = record.copyWith(c);
        auto store = storeRecord(ctx, lastUpdated);
        co_await std::move(store);
    }

    // Three endings: verified, failed, or a warning. An ok pull of zero pins, or changed pins that
    // no pass read back, ends with the warning.
    if (first.ok && verifiedByAPass)
        toast(QStringLiteral("Live workspace refreshed and verified: ") + QString::number(lastUpdated.assets().size())
              + QStringLiteral(" pins."));
    else if (!first.ok)
        toast(QStringLiteral("Live refresh failed: ") + first.failure);
    else
        toast(QStringLiteral("Refresh completed with warning. Check workspace status."));
    // The normal path releases explicitly; early returns and exceptions rely on the lease's
    // destructor when the optional goes out of scope.
    lease->release();
}

// --- Connection and targets -----------------------------------------------------

QCoro::Task<> connectById(Context ctx, QString text)
{
    const QString code = normaliseWorkspaceCode(text);
    // Blank input, such as a cancelled dialog, does nothing, and neither does a shell that is
    // gone.
    if (code.isEmpty() || !ctx->shell)
        co_return;
    if (!isValidWorkspaceCode(code)) {
        ctx->shell->toast(invalidWorkspaceCodeMessage(code));
        co_return;
    }
    // While another live task runs, the refresh below would be refused: the
    // record made here would keep no pins, and that task's own store would
    // select its workspace again. So nothing is connected meanwhile.
    if (ctx->shell->liveTaskRunning()) {
        ctx->shell->toast(kBusy);
        co_return;
    }
    auto projectTask = ctx->firestore->configuredFirebaseProjectId();
    const QString project = co_await std::move(projectTask);
    if (!ctx->shell)
        co_return;
    ctx->shell->toast(QStringLiteral("Looking up live workspace ") + code + QStringLiteral("..."));

    auto checkTask = checkConnection(ctx, project, code);
    const FirestoreConnectionCheck check = co_await std::move(checkTask);
    OstrelManagerShellState *shell = ctx->shell;
    if (!shell)
        co_return;
    // Checked again after the document read, because the first check came before an await.
    if (shell->liveTaskRunning()) { // started while the document was read
        shell->toast(kBusy);
        co_return;
    }
    if (!check.success) {
        shell->toast(check.toast.isEmpty() ? QStringLiteral("Firestore workspace document was not read.") : check.toast);
        co_return;
    }
    const QString status = check.status.isEmpty() ? kReadOk : check.status;
    const IsoTime now = IsoTime::nowLocal();

    // An existing record linked to the same code, compared after normalising, is updated instead
    // of a second one being made; the first match wins.
    std::optional<WorkspaceRecord> linked;
    for (const WorkspaceRecord &r : shell->workspaces()) {
        if (normaliseWorkspaceCode(r.remoteWorkspaceId().value_or(QString())) == code) {
            linked = r;
            break;
        }
    }
    WorkspaceRecord record;
    if (linked) {
        WorkspaceRecord::Changes changes;
        if (!check.companyName.trimmed().isEmpty())
            changes.companyName = check.companyName.trimmed();
        changes.syncStatus = status;
        // The last sync time moves only when the refresh below reads pins:
        // reading the workspace document alone is no sync.
        changes.updatedAt = now;
        record = linked->copyWith(changes);
    } else {
        QString safeCode = code;
        // Characters other than ASCII letters, digits, "_" and "-" become "_" in the local record
        // id; for example "A.B" gives "A_B".
        for (QChar &c : safeCode) {
            const char16_t u = c.unicode();
            if (!((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_'
                  || u == u'-'))
                c = QLatin1Char('_');
        }
        WorkspaceRecord::Fields f;
        f.id = QStringLiteral("firestore_") + safeCode + QStringLiteral("_") + uniqueMicrosecondText();
        f.name = check.workspaceName.trimmed().isEmpty() ? QStringLiteral("Live Workspace ") + code
                                                         : check.workspaceName.trimmed();
        f.companyName = check.companyName.trimmed().isEmpty() ? QStringLiteral("Ostrel Workspace")
                                                              : check.companyName.trimmed();
        // A new record starts at a fixed home point and zoom; the refresh moves home to the pins'
        // mean once pins change.
        f.homeLat = -33.9249;
        f.homeLng = 18.4241;
        f.homeZoom = 13;
        f.sourceType = QStringLiteral("firestore");
        f.remoteWorkspaceId = code;
        f.syncStatus = status;
        f.updatedAt = now;
        record = WorkspaceRecord(std::move(f));
    }
    const bool replace = linked.has_value();
    // The predicate matches the linked record by id only when one was found; for a new record it
    // matches nothing.
    shell->putWorkspaceAndShow(
        record, [&record, replace](const WorkspaceRecord &r) { return replace && r.id() == record.id(); },
        ManagerPage::workspaces);
    auto save = shell->saveWorkspacesWithSelected(record.id());
    co_await std::move(save);
    if (!ctx->shell)
        co_return;
    ctx->shell->toast(check.toast.isEmpty() ? kReadOk : check.toast);

    // The refresh runs as a manual one with toasts and no cancel control. Its failure is toasted
    // and does not undo the connection saved above.
    try {
        auto sync = refresh(ctx, false, true, TaskControl());
        co_await std::move(sync);
    } catch (const std::exception &e) {
        if (ctx->shell)
            ctx->shell->toast(liveFailureText(e));
    }
}

// The connect command: the dialog's answer (empty when cancelled) goes to
// the connect step.
QCoro::Task<> connectCommand(Context ctx)
{
    std::optional<QString> answer;
    // Without dialogs there is no answer, and connectById takes the blank text as a cancel.
    if (ctx->dialogs) {
        auto ask = ctx->dialogs->askLiveWorkspaceCode();
        answer = co_await std::move(ask);
    }
    auto connect = connectById(ctx, answer.value_or(QString()).trimmed());
    co_await std::move(connect);
}

QCoro::Task<std::optional<QString>> createTarget(Context ctx, WorkspaceRecord workspace)
{
    // Without a shell or dialogs no name can be asked for, so no target is made.
    if (!ctx->shell || !ctx->dialogs)
        co_return std::nullopt;
    const QString initial =
        workspace.name().trimmed().isEmpty() ? QStringLiteral("Imported Workspace") : workspace.name().trimmed();
    auto ask = ctx->dialogs->askNewLiveWorkspaceName(initial, static_cast<int>(workspace.assets().size()));
    const std::optional<QString> answer = co_await std::move(ask);
    if (!answer || answer->trimmed().isEmpty())
        co_return std::nullopt;
    const QString siteName = answer->trimmed();

    auto projectTask = ctx->firestore->configuredFirebaseProjectId();
    const QString configured = co_await std::move(projectTask);
    const QString project = configured.trimmed();
    if (project.isEmpty()) {
        if (ctx->shell)
            ctx->shell->toast(QStringLiteral("Firebase project is not configured."));
        co_return std::nullopt;
    }

    // Each attempt first skips codes in use, then creates the document with a
    // create-only write: a code taken in between is never overwritten, the
    // next attempt is tried instead.
    QString code;
    // At most 50 candidates. Each is built from the clock, the attempt number and the local
    // workspace id, so each try passes a different attempt number.
    for (int attempt = 0; attempt < 50 && code.isEmpty(); ++attempt) {
        const QString candidate = generatedWorkspaceCode(ctx->clock->nowMicros(), attempt, workspace.id());
        const QString path = workspaceDocumentPath(candidate);
        auto existsTask = ctx->firestore->firestoreDocumentExists(path, project);
        if (co_await std::move(existsTask))
            continue;
        const QString nowUtc = IsoTime::nowUtc().toIsoString();
        Json fields = Json::object();
        fields["workspaceId"] = candidate.toStdString();
        fields["name"] = siteName.toStdString();
        fields["workspaceName"] = siteName.toStdString();
        fields["createdAtIso"] = nowUtc.toStdString();
        fields["updatedAtIso"] = nowUtc.toStdString();
        fields["createdBy"] = "ostrel_manager_kmz_migration";
        std::exception_ptr writeError;
        try {
            auto put = ctx->firestore->firestorePutDocument(fields, path, project, true);
            co_await std::move(put);
            code = candidate;
            break;
        } catch (...) {
            writeError = std::current_exception();
        }
        // After a failed write, a strict existence check separates a lost race from a real
        // failure. A taken code moves on to the next attempt; anything else, including a failed
        // check, rethrows the write error.
        bool taken = false;
        try {
            auto strict = ctx->firestore->firestoreDocumentExistsStrict(path, project);
            taken = co_await std::move(strict);
        } catch (...) {
            taken = false;
        }
        if (!taken)
            std::rethrow_exception(writeError);
    }
    if (code.isEmpty()) {
        if (ctx->shell)
            ctx->shell->toast(QStringLiteral("Unable to generate a unique Workspace ID."));
        co_return std::nullopt;
    }

    // The new document is read back. A failed read throws, even though the document has already
    // been written.
    auto checkTask = checkConnection(ctx, project, code);
    const FirestoreConnectionCheck check = co_await std::move(checkTask);
    if (!check.success)
        throw Error(QStringLiteral("New workspace ") + code + QStringLiteral(" could not be verified: ")
                    + (check.status.isEmpty() ? QStringLiteral("unknown error") : check.status));

    if (OstrelManagerShellState *shell = ctx->shell) {
        // The local record gains the code only if it is still in the list; the created dialog
        // shows either way while shell and dialogs exist.
        if (const auto current = recordById(shell->workspaces(), workspace.id())) {
            shell->replaceWorkspace(current->copyWith(
                {.remoteWorkspaceId = code,
                 .syncStatus = QStringLiteral("Linked to live workspace ") + code + QStringLiteral(".")}));
            auto save = shell->saveWorkspaces();
            co_await std::move(save);
        }
    }
    if (ctx->shell && ctx->dialogs) {
        auto show = ctx->dialogs->showLiveWorkspaceCreated(siteName, code);
        co_await std::move(show);
    }
    co_return code;
}

QCoro::Task<std::optional<QString>> askTarget(Context ctx, WorkspaceAsset asset, QStringList changeLines)
{
    if (!ctx->shell || !ctx->dialogs)
        co_return std::nullopt;
    const LocalEditTargetQuestion question = LiveWorkspaceSync::localEditQuestion(
        asset, LiveWorkspaceSync::knownLiveWorkspaces(ctx->shell->workspaces()), changeLines);
    auto ask = ctx->dialogs->askLiveTargetForLocalEdit(question);
    const std::optional<QString> answer = co_await std::move(ask);
    if (!answer)
        co_return std::nullopt;
    // A blank answer counts as declined; an invalid code is reported by toast and also declined.
    const QString code = normaliseWorkspaceCode(*answer);
    if (code.isEmpty())
        co_return std::nullopt;
    if (!isValidWorkspaceCode(code)) {
        if (ctx->shell)
            ctx->shell->toast(invalidWorkspaceCodeMessage(code));
        co_return std::nullopt;
    }
    co_return code;
}

QCoro::Task<std::optional<QString>> resolveLinked(Context ctx, WorkspaceAsset asset)
{
    auto projectTask = ctx->firestore->configuredFirebaseProjectId();
    const QString configured = co_await std::move(projectTask);
    const QString project = configured.trimmed();
    if (project.isEmpty() || !ctx->shell)
        co_return std::nullopt;
    // Candidates are the distinct normalised codes of the known live workspaces.
    QStringList candidates;
    for (const WorkspaceRecord &r : LiveWorkspaceSync::knownLiveWorkspaces(ctx->shell->workspaces())) {
        const QString code = normaliseWorkspaceCode(r.remoteWorkspaceId().value_or(QString()));
        if (!code.isEmpty() && !candidates.contains(code))
            candidates << code;
    }
    const QString pinId = asset.id().trimmed();
    QStringList holders;
    // A candidate that cannot be read fails the lookup: a refused permission
    // or a lost connection must not read as "does not hold this pin".
    for (const QString &code : candidates) {
        bool holds = false;
        const QString path = workspaceDocumentPath(code);
        // A direct read by id is tried only when isSinglePathSegment accepts the id. An empty or
        // non-object document counts as not held, and then the pin listing is searched for an
        // uploaded-pin match.
        if (isSinglePathSegment(pinId)) {
            auto read = ctx->firestore->readFirestoreDocumentData(path + QStringLiteral("/pins/") + pinId, project);
            const Json data = co_await std::move(read);
            holds = data.is_object() && !data.empty();
        }
        if (!holds) {
            auto list = ctx->firestore->firestoreListDocuments(path + QStringLiteral("/pins"), 500, project);
            const std::vector<Json> docs = co_await std::move(list);
            const auto match = existingManagerUploadedPinIdForAsset(asset, docs, QString());
            holds = match && !match->trimmed().isEmpty();
        }
        if (holds && !holders.contains(code))
            holders << code;
    }
    // Exactly one holder gives its code; none, or several, give nothing, so the caller never gets
    // a guess between workspaces.
    if (holders.size() == 1)
        co_return holders.first();
    co_return std::nullopt;
}

} // namespace

std::shared_ptr<LiveSyncClock> systemLiveSyncClock() { return std::make_shared<SystemClock>(); }

QList<QPair<QString, QString>> FirestoreConnectionCheck::toMap() const
{
    // "success" always comes first, name and company only on success, and status and toast always
    // last.
    QList<QPair<QString, QString>> map{{QStringLiteral("success"), success ? QStringLiteral("true") : QStringLiteral("false")}};
    if (success) {
        map.append({QStringLiteral("workspaceName"), workspaceName});
        map.append({QStringLiteral("companyName"), companyName});
    }
    map.append({QStringLiteral("status"), status});
    map.append({QStringLiteral("toast"), toast});
    return map;
}

// The shell is the Qt parent, so this object goes with it. The gateway is required and its absence
// throws invalid_argument; dialogs may stay null, and a missing clock becomes the system clock.
LiveWorkspaceSync::LiveWorkspaceSync(OstrelManagerShellState &shell, LiveSyncDependencies dependencies)
    : QObject(&shell), m_context(std::make_shared<LiveSyncContext>())
{
    if (!dependencies.firestore)
        throw std::invalid_argument("LiveWorkspaceSync needs the live database gateway");
    m_context->shell = &shell;
    m_context->firestore = std::move(dependencies.firestore);
    m_context->dialogs = std::move(dependencies.dialogs);
    m_context->clock = dependencies.clock ? std::move(dependencies.clock) : systemLiveSyncClock();
}

LiveWorkspaceSync::~LiveWorkspaceSync() = default;

QCoro::Task<FirestoreConnectionCheck> LiveWorkspaceSync::checkFirestoreWorkspaceConnection(QString projectId,
                                                                                          QString workspaceId)
{
    // Each public method hands over the shared context, so a task still running keeps the context
    // alive after this object is destroyed.
    return checkConnection(m_context, std::move(projectId), std::move(workspaceId));
}

QCoro::Task<FirestorePullResult> LiveWorkspaceSync::pullFirestoreWorkspaceReadOnly(QString displayName,
                                                                                  QString projectId,
                                                                                  QString workspaceId)
{
    return pull(m_context, std::move(displayName), std::move(projectId), std::move(workspaceId));
}

QCoro::Task<> LiveWorkspaceSync::syncCurrentFirestoreWorkspace(bool automatic, bool showToasts, TaskControl control)
{
    return refresh(m_context, automatic, showToasts, std::move(control));
}

// Asks for a code and connects to it; no live document is created here, which is
// createNewLiveWorkspaceTarget's job.
QCoro::Task<> LiveWorkspaceSync::createWorkspace() { return connectCommand(m_context); }

QCoro::Task<> LiveWorkspaceSync::connectLiveWorkspaceById(QString code)
{
    return connectById(m_context, std::move(code));
}

QCoro::Task<std::optional<QString>> LiveWorkspaceSync::createNewLiveWorkspaceTarget(WorkspaceRecord workspace)
{
    return createTarget(m_context, std::move(workspace));
}

QCoro::Task<std::optional<QString>> LiveWorkspaceSync::askLiveWorkspaceTargetForLocalEdit(WorkspaceAsset asset,
                                                                                         QStringList changeLines)
{
    return askTarget(m_context, std::move(asset), std::move(changeLines));
}

QCoro::Task<std::optional<QString>> LiveWorkspaceSync::resolveLinkedLiveWorkspaceForAsset(WorkspaceAsset asset)
{
    return resolveLinked(m_context, std::move(asset));
}

QList<WorkspaceRecord> LiveWorkspaceSync::knownLiveWorkspaces(const QList<WorkspaceRecord> &workspaces)
{
    QList<WorkspaceRecord> out;
    // A known live workspace has source type "firestore" and a non-blank remote id.
    for (const WorkspaceRecord &r : workspaces)
        if (r.sourceType() == QLatin1String("firestore") && !r.remoteWorkspaceId().value_or(QString()).trimmed().isEmpty())
            out.append(r);
    return out;
}

LocalEditTargetQuestion LiveWorkspaceSync::localEditQuestion(const WorkspaceAsset &asset,
                                                             const QList<WorkspaceRecord> &knownLive,
                                                             const QStringList &changeLines)
{
    LocalEditTargetQuestion q;
    q.assetName = asset.name();
    q.assetId = asset.id();
    // At most 8 workspaces and 8 change lines are listed; for example 11 change lines give 8 lines
    // and then "| plus 3 more change(s)".
    for (qsizetype i = 0; i < knownLive.size() && i < 8; ++i)
        q.knownWorkspaceLines << QStringLiteral("| ")
                                     + normaliseWorkspaceCode(knownLive.at(i).remoteWorkspaceId().value_or(QString()))
                                     + QStringLiteral("  -  ") + knownLive.at(i).name();
    for (qsizetype i = 0; i < changeLines.size() && i < 8; ++i)
        q.changeLines << QStringLiteral("| ") + changeLines.at(i);
    if (changeLines.size() > 8)
        q.changeLines << QStringLiteral("| plus ") + QString::number(changeLines.size() - 8)
                             + QStringLiteral(" more change(s)");
    return q;
}

} // namespace ostrel
