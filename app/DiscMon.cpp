#include "DiscMon.h"
#include "platform/ThreadSync.h"
#include <QMutexLocker>
#include <unordered_set>

namespace {
constexpr int PollMs = 100;

// In the GUI thread only. Never destroyed, so that what is in it at exit stays reachable.
std::unordered_set<TDiscMonitorThread*>& abandonedMonitors()
{
    static auto* monitors = new std::unordered_set<TDiscMonitorThread*>;
    return *monitors;
}
} // namespace

TDiscMonitorThread::TDiscMonitorThread() = default;

// Reached only once the thread is over (or was never started).
TDiscMonitorThread::~TDiscMonitorThread()
{
    abandonedMonitors().erase(this);
}

void TDiscMonitorFree::operator()(TDiscMonitorThread* monitor) const
{
    monitor->Stop();
    if (!monitor->fStarted || WaitForThreadDelivering(monitor, monitor->fStopDeadline))
        delete monitor;
    else
        monitor->abandon();
}

void TDiscMonitorThread::Stop()
{
    OnChange = nullptr;
    OnInvalid = nullptr;
    if (fStopped)
        return;
    fStopped = true;
    fStopDeadline = QDeadlineTimer(StopWaitMs);
    fKillEvent.Signal();
    {
        QMutexLocker g(&fLock);
        fDirectory.clear();
    }
    requestInterruption();
}

void TDiscMonitorThread::abandon()
{
    // Its events are cleared and it calls nothing once stopped, so it never reaches its owner
    // again. The thread ends by itself once the system lets its look go (the share answers, or
    // the process ends); the object follows it then.
    abandonedMonitors().insert(this);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    if (isFinished()) // it ended just before the connection
        deleteLater();
}

int TDiscMonitorThread::AbandonedCount()
{
    return int(abandonedMonitors().size());
}

QString TDiscMonitorThread::Directory() const
{
    QMutexLocker g(&fLock);
    return fDirectory;
}

quint32 TDiscMonitorThread::Filters() const
{
    QMutexLocker g(&fLock);
    return fFilters;
}

bool TDiscMonitorThread::SubTree() const
{
    QMutexLocker g(&fLock);
    return fSubTree;
}

void TDiscMonitorThread::setSettings(const std::function<bool()>& change)
{
    {
        QMutexLocker g(&fLock);
        if (!change())
            return;
        ++fVersion;
    }
    Update();
}

void TDiscMonitorThread::SetDirectory(const QString& value)
{
    setSettings([&] { return fDirectory != value ? (fDirectory = value, true) : false; });
}

void TDiscMonitorThread::SetFilters(quint32 value)
{
    setSettings([&] { return fFilters != value ? (fFilters = value, true) : false; });
}

void TDiscMonitorThread::SetSubTree(bool value)
{
    setSettings([&] { return fSubTree != value ? (fSubTree = value, true) : false; });
}

void TDiscMonitorThread::Update()
{
    // A suspended thread reads the settings when it starts.
    if (fStarted)
        fRestartEvent.Signal();
}

void TDiscMonitorThread::Resume()
{
    if (fStarted)
        return;
    fStarted = true;
    start();
    // The first open happens before any call into this thread, so waiting cannot deadlock.
    QMutexLocker g(&fLock);
    while (!fTried)
        fOpenedChanged.wait(&fLock);
}

void TDiscMonitorThread::opened(quint64 version, bool valid)
{
    QMutexLocker g(&fLock);
    fOpenedVersion = version;
    fTried = true;
    fValid = valid;
    fOpenedChanged.wakeAll();
}

bool TDiscMonitorThread::Watching() const
{
    QMutexLocker g(&fLock);
    return fStarted && fTried && fValid && fOpenedVersion == fVersion;
}

bool TDiscMonitorThread::WaitWatching(int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker g(&fLock);
    while (!(fStarted && fTried && fValid && fOpenedVersion == fVersion))
        if (!fOpenedChanged.wait(&fLock, deadline))
            return false;
    return true;
}

void TDiscMonitorThread::callEvent(TNotifyEvent TDiscMonitorThread::*event)
{
    // Once stopped it calls nothing: a thread left behind by its owner must not wait on the
    // GUI thread (which may be gone) for a call that would find no handler anyway.
    if (isInterruptionRequested())
        return;
    // The handler is read in the GUI thread, where Stop clears it first.
    Synchronize([this, event] {
        const TNotifyEvent handler = this->*event;
        if (handler)
            handler(this);
    });
}

void TDiscMonitorThread::Execute()
{
    TFolderNotification notification;
    TMountChanges mounts;
    // The folder the notification was opened on (or failed on); none once it vanished, so that
    // whatever is at the path then, even the same folder moved back, is watched again.
    TFolderIdentity watched;
    auto open = [&] {
        QString dir;
        bool subTree;
        quint32 filters;
        quint64 version;
        {
            QMutexLocker g(&fLock);
            dir = fDirectory;
            subTree = fSubTree;
            filters = fFilters;
            version = fVersion;
        }
        watched = FolderIdentity(dir);
        const bool valid = notification.Open(dir, subTree, filters);
        opened(version, valid);
        return valid;
    };
    // The path names another folder than the notification's: the folder is back (moved back,
    // made again, its drive mounted) or a file system was mounted over it or taken off.
    // The look may wait long on a share that stopped answering; a monitor stopped meanwhile
    // opens nothing more.
    auto replaced = [&] {
        const TFolderIdentity now = FolderIdentity(Directory());
        return now.Exists && now != watched && !isInterruptionRequested();
    };

    bool valid = open();
    for (;;) {
        if (!valid) {
            notification.Close();
            callEvent(&TDiscMonitorThread::OnInvalid);
            // Only a restart, the end, or the folder's return can change anything now.
            int which;
            for (;;) {
                if (isInterruptionRequested())
                    return;
                which = WaitForHandles({fKillEvent.Handle(), fRestartEvent.Handle(), mounts.Handle()}, PollMs);
                if (which == 0 || which == 1)
                    break;
                if (which == 2)
                    mounts.Reset();
                if (replaced())
                    break;
            }
            if (which == 0)
                return;
            if (which == 1)
                fRestartEvent.Reset();
            valid = open();
            if (which != 1)
                callEvent(&TDiscMonitorThread::OnChange); // its pictures are there again
            continue;
        }
        const int which = WaitForHandles(
            {fKillEvent.Handle(), fRestartEvent.Handle(), notification.Handle(), mounts.Handle()}, PollMs);
        if (which == WaitTimeout) {
            if (isInterruptionRequested())
                return;
        } else if (which == 0) {
            return;
        } else if (which == 1) {
            fRestartEvent.Reset();
            valid = open();
        } else if (which == 3) {
            mounts.Reset();
            if (replaced()) {
                valid = open();
                callEvent(&TDiscMonitorThread::OnChange);
            }
        } else {
            // Everything pending is read before the call, so changes made while the
            // handler runs make exactly one more report.
            const TFolderNotification::TChanges changes = notification.ReadChanges();
            if (changes.Changed || changes.Vanished)
                callEvent(&TDiscMonitorThread::OnChange);
            if (changes.Vanished) {
                valid = false;
                watched = {};
                QMutexLocker g(&fLock);
                fValid = false;
            }
        }
    }
}
