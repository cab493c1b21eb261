#include "test_support.h"

#include "common/task_runner.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <ctime>
#include <limits>

namespace ostrel::test {

QString realTestDataDir()
{
    // A clone whose shared folder lives elsewhere (a worktree, a CI cache).
    const QString given = qEnvironmentVariable("OSTREL_REAL_TEST_DATA");
    if (!given.isEmpty())
        return QDir(given).exists() ? QDir(given).canonicalPath() : QString();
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

bool peersRequired()
{
    const QByteArray value = qgetenv("OSTREL_REQUIRE_PEERS").trimmed();
    return !value.isEmpty() && value != "0";
}

std::string missingPeerMessage(const QString &peer, const QString &why)
{
    QString text = QStringLiteral("missing peer ") + peer;
    if (!why.isEmpty())
        text += QStringLiteral(": ") + why;
    if (peersRequired())
        text += QStringLiteral(" (OSTREL_REQUIRE_PEERS is set; scripts/install-deps.sh installs it)");
    return text.toStdString();
}

TaskRunner &testTaskRunner()
{
    static TaskRunner runner;
    return runner;
}

bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    // Conditions that change on another thread post no event here: a short
    // timer wakes the loop to look again, without sleeping the thread.
    QEventLoop loop;
    QTimer wake;
    QObject::connect(&wake, &QTimer::timeout, &loop, &QEventLoop::quit);
    wake.start(5);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Objects handed to deleteLater by the test's own body (outside any
        // event loop) are freed here, as a top-level loop would free them:
        // with the glib dispatcher the nested loop below may leave them
        // pending for tens of seconds or for good.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (pred())
            break;
        loop.exec(QEventLoop::AllEvents);
    }
    return true;
}

double growthRatio(const std::function<void(int n)> &work, int n)
{
    // The processor time of this thread, not the wall clock: time spent
    // waiting for a core on a loaded machine is not the work's.
    const auto threadNanos = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    // The sizes stay as given (small inputs that fit the caches), and the
    // work is repeated until it is long enough to time: growing the input
    // itself until it took long enough made the larger run spill out of the
    // caches, which looked like quadratic growth where there was none.
    const auto timed = [&work, &threadNanos](int size, int repeats) {
        const qint64 start = threadNanos();
        for (int r = 0; r < repeats; ++r)
            work(size);
        return threadNanos() - start;
    };
    constexpr qint64 kMeasurable = 20'000'000; // 20 ms
    int repeats = 1;
    while (repeats < (1 << 20) && timed(n, repeats) < kMeasurable)
        repeats *= 2;
    qint64 small = std::numeric_limits<qint64>::max();
    qint64 large = small;
    for (int round = 0; round < 5; ++round) {
        small = std::min(small, timed(n, repeats));
        large = std::min(large, timed(4 * n, repeats));
    }
    return double(large) / double(std::max<qint64>(small, 1));
}

void drainEvents()
{
    // Two quiet passes in a row: the second catches what the last event of
    // the first posted. The cap ends a source that posts for ever.
    int quiet = 0;
    for (int pass = 0; pass < 100000 && quiet < 2; ++pass) {
        QCoreApplication::sendPostedEvents();
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        const bool ran = dispatcher && dispatcher->processEvents(QEventLoop::AllEvents);
        quiet = ran ? 0 : quiet + 1;
    }
}

WatchedFlag &WatchedFlag::operator=(bool value)
{
    if (value == m_value)
        return *this;
    m_value = value;
    std::vector<Waiter> still;
    for (const Waiter &w : m_waiters) {
        if (w.wanted != value) {
            still.push_back(w);
            continue;
        }
        const std::coroutine_handle<> handle = w.handle;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    m_waiters = std::move(still);
    return *this;
}

void NextTurn::await_suspend(std::coroutine_handle<> waiter)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

ReportedFailures::ReportedFailures()
{
    testTaskRunner().setFailureReporter([this](const QString &, const QString &message) { messages << message; });
}

ReportedFailures::~ReportedFailures()
{
    testTaskRunner().setFailureReporter({});
}

QDialog *visibleDialog(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && (!name || d->objectName() == QLatin1String(name)))
            return d;
    return nullptr;
}

namespace {
qint64 statusKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ':';
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size()));
    return -1;
}
} // namespace

qint64 residentKb() { return statusKb("VmRSS"); }

qint64 peakResidentKb() { return statusKb("VmHWM"); }

bool resetPeakMemory()
{
    // The kernel counts resident pages per processor and sums them only
    // roughly, so the peak just after a reset may read a few megabytes above
    // the present; tried a few times, and a reset is one that brings the
    // peak to within 4 MB of it.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.close();
        if (!clear)
            return false;
        if (peakResidentKb() - residentKb() <= 4096)
            return true;
    }
    return false;
}

} // namespace ostrel::test
