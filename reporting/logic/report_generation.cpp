/*
 * Runs report generation as coroutines on the UI thread and hands the slow parts to the worker
 * pool. Each public entry wraps a steps coroutine that gathers inputs (extra assets for the asset
 * report, a map snapshot, fetched photographs), checks for a cancel after each await, builds the
 * PDF into an atomic writer, and commits it only at the very end. A TaskCancelled passes through
 * unchanged; every other failure is rethrown as an Error carrying the text the report pages show.
 */
#include "reporting/logic/report_generation.h"

#include "common/atomic_file.h"
#include "common/error.h"
#include "reporting/logic/operations_pdf.h"
#include "reporting/logic/report_errors.h"

#include "common/worker_pool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

// Progress texts from the worker reach the task (and through it a living
// owner) on the UI thread.
std::function<void(const QString &)> progressOf(const TaskControl &control)
{
    // The control is copied into the callback, so the callback does not refer to the caller's
    // variable.
    return [control](const QString &text) { control.progress(text); };
}

// The report is written beside its target and renamed into place only
// once it is whole and the task still stands, so a failure or a cancel
// leaves no partial report for the drawer to list.
std::shared_ptr<AtomicFileWriter> openReportFile(const QString &path)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw Error(QStringLiteral("The report could not be written: Could not create folder ") +
                    info.absolutePath());
    removeStaleAtomicTemporaries(path);
    auto file = std::make_shared<AtomicFileWriter>(path);
    // open gives an error text or nothing; an error stops the report before any building starts.
    if (const std::optional<QString> error = file->open())
        throw Error(QStringLiteral("The report could not be written: ") + *error);
    return file;
}

void putReportInPlace(const TaskControl &control, AtomicFileWriter &file)
{
    // A cancel noticed after the build still stops before the commit, so no report appears.
    control.checkCancelled();
    if (const std::optional<QString> error = file.commit())
        throw Error(QStringLiteral("The report could not be written: ") + *error);
}

QCoro::Task<std::optional<ReportMapImage>> captureSnapshot(const ReportMapCapture &capture)
{
    // An empty callable means no map, and the report is then built without a snapshot.
    if (!capture)
        co_return std::nullopt;
    QCoro::Task<std::optional<ReportMapImage>> capturing = capture();
    std::optional<ReportMapImage> image = co_await std::move(capturing);
    co_return image;
}

// Photographs the report cannot read itself are fetched here, on the UI
// thread, before the document is built on the pool.
QCoro::Task<std::shared_ptr<const FetchedReportPhotos>> fetchPhotos(QStringList references, ReportPhotoFetch fetch,
                                                                    TaskControl control)
{
    QCoro::Task<std::shared_ptr<const FetchedReportPhotos>> fetching =
        fetchReportPhotos(std::move(references), std::move(fetch), control.cancelFlag(), progressOf(control));
    std::shared_ptr<const FetchedReportPhotos> fetched = co_await std::move(fetching);
    // Fetching can finish after a cancel; checking here stops the work before the document is
    // built.
    control.checkCancelled();
    co_return fetched;
}

// The asset report's photographs, listed off the UI thread; none when the
// list is refused (the build then stops with the reason).
QCoro::Task<QStringList> assetPhotoReferences(QList<WorkspaceAsset> assets, std::vector<Json> additional)
{
    // The lambda captures both lists by value, so the worker reads its own copies.
    QFuture<QStringList> listing = QtConcurrent::run(workerPool(), [assets, additional]() {
        try {
            return AssetAssessmentPdf::photoList(AssetAssessmentPdf::buildRecords(assets, additional));
        } catch (const std::exception &) {
            return QStringList();
        }
    });
    QStringList references = co_await listing;
    co_return references;
}

QCoro::Task<QString> assetReportSteps(AssetReportJob job, TaskControl control)
{
    control.progress(QStringLiteral("Preparing report data\u2026"));
    std::vector<Json> additional;
    // The loader is optional; without one the report has no additional assets.
    if (job.loadAdditionalAssets) {
        QCoro::Task<std::vector<Json>> loading =
            job.loadAdditionalAssets(job.workspace, job.scopedAssets, progressOf(control));
        additional = co_await std::move(loading);
    }
    control.checkCancelled();
    control.progress(QStringLiteral("Capturing the Manager map for the report\u2026"));
    QCoro::Task<std::optional<ReportMapImage>> capturing = captureSnapshot(job.captureMap);
    std::optional<ReportMapImage> snapshot = co_await std::move(capturing);
    control.checkCancelled();

    std::shared_ptr<const FetchedReportPhotos> fetched;
    if (job.fetchPhoto) {
        QCoro::Task<QStringList> listing = assetPhotoReferences(job.scopedAssets, additional);
        QStringList references = co_await std::move(listing);
        control.checkCancelled();
        QCoro::Task<std::shared_ptr<const FetchedReportPhotos>> fetching =
            fetchPhotos(std::move(references), job.fetchPhoto, control);
        fetched = co_await std::move(fetching);
    }

    AssetAssessmentPdfInput input;
    input.workspace = job.workspace;
    input.mainAssets = job.scopedAssets;
    input.additionalAssets = std::move(additional);
    input.mapSnapshot = std::move(snapshot);
    input.selectedFiles = job.selectedFiles;
    input.fetchedPhotos = std::move(fetched);
    input.cancelled = control.cancelFlag();
    // The file is opened only after every await, so a cancel or failure while gathering inputs
    // opens no writer.
    const std::shared_ptr<AtomicFileWriter> file = openReportFile(job.path);
    QCoro::Task<> building =
        AssetAssessmentPdf::buildInBackground(std::move(input), file, QCoreApplication::instance(), progressOf(control));
    co_await std::move(building);
    putReportInPlace(control, *file);
    co_return job.path;
}

QCoro::Task<GeneratedReport> operationsReportSteps(OperationsReportJob job, TaskControl control)
{
    control.progress(QStringLiteral("Capturing the current Manager map\u2026"));
    QCoro::Task<std::optional<ReportMapImage>> capturing = captureSnapshot(job.captureMap);
    std::optional<ReportMapImage> snapshot = co_await std::move(capturing);
    control.checkCancelled();

    std::shared_ptr<const FetchedReportPhotos> fetched;
    if (job.fetchPhoto) {
        QCoro::Task<std::shared_ptr<const FetchedReportPhotos>> fetching =
            fetchPhotos(OperationsPdf::photoList(job.records), job.fetchPhoto, control);
        fetched = co_await std::move(fetching);
    }

    OperationsPdfInput input;
    input.workspace = job.workspace;
    input.records = job.records;
    input.mapSnapshot = std::move(snapshot);
    input.periodLabel = job.periodLabel;
    input.selectedFiles = job.selectedFiles;
    input.fetchedPhotos = std::move(fetched);
    input.cancelled = control.cancelFlag();
    // The counter is shared with the builder through the shared pointer and read only after the
    // build and commit. A value of 3 makes reportPhotosLeftOutNote say "3 photographs could not be
    // loaded…".
    auto leftOut = std::make_shared<std::atomic_int>(0);
    input.photosLeftOut = leftOut;
    const std::shared_ptr<AtomicFileWriter> file = openReportFile(job.path);
    QCoro::Task<> building =
        OperationsPdf::buildInBackground(std::move(input), file, QCoreApplication::instance(), progressOf(control));
    co_await std::move(building);
    putReportInPlace(control, *file);
    co_return GeneratedReport{job.path, leftOut->load()};
}

// The pages show "Bad state: ..." and the like; the runner hands the
// failure's own text on, so the text is settled here.
template<typename Result, typename Steps, typename Job>
QCoro::Task<Result> withReportFailureText(Steps steps, Job job, TaskControl control)
{
    // TaskCancelled is caught first so that a cancel is never turned into an error text. A
    // ReportFormatError("x") becomes Error("FormatException: x").
    try {
        QCoro::Task<Result> running = steps(std::move(job), control);
        Result written = co_await std::move(running);
        co_return written;
    } catch (const TaskCancelled &) {
        throw;
    } catch (const std::exception &e) {
        throw Error(reportFailureText(e));
    }
}

} // namespace

QString reportPhotosLeftOutNote(int photosLeftOut)
{
    // Zero or a negative count gives an empty text, which callers can take as "no note".
    if (photosLeftOut <= 0)
        return {};
    return photosLeftOut == 1
               ? QStringLiteral("1 photograph could not be loaded and was left out; its record names it.")
               : QStringLiteral("%1 photographs could not be loaded and were left out; their records name them.")
                     .arg(photosLeftOut);
}

QCoro::Task<QString> generateAssetReport(AssetReportJob job, TaskControl control)
{
    // The job and control are moved into the wrapper's coroutine frame, which then owns them for
    // the whole run.
    return withReportFailureText<QString>(assetReportSteps, std::move(job), std::move(control));
}

QCoro::Task<GeneratedReport> generateOperationsReport(OperationsReportJob job, TaskControl control)
{
    return withReportFailureText<GeneratedReport>(operationsReportSteps, std::move(job), std::move(control));
}

} // namespace ostrel
