#include "ShellOpen.h"
#include "platform/extension/DesktopDefaults.h"
#include <QDesktopServices>
#include <QProcess>

namespace {
std::function<void(const QUrl&)>& handler()
{
    static std::function<void(const QUrl&)> h;
    return h;
}

// Runs GLib's own tool to its end; what it wrote, or false with what it said.
bool runGio(const QStringList& args, QByteArray& out, QString& why)
{
    QProcess p;
    p.start("gio", args);
    if (!p.waitForStarted(10000)) {
        why = "GLib's gio tool cannot be run (" + p.errorString() + ")";
        return false;
    }
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        why = "gio " + args.value(0) + " did not finish";
        return false;
    }
    out = p.readAllStandardOutput();
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return true;
    why = QString::fromUtf8(p.readAllStandardError()).trimmed();
    if (why.isEmpty())
        why = "gio " + args.value(0) + " failed";
    return false;
}
} // namespace

void ShellOpen(const QUrl& url)
{
    if (handler())
        handler()(url);
    else
        QDesktopServices::openUrl(url);
}

void SetShellOpenHandler(std::function<void(const QUrl&)> h)
{
    handler() = std::move(h);
}

bool ShellOpenFile(const QString& path, const QString& except, QString& why)
{
    // The type GLib gives the file, from its name and, where that is not enough, its bytes.
    QByteArray info;
    if (!runGio({"info", "--attributes=standard::content-type", "--", path}, info, why))
        return false;
    const QByteArray key = "standard::content-type: ";
    std::string type;
    for (const QByteArray& line : info.split('\n'))
        if (const QByteArray l = line.trimmed(); l.startsWith(key))
            type = l.mid(key.size()).toStdString();
    if (type.empty()) {
        why = "GLib gives it no type";
        return false;
    }
    using namespace desktopdefaults;
    const std::string config = BaseFolder("XDG_CONFIG_HOME", "/.config");
    const std::string applications = ApplicationFolders().front();
    const TDesktop desktop({config.empty() ? std::string() : TextOf(config + "/mimeapps.list"), {},
                            applications.empty() ? std::string() : TextOf(applications + "/mimeinfo.cache")},
                           CurrentDesktops());
    const std::string id = desktop.DefaultFor(type, {except.toStdString()});
    if (id.empty()) {
        why = "no application opens files of its type (" + QString::fromStdString(type) + ")";
        return false;
    }
    QByteArray ignored;
    return runGio({"launch", "--", QString::fromStdString(desktop.EntryFile(id)), path}, ignored, why);
}
