// "-file" under a real X server with no desktop environment: the wallpaper lands on the root window.
#include "platform/Registry.h"
#include "support/RootPixmap.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
using testsupport::RootPixmap;

// Clears the store, then writes into the root key, creating it if needed, the placement, stretch
// and fill colour that the program reads, with tips and desktop objects off.
void storeOptions(int display, bool stretch, int fillColor)
{
    testsupport::clearStore();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
    reg.WriteInteger("Display", display);
    reg.WriteBool("Stretch", stretch);
    reg.WriteInteger("FillColor", fillColor);
    reg.WriteBool("ShowTips", false);
    reg.WriteBool("ShowDesktopObjs", false);
}

// The wallpaper file the last run handed over: the one wallpaper file that is left.
QString handedOverFile(int* count = nullptr)
{
    // Lists the wallpaper files in the program's data folder. It returns a path only when exactly
    // one matches, otherwise an empty string; count receives how many there were.
    const QDir dir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Vesk/Quorvantile/");
    const QStringList names = dir.entryList({"Quorvantile Wallpaper*.bmp"}, QDir::Files);
    if (count)
        *count = int(names.size());
    return names.size() == 1 ? dir.filePath(names[0]) : QString();
}

} // namespace

class WallpaperEndToEnd : public ::testing::Test {
protected:
    // All tests share a single Xvfb, and SetUp fails each test whose server is not running.
    static void SetUpTestSuite() { sX = new testsupport::Xvfb(); }
    static void TearDownTestSuite()
    {
        delete sX;
        sX = nullptr;
    }
    void SetUp() override
    {
        if (!sX->running())
            FAIL() << "Xvfb did not start (scripts/setup.sh installs it)";
    }
    int run(const QStringList& args, QByteArray* err = nullptr)
    {
        // Runs the program on the private display with the xcb platform. The desktop-session
        // variables are emptied, so no desktop environment is found. Standard error goes to err,
        // with a 60000 ms limit.
        return testsupport::runExecutable(args, {"DISPLAY=" + sX->display(), "QT_QPA_PLATFORM=xcb", "XDG_CURRENT_DESKTOP=",
                                                 "XDG_SESSION_DESKTOP=", "DESKTOP_SESSION="},
                                          err, 60000);
    }
    static testsupport::Xvfb* sX;
    QTemporaryDir fDir;
};
testsupport::Xvfb* WallpaperEndToEnd::sX = nullptr;

TEST_F(WallpaperEndToEnd, SmallImageUnstretchedIsCentredOnTheFillColour)
{
    storeOptions(0, false, 0x0000FF); // FillColor $0000FF is red
    const QString img = testsupport::writeSolidBmp(fDir.filePath("small.bmp"), 800, 600, qRgb(0, 200, 0));
    QByteArray err;
    ASSERT_EQ(run({"-file", img}, &err), 0) << err.constData();
    RootPixmap root(sX->display());
    ASSERT_TRUE(root.ok());
    ASSERT_TRUE(root.grab(1024, 768));
    // An 800x600 image centred on 1024x768 starts at (112, 84) and ends at (911, 683); the pixels
    // just outside each edge show the fill colour.
    EXPECT_EQ(root.pixel(112, 84), 0x00C800u);
    EXPECT_EQ(root.pixel(911, 683), 0x00C800u);
    EXPECT_EQ(root.pixel(111, 84), 0xFF0000u);
    EXPECT_EQ(root.pixel(112, 83), 0xFF0000u);
    EXPECT_EQ(root.pixel(912, 683), 0xFF0000u);
    EXPECT_EQ(root.pixel(911, 684), 0xFF0000u);
    // Both root properties must name the same pixmap.
    EXPECT_EQ(root.property("_XROOTPMAP_ID"), root.property("ESETROOT_PMAP_ID"));
    int files = 0;
    // The run leaves exactly one wallpaper file.
    EXPECT_FALSE(handedOverFile(&files).isEmpty());
    EXPECT_EQ(files, 1);
}

TEST_F(WallpaperEndToEnd, StretchedImageFillsTheScreen)
{
    storeOptions(0, true, 0x0000FF);
    const QString img = testsupport::writeSolidBmp(fDir.filePath("stretch.bmp"), 800, 600, qRgb(10, 20, 250));
    ASSERT_EQ(run({"-file", img}), 0);
    RootPixmap root(sX->display());
    ASSERT_TRUE(root.grab(1024, 768));
    for (auto [x, y] : {std::pair{0, 0}, {1023, 0}, {0, 767}, {1023, 767}, {512, 384}})
        EXPECT_EQ(root.pixel(x, y), 0x0A14FAu) << x << "," << y;
}

TEST_F(WallpaperEndToEnd, PortraitImageIsFittedToTheHeight)
{
    storeOptions(2, true, 0x000000);
    const QString img = testsupport::writeSolidBmp(fDir.filePath("portrait.bmp"), 600, 800, qRgb(250, 250, 0));
    ASSERT_EQ(run({"-file", img}), 0);
    RootPixmap root(sX->display());
    ASSERT_TRUE(root.grab(1024, 768));
    // The portrait is fitted to the height: 600*768/800 = 576 wide and centred at (1024-576)/2 =
    // 224, so it spans columns 224 to 799, with black on either side.
    EXPECT_EQ(root.pixel(223, 10), 0x000000u);
    EXPECT_EQ(root.pixel(224, 10), 0xFAFA00u);
    EXPECT_EQ(root.pixel(799, 767), 0xFAFA00u);
    EXPECT_EQ(root.pixel(800, 10), 0x000000u);
}

TEST_F(WallpaperEndToEnd, TileSwitchTilesFromTheTopLeft)
{
    storeOptions(0, true, 0x000000);
    // A 100x100 blue tile with a white top-left pixel: tiled from the origin, every point whose
    // coordinates are multiples of 100 is white, and the others are blue.
    QImage img(100, 100, QImage::Format_RGB32);
    img.fill(qRgb(0, 0, 255));
    img.setPixel(0, 0, qRgb(255, 255, 255));
    const QString path = fDir.filePath("tile.bmp");
    img.save(path, "BMP");
    ASSERT_EQ(run({"-file", path, "/T"}), 0);
    {
        // The switch's placement is stored by the run before it ends.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, false));
        // The /T switch stores Display 1.
        EXPECT_EQ(reg.ReadInteger("Display"), 1);
    }
    RootPixmap root(sX->display());
    ASSERT_TRUE(root.grab(1024, 768));
    for (auto [x, y] : {std::pair{0, 0}, {100, 0}, {1000, 700}, {300, 200}})
        EXPECT_EQ(root.pixel(x, y), 0xFFFFFFu) << x << "," << y;
    EXPECT_EQ(root.pixel(1001, 700), 0x0000FFu);
    EXPECT_EQ(root.pixel(1023, 767), 0x0000FFu);
}

TEST_F(WallpaperEndToEnd, RepeatedChangesFreeThePreviousPixmap)
{
    storeOptions(0, true, 0);
    RootPixmap root(sX->display());
    ASSERT_TRUE(root.ok());
    unsigned long previous = 0;
    for (int i = 0; i < 10; ++i) {
        const QString img = testsupport::writeSolidBmp(fDir.filePath(QString("n%1.bmp").arg(i)), 64, 48, qRgb(i * 20, 0, 0));
        ASSERT_EQ(run({"-file", img}), 0);
        const unsigned long now = root.property("_XROOTPMAP_ID");
        ASSERT_NE(now, 0u);
        // Each change that moves the root to a new pixmap must free the old one. The last image is
        // red 9*20 = 180, hence 0xB40000.
        if (previous != 0 && previous != now) {
            EXPECT_FALSE(root.pixmapAlive(previous)) << "change " << i << " kept the old pixmap";
        }
        previous = now;
    }
    ASSERT_TRUE(root.grab(1024, 768));
    EXPECT_EQ(root.pixel(500, 400), 0xB40000u);
}

TEST_F(WallpaperEndToEnd, UndecodableImageFailsAndKeepsThePreviousWallpaperFile)
{
    storeOptions(0, true, 0);
    const QString good = testsupport::writeSolidBmp(fDir.filePath("good.bmp"), 64, 64, qRgb(1, 2, 3));
    ASSERT_EQ(run({"-file", good}), 0);
    const QString wallpaper = handedOverFile();
    QFile f(wallpaper);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    const QString bad = fDir.filePath("broken.jpg");
    QFile b(bad);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    // Bytes that open like a JPEG but cannot be decoded. The run must fail with EJPEG and the file
    // name, leaving the earlier wallpaper file unchanged and still the only one.
    b.write("\xFF\xD8\xFF\xE0 this is not a picture");
    b.close();
    QByteArray err;
    EXPECT_NE(run({"-file", bad}, &err), 0);
    EXPECT_TRUE(err.contains("EJPEG")) << err.constData();
    EXPECT_TRUE(err.contains("broken.jpg")) << err.constData();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(handedOverFile(), wallpaper);
}

// A wallpaper file that cannot be written ends the run with an error before the desktop changes:
// the server had the new pixels meanwhile, yet the root window keeps its background.
TEST_F(WallpaperEndToEnd, AFailedSaveLeavesTheDesktopAsItWas)
{
    storeOptions(0, true, 0);
    const QString good = testsupport::writeSolidBmp(fDir.filePath("good.bmp"), 64, 64, qRgb(1, 2, 3));
    ASSERT_EQ(run({"-file", good}), 0);
    const QString shown = handedOverFile();
    // The next change writes the next name: a folder there makes its save fail.
    const QRegularExpressionMatch turn = QRegularExpression(" (\\d+)\\.bmp$").match(shown);
    // For example, "... 3.bmp" gives "... 4.bmp", and a name without a number gives "... 2.bmp".
    const QString other = turn.hasMatch() ? shown.left(turn.capturedStart()) + QString(" %1.bmp").arg(turn.captured(1).toInt() + 1)
                                          : shown.left(shown.size() - 4) + " 2.bmp";
    ASSERT_TRUE(QDir().mkdir(other));
    RootPixmap root(sX->display());
    ASSERT_TRUE(root.ok());
    const unsigned long before = root.property("_XROOTPMAP_ID");
    ASSERT_NE(before, 0u);

    const QString next = testsupport::writeSolidBmp(fDir.filePath("next.bmp"), 64, 64, qRgb(200, 0, 0));
    QByteArray err;
    // Exit code 1 with the folder's name in the error. Both root properties, the pixels of the
    // good image (0x010203) and the shown file must stay as they were.
    EXPECT_EQ(run({"-file", next}, &err), 1);
    EXPECT_TRUE(err.contains(QFileInfo(other).fileName().toUtf8())) << err.constData();
    EXPECT_EQ(root.property("_XROOTPMAP_ID"), before);
    EXPECT_EQ(root.property("ESETROOT_PMAP_ID"), before);
    ASSERT_TRUE(root.grab(1024, 768));
    EXPECT_EQ(root.pixel(500, 400), 0x010203u);
    EXPECT_TRUE(QFileInfo(shown).isFile());
    // Removes the folder so that later runs can save under that name.
    QDir().rmdir(other);
}
