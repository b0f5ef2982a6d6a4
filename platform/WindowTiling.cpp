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
constexpr quint32 kGetTree = 4;
// A layout tree is a few kilobytes a window.
constexpr quint32 kMaxReply = 64 * 1024 * 1024;
constexpr int kTimeLimitMs = 1000;
// Deeper than any layout a user makes; a tree deeper still is not walked.
constexpr int kMaxDepth = 512;

bool IsWindow(const QJsonObject& Node, const TTreeWindow& Window)
{
    if (Window.XWindow != 0 && Node.value("window").toInteger(0) == qint64(Window.XWindow))
        return true;
    return Window.Pid != 0 && Node.value("pid").toInteger(0) == Window.Pid && Node.value("name").toString() == Window.Title;
}

TTiling Find(const QJsonObject& Node, const TTreeWindow& Window, bool Floating, int Depth)
{
    if (Depth > kMaxDepth)
        return tlNotFound;
    if (IsWindow(Node, Window))
        return Floating && Node.value("fullscreen_mode").toInt(0) == 0 ? tlFloating : tlTiled;
    for (const char* list : {"nodes", "floating_nodes"}) {
        const bool floating = Floating || std::strcmp(list, "floating_nodes") == 0;
        for (const QJsonValue child : Node.value(list).toArray()) {
            const TTiling found = Find(child.toObject(), Window, floating, Depth + 1);
            if (found != tlNotFound)
                return found;
        }
    }
    return tlNotFound;
}

// The reply to one request: the header ("i3-ipc", the payload's size and the request's type,
// in the machine's byte order), then the payload; empty when the socket does not answer so.
QByteArray Ask(const QString& Socket, quint32 Type)
{
    QLocalSocket s;
    s.connectToServer(Socket);
    const QDeadlineTimer deadline(kTimeLimitMs);
    if (!s.waitForConnected(kTimeLimitMs))
        return {};
    QByteArray request(kMagic, kMagicSize);
    const quint32 header[2] = {0, Type};
    request.append(reinterpret_cast<const char*>(header), sizeof header);
    s.write(request);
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
    std::memcpy(&size, head.constData() + kMagicSize, 4);
    std::memcpy(&type, head.constData() + kMagicSize + 4, 4);
    if (type != Type || size > kMaxReply)
        return {};
    return read(size);
}

} // namespace

TTiling TilingInTree(const QByteArray& Tree, const TTreeWindow& Window)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(Tree, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return tlNotFound;
    return Find(doc.object(), Window, false, 0);
}

bool IsTiledByWindowManager(const QWidget* Window)
{
    QString socket = qEnvironmentVariable("SWAYSOCK");
    if (socket.isEmpty())
        socket = qEnvironmentVariable("I3SOCK");
    if (socket.isEmpty() || !Window)
        return false;
    TTreeWindow w;
    w.Pid = QCoreApplication::applicationPid();
    w.Title = Window->windowTitle();
    // i3 names X windows by their id; a Wayland window's handle is no such id.
    if (QGuiApplication::platformName() == "xcb" && Window->windowHandle())
        w.XWindow = Window->windowHandle()->winId();
    return TilingInTree(Ask(socket, kGetTree), w) == tlTiled;
}
