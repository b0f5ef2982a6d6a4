// "-file" three times in a row against real desktop components on a private X server and
// session bus: each change must show, also on desktops that keep the path they were given;
// and several "-file" runs at once against the real settings of GNOME and XFCE.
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
#include <memory>
#include <vector>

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

// A session bus of the test's own, started with Env, whose address Env then holds.
void startBus(QProcess& bus, QProcessEnvironment& env)
{
    testsupport::startGrouped(bus, "dbus-daemon", {"--session", "--nofork", "--print-address"}, env);
    ASSERT_TRUE(bus.waitForStarted(5000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return bus.canReadLine() || bus.waitForReadyRead(100); }, 10000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
}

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
    ASSERT_NO_FATAL_FAILURE(startBus(fBus, env));
    const QString bus = env.value("DBUS_SESSION_BUS_ADDRESS");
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

namespace {
// What the settings a change writes name: GNOME's two picture keys (on gsettings' keyfile
// backend), or every monitor's and workspace's last-image of XFCE's desktop.
QStringList namedWallpapers(const QString& desktop, const QProcessEnvironment& env)
{
    QStringList named;
    if (desktop == "GNOME") {
        for (const char* key : {"picture-uri", "picture-uri-dark"}) {
            QString printed = testsupport::toolOutput(env, "gsettings", {"get", "org.gnome.desktop.background", key});
            if (printed.size() >= 2 && printed.startsWith('\'') && printed.endsWith('\''))
                printed = printed.mid(1, printed.size() - 2);
            named << QUrl(printed).toLocalFile();
        }
        return named;
    }
    const QString list = testsupport::toolOutput(env, "xfconf-query", {"-c", "xfce4-desktop", "-l"});
    for (const QString& property : list.split('\n', Qt::SkipEmptyParts))
        if (property.endsWith("/last-image"))
            named << testsupport::toolOutput(env, "xfconf-query", {"-c", "xfce4-desktop", "-p", property});
    return named;
}

class FileRunsAtOnce : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override { testsupport::stopGrouped(fBus); }
    std::unique_ptr<testsupport::Xvfb> fX;
    QProcess fBus;
    QTemporaryDir fDir;
};
} // namespace

// A file manager given several pictures runs one "-file" per picture, all at once: every run
// reports success, and once they are done the desktop's settings all name one file that is
// still there, holding one of the pictures, and it is the only wallpaper file left.
TEST_P(FileRunsAtOnce, EveryRunShowsAndNoSettingNamesAGoneFile)
{
    const QString desktop = GetParam();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CURRENT_DESKTOP", desktop);
    if (desktop == "GNOME") {
        ASSERT_FALSE(QStandardPaths::findExecutable("gsettings").isEmpty()) << "gsettings is not installed (scripts/setup.sh installs it)";
        env.insert("GSETTINGS_BACKEND", "keyfile");
    } else {
        // xfconf's service, started by a bus of the test's own; the monitors are the X server's.
        ASSERT_FALSE(QStandardPaths::findExecutable("xfconf-query").isEmpty()) << "xfconf-query is not installed";
        fX = std::make_unique<testsupport::Xvfb>();
        ASSERT_TRUE(fX->running());
        env.insert("DISPLAY", fX->display());
        ASSERT_NO_FATAL_FAILURE(startBus(fBus, env));
    }
    ASSERT_NO_FATAL_FAILURE(testsupport::storeStretchedPicture());

    constexpr int kRuns = 4, kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        QSet<unsigned> colours;
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < kRuns; ++i) {
            const unsigned colour = (40u * unsigned(round) + 20u) << 16 | (60u * unsigned(i) + 10u) << 8 | 0xC8u;
            colours << colour;
            const QString picture =
                testsupport::writeSolidBmp(fDir.filePath(QString("r%1 p%2.bmp").arg(round).arg(i)), 32, 24, colour);
            auto& run = runs.emplace_back(std::make_unique<QProcess>());
            run->setProcessEnvironment(env);
            testsupport::bindToTest(*run);
            run->start(testsupport::executablePath(), {"-file", picture});
        }
        for (int i = 0; i < kRuns; ++i) {
            ASSERT_TRUE(runs[i]->waitForFinished(60000)) << desktop.toStdString() << " round " << round << " run " << i;
            EXPECT_EQ(runs[i]->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(runs[i]->exitCode(), 0) << desktop.toStdString() << " round " << round << " run " << i << ": "
                                               << runs[i]->readAllStandardError().constData();
        }
        const QStringList named = namedWallpapers(desktop, env);
        ASSERT_FALSE(named.isEmpty()) << "round " << round;
        const QString shown = named[0];
        for (const QString& file : named) {
            EXPECT_EQ(file, shown) << "round " << round << ": " << qPrintable(named.join('\n'));
            EXPECT_TRUE(QFileInfo(file).isFile()) << "round " << round << ": a setting names a file that is gone: "
                                                   << qPrintable(file);
        }
        const QImage picture(shown);
        ASSERT_FALSE(picture.isNull()) << "round " << round << ": " << qPrintable(shown);
        EXPECT_TRUE(colours.contains(picture.pixel(picture.width() / 2, picture.height() / 2) & 0xFFFFFF))
            << "round " << round << std::hex << ": " << (picture.pixel(picture.width() / 2, picture.height() / 2) & 0xFFFFFF);
        EXPECT_EQ(QDir(QFileInfo(shown).path()).entryList({"Quorvantile Wallpaper*.bmp"}, QDir::Files),
                  QStringList{QFileInfo(shown).fileName()})
            << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, FileRunsAtOnce, ::testing::Values("GNOME", "XFCE"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });
