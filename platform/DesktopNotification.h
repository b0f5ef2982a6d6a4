#pragma once
// Desktop notifications: tells the user something through the session's notification service
// (org.freedesktop.Notifications), for runs that have no window and no terminal to say it in.
#include <QString>
#include <QStringList>

// The seam: the program says what to tell; tests put a fake in place of the desktop.
class IDesktopNotifier {
public:
    virtual ~IDesktopNotifier() = default;
    // Shows Summary with Body (plain text) as a notification that goes away by itself; true
    // when a notification service took it, false when none answered.
    virtual bool Notify(const QString& summary, const QString& body) = 0;
};

// The real notifier: QtDBus on the session bus, blocking for a reply at most TimeoutMs.
class TDBusNotifier : public IDesktopNotifier {
public:
    // A service started on demand by the bus needs a moment before it answers.
    static constexpr int DefaultTimeoutMs = 5000;
    TDBusNotifier() = default;
    // Calls go over this already connected bus instead (a private bus in tests).
    explicit TDBusNotifier(const QString& busConnectionName, int timeoutMs = DefaultTimeoutMs)
        : fBusName(busConnectionName), fTimeoutMs(timeoutMs)
    {
    }
    bool Notify(const QString& summary, const QString& body) override;

private:
    QString fBusName;
    int fTimeoutMs = DefaultTimeoutMs;
};

// A notifier for tests: records what it was asked to show and answers as told.
class TFakeNotifier : public IDesktopNotifier {
public:
    bool answers = true; // false: as if no notification service ran
    QStringList summaries;
    QStringList bodies;
    bool Notify(const QString& summary, const QString& body) override
    {
        summaries << summary;
        bodies << body;
        return answers;
    }
};
