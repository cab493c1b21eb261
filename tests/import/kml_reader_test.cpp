#include "import_fixtures.h"
#include "import/analysis/import_names.h"
#include "import/analysis/kml_reader.h"
#include "import/analysis/kml_text.h"
#include "import/analysis/photo_matcher.h"
#include "common/error.h"
#include "test_support.h"
#include "tools/import_dump/import_dump.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QStringDecoder>

#include <bit>
#include <cmath>
#include <functional>


using namespace ostrel;
using namespace ostrel::importing;

namespace {
// Analyses body as the single KML file test.kml. The body is wrapped in a kml root with the KML
// 2.2 default namespace and a Document, so unprefixed elements in it are KML elements. The input
// steps seed the result's steps, which the damaged-document test shows with its own first step.
ImportResult analyse(const QString &body)
{
    KmlAnalysisInput in;
    in.steps << QStringLiteral("File selected");
    in.sourceType = QStringLiteral("KML");
    // fileName and primaryKmlName get one name, and that name is what each pin reports as its
    // sourcePath; kmlFileNames and kmlFileCount describe that single file.
    in.fileName = in.primaryKmlName = QStringLiteral("test.kml");
    in.kmlFileNames << in.fileName;
    in.kmlFileCount = 1;
    return analyseKmlText(in, QStringLiteral("<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>") + body
                                  + QStringLiteral("</Document></kml>"));
}

// The input of doc.kml in the KMZ t.kmz, with these image entries.
KmlAnalysisInput kmzInput(const QStringList &images)
{
    KmlAnalysisInput in;
    in.sourceType = QStringLiteral("KMZ");
    in.fileName = QStringLiteral("t.kmz");
    in.primaryKmlName = QStringLiteral("doc.kml");
    in.kmlFileNames << in.primaryKmlName;
    in.kmlFileCount = 1;
    // imageEntryNames keeps the archive names as given, and normalizedImagePaths gets
    // normalizePath of each one, appended in the same order, so index k of one list belongs to
    // index k of the other.
    in.imageEntryNames = images;
    for (const QString &image : images)
        in.normalizedImagePaths << normalizePath(image);
    return in;
}

// The name and inner markup go in unescaped, so callers pass names already escaped, as the
// toHtmlEscaped names further down do. The two-argument arg fills %1 and %2 in one pass, so a "%"
// inside the name is not taken for a placeholder.
QString placemark(const QString &name, const QString &inner)
{
    return QStringLiteral("<Placemark><name>%1</name>%2</Placemark>").arg(name, inner);
}
} // namespace

// Rows are written lon,lat as KML writes them, so lat in a row is the second number:
// "28.0473,-26.2041" gives latitude -26.2041 and longitude 28.0473. Only the first tuple sets the
// position. Non-numbers, infinities, overflows and positions beyond ±90 latitude or ±180 longitude
// all count as missing.
TEST(KmlReader, CoordinatesThatAreNotFiniteNumbersAreMissing)
{
    const struct
    {
        const char *text;
        bool present;
        double lat, lon;
    } cases[] = {
        {"  28.0473,-26.2041,0 28.05,-26.21,0 ", true, -26.2041, 28.0473},
        {"28.0473,-26.2041", true, -26.2041, 28.0473},
        // Blanks around a comma stay inside the tuple, as GDAL reads it; a
        // blank without a comma ends the tuple.
        {"\n\t 1.5 , 2.5 ,0", true, 2.5, 1.5},
        {"28.3, -26.3, 0", true, -26.3, 28.3},
        {"28.3 ,-26.3", true, -26.3, 28.3},
        {"28.3,\t-26.3 29,1", true, -26.3, 28.3},
        {"28.3 -26.3", false, 0, 0},
        {"28.3,,-26.3", false, 0, 0},
        {"1.5,2.5,0\n3,4", true, 2.5, 1.5},
        {"28.0473", false, 0, 0},
        {"abc,def", false, 0, 0},
        {"NaN,1", false, 0, 0},
        {"1,Infinity", false, 0, 0},
        {"-Infinity,1", false, 0, 0},
        {"1e999,2", false, 0, 0},
        {"2,-1e999", false, 0, 0},
        {"", false, 0, 0},
        // Off the globe counts as missing too.
        {"28,-119", false, 0, 0},
        {"180.0001,0", false, 0, 0},
        {"-181,45", false, 0, 0},
        {"0,90.5", false, 0, 0},
        {"-180,-90", true, -90, -180},
        {"180,90,0", true, 90, 180},
    };
    // One placemark per case in table order, so pin i is judged against case i.
    QString body;
    for (const auto &c : cases)
        body += placemark(QStringLiteral("P"), QStringLiteral("<Point><coordinates>%1</coordinates></Point>")
                                                   .arg(QString::fromUtf8(c.text)));
    const ImportResult r = analyse(body);
    ASSERT_EQ(r.pinCount(), int(std::size(cases)));
    int withCoordinates = 0;
    for (int i = 0; i < r.pinCount(); ++i) {
        const auto &c = cases[i];
        const ImportPinPreview &pin = r.pins().at(i);
        // SCOPED_TRACE tags any failure with the coordinate text of its case.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pin.hasCoordinates(), c.present);
        if (c.present) {
            ++withCoordinates;
            EXPECT_DOUBLE_EQ(*pin.latitude(), c.lat);
            EXPECT_DOUBLE_EQ(*pin.longitude(), c.lon);
        }
    }
    // Nine of the 23 cases have coordinates, so pinsWithCoordinates must be 9 and the warning must
    // read "14 pin(s) do not have coordinates.".
    EXPECT_EQ(r.pinsWithCoordinates(), withCoordinates);
    EXPECT_TRUE(r.warnings().contains(
        QString::number(r.pinCount() - withCoordinates) + QStringLiteral(" pin(s) do not have coordinates.")));
    // The raw coordinates keep the whole text of the first pin, both tuples, with only the outer
    // blanks trimmed, even though just the first tuple set the position.
    EXPECT_EQ(r.pins().at(0).rawCoordinates(), "28.0473,-26.2041,0 28.05,-26.21,0");
}

TEST(KmlReader, ColoursFromInlineStylesStyleUrlsAndStyleMaps)
{
    // Seven placemarks come first and the shared styles after them, so a styleUrl may point at a
    // Style or StyleMap that is defined later in the document.
    const QString body = QStringLiteral(
        "<Placemark><name>inline</name><Style><IconStyle><color>ff0000ff</color></IconStyle></Style></Placemark>"
        "<Placemark><name>six</name><Style><LineStyle><color>#00ff00</color></LineStyle></Style></Placemark>"
        "<Placemark><name>seven</name><Style><IconStyle><color>ff00ff0</color></IconStyle></Style></Placemark>"
        "<Placemark><name>map</name><styleUrl>#pinMap</styleUrl></Placemark>"
        "<Placemark><name>highlightOnly</name><styleUrl>#hiMap</styleUrl></Placemark>"
        "<Placemark><name>later</name><styleUrl> #blue </styleUrl></Placemark>"
        "<Placemark><name>inlineWins</name><styleUrl>#red</styleUrl>"
        "<Style><IconStyle><scale>1</scale></IconStyle><LabelStyle><color>ff00ff00</color></LabelStyle></Style></Placemark>"
        "<Style id=\"red\"><IconStyle><color>ff0000ff</color></IconStyle></Style>"
        "<Style id=\"blue\"><LabelStyle><color>ff00ffff</color></LabelStyle>"
        "<IconStyle><color>ffff0000</color></IconStyle></Style>"
        "<StyleMap id=\"pinMap\"><Pair><key>highlight</key><styleUrl>#blue</styleUrl></Pair>"
        "<Pair><key>normal</key><styleUrl>#red</styleUrl></Pair></StyleMap>"
        "<StyleMap id=\"hiMap\"><Pair><key>highlight</key><styleUrl>#blue</styleUrl></Pair></StyleMap>");
    const ImportResult r = analyse(body);
    ASSERT_EQ(r.pinCount(), 7);
    // KML writes colours as aabbggrr, so "ff0000ff" gives "#FF0000", and blue's IconStyle
    // "ffff0000" gives "#0000FF", taken over the LabelStyle that comes before it. The seven-digit
    // colour gives nothing. "map" takes its StyleMap's normal pair (#red), and "highlightOnly" has
    // no normal pair, so it gets no colour. "inlineWins" takes the LabelStyle green of its own
    // Style over its styleUrl's red, because its IconStyle has no colour.
    const char *expected[] = {"#FF0000", "#00FF00", "", "#FF0000", "", "#0000FF", "#00FF00"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(r.pins().at(i).colorHex(), expected[i]) << r.pins().at(i).name().toStdString();
}

TEST(KmlReader, PhotoReferencesFromAttributesBareNamesAndHrefs)
{
    const struct
    {
        const char *description;
        const char *extra;
        QStringList references;
    } cases[] = {
        {"<img src=\"files/IMG_0001.JPG\"> IMG_0009.jpg", "", {"files/IMG_0001.JPG"}},
        {"Photos: IMG_0001.jpg, IMG_0002.jpg", "", {"IMG_0001.jpg", "IMG_0002.jpg"}},
        {"see IMG_0001.jpg and IMG_0002.jpg", "", {"see IMG_0001.jpg and IMG_0002.jpg"}},
        {"x", "<Style><IconStyle><Icon><href>http://x/icon.png</href></Icon></IconStyle></Style>", {"http://x/icon.png"}},
        {"photos%2FIMG%201.jpg", "", {"photos/IMG 1.jpg"}},
        {"100%.jpg and <a href='C:\\\\Survey\\\\a&amp;b.PNG'>", "", {"C:/Survey/a&b.PNG"}},
        {"Photo: 100%.jpg", "", {"100%.jpg"}},
        {"<a HREF = 'file://D:\\pics\\x.jpeg'>x</a><img src='x.txt'>", "", {"D:/pics/x.jpeg"}},
        // An empty attribute value is no value: the bare names still count.
        {"<img src=\"\"> IMG_0003.jpg", "", {"IMG_0003.jpg"}},
        {"<a href='  '>x</a> Photo: a.png", "", {"a.png"}},
        {"IMG_1.jpg IMG_1.jpg", "<ExtendedData><Data name=\"p\"><value>v</value></Data></ExtendedData>", {"IMG_1.jpg IMG_1.jpg"}},
        // The attribute words in any case, and inside longer names.
        {"<img SRC=\"up/A.jpg\"> b.jpg", "", {"up/A.jpg"}},
        {"<a hReF = 'mixed/c.png'>c</a>", "", {"mixed/c.png"}},
        {"<img data-src=\"lazy/d.jpg\"> e.jpg", "", {"lazy/d.jpg"}},
        {"shh, ssrc and hhref = none; f.jpg", "", {"f.jpg"}},
    };
    QString body;
    for (const auto &c : cases) {
        // Each description is HTML-escaped before it goes into the XML, so once the XML is parsed
        // the reader sees the text exactly as the table writes it.
        QString description = QString::fromUtf8(c.description).toHtmlEscaped();
        body += placemark(QStringLiteral("P"), QStringLiteral("<description>%1</description>%2")
                                                   .arg(description, QString::fromUtf8(c.extra)));
    }
    const ImportResult r = analyse(body);
    ASSERT_EQ(r.pinCount(), int(std::size(cases)));
    // A failure message shows the raw description of the failing case.
    for (int i = 0; i < r.pinCount(); ++i)
        EXPECT_EQ(r.pins().at(i).photoReferences(), cases[i].references) << cases[i].description;
}

TEST(KmlReader, NamesFieldsFoldersAndDescriptions)
{
    const QString body = QStringLiteral(
        "<Folder><name>Site</name><Folder><name> Zone A </name>"
        "<Placemark><name>Valve</name><description>A &amp;amp; B&lt;br/&gt;line 2</description>"
        "<ExtendedData><Data name=\" pin_id \"><value> 42 </value></Data><Data name=\"a\"><value>1</value></Data>"
        "<SchemaData><SimpleData name=\"b\"> 2 </SimpleData><SimpleData name=\"a\">3</SimpleData></SchemaData>"
        "</ExtendedData></Placemark>"
        "</Folder><Placemark><name>Valve</name><description><![CDATA[<p>cdata</p>]]></description></Placemark></Folder>"
        "<Folder><name>Site</name><Placemark><name>valve</name></Placemark></Folder>"
        "<Folder/>"
        "<Placemark><description>   </description></Placemark>"
        "<kml:Placemark><name>prefixed</name></kml:Placemark>");
    const ImportResult r = analyse(body);
    // Four pins: the two named Valve, the one named valve and the unnamed one. The kml:Placemark
    // uses a prefix that nothing declares and is not read.
    ASSERT_EQ(r.pinCount(), 4);
    const ImportPinPreview &first = r.pins().at(0);
    // Field names and values are trimmed, so Data " pin_id " with the value " 42 " gives the pin
    // id "42".
    EXPECT_EQ(first.sourcePinId(), "42");
    // Data and SimpleData feed one set of fields; "a" is given twice and keeps the later value, 3.
    const ImportPinPreview::SourceFields fields{{"pin_id", "42"}, {"a", "3"}, {"b", "2"}};
    EXPECT_EQ(first.sourceFields(), fields);
    EXPECT_EQ(first.folderPath(), "Site / Zone A");
    EXPECT_EQ(first.descriptionHtml(), "A &amp; B<br/>line 2");
    EXPECT_EQ(first.descriptionText(), "A & B line 2");
    EXPECT_EQ(first.sourcePath(), "test.kml");
    EXPECT_EQ(r.pins().at(1).folderPath(), "Site");
    // CDATA content is taken as HTML, so "<p>cdata</p>" reads as the text "cdata".
    EXPECT_EQ(r.pins().at(1).descriptionText(), "cdata");
    EXPECT_EQ(r.pins().at(2).folderPath(), "Site");
    // A pin without a name is named by its 1-based position, here the fourth.
    EXPECT_EQ(r.pins().at(3).name(), "Unnamed pin 4");
    EXPECT_EQ(r.pins().at(3).folderPath(), "");
    // Every Folder element counts, the repeated Site and the empty Folder too, which makes 4,
    // while folderNames lists only the distinct names.
    EXPECT_EQ(r.folderCount(), 4);
    EXPECT_EQ(r.folderNames(), (QStringList{"Site", "Zone A"}));
    EXPECT_EQ(r.duplicatePinNameGroups(), 1); // Valve twice; valve differs in case
    // The blank-only description does not count, so two pins have descriptions and the warning
    // says that two lack one.
    EXPECT_EQ(r.pinsWithDescriptions(), 2);
    EXPECT_EQ(r.warnings(), (QStringList{"4 pin(s) do not have coordinates.", "2 pin(s) do not have descriptions.",
                                         "1 duplicate pin name group(s) found."}));
    EXPECT_TRUE(r.parsed());
    EXPECT_EQ(r.confidenceScore(), 100 - 35 - 1);
}

TEST(KmlReader, DamagedAndEmptyDocuments)
{
    KmlAnalysisInput in;
    // A failed parse keeps the steps of the input and adds "KML could not be parsed" after them.
    in.steps << QStringLiteral("XML parsed");
    in.imageEntryNames << QStringLiteral("a.jpg");
    in.normalizedImagePaths << QStringLiteral("a.jpg");
    const ImportResult damaged = analyseKmlText(in, QStringLiteral("<kml><Placemark></kml>"));
    EXPECT_EQ(damaged.steps(), (QStringList{"XML parsed", "KML could not be parsed"}));
    EXPECT_EQ(damaged.errors(), QStringList{"The map data could not be read. The file may be damaged."});
    EXPECT_FALSE(damaged.parsed());
    // Image entries are still reported as orphans when the KML cannot be parsed.
    EXPECT_EQ(damaged.orphanImageCount(), 1);
    EXPECT_EQ(damaged.orphanImageNames(), QStringList{"a.jpg"});

    // An empty text fails the parse, and so does an undefined entity.
    EXPECT_FALSE(analyseKmlText(in, QString()).parsed());
    EXPECT_FALSE(analyseKmlText(in, QStringLiteral("<kml>&undefined;</kml>")).parsed());
    // Nested entities stay within the XML reader's expansion limit.
    QString laughs = QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE kml [<!ENTITY l0 \"lol\">");
    // l0 is "lol" and each of l1 to l9 is ten copies of the entity before it, so &l9; would expand
    // to 10^9 copies, three billion characters. The reader must stop and report the damaged-file
    // error instead of building that text.
    for (int i = 1; i < 10; ++i)
        laughs += QStringLiteral("<!ENTITY l%1 \"%2\">").arg(i).arg(QStringLiteral("&l%1;").arg(i - 1).repeated(10));
    laughs += QStringLiteral("]><kml><Placemark><name>&l9;</name></Placemark></kml>");
    EXPECT_EQ(analyseKmlText(in, laughs).errors(), QStringList{"The map data could not be read. The file may be damaged."});

    // A byte order mark before the root is accepted. A document with no Placemark ends with "No
    // pins were found.", does not count as parsed and scores 0, and its one image still gets both
    // image warnings.
    const ImportResult empty = analyseKmlText(in, QStringLiteral("\ufeff<kml><Document/></kml>"));
    EXPECT_EQ(empty.errors(), QStringList{"No pins were found."});
    EXPECT_FALSE(empty.parsed());
    EXPECT_EQ(empty.confidenceScore(), 0);
    EXPECT_EQ(empty.warnings(), (QStringList{"Images were found, but none could be matched to pin descriptions yet.",
                                             "1 image file(s) are not linked to a pin."}));
}

TEST(KmlReader, TextRules)
{
    // Tags are dropped, closing paragraph and break tags in any case and spacing turn into a
    // space, and runs of blanks and &nbsp; fold into one space.
    EXPECT_EQ(plainText(QStringLiteral("<p>One</P><BR >two<br/>three &nbsp;&amp;lt;x&gt;")), "One two three <x>");
    // A "<" followed by a blank opens no tag and stays text, while the "<br>" after it still
    // counts as a break.
    EXPECT_EQ(plainText(QStringLiteral("a < b <br> c")), "a < b c");
    // A "<" whose tag never closes stays in the text together with what follows it.
    EXPECT_EQ(plainText(QStringLiteral("a <b c")), "a <b c");
    // A break inside another tag goes with that tag; one after a "<" that
    // never closes is still a break.
    EXPECT_EQ(plainText(QStringLiteral("a<x <br> y>b")), "a b");
    EXPECT_EQ(plainText(QStringLiteral("a <b c<br>d")), "a <b c d");
    // Entities decode once: an escaped "&amp;" stays one.
    EXPECT_EQ(plainText(QStringLiteral("&amp;amp;lt; &amp;nbsp; &amp;gt;")), "&amp;lt; &nbsp; >");
    // kmlColorToHex trims its input and reads eight hex digits as aabbggrr, giving "#rrggbb" in
    // capitals. Six digits after "#" come out as given, in capitals. Seven digits, or any digit
    // that is not hex, give an empty string.
    EXPECT_EQ(kmlColorToHex(QStringLiteral(" ff0000ff ")), "#FF0000");
    EXPECT_EQ(kmlColorToHex(QStringLiteral("#00ff00")), "#00FF00");
    EXPECT_EQ(kmlColorToHex(QStringLiteral("ff00ff0")), "");
    EXPECT_EQ(kmlColorToHex(QStringLiteral("gg0000ff")), "");
}

// Tags and attribute names are told apart case-blind as QString compares:
// letters beyond ASCII that fold to ASCII ones (the long s, the Kelvin sign)
// count as those, others do not.
TEST(KmlReader, TagsAndAttributeNamesFoldAsQtFoldsThem)
{
    const struct
    {
        const char *html;
        const char *text;
        const char *references;
    } cases[] = {
        {"a<\u017Fcript>x</script>b", "a b", ""},
        {"a<SCR\u0130PT>x</script>b", "a x b", ""},
        {"a<Script>x</SCRIPT>b", "a b", ""},
        {"a<\u017Ftyle>y</style>b", "a b", ""},
        {"One<BR/>two<bR >three</P>four<Br\t/>five", "One two three four five", ""},
        {"x<b\u0280>y", "x y", ""},
        {"<img \u017Frc=\"a.jpg\"> b.jpg", "b.jpg", "a.jpg"},
        {"<a HREF='c.png'>", "", "c.png"},
        {"<a hre\u212A='c.png'>", "", "c.png"},
        {"see x.JPG and y.Jpeg", "see x.JPG and y.Jpeg", "see x.JPG and y.Jpeg"},
        {"see x.\u0130pg and y.jp\u0261", "see x.\u0130pg and y.jp\u0261", ""},
        {"<IMG SRC = \"d.gif\"/>", "", "d.gif"},
        {"\u00e9<br>\u00e9", "\u00e9 \u00e9", ""},
        {"<P>\u00e9</p>", "\u00e9", ""},
    };
    for (const auto &c : cases) {
        const QString html = QString::fromUtf8(c.html);
        EXPECT_EQ(plainText(html), QString::fromUtf8(c.text)) << c.html;
        // No extra hrefs are passed here. Joining with "|" lets one string compare the whole list,
        // and the string is empty when the list is.
        EXPECT_EQ(extractImageReferences(html, {}).join(QLatin1Char('|')), QString::fromUtf8(c.references)) << c.html;
    }
}

// Descriptions read from UTF-8 one after another (ASCII as bytes, anything
// else through QString) give what the text rules give for the trimmed
// description, whatever the description before left in the buffers.
TEST(KmlReader, DescriptionReaderGivesWhatTheTextRulesGive)
{
    QString many; // more references than a look along the list is used for
    // The twenty img tags are numbered i % 18, so p0.jpg and p1.jpg come back as the 19th and 20th
    // tags.
    for (int i = 0; i < 20; ++i)
        many += QStringLiteral("<img src=\"p%1.jpg\">").arg(i % 18);
    // Each row is raw UTF-8 and the extra hrefs passed beside it. The rows cover blanks and
    // control bytes, tags that never close, double escapes, scripts and styles, quoting faults,
    // percent escapes, duplicate references, non-ASCII blanks, invalid bytes and four-byte
    // characters.
    const struct
    {
        QByteArray utf8;
        QStringList hrefs;
    } cases[] = {
        {"Asset Type: Valve<br/>Note: inspected<br/><img src=\"files/IMG_00001.jpg\" width=\"200\"/> Photos: "
         "IMG_00001.jpg",
         {}},
        {"", {}},
        {" \t\r\n\v\f ", {}},
        {" \x1c x \x1f\v", {}},
        {"\n  <p>One</P><BR >two<br/>three &nbsp;&amp;lt;x&gt;  \n", {}},
        {"a < b <br> c", {}},
        {"a<x <br> y>b", {}},
        {"a <b c<br>d<br  / >e<br/ >f", {}},
        {"<<<>>> <", {}},
        {"&amp;amp;lt; &amp;nbsp; &amp;gt; &nbsp;&nbsp;x&nbsp; &lt;b&gt; &amp", {}},
        {"a<script>x <img src='s.jpg'></script>b<STYLE >y</style >c<script>z", {}},
        {"a<scripts>kept</scripts>b<script/>never closed", {}},
        {"<![CDATA[x.jpg]]> <!-- y.png -->", {}},
        {"<img SRC = 'x.PNG'> <a href=\"b.gif\">", {}},
        {"src=\" \" then bare.jpg", {}},
        {"src=\"a.jpg' then b.jpg", {}},
        {"src=\"never closed.jpg", {}},
        {"srcset=\"s.jpg\" hrefs='h.bmp' <img src=x.jpg>", {}},
        {"<img src=\"file:///C:/x/y%20z.jpg\"><img src=\"a&amp;b.jpg\"><img src=\"dir\\\\sub\\c.jpeg\">", {}},
        {"<img src=\"100%.jpg\"><img src=\"%E2%82%AC.jpg\"><img src=\"%C3.jpg\">", {}},
        {"<img src=\" a.jpg \"><img src=\"a.jpg\"><img src=\"A.jpg\"><img src=\"notes.txt\">", {}},
        {"see x.JPG and y.Jpeg, a.b.jpg.png.txt .jpg IMG_1.jpg(2).jpg 100%.png", {}},
        {many.toUtf8(), {}},
        {"<img src=\"a.jpg\">", {QStringLiteral(" a.jpg "), QStringLiteral("b.jpg"), QStringLiteral("c.txt"),
                                  QString::fromUtf8("\u0444\u043e\u0442\u043e.jpg"), QStringLiteral("b.jpg")}},
        {"no reference here", {QStringLiteral("file://D:\\h.png")}},
        {"caf\xC3\xA9 <br> x.jpg", {}},
        {"\xC2\xA0 a non-breaking space each side \xC2\xA0", {}},
        {"\xE2\x80\x83 an em space \xE2\x80\x83", {}},
        {"a<\xC5\xBF" "cript>x</script>b <img \xC5\xBF" "rc=\"l.jpg\">", {}},
        {"\xFF\xFE x.jpg \xED\xA0\x80 y.jpg", {}},
        {"\xF0\x9F\x98\x80.jpg <img src=\"\xC3\xBC" "ber.jpg\">", {}},
        {"short", {}},
    };
    // The same descriptions again with every offset of their tags, letters
    // and quotes within sixteen bytes, as ASCII runs are scanned in blocks.
    std::vector<std::pair<QByteArray, QStringList>> all;
    for (const auto &c : cases)
        all.emplace_back(c.utf8, c.hrefs);
    // Each case gets sixteen more copies with 1 to 16 'x' bytes in front and as many '>' bytes
    // behind, so every byte of it falls at every offset of a 16-byte block. With 32 cases that
    // makes 544 reads.
    for (const auto &c : cases) {
        for (int shift = 1; shift <= 16; ++shift)
            all.emplace_back(QByteArray(shift, 'x') + c.utf8 + QByteArray(shift, '>'), c.hrefs);
    }
    // One reader serves all 544 inputs, so nothing that a longer or wider description leaves
    // behind may show up in the next result.
    DescriptionReader reader;
    for (const auto &c : all) {
        SCOPED_TRACE(c.first.toStdString());
        reader.read(c.first, c.second);
        // The reference comes from QString: fromUtf8 replaces invalid sequences such as \xFF with
        // U+FFFD, and trimmed drops blanks at both ends. The reader must give that same repaired,
        // trimmed text.
        const QString html = QString::fromUtf8(c.first).trimmed();
        EXPECT_EQ(reader.html().toString(), html);
        EXPECT_EQ(reader.text().toString(), plainText(html));
        // The references are copied into a QStringList before the next read.
        const std::span<const QString> references = reader.references();
        EXPECT_EQ(QStringList(references.begin(), references.end()), extractImageReferences(html, c.second));
    }
}

// Coordinates read as bytes give what the same text gives in UTF-16, to the
// bit (a negative zero too).
TEST(KmlReader, CoordinatesReadAsBytesGiveWhatUtf16Gives)
{
    const char *const texts[] = {
        "28.047300,-26.204100,0", " \n 28.1 , -26.2 \t", "28.1,-26.2 29,-27", "+28.1,-26.2", "2.81e1,-26.2",
        "028.1,-26.2", "28.,-26.", ".5,.5", "-0,-0", "-0.0,0.0", "NaN,1", "1,inf", "1e999,1", "181,0", "0,91",
        "180,-90", "", ",", "1,", ",1", "1 2", "1,2,3,4", "0x10,1", "1_000,2", "1,2extra", "\v1,\f2\r",
        "28.123456789012345678901234567890123456789,1", "1.00000000000000000000000000000000000000001,2",
        "-,1", "1.-2,3", "--1,2", "1..2,3",
    };
    // Each text is parsed once as Latin-1 bytes and once as UTF-16. Both must agree on whether it
    // parses, and bit_cast compares the doubles bit for bit, so -0 and +0 count as different.
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        const std::optional<Coordinates> bytes = parseCoordinates(QLatin1StringView(text));
        const std::optional<Coordinates> utf16 = parseCoordinates(QString::fromLatin1(text));
        ASSERT_EQ(bytes.has_value(), utf16.has_value());
        if (bytes) {
            EXPECT_EQ(std::bit_cast<quint64>(bytes->latitude), std::bit_cast<quint64>(utf16->latitude));
            EXPECT_EQ(std::bit_cast<quint64>(bytes->longitude), std::bit_cast<quint64>(utf16->longitude));
        }
    }
}

// A UTF-8 source hands on bytes as they stand only where Qt's decoder would
// find nothing wrong with them: the check agrees with it on every form of a
// character, valid or not, whole or cut off, and on random bytes.
TEST(KmlReader, WholeUtf8PrefixAgreesWithQtsDecoder)
{
    // The checks below rely on Qt's decoder flagging invalid sequences but not a character that is
    // cut off at the very end.
    auto qtFindsError = [](const QByteArray &bytes) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(bytes); // decoded only once it is made a text
        return decoder.hasError();
    };
    auto check = [&](const QByteArray &bytes) {
        // whole is taken as the length of the prefix of complete characters; a negative value
        // rejects the bytes.
        const qsizetype whole = wholeUtf8Prefix(bytes);
        if (whole < 0) {
            // Wrong now, or once anything follows what is cut off.
            EXPECT_TRUE(qtFindsError(bytes + 'x')) << bytes.toHex().constData();
            return;
        }
        ASSERT_LE(whole, bytes.size());
        // Only a cut-off last character may be left over, and that is at most three bytes of a
        // four-byte one.
        EXPECT_LT(bytes.size() - whole, 4) << bytes.toHex().constData();
        EXPECT_FALSE(qtFindsError(bytes.left(whole))) << bytes.toHex().constData();
        // Neither the prefix nor the full bytes may hold an error that Qt sees, so any left-over
        // bytes must be the start of a character.
        EXPECT_FALSE(qtFindsError(bytes)) << bytes.toHex().constData();
        // What is cut off can still become a character.
        if (whole < bytes.size()) {
            QByteArray completed = bytes;
            const auto lead = uchar(bytes.at(whole));
            // The first left-over byte gives the length: 0xF0 and up means four bytes, 0xE0 and up
            // three, anything else two.
            const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            while (completed.size() < whole + length)
                completed += char(lead == 0xF4 ? 0x8F : lead == 0xED ? 0x9F : 0xBF);
            EXPECT_FALSE(qtFindsError(completed)) << bytes.toHex().constData();
        }
    };
    const char *const forms[] = {
        "plain ASCII text", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
        "\xEF\xBF\xBE \xEF\xBF\xBF \xEF\xB7\x90", "\xEF\xBB\xBF at the start",
        "cut \xC3", "cut \xE2\x82", "cut \xF0\x9F\x98", "cut \xF4",
        "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",
        "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80",
        "\xFE", "\xFF", "\xC3x", "\xE2\x82x", "\xE0\x80", "\xF0\x80", "\xED\xA0", "\xF4\x90",
        "twelve bytes\xC3\xA9 and more", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 \xC3",
    };
    for (const char *form : forms) {
        const QByteArray bytes(form);
        check(bytes);
        check("0123456789abcdef" + bytes); // after a run of ASCII read eight at a time
    }
    // A NUL byte is one valid character; the two-argument constructor keeps it in the array.
    check(QByteArray("\0a", 2));
    // The fixed seed makes the 20000 random inputs the same on every run.
    QRandomGenerator random(49);
    for (int i = 0; i < 20000; ++i) {
        QByteArray bytes;
        // The upper bound of bounded is excluded, so each input has 1 to 11 bytes.
        const int size = random.bounded(1, 12);
        for (int k = 0; k < size; ++k) {
            // Mostly bytes that take part in multi-byte characters.
            const int kind = random.bounded(4);
            // Kind 0 gives printable ASCII and kind 1 a continuation byte from 0x80 to 0xBF. Kinds
            // 2 and 3 give a byte from 0xC0 up, so half of all bytes are lead bytes or bytes that
            // UTF-8 never uses.
            bytes += char(kind == 0 ? random.bounded(0x20, 0x80) : kind == 1 ? random.bounded(0x80, 0xC0)
                                                                               : random.bounded(0xC0, 0x100));
        }
        check(bytes);
    }
}

// The result counts links by the way they matched, and the matched ones,
// as the links themselves tell it, every way of matching among them.
TEST(KmlReader, MatchCountsAgreeWithTheLinks)
{
    // Two entries share the base name IMG_2.jpg in different folders, and img_0003.jpg differs
    // from the reference IMG-0003.JPG only in case and separator.
    const KmlAnalysisInput in =
        kmzInput({QStringLiteral("files/IMG_1.jpg"), QStringLiteral("a/IMG_2.jpg"), QStringLiteral("b/IMG_2.jpg"),
                  QStringLiteral("files/img_0003.jpg"), QStringLiteral("other/IMG_4.jpg")});
    QString body;
    // Seven references go into seven placemarks, with files/IMG_1.jpg twice. The checks at the end
    // demand that each of the five methods, No match included, shows up at least once among them.
    const char *const references[] = {"files/IMG_1.jpg", "IMG_2.jpg", "D:\\Survey\\IMG_4.jpg", "IMG-0003.JPG",
                                      "none.jpg", "files/IMG_1.jpg", "IMG_4.jpeg"};
    for (const char *reference : references)
        body += placemark(QStringLiteral("P"), QStringLiteral("<description>&lt;img src=\"%1\"&gt;</description>")
                                                   .arg(QString::fromUtf8(reference)));
    // The root here declares no namespace, yet its Placemark elements are still read, one link per
    // reference.
    const ImportResult r = analyseKmlText(in, QStringLiteral("<kml><Document>") + body + QStringLiteral("</Document></kml>"));
    ASSERT_EQ(r.photoLinks().size(), qsizetype(std::size(references)));
    // byMethod counts the links of each method; value gives 0 for a method that no link has.
    QHash<QString, int> byMethod;
    int matched = 0;
    for (const ImportPhotoLink &link : r.photoLinks()) {
        ++byMethod[link.method()];
        matched += link.matched() ? 1 : 0;
    }
    EXPECT_EQ(r.exactPathMatches(), byMethod.value(QStringLiteral("Exact path")));
    EXPECT_EQ(r.pathFallbackMatches(), byMethod.value(QStringLiteral("Path fallback")));
    EXPECT_EQ(r.filenameMatches(), byMethod.value(QStringLiteral("Filename")));
    EXPECT_EQ(r.fuzzyMatches(), byMethod.value(QStringLiteral("Fuzzy filename")));
    // The links that are not "No match" must be exactly the ones that report matched().
    EXPECT_EQ(matched, int(std::size(references)) - byMethod.value(QStringLiteral("No match")));
    // Exactly one reference is expected to match no image in any way.
    EXPECT_EQ(r.missingReferenceCount(), 1);
    for (const char *method : {"Exact path", "Path fallback", "Filename", "Fuzzy filename", "No match"})
        EXPECT_GT(byMethod.value(QString::fromUtf8(method)), 0) << method;
}

// Long crafted descriptions: every scan is one pass, so four times the text
// costs about four times as much instead of sixteen.
TEST(KmlReader, LongCraftedDescriptionsStayLinear)
{
    // 400000 copies of "a." make 800000 characters that look like a name but never reach an image
    // ending. One "x.jpg" after them must give exactly one reference.
    const QString dots = QStringLiteral("a.").repeated(400000); // bare-name characters, no extension
    EXPECT_TRUE(extractImageReferences(dots, {}).isEmpty());
    EXPECT_EQ(extractImageReferences(dots + QStringLiteral("x.jpg"), {}).size(), 1);
    // A thousand "<" that open nothing all stay in the text.
    EXPECT_EQ(plainText(QStringLiteral("<").repeated(1000)).size(), 1000); // tags that never close
    EXPECT_FALSE(plainText(QStringLiteral("<br      ").repeated(1000)).isEmpty());

    // The lambdas throw their results away, so only the time of each scan is measured.
    const auto references = [](const QString &text) { extractImageReferences(text, {}); };
    const auto text = [](const QString &html) { plainText(html); };
    const struct {
        const char *what;
        std::function<void(int)> scan;
    } scans[] = {
        {"bare-name characters, no extension", ostrel::test::onRepeatedText(QStringLiteral("a."), QStringLiteral("x.jpg"), references)},
        {"attributes without a value", ostrel::test::onRepeatedText(QStringLiteral("src = "), {}, references)},
        {"tags that never close", ostrel::test::onRepeatedText(QStringLiteral("<"), {}, text)},
        {"break tags that never end", ostrel::test::onRepeatedText(QStringLiteral("<br      "), {}, text)},
        {"tags and entities", ostrel::test::onRepeatedText(QStringLiteral("<p>&amp;lt;x&gt;</p><br/>  "), {}, text)},
    };
    // Each scan's growth must stay below kLinearGrowthLimit, and the failure message names the
    // shape of input that broke it.
    for (const auto &s : scans)
        EXPECT_LT(ostrel::test::growthRatio(s.scan, 20000), ostrel::test::kLinearGrowthLimit) << s.what;
}

TEST(KmlReader, ScriptsAndStylesAreNoDescriptionText)
{
    // Script and style contents drop out of the text. A script that never closes takes everything
    // after it, even when its tag ends in "/>". "scripts" is another element, and its content
    // stays.
    const struct
    {
        const char *html;
        const char *text;
    } cases[] = {
        {"Valve<br>ok<script>function f(){return 1<2;}</script>", "Valve ok"},
        {"<STYLE type=\"text/css\">td{color:red}</STYLE><p>Pump</p>", "Pump"},
        {"a<script src=\"x.js\"/>b", "a"},                     // never closed: all of it goes
        {"a<scripts>kept</scripts>b", "a kept b"},               // another element
        {"a<script>x</script>b<style>y</style>c<script>z", "a b c"},
        {"Describe <i>the</i> script here", "Describe the script here"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plainText(QString::fromUtf8(c.html)), QString::fromUtf8(c.text)) << c.html;

    // Inside the CDATA, a script holds the string '<b>', which must not be taken for a tag.
    const ImportResult r = analyse(placemark(
        QStringLiteral("P"), QStringLiteral("<description><![CDATA[<b>Site</b><script>var a = '<b>';</script>]]>"
                                            "</description>")));
    ASSERT_EQ(r.pinCount(), 1);
    EXPECT_EQ(r.pins().at(0).descriptionText(), "Site");
    // The HTML form keeps the script as written; only the text form drops it.
    EXPECT_TRUE(r.pins().at(0).descriptionHtml().contains("<script>"));
}

TEST(KmlReader, DeepFolderNestsAreCappedAndStayLinear)
{
    // nest writes depth Folders named F0 upward around one placemark, then closes all of them.
    auto nest = [](int depth) {
        QString body;
        body.reserve(depth * 40);
        for (int i = 0; i < depth; ++i)
            body += QStringLiteral("<Folder><name>F%1</name>").arg(i);
        body += placemark(QStringLiteral("Deep"), QStringLiteral("<Point><coordinates>1,2</coordinates></Point>"));
        for (int i = 0; i < depth; ++i)
            body += QStringLiteral("</Folder>");
        return body;
    };
    // At exactly the cap, the folder path names every level joined by " / ", so it holds one
    // separator fewer than the depth, and each Folder counts once.
    const ImportResult r = analyse(nest(kMaxKmlFolderDepth));
    ASSERT_EQ(r.pinCount(), 1);
    const QString path = r.pins().at(0).folderPath();
    EXPECT_TRUE(path.startsWith("F0 / F1 / F2 / "));
    EXPECT_TRUE(path.endsWith(QStringLiteral(" / F%1").arg(kMaxKmlFolderDepth - 1)));
    EXPECT_EQ(path.count(QStringLiteral(" / ")), kMaxKmlFolderDepth - 1);
    EXPECT_EQ(r.folderCount(), kMaxKmlFolderDepth);

    // One level more is not reported in the result. Instead analyse throws an Error whose message
    // names the cap, and reaching the next line means nothing was thrown.
    try {
        analyse(nest(kMaxKmlFolderDepth + 1));
        ADD_FAILURE() << "a nest deeper than the cap was read";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("The map data nests folders more than %1 levels deep.").arg(kMaxKmlFolderDepth));
    }

    // Sibling folders do not add up to depth.
    QString wide;
    // kMaxKmlFolderDepth + 10 sibling folders, each closed before the next one opens, only ever
    // reach depth one and read fine.
    for (int i = 0; i < kMaxKmlFolderDepth + 10; ++i)
        wide += QStringLiteral("<Folder><name>W</name></Folder>");
    EXPECT_EQ(analyse(wide + placemark(QStringLiteral("P"), QString())).pinCount(), 1);
}

// Placemarks are matched on several threads; a reference that only the end
// of an image path matches reaches an index built on first use, which every
// thread then wants at once. Each must come out as when matched alone.
TEST(KmlReader, ReferencesMatchedOnManyThreadsAtOnce)
{
    KmlAnalysisInput in;
    // A KMZ source whose file and primary KML are both named doc.kml.
    in.sourceType = QStringLiteral("KMZ");
    in.fileName = in.primaryKmlName = QStringLiteral("doc.kml");
    constexpr int images = 6000;
    // Each base name twice, so no name index settles it.
    for (const char *folder : {"a", "b"}) {
        for (int i = 0; i < images; ++i) {
            // Entries a/deep/IMG_i.jpg and b/deep/IMG_i.jpg for i below 6000; the normalised list
            // holds the same paths with img in lower case, in the same order.
            in.imageEntryNames << QStringLiteral("%1/deep/IMG_%2.jpg").arg(QLatin1String(folder)).arg(i);
            in.normalizedImagePaths << QStringLiteral("%1/deep/img_%2.jpg").arg(QLatin1String(folder)).arg(i);
        }
    }
    // 12288 placemarks, which is six slices of 2048.
    constexpr int placemarks = 6 * 2048; // several slices
    QString body;
    // Placemark i points at "ep/img_(i % 6000).jpg". "ep" is only the end of "deep", so neither
    // the whole path nor the base name alone settles the match, and placemarks from 6000 on reuse
    // the same images.
    for (int i = 0; i < placemarks; ++i)
        body += QStringLiteral("<Placemark><name>P%1</name><description>&lt;img src=\"ep/img_%2.jpg\"&gt;"
                               "</description></Placemark>")
                    .arg(i)
                    .arg(i % images);
    const ImportResult r = analyseKmlText(in, QStringLiteral("<kml><Document>") + body
                                                  + QStringLiteral("</Document></kml>"));
    ASSERT_EQ(r.pinCount(), placemarks);
    EXPECT_EQ(r.missingReferenceCount(), 0);
    ASSERT_EQ(r.photoLinks().size(), placemarks);
    for (int i = 0; i < placemarks; ++i) {
        const ImportPhotoLink &link = r.photoLinks().at(i);
        ASSERT_TRUE(link.matched()) << i;
        // Entries in both folders fit, and the a entry, listed first, is expected. The matched
        // path is the entry name as listed, with IMG in capitals.
        ASSERT_EQ(link.matchedPath(), QStringLiteral("a/deep/IMG_%1.jpg").arg(i % images)) << i;
    }
}

// Placemarks are read in slices of 2048 whose texts share buffers: the
// placemarks at the edges of slices keep exactly their own texts, whatever
// their neighbours hold.
TEST(KmlReader, PlacemarksAtSliceEdgesKeepTheirOwnTexts)
{
    // 4099 placemarks, which span two full slices and three more.
    constexpr int placemarks = 2 * 2048 + 3;
    const QString wide = QString::fromUtf8("Caf\u00e9 \u20ac \U0001F600");
    const QString longText = QString(100000, QChar(0x4E2D));
    struct Expected
    {
        QString name, html, coordinates, reference, field;
    };
    std::vector<Expected> expected(placemarks);
    QString body = QStringLiteral("<Folder><name>Site</name>");
    for (int i = 0; i < placemarks; ++i) {
        // Edge pins have an index mod 2048 of 0, 1 or 2047: here 0, 1, 2047, 2048, 2049, 4095,
        // 4096 and 4097.
        const bool edge = i % 2048 <= 1 || i % 2048 == 2047;
        Expected &e = expected[std::size_t(i)];
        // Edge pins get non-ASCII text (é, €, an emoji) in their name, description and field, so
        // wide and narrow texts sit side by side in one slice.
        e.name = QStringLiteral("P%1").arg(i) + (edge ? wide : QString());
        e.coordinates = QStringLiteral("%1,-26.5,0").arg(28 + i % 7);
        e.reference = QStringLiteral("img_%1.jpg").arg(i);
        e.html = QStringLiteral("<img src=\"%1\"> ").arg(e.reference);
        QString inner;
        // Pins 2047 and 2048, the last of the first slice and the first of the second, each carry
        // 100000 CJK characters.
        if (i == 2047 || i == 2048)
            e.html += longText; // a long wide text on either side of an edge
        else if (i == 4095) { // no description
            // Pin 4095 writes no description element, so it has no reference and no link.
            e.html.clear();
            e.reference.clear();
        } else if (edge)
            e.html += wide;
        if (!e.html.isEmpty())
            inner += QStringLiteral("<description><![CDATA[  %1\n]]></description>").arg(e.html.trimmed() + " ");
        e.html = e.html.trimmed();
        // Blank coordinates first: the first that are not blank count.
        inner += QStringLiteral("<MultiGeometry><Point><coordinates> \n </coordinates></Point>"
                                "<Point><coordinates>\n%1 </coordinates></Point></MultiGeometry>")
                     .arg(e.coordinates);
        // Only edge pins get the "zone" field.
        if (edge) {
            e.field = wide + QString::number(i);
            inner += QStringLiteral("<ExtendedData><Data name=\"zone\"><value>%1</value></Data></ExtendedData>")
                         .arg(e.field);
        }
        body += placemark(e.name, inner);
    }
    body += QStringLiteral("</Folder>");
    const ImportResult r = analyse(body);
    ASSERT_EQ(r.pinCount(), placemarks);
    qsizetype link = 0;
    for (int i = 0; i < placemarks; ++i) {
        const Expected &e = expected[std::size_t(i)];
        const ImportPinPreview &pin = r.pins().at(i);
        ASSERT_EQ(pin.name(), e.name) << i;
        ASSERT_EQ(pin.descriptionHtml(), e.html) << i;
        ASSERT_EQ(pin.descriptionText(), plainText(e.html)) << i;
        ASSERT_EQ(pin.rawCoordinates(), e.coordinates) << i;
        ASSERT_EQ(pin.folderPath(), "Site") << i;
        ASSERT_EQ(pin.sourcePath(), "test.kml") << i;
        // For a pin without the field, sourceField gives an empty string, which matches e.field
        // left empty.
        ASSERT_EQ(pin.sourceField(QStringLiteral("zone")), e.field) << i;
        ASSERT_EQ(pin.photoReferences(), e.reference.isEmpty() ? QStringList() : QStringList{e.reference}) << i;
        if (e.reference.isEmpty())
            continue;
        // Links exist only for pins that have a reference, and they come in pin order, so a
        // separate counter walks them.
        const ImportPhotoLink &l = r.photoLinks().at(link++);
        ASSERT_EQ(l.pinName(), e.name) << i;
        ASSERT_EQ(l.reference(), e.reference) << i;
        // analyse passes no image entries, so no link can match.
        ASSERT_FALSE(l.matched()) << i;
    }
    EXPECT_EQ(link, r.photoLinks().size());
}

// Pins that share a name form one duplicate group however many they are and
// wherever they stand among many unique names; names differing in case or
// only in spaces around them are as the reader keeps them.
TEST(KmlReader, DuplicateNameGroupsAmongManyNames)
{
    const struct
    {
        const char *what;
        QStringList repeated; // placed among the unique names, in this order
        int groups;
    } cases[] = {
        {"no repeats", {}, 0},
        {"one name three times", {"A", "A", "A"}, 1},
        {"case differs", {"A", "a"}, 0},
        {"trimmed alike", {" B", "B "}, 1},
        {"two groups and a loner", {"A", "C", "A", "C", "D"}, 2},
        {"a non-Latin name twice", {QString::fromUtf8("\u4E2D"), QString::fromUtf8("\u4E2D")}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString body;
        // 3000 unique names, U0 to U2999.
        constexpr int unique = 3000;
        for (int i = 0; i < unique; ++i) {
            body += placemark(QStringLiteral("U%1").arg(i), QString());
            // The repeated names go in after U0, U700, U1400, U2100 and U2800, one at each, so up
            // to five are spread through the list.
            if (i % 700 == 0 && i / 700 < c.repeated.size())
                body += placemark(c.repeated.at(i / 700), QString());
        }
        // (3000 + 699) / 700 is 5, the number of inline slots, so any repeated names past the
        // fifth are appended at the end.
        for (qsizetype k = (unique + 699) / 700; k < c.repeated.size(); ++k)
            body += placemark(c.repeated.at(k), QString());
        const ImportResult r = analyse(body);
        // " B" and "B " trim to one name and form one group, while "A" and "a" stay apart.
        ASSERT_EQ(r.pinCount(), unique + c.repeated.size());
        EXPECT_EQ(r.duplicatePinNameGroups(), c.groups);
    }
}

// Coordinates are read without Qt's locale machinery where they are plain
// decimals: every form gives the very bits QString::toDouble gives, and the
// forms only Qt reads still read.
TEST(KmlReader, NumbersReadAsQtReadsThem)
{
    // The fixed texts mix plain decimals with forms that only some readers take: a plus sign,
    // outer blanks, exponents, a bare sign, two dots, Arabic-Indic digits, hexadecimal and very
    // long digit runs.
    QStringList texts = {"0", "-0", "28.047300", "-26.2041", "179.99999999999999999", "0.1", "1.7976931348623157",
                         "00.5", "+1.5", " 2.5 ", "1e3", ".5", "5.", "-", "1.2.3", "١٢", "12a", "0x10",
                         "123456789012345678901234567890.123456789", "-0.000000000000000000000000000000001"};
    QRandomGenerator random(49);
    // 20000 random decimals, each an optional minus, a whole part from 0 to 180 and 1 to 18
    // fraction digits, such as "-127.0409".
    for (int i = 0; i < 20000; ++i) {
        const int digits = int(random.bounded(1, 19));
        QString text = (random.bounded(2) ? QStringLiteral("-") : QString()) + QString::number(random.bounded(181));
        text += QLatin1Char('.');
        for (int d = 0; d < digits; ++d)
            text += QChar(u'0' + char16_t(random.bounded(10)));
        texts << text;
    }
    for (const QString &text : std::as_const(texts)) {
        bool ok = false;
        // Qt reads the trimmed text while parseFiniteDouble gets it untrimmed. parseFiniteDouble
        // must succeed exactly when Qt does and the result is finite.
        const double qt = text.trimmed().toDouble(&ok);
        const std::optional<double> ours = parseFiniteDouble(text);
        ASSERT_EQ(ours.has_value(), ok && std::isfinite(qt)) << qPrintable(text);
        if (ours) {
            ASSERT_EQ(std::bit_cast<quint64>(*ours), std::bit_cast<quint64>(qt)) << qPrintable(text);
        }
        // The text is written as both numbers of a pair, so it must also be a valid position.
        // "127.5,127.5" reads as numbers but fails as a position, which isValidPosition(v, v)
        // decides.
        const auto pair = parseCoordinates(text + QStringLiteral(",") + text);
        ASSERT_EQ(pair.has_value(), ours && isValidPosition(*ours, *ours)) << qPrintable(text);
        if (pair) {
            ASSERT_EQ(std::bit_cast<quint64>(pair->latitude), std::bit_cast<quint64>(*ours)) << qPrintable(text);
        }
    }
}

// Image and map file names are told by their endings as their lower-cased
// form tells them, also where characters outside ASCII stand near the end.
TEST(KmlReader, NamesToldByTheirLowerCasedEndings)
{
    // The names mix letter cases, double endings, a bare ".jpg", an empty name and letters beyond
    // ASCII near the end. Each one is judged against endsWith checks on its lower-cased form.
    const QStringList names = {"a.jpg", "A.JPG", "b.JpEg", "c.png.txt", "d.webp", "e.GIF", "f.bmp", ".jpg", "jpg",
                               "g.jpgx", "h.KMZ", "i.GeoJSON", "j.json", "k.zip", "l.kmL", "m.\u212Aml",
                               "n.\u0130mg", "o.j\u0130pg", "p\u00e9.jpg", "q.jp\u0261", "r.k\u212Az", ""};
    for (const QString &name : names) {
        const QString lower = name.toLower();
        auto endsWithAny = [&](std::initializer_list<const char *> endings) {
            return std::any_of(endings.begin(), endings.end(), [&](const char *e) { return lower.endsWith(QLatin1String(e)); });
        };
        EXPECT_EQ(isImageName(name), endsWithAny({".jpg", ".jpeg", ".png", ".webp", ".gif", ".bmp"})) << qPrintable(name);
        EXPECT_EQ(isImportableName(name), endsWithAny({".kmz", ".kml", ".zip", ".json", ".geojson"})) << qPrintable(name);
    }
}

// What the links share (each image's pin names, its best match, the orphans,
// the missing references and the counts) is gathered apart from the links
// and on several threads: it must be what one plain pass over the links in
// document order gives. Names repeat, and differ only in case or accents;
// images are reached in every way of matching, one by more than sixteen pins
// and by pins of one name after its sixteenth; two entries share a
// normalised path.
TEST(KmlReader, WhatTheLinksShareIsWhatAPassOverThemGives)
{
    // Forty entries, files/IMG_0000.jpg to IMG_0039.jpg, then FILES/img_0001.JPG, which differs
    // from files/IMG_0001.jpg only in case, then an accented name, a deeper copy of IMG_0002, an
    // unreferenced PNG and a hyphenated JPEG: 45 entries in all.
    const QStringList images = [] {
        QStringList names;
        for (int i = 0; i < 40; ++i)
            names << QStringLiteral("files/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        names << QStringLiteral("FILES/img_0001.JPG") << QString::fromUtf8("Fotos/\u00c7a \u00e9t\u00e9.JPG")
              << QStringLiteral("old/files/IMG_0002.jpg") << QStringLiteral("orphan/lone.png")
              << QStringLiteral("files/IMG-0999.jpeg");
        return names;
    }();
    // Eleven ways of writing a reference to image %1: the listed path, other case, a "./" prefix,
    // padding, the base name, a Windows path, another ending, a hyphen, the end of the name, an
    // encoded slash and a name found nowhere. arg fills only %1, the lowest placeholder, so "%2F"
    // stays as it is.
    const char *const forms[] = {
        "files/IMG_%1.jpg", "FILES/img_%1.JPG", "./files/IMG_%1.jpg", " files/IMG_%1.jpg ", "IMG_%1.jpg",
        "C:\\Survey\\IMG_%1.jpg", "IMG_%1.jpeg", "IMG-%1.JPG", "G_%1.jpg", "files%2FIMG_%1.jpg",
        "missing_%1.jpg",
    };
    // The shared pin names differ only in case or accents.
    const QStringList names = {QStringLiteral("Valve"), QStringLiteral("valve"), QString::fromUtf8("\u00dcber"),
                               QStringLiteral("V\u00e1lve")};
    const struct
    {
        const char *what;
        int pins;
    } cases[] = {{"a few pins", 300}, {"more pins than one table part takes", 12000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Seeding inside the loop starts each case from the same random sequence.
        QRandomGenerator random(49);
        QString body;
        QStringList pinNames;
        for (int i = 0; i < c.pins; ++i) {
            // Pin 40 onwards, each tenth pin names image 7: more than sixteen
            // pins, some of one name.
            const QString name = i % 3 == 0 ? names.at(random.bounded(int(names.size())))
                                            : QStringLiteral("P%1").arg(random.bounded(c.pins / 2));
            // Every third pin takes one of the four shared names, and the rest take "P" with a
            // number below half the pin count, so plain names repeat too.
            pinNames << name;
            QString description;
            const int references = int(random.bounded(4));
            for (int k = 0; k < references; ++k) {
                // Image numbers from 0 to 41 are drawn, while the listed IMG_ entries stop at 39.
                const int image = i >= 40 && i % 10 == 0 ? 7 : int(random.bounded(42));
                const QString form = QString::fromUtf8(forms[random.bounded(int(std::size(forms)))]);
                // arg with width 4 and fill '0' writes 7 as "0007", so "IMG_%1.jpg" becomes
                // "IMG_0007.jpg".
                description += QStringLiteral("<img src=\"%1\"> ").arg(form.arg(image, 4, 10, QLatin1Char('0')));
            }
            // The name is escaped for the XML, and the img tags travel inside CDATA.
            body += placemark(name.toHtmlEscaped(), QStringLiteral("<description><![CDATA[%1]]></description>"
                                                                   "<Point><coordinates>28,-26</coordinates></Point>")
                                                        .arg(description));
        }
        KmlAnalysisInput in = kmzInput(images);
        for (const QString &image : images) {
            ImportMediaPreview::Data m;
            // Media indices are 1-based positions in archiveMedia.
            m.index = int(in.archiveMedia.size()) + 1;
            m.fileName = baseName(image);
            m.path = image;
            m.mediaType = QStringLiteral("Image");
            in.archiveMedia << ImportMediaPreview(m);
            // After the third image a PDF goes in at index 4, so the next image gets index 5, and
            // model.dae closes the list as an "Other" entry.
            if (in.archiveMedia.size() == 3) {
                m.index = 4;
                m.path = m.fileName = QStringLiteral("notes.pdf");
                m.mediaType = QStringLiteral("Document");
                in.archiveMedia << ImportMediaPreview(m);
            }
        }
        ImportMediaPreview::Data other;
        other.index = int(in.archiveMedia.size()) + 1;
        other.path = other.fileName = QStringLiteral("model.dae");
        other.mediaType = QStringLiteral("Other");
        in.archiveMedia << ImportMediaPreview(other);
        const ImportResult r = analyseKmlText(in, QStringLiteral("<kml><Document>") + body
                                                      + QStringLiteral("</Document></kml>"));
        ASSERT_EQ(r.pinCount(), c.pins);

        // The links, one for each reference of each pin in order, each as
        // the matcher alone gives it.
        const PhotoMatcher matcher(in.normalizedImagePaths, in.imageEntryNames);
        QHash<QString, int> byMethod;
        QStringList missing;
        qsizetype at = 0;
        for (const ImportPinPreview &pin : r.pins()) {
            // pin.index() is 1-based, so pinNames.at(index - 1) is the name the pin was written
            // with.
            ASSERT_EQ(pin.name(), pinNames.at(pin.index() - 1));
            for (const QString &reference : pin.photoReferences()) {
                ASSERT_LT(at, r.photoLinks().size());
                const ImportPhotoLink &link = r.photoLinks().at(at++);
                // Link indices are 1-based and run without gaps, in pin order and then reference
                // order.
                ASSERT_EQ(link.index(), at);
                ASSERT_EQ(link.pinName(), pin.name());
                ASSERT_EQ(link.reference(), reference);
                const auto candidate = matcher.match(reference);
                ASSERT_EQ(link.matched(), candidate.has_value()) << reference.toStdString();
                ++byMethod[link.method()];
                if (!candidate) {
                    ASSERT_EQ(link.method(), "No match");
                    // missing keeps each unmatched reference once, in the order it is first seen,
                    // and the result lists at most the first 100 of them.
                    if (!missing.contains(reference))
                        missing << reference;
                    continue;
                }
                ASSERT_EQ(link.method(), candidate->method) << reference.toStdString();
                ASSERT_EQ(link.confidence(), candidate->confidence) << reference.toStdString();
                ASSERT_EQ(link.matchedPath(), candidate->displayPath) << reference.toStdString();
                ASSERT_EQ(link.matchedFileName(), baseName(candidate->displayPath));
            }
        }
        ASSERT_EQ(at, r.photoLinks().size());
        for (const char *method : {"Exact path", "Path fallback", "Filename", "Fuzzy filename", "No match"})
            EXPECT_GT(byMethod.value(QString::fromUtf8(method)), 0) << method;
        EXPECT_EQ(r.exactPathMatches(), byMethod.value(QStringLiteral("Exact path")));
        EXPECT_EQ(r.pathFallbackMatches(), byMethod.value(QStringLiteral("Path fallback")));
        EXPECT_EQ(r.filenameMatches(), byMethod.value(QStringLiteral("Filename")));
        EXPECT_EQ(r.fuzzyMatches(), byMethod.value(QStringLiteral("Fuzzy filename")));
        EXPECT_EQ(r.missingReferenceCount(), missing.size());
        EXPECT_EQ(r.missingReferences(), missing.mid(0, 100));

        // Each image entry's pins, each name once, in the order of their
        // first links, and its best match: the first of the highest confidence.
        QHash<QString, QStringList> pinsOfPath;
        // Both tables are keyed by the normalised matched path, so entries that normalise alike
        // share one slot. A later link replaces best only when its confidence is strictly higher,
        // so on a tie the earlier link stays.
        QHash<QString, const ImportPhotoLink *> bestOfPath;
        for (const ImportPhotoLink &link : r.photoLinks()) {
            if (!link.matched())
                continue;
            const QString path = normalizePath(link.matchedPath());
            QStringList &listed = pinsOfPath[path];
            if (!listed.contains(link.pinName()))
                listed << link.pinName();
            const ImportPhotoLink *&best = bestOfPath[path];
            if (!best || link.confidence() > best->confidence())
                best = &link;
        }
        // Image 7's path must gather more than sixteen distinct pin names.
        EXPECT_GT(pinsOfPath.value(normalizePath(images.at(7))).size(), 16);
        ASSERT_EQ(r.media().size(), in.archiveMedia.size());
        int documents = 0, others = 0;
        // r.media() mirrors archiveMedia entry for entry, in the same order, with the link data
        // added.
        for (qsizetype i = 0; i < r.media().size(); ++i) {
            const ImportMediaPreview &media = r.media().at(i);
            const ImportMediaPreview &source = in.archiveMedia.at(i);
            SCOPED_TRACE(source.path().toStdString());
            EXPECT_EQ(media.index(), source.index());
            EXPECT_EQ(media.path(), source.path());
            EXPECT_EQ(media.fileName(), source.fileName());
            EXPECT_EQ(media.mediaType(), source.mediaType());
            documents += media.mediaType() == QLatin1String("Document") ? 1 : 0;
            others += media.mediaType() == QLatin1String("Other") ? 1 : 0;
            const QString path = normalizePath(media.path());
            // Only images take link data, so the PDF and the model have no pin names, no method
            // and a confidence of 0.
            const ImportPhotoLink *best = media.isImage() ? bestOfPath.value(path) : nullptr;
            EXPECT_EQ(media.linkedPinNames(), media.isImage() ? pinsOfPath.value(path) : QStringList());
            EXPECT_EQ(media.linked(), best != nullptr);
            EXPECT_EQ(media.matchMethod(), best ? best->method() : QString());
            EXPECT_EQ(media.confidence(), best ? best->confidence() : 0);
        }
        EXPECT_EQ(r.documentCount(), documents);
        EXPECT_EQ(r.otherFileCount(), others);

        // Orphans, named per entry and counted per normalised path.
        QStringList orphans;
        // An entry is an orphan when no link reached its normalised path. Orphan names are listed
        // per entry, while the counts go per distinct normalised path.
        QSet<QString> orphanPaths, matchedPaths;
        for (const QString &image : images) {
            const QString path = normalizePath(image);
            if (pinsOfPath.contains(path)) {
                matchedPaths.insert(path);
            } else {
                orphans << image;
                orphanPaths.insert(path);
            }
        }
        EXPECT_FALSE(orphans.isEmpty());
        EXPECT_EQ(r.orphanImageNames(), orphans);
        EXPECT_EQ(r.orphanImageCount(), orphanPaths.size());
        EXPECT_EQ(r.matchedImageCount(), matchedPaths.size());

        // A duplicate group is a name borne by more than one pin, counted once however many pins
        // bear it.
        QHash<QString, int> bearers;
        for (const QString &name : std::as_const(pinNames))
            ++bearers[name];
        EXPECT_EQ(r.duplicatePinNameGroups(), int(std::count_if(bearers.cbegin(), bearers.cend(), [](int n) { return n > 1; })));
        EXPECT_TRUE(r.warnings().contains(QString::number(r.duplicatePinNameGroups())
                                          + QStringLiteral(" duplicate pin name group(s) found.")));
    }
}

// Names, folder names and field values are trimmed as QString::trimmed
// trims, whether the white space at their ends is ASCII or not, and keep
// what lies between as read.
TEST(KmlReader, TextsTrimmedAsQtTrimsThem)
{
    // The texts carry ASCII blanks, no-break spaces, ideographic and em spaces, line and paragraph
    // separators and U+0085 at their ends, and some of them are nothing but blanks.
    const char *const texts[] = {
        "Valve 7",
        "  \t\n Valve 7 \n",
        "\u00e9 Valve \u20ac",
        " \u00e9\u00a0",
        "\u00a0Valve\u00a0",
        " \u3000 x \u2003 ",
        "\u2028\t\u2029",
        "a\u0085",
        "\U0001F600 x",
        "   ",
        "x",
        "\u00a0",
    };
    QString body;
    for (const char *text : texts) {
        const QString escaped = QString::fromUtf8(text).toHtmlEscaped();
        // The same text serves as folder name, pin name and field value, with each placemark in
        // its own folder.
        body += QStringLiteral("<Folder><name>%1</name><Placemark><name>%1</name><ExtendedData>"
                               "<Data name=\"d\"><value>%1</value></Data></ExtendedData></Placemark></Folder>")
                    .arg(escaped);
    }
    const ImportResult r = analyse(body);
    ASSERT_EQ(r.pinCount(), int(std::size(texts)));
    for (int i = 0; i < r.pinCount(); ++i) {
        const QString trimmed = QString::fromUtf8(texts[i]).trimmed();
        const ImportPinPreview &pin = r.pins().at(i);
        // A name that trims to nothing falls back to "Unnamed pin" followed by the pin's 1-based
        // number.
        EXPECT_EQ(pin.name(), trimmed.isEmpty() ? QStringLiteral("Unnamed pin %1").arg(i + 1) : trimmed) << texts[i];
        EXPECT_EQ(pin.folderPath(), trimmed) << texts[i];
        // The field "d" stays even when its trimmed value is empty.
        EXPECT_EQ(pin.sourceFields(), (ImportPinPreview::SourceFields{{QStringLiteral("d"), trimmed}})) << texts[i];
    }
}

// Only elements named exactly as the reader's are read: names that share a
// length, a beginning or all but the case with them are other elements.
TEST(KmlReader, ElementsToldByTheirWholeNames)
{
    // Only two elements are named exactly Placemark. The others differ in case, length or ending
    // and are skipped.
    const ImportResult r = analyse(QStringLiteral(
        "<placemark><name>a</name></placemark><Placemarks><name>b</name></Placemarks>"
        "<Placemar><name>c</name></Placemar><PlacemarK><name>d</name></PlacemarK><IconStyle/>"
        "<Placemark><Name>e</Name><names>f</names><nam>g</nam><Description>h</Description>"
        "<descriptions>i</descriptions><Coordinates>1,2</Coordinates><coordinate>1,2</coordinate>"
        "<ExtendedData><data name=\"x\"><value>1</value></data><Data name=\"y\"><Value>2</Value><valu>3</valu></Data>"
        "<Data name=\"z\"><value>4</value></Data></ExtendedData></Placemark>"
        "<Folder><nane>j</nane><Placemark><name>k</name><description>l</description>"
        "<Point><coordinates>1,2</coordinates></Point></Placemark></Folder>"));
    ASSERT_EQ(r.pinCount(), 2);
    const ImportPinPreview &first = r.pins().at(0);
    // Name, names and nam are not name, so the first pin falls back to its number.
    EXPECT_EQ(first.name(), "Unnamed pin 1");
    EXPECT_FALSE(first.hasDescription());
    // Coordinates outside a Point, or spelled with other case or length, give no position.
    EXPECT_FALSE(first.hasCoordinates());
    // The lower-case data element is skipped. y has only Value and valu, neither of which is
    // value, so its field is empty, while z is read.
    EXPECT_EQ(first.sourceFields(), (ImportPinPreview::SourceFields{{"y", ""}, {"z", "4"}}));
    const ImportPinPreview &second = r.pins().at(1);
    EXPECT_EQ(second.name(), "k");
    EXPECT_EQ(second.descriptionText(), "l");
    EXPECT_TRUE(second.hasCoordinates());
    // The folder's nane is not a name, so the pin gets no folder path, yet the Folder still
    // counts.
    EXPECT_EQ(second.folderPath(), "");
    EXPECT_EQ(r.folderCount(), 1);
}

// A document whose KML elements carry a prefix bound to KML's namespace
// reads as the same document without prefixes; elements of other
// namespaces are passed over in all of them.
TEST(KmlReader, PrefixedElementsReadAsTheirKmlNames)
{
    // `p(i)`: the prefix of the i-th element written, with its colon, or none.
    auto document = [](const QString &root, const std::function<QString(int)> &p) {
        // i numbers the elements in the order e is called. An element's inner text is evaluated
        // before its own body calls e, so inner elements get lower numbers. The order among the
        // arguments of one call is unspecified in C++, which does not matter because every choice
        // of prefixes must read alike.
        int i = 0;
        auto e = [&](const QString &local) { return p(i++) + local; };
        auto el = [&](const QString &local, const QString &inner, const QString &attributes = {}) {
            const QString name = e(local);
            // The closing tag repeats the same prefixed name, which keeps the document well
            // formed.
            return QStringLiteral("<%1%2>%3</%1>").arg(name, attributes, inner);
        };
        auto pin = [&](const QString &name, const QString &style, const QString &coordinates) {
            // Each pin carries an Atom name before its KML name, and that Atom name must not be
            // taken for the pin's name.
            return el("Placemark",
                      QStringLiteral("<atom:name xmlns:atom=\"http://www.w3.org/2005/Atom\">not the name</atom:name>")
                          + el("name", name) + el("description", "<![CDATA[See <img src=\"files/a.jpg\">]]>")
                          + el("styleUrl", style)
                          + el("ExtendedData", el("Data", el("value", "7"), " name=\"pin_id\"")
                                                   + el("SchemaData", el("SimpleData", "Z", " name=\"zone\"")))
                          + el("Point", el("coordinates", coordinates)));
        };
        // V1 uses the StyleMap, V2 the Style itself and V3 no style. The x:Placemark of another
        // namespace and the gx:Placemark with an undeclared prefix must give no pins.
        const QString body =
            el("Style", el("IconStyle", el("color", "ff00ff00")), " id=\"green\"")
            + el("StyleMap", el("Pair", el("key", "normal") + el("styleUrl", "#green")), " id=\"map\"")
            + el("Folder", el("name", "Valves") + pin("V1", "#map", "28.1,-26.1,0")
                               + el("Folder", el("name", "Inner") + pin("V2", "#green", "28.2,-26.2,0")))
            + QStringLiteral("<x:Placemark xmlns:x=\"urn:other\"><x:name>ghost</x:name>"
                             "<x:Point><x:coordinates>1,2</x:coordinates></x:Point></x:Placemark>")
            + QStringLiteral("<gx:Placemark><name>undeclared prefix</name></gx:Placemark>")
            + pin("V3", "", "28.3,-26.3,0");
        // root holds the start tag with its attributes; section(' ', 0, 0) keeps only the element
        // name for the closing tag.
        return QStringLiteral("<?xml version=\"1.0\"?>\n<%1>%2</%3>").arg(root, el("Document", body), root.section(' ', 0, 0));
    };
    const QString kml22 = QStringLiteral("http://www.opengis.net/kml/2.2");
    const struct
    {
        const char *what;
        QString text;
    } cases[] = {
        {"every element prefixed", document("kml:kml xmlns:kml=\"" + kml22 + "\"", [](int) { return QStringLiteral("kml:"); })},
        {"prefixes mixed with plain names",
         document("kml xmlns=\"" + kml22 + "\" xmlns:k=\"" + kml22 + "\"",
                  [](int i) { return i % 3 == 0 ? QStringLiteral("k:") : QString(); })},
        {"every element prefixed, in a document with a document type",
         document("kml:kml xmlns:kml=\"" + kml22 + "\"", [](int) { return QStringLiteral("kml:"); })
             .replace("<?xml version=\"1.0\"?>\n", "<?xml version=\"1.0\"?>\n<!DOCTYPE kml:kml [<!ENTITY e \"\">]>")},
        {"an older namespace's prefix",
         document("k:kml xmlns:k=\"http://earth.google.com/kml/2.1\"", [](int i) { return i % 2 ? QStringLiteral("k:") : QString(); })},
    };
    KmlAnalysisInput in = kmzInput({QStringLiteral("files/a.jpg")});
    // The unprefixed document is the reference that every other form is compared with.
    const ImportResult plain = analyseKmlText(in, document("kml xmlns=\"" + kml22 + "\"", [](int) { return QString(); }));
    ASSERT_EQ(plain.pinCount(), 3);
    EXPECT_EQ(plain.pins().at(1).name(), "V2");
    EXPECT_EQ(plain.pins().at(1).folderPath(), "Valves / Inner");
    // V1's StyleMap normal pair points to green, ff00ff00 in aabbggrr, hence "#00FF00".
    EXPECT_EQ(plain.pins().at(0).colorHex(), "#00FF00");
    EXPECT_EQ(plain.pins().at(0).sourceFields(), (ImportPinPreview::SourceFields{{"pin_id", "7"}, {"zone", "Z"}}));
    EXPECT_EQ(plain.pins().at(2).photoReferences(), QStringList{"files/a.jpg"});
    // The dump turns a whole result into text, so each prefixed form must match the plain one in
    // every detail.
    const std::string expected = importdump::dump(plain);
    for (const auto &c : cases)
        EXPECT_EQ(importdump::dump(analyseKmlText(in, c.text)), expected) << c.what << "\n" << c.text.toStdString();

    // A prefix bound to another namespace on an inner element hides what it names there.
    const ImportResult rebound = analyse(
        "<Folder xmlns:k=\"" + kml22 + "\"><k:Placemark><k:name>a</k:name></k:Placemark>"
        "<Folder xmlns:k=\"urn:other\"><k:Placemark><k:name>b</k:name></k:Placemark></Folder>"
        "<k:Placemark><k:name>c</k:name></k:Placemark></Folder>");
    // The outer Folder binds k to KML and the inner one rebinds it to urn:other. So b, inside the
    // inner Folder, is skipped, and c, after that Folder closes, is read again.
    ASSERT_EQ(rebound.pinCount(), 2);
    EXPECT_EQ(rebound.pins().at(0).name(), "a");
    EXPECT_EQ(rebound.pins().at(1).name(), "c");
}

// A pin whose texts take two bytes a character, after a pin whose texts
// ended at an odd byte: its one-byte coordinates are widened into place
// (the sanitizer build checks that no store is misaligned).
TEST(KmlReader, WideTextsAfterAnOddLengthPinComeBackExactly)
{
    // Pin a's texts are all ASCII and its description "abc" has three characters. Pin b's
    // description holds a euro sign, so its texts take two bytes a character.
    const ImportResult r = analyse(
        placemark("a", "<description>abc</description><Point><coordinates>1,2</coordinates></Point>")
        + placemark("b", QString::fromUtf8("<description>\u20ac x</description><Point><coordinates>3,4</coordinates></Point>")));
    ASSERT_EQ(r.pinCount(), 2);
    EXPECT_EQ(r.pins().at(0).rawCoordinates(), "1,2");
    EXPECT_EQ(r.pins().at(1).descriptionText(), QString::fromUtf8("\u20ac x"));
    EXPECT_EQ(r.pins().at(1).rawCoordinates(), "3,4");
    // The longitude comes from the first number of "3,4".
    EXPECT_EQ(*r.pins().at(1).longitude(), 3.0);
}
