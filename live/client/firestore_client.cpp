/*
 * Talks to the document database's REST interface for the live link. Paths are trimmed of outer
 * slashes, split, checked segment by segment and percent-encoded into document URLs; every request
 * then goes through sendAuthorised(), which puts the user's ID token from the AuthSession in front
 * of its headers, either signing in anonymously or requiring an existing user. Reads map 404 to a
 * null document, listings follow page tokens until none is left, and create writes whose answer is
 * lost read the document back. Guarded updates and batched deletes go through one commit carrying
 * each read revision as a precondition.
 */
#include "live/client/firestore_client.h"

#include "common/config.h"
#include "common/error.h"
#include "live/client/auth_client.h"
#include "live/client/auth_session.h"
#include "live/client/firestore_codec.h"
#include "common/preferences.h"

#include <QRegularExpression>
#include <QSet>

namespace ostrel {

namespace {

// Consulted only when the built-in options carry no project id.
const QString kProjectIdPreference = QStringLiteral("ostrel_manager_firestore_project_id");

// Encodes every character but letters, digits and -._~, so a space becomes %20 and a slash in a
// query value %2F.
QByteArray encodeSegment(const QString &segment) { return QUrl::toPercentEncoding(segment); }

Error refusedPath(const QString &path)
{
    return Error(QStringLiteral("Firestore path ") + path + QStringLiteral(" is not a valid document path."));
}

// Refuses the whole path when any segment is empty, holds a slash or is "." or "..": "users//a"
// splits into an empty middle segment and throws. Otherwise "users/a b" becomes "users/a%20b".
QByteArray encodedPath(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    QByteArrayList encoded;
    for (const QString &segment : segments) {
        if (!isSinglePathSegment(segment))
            throw refusedPath(path);
        encoded << encodeSegment(segment);
    }
    return encoded.join('/');
}

// {"fields": ...} of a write, built without copying the (possibly large)
// encoded fields again.
QByteArray encodedDocumentBody(const Json &fields, const Json &originalFields)
{
    Json body = Json::object();
    body["fields"] = toFirestoreFields(fields, originalFields);
    return QByteArray::fromStdString(body.dump());
}

QByteArray bearer(const QString &token) { return "Bearer " + token.toUtf8(); }

// Keeps the HTTP status on the error so callers can tell a refusal of permission from other
// failures.
FirestoreHttpError readFailed(const QString &path, int status)
{
    return FirestoreHttpError(QStringLiteral("Firestore read of ") + path + QStringLiteral(" returned HTTP ")
                                  + QString::number(status) + QLatin1Char('.'),
                              status);
}

// Only parse failures become an Error naming the request; the body is parsed as it stands,
// whatever its status.
Json parseJsonBody(const HttpResponse &response, const QString &what)
{
    try {
        return Json::parse(response.text().toStdString());
    } catch (const Json::exception &) {
        throw Error(what + QStringLiteral(" returned a body that is not JSON."));
    }
}

// A name such as ".../documents/users/abc" gives "abc"; text with no slash is returned whole, and
// a trailing slash gives an empty id.
QString lastSegment(const QString &text)
{
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? text : text.mid(slash + 1);
}

// Why a listing page is not of the documented form {"documents": [document,
// ...], "nextPageToken": "..."} (both optional), or empty when it is. A
// document has a string name ending in its id; its fields, when present,
// are a map, and its times strings.
QString listingPageProblem(const Json &page)
{
    if (!page.is_object())
        return QStringLiteral("the page is not an object");
    if (auto next = page.find("nextPageToken"); next != page.end() && !next->is_string())
        return QStringLiteral("its page token is not text");
    auto docs = page.find("documents");
    // A page without documents is valid: an empty collection or an empty last page.
    if (docs == page.end())
        return QString();
    if (!docs->is_array())
        return QStringLiteral("its documents are not a list");
    for (size_t i = 0; i < docs->size(); ++i) {
        const Json &doc = (*docs)[i];
        const QString which = QStringLiteral("document ") + QString::number(i + 1);
        if (!doc.is_object())
            return which + QStringLiteral(" is not an object");
        auto name = doc.find("name");
        // A name ending in a slash or in blanks has no id after its last slash and is refused like
        // a missing one.
        if (name == doc.end() || !name->is_string() || lastSegment(fromStd(name->get<std::string>())).trimmed().isEmpty())
            return which + QStringLiteral(" has no name");
        if (auto fields = doc.find("fields"); fields != doc.end() && !fields->is_object())
            return which + QStringLiteral(" has fields that are not a map");
        for (const char *time : {"createTime", "updateTime"})
            if (auto t = doc.find(time); t != doc.end() && !t->is_string())
                return which + QStringLiteral(" has a ") + QLatin1String(time) + QStringLiteral(" that is not text");
    }
    return QString();
}

// True when the document's fields hold exactly `typedFields` (in the
// service's typed form), in any key order: a write that lost its answer
// finds out whether it landed.
bool documentHoldsFields(const Json &document, const Json &typedFields)
{
    if (!document.is_object() || !typedFields.is_object())
        return false;
    // A document without fields compares as an empty map, so a write of no fields matches it.
    const Json fields = document.value("fields", Json::object());
    return sameFirestoreValue(firestoreFieldsToPlain(fields.is_object() ? fields : Json::object()),
                              firestoreFieldsToPlain(typedFields));
}

// A field path of an update mask: a name that is not a plain identifier is
// quoted, so a key holding "." names one field, not a nested one.
QString maskFieldPath(const QString &name)
{
    // Example: "title" stays as it is, "a.b" becomes `a.b`, and x`y becomes `x\`y`. Backslashes
    // are doubled first, so the backslash added before a backtick is not doubled again.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z_0-9]*$"));
    if (plain.match(name).hasMatch())
        return name;
    QString quoted = name;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('`'), QStringLiteral("\\`"));
    return QLatin1Char('`') + quoted + QLatin1Char('`');
}

// The service's status word of an error body ("FAILED_PRECONDITION"), or empty.
QString errorStatusOf(const HttpResponse &response)
{
    // A body that is not JSON, or has no string error.status, gives an empty word rather than an
    // exception.
    try {
        const Json body = Json::parse(response.text().toStdString());
        if (body.is_object())
            if (auto error = body.find("error"); error != body.end() && error->is_object())
                if (auto status = error->find("status"); status != error->end() && status->is_string())
                    return fromStd(status->get<std::string>());
    } catch (const Json::exception &) {
    }
    return QString();
}

bool preconditionRefused(const HttpResponse &response)
{
    // A 409 counts as refused whatever its body; 400 and 412 count only with the
    // FAILED_PRECONDITION status word, so other bad requests stay plain write errors.
    if (response.status == 409)
        return true;
    const QString status = errorStatusOf(response);
    return (response.status == 400 || response.status == 412) && status == QLatin1String("FAILED_PRECONDITION");
}

} // namespace

bool isRevisionTimestamp(const QString &text)
{
    // Accepts only UTC times ending in Z with zero to nine fractional digits; a time with an
    // offset or without seconds is refused.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d{1,9})?Z$"));
    return form.match(text).hasMatch();
}

bool isSinglePathSegment(const QString &segment)
{
    // Rejects the empty segment and the two dot segments a URL resolver would fold away, so a path
    // can never climb out of its collection.
    return !segment.isEmpty() && !segment.contains(QLatin1Char('/')) && segment != QLatin1String(".")
           && segment != QLatin1String("..");
}

QString liveFailureText(const std::exception &error)
{
    // A permission refusal takes precedence, then a connection failure, which keeps the error's
    // own text after its prefix; anything else is its text alone.
    if (const auto *http = dynamic_cast<const FirestoreHttpError *>(&error); http && http->permissionDenied())
        return QStringLiteral("The live database refused permission (HTTP ") + QString::number(http->status())
               + QStringLiteral(").");
    if (dynamic_cast<const LiveConnectionError *>(&error))
        return QStringLiteral("The connection to the live database failed: ") + errorText(error);
    return errorText(error);
}

HttpRequest withCachedIdToken(HttpRequest request, const AuthClient *auth)
{
    // Never signs anyone in: without a client or a non-blank cached token the request goes out
    // unchanged.
    const QString token = auth ? auth->cachedIdToken().trimmed() : QString();
    if (!token.isEmpty()) {
        request.addHeader("Authorization", bearer(token));
        // The token never follows a redirect to another host.
        request.sameOriginRedirectsOnly = true;
    }
    return request;
}

FirestoreClient::FirestoreClient(HttpClient &http, AuthClient *auth, Preferences *preferences)
    : m_http(http), m_auth(auth), m_preferences(preferences)
{
}

QUrl FirestoreClient::documentUrl(const QString &project, const QString &path, const QueryItems &query)
{
    // The project goes in as one segment, so a project id holding a slash or being "." is refused
    // before any URL is made.
    if (!isSinglePathSegment(project))
        throw Error(QStringLiteral("Firestore project id is not valid."));
    // Built as already-encoded bytes and parsed in strict mode, so the percent escapes are kept as
    // written.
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

// Example: " /users/abc/ " becomes "users/abc". Only the outer slashes go; "users//abc" keeps its
// empty segment for encodedPath() to refuse.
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
    // The built-in option wins over the stored preference; an empty answer means no project is
    // configured.
    const QString builtIn = config::firebaseOptions().projectId.trimmed();
    if (!builtIn.isEmpty())
        co_return builtIn;
    if (!m_preferences)
        co_return QString();
    try {
        co_return m_preferences->getString(kProjectIdPreference).value_or(QString()).trimmed();
    } catch (const std::exception &e) {
        // Read as "no project configured": the caller says so to the user.
        qWarning("The live project id could not be read: %s", qUtf8Printable(errorText(e)));
        co_return QString();
    }
}

QCoro::Task<QString> FirestoreClient::ensureFirebaseIdToken()
{
    AuthSession *session = AuthSession::of(m_auth);
    // Without an auth client there is no session, which fails like a sign-in that gave no user.
    if (!session)
        throw Error(QStringLiteral("Firebase anonymous authentication failed."));
    auto tokenTask = session->ensureIdToken();
    co_return co_await std::move(tokenTask);
}

QCoro::Task<HttpResponse> FirestoreClient::sendAuthorised(HttpRequest request, LiveSignIn signIn)
{
    QString token;
    if (signIn == LiveSignIn::AnonymousIfNeeded) {
        auto tokenTask = ensureFirebaseIdToken();
        token = co_await std::move(tokenTask);
    } else {
        // Requires a user who is already signed in; no anonymous sign-in happens on this path.
        AuthSession *session = AuthSession::of(m_auth);
        std::optional<AuthUser> user;
        if (session) {
            auto userTask = session->currentUser();
            user = co_await std::move(userTask);
        }
        // Also covers a missing session, so session is never null where the token is asked for
        // below.
        if (!user)
            throw LiveSignInError(LiveSignInError::NotSignedIn, QStringLiteral("Manager is not signed in."));
        auto tokenTask = session->currentUserIdToken();
        token = co_await std::move(tokenTask);
        if (token.trimmed().isEmpty())
            throw LiveSignInError(LiveSignInError::NoToken, QStringLiteral("Authentication token unavailable."));
    }
    // Kept first, where every request of the program has always carried it.
    request.headers.prepend(qMakePair(QByteArray("Authorization"), bearer(token)));
    // The ID token never follows a redirect to another host.
    request.sameOriginRedirectsOnly = true;
    // Transport errors of the program's own Error type come out as LiveConnectionError, which
    // liveFailureText() reports as a failed connection; a LiveConnectionError passes on unchanged.
    try {
        auto sending = m_http.send(std::move(request));
        co_return co_await std::move(sending);
    } catch (const LiveConnectionError &) {
        throw;
    } catch (const Error &e) {
        throw LiveConnectionError(e.message());
    }
}

QCoro::Task<HttpResponse> FirestoreClient::firebaseGet(QUrl url, std::chrono::milliseconds timeout)
{
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    // Both headers ask any cache on the way not to answer from a stored copy, so every read
    // reaches the service.
    request.addHeader("Cache-Control", "no-cache");
    request.addHeader("Pragma", "no-cache");
    request.deadline = timeout;
    auto sending = sendAuthorised(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<HttpResponse> FirestoreClient::sendWithToken(QByteArray method, QUrl url, QByteArray body,
                                                         std::chrono::milliseconds timeout, bool resendable)
{
    HttpRequest request;
    request.resendable = resendable;
    request.method = method;
    request.url = url;
    // A DELETE carries no body, so it has no content type.
    if (method != "DELETE")
        request.addHeader("Content-Type", "application/json");
    request.body = body;
    request.deadline = timeout;
    auto sending = sendAuthorised(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<Json> FirestoreClient::readFirestoreDocument(QString path, QString project)
{
    const auto [p, proj] = normalise(path, project);
    // An empty path or project sends nothing and reads as a missing document; a 404 reads the
    // same, so callers test is_object() to tell a document from none.
    if (p.isEmpty() || proj.isEmpty())
        co_return Json();
    const QUrl url = documentUrl(proj, p);
    auto get = firebaseGet(url, m_timeouts.read);
    const HttpResponse response = co_await std::move(get);
    if (response.status == 404)
        co_return Json();
    if (response.status != 200)
        throw readFailed(p, response.status);
    Json body = parseJsonBody(response, QStringLiteral("Firestore read of ") + p);
    if (!body.is_object())
        throw Error(QStringLiteral("Firestore read of ") + p + QStringLiteral(" returned a body that is not a document."));
    co_return body;
}

QCoro::Task<Json> FirestoreClient::readFirestoreDocumentData(QString path, QString project)
{
    // A missing document and one without fields both give an empty object.
    const Json document = co_await readFirestoreDocument(path, project);
    co_return firestoreDocumentData(document);
}

QCoro::Task<bool> FirestoreClient::exists(QString path, QString project, std::chrono::milliseconds timeout)
{
    const auto [p, proj] = normalise(path, project);
    if (p.isEmpty() || proj.isEmpty())
        co_return false;
    const QUrl url = documentUrl(proj, p);
    auto get = firebaseGet(url, timeout);
    const HttpResponse response = co_await std::move(get);
    // Only 200 and 404 answer the question; any other status, a refusal of permission among them,
    // is thrown with that status.
    if (response.status == 200)
        co_return true;
    if (response.status == 404)
        co_return false;
    throw FirestoreHttpError(QStringLiteral("Could not verify Firestore document ") + p + QStringLiteral(": HTTP ")
                                 + QString::number(response.status),
                             response.status);
}

// Differs from the strict check only in the timeout it waits.
QCoro::Task<bool> FirestoreClient::firestoreDocumentExists(QString path, QString project)
{
    return exists(std::move(path), std::move(project), m_timeouts.exists);
}

QCoro::Task<bool> FirestoreClient::firestoreDocumentExistsStrict(QString path, QString project)
{
    return exists(std::move(path), std::move(project), m_timeouts.strictExists);
}

QCoro::Task<std::vector<Json>> FirestoreClient::firestoreListDocuments(QString collectionPath, int pageSize,
                                                                       QString project, bool swallowErrors,
                                                                       QStringList maskFieldPaths)
{
    // listPages() never throws; its failure comes back here, and with swallowErrors set the
    // documents of the pages read before it are returned as if the listing were whole.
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
    // The failure becomes text on the listing, next to the documents read before it.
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
            // Project and collection path are checked here on every page, so a bad path fails
            // before the first request with an empty result.
            const QUrl url = documentUrl(project, collectionPath, query);
            auto get = firebaseGet(url, m_timeouts.listPage);
            const HttpResponse response = co_await std::move(get);
            if (response.status != 200)
                throw FirestoreHttpError(QStringLiteral("Firestore list ") + collectionPath
                                             + QStringLiteral(" returned HTTP ") + QString::number(response.status),
                                         response.status);
            const Json body = parseJsonBody(response, QStringLiteral("Firestore list ") + collectionPath);
            // A page that is not a listing ends nothing: taken as the last
            // page, it would make a part of the collection pass for all of it.
            const QString refused = listingPageProblem(body);
            if (!refused.isEmpty())
                throw Error(QStringLiteral("Firestore list ") + collectionPath + QStringLiteral(" returned a page that is not a document listing (")
                            + refused + QStringLiteral(")."));
            if (auto docs = body.find("documents"); docs != body.end())
                for (const auto &doc : *docs)
                    result.push_back(doc);
            auto next = body.find("nextPageToken");
            // Safe to read as a string: listingPageProblem() refused a token of any other type.
            pageToken = next != body.end() ? fromStd(next->get<std::string>()) : QString();
            if (pageToken.isEmpty())
                break;
            // A service that hands out the same token again would keep us
            // listing the same page for ever.
            if (seenTokens.contains(pageToken))
                throw Error(QStringLiteral("Firestore list ") + collectionPath
                            + QStringLiteral(" returned a repeated page token."));
            // Example: tokens A, then B, then A again: the documents of all three pages are kept,
            // and the repeat ends the listing as a failure.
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
    // Both kinds of write go through the same send, with the lost-answer check of
    // firestoreWriteDocument().
    DocumentWrite write = prepareDocumentWrite(fields, path, project, createOnly, originalFields);
    auto sending = firestoreWriteDocument(std::move(write));
    co_await std::move(sending);
}

FirestoreClient::DocumentWrite FirestoreClient::prepareDocumentWrite(const Json &fields, const QString &path,
                                                                     const QString &project, bool createOnly,
                                                                     const Json &originalFields)
{
    const auto [p, proj] = normalise(path, project);
    if (p.isEmpty() || proj.isEmpty())
        throw Error(QStringLiteral("Firestore document path is not configured."));
    DocumentWrite write;
    write.path = p;
    write.project = proj;
    write.createOnly = createOnly;
    // Example: "users/abc" as a create is a POST to the users collection with documentId=abc,
    // which the service refuses when abc already exists. A path with no slash names no collection
    // to create in and is refused.
    if (createOnly) {
        const int slash = p.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            throw refusedPath(p);
        const QString id = p.mid(slash + 1);
        encodedPath(id); // refuses "." and ".." as the new id
        write.url = documentUrl(proj, p.left(slash), {{QStringLiteral("documentId"), id}});
        write.method = "POST";
    } else {
        // Otherwise the whole document at the path is written by PATCH, which the transport may
        // resend.
        write.url = documentUrl(proj, p);
        write.method = "PATCH";
    }
    write.body = encodedDocumentBody(fields, originalFields);
    return write;
}

QCoro::Task<> FirestoreClient::firestoreWriteDocument(DocumentWrite write)
{
    auto failed = [&write](int status) {
        return FirestoreWriteError(QStringLiteral("Firestore write failed for ") + write.path + QStringLiteral(": HTTP ")
                                       + QString::number(status) + QLatin1Char('.'),
                                   status);
    };
    // For a create, a connection failure on the first attempt leaves response at status 0 and
    // leads to a read-back; if that finds no document the create is sent once more, and a second
    // connection failure is thrown. Any other write rethrows its connection failure at once.
    for (int attempt = 0;; ++attempt) {
        // A create is never sent twice by the transport: its "already
        // exists" then always means a document made before it.
        auto sending = sendWithToken(write.method, write.url, write.body, m_timeouts.write, !write.createOnly);
        HttpResponse response;
        try {
            response = co_await std::move(sending);
        } catch (const LiveConnectionError &) {
            if (!write.createOnly || attempt > 0)
                throw;
        }
        // Any status from the service ends the write: success returns, anything else is thrown
        // with that status.
        if (response.status != 0) {
            if (!response.isSuccess())
                throw failed(response.status);
            co_return;
        }
        // The answer was lost: the document as it is now tells whether this
        // create landed.
        auto reading = readFirestoreDocument(write.path, write.project);
        const Json current = co_await std::move(reading);
        if (!current.is_object()) // never arrived: sent once more
            continue;
        // Parsed without exceptions: the body was built by encodedDocumentBody(), and a failed
        // parse only means no match.
        const Json sent = Json::parse(write.body.constData(), write.body.constData() + write.body.size(), nullptr, false);
        if (sent.is_object() && documentHoldsFields(current, sent.value("fields", Json::object())))
            co_return;
        // A document is there but not with these fields, so another write made it; reported with
        // the service's conflict status.
        throw failed(409);
    }
}

QCoro::Task<> FirestoreClient::firestorePatchDocumentFields(Json fields, QString path, QString project,
                                                            Json originalFields)
{
    const auto [p, proj] = normalise(path, project);
    if (p.isEmpty() || proj.isEmpty())
        throw Error(QStringLiteral("Firestore document path is not configured."));
    QueryItems query;
    // Each non-blank top-level key joins the update mask as given, so only those fields change;
    // nested keys are not listed separately.
    if (fields.is_object()) {
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const QString key = fromStd(it.key());
            if (!key.trimmed().isEmpty())
                query.emplace_back(QStringLiteral("updateMask.fieldPaths"), key);
        }
    }
    const QUrl url = documentUrl(proj, p, query);
    const QByteArray body = encodedDocumentBody(fields, originalFields);
    auto sending = sendWithToken("PATCH", url, body, m_timeouts.write);
    const HttpResponse response = co_await std::move(sending);
    if (!response.isSuccess())
        throw FirestoreWriteError(QStringLiteral("Firestore edit write failed for ") + p + QStringLiteral(": HTTP ")
                                      + QString::number(response.status),
                                  response.status);
}

QCoro::Task<> FirestoreClient::firestoreDeleteDocument(QString path, QString project)
{
    const auto [p, proj] = normalise(path, project);
    if (p.isEmpty() || proj.isEmpty())
        throw Error(QStringLiteral("Firestore delete path is not configured."));
    const QUrl url = documentUrl(proj, p);
    auto sending = sendWithToken("DELETE", url, QByteArray(), m_timeouts.write);
    const HttpResponse response = co_await std::move(sending);
    if (!response.isSuccess() && response.status != 404)
        throw FirestoreWriteError(QStringLiteral("Firestore delete failed for ") + p + QStringLiteral(": HTTP ")
                                      + QString::number(response.status),
                                  response.status);
}

QCoro::Task<QString> FirestoreClient::commitGuardedUpdate(Json typedFields, QStringList updateMask,
                                                         QString readRevision, QString path, QString project,
                                                         LiveSignIn signIn)
{
    const auto [p, proj] = normalise(path, project);
    if (p.isEmpty() || proj.isEmpty())
        throw Error(QStringLiteral("Firestore document path is not configured."));
    const QString revision = readRevision.trimmed();
    // A blank or malformed revision stops the update before anything is sent, since without it the
    // precondition could not be set.
    if (!isRevisionTimestamp(revision))
        throw Error(QStringLiteral("The revision of ") + p + QStringLiteral(" that was read is unknown. Nothing was written."));
    const QUrl document = documentUrl(proj, p); // checks every segment
    Q_UNUSED(document);

    Json mask = Json::array();
    Json fields = Json::object();
    // The mask keeps the order and every name of updateMask; fields get only those names present
    // in typedFields, so a masked name without a value is sent with none.
    for (const QString &name : updateMask) {
        mask.push_back(toStd(maskFieldPath(name)));
        const std::string key = toStd(name);
        if (typedFields.is_object() && typedFields.contains(key))
            fields[key] = typedFields[key];
    }
    Json write = Json::object();
    write["update"] = Json{{"name", toStd(QStringLiteral("projects/") + proj + QStringLiteral("/databases/(default)/documents/") + p)},
                           {"fields", fields}};
    write["updateMask"] = Json{{"fieldPaths", mask}};
    // The service applies the write only if the document's update time still equals the revision
    // read.
    write["currentDocument"] = Json{{"updateTime", toStd(revision)}};
    auto sending = sendCommit(Json::array({write}), proj, p, QStringLiteral("Firestore edit write failed for "), signIn);
    const HttpResponse response = co_await std::move(sending);
    const Json answer = parseJsonBody(response, QStringLiteral("Firestore write of ") + p);
    QString updated;
    // The new revision is the first write result's update time; failing that, the commit time of
    // the whole answer.
    if (answer.is_object())
        if (auto results = answer.find("writeResults"); results != answer.end() && results->is_array() && !results->empty())
            updated = firestoreDocumentRevision((*results)[0]);
    if (updated.isEmpty())
        updated = answer.is_object() ? firestoreDocumentRevision(Json{{"updateTime", answer.value("commitTime", Json())}})
                                     : QString();
    // A success without either time is thrown, so a returned revision is never empty.
    if (updated.isEmpty())
        throw Error(QStringLiteral("Firestore write of ") + p + QStringLiteral(" did not confirm the new revision."));
    co_return updated;
}

QCoro::Task<> FirestoreClient::commitDeletes(std::vector<DocumentDelete> deletes, QString project)
{
    // No deletes sends no request.
    if (deletes.empty())
        co_return;
    // More than 500 deletes are refused whole before any is sent.
    if (deletes.size() > 500)
        throw Error(QStringLiteral("Too many documents to delete in one write."));
    const QString proj = project.trimmed();
    Json writes = Json::array();
    QString first;
    // Every path is checked before the commit, so one bad path sends none of the deletes. The
    // first path names the batch in error messages.
    for (const DocumentDelete &d : deletes) {
        const auto [p, normalisedProject] = normalise(d.path, proj);
        if (p.isEmpty() || normalisedProject.isEmpty())
            throw Error(QStringLiteral("Firestore delete path is not configured."));
        const QUrl checked = documentUrl(normalisedProject, p); // checks every segment
        Q_UNUSED(checked);
        if (first.isEmpty())
            first = p;
        Json write = Json::object();
        write["delete"] = toStd(QStringLiteral("projects/") + normalisedProject
                                + QStringLiteral("/databases/(default)/documents/") + p);
        // A blank revision deletes unconditionally; a given one must be a timestamp and makes the
        // delete apply only while that revision is current.
        const QString revision = d.revision.trimmed();
        if (!revision.isEmpty()) {
            if (!isRevisionTimestamp(revision))
                throw Error(QStringLiteral("The revision of ") + p
                            + QStringLiteral(" that was read is unknown. Nothing was deleted."));
            write["currentDocument"] = Json{{"updateTime", toStd(revision)}};
        }
        writes.push_back(std::move(write));
    }
    // All deletes go in one commit, with anonymous sign-in when needed.
    auto sending = sendCommit(std::move(writes), proj, first, QStringLiteral("Firestore delete failed for "),
                              LiveSignIn::AnonymousIfNeeded);
    co_await std::move(sending);
}

QCoro::Task<HttpResponse> FirestoreClient::sendCommit(Json writes, QString project, QString what, QString failure,
                                                      LiveSignIn signIn)
{
    HttpRequest request;
    request.method = "POST";
    // The commit endpoint takes the project alone; the documents are named inside each write.
    request.url = QUrl::fromEncoded(config::firestoreBaseUrl().toUtf8() + "/projects/" + encodeSegment(project)
                                        + "/databases/(default)/documents:commit",
                                    QUrl::StrictMode);
    request.addHeader("Content-Type", "application/json");
    request.body = QByteArray::fromStdString(Json{{"writes", std::move(writes)}}.dump());
    request.deadline = m_timeouts.write;
    // Applied twice, a commit is not the same as once: its caller reads
    // back what happened when the answer is lost.
    request.resendable = false;
    auto sending = sendAuthorised(std::move(request), signIn);
    HttpResponse response = co_await std::move(sending);
    // Checked before the generic failure so a changed document surfaces as
    // FirestorePreconditionError, which callers can tell from other failed writes.
    if (preconditionRefused(response))
        throw FirestorePreconditionError(what + QStringLiteral(" changed in the live database since it was read (HTTP ")
                                             + QString::number(response.status) + QStringLiteral(")."),
                                         response.status);
    if (!response.isSuccess())
        throw FirestoreWriteError(failure + what + QStringLiteral(": HTTP ") + QString::number(response.status),
                                  response.status);
    co_return response;
}

QString FirestoreClient::firestoreDocumentRevision(const Json &document)
{
    // A missing or non-string update time gives empty text, the form callers test for.
    if (!document.is_object())
        return QString();
    auto time = document.find("updateTime");
    if (time == document.end() || !time->is_string())
        return QString();
    return fromStd(time->get<std::string>()).trimmed();
}

QString FirestoreClient::firestoreDocumentId(const Json &document)
{
    if (!document.is_object())
        return QString();
    auto name = document.find("name");
    if (name == document.end() || name->is_null())
        return QString();
    // A null or blank name gives an empty id; otherwise the trimmed text after its last slash.
    const QString text = plainText(*name);
    if (text.trimmed().isEmpty())
        return QString();
    return lastSegment(text).trimmed();
}

Json FirestoreClient::firestoreDocumentData(const Json &document)
{
    // A non-object or a document without fields gives an empty object rather than null.
    if (!document.is_object())
        return Json::object();
    auto fields = document.find("fields");
    if (fields == document.end())
        return Json::object();
    return firestoreFieldsToPlain(*fields);
}

} // namespace ostrel
