#include "import_fixtures.h"
#include "import/analysis/geojson_reader.h"

#include "common/error.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::importing;

namespace {
ImportResult analyse(const QByteArray &json)
{
    return analyseGeoJson(GeoJsonFileFacts{QStringLiteral("pins.geojson"), QStringLiteral("/x/pins.geojson"),
                                           QStringLiteral("Pins"), json.size()},
                          json);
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
