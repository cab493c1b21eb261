/*
 * Serves HTTP on the loopback address at a port the system picks. Each request is first stored as
 * a StorageHit (its encoded path and headers) and then answered from the StorageReply the handler
 * returns, or with 404 "missing" when no handler is set. Replies always declare an image/jpeg
 * content type and the body length, followed by the handler's own headers. A positive delay defers
 * the reply through a timer and drops it if the socket has closed by then. Tests read hits()
 * afterwards to check which paths and headers were sent.
 */
#pragma once
// A storage server on 127.0.0.1 for the photo tests: it answers each request
// through a handler (status, body, extra headers, an optional delay) and
// records every request with its headers.
#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace ostrel::test {

struct StorageReply
{
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0;
};

struct StorageHit
{
    QByteArray path; // as sent, still percent-encoded
    QList<QPair<QByteArray, QByteArray>> headers;

    // Names are compared regardless of case. A missing header gives an empty array, so use
    // hasHeader to tell a missing header from an empty value.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return QByteArray();
    }
    bool hasHeader(const QByteArray &name) const
    {
        for (const auto &h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
};

class StorageServer : public QAbstractHttpServer
{
public:
    using Handler = std::function<StorageReply(const StorageHit &)>;

    explicit StorageServer(Handler handler = {}) : m_handler(std::move(handler))
    {
        // Port 0 lets the system choose a free port; the port actually bound is kept for base()
        // and port().
        m_port = listen(QHostAddress::LocalHost, 0);
    }

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    quint16 port() const { return m_port; }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    const QList<StorageHit> &hits() const { return m_hits; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        StorageHit hit;
        hit.path = request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        hit.headers = request.headers();
        // The hit is recorded before the handler runs, so hits() also lists requests whose reply
        // is delayed or never sent.
        m_hits.append(hit);
        const StorageReply reply = m_handler ? m_handler(hit) : StorageReply{404, "missing", {}, 0};
        // The responder is held by a shared pointer, so the deferred lambda keeps it alive until
        // the timer fires.
        auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
        auto send = [responder, reply] {
            responder->writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
            // The content type is always image/jpeg, even for 404 replies, and is written before
            // the handler's extra headers.
            responder->writeHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("image/jpeg"));
            responder->writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(reply.body.size()));
            for (const auto &h : reply.headers)
                responder->writeHeader(h.first, h.second);
            responder->writeBody(reply.body);
        };
        if (reply.delayMs > 0) {
            // QPointer becomes null if the socket is destroyed while the reply waits, and the
            // reply is then skipped.
            QPointer<QTcpSocket> guard(socket);
            // With the server as the timer's context, a pending reply is dropped if the server is
            // destroyed first.
            QTimer::singleShot(reply.delayMs, this, [guard, send] {
                if (guard)
                    send();
            });
        } else {
            send();
        }
        return true;
    }
    // handleRequest answers every request itself and returns true, so this fallback has nothing to
    // do.
    void missingHandler(const QHttpServerRequest &, QTcpSocket *) override {}

private:
    Handler m_handler;
    quint16 m_port = 0;
    QList<StorageHit> m_hits;
};

} // namespace ostrel::test
