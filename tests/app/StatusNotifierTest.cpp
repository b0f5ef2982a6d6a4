// The built program on a private X server with a private session bus: where the notification
// area is a StatusNotifierItem host (the stand-in of support/StatusNotifierHost), the host shows
// the menu the icon exports and clicks in it, and has only activations, no double click, also
// where it starts after the program or starts again; where there is no notification area at
// all, a second start is the way to the settings.
#include "platform/Registry.h"
#include "support/Accessibility.h"
#include "support/HeadlessSway.h"
#include "support/NotificationService.h"
#include "support/RootPixmap.h"
#include "support/StatusNotifierHost.h"
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <csignal>
#include <unistd.h>
#include <X11/Xlib.h>

namespace {
const char kSettingsTitle[] = "Quorvantile Settings";

// The store's one theme: Folder, holding a single red picture.
void storeOnePicture(const QTemporaryDir& folder)
{
    testsupport::writeSolidBmp(folder.filePath("b.bmp"), 64, 48, qRgb(200, 0, 0));
    testsupport::storeSequenceTheme(folder.path(), false);
}

// The same with a green picture after the red one.
void storeTwoPictures(const QTemporaryDir& folder)
{
    testsupport::writeSolidBmp(folder.filePath("c.bmp"), 64, 48, qRgb(0, 200, 0));
    storeOnePicture(folder);
}

class SniSession {
public:
    // Activatable: what the session bus starts on demand (nothing by default).
    explicit SniSession(const QMap<QString, QString>& activatable = {}) : fBus(activatable)
    {
        fEnv = QProcessEnvironment::systemEnvironment();
        fEnv.insert("DISPLAY", fX.display());
        fEnv.insert("QT_QPA_PLATFORM", "xcb");
        fEnv.insert("XDG_CURRENT_DESKTOP", "");
        fEnv.insert("DBUS_SESSION_BUS_ADDRESS", fBus.address());
    }
    ~SniSession()
    {
        if (fProgram.state() != QProcess::NotRunning) {
            fProgram.kill();
            fProgram.waitForFinished(5000);
        }
    }
    // What the test needs is there; a message says what is missing.
    QString missing() const
    {
        if (!fX.running())
            return "Xvfb did not start (the setup installs it)";
        if (!fBus.running())
            return "dbus-daemon did not start (the setup installs it)";
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            return "xdotool is missing";
        return {};
    }
    void startProgram()
    {
        fProgram.setProcessEnvironment(fEnv);
        fProgram.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        testsupport::bindToTest(fProgram);
        fProgram.start(testsupport::executablePath(), {});
        fProgram.waitForStarted(5000);
    }
    // The program holds the instance lock (a later start is then a second start).
    bool waitForLock()
    {
        const QString lock = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/Quorvantile 2.1.lock";
        const QByteArray pid = QByteArray::number(fProgram.processId());
        return QTest::qWaitFor(
            [&] {
                QFile f(lock);
                return f.open(QIODevice::ReadOnly) && f.readLine().trimmed() == pid;
            },
            20000);
    }
    // A second start of the program; its exit code.
    int startAgain()
    {
        QStringList env;
        for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
            env << QString(name) + "=" + fEnv.value(name);
        return testsupport::runExecutable({}, env, nullptr, 15000);
    }
    // The first visible window whose title matches Name, or empty.
    QString window(const QString& name)
    {
        return xdotool({"search", "--onlyvisible", "--name", name}).section('\n', 0, 0);
    }
    bool waitForWindow(const QString& name) { return QTest::qWaitFor([&] { return !window(name).isEmpty(); }, 20000); }
    // Escape in the window (the dialog's Cancel); true once it is gone.
    bool dismiss(const QString& name)
    {
        const QString w = window(name);
        xdotool({"windowfocus", "--sync", w});
        xdotool({"key", "Escape"});
        return QTest::qWaitFor([&] { return window(name).isEmpty(); }, 20000);
    }
    QString xdotool(const QStringList& args) { return testsupport::toolOutput(fEnv, "xdotool", args); }
    // The icon's window in an X tray, or empty.
    QString xIcon() { return xdotool({"search", "--onlyvisible", "--class", "quorvantile"}).section('\n', 0, 0); }

    testsupport::Xvfb fX;
    testsupport::PrivateSessionBus fBus;
    QProcessEnvironment fEnv;
    QProcess fProgram;
};

// The user has been told how to reach the settings without a notification area.
bool toldOfNoNotificationArea()
{
    return QSettings(testsupport::storeFilePath(), QSettings::IniFormat).value("NoNotificationAreaTold").toBool();
}

// Where the program's popup menu shows on the screen (the one unmanaged window larger than the
// toolkit's 1 x 1 helpers; the tip is off); empty while none shows.
QRect shownMenu(const QString& display)
{
    Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
    if (!dpy)
        return {};
    QRect found;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found.isEmpty(); ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && a.override_redirect &&
                a.width > 8 && a.height > 8)
                found = QRect(a.x, a.y, a.width, a.height);
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(dpy);
    return found;
}

using testsupport::HeadlessSway;
using testsupport::swayWindowsOf;

} // namespace

TEST(StatusNotifierTray, TheHostShowsTheDesignedMenuAndTwoActivationsOpenTheSettings)
{
    SniSession s;
    ASSERT_TRUE(s.missing().isEmpty()) << s.missing().toStdString();
    testsupport::StatusNotifierWatcher host(s.fBus.address());
    ASSERT_TRUE(host.ok());
    QTemporaryDir folder;
    storeTwoPictures(folder);
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteBool("UseDefaultColors", true);
    }

    s.startProgram();
    ASSERT_TRUE(host.waitForItem(20000)) << "the icon never registered with the host";
    const QString menuPath = host.menuPath();
    ASSERT_FALSE(menuPath.isEmpty());
    EXPECT_NE(menuPath.toStdString(), "/NO_DBUSMENU") << "the icon exports no menu";

    // The designed menu, with the colour items hidden by the default colours; its headers are
    // plain disabled items here.
    testsupport::MenuEntry menu = host.menu();
    ASSERT_EQ(menu.labels(), (QStringList{"Quorvantile", "Change Wallpaper", "Previous Wallpaper", "Current Wallpaper",
                                          "Options", "Settings", "Help", "AutoChange", "Themes", "Desktop",
                                          "Show Desktop Objects", "Refresh Current Image", "Program", "Notes",
                                          "About", "Exit"}));
    for (const char* header : {"Quorvantile", "Options", "Desktop", "Program"}) {
        const testsupport::MenuEntry* h = menu.find(header);
        ASSERT_NE(h, nullptr) << header;
        EXPECT_FALSE(h->enabled) << header;
    }
    ASSERT_NE(menu.find("Themes"), nullptr);
    EXPECT_EQ(menu.find("Themes")->labels(), QStringList{"Sequence"}) << "rebuilt when the host shows the menu";
    ASSERT_NE(menu.find("Sequence"), nullptr);
    EXPECT_EQ(menu.find("Sequence")->toggleState, 1);
    EXPECT_EQ(menu.find("AutoChange")->toggleState, 0);
    EXPECT_TRUE(menu.find("Previous Wallpaper")->enabled) << "always offered in sequential order";
    EXPECT_FALSE(menu.find("Current Wallpaper")->enabled) << "no current paper yet";

    // A click on the entry of that label in the menu as the host shows it now.
    auto choose = [&](const QString& label) {
        const testsupport::MenuEntry now = host.menu();
        const testsupport::MenuEntry* entry = now.find(label);
        return entry && host.click(entry->id);
    };

    // One activation is a click: the next picture.
    testsupport::RootPixmap root(s.fX.display());
    ASSERT_TRUE(root.ok());
    auto rootColour = [&] { return root.grab(8, 8) ? root.pixel(4, 4) : 0xFFFFFFFFul; };
    ASSERT_TRUE(host.activate());
    EXPECT_TRUE(QTest::qWaitFor([&] { return rootColour() == 0xC80000u; }, 15000)) << std::hex << rootColour();
    menu = host.menu();
    const testsupport::MenuEntry* current = menu.find("Current Wallpaper");
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(current->enabled);
    ASSERT_FALSE(current->children.isEmpty());
    EXPECT_EQ(current->labels().value(0), "b.bmp") << "the current file's header";
    EXPECT_FALSE(current->children[0].enabled);

    // "Settings" in the host's menu opens them.
    ASSERT_TRUE(choose("Settings"));
    ASSERT_TRUE(s.waitForWindow(kSettingsTitle));
    ASSERT_TRUE(s.dismiss(kSettingsTitle));

    // With a notification area a second start only brings the program forward: the about
    // box, asked for after it, opens (it would not while the settings were up), and no settings.
    EXPECT_EQ(s.startAgain(), 0);
    ASSERT_TRUE(choose("About"));
    ASSERT_TRUE(s.waitForWindow("About Quorvantile"));
    EXPECT_TRUE(s.window(kSettingsTitle).isEmpty());
    ASSERT_TRUE(s.dismiss("About Quorvantile"));

    // The host's double click: two activations in quick succession.
    ASSERT_TRUE(host.activate());
    ASSERT_TRUE(host.activate());
    ASSERT_TRUE(s.waitForWindow(kSettingsTitle)) << "two quick activations did not open the settings";
    ASSERT_TRUE(s.dismiss(kSettingsTitle));

    // "Exit" ends the program.
    ASSERT_TRUE(choose("Exit"));
    ASSERT_TRUE(s.fProgram.waitForFinished(15000));
    EXPECT_EQ(s.fProgram.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(s.fProgram.exitCode(), 0);
}

// A panel that starts after the program (an autostart run before the bar), and starts again
// later, gets the icon each time: the item registers with each new watcher, exports its menu to
// it and answers its activations.
TEST(StatusNotifierTray, AHostThatStartsLaterOrAgainGetsTheIcon)
{
    SniSession s;
    ASSERT_TRUE(s.missing().isEmpty()) << s.missing().toStdString();
    QTemporaryDir folder;
    storeTwoPictures(folder);
    testsupport::RootPixmap root(s.fX.display());
    ASSERT_TRUE(root.ok());
    auto rootColour = [&] { return root.grab(8, 8) ? root.pixel(4, 4) : 0xFFFFFFFFul; };

    s.startProgram();
    // Started up, with no notification area anywhere yet.
    ASSERT_TRUE(s.waitForLock());
    // A second start opens the settings then; answered once the start has shown the icon.
    EXPECT_EQ(s.startAgain(), 0);
    ASSERT_TRUE(s.waitForWindow(kSettingsTitle));
    ASSERT_TRUE(s.dismiss(kSettingsTitle));

    const QList<quint32> colours{0xC80000u, 0x00C800u};
    for (int start = 0; start < 2; ++start) {
        testsupport::StatusNotifierWatcher host(s.fBus.address());
        ASSERT_TRUE(host.ok());
        ASSERT_TRUE(host.waitForItem(20000)) << "start " << start << " of the host: the icon never registered";
        EXPECT_TRUE(host.menu().find("Change Wallpaper")) << "start " << start << ": no menu";
        ASSERT_TRUE(host.activate());
        EXPECT_TRUE(QTest::qWaitFor([&] { return rootColour() == colours[start]; }, 15000))
            << "start " << start << ": " << std::hex << rootColour();
        EXPECT_EQ(host.items().size(), 1) << "start " << start << ": registered more than once";
        // With the area there a second start only brings the program forward.
        EXPECT_EQ(s.startAgain(), 0);
        const testsupport::MenuEntry menu = host.menu();
        const testsupport::MenuEntry* about = menu.find("About");
        ASSERT_NE(about, nullptr);
        ASSERT_TRUE(host.click(about->id));
        ASSERT_TRUE(s.waitForWindow("About Quorvantile"));
        EXPECT_TRUE(s.window(kSettingsTitle).isEmpty()) << "start " << start;
        ASSERT_TRUE(s.dismiss("About Quorvantile"));
    }
    ::kill(s.fProgram.processId(), SIGTERM);
    ASSERT_TRUE(s.fProgram.waitForFinished(15000));
    EXPECT_EQ(s.fProgram.exitCode(), 0);
    const QString err = QString::fromUtf8(s.fProgram.readAllStandardError());
    EXPECT_EQ(err.count("no notification area"), 1) << err.toStdString();
}

namespace {
// The first-run window's sentence on the notification area, as a screen reader reads it; empty
// while none shows.
QString welcomeSentence(testsupport::AccessibilityBus& a11y)
{
    const auto found = a11y.showing(
        [](const testsupport::AccessibleNode& n) { return n.role == "label" && n.name.contains("notification area"); });
    return found.empty() ? QString() : found.front().name;
}

enum class LateHost { StatusNotifier, XTray };
class WelcomeWithLateHost : public ::testing::TestWithParam<LateHost> {};
} // namespace

// A panel that starts while the first-run window is up (an autostart run before the panel) shows
// the icon: the window, which said there was no notification area, then says how the icon is used.
TEST_P(WelcomeWithLateHost, TheFirstRunWindowSaysSoOnceAPanelShowsTheIcon)
{
    // The accessibility bus, started by the session bus as a desktop session starts it.
    SniSession s({{"org.a11y.Bus", "DBUS_SESSION_BUS_ADDRESS=$DBUS_STARTER_ADDRESS exec /usr/libexec/at-spi-bus-launcher"}});
    ASSERT_TRUE(s.missing().isEmpty()) << s.missing().toStdString();
    ASSERT_TRUE(QFileInfo(QStringLiteral("/usr/libexec/at-spi-bus-launcher")).isExecutable())
        << "at-spi-bus-launcher is missing (the setup installs at-spi2-core)";
    const bool xTray = GetParam() == LateHost::XTray;
    if (xTray) {
        ASSERT_FALSE(QStandardPaths::findExecutable("trayer").isEmpty()) << "trayer is missing (the setup installs it)";
    }
    testsupport::clearStore(); // a first start
    s.fEnv.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    s.startProgram();
    testsupport::AccessibilityBus a11y(s.fBus.address());
    ASSERT_TRUE(a11y.connected()) << "no accessibility bus";
    QString said;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(said = welcomeSentence(a11y)).isEmpty(); }, 30000))
        << "no first-run window";
    EXPECT_TRUE(said.contains("This desktop has no notification area")) << said.toStdString();

    std::unique_ptr<testsupport::StatusNotifierWatcher> host;
    QProcess tray;
    if (xTray) {
        tray.setProcessEnvironment(s.fEnv);
        testsupport::bindToTest(tray);
        tray.start("trayer", {"--edge", "bottom", "--height", "24", "--SetDockType", "true"});
        ASSERT_TRUE(tray.waitForStarted(5000));
    } else {
        host = std::make_unique<testsupport::StatusNotifierWatcher>(s.fBus.address());
        ASSERT_TRUE(host->ok());
        ASSERT_TRUE(host->waitForItem(20000)) << "the icon never registered with the host";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return (said = welcomeSentence(a11y)).contains("lives in the notification area"); },
                                20000))
        << said.toStdString();
    EXPECT_FALSE(said.contains("no notification area")) << said.toStdString();
    if (xTray)
        testsupport::stopProcess(tray);
}

INSTANTIATE_TEST_SUITE_P(Host, WelcomeWithLateHost, ::testing::Values(LateHost::StatusNotifier, LateHost::XTray),
                         [](const ::testing::TestParamInfo<LateHost>& p) {
                             return p.param == LateHost::XTray ? "XTray" : "StatusNotifier";
                         });

// A host that draws no menu of its own (sway's bar) asks the icon for its menu with the point
// where it belongs: the menu opens there, as a menu, and Escape closes it.
TEST(StatusNotifierTray, AHostsRequestForTheMenuOpensItAtTheHostsPoint)
{
    SniSession s;
    ASSERT_TRUE(s.missing().isEmpty()) << s.missing().toStdString();
    testsupport::StatusNotifierWatcher host(s.fBus.address());
    ASSERT_TRUE(host.ok());
    QTemporaryDir folder;
    storeOnePicture(folder);
    s.startProgram();
    ASSERT_TRUE(host.waitForItem(20000)) << "the icon never registered with the host";

    // The pointer stays at the middle of the 1024 x 768 screen, away from every point asked for.
    for (const QPoint at : {QPoint(300, 200), QPoint(600, 40), QPoint(1000, 744)}) {
        ASSERT_TRUE(host.contextMenu(at.x(), at.y()));
        QRect menu;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = shownMenu(s.fX.display())).isValid(); }, 15000))
            << "no menu opened for " << at.x() << "," << at.y();
        // Where there is room below and right of the point its corner is the point; at the bar in
        // the screen's corner it is moved onto the screen, still over the point.
        if (at.y() + menu.height() <= 768 && at.x() + menu.width() <= 1024)
            EXPECT_EQ(menu.topLeft(), at) << "opened at " << menu.x() << "," << menu.y();
        else
            EXPECT_TRUE(menu.adjusted(0, 0, 1, 1).contains(at) && QRect(0, 0, 1024, 768).contains(menu))
                << menu.x() << "," << menu.y() << " " << menu.width() << "x" << menu.height();
        EXPECT_LT(menu.width(), 400) << "a menu, not a window over the screen";
        s.xdotool({"key", "Escape"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownMenu(s.fX.display()).isEmpty(); }, 15000))
            << "Escape did not close the menu";
    }
}

// In sway (Wayland) the bar asks the icon for its menu, which the program may not place: the menu
// is a small floating window, not one that the compositor lays out over the whole workspace.
TEST(StatusNotifierTray, InSwayAHostsRequestForTheMenuOpensASmallFloatingWindow)
{
    for (const char* tool : {"sway", "swaymsg", "setpriv"})
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is missing (the setup installs it)";
    HeadlessSway sway;
    ASSERT_TRUE(sway.running()) << "sway did not start";
    testsupport::PrivateSessionBus bus;
    ASSERT_TRUE(bus.running());
    testsupport::StatusNotifierWatcher host(bus.address());
    ASSERT_TRUE(host.ok());
    QTemporaryDir folder;
    storeOnePicture(folder);

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WAYLAND_DISPLAY", sway.waylandDisplay());
    env.insert("QT_QPA_PLATFORM", "wayland");
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    env.insert("XDG_CURRENT_DESKTOP", "");
    env.remove("DISPLAY");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    testsupport::bindToTest(program);
    program.start(testsupport::executablePath(), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    struct Stop {
        QProcess& p;
        ~Stop() { testsupport::stopProcess(p); }
    } stop{program};
    ASSERT_TRUE(host.waitForItem(20000)) << "the icon never registered with the host";

    // Twice: the size the first opening fixed is released as the menu closes.
    for (int opening = 1; opening <= 2; ++opening) {
        ASSERT_TRUE(host.contextMenu(1000, 744));
        QList<QJsonObject> windows;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !(windows = swayWindowsOf(sway.tree(), program.processId())).isEmpty(); },
                                    15000))
            << "opening " << opening << ": no menu";
        ASSERT_EQ(windows.size(), 1);
        const QJsonObject rect = windows[0].value("rect").toObject();
        EXPECT_FALSE(windows[0].value("tiled").toBool())
            << "opening " << opening << ": the menu is laid out in the workspace, " << rect.value("width").toInt()
            << " x " << rect.value("height").toInt();
        EXPECT_LT(rect.value("width").toInt(), 400) << "opening " << opening;
        EXPECT_LT(rect.value("height").toInt(), 700) << "opening " << opening;
        // Closed as the compositor closes a window.
        sway.command(QString("[pid=%1] kill").arg(program.processId()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return swayWindowsOf(sway.tree(), program.processId()).isEmpty(); }, 15000))
            << "opening " << opening << ": the menu did not close";
    }
}

// Without any notification area the first start says once, through the desktop's notification
// service, that starting the program again opens its settings; and a second start does.
TEST(NoNotificationArea, TheFirstStartSaysSoOnceAndASecondStartOpensTheSettings)
{
    SniSession s;
    ASSERT_TRUE(s.missing().isEmpty()) << s.missing().toStdString();
    testsupport::NotificationService notifications(s.fBus.address());
    ASSERT_TRUE(notifications.registered());
    QTemporaryDir folder;
    storeOnePicture(folder);

    for (int run = 1; run <= 2; ++run) {
        s.startProgram();
        if (run == 1) {
            ASSERT_TRUE(notifications.waitForNotifications(1, 20000)) << "no desktop notification";
            const testsupport::ReceivedNotification n = notifications.received().value(0);
            EXPECT_EQ(n.summary, "Quorvantile is running");
            EXPECT_TRUE(n.body.contains("Start Quorvantile again to open its settings")) << n.body.toStdString();
        }
        ASSERT_TRUE(s.waitForLock());
        EXPECT_EQ(s.startAgain(), 0);
        ASSERT_TRUE(s.waitForWindow(kSettingsTitle)) << "run " << run << ": a second start did not open the settings";
        ASSERT_TRUE(s.dismiss(kSettingsTitle));
        ::kill(s.fProgram.processId(), SIGTERM);
        ASSERT_TRUE(s.fProgram.waitForFinished(15000));
        EXPECT_EQ(s.fProgram.exitCode(), 0);
        EXPECT_TRUE(s.fProgram.readAllStandardError().contains("no notification area")) << "run " << run;
    }
    // The second run had started up (its settings came) without telling again.
    EXPECT_EQ(notifications.received().size(), 1);
}

// Standard error says it once, with the way in: where no notification service takes the news,
// neither the icon's layer nor the notification's failure adds a wording of its own.
TEST(NoNotificationArea, StandardErrorSaysSoOnce)
{
    SniSession s;
    ASSERT_TRUE(s.missing().isEmpty()) << s.missing().toStdString();
    QTemporaryDir folder;
    storeOnePicture(folder);

    s.startProgram();
    ASSERT_TRUE(s.waitForLock());
    // By the time a second start has opened the settings, the bus has long answered that no
    // notification service runs.
    EXPECT_EQ(s.startAgain(), 0);
    ASSERT_TRUE(s.waitForWindow(kSettingsTitle));
    ASSERT_TRUE(s.dismiss(kSettingsTitle));
    ::kill(s.fProgram.processId(), SIGTERM);
    ASSERT_TRUE(s.fProgram.waitForFinished(15000));
    const QString err = QString::fromUtf8(s.fProgram.readAllStandardError());
    EXPECT_EQ(err.count("notification area", Qt::CaseInsensitive), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("start Quorvantile again to open its settings")) << err.toStdString();
}

// A notification service that is installed but never starts here: the bus tries to start it as
// long as the notification waits. The program does not wait with it: a TERM ends it at once,
// and the user does not count as told.
TEST(NoNotificationArea, AServiceThatNeverStartsHoldsNothingUp)
{
    SniSession s(testsupport::notificationsThatNeverStart());
    ASSERT_TRUE(s.missing().isEmpty()) << s.missing().toStdString();
    QTemporaryDir folder;
    storeOnePicture(folder);

    s.startProgram();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.fBus.startedOnDemand(); }, 20000)) << "no notification was sent";
    QElapsedTimer stopping;
    stopping.start();
    ::kill(s.fProgram.processId(), SIGTERM);
    ASSERT_TRUE(s.fProgram.waitForFinished(15000));
    // An orderly stop with room for a slow machine; waiting for the service (five seconds or
    // more from the notification) fails.
    EXPECT_LT(stopping.elapsed(), 3000);
    EXPECT_EQ(s.fProgram.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(s.fProgram.exitCode(), 0);
    EXPECT_FALSE(toldOfNoNotificationArea());
}

// A service that takes the notification but answers late: meanwhile the program is there for
// the user (a second start opens the settings at once) and the user does not count as told; once
// the answer came the user does, and the next start tells nothing.
TEST(NoNotificationArea, TheUserCountsAsToldOnceTheServiceHasTakenIt)
{
    SniSession s;
    ASSERT_TRUE(s.missing().isEmpty()) << s.missing().toStdString();
    testsupport::NotificationService notifications(s.fBus.address(), {"body"},
                                                   testsupport::NotificationService::Answers::Held);
    ASSERT_TRUE(notifications.registered());
    QTemporaryDir folder;
    storeOnePicture(folder);

    s.startProgram();
    ASSERT_TRUE(notifications.waitForNotifications(1, 20000)) << "no desktop notification";
    QElapsedTimer opening;
    opening.start();
    EXPECT_EQ(s.startAgain(), 0);
    ASSERT_TRUE(s.waitForWindow(kSettingsTitle));
    // With room for a slow machine; waiting for the service's answer (five seconds) fails.
    EXPECT_LT(opening.elapsed(), 4000) << "the settings waited for the notification service";
    ASSERT_TRUE(s.dismiss(kSettingsTitle));
    EXPECT_FALSE(toldOfNoNotificationArea()) << "told before the service took it";
    notifications.release();
    EXPECT_TRUE(QTest::qWaitFor(toldOfNoNotificationArea, 20000)) << "the service's answer was not taken";
    ::kill(s.fProgram.processId(), SIGTERM);
    ASSERT_TRUE(s.fProgram.waitForFinished(15000));
    EXPECT_EQ(s.fProgram.exitCode(), 0);

    // The settings a second start opens come after the start's notification would have been sent.
    s.startProgram();
    ASSERT_TRUE(s.waitForLock());
    EXPECT_EQ(s.startAgain(), 0);
    ASSERT_TRUE(s.waitForWindow(kSettingsTitle));
    ASSERT_TRUE(s.dismiss(kSettingsTitle));
    EXPECT_EQ(notifications.received().size(), 1);
    ::kill(s.fProgram.processId(), SIGTERM);
    ASSERT_TRUE(s.fProgram.waitForFinished(15000));
}

namespace {
class XTrayHostNews : public ::testing::TestWithParam<bool> {};
} // namespace

// With the icon in an X tray, news that a host registered, which any program on the bus can
// send, takes nothing from it where no watcher runs (first case) or the watcher says no host
// shows the item (second): the icon stays in the tray, a click changes the wallpaper and a right
// click opens its menu. A host that does show the item, with a watcher that comes with it or
// one whose host registers, takes the icon over from the tray.
TEST_P(XTrayHostNews, TheIconStaysInTheTrayUntilTheWatcherSaysAHostShowsIt)
{
    const bool withWatcher = GetParam();
    SniSession s;
    ASSERT_TRUE(s.missing().isEmpty()) << s.missing().toStdString();
    ASSERT_FALSE(QStandardPaths::findExecutable("trayer").isEmpty()) << "the tray host trayer is missing";
    QTemporaryDir folder;
    storeTwoPictures(folder);
    QProcess tray;
    tray.setProcessEnvironment(s.fEnv);
    tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    testsupport::bindToTest(tray);
    tray.start("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24"});
    struct Stop {
        QProcess& p;
        ~Stop() { testsupport::stopProcess(p); }
    } stopTray{tray};
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.xdotool({"search", "--classname", "trayer"}).isEmpty(); }, 10000));
    std::unique_ptr<testsupport::StatusNotifierWatcher> host;
    if (withWatcher) {
        host = std::make_unique<testsupport::StatusNotifierWatcher>(s.fBus.address());
        ASSERT_TRUE(host->ok());
        host->setHostRegistered(false);
    }
    s.startProgram();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.xIcon().isEmpty(); }, 20000)) << "the icon never reached the tray";
    if (withWatcher) {
        ASSERT_TRUE(host->waitForItem(20000)) << "the icon never registered with the watcher";
    }
    const int asked = host ? host->questions() : 0;

    // What any program on the bus can send.
    QDBusConnection anyone = QDBusConnection::connectToBus(s.fBus.address(), "any-program");
    struct Disconnect {
        ~Disconnect() { QDBusConnection::disconnectFromBus("any-program"); }
    } disconnect;
    ASSERT_TRUE(anyone.isConnected());
    anyone.send(QDBusMessage::createSignal("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                           "StatusNotifierHostRegistered"));
    // The program has taken the news once a call on it made after it (by the watcher, after its
    // answer, where there is one) has been answered.
    if (withWatcher) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return host->questions() > asked; }, 20000)) << "the watcher was not asked";
        ASSERT_FALSE(host->menuPath().isEmpty());
    } else {
        QDBusMessage m = QDBusMessage::createMethodCall(
            QString("org.kde.StatusNotifierItem-%1-1").arg(s.fProgram.processId()), "/StatusNotifierItem",
            "org.freedesktop.DBus.Properties", "Get");
        m.setArguments({QString("org.kde.StatusNotifierItem"), QString("Status")});
        const QDBusMessage reply = testsupport::callAnswering(anyone, m, 10000);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    testsupport::RootPixmap root(s.fX.display());
    ASSERT_TRUE(root.ok());
    auto rootColour = [&] { return root.grab(8, 8) ? root.pixel(4, 4) : 0xFFFFFFFFul; };
    const QString icon = s.xIcon();
    ASSERT_FALSE(icon.isEmpty()) << "the icon left the tray";
    s.xdotool({"mousemove", "--window", icon, "6", "6"});
    s.xdotool({"click", "1"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return rootColour() == 0xC80000u; }, 15000)) << std::hex << rootColour();
    s.xdotool({"click", "3"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownMenu(s.fX.display()).isValid(); }, 15000)) << "no menu";
    s.xdotool({"key", "Escape"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownMenu(s.fX.display()).isEmpty(); }, 15000));
    EXPECT_FALSE(s.xIcon().isEmpty()) << "the icon left the tray";

    // A host that shows the item.
    if (withWatcher) {
        host->setHostRegistered(true);
        emit host->StatusNotifierHostRegistered();
    } else {
        host = std::make_unique<testsupport::StatusNotifierWatcher>(s.fBus.address());
        ASSERT_TRUE(host->ok());
        ASSERT_TRUE(host->waitForItem(20000)) << "the icon never registered with the host";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.xIcon().isEmpty(); }, 20000)) << "the icon stayed in the tray";
    EXPECT_TRUE(host->menu().find("Change Wallpaper")) << "the host has no menu";
    ASSERT_TRUE(host->activate());
    EXPECT_TRUE(QTest::qWaitFor([&] { return rootColour() == 0x00C800u; }, 15000)) << std::hex << rootColour();
}

INSTANTIATE_TEST_SUITE_P(StatusNotifierTray, XTrayHostNews, ::testing::Values(false, true), [](const ::testing::TestParamInfo<bool>& p) {
    return p.param ? "AWatcherWithoutAHost" : "NoWatcher";
});
