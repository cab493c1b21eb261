/*
 * Runs a loopback HTTP/1.1 server that hands each parsed request, with its socket, to a test's
 * handler, which alone decides what bytes go back and when. Each accepted connection gets its own
 * buffer; once a blank line ends the head and the body announced by Content-Length has arrived,
 * the request is parsed and passed on. The handler may stall, trickle, abort or answer. Counters
 * record connections and requests handed over, and url() and the two response builders help tests
 * aim at it and reply.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for fault injection: each request is
// handed to a callback that writes whatever raw bytes it likes (or nothing),
// at whatever pace it likes.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace ostrel::test {

struct LocalRequest
{
    QByteArray method;
    QByteArray target; // path and query as sent
    QByteArray headers;
    QByteArray body;
};

class LocalHttpServer : public QObject
{
public:
    using Handler = std::function<void(const LocalRequest &, QTcpSocket *)>;

    explicit LocalHttpServer(Handler handler) : m_handler(std::move(handler))
    {
        // Port 0 lets the system choose a free port; serverPort() reads it back.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                auto *buffer = new QByteArray;
                // The buffer lives on the heap so a partial request survives between readyRead
                // calls, and it is freed with its socket.
                QObject::connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const int end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    LocalRequest r;
                    const QByteArray head = buffer->left(end);
                    const QList<QByteArray> lines = head.split('\n');
                    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                    r.method = first.value(0);
                    r.target = first.value(1);
                    r.headers = head;
                    qsizetype length = 0;
                    for (const QByteArray &line : lines) {
                        // Header names are matched in any case; 15 is the length of
                        // "content-length:", and a later such header overrides an earlier one.
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    }
                    // The whole body must be buffered first: a head ending at 40 with
                    // Content-Length 10 needs 54 bytes.
                    if (buffer->size() < end + 4 + length)
                        return;
                    r.body = buffer->mid(end + 4, length);
                    // Only the consumed bytes are dropped, so the start of a following request
                    // stays for the next readyRead.
                    buffer->remove(0, end + 4 + length);
                    ++m_count;
                    m_handler(r, socket);
                });
            }
        });
    }

    QUrl url(const QString &path = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    quint16 port() const { return m_server.serverPort(); }
    int requestCount() const { return m_count; }
    int connectionCount() const { return m_connections; }

    static QByteArray response(int status, const QByteArray &body,
                               const QByteArray &contentType = "application/json; charset=UTF-8")
    {
        // Connection: close asks the client not to reuse the connection; the socket itself is not
        // closed here.
        return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + contentType
               + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    // A response after which the connection stays open for the next request.
    static QByteArray keepAliveResponse(int status, const QByteArray &body, const QByteArray &extraHeaders = {})
    {
        // Without a Connection header, HTTP/1.1 keeps the connection alive; each extra header line
        // must end in CRLF.
        return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " + QByteArray::number(body.size())
               + "\r\n" + extraHeaders + "\r\n" + body;
    }

private:
    QTcpServer m_server;
    Handler m_handler;
    int m_count = 0;
    int m_connections = 0;
};

} // namespace ostrel::test
