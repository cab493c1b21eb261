// The program's parallel work on a small machine: each job is started the
// way the program starts it, as a job of the worker pool, while the pool has
// only the threads OSTREL_WORKER_THREADS gives it (ctest runs this file with
// one and with two). Every job must end; a job that waits on work queued
// behind it in its own pool hangs here until the time-out.
#include "common/local_database.h"
#include "common/preferences.h"
#include "common/parallel.h"
#include "common/worker_pool.h"
#include "exporting/logic/kml_writer.h"
#include "import/analysis/import_service.h"
#include "import/workspace_from_import/workspace_from_import.h"
#include "map/logic/map_pin_scene.h"
#include "reporting/logic/report_photos.h"
#include "shell/pages/dashboard/workspace_page.h"
#include "workspace/logic/iso_time.h"
#include "workspace/logic/shell_state.h"
#include "workspace/logic/workspace_table.h"

#include "../exporting/export_fixtures.h"
#include "../import/import_fixtures.h"
#include "../import/import_page_fakes.h"
#include "test_support.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// An unset, non-numeric or non-positive OSTREL_WORKER_THREADS falls back to workerThreadCount().
int expectedThreads()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("OSTREL_WORKER_THREADS", &ok);
    return ok && n > 0 ? n : workerThreadCount();
}

// Runs every job as a job of the worker pool, all at once, and waits (on
// this thread, which is not the pool's) until each has ended.
void onThePool(const std::vector<std::function<void()>> &jobs)
{
    // ended is captured by reference and stays alive because acquire blocks until every job has
    // released it once. On a one-thread pool the jobs run one after another.
    QSemaphore ended;
    for (const std::function<void()> &job : jobs)
        workerPool()->start([&ended, job] {
            job();
            ended.release();
        });
    ended.acquire(int(jobs.size()));
}

// Longitude cycles through 100 values and file names through 5 layers, so any workspace with at
// least 5 pins has exactly 5 distinct file names, which is the files count the tests expect.
WorkspaceRecord workspaceOf(int pins, const QString &id = QStringLiteral("w"))
{
    WorkspaceRecord::Fields f;
    f.id = id;
    f.name = QStringLiteral("Water network");
    f.updatedAt = IsoTime::fromMicros(1700000000000000, true);
    for (int i = 0; i < pins; ++i) {
        WorkspaceAsset::Fields a;
        a.id = QStringLiteral("p%1").arg(i);
        a.name = QStringLiteral("Hydrant %1").arg(i);
        a.lat = -33.9 + i * 1e-5;
        a.lng = 18.4 + (i % 100) * 1e-4;
        a.description = QStringLiteral("Photos: IMG_%1.jpg\nZone: %2").arg(i).arg(i % 7);
        a.photoNames = {QStringLiteral("IMG_%1.jpg").arg(i)};
        a.fileNames = {QStringLiteral("Layer %1").arg(i % 5)};
        f.assets.append(WorkspaceAsset(a));
    }
    return WorkspaceRecord(f);
}

// Encodes a solid image as JPEG in memory; only its width is read back later.
QByteArray jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// With photos, the descriptions name IMG_0.jpg to IMG_7.jpg, cycling on i % 8. Longitude starts at
// 28.0 and steps by 1e-5, written with six decimals.
QByteArray placemarks(int count, bool withPhotos)
{
    QByteArray body;
    for (int i = 0; i < count; ++i) {
        body += "<Placemark><name>Valve " + QByteArray::number(i) + "</name><description>"
            + (withPhotos ? "IMG_" + QByteArray::number(i % 8) + ".jpg" : QByteArray("ok"))
            + "</description><Point><coordinates>" + QByteArray::number(28.0 + i * 1e-5, 'f', 6) + ",-26.2,0"
            + "</coordinates></Point></Placemark>\n";
    }
    return body;
}

} // namespace

TEST(SmallMachine, ThePoolHasTheThreadsItWasGiven)
{
    EXPECT_EQ(workerPool()->maxThreadCount(), expectedThreads());
}

TEST(SmallMachine, DashboardCountsBesideTheMapPinBuildBothEnd)
{
    // Both jobs occupy pool threads while the sliced count queues its own slices on the same pool,
    // which is the case that can hang with one thread.
    const WorkspaceRecord workspace = workspaceOf(40000);
    DashboardPinCounts counts{};
    std::shared_ptr<const MapPinScene> scene;
    onThePool({
        [&] { counts = dashboardPinCountsInSlices(workspace, workerPool()); },
        [&] { scene = buildMapPinScene(workspace.assets().toList()); },
    });
    // The sliced count must match the single-pass count.
    EXPECT_EQ(counts.photos, dashboardPinCounts(workspace).photos);
    EXPECT_EQ(counts.files, 5);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->index.size(), 40000);
}

TEST(SmallMachine, KmlAndGeoJsonAnalysesEnd)
{
    QTemporaryDir dir;
    const QString kmz = dir.filePath(QStringLiteral("network.kmz"));
    writeZip(kmz, {{QStringLiteral("doc.kml"), kmlDocument(QString::fromUtf8(placemarks(20000, false)))}});
    QByteArray geojson = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < 12000; ++i) {
        if (i)
            geojson += ',';
        geojson += R"({"type":"Feature","properties":{"name":"Meter )" + QByteArray::number(i)
            + R"("},"geometry":{"type":"Point","coordinates":[)" + QByteArray::number(18.0 + i * 1e-5, 'f', 6)
            + ",-33.9]}}";
    }
    geojson += "]}";
    const QString json = dir.filePath(QStringLiteral("meters.geojson"));
    writeFile(json, geojson);

    // Started as the import page starts them.
    const ImportResult fromKmz = await(ImportService().analyseFile(kmz));
    const ImportResult fromJson = await(ImportService().analyseFile(json));
    EXPECT_EQ(fromKmz.pins().size(), 20000);
    EXPECT_EQ(fromJson.pins().size(), 12000);
}

// A stored document is read in parallel pieces and checked in slices, and
// the entries are sorted in slices, while the pool may be busy elsewhere.
TEST(SmallMachine, AStoredKmzWithManyEntriesIsAnalysed)
{
    QTemporaryDir dir;
    const QString kmz = dir.filePath(QStringLiteral("stored.kmz"));
    // 8000 placemarks plus 2000 one-byte image entries under files/.
    QList<ZipEntry> entries{ZipEntry{"doc.kml", kmlDocument(QString::fromUtf8(placemarks(8000, true)))}};
    for (int i = 0; i < 2000; ++i)
        entries.append(ZipEntry{"files/IMG_" + QByteArray::number(i) + ".jpg", "j"});
    writeRawZip(kmz, entries);
    const ImportResult result = await(ImportService().analyseFile(kmz));
    // No errors, and every one of the 2000 images is counted and listed as media.
    EXPECT_EQ(result.errors(), QStringList());
    EXPECT_EQ(result.pins().size(), 8000);
    EXPECT_EQ(result.imageFileCount(), 2000);
    EXPECT_EQ(result.media().size(), 2000);
}

TEST(SmallMachine, AWorkspaceBuiltFromAnImportEnds)
{
    QTemporaryDir dir, data;
    const QString kmz = dir.filePath(QStringLiteral("site.kmz"));
    QList<std::pair<QString, QByteArray>> entries = {
        {QStringLiteral("doc.kml"), kmlDocument(QString::fromUtf8(placemarks(3000, true)))}};
    for (int i = 0; i < 8; ++i)
        entries.append({QStringLiteral("IMG_%1.jpg").arg(i), jpeg(8, 8)});
    writeZip(kmz, entries);
    // The analysis runs synchronously on the test thread; only the build that follows is awaited.
    const ImportResult result = ImportService().analyseFileSync(kmz);
    // Built as the import page builds it.
    Preferences store;
    RecordingToaster toaster;
    ScriptedDialogs dialogs;
    OstrelManagerShellState state{store, toaster, dialogs};
    await(state.loadWorkspaces());
    WorkspaceFromImportService service{state, &dialogs};
    service.setDataDirectory(data.path());
    const std::optional<WorkspaceRecord> built = await(service.prepareWorkspaceFromImport(result, QStringLiteral("Site")));
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->assets().size(), 3000);
    int photos = 0;
    // Counts .jpg files anywhere under the data directory. 3000 placemarks name only IMG_0 to
    // IMG_7, so 8 files are expected.
    for (QDirIterator it(data.path(), {QStringLiteral("*.jpg")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++photos;
    EXPECT_EQ(photos, 8);
}

TEST(SmallMachine, TheStoreLoadEndsWhileThePoolIsBusyWithASlicedJob)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    QString error;
    std::shared_ptr<LocalDatabase> db = LocalDatabase::open(path, &error);
    ASSERT_NE(db, nullptr) << error.toStdString();
    const QList<WorkspaceRecord> list = {workspaceOf(30000), workspaceOf(0, QStringLiteral("e"))};
    {
        WorkspaceTable table(db);
        // Both workspaces are written in one transaction on the database's own runner. The
        // database is then closed and reopened so the load reads what was stored.
        const Preferences::DatabaseWrite write = table.writeOf(list);
        QFuture<void> writing = db->run([&] { db->transaction([&] { write(*db); }); });
        writing.waitForFinished();
    }
    db.reset();
    db = LocalDatabase::open(path, &error);
    ASSERT_NE(db, nullptr) << error.toStdString();
    WorkspaceTable table(db);
    WorkspaceTable::Loaded loaded;
    DashboardPinCounts counts{};
    // A 20000-pin sliced count keeps the pool busy while the load runs in the other job.
    const WorkspaceRecord busy = workspaceOf(20000);
    onThePool({
        [&] { counts = dashboardPinCountsInSlices(busy, workerPool()); },
        [&] {
            // result() blocks inside a pool job until the load finishes.
            QFuture<WorkspaceTable::Loaded> loading = table.load();
            loaded = loading.result();
        },
    });
    // When the load is not complete, the failure text is streamed to explain why.
    EXPECT_TRUE(loaded.complete) << loaded.failure.toStdString();
    ASSERT_EQ(loaded.records.size(), 2);
    EXPECT_EQ(loaded.records[0].assets().size(), 30000);
    EXPECT_EQ(counts.files, 5);
}

TEST(SmallMachine, ReportPhotosArePreparedForAReportBuiltOnThePool)
{
    QTemporaryDir dir;
    QStringList refs;
    for (int i = 0; i < 12; ++i) {
        const QString file = dir.filePath(QStringLiteral("photo_%1.jpg").arg(i));
        writeFile(file, jpeg(40 + i, 30));
        refs << file;
    }
    QList<int> widths;
    onThePool({[&] {
        // The feed is built and read on a pool thread; widths of 40 + i prove that each photo
        // comes back in order and at its own size.
        ReportPhotoFeed feed(refs, {}, nullptr);
        for (qsizetype i = 0; i < feed.size(); ++i)
            widths << QImage::fromData(feed.take(i)).width();
    }});
    ASSERT_EQ(widths.size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(widths[i], 40 + i);
}

// The KML export makes its placemarks in batches on the pool, as a job of
// that same pool.
TEST(SmallMachine, AKmlExportRunOnThePoolEnds)
{
    QList<WorkspaceAsset> assets;
    for (int i = 0; i < 3000; ++i)
        assets << pin(QStringLiteral("p%1").arg(i), QStringLiteral("Pin %1").arg(i), -33.9, 18.4 + i * 1e-5, {}, {"L"});
    // This overload takes a name and a list of assets, unlike the local one that takes a pin
    // count.
    const WorkspaceRecord ws = workspaceOf(QStringLiteral("W"), assets);
    const WorkspaceExportFileOption option = optionFor(QString(), QStringLiteral("L"));
    QByteArray onPool;
    onThePool({[&] {
        QBuffer buffer(&onPool);
        buffer.open(QIODevice::WriteOnly);
        writeWorkspaceKml(buffer, ws, option, assets);
    }});
    // The output written on the pool must equal the string-built KML byte for byte and hold all
    // 3000 placemarks.
    EXPECT_EQ(onPool, workspaceKml(ws, option, assets).toUtf8());
    EXPECT_EQ(onPool.count("<Placemark>"), 3000);
}
