/*
 * Fetches a report photo's bytes by trying the photo vault, then a local file, then each network
 * candidate in order, stopping at the first that gives non-empty bytes.
 * workerThreadReportPhotoSource wraps that coroutine in a blocking function for worker threads. It
 * queues the fetch to the application's thread and waits on a promise for at most the timeout.
 */
#include "photos/logic/report_photo_source.h"

#include "common/preferences.h"
#include "net/http_client.h"
#include "photos/logic/local_photo_lookup.h"
#include "photos/logic/photo_download.h"
#include "photos/logic/photo_references.h"
#include "photos/logic/photo_vault_reader.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <future>
#include <memory>

namespace ostrel {

namespace {

std::optional<QByteArray> dataUriBytes(const QString &uri)
{
    const qsizetype comma = uri.indexOf(QLatin1Char(','));
    // "data:" is matched with case, and the part before the comma must end in ";base64". Example:
    // "data:image/png;base64,QUJD" gives "ABC". An empty decode gives nothing.
    if (!uri.startsWith(QLatin1String("data:")) || comma < 0 || !uri.left(comma).endsWith(QLatin1String(";base64")))
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(uri.mid(comma + 1).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

std::optional<QByteArray> fileBytes(const QString &path)
{
    QFile f(path);
    // A file that can't be opened or is empty counts as not found, so the next source is tried.
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = f.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

using Promise = std::promise<std::optional<QByteArray>>;

QCoro::Task<> fulfil(std::shared_ptr<Promise> promise, QString reference, ReportPhotoClients clients)
{
    auto fetch = fetchReportPhoto(std::move(reference), clients);
    std::optional<QByteArray> bytes = co_await std::move(fetch);
    // Runs on the application thread. If the task ends without reaching this line, the worker's
    // future reports a broken promise instead.
    promise->set_value(std::move(bytes));
}

} // namespace

QCoro::Task<std::optional<QByteArray>> fetchReportPhoto(QString reference, ReportPhotoClients clients)
{
    // The reader uses the built-in project id. A vault failure, or a URI that isn't valid base64
    // data, falls through to the local file.
    PhotoVaultReader vault(clients.gateway);
    auto read = vault.readVaultPhotoDataUri(reference);
    const std::optional<QString> uri = co_await std::move(read);
    if (uri) {
        if (std::optional<QByteArray> bytes = dataUriBytes(*uri))
            co_return bytes;
    }
    LocalPhotoFinder finder(clients.store);
    auto find = finder.findOstrelPhotoFile(reference);
    const std::optional<QString> file = co_await std::move(find);
    if (file) {
        if (std::optional<QByteArray> bytes = fileBytes(*file))
            co_return bytes;
    }
    HttpPhotoDownloader downloader(clients.http, clients.auth);
    // The storage configuration is read afresh on each fetch, and the candidates are awaited one
    // at a time.
    for (const PhotoCandidate &candidate : ostrelDisplayPhotoCandidates(reference)) {
        auto download = downloader.download(candidate);
        std::optional<QByteArray> bytes = co_await std::move(download);
        // An empty body is treated like a failed download.
        if (bytes && !bytes->isEmpty())
            co_return bytes;
    }
    co_return std::nullopt;
}

std::function<std::optional<QByteArray>(const QString &)> workerThreadReportPhotoSource(ReportPhotoClients clients,
                                                                                       std::chrono::milliseconds timeout)
{
    return [timeout, clients](const QString &reference) -> std::optional<QByteArray> {
        QCoreApplication *app = QCoreApplication::instance();
        // Blocking on the application's own thread would wait for a fetch queued to that same
        // thread, which could then never run, so nothing is returned instead.
        if (!app || QThread::currentThread() == app->thread())
            return std::nullopt;
        auto promise = std::make_shared<Promise>();
        std::future<std::optional<QByteArray>> result = promise->get_future();
        // The lambda holds its own copies of the promise, reference and clients, and runs the
        // fetch on the application object's thread.
        QMetaObject::invokeMethod(app, [promise, reference, clients] { fulfil(promise, reference, clients); },
                                  Qt::QueuedConnection);
        // On timeout the queued fetch is not cancelled; it later sets a promise whose future is
        // gone.
        if (result.wait_for(timeout) != std::future_status::ready)
            return std::nullopt;
        try {
            return result.get();
        } catch (const std::future_error &) {
            return std::nullopt; // the program ended before the fetch did
        }
    };
}

} // namespace ostrel
