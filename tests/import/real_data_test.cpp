#include "import_fixtures.h"
#include "test_support.h"

#include "import/analysis/import_service.h"
#include "common/json.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace ostrel;
using namespace ostrel::test;

namespace {
QString sharedRealDataDir()
{
    if (qEnvironmentVariableIsEmpty("OSTREL_TEST_SOURCE_DIR"))
        qputenv("OSTREL_TEST_SOURCE_DIR", OSTREL_IMPORT_SOURCE_DIR);
    return realTestDataDir();
}
} // namespace

// Field data written by other tools: every file of the shared folder is read
// and its counts checked against MANIFEST.json.
TEST(RealFieldData, EveryFileMatchesItsManifest)
{
    const QString dir = sharedRealDataDir();
    if (dir.isEmpty())
        OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("the shared field data"),
                                 QStringLiteral("../shared/testdata/real is not there (or set OSTREL_TEST_SOURCE_DIR)"));
    QFile manifestFile(QDir(dir).filePath(QStringLiteral("MANIFEST.json")));
    ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
    const Json manifest = Json::parse(manifestFile.readAll().toStdString());
    const ImportService service;
    int checked = 0;
    for (const Json &entry : manifest.at("files")) {
        const QString name = QString::fromStdString(entry.at("path").get<std::string>());
        const std::string format = entry.at("format").get<std::string>();
        SCOPED_TRACE(name.toStdString());
        const ImportResult r = service.analyseFileSync(QDir(dir).filePath(name));
        EXPECT_TRUE(r.errors().isEmpty()) << r.errors().join(QLatin1Char('|')).toStdString();
        if (format == "geojson") {
            EXPECT_EQ(r.sourceType(), "GeoJSON");
            EXPECT_EQ(r.pinCount(), entry.at("point_features").get<int>());
            EXPECT_EQ(r.pinsWithCoordinates(), entry.at("point_features").get<int>());
        } else {
            EXPECT_EQ(r.pinCount(), entry.at("placemarks").get<int>());
            EXPECT_EQ(r.pinsWithCoordinates(), entry.at("point_placemarks").get<int>());
            EXPECT_EQ(r.folderCount(), entry.at("folders").get<int>());
            EXPECT_EQ(r.pinsWithDescriptions(), entry.at("with_description").get<int>());
            int named = 0;
            for (const ImportPinPreview &pin : r.pins())
                named += pin.name().startsWith(QLatin1String("Unnamed pin ")) ? 0 : 1;
            EXPECT_EQ(named, entry.at("named").get<int>());
            EXPECT_EQ(r.photoLinks().size(), entry.at("img_links_total").get<int>());
        }
        if (format == "kmz") {
            EXPECT_EQ(r.sourceType(), "KMZ");
            EXPECT_EQ(r.archiveEntryCount(), entry.at("kmz_entries").get<int>());
            EXPECT_EQ(r.primaryKmlName().toStdString(), entry.at("kmz_main_kml").get<std::string>());
            EXPECT_EQ(r.kmlFileCount(), int(entry.at("kmz_kml_entries").size()));
            EXPECT_EQ(r.imageFileCount(), int(entry.at("kmz_images").size()));
            EXPECT_EQ(r.orphanImageCount(), int(entry.at("kmz_images").size()));
        }
        ++checked;
        for (const ImportPinPreview &pin : r.pins()) {
            if (pin.hasCoordinates()) {
                EXPECT_LE(std::abs(*pin.latitude()), 90.0);
                EXPECT_LE(std::abs(*pin.longitude()), 180.0);
            }
        }
    }
    EXPECT_EQ(checked, int(manifest.at("files").size()));
}

// KML and GeoJSON written by GDAL from a GeoJSON of ours read back with the
// same pins, names and coordinates.
TEST(RealFieldData, FilesWrittenByGdalReadBack)
{
    const QString ogr2ogr = findTool(QStringLiteral("ogr2ogr"));
    if (ogr2ogr.isEmpty())
        OSTREL_SKIP_WITHOUT_PEER(QStringLiteral("ogr2ogr"), QStringLiteral("not installed (gdal-bin)"));
    QTemporaryDir dir;
    Json features = Json::array();
    struct Expected
    {
        QString name;
        double lat, lon;
    };
    QList<Expected> expected;
    for (int i = 0; i < 40; ++i) {
        const QString name = QString::fromUtf8("Hydrant \u00fc-%1").arg(i + 1);
        const double lon = 28.0 + i * 0.0012345;
        const double lat = -26.2 - i * 0.000987;
        expected << Expected{name, lat, lon};
        features.push_back({{"type", "Feature"},
                            {"properties", {{"name", name.toStdString()}, {"description", "Photo: IMG_1.jpg"}}},
                            {"geometry", {{"type", "Point"}, {"coordinates", {lon, lat}}}}});
    }
    const Json source = {{"type", "FeatureCollection"}, {"features", features}};
    const QString input = dir.filePath(QStringLiteral("source.geojson"));
    writeFile(input, QByteArray::fromStdString(source.dump()));

    const QList<std::pair<QString, QStringList>> outputs = {
        {QStringLiteral("gdal.kml"), {QStringLiteral("-f"), QStringLiteral("KML")}},
        {QStringLiteral("libkml.kml"), {QStringLiteral("-f"), QStringLiteral("LIBKML")}},
        {QStringLiteral("gdal.geojson"), {QStringLiteral("-f"), QStringLiteral("GeoJSON")}},
    };
    const ImportService service;
    for (const auto &[file, args] : outputs) {
        SCOPED_TRACE(file.toStdString());
        const QString out = dir.filePath(file);
        QProcess process;
        process.start(ogr2ogr, args + QStringList{out, input});
        ASSERT_TRUE(process.waitForFinished(60000));
        if (process.exitCode() != 0) {
            if (args.contains(QStringLiteral("LIBKML")))
                continue; // GDAL built without libkml
            FAIL() << process.readAllStandardError().toStdString();
        }
        QList<ImportResult> results{service.analyseFileSync(out)};
        if (file.endsWith(QLatin1String(".kml"))) {
            // The same document packed into a KMZ with a photo it names.
            QFile kml(out);
            ASSERT_TRUE(kml.open(QIODevice::ReadOnly));
            const QString kmz = dir.filePath(file + QStringLiteral(".kmz"));
            writeZip(kmz, {{"doc.kml", kml.readAll()}, {"files/IMG_1.jpg", "jpeg"}});
            results << service.analyseFileSync(kmz);
        }
        for (const ImportResult &r : results) {
            ASSERT_TRUE(r.errors().isEmpty()) << r.errors().join(QLatin1Char('|')).toStdString();
            ASSERT_EQ(r.pinCount(), expected.size());
            EXPECT_EQ(r.pinsWithCoordinates(), expected.size());
            for (int i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(r.pins().at(i).name(), expected.at(i).name);
                EXPECT_NEAR(*r.pins().at(i).latitude(), expected.at(i).lat, 1e-9);
                EXPECT_NEAR(*r.pins().at(i).longitude(), expected.at(i).lon, 1e-9);
            }
            if (r.sourceType() == QLatin1String("KMZ")) {
                EXPECT_EQ(r.matchedPhotoReferences(), expected.size());
                EXPECT_EQ(r.pathFallbackMatches(), expected.size());
            }
        }
    }
}
