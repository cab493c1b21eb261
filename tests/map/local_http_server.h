/*
 * Serves HTTP/1.1 on the loopback interface at a port the system chooses, so tests can point a
 * client at baseUrl(). Bytes are buffered per socket until a header block ends; each complete
 * block is parsed into a LocalRequest, appended to the record, and passed to the handler, whose
 * LocalResponse is written back with a Content-Length. Only headers are read: nothing after the
 * blank line is taken as a body. A response with hang set is recorded but never sent.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for map tests: every request is
// recorded and answered by a handler.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace ostrel::test {

struct LocalRequest
{
    QByteArray method;
    QByteArray target; // path and query, as sent
    QHash<QByteArray, QByteArray> headers; // lower-case names
};

struct LocalResponse
{
    int status = 200;
    QByteArray contentType = "application/octet-stream";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // The request is still recorded, and the client waits until it gives up.
    bool hang = false; // never answer
};

class LocalHttpServer : public QObject
{
public:
    using Handler = std::function<LocalResponse(const LocalRequest &)>;

    explicit LocalHttpServer(Handler handler)
        : m_handler(std::move(handler))
    {
        // Port 0 lets the system pick a free port; baseUrl() reads the one chosen.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    const QList<LocalRequest> &requests() const { return m_requests; }
    // Counts the recorded requests whose target starts with the prefix, for example every request
    // under one tile path.
    int count(const QByteArray &targetPrefix) const
    {
        int n = 0;
        for (const auto &r : m_requests)
            n += r.target.startsWith(targetPrefix) ? 1 : 0;
        return n;
    }

private:
    void read(QTcpSocket *socket)
    {
        // The buffer lives across readyRead calls because a header block may arrive in pieces.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            // The loop answers every complete block already buffered, so several pipelined
            // requests get answers in order.
            const int end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            // Removes the headers and the four bytes of the blank line.
            buffer.remove(0, end + 4);
            LocalRequest request;
            // Trimming drops the "\r" left by splitting on "\n"; the request line is method,
            // target and version.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines[i].indexOf(':');
                // Lines without a name before the colon are skipped; header names are lower-cased
                // for lookup.
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            m_requests.push_back(request);
            const LocalResponse response = m_handler(request);
            if (response.hang)
                continue;
            // The reason phrase is always "X"; clients go by the status number.
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
            out += "Content-Type: " + response.contentType + "\r\n";
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            for (const auto &h : response.headers)
                out += h.first + ": " + h.second + "\r\n";
            out += "\r\n" + response.body;
            socket->write(out);
        }
    }

    Handler m_handler;
    QTcpServer m_server;
    QList<LocalRequest> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace ostrel::test
