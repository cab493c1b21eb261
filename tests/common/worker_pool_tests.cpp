// The program's worker pool is asked for by the UI thread and by the
// store's thread alike; whichever asks first makes it.
#include "common/worker_pool.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

using namespace ostrel;

TEST(WorkerPool, ThreadsAskingFirstAndAtOnceGetOnePoolOfTheApplication)
{
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<QThreadPool *> seen(kThreads, nullptr);
    std::vector<std::thread> askers;
    for (int i = 0; i < kThreads; ++i) {
        askers.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[size_t(i)] = workerPool();
        });
    }
    for (std::thread &t : askers)
        t.join();

    ASSERT_NE(seen[0], nullptr);
    for (int i = 1; i < kThreads; ++i)
        EXPECT_EQ(seen[size_t(i)], seen[0]) << "asker " << i;
    EXPECT_EQ(workerPool(), seen[0]);
    // Not tied to a thread that asked and is gone.
    EXPECT_EQ(seen[0]->thread(), QCoreApplication::instance()->thread());
    EXPECT_NE(seen[0], QThreadPool::globalInstance());

    QSemaphore ran;
    seen[0]->start([&ran] { ran.release(); });
    ran.acquire();
    EXPECT_TRUE(seen[0]->waitForDone());
}

// --- Parallel loops and jobs that never wait on themselves -------------------

#include "common/parallel.h"

#include <atomic>
#include <stdexcept>

namespace {

// A pool of `threads` threads, every one of them taken by a job that runs
// `body` and then ends; returns once every job has ended.
template<typename Body>
void fromEveryThreadOf(int threads, Body body)
{
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    for (int t = 0; t < threads; ++t)
        pool.start([&pool, &body] { body(&pool); });
    pool.waitForDone();
}

} // namespace

TEST(ParallelFor, LoopsStartedFromEveryThreadOfThePoolEndAndVisitEachItemOnce)
{
    for (const int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        std::atomic<int> visits[4][1000] = {};
        std::atomic<int> job{0};
        fromEveryThreadOf(threads, [&](QThreadPool *pool) {
            const int mine = job++;
            parallelFor(1000, [&](qsizetype i) { ++visits[mine][i]; }, pool);
        });
        for (int j = 0; j < threads; ++j)
            for (int i = 0; i < 1000; ++i)
                ASSERT_EQ(visits[j][i].load(), 1) << "job " << j << " item " << i;
    }
}

TEST(ParallelFor, NestedLoopsAndSlicesEndOnAPoolOfOneThread)
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    std::atomic<qsizetype> sum{0};
    QSemaphore done;
    pool.start([&] {
        parallelFor(
            10,
            [&](qsizetype) {
                parallelSlices(
                    1000, 64,
                    [&](qsizetype from, qsizetype to) {
                        for (qsizetype i = from; i < to; ++i)
                            sum += i;
                    },
                    &pool);
            },
            &pool);
        done.release();
    });
    done.acquire();
    EXPECT_EQ(sum.load(), 10 * (999 * 1000 / 2));
    EXPECT_TRUE(pool.waitForDone());
}

TEST(ParallelFor, TheFirstFailureIsThrownToTheCallerAndTheRestIsSkipped)
{
    // The caller alone: the pool's only thread is held, so items run in
    // order on the caller and nothing after the failing one runs.
    {
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        QSemaphore started, release;
        pool.start([&] {
            started.release();
            release.acquire();
        });
        started.acquire();
        std::atomic<int> ran{0};
        EXPECT_THROW(parallelFor(
                         10000,
                         [&](qsizetype i) {
                             ++ran;
                             if (i == 3)
                                 throw std::runtime_error("item 3");
                         },
                         &pool),
                     std::runtime_error);
        EXPECT_EQ(ran.load(), 4);
        release.release();
        EXPECT_TRUE(pool.waitForDone());
    }
    // With helpers, how many items start before the failure is seen depends
    // on timing (a helper can be descheduled right after taking item 3), so
    // only the failure and the end of the loop are certain.
    for (int threads : {2, 4}) {
        QThreadPool pool;
        pool.setMaxThreadCount(threads);
        EXPECT_THROW(parallelFor(
                         10000,
                         [&](qsizetype i) {
                             if (i == 3)
                                 throw std::runtime_error("item 3");
                         },
                         &pool),
                     std::runtime_error)
            << threads << " threads";
        EXPECT_TRUE(pool.waitForDone());
    }
}

TEST(StartJob, AJobWaitedForFromTheOnlyThreadOfItsPoolRunsOnTheWaiter)
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    int result = 0;
    QSemaphore done;
    pool.start([&] {
        // Queued behind the job that waits for it: it can only run here.
        Job<int> inner = startJob([] { return 42; }, &pool);
        Job<void> failing = startJob([] { throw std::runtime_error("no"); }, &pool);
        result = inner.result();
        EXPECT_THROW(failing.wait(), std::runtime_error);
        done.release();
    });
    done.acquire();
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(pool.waitForDone());
}

TEST(StartJob, AJobBegunByAThreadIsWaitedForNotRunTwice)
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    std::atomic<int> runs{0};
    QSemaphore started;
    QSemaphore release;
    Job<int> job = startJob(
        [&] {
            ++runs;
            started.release();
            release.acquire();
            return 7;
        },
        &pool);
    started.acquire();
    release.release();
    EXPECT_EQ(job.result(), 7);
    EXPECT_EQ(job.takeResult(), 7);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(pool.waitForDone());
}

TEST(WorkerPool, TheThreadCountIsOneSettingForEveryPool)
{
    const int before = workerThreadCount();
    const int globalBefore = QThreadPool::globalInstance()->maxThreadCount();
    setWorkerThreadCount(1);
    EXPECT_EQ(workerThreadCount(), 1);
    EXPECT_EQ(workerPool()->maxThreadCount(), 1);
    EXPECT_EQ(QThreadPool::globalInstance()->maxThreadCount(), 1);
    // A loop from the pool's only thread still ends.
    QSemaphore done;
    std::atomic<int> items{0};
    workerPool()->start([&] {
        parallelFor(100, [&](qsizetype) { ++items; });
        done.release();
    });
    done.acquire();
    EXPECT_EQ(items.load(), 100);
    setWorkerThreadCount(0);
    EXPECT_EQ(workerThreadCount(), 1) << "at least one thread";
    setWorkerThreadCount(before);
    QThreadPool::globalInstance()->setMaxThreadCount(globalBefore);
}

// --- Threads placed by the system -------------------------------------------------

#ifdef Q_OS_LINUX
#include <QImage>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

std::set<int> processorsOf(pid_t thread)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(thread, sizeof(set), &set) != 0)
        return {};
    std::set<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            cpus.insert(cpu);
    }
    return cpus;
}

std::string described(const std::set<int> &cpus)
{
    std::string text;
    for (const int cpu : cpus)
        text += (text.empty() ? "" : ",") + std::to_string(cpu);
    return "{" + text + "}";
}

// Qt's global pool first used from a job of ours, as a report's photograph
// scaled smoothly on a worker uses it: true when its threads may run on
// every processor of the process and it has as many threads as those.
bool qtPoolFirstUsedFromAWorkerKeepsTheProcessors()
{
    const std::set<int> all = processorsOf(getpid());
    int qtThreads = 0;
    std::set<int> qtThreadRunsOn;
    QSemaphore done;
    // Waited for through the semaphore, not the job: waiting on the job
    // could run it here, on a thread that is not the pool's.
    Job<void> job = startJob([&] {
        QImage photo(1600, 1200, QImage::Format_RGB32);
        photo.fill(Qt::darkGreen);
        const QImage scaled = photo.scaled(400, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        qtThreads = QThreadPool::globalInstance()->maxThreadCount();
        QSemaphore ran;
        QThreadPool::globalInstance()->start([&] {
            qtThreadRunsOn = processorsOf(0);
            ran.release();
        });
        ran.acquire();
        done.release();
    });
    done.acquire();
    job.wait();
    const bool kept = qtThreadRunsOn == all && qtThreads == int(all.size());
    if (!kept)
        std::fprintf(stderr, "process %s, Qt's pool thread %s, Qt's pool %d threads\n", described(all).c_str(),
                     described(qtThreadRunsOn).c_str(), qtThreads);
    return kept;
}

} // namespace

// A thread takes the processors of the thread that starts it, and Qt sizes
// its global pool once, from the processors of the thread that first uses
// it. Neither may narrow Qt's pool to one processor for the life of the
// process.
TEST(WorkerPool, QtsPoolFirstUsedFromAWorkerRunsOnEveryProcessorOfTheProcess)
{
    // In a process of its own: Qt's pool is made once, and earlier tests
    // here have used it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool kept = qtPoolFirstUsedFromAWorkerKeepsTheProcessors();
            std::fflush(stderr);
            std::_Exit(kept ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
#endif
