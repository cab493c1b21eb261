#include "live/client/firestore_client.h"

#include "common/config.h"
#include "common/error.h"
#include "live/client/auth_client.h"
#include "live/client/firestore_codec.h"
#include "live/client/id_token_cache.h"
#include "common/preferences.h"

#include <QSet>

namespace ostrel {

namespace {

const QString kProjectIdPreference = QStringLiteral("ostrel_manager_firestore_project_id");

QByteArray encodeSegment(const QString &segment) { return QUrl::toPercentEncoding(segment); }

Error refusedPath(const QString &path)
{
    return Error(QStringLiteral("Firestore path ") + path + QStringLiteral(" is not a valid document path."));
}

QByteArray encodedPath(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    QByteArrayList encoded;
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            throw refusedPath(path);
        encoded << encodeSegment(segment);
    }
    return encoded.join('/');
}

HttpHeaders readHeaders(const QString &token)
{
    return {{"Authorization", "Bearer " + token.toUtf8()}, {"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
}

Json parseJsonBody(const HttpResponse &response, const QString &what)
{
    try {
        return Json::parse(response.text().toStdString());
    } catch (const Json::exception &) {
        throw Error(what + QStringLiteral(" returned a body that is not JSON."));
    }
}

QString lastSegment(const QString &text)
{
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? text : text.mid(slash + 1);
}

} // namespace

FirestoreClient::FirestoreClient(HttpClient &http, AuthClient *auth, Preferences *preferences)
    : m_http(http), m_auth(auth), m_preferences(preferences)
{
}

QUrl FirestoreClient::documentUrl(const QString &project, const QString &path, const QueryItems &query)
{
    if (project.isEmpty() || project.contains(QLatin1Char('/')) || project == QLatin1String(".")
        || project == QLatin1String(".."))
        throw Error(QStringLiteral("Firestore project id is not valid."));
    QByteArray text = config::firestoreBaseUrl().toUtf8() + "/projects/" + encodeSegment(project)
                      + "/databases/(default)/documents/" + encodedPath(path);
    if (!query.empty()) {
        QByteArrayList items;
        for (const auto &[key, value] : query)
            items << encodeSegment(key) + '=' + encodeSegment(value);
        text += '?' + items.join('&');
    }
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

std::pair<QString, QString> FirestoreClient::normalise(const QString &path, const QString &project)
{
    QString p = path.trimmed();
    while (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    while (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return {p, project.trimmed()};
}

QCoro::Task<QString> FirestoreClient::configuredFirebaseProjectId()
{
    const QString builtIn = config::firebaseOptions().projectId.trimmed();
    if (!builtIn.isEmpty())
        co_return builtIn;
    try {
        Preferences &prefs = m_preferences ? *m_preferences : Preferences::instance();
        co_return prefs.getString(kProjectIdPreference).value_or(QString()).trimmed();
    } catch (...) {
        co_return QString();
    }
}

QCoro::Task<QString> FirestoreClient::ensureFirebaseIdToken()
{
    AuthClient *auth = m_auth ? m_auth : defaultAuthClient();
    if (!auth)
        throw Error(QStringLiteral("Firebase anonymous authentication failed."));
    std::optional<AuthUser> user = co_await auth->currentUser();
    if (!user) {
        user = co_await auth->signInAnonymously();
        if (!user)
            throw Error(QStringLiteral("Firebase anonymous authentication failed."));
    }
    const QString token = co_await auth->idToken(false);
    if (token.isEmpty())
        throw Error(QStringLiteral("Firebase authentication returned no token."));
    storeCachedFirebaseIdToken(token);
    co_return token;
}

QCoro::Task<QString> FirestoreClient::ensureFirebaseWriteIdToken() { return ensureFirebaseIdToken(); }

QCoro::Task<HttpResponse> FirestoreClient::firebaseGet(QUrl url, std::chrono::milliseconds timeout)
{
    const QString token = co_await ensureFirebaseIdToken();
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = readHeaders(token);
    request.deadline = timeout;
    // The ID token never follows a redirect to another host.
    request.sameOriginRedirectsOnly = true;
    co_return co_await m_http.send(std::move(request));
}

QCoro::Task<HttpResponse> FirestoreClient::sendWithToken(QByteArray method, QUrl url, QByteArray body,
                                                         std::chrono::milliseconds timeout)
{
    const QString token = co_await ensureFirebaseWriteIdToken();
    HttpRequest request;
    request.method = method;
    request.url = url;
    if (method != "DELETE")
        request.addHeader("Content-Type", "application/json");
    request.addHeader("Authorization", "Bearer " + token.toUtf8());
    request.body = body;
    request.deadline = timeout;
    request.sameOriginRedirectsOnly = true;
    co_return co_await m_http.send(std::move(request));
}

QCoro::Task<Json> FirestoreClient::readFirestoreDocument(QString path, QString project)
{
    const auto [p, proj] = normalise(path, project);
    if (p.isEmpty() || proj.isEmpty())
        co_return Json();
    const QUrl url = documentUrl(proj, p);
    const HttpResponse response = co_await firebaseGet(url, m_timeouts.read);
    if (response.status != 200)
        co_return Json();
    Json body = parseJsonBody(response, QStringLiteral("Firestore read of ") + p);
    if (!body.is_object())
        co_return Json();
    co_return body;
}

QCoro::Task<Json> FirestoreClient::readFirestoreDocumentData(QString path, QString project)
{
    const Json document = co_await readFirestoreDocument(path, project);
    co_return firestoreDocumentData(document);
}

QCoro::Task<bool> FirestoreClient::firestoreDocumentExists(QString path, QString project)
{
    const auto [p, proj] = normalise(path, project);
    if (p.isEmpty() || proj.isEmpty())
        co_return false;
    try {
        const HttpResponse response = co_await firebaseGet(documentUrl(proj, p), m_timeouts.exists);
        co_return response.status == 200;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> FirestoreClient::firestoreDocumentExistsStrict(QString path, QString project)
{
    const HttpResponse response = co_await firebaseGet(documentUrl(project, path), m_timeouts.strictExists);
    if (response.status == 200)
        co_return true;
    if (response.status == 404)
        co_return false;
    throw Error(QStringLiteral("Could not verify Firestore document ") + path + QStringLiteral(": HTTP ")
                + QString::number(response.status));
}

QCoro::Task<std::vector<Json>> FirestoreClient::firestoreListDocuments(QString collectionPath, int pageSize,
                                                                       QString project, bool swallowErrors,
                                                                       QStringList maskFieldPaths)
{
    std::exception_ptr failure;
    auto pages = listPages(std::move(collectionPath), pageSize, std::move(project), &failure,
                           std::move(maskFieldPaths));
    std::vector<Json> result = co_await std::move(pages);
    if (failure && !swallowErrors)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<FirestoreClient::Listing> FirestoreClient::firestoreListDocumentsUntilFailure(QString collectionPath,
                                                                                          int pageSize, QString project)
{
    std::exception_ptr failure;
    auto pages = listPages(std::move(collectionPath), pageSize, std::move(project), &failure);
    Listing listing;
    listing.documents = co_await std::move(pages);
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            listing.error = errorText(e);
        } catch (...) {
            listing.error = QStringLiteral("Unknown error");
        }
    }
    co_return listing;
}

QCoro::Task<std::vector<Json>> FirestoreClient::listPages(QString collectionPath, int pageSize, QString project,
                                                          std::exception_ptr *failure, QStringList maskFieldPaths)
{
    std::vector<Json> result;
    QString pageToken;
    QSet<QString> seenTokens;
    try {
        while (true) {
            QueryItems query{{QStringLiteral("pageSize"), QString::number(pageSize)}};
            if (!pageToken.isEmpty())
                query.emplace_back(QStringLiteral("pageToken"), pageToken);
            for (const QString &fieldPath : maskFieldPaths)
                query.emplace_back(QStringLiteral("mask.fieldPaths"), fieldPath);
            const HttpResponse response =
                co_await firebaseGet(documentUrl(project, collectionPath, query), m_timeouts.listPage);
            if (response.status != 200)
                throw FirestoreHttpError(QStringLiteral("Firestore list ") + collectionPath
                                             + QStringLiteral(" returned HTTP ") + QString::number(response.status),
                                         response.status);
            const Json body = parseJsonBody(response, QStringLiteral("Firestore list ") + collectionPath);
            if (!body.is_object())
                break;
            if (auto docs = body.find("documents"); docs != body.end() && docs->is_array()) {
                for (const auto &doc : *docs)
                    if (doc.is_object())
                        result.push_back(doc);
            }
            auto next = body.find("nextPageToken");
            pageToken = (next != body.end() && !next->is_null()) ? plainText(*next) : QString();
            if (pageToken.isEmpty())
                break;
            // A service that hands out the same token again would keep us
            // listing the same page for ever.
            if (seenTokens.contains(pageToken))
                throw Error(QStringLiteral("Firestore list ") + collectionPath
                            + QStringLiteral(" returned a repeated page token."));
            seenTokens.insert(pageToken);
        }
    } catch (...) {
        *failure = std::current_exception();
    }
    co_return result;
}

QCoro::Task<> FirestoreClient::firestorePutDocument(Json fields, QString path, QString project, bool createOnly,
                                                    Json originalFields)
{
    const auto [p, proj] = normalise(path, project);
    if (p.isEmpty() || proj.isEmpty())
        throw Error(QStringLiteral("Firestore document path is not configured."));
    const QByteArray body = Json{{"fields", toFirestoreFields(fields, originalFields)}}.dump().c_str();
    QUrl url;
    QByteArray method;
    if (createOnly) {
        const int slash = p.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            throw refusedPath(p);
        const QString id = p.mid(slash + 1);
        encodedPath(id); // refuses "." and ".." as the new id
        url = documentUrl(proj, p.left(slash), {{QStringLiteral("documentId"), id}});
        method = "POST";
    } else {
        url = documentUrl(proj, p);
        method = "PATCH";
    }
    const HttpResponse response = co_await sendWithToken(method, url, body, m_timeouts.write);
    if (!response.isSuccess())
        throw FirestoreWriteError(QStringLiteral("Firestore write failed for ") + p + QStringLiteral(": HTTP ")
                                      + QString::number(response.status) + QStringLiteral("."),
                                  response.status);
}

QCoro::Task<> FirestoreClient::firestorePatchDocumentFields(Json fields, QString path, QString project,
                                                            Json originalFields)
{
    const auto [p, proj] = normalise(path, project);
    if (p.isEmpty() || proj.isEmpty())
        throw Error(QStringLiteral("Firestore document path is not configured."));
    QueryItems query;
    if (fields.is_object()) {
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const QString key = fromStd(it.key());
            if (!key.trimmed().isEmpty())
                query.emplace_back(QStringLiteral("updateMask.fieldPaths"), key);
        }
    }
    const QUrl url = documentUrl(proj, p, query);
    const QByteArray body = Json{{"fields", toFirestoreFields(fields, originalFields)}}.dump().c_str();
    const HttpResponse response = co_await sendWithToken("PATCH", url, body, m_timeouts.write);
    if (!response.isSuccess())
        throw Error(QStringLiteral("Firestore edit write failed for ") + p + QStringLiteral(": HTTP ")
                    + QString::number(response.status));
}

QCoro::Task<> FirestoreClient::firestoreDeleteDocument(QString path, QString project)
{
    const auto [p, proj] = normalise(path, project);
    if (p.isEmpty() || proj.isEmpty())
        throw Error(QStringLiteral("Firestore delete path is not configured."));
    const QUrl url = documentUrl(proj, p);
    const HttpResponse response = co_await sendWithToken("DELETE", url, QByteArray(), m_timeouts.write);
    if (!response.isSuccess() && response.status != 404)
        throw Error(QStringLiteral("Firestore delete failed for ") + p + QStringLiteral(": HTTP ")
                    + QString::number(response.status));
}

QString FirestoreClient::firestoreDocumentId(const Json &document)
{
    if (!document.is_object())
        return QString();
    auto name = document.find("name");
    if (name == document.end() || name->is_null())
        return QString();
    const QString text = plainText(*name);
    if (text.trimmed().isEmpty())
        return QString();
    return lastSegment(text).trimmed();
}

Json FirestoreClient::firestoreDocumentData(const Json &document)
{
    if (!document.is_object())
        return Json::object();
    auto fields = document.find("fields");
    if (fields == document.end())
        return Json::object();
    return firestoreFieldsToPlain(*fields);
}

} // namespace ostrel
