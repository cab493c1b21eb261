#pragma once
// The asset assessment report as one PDF document: a dashboard page, the
// overview, the spatial overview, the analysis, the attention register and
// one card per record with its photographs. The build is all-or-nothing:
// records, their count and every photograph reference are checked before
// any page is laid out, and every photograph must load before the document
// is given; the first problem stops it with a ReportStateError naming the
// cause. Photographs are decoded on every core while the pages are painted
// and embedded at the loader's size, so they can be zoomed into.
#include "common/json.h"
#include "reporting/logic/asset_report_record.h"
#include "reporting/logic/asset_report_stats.h"
#include "reporting/logic/report_map_view.h"
#include "reporting/logic/report_photo_fetch.h"
#include "reporting/logic/report_photos.h"
#include "workspace/logic/workspace_model.h"

#include <QByteArray>
#include <QIODevice>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

class AtomicFileWriter;

struct AssetAssessmentPdfInput
{
    WorkspaceRecord workspace;
    QList<WorkspaceAsset> mainAssets;
    std::vector<Json> additionalAssets;
    std::optional<ReportMapImage> mapSnapshot;
    QStringList selectedFiles;             // empty: "Entire workspace"
    ReportPhotoSource photoSource;         // optional
    // Photographs fetched before the build; taken as they are (optional).
    std::shared_ptr<const FetchedReportPhotos> fetchedPhotos;
    // Set when the report was cancelled: the build stops at its next step.
    std::shared_ptr<const std::atomic_bool> cancelled;
};

class AssetAssessmentPdf
{
public:
    using Progress = std::function<void(const QString &)>;

    // Builds the document on the calling thread; throws ReportStateError.
    static QByteArray build(const AssetAssessmentPdfInput &input, const Progress &progress = {});
    // The same on a worker thread; progress texts arrive on the calling
    // (UI) thread while `context` lives.
    // The same written to `out` a piece at a time, never held whole.
    static void buildInto(const AssetAssessmentPdfInput &input, QIODevice &out, const Progress &progress = {});
    // Writes the document into `file` (opened) on a worker thread and
    // flushes it to the disk; the caller puts it in place, or drops it.
    // Progress texts arrive on the calling (UI) thread while `context` lives.
    static QCoro::Task<> buildInBackground(AssetAssessmentPdfInput input, std::shared_ptr<AtomicFileWriter> file,
                                           QObject *context, Progress progress = {});

    // The records of the report in order: each pin followed by its
    // additional assets sorted by name, then id. Throws ReportStateError.
    static QList<AssetReportRecord> buildRecords(const QList<WorkspaceAsset> &mainAssets,
                                                 const std::vector<Json> &additionalAssets);
    // The distinct references of the records in order, checked: blank or
    // nameless references and two references with one file name stop it.
    static QStringList photoList(const QList<AssetReportRecord> &records);
    // The lower-case file name under which a photograph is matched.
    static QString photoKey(const QString &reference);

    // A photograph upright (EXIF orientation applied), at most 1000 pixels
    // on its longer side (decoded at that size), transparency on white, as
    // JPEG quality 58; nothing when no source has it, its bytes are not an
    // image or decoding it would take more memory than a report allows.
    static std::optional<QByteArray> loadAndOptimiseImage(const QString &reference,
                                                          const ReportPhotoSource &source = {});

    static QString friendlyColour(const QString &colour);
    static QString cleanAssetNarrative(const QString &note);
    // The shown assessment note: cleaned, empty specification lines removed
    // and "nozzles" called "Specifications".
    static QString assessmentNoteText(const QString &note);
    static QString mapLink(double latitude, double longitude);
    static QString scopeLabel(const QStringList &selectedFiles);
};

} // namespace ostrel
