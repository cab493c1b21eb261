/*
 * Tests analyseGeoJson, which reads the point features of a GeoJSON document into pin previews
 * with counts, warnings, steps and a confidence score, and throws Error when the text is no JSON.
 * Nearly every case goes through analyse, which reads a document both from memory and from a
 * device in small pieces and requires the two readings to match field by field, or to fail with
 * the same message. outcome flattens a result into one line per pin, its errors or the thrown
 * message, so table cases compare one string. Other tests use real files that are cut or oversized
 * while read, and cancellation through an AnalysisWatch.
 */
#include "import_fixtures.h"
#include "import/analysis/geojson_reader.h"

#include "common/error.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

using namespace ostrel;
using namespace ostrel::importing;

namespace {
// Every document is read both whole and from a device in pieces of a few
// bytes (so values and escapes straddle the pieces); both must agree, down
// to the error message.
ImportResult analyse(const QByteArray &json)
{
    // The file name given here is the one the tests expect in error messages, in each pin's source
    // path and as primaryKmlName. The last field is the byte size of the document.
    const GeoJsonFileFacts facts{QStringLiteral("pins.geojson"), QStringLiteral("/x/pins.geojson"),
                                 QStringLiteral("Pins"), json.size()};
    std::optional<ImportResult> whole;
    QString wholeError;
    try {
        whole = analyseGeoJson(facts, json);
    } catch (const Error &e) {
        wholeError = e.message();
    }
    QBuffer device;
    // The seven bytes of "skipped" stand before the document, and seek(7) passes them. Agreement
    // with the whole reading therefore shows that the device is read from its current position.
    device.setData(QByteArray("skipped") + json);
    device.open(QIODevice::ReadOnly);
    device.seek(7);
    try {
        // The 5 gives the few-byte pieces named above, so escapes and numbers are split between
        // reads.
        const ImportResult pieces = analyseGeoJson(facts, device, json.size(), {}, 5);
        EXPECT_TRUE(whole.has_value()) << wholeError.toStdString();
        if (whole) {
            EXPECT_EQ(pieces.pinCount(), whole->pinCount());
            // Only the common prefix is compared: a differing count is already reported above, and
            // the loop must not index past the shorter list.
            for (qsizetype i = 0; i < std::min(pieces.pins().size(), whole->pins().size()); ++i) {
                EXPECT_EQ(pieces.pins().at(i).name(), whole->pins().at(i).name());
                EXPECT_EQ(pieces.pins().at(i).rawCoordinates(), whole->pins().at(i).rawCoordinates());
                EXPECT_EQ(pieces.pins().at(i).descriptionHtml(), whole->pins().at(i).descriptionHtml());
            }
            EXPECT_EQ(pieces.errors(), whole->errors());
            EXPECT_EQ(pieces.warnings(), whole->warnings());
        }
        return pieces;
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), wholeError);
        // Rethrows the pieces' error, so that EXPECT_THROW in the callers still sees it.
        throw;
    }
}
} // namespace

// Pins are named from name, else from title or id, else "GeoJSON pin N" for the N-th pin. A null
// name falls through, but an empty one is kept. Only the type "Point", written exactly so, counts,
// so the lowercase and MultiPoint features make no pin. Coordinates are longitude then latitude,
// and texts are parsed. Whole numbers print as 28.0, and a third coordinate is dropped. Notes
// serve as the description when there is none. 1e999 and "NaN" give pins without coordinates.
TEST(GeoJsonReader, PointFeaturesBecomePins)
{
    const QByteArray json = R"({"type":"FeatureCollection","features":[
      {"type":"Feature","geometry":{"type":"Point","coordinates":["28.1","-26.2"]},"properties":{"name":"A","description":"<b>x</b>"}},
      {"type":"Feature","geometry":{"type":"point","coordinates":[1,2]},"properties":{"name":"lower"}},
      {"type":"Feature","geometry":{"type":"MultiPoint","coordinates":[[1,2]]}},
      {"type":"Feature","geometry":{"type":"Point","coordinates":[28,-26,100]},"properties":{"name":null,"title":"T","notes":"n"}},
      {"type":"Feature","geometry":{"type":"Point","coordinates":[1e999,2]},"properties":{"id":7}},
      {"type":"Feature","geometry":{"type":"Point","coordinates":["NaN",2]},"properties":{"name":""}},
      {"type":"Feature","geometry":{"type":"Point","coordinates":[null,2]}},
      {"type":"Feature","geometry":{"type":"Point","coordinates":[3]}},
      {"type":"Feature","geometry":{"type":"Point","coordinates":[0.1,-1e-7]},"properties":{"name":"A","id":1.5}},
      "not a feature"
    ]})";
    const ImportResult r = analyse(json);
    ASSERT_EQ(r.pinCount(), 6);
    const ImportPinPreview &a = r.pins().at(0);
    EXPECT_EQ(a.name(), "A");
    EXPECT_DOUBLE_EQ(*a.latitude(), -26.2);
    EXPECT_DOUBLE_EQ(*a.longitude(), 28.1);
    EXPECT_EQ(a.rawCoordinates(), "28.1,-26.2");
    EXPECT_EQ(a.descriptionHtml(), "<b>x</b>");
    EXPECT_EQ(a.descriptionText(), "x");
    EXPECT_EQ(a.folderPath(), "GeoJSON");
    EXPECT_EQ(a.sourcePath(), "pins.geojson");

    EXPECT_EQ(r.pins().at(1).name(), "T");
    EXPECT_EQ(r.pins().at(1).rawCoordinates(), "28.0,-26.0");
    EXPECT_EQ(r.pins().at(1).descriptionText(), "n");
    EXPECT_EQ(r.pins().at(2).name(), "7");
    EXPECT_FALSE(r.pins().at(2).hasCoordinates()); // 1e999 is not a finite number
    EXPECT_EQ(r.pins().at(2).rawCoordinates(), "");
    EXPECT_EQ(r.pins().at(3).name(), "");
    EXPECT_FALSE(r.pins().at(3).hasCoordinates());
    // This is the fifth pin, not the fifth feature, so the number in the default name counts pins.
    EXPECT_EQ(r.pins().at(4).name(), "GeoJSON pin 5");
    EXPECT_FALSE(r.pins().at(4).hasCoordinates());
    EXPECT_EQ(r.pins().at(5).rawCoordinates(), "0.1,-1e-7");

    EXPECT_EQ(r.pinsWithCoordinates(), 3);
    EXPECT_EQ(r.pinsWithDescriptions(), 2);
    // The two pins named A, the first and the last, form the one group behind the single warning.
    EXPECT_EQ(r.duplicatePinNameGroups(), 1);
    EXPECT_EQ(r.warnings(), QStringList{"1 duplicate pin name group(s) found."});
    EXPECT_TRUE(r.errors().isEmpty());
    EXPECT_TRUE(r.parsed());
    EXPECT_EQ(r.sourceType(), "GeoJSON");
    EXPECT_EQ(r.primaryKmlName(), "pins.geojson");
    EXPECT_EQ(r.folderNames(), QStringList{"GeoJSON"});
    EXPECT_EQ(r.steps(), (QStringList{"File selected", "Detected GeoJSON/JSON", "Point features extracted",
                                      "Validation complete"}));
    EXPECT_EQ(r.confidenceScore(), 100 - 18 - 1); // 3 of 6 without coordinates: 17.5 -> 18
}

// A bare array, a features member holding an object, and an empty collection after a UTF-8 byte
// order mark are all valid JSON, so none of them throws. Each yields the no-points error, parsed()
// false and a score of 0. Only text that is no JSON throws, and that includes a second document
// after the first.
TEST(GeoJsonReader, NoPointsAndInvalidJson)
{
    for (const QByteArray &json : {QByteArray("[]"), QByteArray(R"({"features":{}})"),
                                   QByteArray("\xEF\xBB\xBF{\"type\":\"FeatureCollection\",\"features\":[]}")}) {
        const ImportResult r = analyse(json);
        EXPECT_EQ(r.errors(), QStringList{"No point features were found."}) << json.constData();
        EXPECT_FALSE(r.parsed());
        EXPECT_EQ(r.confidenceScore(), 0);
    }
    EXPECT_THROW(analyse("{\"features\": [1.2.3]}"), Error);
    EXPECT_THROW(analyse("{"), Error);
    EXPECT_THROW(analyse("{} {}"), Error);
    // A number too large for a double only spoils its own coordinate.
    EXPECT_EQ(analyse(R"({"features":[{"geometry":{"type":"Point","coordinates":[-1E+400,1]}}]})").pinCount(), 1);
}

// Tracing the document: the last features list replaces the first, so the [9,9] point is lost and
// the list under extra is never read. The first feature's nested coordinates leave its pin without
// any. The second feature reads its last type and its last name. The third feature's geometry
// becomes a text and makes no pin. The fourth feature's properties become a list, so its title is
// lost and it takes the default name of pin 3.
TEST(GeoJsonReader, MembersInAnyOrderAndRepeatedMembersReadAsInAParsedObject)
{
    // Members come in any order; a repeated member replaces the earlier one;
    // property values that are objects are kept as their JSON text; other
    // members, however deep, are passed over.
    const QByteArray json = R"({"features":[{"geometry":{"type":"Point","coordinates":[9,9]}}],
      "extra":{"features":[{"geometry":{"type":"Point","coordinates":[1,1]}}]},
      "features":[
        {"properties":{"name":{"en":"Tap","n":[1,2.5,null,true]},"deep":[[[{"name":"x"}]]]},
         "geometry":{"coordinates":[[1,2],[3,4]],"type":"Point"}},
        {"geometry":{"coordinates":[5,6],"type":"LineString","type":"Point"},"properties":{"name":"first","name":"second"}},
        {"geometry":{"type":"Point","coordinates":[7,8]},"geometry":"none"},
        {"geometry":{"type":"Point","coordinates":[7,8]},"properties":{"title":1},"properties":[]}
      ]})";
    const ImportResult r = analyse(json);
    ASSERT_EQ(r.pinCount(), 3);
    EXPECT_EQ(r.pins().at(0).name(), R"({"en":"Tap","n":[1,2.5,null,true]})");
    EXPECT_FALSE(r.pins().at(0).hasCoordinates());
    EXPECT_EQ(r.pins().at(1).name(), "second");
    EXPECT_EQ(r.pins().at(1).rawCoordinates(), "5.0,6.0");
    EXPECT_EQ(r.pins().at(2).name(), "GeoJSON pin 3");
    EXPECT_EQ(r.pins().at(2).rawCoordinates(), "7.0,8.0");
}

// Latitudes past ±90 and longitudes past ±180 count as missing and leave the raw text empty,
// whether they are given as numbers or as texts. 180 and -90 themselves are accepted, so the
// bounds are inclusive.
TEST(GeoJsonReader, PositionsOffTheGlobeAreMissing)
{
    const QByteArray json = R"({"type":"FeatureCollection","features":[
      {"type":"Feature","geometry":{"type":"Point","coordinates":[28,-119]},"properties":{"name":"south of the pole"}},
      {"type":"Feature","geometry":{"type":"Point","coordinates":[-180.5,10]},"properties":{"name":"west"}},
      {"type":"Feature","geometry":{"type":"Point","coordinates":["181","10"]},"properties":{"name":"east"}},
      {"type":"Feature","geometry":{"type":"Point","coordinates":[180,-90]},"properties":{"name":"edge"}}
    ]})";
    const ImportResult r = analyse(json);
    ASSERT_EQ(r.pinCount(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(r.pins().at(i).hasCoordinates()) << r.pins().at(i).name().toStdString();
        EXPECT_EQ(r.pins().at(i).rawCoordinates(), QString());
    }
    EXPECT_TRUE(r.pins().at(3).hasCoordinates());
    EXPECT_EQ(r.pinsWithCoordinates(), 1);
}

namespace {
// A file that another program shortens to `keep` bytes right after the
// first piece was read from it.
class ShortenedFile : public QFile
{
public:
    // m_keep is the length the file is cut to. The cut happens once, through a second QFile on the
    // same path, right after the first read.
    ShortenedFile(const QString &path, qint64 keep) : QFile(path), m_keep(keep) {}

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // The bytes of this first read are still returned, so the reader gets a valid start and
        // then finds the rest gone.
        const qint64 n = QFile::readData(data, maxSize);
        if (!m_shortened) {
            m_shortened = true;
            QFile other(fileName());
            EXPECT_TRUE(other.resize(m_keep));
        }
        return n;
    }

private:
    qint64 m_keep;
    bool m_shortened = false;
};
} // namespace

// A file cut short while it is read ends in the invalid-JSON error, and a
// file larger than the limit in the size error; neither takes the process
// down.
TEST(GeoJsonReader, AFileShortenedOrGrownWhileReadEndsInAnError)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pins.geojson"));
    // 20000 features make the document far longer than the 4096 bytes the file is cut to, so the
    // cut falls well before the document ends.
    QByteArray json = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < 20000; ++i)
        json += QByteArray(i ? "," : "") + R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}})";
    json += "]}";
    ostrel::test::writeFile(path, json);
    const GeoJsonFileFacts facts{QStringLiteral("pins.geojson"), path, QStringLiteral("Pins"), json.size()};

    ShortenedFile file(path, 4096);
    // Unbuffered, so each read by the analyser reaches readData directly and QFile cannot read
    // ahead more than the cut file still holds.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    try {
        analyseGeoJson(facts, file, json.size(), {}, 1024);
        ADD_FAILURE() << "a shortened file was read as whole";
    } catch (const Error &e) {
        // Only the start of the message is checked, because the line and column depend on where
        // the cut falls.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("pins.geojson is not valid JSON (line 1, column ")))
            << e.message().toStdString();
    }

    QFile whole(path);
    ostrel::test::writeFile(path, json);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // The size passed is one byte short of the file, so the file is larger than announced and ends
    // in the size error.
    EXPECT_THROW(analyseGeoJson(facts, whole, json.size() - 1), Error);
}

namespace {
// What a reader made of a document: one line per pin (name | raw
// coordinates | description), the result's errors, or the error thrown.
QString outcome(const QByteArray &json)
{
    try {
        const ImportResult r = analyse(json);
        QStringList lines;
        for (const ImportPinPreview &pin : r.pins())
            lines << pin.name() + QStringLiteral(" | ") + pin.rawCoordinates() + QStringLiteral(" | ")
                    + pin.descriptionHtml();
        // A result without pins gives its errors instead, so documents with no point compare with
        // the no-points message.
        return r.pins().isEmpty() ? r.errors().join(QLatin1Char('\n')) : lines.join(QLatin1Char('\n'));
    } catch (const Error &e) {
        return e.message();
    }
}

// Places a raw JSON value as the name of one point at [1,2]. The expected outcome is that name
// followed by " | 1.0,2.0 | ".
QByteArray pointNamed(const QByteArray &nameValue)
{
    return R"({"features":[{"geometry":{"type":"Point","coordinates":[1,2]},"properties":{"name":)" + nameValue
        + "}}]}";
}

// The message every invalid document must produce, with lines and columns both counted from 1.
QString notJson(int line, int column)
{
    return QStringLiteral("pins.geojson is not valid JSON (line %1, column %2).").arg(line).arg(column);
}
} // namespace

// Documents that real files hold beside the plain point collection: which
// members make pins and which are passed over.
TEST(GeoJsonReader, DocumentShapes)
{
    // The outcome of any document that is valid JSON but yields no point pin.
    const QString none = QStringLiteral("No point features were found.");
    // Integers beyond 64 bits still make a pin, but without coordinates. Features nested in
    // properties or in a geometry, and a features member inside a feature, are not read, so the
    // outer pin alone remains. A later features member that is null replaces the earlier list. A
    // NUL ends the document, so the broken text after it is never read. A null description falls
    // to notes, and a number is kept as its text, while "Description" with a capital is not read.
    const struct
    {
        // Printed with each failure to name the case.
        const char *what;
        QByteArray json;
        QString expected;
    } cases[] = {
        {"a byte order mark before the document",
         "\xEF\xBB\xBF{\"features\":[{\"geometry\":{\"type\":\"Point\",\"coordinates\":[1,2]},"
         "\"properties\":{\"name\":\"a\"}}]}",
         "a | 1.0,2.0 | "},
        {"members of the collection beside its features",
         R"({"type":"FeatureCollection","name":"layer","crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:OGC:1.3:CRS84"}},
             "bbox":[0,0,1,1],"features":[{"type":"Feature","id":"f1","geometry":{"type":"Point","coordinates":[1,2]}}]})",
         "GeoJSON pin 1 | 1.0,2.0 | "},
        {"three and four coordinates, texts with blanks",
         R"({"features":[{"geometry":{"type":"Point","coordinates":[28,-26,100,5]}},
                         {"geometry":{"type":"Point","coordinates":[" 28.5 ","-26"]}}]})",
         "GeoJSON pin 1 | 28.0,-26.0 | \nGeoJSON pin 2 | 28.5,-26.0 | "},
        {"integers beyond 64 bits as coordinates",
         R"({"features":[{"geometry":{"type":"Point","coordinates":[18446744073709551616,-9223372036854775809]}}]})",
         "GeoJSON pin 1 |  | "},
        {"geometries that are no point, and features without one",
         R"({"features":[{"geometry":{"type":"LineString","coordinates":[[1,2],[3,4]]}},
            {"geometry":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]}]}},
            {"geometry":null,"properties":{"name":"no geometry"}},{"properties":{"name":"none at all"}},
            {"type":"Point","coordinates":[1,2]},{"geometry":"Point"},{"geometry":{"type":"Point"}},
            {"geometry":{"type":"Point","coordinates":{"x":1,"y":2}}},
            {"geometry":{"type":"Point","coordinates":[5,6]}}]})",
         "GeoJSON pin 1 | 5.0,6.0 | "},
        {"collections nested in a feature",
         R"({"features":[{"properties":{"name":"outer","inner":{"type":"FeatureCollection","features":[
              {"geometry":{"type":"Point","coordinates":[3,4]},"properties":{"name":"inner"}}]}},
            "features":[{"geometry":{"type":"Point","coordinates":[7,8]}}],
            "geometry":{"type":"Point","coordinates":[1,2],"features":[]}}]})",
         "outer | 1.0,2.0 | "},
        {"a later features member that is no list", R"({"features":[{"geometry":{"type":"Point","coordinates":[1,2]}}],"features":null})",
         none},
        {"documents that are no collection", "[{\"geometry\":{\"type\":\"Point\",\"coordinates\":[1,2]}}]", none},
        {"a document of one text", "\"features\"", none},
        {"a document of null", " null ", none},
        {"a NUL, which ends the text", QByteArray("{\"features\":[]}\0{\"features\":[1,", 31), none},
        {"the texts of description and notes",
         R"({"features":[{"geometry":{"type":"Point","coordinates":[1,2]},"properties":{"description":null,"notes":"<i>n</i>"}},
            {"geometry":{"type":"Point","coordinates":[1,2]},"properties":{"description":5,"notes":"n"}},
            {"geometry":{"type":"Point","coordinates":[1,2]},"properties":{"Description":"d","id":null}}]})",
         "GeoJSON pin 1 | 1.0,2.0 | <i>n</i>\nGeoJSON pin 2 | 1.0,2.0 | 5\nGeoJSON pin 3 | 1.0,2.0 | "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(outcome(c.json), c.expected) << c.what;
}

// A property value becomes a pin's text as the value's own JSON form
// would read: numbers keep their meaning, containers their key order.
TEST(GeoJsonReader, PropertyValuesAsText)
{
    const struct
    {
        QByteArray value;
        QString name;
    } cases[] = {
        {R"("\u00e9\t\"x\"\/")", QStringLiteral("\u00e9\t\"x\"/")},
        {R"("\uD83D\uDE00 \u0041")", QStringLiteral("\U0001F600 A")},
        {"\"\xE2\x82\xAC\"", QStringLiteral("\u20AC")},
        {R"("a\u0000b")", QString::fromUtf8("a\0b", 3)},
        {"true", "true"},
        {"false", "false"},
        {"5", "5"},
        {"-0", "0"},
        {"-0.0", "0.0"},
        {"1.0", "1.0"},
        {"2.50", "2.5"},
        {"1E2", "100.0"},
        {"1e-7", "1e-7"},
        {"1e21", "1e+21"},
        {"0.1e1", "1.0"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551616", "18446744073709552000.0"},
        {"1e999", "1e999"},
        {"-1E+400", "-1E+400"},
        {"1e-400", "0.0"},
        {"0e400", "0.0"},
        {"-0.00E+999", "0.0"},
        {"[]", "[]"},
        {"{}", "{}"},
        {R"({"b":1,"a":[2.50,"\u0001\n",null,true,{},-0,1e100],"b":{"c":"\u00e9"}})",
         QStringLiteral("{\"b\":{\"c\":\"\u00e9\"},\"a\":[2.5,\"\\u0001\\n\",null,true,{},0,1e+100]}")},
        {R"({"v":1e999,"w":[18446744073709551616]})", R"({"v":"1e999","w":[1.8446744073709552e+19]})"},
    };
    // Inside objects and lists the form differs. A repeated key keeps its first place but takes
    // its last value. Numbers take exponent form, such as 1e+100 and 1.8446744073709552e+19.
    // Control characters are escaped again, and 1e999 becomes the text "1e999".
    for (const auto &c : cases)
        EXPECT_EQ(outcome(pointNamed(c.value)), c.name + QStringLiteral(" | 1.0,2.0 | ")) << c.value.constData();
}

// Text that is no JSON is refused whole, naming where the reading stopped:
// the first byte of a bad escape.
TEST(GeoJsonReader, InvalidJsonNamesTheLineAndColumn)
{
    // The column is mostly the first character the reader could not take. In {"features":[1,]} it
    // is the ] at 16, after the trailing comma. In {"a":tru} it is the } at 9. In a text holding a
    // raw tab, it is the tab itself, at 8.
    const struct
    {
        QByteArray json;
        int line;
        int column;
    } cases[] = {
        {"", 1, 1},
        {"  \n ", 2, 1},
        {"{", 1, 1},
        {"{\"features\":[1,]}", 1, 16},
        {"{\"features\":[1,2}", 1, 17},
        {"{\"a\":1,}", 1, 8},
        {"{\"a\":01}", 1, 7},
        {"{\"a\" 1}", 1, 6},
        {"{'a':1}", 1, 2},
        {"{\"a\":tru}", 1, 9},
        {"{\"a\":nul}", 1, 9},
        {"{\"a\":NaN}", 1, 6},
        {"{\"a\":Infinity}", 1, 6},
        {"{\"a\":+1}", 1, 6},
        {"{\"a\":.5}", 1, 6},
        {"{\"a\":1.}", 1, 8},
        {"{\"a\":1e}", 1, 8},
        {"{\"a\":-}", 1, 7},
        {"{\"a\":1e400e5}", 1, 6},
        {"{\"a\":1e5e400}", 1, 9},
        {"// note\n{}", 1, 1},
        {"{}\n{}", 2, 1},
        {"{\"a\":\"x\ty\"}", 1, 8},
        {"{\"a\":\"\\x\"}", 1, 7},
        {"{\"a\":\"abc", 1, 9},
        {"{\"features\": [\n  {\"geometry\": nul}\n]}", 2, 19},
    };
    for (const auto &c : cases)
        EXPECT_EQ(outcome(c.json), notJson(c.line, c.column)) << c.json.constData();
}

// An escaped surrogate without its pair is valid JSON, and a byte that is
// no UTF-8 spoils one value, not the file: each stands for U+FFFD, as other
// GeoJSON readers take them, and the pins are read.
TEST(GeoJsonReader, LoneSurrogatesAndBadUtf8ReadAsReplacementCharacters)
{
    // U+FFFD, the character each lone surrogate or bad byte becomes.
    const QString r = QString(QChar(0xFFFD));
    const struct
    {
        QByteArray nameValue;
        QString name;
    } cases[] = {
        {R"("a\ud800b")", "a" + r + "b"},
        {R"("a\uDC00b")", "a" + r + "b"},
        {R"("\uD800\uD800\uDC00")", r + QString::fromUcs4(U"\U00010000")},
        {R"("\uD800x")", r + "x"},
        {R"("\\ud800")", "\\ud800"},
        {"\"a\xFF" "b\"", "a" + r + "b"},
        {"\"\xC0\xAF\"", r + r},
        {"\"\xED\xA0\x80\"", r + r + r},
        {"\"caf\xC3\xA9 \xE9t\xE9\"", QString::fromUtf8("caf\xC3\xA9 ") + r + "t" + r},
    };
    for (const auto &c : cases)
        EXPECT_EQ(outcome(pointNamed(c.nameValue)), c.name + QStringLiteral(" | 1.0,2.0 | ")) << c.nameValue.constData();
    // In a key, beside a number too large to read, and in a file read in pieces.
    EXPECT_EQ(outcome(R"({"features":[{"geometry":{"type":"Point","coordinates":[1,2]},"properties":{"\uDC00":1,"name":"n\ud800","x":1e999}}]})"),
              "n" + r + " | 1.0,2.0 | ");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pins.geojson"));
    const QByteArray json = R"({"features":[{"geometry":{"type":"Point","coordinates":[1,2]},"properties":{"name":"a\ud800"}},)"
                            "{\"geometry\":{\"type\":\"Point\",\"coordinates\":[3,4]},\"properties\":{\"name\":\"b\xFF\"}}]}";
    ostrel::test::writeFile(path, json);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Read from a real file in pieces of 16 bytes; both bad values must still read as they do in
    // memory.
    const ImportResult result = analyseGeoJson({QStringLiteral("pins.geojson"), path, QStringLiteral("Pins"), json.size()},
                                               file, json.size(), {}, 16);
    ASSERT_EQ(result.pins().size(), 2);
    EXPECT_EQ(result.pins().at(0).name(), "a" + r);
    EXPECT_EQ(result.pins().at(1).name(), "b" + r);
    // What is no JSON still is not.
    EXPECT_EQ(outcome("{\"a\":\"\\uD80\"}"), notJson(1, 7));
}

// Nesting is bounded by memory only: a value nested deeper than any call
// stack holds is read, passed over or kept as text without a crash.
TEST(GeoJsonReader, DeeplyNestedValues)
{
    // The same 200000-deep array is passed over under extra, passed over again as an unused
    // property, and kept as a name. An empty array prints as [], so the kept name is exactly the
    // input text.
    const int depth = 200000;
    const QByteArray nested = QByteArray(depth, '[') + QByteArray(depth, ']');
    const QByteArray skipped = R"({"extra":)" + nested + R"(,"features":[{"geometry":{"type":"Point","coordinates":[1,2]},"properties":{"deep":)"
        + nested + "}}]}";
    EXPECT_EQ(outcome(skipped), "GeoJSON pin 1 | 1.0,2.0 | ");
    EXPECT_EQ(outcome(pointNamed(nested)), QString::fromLatin1(nested) + QStringLiteral(" | 1.0,2.0 | "));
}

namespace {
// `count` features; every seventh is a line, the rest points named after
// their feature modulo 4000, so that equal names lie far apart.
QByteArray manyFeatures(int count)
{
    QByteArray json = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < count; ++i) {
        json += i ? "," : "";
        // Features with i % 7 == 3 are lines. The other features are points with longitude i %
        // 180, always inside the valid range, so every point keeps its coordinates. For example,
        // features 4 and 4004 are both points named P4.
        json += i % 7 == 3 ? QByteArray(R"({"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}})")
                           : R"({"properties":{"name":"P)" + QByteArray::number(i % 4000) + R"("},"geometry":{"type":"Point","coordinates":[)"
                + QByteArray::number(i % 180) + ",1]}}";
    }
    return json + "]}";
}
} // namespace

// The pins of a large file keep the features' order, their numbers and
// their positions however their making is shared out, and equal names are
// found however far apart they stand.
TEST(GeoJsonReader, ManyFeaturesKeepTheirOrder)
{
    // Of 10000 features, those with i % 7 == 3, from 3 to 9999, are the 1429 lines, which leaves
    // 8571 pins.
    const int count = 10000;
    const ImportResult r = analyse(manyFeatures(count));
    QStringList expectedNames;
    QStringList expectedCoordinates;
    for (int i = 0; i < count; ++i) {
        if (i % 7 != 3) {
            expectedNames << QStringLiteral("P%1").arg(i % 4000);
            expectedCoordinates << QStringLiteral("%1.0,1.0").arg(i % 180);
        }
    }
    ASSERT_EQ(r.pinCount(), expectedNames.size());
    QStringList names;
    QStringList coordinates;
    for (qsizetype i = 0; i < r.pins().size(); ++i) {
        // Pin indexes run from 1, with no gaps where lines were skipped.
        ASSERT_EQ(r.pins().at(i).index(), i + 1);
        names << r.pins().at(i).name();
        coordinates << r.pins().at(i).rawCoordinates();
    }
    EXPECT_EQ(names, expectedNames);
    EXPECT_EQ(coordinates, expectedCoordinates);
    EXPECT_EQ(r.pinsWithCoordinates(), expectedNames.size());
    // Names borne by more than one point (some of their features are lines).
    QHash<QString, int> counts;
    for (const QString &name : std::as_const(expectedNames))
        ++counts[name];
    const int groups = int(std::count_if(counts.cbegin(), counts.cend(), [](int c) { return c > 1; }));
    EXPECT_EQ(r.duplicatePinNameGroups(), groups);
    EXPECT_EQ(r.warnings(), QStringList{QStringLiteral("%1 duplicate pin name group(s) found.").arg(groups)});

    // A later features member starts the pins again, from 1.
    QByteArray twice = manyFeatures(count);
    // chop(1) removes the closing brace, so a second features member can be added inside the same
    // object.
    twice.chop(1);
    twice += R"(,"features":[{"geometry":{"type":"Point","coordinates":[5,6]},"properties":{"name":"last"}}]})";
    const ImportResult again = analyse(twice);
    ASSERT_EQ(again.pinCount(), 1);
    EXPECT_EQ(again.pins().at(0).index(), 1);
    EXPECT_EQ(again.pins().at(0).name(), "last");
    // The single later pin has no duplicate, so no warning remains from the first list.
    EXPECT_TRUE(again.warnings().isEmpty());
}

// An analysis cancelled while its pins are being made ends in
// TaskCancelled, and the work it had started ends with it.
TEST(GeoJsonReader, CancelledWhileReading)
{
    const QByteArray json = manyFeatures(30000);
    const GeoJsonFileFacts facts{QStringLiteral("pins.geojson"), QStringLiteral("/x/pins.geojson"),
                                 QStringLiteral("Pins"), json.size()};
    // The flag is shared with the watch, and the callback sets it on its second progress report.
    const auto cancelled = std::make_shared<std::atomic_bool>(false);
    int reports = 0;
    const AnalysisWatch watch(cancelled, [&](const QString &, double) {
        if (++reports == 2)
            cancelled->store(true);
    });
    EXPECT_THROW(analyseGeoJson(facts, json, watch), TaskCancelled);
    // Reports stop at two, so none is made between the flag being set and the TaskCancelled throw.
    EXPECT_EQ(reports, 2);
}
