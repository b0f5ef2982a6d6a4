// Colour reduction, frame import, cropping and frame differencing in the codec core.
#include "GifFixtures.h"
#include "gif/core/GIFColorReduction.h"
#include "gif/core/GIFCore.h"
#include "gif/core/GIFExtensions.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>

using gifcore::GIFException;

namespace {

std::vector<std::uint8_t> Grey(const std::vector<std::vector<int>>& rows)
{
    std::vector<std::uint8_t> bgr;
    for (const auto& r : rows)
        for (int v : r)
            bgr.insert(bgr.end(), 3, std::uint8_t(v));
    return bgr;
}

} // namespace

TEST(GifReduce, Lookups)
{
    TGIFRGB out;
    TNetscapeColorLookup web;
    struct {
        int in, step;
    } webCases[] = {{47, 0}, {48, 1}, {255, 5}, {0, 0}, {152, 3}};
    for (auto c : webCases) {
        EXPECT_EQ(web.Lookup(c.in, 0, 0, out), 36 * c.step) << c.in;
        EXPECT_EQ(out.R, 51 * c.step);
    }
    TMonochromeLookup mono;
    EXPECT_EQ(mono.Lookup(128, 128, 128, out), 1);
    EXPECT_EQ(out, (TGIFRGB{255, 255, 255}));
    EXPECT_EQ(mono.Lookup(127, 127, 127, out), 0);
    TGrayScaleLookup grey;
    EXPECT_EQ(grey.Lookup(255, 255, 255, out), 255);
    // The nearest by the sum of differences; the first of equal distances wins.
    TFastColorLookup fast({{0, 0, 0}, {10, 10, 10}, {20, 0, 0}, {0, 20, 0}});
    EXPECT_EQ(fast.Lookup(9, 9, 9, out), 1);
    EXPECT_EQ(fast.Lookup(200, 0, 0, out), 2);
}

TEST(GifReduce, EveryDithererKeepsAFlatPaletteColour)
{
    const int w = 7, h = 5;
    std::vector<std::uint8_t> bgr;
    for (int i = 0; i < w * h; ++i)
        bgr.insert(bgr.end(), {153, 102, 51}); // B, G, R of a web colour
    for (int mode = 0; mode <= 6; ++mode) {
        SCOPED_TRACE(mode);
        std::vector<std::uint8_t> idx;
        TGIFPaletteEntries pal;
        ASSERT_TRUE(ReduceColors(bgr.data(), w, h, w * 3, 6, mode, 8, {}, idx, pal));
        EXPECT_EQ(std::set<std::uint8_t>(idx.begin(), idx.end()), std::set<std::uint8_t>{36 * 1 + 6 * 2 + 3});
    }
    std::vector<std::uint8_t> idx;
    TGIFPaletteEntries pal;
    EXPECT_FALSE(ReduceColors(bgr.data(), w, h, w * 3, 10, 0, 8, {}, idx, pal));
    EXPECT_FALSE(ReduceColors(bgr.data(), w, h, w * 3, 6, 7, 8, {}, idx, pal));
}

TEST(GifReduce, FloydSteinbergByHand)
{
    // A 4 x 3 grey ramp to black and white, serpentine, the row below one column further behind
    // than the textbook kernel, sums rounded by (s + 8) / 16 truncated toward zero. Worked through:
    // row 0: 40 -> 0 (error 40), 100 + 18 = 118 -> 0, 160 + 52 = 212 -> 1, 220 - 18 = 202 -> 1;
    // row 1 right to left starts at 240 - 2 = 238 -> 1 ... The textbook kernel gives 1 at (0, 1).
    const auto bgr = Grey({{40, 100, 160, 220}, {60, 120, 180, 240}, {20, 90, 150, 200}});
    std::vector<std::uint8_t> idx;
    TGIFPaletteEntries pal;
    ASSERT_TRUE(ReduceColors(bgr.data(), 4, 3, 12, 4, 1, 8, {}, idx, pal));
    EXPECT_EQ(idx, (std::vector<std::uint8_t>{0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1}));
}

TEST(GifReduce, OneColumnPicturesAndDitherers)
{
    const auto bgr = Grey({{10}, {200}, {90}, {250}, {0}});
    for (int mode = 0; mode <= 6; ++mode) {
        std::vector<std::uint8_t> idx;
        TGIFPaletteEntries pal;
        ASSERT_TRUE(ReduceColors(bgr.data(), 1, 5, 3, 5, mode, 8, {}, idx, pal));
        EXPECT_EQ(idx.size(), 5u);
        EXPECT_EQ(idx[3], 250) << mode; // the first column of every row is processed
    }
}

TEST(GifReduce, OctreeGivesFewColoursBackExactly)
{
    const std::vector<TGIFRGB> colours{{255, 0, 0}, {0, 255, 0}, {1, 2, 3}, {200, 100, 50}, {255, 255, 255}};
    std::vector<std::uint8_t> bgr;
    for (int i = 0; i < 40; ++i) {
        const TGIFRGB& c = colours[std::size_t(i * 7 % 5)];
        bgr.insert(bgr.end(), {c.B, c.G, c.R});
    }
    for (int bits : {8, 3, 20, 1, -4}) {
        SCOPED_TRACE(bits);
        std::vector<std::uint8_t> idx;
        TGIFPaletteEntries pal;
        ASSERT_TRUE(ReduceColors(bgr.data(), 8, 5, 24, 7, 0, bits, {}, idx, pal));
        const std::size_t want = std::size_t(1) << std::clamp(bits, 1, 8);
        EXPECT_EQ(pal.size(), want);
        if (want < colours.size())
            continue;
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(pal[idx[std::size_t(i)]], colours[std::size_t(i * 7 % 5)]);
    }
}

TEST(GifImport, TrueColourInFirstOccurrenceOrder)
{
    TCustomGIFImage image;
    TGIFSubImage f(&image);
    f.SetBounds(0, 0, 12, 1);
    std::vector<std::uint8_t> bgr;
    // Ten colours, then the first again: the cache of eight has lost it, the map has not.
    for (int i = 0; i < 10; ++i)
        bgr.insert(bgr.end(), {std::uint8_t(i), std::uint8_t(i * 2), std::uint8_t(i * 3)});
    bgr.insert(bgr.end(), {0, 0, 0, 9, 18, 27});
    f.Import24Bit(bgr.data(), 36);
    ASSERT_EQ(f.ColorMap().Count(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(f.ColorMap().Colors(i), GIFRGB(std::uint8_t(i * 3), std::uint8_t(i * 2), std::uint8_t(i)));
    EXPECT_EQ(f.Pixels(10, 0), 0);
    EXPECT_EQ(f.Pixels(11, 0), 9);

    TGIFSubImage big(&image);
    big.SetBounds(0, 0, 300, 1);
    std::vector<std::uint8_t> many;
    for (int i = 0; i < 300; ++i)
        many.insert(many.end(), {std::uint8_t(i), std::uint8_t(i >> 8), 7});
    try {
        big.Import24Bit(many.data(), 900);
        FAIL() << "imported";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.message(), "Color table overflow");
    }
}

TEST(GifImport, MaskBecomesATransparentColour)
{
    TCustomGIFImage image;
    TGIFSubImage f(&image);
    f.SetBounds(0, 0, 3, 1);
    const std::uint8_t idx[] = {0, 1, 0};
    const std::uint8_t rgb[] = {9, 9, 9, 8, 8, 8};
    f.ImportIndexed(idx, 3, rgb, 2);
    const std::uint8_t none[] = {0, 0, 0};
    f.ImportMask(none);
    EXPECT_EQ(f.Extensions().Count(), 0);
    EXPECT_EQ(f.ColorMap().Count(), 2);
    const std::uint8_t mask[] = {0, 0, 1};
    f.ImportMask(mask);
    ASSERT_TRUE(f.Transparent());
    EXPECT_EQ(f.ColorMap().Count(), 3);
    EXPECT_EQ(f.Pixels(2, 0), f.TransparentIndex());
    EXPECT_NE(f.Pixels(0, 0), f.TransparentIndex());
}

TEST(GifFrames, CropTable)
{
    struct Case {
        const char* name;
        int w, h;
        std::vector<std::uint8_t> px;
        TRect bounds; // after, with the frame placed at (10, 20)
    } cases[] = {
        {"all transparent", 3, 2, {5, 5, 5, 5, 5, 5}, Rect(10, 20, 10, 20)},
        {"one opaque pixel", 3, 3, {5, 5, 5, 5, 5, 1, 5, 5, 5}, Rect(12, 21, 13, 22)},
        {"border", 4, 3, {5, 5, 5, 5, 5, 1, 2, 5, 5, 3, 5, 5}, Rect(11, 21, 13, 23)},
        {"nothing to trim", 2, 1, {1, 2}, Rect(10, 20, 12, 21)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCustomGIFImage image;
        image.SetScreenSize(100, 100);
        TGIFSubImage f(&image);
        f.SetBounds(10, 20, c.w, c.h);
        std::memcpy(f.Data(), c.px.data(), c.px.size());
        auto gce = std::make_unique<TGIFGraphicControlExtension>(&f);
        gce->SetTransparentColorIndex(5);
        gce->SetTransparent(true);
        f.Extensions().Add(std::move(gce));
        f.Crop();
        EXPECT_EQ(image.HeldPixels(), std::int64_t(f.DataSize())); // the trimmed pixels go back
        if (c.bounds.Width() == 0) {
            EXPECT_TRUE(f.Empty());
            continue;
        }
        EXPECT_EQ(f.BoundsRect(), c.bounds);
        EXPECT_EQ(f.DataSize(), std::size_t(c.bounds.Width() * c.bounds.Height()));
    }
    TCustomGIFImage image;
    TGIFSubImage opaque(&image);
    opaque.SetBounds(0, 0, 2, 2);
    opaque.Crop();
    EXPECT_EQ(opaque.BoundsRect(), Rect(0, 0, 2, 2));
}

TEST(GifFrames, MergeWithPreviousTable)
{
    // Frames on a 4-colour global map; colour 3 repeats colour 1's RGB.
    auto make = [](TCustomGIFImage& image) {
        image.SetScreenSize(4, 1);
        for (TGIFColor c : {0x000000u, 0x0000FFu, 0x00FF00u, 0x0000FFu})
            image.Header().ColorMap().Add(c);
    };
    auto frame = [](TCustomGIFImage& image, std::vector<std::uint8_t> px, int disposal, int transparent) {
        auto f = std::make_unique<TGIFSubImage>(&image);
        f->SetBounds(0, 0, int(px.size()), 1);
        std::memcpy(f->Data(), px.data(), px.size());
        if (disposal >= 0 || transparent >= 0) {
            auto g = std::make_unique<TGIFGraphicControlExtension>(f.get());
            g->SetDisposal(std::max(0, disposal));
            if (transparent >= 0) {
                g->SetTransparentColorIndex(std::uint8_t(transparent));
                g->SetTransparent(true);
            }
            f->Extensions().Add(std::move(g));
        }
        image.Images().Add(std::move(f));
        return image.Images()[image.Images().Count() - 1];
    };
    {
        // Identical frames: the second becomes fully transparent, with black added for it.
        TCustomGIFImage image;
        make(image);
        TGIFSubImage* a = frame(image, {0, 1, 2, 3}, -1, -1);
        TGIFSubImage* b = frame(image, {0, 1, 2, 3}, -1, -1);
        b->MergeWithPrevious(a);
        ASSERT_TRUE(b->Transparent());
        EXPECT_EQ(image.Header().ColorMap().Count(), 5);
        EXPECT_EQ(b->TransparentIndex(), 4);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(b->Pixels(x, 0), 4);
    }
    {
        // Same colour by value (1 and 3) is replaced; other pixels stay.
        TCustomGIFImage image;
        make(image);
        TGIFSubImage* a = frame(image, {1, 1, 2, 2}, -1, -1);
        TGIFSubImage* b = frame(image, {3, 2, 2, 0}, -1, -1);
        b->MergeWithPrevious(a);
        EXPECT_EQ(std::vector<std::uint8_t>(b->Data(), b->Data() + 4), (std::vector<std::uint8_t>{4, 2, 4, 0}));
    }
    {
        // After restore-to-background nothing changes.
        TCustomGIFImage image;
        make(image);
        TGIFSubImage* a = frame(image, {0, 1, 2, 3}, 2, -1);
        TGIFSubImage* b = frame(image, {0, 1, 2, 3}, -1, -1);
        b->MergeWithPrevious(a);
        EXPECT_FALSE(b->Transparent());
        EXPECT_EQ(image.Header().ColorMap().Count(), 4);
    }
    {
        // Another frame's transparent index is reused only when this frame's data does not hold it.
        TCustomGIFImage image;
        make(image);
        frame(image, {0}, -1, 2);
        TGIFSubImage* a = frame(image, {0, 1, 0, 1}, -1, -1);
        TGIFSubImage* b = frame(image, {0, 2, 1, 1}, -1, -1);
        b->MergeWithPrevious(a);
        EXPECT_EQ(b->TransparentIndex(), 4);
        EXPECT_EQ(std::vector<std::uint8_t>(b->Data(), b->Data() + 4), (std::vector<std::uint8_t>{4, 2, 1, 4}));
        // Frame 0's index 2 is in this frame's data, b's index 4 is not: 4 is reused.
        TGIFSubImage* c = frame(image, {0, 2, 1, 0}, -1, -1);
        c->MergeWithPrevious(b);
        EXPECT_EQ(c->TransparentIndex(), 4);
        EXPECT_EQ(image.Header().ColorMap().Count(), 5);
        EXPECT_EQ(std::vector<std::uint8_t>(c->Data(), c->Data() + 4), (std::vector<std::uint8_t>{0, 4, 4, 0}));
    }
}

TEST(GifWriter, IndexBeyondTheMap)
{
    TCustomGIFImage image;
    TGIFSubImage* f = nullptr;
    {
        auto frame = std::make_unique<TGIFSubImage>(&image);
        f = frame.get();
        image.Images().Add(std::move(frame));
    }
    f->SetBounds(0, 0, 2, 1);
    for (TGIFColor c : {0u, 1u, 2u})
        f->ColorMap().Add(c);
    f->ScanLine(0)[1] = 3;
    TGIFWriteStream s;
    try {
        image.SaveCoreToStream(s);
        FAIL() << "saved";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.message(), "Color not in color table");
    }
}

TEST(GifOptimize, Table)
{
    const std::uint8_t all = opCropFrames | opMergeFrames | opRemoveRedundant | opOptimizeColorMaps | opReduceColors;
    auto image = [](TCustomGIFImage& g, int frames, int w = 4) {
        g.SetScreenSize(w, 1);
        for (TGIFColor c : {0x000001u, 0x000002u, 0x000003u, 0x000004u})
            g.Header().ColorMap().Add(c);
        for (int i = 0; i < frames; ++i) {
            auto f = std::make_unique<TGIFSubImage>(&g);
            f->SetBounds(0, 0, w, 1);
            for (int x = 0; x < w; ++x)
                f->ScanLine(0)[x] = std::uint8_t(x % 3);
            g.Images().Add(std::move(f));
        }
    };
    auto control = [](TGIFSubImage* f, int delay, int disposal) {
        auto g = std::make_unique<TGIFGraphicControlExtension>(f);
        g->SetDelay(std::uint16_t(delay));
        g->SetDisposal(disposal);
        f->Extensions().Add(std::move(g));
        return f->GraphicControlExtension();
    };
    {
        // An empty image: nothing happens, not even progress.
        struct Counting : TCustomGIFImage {
            int calls = 0;
            void Progress(TObject*, TGIFProgressStage, int, bool, const char*) override { ++calls; }
        } g;
        g.Optimize(all, 0, 0, 8);
        EXPECT_EQ(g.calls, 0);
    }
    {
        // One frame: its loop block and a control block holding only a delay go.
        TCustomGIFImage g;
        image(g, 1);
        TGIFSubImage* f = g.Images()[0];
        f->Extensions().Add(std::make_unique<TGIFAppExtNSLoop>(f));
        control(f, 50, 0);
        auto c = std::make_unique<TGIFCommentExtension>(f);
        c->Comment = {"x"};
        f->Extensions().Add(std::move(c));
        g.Optimize(opRemoveRedundant, 0, 0, 8);
        EXPECT_EQ(f->Extensions().Count(), 0);
        EXPECT_EQ(f->GraphicControlExtension(), nullptr);
    }
    {
        // Two identical opaque frames become one, which is shown for both delays.
        TCustomGIFImage g;
        image(g, 2);
        control(g.Images()[0], 30, 0);
        control(g.Images()[1], 40, 0);
        g.Optimize(opMergeFrames | opCropFrames, 0, 0, 8);
        ASSERT_EQ(g.Images().Count(), 1);
        ASSERT_TRUE(g.Images()[0]->GraphicControlExtension());
        EXPECT_EQ(g.Images()[0]->GraphicControlExtension()->Delay(), 70);
    }
    {
        // Delays saturate instead of wrapping.
        TCustomGIFImage g;
        image(g, 2);
        control(g.Images()[0], 65000, 0);
        control(g.Images()[1], 1000, 0);
        g.Optimize(opMergeFrames | opCropFrames, 0, 0, 8);
        ASSERT_EQ(g.Images().Count(), 1);
        EXPECT_EQ(g.Images()[0]->GraphicControlExtension()->Delay(), 65535);
    }
    {
        // Frames 1 and 2 restore what was before them: frame 3 is merged against frame 0.
        TCustomGIFImage g;
        image(g, 4);
        control(g.Images()[1], 10, 3);
        control(g.Images()[2], 10, 3);
        g.Images()[1]->ScanLine(0)[0] = 2;
        g.Images()[2]->ScanLine(0)[0] = 2;
        g.Optimize(opMergeFrames, 0, 0, 8);
        TGIFSubImage* f3 = g.Images()[3];
        ASSERT_TRUE(f3->Transparent());
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(f3->Pixels(x, 0), f3->TransparentIndex());
    }
    {
        // A disposal stays when the next frame does not cover the whole of this one.
        TCustomGIFImage g;
        image(g, 2);
        control(g.Images()[0], 10, 2);
        g.Images()[1]->SetBounds(0, 0, 2, 1);
        g.Optimize(opRemoveRedundant, 0, 0, 8);
        EXPECT_EQ(g.Images()[0]->GraphicControlExtension()->Disposal(), 2);
        g.Images()[1]->SetBounds(0, 0, 4, 1);
        g.Optimize(opRemoveRedundant, 0, 0, 8);
        EXPECT_EQ(g.Images()[0]->GraphicControlExtension()->Disposal(), 0);
    }
    {
        // Method 9 has no palette here: an error after the other passes, unless redundancy goes too.
        TCustomGIFImage g;
        image(g, 1);
        EXPECT_NO_THROW(g.Optimize(all, 9, 0, 8));
        try {
            g.Optimize(opReduceColors | opOptimizeColorMaps, 9, 0, 8);
            FAIL() << "no error";
        } catch (const GIFException& e) {
            EXPECT_EQ(e.message(), "Invalid reduction method");
        }
        EXPECT_TRUE(g.Header().ColorMap().Optimized());
    }
}

// A frame removed as a repeat of the one before leaves that one showing for both, as long as the
// two were shown: a missing or zero delay is shown for the default ten units, one below three
// for three (-1: no graphic control block).
TEST(GifOptimize, MergedFrameKeepsTheTimeShown)
{
    struct Case {
        int before, removed, merged;
    };
    const Case cases[] = {{-1, 5, 15}, {0, 5, 15}, {7, 5, 12}, {2, 5, 8}, {5, 0, 15},
                          {-1, 0, 20}, {1, 1, 6},  {30, 40, 70}, {65000, 1000, 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " + " << c.removed);
        TCustomGIFImage g;
        g.SetScreenSize(4, 1);
        for (TGIFColor col : {0x000001u, 0x000002u, 0x000003u, 0x000004u})
            g.Header().ColorMap().Add(col);
        // Frames 0 and 1 alike; frame 2 differs everywhere, so the animation goes on.
        for (int i = 0; i < 3; ++i) {
            auto f = std::make_unique<TGIFSubImage>(&g);
            f->SetBounds(0, 0, 4, 1);
            for (int x = 0; x < 4; ++x)
                f->ScanLine(0)[x] = std::uint8_t(i == 2 ? 3 : x % 3);
            const int delay = i == 0 ? c.before : i == 1 ? c.removed : 4;
            if (delay >= 0) {
                auto gce = std::make_unique<TGIFGraphicControlExtension>(f.get());
                gce->SetDelay(std::uint16_t(delay));
                f->Extensions().Add(std::move(gce));
            }
            g.Images().Add(std::move(f));
        }
        g.Optimize(opMergeFrames | opCropFrames | opRemoveRedundant, 0, 0, 8);
        ASSERT_EQ(g.Images().Count(), 2);
        ASSERT_NE(g.Images()[0]->GraphicControlExtension(), nullptr);
        EXPECT_EQ(g.Images()[0]->GraphicControlExtension()->Delay(), c.merged);
        EXPECT_EQ(g.Images()[1]->GraphicControlExtension()->Delay(), 4);
        EXPECT_EQ(GIFShownDelay(c.merged), c.merged);
    }
}

namespace {

// Greys 0 to 59 and 197 to 255, each its own index: a 128 goes to 59 (the nearer ends tie, the
// lower wins), an error of 69 in every channel, while any grey below 60 is met exactly and
// spreads nothing. So one pixel of 128 among 10s shows the kernel itself: each pixel it
// reaches becomes 10 plus its share, (69 x weight + divisor / 2) div divisor.
class GappedGreys : public TColorLookup {
public:
    GappedGreys() { fColors = 256; }
    int Lookup(int R, int G, int B, TGIFRGB& Out) override
    {
        EXPECT_TRUE(R == G && G == B) << R << " " << G << " " << B;
        const int g = R < 60 || R > 196 ? R : R <= 128 ? 59 : 197;
        Out = {std::uint8_t(g), std::uint8_t(g), std::uint8_t(g)};
        return g;
    }
};

// 9 x 9 greys of 10 with a 128 at (4, 0), in a row scanned rightwards, and at (4, 5), scanned
// leftwards; dithered row by row as ReduceColors does, the indices one row a string.
std::vector<std::string> DitheredImpulses(int Mode)
{
    GappedGreys lookup;
    std::unique_ptr<TDitherEngine> d = CreateDitherer(Mode, 9, lookup);
    std::vector<std::string> rows;
    for (int y = 0; y < 9; ++y) {
        int out[9] = {};
        TGIFRGB chosen;
        while (d->Column() >= 0 && d->Column() < 9) {
            const int x = d->Column();
            const int v = x == 4 && (y == 0 || y == 5) ? 128 : 10;
            out[x] = d->Dither(v, v, v, chosen);
        }
        d->NextLine();
        std::string row;
        for (int x = 0; x < 9; ++x)
            row += (x ? " " : "") + std::to_string(out[x]);
        rows.push_back(row);
    }
    return rows;
}

} // namespace

// Each kernel's weights, placed by hand: ahead in the scan direction in the impulse's own row
// (to the right in row 0, to the left in row 5), and below it.
TEST(GifReduce, EachKernelSpreadsItsWeights)
{
    struct Case {
        const char* name;
        int mode;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"Floyd-Steinberg: 7 ahead; 3, 5, 1 below from two behind (/16)", 1,
         {"10 10 10 10 59 40 10 10 10", "10 10 23 32 14 10 10 10 10", "10 10 10 10 10 10 10 10 10",
          "10 10 10 10 10 10 10 10 10", "10 10 10 10 10 10 10 10 10", "10 10 10 40 59 10 10 10 10",
          "10 10 10 10 14 32 23 10 10", "10 10 10 10 10 10 10 10 10", "10 10 10 10 10 10 10 10 10"}},
        {"Stucki: 8 4; 2 4 8 4 2; 1 2 4 2 1 (/42)", 2,
         {"10 10 10 10 59 23 17 10 10", "10 10 13 17 23 17 13 10 10", "10 10 12 13 17 13 12 10 10",
          "10 10 10 10 10 10 10 10 10", "10 10 10 10 10 10 10 10 10", "10 10 17 23 59 10 10 10 10",
          "10 10 13 17 23 17 13 10 10", "10 10 12 13 17 13 12 10 10", "10 10 10 10 10 10 10 10 10"}},
        {"Sierra: 5 3; 2 4 5 4 2; 2 3 2 (/32)", 3,
         {"10 10 10 10 59 21 16 10 10", "10 10 14 19 21 19 14 10 10", "10 10 10 14 16 14 10 10 10",
          "10 10 10 10 10 10 10 10 10", "10 10 10 10 10 10 10 10 10", "10 10 16 21 59 10 10 10 10",
          "10 10 14 19 21 19 14 10 10", "10 10 10 14 16 14 10 10 10", "10 10 10 10 10 10 10 10 10"}},
        {"Jarvis, Judice and Ninke: 7 5; 3 5 7 5 3; 1 3 5 3 1 (/48)", 4,
         {"10 10 10 10 59 20 17 10 10", "10 10 14 17 20 17 14 10 10", "10 10 11 14 17 14 11 10 10",
          "10 10 10 10 10 10 10 10 10", "10 10 10 10 10 10 10 10 10", "10 10 17 20 59 10 10 10 10",
          "10 10 14 17 20 17 14 10 10", "10 10 11 14 17 14 11 10 10", "10 10 10 10 10 10 10 10 10"}},
        {"Stevenson-Arce: 32 two ahead; 12 26 30 16; 12 26 12; 5 12 12 5 (/200)", 5,
         {"10 10 10 10 59 10 21 10 10", "10 14 10 19 10 20 10 16 10", "10 10 14 10 19 10 14 10 10",
          "10 12 10 14 10 14 10 12 10", "10 10 10 10 10 10 10 10 10", "10 10 21 10 59 10 10 10 10",
          "10 16 10 20 10 19 10 14 10", "10 10 14 10 19 10 14 10 10", "10 12 10 14 10 14 10 12 10"}},
        {"Burkes: 8 4; 2 4 8 4 2 (/32)", 6,
         {"10 10 10 10 59 27 19 10 10", "10 10 14 19 27 19 14 10 10", "10 10 10 10 10 10 10 10 10",
          "10 10 10 10 10 10 10 10 10", "10 10 10 10 10 10 10 10 10", "10 10 19 27 59 10 10 10 10",
          "10 10 14 19 27 19 14 10 10", "10 10 10 10 10 10 10 10 10", "10 10 10 10 10 10 10 10 10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DitheredImpulses(c.mode), c.expected);
    }
}

// Redundancy in an animation: a transparent colour no pixel uses goes (and with it a control
// block that now says nothing), one that pixels use stays; the loop block stays on frame 0 and
// goes from any later frame, as comments do.
TEST(GifOptimize, RedundantTransparencyAndLoopBlocks)
{
    TCustomGIFImage g;
    g.SetScreenSize(3, 1);
    for (TGIFColor c : {0x000001u, 0x000002u, 0x000003u, 0x000004u})
        g.Header().ColorMap().Add(c);
    const auto frame = [&](std::vector<std::uint8_t> px, int transparent) {
        auto f = std::make_unique<TGIFSubImage>(&g);
        f->SetBounds(0, 0, 3, 1);
        std::copy(px.begin(), px.end(), f->ScanLine(0));
        f->Extensions().Add(std::make_unique<TGIFAppExtNSLoop>(f.get()));
        auto c = std::make_unique<TGIFCommentExtension>(f.get());
        c->Comment = {"made here"};
        f->Extensions().Add(std::move(c));
        auto gce = std::make_unique<TGIFGraphicControlExtension>(f.get());
        gce->SetTransparentColorIndex(std::uint8_t(transparent));
        gce->SetTransparent(true);
        f->Extensions().Add(std::move(gce));
        g.Images().Add(std::move(f));
    };
    frame({0, 1, 2}, 3); // index 3 unused: transparency and the block go
    frame({0, 3, 2}, 3); // index 3 used: both stay
    g.Optimize(opRemoveRedundant, 0, 0, 8);
    ASSERT_EQ(g.Images().Count(), 2);
    TGIFSubImage& f0 = *g.Images()[0];
    TGIFSubImage& f1 = *g.Images()[1];
    EXPECT_FALSE(f0.Transparent());
    EXPECT_EQ(f0.GraphicControlExtension(), nullptr);
    ASSERT_EQ(f0.Extensions().Count(), 1);
    EXPECT_NE(dynamic_cast<TGIFAppExtNSLoop*>(f0.Extensions()[0]), nullptr);
    EXPECT_TRUE(f1.Transparent());
    EXPECT_EQ(f1.TransparentIndex(), 3);
    ASSERT_EQ(f1.Extensions().Count(), 1);
    EXPECT_EQ(f1.Extensions()[0], f1.GraphicControlExtension());
}
