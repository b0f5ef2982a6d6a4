/*
 * Publishes the program's tray icon over D-Bus as a status notifier item. The constructor exports
 * TSniAdaptor and the menu object at fixed paths, then follows the watcher service's owner and its
 * host signals. Show takes a bus name of the process's own and registers it with the current
 * watcher, and WatcherOwnerChanged registers it again with each new watcher. Whether a host is
 * present (fHost) comes from asynchronous property questions, each stamped from fAsked so that
 * only the latest answer counts, and each change emits HostPresenceChanged. SetIcon and SetTip
 * store what the adaptor's properties read later, and they signal the host to read them again.
 */
#include "StatusNotifierItem.h"
#include "DBusMenu.h"
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <mutex>

// A pixmap goes on the bus as a struct of width, height and byte array. The field order here must
// match operator>>.
QDBusArgument& operator<<(QDBusArgument& arg, const TSniPixmap& pixmap)
{
    arg.beginStructure();
    arg << pixmap.width << pixmap.height << pixmap.argb;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, TSniPixmap& pixmap)
{
    arg.beginStructure();
    arg >> pixmap.width >> pixmap.height >> pixmap.argb;
    arg.endStructure();
    return arg;
}

// The tool tip struct holds icon name, pixmaps, title and description, in that order. ToolTip
// fills only the title.
QDBusArgument& operator<<(QDBusArgument& arg, const TSniToolTip& tip)
{
    arg.beginStructure();
    arg << tip.iconName << tip.pixmaps << tip.title << tip.description;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, TSniToolTip& tip)
{
    arg.beginStructure();
    arg >> tip.iconName >> tip.pixmaps >> tip.title >> tip.description;
    arg.endStructure();
    return arg;
}

namespace {
const char kWatcherService[] = "org.kde.StatusNotifierWatcher";
const char kWatcherPath[] = "/StatusNotifierWatcher";
const char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";
const char kItemPath[] = "/StatusNotifierItem";
const char kMenuPath[] = "/MenuBar";
// A watcher that does not answer this soon counts as none for the start; its signals and a
// later answer still bring the icon.
constexpr int kStartQuestionMs = 2000;

void registerTypes()
{
    // The types must be registered before any of them crosses the bus. call_once lets every item's
    // constructor call this without registering twice.
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<TSniPixmap>();
        qDBusRegisterMetaType<TSniPixmaps>();
        qDBusRegisterMetaType<TSniToolTip>();
    });
}

// True only for a normal reply whose first argument, the variant that Properties.Get wraps its
// value in, converts to true. An error reply or a reply without arguments counts as no host.
bool hostRegisteredIn(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

// Builds a Properties.Get call for one of the watcher's properties. The caller decides whether to
// send it blocking or asynchronously.
QDBusMessage watcherQuestion(const char* property)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, "org.freedesktop.DBus.Properties", "Get");
    m.setArguments({QString(kWatcherInterface), QString(property)});
    return m;
}

QDBusMessage hostQuestion()
{
    return watcherQuestion("IsStatusNotifierHostRegistered");
}
} // namespace

TSniPixmaps SniPixmaps(const QIcon& icon)
{
    TSniPixmaps out;
    if (icon.isNull())
        return out;
    // Each listed side is rendered at device pixel ratio 1, so the host picks from real pixel
    // sizes whatever the screen's scale.
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        const QImage image = icon.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        // An icon with fewer sizes gives the same picture for several sides.
        const bool known = std::any_of(out.cbegin(), out.cend(), [&](const TSniPixmap& p) {
            return p.width == image.width() && p.height == image.height();
        });
        if (known)
            continue;
        // Each pixel takes 4 bytes, so a 16 by 16 picture needs 1024. The buffer is left
        // uninitialized because the loop below writes every byte.
        TSniPixmap p{image.width(), image.height(), QByteArray(image.width() * image.height() * 4, Qt::Uninitialized)};
        auto* to = reinterpret_cast<uchar*>(p.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, to += 4)
                qToBigEndian(row[x], to);
        }
        out << p;
    }
    return out;
}

// The item's interface. Activations are passed on once the host's call has returned: a double
// click opens a window with a loop of its own.
class TSniAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ Category)
    Q_PROPERTY(QString Id READ Id)
    Q_PROPERTY(QString Title READ Title)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(int WindowId READ WindowId)
    Q_PROPERTY(QString IconThemePath READ Empty)
    Q_PROPERTY(QDBusObjectPath Menu READ Menu)
    Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
    Q_PROPERTY(QString IconName READ Empty)
    Q_PROPERTY(TSniPixmaps IconPixmap READ IconPixmap)
    Q_PROPERTY(QString OverlayIconName READ Empty)
    Q_PROPERTY(TSniPixmaps OverlayIconPixmap READ NoPixmaps)
    Q_PROPERTY(QString AttentionIconName READ Empty)
    Q_PROPERTY(TSniPixmaps AttentionIconPixmap READ NoPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ Empty)
    Q_PROPERTY(TSniToolTip ToolTip READ ToolTip)
public:
    // The adaptor is a child of the item, so exporting the item with ExportAdaptors publishes
    // these properties and slots. The item's two change signals become NewIcon and NewToolTip on
    // the interface.
    explicit TSniAdaptor(TStatusNotifierItem* item) : QDBusAbstractAdaptor(item), fItem(item)
    {
        connect(item, &TStatusNotifierItem::IconChanged, this, &TSniAdaptor::NewIcon);
        connect(item, &TStatusNotifierItem::TipChanged, this, &TSniAdaptor::NewToolTip);
    }
    QString Category() const { return "ApplicationStatus"; }
    QString Id() const { return QCoreApplication::applicationName(); }
    QString Title() const { return QCoreApplication::applicationName(); }
    QString Status() const { return "Active"; }
    int WindowId() const { return 0; }
    QString Empty() const { return {}; }
    QDBusObjectPath Menu() const { return QDBusObjectPath(fItem->MenuPath()); }
    // The host activates the item on a left click and asks for the menu on a right one.
    bool ItemIsMenu() const { return false; }
    TSniPixmaps IconPixmap() const { return fItem->Pixmaps(); }
    TSniPixmaps NoPixmaps() const { return {}; }
    TSniToolTip ToolTip() const { return {QString(), {}, fItem->Tip(), QString()}; }

public slots:
    void Activate(int, int) { QMetaObject::invokeMethod(fItem, &TStatusNotifierItem::Activated, Qt::QueuedConnection); }
    // The host's position is kept for placing the menu, while Activate drops its coordinates. Both
    // are queued onto the item.
    void ContextMenu(int x, int y)
    {
        QMetaObject::invokeMethod(fItem, [item = fItem, at = QPoint(x, y)] { emit item->MenuRequested(at); },
                                  Qt::QueuedConnection);
    }
    // The middle button and the wheel mean nothing to the icon.
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}

signals:
    // All six change signals are declared on the interface, but only NewIcon and NewToolTip are
    // connected here.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    TStatusNotifierItem* fItem;
};

// Sets up everything except the bus name, which Show takes later. The name carries the process id,
// so two running instances never ask for the same one. Without a connection, or when the item path
// cannot be exported, Show does nothing.
TStatusNotifierItem::TStatusNotifierItem(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , fBus(bus)
    , fService(QString("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid()))
{
    registerTypes();
    if (!fBus.isConnected())
        return;
    new TSniAdaptor(this);
    fMenu = new TDBusMenu(fBus, kMenuPath, this);
    fExported = fBus.registerObject(kItemPath, this, QDBusConnection::ExportAdaptors);
    if (!fExported)
        return;
    // A panel that starts later, or again, comes with a watcher of its own: the item registers
    // with each one.
    fWatcher = new QDBusServiceWatcher(kWatcherService, fBus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(fWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) { WatcherOwnerChanged(owner); });
    fBus.connect(QString(), kWatcherPath, kWatcherInterface, "StatusNotifierHostRegistered", this, SLOT(HostRegistered()));
    fBus.connect(QString(), kWatcherPath, kWatcherInterface, "StatusNotifierHostUnregistered", this,
                 SLOT(HostUnregistered()));
    // The start asks and waits: whether it says that there is no notification area depends on it.
    QDBusConnectionInterface* daemon = fBus.interface();
    fWatcherOwned = daemon && daemon->isServiceRegistered(kWatcherService);
    // The answer is stored directly, without HostPresenceChanged: no one outside can have
    // connected before the constructor returns.
    if (fWatcherOwned)
        fHost = hostRegisteredIn(fBus.call(hostQuestion(), QDBus::Block, kStartQuestionMs));
}

TStatusNotifierItem::~TStatusNotifierItem()
{
    Hide();
    if (fExported)
        fBus.unregisterObject(kItemPath);
}

QString TStatusNotifierItem::MenuPath() const
{
    // Where the menu object is not exported, this fixed path stands in, so the Menu property still
    // holds a valid object path.
    return fMenu && fMenu->Exported() ? fMenu->Path() : QString("/NO_DBUSMENU");
}

void TStatusNotifierItem::SetIcon(const QIcon& icon)
{
    // The icon is converted once here, so each read of IconPixmap returns the stored list. The
    // signal is sent even when the icon has not changed.
    fPixmaps = SniPixmaps(icon);
    emit IconChanged();
}

void TStatusNotifierItem::SetTip(const QString& tip)
{
    // Unlike SetIcon, setting the same tip again sends no signal.
    if (tip == fTip)
        return;
    fTip = tip;
    emit TipChanged();
}

void TStatusNotifierItem::SetMenu(QMenu* menu)
{
    if (fMenu)
        fMenu->SetMenu(menu);
}

void TStatusNotifierItem::Show()
{
    if (fShown || !fExported)
        return;
    // This fails when the name cannot be taken, for example because another connection owns it.
    // fShown then stays false, so a later Show tries again.
    if (!fBus.registerService(fService)) {
        std::fprintf(stderr, "quorvantile: the icon's name %s could not be taken on the session bus: %s\n",
                     qPrintable(fService), qPrintable(fBus.lastError().message()));
        return;
    }
    fShown = true;
    QDBusConnectionInterface* daemon = fBus.interface();
    // With no watcher yet, the item is not registered now. WatcherOwnerChanged registers it when a
    // watcher appears, as long as fShown is set.
    if (daemon && daemon->isServiceRegistered(kWatcherService))
        RegisterWithWatcher();
}

void TStatusNotifierItem::Hide()
{
    if (!fShown)
        return;
    fShown = false;
    fBus.unregisterService(fService);
}

void TStatusNotifierItem::WatcherOwnerChanged(const QString& owner)
{
    // Raising fAsked discards any answer still in flight from the previous owner, because
    // AskForHost's callbacks compare their stamp with it. When the owner has vanished, the host
    // counts as gone too.
    ++fAsked;
    fWatcherOwned = !owner.isEmpty();
    if (owner.isEmpty()) {
        SetHost(false);
        return;
    }
    if (fShown)
        RegisterWithWatcher();
    AskForHost();
}

void TStatusNotifierItem::RegisterWithWatcher()
{
    QDBusMessage m = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherInterface,
                                                    "RegisterStatusNotifierItem");
    m.setArguments({fService});
    // The call is asynchronous, so a slow watcher never blocks the event loop. The call watcher
    // deletes itself once the reply arrives.
    auto* call = new QDBusPendingCallWatcher(fBus.asyncCall(m), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [call] {
        call->deleteLater();
        // A watcher that went away meanwhile is no refusal: the next one is asked again.
        const QDBusError error = call->error();
        if (error.isValid() && error.type() != QDBusError::ServiceUnknown && error.type() != QDBusError::NoReply)
            std::fprintf(stderr, "quorvantile: the notification area refused the icon: %s\n", qPrintable(error.message()));
    });
}

// Works in two steps: first whether any host is registered, then, with itemListed, whether the
// watcher lists this item. Only a listed item sets the host present; an unlisted one leaves fHost
// unchanged. Example: question 3 is sent, then a new watcher raises fAsked to 5, so the late
// answer to 3 is dropped.
void TStatusNotifierItem::AskForHost(bool itemListed)
{
    const quint64 question = ++fAsked;
    auto* call = new QDBusPendingCallWatcher(fBus.asyncCall(hostQuestion()), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, call, question, itemListed] {
        call->deleteLater();
        if (question != fAsked)
            return;
        const bool host = hostRegisteredIn(call->reply());
        if (!host || !itemListed)
            return SetHost(host);
        auto* items = new QDBusPendingCallWatcher(fBus.asyncCall(watcherQuestion("RegisteredStatusNotifierItems")), this);
        connect(items, &QDBusPendingCallWatcher::finished, this, [this, items, question] {
            items->deleteLater();
            const QDBusMessage reply = items->reply();
            // The stamp is checked again, since another question may have been asked between the
            // two steps.
            if (question == fAsked && reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                Listed(reply.arguments().first().value<QDBusVariant>().variant().toStringList()))
                SetHost(true);
        });
    });
}

bool TStatusNotifierItem::Listed(const QStringList& items) const
{
    for (const QString& item : items) {
        // An entry is either a bare bus name, taken to mean the default item path, or a name
        // followed by a path. For example, ":1.42/StatusNotifierItem" splits at the first slash
        // into ":1.42" and "/StatusNotifierItem". Both the name Show took and the connection's
        // unique name match.
        const qsizetype slash = item.indexOf('/');
        const QString name = slash < 0 ? item : item.left(slash);
        const QString path = slash < 0 ? QString(kItemPath) : item.mid(slash);
        if ((name == fService || name == fBus.baseService()) && path == kItemPath)
            return true;
    }
    return false;
}

void TStatusNotifierItem::HostRegistered()
{
    // Anyone on the bus can send this: only the watcher's own word counts, and only where it
    // lists this item, so that an X tray's icon is not given up for a host that does not show it.
    if (fWatcherOwned)
        AskForHost(true);
}

void TStatusNotifierItem::HostUnregistered()
{
    // Another host may still be there.
    AskForHost();
}

void TStatusNotifierItem::SetHost(bool present)
{
    // Only real changes are announced, so repeated answers of the same kind emit nothing.
    if (present == fHost)
        return;
    fHost = present;
    emit HostPresenceChanged();
}

#include "StatusNotifierItem.moc"
