// The program's worker pool is asked for by the UI thread and by the
// store's thread alike; whichever asks first makes it.
#include "common/worker_pool.h"
#include "common/local_database.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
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

// --- Pool threads kept on processors of their own -------------------------------

#ifdef Q_OS_LINUX
#include <sched.h>
#include <unistd.h>

#include <set>

namespace {

std::set<int> processorsOf(pid_t thread)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(thread, sizeof(set), &set), 0);
    std::set<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            cpus.insert(cpu);
    }
    return cpus;
}

std::set<int> processorsOfThisThread() { return processorsOf(0); }

// Why the pool's threads are left to the kernel here, if they are.
QString whyNotBound(const std::set<int> &processors)
{
    if (qEnvironmentVariable("OSTREL_BIND_WORKERS") == QLatin1String("0"))
        return QStringLiteral("OSTREL_BIND_WORKERS=0");
    const int threads = workerThreadCount();
    if (threads < 2 || std::size_t(threads) > processors.size())
        return QStringLiteral("threads are bound only when the pool has 2 to %1 of them").arg(processors.size());
    return QString();
}

} // namespace

TEST(WorkerPool, TheThreadsOfALoopEachKeepAProcessorOfTheirOwn)
{
    const std::set<int> all = processorsOf(getpid());
    if (const QString why = whyNotBound(all); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    const int threads = workerThreadCount();
    // Each item holds its thread until every thread of the loop has one, so
    // every helper takes exactly one item.
    std::latch everyone(threads);
    std::mutex mutex;
    std::vector<std::set<int>> helpers;
    const std::thread::id caller = std::this_thread::get_id();
    parallelFor(threads, [&](qsizetype) {
        everyone.arrive_and_wait();
        if (std::this_thread::get_id() == caller)
            return;
        const std::lock_guard lock(mutex);
        helpers.push_back(processorsOfThisThread());
    });
    ASSERT_EQ(helpers.size(), std::size_t(threads - 1));
    std::set<int> used;
    for (const std::set<int> &cpus : helpers) {
        ASSERT_EQ(cpus.size(), 1u) << "a helper runs on one processor";
        EXPECT_TRUE(all.count(*cpus.begin())) << "within the process's processors";
        used.insert(*cpus.begin());
    }
    EXPECT_EQ(used.size(), helpers.size()) << "no two helpers share a processor";
    // The loop's caller is not the pool's and stays free.
    EXPECT_EQ(processorsOfThisThread(), all);
}

TEST(WorkerPool, AProcessorIsGivenBackWhenItsThreadEndsAndAThreadWithoutOneRunsAnywhere)
{
    const std::set<int> all = processorsOf(getpid());
    if (const QString why = whyNotBound(all); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    // Threads bound one after the other, each ending before the next: more of
    // them than there are processors, so a processor not given back shows.
    for (std::size_t i = 0; i < 2 * all.size() + 1; ++i) {
        int bound = -2;
        std::thread([&] { bound = bindWorkerThread(); }).join();
        ASSERT_GE(bound, 0) << "thread " << i;
    }

    // Every processor held at once: one thread more finds none and is left
    // to run anywhere.
    const std::size_t n = all.size();
    std::latch allBound(std::ptrdiff_t(n) + 1); // the holders and this thread
    std::latch release(1);
    std::vector<int> held(n, -2);
    std::vector<std::thread> holders;
    for (std::size_t i = 0; i < n; ++i) {
        holders.emplace_back([&, i] {
            held[i] = bindWorkerThread();
            allBound.arrive_and_wait();
            release.wait();
        });
    }
    int extra = -2;
    std::set<int> extraRunsOn;
    allBound.arrive_and_wait();
    std::thread([&] {
        extra = bindWorkerThread();
        extraRunsOn = processorsOfThisThread();
    }).join();
    release.count_down();
    for (std::thread &t : holders)
        t.join();
    EXPECT_EQ(std::set<int>(held.begin(), held.end()), all) << "each holder got a processor of its own";
    EXPECT_EQ(extra, -1);
    EXPECT_EQ(extraRunsOn, all);

    int again = -2;
    std::thread([&] { again = bindWorkerThread(); }).join();
    EXPECT_GE(again, 0) << "the holders' processors were given back";
}

TEST(WorkerPool, AThreadStartedByABoundThreadIsLetRunAnywhere)
{
    const std::set<int> all = processorsOf(getpid());
    if (const QString why = whyNotBound(all); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    std::set<int> inherited;
    std::set<int> freed;
    std::thread([&] {
        ASSERT_GE(bindWorkerThread(), 0);
        std::thread([&] {
            inherited = processorsOfThisThread();
            letThreadRunAnywhere();
            freed = processorsOfThisThread();
        }).join();
    }).join();
    EXPECT_EQ(inherited.size(), 1u) << "a thread starts on the processors of the thread that started it";
    EXPECT_EQ(freed, all);
}

// The store's own thread serves the whole program for as long as it runs:
// opened from a pool thread kept on one processor, it is still free to run
// on any.
TEST(WorkerPool, AStoreOpenedFromABoundThreadHasAThreadThatRunsAnywhere)
{
    const std::set<int> all = processorsOf(getpid());
    if (const QString why = whyNotBound(all); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    QTemporaryDir dir;
    std::shared_ptr<LocalDatabase> db;
    std::thread([&] {
        ASSERT_GE(bindWorkerThread(), 0);
        QString error;
        db = LocalDatabase::open(dir.filePath(QStringLiteral("store.sqlite")), &error);
    }).join();
    ASSERT_TRUE(db);
    // Answered through a promise: a future waited for may run its job on
    // the waiting thread instead.
    auto seen = std::make_shared<std::promise<std::set<int>>>();
    std::future<std::set<int>> onStoreThread = seen->get_future();
    db->run([seen] { seen->set_value(processorsOfThisThread()); });
    EXPECT_EQ(onStoreThread.get(), all);
}
#endif
