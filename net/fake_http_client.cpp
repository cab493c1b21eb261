#include "net/fake_http_client.h"

namespace ostrel {

QCoro::Task<HttpResponse> FakeHttpClient::send(HttpRequest request)
{
    m_requests.push_back(request);
    if (!m_handler)
        co_return HttpResponse{404, {}, {}};
    co_return m_handler(request);
}

HttpResponse FakeHttpClient::json(int status, const QByteArray &body)
{
    HttpResponse r;
    r.status = status;
    r.addHeader("Content-Type", "application/json; charset=UTF-8");
    r.body = body;
    return r;
}

} // namespace ostrel
