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
        return QString();
    const QString dir = QDir(source).absoluteFilePath(QStringLiteral("../shared/testdata/real"));
    return QDir(dir).exists() ? QDir(dir).canonicalPath() : QString();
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
