#pragma once
// Calls from worker threads into the GUI thread that wait until the call has run.
// The GUI thread runs them from its event loop, and also whenever it waits for a
// worker (WaitForThreadDelivering), so a worker blocked in a call can always finish,
// even where no event loop runs.
#include <QDeadlineTimer>
#include <functional>

class QThread;

// Runs fn in the GUI thread and returns once it has run (at once when called from the
// GUI thread). An exception fn raises goes to the program's exception handler.
void Synchronize(std::function<void()> fn);

// In the GUI thread: runs every call that waits now. Does nothing in any other thread.
void CheckSynchronize();

// True while some worker waits for its call to be run.
bool HasPendingSynchronize();

// Waits for thread to end, running waiting calls meanwhile (GUI thread), so that a
// worker blocked in Synchronize cannot deadlock the wait. False when the deadline came first.
bool WaitForThreadDelivering(QThread* thread, QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

// In the GUI thread: runs waiting calls until done() is true, sleeping between them on the
// queue itself (woken by each new call and by WakeDelivering), never spinning. done() is asked
// in the GUI thread after every batch of calls. Elsewhere it only waits for done().
void WaitDelivering(const std::function<bool()>& done);
// Wakes a WaitDelivering whose condition some other thread has just changed.
void WakeDelivering();
