#pragma once
// The program's command line: "-file <path>" (in any case) with the switches
// "t" (always tile) and "c" (never tile), written "-t", "/t", "-c" or "/c".
#include <QStringList>

class IDesktopNotifier;

struct TCommandLine {
    bool HasFile = false;   // "-file" was given
    QString Path;           // the parameter after it; empty when none
    int Display = 2;        // 1 always tile, 0 never tile, 2 automatic
};

// Args excludes the program name.
TCommandLine ParseCommandLine(const QStringList& args);

// How long a "-file" run waits for the notification service's answer before it ends: a service
// that is installed but never starts is never waited out.
inline constexpr int FileRunNoticeWaitMs = 2000;

// Says why a "-file" run did not make Path the wallpaper: on standard error and, since a file
// manager's action has no terminal to show that in, through a desktop notification as well,
// waiting for the service's answer at most FileRunNoticeWaitMs.
void ReportFileRunFailure(const QString& path, const QString& errorClass, const QString& message,
                          IDesktopNotifier& notifier);
