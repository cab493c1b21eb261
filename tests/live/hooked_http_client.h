#pragma once
// Passes requests to another client; a hook may act after each response
// arrives (another desk doing something in between, or counting requests).
#include "net/http_client.h"

#include <functional>

namespace ostrel::test {

class HookedHttpClient : public HttpClient
{
public:
    explicit HookedHttpClient(HttpClient &inner) : m_inner(inner) {}
    std::function<QCoro::Task<>(HttpRequest, HttpResponse)> after;

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        auto sent = m_inner.send(request);
        HttpResponse response = co_await std::move(sent);
        if (after) {
            auto hook = after(request, response);
            co_await std::move(hook);
        }
        co_return response;
    }

private:
    HttpClient &m_inner;
};

} // namespace ostrel::test
