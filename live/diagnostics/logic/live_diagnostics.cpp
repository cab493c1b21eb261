/*
 * Runs three read-only live diagnostics for the shell's current workspace: live pull, pin photo
 * search and workspace reconciliation. Each run checks that the workspace has a live code and asks
 * its dialog where one is needed. It then reads the project id and takes a live-task lease, reads
 * Firestore, builds the report text with the diagnostics functions, releases the lease and shows
 * the report. All state sits in one shared LiveDiagnosticsContext, which each coroutine holds by
 * shared_ptr, so a suspended run keeps it alive. The shell pointer is checked again after every
 * await.
 */
#include "live/diagnostics/logic/live_diagnostics.h"

#include "common/error.h"
#include "live/client/firestore_client.h"
#include "live/diagnostics/logic/diagnostic_reports.h"
#include "live/sync/live_task_lease.h"
#include "net/http_client.h"

#include <stdexcept>
#include "workspace/logic/shell_state.h"

#include <QPointer>

namespace ostrel {

// Shared by every run. shell is a QPointer, so it turns null once the shell is destroyed.
// firestore is never null because the constructor refuses that case, but dialogs and refresh may
// be empty.
struct LiveDiagnosticsContext {
    QPointer<OstrelManagerShellState> shell;
    std::shared_ptr<FirestoreClient> firestore;
    std::shared_ptr<LiveDiagnosticDialogs> dialogs;
    std::function<QCoro::Task<>()> refresh;
};

namespace {

using Context = std::shared_ptr<LiveDiagnosticsContext>;
using diagnostics::DocumentListing;

// Page size handed to each Firestore listing request.
constexpr int kPageSize = 1000;
const QString kNotLinked = QStringLiteral("This workspace is not linked to a live Firestore workspace yet.");
const QString kNoProject = QStringLiteral("Firebase project ID is not configured.");

// The live code is the remote workspace id, trimmed and upper-cased, so " ab12 " becomes "AB12". A
// workspace with no remote id gives an empty code, which the runs treat as not linked.
QString liveCodeOf(const WorkspaceRecord &workspace)
{
    return workspace.remoteWorkspaceId().value_or(QString()).trimmed().toUpper();
}

// Does nothing when the shell is gone, so late failures after teardown are dropped silently.
void toast(const Context &ctx, const QString &message)
{
    if (ctx->shell)
        ctx->shell->toast(message);
}

// Trimmed so that a project id of only spaces comes back empty and counts as not configured.
QCoro::Task<QString> projectId(Context ctx)
{
    auto read = ctx->firestore->configuredFirebaseProjectId();
    const QString project = co_await std::move(read);
    co_return project.trimmed();
}

// Converts the client's listing into the report type: the documents read before any failed page,
// plus that page's error text.
QCoro::Task<DocumentListing> list(Context ctx, QString path, QString project)
{
    auto listing = ctx->firestore->firestoreListDocumentsUntilFailure(std::move(path), kPageSize, std::move(project));
    FirestoreClient::Listing result = co_await std::move(listing);
    co_return DocumentListing{std::move(result.documents), std::move(result.error)};
}

// A run's project id and its hold on the live-task state, or nothing after
// the toast that says why it cannot read (no project id, another live task).
struct Reading {
    QString project;
    LiveTaskLease lease;
};

// The project id is checked first, so a missing project is reported even while another live task
// is running. If the shell is gone, the run ends without a toast. The lease lives in the returned
// Reading, and each caller releases it explicitly once its report is built.
QCoro::Task<std::optional<Reading>> beginReading(Context ctx, QString progress)
{
    auto readProject = projectId(ctx);
    const QString project = co_await std::move(readProject);
    if (project.isEmpty()) {
        toast(ctx, kNoProject);
        co_return std::nullopt;
    }
    if (!ctx->shell)
        co_return std::nullopt;
    std::optional<LiveTaskLease> lease = LiveTaskLease::acquire(*ctx->shell, false, progress);
    if (!lease) {
        toast(ctx, liveTaskBusyMessage());
        co_return std::nullopt;
    }
    co_return Reading{project, std::move(*lease)};
}

struct LiveCollections {
    DocumentListing pins;
    DocumentListing files;
    DocumentListing vault;
};

// The pins (which must be read whole: a failed page fails the report), then
// the files and the photo vault (read as far as they go).
QCoro::Task<LiveCollections> listPinsFilesAndVault(Context ctx, QString project, QString code)
{
    // Each collection is listed in turn, one await after another, under the same workspace
    // document.
    const QString base = QStringLiteral("workspaces/") + code;
    LiveCollections out;
    auto pins = list(ctx, base + QStringLiteral("/pins"), project);
    out.pins = co_await std::move(pins);
    // A pins failure throws here, before the files and vault are listed. Failures in those two are
    // only carried in their error texts.
    if (!out.pins.error.isEmpty())
        throw Error(out.pins.error);
    auto files = list(ctx, base + QStringLiteral("/files"), project);
    out.files = co_await std::move(files);
    auto vault = list(ctx, base + QStringLiteral("/photo_vault"), project);
    out.vault = co_await std::move(vault);
    co_return out;
}

// --- Live pull ------------------------------------------------------------------

QCoro::Task<QString> livePullReport(Context ctx, QString project, QString code, WorkspaceRecord workspace)
{
    // Any exception from the read or the listing becomes the report text, so the caller always
    // gets a string to show.
    try {
        const QUrl url = FirestoreClient::documentUrl(project, QStringLiteral("workspaces/") + code);
        // The workspace document's HTTP status goes into the report whatever it is. A pins listing
        // failure is also passed on as text, not thrown.
        auto get = ctx->firestore->firebaseGet(url, std::chrono::seconds(12));
        const HttpResponse response = co_await std::move(get);
        auto pinsTask = list(ctx, QStringLiteral("workspaces/") + code + QStringLiteral("/pins"), project);
        DocumentListing pins = co_await std::move(pinsTask);
        diagnostics::LivePullInput input{project, code, response.status, std::move(pins), workspace};
        co_return diagnostics::livePullReport(input);
    } catch (const std::exception &e) {
        co_return QStringLiteral("Live pull diagnostic failed:\n") + diagnostics::failureText(e);
    }
}

// Flow: check the link, take the lease, build the report, release, show, then optionally refresh.
QCoro::Task<> runLivePull(Context ctx)
{
    if (!ctx->shell)
        co_return;
    const WorkspaceRecord workspace = ctx->shell->workspace();
    const QString code = liveCodeOf(workspace);
    if (code.isEmpty()) {
        toast(ctx, kNotLinked);
        co_return;
    }
    auto begin =
        beginReading(ctx, QStringLiteral("Running live pull diagnostic for ") + code + QStringLiteral("..."));
    std::optional<Reading> reading = co_await std::move(begin);
    if (!reading)
        co_return;
    const QString project = reading->project;
    LiveTaskLease &lease = reading->lease;
    auto build = livePullReport(ctx, project, code, workspace);
    const QString report = co_await std::move(build);
    // Released before the report dialog opens, so other live tasks can run while it stays open.
    lease.release();
    // The shell or dialogs may have disappeared during the read.
    if (!ctx->shell || !ctx->dialogs)
        co_return;
    auto show = ctx->dialogs->showLivePullReport(report);
    const bool rebuild = co_await std::move(show);
    // A rebuild request is honoured only when a refresh callback was supplied and the shell still
    // exists.
    if (rebuild && ctx->shell && ctx->refresh) {
        auto refresh = ctx->refresh();
        co_await std::move(refresh);
    }
}

// --- Pin photo ------------------------------------------------------------------

QCoro::Task<QString> pinPhotoReport(Context ctx, QString project, QString code, QString search,
                                    WorkspaceRecord workspace)
{
    // listPinsFilesAndVault throws on a failed pins page, and that failure is caught here.
    try {
        auto read = listPinsFilesAndVault(ctx, project, code);
        LiveCollections live = co_await std::move(read);
        diagnostics::PinPhotoInput input{code, search, std::move(live.pins), std::move(live.files),
                                         std::move(live.vault), workspace};
        co_return diagnostics::pinPhotoReport(input);
    } catch (const std::exception &e) {
        co_return QStringLiteral("Pin/photo diagnostic failed:\n") + diagnostics::failureText(e);
    }
}

// Like the live pull, but it first asks for a search text and shows the result without a follow-up
// action.
QCoro::Task<> runPinPhoto(Context ctx)
{
    if (!ctx->shell)
        co_return;
    const WorkspaceRecord workspace = ctx->shell->workspace();
    const QString code = liveCodeOf(workspace);
    if (code.isEmpty()) {
        toast(ctx, kNotLinked);
        co_return;
    }
    // Checked before asking. The context keeps dialogs set afterwards, so the later show call
    // needs no second check.
    if (!ctx->dialogs)
        co_return;
    auto ask = ctx->dialogs->askPinSearch();
    const std::optional<QString> answer = co_await std::move(ask);
    // A cancelled or blank search ends the run quietly, before any lease is taken.
    if (!answer || answer->trimmed().isEmpty() || !ctx->shell)
        co_return;
    const QString search = answer->trimmed();
    auto begin = beginReading(ctx, QStringLiteral("Searching Firestore for ") + search + QStringLiteral("..."));
    std::optional<Reading> reading = co_await std::move(begin);
    if (!reading)
        co_return;
    const QString project = reading->project;
    LiveTaskLease &lease = reading->lease;
    // The workspace as it is now: the search dialog may have been open a while.
    auto build = pinPhotoReport(ctx, project, code, search, ctx->shell->workspace());
    const QString report = co_await std::move(build);
    lease.release();
    if (!ctx->shell)
        co_return;
    auto show = ctx->dialogs->showPinPhotoReport(report);
    co_await std::move(show);
}

// --- Reconciliation -------------------------------------------------------------

QCoro::Task<QString> reconciliationReport(Context ctx, QString project, WorkspaceRecord live, QString liveId,
                                          WorkspaceRecord source)
{
    try {
        auto read = listPinsFilesAndVault(ctx, project, liveId);
        LiveCollections collections = co_await std::move(read);
        diagnostics::ReconciliationInput input{live, liveId, source, std::move(collections.pins),
                                               std::move(collections.files), std::move(collections.vault)};
        co_return diagnostics::reconciliationReport(input);
    } catch (const std::exception &e) {
        // Without a recorded stack, the failure's text stands in for it.
        co_return QStringLiteral("Workspace reconciliation V2 failed:\n") + diagnostics::failureText(e)
            + QStringLiteral("\n\n(no stack trace recorded)");
    }
}

// Compares the live workspace with a user-chosen local or imported one.
QCoro::Task<> runReconciliation(Context ctx)
{
    if (!ctx->shell)
        co_return;
    const WorkspaceRecord live = ctx->shell->workspace();
    const QString liveId = liveCodeOf(live);
    if (liveId.isEmpty()) {
        toast(ctx, QStringLiteral("Select a live Firestore workspace before running reconciliation."));
        co_return;
    }
    // Sources exclude the live workspace itself. An empty list means there is nothing to compare,
    // so the run ends with a toast.
    const QList<WorkspaceRecord> sources = diagnostics::reconciliationSources(ctx->shell->workspaces(), live);
    if (sources.isEmpty()) {
        toast(ctx, QStringLiteral("No separate local/imported workspace is available for comparison."));
        co_return;
    }
    if (!ctx->dialogs)
        co_return;
    auto choose = ctx->dialogs->chooseReconciliationSource(
        ReconciliationChoice{live.name(), liveId, sources, diagnostics::preselectedSource(sources, live)});
    const std::optional<QString> chosen = co_await std::move(choose);
    if (!chosen || !ctx->shell)
        co_return;
    // The returned id is matched back to a source. If ids repeat, the last match wins, and an
    // unknown id ends the run silently.
    std::optional<WorkspaceRecord> source;
    for (const WorkspaceRecord &s : sources)
        if (s.id() == *chosen)
            source = s;
    if (!source)
        co_return;
    auto begin = beginReading(ctx, QStringLiteral("Reconciling ") + source->name() + QStringLiteral(" with live ")
                                       + liveId + QStringLiteral(" and photo vault..."));
    std::optional<Reading> reading = co_await std::move(begin);
    if (!reading)
        co_return;
    const QString project = reading->project;
    LiveTaskLease &lease = reading->lease;
    // Uses the live record captured at the start of the run, not the shell's current one.
    auto build = reconciliationReport(ctx, project, live, liveId, *source);
    const QString report = co_await std::move(build);
    lease.release();
    if (!ctx->shell)
        co_return;
    auto show = ctx->dialogs->showReconciliationReport(report);
    co_await std::move(show);
}

} // namespace

// Parented to the shell, so the shell's QObject tree owns and deletes it. Runs still in flight
// keep the context through their own shared_ptr.
LiveDiagnostics::LiveDiagnostics(OstrelManagerShellState &shell, LiveDiagnosticsDependencies dependencies)
    : QObject(&shell), m_context(std::make_shared<LiveDiagnosticsContext>())
{
    // Throws before any context field is set. Dialogs and refresh are optional.
    if (!dependencies.firestore)
        throw std::invalid_argument("LiveDiagnostics needs the live database gateway");
    m_context->shell = &shell;
    m_context->firestore = std::move(dependencies.firestore);
    m_context->dialogs = std::move(dependencies.dialogs);
    m_context->refresh = std::move(dependencies.refresh);
}

LiveDiagnostics::~LiveDiagnostics() = default;

// Each call passes the shared context by value, so the returned task owns its own reference.
QCoro::Task<> LiveDiagnostics::showLivePullDiagnostic() { return runLivePull(m_context); }
QCoro::Task<> LiveDiagnostics::showPinPhotoDiagnostic() { return runPinPhoto(m_context); }
QCoro::Task<> LiveDiagnostics::showWorkspaceReconciliation() { return runReconciliation(m_context); }

} // namespace ostrel
