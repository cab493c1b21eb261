#pragma once
// Parallel work that never waits on itself.
//
// parallelFor(count, work) runs work(i) for every i in [0, count). The
// calling thread takes items too, from the same counter as the pool's
// threads, until none is left; it then waits only for items other threads
// are already running. So a loop started from a job of the pool (or from a
// pool of one thread that is busy) still ends, and extra threads only help.
//
// startJob(fn) starts fn on the pool and gives a handle whose wait() runs fn
// on the waiting thread if no thread has begun it yet, so waiting on it is
// safe from a job of the same pool too.
#include "common/worker_pool.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

class QThreadPool;

namespace ostrel {

namespace detail {
using LoopItem = void (*)(void *work, qsizetype index);
void runParallelFor(qsizetype count, LoopItem item, void *work, QThreadPool *pool);

// The shared part of a job started with startJob().
class JobCore
{
public:
    explicit JobCore(std::function<void()> body) : m_body(std::move(body)) {}

    // Runs the body unless another thread has claimed it; true when this
    // call ran it.
    bool runIfUnclaimed();
    // Runs the body here if no thread has begun it, else waits until it
    // has ended. Throws what the body threw.
    void wait();
    bool isDone() const;

private:
    std::function<void()> m_body;
    std::atomic_bool m_claimed{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::exception_ptr m_failure;
};

void startJobCore(const std::shared_ptr<JobCore> &core, QThreadPool *pool, int priority);
} // namespace detail

// Runs work(i) for i in [0, count) on the calling thread and the pool's
// free threads (workerPool() when `pool` is null). The first exception thrown
// by an item is thrown here once running items have ended; items not yet
// begun are then skipped.
template<typename Work>
void parallelFor(qsizetype count, Work &&work, QThreadPool *pool = nullptr)
{
    if (count <= 0)
        return;
    if (count == 1) {
        work(qsizetype(0));
        return;
    }
    using W = std::remove_reference_t<Work>;
    detail::runParallelFor(
        count, [](void *w, qsizetype i) { (*static_cast<W *>(w))(i); },
        const_cast<void *>(static_cast<const void *>(std::addressof(work))), pool);
}

// Runs work(from, to) over [0, n) in slices of `slice` items.
template<typename Work>
void parallelSlices(qsizetype n, qsizetype slice, Work &&work, QThreadPool *pool = nullptr)
{
    if (n <= 0)
        return;
    slice = std::max<qsizetype>(1, slice);
    const qsizetype slices = (n + slice - 1) / slice;
    parallelFor(
        slices,
        [&work, n, slice](qsizetype s) {
            const qsizetype from = s * slice;
            work(from, std::min(from + slice, n));
        },
        pool);
}

// A job's handle: copies share the job.
template<typename T>
class Job
{
public:
    Job() = default;

    bool isValid() const { return bool(m_core); }
    bool isDone() const { return m_core && m_core->isDone(); }
    // Waits for the job (running it here if no thread has begun it).
    void wait() const
    {
        if (m_core)
            m_core->wait();
    }
    // The job's value, moved out: ask once.
    auto takeResult() const
        requires(!std::is_void_v<T>)
    {
        wait();
        return T(std::move(**m_value));
    }
    decltype(auto) result() const
        requires(!std::is_void_v<T>)
    {
        wait();
        return static_cast<const std::add_lvalue_reference_t<std::add_const_t<T>>>(**m_value);
    }

private:
    using Slot = std::conditional_t<std::is_void_v<T>, char, std::optional<T>>;
    template<typename F>
    friend auto startJob(F &&fn, QThreadPool *pool, int priority) -> Job<std::invoke_result_t<std::decay_t<F> &>>;

    std::shared_ptr<detail::JobCore> m_core;
    std::shared_ptr<Slot> m_value;
};

// Starts fn on the pool (workerPool() when null); see Job.
template<typename F>
auto startJob(F &&fn, QThreadPool *pool = nullptr, int priority = 0) -> Job<std::invoke_result_t<std::decay_t<F> &>>
{
    using T = std::invoke_result_t<std::decay_t<F> &>;
    Job<T> job;
    job.m_value = std::make_shared<typename Job<T>::Slot>();
    // Held by pointer: std::function copies, and fn may hold what only moves.
    auto body = std::make_shared<std::decay_t<F>>(std::forward<F>(fn));
    if constexpr (std::is_void_v<T>) {
        job.m_core = std::make_shared<detail::JobCore>([body]() mutable { (*body)(); });
    } else {
        job.m_core = std::make_shared<detail::JobCore>([value = job.m_value, body]() mutable { value->emplace((*body)()); });
    }
    detail::startJobCore(job.m_core, pool, priority);
    return job;
}

} // namespace ostrel
