// Desktop objects over the composed wallpaper, and the picture chooser.
#include "BoxCalendar.h"
#include "app/BitmapUtils.h"
#include "app/MainWin.h"
#include "app/SettingsTracker.h"
#include "gif/GIFImage.h"
#include "graphics/G32_Image.h"
#include "objects/CustomLayers.h"
#include "platform/FileDialogs.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr unsigned kGreen = 0xFF00C800;
constexpr TColor32 kBox = 0xFFFF00FF;

// Sets up a themed folder holding one solid bitmap and an objects file with a single box, then
// composes the wallpaper through the main window with the desktop calls replaced.
class ObjectsComposition : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::clearStore();
        QFile::remove(ObjectsFileName());
        testsupport::writeSolidBmp(fDir.filePath("img.bmp"), 64, 48, kGreen);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteBool("ShowTips", false);
        reg.WriteInteger("Display", 0);
        // Stretch makes the small bitmap fill the whole screen, so every pixel outside the box is
        // expected to be kGreen.
        reg.WriteBool("Stretch", true);
        ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes", true));
        ASSERT_TRUE(reg.OpenSubKey("Test Theme", true));
        reg.WriteBool("Enabled", true);
        ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes\\Test Theme\\Folder Names", true));
        reg.WriteString("Folder0", fDir.path());
        reg.CloseKey();
        // The objects file, made the way the editor saves it.
        TImage32 image;
        // The layer is saved from a 100 by 100 image, but the checks below place the box by screen
        // fractions, so its position must not depend on this size.
        image.SetBounds(0, 0, 100, 100);
        CreateNewLayer(image, boxtest::BoxCalendar(0.5, 0.25, 0.25, 0.5, kBox));
        SaveObjectLayers(image);
    }
    void TearDown() override { QFile::remove(ObjectsFileName()); }

    QImage Compose(bool showObjects)
    {
        TRegistry reg;
        EXPECT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteBool("ShowDesktopObjs", showObjects);
        reg.CloseKey();
        TMainWindow w;
        QStringList handed;
        // Each wallpaper path the change hands over is recorded instead of being set on the
        // desktop; exactly one is expected.
        w.Services.SetDesktopWallpaper = [&](const QString& p) { handed << p; };
        w.Services.SetDesktopIconColors = [](TColor, TColor, bool) {};
        // Any exception shown during the change fails the test instead of being hidden.
        w.Services.ShowException = [](const Exception& e, bool) { ADD_FAILURE() << e.what(); };
        w.ChangeWallpaper();
        EXPECT_EQ(handed.size(), 1);
        return handed.isEmpty() ? QImage() : QImage(handed.last());
    }

    QTemporaryDir fDir;
};

TEST_F(ObjectsComposition, TheCalendarLiesAtItsFractionsOfTheScreen)
{
    const QImage wallpaper = Compose(true);
    ASSERT_FALSE(wallpaper.isNull());
    const int W = wallpaper.width(), H = wallpaper.height();
    const QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_EQ(W, int(screen->size().width() * screen->devicePixelRatio()));
    // The OR sets the alpha byte so only colour is compared; with W 1920, at(0.51, 0.26) reads
    // pixel x int(0.51*1920) = 979.
    auto at = [&](double fx, double fy) { return wallpaper.pixel(int(fx * W), int(fy * H)) | 0xFF000000u; };
    // The probes sit 0.01 inside and outside each edge, x 0.5 and 0.75 and y 0.25 and 0.75, so the
    // box must cover exactly that span.
    EXPECT_EQ(at(0.5 + 0.01, 0.25 + 0.01), kBox);
    EXPECT_EQ(at(0.75 - 0.01, 0.75 - 0.01), kBox);
    EXPECT_EQ(at(0.5 - 0.01, 0.5), kGreen);
    EXPECT_EQ(at(0.75 + 0.01, 0.5), kGreen);
    EXPECT_EQ(at(0.6, 0.25 - 0.01), kGreen);
    EXPECT_EQ(at(0.6, 0.75 + 0.01), kGreen);
}

TEST_F(ObjectsComposition, ObjectsSwitchedOffLeaveThePictureAlone)
{
    const QImage wallpaper = Compose(false);
    ASSERT_FALSE(wallpaper.isNull());
    EXPECT_EQ(wallpaper.pixel(int(0.6 * wallpaper.width()), wallpaper.height() / 2) | 0xFF000000u, kGreen);
}

// A change and a "-file" run only read the objects file: a damaged one fails them with a
// message that names it, and stays as it was, with nothing beside it.
TEST_F(ObjectsComposition, ADamagedObjectsFileIsNamedAndOnlyRead)
{
    QByteArray damaged = testsupport::fileBytes(ObjectsFileName());
    ASSERT_GT(damaged.size(), 40);
    damaged[30] = '\x7F'; // inside the calendar's first property name
    // The damaged bytes are saved the way the program saves its own files, so only the content
    // differs.
    SaveFileAtomically(ObjectsFileName(), damaged);
    // Besides the wallpaper bitmaps, which a change makes whenever it likes.
    auto dataFiles = [] {
        QStringList files = QDir(DataFolder()).entryList(QDir::Files);
        // Wallpaper bitmaps are left out because a change may write them even when it fails; only
        // other files must stay the same.
        files.removeIf([](const QString& name) { return name.startsWith("Quorvantile Wallpaper"); });
        return files;
    };
    const QStringList before = dataFiles();
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
        reg.WriteBool("ShowDesktopObjs", true);
        reg.CloseKey();
        TMainWindow w;
        int handed = 0;
        w.Services.SetDesktopWallpaper = [&](const QString&) { ++handed; };
        w.Services.SetDesktopIconColors = [](TColor, TColor, bool) {};
        try {
            w.ChangeWallpaper();
            ADD_FAILURE() << "the change did not fail";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.message().contains("The objects file " + ObjectsFileName() + " is damaged"))
                << qPrintable(e.message());
        }
        // The wallpaper is never handed over when the objects file cannot be read.
        EXPECT_EQ(handed, 0);
    }
    EXPECT_EQ(testsupport::fileBytes(ObjectsFileName()), damaged);
    QByteArray err;
    // A separate run of the program with -file is expected to exit with 1 within 60000 ms and to
    // name the file on stderr.
    EXPECT_EQ(testsupport::runExecutable({"-file", fDir.filePath("img.bmp")}, {}, &err, 60000), 1) << err.constData();
    EXPECT_TRUE(err.contains(("The objects file " + ObjectsFileName() + " is damaged").toUtf8())) << err.constData();
    EXPECT_EQ(testsupport::fileBytes(ObjectsFileName()), damaged);
    EXPECT_EQ(dataFiles(), before);
}

// Records what the picture chooser was given and returns answer; an empty answer stands for a
// cancelled dialog.
struct FakeDialogs : IFileDialogs {
    QString answer, seenFile, seenDir, seenTitle, seenFilter;
    QWidget* seenOwner = nullptr;
    QString OpenPicture(QWidget* owner, const QString& title, const QString& filter, const QString& file,
                        const QString& dir) override
    {
        seenOwner = owner;
        seenTitle = title;
        seenFilter = filter;
        seenFile = file;
        seenDir = dir;
        return answer;
    }
    QString OpenFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString SaveFile(QWidget*, const QString&, const QString&, const QString&, const QString&) override { return {}; }
};

TEST(SelectBitmapFile, ChosenFileIsStoredWithAResizeRequestAndARefresh)
{
    // The GIF format is registered first, since the expected filter lists GIF images.
    registerGifFormat();
    TBitmapObjSettings s;
    s.FileName = "/pictures/old/cat.png";
    s.Top = -0.2;
    s.Left = 0.3;
    int refreshed = 0;
    s.OnRefresh = [&](TObject*) { ++refreshed; };
    FakeDialogs d;
    d.answer = "/pictures/new/dog.jpg";
    QWidget owner;
    EXPECT_TRUE(SelectBitmapFile(&owner, s, "FileName", d));
    EXPECT_EQ(d.seenOwner, &owner);
    EXPECT_EQ(d.seenTitle, "Select an image...");
    // What the picture registry reads, and no metafiles, which nothing here reads.
    EXPECT_EQ(d.seenFilter, "All Images (*.gif;*.jpg;*.jpeg;*.bmp;*.ico)|*.gif;*.jpg;*.jpeg;*.bmp;*.ico|"
                            "GIF Images (*.gif)|*.gif|JPEG Images (*.jpg;*.jpeg)|*.jpg;*.jpeg|Bitmaps (*.bmp)|*.bmp|"
                            "Icons (*.ico)|*.ico|All Files (*.*)|*.*");
    EXPECT_EQ(d.seenFile, "/pictures/old/cat.png");
    // The dialog opens in the folder of the current picture, with that picture preselected.
    EXPECT_EQ(d.seenDir, "/pictures/old");
    EXPECT_EQ(s.FileName, "/pictures/new/dog.jpg");
    EXPECT_TRUE(s.ShouldResize);
    // After a new pick, Top, which was negative, is expected to be reset to 0 while Left keeps its
    // value.
    EXPECT_EQ(s.Top, 0.0);
    EXPECT_EQ(s.Left, 0.3);
    EXPECT_EQ(refreshed, 1);
}

TEST(SelectBitmapFile, CancelChangesNothing)
{
    TBitmapObjSettings s;
    s.Top = -0.2;
    FakeDialogs d;
    EXPECT_FALSE(SelectBitmapFile(nullptr, s, "FileName", d));
    // With no current file there is no folder to offer, so the dialog gets an empty dir.
    EXPECT_TRUE(d.seenDir.isEmpty());
    EXPECT_TRUE(s.FileName.isEmpty());
    EXPECT_FALSE(s.ShouldResize);
    EXPECT_EQ(s.Top, -0.2);
}

TEST(SelectBitmapFile, NameFiltersForTheDialog)
{
    // Each description|pattern pair becomes one Qt filter: the pattern part is dropped, and a
    // semicolon inside the parentheses becomes a space.
    EXPECT_EQ(QtNameFilters("GIF Images (*.gif)|*.gif|JPEG Images (*.jpg;*.jpeg)|*.jpg;*.jpeg|All Files (*.*)|*.*"),
              "GIF Images (*.gif);;JPEG Images (*.jpg *.jpeg);;All Files (*.*)");
}

} // namespace
