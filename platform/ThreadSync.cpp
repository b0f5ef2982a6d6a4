/*
 * Runs worker-thread calls in the GUI thread and blocks each worker until its call has run.
 * Synchronize queues a PendingCall in one shared SyncQueue, posts CheckSynchronize to the
 * application and sleeps on the queue's condition variable. CheckSynchronize pops calls one at a
 * time, runs them without the lock and marks them done under it. WaitForThreadDelivering and
 * WaitDelivering drain the queue while the GUI thread waits, and the wakeups counter lets
 * WakeDelivering end a WaitDelivering sleep.
 */
#include "ThreadSync.h"
#include "ExceptionGuard.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace {

struct PendingCall {
    // Cleared once it has run, so its captures are released even while the worker still holds the
    // call.
    std::function<void()> fn;
    bool done = false;
};

struct SyncQueue {
    std::mutex lock;
    std::condition_variable doneChanged;
    std::deque<std::shared_ptr<PendingCall>> calls;
    // Bumped by each WakeDelivering; a waiter compares it with the value it saw before asking
    // done(), so no wake is lost.
    std::uint64_t wakeups = 0;
};

SyncQueue& queue()
{
    // Never destroyed: a worker left running at exit may still wait on it, and destroying a
    // condition variable that a thread waits on blocks for good.
    static SyncQueue* q = new SyncQueue;
    return *q;
}

bool inGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runGuarded(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (...) {
        HandleCurrentException();
    }
}

} // namespace

void Synchronize(std::function<void()> fn)
{
    if (inGuiThread()) {
        runGuarded(fn);
        return;
    }
    // Shared, since the GUI thread's copy is dropped after marking done while the worker still
    // reads done.
    auto call = std::make_shared<PendingCall>();
    call->fn = std::move(fn);
    SyncQueue& q = queue();
    {
        std::lock_guard<std::mutex> g(q.lock);
        q.calls.push_back(call);
    }
    q.doneChanged.notify_all(); // a GUI thread in WaitDelivering runs it
    // Wake the GUI thread's event loop; a GUI thread that waits for us runs the call itself.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> g(q.lock);
    // The predicate reads done under the lock, so a notify sent before this wait began is not
    // missed.
    q.doneChanged.wait(g, [&] { return call->done; });
}

void CheckSynchronize()
{
    if (!inGuiThread())
        return;
    SyncQueue& q = queue();
    for (;;) {
        std::shared_ptr<PendingCall> call;
        {
            std::lock_guard<std::mutex> g(q.lock);
            if (q.calls.empty())
                return;
            call = q.calls.front();
            q.calls.pop_front();
        }
        // Run without the lock, so workers can queue meanwhile and fn may call
        // HasPendingSynchronize without a deadlock.
        runGuarded(call->fn);
        {
            std::lock_guard<std::mutex> g(q.lock);
            call->done = true;
            call->fn = nullptr;
        }
        q.doneChanged.notify_all();
    }
}

bool HasPendingSynchronize()
{
    SyncQueue& q = queue();
    std::lock_guard<std::mutex> g(q.lock);
    return !q.calls.empty();
}

bool WaitForThreadDelivering(QThread* thread, QDeadlineTimer deadline)
{
    if (!thread || thread == QThread::currentThread())
        return true;
    if (!inGuiThread())
        return thread->wait(deadline);
    bool ended = false;
    do {
        CheckSynchronize();
        const qint64 left = deadline.remainingTime();
        // Slices of at most 5 ms, so calls are run within about 5 ms of being queued; Forever
        // gives a negative remaining time and so 5 ms. With 12 ms left: 5, 5, 2.
        ended = thread->wait(QDeadlineTimer(left < 0 || left > 5 ? 5 : left));
    } while (!ended && !deadline.hasExpired());
    // Runs calls queued just before the thread ended or the deadline passed.
    CheckSynchronize();
    return ended;
}

void WaitDelivering(const std::function<bool()>& done)
{
    SyncQueue& q = queue();
    const bool gui = inGuiThread();
    for (;;) {
        if (gui)
            CheckSynchronize();
        std::unique_lock<std::mutex> g(q.lock);
        // Read before done(), so a WakeDelivering landing after done() returned false still ends
        // the sleep.
        const std::uint64_t seen = q.wakeups;
        g.unlock();
        if (done())
            return;
        g.lock();
        q.doneChanged.wait(g, [&] { return q.wakeups != seen || (gui && !q.calls.empty()); });
    }
}

void WakeDelivering()
{
    SyncQueue& q = queue();
    {
        std::lock_guard<std::mutex> g(q.lock);
        ++q.wakeups;
    }
    q.doneChanged.notify_all();
}
