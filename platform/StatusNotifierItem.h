#pragma once
// The program's own StatusNotifierItem on the session bus: registered with every watcher that
// appears, at start or later, so that a panel started after the program, or started again,
// shows the icon; its menu is exported as a dbusmenu.
#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QIcon>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QString>

class QMenu;
class QDBusServiceWatcher;
class TDBusMenu;

// One picture of the icon as the interface carries it: (iiay), ARGB in network byte order.
struct TSniPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using TSniPixmaps = QList<TSniPixmap>;
// (sa(iiay)ss): icon name, pictures, title, description.
struct TSniToolTip {
    QString iconName;
    TSniPixmaps pixmaps;
    QString title;
    QString description;
};
Q_DECLARE_METATYPE(TSniPixmap)
Q_DECLARE_METATYPE(TSniToolTip)

// The icon's pictures at the sizes hosts draw.
TSniPixmaps SniPixmaps(const QIcon& icon);

class TStatusNotifierItem : public QObject {
    Q_OBJECT
public:
    // On Bus; inert where it is not connected. Whether a host is there is asked at once.
    explicit TStatusNotifierItem(const QDBusConnection& bus, QObject* parent = nullptr);
    ~TStatusNotifierItem() override;

    void SetIcon(const QIcon& icon);
    void SetTip(const QString& tip);
    void SetMenu(QMenu* menu);
    // Takes the item's name on the bus and registers with the watcher (now and whenever one
    // appears); Hide gives the name up, and watchers forget the item.
    void Show();
    void Hide();
    // A watcher is on the bus and says a host shows its items.
    bool HostPresent() const { return fHost; }

    // For the interface.
    const TSniPixmaps& Pixmaps() const { return fPixmaps; }
    const QString& Tip() const { return fTip; }
    QString MenuPath() const;

signals:
    void HostPresenceChanged();
    // The host's primary activation; its request for the menu at a point on the screen. Both
    // arrive after the host's call has returned.
    void Activated();
    void MenuRequested(QPoint at);
    // For the interface.
    void IconChanged();
    void TipChanged();

private slots:
    void HostRegistered();
    void HostUnregistered();

private:
    void WatcherOwnerChanged(const QString& owner);
    void RegisterWithWatcher();
    // Asks the watcher whether a host is there; the answer arrives later. Where the item must be
    // among the watcher's items too, a host that does not list it leaves things as they are.
    void AskForHost(bool itemListed = false);
    // Among the watcher's items (as it lists them: a bus name, with the path or without).
    bool Listed(const QStringList& items) const;
    void SetHost(bool present);

    QDBusConnection fBus;
    QString fService;
    bool fExported = false;
    bool fShown = false;
    bool fHost = false;
    // Someone owns the watcher's name.
    bool fWatcherOwned = false;
    // Only the latest question's answer counts.
    quint64 fAsked = 0;
    QString fTip;
    TSniPixmaps fPixmaps;
    TDBusMenu* fMenu = nullptr;
    QDBusServiceWatcher* fWatcher = nullptr;
};
