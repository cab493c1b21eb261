// Export of 100,000 pins as CSV, KML, KMZ and DXF against ogr2ogr writing
// the same points to the same format from a fast input (FlatGeobuf, made
// once before the clock starts), in the same run:
//   CSV  ogr2ogr -f CSV -lco GEOMETRY=AS_XY
//   KML  ogr2ogr -f KML
//   KMZ  ogr2ogr -f KML, then `zip` of that file (GDAL's LIBKML driver,
//        which writes KMZ itself, does not finish in reasonable time)
//   DXF  ogr2ogr -f DXF into the same UTM zone, with a point on the type's
//        layer and the two labels per pin as our file has them (see the
//        notes printed with the figures for what still differs)
// Process against process: ours is this program doing one export in a fresh
// process (making the workspace first, as the peer reads its input first),
// beside a process that only makes the workspace; medians of runs, in wall
// and processor time, with peak memory. Ours in this process is shown for
// information. Ratio = ours / ogr2ogr, below 1 is faster.
#include "bench/bench_result.h"
#include "bench/support/child_run.h"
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
using ostrel::bench::ChildRun;
using ostrel::bench::runChild;

namespace {

const int kAssets = bench::sized(100000, 2000);
const int kRuns = bench::sized(3, 1);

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
    // The peer: one or more commands run one after another.
    std::vector<std::pair<QString, QStringList>> peer;
    const char *differs;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

WorkspaceExportFileOption firstOption(const WorkspaceRecord &workspace)
{
    return workspaceExportFiles(workspace).value(0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // lines show as they come when piped
    const QStringList args = app.arguments();
    // One export in a fresh process, for its peak memory ("none": only the
    // workspace is made).
    if (args.size() == 4 && args.at(1) == QLatin1String("--export-child")) {
        const WorkspaceRecord workspace = makeWorkspace();
        const QString which = args.at(2);
        const std::pair<const char *, WorkspaceExportFormat> formats[] = {
            {"CSV", WorkspaceExportFormat::csv}, {"KML", WorkspaceExportFormat::kml},
            {"KMZ", WorkspaceExportFormat::kmz}, {"DXF", WorkspaceExportFormat::dxf}};
        for (const auto &[name, format] : formats) {
            if (which == QLatin1String(name))
                writeWorkspaceExportNow(workspace, firstOption(workspace), format, args.at(3));
        }
        return 0;
    }
    const QString ogr2ogr = QStandardPaths::findExecutable(QStringLiteral("ogr2ogr"));
    const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
    if (ogr2ogr.isEmpty() || zip.isEmpty()) {
        if (ogr2ogr.isEmpty())
            std::printf("peer missing: ogr2ogr (Debian package gdal-bin)\n");
        if (zip.isEmpty())
            std::printf("peer missing: zip (Debian package zip)\n");
        return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    const WorkspaceRecord workspace = makeWorkspace();
    const WorkspaceExportFileOption option = firstOption(workspace);
    const QString geojson = dir.filePath(QStringLiteral("points.geojson"));
    const QString fgb = dir.filePath(QStringLiteral("points.fgb"));
    if (!writeGeoJson(workspace, geojson)
        || runChild(ogr2ogr, {QStringLiteral("-f"), QStringLiteral("FlatGeobuf"), fgb, geojson}).seconds < 0) {
        std::printf("could not write the peer's input %s\n", qPrintable(fgb));
        return 1;
    }
    const QString ours = dir.filePath(QStringLiteral("ours"));
    const QString theirs = dir.filePath(QStringLiteral("ogr"));
    QDir().mkpath(ours);
    QDir().mkpath(theirs);
    const auto out = [&](const char *file) { return QDir(theirs).filePath(QString::fromLatin1(file)); };

    // DXF: the same UTM zone our writer picks for these points (34S); a point
    // on the type's layer, the name and the id/type line as labels.
    const QString dxfSql = QStringLiteral(
        "SELECT geometry, asset_type AS Layer, NULL AS OGR_STYLE FROM points "
        "UNION ALL SELECT geometry, 'OSTREL_LABELS' AS Layer, "
        "'LABEL(f:\"Arial\",s:0.75g,t:\"' || replace(name, '\"', '\\\"') || '\")' AS OGR_STYLE FROM points "
        "UNION ALL SELECT geometry, 'OSTREL_INFO' AS Layer, "
        "'LABEL(f:\"Arial\",s:0.45g,t:\"ID=' || ostrel_id || '; TYPE=' || asset_type || '\")' AS OGR_STYLE FROM points");
    const QString f = QStringLiteral("-f");
    const std::vector<Format> formats = {
        {"CSV", WorkspaceExportFormat::csv, QStringLiteral("out.csv"),
         {{ogr2ogr, {f, QStringLiteral("CSV"), QStringLiteral("-lco"), QStringLiteral("GEOMETRY=AS_XY"), out("out.csv"), fgb}}},
         ""},
        {"KML", WorkspaceExportFormat::kml, QStringLiteral("out.kml"),
         {{ogr2ogr, {f, QStringLiteral("KML"), out("out.kml"), fgb}}}, ""},
        {"KMZ", WorkspaceExportFormat::kmz, QStringLiteral("out.kmz"),
         {{ogr2ogr, {f, QStringLiteral("KML"), out("doc.kml"), fgb}},
          {zip, {QStringLiteral("-q"), QStringLiteral("-j"), out("out.kmz"), out("doc.kml")}}},
         "peer: KML driver + zip"},
        {"DXF", WorkspaceExportFormat::dxf, QStringLiteral("out.dxf"),
         {{ogr2ogr, {f, QStringLiteral("DXF"), QStringLiteral("-t_srs"), QStringLiteral("EPSG:32734"), out("out.dxf"), fgb,
                     QStringLiteral("-dialect"), QStringLiteral("SQLite"), QStringLiteral("-sql"), dxfSql}}},
         "peer writes POINT and MTEXT at the point (ours CIRCLE r 0.5 m and offset TEXT), "
         "full-precision coordinates (ours mm), no footer line"},
    };

    // Process against process: ours is this program exporting once in a
    // fresh process (it makes the workspace first, as the peer reads its
    // input file first), the peer its commands one after another; wall and
    // processor time of each. Ours in this process is given beside it.
    const ChildRun modelOnly = runChild(app.applicationFilePath(),
                                        {QStringLiteral("--export-child"), QStringLiteral("none"), ours});
    std::printf("Export of %d pins, median of %d runs, each a fresh process; peak memory from the same runs\n"
                "(a process making only the workspace: %.3f s wall, %.3f s processor, %.1f MB)\n",
                kAssets, kRuns, modelOnly.seconds, modelOnly.cpuSeconds, modelOnly.peakMb);
    std::printf("%-6s %12s %12s %12s %12s %8s %14s %10s %10s %8s\n", "format", "ours ms", "ours cpu ms", "ogr2ogr ms",
                "ogr cpu ms", "ratio", "in-process ms", "ours MB", "ogr MB", "out MB");
    for (const Format &fmt : formats) {
        std::vector<double> oursMs, oursCpuMs, inProcessMs, peerMs, peerCpuMs;
        double peerPeak = -1, oursPeak = -1;
        bool failed = false;
        for (int i = 0; i < kRuns && !failed; ++i) {
            QElapsedTimer timer;
            timer.start();
            try {
                writeWorkspaceExportNow(workspace, option, fmt.format, ours);
                inProcessMs.push_back(timer.nsecsElapsed() / 1e6);
            } catch (const std::exception &e) {
                std::printf("%s export failed: %s\n", fmt.name, e.what());
                failed = true;
            }
            const ChildRun child = runChild(app.applicationFilePath(),
                                            {QStringLiteral("--export-child"), QString::fromLatin1(fmt.name), ours});
            if (child.seconds < 0)
                failed = true;
            oursMs.push_back(child.seconds * 1e3);
            oursCpuMs.push_back(child.cpuSeconds * 1e3);
            oursPeak = std::max(oursPeak, child.peakMb);
            double total = 0, totalCpu = 0;
            QDir(theirs).removeRecursively();
            QDir().mkpath(theirs);
            for (const auto &[program, arguments] : fmt.peer) {
                const ChildRun run = runChild(program, arguments);
                if (run.seconds < 0) {
                    failed = true;
                    break;
                }
                total += run.seconds * 1e3;
                totalCpu += run.cpuSeconds * 1e3;
                peerPeak = std::max(peerPeak, run.peakMb);
            }
            peerMs.push_back(total);
            peerCpuMs.push_back(totalCpu);
        }
        if (failed) {
            std::printf("%-6s failed\n", fmt.name);
            ostrel::bench::printResult((QByteArray("export: ") + fmt.name).constData(), "ogr2ogr", -1, 1.0);
            continue;
        }
        qint64 bytes = 0;
        for (const QFileInfo &file : QDir(ours).entryInfoList(QDir::Files))
            if (file.suffix().compare(fmt.outFile.section(QLatin1Char('.'), -1), Qt::CaseInsensitive) == 0)
                bytes = std::max(bytes, file.size());
        const double ratio = median(oursMs) / median(peerMs);
        std::printf("%-6s %12.1f %12.1f %12.1f %12.1f %8.3f %14.1f %10.1f %10.1f %8.1f\n", fmt.name, median(oursMs),
                    median(oursCpuMs), median(peerMs), median(peerCpuMs), ratio, median(inProcessMs), oursPeak,
                    peerPeak, double(bytes) / 1048576.0);
        const QByteArray what = QByteArray("export: ") + fmt.name + " of 100,000 pins, process";
        const QByteArray peer = fmt.format == WorkspaceExportFormat::kmz ? QByteArray("ogr2ogr KML + zip, from FlatGeobuf")
                                                                         : QByteArray("ogr2ogr, from FlatGeobuf");
        const QByteArray note = QStringLiteral("peak %1 MB (workspace alone %2 MB), ogr2ogr %3 MB%4%5")
                                    .arg(oursPeak, 0, 'f', 0)
                                    .arg(modelOnly.peakMb, 0, 'f', 0)
                                    .arg(peerPeak, 0, 'f', 0)
                                    .arg(*fmt.differs ? QStringLiteral("; ") : QString(), QString::fromLatin1(fmt.differs))
                                    .toUtf8();
        ostrel::bench::printWallAndProcessor(what.constData(), peer.constData(), median(oursMs) / 1e3,
                                             median(oursCpuMs) / 1e3, median(peerMs) / 1e3, median(peerCpuMs) / 1e3,
                                             1.0, 1.0, note.constData());
    }
    return 0;
}
