#include "common/worker_pool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <sched.h>
#include <unistd.h>
#endif

namespace ostrel {

namespace {

#ifdef Q_OS_LINUX
// The processors this process may run on (taskset, cgroups' cpusets): its
// main thread's.
bool processAffinity(cpu_set_t *set)
{
    CPU_ZERO(set);
    return sched_getaffinity(getpid(), sizeof(*set), set) == 0;
}
#endif

// How many processors this process may run on, whichever thread asks
// (QThread::idealThreadCount() counts the calling thread's).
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

} // namespace

QThreadPool *workerPool()
{
    static QThreadPool *const pool = makeWorkerPool();
    return pool;
}

int workerThreadCount() { return workerPool()->maxThreadCount(); }

void setWorkerThreadCount(int threads)
{
    threads = std::max(1, threads);
    workerPool()->setMaxThreadCount(threads);
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
}

} // namespace ostrel
