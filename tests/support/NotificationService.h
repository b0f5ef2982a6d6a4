#pragma once
// A private D-Bus session bus with a stand-in notification service on it, for tests that
// check what the program tells the user through desktop notifications.
#include <QList>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

namespace testsupport {

// A dbus-daemon of the test's own that starts no services on demand; stopped with the object.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    bool running() const { return !fAddress.isEmpty(); }
    // What DBUS_SESSION_BUS_ADDRESS would say.
    QString address() const { return fAddress; }

private:
    QTemporaryDir fDir;
    QProcess fDaemon;
    QString fAddress;
};

// One Notify as the service received it.
struct ReceivedNotification {
    QString appName;
    QString summary;
    QString body;
    QStringList actions;
    int expireTimeout = 0;
};

// Answers org.freedesktop.Notifications on Bus from a thread of its own, so that a caller in
// this process may block on the call. Capabilities are what GetCapabilities reports.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    NotificationService(const QString& busAddress, const QStringList& capabilities = {"body"});
    ~NotificationService() override;
    bool registered() const { return fRegistered; }
    QList<ReceivedNotification> received() const;
    // Waits (without the event loop) until Count notifications have arrived.
    bool waitForNotifications(int count, int timeoutMs) const;

public slots:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);

private:
    QString fConnection;
    QStringList fCapabilities;
    QThread fThread;
    bool fRegistered = false;
    mutable QMutex fLock;
    QList<ReceivedNotification> fReceived;
};

} // namespace testsupport
