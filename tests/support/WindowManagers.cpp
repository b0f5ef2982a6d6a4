/*
 * Runs a program's windows under a real window manager on a private X server and drives them as a
 * user would. StartUnder checks the tools, starts a bus and the manager through StartManager when
 * the case names one, and waits until WindowStack sees the manager take a probe window. It then
 * starts this same binary again as the child, running one disabled case on that display. In the
 * child, PressReporter prints a line for each mouse press; the parent appends the child's output
 * to out, so pressAt compares press counts from before and after an xdotool click.
 */
#include "WindowManagers.h"
#include "TestProcesses.h"
#include "WindowStack.h"
#include <QCoreApplication>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>
#include <cstdio>

namespace testsupport {

// Always returns false, so Qt still handles the event; it only reports. The mask drops the top bit
// of the code, which X sets on events sent by another client, so sent presses count too; a generic
// event carries its extension's event type in bytes 8 and 9, read low byte first.
bool PressReporter::nativeEventFilter(const QByteArray& type, void* message, qintptr*)
{
    // A core ButtonPress, or an input extension's (a generic event whose type is 4 there).
    constexpr unsigned char kButtonPress = 4, kGenericEvent = 35;
    const auto* e = static_cast<const unsigned char*>(message);
    const int kind = e[0] & 0x7f;
    if (type == "xcb_generic_event_t" &&
        (kind == kButtonPress || (kind == kGenericEvent && (e[8] | e[9] << 8) == kButtonPress))) {
        // Flushed at once: piped standard output is buffered, and pressAt would otherwise wait for
        // a line still held in the child.
        std::printf("press\n");
        std::fflush(stdout);
    }
    return false;
}

QProcessEnvironment WindowManagerSession::env() const
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("DISPLAY", x.display());
    return e;
}

QString WindowManagerSession::startBus()
{
    // The daemon prints its address as its first line; waitUntil polls without the event loop,
    // each try blocking up to 100 ms, for at most 10 s.
    startGrouped(bus, "dbus-daemon", {"--session", "--nofork", "--print-address"}, env());
    if (!bus.waitForStarted(5000) || !waitUntil([&] { return bus.canReadLine() || bus.waitForReadyRead(100); }, 10000))
        return {};
    return QString::fromUtf8(bus.readLine()).trimmed();
}

bool WindowManagerSession::startPanel(int Height)
{
    startGrouped(panel, "trayer",
                 {"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height",
                  QString::number(Height), "--SetDockType", "true", "--SetPartialStrut", "true"},
                 env());
    return panel.waitForStarted(5000) &&
           QTest::qWaitFor(
               [&] { return !toolOutput(env(), "xdotool", {"search", "--onlyvisible", "--class", "trayer"}).isEmpty(); },
               20000);
}

void WindowManagerSession::start(QProcess& p, const QString& program, const QStringList& args,
                                 const QProcessEnvironment& e)
{
    p.setProcessEnvironment(e);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bindToTest(p);
    p.start(program, args);
}

const QByteArray& WindowManagerSession::childOutput()
{
    // Reading drains the pipe, so everything is kept in out and each call only appends; counts
    // taken from it never go down.
    out += child.readAllStandardOutput();
    return out;
}

int WindowManagerSession::presses()
{
    return int(childOutput().count("press\n"));
}

bool WindowManagerSession::xdotool(const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(env());
    bindToTest(p);
    p.start("xdotool", args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

bool WindowManagerSession::click(const QPoint& at)
{
    return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

bool WindowManagerSession::pressAt(const QPoint& at)
{
    // For example, with two presses already seen, this passes once a third arrives within 10 s of
    // the click.
    const int before = presses();
    return click(at) && QTest::qWaitFor([&] { return presses() > before; }, 10000);
}

WindowManagerSession::~WindowManagerSession()
{
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(5000);
    }
    stopGrouped(manager);
    stopGrouped(panel);
    stopGrouped(bus);
}

namespace {

void StartManager(const WindowManagerCase& Manager, WindowManagerSession& s, WindowStack& stack)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(Manager.name).isEmpty())
        << Manager.name << " is missing (the setup installs it)";
    // Without the accessibility bridge and the desktop's file services a bus would start.
    QProcessEnvironment managerEnv = s.env();
    if (Manager.needsBus) {
        const QString bus = s.startBus();
        ASSERT_FALSE(bus.isEmpty()) << "no session bus";
        managerEnv.insert("DBUS_SESSION_BUS_ADDRESS", bus);
    }
    managerEnv.insert("NO_AT_BRIDGE", "1");
    managerEnv.insert("GIO_USE_VFS", "local");
    // Each setting is split at its first '=', so "A=b=c" sets A to "b=c"; inserted last, a case's
    // settings override the two above.
    for (const QString& setting : Manager.environment)
        managerEnv.insert(setting.section('=', 0, 0), setting.section('=', 1));
    startGrouped(s.manager, Manager.name, Manager.args, managerEnv);
    // Running once the manager lists WindowStack's probe window; on timeout the message ends with
    // the last 2000 bytes of its merged output.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stack.managerRunning(); }, 15000))
        << Manager.name << " did not start: " << s.manager.readAll().right(2000).constData();
}

} // namespace

void StartUnder(const WindowManagerCase& Manager, WindowManagerSession& s, WindowStack& stack, const QString& ChildTest)
{
    if (!s.x.running())
        GTEST_FAIL() << "Xvfb did not start (the setup installs it)";
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "xdotool is missing";
    ASSERT_TRUE(stack.ok());
    if (*Manager.name)
        StartManager(Manager, s, stack);
    if (::testing::Test::HasFatalFailure())
        return;

    QProcessEnvironment e = s.env();
    e.insert("QT_QPA_PLATFORM", "xcb");
    // The child is this binary filtered to ChildTest; disabled cases run only with that flag, and
    // -display names the private server.
    s.start(s.child, QCoreApplication::applicationFilePath(),
            {"--gtest_also_run_disabled_tests", "--gtest_filter=" + ChildTest, "-display", s.x.display()}, e);
    ASSERT_TRUE(s.child.waitForStarted(5000));
}

QPoint Uncovered(WindowStack& stack, const QString& Title)
{
    const std::vector<ManagedWindow> all = stack.windows();
    size_t i = 0;
    while (i < all.size() && all[i].title != Title)
        ++i;
    if (i == all.size())
        return {-1, -1};
    constexpr int kEdge = 15;
    const QRect client = all[i].client;
    // Candidates form a 10-pixel grid kept kEdge inside the client; a point is covered inside any
    // higher frame grown by kEdge. For example, client 100,100 400x300 under a frame 0,0 200x200:
    // the grown frame ends at x 214, so the first free point is (215, 115).
    for (int y = client.top() + kEdge; y < client.bottom() - kEdge; y += 10)
        for (int x = client.left() + kEdge; x < client.right() - kEdge; x += 10) {
            bool covered = false;
            for (size_t j = i + 1; j < all.size() && !covered; ++j)
                covered = all[j].frame.adjusted(-kEdge, -kEdge, kEdge, kEdge).contains(x, y);
            if (!covered)
                return {x, y};
        }
    return {-1, -1};
}

} // namespace testsupport
