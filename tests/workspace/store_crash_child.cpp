// The child of the kill -9 test: opens the store, then saves the lists
// crashList(from) .. crashList(to) one after the other, printing "saved k"
// once save k has completed (committed). Each save waits for a line on
// standard input, so the parent sets the pace whatever the machine's speed;
// it kills the child during or right after the save it let go last.
#include "common/preferences.h"
#include "store_crash_lists.h"
#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/shell_state.h"
#include "seeded_shell_state.h"

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <cstdlib>

using namespace ostrel;

namespace {
class NoToaster : public Toaster
{
public:
    void toast(const QString &message) override { std::fprintf(stderr, "toast: %s\n", qPrintable(message)); }
};
class NoDialogs : public ShellDialogs
{
public:
    QCoro::Task<std::optional<QString>> textDialog(const QString &, const QString &, const QString &) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<bool> confirm(const QString &, const QString &, const QString &) override { co_return false; }
    void closeTopDialogIfPossible() override {}
};
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    const int from = std::atoi(argv[2]);
    const int to = std::atoi(argv[3]);
    Preferences prefs(QString::fromLocal8Bit(argv[1]));
    NoToaster toaster;
    NoDialogs dialogs;
    test::SeededShellState shell(prefs, toaster, dialogs);
    QCoro::waitFor(shell.loadWorkspaces());
    std::printf("ready\n");
    std::fflush(stdout);
    for (int k = from; k <= to; ++k) {
        char go[16];
        if (!std::fgets(go, sizeof go, stdin))
            return 0; // the parent has gone
        const QList<WorkspaceRecord> list = ostrel::test::crashList(k);
        shell.setState([&](auto &s) { s.workspaces = list; });
        if (!QCoro::waitFor(shell.saveWorkspaces()))
            return 3;
        std::printf("saved %d\n", k);
        std::fflush(stdout);
    }
    return 0;
}
