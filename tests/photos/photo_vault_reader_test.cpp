// The vault reader's requests: one path segment per reference part, each
// percent-encoded, and nothing sent for a reference that tries to leave its
// workspace's vault.
#include "photos/logic/photo_vault_reader.h"

#include "live/client/fake_auth_client.h"
#include "net/fake_http_client.h"
#include "test_support.h"
#include "live/client/firestore_client.h"

#include <gtest/gtest.h>

using namespace ostrel;
using ostrel::test::await;

namespace {

// Every request goes to the fake HTTP client, whose handler by default answers 200 with an empty
// object. The emulator host only steers FirestoreClient's choice of address; port 9 itself is
// never contacted.
class VaultRequests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("FIRESTORE_EMULATOR_HOST", "127.0.0.1:9");
        auth.user = AuthUser{QStringLiteral("u"), false};
        auth.token = QStringLiteral("tok");
    }
    void TearDown() override { qunsetenv("FIRESTORE_EMULATOR_HOST"); }

    std::optional<QString> read(const QString &reference)
    {
        return await(reader.readVaultPhotoDataUri(reference));
    }
    // Reduces each recorded request to its still-encoded path, dropping scheme, host and query, so
    // that segment encoding can be compared exactly.
    QStringList paths() const
    {
        QStringList out;
        for (const HttpRequest &r : http.requests())
            out << QString::fromLatin1(r.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveQuery));
        return out;
    }

    FakeHttpClient http{[](const HttpRequest &) { return FakeHttpClient::json(200, "{}"); }};
    FakeAuthClient auth;
    PhotoVaultReader reader{std::make_shared<FirestoreClient>(http, &auth), QStringLiteral("demo")};
};

} // namespace

TEST_F(VaultRequests, PartsAreEncodedSegments)
{
    // The workspace "W S" stays a single encoded segment, W%20S. The pin "p?1" and file "a#b.jpg"
    // are folded into the document id "p_1__a_b.jpg". With empty replies the result is nothing.
    EXPECT_EQ(read(QStringLiteral("ostrel-vault://W%20S/p%3F1/a%23b.jpg")), std::nullopt);
    const QString base = QStringLiteral("/v1/projects/demo/databases/(default)/documents/workspaces/W%20S/photo_vault");
    // Request order: first the chunks of the usual document id, then a listing of the workspace's
    // photo_vault collection to search for a header.
    ASSERT_EQ(paths(), (QStringList{base + QStringLiteral("/p_1__a_b.jpg/chunks"), base}));
    const HttpRequest &first = http.requests().front();
    // The first request carries the user's token as a Bearer header, accepts only same-origin
    // redirects, and asks for pages of 500 documents.
    EXPECT_EQ(first.header("Authorization"), QByteArray("Bearer tok"));
    EXPECT_TRUE(first.sameOriginRedirectsOnly);
    EXPECT_EQ(first.url.query(), QStringLiteral("pageSize=500"));
}

TEST_F(VaultRequests, ReferencesThatWouldLeaveTheVaultSendNothing)
{
    // Each of these reference leaves the vault, uses a dot segment, hides an encoded "/" or "..",
    // lacks a file part, has a blank pin, or is not a vault reference at all. All must be refused
    // before anything is sent.
    for (const char *reference : {"ostrel-vault://../p/a.jpg", "ostrel-vault://%2E%2E/p/a.jpg",
                                  "ostrel-vault://./p/a.jpg", "ostrel-vault://WS%2Fphoto_vault%2Fx/p/a.jpg",
                                  "ostrel-vault://WS%2F..%2F..%2Fother/p/a.jpg", "ostrel-vault://WS/p",
                                  "ostrel-vault://%20/p/a.jpg", "https://evil.example/a.jpg"}) {
        EXPECT_EQ(read(QString::fromLatin1(reference)), std::nullopt) << reference;
        EXPECT_TRUE(http.requests().empty()) << reference;
    }
    // Pin and file parts are folded into the document id, so "/" and ".."
    // there cannot add segments.
    read(QStringLiteral("ostrel-vault://WS/..%2F..%2Fx/..%2Fy.jpg"));
    // Worked example: "../../x" becomes ".._.._x" and "../y.jpg" becomes ".._y.jpg", joined by
    // "__" into a single segment under photo_vault.
    ASSERT_FALSE(http.requests().empty());
    EXPECT_TRUE(paths().front().endsWith(QStringLiteral("/workspaces/WS/photo_vault/.._.._x__.._y.jpg/chunks")))
        << paths().front().toStdString();
}

TEST_F(VaultRequests, HeaderLookupIgnoresIdsThatAreNoSegment)
{
    // The listing returns a header named ".." whose fields match the pin and file. Its id is not
    // used as a segment, so after the chunks request and the listing there is no third request.
    http.setHandler([](const HttpRequest &r) {
        if (r.url.path().endsWith(QLatin1String("/chunks")))
            return FakeHttpClient::json(200, "{}");
        return FakeHttpClient::json(200, R"({"documents":[{"name":"projects/demo/databases/(default)/documents/workspaces/WS/photo_vault/..",
            "fields":{"pinId":{"stringValue":"p"},"fileName":{"stringValue":"a.jpg"}}}]})");
    });
    EXPECT_EQ(read(QStringLiteral("ostrel-vault://WS/p/a.jpg")), std::nullopt);
    EXPECT_EQ(http.requests().size(), 2u);
}

TEST_F(VaultRequests, ChunkFieldAliasesAndOrder)
{
    // The first page holds chunkIndex 2 as a string with "bytes", plus index 1 whose empty "data"
    // falls back to "base64". The page after "next" holds order 0 under "chunk". Sorted 0, 1, 2,
    // the parts join as "aGVs" + "bG8g" + "bw==".
    http.setHandler([](const HttpRequest &r) {
        if (r.url.query().contains(QLatin1String("pageToken=next")))
            return FakeHttpClient::json(200, R"({"documents":[{"name":"c/0","fields":{"order":{"integerValue":"0"},"chunk":{"stringValue":"aGVs"}}}]})");
        return FakeHttpClient::json(200, R"({"documents":[{"name":"c/1","fields":{"chunkIndex":{"stringValue":"2"},"bytes":{"stringValue":"bw=="}}},
            {"name":"c/2","fields":{"index":{"integerValue":"1"},"data":{"stringValue":""},"base64":{"stringValue":"bG8g"}}}],
            "nextPageToken":"next"})");
    });
    // The uppercase ".PNG" extension still selects image/png.
    EXPECT_EQ(read(QStringLiteral("ostrel-vault://WS/p/a.PNG")), QStringLiteral("data:image/png;base64,aGVsbG8gbw=="));

    // A page token that comes back again ends the read.
    http.setHandler([](const HttpRequest &) {
        // Every page returns the same token, "again", so the reader stops instead of looping and
        // gives nothing.
        return FakeHttpClient::json(200, R"({"documents":[{"name":"c/3","fields":{"data":{"stringValue":"aGk="}}}],"nextPageToken":"again"})");
    });
    EXPECT_EQ(read(QStringLiteral("ostrel-vault://WS/p/a.jpg")), std::nullopt);
}
