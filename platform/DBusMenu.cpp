/*
 * Exports a QMenu on D-Bus under the dbusmenu interface. The adaptor receives each host call,
 * forwards it to TDBusMenu, and answers by hand with either a result or a named error. TDBusMenu
 * walks the live QMenu tree to build layouts and property maps, and gives each action an integer
 * id the first time it is seen. Id 0 always stands for the root menu. Every menu walked gets an
 * event filter, so any change to its actions raises the revision and schedules one LayoutUpdated,
 * which the adaptor re-emits on the bus.
 */
#include "DBusMenu.h"
#include <QAction>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>
#include <mutex>

// Writes the (ia{sv}av) form. Each child is wrapped in a variant, so the recursion goes through
// the QDBusVariant marshaller, which calls back into this operator for the registered child type.
QDBusArgument& operator<<(QDBusArgument& arg, const TDBusMenuLayout& item)
{
    arg.beginStructure();
    arg << item.id << item.properties;
    // Passing the element type lets an entry with no children still produce a typed empty av.
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    for (const TDBusMenuLayout& child : item.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, TDBusMenuLayout& item)
{
    // Resets the target first, so children left from an earlier use of the same object don't
    // accumulate through <<.
    item = {};
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        TDBusMenuLayout entry;
        // Each child arrives as a variant holding a QDBusArgument that is still marshalled, so it
        // is read recursively into a fresh entry.
        child.variant().value<QDBusArgument>() >> entry;
        item.children << entry;
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const TDBusMenuItem& item)
{
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, TDBusMenuItem& item)
{
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const TDBusMenuEvent& event)
{
    arg.beginStructure();
    // The field order must match (isvu): entry id, event name, payload, timestamp.
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, TDBusMenuEvent& event)
{
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

namespace {
void registerTypes()
{
    // call_once registers the types once per process, even if several TDBusMenu objects are
    // created from different threads.
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<TDBusMenuLayout>();
        qDBusRegisterMetaType<TDBusMenuItem>();
        qDBusRegisterMetaType<QList<TDBusMenuItem>>();
        qDBusRegisterMetaType<TDBusMenuEvent>();
        qDBusRegisterMetaType<QList<TDBusMenuEvent>>();
        // The type of "shortcut".
        qDBusRegisterMetaType<QList<QStringList>>();
    });
}

// Error names placed into error replies by the adaptor's unknown() and by GetProperty.
const char kUnknownId[] = "com.canonical.dbusmenu.Error.UnknownId";
const char kUnknownProperty[] = "com.canonical.dbusmenu.Error.UnknownProperty";

// What the interface says an entry that does not carry a property has; an entry carries only
// what differs from these.
QVariant propertyDefault(const QString& name)
{
    // Built on first use. value() returns an invalid QVariant for a name not listed here, which
    // Property reports as UnknownProperty.
    static const QVariantMap defaults{
        {"type", QString("standard")},
        {"label", QString("")},
        {"enabled", true},
        {"visible", true},
        {"icon-name", QString("")},
        {"icon-data", QByteArray()},
        {"shortcut", QVariant::fromValue(QList<QStringList>())},
        {"toggle-type", QString("")},
        {"toggle-state", -1},
        {"children-display", QString("")},
    };
    return defaults.value(name);
}

QByteArray pngOf(const QIcon& icon)
{
    // Renders the icon at 16×16 into an in-memory PNG for the icon-data property; the QBuffer
    // writes straight into png.
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    icon.pixmap(16, 16).toImage().save(&out, "PNG");
    return png;
}
} // namespace

// The interface itself. Every answer is sent by hand, so that an unknown id gets the error the
// hosts expect instead of an empty entry.
class TDBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ Version)
    Q_PROPERTY(QString TextDirection READ TextDirection)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(QStringList IconThemePath READ IconThemePath)
public:
    // Parenting the adaptor to the menu object ties their lifetimes together and lets
    // registerObject with ExportAdaptors find it. The connection forwards each LayoutUpdated onto
    // the bus as this interface's signal.
    TDBusMenuAdaptor(TDBusMenu* menu, const QDBusConnection& bus) : QDBusAbstractAdaptor(menu), fMenu(menu), fBus(bus)
    {
        connect(menu, &TDBusMenu::LayoutUpdated, this, &TDBusMenuAdaptor::LayoutUpdated);
    }
    uint Version() const { return 3; }
    // Read at the moment the host queries the property, so it follows the application's current
    // layout direction.
    QString TextDirection() const { return QGuiApplication::isRightToLeft() ? "rtl" : "ltr"; }
    QString Status() const { return "normal"; }
    QStringList IconThemePath() const { return {}; }

public slots:
    // Taking the QDBusMessage as the last argument leaves the reply to the slot, and reply() or
    // error() sends exactly one answer. GetLayout answers with (revision, layout rooted at
    // parentId).
    void GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, const QDBusMessage& message)
    {
        TDBusMenuLayout layout;
        if (!fMenu->Layout(parentId, recursionDepth, propertyNames, layout))
            return unknown(message, parentId);
        reply(message, {fMenu->Revision(), QVariant::fromValue(layout)});
    }
    void GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames, const QDBusMessage& message)
    {
        // Never fails: ids that don't resolve are simply left out of the list.
        reply(message, {QVariant::fromValue(fMenu->GroupProperties(ids, propertyNames))});
    }
    void GetProperty(int id, const QString& name, const QDBusMessage& message)
    {
        QVariant value;
        switch (fMenu->Property(id, name, value)) {
        case TDBusMenu::Lookup::UnknownId:
            return unknown(message, id);
        case TDBusMenu::Lookup::UnknownProperty:
            return error(message, kUnknownProperty, QString("A menu entry has no property \"%1\"").arg(name));
        case TDBusMenu::Lookup::Found:
            break;
        }
        // Wrapping the value in QDBusVariant sends it with signature v, as the interface requires.
        reply(message, {QVariant::fromValue(QDBusVariant(value))});
    }
    // The payload and timestamp are ignored; only the id and event name reach TDBusMenu::Event.
    void Event(int id, const QString& eventId, const QDBusVariant&, uint, const QDBusMessage& message)
    {
        if (!fMenu->Event(id, eventId))
            return unknown(message, id);
        reply(message, {});
    }
    void EventGroup(const QList<TDBusMenuEvent>& events, const QDBusMessage& message)
    {
        QList<int> errors;
        for (const TDBusMenuEvent& e : events)
            if (!fMenu->Event(e.id, e.eventId))
                errors << e.id;
        // The call fails only when every event in a non-empty group names an unknown id, and the
        // error reports the first of them; for example, ids 5 and 9 both unknown give an error for
        // 5. Otherwise the failing ids are returned, and an empty group gets an empty list.
        if (!events.isEmpty() && errors.size() == events.size())
            return unknown(message, errors.first());
        reply(message, {QVariant::fromValue(errors)});
    }
    void AboutToShow(int id, const QDBusMessage& message)
    {
        bool changed = false;
        if (!fMenu->AboutToShow(id, changed))
            return unknown(message, id);
        reply(message, {changed});
    }
    void AboutToShowGroup(const QList<int>& ids, const QDBusMessage& message)
    {
        // Unlike EventGroup, unknown ids never fail the whole call; they are returned in the
        // second list, beside the ids whose layout changed.
        QList<int> updates, errors;
        for (const int id : ids) {
            bool changed = false;
            if (!fMenu->AboutToShow(id, changed))
                errors << id;
            else if (changed)
                updates << id;
        }
        reply(message, {QVariant::fromValue(updates), QVariant::fromValue(errors)});
    }

signals:
    void LayoutUpdated(uint revision, int parent);

private:
    void reply(const QDBusMessage& message, const QVariantList& args)
    {
        // Marks the message as answered by hand, so Qt sends no empty reply of its own after the
        // slot returns.
        message.setDelayedReply(true);
        fBus.send(message.createReply(args));
    }
    void unknown(const QDBusMessage& message, int id)
    {
        error(message, kUnknownId, QString("No menu entry has the id %1").arg(id));
    }
    void error(const QDBusMessage& message, const char* name, const QString& text)
    {
        message.setDelayedReply(true);
        fBus.send(message.createErrorReply(name, text));
    }

    TDBusMenu* fMenu;
    QDBusConnection fBus;
};

// Example: "&File_Save && Exit" becomes "_File__Save & Exit". The first & marks the key, the
// underscore is doubled, and "&&" collapses to one ampersand with i skipping the second.
QString DBusMenuLabel(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == '_') {
            out += "__";
        } else if (c == '&') {
            // "&&" is a literal ampersand; a lone one marks the access key.
            if (i + 1 < text.size() && text.at(i + 1) == '&')
                out += '&', ++i;
            else
                out += '_';
        } else {
            out += c;
        }
    }
    return out;
}

TDBusMenu::TDBusMenu(const QDBusConnection& bus, const QString& path, QObject* parent)
    : QObject(parent)
    , fBus(bus)
    , fPath(path)
{
    // Registration comes before registerObject, which needs the custom types to export the slots
    // that take them.
    registerTypes();
    new TDBusMenuAdaptor(this, fBus);
    // Fails when the bus is down or the path is already taken. fExported then stays false, so the
    // destructor doesn't unregister a path it never held.
    fExported = fBus.isConnected() && fBus.registerObject(fPath, this, QDBusConnection::ExportAdaptors);
}

TDBusMenu::~TDBusMenu()
{
    if (fExported)
        fBus.unregisterObject(fPath);
}

void TDBusMenu::SetMenu(QMenu* menu)
{
    // Removes the filter from every menu watched so far, so the old menu's changes no longer raise
    // the revision. Submenus of the new menu are watched only once Entry walks them.
    for (const QPointer<QMenu>& m : std::as_const(fWatched))
        if (m)
            m->removeEventFilter(this);
    fWatched.clear();
    fMenu = menu;
    if (menu)
        Watch(menu);
    // The new menu is announced as a whole new layout.
    Changed();
}

void TDBusMenu::Watch(QMenu* menu)
{
    // One filter per menu. QPointer entries turn null when their menu is destroyed.
    if (fWatched.contains(menu))
        return;
    fWatched << menu;
    menu->installEventFilter(this);
}

bool TDBusMenu::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
    case QEvent::ActionChanged:
        // Any change to a watched menu's actions invalidates the layout. The event is passed on,
        // not consumed.
        Changed();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void TDBusMenu::Changed()
{
    // The revision rises on every change, even while a signal is already scheduled, so the signal
    // carries the latest number.
    ++fRevision;
    // A rebuild changes many entries: the host hears of it once.
    if (fUpdatePending)
        return;
    fUpdatePending = true;
    // The zero-delay timer fires once control returns to the event loop. Ten actions added in a
    // row therefore yield one LayoutUpdated, with parent 0 for the whole tree.
    QTimer::singleShot(0, this, [this] {
        fUpdatePending = false;
        emit LayoutUpdated(fRevision, 0);
    });
}

int TDBusMenu::IdOf(QAction* action)
{
    // An address may come back for a new entry after the old one was destroyed.
    const auto found = fIds.constFind(action);
    // A hit counts only if the id still maps to this very action. Otherwise a new id is taken, and
    // ids never repeat because fNextId only grows.
    if (found != fIds.constEnd() && fActions.value(*found) == action)
        return *found;
    const int id = fNextId++;
    fIds.insert(action, id);
    fActions.insert(id, action);
    // The lambda captures the action and id by value, so it can erase both mappings while the
    // action is being destroyed.
    connect(action, &QObject::destroyed, this, [this, action, id] {
        fIds.remove(action);
        fActions.remove(id);
    });
    return id;
}

QAction* TDBusMenu::ActionOf(int id) const
{
    return fActions.value(id);
}

QMenu* TDBusMenu::MenuOf(int id) const
{
    // Id 0 is the root menu. Any other id yields its action's submenu, or null for a plain entry
    // or an unknown id.
    if (id == 0)
        return fMenu;
    QAction* action = ActionOf(id);
    return action ? QMenu::menuInAction(action) : nullptr;
}

QVariantMap TDBusMenu::Properties(QAction* action, const QStringList& names) const
{
    QVariantMap p;
    // A null action stands for the root, which reports only that it has children.
    if (!action) {
        p["children-display"] = "submenu";
    } else if (action->isSeparator()) {
        p["type"] = "separator";
    } else {
        p["label"] = DBusMenuLabel(action->text());
        if (!action->isEnabled())
            p["enabled"] = false;
        if (action->isCheckable()) {
            const QActionGroup* group = action->actionGroup();
            // A checkable action in an exclusive group shows as a radio item, any other as a check
            // mark; its state is 1 or 0.
            p["toggle-type"] = group && group->isExclusive() ? "radio" : "checkmark";
            p["toggle-state"] = action->isChecked() ? 1 : 0;
        }
        if (QMenu::menuInAction(action))
            p["children-display"] = "submenu";
        if (!action->icon().isNull() && action->isIconVisibleInMenu())
            p["icon-data"] = pngOf(action->icon());
    }
    if (action && !action->isVisible())
        p["visible"] = false;
    // An empty name list asks for everything. Otherwise only requested names that are set come
    // back, so a property at its default is left out.
    if (names.isEmpty())
        return p;
    QVariantMap asked;
    for (const QString& name : names)
        if (p.contains(name))
            asked.insert(name, p.value(name));
    return asked;
}

TDBusMenuLayout TDBusMenu::Entry(int id, QAction* action, int depth, const QStringList& names)
{
    TDBusMenuLayout entry;
    entry.id = id;
    entry.properties = Properties(action, names);
    QMenu* sub = action ? QMenu::menuInAction(action) : fMenu.data();
    // Depth 0 gives the entry alone; a negative depth is passed down unchanged, meaning no limit.
    // With depth 1 from the root, the top-level entries come back without their children.
    if (!sub || depth == 0)
        return entry;
    // Walking a submenu starts watching it, so later changes inside it announce a new layout.
    Watch(sub);
    for (QAction* child : sub->actions())
        entry.children << Entry(IdOf(child), child, depth < 0 ? depth : depth - 1, names);
    return entry;
}

bool TDBusMenu::Layout(int parentId, int depth, const QStringList& names, TDBusMenuLayout& out)
{
    QAction* action = nullptr;
    // A nonzero id must still resolve to a live action. Id 0 always succeeds, with a null action
    // for the root.
    if (parentId != 0 && !(action = ActionOf(parentId)))
        return false;
    out = Entry(parentId, action, depth, names);
    return true;
}

QList<TDBusMenuItem> TDBusMenu::GroupProperties(const QList<int>& ids, const QStringList& names)
{
    QList<TDBusMenuItem> out;
    // No ids: every entry the host has seen.
    const QList<int> wanted = ids.isEmpty() ? fActions.keys() : ids;
    for (const int id : wanted) {
        QAction* action = ActionOf(id);
        if (id == 0 || action)
            out << TDBusMenuItem{id, Properties(action, names)};
    }
    return out;
}

TDBusMenu::Lookup TDBusMenu::Property(int id, const QString& name, QVariant& out)
{
    QAction* action = ActionOf(id);
    if (id != 0 && !action)
        return Lookup::UnknownId;
    // Unfiltered properties hold only non-default values, and the fallback supplies the interface
    // default. For example, "enabled" on an enabled action yields true from the defaults, while a
    // name known to neither gives an invalid QVariant.
    out = Properties(action, {}).value(name, propertyDefault(name));
    return out.isValid() ? Lookup::Found : Lookup::UnknownProperty;
}

bool TDBusMenu::AboutToShow(int id, bool& changed)
{
    QMenu* menu = MenuOf(id);
    if (id != 0 && !ActionOf(id))
        return false;
    const uint before = fRevision;
    // The owner may rebuild the menu synchronously in aboutToShow. Action changes in a watched
    // menu then raise fRevision through the event filter, which the before-and-after comparison
    // detects. A plain entry with no submenu still succeeds, with changed false.
    if (menu)
        emit menu->aboutToShow();
    changed = fRevision != before;
    return true;
}

bool TDBusMenu::Event(int id, const QString& eventId)
{
    QAction* action = ActionOf(id);
    if (id != 0 && !action)
        return false;
    if (eventId == QLatin1String("clicked") && action) {
        // After the host's call has returned: the entry may open a window with a loop of its own.
        QMetaObject::invokeMethod(action, [action] { action->trigger(); }, Qt::QueuedConnection);
    } else if (eventId == QLatin1String("closed")) {
        // "closed" on the root or an entry with a submenu emits aboutToHide. Event names other
        // than these two are accepted and ignored.
        if (QMenu* menu = MenuOf(id))
            emit menu->aboutToHide();
    }
    return true;
}

#include "DBusMenu.moc"
