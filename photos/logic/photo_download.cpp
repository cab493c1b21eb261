#include "photos/logic/photo_download.h"

#include "live/client/id_token_cache.h"

namespace ostrel {

HttpHeaders ostrelFirebaseStorageHeaders()
{
    const QString token = cachedFirebaseIdToken().trimmed();
    if (token.isEmpty())
        return {};
    return {{QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8()}};
}

PhotoDownloader::~PhotoDownloader() = default;

HttpRequest HttpPhotoDownloader::requestFor(const PhotoCandidate &candidate, std::chrono::milliseconds timeout)
{
    HttpRequest request;
    request.url = QUrl(candidate.url);
    request.deadline = timeout;
    if (candidate.sendsToken) {
        request.headers = ostrelFirebaseStorageHeaders();
        request.sameOriginRedirectsOnly = true;
    }
    return request;
}

QCoro::Task<std::optional<QByteArray>> HttpPhotoDownloader::download(PhotoCandidate candidate)
{
    try {
        HttpClient &http = m_http ? *m_http : defaultHttpClient();
        HttpRequest request = requestFor(candidate, m_timeout);
        if (!request.url.isValid())
            co_return std::nullopt;
        auto sending = http.send(std::move(request));
        const HttpResponse response = co_await sending;
        if (response.status != 200 || response.body.isEmpty())
            co_return std::nullopt;
        co_return response.body;
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace ostrel
