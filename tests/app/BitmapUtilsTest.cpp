#include "app/BitmapUtils.h"
#include "app/SettingsTracker.h"
#include "vocabulary/SharedConstants.h"
#include "graphics/G32.h"
#include "graphics/G32_Image.h"
#include "graphics/G32_Transforms.h"
#include "graphics/Pictures.h"
#include "graphics/WorkerPool.h"
#include "objects/CustomLayers.h"
#include "platform/Paths.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QBuffer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

constexpr TColor32 Fill32 = 0xFFFF0000; // "FillColor" 255 ($00BBGGRR) is red
constexpr TColor32 Top32 = 0xFF2060A0;
constexpr TColor32 Bottom32 = 0xFF40C020;

TSettings Settings(bool stretch, std::uint8_t display = 0)
{
    TSettings s;
    s.Stretch = stretch;
    s.Display = display;
    s.FillColor = 255;
    return s;
}

// A picture whose upper half is one colour and lower half another, so that both where
// it lands and how it was scaled can be read from the canvas.
void TwoBands(TBitmap32& b, int w, int h)
{
    b.SetSize(w, h);
    b.FillRect(0, 0, w, h / 2, Top32);
    b.FillRect(0, h / 2, w, h, Bottom32);
}

// A picture with a different colour at every pixel.
void Pattern(TBitmap32& b, int w, int h)
{
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32((x * 7 + y) & 255, (y * 5) & 255, (x ^ y) & 255));
}

// Pattern saved as a JPEG photo in Dir, and that photo decoded whole into Whole; its path,
// empty when it could not be written.
QString PatternPhoto(const QTemporaryDir& Dir, int w, int h, TBitmap32& Whole)
{
    TBitmap32 pattern;
    Pattern(pattern, w, h);
    const QString path = Dir.filePath("photo.jpg");
    if (!Dir.isValid() || !pattern.Handle()->save(path, "JPG", 90))
        return QString();
    Whole.LoadFromFile(path);
    return path;
}

// ---------------------------------------------------------------------------

struct TileCase {
    std::uint8_t display;
    int w, h;
    bool tiled;
};

class ShouldTileCases : public ::testing::TestWithParam<TileCase> {};

TEST_P(ShouldTileCases, ByDisplayAndSize)
{
    const TileCase& c = GetParam();
    TSettings s = Settings(false, c.display);
    s.AutoWidth = 300;
    s.AutoHeight = 300;
    TBitmap32 b;
    b.SetSize(c.w, c.h);
    EXPECT_EQ(ShouldTile(b, s), c.tiled) << int(c.display) << " " << c.w << "x" << c.h;
}

INSTANTIATE_TEST_SUITE_P(Display, ShouldTileCases,
                         ::testing::Values(TileCase{0, 10, 10, false}, TileCase{0, 5000, 5000, false},
                                           TileCase{1, 10, 10, true}, TileCase{1, 5000, 5000, true},
                                           TileCase{2, 299, 299, true}, TileCase{2, 300, 100, false},
                                           TileCase{2, 100, 300, false}, TileCase{2, 300, 300, false},
                                           TileCase{2, 1, 1, true}, TileCase{3, 5000, 5000, true},
                                           TileCase{255, 5000, 10, true}));

// ---------------------------------------------------------------------------

struct FitCase {
    const char* name;
    int DW, DH, SW, SH;
    bool stretch;
    int x, y, w, h; // where the picture must land
};

class FitCases : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitCases, LandsWhereTheRulesSay)
{
    const FitCase& c = GetParam();
    TBitmap32 dest, src;
    dest.SetSize(c.DW, c.DH);
    dest.Clear(0xFF123456);
    TwoBands(src, c.SW, c.SH);
    TSettings s = Settings(c.stretch);
    FitBitmap(dest, src, s);
    EXPECT_EQ(src.StretchFilter(), sfLinear2);

    auto at = [&](int x, int y) { return dest.GetPixel(x, y); };
    const int right = c.x + c.w, bottom = c.y + c.h; // exclusive
    const int x0 = std::max(c.x, 0), y0 = std::max(c.y, 0);
    const int x1 = std::min(right, c.DW) - 1, y1 = std::min(bottom, c.DH) - 1;
    // The corners of the visible part of the picture.
    EXPECT_EQ(at(x0, y0), c.y >= 0 ? Top32 : at(x0, y0)) << "top left";
    EXPECT_EQ(at(x1, y1), Bottom32) << "bottom right";
    EXPECT_EQ(at(x0, y1), Bottom32) << "bottom left";
    if (c.y >= 0) {
        EXPECT_EQ(at(x1, y0), Top32) << "top right";
    }
    // The fill colour just outside it, opaque.
    if (c.x > 0) {
        EXPECT_EQ(at(c.x - 1, y0 + 1), Fill32);
        EXPECT_EQ(at(0, c.DH - 1), Fill32);
    }
    if (right < c.DW) {
        EXPECT_EQ(at(right, y1), Fill32);
        EXPECT_EQ(at(c.DW - 1, 0), Fill32);
    }
    if (c.y > 0) {
        EXPECT_EQ(at(x0 + 1, c.y - 1), Fill32);
        EXPECT_EQ(at(c.DW - 1, 0), Fill32);
    }
    if (bottom < c.DH) {
        EXPECT_EQ(at(x1, bottom), Fill32);
        EXPECT_EQ(at(0, c.DH - 1), Fill32);
    }
    // The band boundary: the picture's middle row lands at y + h / 2 (scaled).
    const double mid = c.y + c.h / 2.0;
    const int above = int(std::floor(mid)) - 2, below = int(std::ceil(mid)) + 1;
    if (above >= 0) {
        EXPECT_EQ(at(c.x + c.w / 2 < c.DW ? std::max(c.x + c.w / 2, 0) : 0, above), Top32) << "row " << above;
    }
    if (below < c.DH) {
        EXPECT_EQ(at(std::max(c.x + c.w / 2, 0), below), Bottom32) << "row " << below;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Placement, FitCases,
    ::testing::Values(FitCase{"own_size", 1024, 768, 800, 600, false, 112, 84, 800, 600},
                      FitCase{"stretched", 1024, 768, 800, 600, true, 0, 0, 1024, 768},
                      FitCase{"portrait", 1024, 768, 600, 800, true, 224, 0, 576, 768},
                      FitCase{"portrait_no_stretch_too_tall", 1024, 768, 600, 800, false, 224, 0, 576, 768},
                      FitCase{"landscape_overflow", 1600, 1200, 1300, 1200, true, 0, -138, 1600, 1476},
                      FitCase{"larger_than_screen", 1024, 768, 2000, 1000, false, 0, 128, 1024, 512},
                      FitCase{"wider_only", 1024, 768, 1100, 300, false, 0, 244, 1024, 279},
                      FitCase{"square", 1024, 768, 500, 500, true, 128, 0, 768, 768},
                      FitCase{"portrait_canvas", 768, 1024, 600, 800, true, 0, 0, 768, 1024},
                      FitCase{"portrait_canvas_overflow", 768, 1024, 700, 800, true, -64, 0, 896, 1024},
                      FitCase{"tiny_odd", 101, 77, 10, 6, false, 45, 35, 10, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture far thinner than the canvas still shows as a line of at least one pixel.
TEST(FitBitmap, ThinPictureKeepsAtLeastOnePixel)
{
    struct {
        int SW, SH;
        TRect line; // where the picture must land on a 1024 x 768 canvas
    } cases[] = {{1, 20000, Rect(511, 0, 512, 768)}, {20000, 1, Rect(0, 383, 1024, 384)}};
    for (const auto& c : cases) {
        TBitmap32 dest, src;
        dest.SetSize(1024, 768);
        src.SetSize(c.SW, c.SH);
        src.Clear(Top32);
        FitBitmap(dest, src, Settings(false));
        int wrong = 0;
        for (int y = 0; y < 768; ++y)
            for (int x = 0; x < 1024; ++x) {
                const bool inside = x >= c.line.Left && x < c.line.Right && y >= c.line.Top && y < c.line.Bottom;
                if (dest.GetPixel(x, y) != (inside ? Top32 : Fill32) && wrong++ == 0)
                    ADD_FAILURE() << c.SW << "x" << c.SH << ": first wrong pixel at " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(FitBitmap, OwnSizeIsAnExactCopyWithLastRowAndColumn)
{
    TBitmap32 dest, src;
    dest.SetSize(1024, 768);
    Pattern(src, 800, 600);
    TSettings s = Settings(false);
    FitBitmap(dest, src, s);
    int wrong = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            wrong += dest.GetPixel(112 + x, 84 + y) != src.GetPixel(x, y);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(dest.GetPixel(112 + 799, 84 + 599), src.GetPixel(799, 599));
    EXPECT_EQ(dest.GetPixel(112 + 800, 84 + 599), Fill32);
}

TEST(FitBitmap, FillColourIsOpaqueInScreenByteOrder)
{
    TBitmap32 dest, src;
    dest.SetSize(320, 200);
    dest.Clear(0);
    src.SetSize(100, 150);
    src.Clear(0xFF336699);
    TSettings s = Settings(true);
    s.FillColor = 0x00FF8040; // blue FF, green 80, red 40
    FitBitmap(dest, src, s);
    EXPECT_EQ(dest.GetPixel(0, 0), 0xFF4080FFu);
    EXPECT_EQ(dest.GetPixel(319, 199), 0xFF4080FFu);
    EXPECT_EQ(dest.GetPixel(160, 100), 0xFF336699u);
}

// ---------------------------------------------------------------------------

TEST(TileBitmap, RepeatsFromTheTopLeftWithPartialLastRowAndColumn)
{
    TBitmap32 dest, src;
    dest.SetSize(1024, 768);
    dest.Clear(0xFF000000);
    Pattern(src, 256, 200); // four whole columns, a fifth starting at 1024; rows 0..3, the last partial
    TileBitmap(dest, src);
    int wrong = 0;
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x)
            wrong += dest.GetPixel(x, y) != src.GetPixel(x % 256, y % 200);
    EXPECT_EQ(wrong, 0);
}

TEST(TileBitmap, PartialColumnAndLargePicture)
{
    TBitmap32 dest, src;
    dest.SetSize(1000, 500);
    Pattern(src, 300, 170);
    TileBitmap(dest, src);
    for (int x : {0, 299, 300, 899, 900, 999})
        for (int y : {0, 169, 170, 499})
            EXPECT_EQ(dest.GetPixel(x, y), src.GetPixel(x % 300, y % 170)) << x << "," << y;

    // Larger than the canvas: only its top-left part shows.
    TBitmap32 big;
    Pattern(big, 1500, 900);
    TileBitmap(dest, big);
    for (int x : {0, 500, 999})
        for (int y : {0, 250, 499})
            EXPECT_EQ(dest.GetPixel(x, y), big.GetPixel(x, y));
}

// The composition on several threads gives exactly the single-threaded canvas: a table of
// picture sizes (one pixel, odd widths, smaller than the screen, tiled), both kernel filters,
// fitted with and without stretching, on 1, 2 and all the machine's threads.
struct ThreadCase {
    const char* name;
    int w, h;
    bool tile;
};

class ComposeThreads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ComposeThreads, SameCanvasOnEveryThreadCount)
{
    const ThreadCase c = GetParam();
    struct Restore {
        ~Restore() { SetPassThreads(0); }
    } restore;
    TBitmap32 source;
    Pattern(source, c.w, c.h);
    for (TStretchFilter filter : {sfLinear2, sfSpline})
        for (bool stretch : {false, true}) {
            auto compose = [&](int threads, TBitmap32& canvas) {
                SetPassThreads(threads);
                canvas.SetSize(801, 451);
                if (c.tile) {
                    TileBitmap(canvas, source);
                } else {
                    // The fit draws with linear2; a drawing with the other filter shows that one too.
                    FitBitmap(canvas, source, Settings(stretch));
                    source.SetStretchFilter(filter);
                    source.DrawTo(canvas, Rect(-3, 7, 700, 440));
                }
            };
            TBitmap32 reference, got;
            compose(1, reference);
            for (int threads : {2, int(std::thread::hardware_concurrency())}) {
                compose(threads, got);
                ASSERT_TRUE(got.Equals(reference)) << c.name << " filter " << int(filter) << " stretch " << stretch
                                                   << " threads " << threads;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ComposeThreads,
                         ::testing::Values(ThreadCase{"OnePixel", 1, 1, false}, ThreadCase{"OddWidth", 1203, 807, false},
                                           ThreadCase{"Tall", 301, 1999, false}, ThreadCase{"Smaller", 401, 233, false},
                                           ThreadCase{"Wide", 3001, 17, false}, ThreadCase{"Tiled", 97, 61, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A photo fitted while it decodes gives the canvas of the photo decoded whole and then fitted:
// the same table of sizes, fitted at its own size or stretched, on 1, 2 and all threads.
class ComposeFromRows : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ComposeFromRows, SameCanvasAsTheWholePicture)
{
    const ThreadCase c = GetParam();
    struct Restore {
        ~Restore() { SetPassThreads(0); }
    } restore;
    QTemporaryDir dir;
    TBitmap32 whole;
    const QString path = PatternPhoto(dir, c.w, c.h, whole);
    ASSERT_FALSE(path.isEmpty());
    for (bool stretch : {false, true}) {
        TBitmap32 expected, got;
        expected.SetSize(801, 451);
        SetPassThreads(1);
        FitBitmap(expected, whole, Settings(stretch));
        for (int threads : {1, 2, int(std::thread::hardware_concurrency())}) {
            SetPassThreads(threads);
            got.SetSize(801, 451);
            std::unique_ptr<TRowSource> rows = OpenPictureRows(path);
            ASSERT_NE(rows, nullptr);
            FitRows(got, *rows, Settings(stretch));
            ASSERT_TRUE(got.Equals(expected)) << c.name << " stretch " << stretch << " threads " << threads;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ComposeFromRows,
                         ::testing::Values(ThreadCase{"OnePixel", 1, 1, false}, ThreadCase{"OddWidth", 1203, 807, false},
                                           ThreadCase{"Tall", 301, 1999, false}, ThreadCase{"Smaller", 401, 233, false},
                                           ThreadCase{"Wide", 3001, 17, false}, ThreadCase{"ScreenSized", 801, 451, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fit fills only what the picture leaves of the canvas: whatever the canvas held before,
// the result is the canvas filled whole and then drawn on. Pictures that leave borders on every
// side, on two, or none, fitted whole and while they decode.
struct CoverCase {
    const char* name;
    int w, h;
    bool stretch;
};

class FitCovers : public ::testing::TestWithParam<CoverCase> {};

TEST_P(FitCovers, SameCanvasAsFillingEverythingFirst)
{
    const CoverCase c = GetParam();
    QTemporaryDir dir;
    TBitmap32 whole;
    const QString path = PatternPhoto(dir, c.w, c.h, whole);
    ASSERT_FALSE(path.isEmpty());
    const TSettings s = Settings(c.stretch);
    auto canvas = [](TBitmap32& b, bool garbage) {
        b.SetSize(801, 451);
        if (garbage)
            Pattern(b, 801, 451);
        else
            b.Clear(Fill32);
    };
    TBitmap32 expected, got;
    canvas(expected, false);
    FitBitmap(expected, whole, s);
    canvas(got, true);
    FitBitmap(got, whole, s);
    EXPECT_TRUE(got.Equals(expected)) << "whole";
    canvas(got, true);
    std::unique_ptr<TRowSource> rows = OpenPictureRows(path);
    ASSERT_NE(rows, nullptr);
    FitRows(got, *rows, s);
    EXPECT_TRUE(got.Equals(expected)) << "while decoding";

    // Blended, the picture shows the fill beneath it wherever it is not opaque.
    TBitmap32 pattern;
    Pattern(pattern, c.w, c.h);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            pattern.SetPixel(x, y, (pattern.GetPixel(x, y) & 0xFFFFFF) | TColor32((x * 13 + y) & 255) << 24);
    pattern.SetDrawMode(dmBlend);
    canvas(expected, false);
    FitBitmap(expected, pattern, s);
    canvas(got, true);
    FitBitmap(got, pattern, s);
    EXPECT_TRUE(got.Equals(expected)) << "blended";
}

INSTANTIATE_TEST_SUITE_P(Borders, FitCovers,
                         ::testing::Values(CoverCase{"EverySide", 401, 233, false},
                                           CoverCase{"NoneOverflowing", 1203, 807, true},
                                           CoverCase{"NoneExactly", 801, 451, false},
                                           CoverCase{"LeftAndRight", 301, 1999, false},
                                           CoverCase{"TopAndBottom", 3001, 17, false},
                                           CoverCase{"OnePixelStretched", 1, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Placement, EmptyPictureRaisesAndLeavesTheCanvas)
{
    TBitmap32 dest, empty;
    dest.SetSize(64, 48);
    dest.Clear(0xFF010203);
    TSettings s = Settings(true);
    for (int w : {0, 5})
        for (int h : {0, 5}) {
            if (w && h)
                continue;
            empty.SetSize(w, h);
            try {
                FitBitmap(dest, empty, s);
                ADD_FAILURE() << "fit of an empty picture went on";
            } catch (const EQuorvException& e) {
                EXPECT_STREQ(e.className(), "EQuorvException");
                EXPECT_FALSE(e.message().isEmpty());
            }
            EXPECT_THROW(TileBitmap(dest, empty), EQuorvException);
        }
    EXPECT_EQ(dest.GetPixel(10, 10), 0xFF010203u);
}

// ---------------------------------------------------------------------------

class PreviewImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        image.SetBounds(0, 0, 320, 200);
        QFile::remove(ObjectsFileName()); // no desktop objects
    }
    // A screen of the control's own size: the preview is the composition itself.
    static constexpr TSize kControl{320, 200};
    QString Save(const TBitmap32& b, const char* name)
    {
        const QString path = dir.path() + "/" + name;
        b.SaveToFile(path);
        return path;
    }
    // Loads the picture through a file into the 320 x 200 control.
    TBitmap32& Load(const TBitmap32& src, const TSettings& s)
    {
        LoadWallpaperIntoImage(Save(src, "pic.bmp"), image, s, kControl);
        TBitmap32& b = *image.Bitmap();
        EXPECT_EQ(b.Width(), 320);
        EXPECT_EQ(b.Height(), 200);
        return b;
    }
    QTemporaryDir dir;
    TImage32 image;
};

TEST_F(PreviewImage, FitsAtTheControlsSize)
{
    TBitmap32 src;
    TwoBands(src, 400, 300);
    TBitmap32& b = Load(src, Settings(true, 0));
    // 400 x 300 scaled to 320 x 240 at (0, -20).
    EXPECT_EQ(b.GetPixel(0, 0), Top32);
    EXPECT_EQ(b.GetPixel(319, 98), Top32);
    EXPECT_EQ(b.GetPixel(319, 101), Bottom32);
    EXPECT_EQ(b.GetPixel(0, 199), Bottom32);
}

TEST_F(PreviewImage, TilesSmallPicturesAtTheirOwnSize)
{
    TBitmap32 src;
    Pattern(src, 100, 60);
    TBitmap32& b = Load(src, Settings(true, 2));
    for (int x : {0, 99, 100, 250, 319})
        for (int y : {0, 59, 60, 199})
            EXPECT_EQ(b.GetPixel(x, y) | 0xFF000000, src.GetPixel(x % 100, y % 60) | 0xFF000000) << x << "," << y;
}

// A photo in the preview: the canvas of the photo decoded whole and fitted; cut short, an error
// that leaves the control as it was.
TEST_F(PreviewImage, PhotoIsFittedAsWhenDecodedWhole)
{
    TBitmap32 pattern;
    Pattern(pattern, 1203, 807);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && pattern.Handle()->save(&buffer, "JPG", 90));
    const QString path = dir.filePath("photo.jpg"), cut = dir.filePath("cut.jpg");
    SaveFileAtomically(path, jpeg);
    SaveFileAtomically(cut, jpeg.left(jpeg.size() / 2));
    TBitmap32 whole, expected;
    whole.LoadFromFile(path);
    expected.SetSize(320, 200);
    FitBitmap(expected, whole, Settings(true, 0));
    LoadWallpaperIntoImage(path, image, Settings(true, 0), kControl);
    EXPECT_TRUE(image.Bitmap()->Equals(expected));

    EXPECT_THROW(LoadWallpaperIntoImage(cut, image, Settings(true, 0), kControl), EJPEG);
    EXPECT_TRUE(image.Bitmap()->Equals(expected));
}

// The picture is placed on the screen's canvas and the whole scaled to the control: tiles come
// out at half their size on a screen twice the control's.
TEST_F(PreviewImage, TilesAsTheScreenShowsThemScaledToTheControl)
{
    TBitmap32 src;
    TwoBands(src, 100, 60);
    LoadWallpaperIntoImage(Save(src, "tile.bmp"), image, Settings(true, 1), TSize{640, 400});
    const TBitmap32& b = *image.Bitmap();
    ASSERT_EQ(b.Width(), 320);
    ASSERT_EQ(b.Height(), 200);
    for (int x : {3, 160, 316})
        for (const auto& [y, color] : std::vector<std::pair<int, TColor32>>{{7, Top32}, {22, Bottom32}, {37, Top32}, {52, Bottom32}})
            EXPECT_EQ(b.GetPixel(x, y) | 0xFF000000, color) << x << "," << y;
}

// A damaged objects file: the picture shows with the objects read before the damage, and the
// reader's error is raised.
TEST_F(PreviewImage, ADamagedObjectsFileShowsThePictureAndSaysWhy)
{
    TBitmap32 src;
    TwoBands(src, 320, 200);
    const QString picture = Save(src, "pic.bmp");
    QDir().mkpath(QFileInfo(ObjectsFileName()).absolutePath());
    SaveFileAtomically(ObjectsFileName(), QByteArray("TPF0 not an object"));
    EXPECT_THROW(LoadWallpaperIntoImage(picture, image, Settings(true, 0), kControl), Exception);
    QFile::remove(ObjectsFileName());
    ASSERT_EQ(image.Bitmap()->Width(), 320);
    EXPECT_EQ(image.Bitmap()->GetPixel(5, 5), Top32);
    EXPECT_EQ(image.Bitmap()->GetPixel(5, 195), Bottom32);
}

TEST_F(PreviewImage, MissingFileLeavesTheImageAlone)
{
    image.Bitmap()->SetSize(7, 5);
    image.Bitmap()->Clear(0xFF445566);
    LoadWallpaperIntoImage(dir.path() + "/gone.jpg", image, Settings(true), kControl);
    EXPECT_EQ(image.Bitmap()->Width(), 7);
    EXPECT_EQ(image.Bitmap()->GetPixel(3, 3), 0xFF445566u);
}

} // namespace
