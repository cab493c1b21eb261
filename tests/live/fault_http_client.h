#pragma once
// Passes requests to another client, except those a test picks: they are
// answered with an error status, or sent to a local port that resets the
// connection as soon as it is made, so the real client meets a real reset.
#include "net/http_client.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <optional>

#include <sys/socket.h>

namespace ostrel::test {

// A port on 127.0.0.1 that answers every connection with a reset.
class ResettingPort
{
public:
    ResettingPort()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_resets;
                const linger hard{1, 0}; // close with RST, not FIN
                ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                socket->abort();
                socket->deleteLater();
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int resets() const { return m_resets; }

private:
    QTcpServer m_server;
    int m_resets = 0;
};

// A port on 127.0.0.1 that takes every connection and never answers, so the
// real client waits until its own deadline.
class StallingPort
{
public:
    StallingPort()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                socket->setParent(&m_server);
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

class FaultHttpClient : public HttpClient
{
public:
    struct Fault
    {
        int status = 0; // 0: reset the connection (or stall, below)
        QByteArray body; // the answer's body; empty: an error body
        bool stall = false; // the connection is made and never answered
    };
    explicit FaultHttpClient(HttpClient &inner) : m_inner(inner) {}

    // Which requests fail, and how; nothing: the request goes through.
    std::function<std::optional<Fault>(const HttpRequest &)> fault;
    int faults = 0;

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        const std::optional<Fault> f = fault ? fault(request) : std::nullopt;
        if (!f) {
            auto sent = m_inner.send(std::move(request));
            co_return co_await std::move(sent);
        }
        ++faults;
        if (f->status && !f->stall) {
            HttpResponse response;
            response.status = f->status;
            response.addHeader("Content-Type", "application/json; charset=UTF-8");
            response.body = f->body.isEmpty()
                                ? R"({"error":{"code":)" + QByteArray::number(f->status) + R"(,"message":"injected"}})"
                                : f->body;
            co_return response;
        }
        request.url.setHost(QStringLiteral("127.0.0.1"));
        request.url.setPort(f->stall ? m_stall.port() : m_reset.port());
        auto sent = m_inner.send(std::move(request));
        co_return co_await std::move(sent);
    }

private:
    HttpClient &m_inner;
    ResettingPort m_reset;
    StallingPort m_stall;
};

} // namespace ostrel::test
