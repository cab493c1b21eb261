#include "test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>
#include <QThread>

namespace ostrel::test {

QString realTestDataDir()
{
    QString source = qEnvironmentVariable("OSTREL_TEST_SOURCE_DIR");
    if (source.isEmpty())
        source = QStringLiteral(OSTREL_SOURCE_DIR);
    if (source.isEmpty())
        return QString();
    const QString dir = QDir(source).absoluteFilePath(QStringLiteral("../shared/testdata/real"));
    return QDir(dir).exists() ? QDir(dir).canonicalPath() : QString();
}

namespace detail {
QCoro::Task<bool> catchingVoid(QCoro::Task<> task, std::exception_ptr *error)
{
    try {
        co_await task;
        co_return true;
    } catch (...) {
        *error = std::current_exception();
    }
    co_return false;
}
} // namespace detail

void await(QCoro::Task<> &&task)
{
    std::exception_ptr error;
    QCoro::waitFor(detail::catchingVoid(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
}

QString findTool(const QString &name) { return QStandardPaths::findExecutable(name); }

bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

} // namespace ostrel::test
