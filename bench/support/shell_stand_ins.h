#pragma once
// The shell's stand-ins for benchmarks that drive live flows without a
// window: toasts go nowhere, dialogs decline, the clock never waits.
#include "live/sync/live_workspace_sync.h"
#include "workspace/logic/iso_time.h"
#include "workspace/logic/shell_interfaces.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace ostrel::bench {

class NullToaster : public Toaster
{
public:
    void toast(const QString &) override {}
};

class NullDialogs : public ShellDialogs
{
public:
    QCoro::Task<std::optional<QString>> textDialog(const QString &, const QString &, const QString &) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<bool> confirm(const QString &, const QString &, const QString &) override { co_return false; }
    void closeTopDialogIfPossible() override {}
};

class InstantClock : public LiveSyncClock
{
public:
    qint64 nowMicros() override { return IsoTime::nowUtc().microsSinceEpoch(); }
    QCoro::Task<> wait(std::chrono::milliseconds) override { co_return; }
};

} // namespace ostrel::bench
