#pragma once
// HttpClient over libcurl, driven by the event loop of the thread that made
// it. A request leaves in one write where it fits (headers and body in one
// buffer) on a socket with TCP_NODELAY, so a small upload does not wait for
// the peer's delayed acknowledgement, and connections are kept alive and
// reused. Only https addresses, and plain http to loopback hosts (local
// emulators), are ever contacted, redirects included. TLS peers are always
// verified; a proxy is taken from the environment (http_proxy, https_proxy,
// no_proxy).
#include "net/http_client.h"

#include <memory>

namespace ostrel {

class CurlHttpClient : public HttpClient
{
public:
    CurlHttpClient();
    // Requests still pending end with an error.
    ~CurlHttpClient() override;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;

    class Driver;

private:
    std::shared_ptr<Driver> m_driver;
};

} // namespace ostrel
