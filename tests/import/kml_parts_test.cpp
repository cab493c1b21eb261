// A large KML document is read in parts cut before placemarks, at the same
// time, and what the parts read is joined; it must give exactly what one
// read of the whole document gives, whatever stands near the cuts.
#include "import/analysis/kml_parts.h"
#include "import/analysis/kml_reader.h"
#include "common/error.h"
#include "common/worker_pool.h"
#include "test_support.h"
#include "tools/import_dump/import_dump.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <limits>

using namespace ostrel;
using namespace ostrel::importing;

namespace {

// Builds the analysis input for a single KML file named parts.kml whose archive holds two images,
// files/a.jpg and b.jpg, the same two names the description in rich() refers to.
KmlAnalysisInput partsInput()
{
    KmlAnalysisInput in;
    in.steps << QStringLiteral("File selected");
    in.sourceType = QStringLiteral("KML");
    in.fileName = in.primaryKmlName = QStringLiteral("parts.kml");
    in.kmlFileNames << in.fileName;
    in.kmlFileCount = 1;
    in.imageEntryNames = {QStringLiteral("files/a.jpg"), QStringLiteral("b.jpg")};
    in.normalizedImagePaths = {QStringLiteral("files/a.jpg"), QStringLiteral("b.jpg")};
    return in;
}

// The dump of the analysis, or the text of the error it ended with.
std::string readDump(const QString &text, std::size_t partBytes, KmlReadReport *report)
{
    // Runs the whole analysis on text cut into parts of at least partBytes and turns the result
    // into one comparable string, so a read in parts and a single read can be compared whether
    // they succeed or fail.
    try {
        return importdump::dump(analyseKmlTextInParts(partsInput(), text, partBytes, report));
    } catch (const Error &e) {
        // An error becomes a prefixed string rather than escaping, so a damaged case passes only
        // if the read in parts fails with the same message as the single read.
        return "error: " + e.message().toStdString();
    }
}

QString rich(const QString &name)
{
    // Each placemark carries everything that could go wrong across a cut: a style referenced
    // before it may be defined, CDATA holding markup and both image names, extended and schema
    // data, and a point; every %1 takes the same name.
    return QStringLiteral("<Placemark id=\"p\"><name>%1</name><styleUrl>#late</styleUrl>"
                          "<description><![CDATA[<b>%1</b> <img src=\"files/a.jpg\"> b.jpg]]></description>"
                          "<ExtendedData><Data name=\"pin_id\"><value>id-%1</value></Data>"
                          "<SchemaData><SimpleData name=\"zone\">Z</SimpleData></SchemaData></ExtendedData>"
                          "<Point><coordinates>28.1,-26.2,0</coordinates></Point></Placemark>\n")
        .arg(name);
}

QString doc(const QString &body)
{
    // Wraps a body in the XML declaration, the kml root and a named Document, which is left open
    // until after the body.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">"
                          "<Document><name>D</name>")
        + body + QStringLiteral("</Document></kml>\n");
}

struct PartsCase
{
    // Label printed when an expectation fails, to tell which case it was.
    const char *what;
    QString text;
    // When false, the case is only checked for giving the same dump as a single read, because it
    // holds damage or constructs around which cuts may be refused.
    bool cutsEverywhere; // every cut stands where one read agrees: read in parts with the smallest parts
};

std::vector<PartsCase> partsCases()
{
    // Defined at the end of several documents, so a part read before it still meets the #late
    // reference of earlier placemarks.
    const QString late = QStringLiteral("<Style id=\"late\"><IconStyle><color>ff00ff00</color></IconStyle></Style>");
    QString wide;
    // Forty placemarks whose names mix characters of two, three and four UTF-8 bytes, the last one
    // a surrogate pair in QString, so small parts fall next to multi-byte characters.
    for (int i = 0; i < 40; ++i)
        wide += rich(QString::fromUtf8("\u00e9\u20ac\U0001F600 %1 \U0001F600").arg(i));
    // Each case is a document text; the damaged ones must end in the same error as a single read,
    // and the ghost placemarks in CDATA, comments, escaped text or processing instructions must
    // never start a part.
    return {
        {"placemarks in nested folders, a folder named after its placemarks, styles defined after use",
         doc(QStringLiteral("<Folder><name>A</name>") + rich("a1") + rich("a2")
             + QStringLiteral("<Folder>") + rich("b1") + QStringLiteral("<name>B late</name>") + rich("b2")
             + QStringLiteral("<Folder><name>C</name>") + rich("c1") + QStringLiteral("</Folder></Folder>")
             + rich("a3") + QStringLiteral("</Folder>") + rich("top") + late
             + QStringLiteral("<StyleMap id=\"map\"><Pair><key>normal</key><styleUrl>#late</styleUrl></Pair></StyleMap>")),
         true},
        {"a placemark's tag inside CDATA and as escaped text",
         doc(rich("x") + QStringLiteral("<Placemark><name>y</name><description><![CDATA[ <Placemark> "
                                        "<name>ghost</name></Placemark> ]]> &lt;Placemark&gt;</description></Placemark>")
             + rich("z") + late),
         false},
        {"comments and processing instructions holding placemarks",
         doc(rich("x") + QStringLiteral("<!-- <Placemark><name>ghost</name></Placemark> -->") + rich("y")
             + QStringLiteral("<?note <Placemark> ?>") + rich("z")),
         false},
        {"prefixed placemarks beside plain ones",
         QStringLiteral("<kml:kml xmlns:kml=\"http://www.opengis.net/kml/2.2\"><kml:Document>"
                        "<kml:Placemark><kml:name>p</kml:name></kml:Placemark>")
             + rich("plain") + QStringLiteral("<kml:Folder><kml:Placemark/>") + rich("in")
             + QStringLiteral("</kml:Folder></kml:Document></kml:kml>"),
         true},
        {"the root's prefix on the elements that cuts stand inside",
         QStringLiteral("<k:kml xmlns:k=\"http://www.opengis.net/kml/2.2\"><k:Document><k:Folder><k:name>F</k:name>")
             + rich("a") + QStringLiteral("<k:Placemark><k:name>p</k:name></k:Placemark>") + rich("b")
             + QStringLiteral("</k:Folder></k:Document></k:kml>"),
         true},
        {"a prefix declared by an element a cut stands inside",
         doc(QStringLiteral("<Folder xmlns:k=\"http://www.opengis.net/kml/2.2\"><k:name>F</k:name>") + rich("a")
             + QStringLiteral("<k:Placemark><k:name>p</k:name></k:Placemark>") + rich("b") + QStringLiteral("</Folder>")),
         false},
        {"the root's prefix bound elsewhere by an element a cut stands inside",
         QStringLiteral("<kml xmlns:k=\"http://www.opengis.net/kml/2.2\"><Document><Folder xmlns:k=\"urn:other\">")
             + rich("a") + QStringLiteral("<k:Placemark><k:name>hidden</k:name></k:Placemark>") + rich("b")
             + QStringLiteral("</Folder><k:Placemark><k:name>seen</k:name></k:Placemark></Document></kml>"),
         false},
        {"multi-byte characters next to every cut", doc(wide + late), true},
        {"one placemark", doc(rich("only")), true},
        {"a name after placemarks whose element is no folder",
         doc(rich("a") + QStringLiteral("<name>late document</name>") + rich("b")
             + QStringLiteral("<Folder><Document>") + rich("c") + QStringLiteral("<name>not the folder's</name>")
             + rich("d") + QStringLiteral("</Document></Folder>")),
         true},
        {"empty placemarks and blanks inside their tags",
         doc(QStringLiteral("<Placemark/><Placemark\n id=\"a\"\t></Placemark><Placemark\r\n/>") + rich("x")), true},
        {"a placemark inside a placemark",
         doc(QStringLiteral("<Placemark><name>outer</name>") + rich("inner")
             + QStringLiteral("<description>after</description></Placemark>") + rich("next")),
         false},
        {"a placemark inside a folder's name and inside a style",
         doc(QStringLiteral("<Folder><name>A ") + rich("n") + QStringLiteral("</name>") + rich("x")
             + QStringLiteral("</Folder><Style id=\"late\">") + rich("s") + QStringLiteral("</Style>") + rich("y")),
         false},
        {"a document type", QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE kml [<!ENTITY e \"E\">]><kml><Document>")
                                + rich("&e;") + rich("x") + QStringLiteral("</Document></kml>"),
         false},
        {"damaged: a tag closed by the wrong end tag",
         doc(rich("a") + QStringLiteral("<Placemark><name>b</Placemark>") + rich("c")), false},
        {"damaged: the root is never closed",
         QStringLiteral("<kml><Document>") + rich("a") + rich("b"), false},
        {"damaged: placemarks after the root",
         QStringLiteral("<kml><Document>") + rich("a") + QStringLiteral("</Document></kml>") + rich("b"), false},
        {"damaged: text after the root",
         QStringLiteral("<kml><Document>") + rich("a") + QStringLiteral("</Document></kml> junk"), false},
        {"a comment after the root", doc(rich("a") + rich("b")) + QStringLiteral("<!-- end -->\n"), true},
        {"damaged: an undefined entity in a later part", doc(rich("a") + rich("b&nope;") + rich("c")), false},
        {"damaged: a stray end tag", doc(rich("a") + QStringLiteral("</Folder>") + rich("b")), false},
        {"folders nested too deep",
         doc(QStringLiteral("<Folder>").repeated(kMaxKmlFolderDepth) + rich("deep")
             + QStringLiteral("<Folder>") + rich("deeper") + QStringLiteral("</Folder>")
             + QStringLiteral("</Folder>").repeated(kMaxKmlFolderDepth)),
         false},
    };
}

} // namespace

// Also on pools of one and two threads: the parts are then read mostly or
// wholly by the calling thread, in any order.
TEST(KmlReadInParts, EveryCaseGivesWhatOneReadGives)
{
    // With the largest part size no cut is found, so this gives the single read that every read in
    // parts is compared against; the ASSERT below checks that.
    const std::size_t whole = std::numeric_limits<std::size_t>::max();
    const int threads = workerThreadCount();
    // The guard puts the caller's thread count back even when an ASSERT leaves the test early.
    const auto restoreThreads = qScopeGuard([threads] { setWorkerThreadCount(threads); });
    for (const int poolThreads : {threads, 1, 2}) {
        setWorkerThreadCount(poolThreads);
        for (const PartsCase &c : partsCases()) {
            KmlReadReport one;
            // The single read's report must show that it was not read in parts; otherwise the
            // comparison would be between two reads in parts.
            const std::string expected = readDump(c.text, whole, &one);
            ASSERT_FALSE(one.readInParts) << c.what;
            // Parts of 1 ask for a cut before every placemark; 7, 100 and 700 drop some of them,
            // so cuts fall at different places in each case.
            for (const std::size_t partBytes : {std::size_t(1), std::size_t(7), std::size_t(100), std::size_t(700)}) {
                KmlReadReport report;
                EXPECT_EQ(readDump(c.text, partBytes, &report), expected)
                    << c.what << ", parts of " << partBytes << ", " << poolThreads << " thread(s)";
                // Only for cases whose every cut is acceptable, and only with the smallest parts,
                // is the read required to have actually been split into more than one part;
                // elsewhere falling back to a single read is allowed.
                if (c.cutsEverywhere && partBytes == 1) {
                    EXPECT_TRUE(report.readInParts) << c.what;
                    EXPECT_GT(report.parts, 1) << c.what;
                }
            }
        }
    }
}

// What the reader's outline of a part says it closes, and what it cannot
// follow.
TEST(KmlReadInParts, OutlinesOfParts)
{
    using kmlparts::outlinePart;
    // Renders an outline as the names of the elements the part closes, each followed by ";", with
    // a leading "?" when the outline could not follow the part.
    const auto closes = [](std::string_view part) {
        const kmlparts::PartOutline o = outlinePart(part);
        std::string out = o.understood ? "" : "?";
        for (const std::string_view name : o.closes)
            out += std::string(name) + ";";
        return out;
    };
    // Quoted attribute values holding ">" and "</Folder>" are not taken as markup, and the
    // Placemark's own end tag is matched, so only the Folder and Document closed after it are
    // reported, in that order.
    EXPECT_EQ(closes("<Placemark a=\"x>y\" b='</Folder>'><name>n</name></Placemark></Folder></Document>"),
              "Folder;Document;");
    // Self-closing tags, comments, CDATA and processing instructions close nothing, and a blank
    // before ">" still ends the Folder tag.
    EXPECT_EQ(closes("<Placemark/><!-- </Folder> --><![CDATA[</Document>]]><?pi </x>?></Folder >"), "Folder;");
    // An unclosed comment, a mismatched end tag, a document type and an unclosed attribute value
    // each leave the outline not understood.
    EXPECT_EQ(closes("<Placemark><!-- never closed"), "?");
    EXPECT_EQ(closes("<Placemark></Folder>"), "?");
    EXPECT_EQ(closes("<!DOCTYPE x><Placemark/>"), "?");
    EXPECT_EQ(closes("<Placemark a=\"open"), "?");

    // Offsets: "<a>" takes 3 characters, so Placemark tags begin at 3, 28 (with a newline after
    // the name) and 42, while "<Placemarks/>" at 15 is a different element and gets no cut.
    const std::string_view text = "<a><Placemark/><Placemarks/><Placemark\n/>x<Placemark>";
    EXPECT_EQ(kmlparts::cutsBeforePlacemarks(text, 1), (std::vector<std::size_t>{3, 28, 42}));
    // With parts of 20 the cut at 3 is dropped while 28 and 42 stay; with parts of 100 the
    // 53-character text gets no cut at all.
    EXPECT_EQ(kmlparts::cutsBeforePlacemarks(text, 20), (std::vector<std::size_t>{28, 42}));
    EXPECT_TRUE(kmlparts::cutsBeforePlacemarks(text, 100).empty());
}

// Real field data read in small parts gives what one read gives.
TEST(KmlReadInParts, RealFieldDataGivesWhatOneReadGives)
{
    // Real data is optional, so the test is skipped when no directory is configured or it does not
    // exist.
    const QString dir = test::realTestDataDir();
    if (dir.isEmpty() || !QDir(dir).exists())
        GTEST_SKIP() << "no real field data";
    int files = 0;
    for (const QString &name : QDir(dir).entryList({QStringLiteral("*.kml")}, QDir::Files)) {
        QFile file(QDir(dir).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(name);
        const QString text = QString::fromUtf8(file.readAll());
        // The single read passes no report, which the analysis must accept.
        const std::string expected = readDump(text, std::numeric_limits<std::size_t>::max(), nullptr);
        for (const std::size_t partBytes : {std::size_t(1), std::size_t(4096)}) {
            KmlReadReport report;
            EXPECT_EQ(readDump(text, partBytes, &report), expected) << qPrintable(name) << ", parts of " << partBytes;
            // Every real file must really be split even with parts of 4096, so each file is
            // checked in parts and not just by a single read.
            EXPECT_TRUE(report.readInParts) << qPrintable(name);
        }
        ++files;
    }
    // Fails when the directory held no .kml file, so an empty directory does not pass as checked.
    EXPECT_GT(files, 0);
}

// A document large enough to be read in parts, handed over in pieces that
// split surrogate pairs (and hold lone surrogates and empty pieces): its
// text is converted as one read converts it.
TEST(KmlReadInParts, PiecesSplittingSurrogatePairsGiveWhatOneReadGives)
{
    QString body;
    // The body grows to at least 600 Ki UTF-16 units, so the document is large enough to be read
    // in parts.
    for (int i = 0; body.size() < 600 * 1024; ++i) {
        // Both the emoji and U+1D11E are surrogate pairs, so any piece boundary may fall between
        // their two halves.
        QString name = QString::fromUtf8("\U0001F600%1\u00e9\u20ac\U0001D11E").arg(i);
        if (i % 97 == 5)
            name += QChar(char16_t(0xD800)); // a high surrogate alone, before text
        if (i % 89 == 7)
            name.prepend(QChar(char16_t(0xDC00))); // a low surrogate alone
        body += rich(name);
    }
    // The last placemark ends in a pair-building character too, so the final piece may also split
    // one.
    body += QStringLiteral("<Placemark><name>\U0001F600</name></Placemark>");
    const QString text = doc(body);
    const std::string expected = readDump(text, std::numeric_limits<std::size_t>::max(), nullptr);
    // The single read must succeed despite the lone surrogates; otherwise every comparison below
    // would only compare errors.
    ASSERT_EQ(expected.find("could not be read"), std::string::npos);

    const int threads = workerThreadCount();
    const auto restoreThreads = qScopeGuard([threads] { setWorkerThreadCount(threads); });
    const struct
    {
        const char *what;
        qsizetype size;
        bool emptyBetween;
    } splits[] = {
        {"pieces of seven units", 7, false},
        {"pieces of 31 units with empty pieces between", 31, true},
        {"pieces of 4097 units", 4097, false},
        {"pieces of 65537 units with empty pieces between", 65537, true},
    };
    // Run with the caller's pool size and with one thread, so the parts also get read on the
    // calling thread.
    for (const int poolThreads : {threads, 1}) {
        setWorkerThreadCount(poolThreads);
        for (const auto &split : splits) {
            qsizetype at = 0;
            bool empty = false;
            // The source is called until it returns false; with emptyBetween it alternates between
            // returning true without filling piece and handing over the next slice.
            const KmlTextSource source = [&](QString &piece) {
                if (split.emptyBetween && (empty = !empty))
                    return true; // an empty piece, more to come
                if (at >= text.size())
                    return false;
                // mid() gives a shorter last slice at the end of the text; pieces of 7 and 31
                // units often end between the halves of a pair.
                piece = text.mid(at, split.size);
                at += split.size;
                return true;
            };
            EXPECT_EQ(importdump::dump(analyseKml(partsInput(), source)), expected)
                << split.what << ", " << poolThreads << " thread(s)";
        }
        // The bytes of the same text (a surrogate alone is a "?" there, as
        // a read converts it), in pieces that split multi-byte characters.
        const QByteArray bytes = text.toUtf8();
        for (const qsizetype size : {qsizetype(7), qsizetype(65537)}) {
            qsizetype at = 0;
            const KmlUtf8Source source = [&](QByteArray &piece) {
                if (at >= bytes.size())
                    return false;
                piece = bytes.mid(at, size);
                at += size;
                return true;
            };
            EXPECT_EQ(importdump::dump(analyseKmlUtf8(partsInput(), source)), expected)
                << "bytes in pieces of " << size << ", " << poolThreads << " thread(s)";
        }
    }
}

// What a source throws comes where it threw it: a document found damaged
// before that point is a damaged document, as when it was read in one
// stream; one that is not ends in the source's error.
TEST(KmlReadInParts, ASourcesFailureComesWhereItThrewIt)
{
    // Runs once with damage given before the source fails and once without it.
    for (const bool damagedFirst : {true, false}) {
        int given = 0;
        const KmlTextSource source = [&](QString &piece) {
            // Only the first call returns text; the second throws, so the failure arrives after
            // one piece.
            if (given++ == 0) {
                // In the first fragment a Placemark is closed by </Document>, which is damage
                // found before the throw; the second is only unfinished, which is not damage until
                // more text comes.
                piece = damagedFirst ? QStringLiteral("<kml><Document><Placemark></Document>")
                                     : QStringLiteral("<kml><Document><Placemark>");
                return true;
            }
            throw Error(QStringLiteral("parts.kml is not valid UTF-8 text."));
        };
        if (damagedFirst) {
            // The damage wins: the thrown Error does not escape, and the result is unparsed with
            // only the damaged-file message.
            const ImportResult r = analyseKml(partsInput(), source);
            EXPECT_FALSE(r.parsed());
            EXPECT_EQ(r.errors(), QStringList{QStringLiteral("The map data could not be read. The file may be damaged.")});
        } else {
            // With no earlier damage, the source's own Error escapes from analyseKml.
            EXPECT_THROW(analyseKml(partsInput(), source), Error);
        }
    }
}
