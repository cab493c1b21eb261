// The DXF drawing: layer names, the one UTM grid of a file (checked against
// GeographicLib's exact transverse Mercator), line safety of text values, and
// what GDAL reads back.
#include "exporting/logic/dxf_writer.h"
#include "export_fixtures.h"

#include "common/error.h"
#include "test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

#ifdef OSTREL_HAVE_GEOGRAPHICLIB
#include <GeographicLib/TransverseMercator.hpp>
#endif

using namespace ostrel;
using namespace ostrel::test;

namespace {

// One group code with the text line that follows it, as they appear in the DXF.
struct Group
{
    int code;
    QString value;
};

// Splits a DXF into group code / value pairs; fails the test when a code
// line is not a plain integer (the sign that a value spilled over a line).
std::vector<Group> parseDxf(const QString &dxf)
{
    std::vector<Group> groups;
    QStringList lines = dxf.split(QLatin1Char('\n'));
    // A file ending in LF splits with an empty last element, which is removed before pairing.
    EXPECT_TRUE(lines.last().isEmpty()) << "the file must end with LF";
    lines.removeLast();
    EXPECT_EQ(lines.size() % 2, 0);
    for (qsizetype i = 0; i + 1 < lines.size(); i += 2) {
        bool ok = false;
        const int code = lines[i].toInt(&ok);
        // The text must equal the integer printed back, so forms like " 8" or "008" fail. That
        // catches a value whose newline pushed text into a code position.
        EXPECT_TRUE(ok && QString::number(code) == lines[i]) << "line " << i + 1 << ": " << lines[i].toStdString();
        // After a bad code the line pairing is out of step, so reading stops.
        if (!ok)
            break;
        groups.push_back({code, lines[i + 1]});
    }
    return groups;
}

// An entity type from its code 0 line, with its later groups keyed by code. A repeated code keeps
// only the last value.
struct Entity
{
    QString kind;
    QMap<int, QString> values;
};

// Collects only entities between the group (2, ENTITIES) and the next (0, ENDSEC); header and
// table groups are ignored.
std::vector<Entity> entities(const std::vector<Group> &groups)
{
    std::vector<Entity> out;
    bool inEntities = false;
    for (size_t i = 0; i < groups.size(); ++i) {
        const Group &g = groups[i];
        if (g.code == 2 && g.value == u"ENTITIES")
            inEntities = true;
        else if (inEntities && g.code == 0 && (g.value == u"ENDSEC"))
            inEntities = false;
        else if (inEntities && g.code == 0)
            out.push_back({g.value, {}});
        else if (inEntities && !out.empty())
            out.back().values.insert(g.code, g.value);
    }
    return out;
}

#ifdef OSTREL_HAVE_GEOGRAPHICLIB
// Computes the reference point in the file's own zone rather than the point's natural zone. The
// central meridian is 6 * zone - 183, so zone 34 gives 21 degrees. The 500000 m false easting is
// added, plus 10000000 m northing on the southern grid.
UtmPoint reference(const UtmGrid &grid, double lat, double lng)
{
    double x = 0, y = 0;
    GeographicLib::TransverseMercator::UTM().Forward(6.0 * grid.zone - 183.0, lat, lng, x, y);
    return {x + 500000.0, y + (grid.south ? 10000000.0 : 0.0)};
}
#endif

} // namespace

TEST(Dxf, LayerNames)
{
    // The cases show the rules: the type is trimmed and upper-cased, and each run of other
    // characters, underscores included, becomes one underscore. A blank type gives O_ASSET, and a
    // 40-character type keeps 27 characters after O_.
    const struct {
        QString type, layer;
    } cases[] = {
        {"Valve box (old)", "O_VALVE_BOX_OLD_"},
        {"   ", "O_ASSET"},
        {"", "O_ASSET"},
        {"###", "O__"},
        {"  fire-hydrant_2 ", "O_FIRE-HYDRANT_2"},
        {"a__b  c", "O_A_B_C"},
        {QString::fromUtf16(u"Vanne Ø é"), "O_VANNE_"},
        {QString(40, QLatin1Char('x')), "O_" + QString(27, QLatin1Char('X'))},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dxfLayerName(c.type), c.layer) << c.type.toStdString();
}

TEST(Dxf, ZoneAndHemisphereFromTheMeans)
{
    const struct {
        double lat, lng;
        int zone;
        char hemisphere;
        int epsg;
    } cases[] = {
        {-33.9, 18.4, 34, 'S', 32734}, {0, 180, 60, 'N', 32660}, {0, -180, 1, 'N', 32601},
        {-0.000001, 3, 31, 'S', 32731}, {0, 0, 31, 'N', 32631},  {51.5, -0.12, 30, 'N', 32630},
        {10, 5.999999, 31, 'N', 32631}, {10, 6, 32, 'N', 32632}, {10, 179.99, 60, 'N', 32660},
    };
    for (const auto &c : cases) {
        const UtmGrid grid = utmGridForMean(c.lat, c.lng);
        EXPECT_EQ(grid.zone, c.zone) << c.lat << "," << c.lng;
        EXPECT_EQ(grid.hemisphere(), QLatin1Char(c.hemisphere)) << c.lat << "," << c.lng;
        EXPECT_EQ(grid.epsg(), c.epsg) << c.lat << "," << c.lng;
    }
}

TEST(Dxf, SinglePinInCapeTown)
{
    const UtmGrid grid = utmGridForMean(-33.9, 18.4);
    const UtmPoint p = toUtm(grid, -33.9, 18.4);
    // Checks the known Cape Town position to within 10 m, which needs no GeographicLib.
    EXPECT_NEAR(p.easting, 259580, 10);
    EXPECT_NEAR(p.northing, 6245890, 10);
}

#ifdef OSTREL_HAVE_GEOGRAPHICLIB
TEST(Dxf, SeriesAgreesWithGeographicLibInsideTheZone)
{
    // Own-zone points: both hemispheres, the poles of the UTM band, both
    // edges of a zone, the antimeridian.
    const struct {
        double lat, lng;
    } points[] = {
        {-33.9, 18.4}, {51.5, -0.12}, {0, 3}, {0.00001, 3.5}, {-0.00001, 2.5}, {84, 179}, {-80, -177},
        {45, 6.0}, {45, 5.999999}, {-45, 12.0}, {0, -180}, {0, 180}, {60, -180}, {-60, 180}, {1, 8.99},
    };
    for (const auto &pt : points) {
        UtmGrid grid = utmGridForMean(pt.lat, pt.lng);
        const UtmPoint got = toUtm(grid, pt.lat, pt.lng);
        const UtmPoint want = reference(grid, pt.lat, pt.lng);
        EXPECT_NEAR(got.easting, want.easting, 0.01) << pt.lat << "," << pt.lng;
        EXPECT_NEAR(got.northing, want.northing, 0.01) << pt.lat << "," << pt.lng;
    }
}

TEST(Dxf, PinsOfTwoZonesStayInTheZoneOfTheMean)
{
    // 17.9 lies in zone 33 and 18.2 in zone 34; the file uses 34 for both.
    const QList<WorkspaceAsset> assets = {pin("a", "A", -33.9, 17.9), pin("b", "B", -33.9, 18.2)};
    const UtmGrid grid = utmGridForAssets(assets);
    // The mean longitude is 18.05, which is in zone 34, so the 17.9 pin is projected outside its
    // own zone.
    ASSERT_EQ(grid.zone, 34);
    for (const auto &a : assets) {
        const UtmPoint got = toUtm(grid, a.lat(), a.lng());
        const UtmPoint want = reference(grid, a.lat(), a.lng());
        // Three degrees and more off the central meridian the series drifts
        // by centimetres at most.
        EXPECT_NEAR(got.easting, want.easting, 0.05);
        EXPECT_NEAR(got.northing, want.northing, 0.05);
    }
}

TEST(Dxf, PointsEitherSideOfTheEquatorShareOneGrid)
{
    // Mean latitude just south: the whole file is on the southern grid, the
    // point north of the equator included; and the other way round.
    const struct {
        QList<WorkspaceAsset> assets;
        bool south;
    } files[] = {
        {{pin("n", "North", 0.0004, 30.0), pin("s", "South", -0.0009, 30.001)}, true},
        {{pin("n", "North", 0.0009, 30.0), pin("s", "South", -0.0004, 30.001)}, false},
    };
    for (const auto &file : files) {
        const UtmGrid grid = utmGridForAssets(file.assets);
        // The first file's mean latitude is -0.00025 and the second's is 0.00025, so each whole
        // file follows the sign of its mean.
        ASSERT_EQ(grid.south, file.south);
        const UtmPoint north = toUtm(grid, file.assets[0].lat(), file.assets[0].lng());
        const UtmPoint south = toUtm(grid, file.assets[1].lat(), file.assets[1].lng());
        const UtmPoint northRef = reference(grid, file.assets[0].lat(), file.assets[0].lng());
        const UtmPoint southRef = reference(grid, file.assets[1].lat(), file.assets[1].lng());
        EXPECT_NEAR(north.northing, northRef.northing, 0.01);
        EXPECT_NEAR(south.northing, southRef.northing, 0.01);
        // About 144 m apart on the ground, and so in the drawing.
        EXPECT_NEAR(north.northing - south.northing, northRef.northing - southRef.northing, 0.01);
        // Both northings come from the same grid, so their difference is the ground distance. It
        // does not jump by 10000000 m across the equator.
        EXPECT_LT(north.northing - south.northing, 200.0);
        EXPECT_GT(north.northing - south.northing, 100.0);

        const QString dxf = workspaceDxf(workspaceOf("W", file.assets), optionFor("", "L"), file.assets);
        double minY = 1e99, maxY = -1e99;
        // Code 20 of a CIRCLE is its northing, so the spread of circle centres in the drawing must
        // also stay under 200 m.
        for (const Entity &e : entities(parseDxf(dxf))) {
            if (e.kind == u"CIRCLE") {
                minY = std::min(minY, e.values.value(20).toDouble());
                maxY = std::max(maxY, e.values.value(20).toDouble());
            }
        }
        EXPECT_LT(maxY - minY, 200.0);
    }
}
#else
TEST(Dxf, SeriesAgreesWithGeographicLibInsideTheZone)
{
    // Without GeographicLib there is no reference to compare against, so the test is reported as
    // skipped, not passed.
    OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("GeographicLib"),
                             QStringLiteral("libgeographiclib-dev was not found when this was built; no UTM reference"));
}
#endif

TEST(Dxf, DocumentLayout)
{
    const QList<WorkspaceAsset> assets = {pin("p1", "Hydrant", -33.9, 18.4, {}, {"L"}, "Hydrant"),
                                          pin("p2", "", -33.9001, 18.4001, {}, {"L"}, "valve box"),
                                          pin("p3", "Tap", -33.9002, 18.4002, {}, {"L"}, "Hydrant ")};
    const QString dxf = workspaceDxf(workspaceOf("Site", assets), optionFor("", "L"), assets);
    // "Hydrant" and "Hydrant " share the layer O_HYDRANT, so the table holds four layers: two for
    // assets, plus labels and info.
    EXPECT_TRUE(dxf.startsWith("0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n9\n$INSUNITS\n70\n6\n0\nENDSEC\n"
                               "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n4\n"
                               "0\nLAYER\n2\nO_HYDRANT\n70\n0\n62\n7\n6\nCONTINUOUS\n"
                               "0\nLAYER\n2\nO_VALVE_BOX\n70\n0\n62\n7\n6\nCONTINUOUS\n"
                               "0\nLAYER\n2\nOSTREL_LABELS\n70\n0\n62\n2\n6\nCONTINUOUS\n"
                               "0\nLAYER\n2\nOSTREL_INFO\n70\n0\n62\n3\n6\nCONTINUOUS\n"
                               "0\nENDTAB\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nCIRCLE\n8\nO_HYDRANT\n10\n"))
        << dxf.left(800).toStdString();
    EXPECT_TRUE(dxf.endsWith("\n0\nENDSEC\n0\nEOF\n"));

    const std::vector<Entity> all = entities(parseDxf(dxf));
    // Each asset adds a CIRCLE, a label text and an info text, and one footer text follows them
    // all; three assets give 10 entities.
    ASSERT_EQ(all.size(), 3 * assets.size() + 1);
    const UtmPoint p = toUtm(utmGridForAssets(assets), -33.9, 18.4);
    EXPECT_EQ(all[0].values.value(10), QString::number(p.easting, 'f', 3));
    EXPECT_EQ(all[0].values.value(20), QString::number(p.northing, 'f', 3));
    EXPECT_EQ(all[0].values.value(40), "0.500");
    EXPECT_EQ(all[1].values.value(8), "OSTREL_LABELS");
    EXPECT_EQ(all[1].values.value(1), "Hydrant");
    // The label sits 0.75 m east of the circle's centre, and the info text 0.75 m below it.
    EXPECT_EQ(all[1].values.value(10), QString::number(p.easting + 0.75, 'f', 3));
    EXPECT_EQ(all[1].values.value(40), "0.750");
    EXPECT_EQ(all[2].values.value(1), "ID=p1; TYPE=Hydrant");
    EXPECT_EQ(all[2].values.value(20), QString::number(p.northing - 0.75, 'f', 3));
    EXPECT_EQ(all[4].values.value(1), "p2"); // no name: labelled with the id
    // Index 8 is the third asset's info text. Its type "Hydrant " appears trimmed.
    EXPECT_EQ(all[8].values.value(1), "ID=p3; TYPE=Hydrant");

    const Entity &footer = all.back();
    // The footer names the workspace, the layer option, the grid and its EPSG code. It is drawn at
    // height 1.000, against 0.750 for labels.
    EXPECT_EQ(footer.values.value(1),
              "Ostrel Manager export | Site | L | WGS84 / UTM Zone 34S | EPSG:32734 | Units: metres");
    EXPECT_EQ(footer.values.value(40), "1.000");
}

TEST(Dxf, HostileTextStaysOnItsLine)
{
    // Carriage returns, line feeds, a control byte, a tab and a Unicode line separator are placed
    // in the id, name, type, workspace name and option. Any one of them could break a value onto a
    // new line.
    const auto a = withFields(pin("x\ny", "Pump\r\n1\x01\tA \u2028B", -33.9, 18.4, {}, {"L"}, "T\rU\n0\nEOF"),
                              [](auto &) {});
    const auto ws = workspaceOf("W\r\n0\nEOF", {a});
    const QString dxf = workspaceDxf(ws, optionFor("", "L\n999"), {a});
    const std::vector<Group> groups = parseDxf(dxf);
    ASSERT_FALSE(groups.empty());
    // A smuggled "0 / EOF" pair would end the file early, so exactly one EOF value may appear, and
    // only as the last group.
    EXPECT_EQ(groups.back().value, "EOF");
    EXPECT_EQ(std::count_if(groups.begin(), groups.end(), [](const Group &g) { return g.value == u"EOF"; }), 1);
    const std::vector<Entity> all = entities(groups);
    ASSERT_EQ(all.size(), 4u);
    // Each forbidden character became a space, and the runs were collapsed to one.
    EXPECT_EQ(all[1].values.value(1), "Pump 1 A B");
    EXPECT_EQ(all[2].values.value(1), "ID=x y; TYPE=T U 0 EOF");
    EXPECT_EQ(all[3].values.value(1),
              "Ostrel Manager export | W 0 EOF | L 999 | WGS84 / UTM Zone 34S | EPSG:32734 | Units: metres");
}

TEST(Dxf, NoAssetsFails)
{
    // An empty asset list throws Error with kNoExportableAssetsMessage instead of writing a
    // drawing with no entities.
    try {
        workspaceDxf(workspaceOf("W", {}), optionFor("", "L"), {});
        FAIL() << "expected an error";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), kNoExportableAssetsMessage);
    }
}

TEST(Dxf, GdalReadsTheDrawing)
{
    const QList<WorkspaceAsset> assets = {pin("p1", "Hydrant 1", -33.9, 18.4, {}, {"L"}, "Hydrant"),
                                          pin("p2", "Valve 2", -33.91, 18.41, {}, {"L"}, "Valve")};
    const auto ws = workspaceOf("Site", assets);
    QTemporaryDir dir;
    const auto result = writeWorkspaceExportNow(ws, workspaceExportFiles(ws).first(), WorkspaceExportFormat::dxf, dir.path());
    // The file name carries the workspace name, the layer, the CAD tag and the zone, all taken
    // from the grid of these two pins.
    EXPECT_TRUE(result.path.endsWith("Site_L_CAD_UTM34S.dxf"));
    EXPECT_EQ(result.message, "2 assets exported as CAD DXF in WGS84 / UTM Zone 34S metres.");

    const ToolRun info = runTool("ogrinfo", {"-ro", "-al", "-q", result.path});
    // The tool run is optional. If ogrinfo could not be started the test is skipped, but a failing
    // exit code still fails it.
    if (!info.ran)
        OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("ogrinfo"), QStringLiteral("not installed (gdal-bin)"));
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    // Seven features are expected: three per pin for two pins, plus the footer.
    EXPECT_EQ(info.out.count("OGRFeature("), 7) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("Text (String) = Hydrant 1")) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("Text (String) = ID=p2; TYPE=Valve"));
    EXPECT_TRUE(info.out.contains("Layer (String) = O_HYDRANT"));
    const UtmPoint p = toUtm(utmGridForAssets(assets), -33.9, 18.4);
    // The label point of the first pin, as GDAL prints it.
    EXPECT_TRUE(info.out.contains(QStringLiteral("POINT Z (%1 %2 0)")
                                      .arg(QString::number(p.easting + 0.75, 'f', 3), QString::number(p.northing + 0.75, 'f', 3))))
        << info.out.toStdString();
}
