// Import benchmarks. Fixtures are generated in a temporary folder; every
// photo entry is a real JPEG (each one different), so reading it costs what a
// camera's photo costs.
//  1. analysis of a KMZ with 20,000 placemarks and 5,000 photo entries,
//     against GDAL reading the same placemarks with its KML driver: warm,
//     ours and GDAL's C API both in this process (target <= 0.2x), and each
//     as a whole process against `ogrinfo -so -al` (GDAL_SKIP=LIBKML);
//  2. peak memory of the analysis (a child process) for that KMZ and for a
//     KMZ of more than 2 GB of photo entries (target < 300 MB), beside the
//     peers' peak memory;
//  3. a workspace made from the 20,000-pin KMZ against unzip copying the
//     same photo entries out, alternating, median of rounds (target <= 1.5x);
//  4. analysis of a KMZ of 1,000,000 placemarks in a fresh process: time
//     (target <= 15 s) and peak memory (target <= 600 MB), beside ogr2ogr;
//  5. a workspace from an archive of 100,000 photo entries (analysis and
//     making the workspace) against unzip of the same archive (targets <=
//     1.2x wall, <= 2x processor time);
//  6. analysis of a GeoJSON file of 200 MB in a fresh process against
//     `ogrinfo -al -so` (targets <= 0.5x wall, <= 1.0x processor time);
//  7. one placemark with a very long description (48 MB, --description-mb;
//     --description-pins N gives N placemarks of that much each) in a small
//     deflated KMZ: analysis, analysis with the workspace's record built (the
//     import's share), and with the whole workspace saved into a store on
//     disk as the program saves it, each in a fresh process, peak memory
//     against the text's size (target <= 3x the text above the program's
//     base, a fresh process analysing a one-pin KMZ), beside ogr2ogr
//     converting the same placemarks.
// Every figure is given in wall and in processor time. To see a small
// machine, run it pinned: `taskset -c 0,1 bench_import` (the children
// inherit the two cores); on two cores every ratio against a peer has the
// target <= 1.5x, wall and processor.
// Usage: bench_import [--quick] [--skip-large] [--rounds N] [--only 1,2,...]
//                     [--placemarks N] [--million N] [--entries N] [--geojson-mb N]
//                     [--description-mb N] [--description-pins N]
//        bench_import --only 1 --profile-warm N [--idle MS]
//            (only our warm analysis, N times: for a profiler; --idle leaves
//            the process idle MS milliseconds before each round, as the
//            peers' rounds do in section 1)
//        bench_import --write-entries-fixture FILE [--entries N]
// The second form only writes the archive of section 5, to profile the
// child on it (bench_import_child --workspace-child FILE DATA_FOLDER).
// --quick makes every fixture about a tenth of its size, one round.
#include "bench/bench_result.h"
#include <QThread>
#include "bench/support/child_run.h"
#include "bench/import/gdal_peer.h"
#include "bench/import/workspace_timing.h"
#include "import/analysis/import_service.h"
#include "common/json.h"
#include "common/preferences.h"
#include "import/workspace_from_import/workspace_from_import.h"

#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/shell_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <sched.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <cmath>

using namespace ostrel;

namespace {

void put16(QByteArray &out, quint32 v) { out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }
void put32(QByteArray &out, quint32 v) { put16(out, v & 0xFFFF); put16(out, v >> 16); }

// A ZIP of stored entries written as it goes (no entry is held in memory
// beyond the one being written).
class StoredZipWriter
{
public:
    explicit StoredZipWriter(const QString &path) : m_file(path)
    {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
    }
    // `deflate`: the entry is compressed (method 8), as a KMZ's doc.kml
    // usually is.
    void add(const QByteArray &name, const QByteArray &data, bool deflate = false)
    {
        const quint32 crc = quint32(crc32(0L, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        const quint32 offset = quint32(m_file.pos());
        const QByteArray packed = deflate ? rawDeflate(data) : QByteArray();
        const QByteArray &body = deflate ? packed : data;
        const quint32 method = deflate ? 8 : 0;
        QByteArray h;
        put32(h, 0x04034b50); put16(h, 20); put16(h, 0x0800); put16(h, method); put16(h, 0); put16(h, 0x21);
        put32(h, crc); put32(h, quint32(body.size())); put32(h, quint32(data.size()));
        put16(h, quint32(name.size())); put16(h, 0);
        h += name;
        m_file.write(h);
        m_file.write(body);
        QByteArray c;
        put32(c, 0x02014b50); put16(c, 20); put16(c, 20); put16(c, 0x0800); put16(c, method); put16(c, 0); put16(c, 0x21);
        put32(c, crc); put32(c, quint32(body.size())); put32(c, quint32(data.size()));
        put16(c, quint32(name.size())); put16(c, 0); put16(c, 0); put16(c, 0); put16(c, 0); put32(c, 0);
        put32(c, offset);
        c += name;
        m_central += c;
        ++m_count;
    }
    void finish()
    {
        const quint32 start = quint32(m_file.pos());
        m_file.write(m_central);
        QByteArray e;
        // More entries than the end record's 16 bits can count: a ZIP64 end
        // record and its locator carry the count, as the format asks; the
        // classic record then says 0xFFFF.
        if (m_count > 0xFFFE) {
            const quint64 zip64End = quint64(m_file.pos());
            put32(e, 0x06064b50); put32(e, 44); put32(e, 0); put16(e, 45); put16(e, 45); put32(e, 0); put32(e, 0);
            put32(e, m_count); put32(e, 0); put32(e, m_count); put32(e, 0);
            put32(e, quint32(m_central.size())); put32(e, 0); put32(e, start); put32(e, 0);
            put32(e, 0x07064b50); put32(e, 0); put32(e, quint32(zip64End)); put32(e, quint32(zip64End >> 32));
            put32(e, 1);
        }
        const quint32 classicCount = qMin<quint32>(m_count, 0xFFFF);
        put32(e, 0x06054b50); put16(e, 0); put16(e, 0); put16(e, classicCount); put16(e, classicCount);
        put32(e, quint32(m_central.size())); put32(e, start); put16(e, 0);
        m_file.write(e);
        m_file.close();
    }

private:
    static QByteArray rawDeflate(const QByteArray &data)
    {
        z_stream z{};
        if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            qFatal("deflateInit2 failed");
        QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        z.avail_in = uInt(data.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END)
            qFatal("deflate failed");
        out.truncate(qsizetype(z.total_out));
        deflateEnd(&z);
        return out;
    }

    QFile m_file;
    QByteArray m_central;
    quint32 m_count = 0;
};

QByteArray kmlFor(int pins, int photos)
{
    QByteArray kml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
                     "<name>Bench</name><Folder><name>Site</name>\n";
    for (int i = 0; i < pins; ++i) {
        const int photo = i % photos;
        kml += QStringLiteral("<Placemark><name>Valve %1</name><description><![CDATA[Asset Type: Valve<br/>"
                              "Note: inspected<br/><img src=\"files/IMG_%2.jpg\" width=\"200\"/> "
                              "Photos: IMG_%2.jpg]]></description><Point><coordinates>%3,%4,0</coordinates></Point>"
                              "</Placemark>\n")
                   .arg(i)
                   .arg(photo, 5, 10, QLatin1Char('0'))
                   .arg(28.0 + (i % 200) * 0.0005, 0, 'f', 6)
                   .arg(-26.0 - (i / 200) * 0.0005, 0, 'f', 6)
                   .toUtf8();
    }
    kml += "</Folder></Document></kml>\n";
    return kml;
}

// A photo-like JPEG of about `size` bytes: shaded areas with sensor noise,
// encoded by Qt's JPEG writer.
QByteArray encodeJpeg(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("cannot encode a JPEG: %s", qPrintable(writer.errorString()));
    return bytes;
}

QImage photoLikeImage(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator gen(seed);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int base = 90 + (x * 80) / width + (y * 60) / height;
            const int n = int(gen.bounded(48)) - 24;
            line[x] = qRgb(std::clamp(base + n - 30, 0, 255), std::clamp(base + n, 0, 255),
                           std::clamp(base + n / 2 - 50, 0, 255));
        }
    }
    return image;
}

QByteArray jpegOfAbout(int size, quint32 seed)
{
    // Noise of this kind costs a roughly constant number of bytes per pixel
    // at a given quality: scale the area once from a first try.
    int width = 640, height = 480;
    QByteArray jpeg = encodeJpeg(photoLikeImage(width, height, seed), 80);
    const double scale = std::sqrt(double(size) / double(jpeg.size()));
    width = std::max(16, int(width * scale));
    height = std::max(16, int(height * scale));
    return encodeJpeg(photoLikeImage(width, height, seed), 80);
}

// The same JPEG with a comment segment after its start marker naming the
// entry: a valid image whose bytes differ from every other entry's.
QByteArray withComment(const QByteArray &jpeg, int index)
{
    const QByteArray text = "photo " + QByteArray::number(index);
    QByteArray segment("\xFF\xFE", 2);
    segment.append(char(((text.size() + 2) >> 8) & 0xFF)).append(char((text.size() + 2) & 0xFF));
    segment += text;
    QByteArray out = jpeg.left(2);
    out += segment;
    out += jpeg.mid(2);
    return out;
}

void writeKmz(const QString &path, int pins, int photos, int photoBytes)
{
    StoredZipWriter zip(path);
    zip.add("doc.kml", kmlFor(pins, photos));
    std::vector<QByteArray> bases;
    for (quint32 seed = 1; seed <= 8; ++seed)
        bases.push_back(jpegOfAbout(photoBytes, seed));
    for (int p = 0; p < photos; ++p)
        zip.add(QStringLiteral("files/IMG_%1.jpg").arg(p, 5, 10, QLatin1Char('0')).toUtf8(),
                withComment(bases[size_t(p) % bases.size()], p));
    zip.finish();
}

// A KMZ of `pins` placemarks, each with an HTML description of about
// `descriptionBytes` (lines of markup, entities and text, as a long
// inspection log pasted into one placemark), its doc.kml deflated.
void writeLongDescriptionKmz(const QString &path, int pins, qint64 descriptionBytes)
{
    QByteArray kml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
                     "<name>Long</name>\n";
    for (int p = 0; p < pins; ++p) {
        kml += "<Placemark><name>Pump house " + QByteArray::number(p) + "</name><description><![CDATA[";
        const qint64 start = kml.size();
        for (int line = 0; kml.size() - start < descriptionBytes; ++line)
            kml += "<b>Entry " + QByteArray::number(line) + "</b>: pressure checked &amp; valve " +
                   QByteArray::number(line % 97) + " turned, seal ok<br/>\n";
        kml += "]]></description><Point><coordinates>" + QByteArray::number(28.0 + p * 0.001, 'f', 6) +
               ",-26.000000,0</coordinates></Point></Placemark>\n";
    }
    kml += "</Document></kml>\n";
    StoredZipWriter zip(path);
    zip.add("doc.kml", kml, true);
    zip.finish();
}

double seconds(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

// Processor time (user and system) of this process, all its threads.
double selfCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto secs = [](const timeval &v) { return double(v.tv_sec) + double(v.tv_usec) / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// Processor time (user and system) of the children that ended so far.
double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto secs = [](const timeval &v) { return double(v.tv_sec) + double(v.tv_usec) / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// The machine's load, as /proc/loadavg gives it.
QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : QByteArray("?");
}

// A FeatureCollection of point features of about `bytes`, written as it
// goes; returns the feature count.
int writeGeoJson(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write("{\"type\":\"FeatureCollection\",\"features\":[\n");
    int n = 0;
    QByteArray chunk;
    while (file.pos() + chunk.size() < bytes) {
        if (n > 0)
            chunk += ",\n";
        chunk += QStringLiteral("{\"type\":\"Feature\",\"properties\":{\"name\":\"Valve %1\",\"description\":"
                                "\"Asset Type: Valve<br/>Note: inspected<br/>Photos: IMG_%2.jpg\",\"zone\":%3,"
                                "\"inspected\":true},\"geometry\":{\"type\":\"Point\",\"coordinates\":[%4,%5]}}")
                     .arg(n)
                     .arg(n % 5000, 5, 10, QLatin1Char('0'))
                     .arg(n % 17)
                     .arg(28.0 + (n % 200) * 0.0005, 0, 'f', 6)
                     .arg(-26.0 - (n / 200) * 0.0005, 0, 'f', 6)
                     .toUtf8();
        ++n;
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    file.write("\n]}\n");
    return n;
}

using ostrel::bench::ChildRun;
using ostrel::bench::runChild;
using ostrel::bench::timeWorkspaceFromImport;

// The cores this process may run on (`taskset` narrows them; the children
// inherit them).
int allowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList args = app.arguments();
    // The analysis in a fresh process runs in a program of its own that
    // links only what an analysis needs.
    const QString childProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_import_child");
    const bool quick = args.contains(QStringLiteral("--quick")) || ostrel::bench::quick();
    const bool skipLarge = quick || args.contains(QStringLiteral("--skip-large"));
    auto option = [&](const char *name, int fallback) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? std::max(1, args.at(i + 1).toInt()) : fallback;
    };
    const int rounds = option("--rounds", quick ? 1 : 5);
    const int placemarks = option("--placemarks", quick ? 2000 : 20000);
    const int million = option("--million", quick ? 100000 : 1000000);
    const int entryCount = option("--entries", quick ? 10000 : 100000);
    const int geojsonMb = option("--geojson-mb", quick ? 20 : 200);
    // Of each placemark's description in section 7; fractions allowed (1.25).
    const double descriptionMb = [&] {
        const qsizetype i = args.indexOf(QLatin1String("--description-mb"));
        const double given = i >= 0 && i + 1 < args.size() ? args.at(i + 1).toDouble() : 0;
        return given > 0 ? given : (quick ? 8.0 : 48.0);
    }();
    const int descriptionPins = option("--description-pins", 1);
    if (const qsizetype i = args.indexOf(QStringLiteral("--write-entries-fixture")); i >= 0 && i + 1 < args.size()) {
        writeKmz(args.at(i + 1), entryCount, entryCount - 1, 1024);
        return 0;
    }
    QStringList only;
    if (const qsizetype i = args.indexOf(QStringLiteral("--only")); i >= 0 && i + 1 < args.size())
        only = args.at(i + 1).split(QLatin1Char(','));
    auto wanted = [&](int section) { return only.isEmpty() || only.contains(QString::number(section)); };
    using ostrel::bench::printFigure;
    using ostrel::bench::printResult;
    // On two cores or fewer every ratio against its peer has the small
    // machine's target, wall and processor alike: at most 1.5x.
    const int cores = allowedCores();
    const bool twoCores = cores > 0 && cores <= 2;
    auto target = [twoCores](double onAnyMachine) { return twoCores ? 1.5 : onAnyMachine; };
    std::printf("%d core(s) allowed%s\n", cores, twoCores ? ": the two-core targets (<= 1.5x the peer) apply" : "");

    // What the figures are named by: the sizes this run used (--quick and
    // the size options change them).
    auto thousands = [](int n) { return n % 1000 == 0 ? QByteArray::number(n / 1000) + "k" : QByteArray::number(n); };
    const QByteArray kmzSize = thousands(placemarks);
    auto label = [](const char *format, const QByteArray &size) {
        return QByteArray(QString::asprintf(format, size.constData()).toUtf8());
    };
    // A figure without its peer is no figure: a missing peer ends the run
    // by name before anything is measured.
    {
        QStringList missing;
        auto need = [&](bool present, const char *what) {
            if (!present)
                missing << QLatin1String(what);
        };
        auto found = [](const char *program) { return !QStandardPaths::findExecutable(QLatin1String(program)).isEmpty(); };
        if (wanted(1))
            need(ostrel::bench::gdalPeerAvailable(), "GDAL's library, the warm analysis's peer (Debian package libgdal-dev)");
        if (wanted(1) || wanted(2) || wanted(4) || wanted(7))
            need(found("ogr2ogr"), "ogr2ogr (Debian package gdal-bin)");
        if (wanted(1) || wanted(2) || wanted(6))
            need(found("ogrinfo"), "ogrinfo (Debian package gdal-bin)");
        if (wanted(3) || wanted(5))
            need(found("unzip"), "unzip (Debian package unzip)");
        if (!missing.isEmpty()) {
            for (const QString &peer : std::as_const(missing))
                std::printf("peer missing: %s\n", qPrintable(peer));
            return 1;
        }
    }
    QTemporaryDir tmp;
    const QString kmz = tmp.filePath(QStringLiteral("bench.kmz"));
    QElapsedTimer gen;
    gen.start();
    const int photoEntries = std::max(1, placemarks / 4);
    if (wanted(1) || wanted(2) || wanted(3)) {
        writeKmz(kmz, placemarks, photoEntries, 24 * 1024);
        std::printf("fixture: %d placemarks, %d JPEG entries (%.0f MB) written in %.1f s\n", placemarks, photoEntries,
                    double(QFileInfo(kmz).size()) / 1048576.0, seconds(gen));
    }
    const QString ogr2ogr = QStandardPaths::findExecutable(QStringLiteral("ogr2ogr"));
    const QString ogrinfo = QStandardPaths::findExecutable(QStringLiteral("ogrinfo"));
    // GDAL's KML driver reads the placemarks inside the archive; left to
    // itself GDAL would pick its much slower LIBKML driver for a .kmz.
    const QString insideKmz = QStringLiteral("/vsizip/") + kmz + QStringLiteral("/doc.kml");
    const QStringList kmlDriver{QStringLiteral("GDAL_SKIP=LIBKML")};

    // 1. Analysis against GDAL's KML driver: warm, both in this process
    // (GDAL's C API reading every placemark), and each as a whole process
    // (`ogrinfo -so -al`, which reads every placemark to count them); wall
    // and processor time. ogr2ogr, which also writes a file, for
    // information.
    double ogrPeakMb = -1, ogrinfoPeakMb = -1;
    // --profile-warm N: only our warm analysis, N times, for a profiler.
    if (const int profileRounds = args.contains(QStringLiteral("--profile-warm")) ? option("--profile-warm", 20) : 0;
        profileRounds > 0) {
        ImportService service;
        ImportResult r = service.analyseFileSync(kmz);
        std::vector<double> wall, cpu;
        const int idleMs = args.contains(QStringLiteral("--idle")) ? option("--idle", 0) : 0;
        for (int i = 0; i < profileRounds; ++i) {
            r = ImportResult(); // as the measured rounds: the last result is let go first
            if (idleMs > 0)
                QThread::msleep(idleMs);
            QElapsedTimer t;
            const double c = selfCpuSeconds();
            t.start();
            r = service.analyseFileSync(kmz);
            wall.push_back(seconds(t));
            cpu.push_back(selfCpuSeconds() - c);
        }
        std::printf("ours, warm: %.4f s wall, %.4f s processor (median of %d, %d pins, load %s)\n", median(wall),
                    median(cpu), profileRounds, r.pinCount(), loadAverage().constData());
        return 0;
    }
    if (wanted(1)) {
        ImportService service;
        std::vector<double> warm, warmCpu, gdal, gdalCpu, fresh, freshCpu, ogr, info, infoCpu;
        ImportResult r;
        r = service.analyseFileSync(kmz); // warms the file cache
        long long gdalFeatures = ostrel::bench::gdalReadAllFeatures(insideKmz, "KML"); // warms GDAL
        for (int i = 0; i < rounds; ++i) {
            // The last round's result is let go before the clock starts: it
            // belongs to no analysis measured here.
            r = ImportResult();
            QElapsedTimer t;
            double cpu = selfCpuSeconds();
            t.start();
            r = service.analyseFileSync(kmz);
            warm.push_back(seconds(t));
            warmCpu.push_back(selfCpuSeconds() - cpu);
            if (gdalFeatures >= 0) {
                cpu = selfCpuSeconds();
                t.start();
                gdalFeatures = ostrel::bench::gdalReadAllFeatures(insideKmz, "KML");
                gdal.push_back(seconds(t));
                gdalCpu.push_back(selfCpuSeconds() - cpu);
            }
            const ChildRun child = runChild(childProgram, {QStringLiteral("--analyse-child"), kmz});
            fresh.push_back(child.seconds);
            freshCpu.push_back(child.cpuSeconds);
            if (!ogr2ogr.isEmpty()) {
                QFile::remove(tmp.filePath(QStringLiteral("ogr.geojson")));
                const ChildRun o = runChild(ogr2ogr, {QStringLiteral("-f"), QStringLiteral("GeoJSON"),
                                                      tmp.filePath(QStringLiteral("ogr.geojson")), insideKmz},
                                            kmlDriver);
                ogr.push_back(o.seconds);
                ogrPeakMb = std::max(ogrPeakMb, o.peakMb);
            }
            if (!ogrinfo.isEmpty()) {
                const ChildRun o = runChild(ogrinfo, {QStringLiteral("-so"), QStringLiteral("-al"), insideKmz}, kmlDriver);
                info.push_back(o.seconds);
                infoCpu.push_back(o.cpuSeconds);
                ogrinfoPeakMb = std::max(ogrinfoPeakMb, o.peakMb);
            }
        }
        std::printf("\nanalysis of the %d-placemark KMZ (%d pins, %d images, %d matched refs), median of %d "
                    "(load average %s):\n",
                    placemarks, r.pinCount(), r.imageFileCount(), r.matchedPhotoReferences(), rounds,
                    loadAverage().constData());
        std::printf("  ours, warm (in this process)             %8.3f s wall, %.3f s processor\n", median(warm),
                    median(warmCpu));
        if (gdalFeatures >= 0)
            std::printf("  GDAL's C API, KML driver (this process)   %8.3f s wall, %.3f s processor, %lld features\n",
                        median(gdal), median(gdalCpu), gdalFeatures);
        else
            std::printf("  GDAL's C API skipped: %s\n",
                        ostrel::bench::gdalPeerAvailable() ? "the KMZ could not be opened"
                                                           : "not built with GDAL's library (Debian package libgdal-dev)");
        std::printf("  ours, first run in a fresh process        %8.3f s wall, %.3f s processor\n", median(fresh),
                    median(freshCpu));
        if (gdalFeatures >= 0)
            ostrel::bench::printWallAndProcessor(label("import: analysis of a %s KMZ, warm", kmzSize).constData(), "GDAL C API in this process",
                                                 median(warm), median(warmCpu), median(gdal), median(gdalCpu), target(0.2),
                                                 twoCores ? 1.5 : 0);
        if (ogr2ogr.isEmpty() || ogrinfo.isEmpty()) {
            std::printf("  process peers skipped: ogr2ogr/ogrinfo not found (Debian package gdal-bin)\n");
        } else {
            std::printf("  ogrinfo -so -al, KML driver (process)     %8.3f s wall, %.3f s processor\n", median(info),
                        median(infoCpu));
            std::printf("  ogr2ogr -f GeoJSON, KML driver (process)  %8.3f s wall (writes a file too)\n", median(ogr));
            ostrel::bench::printWallAndProcessor(label("import: analysis of a %s KMZ, fresh process", kmzSize).constData(),
                                                 "ogrinfo -so -al, KML driver", median(fresh), median(freshCpu),
                                                 median(info), median(infoCpu), 0, 0);
            printResult("import: analysis, fresh process", "ogr2ogr, GDAL KML driver", median(fresh) / median(ogr), 0);
        }
    }

    // 2. Peak memory of the analysis.
    if (wanted(2)) {
        const double small = runChild(childProgram, {QStringLiteral("--analyse-child"), kmz}).peakMb;
        std::printf("\npeak memory, analysis of the 20,000-pin KMZ (%.0f MB): %.1f MB; ogr2ogr (KML driver) %.1f MB, "
                    "ogrinfo %.1f MB\n",
                    double(QFileInfo(kmz).size()) / 1048576.0, small, ogrPeakMb, ogrinfoPeakMb);
        if (skipLarge) {
            std::printf("  large KMZ skipped (--skip-large)\n");
        } else {
            const qint64 photoBytes = 460 * 1024, photos = 4700; // about 2.06 GiB of photo entries
            const qint64 need = photoBytes * photos + (qint64(64) << 20);
            if (QStorageInfo(tmp.path()).bytesAvailable() < need) {
                std::printf("  large KMZ skipped: less than %.1f GB free in %s\n", double(need) / 1e9,
                            qPrintable(tmp.path()));
            } else {
                const QString large = tmp.filePath(QStringLiteral("large.kmz"));
                QElapsedTimer t;
                t.start();
                writeKmz(large, 20000, int(photos), int(photoBytes));
                const double mb = double(QFileInfo(large).size()) / 1048576.0;
                std::printf("  large KMZ: %.0f MB of real JPEG entries written in %.1f s\n", mb, seconds(t));
                const ChildRun big = runChild(childProgram, {QStringLiteral("--analyse-child"), large});
                std::printf("peak memory, analysis of the %.2f GB KMZ: %.1f MB in %.1f s; ratio to the small KMZ %.2fx\n",
                            mb / 1024.0, big.peakMb, big.seconds, small > 0 ? big.peakMb / small : 0.0);
                printFigure("import: peak memory, analysis of a 2 GB KMZ", "(ceiling)", big.peakMb, "MB", 300);
                QFile::remove(large);
            }
        }
    }

    // 3. Workspace from the import against unzip, alternating.
    if (wanted(3)) {
        const ImportResult result = ImportService().analyseFileSync(kmz);
        const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
        std::vector<double> ours, base;
        QString summary;
        for (int i = 0; i < rounds + 1; ++i) {
            const double a = timeWorkspaceFromImport(result, tmp.filePath(QStringLiteral("data%1").arg(i)), &summary);
            double b = -1;
            if (!unzip.isEmpty())
                b = runChild(unzip, {QStringLiteral("-q"), QStringLiteral("-o"), kmz, QStringLiteral("files/*"),
                                     QStringLiteral("-d"), tmp.filePath(QStringLiteral("unzipped%1").arg(i))})
                        .seconds;
            QDir(tmp.filePath(QStringLiteral("data%1").arg(i))).removeRecursively();
            QDir(tmp.filePath(QStringLiteral("unzipped%1").arg(i))).removeRecursively();
            if (a < 0) {
                std::printf("workspace from import failed: %s\n", qPrintable(summary));
                break;
            }
            if (i > 0) { // the first round warms both up
                ours.push_back(a);
                base.push_back(b);
            }
        }
        std::printf("\nworkspace from import (%s), median of %d:\n", qPrintable(summary), rounds);
        std::printf("  ours                                      %8.3f s", median(ours));
        if (!ours.empty())
            std::printf(" (fastest %.3f, slowest %.3f)", *std::min_element(ours.begin(), ours.end()),
                        *std::max_element(ours.begin(), ours.end()));
        std::printf("\n");
        if (unzip.isEmpty()) {
            std::printf("  peer skipped: unzip not found\n");
        } else {
            std::printf("  unzip of the same photo entries           %8.3f s\n", median(base));
            std::vector<double> ratios;
            for (size_t i = 0; i < ours.size(); ++i)
                ratios.push_back(ours[i] / base[i]);
            std::sort(ratios.begin(), ratios.end());
            if (!ratios.empty())
                std::printf("  ratio per round: %.2fx to %.2fx\n", ratios.front(), ratios.back());
            printResult("import: workspace from import", "unzip of the same photos", median(ours) / median(base), 1.5,
                        ratios.empty() || ratios.back() <= 1.5 ? "every round" : "not every round");
        }
    }

    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));

    // 4. A million placemarks: time and peak memory of the analysis.
    if (wanted(4)) {
        const QString big = tmp.filePath(QStringLiteral("million.kmz"));
        QElapsedTimer t;
        t.start();
        writeKmz(big, million, 5000, 2 * 1024);
        std::printf("\nfixture: %d placemarks, 5000 JPEG entries (%.0f MB) written in %.1f s\n", million,
                    double(QFileInfo(big).size()) / 1048576.0, seconds(t));
        const double cpuBefore = childrenCpuSeconds();
        const ChildRun ours = runChild(childProgram, {QStringLiteral("--analyse-child"), big});
        std::printf("analysis of %d placemarks, fresh process: %.2f s wall, %.2f s processor, peak %.1f MB "
                    "(load average %s)\n",
                    million, ours.seconds, childrenCpuSeconds() - cpuBefore, ours.peakMb, loadAverage().constData());
        if (!ogr2ogr.isEmpty()) {
            const ChildRun o = runChild(ogr2ogr,
                                        {QStringLiteral("-f"), QStringLiteral("GeoJSON"),
                                         tmp.filePath(QStringLiteral("million.geojson")),
                                         QStringLiteral("/vsizip/") + big + QStringLiteral("/doc.kml")},
                                        kmlDriver, 1800000);
            std::printf("ogr2ogr -f GeoJSON, KML driver: %.2f s, peak %.1f MB\n", o.seconds, o.peakMb);
            QFile::remove(tmp.filePath(QStringLiteral("million.geojson")));
            if (o.seconds > 0)
                printResult("import: analysis of the million-placemark KMZ", "ogr2ogr, GDAL KML driver",
                            ours.seconds / o.seconds, 0);
        }
        const bool full = million >= 1000000;
        printFigure("import: analysis of the million-placemark KMZ, time", "(ceiling)", ours.seconds, "s",
                    full ? 15 : 0, full ? "" : "fewer placemarks than a million: no target");
        printFigure("import: analysis of the million-placemark KMZ, peak memory", "(ceiling)", ours.peakMb, "MB",
                    full ? 600 : 0, full ? "" : "fewer placemarks than a million: no target");
        QFile::remove(big);
    }

    // 5. A workspace from an archive of many photo entries against unzip.
    if (wanted(5)) {
        const QString many = tmp.filePath(QStringLiteral("entries.kmz"));
        QElapsedTimer t;
        t.start();
        writeKmz(many, entryCount, entryCount - 1, 1024);
        std::printf("\nfixture: %d entries (%.0f MB) written in %.1f s\n", entryCount,
                    double(QFileInfo(many).size()) / 1048576.0, seconds(t));
        // Wall time with processor time and peak memory beside it: the
        // machine may be shared, and the load says how much.
        std::vector<double> ours, base, oursCpu, baseCpu;
        double oursPeak = 0, basePeak = 0;
        for (int i = 0; i < rounds + 1; ++i) {
            const QString data = tmp.filePath(QStringLiteral("entries-data%1").arg(i));
            const QString out = tmp.filePath(QStringLiteral("entries-unzipped%1").arg(i));
            const ChildRun a = runChild(childProgram, {QStringLiteral("--workspace-child"), many, data});
            const ChildRun b = unzip.isEmpty() ? ChildRun{}
                                               : runChild(unzip, {QStringLiteral("-q"), QStringLiteral("-o"), many,
                                                                  QStringLiteral("-d"), out});
            QDir(data).removeRecursively();
            QDir(out).removeRecursively();
            if (i > 0) { // the first round warms both up
                ours.push_back(a.seconds);
                base.push_back(b.seconds);
                oursCpu.push_back(a.cpuSeconds);
                baseCpu.push_back(b.cpuSeconds);
                oursPeak = std::max(oursPeak, a.peakMb);
                basePeak = std::max(basePeak, b.peakMb);
            }
        }
        std::printf("workspace from a %d-entry archive (analysis and workspace, fresh process), median of %d "
                    "(load average %s):\n",
                    entryCount, rounds, loadAverage().constData());
        std::printf("  ours                                      %8.3f s wall, %.3f s processor, peak %.1f MB\n",
                    median(ours), median(oursCpu), oursPeak);
        if (unzip.isEmpty()) {
            std::printf("  peer skipped: unzip not found\n");
        } else {
            std::printf("  unzip of the same archive                 %8.3f s wall, %.3f s processor, peak %.1f MB\n",
                        median(base), median(baseCpu), basePeak);
            ostrel::bench::printWallAndProcessor(label("import: workspace from a %s-entry archive", thousands(entryCount)).constData(),
                                                 "unzip -q of the same archive",
                                                 median(ours), median(oursCpu), median(base), median(baseCpu), target(1.2),
                                                 target(2.0));
        }
        QFile::remove(many);
    }

    // 6. A large GeoJSON file against ogrinfo, each in a fresh process, the
    // two alternating: wall time, processor time (user and system, from the
    // children's usage) and peak memory, with the machine's load beside them.
    if (wanted(6)) {
        const QString geojson = tmp.filePath(QStringLiteral("large.geojson"));
        QElapsedTimer t;
        t.start();
        const int features = writeGeoJson(geojson, qint64(geojsonMb) << 20);
        std::printf("\nfixture: GeoJSON of %d features (%.0f MB) written in %.1f s\n", features,
                    double(QFileInfo(geojson).size()) / 1048576.0, seconds(t));
        std::vector<double> ours, peer, oursCpu, peerCpu;
        double oursPeak = 0, peerPeak = 0;
        for (int i = 0; i < rounds + 1; ++i) {
            const ChildRun a = runChild(childProgram, {QStringLiteral("--analyse-child"), geojson});
            const ChildRun b = ogrinfo.isEmpty()
                ? ChildRun{}
                : runChild(ogrinfo, {QStringLiteral("-al"), QStringLiteral("-so"), geojson});
            if (i > 0) { // the first round warms the file cache
                ours.push_back(a.seconds);
                peer.push_back(b.seconds);
                oursCpu.push_back(a.cpuSeconds);
                peerCpu.push_back(b.cpuSeconds);
                oursPeak = std::max(oursPeak, a.peakMb);
                peerPeak = std::max(peerPeak, b.peakMb);
            }
        }
        std::printf("analysis of the GeoJSON file, fresh process, median of %d (load average %s):\n", rounds,
                    loadAverage().constData());
        std::printf("  ours                                      %8.3f s wall, %.3f s processor, peak %.1f MB\n",
                    median(ours), median(oursCpu), oursPeak);
        if (ogrinfo.isEmpty()) {
            std::printf("  peer skipped: ogrinfo not found\n");
        } else {
            std::printf("  ogrinfo -al -so                           %8.3f s wall, %.3f s processor, peak %.1f MB\n",
                        median(peer), median(peerCpu), peerPeak);
            ostrel::bench::printWallAndProcessor(label("import: analysis of a %s MB GeoJSON file", QByteArray::number(geojsonMb)).constData(),
                                                 "ogrinfo -al -so", median(ours),
                                                 median(oursCpu), median(peer), median(peerCpu), target(0.5),
                                                 target(1.0));
        }
        QFile::remove(geojson);
    }

    // 7. One placemark with a very long description: what the analysis and
    // the workspace made from it hold, against the text's size and against
    // GDAL converting the same placemark (it reads and writes the text).
    if (wanted(7)) {
        const QString base = tmp.filePath(QStringLiteral("one-pin.kmz"));
        const QString longKmz = tmp.filePath(QStringLiteral("long-description.kmz"));
        writeLongDescriptionKmz(base, 1, 64);
        QElapsedTimer t;
        t.start();
        const qint64 pinBytes = qint64(descriptionMb * 1048576.0);
        writeLongDescriptionKmz(longKmz, descriptionPins, pinBytes);
        // The text of every placemark together.
        const double textMb = double(pinBytes) * descriptionPins / 1048576.0;
        const QByteArray fixture = descriptionPins == 1
            ? QByteArray("one placemark with a ") + QByteArray::number(descriptionMb, 'g', 4) + " MB description"
            : QByteArray::number(descriptionPins) + " placemarks with a " + QByteArray::number(descriptionMb, 'g', 4) +
                " MB description each";
        std::printf("\nfixture: %s (%.1f MB of text), KMZ of %.0f KB, written in %.1f s\n", fixture.constData(),
                    textMb, double(QFileInfo(longKmz).size()) / 1024.0, seconds(t));
        // The program's base: a fresh process analysing (and making a
        // workspace of) a one-pin KMZ with a short description.
        const ChildRun baseAnalysis = runChild(childProgram, {QStringLiteral("--analyse-child"), base});
        const QString baseData = tmp.filePath(QStringLiteral("one-pin-data"));
        const ChildRun baseBuild = runChild(childProgram, {QStringLiteral("--build-child"), base, baseData});
        QDir(baseData).removeRecursively();
        const ChildRun baseWorkspace = runChild(childProgram, {QStringLiteral("--saved-workspace-child"), base, baseData});
        QDir(baseData).removeRecursively();
        std::vector<double> analysis, analysisCpu, build, buildCpu, work, workCpu, peer, peerCpu;
        double analysisPeak = 0, buildPeak = 0, workPeak = 0, peerPeak = 0;
        for (int i = 0; i < rounds; ++i) {
            const ChildRun a = runChild(childProgram, {QStringLiteral("--analyse-child"), longKmz});
            const QString data = tmp.filePath(QStringLiteral("long-data%1").arg(i));
            const ChildRun b = runChild(childProgram, {QStringLiteral("--build-child"), longKmz, data}, {}, 1800000);
            QDir(data).removeRecursively();
            build.push_back(b.seconds);
            buildCpu.push_back(b.cpuSeconds);
            buildPeak = std::max(buildPeak, b.peakMb);
            const ChildRun w = runChild(childProgram, {QStringLiteral("--saved-workspace-child"), longKmz, data}, {}, 1800000);
            QDir(data).removeRecursively();
            const QString out = tmp.filePath(QStringLiteral("long.geojson"));
            QFile::remove(out);
            const ChildRun g = runChild(ogr2ogr, {QStringLiteral("-f"), QStringLiteral("GeoJSON"), out,
                                                  QStringLiteral("/vsizip/") + longKmz + QStringLiteral("/doc.kml")},
                                        kmlDriver, 1800000);
            QFile::remove(out);
            analysis.push_back(a.seconds);
            analysisCpu.push_back(a.cpuSeconds);
            analysisPeak = std::max(analysisPeak, a.peakMb);
            work.push_back(w.seconds);
            workCpu.push_back(w.cpuSeconds);
            workPeak = std::max(workPeak, w.peakMb);
            peer.push_back(g.seconds);
            peerCpu.push_back(g.cpuSeconds);
            peerPeak = std::max(peerPeak, g.peakMb);
        }
        std::printf("%s, fresh process, median of %d (load average %s):\n", fixture.constData(), rounds,
                    loadAverage().constData());
        std::printf("  base (one-pin KMZ): analysis peak %.1f MB, with the record %.1f MB, with the workspace %.1f MB\n",
                    baseAnalysis.peakMb, baseBuild.peakMb, baseWorkspace.peakMb);
        std::printf("  ours, analysis                            %8.3f s wall, %.3f s processor, peak %.1f MB (%.2fx the text above the base)\n",
                    median(analysis), median(analysisCpu), analysisPeak, (analysisPeak - baseAnalysis.peakMb) / textMb);
        std::printf("  ours, analysis and the workspace's record %8.3f s wall, %.3f s processor, peak %.1f MB (%.2fx the text above the base)\n",
                    median(build), median(buildCpu), buildPeak, (buildPeak - baseBuild.peakMb) / textMb);
        std::printf("  ours, analysis and workspace, saved       %8.3f s wall, %.3f s processor, peak %.1f MB (%.2fx the text above the base)\n",
                    median(work), median(workCpu), workPeak, (workPeak - baseWorkspace.peakMb) / textMb);
        std::printf("  ogr2ogr -f GeoJSON, KML driver            %8.3f s wall, %.3f s processor, peak %.1f MB\n",
                    median(peer), median(peerCpu), peerPeak);
        const QByteArray what = label("import: analysis of %s", fixture);
        ostrel::bench::printWallAndProcessor(what.constData(), "ogr2ogr -f GeoJSON, KML driver", median(analysis),
                                             median(analysisCpu), median(peer), median(peerCpu), 0, 0);
        const QByteArray whatWorkspace = label("import: workspace saved from %s", fixture);
        ostrel::bench::printWallAndProcessor(whatWorkspace.constData(), "ogr2ogr -f GeoJSON, KML driver", median(work),
                                             median(workCpu), median(peer), median(peerCpu), 2.0, 0);
        printFigure(label("import: peak memory above the base per MB of description, analysis (%s)",
                          fixture).constData(),
                    "(ceiling)", (analysisPeak - baseAnalysis.peakMb) / textMb, "x", 3);
        printFigure(label("import: peak memory above the base per MB of description, workspace's record (%s)",
                          fixture).constData(),
                    "(ceiling)", (buildPeak - baseBuild.peakMb) / textMb, "x", 3);
        printFigure(label("import: peak memory above the base per MB of description, workspace with its save (%s)",
                          fixture).constData(),
                    "(ceiling)", (workPeak - baseWorkspace.peakMb) / textMb, "x", 3);
        QFile::remove(longKmz);
        QFile::remove(base);
    }
    return 0;
}
