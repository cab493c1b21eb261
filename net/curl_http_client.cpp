#include "net/curl_http_client.h"

#include "common/config.h"
#include "common/error.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <coroutine>
#include <optional>
#include <unordered_map>

namespace ostrel {

namespace {

// QNetworkAccessManager's limits, kept so that callers see the same load on
// a host and the same redirect chains.
constexpr long kMaxConnectionsPerHost = 6;
constexpr int kMaxRedirects = 50;

void initCurlOnce()
{
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialised;
}

// One exchange on the wire: the request as curl reads it and the response as
// it arrives. Shared by the driver (while curl works on it) and the awaiting
// coroutine.
struct Transfer
{
    CURL *easy = nullptr;
    curl_slist *headerList = nullptr;
    QByteArray body; // curl reads the request body from here, without a copy
    qsizetype bodyRead = 0; // how much of `body` the read callback gave out
    qint64 maxBodyBytes = 0;

    HttpResponse response;
    bool tooLarge = false;
    bool finished = false;
    bool cancelled = false;
    CURLcode result = CURLE_OK;
    char errorText[CURL_ERROR_SIZE] = {};
    std::coroutine_handle<> waiter;

    Transfer() = default;
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;
    ~Transfer()
    {
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headerList);
    }
};

// Repeated response headers become one, as QNetworkReply reports them:
// callers read the first header of a name and must see every value.
void addMergedHeader(HttpHeaders &headers, const QByteArray &name, const QByteArray &value)
{
    for (auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second += (name.compare("set-cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ") + value;
            return;
        }
    }
    headers.append(qMakePair(name, value));
}

bool isFollowedRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t onHeaderLine(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t length = size * count;
    const QByteArray line = QByteArray(data, qsizetype(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new response begins; an interim (1xx) one's headers are dropped.
        t->response.headers.clear();
        t->response.status = line.split(' ').value(1).toInt();
        return length;
    }
    if (line.isEmpty()) {
        // End of a header block: an announced length over the cap ends the
        // request before any of the body is read.
        const int status = t->response.status;
        if (t->maxBodyBytes > 0 && status >= 200 && !isFollowedRedirectStatus(status)) {
            bool ok = false;
            const qint64 announced = t->response.header("Content-Length").trimmed().toLongLong(&ok);
            if (ok && announced > t->maxBodyBytes) {
                t->tooLarge = true;
                return 0;
            }
        }
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        addMergedHeader(t->response.headers, line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    return length;
}

size_t onBodyData(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t length = size * count;
    if (t->maxBodyBytes > 0 && t->response.body.size() + qint64(length) > t->maxBodyBytes) {
        t->tooLarge = true;
        t->response.body.clear();
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    }
    t->response.body.append(data, qsizetype(length));
    return length;
}

// The body of a request that must not be resent, given to curl piece by
// piece. curl sends a request again by itself when a reused connection turns
// out dead before any answer; it first rewinds the body, which this refuses
// once any of it went out, so the request fails instead.
size_t onBodyRead(char *buffer, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const qsizetype n = std::min<qsizetype>(qsizetype(size * count), t->body.size() - t->bodyRead);
    std::memcpy(buffer, t->body.constData() + t->bodyRead, size_t(n));
    t->bodyRead += n;
    return size_t(n);
}

int onBodySeek(void *user, curl_off_t offset, int origin)
{
    auto *t = static_cast<Transfer *>(user);
    if (origin == SEEK_SET && offset == 0 && t->bodyRead == 0)
        return CURL_SEEKFUNC_OK;
    return CURL_SEEKFUNC_CANTSEEK;
}

QByteArray headerLine(const QByteArray &name, const QByteArray &value)
{
    // "Name;" is curl's way to send a header with an empty value.
    return value.isEmpty() ? name + ';' : name + ": " + value;
}

bool hasHeader(const HttpHeaders &headers, const QByteArray &name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [&name](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// The system's language first, then English, then anything.
QByteArray acceptLanguage()
{
    static const QByteArray value = [] {
        QString locale = QLocale::system().name();
        if (locale == QLatin1String("C"))
            return QByteArray("en,*");
        locale.replace(QLatin1Char('_'), QLatin1Char('-'));
        if (locale.startsWith(QLatin1String("en")))
            return locale.toLatin1() + ",*";
        return locale.toLatin1() + ",en,*";
    }();
    return value;
}

bool methodCarriesBody(const QByteArray &method)
{
    return method == "POST" || method == "PUT" || method == "PATCH";
}

std::shared_ptr<Transfer> makeTransfer(const QUrl &url, const QByteArray &method, const HttpHeaders &headers,
                                       const QByteArray &body, qint64 maxBodyBytes, qint64 timeoutMs, bool resendable)
{
    auto t = std::make_shared<Transfer>();
    t->body = body;
    t->maxBodyBytes = maxBodyBytes;
    CURL *e = t->easy = curl_easy_init();
    if (!e)
        throw Error(QStringLiteral("Network request to ") + config::redactedUrl(url)
                    + QStringLiteral(" failed: the HTTP library could not start."));
    curl_easy_setopt(e, CURLOPT_URL, url.toEncoded().constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed by send(), which checks each hop.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(timeoutMs));
    // curl's default, stated because the upload speed depends on it.
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, ""); // every encoding curl can decode
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBodyData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

    if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (!resendable && !t->body.isEmpty()) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t->body.size()));
        curl_easy_setopt(e, CURLOPT_READFUNCTION, onBodyRead);
        curl_easy_setopt(e, CURLOPT_READDATA, t.get());
        curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, onBodySeek);
        curl_easy_setopt(e, CURLOPT_SEEKDATA, t.get());
    } else if (!t->body.isEmpty() || methodCarriesBody(method)) {
        // A body given this way goes out in the same buffer as the headers
        // when it is small enough (curl's limit is 64 kB).
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t->body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.constData());
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    if (method != "GET" && method != "HEAD" && method != "POST")
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());

    // No "Expect: 100-continue": it would hold the body back for a round trip.
    t->headerList = curl_slist_append(t->headerList, "Expect:");
    // The agent and languages QtNetwork announced: peers (tile servers, the
    // geocoder) answer by them. A caller's own header wins.
    if (!hasHeader(headers, "User-Agent"))
        t->headerList = curl_slist_append(t->headerList, "User-Agent: Mozilla/5.0");
    if (!hasHeader(headers, "Accept-Language"))
        t->headerList = curl_slist_append(t->headerList, ("Accept-Language: " + acceptLanguage()).constData());
    for (const auto &h : headers)
        t->headerList = curl_slist_append(t->headerList, headerLine(h.first, h.second).constData());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
    return t;
}

bool isSameOrigin(const QUrl &a, const QUrl &b)
{
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(defaultPort) == b.port(defaultPort);
}

// Where a response sends the request next, or nothing when it is not a
// redirect or the redirect is not allowed (the response then stands).
std::optional<QUrl> allowedRedirect(const QUrl &from, const HttpResponse &response, bool sameOriginOnly)
{
    if (!isFollowedRedirectStatus(response.status))
        return std::nullopt;
    const QByteArray location = response.header("Location").trimmed();
    if (location.isEmpty())
        return std::nullopt;
    const QUrl to = from.resolved(QUrl::fromEncoded(location));
    if (!to.isValid() || !config::isAllowedServiceUrl(to))
        return std::nullopt;
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (sameOriginOnly && !isSameOrigin(from, to))
        return std::nullopt;
    return to;
}

Error failure(const QUrl &url, const QString &reason)
{
    return Error(QStringLiteral("Network request to ") + config::redactedUrl(url) + QStringLiteral(" failed: ")
                 + redactAddressesInText(reason));
}

} // namespace

// Runs curl's multi interface on this thread's event loop: curl names the
// sockets to watch and the time it wants to be called back; socket notifiers
// and a timer call it; finished transfers resume their coroutines on a later
// turn of the loop, never from inside curl.
class CurlHttpClient::Driver
{
public:
    Driver()
    {
        initCurlOnce();
        m_multi = curl_multi_init();
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, onSocket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, onTimer);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }

    ~Driver()
    {
        const bool canResume = QCoreApplication::instance() != nullptr;
        for (auto &[easy, t] : m_active) {
            curl_multi_remove_handle(m_multi, easy);
            t->cancelled = true;
            if (canResume)
                complete(t);
        }
        m_active.clear();
        curl_multi_cleanup(m_multi);
        m_watches.clear();
        if (m_timer.isActive())
            m_timer.stop();
    }

    void start(const std::shared_ptr<Transfer> &t)
    {
        m_active.emplace(t->easy, t);
        const CURLMcode rc = curl_multi_add_handle(m_multi, t->easy);
        if (rc != CURLM_OK) {
            m_active.erase(t->easy);
            t->result = CURLE_FAILED_INIT;
            qstrncpy(t->errorText, curl_multi_strerror(rc), CURL_ERROR_SIZE);
            complete(t);
            return;
        }
        // Sent now rather than on the timer curl just asked for: on a kept-alive
        // connection the request leaves before the caller's next event.
        act(CURL_SOCKET_TIMEOUT, 0);
    }

    // The coroutine waiting for `t` went away: stop the transfer.
    void abandon(Transfer &t)
    {
        const auto it = m_active.find(t.easy);
        if (it == m_active.end())
            return;
        const std::shared_ptr<Transfer> keep = it->second;
        m_active.erase(it);
        curl_multi_remove_handle(m_multi, t.easy);
    }

private:
    // A notifier is never deleted from inside its own signal (curl drops a
    // socket while we handle that socket's event): it is switched off and
    // deleted on a later turn.
    struct NotifierDeleter
    {
        void operator()(QSocketNotifier *n) const
        {
            n->setEnabled(false);
            if (QCoreApplication::instance())
                n->deleteLater();
            else
                delete n;
        }
    };
    using Notifier = std::unique_ptr<QSocketNotifier, NotifierDeleter>;
    struct Watch
    {
        Notifier read;
        Notifier write;
    };

    static int onSocket(CURL *, curl_socket_t socket, int what, void *user, void *)
    {
        auto *d = static_cast<Driver *>(user);
        if (what == CURL_POLL_REMOVE) {
            d->m_watches.erase(socket);
            return 0;
        }
        Watch &w = d->m_watches[socket];
        d->watch(w.read, socket, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT);
        d->watch(w.write, socket, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
        return 0;
    }

    static int onTimer(CURLM *, long timeoutMs, void *user)
    {
        auto *d = static_cast<Driver *>(user);
        if (timeoutMs < 0)
            d->m_timer.stop();
        else
            d->m_timer.start(int(std::min<long>(timeoutMs, INT_MAX)));
        return 0;
    }

    void watch(Notifier &notifier, curl_socket_t socket, QSocketNotifier::Type type, bool wanted)
    {
        if (!wanted) {
            if (notifier)
                notifier->setEnabled(false);
            return;
        }
        if (!notifier) {
            notifier.reset(new QSocketNotifier(qintptr(socket), type));
            const int flag = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
            QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                             [this, socket, flag] { act(socket, flag); });
        }
        notifier->setEnabled(true);
    }

    void act(curl_socket_t socket, int flags)
    {
        int running = 0;
        curl_multi_socket_action(m_multi, socket, flags, &running);
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL *easy = message->easy_handle;
            const CURLcode result = message->data.result; // the message dies with the handle's removal
            const auto it = m_active.find(easy);
            if (it == m_active.end())
                continue;
            const std::shared_ptr<Transfer> t = std::move(it->second);
            m_active.erase(it);
            curl_multi_remove_handle(m_multi, easy);
            t->result = result;
            long status = 0;
            if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0)
                t->response.status = int(status);
            complete(t);
        }
    }

    static void complete(const std::shared_ptr<Transfer> &t)
    {
        t->finished = true;
        QTimer::singleShot(0, [t] {
            if (const std::coroutine_handle<> waiter = std::exchange(t->waiter, {}))
                waiter.resume();
        });
    }

    CURLM *m_multi = nullptr;
    QTimer m_timer;
    std::unordered_map<curl_socket_t, Watch> m_watches;
    std::unordered_map<CURL *, std::shared_ptr<Transfer>> m_active;
};

namespace {

// Stops a transfer whose coroutine was destroyed while it waited, and keeps
// a late completion from resuming a destroyed coroutine.
struct TransferGuard
{
    std::weak_ptr<CurlHttpClient::Driver> driver;
    std::shared_ptr<Transfer> transfer;

    TransferGuard(std::weak_ptr<CurlHttpClient::Driver> d, std::shared_ptr<Transfer> t)
        : driver(std::move(d)), transfer(std::move(t))
    {
    }
    TransferGuard(const TransferGuard &) = delete;
    TransferGuard &operator=(const TransferGuard &) = delete;
    ~TransferGuard()
    {
        transfer->waiter = {};
        if (!transfer->finished) {
            if (const auto d = driver.lock())
                d->abandon(*transfer);
        }
    }
};

struct TransferAwaiter
{
    std::shared_ptr<Transfer> transfer;

    bool await_ready() const noexcept { return transfer->finished; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { transfer->waiter = waiter; }
    void await_resume() const noexcept {}
};

// Hands the transfer to the driver without holding the driver past the
// call: a waiting request must not keep a destroyed client's driver alive.
bool startTransfer(const std::weak_ptr<CurlHttpClient::Driver> &driverRef, const std::shared_ptr<Transfer> &transfer)
{
    const std::shared_ptr<CurlHttpClient::Driver> driver = driverRef.lock();
    if (!driver)
        return false;
    driver->start(transfer);
    return true;
}

} // namespace

CurlHttpClient::CurlHttpClient()
    : m_driver(std::make_shared<Driver>())
{
}

CurlHttpClient::~CurlHttpClient() = default;

QCoro::Task<HttpResponse> CurlHttpClient::send(HttpRequest request)
{
    const QUrl original = request.url;
    requireAllowedServiceUrl(original);

    // After a suspension the client may be gone: only the weak reference is
    // used from here on, never `this`.
    const std::weak_ptr<Driver> driverRef = m_driver;
    const QDeadlineTimer deadline(request.deadline);
    QUrl url = original;
    QByteArray method = request.method;
    QByteArray body = request.body;
    for (int redirects = 0;; ++redirects) {
        const qint64 remaining = deadline.remainingTime();
        if (remaining == 0)
            throw HttpTimeoutError(original, request.deadline);
        const std::shared_ptr<Transfer> transfer =
            makeTransfer(url, method, request.headers, body, request.maxBodyBytes, std::max<qint64>(remaining, 1),
                         request.resendable);
        const TransferGuard guard(driverRef, transfer);
        if (!startTransfer(driverRef, transfer))
            throw failure(original, QStringLiteral("the request was cancelled."));
        TransferAwaiter finished{transfer};
        co_await finished;

        if (transfer->cancelled)
            throw failure(original, QStringLiteral("the request was cancelled."));
        if (transfer->tooLarge)
            throw HttpBodyTooLargeError(original, request.maxBodyBytes);
        if (transfer->result == CURLE_OPERATION_TIMEDOUT)
            throw HttpTimeoutError(original, request.deadline);
        if (transfer->result == CURLE_SEND_FAIL_REWIND)
            throw failure(original, QStringLiteral("the connection was lost before the answer came."));
        if (transfer->result != CURLE_OK) {
            const QString reason = transfer->errorText[0] ? QString::fromUtf8(transfer->errorText)
                                                          : QString::fromUtf8(curl_easy_strerror(transfer->result));
            throw failure(original, reason);
        }
        HttpResponse response = std::move(transfer->response);
        const std::optional<QUrl> next = allowedRedirect(url, response, request.sameOriginRedirectsOnly);
        if (!next)
            co_return response;
        if (redirects >= kMaxRedirects)
            throw failure(original, QStringLiteral("too many redirects."));
        // As browsers do: only 307 and 308 repeat the method and body.
        if (response.status != 307 && response.status != 308 && method != "HEAD") {
            method = "GET";
            body.clear();
        }
        url = *next;
    }
}

} // namespace ostrel
