#pragma once
// Downloading one candidate address of a photo. The cached ID token goes
// only with the addresses built on the storage service's hosts (the
// candidate's flag, set where the address was made), and such a request
// follows no redirect to another host.
#include "net/http_client.h"
#include "photos/logic/photo_references.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace ostrel {

class AuthClient;

// {"Authorization": "Bearer <token `auth` cached, trimmed>"}, or no headers
// at all when `auth` is null or its cached token is missing or blank.
HttpHeaders ostrelFirebaseStorageHeaders(const AuthClient *auth);

// A download's body, or why a peer's answer was refused (empty when there
// is nothing to tell the user, as for a missing photo).
struct PhotoDownload
{
    std::optional<QByteArray> bytes;
    QString refusal;
};

class PhotoDownloader
{
public:
    virtual ~PhotoDownloader();
    // The body of a 200 answer that is not empty, or nothing.
    virtual QCoro::Task<std::optional<QByteArray>> download(PhotoCandidate candidate) = 0;
    // The same with the reason a photo was refused; by default none.
    virtual QCoro::Task<PhotoDownload> downloadExplained(PhotoCandidate candidate);
};

class HttpPhotoDownloader : public PhotoDownloader
{
public:
    // `http` and `auth` must outlive the downloader; the token `auth` cached
    // goes with storage addresses (none when `auth` is null).
    explicit HttpPhotoDownloader(HttpClient &http, const AuthClient *auth = nullptr) : m_http(http), m_auth(auth) {}
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // A photo larger than this is stopped while it streams in (logged, no photo).
    void setMaxBytes(qint64 maxBytes) { m_maxBytes = maxBytes; }

    // The same limit as a photo taken from an import.
    static constexpr qint64 kMaxPhotoBytes = qint64(64) * 1024 * 1024;

    // The request that would be sent for `candidate`.
    static HttpRequest requestFor(const PhotoCandidate &candidate, std::chrono::milliseconds timeout,
                                  const AuthClient *auth, qint64 maxBytes = kMaxPhotoBytes);

    QCoro::Task<std::optional<QByteArray>> download(PhotoCandidate candidate) override;
    // A photo stopped at the size limit is refused with the words that say so.
    QCoro::Task<PhotoDownload> downloadExplained(PhotoCandidate candidate) override;

private:
    HttpClient &m_http;
    const AuthClient *m_auth = nullptr;
    std::chrono::milliseconds m_timeout{std::chrono::seconds(30)};
    qint64 m_maxBytes = kMaxPhotoBytes;
};

} // namespace ostrel
