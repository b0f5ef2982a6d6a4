#include "TrayBackend.h"
#include "StatusNotifierItem.h"
#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <xcb/xcb.h>
#include <X11/Xlib.h>

namespace {
// Presses are taken from the queues with timers left waiting.
constexpr QEventLoop::ProcessEventsFlags kPressFlags = QEventLoop::X11ExcludeTimers | QEventLoop::ExcludeSocketNotifiers;

// Delivers what is queued for the GUI thread until a round delivers nothing: a press takes a
// few rounds (the window system's event, the toolkit's signal, the backend's queued one).
void deliverQueued()
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    constexpr int maxRounds = 64;
    for (int round = 0; dispatcher && round < maxRounds; ++round)
        if (!dispatcher->processEvents(kPressFlags))
            break;
}
} // namespace

// An X tray that starts tells the root window so with a MANAGER message naming its selection;
// the toolkit's root window takes those messages, and every event passes this filter first.
class TXTrayArrival : public QAbstractNativeEventFilter {
public:
    explicit TXTrayArrival(std::function<void()> arrived) : fArrived(std::move(arrived))
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        Display* dpy = x11 ? x11->display() : nullptr;
        if (!dpy)
            return;
        fManager = XInternAtom(dpy, "MANAGER", False);
        fSelection = XInternAtom(dpy, QByteArray("_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(dpy))).constData(),
                                 False);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~TXTrayArrival() override
    {
        if (fManager && QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        if (!fManager || type != "xcb_generic_event_t" || (e->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* m = static_cast<const xcb_client_message_event_t*>(message);
        // Told once the toolkit has taken the message too.
        if (m->type == fManager && m->format == 32 && m->data.data32[1] == fSelection)
            QTimer::singleShot(0, qApp, fArrived);
        return false;
    }

private:
    std::function<void()> fArrived;
    unsigned long fManager = 0, fSelection = 0;
};

void TTrayBackend::FlushPresses()
{
    deliverQueued();
}

TSystemTrayBackend::TSystemTrayBackend()
{
    // Only a desktop's window systems have a notification area; elsewhere (offscreen) nothing.
    const QString platform = QGuiApplication::platformName();
    if (platform != "xcb" && !platform.startsWith("wayland"))
        return;
    fItem = new TStatusNotifierItem(QDBusConnection::sessionBus(), this);
    // Each press (or a host's activation) is reported at once; the click timing is the component's.
    connect(fItem, &TStatusNotifierItem::Activated, this, &TTrayBackend::LeftDown);
    connect(fItem, &TStatusNotifierItem::MenuRequested, this, [this](QPoint at) {
        fMenuAt = at;
        emit RightDown();
    });
    connect(fItem, &TStatusNotifierItem::HostPresenceChanged, this, [this] {
        UpdateXIcon();
        emit MenuHostChanged();
        emit AreaChanged();
    });
    if (platform == "xcb")
        fXTrayArrival = std::make_unique<TXTrayArrival>([self = QPointer<TSystemTrayBackend>(this)] {
            if (self)
                emit self->AreaChanged();
        });
}

TSystemTrayBackend::~TSystemTrayBackend()
{
    if (fXIcon)
        fXIcon->hide();
}

bool TSystemTrayBackend::HostShowsMenu() const
{
    return fItem && fItem->HostPresent();
}

void TSystemTrayBackend::UpdateXIcon()
{
    const bool wanted = fVisible && !HostShowsMenu() && QGuiApplication::platformName() == "xcb";
    if (wanted && !fXIcon) {
        // Made only while no host is registered: the toolkit decides at its first icon, for the
        // whole process, whether its icons are X tray icons or items of its own, and here the
        // item is ours.
        fXIcon = new QSystemTrayIcon(this);
        // Queued: the component's reaction may open a window with a loop of its own.
        connect(fXIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            switch (reason) {
            case QSystemTrayIcon::Trigger:
                emit LeftDown();
                break;
            case QSystemTrayIcon::DoubleClick:
                emit DoubleClick();
                break;
            case QSystemTrayIcon::Context:
                fMenuAt.reset();
                emit RightDown();
                break;
            default:
                break;
            }
        }, Qt::QueuedConnection);
    }
    if (!fXIcon)
        return;
    if (!wanted) {
        fXIcon->hide();
        return;
    }
    fXIcon->setIcon(fIconImage);
    fXIcon->setToolTip(fTip);
    // Shown even without a tray: an X tray that starts later embeds it.
    fXIcon->show();
}

bool TSystemTrayBackend::Add(const QIcon& icon, const QString& tip)
{
    fVisible = true;
    fIconImage = icon;
    fTip = tip;
    // The item is registered even with no host yet: the watcher keeps it for the host to come.
    if (fItem) {
        fItem->SetIcon(icon);
        fItem->SetTip(tip);
        fItem->Show();
    }
    UpdateXIcon();
    // Where there is none, the program says so with what the user can do instead.
    return AreaAvailable();
}

void TSystemTrayBackend::ModifyTip(const QString& tip)
{
    fTip = tip;
    if (fItem)
        fItem->SetTip(tip);
    if (fXIcon)
        fXIcon->setToolTip(tip);
}

void TSystemTrayBackend::ModifyIcon(const QIcon& icon)
{
    fIconImage = icon;
    if (fItem)
        fItem->SetIcon(icon);
    if (fXIcon)
        fXIcon->setIcon(icon);
}

void TSystemTrayBackend::Remove()
{
    fVisible = false;
    if (fItem)
        fItem->Hide();
    UpdateXIcon();
}

bool TSystemTrayBackend::AreaAvailable() const
{
    if (HostShowsMenu())
        return true;
    // Asked only while no host is registered, for the reason UpdateXIcon gives.
    return QGuiApplication::platformName() == "xcb" && QSystemTrayIcon::isSystemTrayAvailable();
}

void TSystemTrayBackend::ExportMenu(QMenu* menu)
{
    // An X tray host leaves the menu to the icon: it is never handed to the X tray's icon, which
    // would pop it on a right press by itself, before the icon could decide whether to.
    if (fItem)
        fItem->SetMenu(menu);
}

void TSystemTrayBackend::PopupMenu(QMenu* menu)
{
    const QPoint at = fMenuAt.value_or(QCursor::pos());
    fMenuAt.reset();
    if (QGuiApplication::platformName().startsWith("wayland")) {
        // A Wayland client places no window of its own, and a menu opens as a popup only from a
        // window of the program that had the user's input; a host's request comes with neither,
        // so the menu becomes a window of its own. One of a fixed size floats where a tiling
        // compositor would stretch it over the workspace; its size is released as it closes,
        // for the next opening's items.
        menu->ensurePolished();
        menu->setFixedSize(menu->sizeHint());
        connect(menu, &QMenu::aboutToHide, menu, [menu] {
            menu->setMinimumSize(0, 0);
            menu->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        }, Qt::SingleShotConnection);
    }
    menu->popup(at);
}

void TSystemTrayBackend::FlushPresses()
{
    deliverQueued();
    if (!fItem)
        return;
    // A host's call read by the bus's thread is handed to the item in this thread: a note sent
    // round that thread now comes back behind every such call.
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus || bus->thread() == thread())
        return;
    const auto back = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(bus, [back] {
        QMetaObject::invokeMethod(qApp, [back] { back->store(true); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
    // Bounded: a bus thread that never answers holds the program up no longer than this.
    QDeadlineTimer deadline(1000);
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    while (dispatcher && !back->load() && !deadline.hasExpired())
        if (!dispatcher->processEvents(kPressFlags))
            QThread::usleep(200);
    deliverQueued();
}

QRect TSystemTrayBackend::Geometry() const
{
    return fXIcon ? fXIcon->geometry() : QRect();
}

namespace {
TrayBackendFactory& factorySlot()
{
    static TrayBackendFactory f;
    return f;
}
} // namespace

std::unique_ptr<TTrayBackend> CreateTrayBackend()
{
    if (factorySlot())
        return factorySlot()();
    return std::make_unique<TSystemTrayBackend>();
}

TrayBackendFactory SetTrayBackendFactory(TrayBackendFactory factory)
{
    TrayBackendFactory old = std::move(factorySlot());
    factorySlot() = std::move(factory);
    return old;
}
