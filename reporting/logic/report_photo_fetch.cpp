/*
 * Fetches the photographs the report cannot read itself and keeps each one as a prepared JPEG.
 * fetchReportPhotos trims the references, drops duplicates, and starts up to four fetchLane
 * coroutines that share one FetchRun. Each lane claims the next reference, awaits its fetch,
 * prepares the bytes on the worker pool, and records the result in the shared FetchedReportPhotos.
 * That store holds JPEGs in memory up to 16 MB in total and appends the rest to a temporary spill
 * file; one mutex guards its entries and the spill file's position.
 */
#include "reporting/logic/report_photo_fetch.h"

#include "common/worker_pool.h"
#include "reporting/logic/report_photos.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <vector>

namespace ostrel {

namespace {

// Fetches waiting on the network at once: enough to hide a slow answer,
// few enough to leave the connections to the rest of the program.
constexpr int kFetchLanes = 4;
// Prepared JPEGs kept in memory before they go to the spill file.
constexpr qint64 kHeldBytes = 16 << 20;

struct FetchRun
{
    QStringList references;
    ReportPhotoFetch fetch;
    std::shared_ptr<const std::atomic_bool> cancelled;
    std::function<void(const QString &)> progress;
    std::shared_ptr<FetchedReportPhotos> fetched;
    qsizetype next = 0;
    qsizetype done = 0;

    bool isCancelled() const { return cancelled && cancelled->load(); }
};

QCoro::Task<> fetchLane(std::shared_ptr<FetchRun> run)
{
    // A lane claims its index before its first co_await, so no two lanes fetch the same reference.
    // The loop ends when every reference is claimed or the run is cancelled.
    while (!run->isCancelled() && run->next < run->references.size()) {
        const QString reference = run->references.at(run->next++);
        QCoro::Task<std::optional<QByteArray>> fetching = run->fetch(reference);
        std::optional<QByteArray> bytes = co_await std::move(fetching);
        std::optional<QByteArray> jpeg;
        // Missing or empty bytes, or a cancellation during the fetch, skip preparation. The
        // reference is still added as not loaded, so contains() counts it as fetched.
        if (bytes && !bytes->isEmpty() && !run->isCancelled()) {
            QFuture<std::optional<QByteArray>> preparing =
                QtConcurrent::run(workerPool(), [raw = std::move(*bytes)]() { return optimiseReportPhoto(raw); });
            jpeg = co_await preparing;
        }
        run->fetched->add(reference, std::move(jpeg));
        ++run->done;
        if (run->progress)
            run->progress(QStringLiteral("Fetching photographs %1/%2\u2026").arg(run->done).arg(run->references.size()));
    }
}

} // namespace

// A data address is read from the reference itself. A local path also needs a file that exists
// now.
bool reportReadsPhotoItself(const QString &reference)
{
    const QString r = reference.trimmed();
    if (r.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return true;
    return isLocalImportPhotoPath(r) && QFileInfo(r).isFile();
}

FetchedReportPhotos::FetchedReportPhotos() = default;
FetchedReportPhotos::~FetchedReportPhotos() = default;

bool FetchedReportPhotos::contains(const QString &reference) const
{
    QMutexLocker lock(&m_mutex);
    return m_entries.contains(reference.trimmed());
}

std::optional<QByteArray> FetchedReportPhotos::jpeg(const QString &reference) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_entries.constFind(reference.trimmed());
    if (it == m_entries.constEnd() || !it->loaded)
        return std::nullopt;
    // A negative offset marks a JPEG kept in memory.
    if (it->offset < 0)
        return it->held;
    // Seek and read use the file's single position, so they stay under the lock. A short read
    // yields nothing rather than a partial JPEG.
    if (!m_spill || !m_spill->seek(it->offset))
        return std::nullopt;
    QByteArray bytes = m_spill->read(it->length);
    if (bytes.size() != it->length)
        return std::nullopt;
    return bytes;
}

qsizetype FetchedReportPhotos::size() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries.size();
}

void FetchedReportPhotos::add(const QString &reference, std::optional<QByteArray> jpeg)
{
    QMutexLocker lock(&m_mutex);
    Entry entry;
    if (jpeg && !jpeg->isEmpty()) {
        entry.loaded = true;
        // With 15 MB held, a 2 MB JPEG goes to the spill file, but a later 0.5 MB one still fits
        // in memory.
        if (m_heldBytes + jpeg->size() <= kHeldBytes) {
            m_heldBytes += jpeg->size();
            entry.held = std::move(*jpeg);
        } else {
            if (!m_spill) {
                m_spill = std::make_unique<QTemporaryFile>();
                if (!m_spill->open())
                    m_spill.reset();
            }
            // Without a spill file it is kept in memory rather than lost.
            const qint64 end = m_spill ? m_spill->size() : -1;
            if (m_spill && m_spill->seek(end) && m_spill->write(*jpeg) == jpeg->size()) {
                entry.offset = end;
                entry.length = jpeg->size();
            } else {
                entry.held = std::move(*jpeg);
            }
        }
    }
    // An entry for the same trimmed reference is replaced.
    m_entries.insert(reference.trimmed(), std::move(entry));
}

QCoro::Task<std::shared_ptr<const FetchedReportPhotos>> fetchReportPhotos(
    QStringList references, ReportPhotoFetch fetch, std::shared_ptr<const std::atomic_bool> cancelled,
    std::function<void(const QString &)> progress)
{
    auto run = std::make_shared<FetchRun>();
    run->fetched = std::make_shared<FetchedReportPhotos>();
    // Without a fetch function no reference is kept, so no lane starts and the result is empty.
    if (fetch) {
        QSet<QString> seen;
        for (const QString &raw : references) {
            const QString r = raw.trimmed();
            if (!r.isEmpty() && !seen.contains(r) && !reportReadsPhotoItself(r)) {
                seen.insert(r);
                run->references << r;
            }
        }
    }
    run->fetch = std::move(fetch);
    run->cancelled = std::move(cancelled);
    run->progress = std::move(progress);
    std::vector<QCoro::Task<>> lanes;
    // The number of lanes is the smaller of four and the number of references: two references get
    // two lanes.
    for (int i = 0; i < kFetchLanes && i < run->references.size(); ++i)
        lanes.push_back(fetchLane(run));
    // A QCoro task starts running as soon as it is created, so awaiting the lanes in turn just
    // waits until all of them have ended.
    for (QCoro::Task<> &lane : lanes)
        co_await lane;
    std::shared_ptr<const FetchedReportPhotos> fetched = run->fetched;
    co_return fetched;
}

} // namespace ostrel
