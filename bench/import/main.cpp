// Import benchmarks. Fixtures are generated in a temporary folder:
//  1. analysis of a KMZ with 20,000 placemarks and 5,000 JPEG entries,
//     against ogr2ogr converting the same KMZ to GeoJSON (target <= 1.0x);
//  2. peak memory of the analysis (a child process) for that KMZ and for a
//     KMZ of more than 2 GB of photo entries (target < 300 MB);
//  3. a workspace made from the 20,000-pin KMZ against unzip copying the
//     same photo entries out (target <= 1.5x).
// Usage: bench_import [--skip-large]
#include "import/analysis/import_service.h"
#include "common/json.h"
#include "common/preferences.h"
#include "import/workspace_from_import/workspace_from_import.h"

#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/shell_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <zlib.h>

#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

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
    void add(const QByteArray &name, const QByteArray &data)
    {
        const quint32 crc = quint32(crc32(0L, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        const quint32 offset = quint32(m_file.pos());
        QByteArray h;
        put32(h, 0x04034b50); put16(h, 20); put16(h, 0x0800); put16(h, 0); put16(h, 0); put16(h, 0x21);
        put32(h, crc); put32(h, quint32(data.size())); put32(h, quint32(data.size()));
        put16(h, quint32(name.size())); put16(h, 0);
        h += name;
        m_file.write(h);
        m_file.write(data);
        QByteArray c;
        put32(c, 0x02014b50); put16(c, 20); put16(c, 20); put16(c, 0x0800); put16(c, 0); put16(c, 0); put16(c, 0x21);
        put32(c, crc); put32(c, quint32(data.size())); put32(c, quint32(data.size()));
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
        put32(e, 0x06054b50); put16(e, 0); put16(e, 0); put16(e, m_count); put16(e, m_count);
        put32(e, quint32(m_central.size())); put32(e, start); put16(e, 0);
        m_file.write(e);
        m_file.close();
    }

private:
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

QByteArray jpegPayload(int size, quint32 seed)
{
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32 *>(b.data()), size / 4);
    b[0] = char(0xFF); b[1] = char(0xD8); b[2] = char(0xFF); b[3] = char(0xE0);
    return b;
}

void writeKmz(const QString &path, int pins, int photos, int photoBytes)
{
    StoredZipWriter zip(path);
    zip.add("doc.kml", kmlFor(pins, photos));
    QByteArray payload = jpegPayload(photoBytes, 7);
    for (int p = 0; p < photos; ++p) {
        // Different bytes per photo without generating each anew.
        memcpy(payload.data() + 8, &p, sizeof p);
        zip.add(QStringLiteral("files/IMG_%1.jpg").arg(p, 5, 10, QLatin1Char('0')).toUtf8(), payload);
    }
    zip.finish();
}

double seconds(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

// Runs a process to its end; the wall time in seconds, or a negative value.
double timeProcess(const QString &program, const QStringList &args)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::printf("  %s failed: %s\n", qPrintable(program), process.readAllStandardError().left(300).constData());
        return -1;
    }
    return seconds(timer);
}

// Peak resident memory (MB) of this program analysing `path` in a child.
double childPeakMb(const QString &self, const QString &path)
{
    const QByteArray exe = self.toLocal8Bit(), flag("--analyse-child"), file = path.toLocal8Bit();
    char *argv[] = {const_cast<char *>(exe.constData()), const_cast<char *>(flag.constData()),
                    const_cast<char *>(file.constData()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.constData(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

class QuietToaster : public Toaster
{
public:
    void toast(const QString &message) override { last = message; }
    QString last;
};
class NoDialogs : public ShellDialogs
{
public:
    QCoro::Task<std::optional<QString>> textDialog(const QString &, const QString &, const QString &) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<bool> confirm(const QString &, const QString &, const QString &) override { co_return true; }
    void closeTopDialogIfPossible() override {}
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == QLatin1String("--analyse-child")) {
        const ImportResult r = ImportService().analyseFileSync(args.at(2));
        std::printf("%d pins, %d images\n", r.pinCount(), r.imageFileCount());
        return r.parsed() ? 0 : 1;
    }
    const bool skipLarge = args.contains(QStringLiteral("--skip-large"));

    QTemporaryDir tmp;
    const QString kmz = tmp.filePath(QStringLiteral("bench.kmz"));
    QElapsedTimer gen;
    gen.start();
    writeKmz(kmz, 20000, 5000, 24 * 1024);
    std::printf("fixture: 20000 placemarks, 5000 JPEG entries (%.0f MB) written in %.1f s\n",
                double(QFileInfo(kmz).size()) / 1048576.0, seconds(gen));

    // 1. Analysis against ogr2ogr.
    {
        ImportService service;
        QElapsedTimer t;
        t.start();
        const ImportResult r = service.analyseFileSync(kmz);
        const double ours = seconds(t);
        std::printf("analysis: %.3f s (%d pins, %d images, %d matched refs)\n", ours, r.pinCount(), r.imageFileCount(),
                    r.matchedPhotoReferences());
        const QString ogr = QStandardPaths::findExecutable(QStringLiteral("ogr2ogr"));
        if (ogr.isEmpty()) {
            std::printf("  baseline skipped: ogr2ogr not found\n");
        } else {
            const double base = timeProcess(ogr, {QStringLiteral("-f"), QStringLiteral("GeoJSON"),
                                                  tmp.filePath(QStringLiteral("ogr.geojson")), kmz});
            if (base > 0)
                std::printf("  ogr2ogr -f GeoJSON: %.3f s  ratio %.2fx (target <= 1.0x)\n", base, ours / base);
        }
    }

    // 2. Peak memory of the analysis.
    {
        const double small = childPeakMb(app.applicationFilePath(), kmz);
        std::printf("peak memory, analysis of the 20,000-pin KMZ (%.0f MB): %.1f MB\n",
                    double(QFileInfo(kmz).size()) / 1048576.0, small);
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
                std::printf("  large KMZ: %.0f MB written in %.1f s\n", mb, seconds(t));
                const double big = childPeakMb(app.applicationFilePath(), large);
                std::printf("peak memory, analysis of the %.2f GB KMZ: %.1f MB (target < 300 MB); "
                            "ratio to the small KMZ %.2fx\n", mb / 1024.0, big, small > 0 ? big / small : 0.0);
                QFile::remove(large);
            }
        }
    }

    // 3. Workspace from the import against unzip.
    {
        const ImportResult result = ImportService().analyseFileSync(kmz);
        if (qEnvironmentVariableIsSet("OSTREL_BENCH_PHASES")) {
            QElapsedTimer p;
            p.start();
            const PhotoScanResult scan = resolveImportPhotosToLocalPaths(kmz, tmp.filePath("phase/photos"));
            std::printf("  phase: photo scan %.3f s (%d written)\n", seconds(p), scan.photosWritten);
            p.restart();
            WorkspaceBuildInput input;
            input.workspaceName = "Bench";
            input.sourceId = "phase2";
            input.assetIdPrefix = "import_phase2";
            input.dataDirectory = tmp.filePath("phase2");
            const auto built = buildWorkspaceFromImport(result, input);
            std::printf("  phase: scan + assets %.3f s\n", seconds(p));
            p.restart();
            const Json json = built->record.toJson();
            std::printf("  phase: record to JSON (what the store encodes on save) %.3f s\n", seconds(p));
        }
        Preferences store; // in memory
        QuietToaster toaster;
        NoDialogs dialogs;
        OstrelManagerShellState shell(&store, toaster, dialogs);
        WorkspaceFromImportService service(shell, &dialogs);
        service.setDataDirectory(tmp.filePath(QStringLiteral("data")));
        QElapsedTimer t;
        t.start();
        auto task = service.createWorkspaceFromImport(result, QStringLiteral("Bench"));
        const bool created = QCoro::waitFor(std::move(task));
        const double ours = seconds(t);
        const WorkspaceRecord record = shell.workspace();
        int local = 0;
        for (const WorkspaceAsset &a : record.assets())
            local += (!a.photoNames().isEmpty() && QFileInfo(a.photoNames().first()).isAbsolute()) ? 1 : 0;
        std::printf("workspace from import: %.3f s (%s, %lld assets, %d with a local photo)\n", ours,
                    created ? "created" : "NOT created", qlonglong(record.assets().size()), local);
        const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
        if (unzip.isEmpty()) {
            std::printf("  baseline skipped: unzip not found\n");
        } else {
            const double base = timeProcess(unzip, {QStringLiteral("-q"), QStringLiteral("-o"), kmz,
                                                    QStringLiteral("files/*"), QStringLiteral("-d"),
                                                    tmp.filePath(QStringLiteral("unzipped"))});
            if (base > 0)
                std::printf("  unzip of the same photo entries: %.3f s  ratio %.2fx (target <= 1.5x)\n", base,
                            ours / base);
        }
    }
    return 0;
}
