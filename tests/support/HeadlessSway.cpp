/*
 * Starts sway with a headless output in a temporary folder of its own and talks to it through
 * swaymsg over the IPC socket it creates there. The constructor writes a config, points the
 * runtime folder and HOME at that folder, selects the headless backend, and waits until the IPC
 * socket, the Wayland socket and a non-empty tree all exist; running reports that. tree, command
 * and screenshot each run a tool with an environment pointing at this instance. swayWindowsOf
 * walks a tree from tree to find one process's windows.
 */
#include "HeadlessSway.h"
#include "TestProcesses.h"
#include "TestSupport.h"
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <functional>
#include <unistd.h>

namespace testsupport {

HeadlessSway::HeadlessSway()
{
    if (!fDir.isValid() || QStandardPaths::findExecutable("sway").isEmpty())
        return;
    QFile config(fDir.filePath("config"));
    if (!config.open(QIODevice::WriteOnly))
        return;
    config.write("output HEADLESS-1 resolution 1024x768\nxwayland disable\n");
    config.close();
    QStringList command{"sway", "-c", config.fileName()};
    // As root, the folder is handed to uid and gid 65534 and sway runs under those ids through
    // setpriv; if the chown fails, nothing starts.
    if (geteuid() == 0) {
        if (::chown(QFile::encodeName(fDir.path()).constData(), 65534, 65534) != 0)
            return;
        command = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} + command;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", fDir.path());
    env.insert("HOME", fDir.path());
    env.insert("WLR_BACKENDS", "headless");
    env.insert("WLR_LIBINPUT_NO_DEVICES", "1");
    env.insert("WLR_RENDERER", "pixman");
    env.remove("WAYLAND_DISPLAY");
    env.remove("DISPLAY");
    fSway.setProcessEnvironment(env);
    fSway.setProcessChannelMode(QProcess::ForwardedChannels);
    bindToTest(fSway);
    fSway.start(command[0], command.mid(1));
    if (!fSway.waitForStarted(5000))
        return;
    // Its IPC socket answers once the outputs are up.
    fRunning = QTest::qWaitFor(
        [&] {
            // The socket's name varies, hence the pattern; QDir::System is needed because a socket
            // is neither a file nor a folder to QDir.
            const QStringList sockets = QDir(fDir.path()).entryList({"sway-ipc.*.sock"}, QDir::System);
            fIpc = sockets.isEmpty() ? QString() : fDir.filePath(sockets[0]);
            // Checked on each poll of the wait, so tree runs swaymsg each time until sway answers
            // or 20 s pass.
            return !fIpc.isEmpty() && QFile::exists(fDir.filePath("wayland-1")) && !tree().isEmpty();
        },
        20000);
}

HeadlessSway::~HeadlessSway()
{
    stopProcess(fSway);
}

QJsonObject HeadlessSway::tree()
{
    return QJsonDocument::fromJson(swaymsg({"-r", "-t", "get_tree"}).toUtf8()).object();
}

bool HeadlessSway::command(const QString& text)
{
    // swaymsg -r prints one reply object per command in a JSON array. The call fails if any reply
    // lacks success or if nothing parsable came back.
    const QJsonArray replies = QJsonDocument::fromJson(swaymsg({"-r", text}).toUtf8()).array();
    for (const QJsonValue& r : replies)
        if (!r.toObject().value("success").toBool())
            return false;
    return !replies.isEmpty();
}

bool HeadlessSway::screenshot(const QString& Png)
{
    if (QStandardPaths::findExecutable("grim").isEmpty())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WAYLAND_DISPLAY", waylandDisplay());
    // Success is judged by the file existing afterwards.
    toolOutput(env, "grim", {Png});
    return QFile::exists(Png);
}

QString HeadlessSway::swaymsg(const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SWAYSOCK", fIpc);
    return toolOutput(env, "swaymsg", args);
}

QList<QJsonObject> swayWindowsOf(const QJsonObject& tree, qint64 pid)
{
    QList<QJsonObject> found;
    // Recurses through nodes and floating_nodes. A window's tiled flag comes only from the list it
    // sits in directly, and the root counts as tiled.
    std::function<void(const QJsonObject&, bool)> walk = [&](const QJsonObject& node, bool tiled) {
        if (node.value("pid").toInteger() == pid) {
            QJsonObject w = node;
            w.insert("tiled", tiled);
            found << w;
        }
        for (const QJsonValue& child : node.value("nodes").toArray())
            walk(child.toObject(), true);
        for (const QJsonValue& child : node.value("floating_nodes").toArray())
            walk(child.toObject(), false);
    };
    walk(tree, true);
    return found;
}

} // namespace testsupport
