#pragma once
// The operations report as one PDF document: a dashboard page, the
// overview with its scope and spatial context, the analysis, the register
// of outstanding work and one card per record with its notes, history and
// photographs, closed by a summary. Photographs are loaded once each, on
// every core, before the layout starts. A photograph is matched by its exact
// trimmed reference, so two photographs that share a file name stay apart;
// one that cannot be loaded is left out and named in its record's card,
// and the report is still written.
#include "reporting/logic/asset_assessment_pdf.h"
#include "reporting/logic/operations_report_record.h"
#include "reporting/logic/operations_report_stats.h"
#include "workspace/logic/workspace_model.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class AtomicFileWriter;

struct OperationsPdfInput
{
    WorkspaceRecord workspace;
    QList<OperationsReportRecord> records; // in the page's order
    std::optional<ReportMapImage> mapSnapshot;
    QString periodLabel;
    QStringList selectedFiles;             // sorted; empty: "Entire workspace"
    ReportPhotoSource photoSource;         // optional
    // Photographs fetched before the build; taken as they are (optional).
    std::shared_ptr<const FetchedReportPhotos> fetchedPhotos;
    // Set when the report was cancelled: the build stops at its next step.
    std::shared_ptr<const std::atomic_bool> cancelled;
    // When set, told how many distinct photographs were left out.
    std::shared_ptr<std::atomic_int> photosLeftOut;
};

class OperationsPdf
{
public:
    using Progress = std::function<void(const QString &)>;

    // Builds the document on the calling thread. Throws ReportStateError
    // when the map snapshot is not an image or the writer fails.
    static QByteArray build(const OperationsPdfInput &input, const Progress &progress = {});
    // The same on a worker thread; progress texts arrive on the calling
    // (UI) thread while `context` lives.
    // The same written to `out` a piece at a time, never held whole.
    static void buildInto(const OperationsPdfInput &input, QIODevice &out, const Progress &progress = {});
    // Writes the document into `file` (opened) on a worker thread and
    // flushes it to the disk; the caller puts it in place, or drops it.
    // Progress texts arrive on the calling (UI) thread while `context` lives.
    static QCoro::Task<> buildInBackground(OperationsPdfInput input, std::shared_ptr<AtomicFileWriter> file,
                                           QObject *context, Progress progress = {});

    // The key a photograph is loaded and matched under: its trimmed
    // reference, letter case kept.
    static QString photoKey(const QString &reference);
    // Every distinct, non-blank reference of the records in order: each
    // record's operational photographs, then its image attachments.
    static QStringList photoList(const QList<OperationsReportRecord> &records);

    // "2026-03-07 09:05" in local time; "Not recorded" without a time.
    static QString formatDateTime(const std::optional<IsoTime> &time);
    static QString scopeText(const QStringList &selectedFiles);

    // The facts a record card shows, label and value, in order; facts
    // whose value is empty or "Not recorded" are left out.
    static QList<QPair<QString, QString>> cardFacts(const OperationsReportRecord &record);
    // The history lines of a card (the heading not included), the legacy
    // edit note last.
    static QStringList historyLines(const OperationsReportRecord &record);
    // Open and In Progress records for the register: In Progress first,
    // each group by lower-case title.
    static QList<OperationsReportRecord> outstandingOrder(const QList<OperationsReportRecord> &outstanding);
};

} // namespace ostrel
