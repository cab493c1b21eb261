#include "local_http_server.h"
#include "test_support.h"

#include "net/curl_http_client.h"
#include "net/network_http_client.h"

#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <optional>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>


using namespace std::chrono_literals;
using ostrel::test::LocalHttpServer;
using ostrel::test::LocalRequest;

namespace {

// A request that should succeed has a deadline only against a hang: a loaded
// machine may keep a good answer for seconds.
ostrel::HttpRequest get(const QUrl &url, std::chrono::milliseconds deadline = 60s)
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

// Every client the program may use keeps the same contract; each test below
// runs against each of them.
struct ClientKind
{
    const char *name;
    std::function<std::unique_ptr<ostrel::HttpClient>()> make;
};

void PrintTo(const ClientKind &kind, std::ostream *out) { *out << kind.name; }

class HttpClientContract : public ::testing::TestWithParam<ClientKind>
{
protected:
    std::unique_ptr<ostrel::HttpClient> makeClient() const { return GetParam().make(); }
};

INSTANTIATE_TEST_SUITE_P(
    Clients, HttpClientContract,
    ::testing::Values(ClientKind{"QtNetwork", [] { return std::unique_ptr<ostrel::HttpClient>(new ostrel::NetworkHttpClient); }},
                      ClientKind{"Curl", [] { return std::unique_ptr<ostrel::HttpClient>(new ostrel::CurlHttpClient); }}),
    [](const ::testing::TestParamInfo<ClientKind> &info) { return std::string(info.param.name); });

TEST_P(HttpClientContract, TotalDeadlineStopsATricklingPeer)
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
    const auto client = makeClient();
    bool timedOut = false;
    try {
        ostrel::test::await(client->send(get(server.url(QStringLiteral("/slow?key=SECRET")), 600ms)));
    } catch (const ostrel::HttpTimeoutError &e) {
        timedOut = true;
        EXPECT_FALSE(e.message().contains(QStringLiteral("SECRET")));
        EXPECT_TRUE(e.message().contains(QStringLiteral("timed out"))) << e.message().toStdString();
    }
    EXPECT_TRUE(timedOut);
}

TEST_P(HttpClientContract, SilentPeerTimesOut)
{
    LocalHttpServer server([](const LocalRequest &, QTcpSocket *) {});
    const auto client = makeClient();
    EXPECT_THROW(ostrel::test::await(client->send(get(server.url(), 300ms))), ostrel::HttpTimeoutError);
}

TEST_P(HttpClientContract, HttpErrorsAreResponsesNotFailures)
{
    LocalHttpServer server([](const LocalRequest &r, QTcpSocket *socket) {
        const int status = r.target.contains("missing") ? 404 : 503;
        socket->write(LocalHttpServer::response(status, R"({"error":"x"})"));
    });
    const auto client = makeClient();
    for (int status : {404, 503}) {
        const QString path = status == 404 ? QStringLiteral("/missing") : QStringLiteral("/busy");
        const ostrel::HttpResponse response = ostrel::test::await(client->send(get(server.url(path))));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, R"({"error":"x"})");
    }
}

TEST_P(HttpClientContract, SendsMethodHeadersAndBody)
{
    LocalRequest seen;
    LocalHttpServer server([&seen](const LocalRequest &r, QTcpSocket *socket) {
        seen = r;
        socket->write(LocalHttpServer::response(200, "{}"));
    });
    const auto client = makeClient();
    ostrel::HttpRequest request = get(server.url(QStringLiteral("/doc")));
    request.method = "PATCH";
    request.addHeader("X-Test", "yes");
    request.body = R"({"fields":{}})";
    EXPECT_EQ(ostrel::test::await(client->send(request)).status, 200);
    EXPECT_EQ(seen.method, "PATCH");
    EXPECT_TRUE(seen.headers.contains("X-Test: yes"));
    EXPECT_EQ(seen.body, R"({"fields":{}})");
}

// The client's own socket, found in this process by the port the server
// sees it from: its TCP_NODELAY, or nothing when no such socket is open.
static std::optional<int> noDelayOfLocalSocketOnPort(quint16 port)
{
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            continue;
        quint16 local = 0;
        if (address.ss_family == AF_INET)
            local = ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
        else if (address.ss_family == AF_INET6)
            local = ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
        if (local != port)
            continue;
        int value = 0;
        socklen_t size = sizeof value;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0)
            return value;
    }
    return std::nullopt;
}

// The program's client sends a request in small writes (headers, then a
// small body): without TCP_NODELAY each would wait for the peer's delayed
// acknowledgement.
TEST(CurlHttpClient, SocketsSendWithoutDelay)
{
    std::optional<int> noDelay;
    LocalHttpServer server([&noDelay](const LocalRequest &, QTcpSocket *socket) {
        noDelay = noDelayOfLocalSocketOnPort(socket->peerPort());
        socket->write(LocalHttpServer::response(200, "{}"));
    });
    const auto client = std::make_unique<ostrel::CurlHttpClient>();
    ostrel::HttpRequest request = get(server.url(QStringLiteral("/doc")));
    request.method = "POST";
    request.body = R"({"fields":{}})";
    EXPECT_EQ(ostrel::test::await(client->send(request)).status, 200);
    ASSERT_TRUE(noDelay.has_value()) << "the client's socket was not found";
    EXPECT_NE(*noDelay, 0);
}

TEST_P(HttpClientContract, CappedBodiesStopAtTheCap)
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
        const auto client = makeClient();
        ostrel::HttpRequest request = get(server.url(QStringLiteral("/photo.jpg?token=T0K")), 60s);
        request.maxBodyBytes = c.maxBodyBytes;
        if (c.tooLarge) {
            EXPECT_EQ(failureText(*client, request),
                      QStringLiteral("Download from %1 stopped: it is larger than 100000 bytes.")
                          .arg(server.url(QStringLiteral("/photo.jpg")).toString()))
                << c.name;
        } else {
            const ostrel::HttpResponse response = ostrel::test::await(client->send(request));
            EXPECT_EQ(response.body.size(), c.raw.size() - c.raw.indexOf("\r\n\r\n") - 4) << c.name;
        }
    }
    EXPECT_EQ(ostrel::HttpBodyTooLargeError(QUrl("https://h/x"), 64 * 1024 * 1024).message(),
              "Download from https://h/x stopped: it is larger than 64 MB.");
}

TEST_P(HttpClientContract, RefusesPlainHttpToOtherHostsWithoutLeakingQuery)
{
    const auto client = makeClient();
    const QString text = failureText(*client, get(QUrl(QStringLiteral("http://example.invalid/x?key=SECRET"))));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Refused to contact http://example.invalid/x"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("SECRET")));
    EXPECT_FALSE(failureText(*client, get(QUrl(QStringLiteral("ftp://127.0.0.1/x")))).isEmpty());
}

// Plain http to the configured database address on this computer is for
// its emulator only: without the emulator variable the client refuses and
// says which variable is missing, before anything is sent.
TEST_P(HttpClientContract, PlainHttpToTheDatabaseNeedsItsEmulatorVariable)
{
    struct SavedEnv {
        QByteArray name, value;
        bool had;
        explicit SavedEnv(const char *n) : name(n), value(qgetenv(n)), had(qEnvironmentVariableIsSet(n)) {}
        ~SavedEnv() { had ? qputenv(name.constData(), value) : qunsetenv(name.constData()); }
    } base("OSTREL_FIRESTORE_BASE_URL"), emulator("FIRESTORE_EMULATOR_HOST");
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    qputenv("OSTREL_FIRESTORE_BASE_URL", QStringLiteral("http://127.0.0.1:%1/v1").arg(port).toUtf8());
    qunsetenv("FIRESTORE_EMULATOR_HOST");
    const auto client = makeClient();
    const QUrl database(QStringLiteral("http://127.0.0.1:%1/v1/projects/p/databases/(default)/documents/x").arg(port));
    const QString refused = failureText(*client, get(database));
    EXPECT_TRUE(refused.contains(QStringLiteral("FIRESTORE_EMULATOR_HOST"))) << refused.toStdString();
    // With the variable set the request goes out (and fails only because
    // nothing listens there).
    qputenv("FIRESTORE_EMULATOR_HOST", QStringLiteral("127.0.0.1:%1").arg(port).toUtf8());
    const QString sent = failureText(*client, get(database));
    EXPECT_TRUE(sent.startsWith(QStringLiteral("Network request to"))) << sent.toStdString();
}

TEST_P(HttpClientContract, TransportFailureTextCarriesNoQuery)
{
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    const auto client = makeClient();
    const QString text = failureText(
        *client, get(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/x?key=SECRET&token=T0K").arg(port))));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Network request to http://127.0.0.1:"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("SECRET")));
    EXPECT_FALSE(text.contains(QStringLiteral("T0K")));
}

TEST_P(HttpClientContract, EveryMethodReachesThePeerWithItsBody)
{
    // A method mapped to the wrong verb, or a body dropped or invented on
    // the way, shows here; so does a response header sent twice that loses
    // its second value.
    struct Case
    {
        QByteArray method;
        QByteArray body;
    };
    const Case cases[] = {
        {"GET", ""},        {"POST", R"({"a":1})"}, {"POST", ""}, {"PUT", "put body"},
        {"PATCH", "patch"}, {"DELETE", ""},         {"HEAD", ""},
    };
    LocalRequest seen;
    LocalHttpServer server([&seen](const LocalRequest &r, QTcpSocket *socket) {
        seen = r;
        const QByteArray body = r.method == "HEAD" ? QByteArray() : "echo:" + r.body;
        socket->write("HTTP/1.1 201 Created\r\nX-Multi: a\r\nX-Multi: b\r\nContent-Length: "
                      + QByteArray::number(r.method == "HEAD" ? 11 : body.size()) + "\r\n\r\n" + body);
    });
    const auto client = makeClient();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method.constData());
        ostrel::HttpRequest request = get(server.url(QStringLiteral("/doc")));
        request.method = c.method;
        request.body = c.body;
        request.addHeader("Content-Type", "application/json");
        const ostrel::HttpResponse response = ostrel::test::await(client->send(request));
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.body, c.body) << c.method.constData();
        EXPECT_EQ(response.status, 201) << c.method.constData();
        EXPECT_EQ(response.body, c.method == "HEAD" ? QByteArray() : "echo:" + c.body) << c.method.constData();
        EXPECT_EQ(response.header("x-multi"), "a, b") << c.method.constData();
    }
}

TEST_P(HttpClientContract, FollowsRedirectsOnlyWhereAllowed)
{
    // The final hop echoes the method and body it got, so a changed method
    // or a lost body shows in the response.
    auto echo = [](const QByteArray &who) {
        return [who](const LocalRequest &r, QTcpSocket *socket) {
            socket->write(LocalHttpServer::response(200, who + ":" + r.method + ":" + r.body));
        };
    };
    LocalHttpServer other(echo("other"));
    auto redirect = [](int status, const QByteArray &location) {
        return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nLocation: " + location
               + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    };
    const QByteArray elsewhere = other.url(QStringLiteral("/final")).toEncoded();
    LocalHttpServer origin([&](const LocalRequest &r, QTcpSocket *socket) {
        if (r.target.startsWith("/final"))
            echo("origin")(r, socket);
        else if (r.target == "/moved")
            socket->write(redirect(302, "/final"));
        else if (r.target == "/see-other")
            socket->write(redirect(303, "/final"));
        else if (r.target == "/temporary")
            socket->write(redirect(307, "final"));
        else if (r.target == "/elsewhere")
            socket->write(redirect(302, elsewhere));
    });
    struct Case
    {
        const char *path;
        QByteArray method;
        QByteArray body;
        bool sameOriginOnly;
        int status;
        QByteArray responseBody;
    };
    const Case cases[] = {
        {"/moved", "GET", "", true, 200, "origin:GET:"},
        {"/see-other", "POST", "data", false, 200, "origin:GET:"},
        {"/temporary", "PATCH", "data", true, 200, "origin:PATCH:data"},
        {"/elsewhere", "GET", "", false, 200, "other:GET:"},
        // A credential never follows a redirect to another port.
        {"/elsewhere", "GET", "", true, 302, ""},
    };
    const auto client = makeClient();
    for (const Case &c : cases) {
        const int otherBefore = other.requestCount();
        ostrel::HttpRequest request = get(origin.url(QString::fromLatin1(c.path)));
        request.method = c.method;
        request.body = c.body;
        request.sameOriginRedirectsOnly = c.sameOriginOnly;
        const ostrel::HttpResponse response = ostrel::test::await(client->send(request));
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(response.body, c.responseBody) << c.path;
        if (c.status == 302) {
            EXPECT_EQ(other.requestCount(), otherBefore) << c.path;
        }
    }
}

TEST_P(HttpClientContract, RequestsShareKeptAliveConnectionsAndKeepTheirOwnAnswers)
{
    // Requests one after another reuse one connection. Requests in flight
    // together are answered in reverse order of arrival: each must still get
    // its own answer.
    std::vector<std::pair<QByteArray, QPointer<QTcpSocket>>> held;
    bool holding = false;
    LocalHttpServer server([&](const LocalRequest &r, QTcpSocket *socket) {
        if (!holding) {
            socket->write(LocalHttpServer::keepAliveResponse(200, r.target));
            return;
        }
        held.emplace_back(r.target, socket);
        if (held.size() < 3)
            return;
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            if (it->second)
                it->second->write(LocalHttpServer::keepAliveResponse(200, it->first));
        }
    });
    const auto client = makeClient();
    for (const QString &path : {QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")})
        EXPECT_EQ(ostrel::test::await(client->send(get(server.url(path)))).body, path.toLatin1());
    EXPECT_EQ(server.connectionCount(), 1);

    holding = true;
    std::vector<QCoro::Task<ostrel::HttpResponse>> together;
    for (int i = 0; i < 3; ++i)
        together.push_back(client->send(get(server.url(QStringLiteral("/together/%1").arg(i)))));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ostrel::test::await(std::move(together[i])).body, QByteArray("/together/") + QByteArray::number(i));
}

// Answers any request it gets over TLS with the configured certificate.
class TlsServer : public QTcpServer
{
public:
    explicit TlsServer(QSslConfiguration tls) : m_tls(std::move(tls)) {}
    int requests = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setSslConfiguration(m_tls);
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
            if (socket->readAll().contains("\r\n\r\n")) {
                ++requests;
                socket->write(LocalHttpServer::response(200, "{}"));
            }
        });
        socket->startServerEncryption();
    }

private:
    QSslConfiguration m_tls;
};

TEST_P(HttpClientContract, RefusesAPeerWhoseCertificateIsNotTrusted)
{
    // A local TLS peer with a self-signed certificate for 127.0.0.1 answers
    // any request it gets; a client that verifies never sends one.
    if (ostrel::test::findTool(QStringLiteral("openssl")).isEmpty()) {
        if (ostrel::test::peersRequired())
            FAIL() << ostrel::test::missingPeerMessage(QStringLiteral("openssl"), QStringLiteral("makes the certificate"));
        GTEST_SKIP() << ostrel::test::missingPeerMessage(QStringLiteral("openssl"), QStringLiteral("makes the certificate"));
    }
    QTemporaryDir dir;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                   QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                   dir.filePath(QStringLiteral("cert.pem"))});
    ASSERT_TRUE(openssl.waitForFinished(-1) && openssl.exitCode() == 0) << openssl.readAllStandardError().toStdString();
    QFile certFile(dir.filePath(QStringLiteral("cert.pem"))), keyFile(dir.filePath(QStringLiteral("key.pem")));
    ASSERT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certFile.readAll()));
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);

    TlsServer server(tls);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto client = makeClient();
    const QString text =
        failureText(*client, get(QUrl(QStringLiteral("https://127.0.0.1:%1/x?key=SECRET").arg(server.serverPort()))));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Network request to https://127.0.0.1:"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("SECRET")));
    EXPECT_EQ(server.requests, 0);
}

// A kept-alive connection that dies after a request went out and before its
// answer: a request marked as not resendable (a commit) reaches the peer
// once and fails, so its caller can find out what happened; any other request
// is sent again on a new connection, as before.
TEST(CurlHttpClient, ARequestThatMustNotBeResentReachesThePeerOnce)
{
    for (const bool resendable : {false, true}) {
        SCOPED_TRACE(resendable ? "resendable" : "not resendable");
        int commits = 0;
        LocalHttpServer server([&](const LocalRequest &r, QTcpSocket *socket) {
            if (r.target == "/commit" && ++commits == 1) {
                socket->abort(); // read, perhaps applied, never answered
                return;
            }
            socket->write(LocalHttpServer::keepAliveResponse(200, r.target));
        });
        ostrel::CurlHttpClient client;
        EXPECT_EQ(ostrel::test::await(client.send(get(server.url(QStringLiteral("/warm"))))).body, QByteArray("/warm"));

        ostrel::HttpRequest commit = get(server.url(QStringLiteral("/commit")));
        commit.method = "POST";
        commit.body = QByteArray(100000, 'x'); // more than one send's worth
        commit.resendable = resendable;
        const QString failed = failureText(client, commit);
        if (resendable) {
            EXPECT_TRUE(failed.isEmpty()) << failed.toStdString();
            EXPECT_EQ(commits, 2);
        } else {
            EXPECT_TRUE(failed.contains(QStringLiteral("failed"))) << failed.toStdString();
            EXPECT_EQ(commits, 1);
        }
    }
}

TEST(CurlHttpClient, RedirectsNeverLeaveForPlainHttpElsewhere)
{
    // Plain http is for this computer only, on every hop: the redirect
    // stands as the response and nothing is fetched from the other host.
    LocalHttpServer server([](const LocalRequest &, QTcpSocket *socket) {
        socket->write("HTTP/1.1 302 Found\r\nLocation: http://example.invalid/x\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n");
    });
    ostrel::CurlHttpClient client;
    EXPECT_EQ(ostrel::test::await(client.send(get(server.url(QStringLiteral("/go"))))).status, 302);
}

TEST(CurlHttpClient, DestroyingTheClientEndsItsPendingRequests)
{
    // The peer never answers and the deadline is far off: only the client
    // going away can end the request (else the test runs into ctest's
    // time-out).
    LocalHttpServer server([](const LocalRequest &, QTcpSocket *) {});
    auto client = std::make_unique<ostrel::CurlHttpClient>();
    QCoro::Task<ostrel::HttpResponse> pending = client->send(get(server.url(QStringLiteral("/wait")), 600s));
    ASSERT_TRUE(ostrel::test::waitUntil([&] { return server.requestCount() == 1; }));
    client.reset();
    const QString text = [&] {
        try {
            ostrel::test::await(std::move(pending));
        } catch (const ostrel::Error &e) {
            return e.message();
        }
        return QString();
    }();
    EXPECT_TRUE(text.contains(QStringLiteral("cancelled"))) << text.toStdString();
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
