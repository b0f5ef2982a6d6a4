/*
 * Sends every "open with the user's program" request through one replaceable handler, and falls
 * back to the desktop services when none is set. Local files are opened by running GLib's gio tool
 * to its end and keeping its output and its error text.
 */
#include "ShellOpen.h"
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
    // A gio that hangs is killed after thirty seconds and reaped before the failure is reported.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        why = "gio " + args.value(0) + " did not finish";
        return false;
    }
    out = p.readAllStandardOutput();
    // A crash or a nonzero exit takes the tool's standard error as the reason, or a generic
    // message when that is empty.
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

bool ShellOpenFile(const QString& path, QString& why)
{
    QByteArray ignored;
    return runGio({"open", "--", path}, ignored, why);
}
