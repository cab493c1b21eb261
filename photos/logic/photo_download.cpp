#include "photos/logic/photo_download.h"

#include "live/client/firestore_client.h"

namespace ostrel {

HttpHeaders ostrelFirebaseStorageHeaders(const AuthClient *auth)
{
    return withCachedIdToken(HttpRequest(), auth).headers;
}

PhotoDownloader::~PhotoDownloader() = default;

HttpRequest HttpPhotoDownloader::requestFor(const PhotoCandidate &candidate, std::chrono::milliseconds timeout,
                                            const AuthClient *auth, qint64 maxBytes)
{
    HttpRequest request;
    request.url = QUrl(candidate.url);
    request.deadline = timeout;
    request.maxBodyBytes = maxBytes;
    if (candidate.sendsToken) {
        // Storage downloads never sign anyone in: the token the client already
        // has, through the gateway's one rule for attaching it.
        request = withCachedIdToken(std::move(request), auth);
        request.sameOriginRedirectsOnly = true;
    }
    return request;
}

QCoro::Task<PhotoDownload> PhotoDownloader::downloadExplained(PhotoCandidate candidate)
{
    auto downloading = download(std::move(candidate));
    PhotoDownload result;
    result.bytes = co_await std::move(downloading);
    co_return result;
}

QCoro::Task<std::optional<QByteArray>> HttpPhotoDownloader::download(PhotoCandidate candidate)
{
    auto downloading = downloadExplained(std::move(candidate));
    PhotoDownload result = co_await std::move(downloading);
    co_return std::move(result.bytes);
}

QCoro::Task<PhotoDownload> HttpPhotoDownloader::downloadExplained(PhotoCandidate candidate)
{
    PhotoDownload result;
    try {
        HttpClient &http = m_http;
        HttpRequest request = requestFor(candidate, m_timeout, m_auth, m_maxBytes);
        if (!request.url.isValid())
            co_return result;
        auto sending = http.send(std::move(request));
        const HttpResponse response = co_await sending;
        if (response.status == 200 && !response.body.isEmpty())
            result.bytes = response.body;
    } catch (const HttpBodyTooLargeError &e) {
        // Other failures just mean "try the next address"; this one is worth
        // a line, and words for the user, as a photo that size is never shown.
        qWarning("%s", qUtf8Printable(e.message()));
        const qint64 mb = qint64(1024) * 1024;
        const QString limit = m_maxBytes >= mb && m_maxBytes % mb == 0 ? QString::number(m_maxBytes / mb) + QStringLiteral(" MB")
                                                                       : QString::number(m_maxBytes) + QStringLiteral(" bytes");
        result.refusal = QStringLiteral("Larger than ") + limit + QStringLiteral(", the most a photo may be: not downloaded.");
    } catch (const std::exception &e) {
        // The next address is tried; the line says why this one gave nothing.
        qInfo("Photo download failed: %s", qUtf8Printable(errorText(e)));
    }
    co_return result;
}

} // namespace ostrel
