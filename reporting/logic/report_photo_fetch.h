#pragma once
// Photographs the report cannot read itself (photo-vault records, files
// found among the recent imports, storage and web addresses) are fetched
// before the document is built, on the UI thread where the network clients
// and the local lookup live, a few at a time. Only their decoding runs on
// the worker pool, so no job of the pool ever waits for the UI thread.
#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

// The bytes of one reference, fetched on the UI thread; nothing when no
// source has them. Never fails.
using ReportPhotoFetch = std::function<QCoro::Task<std::optional<QByteArray>>(QString reference)>;

// Whether the report reads `reference` itself: a data address, or a photo
// file a local import wrote (an absolute path to an image file). A relative
// path never is: it would be read from whatever folder the program was
// started in.
bool reportReadsPhotoItself(const QString &reference);

// Fetched photographs, each already prepared as the JPEG the document takes
// (or known as not loaded). Filled on the UI thread, then read from the
// document's worker threads. Beyond a few megabytes the JPEGs wait in a
// temporary file, so many photographs cost no more memory than a few.
class FetchedReportPhotos
{
public:
    FetchedReportPhotos();
    ~FetchedReportPhotos();
    FetchedReportPhotos(const FetchedReportPhotos &) = delete;
    FetchedReportPhotos &operator=(const FetchedReportPhotos &) = delete;

    // Whether `reference` was fetched, loaded or not.
    bool contains(const QString &reference) const;
    // Its JPEG; nothing when it could not be loaded or was never fetched.
    std::optional<QByteArray> jpeg(const QString &reference) const;
    qsizetype size() const;

    void add(const QString &reference, std::optional<QByteArray> jpeg);

private:
    struct Entry
    {
        bool loaded = false;
        QByteArray held;     // in memory
        qint64 offset = -1;  // else in the spill file
        qint64 length = 0;
    };
    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
    qint64 m_heldBytes = 0;
    mutable std::unique_ptr<QTemporaryFile> m_spill;
};

// Fetches each of `references` the report does not read itself with
// `fetch`, a few at once, and prepares what arrives on the worker pool.
// Stops fetching once `cancelled` is set (may be null); `progress` (may be
// empty) hears how far it got. Runs on the UI thread.
QCoro::Task<std::shared_ptr<const FetchedReportPhotos>> fetchReportPhotos(
    QStringList references, ReportPhotoFetch fetch, std::shared_ptr<const std::atomic_bool> cancelled,
    std::function<void(const QString &)> progress);

} // namespace ostrel
