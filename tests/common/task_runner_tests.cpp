// The task runner: results reach a living owner only, an owner going away
// cancels its task, and every failure reaches the owner or the reporter.
#include "common/task_runner.h"

#include "tests/support/test_support.h"

#include <QScopeGuard>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// A step the test releases by hand, so the flow's suspension is deterministic.
class Gate : public QObject
{
    Q_OBJECT
public:
    // Emits opened, resuming each flow then suspended in waitFor on this gate. A flow that starts
    // waiting afterwards waits for the next emission.
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// Suspends until the gate's next opened signal, so a flow stops at a known point until the test
// calls open.
QCoro::Task<> waitFor(Gate &gate)
{
    // Named first: GCC 12 miscompiles a temporary awaiter inside co_await.
    auto opened = qCoro(&gate, &Gate::opened);
    co_await std::move(opened);
}

// One call of the failure reporter: the task's name and its message.
struct Reported {
    QString name;
    QString message;
};

TEST(TaskRunner, DeliversResultAndProgressToALivingOwner)
{
    TaskRunner runner;
    QObject owner;
    Gate gate;
    std::optional<int> result;
    QStringList progress;
    TaskCallbacks<int> callbacks;
    callbacks.done = [&](int value) { result = value; };
    callbacks.progress = [&](const QString &text, double) { progress << text; };
    // The flow runs up to its first co_await before start returns, so "one" is already recorded
    // and the task counts as running until the gate opens.
    const TaskHandle handle = runner.start<int>(
        &owner, QStringLiteral("Count"),
        [&gate](TaskControl control) -> QCoro::Task<int> {
            control.progress(QStringLiteral("one"));
            co_await waitFor(gate);
            control.progress(QStringLiteral("two"));
            co_return 42;
        },
        callbacks);
    EXPECT_TRUE(handle.isRunning());
    EXPECT_EQ(runner.runningCount(), 1);
    gate.open();
    // The result is waited for rather than read at once after open.
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, 42);
    EXPECT_EQ(progress, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_FALSE(handle.isRunning());
    EXPECT_EQ(runner.runningCount(), 0);
}

TEST(TaskRunner, AnOwnerThatGoesAwayCancelsItsTaskAndHearsNothing)
{
    TaskRunner runner;
    std::vector<Reported> reported;
    // The reporter is set so the test can show that a cancelled task reports nothing to it.
    runner.setFailureReporter([&](const QString &n, const QString &m) { reported.push_back({n, m}); });
    auto *owner = new QObject;
    Gate gate;
    bool sawCancelled = false;
    bool ended = false;
    bool anyCallback = false;
    TaskCallbacks<void> callbacks;
    callbacks.done = [&] { anyCallback = true; };
    callbacks.failed = [&](const QString &) { anyCallback = true; };
    callbacks.cancelled = [&] { anyCallback = true; };
    callbacks.progress = [&](const QString &, double) { anyCallback = true; };
    runner.start(
        owner, QStringLiteral("Build"),
        [&](TaskControl control) -> QCoro::Task<> {
            co_await waitFor(gate);
            sawCancelled = control.isCancelled();
            control.progress(QStringLiteral("late"));
            ended = true;
            control.checkCancelled();
        },
        callbacks);
    // The owner goes while the flow waits on the gate. When the gate opens the flow still resumes
    // and sees isCancelled, but its late progress and the throw from checkCancelled reach neither
    // the callbacks nor the reporter.
    delete owner;
    gate.open();
    // runningCount falls to 0 only once the flow has ended, so ended and sawCancelled are final
    // here.
    ASSERT_TRUE(test::waitUntil([&] { return runner.runningCount() == 0; }));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(sawCancelled);
    EXPECT_FALSE(anyCallback);
    EXPECT_TRUE(reported.empty());
}

TEST(TaskRunner, FailuresReachTheOwnerElseTheReporter)
{
    struct Case {
        const char *name;
        bool withOwner;
        bool ownerTakesFailures;
        bool throwsStd;
        QString expectedOwnerMessage;
        QString expectedReported;
    };
    // Each case says where a failure lands. It goes to the owner's failed callback when it has
    // one; otherwise it goes to the reporter, with the task's name. A std::runtime_error reaches
    // the reporter with its what() text.
    const Case cases[] = {
        {"owner's failed callback", true, true, false, QStringLiteral("Permission refused."), QString()},
        {"owner without callback", true, false, false, QString(), QStringLiteral("Permission refused.")},
        {"program task", false, false, false, QString(), QStringLiteral("Permission refused.")},
        {"foreign exception", false, false, true, QString(), QStringLiteral("bad thing")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh runner and reporter list per case, so reports cannot carry from one case to the
        // next.
        TaskRunner runner;
        std::vector<Reported> reported;
        runner.setFailureReporter([&](const QString &n, const QString &m) { reported.push_back({n, m}); });
        QObject owner;
        QString ownerMessage;
        TaskCallbacks<void> callbacks;
        if (c.ownerTakesFailures)
            callbacks.failed = [&](const QString &m) { ownerMessage = m; };
        bool done = false;
        callbacks.done = [&] { done = true; };
        const bool throwsStd = c.throwsStd;
        runner.start(
            c.withOwner ? &owner : nullptr, QStringLiteral("Save"),
            [throwsStd](TaskControl) -> QCoro::Task<> {
                if (throwsStd)
                    throw std::runtime_error("bad thing");
                throw Error(QStringLiteral("Permission refused."));
                // The co_return makes the lambda a coroutine, though one of the throws above
                // always leaves first.
                co_return;
            },
            callbacks);
        ASSERT_TRUE(test::waitUntil([&] { return runner.runningCount() == 0; }));
        EXPECT_FALSE(done);
        EXPECT_EQ(ownerMessage, c.expectedOwnerMessage);
        if (c.expectedReported.isEmpty()) {
            EXPECT_TRUE(reported.empty());
        } else {
            ASSERT_EQ(reported.size(), 1u);
            EXPECT_EQ(reported[0].name, QStringLiteral("Save"));
            EXPECT_EQ(reported[0].message, c.expectedReported);
        }
    }
}

TEST(TaskRunner, CancellingThroughTheHandleStopsTheFlowAndTellsTheOwner)
{
    TaskRunner runner;
    std::vector<Reported> reported;
    runner.setFailureReporter([&](const QString &n, const QString &m) { reported.push_back({n, m}); });
    QObject owner;
    Gate gate;
    bool cancelledHeard = false;
    bool done = false;
    bool secondStepRan = false;
    std::shared_ptr<const std::atomic_bool> workerFlag;
    TaskCallbacks<void> callbacks;
    callbacks.cancelled = [&] { cancelledHeard = true; };
    callbacks.done = [&] { done = true; };
    const TaskHandle handle = runner.start(
        &owner, QStringLiteral("Import"),
        [&](TaskControl control) -> QCoro::Task<> {
            // Set in the part of the flow that runs inside start, so it is already filled when
            // start returns.
            workerFlag = control.cancelFlag();
            co_await waitFor(gate);
            control.checkCancelled();
            secondStepRan = true;
        },
        callbacks);
    ASSERT_TRUE(workerFlag);
    EXPECT_FALSE(workerFlag->load());
    // cancel sets the shared flag at once, before the flow resumes.
    handle.cancel();
    EXPECT_TRUE(workerFlag->load());
    EXPECT_TRUE(handle.isCancelled());
    // On resuming, checkCancelled ends the flow. The cancelled callback runs instead of done, the
    // second step never runs, and nothing is reported as a failure.
    gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return runner.runningCount() == 0; }));
    EXPECT_TRUE(cancelledHeard);
    EXPECT_FALSE(done);
    EXPECT_FALSE(secondStepRan);
    EXPECT_TRUE(reported.empty());
}

// The starter awaiting its task hears how it ended, after the callbacks ran;
// a handle of a task that already ended answers at once.
TEST(TaskRunner, AwaitingAHandleTellsHowTheTaskEnded)
{
    struct Case {
        const char *name;
        bool fail;
        bool cancel;
        TaskOutcome outcome;
        QString failure;
    };
    const Case cases[] = {
        {"done", false, false, TaskOutcome::done, QString()},
        {"failed", true, false, TaskOutcome::failed, QStringLiteral("Disk full.")},
        {"cancelled", false, true, TaskOutcome::cancelled, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TaskRunner runner;
        runner.setFailureReporter([](const QString &, const QString &) {});
        QObject owner;
        Gate gate;
        QStringList heard;
        TaskCallbacks<void> callbacks;
        callbacks.done = [&] { heard << QStringLiteral("done"); };
        callbacks.failed = [&](const QString &) { heard << QStringLiteral("failed"); };
        callbacks.cancelled = [&] { heard << QStringLiteral("cancelled"); };
        const bool fail = c.fail;
        const TaskHandle handle = runner.start(
            &owner, QStringLiteral("Step"),
            [&gate, fail](TaskControl control) -> QCoro::Task<> {
                co_await waitFor(gate);
                control.checkCancelled();
                if (fail)
                    throw Error(QStringLiteral("Disk full."));
            },
            callbacks);
        std::optional<std::pair<TaskOutcome, QString>> ended;
        QStringList heardBeforeEnd;
        // Named, so the coroutine's captures outlive this statement.
        const auto awaitEnd = [&]() -> QCoro::Task<> {
            auto finishing = handle.finished();
            ended = co_await std::move(finishing);
            heardBeforeEnd = heard;
        };
        // Starting the coroutine runs it up to the await on finished, so ended stays empty until
        // the task ends.
        QCoro::Task<> awaiting = awaitEnd();
        EXPECT_FALSE(ended);
        // Cancelling before the gate opens lets checkCancelled stop the flow as it resumes.
        if (c.cancel)
            handle.cancel();
        gate.open();
        ASSERT_TRUE(test::waitUntil([&] { return ended.has_value(); }));
        EXPECT_EQ(ended->first, c.outcome);
        EXPECT_EQ(ended->second, c.failure);
        // heard is copied as soon as finished resumes the awaiter, so holding exactly this case's
        // one callback name shows it ran before the awaiter woke.
        EXPECT_EQ(heardBeforeEnd, QStringList{QString::fromLatin1(c.name)}) << "the callbacks ran first";

        // Awaiting the same handle after its end answers with the same outcome at once.
        auto again = test::await(handle.finished());
        EXPECT_EQ(again.first, c.outcome);
    }
    // A default handle has no task, and awaiting it answers cancelled.
    auto empty = test::await(TaskHandle().finished());
    EXPECT_EQ(empty.first, TaskOutcome::cancelled);
}

// The log says "cancelled" only of a flow its cancellation stopped; one that
// ran to its end after its owner went (the import that opens the Dashboard
// and so removes its own page) did its work and is not called cancelled.
QStringList *s_taskLines = nullptr;
// Keeps only messages of the ostrel.tasks category, and only while s_taskLines is set. Every other
// message is dropped, not passed to the previous handler.
void keepTaskLines(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    if (s_taskLines && context.category && QByteArray(context.category) == "ostrel.tasks")
        s_taskLines->append(text);
}

TEST(TaskRunner, OnlyAFlowItsCancellationStoppedIsLoggedAsCancelled)
{
    QStringList lines;
    s_taskLines = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(keepTaskLines);
    // Restores the previous handler even when an ASSERT returns early, so later tests log as
    // usual.
    const auto restore = qScopeGuard([&] {
        qInstallMessageHandler(previous);
        s_taskLines = nullptr;
    });
    // Both rounds delete the owner before the flow resumes. Only with stops does checkCancelled
    // throw, so exactly one line, from the second round, is expected.
    for (const bool stops : {false, true}) {
        TaskRunner runner;
        auto *owner = new QObject;
        Gate gate;
        bool ended = false;
        runner.start(owner, QStringLiteral("Create workspace"), [&, stops](TaskControl control) -> QCoro::Task<> {
            co_await waitFor(gate);
            ended = true;
            if (stops)
                control.checkCancelled();
        });
        delete owner; // the page goes while the work goes on
        gate.open();
        ASSERT_TRUE(test::waitUntil([&] { return runner.runningCount() == 0; }));
        EXPECT_TRUE(ended);
    }
    EXPECT_EQ(lines, QStringList{QStringLiteral("Create workspace cancelled")});
}

TEST(TaskRunner, ARunnerThatGoesAwayCancelsItsTasks)
{
    Gate gate;
    bool sawCancelled = false;
    bool ended = false;
    {
        TaskRunner runner;
        // A null owner: no object's end cancels this task, only the runner's.
        runner.start(nullptr, QStringLiteral("Refresh"), [&](TaskControl control) -> QCoro::Task<> {
            co_await waitFor(gate);
            sawCancelled = control.isCancelled();
            ended = true;
        });
    }
    // The runner is already gone when the gate opens, yet the flow still resumes and sees itself
    // cancelled.
    gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return ended; }));
    EXPECT_TRUE(sawCancelled);
}

} // namespace
} // namespace ostrel

#include "task_runner_tests.moc"
