#include "reporting/logic/report_generation.h"

#include "common/atomic_file.h"
#include "common/error.h"
#include "reporting/logic/operations_pdf.h"
#include "reporting/logic/report_errors.h"

#include <QCoreApplication>

namespace ostrel {

namespace {

// Progress texts from the worker reach the task (and through it a living
// owner) on the UI thread.
std::function<void(const QString &)> progressOf(const TaskControl &control)
{
    return [control](const QString &text) { control.progress(text); };
}

// Written beside the target and renamed into place, so a failure leaves no
// partial report for the drawer to list; nothing once the task is cancelled.
void writeReport(const TaskControl &control, const QString &path, const QByteArray &bytes)
{
    control.checkCancelled();
    if (const std::optional<QString> error = writeFileAtomically(path, bytes))
        throw Error(QStringLiteral("The report could not be written: ") + *error);
}

QCoro::Task<std::optional<ReportMapImage>> captureSnapshot(const ReportMapCapture &capture)
{
    if (!capture)
        co_return std::nullopt;
    QCoro::Task<std::optional<ReportMapImage>> capturing = capture();
    std::optional<ReportMapImage> image = co_await std::move(capturing);
    co_return image;
}

QCoro::Task<QString> assetReportSteps(AssetReportJob job, TaskControl control)
{
    control.progress(QStringLiteral("Preparing report data\u2026"));
    std::vector<Json> additional;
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

    AssetAssessmentPdfInput input;
    input.workspace = job.workspace;
    input.mainAssets = job.scopedAssets;
    input.additionalAssets = std::move(additional);
    input.mapSnapshot = std::move(snapshot);
    input.selectedFiles = job.selectedFiles;
    input.photoSource = job.photoSource;
    input.cancelled = control.cancelFlag();
    QCoro::Task<QByteArray> building =
        AssetAssessmentPdf::buildInBackground(std::move(input), QCoreApplication::instance(), progressOf(control));
    const QByteArray bytes = co_await std::move(building);
    writeReport(control, job.path, bytes);
    co_return job.path;
}

QCoro::Task<QString> operationsReportSteps(OperationsReportJob job, TaskControl control)
{
    control.progress(QStringLiteral("Capturing the current Manager map\u2026"));
    QCoro::Task<std::optional<ReportMapImage>> capturing = captureSnapshot(job.captureMap);
    std::optional<ReportMapImage> snapshot = co_await std::move(capturing);
    control.checkCancelled();

    OperationsPdfInput input;
    input.workspace = job.workspace;
    input.records = job.records;
    input.mapSnapshot = std::move(snapshot);
    input.periodLabel = job.periodLabel;
    input.selectedFiles = job.selectedFiles;
    input.photoSource = job.photoSource;
    input.cancelled = control.cancelFlag();
    QCoro::Task<QByteArray> building =
        OperationsPdf::buildInBackground(std::move(input), QCoreApplication::instance(), progressOf(control));
    const QByteArray bytes = co_await std::move(building);
    writeReport(control, job.path, bytes);
    co_return job.path;
}

// The pages show "Bad state: ..." and the like; the runner hands the
// failure's own text on, so the text is settled here.
template<typename Steps, typename Job>
QCoro::Task<QString> withReportFailureText(Steps steps, Job job, TaskControl control)
{
    try {
        QCoro::Task<QString> running = steps(std::move(job), control);
        QString path = co_await std::move(running);
        co_return path;
    } catch (const TaskCancelled &) {
        throw;
    } catch (const std::exception &e) {
        throw Error(reportFailureText(e));
    }
}

} // namespace

QCoro::Task<QString> generateAssetReport(AssetReportJob job, TaskControl control)
{
    return withReportFailureText(assetReportSteps, std::move(job), std::move(control));
}

QCoro::Task<QString> generateOperationsReport(OperationsReportJob job, TaskControl control)
{
    return withReportFailureText(operationsReportSteps, std::move(job), std::move(control));
}

} // namespace ostrel
