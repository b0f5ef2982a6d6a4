// The tests' own ground: a test that dies is a failure that ctest reports at once, with nothing
// it started left running, and an X query of a window that has gone is an answer, not an end.
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include "support/XErrors.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <X11/Xlib.h>

namespace {

QString executableOf(pid_t pid)
{
    return QFileInfo(QString("/proc/%1/exe").arg(pid)).canonicalFilePath();
}

QString commandOf(pid_t pid)
{
    return QString::fromLocal8Bit(testsupport::fileBytes(QString("/proc/%1/cmdline").arg(pid)).replace('\0', ' '));
}

// A GUI test that starts a private X server, a session bus, a host and the program.
const char kVictim[] = "StatusNotifierTray.AHostsRequestForTheMenuOpensItAtTheHostsPoint";

} // namespace

// The test is killed by SIGKILL while the program it started runs, under ctest as a run starts
// it: ctest reports the failure within seconds, and every process the test had started is gone.
TEST(TestHarness, ATestKilledWhileItsProgramRunsFailsAtOnceAndLeavesNothingRunning)
{
    QTemporaryDir run;
    ASSERT_TRUE(run.isValid());
    QFile list(run.filePath("CTestTestfile.cmake"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(QString("add_test(victim \"%1\" \"--gtest_filter=%2\")\n"
                       "set_tests_properties(victim PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)\n")
                   .arg(QCoreApplication::applicationFilePath(), kVictim)
                   .toUtf8());
    list.close();
    QProcess ctest;
    ctest.setWorkingDirectory(run.path());
    ctest.setProcessChannelMode(QProcess::MergedChannels);
    testsupport::bindToTest(ctest);
    ctest.start(QFileInfo(QStringLiteral(QUORV_CMAKE)).absoluteDir().filePath("ctest"), {"--output-on-failure"});
    ASSERT_TRUE(ctest.waitForStarted(10000));

    const QString program = QFileInfo(testsupport::executablePath()).canonicalFilePath();
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    std::vector<testsupport::SeenProcess> started;
    testsupport::SeenProcess test;
    const bool programRuns = testsupport::waitUntil(
        [&] {
            started = testsupport::descendantsOf(pid_t(ctest.processId()));
            test = {};
            bool found = false;
            for (const testsupport::SeenProcess& p : started) {
                if (p.parent == pid_t(ctest.processId()) && executableOf(p.pid) == self)
                    test = p;
                found = found || executableOf(p.pid) == program;
            }
            return found && test.pid > 0;
        },
        120000);
    // Whatever happens below, nothing of the run outlives this test.
    auto cleanUp = [&] {
        for (const testsupport::SeenProcess& p : started)
            if (testsupport::stillRuns(p))
                ::kill(p.pid, SIGKILL);
        testsupport::stopGrouped(ctest);
    };
    if (!programRuns) {
        cleanUp();
        FAIL() << "the program never ran under the test: " << ctest.readAll().right(3000).constData();
    }
    // All that the test started, its reaper aside, which ends once its work is done.
    started = testsupport::descendantsOf(test.pid);
    ASSERT_GE(started.size(), 3u) << "the test had not started its server, bus and program";

    ::kill(test.pid, SIGKILL);
    QElapsedTimer sinceKill;
    sinceKill.start();
    const bool ended = ctest.waitForFinished(30000);
    const qint64 took = sinceKill.elapsed();
    const QByteArray said = ctest.readAll();
    const bool allGone = testsupport::waitUntil(
        [&] {
            return std::none_of(started.begin(), started.end(), [](const auto& p) { return testsupport::stillRuns(p); });
        },
        10000);
    QStringList left;
    for (const testsupport::SeenProcess& p : started)
        if (testsupport::stillRuns(p))
            left << QString("%1 %2").arg(p.pid).arg(commandOf(p.pid));
    cleanUp();
    ASSERT_TRUE(ended) << "ctest still waited half a minute after the test was killed; left running:\n"
                       << left.join('\n').toStdString();
    EXPECT_LT(took, 10000) << "ctest took " << took << " ms to see the test's end";
    EXPECT_NE(ctest.exitCode(), 0) << said.constData();
    EXPECT_TRUE(said.contains("1 tests failed out of 1")) << said.constData();
    EXPECT_TRUE(allGone) << "left running:\n" << left.join('\n').toStdString();
}

// A window listed and then destroyed before it is read: every query of it fails as a query and
// the test goes on (Xlib's default handler would end the process at the first).
TEST(TestHarness, QueriesOfAWindowThatHasGoneFailWithoutEndingTheTest)
{
    testsupport::Xvfb x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start (the setup installs it)";
    Display* dpy = XOpenDisplay(x.display().toLocal8Bit().constData());
    ASSERT_NE(dpy, nullptr);
    const Window root = DefaultRootWindow(dpy);
    XSetWindowAttributes over{};
    over.override_redirect = True;
    const Window gone = XCreateWindow(dpy, root, 10, 10, 100, 100, 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect, &over);
    XMapWindow(dpy, gone);
    XSync(dpy, False);
    Window r = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(dpy, root, &r, &parent, &children, &count));
    ASSERT_TRUE(std::find(children, children + count, gone) != children + count);
    XFree(children);
    XDestroyWindow(dpy, gone);
    XSync(dpy, False);

    const int before = testsupport::xErrorsMet();
    XWindowAttributes a{};
    EXPECT_FALSE(XGetWindowAttributes(dpy, gone, &a));
    EXPECT_FALSE(XQueryTree(dpy, gone, &r, &parent, &children, &count));
    int tx = 0, ty = 0;
    Window child = 0;
    EXPECT_FALSE(XTranslateCoordinates(dpy, gone, root, 0, 0, &tx, &ty, &child));
    EXPECT_EQ(testsupport::xErrorsMet(), before + 3);
    // The connection still answers.
    EXPECT_TRUE(XGetWindowAttributes(dpy, root, &a));
    XCloseDisplay(dpy);
}
