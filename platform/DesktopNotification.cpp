#include "DesktopNotification.h"
#include "Paths.h"
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QVariantMap>
#include <algorithm>
#include <memory>
#include <optional>

namespace {

// Without one the service shows a stock picture (Cinnamon: a bulb). A path, since the program may
// run from where it was built or from a prefix the icon theme does not search; the name of the
// installed icon where no file is found.
QString programIcon()
{
    const QString file = ProgramIconFile();
    return file.isEmpty() ? QStringLiteral("quorvantile") : file;
}

// One notification on its way: the service's capabilities first (they decide the body's form),
// then the notification. A child of the application, so that a run that ends before the answer
// frees it; it frees itself once answered.
class TNoticeCall : public QObject {
public:
    TNoticeCall(const QDBusConnection& bus, int timeoutMs, const QString& summary, const QString& body,
                IDesktopNotifier::TAnswer answered)
        : QObject(QCoreApplication::instance()), fBus(bus), fDeadline(timeoutMs), fSummary(summary), fBody(body),
          fAnswered(std::move(answered))
    {
    }
    void Start()
    {
        if (!fBus.isConnected()) {
            QMetaObject::invokeMethod(this, [this] { finish(false); }, Qt::QueuedConnection);
            return;
        }
        send("GetCapabilities", {}, &TNoticeCall::gotCapabilities);
    }

private:
    using TStep = void (TNoticeCall::*)(const QDBusMessage& reply);
    void send(const QString& method, const QVariantList& args, TStep next)
    {
        QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                        "org.freedesktop.Notifications", method);
        m.setArguments(args);
        const int timeout = int(std::max<qint64>(fDeadline.remainingTime(), 1));
        auto* watcher = new QDBusPendingCallWatcher(fBus.asyncCall(m, timeout), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, next] {
            watcher->deleteLater();
            (this->*next)(watcher->reply());
        });
    }
    void gotCapabilities(const QDBusMessage& caps)
    {
        if (caps.type() != QDBusMessage::ReplyMessage)
            return finish(false);
        // A service that takes markup would read a file name such as "a<b>&c.jpg" as tags.
        const bool markup = !caps.arguments().isEmpty() && caps.arguments().first().toStringList().contains("body-markup");
        send("Notify",
             {QCoreApplication::applicationName(),
              uint(0),       // replaces no earlier notification
              programIcon(),
              fSummary,
              markup ? fBody.toHtmlEscaped() : fBody,
              QStringList(), // no actions: nothing waits for a click
              QVariantMap(), // no hints
              int(-1)},      // the service's own display time
             &TNoticeCall::gotNotify);
    }
    void gotNotify(const QDBusMessage& reply) { finish(reply.type() == QDBusMessage::ReplyMessage); }
    void finish(bool taken)
    {
        // The answer may run an event loop of its own: nothing of this call is used after it.
        const IDesktopNotifier::TAnswer answered = std::move(fAnswered);
        deleteLater();
        if (answered)
            answered(taken);
    }

    QDBusConnection fBus;
    QDeadlineTimer fDeadline;
    QString fSummary;
    QString fBody;
    IDesktopNotifier::TAnswer fAnswered;
};

} // namespace

void TDBusNotifier::Notify(const QString& summary, const QString& body, TAnswer answered)
{
    const QDBusConnection bus = fBusName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(fBusName);
    (new TNoticeCall(bus, fTimeoutMs, summary, body, std::move(answered)))->Start();
}

bool NotifyAndWait(IDesktopNotifier& notifier, const QString& summary, const QString& body, int waitMs)
{
    // Shared with the answer, which may still come after the wait has given up.
    struct Wait {
        std::optional<bool> taken;
        QPointer<QEventLoop> loop;
    };
    const auto wait = std::make_shared<Wait>();
    QEventLoop loop;
    wait->loop = &loop;
    notifier.Notify(summary, body, [wait](bool taken) {
        wait->taken = taken;
        if (wait->loop)
            wait->loop->quit();
    });
    if (!wait->taken) {
        QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return wait->taken.value_or(false);
}
