#pragma once
// Shared helpers for the test suite.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel {
class TaskRunner;
}

class QDialog;

namespace ostrel::test {

// The task runner of a test's widgets built without an application context
// (the program has one, in its context). One per test process.
TaskRunner &testTaskRunner();

// What testTaskRunner() said to the user of the failures nobody else took,
// while this lives.
struct ReportedFailures
{
    ReportedFailures();
    ~ReportedFailures();
    ReportedFailures(const ReportedFailures &) = delete;
    ReportedFailures &operator=(const ReportedFailures &) = delete;
    QStringList messages;
};

namespace detail {
// QCoro::waitFor does not return when the awaited task throws; the error is
// caught inside a coroutine instead and rethrown after the wait.
template<typename T>
QCoro::Task<std::optional<T>> catching(QCoro::Task<T> task, std::exception_ptr *error)
{
    try {
        T value = co_await task;
        co_return std::optional<T>(std::move(value));
    } catch (...) {
        *error = std::current_exception();
    }
    co_return std::nullopt;
}
QCoro::Task<bool> catchingVoid(QCoro::Task<> task, std::exception_ptr *error);
} // namespace detail

// Runs `task` to completion on the event loop of the test thread and returns
// its value; an exception it raises is rethrown here.
template<typename T>
T await(QCoro::Task<T> &&task)
{
    std::exception_ptr error;
    std::optional<T> value = QCoro::waitFor(detail::catching<T>(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}
void await(QCoro::Task<> &&task);

// The folder of the real field data shared with the project (OSTREL_REAL_TEST_DATA,
// else ../shared/testdata/real beside the source), or an empty text when it is
// not there.
QString realTestDataDir();

// A tool on PATH, or an empty text.
QString findTool(const QString &name);

// The memory this process holds now and the most it held since the last
// resetPeakMemory(), in kilobytes; -1 where the system does not say.
qint64 residentKb();
qint64 peakResidentKb();
// Starts a new peak at what the process holds now (Linux: writing 5 to
// clear_refs); false where that is not possible.
bool resetPeakMemory();
// AddressSanitizer keeps freed memory in quarantine and maps its own shadow
// beside the program's: an instrumented process's peak says nothing of the
// program's, so only builds without it measure one.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeakMemoryMeasured = false;
#else
inline constexpr bool kPeakMemoryMeasured = true;
#endif

// Whether a missing peer (an emulator, a tool, the HTTP server module, Wine,
// the shared field data) fails the run instead of skipping the test. CI sets
// OSTREL_REQUIRE_PEERS=1 (scripts/test.sh), so a green run always means every
// peer was there and was used.
bool peersRequired();
// "missing peer <peer>: <why>", the one wording of every such message.
std::string missingPeerMessage(const QString &peer, const QString &why);

// How much longer `work(4 * n)` takes than `work(n)`: about 4 for linear
// work, 16 for quadratic. Each size runs as many times as it takes the
// smaller to be long enough to time; both sizes are measured several times,
// in turn, and the fastest of each counts. The time is the thread's
// processor time, so a busy machine's waits for a core do not decide it.
double growthRatio(const std::function<void(int n)> &work, int n);
// Linear work stays well below this; quadratic work is twice above it.
inline constexpr double kLinearGrowthLimit = 8.0;

// Spins the event loop until `pred` holds. The deadline only ends a test that
// would otherwise hang; it is no measure of speed, so it is generous.
bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The dialog on screen now, if any: the first shown top-level dialog, of
// that object name where one is given.
QDialog *visibleDialog(const char *name = nullptr);

// Runs the events that are due now, and those they post in turn, until none
// are left: a positive marker that whatever an event-driven fake would have
// set off has happened (or never will), in place of "wait N ms and look".
void drainEvents();

// A flag a fake can wait on: `co_await hold.until(false)` suspends until a
// test sets the flag to false, without polling a timer. It reads and assigns
// like a bool so tests keep writing `fake.hold = false`.
class WatchedFlag
{
public:
    WatchedFlag(bool value = false) : m_value(value) {}
    WatchedFlag(const WatchedFlag &) = delete;
    WatchedFlag &operator=(const WatchedFlag &) = delete;
    WatchedFlag &operator=(bool value);
    operator bool() const { return m_value; }

    struct Awaiter
    {
        WatchedFlag *flag;
        bool wanted;
        bool await_ready() const noexcept { return flag->m_value == wanted; }
        void await_suspend(std::coroutine_handle<> waiter) { flag->m_waiters.push_back({wanted, waiter}); }
        void await_resume() const noexcept {}
    };
    // Resumes on a later turn of the event loop once the flag holds `wanted`.
    Awaiter until(bool wanted) { return Awaiter{this, wanted}; }

private:
    struct Waiter
    {
        bool wanted;
        std::coroutine_handle<> handle;
    };
    bool m_value;
    std::vector<Waiter> m_waiters;
};

// Resumes the awaiting coroutine on the next turn of the event loop: a real
// suspension (the caller goes on before the rest runs) that waits for no time.
struct NextTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter);
    void await_resume() const noexcept {}
};
inline NextTurn nextTurn() { return {}; }

} // namespace ostrel::test

// Ends a test whose peer is missing: skipped on a developer's machine, failed
// with the peer's name when peers are required (CI). Use in a TEST body or in
// SetUp, like GTEST_SKIP.
#define OSTREL_SKIP_WITHOUT_PEER(peer, why)                                                                 \
    do {                                                                                                    \
        const std::string ostrelPeerMessage_ = ::ostrel::test::missingPeerMessage((peer), (why));           \
        if (::ostrel::test::peersRequired())                                                                \
            GTEST_FAIL() << ostrelPeerMessage_;                                                             \
        GTEST_SKIP() << ostrelPeerMessage_;                                                                 \
    } while (false)

// For a test that can go on without the peer but then proves less (for
// example a fixed token in place of a real sign-in): failed when peers are
// required, otherwise it goes on.
#define OSTREL_FAIL_IF_PEERS_REQUIRED(peer, why)                                                            \
    do {                                                                                                    \
        if (::ostrel::test::peersRequired())                                                                \
            GTEST_FAIL() << ::ostrel::test::missingPeerMessage((peer), (why));                              \
    } while (false)
