#pragma once
// A popup menu exported on a bus as com.canonical.dbusmenu: the menu a StatusNotifierItem host
// reads, shows itself and sends the user's choice back from.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QAction;
class QMenu;

// One entry with its properties and its children, as GetLayout hands them out: (ia{sv}av).
struct TDBusMenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<TDBusMenuLayout> children;
};
// An entry's properties alone: (ia{sv}).
struct TDBusMenuItem {
    int id = 0;
    QVariantMap properties;
};
// One of the events EventGroup carries: (isvu).
struct TDBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
Q_DECLARE_METATYPE(TDBusMenuLayout)
Q_DECLARE_METATYPE(TDBusMenuItem)
Q_DECLARE_METATYPE(TDBusMenuEvent)

class TDBusMenu : public QObject {
    Q_OBJECT
public:
    // Exports the (first empty) menu at Path on Bus while it lives.
    TDBusMenu(const QDBusConnection& bus, const QString& path, QObject* parent = nullptr);
    ~TDBusMenu() override;

    // The path is taken on the bus.
    bool Exported() const { return fExported; }
    QString Path() const { return fPath; }
    // The menu to export; null exports an empty one.
    void SetMenu(QMenu* menu);

    // What the interface answers; ids the host names that no longer exist are errors (false).
    uint Revision() const { return fRevision; }
    bool Layout(int parentId, int depth, const QStringList& names, TDBusMenuLayout& out);
    QList<TDBusMenuItem> GroupProperties(const QList<int>& ids, const QStringList& names);
    // One property of one entry: its own value, else the interface's default for a property it
    // defines; a name it does not define is no property at all.
    enum class Lookup { Found, UnknownId, UnknownProperty };
    Lookup Property(int id, const QString& name, QVariant& out);
    // The host is about to show the entry's submenu (0: the menu): it is announced, so that its
    // owner rebuilds it; Changed says whether the layout changed meanwhile. False for an unknown id.
    bool AboutToShow(int id, bool& changed);
    // "clicked" triggers the entry once the host's call has returned; "closed" announces that
    // the (sub)menu hid. False for an unknown id.
    bool Event(int id, const QString& eventId);

signals:
    // The entries changed: the host reads the layout again.
    void LayoutUpdated(uint revision, int parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int IdOf(QAction* action);
    QAction* ActionOf(int id) const;
    // The menu an id opens (0: the menu itself), or null.
    QMenu* MenuOf(int id) const;
    TDBusMenuLayout Entry(int id, QAction* action, int depth, const QStringList& names);
    QVariantMap Properties(QAction* action, const QStringList& names) const;
    void Watch(QMenu* menu);
    void Changed();

    QDBusConnection fBus;
    QString fPath;
    bool fExported = false;
    QPointer<QMenu> fMenu;
    uint fRevision = 1;
    bool fUpdatePending = false;
    int fNextId = 1;
    QHash<QAction*, int> fIds;
    QHash<int, QPointer<QAction>> fActions;
    QList<QPointer<QMenu>> fWatched;
};

// The host's way of writing an access key: "&" becomes "_", a literal "_" is doubled.
QString DBusMenuLabel(const QString& text);
