#include "NotificationService.h"
#include "TestProcesses.h"
#include "TestSupport.h"
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QUuid>
#include <csignal>
#include <utility>

namespace testsupport {

PrivateSessionBus::PrivateSessionBus(const QMap<QString, QString>& activatable)
{
    // The session bus's own settings, less the machine's services it would start on demand: a
    // notification daemon the machine happens to have must not answer for the test's service.
    const QString config = fDir.filePath("session.conf");
    const QString services = fDir.filePath("services");
    if (!fDir.isValid() || !QDir().mkpath(services))
        return;
    fStarted = fDir.filePath("started");
    for (auto it = activatable.begin(); it != activatable.end(); ++it) {
        QFile entry(services + "/" + it.key() + ".service");
        QByteArray command = "echo $$ >> '" + fStarted.toUtf8() + "'; " + it.value().toUtf8();
        command.replace('\\', "\\\\").replace('"', "\\\"");
        if (!entry.open(QIODevice::WriteOnly) ||
            entry.write("[D-BUS Service]\nName=" + it.key().toUtf8() + "\nExec=/bin/sh -c \"" + command + "\"\n") < 0)
            return;
    }
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir=" + fDir.path().toUtf8() + "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <servicedir>" + services.toUtf8() + "</servicedir>\n"
            // A start that never ends is given up (and its process killed) well after any test's wait.
            "  <limit name=\"service_start_timeout\">60000</limit>\n"
            // The policy of the standard session bus; without its eavesdrop rule no reply arrives.
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
    f.close();
    bindToTest(fDaemon);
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
    // The bus kills a start that never ends only when its own time is up.
    QFile started(fStarted);
    if (started.open(QIODevice::ReadOnly))
        for (const QByteArray& pid : started.readAll().split('\n'))
            if (pid.toInt() > 0)
                ::kill(pid.toInt(), SIGTERM);
}

bool PrivateSessionBus::startedOnDemand() const
{
    return QFile::exists(fStarted);
}

QMap<QString, QString> notificationsThatNeverStart()
{
    // A start command that never registers the name: the bus waits for it as long as a
    // notification waits, which is what the program must not do. No test sleeps on it.
    return {{"org.freedesktop.Notifications", "exec sleep 120"}};
}

NotificationService::NotificationService(const QString& busAddress, const QStringList& capabilities, Answers answers)
    : fConnection("notification-service-" + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      fCapabilities(capabilities), fHolds(answers == Answers::Held)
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

uint NotificationService::Notify(const QString& appName, uint, const QString& appIcon, const QString& summary,
                                 const QString& body, const QStringList& actions, const QVariantMap&,
                                 int expireTimeout)
{
    QMutexLocker hold(&fLock);
    fReceived.append({appName, appIcon, summary, body, actions, expireTimeout});
    if (fHolds) {
        setDelayedReply(true);
        fHeld.append(message());
    }
    return uint(fReceived.size());
}

void NotificationService::release()
{
    QMutexLocker hold(&fLock);
    fHolds = false;
    QDBusConnection bus(fConnection);
    for (const QDBusMessage& call : std::exchange(fHeld, {}))
        bus.send(call.createReply(uint(fReceived.size())));
}

} // namespace testsupport
