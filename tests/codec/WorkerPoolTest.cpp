// The worker pool: every job runs exactly once on a worker, the destructor
// waits for all of them, a throwing job leaves the rest running, and the
// workers keep the asynchronous signals away from themselves.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "codec/WorkerPool.h"

namespace {

// Submits jobs to a pool in an inner scope and examines their effects once that scope has closed.
// The destructor waits for the jobs, so the closing brace is the point where results become
// readable, and whatever a job captures by reference is declared before the pool.
TEST(WorkerPool, RunsEveryJobOnceBeforeTheDestructorReturns) {
    for (int threads : {0, 1, 3, 16}) {
        SCOPED_TRACE(threads);
        std::vector<int> ran(200, 0);
        {
            CWorkerPool pool(threads);
            EXPECT_EQ(pool.ThreadCount(), threads < 1 ? 1 : threads);
            for (size_t i = 0; i < ran.size(); ++i) pool.Submit([&ran, i] { ++ran[i]; });
        }
        for (size_t i = 0; i < ran.size(); ++i) ASSERT_EQ(ran[i], 1) << "job " << i;
    }
}

TEST(WorkerPool, JobsRunOffTheSubmittingThread) {
    const std::thread::id self = std::this_thread::get_id();
    // The workers insert concurrently, so the set needs the lock; the reads after the pool's end
    // do not.
    std::mutex mutex;
    std::set<std::thread::id> seen;
    {
        CWorkerPool pool(4);
        for (int i = 0; i < 64; ++i)
            pool.Submit([&] {
                std::lock_guard<std::mutex> lock(mutex);
                seen.insert(std::this_thread::get_id());
            });
    }
    EXPECT_FALSE(seen.empty());
    EXPECT_EQ(seen.count(self), 0u);
}

TEST(WorkerPool, AThrowingJobDoesNotStopTheOthers) {
    std::atomic<int> done{0};
    {
        CWorkerPool pool(2);
        for (int i = 0; i < 20; ++i) {
            // Throwing and counting jobs alternate on two workers, so a worker lost to an
            // exception would leave counts missing.
            pool.Submit([] { throw std::runtime_error("job failed"); });
            pool.Submit([&done] { ++done; });
        }
    }
    EXPECT_EQ(done.load(), 20);
}

TEST(WorkerPool, WorkersBlockTheAsynchronousSignalsAndTheCallerKeepsItsMask) {
    sigset_t before;
    // With a null new set the call just reads the mask, whatever its first argument.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    std::atomic<int> blocked{0};
    {
        CWorkerPool pool(3);
        for (int i = 0; i < 3; ++i)
            pool.Submit([&blocked] {
                sigset_t mask;
                pthread_sigmask(SIG_SETMASK, nullptr, &mask);
                if (sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                    sigismember(&mask, SIGHUP) == 1)
                    ++blocked;
            });
    }
    EXPECT_EQ(blocked.load(), 3);
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    // Compared with the earlier mask and not with "unblocked", since the test may itself be
    // started with signals blocked.
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        EXPECT_EQ(sigismember(&after, number), sigismember(&before, number)) << number;
}

}  // namespace
