#pragma once
// A private D-Bus session bus with a stand-in notification service on it, for tests that
// check what the program tells the user through desktop notifications.
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

namespace testsupport {

// A dbus-daemon of the test's own, stopped with the object. It starts on demand only the names
// of Activatable (bus name -> a shell command line run for it), never the machine's services.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const QMap<QString, QString>& activatable = {});
    // Ends what it started on demand as well.
    ~PrivateSessionBus();
    // The bus has started a command of Activatable.
    bool startedOnDemand() const;
    bool running() const { return !fAddress.isEmpty(); }
    // What DBUS_SESSION_BUS_ADDRESS would say.
    QString address() const { return fAddress; }

private:
    QTemporaryDir fDir;
    QProcess fDaemon;
    QString fAddress;
    QString fStarted; // the process ids of the commands started on demand, one a line
};

// What the bus runs to start the notification service where one is installed but cannot start
// here (a Wayland-only one in an X session, say): it never takes the name.
QMap<QString, QString> notificationsThatNeverStart();

// One Notify as the service received it.
struct ReceivedNotification {
    QString appName;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    int expireTimeout = 0;
};

// Answers org.freedesktop.Notifications on Bus from a thread of its own, so that a caller in
// this process may block on the call. Capabilities are what GetCapabilities reports. While it
// holds its answers, a Notify is received but answered only at release (a service that is slow
// to answer, or never does).
class NotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    enum class Answers { AtOnce, Held };
    NotificationService(const QString& busAddress, const QStringList& capabilities = {"body"},
                        Answers answers = Answers::AtOnce);
    ~NotificationService() override;
    bool registered() const { return fRegistered; }
    QList<ReceivedNotification> received() const;
    // Waits (without the event loop) until Count notifications have arrived.
    bool waitForNotifications(int count, int timeoutMs) const;
    // Answers the held notifications, and from now on every one at once.
    void release();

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
    bool fHolds = false;
    QList<QDBusMessage> fHeld;
};

} // namespace testsupport
