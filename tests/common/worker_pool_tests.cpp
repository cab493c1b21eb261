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
