/*
 * Provides the helpers shared by every HttpClient: header lookup, body decoding, the choice of
 * process-wide client, error texts that name the address through config::redactedUrl, and the
 * address refusal check.
 */
#include "net/http_client.h"

#include "common/config.h"
#include "net/curl_http_client.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace ostrel {

namespace {

// Scans in list order, so the first header with that name wins; a missing header gives an empty
// array, the same as an empty value.
QByteArray findHeader(const HttpHeaders &headers, const QByteArray &name)
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

// The client set by setDefaultHttpClient, not owned; null selects the built-in CurlHttpClient.
HttpClient *g_override = nullptr;

} // namespace

QByteArray HttpRequest::header(const QByteArray &name) const { return findHeader(headers, name); }

QByteArray HttpResponse::header(const QByteArray &name) const { return findHeader(headers, name); }

QString HttpResponse::text() const
{
    // Every parameter after the first ';' is checked, so the last charset wins; 'text/plain;
    // charset="utf-8"' gives utf-8 once the quotes are stripped.
    const QByteArray contentType = header("Content-Type").trimmed();
    QByteArray charset;
    const QList<QByteArray> parts = contentType.split(';');
    for (int i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts.at(i).trimmed();
        if (part.toLower().startsWith("charset=")) {
            charset = part.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    // A charset that QStringDecoder does not know falls through to the media-type rule, where a
    // missing Content-Type also means UTF-8.
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    if (mediaType.isEmpty() || mediaType.contains("json"))
        return QString::fromUtf8(body);
    return QString::fromLatin1(body);
}

HttpClient::~HttpClient() = default;

HttpClient &defaultHttpClient()
{
    if (g_override)
        return *g_override;
    // Built at the first call that finds no override, and kept until the process ends.
    static CurlHttpClient client;
    return client;
}

void setDefaultHttpClient(HttpClient *client) { g_override = client; }

static QString deadlineText(std::chrono::milliseconds deadline)
{
    const auto ms = deadline.count();
    // 30000 ms reads "30 s" and 1500 ms reads "1500 ms".
    if (ms % 1000 == 0)
        return QString::number(ms / 1000) + QStringLiteral(" s");
    return QString::number(ms) + QStringLiteral(" ms");
}

HttpTimeoutError::HttpTimeoutError(const QUrl &url, std::chrono::milliseconds deadline)
    : Error(QStringLiteral("Request to ") + config::redactedUrl(url) + QStringLiteral(" timed out after ")
            + deadlineText(deadline) + QStringLiteral("."))
{
}

static QString sizeText(qint64 bytes)
{
    constexpr qint64 mb = 1024 * 1024;
    // 10485760 reads "10 MB" and 1000 reads "1000 bytes"; zero reads "0 MB".
    if (bytes % mb == 0)
        return QString::number(bytes / mb) + QStringLiteral(" MB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

HttpBodyTooLargeError::HttpBodyTooLargeError(const QUrl &url, qint64 maxBodyBytes)
    : Error(QStringLiteral("Download from ") + config::redactedUrl(url) + QStringLiteral(" stopped: it is larger than ")
            + sizeText(maxBodyBytes) + QStringLiteral("."))
{
}

void requireAllowedServiceUrl(const QUrl &url)
{
    if (const std::optional<QString> refusal = config::serviceUrlRefusal(url))
        throw Error(*refusal);
}

QString redactAddressesInText(const QString &text)
{
    static const QRegularExpression withQuery(QStringLiteral(R"((\b[A-Za-z][A-Za-z0-9+.-]*://[^\s?#]*)[?#][^\s]*)"));
    QString out = text;
    out.replace(withQuery, QStringLiteral("\\1"));
    return out;
}

} // namespace ostrel
