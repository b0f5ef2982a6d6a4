#pragma once
// A program's windows under a real window manager on a private X server: the manager started as
// a session starts it, the program's part run as a child test of the same binary, and the
// user's clicks given with xdotool.
#include "TestSupport.h"
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QStringList>

namespace testsupport {

class WindowStack;

// A window manager as a session starts it.
struct WindowManagerCase {
    const char* name; // empty: no window manager at all
    QStringList args;
    bool needsBus; // it keeps its settings behind a session bus
    QStringList environment = {}; // NAME=value
};

// In the child: says "press" on its standard output for every mouse press the program receives,
// also on a window a modal one blocks.
struct PressReporter : QAbstractNativeEventFilter {
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override;
};

struct WindowManagerSession {
    explicit WindowManagerSession(const QString& Screen = "1280x800x24") : x(Screen) {}
    Xvfb x;
    QProcess bus;
    QProcess manager;
    QProcess panel;
    QProcess child;
    QByteArray out;

    QProcessEnvironment env() const;
    // A private session bus; its address, empty when none started.
    QString startBus();
    // A panel Height pixels high along the screen's bottom edge that keeps windows off it (a dock
    // with a strut), shown; false when it did not show. Started before the window manager, which
    // takes the dock's edge as it starts.
    bool startPanel(int Height);
    void start(QProcess& p, const QString& program, const QStringList& args, const QProcessEnvironment& e);
    // The child's lines read so far, all of them.
    const QByteArray& childOutput();
    int presses();
    bool xdotool(const QStringList& args);
    bool click(const QPoint& at);
    // A click that the window manager takes first (raising what it raises), then the program.
    bool pressAt(const QPoint& at);
    ~WindowManagerSession();
};

// Starts Manager on the session's screen (none for a case without a name), then the child: the case ChildTest (a disabled test of
// this binary) on that screen.
void StartUnder(const WindowManagerCase& Manager, WindowManagerSession& s, WindowStack& stack,
                const QString& ChildTest);

// A point of the window titled Title's client area that no window above it covers, nor the
// edges around a frame where kwin takes clicks for resizing the window; (-1, -1) when there is
// none.
QPoint Uncovered(WindowStack& stack, const QString& Title);

} // namespace testsupport
