// The KML text, its colours and escaping, the KMZ packing, and what outside
// readers (xmllint, GDAL) make of the files.
#include "export_fixtures.h"
#include "exporting/logic/kml_writer.h"
#include "test_support.h"
#include "common/worker_pool.h"

#include <QBuffer>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Placemark names and data values as an XML reader sees them.
struct ParsedKml
{
    // Holds the reader's error text when parsing fails; empty means the whole text parsed.
    QString error;
    // Only name and description elements that are direct children of a Placemark are collected, in
    // document order.
    QStringList placemarkNames;
    QStringList descriptions;
    int placemarks = 0;
};

ParsedKml parseKml(const QString &text)
{
    ParsedKml parsed;
    QXmlStreamReader xml(text);
    // Stack of open element names. A Placemark-level name or description is read whole by
    // readElementText, which consumes its end tag, so it is never pushed.
    QStringList path;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == u"Placemark") {
                ++parsed.placemarks;
                // The document's own name is not collected because the element on top of the stack
                // is then Document, not Placemark.
                path << xml.name().toString();
            } else if (xml.name() == u"name" && path.endsWith(QStringLiteral("Placemark")))
                parsed.placemarkNames << xml.readElementText();
            else if (xml.name() == u"description" && path.endsWith(QStringLiteral("Placemark")))
                parsed.descriptions << xml.readElementText();
            else
                path << xml.name().toString();
        } else if (token == QXmlStreamReader::EndElement && !path.isEmpty() && path.last() == xml.name()) {
            // Pops only when the end tag matches the top of the stack.
            path.removeLast();
        }
    }
    // On malformed input readNext stops at the fault; the lists keep what was read before it and
    // error says why.
    if (xml.hasError())
        parsed.error = xml.errorString();
    return parsed;
}

} // namespace

TEST(Kml, ExactDocument)
{
    // Exercises trimming: the type " Hydrant " is trimmed in the description but kept as given in
    // ExtendedData, the blank second file name is dropped, and "#00ff7f" becomes FF7FFF00 because
    // KML writes alpha, blue, green, red.
    auto a = withFields(pin("p_1", "Hydrant & <north>", -33.9, 18.4, {"F1"}, {"Layer A", "  "}, " Hydrant ", "#00ff7f"),
                        [](auto &f) {
                            f.description = "  Leaks\nbadly ";
                            f.issueOpen = true;
                        });
    // Empty type, no files and empty colour: the description holds only the ID and status lines,
    // and the empty colour gets a second style with the default colour FFED802F.
    auto b = pin("p_2", "Valve", 1.5, -2.25, {}, {}, "", "");
    const auto ws = workspaceOf("Site 'A'", {a, b});
    // Both placemarks carry the option's label, Layer A, as their file value, even pin b, which
    // has no file of its own.
    const QString kml = workspaceKml(ws, optionFor("F1", "Layer A"), {a, b});
    const QString expected = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
        "<Document>\n"
        "<name>Site &apos;A&apos; - Layer A</name>\n"
        "<description>Exported from Ostrel Manager v0.13.41+180</description>\n"
        "<Style id=\"ostrel_style_0\">\n"
        "<IconStyle><color>FF7FFF00</color><scale>1.0</scale></IconStyle>\n"
        "<LabelStyle><scale>0.85</scale></LabelStyle>\n"
        "</Style>\n"
        "<Style id=\"ostrel_style_1\">\n"
        "<IconStyle><color>FFED802F</color><scale>1.0</scale></IconStyle>\n"
        "<LabelStyle><scale>0.85</scale></LabelStyle>\n"
        "</Style>\n"
        "<Placemark>\n"
        "<name>Hydrant &amp; &lt;north&gt;</name>\n"
        "<styleUrl>#ostrel_style_0</styleUrl>\n"
        "<description>Asset type: Hydrant\nLeaks\nbadly\nFiles: Layer A\nOstrel ID: p_1\nStatus: Open issue</description>\n"
        "<ExtendedData>\n"
        "<Data name=\"ostrelId\"><value>p_1</value></Data>\n"
        "<Data name=\"assetType\"><value> Hydrant </value></Data>\n"
        "<Data name=\"file\"><value>Layer A</value></Data>\n"
        "<Data name=\"issueOpen\"><value>true</value></Data>\n"
        "<Data name=\"latitude\"><value>-33.90000000</value></Data>\n"
        "<Data name=\"longitude\"><value>18.40000000</value></Data>\n"
        "</ExtendedData>\n"
        "<Point><coordinates>18.40000000,-33.90000000,0</coordinates></Point>\n"
        "</Placemark>\n"
        "<Placemark>\n"
        "<name>Valve</name>\n"
        "<styleUrl>#ostrel_style_1</styleUrl>\n"
        "<description>Ostrel ID: p_2\nStatus: No open issue</description>\n"
        "<ExtendedData>\n"
        "<Data name=\"ostrelId\"><value>p_2</value></Data>\n"
        "<Data name=\"assetType\"><value></value></Data>\n"
        "<Data name=\"file\"><value>Layer A</value></Data>\n"
        "<Data name=\"issueOpen\"><value>false</value></Data>\n"
        "<Data name=\"latitude\"><value>1.50000000</value></Data>\n"
        "<Data name=\"longitude\"><value>-2.25000000</value></Data>\n"
        "</ExtendedData>\n"
        "<Point><coordinates>-2.25000000,1.50000000,0</coordinates></Point>\n"
        "</Placemark>\n"
        "</Document>\n"
        "</kml>\n");
    // Coordinates are printed with eight decimals, longitude first, then latitude and a zero
    // height.
    EXPECT_EQ(kml, expected);
}

TEST(Kml, StylesByExactColourText)
{
    // Styles are keyed by the colour text exactly as stored: "ff0000" and "FF0000" get two styles
    // with the same KML colour, while a and c share the first one.
    const auto a = pin("1", "A", 0, 0, {}, {}, "T", "ff0000");
    const auto b = pin("2", "B", 0, 0, {}, {}, "T", "FF0000");
    const auto c = pin("3", "C", 0, 0, {}, {}, "T", "ff0000");
    const QString kml = workspaceKml(workspaceOf("W", {a, b, c}), optionFor("", "L"), {a, b, c});
    EXPECT_EQ(kml.count("<Style id="), 2);
    EXPECT_EQ(kml.count("<color>FF0000FF</color>"), 2);
    EXPECT_EQ(kml.count("<styleUrl>#ostrel_style_0</styleUrl>"), 2);
    EXPECT_EQ(kml.count("<styleUrl>#ostrel_style_1</styleUrl>"), 1);
}

TEST(Kml, ColourConversion)
{
    // Six hex digits, after trimming and stripping any number of leading '#', are reversed pair by
    // pair behind FF, so "##abc123" gives FF23C1AB. Eight digits keep the last six and replace the
    // alpha with FF, so "80ABCDEF" gives FFEFCDAB. Any other length or a non-hex digit gives the
    // default FFED802F.
    const struct {
        QString in, out;
    } cases[] = {
        {"ff0000", "FF0000FF"}, {"#00FF7f", "FF7FFF00"},   {" #123456 ", "FF563412"}, {"80ABCDEF", "FFEFCDAB"},
        {"", "FFED802F"},       {"12345", "FFED802F"},     {"GGGGGG", "FFED802F"},    {"##abc123", "FF23C1AB"},
        {"1234567", "FFED802F"}, {"123456789", "FFED802F"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kmlColor(c.in), c.out) << c.in.toStdString();
}

TEST(Kml, EscapingOrder)
{
    // Ampersands are escaped first, so an existing entity such as "&lt;" comes out as "&amp;lt;"
    // rather than being kept; double quotes and apostrophes become &quot; and &apos;.
    EXPECT_EQ(xmlEscape("&lt; <a href=\"x\">'b'</a> &"), "&amp;lt; &lt;a href=&quot;x&quot;&gt;&apos;b&apos;&lt;/a&gt; &amp;");
}

TEST(Kml, HostilePinTextCannotChangeTheDocument)
{
    // The name carries markup, a CDATA section, C0 control characters and the noncharacter U+FFFE;
    // after cleaning and escaping, a reader must see the markup as plain text and none of the
    // removed characters.
    const QString hostileName = QStringLiteral("</name><Placemark><name>x</name></Placemark><![CDATA[ ]]>\x01\x08\x0b\x0c\x1f")
                                + QChar(0xFFFE);
    auto a = withFields(pin("id</value>", hostileName, 10, 20, {}, {"L"}, "</Data>", "\"/><x"), [](auto &f) {
        f.description = QStringLiteral("line1\r\nline2\rline3\x07 & done");
    });
    // A high surrogate with no low surrogate after it has no UTF-8 form and has to be dropped.
    a = withFields(a, [](auto &f) { f.name += QChar(0xD800); }); // a lone surrogate
    const auto ws = workspaceOf(QStringLiteral("W\x02</Document>"), {a});
    // The label "L</Data>" lands in the document name and in each file data value, so it must be
    // escaped in both.
    const QString kml = workspaceKml(ws, optionFor("", "L</Data>"), {a});

    const ParsedKml parsed = parseKml(kml);
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    EXPECT_EQ(parsed.placemarks, 1);
    ASSERT_EQ(parsed.placemarkNames.size(), 1);
    EXPECT_EQ(parsed.placemarkNames[0], "</name><Placemark><name>x</name></Placemark><![CDATA[ ]]>");
    ASSERT_EQ(parsed.descriptions.size(), 1);
    // Carriage returns become line feeds, BEL is dropped, and the type's markup reads back as
    // literal text.
    EXPECT_TRUE(parsed.descriptions[0].startsWith("Asset type: </Data>\nline1\nline2\nline3 & done\nFiles: L\n"))
        << parsed.descriptions[0].toStdString();
    EXPECT_FALSE(kml.contains(QLatin1Char('\r')));
    // Checked line by line because line feed is allowed; tab, line feed and carriage return fall
    // outside the class, and carriage return is ruled out by the check above.
    for (const QString &line : kml.split(QLatin1Char('\n')))
        EXPECT_FALSE(line.contains(QRegularExpression(QStringLiteral("[\\x00-\\x08\\x0b\\x0c\\x0e-\\x1f]"))));

    // Written as UTF-8 to a temporary file so xmllint checks well-formedness with a reader other
    // than Qt's.
    QTemporaryDir dir;
    const QString path = dir.filePath("hostile.kml");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kml.toUtf8());
    f.close();
    // With --noout xmllint prints only problems, so exit code 0 means the file parsed.
    const ToolRun lint = runTool("xmllint", {"--noout", path});
    if (!lint.ran)
        OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("xmllint"),
                                 QStringLiteral("not installed (libxml2-utils); the document was checked with "
                                                "QXmlStreamReader only"));
    EXPECT_EQ(lint.exitCode, 0) << lint.err.toStdString();
}

// The placemarks of many pins are made a batch at a time on several
// threads: each comes out once, in the pins' order, as it does alone.
TEST(Kml, PlacemarksOfManyPinsComeOutInOrderEachAsItIsAlone)
{
    // Saved and set back right after the export, before any assertion can end the test.
    const int threadsBefore = workerThreadCount();
    // With two workers the 2600 pins take several batches each, so joining the batches back in pin
    // order is exercised.
    setWorkerThreadCount(2); // few batches at once: the pins take several turns
    QList<WorkspaceAsset> assets;
    for (int i = 0; i < 2600; ++i) {
        QString name = QStringLiteral("Pin %1").arg(i);
        // Every seventh name adds an accented letter, a character outside the BMP (a surrogate
        // pair in QString) and characters that need escaping, so placemark lengths vary.
        if (i % 7 == 0)
            name += QString::fromUtf16(u" \u00e9\U0001F6B0 & <b>");
        // Descriptions of 0 to 299 'd' characters make the batches uneven in size.
        assets << withFields(pin(QStringLiteral("p%1").arg(i), name, -33.9 + i * 1e-5, 18.4, {}, {"L"}, "T", "#ff0000"),
                             [i](auto &f) { f.description = QStringLiteral("d").repeated(i % 300); });
    }
    const auto option = optionFor("", "L");
    const QString whole = workspaceKml(workspaceOf("W", assets), option, assets);
    setWorkerThreadCount(threadsBefore);

    // A pin's placemark as its own document gives it.
    const auto placemarkOf = [&](const WorkspaceAsset &asset) {
        // All pins share one colour, so a one-pin document refers to the same style id as the full
        // document, and its span from <Placemark> to </Document> is comparable text.
        const QString alone = workspaceKml(workspaceOf("W", {asset}), option, {asset});
        const qsizetype from = alone.indexOf(QLatin1String("<Placemark>"));
        const qsizetype to = alone.indexOf(QLatin1String("</Document>"));
        return alone.mid(from, to - from);
    };
    QString expected;
    for (const WorkspaceAsset &asset : assets)
        expected += placemarkOf(asset);
    const qsizetype from = whole.indexOf(QLatin1String("<Placemark>"));
    const qsizetype to = whole.indexOf(QLatin1String("</Document>"));
    ASSERT_GE(from, 0);
    // EXPECT_TRUE on == keeps a failure from printing both very long strings.
    EXPECT_TRUE(whole.mid(from, to - from) == expected);
    // Confirms that every pin produced exactly one placemark in the full document.
    EXPECT_EQ(whole.count(QLatin1String("<Placemark>")), assets.size());
}

TEST(Kml, CleaningKeepsTabsLineBreaksAndPairs)
{
    // Tab and line feed are kept; "\r\n" and a lone "\r" each become one line feed.
    EXPECT_EQ(xmlCleanText(QStringLiteral("a\tb\nc\r\nd\re")), "a\tb\nc\nd\ne");
    // A well-formed surrogate pair (U+1F6B0) is kept while U+0001 is removed.
    EXPECT_EQ(xmlCleanText(QString::fromUtf16(u"\U0001F6B0 ok\x0001")), QString::fromUtf16(u"\U0001F6B0 ok"));
    QString lone = QStringLiteral("x");
    lone += QChar(0xDC00);
    lone += QChar(0xFFFF);
    // A lone low surrogate and the noncharacter U+FFFF are both removed, leaving "x".
    EXPECT_EQ(xmlCleanText(lone), "x");
}

TEST(Kmz, SingleDeflatedDocKmlEntryEqualToTheKml)
{
    auto a = pin("p1", "Pump é", 1, 2, {}, {"L"});
    const auto ws = workspaceOf("W", {a});
    const QByteArray kml = workspaceKml(ws, optionFor("", "L"), {a}).toUtf8();
    // The entry carries the stamp it is given (the time of writing by
    // default); zip times keep whole even seconds.
    const QDateTime stamp(QDate(2024, 3, 5), QTime(14, 7, 22));
    QByteArray kmz = kmzArchive(kml, stamp);

    QBuffer buffer(&kmz);
    QuaZip zip(&buffer);
    ASSERT_TRUE(zip.open(QuaZip::mdUnzip));
    EXPECT_EQ(zip.getEntriesCount(), 1);
    ASSERT_TRUE(zip.goToFirstFile());
    QuaZipFileInfo64 info;
    ASSERT_TRUE(zip.getCurrentFileInfo(&info));
    EXPECT_EQ(info.name, "doc.kml");
    EXPECT_EQ(info.method, Z_DEFLATED);
    // The Unix mode sits in the upper 16 bits of the external attributes; 0644 is read-write for
    // the owner and read-only for everyone else.
    EXPECT_EQ((info.externalAttr >> 16) & 0777, 0644u);
    EXPECT_EQ(info.dateTime, stamp);
    QuaZipFile entry(&zip);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // The stored entry must match the KML bytes exactly, with no re-encoding.
    EXPECT_EQ(entry.readAll(), kml);
}

TEST(Kml, GdalReadsKmlAndKmz)
{
    QTemporaryDir dir;
    auto a = withFields(pin("p1", "Hydrant & Co", -33.9, 18.4, {}, {"Layer A"}, "Hydrant"),
                        [](auto &f) { f.description = "Leaky"; });
    auto b = pin("p2", "Valve \"7\"", -33.95, 18.45, {}, {"Layer A"}, "Valve");
    const auto ws = workspaceOf("Site", {a, b});
    // Both pins carry only Layer A, so the first option is that file.
    const auto option = workspaceExportFiles(ws).first();

    for (const auto format : {WorkspaceExportFormat::kml, WorkspaceExportFormat::kmz}) {
        const auto result = writeWorkspaceExportNow(ws, option, format, dir.path());
        // GDAL's /vsizip/ prefix reads doc.kml directly from inside the KMZ archive without
        // unpacking it.
        const QString source = format == WorkspaceExportFormat::kmz
                                   ? QStringLiteral("/vsizip/") + result.path + QStringLiteral("/doc.kml")
                                   : result.path;
        // -ro opens the file read-only, -al lists every layer, and -q drops the summary so each
        // feature prints its fields and geometry.
        const ToolRun info = runTool("ogrinfo", {"-ro", "-al", "-q", source});
        if (!info.ran)
            OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("ogrinfo"), QStringLiteral("not installed (gdal-bin)"));
        ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
        EXPECT_TRUE(info.out.contains("Name (String) = Hydrant & Co")) << info.out.toStdString();
        EXPECT_TRUE(info.out.contains("Name (String) = Valve \"7\"")) << info.out.toStdString();
        // GDAL prints longitude before latitude, and the written zero height makes these POINT Z.
        EXPECT_TRUE(info.out.contains("POINT Z (18.4 -33.9 0)")) << info.out.toStdString();
        EXPECT_TRUE(info.out.contains("POINT Z (18.45 -33.95 0)")) << info.out.toStdString();
        // Exactly two features means the reader found no extra placemarks.
        EXPECT_EQ(info.out.count("OGRFeature("), 2);
    }
}
