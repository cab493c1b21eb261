// Finding photos on this machine: the match rule, recent imports, folders,
// archives and the photo cache.
#include "photos/logic/local_photo_lookup.h"

#include "common/preferences.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QDateTime>

using namespace ostrel;
using ostrel::test::await;

namespace {

// Missing parent folders are made first. A failed ASSERT_TRUE only returns from this void helper,
// so the calling test goes on.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Writes one entry per pair, in order, with UTF-8 names; empty data makes an empty entry.
void writeZip(const QString &path, const QList<std::pair<QString, QByteArray>> &entries)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QuaZip zip(path);
    zip.setUtf8Enabled(true);
    ASSERT_TRUE(zip.open(QuaZip::mdCreate));
    for (const auto &[name, data] : entries) {
        QuaZipFile file(&zip);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)));
        file.write(data);
        file.close();
    }
    zip.close();
}

// Each test gets a fresh temporary folder, and the finder extracts archive entries into its cache
// subfolder.
class LocalLookup : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString &rel) const { return dir.path() + QLatin1Char('/') + rel; }
    // The finder reads recent imports from this key, and the tests below show that list order
    // decides which match wins.
    void setRecent(const QStringList &list) { await(prefs.setStringList(QStringLiteral("ostrel_recent_imports"), list)); }
    std::optional<QString> find(const QString &ref) { return await(finder.findOstrelPhotoFile(ref)); }

    QTemporaryDir dir;
    Preferences prefs;
    // Members are built in declaration order, so dir and prefs exist before the finder that takes
    // them.
    LocalPhotoFinder finder{prefs, dir.path() + QStringLiteral("/cache")};
};

} // namespace

TEST(PhotoKeys, KeysAndMatchRule)
{
    // The key is trimmed of spaces, has backslashes turned to slashes, and is lowercased.
    EXPECT_EQ(ostrelPhotoKey(u" photos\\IMG_0042.JPG "), QStringLiteral("photos/img_0042.jpg"));
    const QString k = QStringLiteral("photos/img_0042.jpg");
    const QString b = QStringLiteral("img_0042.jpg");
    struct Case { const char16_t *candidate; bool match; };
    const Case cases[] = {
        {u"photos/img_0042.jpg", true},           // equal
        {u"D:\\x\\photos\\IMG_0042.JPG", true},   // ends with the reference key
        {u"files/IMG_0042.jpg", true},            // ends with "/" + base
        {u"IMG_0042.jpg", true},                  // last segment equals base
        {u"a/img_0042.jpg.bak.jpg", true},        // contains base
        {u"0042.jpg", true},                      // base contains the last segment
        {u"photos/img_00421.jpg", false},
        {u"other.jpg", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ostrelPhotoKeysMatch(c.candidate, k, b), c.match) << QString::fromUtf16(c.candidate).toStdString();
    // When the reference key equals its base, a shorter candidate still matches because img_1.jpg
    // contains 1.jpg.
    EXPECT_TRUE(ostrelPhotoKeysMatch(u"1.jpg", u"img_1.jpg", u"img_1.jpg"));
    // The last segment img_12.jpg neither equals, contains nor is contained in img_1.jpg, so there
    // is no match.
    EXPECT_FALSE(ostrelPhotoKeysMatch(u"photos/img_12.jpg", u"img_1.jpg", u"img_1.jpg"));
}

TEST(PhotoKeys, DirectCheckOnlyForLocalImagePaths)
{
    // A path under a recent import folder may have any extension; elsewhere only absolute local
    // image paths pass. Same-prefix siblings, ../ escapes, shares, device names and URLs are all
    // refused.
    const QStringList folders{QStringLiteral("/data/imports")};
    struct Case { const char *path; bool allowed; };
    const Case cases[] = {
        {"/home/u/IMG_1.jpg", true},
        {"D:\\field\\IMG_1.JPG", true},
        {"C:/field/IMG_1.png", true},
        {"/data/imports/site/photo.dat", true},   // under a recent import folder
        {"/data/importsX/photo.dat", false},
        {"/data/imports/../etc/photo.dat", false},
        {"/home/u/readme.txt", false},
        {"IMG_1.jpg", false},                      // relative: not a drive path
        {"\\\\host\\share\\IMG_1.jpg", false},
        {"//host/share/IMG_1.jpg", false},
        {"\\\\?\\C:\\IMG_1.jpg", false},
        {"\\\\.\\PhysicalDrive0\\x.jpg", false},
        {"/dev/x.jpg", false},
        {"C:\\field\\NUL.jpg", false},
        {"C:\\field\\com1.png", false},
        {"https://host/IMG_1.jpg", false},
        {"file:///home/u/IMG_1.jpg", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ostrelMayCheckDirectly(QString::fromUtf8(c.path), folders), c.allowed) << c.path;
}

TEST_F(LocalLookup, ExistingAbsolutePathWithoutThePreference)
{
    const QString photo = path(QStringLiteral("a/IMG_1.jpg"));
    writeFile(photo, "x");
    // A broken preference value would make the search fail; it is not read.
    await(prefs.setString(QStringLiteral("ostrel_recent_imports"), QStringLiteral("not a list")));
    // Blanks around an existing absolute path are trimmed, and the path is returned as is.
    EXPECT_EQ(find(QStringLiteral("  ") + photo + QStringLiteral(" ")), photo);
    EXPECT_EQ(find(QString()), std::nullopt);
    EXPECT_EQ(find(QStringLiteral("photos/")), std::nullopt); // blank base name
}

TEST_F(LocalLookup, RecentImportFileAndFolders)
{
    const QString loose = path(QStringLiteral("field/IMG_0042.jpg"));
    writeFile(loose, "loose");
    const QString newer = path(QStringLiteral("newer"));
    const QString older = path(QStringLiteral("older"));
    writeFile(newer + QStringLiteral("/deep/er/IMG_7.JPG"), "newer");
    writeFile(older + QStringLiteral("/IMG_7.jpg"), "older");
    setRecent({path(QStringLiteral("missing.kmz")), loose, newer, older});

    // missing.kmz is passed over; the loose file matches because the reference's key ends in
    // img_0042.jpg, despite a different folder and case.
    EXPECT_EQ(find(QStringLiteral("C:\\elsewhere\\img_0042.JPG")), loose);
    // Both folders hold IMG_7, and the earlier entry in the list wins, even from a nested folder
    // and with a different case.
    EXPECT_EQ(find(QStringLiteral("IMG_7.jpg")), newer + QStringLiteral("/deep/er/IMG_7.JPG"));
    setRecent({older, newer});
    // Reversing the list reverses the winner.
    EXPECT_EQ(find(QStringLiteral("IMG_7.jpg")), older + QStringLiteral("/IMG_7.jpg"));
    EXPECT_EQ(find(QStringLiteral("IMG_8.jpg")), std::nullopt);
}

// A file larger than one photo of an import may be is no photo found here,
// whether named directly or met in a recent import's folder.
TEST_F(LocalLookup, FilesBeyondThePhotoLimitAreNotFound)
{
    const QString huge = path(QStringLiteral("big/huge.jpg"));
    writeFile(huge, QByteArray("\xFF\xD8\xFF", 3));
    QFile f(huge);
    // 67108865 bytes is one over the limit; the check at the end shows 67108864 is still allowed.
    ASSERT_TRUE(f.resize(qint64(64) * 1024 * 1024 + 1)); // sparse: nothing is written
    setRecent({path(QStringLiteral("big"))});
    // Refused both as a direct path and as a file met in the folder scan.
    EXPECT_EQ(find(huge), std::nullopt);
    EXPECT_EQ(find(QStringLiteral("huge.jpg")), std::nullopt);

    ASSERT_TRUE(f.resize(qint64(64) * 1024 * 1024));
    EXPECT_EQ(find(huge), huge);
}

TEST_F(LocalLookup, FolderScanDoesNotFollowLinks)
{
    const QString outside = path(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/IMG_9.jpg"), "x");
    const QString folder = path(QStringLiteral("imports"));
    QDir().mkpath(folder);
    // Both a linked folder and a linked file sit in the import folder; following either would
    // reach IMG_9.
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/linked")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/IMG_9.jpg"), folder + QStringLiteral("/IMG_9.jpg")));
    setRecent({folder});
    EXPECT_EQ(find(QStringLiteral("IMG_9.jpg")), std::nullopt);
}

TEST_F(LocalLookup, ArchiveEntriesExtractedToThePrivateCache)
{
    const QString kmz = path(QStringLiteral("site.kmz"));
    const QByteArray photo(5000, 'p');
    writeZip(kmz, {{QStringLiteral("doc.kml"), "<kml/>"},
                   {QStringLiteral("files/empty_IMG_0042.jpg"), QByteArray()},
                   {QStringLiteral("files/IMG_0042.jpg"), photo}});
    setRecent({kmz});

    // The empty entry also contains the base name, yet the expected content below shows the
    // 5000-byte entry is the one extracted.
    const auto first = find(QStringLiteral("photos\\IMG_0042.JPG"));
    ASSERT_TRUE(first);
    // The cache name is derived from the archive path and the key's base name, and it ends with
    // "_" and that base.
    EXPECT_EQ(QFileInfo(*first).fileName(),
              ostrelPhotoCacheFileName(kmz, QStringLiteral("img_0042.jpg")));
    EXPECT_TRUE(QFileInfo(*first).fileName().endsWith(QStringLiteral("_img_0042.jpg")));
    EXPECT_EQ(QFileInfo(*first).absolutePath(), QFileInfo(finder.cacheFolder()).absoluteFilePath());
    QFile f(*first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), photo);
    f.close();
#ifdef Q_OS_UNIX
    // The cache folder must give the owner full rights and give group and others none.
    const QFile::Permissions perms = QFileInfo(finder.cacheFolder()).permissions();
    EXPECT_TRUE(perms.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                          | QFile::WriteOther | QFile::ExeOther));
#endif
    // The second lookup uses the cached file as it is: dated in the past, a
    // file written again would show today's time.
    const QDateTime past = QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC);
    {
        QFile cached(*first);
        ASSERT_TRUE(cached.open(QIODevice::ReadWrite));
        // Backdating the cached file makes any rewrite on the next lookup visible in its time.
        ASSERT_TRUE(cached.setFileTime(past, QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(find(QStringLiteral("IMG_0042.jpg")), first);
    EXPECT_EQ(QFileInfo(*first).lastModified().toUTC(), past);

    // A cache file of another size (cut short, or planted) is extracted again.
    writeFile(*first, "short");
    // The same path comes back, and the full 5000 bytes are written back over the five-byte file.
    EXPECT_EQ(find(QStringLiteral("IMG_0042.jpg")), first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), photo);
}

TEST_F(LocalLookup, ArchivesInsideFoldersAndDamagedArchives)
{
    const QString folder = path(QStringLiteral("batch"));
    // A damaged archive sits beside a subfolder holding a good one, so the scan must go past the
    // failure and into sub.
    writeFile(folder + QStringLiteral("/broken.zip"), "not a zip at all");
    writeZip(folder + QStringLiteral("/sub/photos.zip"), {{QStringLiteral("pics/Pin_3.png"), "png!"}});
    setRecent({folder});
    // Only the base name pin_3.png matters; the entry pics/Pin_3.png ends with "/" plus that base.
    const auto found = find(QStringLiteral("ostrel-vault://WS/p3/Pin_3.png"));
    ASSERT_TRUE(found);
    // A path inside the cache shows the entry was extracted, not read in place.
    EXPECT_TRUE(found->startsWith(finder.cacheFolder()));
    EXPECT_EQ(find(QStringLiteral("Pin_4.png")), std::nullopt);
}

TEST_F(LocalLookup, CacheFolderThatIsNotPrivateIsRefused)
{
#ifndef Q_OS_UNIX
    GTEST_SKIP() << "permission bits are a Unix matter";
#else
    // Here the cache path is a link to another folder. The lookup must find nothing and write
    // nothing into the target.
    const QString target = path(QStringLiteral("shared_cache"));
    QDir().mkpath(target);
    const QString link = path(QStringLiteral("cache_link"));
    ASSERT_TRUE(QFile::link(target, link));
    LocalPhotoFinder linked(prefs, link);
    writeZip(path(QStringLiteral("a.zip")), {{QStringLiteral("IMG_1.jpg"), "x"}});
    setRecent({path(QStringLiteral("a.zip"))});
    EXPECT_EQ(await(linked.findOstrelPhotoFile(QStringLiteral("IMG_1.jpg"))), std::nullopt);
    EXPECT_TRUE(QDir(target).isEmpty());
#endif
}
