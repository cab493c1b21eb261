#pragma once
// The one owner of the program's long and awaited flows.
//
// A flow is a coroutine written on the logic side: it receives a
// TaskControl, reports progress through it, checks for cancellation between
// its steps and hands worker threads the control's cancel flag. It never
// touches a widget. The view that starts it names an owner (itself, a panel,
// or nothing for the program) and gives callbacks; the runner calls them only
// while the owner lives and the task was not cancelled. When the owner goes
// away the task is cancelled and none of its callbacks runs again.
//
// Failures have one path: the `failed` callback when the owner gave one and
// still lives, else the runner's reporter (a toast and the log), and always
// the log. A cancelled task is not a failure.
#include "common/error.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace ostrel {

// Raised by TaskControl::checkCancelled; the runner treats it as a
// cancellation, not a failure.
// Lets the event loop run once (what is posted is delivered, paints
// included) before the caller goes on.
QCoro::Task<> yieldToEventLoop();

class TaskCancelled : public Error
{
public:
    TaskCancelled() : Error(QStringLiteral("Cancelled.")) {}
};

namespace detail {
struct TaskState;

} // namespace detail

// How a task ended, as its starter hears it.
enum class TaskOutcome { done, failed, cancelled };

namespace detail {
// How a task ended, kept for its handles after the task is gone, and the
// signal its awaiters wait for.
class TaskEndNotice : public QObject
{
    Q_OBJECT
public:
    bool hasEnded = false;
    TaskOutcome outcome = TaskOutcome::cancelled;
    QString failure;
Q_SIGNALS:
    void ended();
};
} // namespace detail

// What a running flow sees of its task. Cheap to copy; copies share one task.
class TaskControl
{
public:
    // A control that is never cancelled and reports nowhere: for logic
    // called outside the runner (tests, nested helpers).
    TaskControl();

    bool isCancelled() const noexcept;
    // Throws TaskCancelled once the task was cancelled.
    void checkCancelled() const;
    // Shows `text` (and `fraction` in 0..1, negative for an unknown amount)
    // on the owner's progress UI.
    void progress(const QString &text, double fraction = -1) const;
    // For worker threads: becomes true when the task is cancelled.
    std::shared_ptr<const std::atomic_bool> cancelFlag() const;

private:
    friend class TaskRunner;
    explicit TaskControl(std::shared_ptr<detail::TaskState> state);
    std::shared_ptr<detail::TaskState> m_state;
};

// The starter's handle on a task: cancel it from its progress UI.
class TaskHandle
{
public:
    TaskHandle() = default;
    void cancel() const;
    bool isRunning() const;
    bool isCancelled() const;
    // Resumes once the task has ended and its callbacks have run: how it
    // ended, and the failure's text when it failed. A task that already
    // ended answers at once; an empty handle answers "cancelled".
    QCoro::Task<std::pair<TaskOutcome, QString>> finished() const;

private:
    friend class TaskRunner;
    TaskHandle(std::weak_ptr<detail::TaskState> state, std::shared_ptr<detail::TaskEndNotice> end)
        : m_state(std::move(state)), m_end(std::move(end))
    {
    }
    std::weak_ptr<detail::TaskState> m_state;
    std::shared_ptr<detail::TaskEndNotice> m_end;
};

template<typename T>
struct TaskCallbacks
{
    // The result, on the UI thread, while the owner lives.
    std::function<void(T)> done;
    // The failure's user-facing text; when empty the runner's reporter says it.
    std::function<void(const QString &message)> failed;
    // The task was cancelled by its handle (not called when the owner went away).
    std::function<void()> cancelled;
    std::function<void(const QString &text, double fraction)> progress;
};

template<>
struct TaskCallbacks<void>
{
    std::function<void()> done;
    std::function<void(const QString &message)> failed;
    std::function<void()> cancelled;
    std::function<void(const QString &text, double fraction)> progress;
};

class TaskRunner : public QObject
{
    Q_OBJECT
public:
    // Tells the user about a failure nobody else took: the task's name and
    // the failure's text.
    using FailureReporter = std::function<void(const QString &taskName, const QString &message)>;

    explicit TaskRunner(QObject *parent = nullptr);
    // Cancels every task still running.
    ~TaskRunner() override;

    void setFailureReporter(FailureReporter reporter);

    // Starts `flow` now. `owner` null: the task belongs to the program and
    // ends with it.
    TaskHandle start(QObject *owner, const QString &name, std::function<QCoro::Task<>(TaskControl)> flow,
                     TaskCallbacks<void> callbacks = {});

    template<typename T>
    TaskHandle start(QObject *owner, const QString &name, std::function<QCoro::Task<T>(TaskControl)> flow,
                     TaskCallbacks<T> callbacks)
    {
        auto result = std::make_shared<std::optional<T>>();
        TaskCallbacks<void> erased;
        erased.failed = std::move(callbacks.failed);
        erased.cancelled = std::move(callbacks.cancelled);
        erased.progress = std::move(callbacks.progress);
        if (callbacks.done) {
            erased.done = [result, done = std::move(callbacks.done)]() {
                if (*result)
                    done(std::move(**result));
            };
        }
        return start(
            owner, name,
            [result, flow = std::move(flow)](TaskControl control) -> QCoro::Task<> {
                QCoro::Task<T> running = flow(std::move(control));
                *result = co_await std::move(running);
            },
            std::move(erased));
    }

    // Cancels every running task (the program is quitting).
    void cancelAll();
    int runningCount() const;

Q_SIGNALS:
    // A task started or ended.
    void runningCountChanged(int count);

private:
    QCoro::Task<> drive(std::shared_ptr<detail::TaskState> state, std::function<QCoro::Task<>(TaskControl)> flow);
    void finish(const std::shared_ptr<detail::TaskState> &state);

    FailureReporter m_reporter;
    std::shared_ptr<struct TaskRegistry> m_registry;
};

} // namespace ostrel
