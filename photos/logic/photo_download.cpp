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

QCoro::Task<std::optional<QByteArray>> HttpPhotoDownloader::download(PhotoCandidate candidate)
{
    try {
        HttpClient &http = m_http;
        HttpRequest request = requestFor(candidate, m_timeout, m_auth, m_maxBytes);
        if (!request.url.isValid())
            co_return std::nullopt;
        auto sending = http.send(std::move(request));
        const HttpResponse response = co_await sending;
        if (response.status != 200 || response.body.isEmpty())
            co_return std::nullopt;
        co_return response.body;
    } catch (const HttpBodyTooLargeError &e) {
        // Other failures just mean "try the next address"; this one is worth
        // a line, as a photo that size was never meant to be shown.
        qWarning("%s", qUtf8Printable(e.message()));
        co_return std::nullopt;
    } catch (const std::exception &e) {
        // The next address is tried; the line says why this one gave nothing.
        qInfo("Photo download failed: %s", qUtf8Printable(errorText(e)));
        co_return std::nullopt;
    }
}

} // namespace ostrel
