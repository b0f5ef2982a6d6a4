// The built program on a private X server with a real tray host: clicks on its icon change
// the root window's wallpaper in sequence, a picture dropped into the watched folder is
// picked up, and a second start ends at once; clicks made while a change runs are dropped,
// on an X11 tray and with a StatusNotifierItem host alike.
#include "platform/Registry.h"
#include "support/NotificationService.h"
#include "support/RootPixmap.h"
#include "support/StatusNotifierHost.h"
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include "support/WindowStack.h"
#include <QDir>
#include <QGuiApplication>
#include <QSet>
#include <QStyleHints>
#include <QTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <csignal>

namespace {
class Session {
public:
    explicit Session(const QString& display) : fDisplay(display)
    {
        fEnv = QProcessEnvironment::systemEnvironment();
        fEnv.insert("DISPLAY", display);
        fEnv.insert("QT_QPA_PLATFORM", "xcb");
        fEnv.insert("XDG_CURRENT_DESKTOP", "");
    }
    ~Session()
    {
        for (QProcess* p : {&fProgram, &fManager, &fTray}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    void start(QProcess& p, const QString& program, const QStringList& args)
    {
        p.setProcessEnvironment(fEnv);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        testsupport::bindToTest(p);
        p.start(program, args);
        p.waitForStarted(5000);
    }
    QString xdotool(const QStringList& args) { return testsupport::toolOutput(fEnv, "xdotool", args); }
    void clickIcon()
    {
        const QString w = xdotool({"search", "--onlyvisible", "--class", "quorvantile"}).section('\n', 0, 0);
        xdotool({"mousemove", "--window", w, "6", "6"});
        xdotool({"click", "1"});
    }
    QProcessEnvironment fEnv;
    QString fDisplay;
    QProcess fTray;
    QProcess fManager;
    QProcess fProgram;
};

} // namespace

TEST(TrayEndToEnd, ClicksChangeTheWallpaperInSequenceAndANewPictureIsPickedUp)
{
    testsupport::Xvfb x;
    if (!x.running())
        GTEST_FAIL() << "Xvfb did not start (the setup installs it)";
    ASSERT_FALSE(QStandardPaths::findExecutable("trayer").isEmpty()) << "the tray host trayer is missing";
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "xdotool is missing";

    QTemporaryDir folder;
    testsupport::writeSolidBmp(folder.filePath("b.bmp"), 64, 48, qRgb(200, 0, 0));
    testsupport::writeSolidBmp(folder.filePath("c.bmp"), 64, 48, qRgb(0, 200, 0));
    testsupport::storeSequenceTheme(folder.path(), true);

    Session s(x.display());
    s.start(s.fTray, "trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.xdotool({"search", "--classname", "trayer"}).isEmpty(); }, 10000));
    s.start(s.fProgram, testsupport::executablePath(), {});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !s.xdotool({"search", "--onlyvisible", "--class", "quorvantile"}).isEmpty(); }, 15000))
        << "the icon never reached the tray";

    testsupport::RootPixmap root(x.display());
    ASSERT_TRUE(root.ok());
    auto rootColour = [&] { return root.grab(8, 8) ? root.pixel(4, 4) : 0xFFFFFFFFul; };

    s.clickIcon();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rootColour() == 0xC80000u; }, 15000)) << std::hex << rootColour();
    QTest::qWait(800); // past the double-click time, so the next press is a click of its own
    s.clickIcon();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rootColour() == 0x00C800u; }, 15000)) << std::hex << rootColour();

    // A new picture in the watched folder starts a new cycle with it in its sorted place.
    testsupport::writeSolidBmp(folder.filePath("a.bmp"), 64, 48, qRgb(0, 0, 200));
    QTest::qWait(1500);
    s.clickIcon();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rootColour() == 0x0000C8u; }, 15000)) << std::hex << rootColour();

    // A second start ends at once; the first keeps running.
    QByteArray err;
    EXPECT_EQ(testsupport::runExecutable({}, {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb"}, &err, 15000), 0);
    EXPECT_EQ(s.fProgram.state(), QProcess::Running);

    ::kill(s.fProgram.processId(), SIGTERM);
    ASSERT_TRUE(s.fProgram.waitForFinished(15000));
    EXPECT_EQ(s.fProgram.exitCode(), 0);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes", false));
    EXPECT_EQ(reg.ReadString("LastImageName"), folder.path() + "/a.bmp");
}

namespace {
// Where the icon sits and how the user's presses reach it: an X11 tray (trayer, the mouse
// through xdotool), or a StatusNotifierItem host on the session bus, whose activations are
// D-Bus calls and two quick ones a double click.
enum class Host { XTray, StatusNotifier };

class BusyClicks : public ::testing::TestWithParam<Host> {};

// A W x H JPEG of Colour with a grain of noise over it: slow enough to decode that a change of
// a large screen takes a while.
QString writeGrainyJpeg(const QString& path, int w, int h, QRgb colour)
{
    QImage img(w, h, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 28); // 0..15
            line[x] = qRgb(qMin(255, qRed(colour) + n), qMin(255, qGreen(colour) + n), qMin(255, qBlue(colour) + n));
        }
    }
    img.save(path, "JPEG", 90);
    return path;
}
} // namespace

// Pictures large enough that a change takes about a second: a click and a double click sent in
// the middle of a change make no second change and open no window; after it they act again.
TEST_P(BusyClicks, ClicksDuringAChangeAreDropped)
{
    const bool sni = GetParam() == Host::StatusNotifier;
    // A large screen: the composition is screen-sized.
    testsupport::Xvfb x("3200x2400x24");
    if (!x.running())
        GTEST_FAIL() << "Xvfb did not start (the setup installs it)";
    for (const char* tool : {"trayer", "openbox", "xdotool"})
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is missing (the setup installs it)";
    testsupport::PrivateSessionBus bus;
    if (sni) {
        ASSERT_TRUE(bus.running()) << "dbus-daemon did not start (the setup installs it)";
    }

    QTemporaryDir folder;
    // 75 million pixels each: a change takes about a second here.
    writeGrainyJpeg(folder.filePath("a.jpg"), 10000, 7500, qRgb(200, 0, 0));
    writeGrainyJpeg(folder.filePath("b.jpg"), 10000, 7500, qRgb(0, 200, 0));
    testsupport::storeSequenceTheme(folder.path(), false);
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteBool("ShowTips", true); // the tip shows while a change runs
        reg.WriteBool("UseDefaultColors", true);
    }

    // A panel at the bottom edge (holding the icon where it is the tray) under a window manager:
    // the tip shows above it while a change runs.
    Session s(x.display());
    s.start(s.fTray, "trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24",
                                "--SetDockType", "true", "--SetPartialStrut", "true"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.xdotool({"search", "--onlyvisible", "--class", "trayer"}).isEmpty(); }, 20000));
    s.start(s.fManager, "openbox", {"--sm-disable"});
    testsupport::WindowStack stack(x.display());
    ASSERT_TRUE(stack.ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return stack.workArea().height() == stack.screen().height() - 24; }, 20000))
        << "openbox did not start or left the panel's edge in the work area";
    std::unique_ptr<testsupport::StatusNotifierWatcher> host;
    if (sni) {
        s.fEnv.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        host = std::make_unique<testsupport::StatusNotifierWatcher>(bus.address());
        ASSERT_TRUE(host->ok());
    }
    s.start(s.fProgram, testsupport::executablePath(), {});
    if (sni) {
        ASSERT_TRUE(host->waitForItem(20000)) << "the icon never registered with the host";
    } else {
        QString icon;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                icon = s.xdotool({"search", "--onlyvisible", "--class", "quorvantile"}).section('\n', 0, 0);
                return !icon.isEmpty();
            },
            15000))
            << "the icon never reached the tray";
        s.xdotool({"mousemove", "--window", icon, "6", "6"});
    }
    auto click = [&] {
        if (sni)
            ASSERT_TRUE(host->sendActivate());
        else
            s.xdotool({"click", "1"});
    };
    auto doubleClick = [&] {
        if (sni) {
            ASSERT_TRUE(host->sendActivate());
            ASSERT_TRUE(host->sendActivate());
        } else {
            s.xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
        }
    };

    // Every change hands a new pixmap to the root window: counted as they come.
    testsupport::RootPixmap root(x.display());
    ASSERT_TRUE(root.ok());
    QSet<unsigned long> pixmaps;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (const unsigned long p = root.property("_XROOTPMAP_ID"))
            pixmaps.insert(p);
    });
    poll.start(10);
    // Which picture the root window shows: 'a' red, 'b' green (their grain aside).
    auto shown = [&] {
        if (!root.grab(8, 8))
            return '?';
        const QRgb p = QRgb(root.pixel(4, 4));
        return qRed(p) > 150 && qGreen(p) < 60 ? 'a' : qGreen(p) > 150 && qRed(p) < 60 ? 'b' : '?';
    };
    // A change runs while its tip shows (the only window of the program off the window manager).
    auto changing = [&] { return !stack.popups().empty(); };
    auto settingsShown = [&] {
        return !s.xdotool({"search", "--onlyvisible", "--name", "Quorvantile Settings"}).isEmpty();
    };
    // Long enough for a press left waiting to have acted: twice the double-click time and a change.
    const int settle = QGuiApplication::styleHints()->mouseDoubleClickInterval() * 2 + 3000;

    struct Case {
        const char* what;
        std::function<void()> press;
        char picture;
    };
    const Case cases[] = {{"a click", click, 'a'}, {"a double click", doubleClick, 'b'}};
    int changes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        click();
        ASSERT_TRUE(QTest::qWaitFor(changing, 15000)) << "no change began";
        c.press();
        ASSERT_TRUE(changing()) << "the change ended before the press was sent: pictures too small for this machine";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !changing(); }, 30000));
        ++changes;
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == c.picture; }, 15000)) << shown();
        EXPECT_FALSE(QTest::qWaitFor([&] { return changing() || settingsShown() || pixmaps.size() > changes; }, settle))
            << "the press made during the change acted after it";
        EXPECT_EQ(pixmaps.size(), changes);
        EXPECT_FALSE(settingsShown());
    }

    // Once no change runs, a double click opens the settings, and changes nothing.
    doubleClick();
    EXPECT_TRUE(QTest::qWaitFor(settingsShown, 20000)) << "a double click after the change did nothing";
    EXPECT_EQ(pixmaps.size(), changes);
    EXPECT_EQ(shown(), 'b');
}

INSTANTIATE_TEST_SUITE_P(Host, BusyClicks, ::testing::Values(Host::XTray, Host::StatusNotifier),
                         [](const ::testing::TestParamInfo<Host>& p) {
                             return p.param == Host::XTray ? "XTray" : "StatusNotifier";
                         });
