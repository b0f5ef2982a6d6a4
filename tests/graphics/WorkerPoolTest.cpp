// The pool that runs independent bands of a pixel pass.
#include "graphics/WorkerPool.h"
#include <gtest/gtest.h>
#include <sched.h>
#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct PassThreadsScope {
    explicit PassThreadsScope(int n) { SetPassThreads(n); }
    ~PassThreadsScope() { SetPassThreads(0); }
};

// Every part runs exactly once, on no more threads than asked, for every thread count.
TEST(WorkerPool, EveryPartOnceOnAtMostTheThreadsAsked)
{
    const int hardware = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int threads : {1, 2, hardware}) {
        PassThreadsScope scope(threads);
        for (int parts : {0, 1, 3, 64}) {
            std::vector<std::atomic<int>> runs(std::size_t(parts + 1));
            std::mutex lock;
            std::set<std::thread::id> ids;
            ParallelFor(parts, [&](int p) {
                ++runs[std::size_t(p)];
                std::lock_guard<std::mutex> g(lock);
                ids.insert(std::this_thread::get_id());
            });
            for (int p = 0; p < parts; ++p)
                EXPECT_EQ(runs[std::size_t(p)].load(), 1) << threads << " threads, part " << p;
            EXPECT_LE(int(ids.size()), threads);
        }
    }
}

// A part's exception reaches the caller once all parts have ended; the pool stays usable, and
// a pass started inside a part runs there instead of waiting for the busy pool.
TEST(WorkerPool, ExceptionsReachTheCallerAndNestedPassesRunInPlace)
{
    std::atomic<int> ran{0};
    EXPECT_THROW(ParallelFor(16, [&](int p) {
        ++ran;
        if (p == 5)
            throw std::runtime_error("band failed");
    }), std::runtime_error);
    EXPECT_EQ(ran.load(), 16);
    std::atomic<int> inner{0};
    ParallelFor(4, [&](int) { ParallelFor(4, [&](int) { ++inner; }); });
    EXPECT_EQ(inner.load(), 16);
}

} // namespace

// A process pinned to one processor runs its passes on one thread: readers side by side would
// only take turns there.
TEST(WorkerPool, PassesTakeOnlyTheProcessorsTheProcessMayRunOn)
{
    SetPassThreads(0);
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int allowed = PassThreads();
    EXPECT_GE(allowed, 1);
    EXPECT_LE(allowed, CPU_COUNT(&all));
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(PassThreads(), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(PassThreads(), allowed);
}
