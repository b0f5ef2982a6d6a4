/*
 * Asks sway or i3, over the socket named by SWAYSOCK or I3SOCK, for its layout tree and finds the
 * program's windows in it, and listens on that socket for focus changes. Ask sends one request and
 * waits for its whole reply within one time limit; TilingInTree and FocusCommand walk the tree's
 * JSON with Find, which matches nodes through IsWindow. TFocusEvents keeps a connection of its own
 * open, subscribes once it connects, and feeds what it reads to FocusedInEvents, which takes only
 * whole messages off the front of its buffer.
 */
#include "WindowTiling.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QWidget>
#include <QWindow>
#include <cstring>

namespace {

constexpr char kMagic[] = "i3-ipc";
constexpr int kMagicSize = 6;
constexpr quint32 kRunCommand = 0, kSubscribe = 2, kGetTree = 4;
// The event of a window that was focused, closed, renamed...: the event bit and "window".
constexpr quint32 kWindowEvent = 0x80000003;
// A layout tree is a few kilobytes a window.
constexpr quint32 kMaxReply = 64 * 1024 * 1024;
// One limit for a whole exchange: the deadline in Ask starts before the connection is awaited, so
// connecting and reading the reply together stay within about this time.
constexpr int kTimeLimitMs = 1000;
// Deeper than any layout a user makes; a tree deeper still is not walked.
constexpr int kMaxDepth = 512;

bool IsWindow(const QJsonObject& Node, const TTreeWindow& Window)
{
    // The zero checks matter because a node without "window" or "pid" reads as 0, which would
    // otherwise match a window that has no such value.
    if (Window.XWindow != 0 && Node.value("window").toInteger(0) == qint64(Window.XWindow))
        return true;
    // Process and title must both match, so two windows of this program are told apart by their
    // titles.
    return Window.Pid != 0 && Node.value("pid").toInteger(0) == Window.Pid && Node.value("name").toString() == Window.Title;
}

struct TFound {
    TTiling Tiling = tlNotFound;
    qint64 Id = 0; // the node's
};

TFound Find(const QJsonObject& Node, const TTreeWindow& Window, bool Floating, int Depth)
{
    // A node deeper than the limit counts as not found, which stops the recursion on an absurdly
    // nested tree.
    if (Depth > kMaxDepth)
        return {};
    // A match under "floating_nodes" counts as floating only while its fullscreen_mode is 0; a
    // floating window shown full screen is reported as tiled.
    if (IsWindow(Node, Window))
        return {Floating && Node.value("fullscreen_mode").toInt(0) == 0 ? tlFloating : tlTiled,
                Node.value("id").toInteger(0)};
    // Tiled children are searched before floating ones, and the first match anywhere ends the
    // walk.
    for (const char* list : {"nodes", "floating_nodes"}) {
        const bool floating = Floating || std::strcmp(list, "floating_nodes") == 0;
        for (const QJsonValue child : Node.value(list).toArray()) {
            const TFound found = Find(child.toObject(), Window, floating, Depth + 1);
            if (found.Tiling != tlNotFound)
                return found;
        }
    }
    return {};
}

QString Socket()
{
    const QString sway = qEnvironmentVariable("SWAYSOCK");
    // SWAYSOCK wins when both are set; empty when neither is, which the callers take as no tiling
    // window manager.
    return sway.isEmpty() ? qEnvironmentVariable("I3SOCK") : sway;
}

TTreeWindow TreeWindow(const QWindow* Window)
{
    TTreeWindow w;
    w.Pid = QCoreApplication::applicationPid();
    w.Title = Window->title();
    // i3 names X windows by their id; a Wayland window's handle is no such id.
    if (QGuiApplication::platformName() == "xcb" && Window->handle())
        w.XWindow = Window->winId();
    return w;
}

// The reply to one request: the header ("i3-ipc", the payload's size and the request's type,
// in the machine's byte order), then the payload; empty when the socket does not answer so.
QByteArray Ask(const QString& Socket, quint32 Type, const QByteArray& Payload = {})
{
    QLocalSocket s;
    s.connectToServer(Socket);
    const QDeadlineTimer deadline(kTimeLimitMs);
    if (!s.waitForConnected(kTimeLimitMs))
        return {};
    QByteArray request(kMagic, kMagicSize);
    const quint32 header[2] = {quint32(Payload.size()), Type};
    request.append(reinterpret_cast<const char*>(header), sizeof header);
    request.append(Payload);
    s.write(request);
    // Reads exactly N bytes, waiting for more only until the shared deadline; a short read gives
    // an empty array, so a partial reply is never parsed, and a reply whose payload is 0 bytes
    // also comes back empty.
    auto read = [&](qint64 n) {
        QByteArray out;
        while (out.size() < n && !deadline.hasExpired()) {
            if (s.bytesAvailable() == 0 && !s.waitForReadyRead(int(deadline.remainingTime())))
                break;
            out.append(s.read(n - out.size()));
        }
        return out.size() == n ? out : QByteArray();
    };
    const QByteArray head = read(kMagicSize + 8);
    if (head.isEmpty() || !head.startsWith(kMagic))
        return {};
    quint32 size = 0, type = 0;
    // memcpy reads the two header fields in the machine's byte order without assuming the bytes
    // are aligned.
    std::memcpy(&size, head.constData() + kMagicSize, 4);
    std::memcpy(&type, head.constData() + kMagicSize + 4, 4);
    // The reply must carry the request's own type, and a size above kMaxReply is refused before
    // any of it is read.
    if (type != Type || size > kMaxReply)
        return {};
    return read(size);
}

} // namespace

TTiling TilingInTree(const QByteArray& Tree, const TTreeWindow& Window)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(Tree, &error);
    // Text that is not JSON, or whose top level is not an object, counts as not found.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return tlNotFound;
    return Find(doc.object(), Window, false, 0).Tiling;
}

QString FocusCommand(const QByteArray& Tree, const QList<TTreeWindow>& Windows)
{
    const QJsonDocument doc = QJsonDocument::fromJson(Tree);
    QStringList commands;
    for (const TTreeWindow& w : Windows)
        if (const TFound found = Find(doc.object(), w, false, 0); found.Tiling != tlNotFound && found.Id != 0)
            commands << QString("[con_id=%1] focus").arg(found.Id);
    return commands.join("; ");
}

bool IsTiledByWindowManager(const QWidget* Window)
{
    const QString socket = Socket();
    // windowHandle is null until the widget's native window exists, and such a window cannot be in
    // the tree.
    if (socket.isEmpty() || !Window || !Window->windowHandle())
        return false;
    return TilingInTree(Ask(socket, kGetTree), TreeWindow(Window->windowHandle())) == tlTiled;
}

QList<TTreeWindow> FocusedInEvents(QByteArray& Pending)
{
    QList<TTreeWindow> focused;
    constexpr int kHeader = kMagicSize + 8;
    while (Pending.size() >= kHeader) {
        // Each message begins with the magic; anything else means the stream is out of step, so
        // the whole buffer is dropped rather than searched.
        if (!Pending.startsWith(kMagic)) {
            // Not the protocol: nothing more of it can be read.
            Pending.clear();
            break;
        }
        quint32 size = 0, type = 0;
        std::memcpy(&size, Pending.constData() + kMagicSize, 4);
        std::memcpy(&type, Pending.constData() + kMagicSize + 4, 4);
        if (size > kMaxReply) {
            Pending.clear();
            break;
        }
        // A message whose payload has not fully arrived stays in Pending for the next read; for
        // example a header declaring 100 bytes followed by only 50 waits.
        if (Pending.size() < kHeader + qsizetype(size))
            break;
        const QByteArray payload = Pending.mid(kHeader, size);
        // The message is removed before the type checks, so skipped messages such as the reply to
        // the subscription are consumed too.
        Pending.remove(0, kHeader + size);
        if (type != kWindowEvent)
            continue;
        const QJsonObject event = QJsonDocument::fromJson(payload).object();
        if (event.value("change").toString() != "focus")
            continue;
        const QJsonObject node = event.value("container").toObject();
        TTreeWindow w;
        w.Pid = node.value("pid").toInteger(0);
        w.Title = node.value("name").toString();
        // Only "focus" changes reach here; the window's pid, title and X window all come from the
        // event's container node.
        w.XWindow = quint64(node.value("window").toInteger(0));
        focused << w;
    }
    return focused;
}

TFocusEvents::TFocusEvents(std::function<void(const TTreeWindow&)> Focused, QObject* Parent)
    : QObject(Parent), fFocused(std::move(Focused)), fSocket(new QLocalSocket(this))
{
    // The subscription is sent only once the connection is made; its reply is later skipped by
    // FocusedInEvents because its type is not the window event.
    connect(fSocket, &QLocalSocket::connected, this, [this] {
        const QByteArray payload = R"(["window"])";
        QByteArray request(kMagic, kMagicSize);
        const quint32 header[2] = {quint32(payload.size()), kSubscribe};
        request.append(reinterpret_cast<const char*>(header), sizeof header);
        fSocket->write(request + payload);
    });
    connect(fSocket, &QLocalSocket::readyRead, this, [this] {
        // A read may end inside a message or hold several, so bytes accumulate in fPending and
        // only whole messages are taken off it.
        fPending += fSocket->readAll();
        for (const TTreeWindow& w : FocusedInEvents(fPending))
            fFocused(w);
    });
    const QString socket = Socket();
    // With no socket the connection is never tried, so Focused is never called.
    if (!socket.isEmpty())
        fSocket->connectToServer(socket);
}

bool FocusInTurn(const QList<QWindow*>& Windows)
{
    const QString socket = Socket();
    if (socket.isEmpty() || Windows.isEmpty())
        return false;
    QList<TTreeWindow> wanted;
    for (const QWindow* w : Windows)
        wanted << TreeWindow(w);
    // One tree is fetched and every window's focus goes out as a single command, so the windows
    // are focused in the order given and the last one ends up focused.
    const QString command = FocusCommand(Ask(socket, kGetTree), wanted);
    return !command.isEmpty() && !Ask(socket, kRunCommand, command.toUtf8()).isEmpty();
}
