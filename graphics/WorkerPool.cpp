#include "WorkerPool.h"
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <string>
#include <vector>
#include <sched.h>

namespace {

std::atomic<int> gPassThreads{0};
// Set while a thread runs parts: a pass inside a part runs where it is.
thread_local bool tInPass = false;

// What the control group's processor quota allows side by side (a container, a service with a
// quota); 0 when there is no quota. Read once: a quota seldom changes under a running program.
int QuotaThreads()
{
    static const int quota = [] {
        std::ifstream self("/proc/self/cgroup");
        std::string line, path;
        while (std::getline(self, line))
            if (line.rfind("0::", 0) == 0)
                path = line.substr(3);
        std::ifstream max("/sys/fs/cgroup" + path + "/cpu.max");
        std::string limit;
        long long period = 0;
        if (!(max >> limit >> period) || limit == "max" || period <= 0)
            return 0;
        const long long allowed = std::atoll(limit.c_str());
        return allowed > 0 ? static_cast<int>(std::max(1LL, (allowed + period - 1) / period)) : 0;
    }();
    return quota;
}

// The threads that can run side by side: the processors this process may run on (a pinned or
// confined process has fewer than the machine), within its quota.
int HardwareThreads()
{
    int count = static_cast<int>(std::thread::hardware_concurrency());
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        count = CPU_COUNT(&set);
#endif
    if (const int quota = QuotaThreads())
        count = std::min(count, quota);
    return std::max(1, count);
}

class TPool {
public:
    explicit TPool(int workers)
    {
        for (int i = 0; i < workers; ++i)
            fThreads.emplace_back([this] { Loop(); });
    }
    ~TPool()
    {
        {
            std::lock_guard<std::mutex> g(fLock);
            fStop = true;
        }
        fWake.notify_all();
        for (std::thread& t : fThreads)
            t.join();
    }
    TPool(const TPool&) = delete;
    TPool& operator=(const TPool&) = delete;

    int Workers() const { return static_cast<int>(fThreads.size()); }
    // One pass at a time; a second caller runs its parts itself instead of waiting.
    std::mutex Busy;

    void Run(int parts, const std::function<void(int)>& fn, int helpers)
    {
        {
            std::lock_guard<std::mutex> g(fLock);
            fJob = &fn;
            fParts = parts;
            fNext = 0;
            fRemaining = parts;
            fError = nullptr;
            fWanted = helpers;
            fJoined = 0;
            ++fGeneration;
        }
        fWake.notify_all();
        Work();
        std::unique_lock<std::mutex> g(fLock);
        fDone.wait(g, [this] { return fRemaining == 0 && fActive == 0; });
        fJob = nullptr;
        if (fError)
            std::rethrow_exception(std::exchange(fError, nullptr));
    }

private:
    void Loop()
    {
        tInPass = true;
        unsigned long seen = 0;
        std::unique_lock<std::mutex> g(fLock);
        for (;;) {
            // Only while parts are left: a worker waking after the caller has taken them all would
            // otherwise still count as in, and take parts of the next pass beyond its thread cap.
            fWake.wait(g, [&] { return fStop || (fGeneration != seen && fJoined < fWanted && fNext < fParts); });
            if (fStop)
                return;
            seen = fGeneration;
            ++fJoined;
            ++fActive;
            g.unlock();
            Work();
            g.lock();
            if (--fActive == 0 && fRemaining == 0)
                fDone.notify_all();
        }
    }

    void Work()
    {
        for (;;) {
            int part;
            const std::function<void(int)>* job;
            {
                std::lock_guard<std::mutex> g(fLock);
                if (fNext >= fParts)
                    return;
                part = fNext++;
                job = fJob;
            }
            try {
                (*job)(part);
            } catch (...) {
                std::lock_guard<std::mutex> g(fLock);
                if (!fError)
                    fError = std::current_exception();
            }
            std::lock_guard<std::mutex> g(fLock);
            if (--fRemaining == 0 && fActive == 0)
                fDone.notify_all();
        }
    }

    std::mutex fLock;
    std::condition_variable fWake, fDone;
    std::vector<std::thread> fThreads;
    const std::function<void(int)>* fJob = nullptr;
    int fParts = 0, fNext = 0, fRemaining = 0, fWanted = 0, fJoined = 0, fActive = 0;
    unsigned long fGeneration = 0;
    std::exception_ptr fError;
    bool fStop = false;
};

TPool& Pool()
{
    static TPool pool(HardwareThreads() - 1);
    return pool;
}

} // namespace

int PassThreads()
{
    const int n = gPassThreads.load(std::memory_order_relaxed);
    return n > 0 ? n : HardwareThreads();
}

void SetPassThreads(int Count)
{
    gPassThreads.store(std::max(0, Count), std::memory_order_relaxed);
}

bool TryParallelFor(int Parts, const std::function<void(int Part)>& Fn, int Threads)
{
    if (Threads <= 0)
        Threads = PassThreads();
    if (Parts <= 1 || Threads <= 1 || tInPass)
        return false;
    TPool& pool = Pool();
    if (pool.Workers() == 0 || !pool.Busy.try_lock())
        return false;
    std::lock_guard<std::mutex> busy(pool.Busy, std::adopt_lock);
    tInPass = true;
    struct Reset {
        ~Reset() { tInPass = false; }
    } reset;
    pool.Run(Parts, Fn, std::min(Threads, Parts) - 1);
    return true;
}

void ParallelFor(int Parts, const std::function<void(int Part)>& Fn, int Threads)
{
    if (!TryParallelFor(Parts, Fn, Threads))
        for (int p = 0; p < Parts; ++p)
            Fn(p);
}
