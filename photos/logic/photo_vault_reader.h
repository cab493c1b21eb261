#pragma once
// Reads a photo from the live database's photo vault: the chunk documents of
// the record that an "ostrel-vault://{workspace}/{pin}/{file}" reference
// names, joined into a "data:image/...;base64," URI.
//
// Each part of the reference is one path segment: a part that decodes to a
// text holding "/" or to "." or ".." is refused, and every segment is
// percent-encoded, so a reference can never point a request that carries
// the ID token at another document or host. The requests go through the
// live database gateway, as the current (or a new anonymous) user.
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace ostrel {

class AuthClient;
class HttpClient;

class PhotoVaultReader
{
public:
    // `auth` null: nobody is signed in (the vault is not read). `projectId` unset: the
    // built-in project id (a blank one disables the reader).
    explicit PhotoVaultReader(HttpClient &http, AuthClient *auth = nullptr,
                              std::optional<QString> projectId = std::nullopt);

    void setRequestTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // The photo as a data URI, or nothing for any other reference and for
    // every failure. Never fails.
    QCoro::Task<std::optional<QString>> readVaultPhotoDataUri(QString reference);

private:
    QCoro::Task<std::optional<QString>> readOrThrow(QString reference);

    HttpClient &m_http;
    AuthClient *m_auth;
    std::optional<QString> m_projectId;
    std::chrono::milliseconds m_timeout{std::chrono::seconds(18)};
};

} // namespace ostrel
