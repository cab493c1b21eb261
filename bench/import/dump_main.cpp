// Writes everything an analysis gives, in a fixed order, one JSON document
// per line: the result's facts, then each pin, photo link and media entry.
// Two builds that dump the same bytes for the same files analyse them the
// same way; a change to how results are held is checked this way.
//   bench_import_dump FILE_OR_FOLDER > analysis.jsonl
// In the benchmarks' smoke run (OSTREL_BENCH_QUICK=1) without a path, it
// dumps a small KML of its own.
#include "bench/bench_result.h"
#include "import/analysis/import_service.h"
#include "tools/import_dump/import_dump.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

using namespace ostrel;

int main(int argc, char **argv)
{
    QTemporaryDir own;
    QString path = argc == 2 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (argc == 1 && bench::quick()) {
        path = own.filePath(QStringLiteral("two.kml"));
        QFile kml(path);
        if (!kml.open(QIODevice::WriteOnly)
            || kml.write("<?xml version=\"1.0\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
                         "<Placemark><name>A</name><Point><coordinates>18.4,-33.9</coordinates></Point></Placemark>"
                         "<Placemark><name>B</name><Point><coordinates>18.5,-33.8</coordinates></Point></Placemark>"
                         "</Document></kml>")
                < 0)
            return 1;
    }
    if (path.isEmpty()) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER\n", argv[0]);
        return 2;
    }
    const ImportService service;
    const ImportResult r = QFileInfo(path).isDir() ? service.analyseFolderSync(path) : service.analyseFileSync(path);
    const std::string lines = importdump::dump(r);
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    return 0;
}
