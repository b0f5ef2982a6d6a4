/*
 * Finds and works other programs' on-screen widgets over the AT-SPI accessibility bus. The
 * constructor asks the session bus for the accessibility bus address, connects to it under a
 * per-object name, and registers for "showing" state changes so a PopupWatch can collect popups
 * that no application lists. showing walks the registry's applications depth first, then those
 * popups, describing each showing node and passing it to a predicate; find and names filter
 * through it, while extents and doAction work on one node. Every call blocks with a timeout, and a
 * failed reply gives an empty result rather than an error.
 */
#include "Accessibility.h"
#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariant>
#include <algorithm>

namespace testsupport {

namespace {
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
// A program that hangs stalls a search by at most this much per call, not forever.
constexpr int kCallTimeoutMs = 3000;
// The state bit a node has while it is on screen (its window mapped, its menu open).
constexpr int kStateShowing = 25;

// Sends one blocking call to the node's service and path. An error or timeout comes back as a
// non-reply message, which is why every caller checks the reply type.
QDBusMessage call(QDBusConnection& bus, const AccessibleNode& node, const char* interface, const QString& method,
                  const QVariantList& args = {})
{
    QDBusMessage m = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
    m.setArguments(args);
    return bus.call(m, QDBus::Block, kCallTimeoutMs);
}

// GetChildren answers with an array of (service, object path) structures, one per child. A failed
// call gives an empty list, so a node that cannot be asked is treated as a leaf.
std::vector<AccessibleNode> children(QDBusConnection& bus, const AccessibleNode& node)
{
    std::vector<AccessibleNode> out;
    const QDBusMessage reply = call(bus, node, kAccessible, "GetChildren");
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return out;
    const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        AccessibleNode child;
        QDBusObjectPath path;
        arg.beginStructure();
        arg >> child.service >> path;
        arg.endStructure();
        child.path = path.path();
        out.push_back(child);
    }
    arg.endArray();
    return out;
}

// The state set arrives as a list of 32-bit words. A first word of 0x02000000 has bit 25 set, so
// the node counts as showing. A node that gives no reply counts as hidden, which prunes its
// subtree in walk.
bool isShowing(QDBusConnection& bus, const AccessibleNode& node)
{
    const QDBusMessage reply = call(bus, node, kAccessible, "GetState");
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
    QList<uint> words;
    arg >> words;
    return !words.isEmpty() && (words[0] & (1u << kStateShowing));
}

// Properties.Get wraps the name in a variant, so it is unwrapped before the string is read. Either
// field stays empty when its call fails.
void describe(QDBusConnection& bus, AccessibleNode& node)
{
    const QDBusMessage name = call(bus, node, "org.freedesktop.DBus.Properties", "Get", {kAccessible, "Name"});
    if (name.type() == QDBusMessage::ReplyMessage && !name.arguments().isEmpty())
        node.name = name.arguments().first().value<QDBusVariant>().variant().toString();
    const QDBusMessage role = call(bus, node, kAccessible, "GetRoleName");
    if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty())
        node.role = role.arguments().first().toString();
}
} // namespace

// Qt lists no popup menu under its application, only its windows: such a menu is found by the
// event its program sends when it shows, which programs send once a listener registered for it.
class AccessibilityBus::PopupWatch : public QObject {
    Q_OBJECT
public:
    std::vector<AccessibleNode> popups;
public slots:
    // Keeps each sender of a StateChanged event whose arguments are "showing" and 1, once per
    // service and path. A popup that hides later stays in the list, so showing checks it again
    // before using it.
    void stateChanged(const QDBusMessage& m)
    {
        const QVariantList args = m.arguments();
        if (args.size() < 2 || args[0].toString() != "showing" || args[1].toInt() != 1)
            return;
        for (const AccessibleNode& known : popups)
            if (known.service == m.service() && known.path == m.path())
                return;
        popups.push_back({m.service(), m.path(), {}, {}});
    }
};

AccessibilityBus::AccessibilityBus(const QString& sessionBusAddress)
    : fName(QString("quorv-a11y-%1").arg(reinterpret_cast<quintptr>(this))), fBus(QDBusConnection(fName))
{
    // This session connection exists only to ask for the address and is dropped at once. Its
    // longer timeout leaves time for the bus to be started on demand.
    QDBusConnection session = QDBusConnection::connectToBus(sessionBusAddress, fName + "-session");
    QDBusMessage ask = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    const QDBusMessage reply = session.call(ask, QDBus::Block, 10000);
    QDBusConnection::disconnectFromBus(fName + "-session");
    // On failure fBus stays unconnected and fPopups stays null. showing returns before it touches
    // fPopups.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return;
    fBus = QDBusConnection::connectToBus(reply.arguments().first().toString(), fName);
    fPopups = std::make_unique<PopupWatch>();
    // Listens to StateChanged from any sender and path. It is connected before the registration,
    // so no event sent after registering is lost.
    fBus.connect({}, {}, "org.a11y.atspi.Event.Object", "StateChanged", fPopups.get(),
                 SLOT(stateChanged(QDBusMessage)));
    QDBusMessage listen = QDBusMessage::createMethodCall(
        "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry", "RegisterEvent");
    // The arguments are the event name, an empty property list and an empty string.
    listen << QString("object:state-changed:showing") << QStringList() << QString();
    fBus.call(listen, QDBus::Block, kCallTimeoutMs);
}

AccessibilityBus::~AccessibilityBus()
{
    QDBusConnection::disconnectFromBus(fName);
}

bool AccessibilityBus::connected() const
{
    return fBus.isConnected();
}

// budget is shared by reference across the whole search. It drops by one per node entered, so 5000
// caps the total number of nodes visited, not the number per branch.
void AccessibilityBus::walk(const AccessibleNode& node, int depth,
                            const std::function<bool(const AccessibleNode&)>& match, std::vector<AccessibleNode>& found,
                            int& budget)
{
    // A file view can hold many rows: the walk is bounded so a search never takes minutes.
    if (depth > 40 || --budget < 0)
        return;
    for (AccessibleNode child : children(fBus, node)) {
        // The null path stands for an absent child. A child that is not showing is skipped
        // together with everything under it.
        if (child.path == "/org/a11y/atspi/null" || !isShowing(fBus, child))
            continue;
        describe(fBus, child);
        if (match(child))
            found.push_back(child);
        // A node that matches is still descended into, so nested matches are found too.
        walk(child, depth + 1, match, found, budget);
    }
}

std::vector<AccessibleNode> AccessibilityBus::showing(const std::function<bool(const AccessibleNode&)>& match)
{
    std::vector<AccessibleNode> found;
    if (!connected())
        return found;
    int budget = 5000;
    const AccessibleNode desktop{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", {}, {}};
    // Applications themselves carry no showing state: their windows do.
    for (AccessibleNode app : children(fBus, desktop)) {
        describe(fBus, app);
        walk(app, 1, match, found, budget);
    }
    for (AccessibleNode popup : fPopups->popups) {
        // A toolkit that lists its menus under the application also says they show.
        const bool seen = std::any_of(found.begin(), found.end(), [&](const AccessibleNode& n) {
            return n.service == popup.service && n.path == popup.path;
        });
        // A popup the tree walk already reported is not added twice, and one that no longer shows
        // is skipped.
        if (seen || !isShowing(fBus, popup))
            continue;
        describe(fBus, popup);
        if (match(popup))
            found.push_back(popup);
        // Starts at depth 1 with whatever budget the application walk left over.
        walk(popup, 1, match, found, budget);
    }
    return found;
}

AccessibleNode AccessibilityBus::find(const QString& role, const QString& name)
{
    const auto found = showing([&](const AccessibleNode& n) { return n.role == role && n.name == name; });
    // The first match in walk order, which means applications before popups.
    return found.empty() ? AccessibleNode{} : found.front();
}

QStringList AccessibilityBus::names(const QString& role)
{
    QStringList out;
    for (const AccessibleNode& n : showing([&](const AccessibleNode& n) { return n.role == role; }))
        out << n.name;
    return out;
}

QRect AccessibilityBus::extents(const AccessibleNode& node)
{
    // Coordinate type 0 asks for screen coordinates. The reply is one structure of x, y, width and
    // height.
    const QDBusMessage reply = call(fBus, node, "org.a11y.atspi.Component", "GetExtents", {uint(0)});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
    int x = 0, y = 0, w = 0, h = 0;
    arg.beginStructure();
    arg >> x >> y >> w >> h;
    arg.endStructure();
    return QRect(x, y, w, h);
}

bool AccessibilityBus::doAction(const AccessibleNode& node)
{
    // Action index 0 is the node's first action. The program's boolean reply says whether it was
    // done.
    const QDBusMessage reply = call(fBus, node, "org.a11y.atspi.Action", "DoAction", {0});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && reply.arguments().first().toBool();
}

} // namespace testsupport

#include "Accessibility.moc"
