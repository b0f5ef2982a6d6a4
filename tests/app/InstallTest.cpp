// The installed layout: installed into a temporary prefix, the program runs from there.
#include "app/MainWin.h"
#include "support/NotificationService.h"
#include "support/RootPixmap.h"
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Install, TheInstalledProgramFindsItsFilesAndSetsAWallpaper)
{
    // The 640 x 480 screen is the size grabbed from the root pixmap below, so the corner checks at
    // 10,10 and 639,479 together span the whole picture.
    testsupport::Xvfb x("640x480x24");
    if (!x.running())
        FAIL() << "Xvfb did not start (scripts/setup.sh installs it)";
    QTemporaryDir prefix;
    QProcess install;
    testsupport::bindToTest(install);
    // Installs the build tree into the temporary prefix with cmake, allowing two minutes; a
    // non-zero exit fails here with cmake's error output.
    install.start(QUORV_CMAKE, {"--install", QUORV_BINARY_DIR, "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().constData();

    const QString root = prefix.path();
    for (const char* file : {"bin/quorvantile", "bin/libQuorvExtension.so", "share/quorvantile/help/quorv_help.html",
                             "share/quorvantile/samples/hike.jpg", "share/quorvantile/Readme.txt",
                             "share/applications/quorvantile.desktop",
                             "share/icons/hicolor/scalable/apps/quorvantile.svg"})
        EXPECT_TRUE(QFile::exists(root + "/" + file)) << file;

    // The run starts from an empty store, so nothing stored by earlier tests shapes it.
    testsupport::clearStore();
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    // Empties the desktop name inherited from the test's environment for the program's runs.
    env.insert("XDG_CURRENT_DESKTOP", "");
    run.setProcessEnvironment(env);
    // Solid qRgb(0, 200, 0) is the 0x00C800 that both pixel checks expect.
    const QString picture = testsupport::writeSolidBmp(prefix.filePath("green.bmp"), 64, 48, qRgb(0, 200, 0));
    testsupport::bindToTest(run);
    run.start(root + "/bin/quorvantile", {"-file", picture, "/t"});
    ASSERT_TRUE(run.waitForFinished(60000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().constData();
    // Passing requires the installed program to have put the picture on this server's root window
    // by the time it exits.
    testsupport::RootPixmap pixmap(x.display());
    ASSERT_TRUE(pixmap.ok());
    ASSERT_TRUE(pixmap.grab(640, 480));
    EXPECT_EQ(pixmap.pixel(10, 10), 0x00C800u);
    EXPECT_EQ(pixmap.pixel(639, 479), 0x00C800u);

    // A picture it cannot show: the notice carries the icon the installation put in share/icons/.
    testsupport::PrivateSessionBus bus;
    ASSERT_TRUE(bus.running());
    testsupport::NotificationService service(bus.address());
    ASSERT_TRUE(service.registered());
    const QString damaged = prefix.filePath("damaged.jpg");
    QFile f(damaged);
    // A .jpg whose content stops after a few bytes, so decoding it fails.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("\xFF\xD8\xFF\xE0 cut off here") > 0);
    f.close();
    // Only this second run is given the private bus, so its single notice reaches the test's own
    // service.
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    run.setProcessEnvironment(env);
    testsupport::bindToTest(run);
    run.start(root + "/bin/quorvantile", {"-file", damaged});
    ASSERT_TRUE(run.waitForFinished(60000));
    // Exit code 1 marks the failed picture; exactly one notice must arrive, naming the installed
    // icon by its full path.
    EXPECT_EQ(run.exitCode(), 1) << run.readAllStandardError().constData();
    ASSERT_EQ(service.received().size(), 1);
    EXPECT_EQ(service.received()[0].appIcon.toStdString(),
              (root + "/share/icons/hicolor/scalable/apps/quorvantile.svg").toStdString());

    // The installed extension's menu entries run the installed program and show the icon the
    // installation put in share/icons/.
    QTemporaryDir home;
    // The old values are saved so the test's own XDG directories can be put back at the end.
    const QByteArray data = qgetenv("XDG_DATA_HOME"), config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    CallShellExtension(root + "/bin/libQuorvExtension.so", 0);
    // The canonical prefix is what the written action names, so the expected lines use it rather
    // than the temporary path as given.
    const QString installed = QDir(root).canonicalPath();
    const QByteArray action = testsupport::fileBytes(home.filePath("data/nemo/actions/quorvantile-set-wallpaper.nemo_action"));
    EXPECT_TRUE(action.contains("\nExec=\"" + installed.toUtf8() + "/bin/quorvantile\" -file %F\n")) << action.constData();
    EXPECT_TRUE(action.contains("\nIcon-Name=" + installed.toUtf8() + "/share/icons/hicolor/scalable/apps/quorvantile.svg\n"))
        << action.constData();
    // After the call with 1 only the empty watched folders may remain under data.
    CallShellExtension(root + "/bin/libQuorvExtension.so", 1);
    // Nothing is left but the empty folders that Nemo and PCManFM watch.
    QStringList left;
    // Every entry, hidden ones included, is listed relative to data and sorted, so the comparison
    // does not depend on directory order.
    for (QDirIterator it(home.filePath("data"), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        left << QDir(home.filePath("data")).relativeFilePath(it.next());
    left.sort();
    EXPECT_EQ(left, QStringList({"file-manager", "file-manager/actions", "nemo", "nemo/actions"}));
    qputenv("XDG_DATA_HOME", data);
    qputenv("XDG_CONFIG_HOME", config);
}
