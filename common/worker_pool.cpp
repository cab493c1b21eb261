#include "common/worker_pool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace ostrel {

namespace {

QThreadPool *makeWorkerPool()
{
    // No parent: a child of the application object cannot be made from
    // another thread, and the store's thread may be the first to ask.
    auto *pool = new QThreadPool;
    pool->setObjectName(QStringLiteral("ostrelWorkers"));
    if (const QCoreApplication *app = QCoreApplication::instance(); app && app->thread() != QThread::currentThread())
        pool->moveToThread(app->thread());
    // Jobs still running at quit finish while the application object (and
    // what they may reach through it) still exists.
    qAddPostRoutine([] { workerPool()->waitForDone(); });
    return pool;
}

} // namespace

QThreadPool *workerPool()
{
    static QThreadPool *const pool = makeWorkerPool();
    return pool;
}

} // namespace ostrel
