#pragma once
// A scripted HttpClient for tests: a handler answers each request, every
// request is recorded. A handler may throw to simulate a transport failure.
#include "net/http_client.h"

#include <functional>
#include <vector>

namespace ostrel {

class FakeHttpClient : public HttpClient
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    FakeHttpClient() = default;
    explicit FakeHttpClient(Handler handler) : m_handler(std::move(handler)) {}

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const std::vector<HttpRequest> &requests() const { return m_requests; }
    void clear() { m_requests.clear(); }

    QCoro::Task<HttpResponse> send(HttpRequest request) override;

    // A JSON response with the given status.
    static HttpResponse json(int status, const QByteArray &body);

private:
    Handler m_handler;
    std::vector<HttpRequest> m_requests;
};

} // namespace ostrel
