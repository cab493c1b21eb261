// The import benchmark's child process: one analysis (and, asked, one
// workspace made from it) in a fresh process, as a user's first import.
// It links only the import and workspace logic, so its start costs what
// those need and nothing of the benchmark's image encoding.
//   bench_import_child --analyse-child FILE
//   bench_import_child --workspace-child FILE DATA_FOLDER
//   bench_import_child --saved-workspace-child FILE DATA_FOLDER
//   bench_import_child --build-child FILE DATA_FOLDER
// The last makes the workspace's record from the analysis (photos, assets)
// without the shell and its save: the import's own share of a workspace.
// The saved workspace is saved into a store on disk in DATA_FOLDER, as the
// program saves it (the plain workspace child keeps its store in memory).
#include "bench/import/workspace_timing.h"
#include "import/analysis/import_service.h"
#include "import/analysis/phase_trace.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstring>

using namespace ostrel;

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 3 && std::strcmp(argv[1], "--analyse-child") == 0) {
        // The analysis needs no application object: it reads and computes.
        // The program ends right after it: the result is left to the system
        // rather than freed one allocation at a time, as a window showing
        // it would not free it either.
        const auto *r = new ImportResult(ImportService().analyseFileSync(QString::fromLocal8Bit(argv[2])));
        std::printf("%d pins, %d images\n", r->pinCount(), r->imageFileCount());
        return r->parsed() ? 0 : 1;
    }
    const bool savedWorkspace = argc >= 4 && std::strcmp(argv[1], "--saved-workspace-child") == 0;
    if (savedWorkspace || (argc >= 4 && std::strcmp(argv[1], "--workspace-child") == 0)) {
        // Analysis and workspace, as a user makes one from a file; the
        // workspace's save runs on the event loop.
        QCoreApplication app(argc, argv);
        importing::PhaseTrace analysis("analysis");
        const ImportResult r = ImportService().analyseFileSync(QString::fromLocal8Bit(argv[2]));
        analysis.end();
        QString summary;
        importing::PhaseTrace workspace("workspace, with the shell's end");
        const QString dataDir = QString::fromLocal8Bit(argv[3]);
        const QString storeFile = savedWorkspace && QDir().mkpath(dataDir) ? dataDir + QStringLiteral("/preferences.json")
                                                                          : QString();
        const double took = bench::timeWorkspaceFromImport(r, dataDir, &summary, storeFile);
        workspace.end();
        std::printf("%s\n", qPrintable(summary));
        return took >= 0 ? 0 : 1;
    }
    if (argc >= 4 && std::strcmp(argv[1], "--build-child") == 0) {
        const ImportResult r = ImportService().analyseFileSync(QString::fromLocal8Bit(argv[2]));
        WorkspaceBuildInput input;
        input.workspaceName = QStringLiteral("Bench");
        input.sourceId = QStringLiteral("bench");
        input.assetIdPrefix = QStringLiteral("import_bench");
        input.dataDirectory = QString::fromLocal8Bit(argv[3]);
        const auto *built = new std::optional<PreparedWorkspace>(buildWorkspaceFromImport(r, input));
        std::printf("%lld assets\n", built->has_value() ? (long long)(*built)->record.assets().size() : -1LL);
        return built->has_value() ? 0 : 1;
    }
    std::fprintf(stderr, "usage: %s --analyse-child FILE | --workspace-child FILE DATA_FOLDER | --saved-workspace-child FILE DATA_FOLDER | --build-child FILE DATA_FOLDER\n", argv[0]);
    return 2;
}
