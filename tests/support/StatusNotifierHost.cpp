/*
 * Plays the watcher of the status-notifier protocol on a private bus connection, then acts as host
 * towards the item that registers. It keeps that item's bus name and path, answers property reads
 * while counting them, and calls the item to read its menu, click entries and activate it. Layout
 * replies decode recursively into MenuEntry trees. Each waiting call goes through callAnswering,
 * so this thread's loop keeps serving the exported watcher meanwhile.
 */
#include "StatusNotifierHost.h"
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QTest>
#include <QUuid>

namespace testsupport {

namespace {
const char kMenuInterface[] = "com.canonical.dbusmenu";
const char kItemInterface[] = "org.kde.StatusNotifierItem";

// One node is a structure of id, property map and an array of variants, each wrapping a child
// node; absent properties take a host's defaults, with enabled and visible true.
MenuEntry readEntry(const QDBusArgument& arg)
{
    MenuEntry e;
    QVariantMap props;
    arg.beginStructure();
    arg >> e.id >> props;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        e.children << readEntry(child.variant().value<QDBusArgument>());
    }
    arg.endArray();
    arg.endStructure();
    e.label = props.value("label").toString();
    e.enabled = props.value("enabled", true).toBool();
    e.visible = props.value("visible", true).toBool();
    e.separator = props.value("type").toString() == "separator";
    // toggleState stays -1 unless a toggle type is declared; a declared type without a state reads
    // as 0.
    if (props.contains("toggle-type"))
        e.toggleState = props.value("toggle-state", 0).toInt();
    return e;
}

// A doubled underscore is a literal one and a single one marks the key, so "_Save__As" becomes
// "Save_As"; the pairs are parked on a control character while the single ones are removed.
QString withoutAccessKey(QString label)
{
    label.replace("__", "\x01");
    label.remove('_');
    label.replace('\x01', '_');
    return label;
}
} // namespace

MenuEntry menuFromLayout(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return {};
    return readEntry(reply.arguments()[1].value<QDBusArgument>());
}

const MenuEntry* MenuEntry::find(const QString& text) const
{
    // A child is compared before its own children are searched, so the first match in depth-first
    // order wins; the entry's own label is never compared.
    for (const MenuEntry& c : children) {
        if (withoutAccessKey(c.label) == text)
            return &c;
        if (const MenuEntry* found = c.find(text))
            return found;
    }
    return nullptr;
}

QStringList MenuEntry::labels() const
{
    QStringList out;
    for (const MenuEntry& c : children)
        if (c.visible)
            out << (c.separator ? QString("-") : withoutAccessKey(c.label));
    return out;
}

QDBusMessage callAnswering(const QDBusConnection& connection, const QDBusMessage& message, int timeoutMs)
{
    // Not the toolkit's blocking call with the loop running: under load it can miss its answer
    // and wait for good, past its own time limit. The pending call is looked at instead.
    const QDBusPendingCall pending = connection.asyncCall(message, timeoutMs);
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, timeoutMs))
        return QDBusMessage::createError(QDBusError::NoReply, "no answer within the time limit");
    return pending.reply();
}

StatusNotifierWatcher::StatusNotifierWatcher(const QString& busAddress)
    : fConnectionName("status-notifier-host-" + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , fConnection(QDBusConnection::connectToBus(busAddress, fConnectionName))
{
    if (!fConnection.isConnected())
        return;
    fOk = fConnection.registerObject("/StatusNotifierWatcher", this,
                                     QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties) &&
          fConnection.registerService("org.kde.StatusNotifierWatcher");
}

StatusNotifierWatcher::~StatusNotifierWatcher()
{
    if (fOk) {
        fConnection.unregisterService("org.kde.StatusNotifierWatcher");
        fConnection.unregisterObject("/StatusNotifierWatcher");
    }
    QDBusConnection::disconnectFromBus(fConnectionName);
}

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
{
    // An item names either its bus name (the path is the usual one) or its path on the caller.
    if (service.startsWith('/')) {
        // A path carries no bus name, so the caller's unique name from the message is used
        // instead.
        fService = message.service();
        fPath = service;
    } else {
        fService = service;
        fPath = "/StatusNotifierItem";
    }
    // Registering again appends again, while fService and fPath keep only the latest item.
    fItems << fService + fPath;
    emit StatusNotifierItemRegistered(fService + fPath);
}

void StatusNotifierWatcher::RegisterStatusNotifierHost(const QString&)
{
}

bool StatusNotifierWatcher::hostRegistered() const
{
    ++fQuestions;
    return fHostRegistered;
}

QStringList StatusNotifierWatcher::listedItems() const
{
    ++fQuestions;
    return fListsItems ? fItems : QStringList();
}

bool StatusNotifierWatcher::waitForItem(int timeoutMs)
{
    return QTest::qWaitFor([this] { return !fService.isEmpty(); }, timeoutMs);
}

QDBusMessage StatusNotifierWatcher::call(const QString& path, const QString& interface, const QString& method,
                                         const QVariantList& args)
{
    QDBusMessage m = QDBusMessage::createMethodCall(fService, path, interface, method);
    m.setArguments(args);
    // The program may call the watcher meanwhile: keep answering it.
    return callAnswering(fConnection, m, 10000);
}

QString StatusNotifierWatcher::menuPath()
{
    const QDBusMessage reply = call(fPath, "org.freedesktop.DBus.Properties", "Get", {kItemInterface, "Menu"});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get answers with a variant that holds the object path.
    return reply.arguments()[0].value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
}

MenuEntry StatusNotifierWatcher::menu()
{
    const QString path = menuPath();
    // The AboutToShow answer is not looked at; in the next call, parent 0 and depth -1 ask
    // GetLayout for the whole tree, and the empty list asks for every property.
    call(path, kMenuInterface, "AboutToShow", {0});
    return menuFromLayout(call(path, kMenuInterface, "GetLayout", {0, -1, QStringList()}));
}

bool StatusNotifierWatcher::click(int id)
{
    const QDBusMessage reply = call(menuPath(), kMenuInterface, "Event",
                                    {id, QString("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool StatusNotifierWatcher::activate()
{
    const QDBusMessage reply = call(fPath, kItemInterface, "Activate", {0, 0});
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool StatusNotifierWatcher::sendActivate()
{
    QDBusMessage m = QDBusMessage::createMethodCall(fService, fPath, kItemInterface, "Activate");
    m.setArguments({0, 0});
    // send only queues the message, so true says nothing about the item's answer.
    return fConnection.send(m);
}

bool StatusNotifierWatcher::contextMenu(int x, int y)
{
    const QDBusMessage reply = call(fPath, kItemInterface, "ContextMenu", {x, y});
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace testsupport
