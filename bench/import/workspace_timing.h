#pragma once
// Making a workspace from an analysed import with a fresh shell and an
// in-memory store, timed: shared by the benchmark and its child process.
#include "common/preferences.h"
#include "import/model/import_result.h"
#include "import/workspace_from_import/workspace_from_import.h"
#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/shell_state.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <qcoro/qcorotask.h>

#include <optional>

namespace ostrel::bench {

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

// A fresh shell with an in-memory store makes one workspace from `result`;
// given `storeFile`, with the program's store on disk at that path instead
// (the workspace is then saved as the program saves it, row by row).
inline double timeWorkspaceFromImport(const ImportResult &result, const QString &dataDir, QString *summary,
                                      const QString &storeFile = QString())
{
    std::optional<Preferences> onDisk;
    if (!storeFile.isEmpty())
        onDisk.emplace(storeFile);
    Preferences inMemory;
    Preferences &store = onDisk ? *onDisk : inMemory;
    QuietToaster toaster;
    NoDialogs dialogs;
    OstrelManagerShellState shell(store, toaster, dialogs);
    if (onDisk) {
        // As the program starts: the store's (empty) list is read first,
        // and then each save writes only the rows that changed.
        auto load = shell.loadWorkspaces();
        QCoro::waitFor(std::move(load));
    }
    WorkspaceFromImportService service(shell, &dialogs);
    service.setDataDirectory(dataDir);
    QElapsedTimer t;
    t.start();
    auto task = service.createWorkspaceFromImport(result, QStringLiteral("Bench"));
    const bool created = QCoro::waitFor(std::move(task));
    const bool saved = store.waitForWrites(-1);
    const double took = double(t.nsecsElapsed()) / 1e9;
    const WorkspaceRecord record = shell.workspace();
    int local = 0;
    for (const WorkspaceAsset &a : record.assets())
        local += (!a.photoNames().isEmpty() && QFileInfo(a.photoNames().first()).isAbsolute()) ? 1 : 0;
    if (summary)
        *summary = QStringLiteral("%1, %2 assets, %3 with a local photo")
                       .arg(created && saved ? QStringLiteral("created") : QStringLiteral("NOT created"))
                       .arg(record.assets().size())
                       .arg(local);
    return created && saved ? took : -1;
}

} // namespace ostrel::bench
