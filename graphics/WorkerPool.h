#pragma once
// One pool of worker threads per process, made on first use and sized by the hardware
// threads, for pixel passes whose rows are independent.
#include <functional>

// Runs Fn(Part) for every Part in [0, Parts) on up to Threads threads (the caller is one of
// them; 0 means all the pool has) and returns when every part is done. The first exception
// of a part is rethrown here once all parts have ended. A call made while the pool is busy
// (from a part, or from another thread) runs its parts on the calling thread.
void ParallelFor(int Parts, const std::function<void(int Part)>& Fn, int Threads = 0);
// As ParallelFor when the parts can run side by side now; false, with no part run, when the pool
// is busy, the call is made from a part, or there is a single thread.
bool TryParallelFor(int Parts, const std::function<void(int Part)>& Fn, int Threads = 0);

// The threads a pass may use: the processors this process may run on (its affinity, within its
// control group's quota), unless set otherwise (1 runs every pass on the calling thread).
// Setting it does not resize the pool; it caps what a pass takes.
int PassThreads();
void SetPassThreads(int Count);
