#include "TrayBackend.h"
#include <QDBusInterface>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <cstdio>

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
} // namespace

TSystemTrayBackend::TSystemTrayBackend()
    : fHostShowsMenu(statusNotifierHost())
    , fIcon(new QSystemTrayIcon(this))
{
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
    // Shown even without a host: the icon is embedded as soon as one starts.
    fIcon->show();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return true;
    std::fprintf(stderr, "Quorvantile: no notification area was found on this desktop; "
                         "the icon will appear when one starts.\n");
    std::fflush(stderr);
    return false;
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
