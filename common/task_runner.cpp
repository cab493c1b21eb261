/*
 * Starts coroutine flows and follows each through one shared TaskState until it ends. start()
 * registers the state by id and launches drive(). drive() awaits the flow, sorts its end into
 * done, failed or cancelled, runs at most one callback, drops the state from the registry and
 * signals the TaskEndNotice. TaskControl, TaskHandle and the owner's destroyed signal all reach
 * the same atomic cancel flag, which the flow sees at its next check.
 */
#include "common/task_runner.h"

#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

namespace ostrel {

Q_LOGGING_CATEGORY(lcTasks, "ostrel.tasks")

namespace detail {

// The registry, drive() and every TaskControl hold it strongly, while handles and the owner's
// destroyed connection hold it weakly. It lives until the task is finished and the last control
// copy is dropped.
struct TaskState
{
    quint64 id = 0;
    QString name;
    // Kept in its own shared_ptr so cancelFlag() can give worker threads a pointer that stays
    // valid after the state is freed. It is atomic because those threads read it while the UI side
    // sets it.
    std::shared_ptr<std::atomic_bool> cancelFlag = std::make_shared<std::atomic_bool>(false);
    bool hasOwner = false;
    QPointer<QObject> owner;
    bool running = true;
    // Cancelled through the handle (the owner may still want to hear it).
    bool cancelledByHandle = false;
    // Moved out and cleared by drive() at the end, so captured objects are released as the task
    // ends even while handles or controls keep the state alive.
    TaskCallbacks<void> callbacks;
    // Shared with the handles, so it outlives the state.
    std::shared_ptr<TaskEndNotice> endNotice = std::make_shared<TaskEndNotice>();

    bool ownerAlive() const { return !hasOwner || !owner.isNull(); }
    bool cancelled() const { return cancelFlag->load(); }
    void cancel() { cancelFlag->store(true); }
};

} // namespace detail

struct TaskRegistry
{
    quint64 nextId = 1;
    QHash<quint64, std::shared_ptr<detail::TaskState>> running;
};

// --- TaskControl ------------------------------------------------------------

TaskControl::TaskControl() : m_state(std::make_shared<detail::TaskState>()) {}

TaskControl::TaskControl(std::shared_ptr<detail::TaskState> state) : m_state(std::move(state)) {}

bool TaskControl::isCancelled() const noexcept
{
    return m_state->cancelled();
}

void TaskControl::checkCancelled() const
{
    if (m_state->cancelled())
        throw TaskCancelled();
}

void TaskControl::progress(const QString &text, double fraction) const
{
    // Progress is dropped once the task is cancelled or its owner is gone, so a flow may keep
    // reporting without reaching a deleted widget.
    if (m_state->cancelled() || !m_state->ownerAlive() || !m_state->callbacks.progress)
        return;
    m_state->callbacks.progress(text, fraction);
}

std::shared_ptr<const std::atomic_bool> TaskControl::cancelFlag() const
{
    return m_state->cancelFlag;
}

// --- TaskHandle -------------------------------------------------------------

void TaskHandle::cancel() const
{
    // Only the first cancel of a running task counts. If the owner's destruction cancelled it
    // first, cancelledByHandle stays false and the cancelled callback is not run.
    if (auto state = m_state.lock(); state && state->running && !state->cancelled()) {
        state->cancelledByHandle = true;
        state->cancel();
    }
}

bool TaskHandle::isRunning() const
{
    auto state = m_state.lock();
    return state && state->running;
}

bool TaskHandle::isCancelled() const
{
    auto state = m_state.lock();
    return state && state->cancelled();
}

QCoro::Task<std::pair<TaskOutcome, QString>> TaskHandle::finished() const
{
    const std::shared_ptr<detail::TaskEndNotice> end = m_end;
    if (!end)
        co_return std::pair{TaskOutcome::cancelled, QString()};
    // Checked first because a task that ended before the await will not emit ended again, and
    // waiting for it would never resume.
    if (!end->hasEnded) {
        auto ended = qCoro(end.get(), &detail::TaskEndNotice::ended);
        co_await std::move(ended);
    }
    co_return std::pair{end->outcome, end->failure};
}

// --- TaskRunner -------------------------------------------------------------

TaskRunner::TaskRunner(QObject *parent) : QObject(parent), m_registry(std::make_shared<TaskRegistry>()) {}

TaskRunner::~TaskRunner()
{
    cancelAll();
}

void TaskRunner::setFailureReporter(FailureReporter reporter)
{
    m_reporter = std::move(reporter);
}

TaskHandle TaskRunner::start(QObject *owner, const QString &name, std::function<QCoro::Task<>(TaskControl)> flow,
                             TaskCallbacks<void> callbacks)
{
    auto state = std::make_shared<detail::TaskState>();
    state->id = m_registry->nextId++;
    state->name = name;
    state->hasOwner = owner != nullptr;
    state->owner = owner;
    state->callbacks = std::move(callbacks);
    if (owner) {
        std::weak_ptr<detail::TaskState> weak = state;
        connect(owner, &QObject::destroyed, this, [weak]() {
            if (auto s = weak.lock())
                s->cancel();
        });
    }
    m_registry->running.insert(state->id, state);
    Q_EMIT runningCountChanged(runningCount());
    // The coroutine keeps its own frame alive until it ends; its Task object
    // is not needed.
    drive(state, std::move(flow));
    return TaskHandle(state, state->endNotice);
}

QCoro::Task<> TaskRunner::drive(std::shared_ptr<detail::TaskState> state,
                                std::function<QCoro::Task<>(TaskControl)> flow)
{
    // The flow can resume after the runner is destroyed; self is then null, and the reporter and
    // finish() are skipped.
    QPointer<TaskRunner> self(this);
    QString failure;
    bool failed = false;
    bool stopped = false; // the flow stopped on its cancellation
    try {
        QCoro::Task<> running = flow(TaskControl(state));
        co_await std::move(running);
    } catch (const TaskCancelled &) {
        stopped = true;
        state->cancel();
    } catch (const std::exception &e) {
        failed = true;
        failure = errorText(e);
    } catch (...) {
        failed = true;
        failure = QStringLiteral("Unknown error.");
    }
    state->running = false;

    // Read after the flow ended. A flow that still completed or failed after its flag was set ends
    // as cancelled, so neither done nor failed is called.
    const bool cancelled = state->cancelled();

    if (failed && !cancelled)
        qCWarning(lcTasks, "%s failed: %s", qUtf8Printable(state->name), qUtf8Printable(failure));
    else if (failed)
        qCInfo(lcTasks, "%s failed after it was cancelled: %s", qUtf8Printable(state->name),
               qUtf8Printable(failure));
    else if (stopped)
        // A flow that ran to its end after its owner went (work that must
        // finish whatever page is shown) was not cancelled in any sense a
        // reader of the log cares about.
        qCDebug(lcTasks, "%s cancelled", qUtf8Printable(state->name));

    // Nothing of the owner is touched once it is gone or the task was
    // cancelled, save the cancellation notice to an owner that asked for it.
    const TaskCallbacks<void> callbacks = std::move(state->callbacks);
    state->callbacks = {};
    if (cancelled) {
        if (state->cancelledByHandle && state->ownerAlive() && callbacks.cancelled)
            callbacks.cancelled();
    } else if (failed) {
        // With an owner that is gone, neither the failed callback nor the reporter runs and the
        // failure is only logged. A task without an owner goes to the reporter.
        if (state->ownerAlive() && callbacks.failed)
            callbacks.failed(failure);
        else if (self && self->m_reporter && (state->ownerAlive() || !state->hasOwner))
            self->m_reporter(state->name, failure);
    } else if (state->ownerAlive() && callbacks.done) {
        callbacks.done();
    }
    if (self)
        self->finish(state);
    // Filled and signalled last, so finished() awaiters resume after the callbacks and the
    // registry removal.
    detail::TaskEndNotice &end = *state->endNotice;
    end.outcome = cancelled ? TaskOutcome::cancelled : failed ? TaskOutcome::failed : TaskOutcome::done;
    end.failure = failed ? failure : QString();
    end.hasEnded = true;
    Q_EMIT end.ended();
}

void TaskRunner::finish(const std::shared_ptr<detail::TaskState> &state)
{
    if (m_registry->running.remove(state->id))
        Q_EMIT runningCountChanged(runningCount());
}

void TaskRunner::cancelAll()
{
    for (const auto &state : std::as_const(m_registry->running))
        state->cancel();
}

int TaskRunner::runningCount() const
{
    return int(m_registry->running.size());
}

// A zero-interval single-shot timer fires only when control is back in the event loop, so events
// already posted are delivered before the await resumes.
QCoro::Task<> yieldToEventLoop()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

} // namespace ostrel
