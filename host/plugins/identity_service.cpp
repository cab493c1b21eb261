/*
 * Keeps one signed-in user for the identity service's REST endpoints: anonymous sign-up, token
 * refresh and sign-out. The uid, anonymous flag and refresh token are kept as JSON in the
 * CredentialStore under a per-project key. Every public call first awaits restore, which reads the
 * store once while concurrent callers wait. idToken answers the cached ID token until less than
 * kRefreshMargin is left, then refreshes through refreshOnce, so concurrent callers share one
 * request. After a store failure the user lasts in memory for the run only, with a single notice.
 */
#include "host/plugins/identity_service.h"

#include "common/config.h"
#include "common/error.h"
#include "host/plugins/credential_store.h"
#include "common/json.h"
#include "net/http_client.h"

#include <QUrl>

namespace ostrel {

namespace {

// With a configured API key, it is sent as the key query; setQuery replaces any query already in
// base plus path.
QUrl serviceUrl(const QString &base, const QString &path)
{
    QUrl url(base + path);
    const QString key = config::firebaseOptions().apiKey;
    if (!key.isEmpty())
        url.setQuery(QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(key)));
    return url;
}

// The service's own error code (e.g. "TOKEN_EXPIRED"); it names the problem,
// never a token.
QString serviceErrorCode(const HttpResponse &response)
{
    try {
        const Json body = Json::parse(response.text().toStdString());
        const Json &message = body.at("error").at("message");
        if (message.is_string()) {
            // Only the first word is kept: a message "CODE more text" gives "CODE", capped at 80
            // characters.
            QString code = fromStd(message.get<std::string>()).section(QLatin1Char(' '), 0, 0);
            code.truncate(80);
            return code;
        }
    } catch (const Json::exception &) {
        // No error code in the body: the caller reports the HTTP status.
    }
    return QString();
}

Error serviceError(const QString &what, const HttpResponse &response)
{
    const QString code = serviceErrorCode(response);
    // For example "what: HTTP 400 (CODE)", or just "what: HTTP 400" when the body names no code.
    return Error(what + QStringLiteral(": HTTP ") + QString::number(response.status)
                 + (code.isEmpty() ? QString() : QStringLiteral(" (") + code + QLatin1Char(')')));
}

Json parseObject(const HttpResponse &response, const QString &what)
{
    try {
        Json body = Json::parse(response.text().toStdString());
        if (body.is_object())
            return body;
    } catch (const Json::exception &) {
        // Reported just below, as an unreadable body.
    }
    // A body that parses as non-object JSON, such as an array or a number, also lands here.
    throw Error(what + QStringLiteral(": the identity service answered with an unreadable body."));
}

QString textOf(const Json &obj, const char *key)
{
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return QString();
    return fromStd(it->get<std::string>());
}

qint64 secondsOf(const Json &obj, const char *key)
{
    // A missing, unparsable, zero or negative value gives 3600. For example "7200" gives 7200,
    // while -5, "abc" or a non-integer number give 3600.
    auto it = obj.find(key);
    if (it == obj.end())
        return 3600;
    bool ok = false;
    const qint64 v = it->is_string() ? fromStd(it->get<std::string>()).toLongLong(&ok)
                                     : (it->is_number_integer() ? (ok = true, it->get<qint64>()) : 0);
    return ok && v > 0 ? v : 3600;
}

// The sign-in provider named in the ID token's payload; the token is only
// read here, never verified (the database verifies it).
bool tokenIsAnonymous(const QString &idToken)
{
    const QStringList parts = idToken.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return false;
    // The payload is the second dot-separated part, Base64url-decoded. A parse failure or missing
    // claim is caught below and read as not anonymous.
    const QByteArray payload = QByteArray::fromBase64(parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding);
    try {
        const Json claims = Json::parse(payload.toStdString());
        return claims.at("firebase").at("sign_in_provider") == "anonymous";
    } catch (...) {
        return false;
    }
}

} // namespace

IdentityService::IdentityService(HttpClient &http, CredentialStore &store, Clock clock)
    : m_http(http), m_store(store), m_clock(std::move(clock))
{
}

IdentityService::~IdentityService() = default;

// An empty Clock falls back to the current UTC time.
QDateTime IdentityService::now() const { return m_clock ? m_clock() : QDateTime::currentDateTimeUtc(); }

QString IdentityService::credentialKey()
{
    const QString project = config::firebaseOptions().projectId;
    // Project "demo" gives "firebase-user/demo"; an empty project id gives
    // "firebase-user/default".
    return QStringLiteral("firebase-user/") + (project.isEmpty() ? QStringLiteral("default") : project);
}

QCoro::Task<> IdentityService::restore()
{
    if (m_restoreState == RestoreState::done)
        co_return;
    // A second caller during the read is parked in m_restoreWaiters and resumed once the read
    // ends.
    if (m_restoreState == RestoreState::reading) {
        co_await RestoreWait{this};
        co_return;
    }
    // Set before the first suspension, so a caller arriving while the read is pending waits
    // instead of reading again.
    m_restoreState = RestoreState::reading;
    std::optional<QString> stored;
    try {
        QCoro::Task<std::optional<QString>> reading = m_store.read(credentialKey());
        stored = co_await std::move(reading);
    } catch (const std::exception &e) {
        // No credential store: the user lasts for this run only, and nothing
        // stored is ever overwritten.
        qWarning("The stored sign-in could not be read (%s): the sign-in lasts for this run only.",
                 qUtf8Printable(errorText(e)));
        stopKeeping(errorText(e));
    }
    // A user already present is not replaced by the stored one.
    if (stored && !m_user) {
        try {
            const Json saved = Json::parse(stored->toStdString());
            const QString uid = textOf(saved, "uid");
            const QString refreshToken = textOf(saved, "refreshToken");
            // An entry lacking either field is ignored and the service stays signed out.
            // "anonymous" defaults to false.
            if (!uid.isEmpty() && !refreshToken.isEmpty()) {
                m_user = IdentityUser{uid, saved.value("anonymous", false)};
                // Only the refresh token comes back; m_idToken stays empty, so the first idToken
                // call refreshes.
                m_refreshToken = refreshToken;
            }
        } catch (const std::exception &) {
            qWarning("The stored sign-in could not be decoded.");
        }
    }
    m_restoreState = RestoreState::done;
    // The list is emptied before resuming; later calls see done and never append to it.
    const std::vector<std::coroutine_handle<>> waiters = std::exchange(m_restoreWaiters, {});
    for (std::coroutine_handle<> waiter : waiters)
        waiter.resume();
}

QCoro::Task<> IdentityService::persist()
{
    // Once keeping has stopped, nothing is written or removed, so the entry from an earlier run
    // stays as it was.
    if (!m_persistent)
        co_return;
    try {
        // Sign-out and a rejected refresh leave no user or no refresh token, so they take the
        // remove branch.
        if (m_user && !m_refreshToken.isEmpty()) {
            const Json saved{{"uid", toStd(m_user->uid)},
                             {"anonymous", m_user->isAnonymous},
                             {"refreshToken", toStd(m_refreshToken)}};
            co_await m_store.write(credentialKey(), fromStd(saved.dump()));
        } else {
            co_await m_store.remove(credentialKey());
        }
    } catch (const std::exception &e) {
        // No credential store: the user lasts for this run only.
        qWarning("The sign-in could not be kept (%s): it lasts for this run only.", qUtf8Printable(errorText(e)));
        stopKeeping(errorText(e));
    }
}

void IdentityService::stopKeeping(const QString &reason)
{
    // The notice comes only on the first switch from kept to not kept: repeated failures give one
    // message.
    const bool wasKept = m_persistent;
    m_persistent = false;
    if (wasKept && m_notice)
        m_notice(QStringLiteral("Your sign-in could not be kept: ") + reason
                 + QStringLiteral(" It lasts until Ostrel Manager closes."));
}

QCoro::Task<std::optional<IdentityUser>> IdentityService::currentUser()
{
    co_await restore();
    // Copies: QCoro moves from a non-const lvalue handed to co_return.
    co_return std::optional<IdentityUser>(m_user);
}

QCoro::Task<IdentityUser> IdentityService::signInAnonymously()
{
    // Sign-up always makes a new anonymous user, replacing any current one.
    co_await restore();
    const QString what = QStringLiteral("Firebase anonymous sign-in failed");
    HttpRequest request;
    request.method = "POST";
    request.url = serviceUrl(config::identityBaseUrl(), QStringLiteral("/v1/accounts:signUp"));
    request.addHeader("Content-Type", "application/json");
    request.body = R"({"returnSecureToken":true})";
    request.deadline = kRequestDeadline;
    const HttpResponse response = co_await m_http.send(std::move(request));
    if (!response.isSuccess())
        throw serviceError(what, response);
    const Json body = parseObject(response, what);
    const QString uid = textOf(body, "localId");
    const QString idToken = textOf(body, "idToken");
    const QString refreshToken = textOf(body, "refreshToken");
    // All three values are required; otherwise nothing changes.
    if (uid.isEmpty() || idToken.isEmpty() || refreshToken.isEmpty())
        throw Error(what + QStringLiteral(": the identity service returned no user."));
    m_user = IdentityUser{uid, true};
    m_idToken = idToken;
    m_refreshToken = refreshToken;
    // A missing or unusable expiresIn means one hour.
    m_expiresAt = now().addSecs(secondsOf(body, "expiresIn"));
    co_await persist();
    co_return IdentityUser(*m_user);
}

QCoro::Task<> IdentityService::refresh()
{
    const QString what = QStringLiteral("Firebase token refresh failed");
    HttpRequest request;
    request.method = "POST";
    request.url = serviceUrl(config::secureTokenBaseUrl(), QStringLiteral("/v1/token"));
    request.addHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(m_refreshToken);
    request.deadline = kRequestDeadline;
    const HttpResponse response = co_await m_http.send(std::move(request));
    if (!response.isSuccess()) {
        // A refresh token the service rejects will never work again: the
        // user is signed out, so the next sign-in starts afresh.
        if (response.status == 400 || response.status == 401 || response.status == 403) {
            m_user.reset();
            m_idToken.clear();
            m_refreshToken.clear();
            co_await persist();
        }
        throw serviceError(what, response);
    }
    const Json body = parseObject(response, what);
    const QString idToken = textOf(body, "id_token");
    if (idToken.isEmpty())
        throw Error(what + QStringLiteral(": the identity service returned no token."));
    m_idToken = idToken;
    const QString refreshToken = textOf(body, "refresh_token");
    // The store holds the refresh token, so it is written only when the service handed out a
    // different one.
    const bool rotated = !refreshToken.isEmpty() && refreshToken != m_refreshToken;
    if (!refreshToken.isEmpty())
        m_refreshToken = refreshToken;
    m_expiresAt = now().addSecs(secondsOf(body, "expires_in"));
    if (m_user)
        m_user->isAnonymous = tokenIsAnonymous(idToken) || m_user->isAnonymous;
    if (rotated)
        co_await persist();
}

QCoro::Task<QString> IdentityService::idToken(bool forceRefresh)
{
    co_await restore();
    // A signed-out service answers an empty token, not an error.
    if (!m_user)
        co_return QString();
    // Fresh needs a token, a valid expiry and more than kRefreshMargin seconds still left. Right
    // after restore m_idToken is empty, so the first call refreshes.
    const bool fresh = !m_idToken.isEmpty() && m_expiresAt.isValid()
                       && now().secsTo(m_expiresAt) > std::chrono::seconds(kRefreshMargin).count();
    if (forceRefresh || !fresh) {
        auto refreshing = refreshOnce();
        co_await std::move(refreshing);
    }
    co_return QString(m_idToken);
}

QCoro::Task<> IdentityService::refreshOnce()
{
    // The copy keeps the flight alive after the running refresh resets m_refresh. A joiner waits
    // for it to be resumed, then shares its error.
    if (const std::shared_ptr<RefreshFlight> flight = m_refresh) {
        RefreshWait joining{flight}; // named: no temporary with a destructor in the co_await
        co_await joining;
        if (flight->error)
            std::rethrow_exception(flight->error);
        co_return;
    }
    const auto flight = std::make_shared<RefreshFlight>();
    m_refresh = flight;
    try {
        auto refreshing = refresh();
        co_await std::move(refreshing);
    } catch (...) {
        // Caught rather than thrown at once, so the joined waiters are resumed before the error is
        // rethrown.
        flight->error = std::current_exception();
    }
    // Cleared before resuming waiters, so a caller arriving afterwards starts a new refresh
    // instead of joining a finished one.
    m_refresh.reset();
    const std::vector<std::coroutine_handle<>> waiters = std::exchange(flight->waiters, {});
    for (std::coroutine_handle<> waiter : waiters)
        waiter.resume();
    if (flight->error)
        std::rethrow_exception(flight->error);
}

QCoro::Task<> IdentityService::signOut()
{
    co_await restore();
    // The user is cleared in memory before persist, and persist catches store errors itself, so
    // sign-out holds even when the store fails.
    m_user.reset();
    m_idToken.clear();
    m_refreshToken.clear();
    m_expiresAt = QDateTime();
    co_await persist();
}

} // namespace ostrel
