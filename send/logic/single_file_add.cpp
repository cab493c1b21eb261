/*
 * Adds chosen pins from one analysed import file to an existing live workspace without overwriting
 * any live pin. previewImportToExistingWorkspace asks for an 8-character destination, verifies it,
 * lists its pins and photo-vault records, then hands a shared SingleFileAddState to a worker that
 * compares, takes the photo inventory, builds the report and sets the first approvals. runReview
 * then loops over the review's actions until it closes. An import lists the live pins again and
 * stops if any approved pin now exists or changed its decision. It then hashes the source file
 * into an identity, prepares a temporary workspace from the selected pins and hands it to
 * SendToLive with strict verification.
 */
#include "send/logic/single_file_add.h"

#include "common/worker_pool.h"

#include "send/logic/import_identities.h"
#include "send/logic/photo_vault_record.h"
#include "send/logic/send_to_live.h"

#include "common/error.h"
#include "common/task_runner.h"
#include "import/workspace_from_import/workspace_from_import.h"
#include "live/client/firestore_client.h"
#include "live/client/firestore_codec.h"
#include "live/sync/live_sync_interfaces.h"
#include "live/sync/live_task_lease.h"
#include "live/sync/live_workspace_sync.h"
#include "workspace/logic/shell_state.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

// Awaited calls get no temporaries with destructors as arguments (GCC 12):
// each task is named first, then awaited.

namespace ostrel {

namespace {

QString num(qint64 value) { return QString::number(value); }

// The printed form of a failure as this flow shows it.
QString printedError(const std::exception &e)
{
    // The prefix is added only when missing, so a text that already starts with "Exception: " is
    // not prefixed twice.
    const QString text = liveFailureText(e);
    return text.startsWith(QLatin1String("Exception: ")) ? text : QStringLiteral("Exception: ") + text;
}

// For id "AB12CD34" this gives "workspaces/AB12CD34/pins".
QString pinsPath(const QString &id) { return QStringLiteral("workspaces/") + id + QStringLiteral("/pins"); }

QString trimmedText(const Json &fields, const char *key)
{
    // A non-object, an absent key and a null value all give an empty string, so callers treat the
    // three cases the same.
    if (!fields.is_object())
        return QString();
    auto it = fields.find(key);
    if (it == fields.end() || it->is_null())
        return QString();
    return plainText(*it).trimmed();
}

// The file name of a photo reference: after its last "/" or "\", lower-cased.
QString incomingPhotoName(const QString &reference)
{
    const QString t = reference.trimmed();
    // lastIndexOf gives -1 when a separator is absent, so with neither present mid(0) keeps the
    // whole text. For "a/b\\C.JPG" the cut is 3 and the result is "c.jpg".
    const qsizetype cut = std::max(t.lastIndexOf(QLatin1Char('/')), t.lastIndexOf(QLatin1Char('\\')));
    return t.mid(cut + 1).toLower();
}

const ImportPinPreview *pinWithIndex(const ImportResult &result, int index)
{
    // Matches the pin's own index, not its position in the list; null when no pin carries that
    // index.
    for (const ImportPinPreview &pin : result.pins())
        if (pin.index() == index)
            return &pin;
    return nullptr;
}

// A live pin document written for `assetId` by the batch `batchId`: under
// the batch's stable id, or carrying the asset and batch ids at the top or
// in its import history entry.
bool writtenByBatch(const Json &document, const QString &stableId, const QString &assetId, const QString &batchId)
{
    // Checked in order: the document id, then the top-level fields, then each history entry. Asset
    // id and batch id must both match in the same map; one alone does not count.
    if (FirestoreClient::firestoreDocumentId(document) == stableId)
        return true;
    const Json fields = FirestoreClient::firestoreDocumentData(document);
    auto carries = [&](const Json &map) {
        return trimmedText(map, "sourceAssetId") == assetId && trimmedText(map, "importBatchId") == batchId;
    };
    if (carries(fields))
        return true;
    // A history that is not an array is ignored, and so is any entry that is not an object or
    // whose type is not kManagerImportSource.
    if (fields.is_object() && fields.contains("history") && fields["history"].is_array())
        for (const Json &entry : fields["history"])
            if (entry.is_object() && trimmedText(entry, "type") == QLatin1String(kManagerImportSource) && carries(entry))
                return true;
    return false;
}

} // namespace

// --- State ------------------------------------------------------------------------

int SingleFileAddState::approvedCount() const { return int(approvedIndexes().size()); }

// Only approvals explicitly set to true count; declined (false) and undecided (nullopt) pins are
// both left out, and approvedCount counts the same set.
QSet<int> SingleFileAddState::approvedIndexes() const
{
    QSet<int> out;
    for (auto it = approvals.cbegin(); it != approvals.cend(); ++it)
        if (it.value().value_or(false))
            out.insert(it.key());
    return out;
}

// --- Pure rules -------------------------------------------------------------------

bool SingleFileAdd::isDestinationId(const QString &id)
{
    // Compiled once. Exactly eight upper-case letters or digits, so "ab12cd34" fails; callers
    // upper-case the id first.
    static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9]{8}$"));
    return pattern.match(id).hasMatch();
}

std::pair<int, int> SingleFileAdd::vaultLinkage(const std::vector<Json> &livePinDocuments,
                                                const std::vector<Json> &vaultDocuments)
{
    // Live pin ids with empty ids dropped. A vault record is linked when its trimmed pin id is one
    // of them; a blank or unknown pin id counts as unlinked. Pins {P1, P2} and records naming P1,
    // P3 and nothing give {1, 2}.
    QSet<QString> pinIds;
    for (const Json &doc : livePinDocuments) {
        const QString id = FirestoreClient::firestoreDocumentId(doc);
        if (!id.isEmpty())
            pinIds.insert(id);
    }
    int linked = 0;
    int unlinked = 0;
    for (const Json &doc : vaultDocuments) {
        const QString pinId = trimmedText(FirestoreClient::firestoreDocumentData(doc), photovault::kPinId);
        if (!pinId.isEmpty() && pinIds.contains(pinId))
            ++linked;
        else
            ++unlinked;
    }
    return {linked, unlinked};
}

void SingleFileAdd::takePhotoInventory(SingleFileAddState &state)
{
    // Pin id to the set of its lower-cased vault file names; records missing either field are
    // ignored.
    QHash<QString, QSet<QString>> vaultNames;
    for (const Json &doc : state.vaultDocuments) {
        const Json fields = FirestoreClient::firestoreDocumentData(doc);
        const QString pinId = trimmedText(fields, photovault::kPinId);
        const QString fileName = trimmedText(fields, photovault::kFileName).toLower();
        if (!pinId.isEmpty() && !fileName.isEmpty())
            vaultNames[pinId].insert(fileName);
    }
    // All four counters start again at zero, so a repeated call does not add to an earlier
    // inventory.
    state.filenameMatches = state.filenamesAbsent = state.unresolvedIdentityPhotos = state.unresolvedSourceReferences = 0;
    for (const ImportPinComparison &c : state.preview.comparisons) {
        state.unresolvedSourceReferences += int(c.sourcePin.missingPhotoReferences().size());
        QStringList names;
        // Names are taken through incomingPhotoName and kept once per pin, so "a/IMG.jpg" and
        // "b/img.JPG" count as one photo.
        for (const QString &ref : c.sourcePin.matchedPhotoNames()) {
            const QString name = incomingPhotoName(ref);
            if (!name.isEmpty() && !names.contains(name))
                names << name;
        }
        // Only pins matched to a live document are checked against that document's vault names.
        // Names {a.jpg, b.jpg} with a.jpg stored add one match and one absent. A pin with any
        // other decision, or with an empty live id, adds all its names to the unresolved identity
        // photos.
        if (c.decision == ImportPinDecision::alreadyExists && !c.liveDocumentId.value_or(QString()).isEmpty()) {
            const QSet<QString> stored = vaultNames.value(*c.liveDocumentId);
            for (const QString &name : names) {
                if (stored.contains(name))
                    ++state.filenameMatches;
                else
                    ++state.filenamesAbsent;
            }
        } else {
            state.unresolvedIdentityPhotos += int(names.size());
        }
    }
}

void SingleFileAdd::compareWithLive(SingleFileAddState &state)
{
    // Any std::exception is kept as printed failure text; the fields already set before the throw
    // keep their new values.
    try {
        const auto [linked, unlinked] = vaultLinkage(state.livePinDocuments, state.vaultDocuments);
        state.linkedVaultRecords = linked;
        state.unlinkedVaultRecords = unlinked;
        state.preview =
            ExistingWorkspaceImportPreviewService::compareDocuments(state.livePinDocuments, state.importResult.pins());
        takePhotoInventory(state);
        state.unavailablePhotos = unavailablePhotos(state);
    } catch (const std::exception &e) {
        state.failure = printedError(e);
    }
}

QStringList SingleFileAdd::unavailablePhotos(const SingleFileAddState &state)
{
    // The photos are taken from the analysed file when the pins are written:
    // a file that is gone or unreadable since its analysis takes its photos
    // with it.
    const QString source = state.importResult.sourcePath();
    const QFileInfo info(source);
    // An empty path, a missing or unreadable entry gives false; a folder counts as readable
    // without being opened, a file must open read-only.
    const bool sourceReadable = !source.isEmpty() && info.exists() && info.isReadable()
                                && (info.isDir() || QFile(source).open(QIODevice::ReadOnly));
    QStringList out;
    for (const ImportPinComparison &c : state.preview.comparisons) {
        // Pins matched as already present are not written, so their photos are never listed here.
        if (c.decision == ImportPinDecision::alreadyExists)
            continue;
        const QString pin = c.sourcePin.name().trimmed();
        for (const QString &reference : c.sourcePin.missingPhotoReferences())
            out << pin + QStringLiteral(": ") + reference.trimmed() + QStringLiteral(" (not found in the file)");
        // When the source cannot be read, every matched photo of each pin that would be written is
        // listed as well.
        if (!sourceReadable)
            for (const QString &name : c.sourcePin.matchedPhotoNames())
                out << pin + QStringLiteral(": ") + name.trimmed()
                           + QStringLiteral(" (the file can no longer be read)");
    }
    return out;
}

void SingleFileAdd::prepareReview(SingleFileAddState &state)
{
    // Runs on a worker through compareInBackground. A failure returns before the ordering, the
    // report and the approvals, so those keep their previous values.
    compareWithLive(state);
    if (!state.failure.isEmpty())
        return;
    // An earlier add of this very file: its pins get their photos completed.
    // A file unreadable now is reported by the add itself.
    const QString source = state.importResult.sourcePath();
    // The file is hashed only when the comparison found pins already present. An unreadable file
    // gives an empty identity and earlierAddPins is left as it was.
    if (state.preview.existingPins() > 0 && !source.isEmpty()) {
        const QString identity = readFileIdentity(source).first;
        if (!identity.isEmpty())
            state.earlierAddPins = pinsOfEarlierAdd(state.preview, state.livePinDocuments, identity,
                                                    state.importResult.suggestedWorkspaceName(), state.targetId);
    }
    state.orderedComparisons = orderedComparisons(state.preview);
    state.reportText = reviewReport(state);
    state.approvals = initialApprovals(state.orderedComparisons);
}

QFuture<void> SingleFileAdd::compareInBackground(std::shared_ptr<SingleFileAddState> state)
{
    // The lambda holds its own reference to the state, which therefore lives until the worker has
    // finished.
    return QtConcurrent::run(workerPool(), [state = std::move(state)] { prepareReview(*state); });
}

QList<ImportPinComparison> SingleFileAdd::orderedComparisons(const ExistingWorkspaceImportPreview &preview)
{
    QList<ImportPinComparison> out;
    // Needs-review pins first, then new pins, then pins already present, each group in the
    // preview's order; a comparison with any other decision is left out.
    for (ImportPinDecision d :
         {ImportPinDecision::needsReview, ImportPinDecision::newPin, ImportPinDecision::alreadyExists})
        for (const ImportPinComparison &c : preview.comparisons)
            if (c.decision == d)
                out << c;
    return out;
}

QString SingleFileAdd::reviewReport(const SingleFileAddState &s)
{
    QString text;
    auto line = [&text](const QString &l) { text += l + QLatin1Char('\n'); };
    line(QStringLiteral("OSTREL SINGLE-FILE DUPLICATE COMPARISON - READ ONLY"));
    line(QStringLiteral("Workspace: ") + s.targetName + QStringLiteral(" (") + s.targetId + QLatin1Char(')'));
    line(QStringLiteral("Existing Firestore pins: ") + num(qint64(s.livePinDocuments.size())));
    line(QStringLiteral("Incoming KMZ pins: ") + num(s.importResult.pins().size()));
    line(QStringLiteral("Photo vault records: ") + num(qint64(s.vaultDocuments.size())));
    line(QStringLiteral("Needs review: ") + num(s.preview.needsReview()));
    line(QStringLiteral("Candidate new: ") + num(s.preview.newPins()));
    line(QStringLiteral("Already present: ") + num(s.preview.existingPins()));
    line(QStringLiteral("NO UPLOAD OR FIRESTORE CHANGE HAS OCCURRED."));
    line(QString());
    for (const ImportPinComparison &c : s.orderedComparisons) {
        line(QStringLiteral("ASSET: ") + c.sourcePin.name());
        line(QStringLiteral("DECISION: ") + importPinDecisionText(c.decision));
        line(QStringLiteral("GPS: ") + c.sourcePin.coordinateLabel());
        line(QStringLiteral("LIVE ID: ") + c.liveDocumentId.value_or(QStringLiteral("NONE")));
        line(QStringLiteral("REASON: ") + c.reason);
        line(QStringLiteral("SOURCE PHOTOS: ") + c.sourcePin.matchedPhotoNames().join(QStringLiteral(", ")));
        line(QStringLiteral("MISSING SOURCE REFERENCES: ")
             + c.sourcePin.missingPhotoReferences().join(QStringLiteral(", ")));
        line(QStringLiteral("---"));
    }
    return text;
}

// New pins start approved, pins already present declined, and uncertain pins undecided, so they
// are not approved until chosen or included by includeAll. Entries are keyed by source pin index;
// a later comparison with the same index replaces the earlier one.
QMap<int, std::optional<bool>> SingleFileAdd::initialApprovals(const QList<ImportPinComparison> &ordered)
{
    QMap<int, std::optional<bool>> approvals;
    for (const ImportPinComparison &c : ordered) {
        switch (c.decision) {
        case ImportPinDecision::newPin:
            approvals.insert(c.sourcePin.index(), true);
            break;
        case ImportPinDecision::alreadyExists:
            approvals.insert(c.sourcePin.index(), false);
            break;
        case ImportPinDecision::needsReview:
            approvals.insert(c.sourcePin.index(), std::nullopt);
            break;
        }
    }
    return approvals;
}

QString SingleFileAdd::fileIdentityOfBytes(const QByteArray &bytes)
{
    // The same "importfile_" prefix and hex SHA-256 as readFileIdentity, so the same bytes give
    // the same identity whether hashed in memory or streamed from a file.
    return QStringLiteral("importfile_")
           + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::pair<QString, QString> SingleFileAdd::readFileIdentity(const QString &path)
{
    const QString lead = QStringLiteral("Could not read the source file ") + path + QStringLiteral(": ");
    // Returns either an identity with empty error text, or an empty identity with the error text.
    // A folder gets its own message without an open attempt.
    if (QFileInfo(path).isDir())
        return {QString(), lead + QStringLiteral("it is a folder.")};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QString(), lead + file.errorString()};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the open file through to its end; a failed read returns the file's error
    // string.
    if (!hash.addData(&file))
        return {QString(), lead + file.errorString()};
    return {QStringLiteral("importfile_") + QString::fromLatin1(hash.result().toHex()), QString()};
}

QCoro::Task<QString> SingleFileAdd::fileIdentity(QString path)
{
    // Large archives are hashed off the UI thread, streamed. The worker
    // hands back the failure as text: it is raised here, on the caller's
    // side.
    QFuture<std::pair<QString, QString>> future = QtConcurrent::run(workerPool(), [path] { return readFileIdentity(path); });
    const std::pair<QString, QString> result = co_await std::move(future);
    // An empty identity always means failure; when the worker gave no text, a generic message with
    // the path is raised.
    if (result.first.isEmpty())
        throw Error(result.second.isEmpty() ? QStringLiteral("Could not read the source file ") + path : result.second);
    co_return result.first;
}

QSet<int> SingleFileAdd::pinsOfEarlierAdd(const ExistingWorkspaceImportPreview &preview,
                                          const std::vector<Json> &livePinDocuments, const QString &fileIdentity,
                                          const QString &workspaceName, const QString &targetId)
{
    QSet<int> out;
    // No identity, no earlier add: an empty set.
    if (fileIdentity.isEmpty())
        return out;
    WorkspaceRecord::Fields f;
    f.id = fileIdentity;
    f.name = workspaceName;
    // The batch id is derived from a record whose id is the file identity and whose name is the
    // suggested workspace name, with no other field set.
    const QString batch = stableManagerImportBatchId(targetId, WorkspaceRecord(f));
    QHash<QString, const Json *> byId;
    // Pointers into livePinDocuments, which must outlive the loop; a later document with the same
    // id replaces an earlier one.
    for (const Json &doc : livePinDocuments)
        byId.insert(FirestoreClient::firestoreDocumentId(doc), &doc);
    for (const ImportPinComparison &c : preview.comparisons) {
        if (c.decision != ImportPinDecision::alreadyExists || !c.liveDocumentId)
            continue;
        const Json *doc = byId.value(*c.liveDocumentId);
        if (!doc)
            continue;
        WorkspaceAsset::Fields a;
        // The asset id is identity + "_" + pin index, the same form importApprovedPins uses as the
        // key of originalSourceIds.
        a.id = fileIdentity + QLatin1Char('_') + num(c.sourcePin.index());
        const WorkspaceAsset asset(a);
        // Ids from "importfile_" assets carry no position.
        const QString stableId = stableManagerImportPinId(asset, batch, 1);
        if (writtenByBatch(*doc, stableId, a.id, batch))
            out.insert(c.sourcePin.index());
    }
    return out;
}

QString SingleFileAdd::includeAllTitle(int uncertain)
{
    return QStringLiteral("Include all ") + num(uncertain) + QStringLiteral(" uncertain pins?");
}

QString SingleFileAdd::includeAllText(int uncertain, int existing)
{
    // includeAllText(3, 7) names 3 pins to be included as new records and 7 duplicates that stay
    // skipped.
    return num(uncertain)
           + QStringLiteral(" pins could not be confirmed as duplicates or new pins. Some may already exist nearby "
                            "under a different name or position. If you continue, they will be included as new "
                            "records; ")
           + num(existing)
           + QStringLiteral(" confirmed duplicates will still be skipped. Existing live pins will not be overwritten. "
                            "No upload starts until you press Import and confirm again.");
}

// --- The flow ----------------------------------------------------------------------

struct SingleFileAdd::Context {
    QPointer<OstrelManagerShellState> shell;
    std::shared_ptr<FirestoreClient> firestore;
    std::shared_ptr<SingleFileAddDialogs> dialogs;
    std::shared_ptr<WorkspaceFromImportService> importService;
    std::shared_ptr<LiveSyncClock> clock;
    QPointer<LiveWorkspaceSync> liveSync;
    QPointer<SendToLive> send;
};

// Becomes a child of the shell; the dependencies are moved into the shared context that every
// coroutine copies.
SingleFileAdd::SingleFileAdd(OstrelManagerShellState &shell, SingleFileAddDependencies dependencies)
    : QObject(&shell), m_context(std::make_shared<Context>())
{
    m_context->shell = &shell;
    m_context->firestore = std::move(dependencies.firestore);
    m_context->dialogs = std::move(dependencies.dialogs);
    m_context->importService = std::move(dependencies.importService);
    // A null clock falls back to the system clock.
    m_context->clock = dependencies.clock ? std::move(dependencies.clock) : systemLiveSyncClock();
    // Held as QPointer, so a destroyed sync or sender reads as null in the checks below.
    m_context->liveSync = dependencies.liveSync;
    m_context->send = dependencies.send;
}

SingleFileAdd::~SingleFileAdd() = default;

QCoro::Task<> SingleFileAdd::previewImportToExistingWorkspace(ImportResult result)
{
    // The context is copied so it outlives this object across awaits; self is checked before
    // runReview, which is a member call.
    const std::shared_ptr<Context> ctx = m_context;
    QPointer<SingleFileAdd> self(this);
    if (!ctx->shell)
        co_return;
    if (!result.readyForWorkspace()) {
        ctx->shell->toast(QStringLiteral("Review the import analysis before continuing."));
        co_return;
    }
    auto state = std::make_shared<SingleFileAddState>();
    state->importResult = result;
    // Only linked live copies: source type "firestore" with a non-blank remote id.
    for (const WorkspaceRecord &r : ctx->shell->workspaces())
        if (r.sourceType() == QLatin1String("firestore") && !r.remoteWorkspaceId().value_or(QString()).trimmed().isEmpty())
            state->targets << r;

    QList<SingleFileDestination> destinations;
    for (const WorkspaceRecord &r : state->targets)
        destinations.append({r.name(), r.remoteWorkspaceId()->trimmed().toUpper()});
    auto ask = ctx->dialogs->askDestination(destinations);
    const std::optional<QString> answer = co_await std::move(ask);
    if (!ctx->shell || !answer)
        co_return;
    // " ab12cd34" becomes "AB12CD34" and passes the check.
    const QString id = answer->trimmed().toUpper();
    if (!isDestinationId(id)) {
        ctx->shell->toast(QStringLiteral("Enter a valid 8-character live Workspace ID."));
        co_return;
    }
    state->targetId = id;

    // The destination must exist and be readable.
    {
        // This first project id is passed untrimmed to the connection check; it is read again and
        // trimmed before the listings.
        auto projectTask = ctx->firestore->configuredFirebaseProjectId();
        state->projectId = co_await std::move(projectTask);
    }
    LiveWorkspaceSync *sync = ctx->shell ? ctx->liveSync.data() : nullptr;
    FirestoreConnectionCheck check;
    // Without a live sync the check is never run and `check` keeps its default values.
    if (sync) {
        auto checkTask = sync->checkFirestoreWorkspaceConnection(state->projectId, id);
        check = co_await std::move(checkTask);
    }
    if (!ctx->shell)
        co_return;
    if (!check.success) {
        ctx->shell->toast(QStringLiteral("Destination verification failed: ")
                          + (check.status.isEmpty() ? QStringLiteral("Unknown error") : check.status));
        co_return;
    }
    state->targetName.clear();
    // The name of the linked local workspace wins; then the name the check reported; then "Live
    // Workspace " + id.
    for (const WorkspaceRecord &r : state->targets)
        if (r.remoteWorkspaceId()->trimmed().toUpper() == id) {
            state->targetName = r.name();
            break;
        }
    if (state->targetName.isEmpty())
        state->targetName = check.workspaceName.isEmpty() ? QStringLiteral("Live Workspace ") + id : check.workspaceName;

    state->loadingOpen = true;
    ctx->dialogs->openLoading();
    // Closes the loading dialog at most once, guarded by loadingOpen, and only while the shell is
    // still there.
    auto closeLoading = [ctx, state]() {
        if (!state->loadingOpen)
            return;
        state->loadingOpen = false;
        if (ctx->shell)
            ctx->dialogs->closeLoading();
    };
    {
        // The loading dialog is opened first, then 50 ms are waited on the injected clock before
        // any read starts.
        auto drawn = ctx->clock->wait(std::chrono::milliseconds(50));
        co_await std::move(drawn);
    }

    try {
        if (!ctx->shell)
            throw TaskCancelled();
        auto projectTask = ctx->firestore->configuredFirebaseProjectId();
        state->projectId = (co_await std::move(projectTask)).trimmed();
        if (state->projectId.isEmpty())
            throw Error(QStringLiteral("Firebase project is not configured."));
        auto pins = ctx->firestore->firestoreListDocuments(pinsPath(id), 500, state->projectId);
        state->livePinDocuments = co_await std::move(pins);
        // The shell went away while the pins were read: nothing more is asked.
        if (!ctx->shell)
            throw TaskCancelled();
        // Only the pin id and file name fields are named for the vault listing: the two fields
        // vaultLinkage and takePhotoInventory read.
        auto vault = ctx->firestore->firestoreListDocuments(
            QStringLiteral("workspaces/") + id + QLatin1Char('/') + QLatin1String(photovault::kCollection), 500,
            state->projectId, false,
            {QLatin1String(photovault::kPinId), QLatin1String(photovault::kFileName)});
        state->vaultDocuments = co_await std::move(vault);
    } catch (const TaskCancelled &) {
        closeLoading();
        co_return;
    } catch (const std::exception &e) {
        // Other failures are kept and shown in the stopped dialog after the loading dialog closes;
        // the comparison is then skipped.
        state->failure = printedError(e);
    }
    if (state->failure.isEmpty() && ctx->shell) {
        // Nothing else touches the state while the worker has it. The worker
        // also orders, reports and hashes for the review: for thousands of
        // pins that held the UI thread up for frames.
        QFuture<void> comparing = compareInBackground(state);
        co_await std::move(comparing);
    }
    closeLoading();
    if (!ctx->shell || !self)
        co_return;
    if (!state->failure.isEmpty()) {
        auto stopped = ctx->dialogs->showComparisonStopped(
            QStringLiteral("The destination workspace could not be checked reliably.\n\n") + state->failure
            + QStringLiteral("\n\nNo changes have been made."));
        co_await std::move(stopped);
        co_return;
    }

    auto review = runReview(state);
    co_await std::move(review);
}

QCoro::Task<> SingleFileAdd::runReview(std::shared_ptr<SingleFileAddState> state)
{
    const std::shared_ptr<Context> ctx = m_context;
    // No review dialog: nothing more happens.
    std::unique_ptr<SingleFileReview> review = ctx->dialogs->openReview(state);
    if (!review)
        co_return;
    // Each action is awaited in turn. Closing, a vanished shell or a review closed by an action
    // ends the loop, and close is called at the end in every case, even on a review already
    // closed.
    while (true) {
        auto next = review->nextAction();
        const SingleFileReview::Action action = co_await std::move(next);
        if (action == SingleFileReview::Action::closed || !ctx->shell)
            break;
        if (action == SingleFileReview::Action::includeAll) {
            auto run = includeAll(state, *review);
            co_await std::move(run);
        } else if (action == SingleFileReview::Action::import) {
            auto run = importApprovedPins(state, *review);
            co_await std::move(run);
        }
        if (!review->isOpen())
            break;
    }
    review->close();
}

QCoro::Task<> SingleFileAdd::includeAll(std::shared_ptr<SingleFileAddState> state, SingleFileReview &review)
{
    const std::shared_ptr<Context> ctx = m_context;
    const int uncertain = state->preview.needsReview();
    // Without uncertain pins nothing is asked.
    if (uncertain <= 0)
        co_return;
    auto ask = ctx->dialogs->confirm(includeAllTitle(uncertain), includeAllText(uncertain, state->preview.existingPins()),
                                     QStringLiteral("Include All"));
    const bool yes = co_await std::move(ask);
    if (!yes || !review.isOpen() || !ctx->shell)
        co_return;
    int withoutCoordinates = 0;
    // Only uncertain pins with coordinates are approved; the rest stay undecided and are counted.
    // Five uncertain pins, two without GPS, give three approvals and a toast naming 2.
    for (const ImportPinComparison &c : state->preview.comparisons) {
        if (c.decision != ImportPinDecision::needsReview)
            continue;
        if (ExistingWorkspaceImportPreviewService::hasCoordinates(c.sourcePin))
            state->approvals[c.sourcePin.index()] = true;
        else
            ++withoutCoordinates;
    }
    review.refresh();
    if (withoutCoordinates > 0)
        ctx->shell->toast(num(withoutCoordinates) + QStringLiteral(" pins have no GPS coordinates and cannot be included."));
}

QCoro::Task<> SingleFileAdd::importApprovedPins(std::shared_ptr<SingleFileAddState> state, SingleFileReview &review)
{
    const std::shared_ptr<Context> ctx = m_context;
    if (!ctx->shell)
        co_return;
    const QSet<int> approved = state->approvedIndexes();
    // Nothing approved and no pins of an earlier add: the review closes and nothing is written.
    if (approved.isEmpty() && state->earlierAddPins.isEmpty()) {
        review.close();
        ctx->shell->toast(QStringLiteral("No additional pins selected. Existing workspace unchanged."));
        co_return;
    }
    int missingReferences = 0;
    // Each approved pin must exist in the import and have coordinates; the first that fails stops
    // with a toast and the review stays open.
    for (const int index : approved) {
        const ImportPinPreview *pin = pinWithIndex(state->importResult, index);
        if (!pin || !ExistingWorkspaceImportPreviewService::hasCoordinates(*pin)) {
            ctx->shell->toast(QStringLiteral("An approved pin is missing coordinates. Review the file first."));
            co_return;
        }
        missingReferences += int(pin->missingPhotoReferences().size());
    }
    // Missing photo references are summed over all approved pins; any at all stops the add.
    if (missingReferences > 0) {
        ctx->shell->toast(QStringLiteral("Import stopped: ") + num(missingReferences)
                          + QStringLiteral(" source photo references are missing. Resolve these first."));
        co_return;
    }
    // One live transfer at a time.
    if (ctx->shell->liveTaskRunning()) {
        ctx->shell->toast(liveTaskBusyMessage());
        co_return;
    }
    // The count names the approved pins only, not the pins of an earlier add.
    QString text = QStringLiteral("Add ") + num(approved.size()) + QStringLiteral(" selected pins from ")
                   + state->importResult.fileName() + QStringLiteral(" to ") + state->targetName + QStringLiteral(" (")
                   + state->targetId
                   + QStringLiteral(")?\n\nExisting pins will not be overwritten. Approved uncertain pins may create "
                                    "duplicates if a live pin has a different name or location. This will change the "
                                    "live workspace.");
    if (!state->earlierAddPins.isEmpty())
        text += QStringLiteral("\n\n") + num(state->earlierAddPins.size())
                + QStringLiteral(" pins written by an earlier add of this file are not written again; their photos "
                                 "are verified and completed.");
    auto ask = ctx->dialogs->confirm(QStringLiteral("Confirm Additional Pins"), text, QStringLiteral("Confirm Import"));
    const bool yes = co_await std::move(ask);
    if (!yes || !ctx->shell)
        co_return;

    // The review is closed before the re-check, so every failure below is reported only by toast.
    review.close();
    try {
        // The live pins are listed again and compared on a worker: an approved pin now matched to
        // a live pin, or whose decision differs from the reviewed one, stops the add with an
        // error.
        auto listing = ctx->firestore->firestoreListDocuments(pinsPath(state->targetId), 500, state->projectId);
        std::vector<Json> listed = co_await std::move(listing);
        // Held through a shared pointer so the worker and pinsOfEarlierAdd below read the same
        // listing, and the lambda copies only the pointer.
        const auto fresh = std::make_shared<const std::vector<Json>>(std::move(listed));
        QFuture<ExistingWorkspaceImportPreview> comparing =
            QtConcurrent::run(workerPool(), [fresh, pins = state->importResult.pins()] {
                return ExistingWorkspaceImportPreviewService::compareDocuments(*fresh, pins);
            });
        const ExistingWorkspaceImportPreview again = co_await std::move(comparing);
        QHash<int, ImportPinDecision> reviewed;
        // The first decision seen for each source index is the one kept.
        for (const ImportPinComparison &c : state->preview.comparisons)
            if (!reviewed.contains(c.sourcePin.index()))
                reviewed.insert(c.sourcePin.index(), c.decision);
        for (const ImportPinComparison &c : again.comparisons) {
            if (!approved.contains(c.sourcePin.index()))
                continue;
            if (c.decision == ImportPinDecision::alreadyExists)
                throw Error(QStringLiteral("A selected pin now exists in Firestore. Run the comparison again."));
            // An index absent from the review defaults to its new decision, so it never counts as
            // changed.
            if (c.decision != reviewed.value(c.sourcePin.index(), c.decision))
                throw Error(QStringLiteral("An incoming pin identity changed. Run the comparison again."));
        }

        // Throws when the file cannot be hashed; the catch below turns that into a toast.
        auto identityTask = fileIdentity(state->importResult.sourcePath());
        const QString identity = co_await std::move(identityTask);
        const QString name = state->importResult.suggestedWorkspaceName();
        // Pins an earlier add of this file wrote: sent again so that their
        // photos are verified and completed; the send writes no pin for them.
        const QSet<int> earlier = pinsOfEarlierAdd(again, *fresh, identity, name, state->targetId);
        QSet<int> selected = approved;
        selected.unite(earlier);
        // The missing service is raised only here, after every check has passed.
        if (!ctx->importService)
            throw Error(QStringLiteral("Workspace preparation is not available."));
        auto prepare = ctx->importService->prepareWorkspaceFromImport(state->importResult, name, identity, selected);
        const std::optional<WorkspaceRecord> temporary = co_await std::move(prepare);
        if (!temporary || !ctx->shell)
            co_return;

        SendOptions options;
        options.strictSingleFileVerification = true;
        // Source ids are passed only for approved pins that have a non-blank one, keyed as
        // identity_index; pins of an earlier add get none.
        for (const int index : approved) {
            const ImportPinPreview *pin = pinWithIndex(state->importResult, index);
            const QString sourceId = pin ? pin->sourcePinId().trimmed() : QString();
            if (!sourceId.isEmpty())
                options.originalSourceIds.insert(identity + QLatin1Char('_') + num(index), sourceId);
        }
        SendToLive *send = ctx->send.data();
        if (!send)
            throw Error(QStringLiteral("Sending to live is not available."));
        // The returned SendOutcome is not read here.
        auto upload = send->uploadImportedWorkspaceToLive(*temporary, state->targetId, state->targetName, options);
        co_await std::move(upload);
    } catch (const std::exception &e) {
        if (ctx->shell)
            ctx->shell->toast(QStringLiteral("Single-file import stopped: ") + printedError(e));
    }
}

} // namespace ostrel
