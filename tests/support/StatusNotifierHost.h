#pragma once
// A small stand-in for a StatusNotifierItem host on a private session bus: the watcher that the
// toolkit looks for before it makes an icon an item, and the calls a host makes on the item
// (its exported menu, clicks on menu entries, activations).
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace testsupport {

// One entry of an exported menu, as a host reads it.
struct MenuEntry {
    int id = 0;
    QString label; // with the host's "_" before the access key
    bool enabled = true;
    bool visible = true;
    bool separator = false;
    int toggleState = -1; // -1: no check mark at all; 0 unchecked; 1 checked
    QList<MenuEntry> children;

    // The entry whose label, without its access key mark, is Text (depth first).
    const MenuEntry* find(const QString& text) const;
    // The visible children's labels, access key marks removed, separators as "-".
    QStringList labels() const;
};

// The menu of a GetLayout reply, or an empty entry for any other answer.
MenuEntry menuFromLayout(const QDBusMessage& reply);

// Message sent on Connection and its answer, this thread's loop running meanwhile (so that an
// object exported here answers); an error once TimeoutMs have passed without one.
QDBusMessage callAnswering(const QDBusConnection& connection, const QDBusMessage& message, int timeoutMs);

class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ listedItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit StatusNotifierWatcher(const QString& busAddress);
    ~StatusNotifierWatcher() override;
    // It owns the watcher's name on the bus.
    bool ok() const { return fOk; }

    QStringList items() const { return fItems; }
    int protocolVersion() const { return 0; }
    // What it answers a program that asks: whether a host is registered, and the items it lists
    // (none where its host does not list them), counting the questions.
    bool hostRegistered() const;
    QStringList listedItems() const;
    void setHostRegistered(bool registered) { fHostRegistered = registered; }
    void setListsItems(bool lists) { fListsItems = lists; }
    int questions() const { return fQuestions; }

    // Waits for an item to register; false when none did in time.
    bool waitForItem(int timeoutMs);
    // The registered item's "Menu" property (a D-Bus object path; empty when unreadable).
    QString menuPath();
    // The menu as a host shows it: AboutToShow, then the whole layout.
    MenuEntry menu();
    // A click on the menu entry with that id.
    bool click(int id);
    // A primary activation of the item (a host's left click).
    bool activate();
    // The same without waiting for the item's answer, as a host sends it to a busy program.
    bool sendActivate();
    // A host that draws no menu asks the item for its own, to open at (x, y) on the screen.
    bool contextMenu(int x, int y);

public slots:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message);
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString& service);

signals:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString& item);
    Q_SCRIPTABLE void StatusNotifierItemUnregistered(const QString& item);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

private:
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& args);

    QString fConnectionName;
    QDBusConnection fConnection;
    bool fOk = false;
    QStringList fItems;
    bool fHostRegistered = true;
    bool fListsItems = true;
    mutable int fQuestions = 0;
    QString fService;
    QString fPath;
};

} // namespace testsupport
