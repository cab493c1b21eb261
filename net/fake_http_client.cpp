/*
 * Records each request, then answers it from the handler; with no handler the answer is an empty
 * 404.
 */
#include "net/fake_http_client.h"

namespace ostrel {

QCoro::Task<HttpResponse> FakeHttpClient::send(HttpRequest request)
{
    m_requests.push_back(request);
    if (!m_handler)
        co_return HttpResponse{404, {}, {}};
    HttpResponse response = m_handler(request);
    // The cap is applied after the handler answers, so a zero cap accepts a body of any size.
    if (request.maxBodyBytes > 0 && response.body.size() > request.maxBodyBytes)
        throw HttpBodyTooLargeError(request.url, request.maxBodyBytes);
    co_return response;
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
