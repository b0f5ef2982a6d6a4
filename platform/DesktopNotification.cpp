#include "DesktopNotification.h"
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QVariantMap>
#include <algorithm>

bool TDBusNotifier::Notify(const QString& summary, const QString& body)
{
    QDBusConnection bus = fBusName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(fBusName);
    if (!bus.isConnected())
        return false;
    const QDeadlineTimer deadline(fTimeoutMs);
    const auto call = [&](const QString& method, const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                        "org.freedesktop.Notifications", method);
        m.setArguments(args);
        return bus.call(m, QDBus::Block, int(std::max<qint64>(deadline.remainingTime(), 1)));
    };
    const QDBusMessage caps = call("GetCapabilities", {});
    if (caps.type() != QDBusMessage::ReplyMessage)
        return false;
    // A service that takes markup would read a file name such as "a<b>&c.jpg" as tags.
    const bool markup = !caps.arguments().isEmpty() && caps.arguments().first().toStringList().contains("body-markup");
    const QVariantList args{QCoreApplication::applicationName(),
                            uint(0),         // replaces no earlier notification
                            QString(),       // no icon of its own
                            summary,
                            markup ? body.toHtmlEscaped() : body,
                            QStringList(),   // no actions: nothing waits for a click
                            QVariantMap(),   // no hints
                            int(-1)};        // the service's own display time
    return call("Notify", args).type() == QDBusMessage::ReplyMessage;
}
