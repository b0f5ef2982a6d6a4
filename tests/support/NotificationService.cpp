#include "NotificationService.h"
#include "TestSupport.h"
#include <QDBusConnection>
#include <QMutexLocker>
#include <QUuid>

namespace testsupport {

PrivateSessionBus::PrivateSessionBus()
{
    fDaemon.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    if (!fDaemon.waitForStarted(5000))
        return;
    while (!fDaemon.canReadLine())
        if (!fDaemon.waitForReadyRead(10000))
            return;
    fAddress = QString::fromUtf8(fDaemon.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus()
{
    stopProcess(fDaemon);
}

NotificationService::NotificationService(const QString& busAddress, const QStringList& capabilities)
    : fConnection("notification-service-" + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      fCapabilities(capabilities)
{
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, fConnection);
    if (!bus.isConnected())
        return;
    moveToThread(&fThread);
    fThread.start();
    fRegistered = bus.registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportAllSlots) &&
                  bus.registerService("org.freedesktop.Notifications");
}

NotificationService::~NotificationService()
{
    QDBusConnection::disconnectFromBus(fConnection);
    fThread.quit();
    fThread.wait();
}

QList<ReceivedNotification> NotificationService::received() const
{
    QMutexLocker hold(&fLock);
    return fReceived;
}

bool NotificationService::waitForNotifications(int count, int timeoutMs) const
{
    return waitUntil([&] { return received().size() >= count; }, timeoutMs);
}

QStringList NotificationService::GetCapabilities()
{
    return fCapabilities;
}

uint NotificationService::Notify(const QString& appName, uint, const QString&, const QString& summary,
                                 const QString& body, const QStringList& actions, const QVariantMap&,
                                 int expireTimeout)
{
    QMutexLocker hold(&fLock);
    fReceived.append({appName, summary, body, actions, expireTimeout});
    return uint(fReceived.size());
}

} // namespace testsupport
