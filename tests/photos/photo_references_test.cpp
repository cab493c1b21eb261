// Download addresses and inline data of photo references.
#include "photos/logic/photo_references.h"

#include <gtest/gtest.h>

#include <QUrl>

using namespace ostrel;

namespace {

PhotoStorageConfig storage(const QString &bucket = QStringLiteral("demo.appspot.com"))
{
    return PhotoStorageConfig{bucket, QStringLiteral("https://dl.example"), QStringLiteral("https://pub.example")};
}

} // namespace

TEST(PhotoReferences, WebAddressPassesThroughWithoutToken)
{
    // The input has spaces around it and an uppercase scheme and host. The expected address is
    // only trimmed: its case and its "?x=1" query are kept as they are.
    const auto c = ostrelDisplayPhotoCandidates(u"  HTTPS://Host.Example/A.JPG?x=1  ", storage());
    ASSERT_EQ(c.size(), 1);
    EXPECT_EQ(c[0].url, QStringLiteral("HTTPS://Host.Example/A.JPG?x=1"));
    EXPECT_FALSE(c[0].sendsToken);
    // Also with no bucket configured.
    EXPECT_EQ(ostrelDisplayPhotoUrls(u"http://x/y.png", storage(QString())), QStringList{"http://x/y.png"});
}

TEST(PhotoReferences, StorageObjects)
{
    const auto c = ostrelDisplayPhotoCandidates(u"gs://demo.appspot.com/a/b c.jpg", storage());
    ASSERT_EQ(c.size(), 1);
    // Worked example: the whole object path "a/b c.jpg" is encoded as one component, with "/"
    // becoming %2F and space becoming %20. It is then placed after /v0/b/{bucket}/o/, followed by
    // ?alt=media.
    EXPECT_EQ(c[0].url, QStringLiteral("https://dl.example/v0/b/demo.appspot.com/o/a%2Fb%20c.jpg?alt=media"));
    EXPECT_TRUE(c[0].sendsToken);
    // The ID token goes only to the configured bucket: any other bucket,
    // one that merely looks alike, or no configured bucket at all gets none.
    struct Case {
        const char16_t *reference;
        QString bucket;
    };
    const QString own = QStringLiteral("demo.appspot.com");
    // The four cases are a different bucket, a bucket that only starts with the configured name,
    // one that differs only in letter case (so the comparison is exact), and an empty configured
    // bucket.
    for (const Case &other : {Case{u"gs://b/a.jpg", own}, Case{u"gs://demo.appspot.com.evil/a.jpg", own},
                              Case{u"gs://DEMO.appspot.com/a.jpg", own}, Case{u"gs://demo/a.jpg", QString()}}) {
        const auto o = ostrelDisplayPhotoCandidates(other.reference, storage(other.bucket));
        ASSERT_EQ(o.size(), 1);
        EXPECT_FALSE(o[0].sendsToken) << QString::fromUtf16(other.reference).toStdString();
    }
    // Each of these yields no address: an empty object name, an empty bucket, no "/" after the
    // bucket, and nothing at all after the scheme.
    for (const char16_t *bad : {u"gs://b/", u"gs:///x.jpg", u"gs://b", u"GS://"})
        EXPECT_TRUE(ostrelDisplayPhotoUrls(bad, storage()).isEmpty()) << QString::fromUtf16(bad).toStdString();
    // The object's own bucket is used even without a configured one.
    EXPECT_EQ(ostrelDisplayPhotoUrls(u"gs://other/x.png", storage(QString())).size(), 1);
}

TEST(PhotoReferences, UriComponentEncoding)
{
    // The characters A–Z a–z 0–9 - _ . ! ~ * ' ( ) stay as they are, as in JavaScript's
    // encodeURIComponent. "é" becomes its two UTF-8 bytes %C3%A9, and "/", space, %, ?, #, & and =
    // are all escaped.
    EXPECT_EQ(ostrelUriComponent(u"a/b c!~*'()-_.é%?#&="), QStringLiteral("a%2Fb%20c!~*'()-_.%C3%A9%25%3F%23%26%3D"));
}

TEST(PhotoReferences, RelativeStoragePaths)
{
    struct Case { const char16_t *ref; int count; };
    // Each entry gives the number of candidates expected for the text. These rows show that a "/"
    // is required, that backslashes are refused, and that a whole ".." segment (even with spaces
    // around it) is refused while "..x" is accepted. They also show that a .txt file, a vault
    // reference, and empty or blank text each give none.
    const Case cases[] = {
        {u"photos/IMG_1.JPG", 1},
        {u"photos\\IMG_1.JPG", 0},      // backslashes: a Windows path, no address
        {u"C:/field/IMG_1.jpg", 1},     // the whole text as object path
        {u"IMG_1.jpg", 0},              // no "/"
        {u"photos/readme.txt", 0},
        {u"ostrel-vault://WS1/p1/a.jpg", 0}, // a vault record: read from the vault, never asked of storage
        {u"sub/../../outside/x.jpg", 0},    // climbs: no object, refused
        {u"../x.jpg", 0},
        {u"photos/ .. /x.jpg", 0},
        {u"photos/..x/x.jpg", 1},
        {u"", 0},
        {u"   ", 0},
    };
    for (const Case &c : cases) {
        const auto got = ostrelDisplayPhotoCandidates(c.ref, storage());
        EXPECT_EQ(got.size(), c.count) << QString::fromUtf16(c.ref).toStdString();
        // Every relative-path candidate carries the ID token, because it is addressed to the
        // configured bucket.
        for (const auto &candidate : got)
            EXPECT_TRUE(candidate.sendsToken);
    }
    EXPECT_EQ(ostrelDisplayPhotoUrls(u"photos/IMG_1.JPG", storage()),
              QStringList{"https://dl.example/v0/b/demo.appspot.com/o/photos%2FIMG_1.JPG?alt=media"});
    for (const char16_t *path : {u"sub/x.jpg", u"C:/field/IMG_1.jpg"})
        EXPECT_TRUE(ostrelIsStorageObjectPath(path)) << QString::fromUtf16(path).toStdString();
    // Refused: a path with no "/", a ".." segment, a bare "..", a backslash, a web address and a
    // vault reference. The accepted "C:/field/IMG_1.jpg" above shows that a drive letter does not
    // disqualify a path.
    for (const char16_t *path : {u"x.jpg", u"sub/../x.jpg", u"..", u"a\\b.jpg", u"https://x/y.jpg", u"ostrel-vault://W/p/a.jpg"})
        EXPECT_FALSE(ostrelIsStorageObjectPath(path)) << QString::fromUtf16(path).toStdString();
    // Without a bucket there is no address.
    EXPECT_TRUE(ostrelDisplayPhotoUrls(u"photos/IMG_1.JPG", storage(QString())).isEmpty());
}

TEST(PhotoReferences, StorageCandidates)
{
    // The workspace is "WS1"; the file part "Pin_12%20front.jpg" is percent-decoded to "Pin_12
    // front.jpg" in the paths below.
    const QString ref = QStringLiteral("ostrel-storage-candidates://WS1/Pin_12%20front.jpg");
    const QStringList paths = ostrelStorageCandidatePaths(ref);
    // There are 28 folder guesses. The first is under workspaces/WS1/auditPhotos, the one at index
    // 13 is under pins/12/photos, and the last is the bare file name.
    ASSERT_EQ(paths.size(), 28);
    EXPECT_EQ(paths.first(), QStringLiteral("workspaces/WS1/auditPhotos/Pin_12 front.jpg"));
    EXPECT_EQ(paths[13], QStringLiteral("workspaces/WS1/pins/12/photos/Pin_12 front.jpg"));
    EXPECT_EQ(paths.last(), QStringLiteral("Pin_12 front.jpg"));
    const auto c = ostrelDisplayPhotoCandidates(ref, storage());
    // 56 = 28 paths × 2. Each path yields a token-sending download address (c[0]) followed by a
    // public address on pub.example (c[1]), and both kinds send the token.
    ASSERT_EQ(c.size(), 56);
    EXPECT_EQ(c[0].url, QStringLiteral("https://dl.example/v0/b/demo.appspot.com/o/"
                                       "workspaces%2FWS1%2FauditPhotos%2FPin_12%20front.jpg?alt=media"));
    EXPECT_EQ(c[1].url, QStringLiteral("https://pub.example/demo.appspot.com/"
                                       "workspaces%2FWS1%2FauditPhotos%2FPin_12%20front.jpg"));
    for (const auto &candidate : c)
        EXPECT_TRUE(candidate.sendsToken);

    // "front.jpg" gives 50 addresses, which is 25 paths. "pin 7.jpg" under an uppercase scheme
    // gives the full 56, the same count as "Pin_12 front.jpg".
    EXPECT_EQ(ostrelDisplayPhotoUrls(u"ostrel-storage-candidates://WS1/front.jpg", storage()).size(), 50);
    EXPECT_EQ(ostrelDisplayPhotoUrls(u"OSTREL-STORAGE-CANDIDATES://WS1/pin 7.jpg", storage()).size(), 56);
    // Paths that differ only in case count once: a workspace named "photos"
    // makes "photos/{ws}/{f}" repeat "{ws}/photos/{f}".
    EXPECT_EQ(ostrelStorageCandidatePaths(u"ostrel-storage-candidates://Photos/a.jpg").size(), 24);
    // These give nothing: no file part, an empty workspace, an empty file name, and an invalid
    // percent escape ("%zz").
    for (const char16_t *bad : {u"ostrel-storage-candidates://WS1", u"ostrel-storage-candidates:///a.jpg",
                                u"ostrel-storage-candidates://WS1/", u"ostrel-storage-candidates://WS1/a%zz.jpg"})
        EXPECT_TRUE(ostrelDisplayPhotoUrls(bad, storage()).isEmpty()) << QString::fromUtf16(bad).toStdString();
    // Without a configured bucket, storage candidates give no addresses at all.
    EXPECT_TRUE(ostrelDisplayPhotoUrls(ref, storage(QString())).isEmpty());
}

TEST(PhotoReferences, DataImageBytes)
{
    // The surrounding spaces are trimmed, and the 4 Base64 characters "AAAA" decode to 3 zero
    // bytes.
    EXPECT_EQ(ostrelDataImageBytes(u" data:image/png;base64,AAAA "), QByteArray(3, '\0'));
    // The prefix is matched regardless of case and any image subtype is accepted. The payload is
    // decoded as Base64 even without a ";base64" marker, so "aGk=" gives "hi".
    EXPECT_EQ(ostrelDataImageBytes(u"DATA:IMAGE/whatever,aGk="), QByteArray("hi"));
    // Each of these has no value: an empty payload, no comma, a non-image type, characters outside
    // Base64, and text with no data: prefix.
    for (const char16_t *bad : {u"data:image/png;base64,", u"data:image/png;base64", u"data:text/plain,aGk=",
                                u"data:image/png;base64,@@@@", u"aGk="})
        EXPECT_FALSE(ostrelDataImageBytes(bad).has_value()) << QString::fromUtf16(bad).toStdString();
}

TEST(PhotoReferences, VaultReferences)
{
    // The reference is trimmed and split into workspace, pin, and a file part that may itself
    // contain "/". Each part is percent-decoded.
    const auto r = ostrelParseVaultReference(u" ostrel-vault://WS1/p1/sub/a%20b.png ");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->workspace, QStringLiteral("WS1"));
    EXPECT_EQ(r->pin, QStringLiteral("p1"));
    EXPECT_EQ(r->file, QStringLiteral("sub/a b.png"));
    // Worked example: the document id is pin + "__" + file, with "/", space and characters outside
    // ASCII each replaced by "_". So "Ünïcode photo.jpg" becomes "_n_code_photo.jpg" after "p1__".
    EXPECT_EQ(ostrelVaultDocumentId(r->pin, r->file), QStringLiteral("p1__sub_a_b.png"));
    EXPECT_EQ(ostrelVaultDocumentId(QStringLiteral("p1"), QStringLiteral("Ünïcode photo.jpg")),
              QStringLiteral("p1___n_code_photo.jpg"));
    // Refused: a reference with no file part, a blank pin (%20), an invalid escape, and a scheme
    // other than ostrel-vault.
    EXPECT_FALSE(ostrelParseVaultReference(u"ostrel-vault://WS1/p1"));
    EXPECT_FALSE(ostrelParseVaultReference(u"ostrel-vault://WS1/%20/a.jpg"));
    EXPECT_FALSE(ostrelParseVaultReference(u"ostrel-vault://WS1/p1/a%zz.jpg"));
    EXPECT_FALSE(ostrelParseVaultReference(u"https://x/a.jpg"));
}
