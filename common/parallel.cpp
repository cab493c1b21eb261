#include "common/parallel.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace ostrel {
namespace detail {

namespace {

// One loop's state. The threads that help hold it; the loop's caller owns
// the work, which a helper touches only for an item it took, and the caller
// waits until every taken item has ended.
struct Loop
{
    qsizetype count = 0;
    LoopItem item = nullptr;
    void *work = nullptr;
    std::atomic<qsizetype> next{0};
    std::atomic<qsizetype> finished{0};
    std::atomic_bool failed{false};
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable allFinished;

    void takeItems()
    {
        for (;;) {
            const qsizetype i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count)
                return;
            if (!failed.load(std::memory_order_relaxed)) {
                try {
                    item(work, i);
                } catch (...) {
                    const std::lock_guard lock(mutex);
                    if (!failure)
                        failure = std::current_exception();
                    failed.store(true, std::memory_order_relaxed);
                }
            }
            if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
                const std::lock_guard lock(mutex);
                allFinished.notify_all();
            }
        }
    }
};

bool onUiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

} // namespace

void runParallelFor(qsizetype count, LoopItem item, void *work, QThreadPool *pool)
{
    if (!pool)
        pool = workerPool();
    auto loop = std::make_shared<Loop>();
    loop->count = count;
    loop->item = item;
    loop->work = work;
    // The caller works too. From the UI thread it takes one of the pool's
    // shares, so a loop never has more busy threads than the pool has.
    const int threads = pool->maxThreadCount() - (onUiThread() ? 1 : 0);
    const qsizetype helpers = std::min<qsizetype>(count - 1, std::max(0, threads));
    for (qsizetype h = 0; h < helpers; ++h)
        pool->start([loop] { loop->takeItems(); });
    loop->takeItems();
    {
        std::unique_lock lock(loop->mutex);
        loop->allFinished.wait(lock, [&] { return loop->finished.load(std::memory_order_acquire) == count; });
    }
    if (loop->failure)
        std::rethrow_exception(loop->failure);
}

bool JobCore::runIfUnclaimed()
{
    if (m_claimed.exchange(true, std::memory_order_acq_rel))
        return false;
    std::exception_ptr failure;
    try {
        m_body();
    } catch (...) {
        failure = std::current_exception();
    }
    m_body = nullptr; // what it held goes now, not with the last handle
    {
        const std::lock_guard lock(m_mutex);
        m_failure = failure;
        m_done = true;
    }
    m_ended.notify_all();
    return true;
}

void JobCore::wait()
{
    runIfUnclaimed();
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [this] { return m_done; });
    if (m_failure)
        std::rethrow_exception(m_failure);
}

bool JobCore::isDone() const
{
    const std::lock_guard lock(m_mutex);
    return m_done;
}

void startJobCore(const std::shared_ptr<JobCore> &core, QThreadPool *pool, int priority)
{
    if (!pool)
        pool = workerPool();
    pool->start([core] { core->runIfUnclaimed(); }, priority);
}

} // namespace detail
} // namespace ostrel
