/*
 * Parses the "-file" argument and the tiling switches, and reports a failed "-file" run both on
 * standard error and through a desktop notification.
 */
#include "CommandLine.h"
#include "platform/DesktopNotification.h"
#include "vocabulary/SharedConstants.h"
#include <QFileInfo>
#include <cstdio>

namespace {
// A switch is exactly two characters, a dash or slash followed by the letter in either case; "-tx"
// or a bare "t" does not count.
bool hasSwitch(const QStringList& args, QChar letter)
{
    for (const QString& a : args)
        if (a.size() == 2 && (a[0] == '-' || a[0] == '/') && a[1].toLower() == letter)
            return true;
    return false;
}
} // namespace

TCommandLine ParseCommandLine(const QStringList& args)
{
    TCommandLine cl;
    for (int i = 0; i < args.size(); ++i) {
        // Only the first "-file" counts, and a "-file" with nothing after it still sets HasFile,
        // with an empty Path.
        if (args[i].toLower() == "-file") {
            cl.HasFile = true;
            cl.Path = i + 1 < args.size() ? args[i + 1] : QString();
            break;
        }
    }
    // Tiling wins when both switches are given, so "-t -c" gives 1.
    cl.Display = hasSwitch(args, 't') ? 1 : hasSwitch(args, 'c') ? 0 : 2;
    return cl;
}

void ReportFileRunFailure(const QString& path, const QString& errorClass, const QString& message,
                          IDesktopNotifier& notifier)
{
    // Both lines below name the file already.
    const QString why = MessageWithoutFile(message, path);
    std::fprintf(stderr, "quorvantile: %s: %s: %s\n", qUtf8Printable(path), qUtf8Printable(errorClass),
                 qUtf8Printable(why));
    std::fflush(stderr);
    // Never a window that waits for a click: scripts run "-file" too.
    NotifyAndWait(notifier, Format(Msg::FileNotMadeWallpaper, qUtf8Printable(QFileInfo(path).fileName())),
                  Format(Msg::ExceptionOnFile, qUtf8Printable(errorClass), qUtf8Printable(path)) + "\n" + why,
                  FileRunNoticeWaitMs);
}
