#include "common/worker_pool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#ifdef Q_OS_LINUX
#include <sched.h>
#include <unistd.h>
#endif

namespace ostrel {

namespace {

#ifdef Q_OS_LINUX
// The processors this process may run on (taskset, cgroups' cpusets): its
// main thread's, which is never bound to one.
bool processAffinity(cpu_set_t *set)
{
    CPU_ZERO(set);
    return sched_getaffinity(getpid(), sizeof(*set), set) == 0;
}
#endif

// How many processors this process may run on, which
// QThread::idealThreadCount() does not look at in Qt 6.4.
int usableProcessors()
{
#ifdef Q_OS_LINUX
    cpu_set_t set;
    if (processAffinity(&set)) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
#endif
    return std::max(1, QThread::idealThreadCount());
}

int configuredThreadCount()
{
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue("OSTREL_WORKER_THREADS", &ok);
    if (ok && asked > 0)
        return std::min(asked, 1024);
    return usableProcessors();
}

QThreadPool *makeWorkerPool()
{
    // No parent: a child of the application object cannot be made from
    // another thread, and the store's thread may be the first to ask.
    auto *pool = new QThreadPool;
    pool->setObjectName(QStringLiteral("ostrelWorkers"));
    const int threads = configuredThreadCount();
    pool->setMaxThreadCount(threads);
    if (qEnvironmentVariableIsSet("OSTREL_WORKER_THREADS"))
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
    if (const QCoreApplication *app = QCoreApplication::instance(); app && app->thread() != QThread::currentThread())
        pool->moveToThread(app->thread());
    // Jobs still running at quit finish while the application object (and
    // what they may reach through it) still exists. None waits on work
    // queued behind it, so this wait ends.
    qAddPostRoutine([] { workerPool()->waitForDone(); });
    return pool;
}

#ifdef Q_OS_LINUX
// The processors the pool's threads are kept on, as the process's affinity
// gave them when the first thread was bound, and which of them a living
// thread holds.
struct ProcessorSlots
{
    std::mutex mutex;
    std::vector<int> processors;
    std::vector<bool> taken;

    cpu_set_t all;

    ProcessorSlots()
    {
        if (!processAffinity(&all))
            return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &all))
                processors.push_back(cpu);
        }
        taken.assign(processors.size(), false);
    }

    // Takes the first free slot for the calling thread and keeps the thread
    // on its processor; -1 (and nothing taken) when none is free or the
    // kernel refuses.
    int take()
    {
        const std::lock_guard lock(mutex);
        const auto free = std::find(taken.begin(), taken.end(), false);
        if (free == taken.end())
            return -1;
        const auto slot = std::size_t(free - taken.begin());
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(processorOf(int(slot)), &one);
        if (sched_setaffinity(0, sizeof(one), &one) != 0)
            return -1;
        taken[slot] = true;
        return int(slot);
    }

    void give(int slot)
    {
        const std::lock_guard lock(mutex);
        taken[std::size_t(slot)] = false;
    }

    // From the last processor down: with fewer pool threads than
    // processors, the first ones stay to the threads that are not the pool's.
    int processorOf(int slot) const { return processors[processors.size() - 1 - std::size_t(slot)]; }
};

std::atomic_bool anyBound{false};

// Never destroyed: a pool thread may end after the program's statics.
ProcessorSlots &processorSlots()
{
    static ProcessorSlots *const table = new ProcessorSlots;
    return *table;
}

// The calling thread's slot, given back when the thread ends.
struct ThreadBinding
{
    int slot = -1;
    bool freed = false;
    ThreadBinding() = default;
    ThreadBinding(const ThreadBinding &) = delete;
    ThreadBinding &operator=(const ThreadBinding &) = delete;
    ~ThreadBinding()
    {
        if (slot >= 0)
            processorSlots().give(slot);
    }
};

bool bindingAllowed()
{
    static const bool allowed = qEnvironmentVariable("OSTREL_BIND_WORKERS") != QLatin1String("0");
    return allowed;
}
#endif

} // namespace

QThreadPool *workerPool()
{
    static QThreadPool *const pool = makeWorkerPool();
    return pool;
}

int workerThreadCount() { return workerPool()->maxThreadCount(); }

int bindWorkerThread()
{
#ifdef Q_OS_LINUX
    thread_local ThreadBinding binding;
    ProcessorSlots &table = processorSlots();
    if (binding.slot >= 0)
        return table.processorOf(binding.slot);
    if (bindingAllowed() && [&] {
            const int threads = workerPool()->maxThreadCount();
            return threads >= 2 && std::size_t(threads) <= table.processors.size();
        }()) {
        binding.slot = table.take();
        if (binding.slot >= 0) {
            anyBound.store(true, std::memory_order_relaxed);
            return table.processorOf(binding.slot);
        }
    }
    // Started by a bound thread, it would else stay on that one's processor.
    if (!std::exchange(binding.freed, true))
        letThreadRunAnywhere();
    return -1;
#else
    return -1;
#endif
}

void letThreadRunAnywhere()
{
#ifdef Q_OS_LINUX
    if (!anyBound.load(std::memory_order_relaxed))
        return;
    const ProcessorSlots &table = processorSlots();
    if (!table.processors.empty())
        sched_setaffinity(0, sizeof(table.all), &table.all);
#endif
}

void setWorkerThreadCount(int threads)
{
    threads = std::max(1, threads);
    workerPool()->setMaxThreadCount(threads);
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
}

} // namespace ostrel
