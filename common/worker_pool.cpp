#include "common/worker_pool.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace ostrel {

QThreadPool *workerPool()
{
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setObjectName(QStringLiteral("ostrelWorkers"));
    }
    return pool;
}

} // namespace ostrel
