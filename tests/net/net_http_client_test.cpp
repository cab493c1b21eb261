#include "local_http_server.h"
#include "test_support.h"

#include "net/network_http_client.h"

#include <gtest/gtest.h>


using namespace std::chrono_literals;
using ostrel::test::LocalHttpServer;
using ostrel::test::LocalRequest;

namespace {

ostrel::HttpRequest get(const QUrl &url, std::chrono::milliseconds deadline = 5s)
{
    ostrel::HttpRequest r;
    r.url = url;
    r.deadline = deadline;
    return r;
}

QString failureText(ostrel::HttpClient &client, ostrel::HttpRequest request)
{
    try {
        ostrel::test::await(client.send(std::move(request)));
    } catch (const ostrel::Error &e) {
        return e.message();
    }
    return QString();
}

TEST(NetworkHttpClient, TotalDeadlineStopsATricklingPeer)
{
    // The peer sends a byte every 100 ms and never finishes, so an idle
    // time-out never fires; only a deadline on the whole request ends it
    // (without one the test runs into ctest's time-out: no clock needed).
    LocalHttpServer server([](const LocalRequest &, QTcpSocket *socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n");
        auto *timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        timer->start(100);
    });
    ostrel::NetworkHttpClient client;
    bool timedOut = false;
    try {
        ostrel::test::await(client.send(get(server.url(QStringLiteral("/slow?key=SECRET")), 600ms)));
    } catch (const ostrel::HttpTimeoutError &e) {
        timedOut = true;
        EXPECT_FALSE(e.message().contains(QStringLiteral("SECRET")));
        EXPECT_TRUE(e.message().contains(QStringLiteral("timed out"))) << e.message().toStdString();
    }
    EXPECT_TRUE(timedOut);
}

TEST(NetworkHttpClient, SilentPeerTimesOut)
{
    LocalHttpServer server([](const LocalRequest &, QTcpSocket *) {});
    ostrel::NetworkHttpClient client;
    EXPECT_THROW(ostrel::test::await(client.send(get(server.url(), 300ms))), ostrel::HttpTimeoutError);
}

TEST(NetworkHttpClient, HttpErrorsAreResponsesNotFailures)
{
    LocalHttpServer server([](const LocalRequest &r, QTcpSocket *socket) {
        const int status = r.target.contains("missing") ? 404 : 503;
        socket->write(LocalHttpServer::response(status, R"({"error":"x"})"));
    });
    ostrel::NetworkHttpClient client;
    for (int status : {404, 503}) {
        const QString path = status == 404 ? QStringLiteral("/missing") : QStringLiteral("/busy");
        const ostrel::HttpResponse response = ostrel::test::await(client.send(get(server.url(path))));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, R"({"error":"x"})");
    }
}

TEST(NetworkHttpClient, SendsMethodHeadersAndBody)
{
    LocalRequest seen;
    LocalHttpServer server([&seen](const LocalRequest &r, QTcpSocket *socket) {
        seen = r;
        socket->write(LocalHttpServer::response(200, "{}"));
    });
    ostrel::NetworkHttpClient client;
    ostrel::HttpRequest request = get(server.url(QStringLiteral("/doc")));
    request.method = "PATCH";
    request.addHeader("X-Test", "yes");
    request.body = R"({"fields":{}})";
    EXPECT_EQ(ostrel::test::await(client.send(request)).status, 200);
    EXPECT_EQ(seen.method, "PATCH");
    EXPECT_TRUE(seen.headers.contains("X-Test: yes"));
    EXPECT_EQ(seen.body, R"({"fields":{}})");
}

TEST(NetworkHttpClient, CappedBodiesStopAtTheCap)
{
    // Each reply: what the peer writes, and whether it keeps the connection
    // open afterwards. An announced length over the cap ends the request at
    // once (the peer never sends the body, so only the cap can end it before
    // the deadline); a body of no announced length is cut off as it streams.
    constexpr qint64 cap = 100'000;
    const QByteArray within(cap, 'a');
    const QByteArray beyond(cap + 1, 'b');
    struct Case {
        const char *name;
        QByteArray raw;
        bool keepOpen;
        qint64 maxBodyBytes;
        bool tooLarge;
    };
    const QByteArray unannounced = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    const std::vector<Case> cases = {
        {"announced beyond", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n", true, cap, true},
        {"streamed beyond", unannounced + beyond, false, cap, true},
        {"streamed beyond, far", unannounced + QByteArray(4 * cap, 'c'), false, cap, true},
        {"exactly the cap", LocalHttpServer::response(200, within, "image/jpeg"), false, cap, false},
        {"streamed within", unannounced + within, false, cap, false},
        {"no cap", LocalHttpServer::response(200, beyond, "image/jpeg"), false, 0, false},
    };
    for (const Case &c : cases) {
        LocalHttpServer server([&c](const LocalRequest &, QTcpSocket *socket) {
            socket->write(c.raw);
            if (!c.keepOpen)
                socket->disconnectFromHost();
        });
        ostrel::NetworkHttpClient client;
        ostrel::HttpRequest request = get(server.url(QStringLiteral("/photo.jpg?token=T0K")), 60s);
        request.maxBodyBytes = c.maxBodyBytes;
        if (c.tooLarge) {
            EXPECT_EQ(failureText(client, request),
                      QStringLiteral("Download from %1 stopped: it is larger than 100000 bytes.")
                          .arg(server.url(QStringLiteral("/photo.jpg")).toString()))
                << c.name;
        } else {
            const ostrel::HttpResponse response = ostrel::test::await(client.send(request));
            EXPECT_EQ(response.body.size(), c.raw.size() - c.raw.indexOf("\r\n\r\n") - 4) << c.name;
        }
    }
    EXPECT_EQ(ostrel::HttpBodyTooLargeError(QUrl("https://h/x"), 64 * 1024 * 1024).message(),
              "Download from https://h/x stopped: it is larger than 64 MB.");
}

TEST(NetworkHttpClient, RefusesPlainHttpToOtherHostsWithoutLeakingQuery)
{
    ostrel::NetworkHttpClient client;
    const QString text = failureText(client, get(QUrl(QStringLiteral("http://example.invalid/x?key=SECRET"))));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Refused to contact http://example.invalid/x"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("SECRET")));
    EXPECT_FALSE(failureText(client, get(QUrl(QStringLiteral("ftp://127.0.0.1/x")))).isEmpty());
}

TEST(NetworkHttpClient, TransportFailureTextCarriesNoQuery)
{
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    ostrel::NetworkHttpClient client;
    const QString text = failureText(
        client, get(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/x?key=SECRET&token=T0K").arg(port))));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Network request to http://127.0.0.1:"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("SECRET")));
    EXPECT_FALSE(text.contains(QStringLiteral("T0K")));
}

TEST(HttpResponse, DecodesByCharsetAndJsonAsUtf8)
{
    const QByteArray utf8 = QStringLiteral("Café").toUtf8();
    struct Case { QByteArray contentType; QByteArray body; QString text; };
    const Case cases[] = {
        {"application/json", utf8, QStringLiteral("Café")},
        {"application/json; charset=UTF-8", utf8, QStringLiteral("Café")},
        {"text/plain; charset=ISO-8859-1", "Caf\xe9", QStringLiteral("Café")},
        {"text/plain", "Caf\xe9", QStringLiteral("Café")},
        {"", utf8, QStringLiteral("Café")},
    };
    for (const auto &c : cases) {
        ostrel::HttpResponse r;
        if (!c.contentType.isEmpty())
            r.addHeader("Content-Type", c.contentType);
        r.body = c.body;
        EXPECT_EQ(r.text(), c.text) << c.contentType.constData();
    }
}

TEST(RedactAddresses, RemovesQueriesFromEveryAddress)
{
    EXPECT_EQ(ostrel::redactAddressesInText(
                  QStringLiteral("Error transferring https://h/a?key=K - server replied: x; see http://o/b#frag")),
              QStringLiteral("Error transferring https://h/a - server replied: x; see http://o/b"));
}

} // namespace
