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
#include "support/TestProcesses.h"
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

// The store for these tests: no tips and no timers, the objects shown, the picture placed by
// Display and Stretch on the fill colour.
void StoreOptions(int Display, bool Stretch)
{
    testsupport::clearStore();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
    reg.WriteBool("ShowTips", false);
    reg.WriteBool("AutoChange", false);
    reg.WriteBool("RefreshOnStartup", false);
    reg.WriteInteger("Display", Display);
    reg.WriteBool("Stretch", Stretch);
    reg.WriteInteger("FillColor", kFillColor);
    reg.WriteBool("ShowDesktopObjs", true);
    reg.CloseKey();
}

// The editor shown over Picture with the saved objects, beside the program's main window,
// which composes the desktop's file when the editor's "Update Wallpaper" is chosen.
struct EditorAndDesktop {
    TMainWindow main;
    QStringList handed;
    TDesktopEditorHost host{&main, *main.Settings};
    TDesktopForm form;

    EditorAndDesktop(const QString& Picture, TToolPlacement Tools) : form(nullptr, host, DefaultFileDialogs(), Tools)
    {
        main.Services.SetDesktopWallpaper = [this](const QString& p) { handed << p; };
        main.Services.SetDesktopIconColors = [](TColor, TColor, bool) {};
        main.Services.ShowException = [](const Exception& e, bool) { ADD_FAILURE() << e.what(); };
        form.WallpaperFile = Picture;
        form.show();
    }
    // The whole window as drawn, over a transparent ground.
    QImage Window()
    {
        QImage shown(form.size(), QImage::Format_ARGB32_Premultiplied);
        shown.fill(Qt::transparent);
        form.render(&shown);
        return shown;
    }
    // The picture area's part of Window().
    QImage Picture(const QImage& Window) const
    {
        const TImage32& area = *form.imgvwDesktop;
        return Window.copy(QRect(area.mapTo(&form, QPoint()), area.size())).convertToFormat(QImage::Format_RGB32);
    }
    // The desktop's file as "Update Wallpaper" composes it; none when nothing was handed over.
    QImage Desktop()
    {
        form.actnUpdateWallpaper->trigger();
        return handed.size() == 1 ? QImage(handed.last()).convertToFormat(QImage::Format_RGB32) : QImage();
    }
};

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
    StoreOptions(c->display, c->stretch);
    if (::testing::Test::HasFatalFailure())
        return;
    {
        // The measured calendar's place, and a translucent one beside it.
        TImage32 image;
        image.SetBounds(0, 0, 100, 100);
        CreateNewLayer(image, boxtest::BoxCalendar(0.3, 0.245, 0.2, 0.45, kBox));
        CreateNewLayer(image, boxtest::BoxCalendar(0.6, 0.1, 0.3, 0.3, 0xFFFFFFFF, 100));
        SaveObjectLayers(image);
    }

    EditorAndDesktop e(picture, c->docked ? tpDocked : tpWindows);
    TDesktopForm& form = e.form;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const TImage32& area = *form.imgvwDesktop;
    ASSERT_TRUE(QTest::qWaitFor([&] { return area.height() == area.width() * c->screenH / c->screenW; }))
        << "the picture area is " << area.width() << " x " << area.height();

    // What the window shows: nothing of what lies behind it comes through.
    const QImage shown = e.Window();
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            ASSERT_EQ(qAlpha(shown.pixel(x, y)), 255) << "at " << x << "," << y;
    const QImage editor = e.Picture(shown);

    const QImage desktop = e.Desktop();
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
    testsupport::bindToTest(child);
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

// A text object wholly under an opaque picture object: the editor, which shows the picture
// resampled to its smaller area, hides the text exactly as the composed wallpaper does.
TEST(EditorPictureOpacity, AnOpaquePictureHidesTheTextUnderItAsOnTheDesktop)
{
    QTemporaryDir dir;
    StoreOptions(0, true);
    if (::testing::Test::HasFatalFailure())
        return;
    const TSize screen = ScreenPixels();
    constexpr QRgb kCover = 0xFF2A5C8E;
    const QString wallpaper = boxtest::WritePicture(dir.filePath("wallpaper.bmp"), 400, 300);
    const QString cover = testsupport::writeSolidBmp(dir.filePath("cover.bmp"), 300, 200, kCover);
    {
        TImage32 image;
        image.SetBounds(0, 0, screen.cx, screen.cy);
        auto text = std::make_unique<TTextObjSettings>();
        text->Left = 0.33, text->Top = 0.33, text->Text = "WWW", text->FontSize = 40;
        text->FontColor = 0xFFFFFFFF, text->Trans = 255;
        CreateNewLayer(image, std::move(text));
        auto picture = std::make_unique<TBitmapObjSettings>();
        picture->Left = 0.25, picture->Top = 0.25;
        picture->WidthRatio = 300.0 / screen.cx, picture->HeightRatio = 200.0 / screen.cy;
        picture->FileName = cover, picture->TransLevel = 255, picture->PixelOperation = poOpaque;
        CreateNewLayer(image, std::move(picture));
        SaveObjectLayers(image);
    }

    EditorAndDesktop e(wallpaper, tpWindows);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e.form));
    const TImage32& area = *e.form.imgvwDesktop;
    ASSERT_LT(area.width(), screen.cx) << "the editor must show the picture resampled";
    const QImage editor = e.Picture(e.Window());
    const TLayerCollection& layers = *area.Layers();
    ASSERT_EQ(layers.Count(), 2);
    const TFloatRect t = static_cast<TPositionedLayer*>(layers.Items(0))->Location();
    const TFloatRect p = static_cast<TPositionedLayer*>(layers.Items(1))->Location();
    // The text was laid out on painting: it lies inside the picture, away from its edges.
    ASSERT_TRUE(t.Left > p.Left + 2 && t.Top > p.Top + 2 && t.Right < p.Right - 2 && t.Bottom < p.Bottom - 2)
        << "text " << t.Left << "," << t.Top << " - " << t.Right << "," << t.Bottom << " picture " << p.Left << ","
        << p.Top << " - " << p.Right << "," << p.Bottom;

    const QImage desktop = e.Desktop();
    ASSERT_EQ(desktop.size(), QSize(screen.cx, screen.cy));
    // Inside the picture, away from its resampled edges, every pixel is the desktop's there.
    int differing = 0, most = 0;
    for (int y = int(p.Top) + 2; y < int(p.Bottom) - 2; ++y)
        for (int x = int(p.Left) + 2; x < int(p.Right) - 2; ++x) {
            const QRgb a = editor.pixel(x, y);
            const QRgb b = desktop.pixel(x * screen.cx / area.width(), y * screen.cy / area.height());
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            differing += d > 0;
            most = std::max(most, d);
        }
    EXPECT_EQ(differing, 0) << differing << " pixels of the picture differ from the desktop's, by up to " << most;
    EXPECT_EQ(desktop.pixel(int(p.Left + p.Right) * screen.cx / area.width() / 2,
                            int(p.Top + p.Bottom) * screen.cy / area.height() / 2),
              kCover);
}
