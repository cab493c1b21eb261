#pragma once
// HttpClient over QNetworkAccessManager. Only https addresses, and plain http
// to loopback hosts (local emulators), are ever contacted.
#include "net/http_client.h"

#include <memory>

class QNetworkAccessManager;

namespace ostrel {

class NetworkHttpClient : public HttpClient
{
public:
    NetworkHttpClient();
    ~NetworkHttpClient() override;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace ostrel
