#include "DiscMon.h"
#include "platform/ThreadSync.h"
#include <QMutexLocker>

namespace {
constexpr int PollMs = 100;
}

TDiscMonitorThread::TDiscMonitorThread() = default;

TDiscMonitorThread::~TDiscMonitorThread()
{
    OnChange = nullptr;
    OnInvalid = nullptr;
    fKillEvent.Signal();
    {
        QMutexLocker g(&fLock);
        fDirectory.clear();
    }
    requestInterruption();
    if (fStarted)
        WaitForThreadDelivering(this);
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

void TDiscMonitorThread::SetDirectory(const QString& value)
{
    {
        QMutexLocker g(&fLock);
        if (fDirectory == value)
            return;
        fDirectory = value;
    }
    Update();
}

void TDiscMonitorThread::SetFilters(quint32 value)
{
    {
        QMutexLocker g(&fLock);
        if (fFilters == value)
            return;
        fFilters = value;
    }
    Update();
}

void TDiscMonitorThread::SetSubTree(bool value)
{
    {
        QMutexLocker g(&fLock);
        if (fSubTree == value)
            return;
        fSubTree = value;
    }
    Update();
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
}

void TDiscMonitorThread::callEvent(TNotifyEvent TDiscMonitorThread::*event)
{
    // The handler is read in the GUI thread, where the destructor clears it first.
    Synchronize([this, event] {
        const TNotifyEvent handler = this->*event;
        if (handler)
            handler(this);
    });
}

void TDiscMonitorThread::Execute()
{
    TFolderNotification notification;
    auto open = [&] {
        QString dir;
        bool subTree;
        quint32 filters;
        {
            QMutexLocker g(&fLock);
            dir = fDirectory;
            subTree = fSubTree;
            filters = fFilters;
        }
        return notification.Open(dir, subTree, filters);
    };

    bool valid = open();
    for (;;) {
        if (!valid) {
            notification.Close();
            callEvent(&TDiscMonitorThread::OnInvalid);
            // Only a restart or the end can change anything now.
            int which;
            do {
                if (isInterruptionRequested())
                    return;
                which = WaitForHandles({fKillEvent.Handle(), fRestartEvent.Handle()}, PollMs);
            } while (which == WaitTimeout);
            if (which == 0)
                return;
            fRestartEvent.Reset();
            valid = open();
            continue;
        }
        const int which = WaitForHandles(
            {fKillEvent.Handle(), fRestartEvent.Handle(), notification.Handle()}, PollMs);
        if (which == WaitTimeout) {
            if (isInterruptionRequested())
                return;
        } else if (which == 0) {
            return;
        } else if (which == 1) {
            fRestartEvent.Reset();
            valid = open();
        } else {
            // Everything pending is read before the call, so changes made while the
            // handler runs make exactly one more report.
            const TFolderNotification::TChanges changes = notification.ReadChanges();
            if (changes.Changed || changes.Vanished)
                callEvent(&TDiscMonitorThread::OnChange);
            if (changes.Vanished)
                valid = false;
        }
    }
}
