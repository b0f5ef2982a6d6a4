// "-file" three times in a row against real desktop components on a private X server and
// session bus: each change must show, also on desktops that keep the path they were given.
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QUrl>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

struct DesktopCase {
    const char* name;    // XDG_CURRENT_DESKTOP
    const char* program; // the component that draws the desktop
    QStringList args;
    const char* window;  // the name of its desktop window; nullptr: any shown window as big as the screen
    QStringList windowManager; // started with the desktop, which waits for it; empty: none
    // A file of the system's configuration folder (XDG_CONFIG_DIRS, which then holds nothing else)
    // and its text, where "@OLD@" stands for a picture: the defaults a new profile starts from.
    const char* systemFile = nullptr;
    const char* systemText = nullptr;
};

// What a distribution's desktop theme puts into XFCE's defaults: per-monitor properties of a
// layout older than the one the desktop reads, which it makes only as it starts.
const char* const OldXfceDefaults = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-desktop" version="1.0">
  <property name="backdrop" type="empty">
    <property name="screen0" type="empty">
      <property name="monitor0" type="empty">
        <property name="image-path" type="string" value="@OLD@"/>
        <property name="last-image" type="string" value="@OLD@"/>
        <property name="image-style" type="int" value="5"/>
      </property>
      <property name="monitor1" type="empty">
        <property name="image-path" type="string" value="@OLD@"/>
        <property name="last-image" type="string" value="@OLD@"/>
        <property name="image-style" type="int" value="5"/>
      </property>
    </property>
  </property>
</channel>
)";

// What the screen shows at one point (the desktop's window included), as 0xRRGGBB.
class Screen {
public:
    explicit Screen(const QString& display) : fDpy(XOpenDisplay(display.toLocal8Bit().constData())) {}
    ~Screen()
    {
        if (fDpy)
            XCloseDisplay(fDpy);
    }
    bool ok() const { return fDpy != nullptr; }
    unsigned long pixel(int x, int y)
    {
        XImage* xi = XGetImage(fDpy, DefaultRootWindow(fDpy), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!xi)
            return ~0ul;
        const unsigned long p = XGetPixel(xi, 0, 0) & 0xFFFFFF;
        XDestroyImage(xi);
        return p;
    }
    // The desktop's window is up: the desktop has started.
    bool desktopShown(const char* name)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(fDpy, DefaultRootWindow(fDpy), &root, &parent, &children, &n))
            return false;
        bool found = false;
        for (unsigned i = 0; i < n && !found; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(fDpy, children[i], &a))
                continue;
            if (name) {
                char* title = nullptr;
                if (XFetchName(fDpy, children[i], &title) && title) {
                    found = std::strcmp(title, name) == 0;
                    XFree(title);
                }
            } else {
                found = a.map_state == IsViewable && a.width >= DisplayWidth(fDpy, 0) &&
                        a.height >= DisplayHeight(fDpy, 0);
            }
        }
        if (children)
            XFree(children);
        return found;
    }

private:
    Display* fDpy;
};

class RealDesktop : public ::testing::TestWithParam<DesktopCase> {
protected:
    void TearDown() override
    {
        testsupport::stopGrouped(fDesktop);
        testsupport::stopGrouped(fWindowManager);
        testsupport::stopGrouped(fBus);
    }
    testsupport::Xvfb fX;
    QProcess fBus;
    QProcess fWindowManager;
    QProcess fDesktop;
    QTemporaryDir fDir;
};

TEST_P(RealDesktop, ThreeChangesInARowAllShow)
{
    const DesktopCase& c = GetParam();
    ASSERT_TRUE(fX.running());
    ASSERT_FALSE(QStandardPaths::findExecutable(c.program).isEmpty()) << c.program << " is not installed";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", fX.display());
    if (c.systemFile) {
        // The bus hands it on to the configuration service it starts for the desktop.
        const QString file = fDir.filePath(QString("xdg/") + c.systemFile);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        const QString old = testsupport::writeSolidBmp(fDir.filePath("old.bmp"), 64, 64, 0x808080);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QString(c.systemText).replace("@OLD@", old).toUtf8());
        f.close();
        env.insert("XDG_CONFIG_DIRS", fDir.filePath("xdg"));
    }
    testsupport::startGrouped(fBus, "dbus-daemon", {"--session", "--nofork", "--print-address"}, env);
    ASSERT_TRUE(fBus.waitForStarted(5000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return fBus.canReadLine() || fBus.waitForReadyRead(100); }, 10000));
    const QString bus = QString::fromUtf8(fBus.readLine()).trimmed();
    ASSERT_FALSE(bus.isEmpty());
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus);
    env.insert("XDG_CURRENT_DESKTOP", c.name);
    env.remove("QT_QPA_PLATFORM");
    if (!c.windowManager.isEmpty()) {
        ASSERT_FALSE(QStandardPaths::findExecutable(c.windowManager[0]).isEmpty()) << qPrintable(c.windowManager[0]) << " is not installed";
        testsupport::startGrouped(fWindowManager, c.windowManager[0], c.windowManager.mid(1), env);
        ASSERT_TRUE(fWindowManager.waitForStarted(5000));
    }
    testsupport::startGrouped(fDesktop, c.program, c.args, env);
    ASSERT_TRUE(fDesktop.waitForStarted(5000));
    Screen screen(fX.display());
    ASSERT_TRUE(screen.ok());
    ASSERT_TRUE(testsupport::waitUntil([&] { return screen.desktopShown(c.window); }, 30000)) << c.program << " shows no desktop: " << fDesktop.readAll().right(2000).constData();

    ASSERT_NO_FATAL_FAILURE(testsupport::storeStretchedPicture());

    const unsigned colours[] = {0xC81E1E, 0x1E1EC8, 0x1EC81E};
    for (int i = 0; i < 3; ++i) {
        const QString picture = testsupport::writeSolidBmp(fDir.filePath(QString("p%1.bmp").arg(i)), 320, 240, colours[i]);
        QByteArray err;
        ASSERT_EQ(testsupport::runExecutable({"-file", picture},
                                             {"DISPLAY=" + fX.display(), "QT_QPA_PLATFORM=xcb",
                                              QString("XDG_CURRENT_DESKTOP=") + c.name, "DBUS_SESSION_BUS_ADDRESS=" + bus},
                                             &err, 60000),
                  0)
            << c.name << " change " << i << ": " << err.constData();
        EXPECT_TRUE(testsupport::waitUntil([&] { return screen.pixel(600, 500) == colours[i]; }, 15000))
            << c.name << " change " << i << " did not show: the screen has " << std::hex << screen.pixel(600, 500);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, RealDesktop,
    ::testing::Values(DesktopCase{"LXQt", "pcmanfm-qt", {"--desktop"}, nullptr, {}},
                      DesktopCase{"LXDE", "pcmanfm", {"--desktop"}, nullptr, {}},
                      // With its own window manager, as in a session: without one the desktop shows no
                      // picture it was given before its first change. The first change comes as soon as
                      // the desktop's window is up, on a new profile.
                      DesktopCase{"XFCE", "xfdesktop", {"--sm-client-disable"}, "Desktop",
                                  {"xfwm4", "--sm-client-disable"},
                                  "xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml", OldXfceDefaults},
                      DesktopCase{"MATE", "caja", {"-n", "--force-desktop"}, nullptr, {}}),
    [](const ::testing::TestParamInfo<DesktopCase>& i) { return std::string(i.param.name); });

} // namespace

namespace {
QString gsettingsPictureUri()
{
    QProcess p;
    testsupport::bindToTest(p);
    p.start("gsettings", {"get", "org.gnome.desktop.background", "picture-uri"});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return {};
    QString printed = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    if (printed.size() >= 2 && printed.startsWith('\'') && printed.endsWith('\''))
        printed = printed.mid(1, printed.size() - 2);
    return printed;
}
} // namespace

// GNOME keeps the picture of a name it has shown: three "-file" runs in a row hand the real
// gsettings (on its keyfile backend, in the test's own configuration folder) three names,
// each still holding its own picture when it is handed over.
TEST(GnomeFileRuns, ThreeRunsInARowHandOverThreeNamesEachHoldingItsPicture)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("gsettings").isEmpty()) << "gsettings is not installed (scripts/setup.sh installs it)";
    qputenv("GSETTINGS_BACKEND", "keyfile");
    struct Restore {
        ~Restore() { qunsetenv("GSETTINGS_BACKEND"); }
    } restore;
    ASSERT_NO_FATAL_FAILURE(testsupport::storeStretchedPicture());

    QTemporaryDir dir;
    const unsigned colours[] = {0xC81E1E, 0x1E1EC8, 0x1EC81E};
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        const QString picture = testsupport::writeSolidBmp(dir.filePath(QString("p%1.bmp").arg(i)), 32, 24, colours[i]);
        QByteArray err;
        ASSERT_EQ(testsupport::runExecutable({"-file", picture}, {"XDG_CURRENT_DESKTOP=GNOME", "GSETTINGS_BACKEND=keyfile"}, &err, 60000), 0)
            << "run " << i << ": " << err.constData();
        const QString handed = QUrl(gsettingsPictureUri()).toLocalFile();
        ASSERT_FALSE(handed.isEmpty()) << "run " << i;
        const QImage shown(handed);
        ASSERT_FALSE(shown.isNull()) << "run " << i << ": " << qPrintable(handed);
        EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() / 2) & 0xFFFFFF, colours[i]) << "run " << i;
        names << handed;
    }
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 3) << qPrintable(names.join('\n'));
    // Only the file shown is left, and the running program finds it as the newest.
    EXPECT_EQ(QDir(QFileInfo(names[2]).path()).entryList({"Quorvantile Wallpaper*.bmp"}, QDir::Files),
              QStringList{QFileInfo(names[2]).fileName()});
}
