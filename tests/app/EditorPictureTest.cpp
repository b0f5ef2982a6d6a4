// The desktop editor shows the desktop as it will be: its picture is the composed wallpaper file
// scaled to the editor's picture area, which has the screen's proportion, and an object's
// fractions put it over the same spot of the picture in the editor as on the desktop. Each
// screen is its own process, on a screen of that size.
#include "BoxCalendar.h"
#include "app/DesktopEditor.h"
#include "app/MainWin.h"
#include "app/SettingsTracker.h"
#include "editor/DesktopFrm.h"
#include "graphics/G32_Image.h"
#include "objects/CustomLayers.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include <QAction>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>

namespace {

struct PictureCase {
    const char* name;
    int screenW, screenH;
    int display; // 0 fitted, 1 tiled
    bool stretch;
    int pictureW, pictureH;
    bool docked = false; // the palette and the inspector inside the editor, as in a Wayland session
};

const PictureCase kCases[] = {
    // A 4:3 photo fitted to a 16:10 screen: full width, its top and bottom cut off.
    {"Fitted1280x800", 1280, 800, 0, true, 1600, 1200},
    {"OwnSizeOnTheFill1280x800", 1280, 800, 0, false, 600, 400},
    {"Tiled1280x800", 1280, 800, 1, false, 200, 150},
    {"FittedBesideDockedTools1280x800", 1280, 800, 0, true, 1600, 1200, true},
    {"Fitted1024x768", 1024, 768, 0, true, 900, 500},
    {"OwnSizeOnTheFill1024x768", 1024, 768, 0, false, 600, 400},
    {"Tiled1024x768", 1024, 768, 1, false, 200, 150},
};

constexpr QRgb kBox = 0xFFFF00FF;
constexpr int kFillColor = 0x00306090; // stored as blue, green, red

const PictureCase* CaseNamed(const QString& name)
{
    for (const PictureCase& c : kCases)
        if (name == c.name)
            return &c;
    return nullptr;
}

} // namespace

// One screen: the editor over the picture, then "Update Wallpaper" composes the desktop's file.
TEST(DISABLED_EditorPictureChild, Run)
{
    const PictureCase* c = CaseNamed(qEnvironmentVariable("QUORV_PICTURE_CASE"));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(ScreenPixels().cx, c->screenW);
    ASSERT_EQ(ScreenPixels().cy, c->screenH);
    QTemporaryDir dir;
    const QString picture = boxtest::WritePicture(dir.filePath("picture.bmp"), c->pictureW, c->pictureH);
    testsupport::clearStore();
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteBool("ShowTips", false);
        reg.WriteBool("AutoChange", false);
        reg.WriteBool("RefreshOnStartup", false);
        reg.WriteInteger("Display", c->display);
        reg.WriteBool("Stretch", c->stretch);
        reg.WriteInteger("FillColor", kFillColor);
        reg.WriteBool("ShowDesktopObjs", true);
        reg.CloseKey();
    }
    {
        // The measured calendar's place, and a translucent one beside it.
        TImage32 image;
        image.SetBounds(0, 0, 100, 100);
        CreateNewLayer(image, boxtest::BoxCalendar(0.3, 0.245, 0.2, 0.45, kBox));
        CreateNewLayer(image, boxtest::BoxCalendar(0.6, 0.1, 0.3, 0.3, 0xFFFFFFFF, 100));
        SaveObjectLayers(image);
    }

    TMainWindow main;
    QStringList handed;
    main.Services.SetDesktopWallpaper = [&](const QString& p) { handed << p; };
    main.Services.SetDesktopIconColors = [](TColor, TColor, bool) {};
    main.Services.ShowException = [](const Exception& e, bool) { ADD_FAILURE() << e.what(); };
    TDesktopEditorHost host(&main, *main.Settings);
    TDesktopForm form(nullptr, host, DefaultFileDialogs(), c->docked ? tpDocked : tpWindows);
    form.WallpaperFile = picture;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const TImage32& area = *form.imgvwDesktop;
    ASSERT_TRUE(QTest::qWaitFor([&] { return area.height() == area.width() * c->screenH / c->screenW; }))
        << "the picture area is " << area.width() << " x " << area.height();

    // What the window shows: nothing of what lies behind it comes through.
    QImage shown(form.size(), QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::transparent);
    form.render(&shown);
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            ASSERT_EQ(qAlpha(shown.pixel(x, y)), 255) << "at " << x << "," << y;
    const QImage editor =
        shown.copy(QRect(area.mapTo(&form, QPoint()), area.size())).convertToFormat(QImage::Format_RGB32);

    form.actnUpdateWallpaper->trigger();
    ASSERT_EQ(handed.size(), 1);
    const QImage desktop = QImage(handed.last()).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(desktop.size(), QSize(c->screenW, c->screenH));
    boxtest::ExpectShowsTheDesktop(editor, desktop);
    // The measured calendar stands where its fractions put it.
    EXPECT_NEAR(boxtest::MagentaBoxIn(desktop).top() / double(desktop.height()), 0.245, 1.5 / desktop.height());
}

namespace {

class EditorPicture : public ::testing::TestWithParam<PictureCase> {};

} // namespace

TEST_P(EditorPicture, IsTheComposedWallpaperScaledToItsArea)
{
    const PictureCase& c = GetParam();
    QTemporaryDir dir;
    // The platform without a display, with one screen of the case's size.
    QFile config(dir.filePath("screen.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QString(R"({"screens": [{"name": "S", "x": 0, "y": 0, "width": %1, "height": %2,
                                          "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                     .arg(c.screenW)
                     .arg(c.screenH)
                     .toUtf8());
    config.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName());
    env.insert("QUORV_PICTURE_CASE", c.name);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_EditorPictureChild.Run"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, EditorPicture, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });
