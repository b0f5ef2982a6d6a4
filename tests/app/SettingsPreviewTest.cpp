// The settings' "Desktop Objects" preview shows the desktop as it will be: on a 16:10 screen its
// picture takes the screen's proportion and is the composed wallpaper, objects and all, scaled,
// as read back from an X server's screen.
#include "BoxCalendar.h"
#include "app/MainWin.h"
#include "app/dialogs/SettingsFrm.h"
#include "graphics/G32_Image.h"
#include "objects/CustomLayers.h"
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include "support/WindowStack.h"
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct PreviewCase {
    const char* name;
    std::uint8_t display; // 0 fitted, 1 tiled
    bool stretch;
    int pictureW, pictureH;
};

const PreviewCase kCases[] = {
    // A 4:3 photo fitted to the 16:10 screen: full width, its top and bottom cut off.
    {"Fitted4:3Photo", 0, true, 1600, 1200},
    {"OwnSizeOnTheFill", 0, false, 600, 400},
    {"Tiled", 1, false, 200, 150},
};

constexpr TColor32 kBox = 0xFFFF00FF;
constexpr double kBoxTop = 0.03; // near the top edge, where the picture of a 4:3 photo is cut off

} // namespace

// On the 1280 x 800 screen: the settings opened on "Desktop Objects" over each case's picture.
TEST(DISABLED_SettingsPreviewChild, Run)
{
    ASSERT_EQ(ScreenPixels().cx, 1280);
    ASSERT_EQ(ScreenPixels().cy, 800);
    testsupport::WindowStack screen(qEnvironmentVariable("QUORV_PREVIEW_DISPLAY"));
    ASSERT_TRUE(screen.ok());
    testsupport::clearStore();
    QTemporaryDir dir;
    {
        TImage32 image;
        image.SetBounds(0, 0, 100, 100);
        CreateNewLayer(image, boxtest::BoxCalendar(0.3, kBoxTop, 0.25, 0.3, kBox));
        CreateNewLayer(image, boxtest::BoxCalendar(0.6, 0.5, 0.3, 0.3, 0xFFFFFFFF, 100));
        SaveObjectLayers(image);
    }
    TMainWindow main(false);
    QStringList handed;
    main.Services.SetDesktopWallpaper = [&](const QString& p) { handed << p; };
    main.Services.SetDesktopIconColors = [](TColor, TColor, bool) {};
    main.Services.RefreshDesktop = [] {};
    main.Services.ShowException = [](const Exception& e, bool) { ADD_FAILURE() << e.what(); };
    main.Settings->ShowTips = false;
    main.Settings->ShowDesktopObjs = true;
    main.Settings->FillColor = 0x00306090;
    std::unique_ptr<TSettingsForm> form(TSettingsForm::CreateWithSettings(nullptr, main.Settings.get()));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const TImage32& preview = *form->imgDesktopPreview;

    for (const PreviewCase& c : kCases) {
        SCOPED_TRACE(c.name);
        main.Settings->Display = c.display;
        main.Settings->Stretch = c.stretch;
        main.CurrentImage = boxtest::WritePicture(dir.filePath(QString("%1.bmp").arg(c.name)), c.pictureW, c.pictureH);
        // The page shown as the user shows it, again for every case.
        form->pgctrlSettings->setCurrentIndex(0);
        form->pgctrlSettings->setCurrentWidget(form->tbshtObjects);
        EXPECT_EQ(preview.size(), QSize(360, 225)) << "the preview's picture has not the screen's proportion";

        main.ApplyCurrentImage();
        ASSERT_EQ(handed.size(), 1);
        const QImage desktop = QImage(handed.takeLast()).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(desktop.size(), QSize(1280, 800));
        // What the screen shows once the window has drawn what the control holds.
        const QRect onScreen(preview.mapToGlobal(QPoint()), preview.size());
        const QImage held = preview.Bitmap()->Handle()->convertToFormat(QImage::Format_RGB32);
        QImage shown;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            shown = screen.shown(onScreen);
            return shown == held;
        })) << "the screen does not show the preview's picture";
        boxtest::ExpectShowsTheDesktop(shown, desktop);
    }
}

TEST(SettingsPreview, IsTheComposedWallpaperScaledOnA16By10Screen)
{
    testsupport::Xvfb x("1280x800x24");
    ASSERT_TRUE(x.running()) << "Xvfb did not start (the setup installs it)";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QUORV_PREVIEW_DISPLAY", x.display());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    testsupport::bindToTest(child);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_also_run_disabled_tests",
                                                          "--gtest_filter=DISABLED_SettingsPreviewChild.Run",
                                                          "-display", x.display()});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}
