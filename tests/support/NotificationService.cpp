#include "NotificationService.h"
#include "TestSupport.h"
#include <QDBusConnection>
#include <QFile>
#include <QMutexLocker>
#include <QUuid>

namespace testsupport {

PrivateSessionBus::PrivateSessionBus()
{
    // The session bus's own settings, less the services it would start on demand: a
    // notification daemon the machine happens to have must not answer for the test's service.
    const QString config = fDir.filePath("session.conf");
    QFile f(config);
    if (!fDir.isValid() || !f.open(QIODevice::WriteOnly))
        return;
    f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir=" + fDir.path().toUtf8() + "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            // The policy of the standard session bus; without its eavesdrop rule no reply arrives.
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
    f.close();
    fDaemon.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address"});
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
