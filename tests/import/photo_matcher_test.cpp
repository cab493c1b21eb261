#include "import_fixtures.h"
#include "import/analysis/import_names.h"
#include "import/analysis/import_service.h"
#include "import/analysis/photo_matcher.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <iterator>

using namespace ostrel;
using namespace ostrel::importing;

namespace {
struct MatchCase
{
    const char *reference;
    QStringList entries;
    const char *method; // nullptr: no match
    int confidence;
    const char *matchedPath;
};

QStringList normalized(const QStringList &names)
{
    QStringList out;
    for (const QString &n : names)
        out << normalizePath(n);
    return out;
}
} // namespace

TEST(PhotoMatcher, StepsAndConfidences)
{
    const MatchCase cases[] = {
        {"files/IMG_1.JPG", {"files/IMG_1.jpg"}, "Exact path", 100, "files/IMG_1.jpg"},
        {"./Files/img_1.jpg", {"x.png", "files/IMG_1.jpg"}, "Exact path", 100, "files/IMG_1.jpg"},
        {"file://files\\IMG_1.jpg", {"files/IMG_1.jpg"}, "Exact path", 100, "files/IMG_1.jpg"},
        {"IMG_1.jpg", {"a/IMG_1.jpg", "b/IMG_1.jpg"}, "Path fallback", 94, "a/IMG_1.jpg"},
        {"/photos/site/IMG_1.jpg", {"images/site/IMG_1.jpg"}, "Path fallback", 94, "images/site/IMG_1.jpg"},
        {"D:\\Survey\\Photos\\IMG_1.jpg", {"files/IMG_1.jpg"}, "Filename", 88, "files/IMG_1.jpg"},
        {"IMG_1.jpeg", {"files/IMG_1.jpg"}, "Filename", 84, "files/IMG_1.jpg"},
        {"IMG-0001.JPG", {"files/img_0001.jpg"}, "Fuzzy filename", 74, "files/img_0001.jpg"},
        {"1.jpg", {"files/img_1.jpg"}, "Path fallback", 78, "files/img_1.jpg"},
        {"see IMG_0001.jpg and IMG_0002.jpg", {"IMG_0002.jpg"}, "Path fallback", 78, "IMG_0002.jpg"},
        // Two images share the base name: not unique, so the later steps decide.
        {"G_9.jpg", {"a/IMG_9.jpg", "b/IMG_9.jpg"}, "Path fallback", 78, "a/IMG_9.jpg"},
        {"x/IMG_9.jpg", {"a/IMG_9.jpg", "b/IMG_9.jpg"}, nullptr, 0, nullptr},
        // A relaxed name of three characters is too short for the fuzzy step.
        {"A-B-C", {"files/a_b_c"}, nullptr, 0, nullptr},
        {"A-B-C-D", {"files/a_b_c_d"}, "Fuzzy filename", 74, "files/a_b_c_d"},
        {"nothing.jpg", {"files/other.jpg"}, nullptr, 0, nullptr},
        {"", {"files/other.jpg"}, nullptr, 0, nullptr},
        {"IMG_1.jpg", {}, nullptr, 0, nullptr},
        // The path shown is the first entry whose normalised form is the match.
        {"a/IMG_1.jpg", {"A/img_1.JPG", "a/IMG_1.jpg"}, "Exact path", 100, "A/img_1.JPG"},
        // Percent escapes: valid ones decode, an invalid one leaves the text as it was.
        {"photos%2FIMG%201.jpg", {"photos/IMG 1.jpg"}, "Exact path", 100, "photos/IMG 1.jpg"},
        {"100%.jpg", {"100%.jpg"}, "Exact path", 100, "100%.jpg"},
        {"bad%ZZ%2F.jpg", {"other/bad%zz%2f.jpg"}, "Path fallback", 94, "other/bad%zz%2f.jpg"},
    };
    for (const MatchCase &c : cases) {
        const auto candidate = matchPhotoCandidate(QString::fromUtf8(c.reference), normalized(c.entries), c.entries);
        SCOPED_TRACE(c.reference);
        if (!c.method) {
            EXPECT_FALSE(candidate.has_value());
            continue;
        }
        ASSERT_TRUE(candidate.has_value());
        EXPECT_EQ(candidate->method, c.method);
        EXPECT_EQ(candidate->confidence, c.confidence);
        EXPECT_EQ(candidate->displayPath, c.matchedPath);
        EXPECT_EQ(candidate->normalizedPath, normalizePath(c.matchedPath));
    }
}

// The indexed matcher must give what a plain scan over the entries gives,
// entry order deciding every tie.
TEST(PhotoMatcher, IndexAgreesWithScanOnManyEntries)
{
    QStringList entries;
    for (int i = 0; i < 400; ++i)
        entries << QStringLiteral("site%1/photos/IMG_%2.JPG").arg(i % 7).arg(i);
    entries << QStringLiteral("dup/IMG_5.JPG") << QStringLiteral("x/report.png");
    const PhotoMatcher matcher(normalized(entries), entries);
    const struct
    {
        const char *reference;
        const char *method;
        const char *path;
    } cases[] = {
        {"site5/photos/IMG_5.JPG", "Exact path", "site5/photos/IMG_5.JPG"},
        {"photos/IMG_12.jpg", "Path fallback", "site5/photos/IMG_12.JPG"},
        {"IMG_5.JPG", "Path fallback", "site5/photos/IMG_5.JPG"},
        {"C:\\temp\\IMG_399.JPG", "Filename", "site0/photos/IMG_399.JPG"},
        {"IMG_398.jpeg", "Filename", "site6/photos/IMG_398.JPG"},
        {"report.jpg", "Filename", "x/report.png"},
        {"img 397 jpg", "Fuzzy filename", "site5/photos/IMG_397.JPG"},
        {"G_3.JPG", "Path fallback", "site3/photos/IMG_3.JPG"},
        {"zzz/site1/photos/IMG_1.JPG", "Filename", "site1/photos/IMG_1.JPG"},
        {"zzz/dup/IMG_5.JPG", "Path fallback", "dup/IMG_5.JPG"},
        {"nowhere/IMG_5000.JPG", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reference);
        const auto found = matcher.match(QString::fromUtf8(c.reference));
        if (!c.method) {
            EXPECT_FALSE(found.has_value());
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->method, c.method);
        EXPECT_EQ(found->displayPath, c.path);
    }
}

TEST(PhotoMatcher, ConfidenceScore)
{
    // 10 pins, 8 with coordinates, 20 links, 15 matched, 20 images, 4 orphans, 1 duplicate name group.
    EXPECT_EQ(confidenceScore({1, 0, 20, 15, 5, 4, 10, 8, 20, true}), 81);
    EXPECT_EQ(confidenceScore({0, 0, 0, 0, 0, 0, 4, 0, 0, true}), 65);
    EXPECT_EQ(confidenceScore({13, 11, 0, 0, 0, 0, 5, 5, 0, true}), 78);
    EXPECT_EQ(confidenceScore({0, 0, 0, 0, 0, 0, 2, 1, 0, true}), 82); // 17.5 rounds up to 18
    EXPECT_EQ(confidenceScore({0, 0, 0, 0, 0, 0, 3, 3, 0, false}), 0);
    EXPECT_EQ(confidenceScore({0, 0, 0, 0, 0, 0, 0, 0, 0, true}), 0);
    EXPECT_EQ(confidenceScore({12, 10, 10, 0, 10, 10, 1, 0, 10, true}), 0); // clamped
}

TEST(PhotoMatcher, NameHelpers)
{
    EXPECT_EQ(relaxedName(QStringLiteral("IMG-0001.JPG")), "img0001jpg");
    EXPECT_EQ(fileStem(QStringLiteral(".hidden")), ".hidden");
    EXPECT_EQ(fileStem(QStringLiteral("a.b.jpg")), "a.b");
    EXPECT_EQ(duplicateNames({QStringLiteral("Tee 1"), QStringLiteral(" tee 1"), QStringLiteral(""),
                              QStringLiteral(" "), QStringLiteral(" "), QStringLiteral("x")}),
              1);
    EXPECT_EQ(percentDecodeOrKeep(QStringLiteral("IMG%201.jpg")), "IMG 1.jpg");
    EXPECT_EQ(percentDecodeOrKeep(QStringLiteral("a+b%2Bc.jpg")), "a+b+c.jpg");
    EXPECT_EQ(percentDecodeOrKeep(QStringLiteral("100%.jpg")), "100%.jpg");
    EXPECT_EQ(percentDecodeOrKeep(QStringLiteral("x%4")), "x%4");
    EXPECT_EQ(percentDecodeOrKeep(QStringLiteral("%FF.jpg")), "%FF.jpg"); // not UTF-8
    EXPECT_EQ(percentDecodeOrKeep(QString::fromUtf8("caf\u00e9%20x.jpg")), QString::fromUtf8("caf\u00e9 x.jpg"));
    EXPECT_EQ(percentDecodeOrKeep(QStringLiteral("caf%C3%A9.jpg")), QString::fromUtf8("caf\u00e9.jpg"));
}

// The archive's entries are sorted by their endings as the lower-cased name
// ends, without lower-casing the name: also where characters outside ASCII
// stand near the end, lower-case to ASCII (KELVIN SIGN) or to two characters
// (capital I with dot above), or stand only before an ASCII ending.
TEST(ImportNames, EntryEndingsAndMediaTypesAsTheLowerCasedNameTellsThem)
{
    const std::pair<const char *, const char *> names[] = {
        {"files/IMG_0001.JPG", "Image"},
        {"a/B.WebP", "Image"},
        {"x.jpeg", "Image"},
        {"c.BMP", "Image"},
        {"d.jpg.txt", "Document"},
        {"plan.PDF", "Document"},
        {"sheet.XLSX", "Document"},
        {"notes.XML", "Ignore"},
        {"doc.KML", "Ignore"},
        {"m.\u212AML", "Ignore"}, // KELVIN SIGN lower-cases to "k"
        {"model.dae", "Other"},
        {"inner.KMZ", "Other"},
        {"n.\u0130mg", "Other"},
        {"o.j\u0130pg", "Other"}, // lower-cases to "o.ji\u0307pg"
        {"\u00c9T\u00c9/\u00c9T\u00c9.JPG", "Image"},
        {"\u0395\u039b\u039b\u0391\u0394\u0391 \u03a3\u03a4\u039f \u039d\u0395\u03a1\u039f.PNG", "Image"},
        {"q.jp\u0261", "Other"},
        {"\u00e9.jp", "Other"},
        {".jpg", "Image"},
        {"jpg", "Other"},
        {"", "Other"},
        {"k.jpeg ", "Other"},
        {"12345678.GeoJSON", "Other"},
    };
    const char *endings[] = {".kml", ".kmz", ".zip", ".jpg", ".jpeg", ".png", ".webp", ".geojson", ".json", "l", ""};
    for (const auto &[name, type] : names) {
        const QString text = QString::fromUtf8(name);
        const QString lower = text.toLower();
        SCOPED_TRACE(name);
        EXPECT_EQ(mediaTypeFor(text), type);
        const LowerEnding ending(text);
        EXPECT_EQ(ending.mediaType(), type);
        EXPECT_EQ(ending.isImage(), isImageName(lower));
        for (const char *e : endings)
            EXPECT_EQ(ending.endsWith(QLatin1String(e)), lower.endsWith(QLatin1String(e))) << e;
    }
}

TEST(PhotoMatcher, NormalisedPathsOfPlainAndOtherText)
{
    const std::pair<const char *, const char *> cases[] = {
        {"Files/IMG_1.JPG", "files/img_1.jpg"},
        {"files/img_1.jpg", "files/img_1.jpg"},
        {"./a/B.jpg", "a/b.jpg"},
        {" ./a.jpg", "./a.jpg"},
        {"./ a.JPG\t", "a.jpg"},
        {"\v\f A.jpg \r\n", "a.jpg"},
        {"\x1f a.jpg", "\x1f a.jpg"},
        {"file://x/A.jpg", "x/a.jpg"},
        {"file:///c.bmp", "/c.bmp"},
        {"FILE://x.jpg", "file://x.jpg"},
        {"C:/Photos/a.jpg", "c:/photos/a.jpg"},
        {"a\\B.jpg", "a/b.jpg"},
        {"a\\\\b.jpg", "a/b.jpg"},
        {"100%.JPG", "100%.jpg"},
        {"a%20B.jpg", "a b.jpg"},
        {"%2E/a.jpg", "a.jpg"},
        {"\u00c9T\u00c9/\u00c9t\u00e9.JPG", "\u00e9t\u00e9/\u00e9t\u00e9.jpg"},
        {"\u0130.JPG", "i\u0307.jpg"},
        {"\u212A.jpg", "k.jpg"},
        {"", ""},
        {"   ", ""},
        {"./", ""},
        {".", "."},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(normalizePath(QString::fromUtf8(text)), QString::fromUtf8(expected)) << text;

    // An archive entry's name is normalised in one pass where it is plain;
    // any name gives what normalizePath gives.
    QStringList names;
    for (const auto &[text, expected] : cases)
        names << QString::fromUtf8(text);
    names << QStringLiteral("files/IMG_00001.jpg") << QStringLiteral("files/img_00001.jpg")
          << QStringLiteral("A") << QStringLiteral("a/./B.JPG") << QStringLiteral(".hidden/X.png")
          << QStringLiteral("../Up.jpg") << QStringLiteral("a b.JPG") << QStringLiteral("tab\t.jpg")
          << QStringLiteral("del\x7f.jpg") << QStringLiteral("Z~[]{}|^`@!#$&'()*+,;=?.jpg")
          << QStringLiteral("x:/Y.jpg") << QStringLiteral(".") << QStringLiteral("./");
    for (const QString &name : std::as_const(names))
        EXPECT_EQ(normalizedEntryName(name), normalizePath(name)) << name.toStdString();
}

TEST(ImportNames, WorkspaceNamesBaseNamesAndRelativePaths)
{
    const std::pair<const char *, const char *> names[] = {
        {"site_survey-2024.kmz", "Site Survey 2024"}, {"my.site.plan.kml", "My.site.plan"},
        {"survey.kmz", "Survey"}, {".kml", ".kml"}, {"___.kml", "Imported Workspace"},
        {"north  east__zone.kml", "North East Zone"},
    };
    for (const auto &[file, expected] : names)
        EXPECT_EQ(workspaceNameFromFile(QString::fromUtf8(file)), expected) << file;

    const std::pair<const char *, const char *> baseNames[] = {
        {"C:\\data\\survey\\", "survey"}, {"/data/survey//", "survey"}, {"files/IMG_1.jpg", "IMG_1.jpg"},
        {"a\\b/c.kml", "c.kml"}, {"a/b\\c.kml", "c.kml"}, {"plain.jpg", "plain.jpg"}, {"/x", "x"},
        {"", ""}, {"/", ""}, {"\\\\", ""}, {"a//b", "b"}, {"dir/", "dir"},
    };
    for (const auto &[path, expected] : baseNames)
        EXPECT_EQ(baseName(QString::fromUtf8(path)), QString::fromUtf8(expected)) << path;
    EXPECT_EQ(extension(QStringLiteral("/a.b/c")), "");
    EXPECT_EQ(extension(QStringLiteral("x/Doc.KML")), ".KML");
    EXPECT_EQ(relativePath(QStringLiteral("/Data/Survey"), QStringLiteral("/data/survey/sub/a.kml")), "sub/a.kml");
    EXPECT_EQ(relativePath(QStringLiteral("C:\\Data"), QStringLiteral("C:\\Data\\x\\a.kml")), "x/a.kml");
    EXPECT_EQ(relativePath(QStringLiteral("/other"), QStringLiteral("/data/a.kml")), "a.kml");

    EXPECT_EQ(mediaTypeFor(QStringLiteral("notes.xml")), "Ignore");
    EXPECT_EQ(mediaTypeFor(QStringLiteral("readme.TXT")), "Document");
    EXPECT_EQ(mediaTypeFor(QStringLiteral("model.dae")), "Other");
    EXPECT_EQ(mediaTypeFor(QStringLiteral("a/B.WEBP")), "Image");
}

// References are normalised on the fly, without a copy where they already
// are in normal form and on the stack where only their letters change; other
// text goes the long way. Each form must find what its normalised text finds.
TEST(PhotoMatcher, ReferencesFindWhatTheirNormalisedTextFinds)
{
    const QString longName = QStringLiteral("files/") + QString(150, QLatin1Char('B')) + QStringLiteral(".JPG");
    const QStringList entries = {
        QStringLiteral("files/IMG_1.jpg"),
        QStringLiteral("FILES/img_1.JPG"), // the same normalised path: the first entry stands for both
        QStringLiteral("files/a b.jpg"),
        QString::fromUtf8("Fotos/\u00c9t\u00e9.JPG"),
        QString::fromUtf8("files/i\u0307.jpg"),
        QStringLiteral("files/k.jpg"),
        QStringLiteral("site/doc/IMG_2.jpg"),
        longName,
    };
    const PhotoMatcher matcher(normalized(entries), entries);
    const struct
    {
        const char *reference;
        int image; // -1: no match
        const char *method;
        int confidence;
    } cases[] = {
        {"files/img_1.jpg", 0, "Exact path", 100},         // already normal: read in place
        {"Files/IMG_1.JPG", 0, "Exact path", 100},         // only letters change
        {"./files/img_1.jpg", 0, "Exact path", 100},
        // "./" is cut before the blanks, not after: only the end of what is
        // left is an image's path.
        {" \t./FILES/IMG_1.jpg\r\n", 0, "Path fallback", 78},
        {"\t files/IMG_1.jpg \v", 0, "Exact path", 100},
        {"./ files/img_1.jpg", 0, "Exact path", 100},
        {"\x1f files/img_1.jpg", 0, "Path fallback", 78}, // not a blank
        {"files/a%20b.jpg", 2, "Exact path", 100},         // escapes go the long way
        {"files\\A B.jpg", 2, "Exact path", 100},
        {"file://files/IMG_1.jpg", 0, "Exact path", 100},
        {"FILE://files/IMG_1.jpg", 0, "Path fallback", 78}, // only the lower-case scheme is cut
        {"fotos/\u00e9t\u00e9.jpg", 3, "Exact path", 100}, // outside ASCII
        {"FOTOS/\u00c9T\u00c9.JPG", 3, "Exact path", 100},
        {"files/\u0130.JPG", 4, "Exact path", 100},        // lower-cases to two characters
        {"files/\u212A.JPG", 5, "Exact path", 100},        // KELVIN SIGN lower-cases to ASCII
        {"IMG_1.jpg", 0, "Path fallback", 94},
        {"doc/img_2.jpg", 6, "Path fallback", 94},
        {"", -1, nullptr, 0},
        {" \t ", -1, nullptr, 0},
        {"./", -1, nullptr, 0},
    };
    for (const auto &c : cases) {
        const QString reference = QString::fromUtf8(c.reference);
        SCOPED_TRACE(c.reference);
        const auto found = matcher.find(reference);
        EXPECT_EQ(matcher.indexOfEntry(reference), matcher.indexOfPath(normalizePath(reference)));
        if (c.image < 0) {
            EXPECT_FALSE(found.has_value());
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->image, c.image);
        EXPECT_EQ(matchMethod::text(found->method), c.method);
        EXPECT_EQ(found->confidence, c.confidence);
        const auto candidate = matcher.match(reference);
        ASSERT_TRUE(candidate.has_value());
        EXPECT_EQ(candidate->displayPath, entries.at(c.image));
    }
    // Longer than the buffer on the stack, only its letters to change.
    EXPECT_EQ(matcher.find(longName)->image, 7);
    EXPECT_EQ(matcher.find(longName.toLower())->image, 7);
    EXPECT_EQ(matcher.indexOfEntry(longName), 7);
    // Every entry finds the first entry of its normalised path.
    for (int i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(matcher.indexOfEntry(entries.at(i)), i == 1 ? 0 : i) << i;
        EXPECT_EQ(matcher.firstWithPathOf(i), i == 1 ? 0 : i) << i;
    }
    EXPECT_EQ(matcher.indexOfPath(QStringLiteral("files/none.jpg")), -1);
    // From the folder of the document naming it first.
    EXPECT_EQ(matcher.find(QStringLiteral("Doc/IMG_2.JPG"), QStringLiteral("site"))->image, 6);
    EXPECT_EQ(matcher.find(QStringLiteral("Doc/IMG_2.JPG"), QStringLiteral("site"))->method, MatchMethodCode::exactPath);
}

// The normalised form of any text, as its rule reads: percent escapes
// decoded where valid, "file://" cut, "\\" and "\" made "/", one leading
// "./" cut, then trimmed and lower-cased. Texts of every length around the
// eight characters read at a time, from characters next to those that
// matter, take the quick way or the long one and must agree with the rule.
TEST(PhotoMatcher, NormalisedPathsFollowTheirRuleForAnyText)
{
    const char16_t alphabet[] = {u'@', u'A', u'Z', u'[', u'`', u'a', u'z', u'{', u'0', u' ', u'\t', u'\r', u'\x1f',
                                 u'.', u'/', u':', u'f', u'%', u'2', u'\\', u'\x7f', u'\x80', u'\u00c9', u'\u0130',
                                 u'\u212a', u'\uffff', u'\u8000'};
    const char *const pieces[] = {"file://", "./", "%20", "%2F", "IMG", " "};
    auto byRule = [](const QString &text) {
        QString s = percentDecodeOrKeep(text);
        s.remove(QStringLiteral("file://"));
        s.replace(QStringLiteral("\\\\"), QStringLiteral("/"));
        s.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (s.startsWith(QLatin1String("./")))
            s.remove(0, 2);
        return s.trimmed().toLower();
    };
    QRandomGenerator random(49);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        const int length = int(random.bounded(36));
        // Mostly plain ASCII, as nearly every name is.
        const bool plain = round % 4 != 0;
        while (text.size() < length) {
            if (random.bounded(8) == 0) {
                text += QString::fromUtf8(pieces[random.bounded(int(std::size(pieces)))]);
                continue;
            }
            const int limit = plain ? 17 : int(std::size(alphabet));
            text += QChar(alphabet[random.bounded(limit)]);
        }
        ASSERT_EQ(normalizePath(text), byRule(text)) << text.toStdString();
    }
}
