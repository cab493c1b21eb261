#pragma once
// One run of the program over a store on disk, for the store's tests: its
// preferences and the shell state over them, with a toaster that keeps
// what it was told and dialogs that confirm every question.
#include "common/local_database.h"
#include "common/preferences.h"
#include "seeded_shell_state.h"
#include "test_support.h"
#include "workspace/logic/iso_time.h"
#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/workspace_model.h"
#include "workspace/logic/workspace_store_codec.h"

#include <QStringList>

#include <sqlite3.h>

#include <optional>

namespace ostrel::test {

class FakeToaster : public Toaster
{
public:
    void toast(const QString &message) override { messages.append(message); }
    QStringList messages;
};

class FakeDialogs : public ShellDialogs
{
public:
    QCoro::Task<std::optional<QString>> textDialog(const QString &, const QString &, const QString &) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<bool> confirm(const QString &, const QString &, const QString &) override { co_return true; }
    void closeTopDialogIfPossible() override {}
};

struct ProgramRun {
    explicit ProgramRun(const QString &path) : prefs(path) {}
    Preferences prefs;
    FakeToaster toaster;
    FakeDialogs dialogs;
    SeededShellState shell{prefs, toaster, dialogs};

    void load() { await(shell.loadWorkspaces()); }
    qint64 changes() const { return sqlite3_total_changes64(prefs.database()->handle()); }
    QString listText() const { return WorkspaceStoreCodec::encode(shell.workspaces()); }
};

// A workspace of `assets` plain pins.
inline WorkspaceRecord record(const QString &id, const QString &name, int assets = 0)
{
    WorkspaceRecord::Fields f;
    f.id = id;
    f.name = name;
    f.updatedAt = IsoTime::fromMicros(1700000000000000, true);
    for (int i = 0; i < assets; ++i) {
        WorkspaceAsset::Fields a;
        a.id = QStringLiteral("%1_p%2").arg(id).arg(i);
        a.name = QStringLiteral("Hydrant %1").arg(i);
        a.lat = -33.9 + i * 1e-5;
        a.lng = 18.4;
        a.description = QStringLiteral("Pressure: ok\nZone: %1").arg(i % 7);
        f.assets.append(WorkspaceAsset(a));
    }
    return WorkspaceRecord(f);
}

} // namespace ostrel::test
