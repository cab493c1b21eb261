#include "import_fixtures.h"
#include "import/analysis/geojson_reader.h"

#include "common/error.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

using namespace ostrel;
using namespace ostrel::importing;

namespace {
// Every document is read both whole and from a device in pieces of a few
// bytes (so values and escapes straddle the pieces); both must agree, down
// to the error message.
ImportResult analyse(const QByteArray &json)
{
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
    device.setData(QByteArray("skipped") + json);
    device.open(QIODevice::ReadOnly);
    device.seek(7);
    try {
        const ImportResult pieces = analyseGeoJson(facts, device, json.size(), {}, 5);
        EXPECT_TRUE(whole.has_value()) << wholeError.toStdString();
        if (whole) {
            EXPECT_EQ(pieces.pinCount(), whole->pinCount());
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
        throw;
    }
}
} // namespace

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
    EXPECT_EQ(r.pins().at(4).name(), "GeoJSON pin 5");
    EXPECT_FALSE(r.pins().at(4).hasCoordinates());
    EXPECT_EQ(r.pins().at(5).rawCoordinates(), "0.1,-1e-7");

    EXPECT_EQ(r.pinsWithCoordinates(), 3);
    EXPECT_EQ(r.pinsWithDescriptions(), 2);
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
    ShortenedFile(const QString &path, qint64 keep) : QFile(path), m_keep(keep) {}

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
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
    QByteArray json = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < 20000; ++i)
        json += QByteArray(i ? "," : "") + R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}})";
    json += "]}";
    ostrel::test::writeFile(path, json);
    const GeoJsonFileFacts facts{QStringLiteral("pins.geojson"), path, QStringLiteral("Pins"), json.size()};

    ShortenedFile file(path, 4096);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    try {
        analyseGeoJson(facts, file, json.size(), {}, 1024);
        ADD_FAILURE() << "a shortened file was read as whole";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("pins.geojson is not valid JSON (line 1, column ")))
            << e.message().toStdString();
    }

    QFile whole(path);
    ostrel::test::writeFile(path, json);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    EXPECT_THROW(analyseGeoJson(facts, whole, json.size() - 1), Error);
}
