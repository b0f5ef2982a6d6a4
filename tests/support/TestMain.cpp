// Every test binary runs headless with its own XDG folders, so no test touches the real home.
#include "TestProcesses.h"
#include "XErrors.h"
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// The sanitizers ask for these before main; the environment set in main carries the same to
// the processes the tests start.
#define QUORV_LSAN_OPTIONS "suppressions=" QUORV_SOURCE_DIR "/tests/support/lsan.supp"
#define QUORV_TSAN_OPTIONS "halt_on_error=1 second_deadlock_stack=1"
extern "C" const char* __asan_default_options() { return "detect_leaks=1"; }
extern "C" const char* __lsan_default_options() { return QUORV_LSAN_OPTIONS; }
extern "C" const char* __tsan_default_options() { return QUORV_TSAN_OPTIONS; }

int main(int argc, char** argv)
{
    // Before any thread: the reaper is forked from a process of one thread.
    testsupport::guardTestProcesses();
    testsupport::keepXErrorsNonFatal();
    setenv("ASAN_OPTIONS", "detect_leaks=1", 0);
    setenv("LSAN_OPTIONS", QUORV_LSAN_OPTIONS, 0);
    setenv("TSAN_OPTIONS", QUORV_TSAN_OPTIONS, 0);
    static QTemporaryDir home(QDir::tempPath() + "/quorv-test-XXXXXX");
    const QByteArray base = home.path().toUtf8();
    for (const char* sub : {"config", "data", "cache", "runtime"})
        QDir().mkpath(home.path() + "/" + sub);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
    setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
    setenv("XDG_STATE_HOME", (base + "/state").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (base + "/runtime").constData(), 1);
    QFile::setPermissions(home.path() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Keep the desktop detection of the wallpaper layer away from whatever session runs the tests.
    setenv("XDG_CURRENT_DESKTOP", "QuorvTest", 1);
    unsetenv("SWAYSOCK");
    unsetenv("I3SOCK");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // A child that a test runs on a compositor of the test's own is told so apart.
    if (const char* own = getenv("QUORV_TEST_WAYLAND_DISPLAY"))
        setenv("WAYLAND_DISPLAY", own, 1);
    if (const char* own = getenv("QUORV_TEST_SWAYSOCK"))
        setenv("SWAYSOCK", own, 1);
    // Nor may a failing run tell the session's own notification service: tests that look for
    // a notification start a bus of their own.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + base + "/runtime/no-bus").constData(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    // On a compositor the toolkit's teardown can hang for good: its Wayland event thread waits in
    // a read for a reader that never reads while the main thread waits for that thread to end.
    // A child run there ends without it once its results are out; the leak check still runs.
    if (QGuiApplication::platformName().startsWith("wayland")) {
        std::fflush(nullptr);
        home.remove();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_do_leak_check();
#endif
        std::_Exit(rc);
    }
    return rc;
}
