// The cost of the HTTP transport under a send, against a database emulator
// started here. The peer is a small raw-socket client: each request leaves
// in one write (headers and body in one buffer) on a TCP_NODELAY socket kept
// alive between requests; it does nothing else, so it is the least a
// sequential client can cost.
// - one 40 kB chunk document written again and again: our client, and
//   QtNetwork's beside it, against the raw client;
// - sending 1,000 pins with 1,000 photos of 30 kB: the requests our send
//   makes are recorded and replayed by the raw client in the same order; the
//   send through QtNetwork is shown beside it.
#include "bench/bench_result.h"
#include "bench/send/send_bench_support.h"
#include "net/curl_http_client.h"
#include "net/network_http_client.h"
#include "tools/live_emulators/live_emulator_launcher.h"
#include "workspace/logic/shell_state.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace ostrel;
using namespace ostrel::bench;

namespace {

const int kPins = sized(1000, 20);
constexpr qsizetype kPhotoBytes = 30 * 1000;
constexpr qsizetype kChunkBytes = 40 * 1000;
const int kChunkWrites = sized(100, 3);
const int kRounds = sized(3, 1);
const char *kProject = "demo-ostrel-bench-transport";

// A blocking HTTP/1.1 client over one kept-alive socket.
class RawHttpClient
{
public:
    RawHttpClient(QByteArray host, quint16 port) : m_host(std::move(host)), m_port(port) {}
    ~RawHttpClient() { disconnect(); }

    // Sends the request in one write and reads the whole response; returns
    // its status. A kept-alive connection the peer closed is opened again.
    int send(const HttpRequest &request)
    {
        const QByteArray wire = serialise(request);
        for (int attempt = 0; attempt < 2; ++attempt) {
            connectIfNeeded();
            if (!writeAll(wire)) {
                disconnect();
                continue;
            }
            const int status = readResponse();
            if (status > 0)
                return status;
            disconnect();
        }
        throw Error(QStringLiteral("raw client: no response from the emulator"));
    }

private:
    QByteArray serialise(const HttpRequest &request) const
    {
        QByteArray wire = request.method + ' '
                          + request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment)
                          + " HTTP/1.1\r\nHost: " + m_host + ':' + QByteArray::number(m_port) + "\r\n";
        for (const auto &h : request.headers)
            wire += h.first + ": " + h.second + "\r\n";
        if (!request.body.isEmpty() || request.method != "GET")
            wire += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
        wire += "\r\n" + request.body;
        return wire;
    }

    void connectIfNeeded()
    {
        if (m_fd >= 0)
            return;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (getaddrinfo(m_host.constData(), QByteArray::number(m_port).constData(), &hints, &found) != 0 || !found)
            throw Error(QStringLiteral("raw client: cannot resolve the emulator's host"));
        m_fd = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
        const bool connected = m_fd >= 0 && ::connect(m_fd, found->ai_addr, found->ai_addrlen) == 0;
        freeaddrinfo(found);
        if (!connected)
            throw Error(QStringLiteral("raw client: cannot connect to the emulator"));
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_in.clear();
    }

    void disconnect()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool writeAll(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // Reads more into the buffer; false when the peer closed.
    bool fill()
    {
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        m_in.append(buffer, n);
        return true;
    }

    bool fillTo(qsizetype size)
    {
        while (m_in.size() < size) {
            if (!fill())
                return false;
        }
        return true;
    }

    qsizetype lineEnd(qsizetype from)
    {
        qsizetype end;
        while ((end = m_in.indexOf("\r\n", from)) < 0) {
            if (!fill())
                return -1;
        }
        return end;
    }

    // The status of the next response, its body read and dropped; 0 when
    // the connection ended first.
    int readResponse()
    {
        qsizetype headEnd;
        while ((headEnd = m_in.indexOf("\r\n\r\n")) < 0) {
            if (!fill())
                return 0;
        }
        const QList<QByteArray> lines = m_in.left(headEnd).split('\n');
        const int status = lines.value(0).split(' ').value(1).toInt();
        qint64 length = -1;
        bool chunked = false, close = false;
        for (const QByteArray &raw : lines) {
            const QByteArray line = raw.trimmed().toLower();
            if (line.startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
            else if (line.startsWith("transfer-encoding:") && line.contains("chunked"))
                chunked = true;
            else if (line.startsWith("connection:") && line.contains("close"))
                close = true;
        }
        qsizetype pos = headEnd + 4;
        if (chunked) {
            for (;;) {
                const qsizetype end = lineEnd(pos);
                if (end < 0)
                    return 0;
                const qint64 size = m_in.mid(pos, end - pos).split(';').value(0).trimmed().toLongLong(nullptr, 16);
                pos = end + 2;
                if (size == 0) {
                    // Trailers, then the empty line.
                    for (;;) {
                        const qsizetype trailerEnd = lineEnd(pos);
                        if (trailerEnd < 0)
                            return 0;
                        const bool last = trailerEnd == pos;
                        pos = trailerEnd + 2;
                        if (last)
                            break;
                    }
                    break;
                }
                if (!fillTo(pos + size + 2))
                    return 0;
                pos += size + 2;
            }
        } else if (length > 0) {
            if (!fillTo(pos + length))
                return 0;
            pos += length;
        }
        m_in.remove(0, pos);
        if (close)
            disconnect();
        return status;
    }

    QByteArray m_host;
    quint16 m_port;
    int m_fd = -1;
    QByteArray m_in;
};

// Keeps every request the send makes, in order, and forwards it.
class RecordingHttpClient : public HttpClient
{
public:
    explicit RecordingHttpClient(HttpClient &inner) : m_inner(inner) {}
    std::vector<HttpRequest> requests;
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        requests.push_back(request);
        auto sent = m_inner.send(std::move(request));
        HttpResponse response = co_await std::move(sent);
        co_return response;
    }

private:
    HttpClient &m_inner;
};

QCoro::Task<int> sendAll(HttpClient &http, std::vector<HttpRequest> requests)
{
    int failures = 0;
    for (HttpRequest &r : requests) {
        auto sent = http.send(std::move(r));
        const HttpResponse response = co_await std::move(sent);
        failures += response.isSuccess() ? 0 : 1;
    }
    co_return failures;
}

double millisecondsOf(const std::function<void()> &work)
{
    QElapsedTimer t;
    t.start();
    work();
    return t.nsecsElapsed() / 1e6;
}

// Processor time (user and system) this process has used, in milliseconds.
double ownProcessorMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Processor time a process and its descendants still running have used, in
// milliseconds (the emulator runs under a `timeout` wrapper); 0 when it
// cannot be read.
double processorMsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble(); // utime, stime
    double ms = ticks * 1e3 / double(sysconf(_SC_CLK_TCK));
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (children.open(QIODevice::ReadOnly))
        for (const QByteArray &child : children.readAll().simplified().split(' '))
            if (!child.isEmpty())
                ms += processorMsOf(child.toLongLong());
    return ms;
}

// Wall and processor time of one piece of work: ours and the emulator's.
struct Spent
{
    double wallMs = 0, ownCpuMs = 0, peerCpuMs = 0;
};

Spent spentOn(qint64 peerPid, const std::function<void()> &work)
{
    const double own = ownProcessorMs(), peer = processorMsOf(peerPid);
    Spent spent;
    spent.wallMs = millisecondsOf(work);
    spent.ownCpuMs = ownProcessorMs() - own;
    spent.peerCpuMs = processorMsOf(peerPid) - peer;
    return spent;
}

// Empties the emulator's database, so every run starts from the same state.
void clearDatabase(HttpClient &http, const QString &host, const QString &project)
{
    HttpRequest r;
    r.method = "DELETE";
    r.url = QUrl(QStringLiteral("http://%1/emulator/v1/projects/%2/databases/(default)/documents").arg(host, project));
    const HttpResponse response = run(http.send(r));
    if (!response.isSuccess())
        throw Error(QStringLiteral("cannot clear the emulator: HTTP %1").arg(response.status));
}

// Creates of one 40 kB chunk document each, as the send writes them.
std::vector<HttpRequest> chunkWrites(const QString &host, const QString &project, const QString &prefix)
{
    const QByteArray data(kChunkBytes, 'Q');
    const QByteArray body = R"({"fields":{"index":{"integerValue":"0"},"data":{"stringValue":")" + data + R"("}}})";
    std::vector<HttpRequest> requests;
    for (int i = 0; i < kChunkWrites; ++i) {
        HttpRequest r;
        r.method = "POST";
        r.url = QUrl(QStringLiteral("http://%1/v1/projects/%2/databases/(default)/documents/bench_chunks?documentId=%3_%4")
                         .arg(host, project, prefix)
                         .arg(i));
        r.addHeader("Authorization", "Bearer owner");
        r.addHeader("Content-Type", "application/json");
        r.body = body;
        requests.push_back(std::move(r));
    }
    return requests;
}

struct SendSetup
{
    QTemporaryDir storeDir;
    Preferences store{storeDir.filePath(QStringLiteral("preferences.json"))};
    NullToaster toaster;
    NullDialogs shellDialogs;
    OstrelManagerShellState shell{store, toaster, shellDialogs};
};

// One whole send of `source` through `http`; the time it took, ours and
// the emulator's (process `peerPid`).
Spent timedSend(HttpClient &http, const QString &project, const WorkspaceRecord &source, const QString &code,
                qint64 peerPid)
{
    OwnerFirestore owner(http, project);
    SendSetup setup;
    runVoid(setup.shell.loadWorkspaces());
    SendToLive send(setup.shell, {owner.client, std::make_shared<ConfirmingDialogs>(), std::make_shared<InstantClock>()});
    SendOutcome out;
    const Spent spent =
        spentOn(peerPid, [&] { out = run(send.uploadImportedWorkspaceToLive(source, code, QString())); });
    if (!out.written || out.newPins != kPins || out.newPhotos != kPins)
        throw Error(QStringLiteral("send incomplete: %1 pins, %2 photos, %3").arg(out.newPins).arg(out.newPhotos).arg(out.error));
    return spent;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString project = QString::fromLatin1(kProject);
    const emulators::StartedEmulator emulator = startEmulatorOrSkip(dir.path(), project);
    if (emulator.host.isEmpty())
        return 0;
    const QUrl hostUrl(QStringLiteral("http://") + emulator.host);
    int rc = 0;
    try {
        CurlHttpClient curl;
        NetworkHttpClient qt;
        RawHttpClient raw(hostUrl.host().toLatin1(), quint16(hostUrl.port()));

        // (a) One chunk write at a time. Rounds alternate between the
        // clients so that the emulator's warming up favours none; the best
        // round of each counts.
        double best[3] = {1e300, 1e300, 1e300};
        for (int round = 0; round < kRounds; ++round) {
            clearDatabase(curl, emulator.host, project);
            const QString tag = QStringLiteral("r%1").arg(round);
            best[0] = std::min(best[0], millisecondsOf([&] {
                for (const HttpRequest &r : chunkWrites(emulator.host, project, tag + QStringLiteral("raw")))
                    if (raw.send(r) != 200)
                        throw Error(QStringLiteral("raw chunk write refused"));
            }));
            best[1] = std::min(best[1], millisecondsOf([&] {
                if (run(sendAll(curl, chunkWrites(emulator.host, project, tag + QStringLiteral("curl")))) != 0)
                    throw Error(QStringLiteral("chunk write refused"));
            }));
            best[2] = std::min(best[2], millisecondsOf([&] {
                if (run(sendAll(qt, chunkWrites(emulator.host, project, tag + QStringLiteral("qt")))) != 0)
                    throw Error(QStringLiteral("chunk write refused"));
            }));
        }
        const double rawChunk = best[0] / kChunkWrites, curlChunk = best[1] / kChunkWrites,
                     qtChunk = best[2] / kChunkWrites;
        std::printf("one %lld-byte chunk write, %d in a row, best of %d rounds\n", qint64(kChunkBytes), kChunkWrites,
                    kRounds);
        std::printf("   raw single-write client %8.2f ms per request (baseline)\n", rawChunk);
        std::printf("   our client (libcurl)    %8.2f ms per request: ratio %.2fx\n", curlChunk, curlChunk / rawChunk);
        std::printf("   QtNetwork client (old)  %8.2f ms per request: ratio %.2fx\n", qtChunk, qtChunk / rawChunk);
        printResult("send: one 40 kB chunk write, our client", "raw single-write keep-alive client", curlChunk / rawChunk,
                    1.3);
        printResult("send: one 40 kB chunk write, old QtNetwork client", "raw single-write keep-alive client",
                    qtChunk / rawChunk, 0);

        // (b) The whole send, recorded, then replayed. The emulator keeps
        // getting faster over the first sends (its compiler warming up), so
        // the send and the replay take turns over the rounds and the best
        // round of each counts.
        const WorkspaceRecord source = importedWorkspace(QDir(dir.filePath(QStringLiteral("photos"))), kPins, kPhotoBytes);
        clearDatabase(curl, emulator.host, project);
        RecordingHttpClient recorder(curl);
        timedSend(recorder, project, source, QStringLiteral("WARMUP"), emulator.pid); // the emulator's first send is its slowest
        std::printf("send of %d pins with %d photos of %lld bytes (wall time; processor time of this process / of "
                    "the emulator)\n",
                    kPins, kPins, qint64(kPhotoBytes));
        std::vector<HttpRequest> recorded;
        Spent ours{1e300, 0, 0}, replay{1e300, 0, 0};
        int replayFailures = 0;
        auto sendRound = [&](int round) {
            clearDatabase(curl, emulator.host, project);
            recorder.requests.clear();
            const Spent send = timedSend(recorder, project, source, QStringLiteral("TRANSA"), emulator.pid);
            if (recorded.empty())
                recorded = recorder.requests;
            std::printf("   round %d: our send     %9.1f ms (%7.1f / %7.1f ms)\n", round + 1, send.wallMs, send.ownCpuMs,
                        send.peerCpuMs);
            if (send.wallMs < ours.wallMs)
                ours = send;
        };
        auto replayRound = [&](int round) {
            clearDatabase(curl, emulator.host, project);
            int failures = 0;
            const Spent again = spentOn(emulator.pid, [&] {
                for (const HttpRequest &r : recorded)
                    failures += raw.send(r) / 100 == 2 ? 0 : 1;
            });
            std::printf("   round %d: raw replay   %9.1f ms (%7.1f / %7.1f ms)\n", round + 1, again.wallMs,
                        again.ownCpuMs, again.peerCpuMs);
            if (again.wallMs < replay.wallMs) {
                replay = again;
                replayFailures = failures;
            }
        };
        // The first round records the requests; then the order swaps each
        // round, so that neither side always runs on the warmer emulator.
        for (int round = 0; round < kRounds; ++round) {
            if (round % 2 == 0) {
                sendRound(round);
                replayRound(round);
            } else {
                replayRound(round);
                sendRound(round);
            }
        }

        clearDatabase(curl, emulator.host, project);
        const Spent viaQt = timedSend(qt, project, source, QStringLiteral("TRANSQ"), emulator.pid);

        std::printf("   %zu requests, best of %d rounds:\n", recorded.size(), kRounds);
        std::printf("   raw client replaying the same requests %9.1f ms (%7.1f / %7.1f ms; baseline; %d answered "
                    "with an error, as in the send)\n",
                    replay.wallMs, replay.ownCpuMs, replay.peerCpuMs, replayFailures);
        std::printf("   send through our client (libcurl)      %9.1f ms (%7.1f / %7.1f ms): ratio %.2fx\n",
                    ours.wallMs, ours.ownCpuMs, ours.peerCpuMs, ours.wallMs / replay.wallMs);
        std::printf("   send through QtNetwork (old)           %9.1f ms (%7.1f / %7.1f ms): ratio %.2fx\n",
                    viaQt.wallMs, viaQt.ownCpuMs, viaQt.peerCpuMs, viaQt.wallMs / replay.wallMs);
        printResult("send: 1,000 pins with 30 kB photos, our client", "raw keep-alive replay of its requests",
                    ours.wallMs / replay.wallMs, 1.5);
        printResult("send: 1,000 pins with 30 kB photos, old QtNetwork client", "raw keep-alive replay of its requests",
                    viaQt.wallMs / replay.wallMs, 0);
    } catch (const std::exception &e) {
        std::printf("FAILED: %s\n", e.what());
        rc = 1;
    }
    emulators::stopProcesses({emulator.pid});
    return rc;
}
