#pragma once
// Desktop notifications: tells the user something through the session's notification service
// (org.freedesktop.Notifications), for runs that have no window and no terminal to say it in.
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <utility>

// The seam: the program says what to tell; tests put a fake in place of the desktop.
class IDesktopNotifier {
public:
    // True when a notification service took the notification, false when none did.
    using TAnswer = std::function<void(bool taken)>;
    virtual ~IDesktopNotifier() = default;
    // Sends Summary with Body (plain text) as a notification that goes away by itself and
    // returns at once: a service that is installed but never starts must not hold the caller.
    // Answered (when given) is called once, later, from the event loop.
    virtual void Notify(const QString& summary, const QString& body, TAnswer answered = {}) = 0;
};

// Sends and runs the event loop until the answer came or WaitMs passed; true when a service
// took the notification in that time. For runs that end right after telling.
bool NotifyAndWait(IDesktopNotifier& notifier, const QString& summary, const QString& body, int waitMs);

// The real notifier: QtDBus on the session bus, asynchronously; no answer within TimeoutMs
// counts as not taken.
class TDBusNotifier : public IDesktopNotifier {
public:
    // The bus's own wait for a reply: a service started on demand may take a while to answer,
    // and nobody waits for it meanwhile.
    static constexpr int DefaultTimeoutMs = 25000;
    TDBusNotifier() = default;
    // Calls go over this already connected bus instead (a private bus in tests).
    explicit TDBusNotifier(const QString& busConnectionName, int timeoutMs = DefaultTimeoutMs)
        : fBusName(busConnectionName), fTimeoutMs(timeoutMs)
    {
    }
    void Notify(const QString& summary, const QString& body, TAnswer answered = {}) override;

private:
    QString fBusName;
    int fTimeoutMs = DefaultTimeoutMs;
};

// A notifier for tests: records what it was asked to show and answers as told, from the event
// loop as the real one does, or only at Release while it holds (a service slow to answer).
class TFakeNotifier : public IDesktopNotifier {
public:
    bool answers = true; // false: as if no notification service ran
    bool holds = false;
    QStringList summaries;
    QStringList bodies;
    void Notify(const QString& summary, const QString& body, TAnswer answered = {}) override
    {
        summaries << summary;
        bodies << body;
        if (holds)
            fHeld << answered;
        else if (answered)
            QTimer::singleShot(0, [answered, taken = answers] { answered(taken); });
    }
    // Answers everything held, as Taken.
    void Release(bool taken)
    {
        const QList<TAnswer> held = std::exchange(fHeld, {});
        for (const TAnswer& answered : held)
            if (answered)
                answered(taken);
    }

private:
    QList<TAnswer> fHeld;
};
