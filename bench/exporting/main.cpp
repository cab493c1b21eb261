// Time to export 100,000 pins as CSV, KML, KMZ and DXF against ogr2ogr
// converting the same points (from a GeoJSON file written here) to the same
// format, in the same run. Prints the ratio ours / ogr2ogr per format; below
// 1 means faster.
#include "exporting/logic/workspace_export.h"
#include "workspace/logic/workspace_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace ostrel;

namespace {

constexpr int kAssets = 100000;
constexpr int kRuns = 3;
// A baseline run longer than this is stopped; the ratio is then an upper
// bound. GDAL's LIBKML driver (the one that writes KMZ) slows down sharply
// with the number of placemarks.
constexpr int kBaselineCapMs = 180000;
// One run is enough for anything this slow.
constexpr double kRepeatBelowMs = 20000;

WorkspaceRecord makeWorkspace()
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> lat(-34.2, -33.6);
    std::uniform_real_distribution<double> lng(18.3, 18.9);
    const QStringList types = {QStringLiteral("Fire hydrant"), QStringLiteral("Valve"), QStringLiteral("Meter"),
                               QStringLiteral("Pole")};
    QList<WorkspaceAsset> assets;
    assets.reserve(kAssets);
    for (int i = 0; i < kAssets; ++i) {
        WorkspaceAsset::Fields f;
        f.id = QStringLiteral("pin_%1").arg(i);
        f.name = QStringLiteral("Asset %1 \"north\" & co").arg(i);
        f.type = types.at(i % types.size());
        f.lat = lat(rng);
        f.lng = lng(rng);
        f.description = QStringLiteral("Surface: Tar\nModel: Ball valve 80mm\nNote: checked <2024>");
        f.issueOpen = i % 7 == 0;
        f.fileIds = {QStringLiteral("F1")};
        f.fileNames = {QStringLiteral("Main layer")};
        f.colorHex = QStringLiteral("#FF5722");
        f.operationalPhotoNames = {QStringLiteral("IMG_%1.jpg").arg(i)};
        assets.append(WorkspaceAsset(std::move(f)));
    }
    WorkspaceRecord::Fields w;
    w.id = QStringLiteral("bench");
    w.name = QStringLiteral("Bench Site");
    w.assets = std::move(assets);
    return WorkspaceRecord(std::move(w));
}

// The same points and attributes as GeoJSON, for ogr2ogr to read.
bool writeGeoJson(const WorkspaceRecord &workspace, const QString &path)
{
    Json features = Json::array();
    for (const WorkspaceAsset &a : workspace.assets()) {
        features.push_back({{"type", "Feature"},
                            {"geometry", {{"type", "Point"}, {"coordinates", {a.lng(), a.lat()}}}},
                            {"properties",
                             {{"workspace", workspace.name().toStdString()},
                              {"file", "Main layer"},
                              {"ostrel_id", a.id().toStdString()},
                              {"name", a.name().toStdString()},
                              {"asset_type", a.type().toStdString()},
                              {"latitude", a.lat()},
                              {"longitude", a.lng()},
                              {"description", a.description().toStdString()},
                              {"issue_open", a.issueOpen()},
                              {"colour", a.colorHex().toStdString()},
                              {"photo_count", a.photoReferenceCount()}}}});
    }
    const Json doc = {{"type", "FeatureCollection"}, {"features", features}};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const std::string text = doc.dump();
    return file.write(text.data(), qint64(text.size())) == qint64(text.size());
}

struct Format {
    const char *name;
    WorkspaceExportFormat format;
    QString outFile;
    QStringList ogrArgs;
};

double bestOf(const std::function<bool()> &run)
{
    double best = -1;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!run())
            return -1;
        const double ms = timer.nsecsElapsed() / 1e6;
        best = best < 0 ? ms : std::min(best, ms);
        if (ms > kRepeatBelowMs)
            break;
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // lines show as they come when piped
    const QString ogr2ogr = QStandardPaths::findExecutable(QStringLiteral("ogr2ogr"));
    if (ogr2ogr.isEmpty()) {
        std::printf("ogr2ogr not found (Debian package gdal-bin): no baseline, benchmark skipped\n");
        return 0;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    const WorkspaceRecord workspace = makeWorkspace();
    const QList<WorkspaceExportFileOption> options = workspaceExportFiles(workspace);
    const WorkspaceExportFileOption option = options.value(0);
    const QString geojson = dir.filePath(QStringLiteral("points.geojson"));
    if (!writeGeoJson(workspace, geojson)) {
        std::printf("could not write %s\n", qPrintable(geojson));
        return 1;
    }
    const QString ours = dir.filePath(QStringLiteral("ours"));
    const QString theirs = dir.filePath(QStringLiteral("ogr"));
    QDir().mkpath(ours);
    QDir().mkpath(theirs);

    // DXF: ogr2ogr reprojects to the same UTM zone our writer picks (34S for
    // these points), as our file holds metres.
    const QList<Format> formats = {
        {"CSV", WorkspaceExportFormat::csv, QStringLiteral("out.csv"),
         {QStringLiteral("-f"), QStringLiteral("CSV"), QStringLiteral("-lco"), QStringLiteral("GEOMETRY=AS_XY")}},
        {"KML", WorkspaceExportFormat::kml, QStringLiteral("out.kml"), {QStringLiteral("-f"), QStringLiteral("KML")}},
        {"KMZ", WorkspaceExportFormat::kmz, QStringLiteral("out.kmz"), {QStringLiteral("-f"), QStringLiteral("LIBKML")}},
        {"DXF", WorkspaceExportFormat::dxf, QStringLiteral("out.dxf"),
         {QStringLiteral("-f"), QStringLiteral("DXF"), QStringLiteral("-t_srs"), QStringLiteral("EPSG:32734")}},
    };

    std::printf("Export of %d pins, best of %d runs (ms); ratio = ours / ogr2ogr (below 1 is faster)\n", kAssets,
                kRuns);
    std::printf("%-6s %12s %12s %8s\n", "format", "ours", "ogr2ogr", "ratio");
    bool allFaster = true;
    for (const Format &f : formats) {
        const double oursMs = bestOf([&] {
            try {
                writeWorkspaceExportNow(workspace, option, f.format, ours);
                return true;
            } catch (const std::exception &e) {
                std::printf("%s export failed: %s\n", f.name, e.what());
                return false;
            }
        });
        const QString target = QDir(theirs).filePath(f.outFile);
        bool capped = false;
        const double ogrMs = bestOf([&] {
            QFile::remove(target);
            QProcess process;
            process.start(ogr2ogr, QStringList(f.ogrArgs) << target << geojson);
            if (!process.waitForFinished(kBaselineCapMs)) {
                process.kill();
                process.waitForFinished();
                capped = true;
                return true;
            }
            if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
                std::printf("ogr2ogr %s failed: %s\n", f.name, process.readAllStandardError().constData());
                return false;
            }
            return true;
        });
        if (oursMs >= 0 && capped) {
            const double ratio = oursMs / kBaselineCapMs;
            allFaster = allFaster && ratio < 1.0;
            std::printf("%-6s %12.1f %12s %8s  (ogr2ogr stopped at the cap)\n", f.name, oursMs,
                        qPrintable(QStringLiteral(">%1").arg(kBaselineCapMs)),
                        qPrintable(QStringLiteral("<%1").arg(ratio, 0, 'f', 3)));
            continue;
        }
        if (oursMs < 0 || ogrMs < 0) {
            std::printf("%-6s %12s %12s %8s\n", f.name, oursMs < 0 ? "failed" : "", ogrMs < 0 ? "failed" : "", "-");
            allFaster = false;
            continue;
        }
        const double ratio = oursMs / ogrMs;
        allFaster = allFaster && ratio < 1.0;
        std::printf("%-6s %12.1f %12.1f %8.3f\n", f.name, oursMs, ogrMs, ratio);
    }
    std::printf("target (faster than ogr2ogr for every format): %s\n", allFaster ? "met" : "NOT met");
    return 0;
}
