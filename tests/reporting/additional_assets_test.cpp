// The additional assets of the asset report, read page by page from the
// live workspace through a scripted HTTP client, and the strict decoder of
// their typed values.
#include "report_fixtures.h"

#include "live/client/fake_auth_client.h"
#include "live/client/firestore_codec.h"
#include "net/fake_http_client.h"
#include "reporting/logic/additional_report_assets.h"
#include "reporting/logic/report_errors.h"

#include "test_support.h"
#include "live/client/firestore_client.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <map>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// A document as the service lists it, with plain fields made typed.
Json document(const QString &pin, const QString &id, Json plain)
{
    // The name ends in the pin and asset ids, and the loader takes its final path segment as the
    // asset id, so "x/auditAssets/" yields an empty id; the plain fields are turned into Firestore
    // typed values, as the service would list them.
    return Json{{"name", ("projects/p/databases/(default)/documents/workspaces/AB12CD34/pins/" + pin
                          + "/auditAssets/" + id).toStdString()},
                {"fields", toFirestoreFields(plain)},
                {"updateTime", "2025-01-01T00:00:00Z"}};
}

// Smallest asset that passes every check: a non-blank name, a history list, a list of non-blank
// photo paths, and a version of at least 1. It has no id, parentPinId or workspaceId, which the
// loader fills in from the document name, the pin and the workspace.
Json validAsset(const char *name = "Valve box")
{
    return Json{{"name", name}, {"history", Json::array()}, {"photoPaths", Json::array({"a.jpg"})}, {"version", 1}};
}

// A pin absent from byPin is answered with "{}", an empty listing that ends that pin after one
// request.
struct Pages {
    // Pages of each pin's listing, by pin id; the page with token "tN" is pages[N].
    std::map<QString, std::vector<Json>> byPin;
};

class AdditionalAssetsTest : public ::testing::Test
{
protected:
    // The handler forwards every request to answer(), so a test can change pages or status between
    // runs without reinstalling it.
    void SetUp() override
    {
        auth.user = AuthUser{QStringLiteral("u1"), false};
        auth.token = QStringLiteral("tok-1");
        http.setHandler([this](const HttpRequest &request) { return answer(request); });
    }

    // The path ends ".../pins/<pin>/auditAssets", so the pin is the second-to-last segment.
    // Percent-decoding first lets an encoded id such as "p%201%3Fx" match its "p 1?x" key. A page
    // token "tN" selects byPin[pin][N]; for example "t2" serves the third page and no token serves
    // the first.
    HttpResponse answer(const HttpRequest &request)
    {
        const QString path = QUrl::fromPercentEncoding(request.url.path(QUrl::FullyEncoded).toUtf8());
        const QStringList parts = path.split('/');
        const QString pin = parts.size() >= 2 ? parts.at(parts.size() - 2) : QString();
        // Any status other than 200 fails every page of every pin alike, with an empty body.
        if (status != 200)
            return FakeHttpClient::json(status, "{}");
        const auto it = pages.byPin.find(pin);
        if (it == pages.byPin.end())
            return FakeHttpClient::json(200, "{}");
        const QString token = QUrlQuery(request.url).queryItemValue("pageToken");
        const size_t index = token.isEmpty() ? 0 : token.mid(1).toULong();
        return FakeHttpClient::json(200, QByteArray::fromStdString(it->second.at(index).dump()));
    }

    // The default remote id is padded and lower-case; the results and request paths show
    // "AB12CD34", so the loader trims and upper-cases it. The project id and 30-second deadline
    // given here reappear on each request, and every progress message is appended to progress.
    std::vector<Json> load(QList<WorkspaceAsset> assets, const QString &remote = QStringLiteral(" ab12cd34 "))
    {
        WorkspaceRecord::Fields f;
        f.remoteWorkspaceId = remote;
        AdditionalReportAssetsLoader loader(std::make_shared<FirestoreClient>(http, &auth),
                                            {QStringLiteral("demo-project"), std::chrono::seconds(30)});
        return await(loader.load(WorkspaceRecord(f), assets, [this](const QString &p) { progress << p; }));
    }

    // A run that does not throw returns a fixed marker, so a test expecting an error shows a
    // readable mismatch.
    QString failure(QList<WorkspaceAsset> assets, const QString &remote = QStringLiteral("AB12CD34"))
    {
        try {
            load(assets, remote);
        } catch (const std::exception &e) {
            return reportFailureText(e);
        }
        return QStringLiteral("(no failure)");
    }

    // Only the id differs from the fixture asset; surrounding spaces are kept here and trimmed by
    // the loader, as " p1 " becomes parentPinId "p1".
    static WorkspaceAsset pin(const char *id)
    {
        return reportAsset([&](auto &f) { f.id = QString::fromUtf8(id); });
    }

    FakeHttpClient http;
    FakeAuthClient auth;
    Pages pages;
    // Read by answer() on each request; set it before a run to fail every page.
    int status = 200;
    QStringList progress;
};

} // namespace

// Requests add up to six: three pages for p1 (the third has an empty token, which ends it), one
// for "empty" (no entry, so "{}"), and two for p2 (the second has no token).
TEST_F(AdditionalAssetsTest, ReadsEveryPageOfEveryPinInOrder)
{
    Json first = validAsset("First");
    first["id"] = "a1";
    first["parentPinId"] = "p1";
    first["workspaceId"] = "ab12cd34"; // letter case does not matter
    pages.byPin["p1"] = {
        Json{{"documents", Json::array({document("p1", "a1", first)})}, {"nextPageToken", "t1"}},
        Json{{"documents", Json::array({document("p1", "a2", validAsset("Second"))})}, {"nextPageToken", "t2"}},
        Json{{"nextPageToken", ""}},
    };
    // The same id "a1" as under p1, to show that uniqueness is checked per pin.
    pages.byPin["p2"] = {Json{{"documents", Json::array({document("p2", "a1", validAsset("Other pin"))})},
                              {"nextPageToken", "t1"}},
                         Json{{"documents", Json::array()}}};

    // Progress is reported once per pin, counting pins, not pages or documents.
    const std::vector<Json> result = load({pin(" p1 "), pin("empty"), pin("p2")});
    ASSERT_EQ(result.size(), 3);
    EXPECT_EQ(result[0]["name"], "First");
    EXPECT_EQ(result[0]["workspaceId"], "AB12CD34");
    EXPECT_EQ(result[1]["id"], "a2");
    EXPECT_EQ(result[1]["parentPinId"], "p1");
    EXPECT_EQ(result[1]["workspaceId"], "AB12CD34");
    EXPECT_EQ(result[1]["version"], 1);
    EXPECT_EQ(result[2]["parentPinId"], "p2"); // the same asset id under another pin is allowed
    EXPECT_EQ(progress, (QStringList{"Loading additional Assets 1/3...", "Loading additional Assets 2/3...",
                                     "Loading additional Assets 3/3..."}));

    // One request per page, each with the bearer token only, 100 documents a page.
    ASSERT_EQ(http.requests().size(), 6);
    // Request 1 is p1's second page, the first one to carry a token.
    const HttpRequest &second = http.requests().at(1);
    EXPECT_EQ(second.method, "GET");
    EXPECT_EQ(second.url.path(), "/v1/projects/demo-project/databases/(default)/documents/workspaces/AB12CD34/pins/p1/auditAssets");
    EXPECT_EQ(QUrlQuery(second.url).queryItemValue("pageSize"), "100");
    EXPECT_EQ(QUrlQuery(second.url).queryItemValue("pageToken"), "t1");
    EXPECT_FALSE(QUrlQuery(http.requests().at(0).url).hasQueryItem("pageToken"));
    EXPECT_EQ(second.headers, (HttpHeaders{{"Authorization", "Bearer tok-1"}}));
    EXPECT_EQ(second.deadline, std::chrono::seconds(30));
    EXPECT_TRUE(second.sameOriginRedirectsOnly);
}

TEST_F(AdditionalAssetsTest, IdsAreEncodedAsOnePathSegment)
{
    // The workspace id is upper-cased before encoding, so "ws?1" becomes "WS%3F1"; the space and
    // "?" in the pin are escaped and the query starts only after "auditAssets".
    load({pin("p 1?x")}, QStringLiteral("ws?1"));
    ASSERT_EQ(http.requests().size(), 1);
    EXPECT_TRUE(http.requests().at(0).url.toString(QUrl::FullyEncoded).contains("/workspaces/WS%3F1/pins/p%201%3Fx/auditAssets?"));
    // "/", "." and ".." would name another document or collection: refused
    // before any request, by the same rule as every other live path.
    http.clear();
    EXPECT_EQ(failure({pin("..")}),
              "Bad state: Cannot load additional Assets for pin ..: the pin ID is not a valid document ID.");
    EXPECT_EQ(failure({pin("p/x")}),
              "Bad state: Cannot load additional Assets for pin p/x: the pin ID is not a valid document ID.");
    EXPECT_EQ(failure({pin("ok")}, QStringLiteral(".")),
              "Bad state: Cannot verify additional Assets: cloud workspace ID is not a valid document ID.");
    EXPECT_TRUE(http.requests().empty());
}

// The workspace id is checked before sign-in, and the user before the token, so each failure below
// is reached only by fixing the one before it.
TEST_F(AdditionalAssetsTest, RunChecksBeforeAnyRequest)
{
    EXPECT_EQ(failure({pin("p1")}, QStringLiteral("  ")),
              "Bad state: Cannot verify additional Assets: cloud workspace ID is missing.");
    // With no user the run fails instead of signing in anonymously.
    auth.user.reset();
    EXPECT_EQ(failure({pin("p1")}), "Bad state: Report verification requires sign-in.");
    EXPECT_EQ(auth.signInCalls, 0); // no anonymous sign-in here
    auth.user = AuthUser{QStringLiteral("u1"), false};
    auth.token.clear();
    EXPECT_EQ(failure({pin("p1")}), "Bad state: Report authentication unavailable.");
    EXPECT_TRUE(http.requests().empty());
    auth.token = QStringLiteral("tok-1");
    // A blank pin id stops the run where it stands.
    EXPECT_EQ(failure({pin("p1"), pin("  ")}), "Bad state: Report includes a pin without an ID.");
    EXPECT_EQ(http.requests().size(), 1);
}

TEST_F(AdditionalAssetsTest, TableOfDocumentFailures)
{
    // Each edit works on a fresh copy of validAsset(), so one case cannot leak into the next.
    const auto with = [](std::function<void(Json &)> edit) {
        Json a = validAsset();
        edit(a);
        return a;
    };
    struct Case {
        const char *name;
        Json page; // the one page of pin p1
        const char *expected;
    };
    // Reused twice within one page for the duplicate case: the same id under one pin is refused.
    const Json good = document("p1", "a1", validAsset());
    // In the "repeated token" case the first page returns "t0", the loader asks for t0, the fake
    // serves page 0 again with "t0", and the second sight of that token stops the run instead of
    // looping.
    const Case cases[] = {
        {"not an object", Json::array(), "FormatException: Invalid Asset cloud response."},
        {"documents not a list", Json{{"documents", Json::object()}}, "FormatException: Invalid Asset document list."},
        {"document without fields", Json{{"documents", {Json{{"name", "x/a1"}}}}}, "Bad state: Incomplete cloud Asset document."},
        {"name not text", Json{{"documents", {Json{{"name", 5}, {"fields", Json::object()}}}}},
         "Bad state: Incomplete cloud Asset document."},
        {"empty id", Json{{"documents", {Json{{"name", "x/auditAssets/"}, {"fields", Json::object()}}}}},
         "Bad state: Cloud Asset ID is empty."},
        {"identity", Json{{"documents", {document("p1", "a1", with([](Json &a) { a["id"] = "a9"; }))}}},
         "Bad state: Cloud Asset identity mismatch."},
        {"parent", Json{{"documents", {document("p1", "a1", with([](Json &a) { a["parentPinId"] = "p2"; }))}}},
         "Bad state: Asset parent pin mismatch."},
        {"workspace", Json{{"documents", {document("p1", "a1", with([](Json &a) { a["workspaceId"] = "OTHER"; }))}}},
         "Bad state: Asset workspace mismatch."},
        {"blank name", Json{{"documents", {document("p1", "a1", with([](Json &a) { a["name"] = "  "; }))}}},
         "Bad state: Cloud Asset has no name."},
        {"no name", Json{{"documents", {document("p1", "a1", with([](Json &a) { a.erase("name"); }))}}},
         "Bad state: Cloud Asset has no name."},
        {"history missing", Json{{"documents", {document("p1", "a1", with([](Json &a) { a.erase("history"); }))}}},
         "Bad state: Asset history or photograph references invalid."},
        {"photos not a list", Json{{"documents", {document("p1", "a1", with([](Json &a) { a["photoPaths"] = "a.jpg"; }))}}},
         "Bad state: Asset history or photograph references invalid."},
        {"version 0", Json{{"documents", {document("p1", "a1", with([](Json &a) { a["version"] = 0; }))}}},
         "Bad state: Cloud Asset version invalid."},
        {"version 0.9", Json{{"documents", {document("p1", "a1", with([](Json &a) { a["version"] = 0.9; }))}}},
         "Bad state: Cloud Asset version invalid."},
        {"version text", Json{{"documents", {document("p1", "a1", with([](Json &a) { a["version"] = "3"; }))}}},
         "Bad state: Cloud Asset version invalid."},
        {"version missing", Json{{"documents", {document("p1", "a1", with([](Json &a) { a.erase("version"); }))}}},
         "Bad state: Cloud Asset version invalid."},
        {"blank photo", Json{{"documents", {document("p1", "a1", with([](Json &a) { a["photoPaths"] = {"a.jpg", " "}; }))}}},
         "Bad state: Invalid Asset photo reference."},
        {"photo not text", Json{{"documents", {document("p1", "a1", with([](Json &a) { a["photoPaths"] = {3}; }))}}},
         "Bad state: Invalid Asset photo reference."},
        {"duplicate", Json{{"documents", {good, good}}}, "Bad state: Duplicate Asset ID in report results."},
        {"repeated token", Json{{"nextPageToken", "t0"}}, "Bad state: Repeated Asset pagination token."},
        {"bad value", Json{{"documents", {Json{{"name", "x/a1"}, {"fields", {{"k", {{"geoPointValue", {}}}}}}}}}},
         "FormatException: Unsupported Firestore Asset value."},
    };
    // Each case replaces p1's pages entirely, and failure() builds a fresh loader, so only that
    // case's page is served.
    for (const Case &c : cases) {
        pages.byPin["p1"] = {c.page};
        EXPECT_EQ(failure({pin("p1")}), c.expected) << c.name;
    }
}

// The version check accepts any number of at least 1, not only integers.
TEST_F(AdditionalAssetsTest, AcceptedEdgeDocuments)
{
    // A version of 1.5 passes; a token repeated under another pin is allowed.
    pages.byPin["p1"] = {Json{{"documents", {document("p1", "a1", [] {
                                                  Json a = validAsset();
                                                  a["version"] = 1.5;
                                                  return a;
                                              }())}},
                              {"nextPageToken", "t1"}},
                         Json{{"documents", nullptr}}}; // a null list is no list: nothing more
    // p2 gets the same pages, so it sends token "t1" again; repeated tokens are tracked per pin,
    // and the run still ends with one asset from each pin.
    pages.byPin["p2"] = pages.byPin["p1"];
    const std::vector<Json> result = load({pin("p1"), pin("p2")});
    ASSERT_EQ(result.size(), 2);
    EXPECT_EQ(result[0]["version"], 1.5);
}

// Replacing the handler bypasses answer(), so pages and status play no part in the last two runs.
TEST_F(AdditionalAssetsTest, FailedPagesAndTransportErrors)
{
    status = 403;
    // A failed page names the pin and the HTTP status.
    EXPECT_EQ(failure({pin("p1")}), "Bad state: Cannot load additional Assets for pin p1: HTTP 403.");
    status = 200;
    http.setHandler([](const HttpRequest &) -> HttpResponse { throw Error(QStringLiteral("connection refused")); });
    // A transport error passes through with its own text, with no prefix added.
    EXPECT_EQ(failure({pin("p1")}), "connection refused");
    http.setHandler([](const HttpRequest &) { return FakeHttpClient::json(200, "not json"); });
    EXPECT_EQ(failure({pin("p1")}), "FormatException: Invalid Asset cloud response.");
}

// Each case decodes one typed value and compares dumps, so the number type and structure both
// count.
TEST(ReportAssetValue, DecodesEveryKind)
{
    // A null string or timestamp becomes ""; integers are accepted as text or number; a double
    // given as text "2" becomes 2.0; only a real boolean true gives true, so the text "true" gives
    // false.
    const std::pair<const char *, const char *> cases[] = {
        {R"({"stringValue":"a"})", R"("a")"},
        {R"({"stringValue":null})", R"("")"},
        {R"({"integerValue":"42"})", "42"},
        {R"({"integerValue":-7})", "-7"},
        {R"({"doubleValue":1.5})", "1.5"},
        {R"({"doubleValue":"2"})", "2.0"},
        {R"({"booleanValue":true})", "true"},
        {R"({"booleanValue":"true"})", "false"},
        {R"({"timestampValue":"2025-01-01T00:00:00Z"})", R"("2025-01-01T00:00:00Z")"},
        {R"({"timestampValue":null})", R"("")"},
        {R"({"nullValue":null})", "null"},
        {R"({"arrayValue":{}})", "[]"},
        {R"({"arrayValue":{"values":[{"integerValue":"1"},{"stringValue":"x"}]}})", R"([1,"x"])"},
        {R"({"mapValue":{}})", "{}"},
        {R"({"mapValue":{"fields":{"b":{"nullValue":null},"a":{"mapValue":{"fields":{}}}}}})", R"({"b":null,"a":{}})"},
        // The first known key decides.
        {R"({"integerValue":"1","stringValue":"s"})", R"("s")"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(decodeReportAssetValue(Json::parse(input)).dump(), Json::parse(expected).dump()) << input;
    // Checks the type as well, since a dump comparison alone might not tell 2 from 2.0.
    EXPECT_TRUE(decodeReportAssetValue(Json::parse(R"({"doubleValue":"2"})")).is_number_float());
    // The text "NaN" is accepted as a double and gives NaN, which EXPECT_EQ on a dump could not
    // compare.
    EXPECT_TRUE(std::isnan(decodeReportAssetValue(Json::parse(R"({"doubleValue":"NaN"})")).get<double>()));
}

// These messages lack the "FormatException: " prefix that reportFailureText adds in the loader
// tests. A double may be given as text, but integer text must be a whole number, so "1.5" and "4x"
// fail.
TEST(ReportAssetValue, FormatErrors)
{
    const std::pair<const char *, const char *> cases[] = {
        {R"("text")", "Invalid Firestore Asset value."},
        {R"({})", "Unsupported Firestore Asset value."},
        {R"({"referenceValue":"x"})", "Unsupported Firestore Asset value."},
        {R"({"arrayValue":[]})", "Invalid Asset array."},
        {R"({"arrayValue":{"values":{}}})", "Invalid Asset array contents."},
        {R"({"arrayValue":{"values":[5]}})", "Invalid Firestore Asset value."},
        {R"({"mapValue":"x"})", "Invalid Asset map."},
        {R"({"mapValue":{"fields":[]}})", "Invalid Asset map fields."},
        {R"({"integerValue":"4x"})", "Invalid Asset integer value."},
        {R"({"integerValue":"1.5"})", "Invalid Asset integer value."},
        {R"({"doubleValue":"abc"})", "Invalid Asset double value."},
    };
    for (const auto &[input, message] : cases) {
        try {
            decodeReportAssetValue(Json::parse(input));
            // Reached only if decoding returned; an exception of another type escapes the catch
            // and fails the test as well.
            ADD_FAILURE() << "no failure for " << input;
        } catch (const ReportFormatError &e) {
            EXPECT_EQ(e.message(), message) << input;
        }
    }
}
