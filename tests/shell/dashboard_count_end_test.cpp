// The end of the Dashboard's pin count, which runs on the worker pool, and
// the page's lifetime on the UI thread. A test program of its own: it holds
// the calls Qt queues from other threads (queued_call_hook.h).
#include "shell_fixture.h"

#include "shell/pages/dashboard/workspace_page.h"
#include "common/worker_pool.h"

#include <QApplication>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

#include "queued_call_hook.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

PageContext contextFor(const WorkspaceRecord &w)
{
    static AdditionalAssetsRefreshEpoch epoch;
    PageContext c;
    c.additionalAssetsRefresh = &epoch;
    c.workspace = w;
    c.workspaces = {w};
    c.colors = ShellColors::forTheme(true);
    c.tasks = &ostrel::test::testTaskRunner();
    return c;
}

WorkspaceRecord workspaceOf(int pins)
{
    QList<WorkspaceAsset> list;
    for (int i = 0; i < pins; ++i)
        list << makeAsset(QString::number(i), {QStringLiteral("Layer %1").arg(i % 3)});
    return makeWorkspace(QStringLiteral("w"), QStringLiteral("W"), list);
}

bool poolIdle() { return workerPool()->activeThreadCount() == 0; }

} // namespace

// The count ends on a worker thread while the UI thread may be deleting the
// page: that thread hands its result over without touching the page (a
// call it queues on the page itself reads the page's memory, freed or not).
TEST(DashboardCountEnd, TheWorkerEndingACountNeverReachesForThePage)
{
    const struct ReleaseAtEnd {
        ~ReleaseAtEnd() { QueuedCallHook::instance().release(); }
    } releaseAtEnd;
    ShellExtensions ext;
    WorkspacePage page(ext);
    page.setPinsCountedInPlace(0);
    QueuedCallHook::instance().watch(&page);
    page.update(contextFor(workspaceOf(60)));
    ASSERT_TRUE(waitUntil([&] { return QueuedCallHook::instance().reached() || !page.countingPins(); }));
    EXPECT_FALSE(QueuedCallHook::instance().reached()) << "the count's worker made a call on the page";
    QueuedCallHook::instance().release();
    ASSERT_TRUE(waitUntil([&] { return !page.countingPins(); }));
    EXPECT_EQ(page.metricValue(QStringLiteral("Files")), QStringLiteral("3"));
    ASSERT_TRUE(waitUntil(poolIdle));
}

// A page deleted while its count waits for a worker: the count still ends,
// and nothing of the page is called afterwards. Every worker is held first,
// so the count cannot end before the page is gone (also on a pool of one).
TEST(DashboardCountEnd, APageDeletedWhileItsPinsAreCountedIsLeftAlone)
{
    const int threads = workerPool()->maxThreadCount();
    QSemaphore started;
    QSemaphore gate;
    for (int i = 0; i < threads; ++i) {
        workerPool()->start([&] {
            started.release();
            gate.acquire();
        });
    }
    started.acquire(threads);
    ShellExtensions ext;
    auto page = std::make_unique<WorkspacePage>(ext);
    page->setPinsCountedInPlace(0);
    page->update(contextFor(workspaceOf(60)));
    EXPECT_TRUE(page->countingPins());
    page.reset();
    gate.release(threads);
    ASSERT_TRUE(waitUntil(poolIdle));
    drainEvents();
}
