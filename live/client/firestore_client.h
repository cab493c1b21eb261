#pragma once
// The live database gateway: the database's REST interface (version 1) with
// reads, existence checks, paged listings, writes, field patches and
// deletes, each as the signed-in (or a new anonymous) user through the
// client's AuthSession, each request within its own total deadline. It is
// the only code that attaches the ID token; a request carrying it never
// follows a redirect to another host.
//
// Results tell "not found" from "failed": only a 404 reads as absent; a
// refused permission (FirestoreHttpError), any other status, and no answer
// at all (LiveConnectionError) are errors.
//
// Paths are slash-separated document or collection paths below
// ".../databases/(default)/documents/". They are checked segment by segment:
// an empty segment, "." or ".." is refused, and every segment is
// percent-encoded, so an id from a person or from live data can never name
// another document.
#include "common/error.h"
#include "common/json.h"
#include "net/http_client.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <utility>
#include <vector>

namespace ostrel {

class AuthClient;
class Preferences;

// True when `segment` can stand as exactly one segment of a document path:
// not empty, not "." or "..", no "/". The one rule for every id that goes
// into a path a request with the ID token is sent to.
bool isSinglePathSegment(const QString &segment);

struct FirestoreTimeouts
{
    std::chrono::milliseconds read{std::chrono::seconds(18)};
    std::chrono::milliseconds exists{std::chrono::seconds(12)};
    std::chrono::milliseconds strictExists{std::chrono::seconds(18)};
    std::chrono::milliseconds listPage{std::chrono::seconds(18)};
    std::chrono::milliseconds write{std::chrono::seconds(25)};
};

using QueryItems = std::vector<std::pair<QString, QString>>;

// A request the service answered with an unexpected HTTP status; callers
// that explain a status in plain words read it here.
class FirestoreHttpError : public Error
{
public:
    FirestoreHttpError(const QString &message, int status) : Error(message), m_status(status) {}
    int status() const noexcept { return m_status; }
    // 401 or 403: the security rules refused this user.
    bool permissionDenied() const noexcept { return m_status == 401 || m_status == 403; }

private:
    int m_status;
};

// A write the service answered with a status outside 2xx; callers that treat
// "already exists" (409 on a create-only write) apart read the status.
class FirestoreWriteError : public FirestoreHttpError
{
public:
    using FirestoreHttpError::FirestoreHttpError;
};

// A write whose precondition the service refused: the document changed
// since the revision it was based on was read (the emulator answers 400
// FAILED_PRECONDITION, the service 400 or 409).
class FirestorePreconditionError : public FirestoreWriteError
{
public:
    using FirestoreWriteError::FirestoreWriteError;
};

// True for an RFC 3339 UTC timestamp as the service writes revisions
// ("2025-01-01T00:00:00.123456Z").
bool isRevisionTimestamp(const QString &text);

// No answer came: the address was refused, the connection failed or the
// request's deadline passed. Never means "not there".
class LiveConnectionError : public Error
{
public:
    using Error::Error;
};

// A request that needs the signed-in user found nobody signed in, or no
// token for them.
class LiveSignInError : public Error
{
public:
    enum Reason { NotSignedIn, NoToken };
    LiveSignInError(Reason reason, const QString &message) : Error(message), m_reason(reason) {}
    Reason reason() const noexcept { return m_reason; }

private:
    Reason m_reason;
};

// The words a person reads for a failed live request: a refused permission
// and a failed connection say so; anything else is the error's own text.
QString liveFailureText(const std::exception &error);

// Who a request goes as: the current user, else a new anonymous one; or only
// a user who is already signed in (LiveSignInError otherwise).
enum class LiveSignIn { AnonymousIfNeeded, CurrentUserOnly };

// `request` with the ID token `auth` last obtained and no redirect to another
// host; unchanged when `auth` is null or has no token cached. For storage
// downloads, which must not sign anyone in.
HttpRequest withCachedIdToken(HttpRequest request, const AuthClient *auth);

class FirestoreClient
{
public:
    // `auth` null: nobody can sign in (requests needing a token fail).
    // `preferences` null: only the built-in project id is known. Both, and
    // `http`, must outlive the client.
    FirestoreClient(HttpClient &http, AuthClient *auth = nullptr, Preferences *preferences = nullptr);

    void setTimeouts(const FirestoreTimeouts &timeouts) { m_timeouts = timeouts; }
    // Who requests go as (null: nobody can sign in), for callers that ask
    // whether a user is signed in before they read.
    AuthClient *authClient() const { return m_auth; }
    const FirestoreTimeouts &timeouts() const { return m_timeouts; }

    // The built-in project id, else the preference
    // "ostrel_manager_firestore_project_id" of the client's store, trimmed;
    // may be empty.
    QCoro::Task<QString> configuredFirebaseProjectId();

    // The current user's ID token (signing in anonymously when nobody is
    // signed in); stored as the cached ID token. Never empty.
    QCoro::Task<QString> ensureFirebaseIdToken();

    // Sends `request` with the ID token and no redirect to another host; the
    // response whatever its status. Throws LiveConnectionError when no
    // answer came, and the session's error when there is no token. For
    // callers whose request has a shape the typed methods below lack.
    QCoro::Task<HttpResponse> sendAuthorised(HttpRequest request, LiveSignIn signIn = LiveSignIn::AnonymousIfNeeded);

    // A GET with the read headers; the response whatever its status.
    QCoro::Task<HttpResponse> firebaseGet(QUrl url, std::chrono::milliseconds timeout);

    // Decoded fields of a document; empty when the document does not exist
    // (404) or the path or project is blank. Every other outcome that is not
    // a document is thrown (see above).
    QCoro::Task<Json> readFirestoreDocumentData(QString path, QString project);
    // The raw document (name, typed fields, ...) as the service returns it,
    // or null: the same rules as readFirestoreDocumentData. Used where fields
    // are read, changed and written back (pass its `fields` as
    // `originalFields` so untouched typed values survive).
    QCoro::Task<Json> readFirestoreDocument(QString path, QString project);

    // True on 200, false on 404 (and for a blank path or project); every
    // other outcome throws. The strict form only waits longer.
    QCoro::Task<bool> firestoreDocumentExists(QString path, QString project);
    QCoro::Task<bool> firestoreDocumentExistsStrict(QString path, QString project);

    // `maskFieldPaths`: when given, only these fields of each document are
    // returned (a listing that needs ids and a few small fields).
    QCoro::Task<std::vector<Json>> firestoreListDocuments(QString collectionPath, int pageSize, QString project,
                                                          bool swallowErrors = false,
                                                          QStringList maskFieldPaths = {});
    // Every page until one fails: the documents read before the failure and
    // the failure's text (empty when every page was read). Never fails.
    struct Listing {
        std::vector<Json> documents;
        QString error;
    };
    QCoro::Task<Listing> firestoreListDocumentsUntilFailure(QString collectionPath, int pageSize, QString project);

    // `fields` is a map of plain values; see toFirestoreFields.
    QCoro::Task<> firestorePutDocument(Json fields, QString path, QString project, bool createOnly = false,
                                       Json originalFields = Json());

    // The same write in two steps, so a caller can encode the next document
    // while the request before it is in flight: the encoded request (throws
    // ostrel::Error for a blank or refused path), then its sending, which
    // fails as firestorePutDocument does. A create is never resent by the
    // transport; when its answer is lost it reads the document back: holding
    // exactly the fields sent, it was this write's and succeeds; absent, it
    // is sent once more; holding anything else, it fails with 409 as an
    // existing document does.
    struct DocumentWrite
    {
        QString path; // normalised, for error texts
        QByteArray method;
        QUrl url;
        QByteArray body;
        QString project;
        bool createOnly = false;
    };
    static DocumentWrite prepareDocumentWrite(const Json &fields, const QString &path, const QString &project,
                                              bool createOnly = false, const Json &originalFields = Json());
    QCoro::Task<> firestoreWriteDocument(DocumentWrite write);
    QCoro::Task<> firestorePatchDocumentFields(Json fields, QString path, QString project,
                                               Json originalFields = Json());
    QCoro::Task<> firestoreDeleteDocument(QString path, QString project);

    // A read-modify-write: sets the fields named in `updateMask` to their
    // values in `typedFields` (already in the service's typed form; a name in
    // the mask without a value removes the field) only while the document's
    // update time still equals `readRevision`, the `updateTime` of the read
    // it was based on. One `documents:commit` write. Gives the new revision.
    // Throws FirestorePreconditionError when the document changed meanwhile
    // (or was deleted), FirestoreWriteError for any other refusal, and
    // Error for a revision that is not an RFC 3339 timestamp.
    QCoro::Task<QString> commitGuardedUpdate(Json typedFields, QStringList updateMask, QString readRevision,
                                             QString path, QString project,
                                             LiveSignIn signIn = LiveSignIn::AnonymousIfNeeded);

    // One atomic `documents:commit` of deletes: every document named goes, or
    // none does. A delete with a revision is refused unless the document's
    // update time still equals it (FirestorePreconditionError, also when the
    // document is gone); one without a revision counts a missing document as
    // deleted. At most 500 deletes (the service's limit for one commit).
    struct DocumentDelete
    {
        QString path;
        QString revision; // empty: no precondition
    };
    QCoro::Task<> commitDeletes(std::vector<DocumentDelete> deletes, QString project);

    // Last segment of the document's `name`, trimmed; empty when blank.
    static QString firestoreDocumentId(const Json &document);
    // The document's fields decoded to plain values.
    static Json firestoreDocumentData(const Json &document);

    // The `updateTime` of a raw document; empty when absent.
    static QString firestoreDocumentRevision(const Json &document);

    // The address of a document or collection, for callers that build their
    // own requests. Throws ostrel::Error for a refused path.
    static QUrl documentUrl(const QString &project, const QString &path, const QueryItems &query = {});

private:
    // The pages of a listing; a failing page ends it and is kept in `failure`.
    QCoro::Task<std::vector<Json>> listPages(QString collectionPath, int pageSize, QString project,
                                             std::exception_ptr *failure, QStringList maskFieldPaths = {});
    static std::pair<QString, QString> normalise(const QString &path, const QString &project);
    QCoro::Task<HttpResponse> sendWithToken(QByteArray method, QUrl url, QByteArray body,
                                            std::chrono::milliseconds timeout, bool resendable = true);
    QCoro::Task<bool> exists(QString path, QString project, std::chrono::milliseconds timeout);
    // Sends `writes` as one `documents:commit` of `project`. A refused
    // precondition throws FirestorePreconditionError naming `what`, any other
    // refusal FirestoreWriteError with `failure` before `what`.
    QCoro::Task<HttpResponse> sendCommit(Json writes, QString project, QString what, QString failure,
                                         LiveSignIn signIn);

    HttpClient &m_http;
    AuthClient *m_auth;
    Preferences *m_preferences;
    FirestoreTimeouts m_timeouts;
};

} // namespace ostrel
