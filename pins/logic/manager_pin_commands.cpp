/*
 * Runs the manager's create, edit-save and delete commands for pins as coroutines that share one
 * Context. The public methods pass that Context to create, save or remove. Each of these takes a
 * snapshot of the selected workspace, works out whether it is live, asks the dialogs and then
 * writes locally through replaceAndSave. The Change it passes is built by withStatus around a
 * pin-list function: appending, replacing, removing or keepingPushedState. Calls to
 * LivePinCommands handle the database, and toasts report the outcome. Because the shell and the
 * sync object can go away during any await, each step after an await checks them again first.
 */
#include "pins/logic/manager_pin_commands.h"

#include "common/error.h"
#include "live/client/firestore_client.h"
#include "live/client/live_pin_mapping.h"
#include "live/sync/live_pin_commands.h"
#include "live/sync/live_workspace_sync.h"
#include "live/sync/pin_merge.h"
#include "workspace/logic/iso_time.h"
#include "workspace/logic/pin_lookup.h"
#include "workspace/logic/shell_state.h"
#include "common/worker_pool.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

// Awaited calls get no temporaries with destructors as arguments (GCC 12):
// each task is made first, then awaited.

namespace ostrel {

// Each running command holds this through a shared_ptr copy, so it lives as long as the longest
// command. shell and liveSync are QPointers: they turn null when their QObject is destroyed, which
// is what the repeated checks after each await test.
struct ManagerPinCommands::Context {
    QPointer<OstrelManagerShellState> shell;
    std::shared_ptr<LivePinCommands> live;
    std::shared_ptr<PinCommandDialogs> dialogs;
    QPointer<LiveWorkspaceSync> liveSync;
};

namespace {

using Context = std::shared_ptr<ManagerPinCommands::Context>;
using Change = std::function<WorkspaceRecord(const WorkspaceRecord &)>;

// Used both as save's status text and in two of its toasts, so the stored status and the message
// stay the same.
const QString kSavedLocallyOnly = QStringLiteral("Manager edit saved locally only. Live workspace was not changed.");

QString quoted(const QString &s) { return QStringLiteral("\"") + s + QStringLiteral("\""); }

// Fixed seven decimals for the coordinates in the create question, e.g. 51.5 gives "51.5000000".
QString seven(double v) { return QString::number(v, 'f', 7); }

void toast(const Context &ctx, const QString &message)
{
    // A toast is dropped without notice once the shell is gone.
    if (ctx->shell)
        ctx->shell->toast(message);
}

// Applies `change` to the record with `workspaceId` as it is now, makes it
// the selection and saves the list. Nothing when the shell or the record
// has gone.
QCoro::Task<> replaceAndSave(Context ctx, QString workspaceId, Change change, bool readsPins = false)
{
    if (!ctx->shell)
        co_return;
    // A change that looks pins up by id reads the whole list: for many pins
    // it is made off this thread (see there). Any other change costs little.
    bool changed = false;
    // A change that reads pins is awaited, because the shell may run it off this thread; any other
    // change is applied at once. In both cases the change runs on the record as it is now, not on
    // the command's snapshot.
    if (readsPins) {
        auto changing = ctx->shell->changeAndSelectWorkspace(workspaceId, std::move(change));
        changed = co_await std::move(changing);
    } else {
        changed = ctx->shell->updateAndSelectWorkspace(workspaceId, change);
    }
    // Nothing is saved when the shell reports no change or has been destroyed during the await.
    if (!changed || !ctx->shell)
        co_return;
    auto save = ctx->shell->saveWorkspacesWithSelected(workspaceId);
    co_await std::move(save);
}

using PinsChange = std::function<PinList(PinList)>;

// The status, updatedAt (now) and, only when stampSync is true, lastSyncIso are set together in
// one copyWith. stampSync is true only after a live write succeeded: a created pin added live, an
// edit pushed, or a live delete.
Change withStatus(const QString &status, bool stampSync, PinsChange assets = {})
{
    return [status, stampSync, assets](const WorkspaceRecord &r) {
        WorkspaceRecord::Changes c;
        // An empty pin function leaves the pin list untouched; this is how the failure paths
        // update only the status.
        if (assets)
            c.assets = assets(r.assets());
        c.syncStatus = status;
        if (stampSync)
            c.lastSyncIso = IsoTime::nowLocal().toIsoString();
        c.updatedAt = IsoTime::nowLocal();
        return r.copyWith(c);
    };
}

// The list functions below find pins through the list's id index and
// change only the chunks that hold the pins they change (see
// chunked_list.h and pin_lookup.h); the rest stays shared.

qsizetype indexOfId(const PinList &list, const QString &id, qsizetype from = 0)
{
    return indexOfPinId(list, id, from);
}

PinsChange appending(const WorkspaceAsset &asset)
{
    // Adding the same id twice has no effect, so repeating a create does not duplicate the pin.
    return [asset](PinList list) {
        if (indexOfId(list, asset.id()) < 0)
            list.append(asset);
        return list; // else already there
    };
}

PinsChange replacing(const WorkspaceAsset &edited)
{
    return [edited](PinList list) {
        // Every entry carrying the id is replaced, and each search resumes at i + 1. Entries whose
        // data already equals the edit are skipped, so their chunk stays shared.
        for (qsizetype i = indexOfId(list, edited.id()); i >= 0; i = indexOfId(list, edited.id(), i + 1)) {
            if (!list.at(i).sameData(edited))
                list.replace(i, edited);
        }
        return list;
    };
}

PinsChange removing(const QString &id)
{
    return [id](PinList list) {
        // Indexes are collected first and then removed from the highest down, so a removal never
        // shifts one still to come. For example, found {2, 5} removes 5 and then 2.
        std::vector<qsizetype> found;
        for (qsizetype i = indexOfId(list, id); i >= 0; i = indexOfId(list, id, i + 1))
            found.push_back(i);
        for (auto at = found.rbegin(); at != found.rend(); ++at)
            list.removeAt(*at);
        return list;
    };
}

// True when another pin of `pins` has the same name and position as `asset`
// (to six decimals): a match by name and position could take either.
bool hasLocalTwin(const PinList &pins, const WorkspaceAsset &asset)
{
    // A linear scan over every pin; the pin itself is excluded by id, not by identity.
    const QString key = namePositionKey(asset);
    for (const WorkspaceAsset &other : pins)
        if (other.id() != asset.id() && namePositionKey(other) == key)
            return true;
    return false;
}

// The pin `id` with the live document as a confirmed push left it kept as
// its last-read live state, so the next edit or delete is checked against
// the manager's own write rather than taking it for someone else's. Only
// for pins that a pull brought (they keep what the pull read).
PinsChange keepingPushedState(const QString &id, const Json &document)
{
    return [id, document](PinList list) {
        // The document is turned into its debug text once, not once per matching pin.
        const QString debug = firestoreDebugJson(document);
        for (qsizetype i = indexOfId(list, id); i >= 0; i = indexOfId(list, id, i + 1)) {
            WorkspaceAsset::Fields f = list.at(i).fields();
            // A blank firestoreDebugJson marks a pin without pulled live state, and skipping it
            // keeps that mark.
            if (f.firestoreDebugJson.trimmed().isEmpty())
                continue;
            f.firestoreDebugJson = debug;
            list.replace(i, WorkspaceAsset(std::move(f)));
        }
        return list;
    };
}

// --- Create -------------------------------------------------------------

QCoro::Task<> create(Context ctx, WorkspaceAsset asset)
{
    if (!ctx->shell)
        co_return;
    // This snapshot gives the ids and the question text; every later write re-reads the record
    // through replaceAndSave.
    const WorkspaceRecord workspace = ctx->shell->workspace();
    const QString workspaceId = workspace.id();
    const std::optional<QString> liveId = liveWorkspaceIdOf(workspace);
    bool goLive = false;
    // Without dialogs goLive stays false, so a live workspace only gets a local pin.
    if (liveId && ctx->dialogs) {
        auto ask = ctx->dialogs->confirmCreateLivePin(createLivePinQuestion(asset, *liveId));
        goLive = co_await std::move(ask);
    }
    const QString status = !liveId ? QStringLiteral("Manager-created pin saved locally.")
                           : goLive ? QStringLiteral("Manager-created pin is being added to live workspace.")
                                    : QStringLiteral("Manager-created pin saved locally only.");
    // Checked again after the dialog's await.
    if (!ctx->shell)
        co_return;
    // The local pin is saved before the live write, so a failed write still leaves it on this
    // computer.
    auto save = replaceAndSave(ctx, workspaceId, withStatus(status, false, appending(asset)), true);
    co_await std::move(save);
    if (!liveId) {
        toast(ctx, QStringLiteral("New pin created on Manager."));
        co_return;
    }
    if (!goLive) {
        toast(ctx, QStringLiteral("New pin saved on Manager only. Live workspace was not changed."));
        co_return;
    }
    // The failure is only recorded inside the catch and handled after it, because co_await may not
    // appear in a catch handler.
    QString failure;
    try {
        auto write = ctx->live->createAssetInLiveWorkspace(asset, *liveId);
        co_await std::move(write);
    } catch (const std::exception &e) {
        failure = liveFailureText(e);
    }
    if (!failure.isEmpty()) {
        // The local pin stays; the status says the live part failed.
        auto saveFailure = replaceAndSave(
            ctx, workspaceId, withStatus(QStringLiteral("Manager-created pin saved locally, but live creation failed."), false));
        co_await std::move(saveFailure);
        toast(ctx, QStringLiteral("Pin saved locally, but live creation failed: ") + failure);
        co_return;
    }
    if (!ctx->shell)
        co_return;
    auto saveDone = replaceAndSave(ctx, workspaceId,
                                   withStatus(QStringLiteral("Manager-created pin added to live workspace."), true));
    co_await std::move(saveDone);
    toast(ctx, QStringLiteral("New pin created in live workspace. Refresh the Work Device to confirm."));
    // The refresh is started but not awaited, and only while both the shell and the sync object
    // still exist.
    if (ctx->shell) {
        if (LiveWorkspaceSync *sync = ctx->liveSync.data())
            sync->syncCurrentFirestoreWorkspace(true, false); // not awaited
    }
}

// --- Save ---------------------------------------------------------------

QCoro::Task<std::optional<bool>> confirmEdit(Context ctx, WorkspaceAsset asset, QStringList lines, QString liveId)
{
    // A missing shell or dialog gives false; callers treat false and a dismissed dialog (nullopt)
    // alike through value_or(false).
    if (!ctx->shell || !ctx->dialogs)
        co_return false;
    auto ask = ctx->dialogs->confirmLivePinEdit(liveEditQuestion(asset, lines, liveId));
    const std::optional<bool> answer = co_await std::move(ask);
    co_return answer;
}

QCoro::Task<> save(Context ctx, WorkspaceAsset edited)
{
    if (!ctx->shell)
        co_return;
    const WorkspaceRecord workspace = ctx->shell->workspace();
    const QString workspaceId = workspace.id();
    const std::optional<QString> liveId = liveWorkspaceIdOf(workspace);
    // The pin as it was (for the change lines), looked up on a worker in a
    // list of many pins whose ids are not indexed yet (which indexes them).
    const auto find = [workspace, edited]() {
        const qsizetype at = indexOfId(workspace.assets(), edited.id());
        return at >= 0 ? workspace.assets().at(at) : edited;
    };
    WorkspaceAsset old = edited;
    // The lookup moves to the worker pool only for a list at least as large as
    // kPinsChangedOnAWorker whose ids are not yet indexed; otherwise it runs inline.
    if (workspace.assets().size() >= OstrelManagerShellState::kPinsChangedOnAWorker
        && !pinIdsIndexed(workspace.assets())) {
        QFuture<WorkspaceAsset> finding = QtConcurrent::run(workerPool(), find);
        // QCoro lets the QFuture be awaited directly; the shell is checked again after it.
        old = co_await finding;
        if (!ctx->shell)
            co_return;
    } else {
        old = find();
    }
    // Empty lines mean no manager edit field differs. The local save below still happens, but
    // nothing is asked or pushed.
    const QStringList lines = managerEditChanges(old, edited);
    bool confirmed = false;
    // The question is asked only for a live workspace with real changes; otherwise confirmed stays
    // false.
    if (liveId && !lines.isEmpty()) {
        auto ask = confirmEdit(ctx, edited, lines, *liveId);
        const std::optional<bool> answer = co_await std::move(ask);
        confirmed = answer.value_or(false);
    }
    const QString status = !liveId   ? QStringLiteral("Manager edit saved locally.")
                           : confirmed ? QStringLiteral("Manager edit is being pushed to live workspace.")
                                       : kSavedLocallyOnly;
    // The local replace comes before any push, so a push failure never loses the edit.
    auto saved = replaceAndSave(ctx, workspaceId, withStatus(status, false, replacing(edited)), true);
    co_await std::move(saved);

    if (liveId) {
        if (lines.isEmpty()) {
            toast(ctx, QStringLiteral("No live edit changes detected. Local save kept."));
            co_return;
        }
        if (!confirmed) {
            toast(ctx, kSavedLocallyOnly);
            co_return;
        }
        toast(ctx, QStringLiteral("Pushing manager edit to live workspace..."));
        QString failure;
        Json pushed;
        try {
            // The old pin and the twin flag let the live side find the pin as it was. The twin
            // check runs on the snapshot taken when the command started.
            auto push = ctx->live->pushEditedAssetToLiveWorkspace(lines, edited, *liveId, old,
                                                                  hasLocalTwin(workspace.assets(), old));
            pushed = co_await std::move(push);
        } catch (const std::exception &e) {
            failure = liveFailureText(e);
        }
        if (!ctx->shell)
            co_return;
        // On success the pushed document becomes the pin's kept live state and the sync time is
        // stamped. A failure changes only the status and keeps the local edit.
        if (failure.isEmpty()) {
            auto done = replaceAndSave(ctx, workspaceId,
                                       withStatus(QStringLiteral("Manager edit pushed to live workspace."), true,
                                                  keepingPushedState(edited.id(), pushed)),
                                       true);
            co_await std::move(done);
            toast(ctx, QStringLiteral("Manager edit pushed to live workspace. Refresh the work device to confirm."));
        } else {
            auto failed = replaceAndSave(
                ctx, workspaceId, withStatus(QStringLiteral("Manager edit saved locally, but live push failed."), false));
            co_await std::move(failed);
            toast(ctx, QStringLiteral("Local edit saved, but live push failed: ") + failure);
        }
        co_return;
    }

    // From here on the workspace is local. An edit with changes may still go to the live workspace
    // the pin is linked to, or to one the manager chooses.
    if (lines.isEmpty()) {
        toast(ctx, QStringLiteral("Manager edit saved locally. No live changes detected."));
        co_return;
    }
    // The sync object is read only while the shell exists, and guard notices if it is destroyed
    // across the awaits below.
    LiveWorkspaceSync *sync = ctx->shell ? ctx->liveSync.data() : nullptr;
    if (!sync)
        co_return;
    QPointer<LiveWorkspaceSync> guard(sync);
    std::optional<QString> target;
    std::optional<QString> linked;
    try {
        auto linkedTask = sync->resolveLinkedLiveWorkspaceForAsset(edited);
        linked = co_await std::move(linkedTask);
    } catch (const std::exception &e) {
        // Not knowing which live workspace holds the pin is not "none holds
        // it": say what failed rather than ask for a target.
        toast(ctx, QStringLiteral("Local edit saved, but the live workspace holding this pin could not be looked up: ")
                       + liveFailureText(e));
        co_return;
    }
    // A linked id is normalised like liveWorkspaceIdOf does, e.g. " ab12 " becomes "AB12", before
    // it is shown and used.
    if (linked && !linked->trimmed().isEmpty()) {
        const QString code = linked->trimmed().toUpper();
        auto ask = confirmEdit(ctx, edited, lines, code);
        const std::optional<bool> answer = co_await std::move(ask);
        // A dismissed dialog counts as a refusal.
        if (!answer.value_or(false)) {
            toast(ctx, kSavedLocallyOnly);
            co_return;
        }
        target = code;
    } else {
        if (!guard || !ctx->shell)
            co_return;
        auto askTarget = guard->askLiveWorkspaceTargetForLocalEdit(edited, lines);
        const std::optional<QString> chosen = co_await std::move(askTarget);
        // Cancelling or choosing a blank target leaves the edit local.
        if (!chosen || chosen->trimmed().isEmpty()) {
            toast(ctx, QStringLiteral("Manager edit saved locally only. Open a live workspace or choose a target to "
                                      "push to work devices."));
            co_return;
        }
        target = chosen->trimmed().toUpper();
    }
    toast(ctx, QStringLiteral("Pushing local manager edit to live workspace ") + *target + QStringLiteral("..."));
    // This path saves no status to the workspace record; the outcome is reported only by toasts.
    try {
        auto push = ctx->live->pushEditedAssetToLiveWorkspace(lines, edited, *target, old,
                                                              hasLocalTwin(workspace.assets(), old));
        co_await std::move(push);
        toast(ctx, QStringLiteral("Manager edit pushed to live workspace ") + *target
                       + QStringLiteral(". Refresh the work device to confirm."));
    } catch (const std::exception &e) {
        toast(ctx, QStringLiteral("Local edit saved, but live push failed: ") + liveFailureText(e));
    }
}

// --- Delete -------------------------------------------------------------

QCoro::Task<> remove(Context ctx, WorkspaceAsset asset)
{
    if (!ctx->shell)
        co_return;
    const WorkspaceRecord workspace = ctx->shell->workspace();
    const QString workspaceId = workspace.id();
    const std::optional<QString> liveId = liveWorkspaceIdOf(workspace);
    // Unlike create, a delete does nothing at all without dialogs.
    if (!ctx->dialogs)
        co_return;
    auto ask = ctx->dialogs->confirmDeletePin(deletePinQuestion(asset, liveId.has_value()));
    const bool yes = co_await std::move(ask);
    if (!yes || !ctx->shell)
        co_return;

    bool deletedLive = false;
    LivePinDeletion deletion;
    if (liveId) {
        toast(ctx, QStringLiteral("Deleting pin from live workspace..."));
        try {
            // The project id is needed before any lookup. A blank one throws, which ends in the
            // outer catch and keeps the local pin.
            auto projectTask = ctx->live->firestore().configuredFirebaseProjectId();
            const QString configured = co_await std::move(projectTask);
            const QString project = configured.trimmed();
            if (project.isEmpty())
                throw Error(QStringLiteral("Firebase project is not configured."));
            std::optional<LivePinToDelete> livePin;
            try {
                auto resolve = ctx->live->resolveLivePinForDelete(asset, project, *liveId,
                                                                  hasLocalTwin(workspace.assets(), asset));
                livePin = co_await std::move(resolve);
            } catch (const Error &e) {
                // A pin made here and kept local never reached live: it goes
                // from this computer only.
                const bool unmatched = e.message().endsWith(QLatin1String("Nothing was deleted."));
                // Only a lookup error ending in "Nothing was deleted." for a pin that
                // isLocalOnlyManagerPin accepts is swallowed. Then livePin stays empty and only
                // the local delete follows; any other error is rethrown.
                if (!unmatched || !isLocalOnlyManagerPin(asset))
                    throw;
            }
            // livePin is empty only in the swallowed case above, and then deletedLive stays false.
            if (livePin) {
                // The pin and its photo-vault records go together, and only
                // as the lookup read the pin.
                auto removing = ctx->live->deleteLivePinWithPhotoVault(*livePin, project, *liveId);
                deletion = co_await std::move(removing);
                deletedLive = true;
            }
        } catch (const std::exception &e) {
            // Any live failure returns before the local removal, so the local pin is kept.
            toast(ctx, QStringLiteral("Delete stopped safely. The local pin was kept: ") + liveFailureText(e));
            co_return;
        }
    }
    if (!ctx->shell)
        co_return;
    const QString status = deletedLive ? QStringLiteral("Pin deleted from Manager and live workspace.")
                                       : QStringLiteral("Pin deleted from local Manager workspace.");
    // The sync time is stamped only when the live delete happened.
    auto saved = replaceAndSave(ctx, workspaceId, withStatus(status, deletedLive, removing(asset.id())), true);
    co_await std::move(saved);
    // The counts in deletion are read only when deletedLive is true, that is, after
    // deleteLivePinWithPhotoVault returned.
    toast(ctx, deletedLive ? liveDeleteMessage(deletion.vaultRecords, deletion.recordsLeft)
                           : QStringLiteral("Pin deleted from this Manager workspace."));
}

} // namespace

CreateLivePinQuestion createLivePinQuestion(const WorkspaceAsset &asset, const QString &liveId)
{
    CreateLivePinQuestion q;
    q.intro = QStringLiteral("This will create a new pin in live workspace ") + liveId
              + QStringLiteral(" and make it available to connected Work Devices after refresh/sync.");
    q.assetName = asset.name();
    q.details << QStringLiteral("Pin ID: ") + asset.id()
              << QStringLiteral("Coordinates: ") + seven(asset.lat()) + QStringLiteral(", ") + seven(asset.lng());
    // The file/layer line appears only when the pin has file names, joined with ", ".
    if (!asset.fileNames().isEmpty())
        q.details << QStringLiteral("File / layer: ") + asset.fileNames().join(QStringLiteral(", "));
    q.note = QStringLiteral("Manager will save a local desktop copy first. If the live write fails, the new pin remains "
                            "available locally and the failure will be shown.");
    return q;
}

LiveEditQuestion liveEditQuestion(const WorkspaceAsset &asset, const QStringList &changeLines, const QString &liveId)
{
    LiveEditQuestion q;
    q.intro = QStringLiteral("You are about to update this pin inside live workspace ") + liveId + QLatin1Char('.');
    q.assetName = asset.name();
    // At most 12 lines are shown. With 15 changes, 12 are listed, followed by "| plus 3 more
    // change(s)".
    for (qsizetype i = 0; i < changeLines.size() && i < 12; ++i)
        q.changeLines << QStringLiteral("| ") + changeLines.at(i);
    if (changeLines.size() > 12)
        q.changeLines << QStringLiteral("| plus ") + QString::number(changeLines.size() - 12)
                             + QStringLiteral(" more change(s)");
    q.note = QStringLiteral("A manager history entry will be added. Existing photos and pin location are not changed.");
    return q;
}

DeletePinQuestion deletePinQuestion(const WorkspaceAsset &asset, bool live)
{
    DeletePinQuestion q;
    q.assetName = asset.name();
    q.text = live ? QStringLiteral("This permanently removes the pin from this Manager workspace and the live workspace. "
                                   "Ostrel-managed photo-vault records belonging specifically to this pin are also "
                                   "removed.")
                  : QStringLiteral("This permanently removes the pin and its saved Manager contents from this local "
                                   "workspace.");
    q.note = QStringLiteral("Original files stored elsewhere on this computer are not deleted. This action cannot be "
                            "undone.");
    return q;
}

QStringList managerEditChanges(const WorkspaceAsset &oldAsset, const WorkspaceAsset &newAsset)
{
    const ManagerEditFields before = managerEditFields(oldAsset);
    const ManagerEditFields after = managerEditFields(newAsset);
    QStringList lines;
    // Only the new pin's keys are walked, so a key present only in the old fields gives no line.
    // Values are compared trimmed: " Pump" against "Pump " gives no line, while "" against "Valve"
    // gives Key: "" -> "Valve".
    for (const auto &[key, value] : after.entries()) {
        const QString o = before.value(key).trimmed();
        const QString n = value.trimmed();
        if (o != n)
            lines << key + QStringLiteral(": ") + quoted(o) + QStringLiteral(" -> ") + quoted(n);
    }
    return lines;
}

std::optional<QString> liveWorkspaceIdOf(const WorkspaceRecord &workspace)
{
    const QString remote = workspace.remoteWorkspaceId().value_or(QString()).trimmed();
    // The source type must be exactly "firestore", compared case-sensitively. A blank or
    // whitespace-only remote id means local; " ab12 " gives "AB12".
    if (workspace.sourceType() != QLatin1String("firestore") || remote.isEmpty())
        return std::nullopt;
    return remote.toUpper();
}

// For example, (1, 0) gives "Pin deleted from Manager and live workspace with 1 photo-vault
// record." and (2, 2) gives "...with 2 photo-vault records. 2 of its photo-vault records could not
// be removed and remain in the live workspace."
QString liveDeleteMessage(int vaultRecords, int recordsLeft)
{
    QString text = QStringLiteral("Pin deleted from Manager and live workspace");
    if (vaultRecords >= 1)
        text += QStringLiteral(" with ") + QString::number(vaultRecords) + QStringLiteral(" photo-vault record")
                + (vaultRecords == 1 ? QString() : QStringLiteral("s"));
    text += QLatin1Char('.');
    if (recordsLeft >= 1)
        text += QLatin1Char(' ') + QString::number(recordsLeft) + QStringLiteral(" of its photo-vault record")
                + (recordsLeft == 1 ? QStringLiteral(" could") : QStringLiteral("s could"))
                + QStringLiteral(" not be removed and remain in the live workspace.");
    return text;
}

// Storing shell as a QPointer means commands still running after the shell is destroyed stop at
// their next check. liveSync may be null, and then edits in a local workspace are never pushed.
ManagerPinCommands::ManagerPinCommands(OstrelManagerShellState &shell, std::shared_ptr<LivePinCommands> live,
                                       std::shared_ptr<PinCommandDialogs> dialogs, LiveWorkspaceSync *liveSync)
    : m_context(std::make_shared<Context>())
{
    m_context->shell = &shell;
    m_context->liveSync = liveSync;
    m_context->live = std::move(live);
    m_context->dialogs = std::move(dialogs);
}

QCoro::Task<> ManagerPinCommands::createAssetFromManager(WorkspaceAsset asset)
{
    // The Context is passed as a shared_ptr copy, so the coroutine keeps it alive on its own.
    return create(m_context, std::move(asset));
}

QCoro::Task<> ManagerPinCommands::saveEditedAssetDraft(WorkspaceAsset edited)
{
    return save(m_context, std::move(edited));
}

QCoro::Task<> ManagerPinCommands::deleteAssetFromManager(WorkspaceAsset asset)
{
    return remove(m_context, std::move(asset));
}

} // namespace ostrel
