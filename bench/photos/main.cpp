// Opening a gallery of 60 photos of about 3 MB: time until every thumbnail
// shows, against decoding and scaling the same files with QImageReader
// alone in the same run (one thread, and spread over the same thread pool),
// and the longest time the UI thread did not get to run while the gallery
// loaded.
#include "bench/bench_result.h"
#include "common/task_runner.h"
#include "photos/views/resolved_photo_gallery.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace ostrel;

namespace {

const int kPhotos = bench::sized(60, 6);
const int kDistinct = bench::sized(6, 2);
const int kRuns = bench::sized(5, 1);
constexpr QSize kTile(190, 150);

// A camera-like JPEG of about 3 MB: smooth gradients with fine noise.
QByteArray makeJpeg(int seed)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(rng.bounded(64));
            line[x] = qRgb((x / 16 + seed * 40 + n) & 0xFF, (y / 12 + n) & 0xFF, ((x + y) / 20 + n / 2) & 0xFF);
        }
    }
    QByteArray bytes;
    for (int quality : {85, 80, 75, 70, 65, 60, 55, 50}) {
        QBuffer buffer(&bytes);
        bytes.clear();
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", quality);
        if (bytes.size() <= 3'200'000)
            break;
    }
    return bytes;
}

QImage readerAlone(const QString &file)
{
    QImageReader reader(file);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    const double scale = std::min(1.0, std::max(double(kTile.width()) / size.width(),
                                                double(kTile.height()) / size.height()));
    reader.setScaledSize(QSize(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale))));
    return reader.read();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The gallery's resolutions and decodes run on the program's task runner.
    TaskRunner tasks;
    PhotoGalleryServices services;
    services.tasks = &tasks;
    // The photos are files on this machine: each is found at its own path.
    services.resolvers.findLocal = [](QString ref) -> QCoro::Task<std::optional<QString>> { co_return ref; };
    QTemporaryDir dir;
    QStringList files;
    qint64 totalBytes = 0;
    {
        std::vector<QByteArray> distinct;
        for (int i = 0; i < kDistinct; ++i)
            distinct.push_back(makeJpeg(i + 1));
        for (int i = 0; i < kPhotos; ++i) {
            const QString path = dir.path() + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(distinct[i % kDistinct]);
            totalBytes += distinct[i % kDistinct].size();
            files << path;
        }
    }
    std::printf("photos: %d JPEG files, %.1f MB each on average, tiles %dx%d\n", kPhotos,
                totalBytes / double(kPhotos) / 1e6, kTile.width(), kTile.height());

    std::vector<double> sequential, pooled, gallery, stalls;
    // Run 0 warms up (fonts, styles, thread pools) and is not counted.
    for (int run = 0; run <= kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        for (const QString &f : files)
            if (readerAlone(f).isNull())
                return 1;
        sequential.push_back(t.nsecsElapsed() / 1e6);

        t.restart();
        const QList<QImage> images = QtConcurrent::blockingMapped(files, readerAlone);
        pooled.push_back(t.nsecsElapsed() / 1e6);

        // The gallery, with the program's resolvers, lookup and decoding.
        double longestStall = 0;
        QElapsedTimer tick;
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, tick.nsecsElapsed() / 1e6);
            tick.restart();
        });
        bool done = false;
        t.restart();
        tick.start();
        probe.start();
        ResolvedAuditPhotoGallery view(files, kTile.width(), kTile.height(), true, PhotoGalleryColors(), services);
        QEventLoop loop;
        QObject::connect(&view, &ResolvedAuditPhotoGallery::allTilesSettled, [&] {
            done = true;
            loop.quit();
        });
        view.resize(1100, 800);
        view.show();
        // A gallery that never settles fails the benchmark instead of holding it.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        if (!done)
            loop.exec();
        if (!done) {
            std::printf("the gallery did not settle within 120 s\n");
            return 1;
        }
        gallery.push_back(t.nsecsElapsed() / 1e6);
        probe.stop();
        stalls.push_back(longestStall);
        if (run == 0) {
            sequential.clear();
            pooled.clear();
            gallery.clear();
            stalls.clear();
        }
    }

    const double seq = median(sequential);
    const double pool = median(pooled);
    const double gal = median(gallery);
    const double stall = *std::max_element(stalls.begin(), stalls.end());
    const double typicalStall = median(stalls);
    std::printf("QImageReader alone, one thread:       %8.1f ms\n", seq);
    std::printf("QImageReader alone, %2d-thread pool:   %8.1f ms\n", QThreadPool::globalInstance()->maxThreadCount(),
                pool);
    std::printf("gallery, all thumbnails shown:        %8.1f ms\n", gal);
    std::printf("ratio gallery / pooled reader: %.2fx (target <= 1.30x) %s\n", gal / pool,
                gal / pool <= 1.3 ? "ok" : "MISSED");
    std::printf("ratio gallery / one-thread reader: %.2fx\n", gal / seq);
    std::printf("longest UI-thread stall while loading: %.1f ms over all runs, %.1f ms in the median run "
                "(target <= 16 ms) %s\n",
                stall, typicalStall, stall <= 16 ? "ok" : "MISSED");
    std::printf("(the stall includes building the gallery's widgets, and any time the system did not schedule the "
                "UI thread)\n");
    return 0;
}
