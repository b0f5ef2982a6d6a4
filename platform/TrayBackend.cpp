#include "TrayBackend.h"
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

// Exported by QtDBus, though its headers do not declare it: Hook sees every method call that
// reaches the process before the called object does.
void qDBusAddSpyHook(void (*hook)(const QDBusMessage&));

namespace {
// The toolkit makes its icons StatusNotifierItems on the X11 and Wayland platforms when, as the
// first icon is made, a watcher on the session bus says a host is registered; it keeps that
// choice for the process. The same question, asked once just before the first icon is made.
bool statusNotifierHost()
{
    static const bool host = [] {
        const QString platform = QGuiApplication::platformName();
        if (platform != "xcb" && !platform.startsWith("wayland"))
            return false;
        QDBusInterface watcher("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher");
        return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
    }();
    return host;
}

// A host that draws no menu asks the item for its own with ContextMenu (x, y), the point in screen
// coordinates where the menu belongs; the toolkit's item reports only that a menu is wanted.
std::mutex gHostRequestLock;
std::optional<QPoint> gHostRequest;

void NoteContextMenuCall(const QDBusMessage& call)
{
    if (call.interface() != QLatin1String("org.kde.StatusNotifierItem") ||
        call.member() != QLatin1String("ContextMenu") || call.signature() != QLatin1String("ii"))
        return;
    const std::lock_guard<std::mutex> lock(gHostRequestLock);
    gHostRequest = QPoint(call.arguments().at(0).toInt(), call.arguments().at(1).toInt());
}

// The point of the host's last ContextMenu call not taken yet.
std::optional<QPoint> TakeHostRequest()
{
    const std::lock_guard<std::mutex> lock(gHostRequestLock);
    return std::exchange(gHostRequest, std::nullopt);
}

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

void TTrayBackend::FlushPresses()
{
    deliverQueued();
}

TSystemTrayBackend::TSystemTrayBackend()
    : fHostShowsMenu(statusNotifierHost())
    , fIcon(new QSystemTrayIcon(this))
{
    if (fHostShowsMenu) {
        static std::once_flag spying;
        std::call_once(spying, [] { qDBusAddSpyHook(NoteContextMenuCall); });
    }
    // Each press (or a host's activation) is reported at once; the click timing is the
    // component's business. Queued: a host's call returns before a double click opens a window.
    connect(fIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            emit LeftDown();
            break;
        case QSystemTrayIcon::DoubleClick:
            emit DoubleClick();
            break;
        case QSystemTrayIcon::Context:
            // The spy saw the host's call before the item reported it.
            fMenuAt = TakeHostRequest();
            emit RightDown();
            break;
        default:
            break;
        }
    }, Qt::QueuedConnection);
}

TSystemTrayBackend::~TSystemTrayBackend()
{
    fIcon->hide();
}

bool TSystemTrayBackend::Add(const QIcon& icon, const QString& tip)
{
    fIcon->setIcon(icon);
    fIcon->setToolTip(tip);
    // Shown even without a host: the icon is embedded as soon as one starts. Where there is none,
    // the program says so with what the user can do instead.
    fIcon->show();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TSystemTrayBackend::ModifyTip(const QString& tip)
{
    fIcon->setToolTip(tip);
}

void TSystemTrayBackend::ModifyIcon(const QIcon& icon)
{
    fIcon->setIcon(icon);
}

void TSystemTrayBackend::Remove()
{
    fIcon->hide();
}

bool TSystemTrayBackend::AreaAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TSystemTrayBackend::ExportMenu(QMenu* menu)
{
    // An X11 tray host leaves the menu to the icon: handed over there, the toolkit would pop
    // it on a right press by itself, before the icon could decide whether to.
    if (fHostShowsMenu)
        fIcon->setContextMenu(menu);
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
    if (!fHostShowsMenu)
        return;
    // The spy above hands a host's call back to the bus's thread, which then hands it to the icon
    // in this thread: a note sent round that thread now comes back behind every such call.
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
    return fIcon->geometry();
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
