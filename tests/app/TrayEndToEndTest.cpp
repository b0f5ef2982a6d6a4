// The built program on a private X server with a real tray host: clicks on its icon change
// the root window's wallpaper in sequence, a picture dropped into the watched folder is
// picked up, and a second start ends at once.
#include "platform/Registry.h"
#include "support/RootPixmap.h"
#include "support/TestSupport.h"
#include <QDir>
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
        for (QProcess* p : {&fProgram, &fTray}) {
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
