#pragma once
// sway without a screen, in a runtime folder of its own, for clients to be tried in a tiling
// Wayland compositor; its layout tree read over its IPC socket.
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// sway refuses to run as root: a root test runs it as the unprivileged "nobody", whose sockets
// root may still use.
class HeadlessSway {
public:
    HeadlessSway();
    ~HeadlessSway();
    bool running() const { return fRunning; }
    // What a client needs to reach it.
    QString waylandDisplay() const { return fDir.filePath("wayland-1"); }
    // Its IPC socket (a session's SWAYSOCK).
    QString ipcSocket() const { return fIpc; }
    // Its layout tree; empty when it does not answer.
    QJsonObject tree();
    // Runs one command (e.g. "[title=x] floating disable"); false when sway refused it.
    bool command(const QString& text);
    // A screenshot of the output into Png, where grim is installed (a trial's aid, not a test's).
    bool screenshot(const QString& Png);

private:
    QString swaymsg(const QStringList& args);

    QTemporaryDir fDir;
    QProcess fSway;
    QString fIpc;
    bool fRunning = false;
};

// The windows of the process Pid in sway's tree, in the tree's order (floating windows bottom
// first): each with the key "tiled" saying whether it is laid out in the workspace (else it
// floats).
QList<QJsonObject> swayWindowsOf(const QJsonObject& tree, qint64 pid);

} // namespace testsupport
