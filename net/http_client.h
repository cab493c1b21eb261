#pragma once
// The one HTTP interface of the program. Every network client talks through
// it, so tests can swap in a fake and every request gets a total deadline.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include "common/error.h"

#include <qcoro/qcorotask.h>

#include <chrono>

namespace ostrel {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // The whole request (connect, send, wait, receive) must finish within
    // this time, however slowly the peer trickles bytes.
    std::chrono::milliseconds deadline{std::chrono::seconds(30)};
    // Set on requests that carry a credential: a redirect is followed only
    // to the same scheme, host and port, so the credential never reaches
    // another host; any other redirect ends the request with its 3xx status.
    bool sameOriginRedirectsOnly = false;
    // Above zero: the most body bytes accepted. A reply that announces or
    // delivers more is cut off as it streams in (never held whole) and the
    // request ends with HttpBodyTooLargeError.
    qint64 maxBodyBytes = 0;
    // False for a request that must reach the peer at most once (a commit
    // whose effect is not the same when applied twice): when the connection
    // is lost after its body went out, the request fails instead of being
    // sent again by the transport, and the caller finds out what happened.
    bool resendable = true;

    QByteArray header(const QByteArray &name) const;
    void addHeader(const QByteArray &name, const QByteArray &value) { headers.append(qMakePair(name, value)); }
};

struct HttpResponse
{
    int status = 0;
    HttpHeaders headers;
    QByteArray body;

    // First header of that name (case-insensitive), or empty.
    QByteArray header(const QByteArray &name) const;
    void addHeader(const QByteArray &name, const QByteArray &value) { headers.append(qMakePair(name, value)); }
    // The body decoded by the charset the response names. Without one, JSON
    // is UTF-8 (its only encoding) and anything else Latin-1.
    QString text() const;
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

class HttpClient
{
public:
    virtual ~HttpClient();

    // Sends the request and returns the response whatever its status.
    // Throws ostrel::Error when no response arrives: refused address,
    // transport failure or the deadline passing. Error texts carry the
    // address without its query, never keys or tokens.
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
};

// The process-wide client used by the program (a CurlHttpClient unless a
// test replaced it).
HttpClient &defaultHttpClient();
void setDefaultHttpClient(HttpClient *client); // not owned; nullptr resets

// Raised when a request does not finish within its deadline.
class HttpTimeoutError : public Error
{
public:
    HttpTimeoutError(const QUrl &url, std::chrono::milliseconds deadline);
};

// Raised when a reply's body goes beyond the request's maxBodyBytes.
class HttpBodyTooLargeError : public Error
{
public:
    HttpBodyTooLargeError(const QUrl &url, qint64 maxBodyBytes);
};

// Throws when `url` is not one the program may contact: only https
// addresses, and plain http to this computer (local emulators).
void requireAllowedServiceUrl(const QUrl &url);

// An error text with the query of every web address in it removed, so that
// keys and tokens in addresses never reach a message.
QString redactAddressesInText(const QString &text);

} // namespace ostrel
