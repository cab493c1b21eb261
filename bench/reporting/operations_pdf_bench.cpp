// The operations PDF of 500 pins with 1,000 photographs of about 3 MB each,
// against a peer measured in the same run on the same files: decoding each
// photograph with QImageReader straight at 1000 pixels on its longer side
// (setScaledSize, turned upright), one after another, nothing else. Each
// side runs in a child process of its own so its peak memory is its own.
// The report decodes on every core and the peer on one, so the figure to
// judge is processor time (all threads); wall time is shown beside it.
//
//   processor time of the report / of the peer   target at most 1.5x
//   peak memory of the report                    target at most 448 MB
//   PDF size / sum of the photographs scaled     target at most 1.2x
//     to 1000 pixels as JPEG (quality 58)
//
//   bench_operations_pdf [--rounds N] [--photos N]
// --photos writes fewer photographs (two a pin) on a shared machine; the
// default writes about 3 GB.
#include "common/atomic_file.h"
#include "reporting/logic/operations_pdf.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "bench/bench_result.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

using namespace ostrel;

namespace {

// Two photographs a pin; --photos sets another count.
int gPhotos = bench::sized(1000, 20);
int pinCount() { return std::max(1, gPhotos / 2); }
constexpr int kDistinctSources = 12; // files are copies of these; each is loaded on its own
constexpr int kMaxSide = 1000;

QString photoPath(const QString &dir, int i) { return dir + QStringLiteral("/photo_%1.jpg").arg(i, 4, 10, QLatin1Char('0')); }

// A 4000 x 3000 photograph of about 3 MB: smooth light with fine grain,
// so the encoder cannot shrink it to nothing.
QByteArray sourcePhoto(int seed)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(quint32(seed + 1));
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(random.bounded(28));
            line[x] = qRgb((x / 16 + seed * 20 + grain) & 255, (y / 12 + grain) & 255, ((x + y) / 24 + grain) & 255);
        }
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(82);
    writer.write(image);
    return out;
}

qint64 makePhotos(const QString &dir)
{
    qint64 total = 0;
    std::vector<QByteArray> sources;
    for (int s = 0; s < kDistinctSources; ++s)
        sources.push_back(sourcePhoto(s));
    for (int i = 0; i < gPhotos; ++i) {
        QFile file(photoPath(dir, i));
        if (!file.open(QIODevice::WriteOnly))
            return -1;
        const QByteArray &bytes = sources[size_t(i % kDistinctSources)];
        file.write(bytes);
        total += bytes.size();
    }
    return total;
}

QList<OperationsReportRecord> records(const QString &dir)
{
    static const char *statuses[] = {"Open", "In Progress", "Done"};
    QList<OperationsReportRecord> out;
    for (int i = 0; i < pinCount(); ++i) {
        WorkspaceAsset::Fields f;
        f.id = QStringLiteral("pin_%1").arg(i);
        f.name = QStringLiteral("Valve %1").arg(i);
        f.lat = -33.92 + (i % 25) * 0.001;
        f.lng = 18.42 + (i / 25) * 0.001;
        f.fileNames = {QStringLiteral("Fairway %1").arg(i % 18)};
        OperationsReportRecord r = OperationsReportRecord::fromAsset(WorkspaceAsset(f));
        r.workStatus = QString::fromLatin1(statuses[i % 3]);
        r.assignedTo = QStringLiteral("Crew %1").arg(i % 7);
        r.workNote = QStringLiteral("Flush the line and replace the seal on the north side.");
        r.operationalPhotoRefs = {photoPath(dir, 2 * i)};
        if (2 * i + 1 < gPhotos)
            r.operationalPhotoRefs << photoPath(dir, 2 * i + 1);
        out << r;
    }
    return out;
}

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ---- the two sides, each in a child ------------------------------------------

int runReport(const QString &dir, const QString &pdfPath)
{
    OperationsPdfInput input;
    input.workspace = WorkspaceRecord(WorkspaceRecord::Fields{.id = QStringLiteral("w"), .name = QStringLiteral("Bench")});
    input.records = records(dir);
    input.periodLabel = QStringLiteral("All dates / current operational snapshot");
    QElapsedTimer timer;
    const double cpu = processorSeconds();
    timer.start();
    // Written as the program writes it: straight into the file, atomically.
    const std::optional<QString> failed = writeFileAtomically(pdfPath, [&input](QIODevice &out, QString &) {
        OperationsPdf::buildInto(input, out);
        return true;
    });
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const double cpuSeconds = processorSeconds() - cpu;
    if (failed)
        return 1;
    std::printf("%.3f %lld 0 %.3f\n", seconds, qlonglong(QFileInfo(pdfPath).size()), cpuSeconds);
    return 0;
}

int runPeer(const QString &dir)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<QImage> kept; // one at a time, like the report
    qint64 pixels = 0;
    qint64 scaledBytes = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    for (int i = 0; i < gPhotos; ++i) {
        const double cpu = processorSeconds();
        timer.restart();
        QImageReader reader(photoPath(dir, i));
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (size.width() > kMaxSide || size.height() > kMaxSide)
            reader.setScaledSize(size.width() >= size.height()
                                     ? QSize(kMaxSide, qRound(size.height() * double(kMaxSide) / size.width()))
                                     : QSize(qRound(size.width() * double(kMaxSide) / size.height()), kMaxSide));
        QImage image = reader.read();
        seconds += double(timer.nsecsElapsed()) / 1e9;
        cpuSeconds += processorSeconds() - cpu;
        pixels += qint64(image.width()) * image.height();
        // Not timed: the scaled photograph as the report stores it, for the
        // size comparison.
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(58);
        writer.write(image);
        scaledBytes += jpeg.size();
    }
    std::printf("%.3f %lld %lld %.3f\n", seconds, qlonglong(scaledBytes), qlonglong(pixels), cpuSeconds);
    return 0;
}

struct Child
{
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    qint64 bytes = 0;
    double peakMb = 0;
};

Child runChild(const QString &self, const QStringList &args)
{
    Child result;
    const QString outPath = QDir::temp().filePath(QStringLiteral("ostrel_bench_child_%1.txt").arg(QCoreApplication::applicationPid()));
    std::vector<QByteArray> storage{self.toLocal8Bit()};
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    storage.push_back(QByteArrayLiteral("--photos"));
    storage.push_back(QByteArray::number(gPhotos));
    storage.push_back(QByteArrayLiteral("--out"));
    storage.push_back(outPath.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return result;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return result;
    QFile out(outPath);
    if (!out.open(QIODevice::ReadOnly))
        return result;
    const QList<QByteArray> parts = out.readAll().simplified().split(' ');
    out.remove();
    if (parts.size() < 4)
        return result;
    result.ok = true;
    result.seconds = parts[0].toDouble();
    result.cpuSeconds = parts[3].toDouble();
    result.bytes = parts[1].toLongLong();
    result.peakMb = double(usage.ru_maxrss) / 1024.0;
    return result;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

double median(const std::vector<double> &v) { return v.empty() ? 0 : bench::median(v); }

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--photos") == 0)
            gPhotos = std::max(1, std::atoi(argv[i + 1]));
    // Children: "--child report|peer <dir> [<pdf>] --photos N --out <file>".
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) {
        QString out;
        for (int i = 1; i + 1 < argc; ++i)
            if (std::strcmp(argv[i], "--out") == 0)
                out = QString::fromLocal8Bit(argv[i + 1]);
        if (out.isEmpty() || !std::freopen(out.toLocal8Bit().constData(), "w", stdout))
            return 2;
        const QString dir = QString::fromLocal8Bit(argv[3]);
        if (std::strcmp(argv[2], "report") == 0) {
            qputenv("APPDATA", dir.toLocal8Bit()); // no brand logo
            QGuiApplication app(argc, argv);
            return runReport(dir, QString::fromLocal8Bit(argv[4]));
        }
        QCoreApplication app(argc, argv);
        return runPeer(dir);
    }

    QCoreApplication app(argc, argv);
    int rounds = 1;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::printf("no temporary folder\n");
        return 1;
    }
    std::printf("operations PDF: %d pins, %d photographs (4000 x 3000)\n", pinCount(), gPhotos);
    std::printf("load average before: %s\n", loadAverage().constData());
    const qint64 photoBytes = makePhotos(dir.path());
    if (photoBytes < 0) {
        std::printf("could not write the photographs\n");
        return 1;
    }
    std::printf("  photographs on disk: %.2f GB (%.2f MB each)\n", double(photoBytes) / 1e9,
                double(photoBytes) / gPhotos / 1e6);

    const QString self = QCoreApplication::applicationFilePath();
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    std::vector<double> reportTimes, peerTimes, reportCpu, peerCpu, reportPeaks, peerPeaks;
    qint64 pdfBytes = 0, scaledBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        const Child peer = runChild(self, {QStringLiteral("--child"), QStringLiteral("peer"), dir.path()});
        const Child report =
            runChild(self, {QStringLiteral("--child"), QStringLiteral("report"), dir.path(), pdf});
        if (!peer.ok || !report.ok) {
            std::printf("a child failed (peer %d, report %d)\n", int(peer.ok), int(report.ok));
            return 1;
        }
        peerTimes.push_back(peer.seconds);
        reportTimes.push_back(report.seconds);
        peerCpu.push_back(peer.cpuSeconds);
        reportCpu.push_back(report.cpuSeconds);
        peerPeaks.push_back(peer.peakMb);
        reportPeaks.push_back(report.peakMb);
        pdfBytes = report.bytes;
        scaledBytes = peer.bytes;
    }
    const double reportTime = median(reportTimes), peerTime = median(peerTimes);
    const double reportCpuTime = median(reportCpu), peerCpuTime = median(peerCpu);
    const double reportPeak = *std::max_element(reportPeaks.begin(), reportPeaks.end());
    const double peerPeak = *std::max_element(peerPeaks.begin(), peerPeaks.end());
    const double sizeRatio = scaledBytes > 0 ? double(pdfBytes) / double(scaledBytes) : 0;
    std::printf("load average after: %s\n", loadAverage().constData());
    std::printf("  report: %.2f s, processor %.2f s, peak %.0f MB\n", reportTime, reportCpuTime, reportPeak);
    std::printf("  peer (scaled decode, one by one): %.2f s, processor %.2f s, peak %.0f MB\n", peerTime, peerCpuTime,
                peerPeak);
    std::printf("  size: PDF %.2f MB, scaled photographs %.2f MB\n", double(pdfBytes) / 1e6, double(scaledBytes) / 1e6);
    const QByteArray what = QStringLiteral("operations PDF, %1 photos of 12 MP").arg(gPhotos).toUtf8();
    bench::printResult(what.constData(), "scaled decode of the same photos (processor)",
                       peerCpuTime > 0 ? reportCpuTime / peerCpuTime : 0, 1.5);
    bench::printResult(what.constData(), "scaled decode of the same photos, one core (wall)",
                       peerTime > 0 ? reportTime / peerTime : 0, 0, "the report uses every core");
    bench::printFigure("operations PDF peak memory", "-", reportPeak, "MB", 448);
    bench::printResult("operations PDF size", "the photographs scaled as JPEG q58", sizeRatio, 1.2);
    return 0;
}
