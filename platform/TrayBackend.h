#pragma once
// The notification area behind a small interface: the icon component speaks only to
// this, so its click timing can be driven by a fake and the real area stays one class.
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QMenu;

class TTrayBackend : public QObject {
    Q_OBJECT
public:
    ~TTrayBackend() override = default;

    // Puts the icon into the area; false when there is no area to put it in (the caller says so).
    virtual bool Add(const QIcon& icon, const QString& tip) = 0;
    virtual void ModifyTip(const QString& tip) = 0;
    virtual void ModifyIcon(const QIcon& icon) = 0;
    virtual void Remove() = 0;
    // A notification area is there to show the icon now.
    virtual bool AreaAvailable() const = 0;
    // The host shows the menu the icon exports and has no double click, only activations
    // (a StatusNotifierItem host). An X11 tray host leaves the menu and the clicks to the icon.
    virtual bool HostShowsMenu() const = 0;
    // Exports the menu to a host that shows menus itself; elsewhere nothing.
    virtual void ExportMenu(QMenu* menu) = 0;
    // Pops the icon's menu up after a right press: where a host that leaves the drawing to the
    // icon asked for it, else at the pointer.
    virtual void PopupMenu(QMenu* menu) = 0;
    // Delivers every press that has reached the program but is still queued (the GUI thread was
    // busy); timers wait. Here: whatever is queued for the GUI thread, until nothing is.
    virtual void FlushPresses();

signals:
    // The mouse on the icon: left button down, a left double click, right button down.
    void LeftDown();
    void DoubleClick();
    void RightDown();
    // HostShowsMenu changed: a host that shows menus came, or went and an X tray took its place.
    void MenuHostChanged();
    // AreaAvailable may say otherwise now: a host or an X tray started after the program, or a
    // host went.
    void AreaChanged();
};

// The real notification area of the desktop: the program's own StatusNotifierItem, shown by
// whichever host a watcher on the session bus has, at start or later; while there is none, a
// tray host on the X server.
class TSystemTrayBackend : public TTrayBackend {
    Q_OBJECT
public:
    TSystemTrayBackend();
    ~TSystemTrayBackend() override;

    bool Add(const QIcon& icon, const QString& tip) override;
    void ModifyTip(const QString& tip) override;
    void ModifyIcon(const QIcon& icon) override;
    void Remove() override;
    bool AreaAvailable() const override;
    bool HostShowsMenu() const override;
    void ExportMenu(QMenu* menu) override;
    void PopupMenu(QMenu* menu) override;
    // A host's activation also passes the session bus's own thread once more on its way.
    void FlushPresses() override;

    // Where an X tray placed the icon, in screen coordinates (empty while not embedded).
    QRect Geometry() const;

private:
    // The X tray's icon is up exactly while the icon is shown and no host shows the item.
    void UpdateXIcon();

    class TStatusNotifierItem* fItem = nullptr;
    std::unique_ptr<class TXTrayArrival> fXTrayArrival;
    class QSystemTrayIcon* fXIcon = nullptr;
    bool fVisible = false;
    QIcon fIconImage;
    QString fTip;
    // The point a host passed with its request for the menu, in screen coordinates, until the
    // menu is shown.
    std::optional<QPoint> fMenuAt;
};

using TrayBackendFactory = std::function<std::unique_ptr<TTrayBackend>()>;

// The backend for a new icon: the real one unless a test installed its own factory.
std::unique_ptr<TTrayBackend> CreateTrayBackend();
// Replaces the factory (an empty one restores the real backend); returns the previous one.
TrayBackendFactory SetTrayBackendFactory(TrayBackendFactory factory);
