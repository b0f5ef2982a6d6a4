/*
 * Checks where the "Changing Wallpaper" tip goes and that it really appears, from pure geometry up
 * to a live X screen. The table-driven cases cover TaskbarEdgeFromGeometry, which turns a screen
 * and its available area into a taskbar edge and rectangle, and TipPosition, which places a 150x24
 * tip beside that rectangle. The panel cases build, show and hide TTipPanel directly. TipOnScreen
 * starts Xvfb, a private session bus, a trayer dock and then a window manager. It then runs this
 * same binary again, filtered to DISABLED_TipChild.Run, and that child compares the panel's own
 * grab with the pixels the X server shows while the wallpaper is composed.
 */
#include "app/MainWin.h"
#include "app/QuorvTip.h"
#include "support/NotificationService.h"
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include "support/WindowStack.h"
#include <QApplication>
#include <QFontMetrics>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// One row: a screen and its available area go in, and the expected edge and taskbar strip come
// out. The strip is only compared when the edge is not TaskbarNone.
struct EdgeCase {
    QRect screen, available;
    int edge;
    QRect taskbar;
};

class TaskbarEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(TaskbarEdge, FromScreenAndAvailableGeometry)
{
    const EdgeCase& c = GetParam();
    // None of the cases produce this rectangle, so it shows whether a TaskbarNone result left the
    // out parameter unwritten.
    const QRect untouched(1, 2, 3, 4);
    QRect r = untouched;
    EXPECT_EQ(TaskbarEdgeFromGeometry(c.screen, c.available, r), c.edge);
    EXPECT_EQ(r, c.edge == TaskbarNone ? untouched : c.taskbar);
}

// Bottom case worked through: the screen is 1080 high and the available area is 1040 high from y
// 0, so the strip is y 1040, height 40. With panels at both ends, the first row has a top strip of
// 27 and a bottom strip of 1080-1040=40, so Bottom wins. The second has a top strip of 44 and a
// bottom strip of 1080-1056=24, so Top wins. The second-screen row keeps its x offset of 1920. An
// empty available area gives None.
INSTANTIATE_TEST_SUITE_P(
    Screens, TaskbarEdge,
    ::testing::Values(
        EdgeCase{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, TaskbarBottom, {0, 1040, 1920, 40}},
        EdgeCase{{0, 0, 1920, 1080}, {0, 32, 1920, 1048}, TaskbarTop, {0, 0, 1920, 32}},
        EdgeCase{{0, 0, 1920, 1080}, {48, 0, 1872, 1080}, TaskbarLeft, {0, 0, 48, 1080}},
        EdgeCase{{0, 0, 1920, 1080}, {0, 0, 1872, 1080}, TaskbarRight, {1872, 0, 48, 1080}},
        // Panels at top and bottom: the thicker one holds the tray.
        EdgeCase{{0, 0, 1920, 1080}, {0, 27, 1920, 1013}, TaskbarBottom, {0, 1040, 1920, 40}},
        EdgeCase{{0, 0, 1920, 1080}, {0, 44, 1920, 1012}, TaskbarTop, {0, 0, 1920, 44}},
        // A second screen to the right of the first.
        EdgeCase{{1920, 0, 1280, 1024}, {1920, 0, 1280, 984}, TaskbarBottom, {1920, 984, 1280, 40}},
        EdgeCase{{0, 0, 1024, 768}, {0, 0, 1024, 768}, TaskbarNone, {}},
        EdgeCase{{0, 0, 1024, 768}, {}, TaskbarNone, {}}));

// A taskbar edge and strip, and the top-left corner expected for a 150x24 tip.
struct PositionCase {
    int edge;
    QRect taskbar;
    QPoint expected;
};

class TipPlace : public ::testing::TestWithParam<PositionCase> {};

TEST_P(TipPlace, BesideTheTaskbar)
{
    const PositionCase& c = GetParam();
    // Bottom row worked through: x = 1920 - 8 - 150 = 1762, which keeps an 8 pixel gap from the
    // strip's right end, and y = 1040 - 24 = 1016, so the tip sits just above the strip. Top puts
    // y at the strip's bottom (32). Left gives x 49 past a 48 wide strip and y 1080 - 24 - 8 =
    // 1048. Right gives x 1872 - 150 = 1722. The second screen gives 3200 - 158 = 3042 and 984 -
    // 24 = 960.
    const auto p = TipPosition(c.edge, c.taskbar, QSize(150, 24));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Edges, TipPlace,
                         ::testing::Values(PositionCase{TaskbarBottom, {0, 1040, 1920, 40}, {1762, 1016}},
                                           PositionCase{TaskbarTop, {0, 0, 1920, 32}, {1762, 32}},
                                           PositionCase{TaskbarLeft, {0, 0, 48, 1080}, {49, 1048}},
                                           PositionCase{TaskbarRight, {1872, 0, 48, 1080}, {1722, 1048}},
                                           PositionCase{TaskbarBottom, {1920, 984, 1280, 40}, {3042, 960}}));

TEST(TipPlace, NoPositionForAnUnknownEdge)
{
    // Only the four taskbar edges give a position; the streamed edge names the value that failed.
    for (int edge : {-1, 4, 100})
        EXPECT_FALSE(TipPosition(edge, QRect(0, 1040, 1920, 40), QSize(150, 24)).has_value()) << edge;
    // An edge with no position means no panel at all, rather than one placed anywhere.
    EXPECT_EQ(CreateTipPanel("Changing Wallpaper", QIcon(), QApplication::font(), -1, QRect()), nullptr);
}

// A solid red 32x32 picture, so any pixel of the scaled icon, including the centre one read below,
// is red.
QIcon TestIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::red);
    return QIcon(pm);
}

TEST(TipPanel, SitsOnTheBottomTaskbarWithTextAndIcon)
{
    // A 1024x768 screen with a 40 pixel taskbar at its bottom.
    const QRect taskbar(0, 728, 1024, 40);
    const QFont font = QApplication::font();
    auto panel = CreateTipPanel("Changing Wallpaper", TestIcon(), font, TaskbarBottom, taskbar);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isWindow());
    EXPECT_EQ(panel->parentWidget(), nullptr);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    // The caption carries two trailing spaces, and those count in the width checked below.
    EXPECT_EQ(panel->text(), "Changing Wallpaper  ");
    EXPECT_EQ(panel->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);

    const QFontMetrics fm(font);
    const QRect g = panel->geometry();
    // Width = caption advance + 16 for the icon + 8 for the margins; height = one font line + 8.
    EXPECT_EQ(g.width(), fm.horizontalAdvance("Changing Wallpaper  ") + 16 + 8);
    EXPECT_EQ(g.height(), fm.height() + 8);
    // The right edge 8 pixels left of the taskbar's, the bottom touching its top.
    EXPECT_EQ(g.x() + g.width(), 1024 - 8);
    EXPECT_EQ(g.y() + g.height(), 728);

    ASSERT_NE(panel->Image, nullptr);
    EXPECT_EQ(panel->Image->parentWidget(), panel.get());
    // The 16x16 icon is 4 pixels in from the left and centred vertically: at height 30 its top is
    // 15 - 8 = 7.
    EXPECT_EQ(panel->Image->geometry(), QRect(4, g.height() / 2 - 8, 16, 16));
    EXPECT_FALSE(panel->Image->pixmap().isNull());
    EXPECT_EQ(panel->Image->pixmap().toImage().pixelColor(8, 8), QColor(Qt::red));
}

TEST(TipPanel, ShowTipsOffLeavesEverythingAlone)
{
    std::unique_ptr<TTipPanel> panel =
        CreateTipPanel("old", TestIcon(), QApplication::font(), TaskbarTop, QRect(0, 0, 800, 30));
    TTipPanel* old = panel.get();
    // With tips off, ShowTipPanel neither replaces nor hides the existing panel.
    ShowTipPanel(panel, false, "Changing Wallpaper", TestIcon(), QApplication::font());
    EXPECT_EQ(panel.get(), old); // not even hidden
    EXPECT_TRUE(old->isVisible());
    // Hiding destroys the panel and nulls the owner, and a second call on the null pointer is
    // accepted.
    HideTipPanel(panel);
    EXPECT_EQ(panel, nullptr);
    HideTipPanel(panel); // twice is harmless
}

TEST(TipPanel, NoTaskbarMeansNoTipAndTheOldOneGoes)
{
    QRect r;
    // Under the headless platform no taskbar edge is found, so a tip request with tips on has
    // nowhere to go.
    ASSERT_EQ(GetTaskbarEdge(r), TaskbarNone) << "the headless screen has no taskbar";
    std::unique_ptr<TTipPanel> panel =
        CreateTipPanel("old", TestIcon(), QApplication::font(), TaskbarTop, QRect(0, 0, 800, 30));
    ShowTipPanel(panel, true, "Changing Wallpaper", TestIcon(), QApplication::font());
    // The request still drops the previous panel instead of leaving it at a stale place.
    EXPECT_EQ(panel, nullptr);
}

// The screen's pixels in Area as the X server shows them, read through a connection of its own.
QImage ScreenPixels(const QByteArray& display, const QRect& area)
{
    // A separate X connection reads what the server actually displays, not the widget's own
    // backing store.
    Display* dpy = XOpenDisplay(display.constData());
    if (!dpy)
        return {};
    QImage out;
    XImage* xi = XGetImage(dpy, DefaultRootWindow(dpy), area.x(), area.y(), unsigned(area.width()),
                           unsigned(area.height()), AllPlanes, ZPixmap);
    // Pixels are converted only when the root image is 0xRRGGBB. For any other layout the result
    // stays null and never equals the tip, so the wait below times out instead of comparing wrong
    // colours.
    if (xi && xi->red_mask == 0xFF0000 && xi->green_mask == 0xFF00 && xi->blue_mask == 0xFF) {
        out = QImage(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x)
                out.setPixel(x, y, 0xFF000000u | QRgb(XGetPixel(xi, x, y)));
    }
    if (xi)
        XDestroyImage(xi);
    XCloseDisplay(dpy);
    return out;
}

// How many pixels of Image inside Area stand out from the background colour.
int Marked(const QImage& image, const QRect& area, QRgb background)
{
    int n = 0;
    // The area is clipped to the image, so a rectangle reaching past it, like the caption area
    // below, counts only the overlap.
    const QRect r = area & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            // A pixel counts when its summed channel distance exceeds 96. For example, (255,0,0)
            // against (128,128,128) gives 127+128+128 = 383.
            n += std::abs(qRed(c) - qRed(background)) + std::abs(qGreen(c) - qGreen(background)) +
                     std::abs(qBlue(c) - qBlue(background)) >
                 96;
        }
    return n;
}

} // namespace

// The program's part: a "-file" change whose composition looks at the screen while it runs,
// the GUI thread as busy as composing keeps it.
TEST(DISABLED_TipChild, Run)
{
    // TipOnScreen passes the Xvfb display name here. Without it this case skips.
    const QByteArray display = qgetenv("QUORV_TIP_CHILD");
    // Never run as a test of its own (ctest filters out DISABLED_ cases): only TipOnScreen
    // starts it, with the display set.
    if (display.isEmpty())
        GTEST_SKIP() << "runs only as the child of TipOnScreen";
    QTemporaryDir dir;
    const QString picture = testsupport::writeSolidBmp(dir.filePath("p.bmp"), 64, 48, qRgb(0, 90, 0));
    TMainWindow w(false);
    w.Settings->ShowTips = true;
    // The desktop is never actually set; only composition runs.
    w.Services.SetDesktopWallpaper = [](const QString&) {};
    bool composing = false;
    // The checks run inside composition itself, so the tip must already be shown and drawn while
    // the GUI thread is inside this call.
    w.Services.PrepareDesktopWallpaper = [&](const QImage&) {
        composing = true;
        ASSERT_NE(w.TipPanel, nullptr) << "no tip: the panel's edge was not seen";
        const QRect g = w.TipPanel->geometry();
        const QImage tip = w.TipPanel->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(tip.size(), g.size());
        // What the tip must show: the icon at its left, the caption beside it.
        const QRect icon = w.TipImage->geometry();
        // The corner pixel (1,1) is taken as the panel's background colour.
        const QRgb background = tip.pixel(1, 1);
        // More than 30 marked pixels inside the icon's rectangle and more than 60 to its right,
        // where the caption is.
        ASSERT_GT(Marked(tip, icon, background), 30) << "the icon";
        ASSERT_GT(Marked(tip, QRect(icon.right() + 1, 0, g.width(), g.height()), background), 60) << "the caption";
        QImage seen;
        // Polls for up to 5000 ms until the server's pixels at the tip's place equal the grab
        // exactly. On timeout it reports both marked-pixel counts.
        EXPECT_TRUE(testsupport::waitUntil([&] { return (seen = ScreenPixels(display, g)) == tip; }, 5000))
            << "while the wallpaper is composed the screen shows at the tip's place " << Marked(seen, seen.rect(), background)
            << " pixels unlike its background, of the tip's " << Marked(tip, tip.rect(), background);
    };
    w.ShowFileAsWallpaper(picture);
    // Confirms that composition happened at all, since the checks above only run inside it.
    EXPECT_TRUE(composing);
}

namespace {

// A window manager to test under: the name labels the instance, and the command is its program and
// arguments.
struct ManagerCase {
    const char* name;
    QStringList command;
};

class TipOnScreen : public ::testing::TestWithParam<ManagerCase> {};

// Under a window manager with a panel that reserves the bottom edge, the "Changing Wallpaper"
// tip is on the screen, text and icon, while the GUI thread composes.
TEST_P(TipOnScreen, ShowsTextAndIconWhileTheWallpaperIsComposed)
{
    const ManagerCase& c = GetParam();
    // A 1280x800 screen at 24-bit depth, which matches the 0xRRGGBB layout that ScreenPixels
    // requires.
    testsupport::Xvfb x("1280x800x24");
    if (!x.running())
        GTEST_FAIL() << "Xvfb did not start (the setup installs it)";
    for (const QString& tool : {c.command[0], QString("trayer"), QString("xdotool")})
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << qPrintable(tool) << " is missing (the setup installs it)";
    // The window manager's settings service comes by the bus, where it has one.
    testsupport::PrivateSessionBus bus;
    ASSERT_TRUE(bus.running());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display());
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    QProcess manager, panel, child;
    // Stops the child, the dock and the manager, in that order, whenever this scope is left,
    // including through an ASSERT's early return.
    struct Stop {
        std::vector<QProcess*> all;
        ~Stop()
        {
            for (QProcess* p : all)
                testsupport::stopProcess(*p);
        }
    } stop{{&child, &panel, &manager}};
    for (QProcess* p : {&manager, &panel, &child}) {
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    // Reads the work area the window manager publishes, so that the panel's reserved edge can be
    // checked.
    testsupport::WindowStack stack(x.display());
    ASSERT_TRUE(stack.ok());
    // The panel first: a manager takes the windows it finds as it starts, and a dock mapped while
    // it starts up is not always given its edge.
    testsupport::bindToTest(panel);
    // A 24 pixel dock at the bottom, typed as a dock and with a partial strut, so a manager
    // removes that strip from the work area.
    panel.start("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "24",
                           "--SetDockType", "true", "--SetPartialStrut", "true"});
    // Waits up to 20 s for a visible trayer window before starting the manager.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !testsupport::toolOutput(env, "xdotool", {"search", "--onlyvisible", "--class", "trayer"}).isEmpty(); },
        20000))
        << "the panel did not show";
    testsupport::bindToTest(manager);
    manager.start(c.command[0], c.command.mid(1));
    // 800 - 24 = 776: the manager has started and honoured the dock's strut.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stack.workArea().height() == 800 - 24; }, 20000))
        << c.name << " did not start or left the panel's edge in the work area: " << stack.workArea().height();

    QProcessEnvironment e = env;
    // The child uses the xcb platform on the test display and sees QUORV_TIP_CHILD, so
    // DISABLED_TipChild.Run actually runs.
    e.insert("QT_QPA_PLATFORM", "xcb");
    e.insert("QUORV_TIP_CHILD", x.display());
    child.setProcessEnvironment(e);
    child.setProcessChannelMode(QProcess::MergedChannels);
    testsupport::bindToTest(child);
    // Runs this same executable again, with disabled tests allowed and filtered down to the child
    // case.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_TipChild.Run", "-display", x.display()});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.constData();
    // Exit code 0 alone would also accept a skipped child, so the passed line is required too.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
}

// The manager's name becomes the instance name.
INSTANTIATE_TEST_SUITE_P(Managers, TipOnScreen,
                         ::testing::Values(ManagerCase{"openbox", {"openbox", "--sm-disable"}},
                                           // XFCE's manager composites: the tip reaches the screen
                                           // through the compositor.
                                           ManagerCase{"xfwm4", {"xfwm4", "--compositor=on", "--sm-client-disable"}}),
                         [](const ::testing::TestParamInfo<ManagerCase>& i) { return std::string(i.param.name); });

} // namespace
