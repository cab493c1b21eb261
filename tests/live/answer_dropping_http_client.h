#pragma once
// Passes requests to another client; a request a test picks reaches the peer
// (and takes effect there) but its answer never comes back: the connection
// is lost after the request went out. Or the transport sends it a second
// time on its own and only the second answer comes back.
#include "common/error.h"
#include "net/http_client.h"

#include <functional>

namespace ostrel::test {

class AnswerDroppingHttpClient : public HttpClient
{
public:
    enum class Loss { none, answerLost, resentByTransport };
    explicit AnswerDroppingHttpClient(HttpClient &inner) : m_inner(inner) {}

    // What happens to a request; asked once per request.
    std::function<Loss(const HttpRequest &)> loss;
    int lost = 0;
    QList<QByteArray> methods; // of every request, in order

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        methods << request.method;
        const Loss l = loss ? loss(request) : Loss::none;
        auto sent = m_inner.send(request);
        HttpResponse response = co_await std::move(sent);
        if (l == Loss::none)
            co_return response;
        ++lost;
        if (l == Loss::answerLost)
            throw Error(QStringLiteral("Network request failed: the connection was lost before the answer came."));
        auto again = m_inner.send(std::move(request));
        co_return co_await std::move(again);
    }

private:
    HttpClient &m_inner;
};

} // namespace ostrel::test
