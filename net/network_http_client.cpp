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
    if (!config::isAllowedServiceUrl(url))
        throw Error(QStringLiteral("Refused to contact ") + config::redactedUrl(url)
                    + QStringLiteral(": only https addresses (or http to this computer) are allowed."));

    QNetworkRequest netRequest(url);
    for (const auto &h : request.headers)
        netRequest.setRawHeader(h.first, h.second);
    // Redirects are followed only while they stay allowed; the deadline below
    // covers them too.
    netRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                            request.sameOriginRedirectsOnly ? QNetworkRequest::SameOriginRedirectPolicy
                                                            : QNetworkRequest::NoLessSafeRedirectPolicy);

    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        m_manager->sendCustomRequest(netRequest, request.method, request.body),
        [](QNetworkReply *r) { r->deleteLater(); });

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

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid()) {
        throw Error(QStringLiteral("Network request to ") + config::redactedUrl(url) + QStringLiteral(" failed: ")
                    + redactAddressesInText(reply->errorString()));
    }

    HttpResponse response;
    response.status = statusAttr.toInt();
    for (const auto &pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    response.body = reply->readAll();
    co_return response;
}

} // namespace ostrel
