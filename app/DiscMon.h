#pragma once
// A thread that watches one folder (optionally its whole tree) and reports changes to
// its owner in the GUI thread. It never touches program data itself: its events run
// through a synchronous call into the GUI thread.
#include "platform/FolderChanges.h"
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <functional>

class TDiscMonitorThread : public QThread {
public:
    using TNotifyEvent = std::function<void(TDiscMonitorThread* sender)>;

    // Created suspended: Resume starts watching.
    TDiscMonitorThread();
    // Clears both events, stops the thread and waits for it, running the GUI thread's
    // waiting calls meanwhile, so a change in flight is dropped, never delivered.
    ~TDiscMonitorThread() override;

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
    // Asks the thread to end; it notices within 100 ms.
    void Terminate() { requestInterruption(); }

protected:
    void run() override { Execute(); }
    void Execute();

private:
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
    TEventSignal fKillEvent;
    TEventSignal fRestartEvent;
};
