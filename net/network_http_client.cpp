#include "net/network_http_client.h"

#include "common/config.h"
#include "common/error.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace ostrel {

NetworkHttpClient::NetworkHttpClient()
    : m_manager(std::make_unique<QNetworkAccessManager>())
{
    // Never follow a redirect that would leave https.
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

NetworkHttpClient::~NetworkHttpClient() = default;

QCoro::Task<HttpResponse> NetworkHttpClient::send(HttpRequest request)
{
    const QUrl url = request.url;
    requireAllowedServiceUrl(url);

    QNetworkRequest netRequest(url);
    for (const auto &h : request.headers)
        netRequest.setRawHeader(h.first, h.second);
    // Redirects are followed only while they stay allowed; the deadline below
    // covers them too.
    netRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                            request.sameOriginRedirectsOnly ? QNetworkRequest::SameOriginRedirectPolicy
                                                            : QNetworkRequest::NoLessSafeRedirectPolicy);

    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        // A custom "HEAD" would wait for the body its Content-Length announces.
        request.method == "HEAD" ? m_manager->head(netRequest)
                                 : m_manager->sendCustomRequest(netRequest, request.method, request.body),
        [](QNetworkReply *r) { r->deleteLater(); });

    // A capped body is taken as it arrives, so an oversized one is stopped
    // at the cap (or at once, when its announced length says so) instead of
    // being buffered whole.
    struct Capped {
        QByteArray body;
        bool tooLarge = false;
    };
    const auto capped = std::make_shared<Capped>();
    const qint64 maxBytes = request.maxBodyBytes;
    if (maxBytes > 0) {
        QNetworkReply *r = reply.get();
        QObject::connect(r, &QNetworkReply::metaDataChanged, r, [r, capped, maxBytes] {
            const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
            if (!capped->tooLarge && length.isValid() && length.toLongLong() > maxBytes) {
                capped->tooLarge = true;
                r->abort();
            }
        });
        QObject::connect(r, &QIODevice::readyRead, r, [r, capped, maxBytes] {
            if (capped->tooLarge)
                return;
            capped->body += r->read(maxBytes + 1 - capped->body.size());
            if (capped->body.size() > maxBytes) {
                capped->tooLarge = true;
                capped->body.clear();
                r->abort();
            }
        });
    }

    // A total deadline: QNetworkRequest's transfer time-out only measures
    // silence, so a peer that trickles bytes would never time out.
    bool timedOut = false;
    if (!reply->isFinished()) {
        auto finishedSignal = qCoro(reply.get(), &QNetworkReply::finished, request.deadline);
        const auto finished = co_await finishedSignal;
        if (!finished && !reply->isFinished()) {
            timedOut = true;
            reply->abort();
        }
    }

    if (timedOut)
        throw HttpTimeoutError(url, request.deadline);
    if (capped->tooLarge)
        throw HttpBodyTooLargeError(url, maxBytes);

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid()) {
        throw Error(QStringLiteral("Network request to ") + config::redactedUrl(url) + QStringLiteral(" failed: ")
                    + redactAddressesInText(reply->errorString()));
    }

    HttpResponse response;
    response.status = statusAttr.toInt();
    for (const auto &pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    if (maxBytes > 0) {
        capped->body += reply->read(maxBytes + 1 - capped->body.size());
        if (capped->body.size() > maxBytes || reply->bytesAvailable() > 0)
            throw HttpBodyTooLargeError(url, maxBytes);
        response.body = std::move(capped->body);
    } else {
        response.body = reply->readAll();
    }
    co_return response;
}

} // namespace ostrel
