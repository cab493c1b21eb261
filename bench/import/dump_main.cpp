// Writes everything an analysis gives, in a fixed order, one JSON document
// per line: the result's facts, then each pin, photo link and media entry.
// Two builds that dump the same bytes for the same files analyse them the
// same way; a change to how results are held is checked this way.
//   bench_import_dump FILE_OR_FOLDER > analysis.jsonl
#include "import/analysis/import_service.h"
#include "tools/import_dump/import_dump.h"

#include <QFileInfo>

#include <cstdio>
#include <string>

using namespace ostrel;

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const ImportService service;
    const ImportResult r = QFileInfo(path).isDir() ? service.analyseFolderSync(path) : service.analyseFileSync(path);
    const std::string lines = importdump::dump(r);
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    return 0;
}
