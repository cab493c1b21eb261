/*
 * Unit tests for FirestoreClient, run through a FakeHttpClient that records every request and
 * answers from a handler each test can replace. A FakeAuthClient supplies the user, the token and
 * the sign-in outcome, and each test sets these as it needs. SetUp points the client at an
 * emulator host, so the URLs it builds are plain http, and it gives the fake auth a user so most
 * calls skip sign-in. Each test installs a handler and awaits one client coroutine. It then checks
 * the returned value, the thrown error type or message, and the recorded requests by index.
 * TearDown removes the host variable again.
 */
#include "test_support.h"

#include "live/client/fake_auth_client.h"
#include "live/client/firestore_client.h"
#include "net/fake_http_client.h"
#include "common/preferences.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

using ostrel::Json;
using ostrel::test::await;

namespace {

class FirestoreClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With this variable set, the client builds http URLs on this host, as the expected URL in
        // the read test shows. TearDown unsets it so it cannot affect other tests in the process.
        qputenv("FIRESTORE_EMULATOR_HOST", "127.0.0.1:9");
        // Because a user is already present, token requests need no sign-in. Tests that exercise
        // anonymous sign-in reset this user first, and only then does signInCalls grow.
        auth.user = ostrel::AuthUser{QStringLiteral("u1"), false};
    }
    void TearDown() override { qunsetenv("FIRESTORE_EMULATOR_HOST"); }

    // Gives the part of request i's encoded URL path after "/documents/", with percent-encoding
    // kept. For example, ".../databases/(default)/documents/workspaces/ABC" gives
    // "workspaces/ABC".
    QString path(size_t i) const
    {
        return http.requests().at(i).url.path(QUrl::FullyEncoded).section(QStringLiteral("/documents/"), 1);
    }
    // Runs the task to completion and returns the message of the ostrel::Error it throws, or an
    // empty string if it finishes normally. Any other exception type propagates and fails the
    // test.
    QString failure(QCoro::Task<> task)
    {
        try {
            await(std::move(task));
        } catch (const ostrel::Error &e) {
            return e.message();
        }
        return QString();
    }

    ostrel::FakeHttpClient http;
    ostrel::FakeAuthClient auth;
    ostrel::Preferences prefs;
    // The client holds references to the three members above, so they are declared first and
    // therefore built before it.
    ostrel::FirestoreClient client{http, &auth, &prefs};
};

// With neither the environment variable nor the preference set, the project id is empty. A
// preference is used trimmed, so "  pref-proj " gives "pref-proj". Once the environment variable
// is set it wins over the preference and is also trimmed.
TEST_F(FirestoreClientTest, ProjectIdFromBuiltInOptionElsePreference)
{
    qunsetenv("OSTREL_FIREBASE_PROJECT_ID");
    EXPECT_EQ(await(client.configuredFirebaseProjectId()), QString());
    await(prefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), QStringLiteral("  pref-proj ")));
    EXPECT_EQ(await(client.configuredFirebaseProjectId()), QStringLiteral("pref-proj"));
    qputenv("OSTREL_FIREBASE_PROJECT_ID", " built-in ");
    EXPECT_EQ(await(client.configuredFirebaseProjectId()), QStringLiteral("built-in"));
    // Unset again so that later tests start with no built-in project id.
    qunsetenv("OSTREL_FIREBASE_PROJECT_ID");
}

// With no user, ensureFirebaseIdToken signs in anonymously once and stores the token on the auth
// client. A sign-in that yields no user fails with its own message, and so does a user with an
// empty token. Neither failure touches the token cached earlier.
TEST_F(FirestoreClientTest, TokenSignsInAnonymouslyAndIsCached)
{
    // Dropping the user forces the anonymous sign-in path.
    auth.user.reset();
    auth.token = QStringLiteral("tok-1");
    EXPECT_EQ(await(client.ensureFirebaseIdToken()), QStringLiteral("tok-1"));
    EXPECT_EQ(auth.signInCalls, 1);
    EXPECT_EQ(auth.cachedIdToken(), QStringLiteral("tok-1"));

    // There is no user again, and sign-in now produces none, so the client reports that anonymous
    // authentication failed.
    auth.user.reset();
    auth.signInGivesUser = false;
    EXPECT_EQ(failure([this]() -> QCoro::Task<> { co_await client.ensureFirebaseIdToken(); }()),
              QStringLiteral("Firebase anonymous authentication failed."));
    // This time sign-in gives a user, but the fake has no token, which is reported as a separate
    // failure.
    auth.signInGivesUser = true;
    auth.token.clear();
    EXPECT_EQ(failure([this]() -> QCoro::Task<> { co_await client.ensureFirebaseIdToken(); }()),
              QStringLiteral("Firebase authentication returned no token."));
    EXPECT_EQ(auth.cachedIdToken(), QStringLiteral("tok-1")); // never cleared
}

// Two FirestoreClients with separate auth clients share one HTTP fake. Each token is cached only
// on the auth client it came from, and withCachedIdToken builds the bearer header from that cache
// alone.
TEST_F(FirestoreClientTest, EachIdentityClientKeepsItsOwnToken)
{
    // The program's client and another user's (or a test's) in one process.
    auth.token = QStringLiteral("manager-token");
    ostrel::FakeAuthClient other;
    other.token = QStringLiteral("other-token");
    ostrel::FirestoreClient otherClient{http, &other, &prefs};
    // This auth client never obtains a token, so its cache stays empty throughout.
    ostrel::FakeAuthClient fresh;

    EXPECT_EQ(await(client.ensureFirebaseIdToken()), QStringLiteral("manager-token"));
    // The first client's call must not fill the other auth client's cache.
    EXPECT_EQ(other.cachedIdToken(), QString()) << "a token obtained through one client leaked to another";
    EXPECT_EQ(await(otherClient.ensureFirebaseIdToken()), QStringLiteral("other-token"));
    EXPECT_EQ(auth.cachedIdToken(), QStringLiteral("manager-token"));
    EXPECT_EQ(other.cachedIdToken(), QStringLiteral("other-token"));

    // Storage requests carry the token of the client they are made for, and
    // none for a client that has none or for no client.
    const auto authorization = [](const ostrel::AuthClient *client) {
        // withCachedIdToken only reads the cache and never fetches a token, as the empty header
        // for the fresh client shows.
        return ostrel::withCachedIdToken(ostrel::HttpRequest(), client).header("Authorization");
    };
    EXPECT_EQ(authorization(&auth), QByteArray("Bearer manager-token"));
    EXPECT_EQ(authorization(&other), QByteArray("Bearer other-token"));
    // An auth client with an empty cache, or a null auth client, adds no Authorization header.
    EXPECT_EQ(authorization(&fresh), QByteArray());
    EXPECT_EQ(authorization(nullptr), QByteArray());
}

// A document read trims spaces and slashes from the path and spaces from the project. It GETs the
// document URL with the bearer token, refuses cross-host redirects and asks caches not to answer.
// It turns typed Firestore values into plain JSON in field order, so integerValue "2" becomes 2.
TEST_F(FirestoreClientTest, ReadNormalisesEncodesAndSendsReadHeaders)
{
    http.setHandler([](const ostrel::HttpRequest &) {
        return ostrel::FakeHttpClient::json(200, R"({"name":"projects/p/databases/(default)/documents/workspaces/ABC",
            "fields":{"b":{"integerValue":"2"},"a":{"stringValue":"x"}}})");
    });
    // The path " /workspaces/ABC/ " and project " p " end up in the URL as projects/p and
    // documents/workspaces/ABC.
    const Json data = await(client.readFirestoreDocumentData(QStringLiteral(" /workspaces/ABC/ "), QStringLiteral(" p ")));
    EXPECT_EQ(data.dump(), R"({"b":2,"a":"x"})");
    const auto &request = http.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url.toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.1:9/v1/projects/p/databases/(default)/documents/workspaces/ABC"));
    EXPECT_EQ(request.header("Authorization"), "Bearer owner");
    EXPECT_TRUE(request.sameOriginRedirectsOnly); // the token never follows a redirect to another host
    EXPECT_EQ(request.header("Cache-Control"), "no-cache");
    EXPECT_EQ(request.header("Pragma"), "no-cache");

    // Segments are percent-encoded, so "?" or "#" cannot end the path.
    await(client.readFirestoreDocumentData(QStringLiteral("workspaces/A B/pins/p?x#y%"), QStringLiteral("p")));
    // Each segment is encoded on its own: space becomes %20, ? becomes %3F, # becomes %23 and %
    // becomes %25, while the slashes between segments stay as they are.
    EXPECT_EQ(path(1), QStringLiteral("workspaces/A%20B/pins/p%3Fx%23y%25"));
}

// Only a 404 counts as a missing document: readFirestoreDocumentData then gives an empty object
// and readFirestoreDocument gives null. A 200 document without fields also reads as an empty
// object, so an empty result alone does not mean the document is absent.
TEST_F(FirestoreClientTest, OnlyA404ReadsAsAbsent)
{
    http.setHandler([](const ostrel::HttpRequest &) { return ostrel::FakeHttpClient::json(404, R"({"error":{}})"); });
    EXPECT_EQ(await(client.readFirestoreDocumentData(QStringLiteral("a/b"), QStringLiteral("p"))), Json::object());
    EXPECT_TRUE(await(client.readFirestoreDocument(QStringLiteral("a/b"), QStringLiteral("p"))).is_null());
    http.setHandler([](const ostrel::HttpRequest &) { return ostrel::FakeHttpClient::json(200, R"({"name":"x"})"); });
    EXPECT_EQ(await(client.readFirestoreDocumentData(QStringLiteral("a/b"), QStringLiteral("p"))), Json::object());
    // A blank path or project has nothing to read and sends nothing.
    http.clear();
    EXPECT_EQ(await(client.readFirestoreDocumentData(QStringLiteral("/"), QStringLiteral("p"))), Json::object());
    EXPECT_EQ(await(client.readFirestoreDocumentData(QStringLiteral("a/b"), QStringLiteral(" "))), Json::object());
    EXPECT_TRUE(http.requests().empty());
}

// Every failure other than 404 throws. An HTTP status becomes FirestoreHttpError and a transport
// exception becomes LiveConnectionError, from both readers and from the existence check.
// liveFailureText turns each into readable words, wording both 401 and 403 as refused permission.
TEST_F(FirestoreClientTest, FailedReadsAndExistenceChecksAreErrorsNeverAbsent)
{
    struct Case {
        const char *what;
        int status; // 0: no answer at all
        QByteArray body;
        QString text; // the words a person reads
    };
    const Case cases[] = {
        {"refused", 403, "{}", QStringLiteral("The live database refused permission (HTTP 403).")},
        {"unauthenticated", 401, "not json", QStringLiteral("The live database refused permission (HTTP 401).")},
        {"server", 503, "{}", QStringLiteral("Firestore read of a/b returned HTTP 503.")},
        {"offline", 0, {}, QStringLiteral("The connection to the live database failed: offline")},
    };
    for (const Case &c : cases) {
        // The handler captures the current case by reference. A zero status makes it throw instead
        // of answering, so the client sees no response at all.
        http.setHandler([&c](const ostrel::HttpRequest &) -> ostrel::HttpResponse {
            if (c.status == 0)
                throw ostrel::Error(QStringLiteral("offline"));
            return ostrel::FakeHttpClient::json(c.status, c.body);
        });
        QString text;
        try {
            await(client.readFirestoreDocumentData(QStringLiteral("a/b"), QStringLiteral("p")));
        } catch (const ostrel::Error &e) {
            text = ostrel::liveFailureText(e);
        }
        EXPECT_EQ(text, c.text) << c.what;
        // The error type depends only on whether a response arrived, not on which status it
        // carried.
        if (c.status == 0) {
            EXPECT_THROW(await(client.readFirestoreDocument(QStringLiteral("a/b"), QStringLiteral("p"))),
                         ostrel::LiveConnectionError);
            EXPECT_THROW(await(client.firestoreDocumentExists(QStringLiteral("a/b"), QStringLiteral("p"))),
                         ostrel::LiveConnectionError);
        } else {
            EXPECT_THROW(await(client.readFirestoreDocument(QStringLiteral("a/b"), QStringLiteral("p"))),
                         ostrel::FirestoreHttpError)
                << c.what;
            EXPECT_THROW(await(client.firestoreDocumentExists(QStringLiteral("a/b"), QStringLiteral("p"))),
                         ostrel::FirestoreHttpError)
                << c.what;
        }
    }
    // Answers that are no document are failures too.
    for (const QByteArray &body : {QByteArray("[1,2]"), QByteArray("{broken")}) {
        // A 200 whose body is a JSON array, or is not JSON at all, is rejected rather than read as
        // an empty document.
        http.setHandler([&body](const ostrel::HttpRequest &) { return ostrel::FakeHttpClient::json(200, body); });
        EXPECT_THROW(await(client.readFirestoreDocumentData(QStringLiteral("a/b"), QStringLiteral("p"))), ostrel::Error)
            << body.toStdString();
    }
}

// Paths with an empty, "." or ".." segment are refused by reads, existence checks, writes and
// deletes. A project containing "/../" is refused too. The final check shows no request was sent
// for any of them.
TEST_F(FirestoreClientTest, PathsThatCouldReachAnotherDocumentAreRefused)
{
    http.setHandler([](const ostrel::HttpRequest &) { return ostrel::FakeHttpClient::json(200, "{}"); });
    // Outer slashes are trimmed, but a doubled slash inside the path is an empty segment and is
    // refused.
    const QString bad[] = {QStringLiteral("workspaces/../secrets/x"), QStringLiteral("workspaces//pins"),
                           QStringLiteral("workspaces/./pins/p"), QStringLiteral("workspaces/ABC/pins/..")};
    for (const QString &p : bad) {
        EXPECT_THROW(await(client.readFirestoreDocumentData(p, QStringLiteral("p"))), ostrel::Error) << p.toStdString();
        EXPECT_THROW(await(client.firestoreDocumentExists(p, QStringLiteral("p"))), ostrel::Error);
        EXPECT_THROW(await(client.firestorePutDocument(Json::object(), p, QStringLiteral("p"))), ostrel::Error);
        EXPECT_THROW(await(client.firestoreDeleteDocument(p, QStringLiteral("p"))), ostrel::Error);
    }
    EXPECT_THROW(await(client.firestoreDeleteDocument(QStringLiteral("a/b"), QStringLiteral("p/../q"))), ostrel::Error);
    EXPECT_TRUE(http.requests().empty());
}

// firestoreDocumentExists returns false without a request when the project is empty, and signs in
// when there is no user. It is true on 200, false on 404, and throws on any other status or on a
// transport failure. The strict variant answers 404 the same way, but words a bad status as "Could
// not verify".
TEST_F(FirestoreClientTest, ExistsAndStrictExists)
{
    // The handler captures status by reference, so each assignment below changes the next answer.
    int status = 200;
    http.setHandler([&status](const ostrel::HttpRequest &) { return ostrel::FakeHttpClient::json(status, "{}"); });
    EXPECT_FALSE(await(client.firestoreDocumentExists(QStringLiteral("a/b"), QString())));
    EXPECT_TRUE(http.requests().empty());
    auth.user.reset();
    EXPECT_TRUE(await(client.firestoreDocumentExists(QStringLiteral("a/b"), QStringLiteral("p"))));
    EXPECT_EQ(auth.signInCalls, 1);
    status = 500;
    EXPECT_THROW(await(client.firestoreDocumentExists(QStringLiteral("a/b"), QStringLiteral("p"))),
                 ostrel::FirestoreHttpError);
    EXPECT_EQ(failure([this]() -> QCoro::Task<> {
                  co_await client.firestoreDocumentExistsStrict(QStringLiteral("a/b"), QStringLiteral("p"));
              }()),
              QStringLiteral("Could not verify Firestore document a/b: HTTP 500"));
    status = 404;
    EXPECT_FALSE(await(client.firestoreDocumentExistsStrict(QStringLiteral("a/b"), QStringLiteral("p"))));
    EXPECT_FALSE(await(client.firestoreDocumentExists(QStringLiteral("a/b"), QStringLiteral("p"))));
    http.setHandler([](const ostrel::HttpRequest &) -> ostrel::HttpResponse { throw ostrel::Error("offline"); });
    EXPECT_THROW(await(client.firestoreDocumentExists(QStringLiteral("a/b"), QStringLiteral("p"))),
                 ostrel::LiveConnectionError);
    EXPECT_THROW(await(client.firestoreDocumentExistsStrict(QStringLiteral("a/b"), QStringLiteral("p"))),
                 ostrel::LiveConnectionError);
}

// firestoreListDocuments asks for pages of the given size and passes each nextPageToken back
// encoded. It stops at an empty or missing token. When a page fails or a token repeats, it throws,
// or with its fourth argument true it returns what it gathered so far.
TEST_F(FirestoreClientTest, ListFollowsPageTokensAndStopsOnEmptyOrRepeated)
{
    // Pages answer by token; tokens carry characters that must be encoded.
    std::map<QString, QByteArray> pages{
        {QString(), R"({"documents":[{"name":"d/1"},{"name":"d/2"}],"nextPageToken":"a+b/="})"},
        {QStringLiteral("a+b/="), R"({"documents":[{"name":"d/3"}],"nextPageToken":"t2"})"},
        {QStringLiteral("t2"), R"({"nextPageToken":""})"},
    };
    // The handler picks the page by the decoded pageToken and checks that every request asks for a
    // pageSize of 2.
    http.setHandler([&pages](const ostrel::HttpRequest &r) {
        const QString token = QUrlQuery(r.url).queryItemValue(QStringLiteral("pageToken"), QUrl::FullyDecoded);
        EXPECT_EQ(QUrlQuery(r.url).queryItemValue(QStringLiteral("pageSize")), QStringLiteral("2"));
        return ostrel::FakeHttpClient::json(200, pages.at(token));
    });
    auto docs = await(client.firestoreListDocuments(QStringLiteral("workspaces/ABC/pins"), 2, QStringLiteral("p")));
    // Three documents come from the first two pages. The third page has no documents and an empty
    // token, which ends the listing.
    ASSERT_EQ(docs.size(), 3u);
    // The document id is the last segment of the name, so "d/3" gives "3".
    EXPECT_EQ(ostrel::FirestoreClient::firestoreDocumentId(docs[2]), QStringLiteral("3"));
    // The token "a+b/=" is sent as a%2Bb%2F%3D, so the + is not read as a space and the / is not
    // read as a path separator.
    EXPECT_TRUE(http.requests().at(1).url.toString(QUrl::FullyEncoded).contains(QStringLiteral("pageToken=a%2Bb%2F%3D")));

    // Second page refused: partial list when swallowing, error otherwise.
    pages[QStringLiteral("a+b/=")] = R"({"error":{}})";
    http.setHandler([&pages](const ostrel::HttpRequest &r) {
        const QString token = QUrlQuery(r.url).queryItemValue(QStringLiteral("pageToken"), QUrl::FullyDecoded);
        return ostrel::FakeHttpClient::json(token.isEmpty() ? 200 : 403, pages.at(token));
    });
    // With the fourth argument true, the first page's two documents come back. Without it, the
    // listing fails with a message naming the collection and the status.
    EXPECT_EQ(await(client.firestoreListDocuments(QStringLiteral("c"), 2, QStringLiteral("p"), true)).size(), 2u);
    EXPECT_EQ(failure([this]() -> QCoro::Task<> {
                  co_await client.firestoreListDocuments(QStringLiteral("c"), 2, QStringLiteral("p"));
              }()),
              QStringLiteral("Firestore list c returned HTTP 403"));

    // A service that repeats its token would loop for ever.
    http.setHandler([](const ostrel::HttpRequest &) {
        return ostrel::FakeHttpClient::json(200, R"({"documents":[{"name":"d/1"}],"nextPageToken":"same"})");
    });
    EXPECT_EQ(failure([this]() -> QCoro::Task<> {
                  co_await client.firestoreListDocuments(QStringLiteral("c"), 2, QStringLiteral("p"));
              }()),
              QStringLiteral("Firestore list c returned a repeated page token."));
    EXPECT_EQ(await(client.firestoreListDocuments(QStringLiteral("c"), 2, QStringLiteral("p"), true)).size(), 2u);

    // An empty collection is answered with an empty object.
    http.setHandler([](const ostrel::HttpRequest &) { return ostrel::FakeHttpClient::json(200, "{}"); });
    EXPECT_TRUE(await(client.firestoreListDocuments(QStringLiteral("c"), 2, QStringLiteral("p"))).empty());
}

// A page answered 200 that is not a listing fails the listing as a refused
// page does, wherever it comes: taken as the last page it would pass a part
// of the collection off as all of it.
TEST_F(FirestoreClientTest, APageThatIsNotAListingFailsTheListing)
{
    // Each body breaks one rule of a listing page and carries the reason the client must put in
    // brackets. Document numbers count from 1 within the page.
    const struct {
        const char *body;
        const char *why;
    } cases[] = {
        {"null", "the page is not an object"},
        {"[]", "the page is not an object"},
        {"\"documents\"", "the page is not an object"},
        {R"({"documents":5})", "its documents are not a list"},
        {R"({"documents":{"name":"d/9"}})", "its documents are not a list"},
        {R"({"documents":[7]})", "document 1 is not an object"},
        {R"({"documents":[{"name":"d/9"},{"fields":{}}]})", "document 2 has no name"},
        {R"({"documents":[{"name":5}]})", "document 1 has no name"},
        {R"({"documents":[{"name":"d/"}]})", "document 1 has no name"},
        {R"({"documents":[{"name":"d/9","fields":[]}]})", "document 1 has fields that are not a map"},
        {R"({"documents":[{"name":"d/9","updateTime":1}]})", "document 1 has a updateTime that is not text"},
        {R"({"documents":[{"name":"d/9"}],"nextPageToken":7})", "its page token is not text"},
    };
    for (const auto &c : cases) {
        // Each bad body is tried once as the first page, and once as the second page after a valid
        // first page with token "t".
        for (const bool firstPage : {true, false}) {
            SCOPED_TRACE(std::string(c.body) + (firstPage ? " first" : " second"));
            const QByteArray bad = c.body;
            http.setHandler([bad, firstPage](const ostrel::HttpRequest &r) {
                // A request that carries pageToken is the second page. The bad body goes to
                // whichever page firstPage selects.
                const bool second = QUrlQuery(r.url).hasQueryItem(QStringLiteral("pageToken"));
                if (second == !firstPage)
                    return ostrel::FakeHttpClient::json(200, bad);
                return ostrel::FakeHttpClient::json(200, R"({"documents":[{"name":"d/1"}],"nextPageToken":"t"})");
            });
            const QString expected = QStringLiteral("Firestore list c returned a page that is not a document listing (")
                                     + QLatin1String(c.why) + QStringLiteral(").");
            EXPECT_EQ(failure([this]() -> QCoro::Task<> {
                          co_await client.firestoreListDocuments(QStringLiteral("c"), 2, QStringLiteral("p"));
                      }()),
                      expected);
            // firestoreListDocumentsUntilFailure returns the error text instead of throwing,
            // together with the documents gathered before the bad page. That is none when the bad
            // page is first, and the first page's one document otherwise.
            const auto listing = await(client.firestoreListDocumentsUntilFailure(QStringLiteral("c"), 2, QStringLiteral("p")));
            EXPECT_EQ(listing.error, expected);
            EXPECT_EQ(listing.documents.size(), firstPage ? 0u : 1u);
        }
    }
}

// With the create flag, a put POSTs to the parent collection and passes the last segment as
// documentId. Without it, a put PATCHes the document with no query. A patch adds one
// updateMask.fieldPaths per field, and a delete sends DELETE with no content type and accepts 404.
// Each failure has its own message.
TEST_F(FirestoreClientTest, WritesPatchesAndDeletes)
{
    int status = 200;
    http.setHandler([&status](const ostrel::HttpRequest &) { return ostrel::FakeHttpClient::json(status, "{}"); });
    // The field named by a single space is written in the body but left out of the update mask
    // checked below.
    const Json fields = Json::parse(R"({"title":"T"," ":1,"notes":"n"})");

    // The path is trimmed to workspaces/ABC/pins/P1, so the POST goes to workspaces/ABC/pins with
    // documentId P1.
    await(client.firestorePutDocument(fields, QStringLiteral("/workspaces/ABC/pins/P1/"), QStringLiteral("p"), true));
    auto r = http.requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(path(0), QStringLiteral("workspaces/ABC/pins"));
    EXPECT_EQ(QUrlQuery(r.url).queryItemValue(QStringLiteral("documentId")), QStringLiteral("P1"));
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Authorization"), "Bearer owner");
    EXPECT_TRUE(r.sameOriginRedirectsOnly);
    // Values are wrapped as typed Firestore values in the given order, and integers are written as
    // decimal strings.
    EXPECT_EQ(r.body, R"({"fields":{"title":{"stringValue":"T"}," ":{"integerValue":"1"},"notes":{"stringValue":"n"}}})");

    // Without the create flag, the whole document is replaced by PATCH on its own path.
    await(client.firestorePutDocument(fields, QStringLiteral("workspaces/ABC"), QStringLiteral("p")));
    EXPECT_EQ(http.requests().back().method, "PATCH");
    EXPECT_FALSE(http.requests().back().url.hasQuery());

    await(client.firestorePatchDocumentFields(fields, QStringLiteral("workspaces/ABC/pins/P1"), QStringLiteral("p")));
    r = http.requests().back();
    EXPECT_EQ(QUrlQuery(r.url).allQueryItemValues(QStringLiteral("updateMask.fieldPaths")),
              QStringList({"title", "notes"}));
    EXPECT_TRUE(r.body.contains(R"(" ":)"));

    await(client.firestoreDeleteDocument(QStringLiteral("workspaces/ABC/pins/P1"), QStringLiteral("p")));
    EXPECT_EQ(http.requests().back().method, "DELETE");
    EXPECT_TRUE(http.requests().back().header("Content-Type").isEmpty());
    status = 404;
    // A 404 on delete does not throw, because the document is already gone.
    await(client.firestoreDeleteDocument(QStringLiteral("workspaces/ABC/pins/P1"), QStringLiteral("p")));

    // A 409 makes each call fail with its own wording. A blank path, or a blank project on patch,
    // fails with a configuration message instead, and put and patch share that message.
    status = 409;
    struct Case { std::function<QCoro::Task<>()> call; QString text; };
    const Case cases[] = {
        {[&] { return client.firestorePutDocument(fields, QStringLiteral("/a/b/"), QStringLiteral("p"), true); },
         QStringLiteral("Firestore write failed for a/b: HTTP 409.")},
        {[&] { return client.firestorePatchDocumentFields(fields, QStringLiteral("a/b"), QStringLiteral("p")); },
         QStringLiteral("Firestore edit write failed for a/b: HTTP 409")},
        {[&] { return client.firestoreDeleteDocument(QStringLiteral("a/b"), QStringLiteral("p")); },
         QStringLiteral("Firestore delete failed for a/b: HTTP 409")},
        {[&] { return client.firestorePutDocument(fields, QStringLiteral("/"), QStringLiteral("p")); },
         QStringLiteral("Firestore document path is not configured.")},
        {[&] { return client.firestorePatchDocumentFields(fields, QStringLiteral("a/b"), QString()); },
         QStringLiteral("Firestore document path is not configured.")},
        {[&] { return client.firestoreDeleteDocument(QString(), QStringLiteral("p")); },
         QStringLiteral("Firestore delete path is not configured.")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(failure(c.call()), c.text);
}

// firestoreDocumentId trims the last segment of the name and is empty when the name is blank or
// missing. The data of a document without fields is an empty object.
TEST(FirestoreDocument, IdAndData)
{
    EXPECT_EQ(ostrel::FirestoreClient::firestoreDocumentId(Json::parse(R"({"name":"  "})")), QString());
    EXPECT_EQ(ostrel::FirestoreClient::firestoreDocumentId(Json::parse(R"({"name":"p/x/pins/ abc "})")), "abc");
    EXPECT_EQ(ostrel::FirestoreClient::firestoreDocumentId(Json::parse(R"({})")), QString());
    EXPECT_EQ(ostrel::FirestoreClient::firestoreDocumentData(Json::parse(R"({"name":"a"})")), Json::object());
}

} // namespace
