#pragma once
// A thread that watches one folder (optionally its whole tree) and reports changes to
// its owner in the GUI thread. It never touches program data itself: its events run
// through a synchronous call into the GUI thread.
#include "platform/FolderChanges.h"
#include <QDeadlineTimer>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <functional>
#include <memory>

class TDiscMonitorThread;

// How a monitor is freed (in the GUI thread): Stop, then wait for the thread, running the GUI
// thread's waiting calls meanwhile, at most StopWaitMs from the Stop. A look at a folder on a
// share that stopped answering waits in the system, out of anyone's reach: a thread still
// running then is left to end on its own, and its object frees itself when it does.
struct TDiscMonitorFree {
    void operator()(TDiscMonitorThread* monitor) const;
};
using TDiscMonitorPtr = std::unique_ptr<TDiscMonitorThread, TDiscMonitorFree>;

class TDiscMonitorThread : public QThread {
public:
    using TNotifyEvent = std::function<void(TDiscMonitorThread* sender)>;
    static constexpr int StopWaitMs = 2000;

    // Created suspended: Resume starts watching. Owned through TDiscMonitorPtr.
    TDiscMonitorThread();

    // Called in the GUI thread. Set and cleared only there.
    TNotifyEvent OnChange;  // the folder changed
    TNotifyEvent OnInvalid; // the folder cannot be watched (missing, no access, gone)

    QString Directory() const;
    quint32 Filters() const;
    bool SubTree() const;
    // A changed value restarts the running wait with the new settings.
    void SetDirectory(const QString& value);
    void SetFilters(quint32 value);
    void SetSubTree(bool value);
    void Update();

    bool Suspended() const { return !fStarted; }
    // Starts the thread and returns once its first watch is in place (or has failed), so
    // that a scan made afterwards misses no change.
    void Resume();
    // The thread watches the folder with the current settings (after a restart: the new ones).
    bool Watching() const;
    // Waits up to timeoutMs until Watching; false when the time ran out.
    bool WaitWatching(int timeoutMs) const;
    // Clears both events and tells the thread to end, without waiting: a change in flight is
    // dropped, never delivered, and the thread calls nothing more. Freeing stops a monitor too;
    // an owner of several stops them all first, so that freeing them waits for them together.
    void Stop();
    // Monitors freed while their thread still ran; each goes once its thread ends.
    static int AbandonedCount();

protected:
    void run() override { Execute(); }
    void Execute();

private:
    friend struct TDiscMonitorFree;
    ~TDiscMonitorThread() override;
    void abandon();
    void callEvent(TNotifyEvent TDiscMonitorThread::*event);
    void setSettings(const std::function<bool()>& change);
    void opened(quint64 version, bool valid);

    mutable QMutex fLock; // the settings, read by the thread when it (re)opens the notification
    mutable QWaitCondition fOpenedChanged;
    quint64 fVersion = 0;       // counts setting changes
    quint64 fOpenedVersion = 0; // the settings of the thread's last open
    bool fTried = false;        // the thread has opened at least once
    bool fValid = false;        // and that open watches the folder
    QString fDirectory;
    quint32 fFilters = FileNotifyChange::FileName | FileNotifyChange::DirName;
    bool fSubTree = false;
    bool fStarted = false;
    bool fStopped = false;
    QDeadlineTimer fStopDeadline; // how long freeing waits for the thread
    TEventSignal fKillEvent;
    TEventSignal fRestartEvent;
};
