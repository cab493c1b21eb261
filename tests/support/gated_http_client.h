#pragma once
// An HTTP client for leaving-in-the-middle tests: it answers through
// `handler`, and a request that `holds` picks (every request when `holds` is
// empty) waits at `gate` first while a gate is set, so a flow is suspended
// at a known request.
#include "tests/support/test_gate.h"

#include "net/http_client.h"

#include <QList>

#include <algorithm>
#include <functional>

namespace ostrel::test {

class GatedHttpClient : public HttpClient
{
public:
    std::function<HttpResponse(const HttpRequest &)> handler;
    std::function<bool(const HttpRequest &)> holds;
    Gate *gate = nullptr;
    QList<HttpRequest> requests; // every request, in the order sent

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        requests << request;
        if (gate && (!holds || holds(request))) {
            auto passing = gate->pass();
            co_await std::move(passing);
        }
        co_return handler(request);
    }

    // Requests that would change something on the server.
    int writes() const
    {
        return int(std::count_if(requests.begin(), requests.end(),
                                 [](const HttpRequest &r) { return r.method != "GET"; }));
    }
};

} // namespace ostrel::test
