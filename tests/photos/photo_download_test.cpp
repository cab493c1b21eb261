// Storage downloads against a loopback storage server that records the
// headers it receives: the ID token goes only with the addresses built for
// the storage service, never across a redirect to another host.
#include "photos/logic/photo_download.h"

#include "live/client/fake_auth_client.h"
#include "net/network_http_client.h"
#include "storage_server.h"
#include "test_support.h"

#include <gtest/gtest.h>


using namespace ostrel;
using ostrel::test::await;
using ostrel::test::StorageHit;
using ostrel::test::StorageReply;
using ostrel::test::StorageServer;

namespace {

class StorageDownloads : public ::testing::Test
{
protected:
    PhotoStorageConfig config() const { return {QStringLiteral("bucket"), storage.base(), storage.base()}; }
    std::optional<QByteArray> get(const PhotoCandidate &c) { return await(downloader.download(c)); }

    StorageServer storage{[](const StorageHit &hit) {
        if (hit.path.contains("missing"))
            return StorageReply{404, "{\"error\":\"not found\"}", {}, 0};
        return StorageReply{200, "JPEG:" + hit.path, {}, 0};
    }};
    NetworkHttpClient http;
    FakeAuthClient auth;
    HttpPhotoDownloader downloader{http, &auth};
};

} // namespace

TEST_F(StorageDownloads, NoTokenCachedSendsNoAuthorization)
{
    EXPECT_TRUE(ostrelFirebaseStorageHeaders(&auth).isEmpty());
    auth.rememberIdToken(QStringLiteral("   "));
    EXPECT_TRUE(ostrelFirebaseStorageHeaders(&auth).isEmpty());
    const auto c = ostrelDisplayPhotoCandidates(u"gs://bucket/a/b c.jpg", config());
    ASSERT_EQ(c.size(), 1);
    EXPECT_EQ(get(c[0]), QByteArray("JPEG:/v0/b/bucket/o/a%2Fb%20c.jpg?alt=media"));
    ASSERT_EQ(storage.hits().size(), 1);
    EXPECT_FALSE(storage.hits()[0].hasHeader("Authorization"));
}

TEST_F(StorageDownloads, TokenOnlyWithStorageAddresses)
{
    auth.rememberIdToken(QStringLiteral(" tok-1 "));
    ASSERT_EQ(ostrelFirebaseStorageHeaders(&auth).size(), 1);

    const auto candidates = ostrelDisplayPhotoCandidates(u"ostrel-storage-candidates://WS1/a.jpg", config());
    ASSERT_EQ(candidates.size(), 50);
    EXPECT_TRUE(get(candidates[0]).has_value()); // download address
    EXPECT_TRUE(get(candidates[1]).has_value()); // public object address
    ASSERT_EQ(storage.hits().size(), 2);
    EXPECT_EQ(storage.hits()[0].path, QByteArray("/v0/b/bucket/o/workspaces%2FWS1%2FauditPhotos%2Fa.jpg?alt=media"));
    EXPECT_EQ(storage.hits()[1].path, QByteArray("/bucket/workspaces%2FWS1%2FauditPhotos%2Fa.jpg"));
    for (const StorageHit &hit : storage.hits())
        EXPECT_EQ(hit.header("Authorization"), QByteArray("Bearer tok-1"));

    // Another bucket on the same storage host gets no token.
    const auto other = ostrelDisplayPhotoCandidates(u"gs://other-bucket/a.jpg", config());
    ASSERT_EQ(other.size(), 1);
    EXPECT_TRUE(get(other[0]).has_value());
    EXPECT_EQ(storage.hits().last().path, QByteArray("/v0/b/other-bucket/o/a.jpg?alt=media"));
    EXPECT_FALSE(storage.hits().last().hasHeader("Authorization"));

    // A web address in a reference goes out bare, even to the same host.
    const auto web = ostrelDisplayPhotoCandidates(storage.base() + QStringLiteral("/v0/b/bucket/o/x.jpg"), config());
    ASSERT_EQ(web.size(), 1);
    EXPECT_TRUE(get(web[0]).has_value());
    EXPECT_FALSE(storage.hits().last().hasHeader("Authorization"));
}

TEST_F(StorageDownloads, TokenBearingRequestFollowsNoRedirectToAnotherHost)
{
    auth.rememberIdToken(QStringLiteral("tok-2"));
    StorageServer other([](const StorageHit &) { return StorageReply{200, "elsewhere", {}, 0}; });
    storage.setHandler([&other](const StorageHit &hit) {
        if (hit.path.startsWith("/same/"))
            return StorageReply{200, "same origin", {}, 0};
        if (hit.path.contains("hop"))
            return StorageReply{302, {}, {{"Location", "/same/x.jpg"}}, 0};
        return StorageReply{302, {}, {{"Location", other.base().toUtf8() + "/stolen.jpg"}}, 0};
    });
    const auto c = ostrelDisplayPhotoCandidates(u"gs://bucket/redirect.jpg", config());
    ASSERT_EQ(c.size(), 1);
    EXPECT_EQ(get(c[0]), std::nullopt);
    EXPECT_TRUE(other.hits().isEmpty()) << "the token-bearing request was redirected to another host";

    // A redirect within the storage host is followed.
    EXPECT_EQ(get(ostrelDisplayPhotoCandidates(u"gs://bucket/hop.jpg", config())[0]), QByteArray("same origin"));

    // A plain web address may be redirected anywhere: it carries no token.
    const PhotoCandidate web{storage.base() + QStringLiteral("/web/redirect.jpg"), false};
    EXPECT_EQ(get(web), QByteArray("elsewhere"));
    ASSERT_EQ(other.hits().size(), 1);
    EXPECT_FALSE(other.hits()[0].hasHeader("Authorization"));
}

TEST_F(StorageDownloads, NotFoundAndSlowReplies)
{
    auth.rememberIdToken(QStringLiteral("tok-3"));
    EXPECT_EQ(get(ostrelDisplayPhotoCandidates(u"gs://bucket/missing.jpg", config())[0]), std::nullopt);

    // The reply would come after ten minutes: only the time-out ends the wait
    // (without it the test runs into ctest's time-out, so no clock is needed).
    storage.setHandler([](const StorageHit &) { return StorageReply{200, "late", {}, 600000}; });
    downloader.setTimeout(std::chrono::milliseconds(300));
    EXPECT_EQ(get(ostrelDisplayPhotoCandidates(u"gs://bucket/slow.jpg", config())[0]), std::nullopt);

    // A photo beyond the cap is stopped as it streams in.
    storage.setHandler([](const StorageHit &) { return StorageReply{200, QByteArray(1001, 'x'), {}, 0}; });
    downloader.setTimeout(std::chrono::seconds(60));
    downloader.setMaxBytes(1000);
    EXPECT_EQ(get(ostrelDisplayPhotoCandidates(u"gs://bucket/big.jpg", config())[0]), std::nullopt);
    // ... and says why, for the placeholder shown instead.
    const PhotoDownload refused =
        await(downloader.downloadExplained(ostrelDisplayPhotoCandidates(u"gs://bucket/big.jpg", config())[0]));
    EXPECT_EQ(refused.bytes, std::nullopt);
    EXPECT_EQ(refused.refusal, QStringLiteral("Larger than 1000 bytes, the most a photo may be: not downloaded."));
    storage.setHandler([](const StorageHit &) { return StorageReply{200, QByteArray(1000, 'x'), {}, 0}; });
    EXPECT_EQ(get(ostrelDisplayPhotoCandidates(u"gs://bucket/fits.jpg", config())[0]), QByteArray(1000, 'x'));
    EXPECT_EQ(HttpPhotoDownloader::requestFor({QStringLiteral("https://h/x.jpg"), false}, std::chrono::seconds(1), nullptr)
                  .maxBodyBytes,
              64 * 1024 * 1024);

    // An empty 200 body is no photo.
    storage.setHandler([](const StorageHit &) { return StorageReply{200, {}, {}, 0}; });
    EXPECT_EQ(get(ostrelDisplayPhotoCandidates(u"gs://bucket/empty.jpg", config())[0]), std::nullopt);
}
