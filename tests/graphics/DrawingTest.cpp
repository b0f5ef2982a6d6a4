/*
 * Tests the drawing methods of TBitmap32. These cover clipped straight lines and frames, stippled
 * lines and frames that carry the pattern on, anti-aliased points and lines weighed through the
 * gamma table, ClipLine, and text rendering and measuring. Counter hooks OnChange, so a test can
 * check that a drawing call notifies exactly once, or not at all when nothing is drawn inside the
 * bitmap. Expected colours come from BlendReg and CombineMem, so the blended cases show whether a
 * pixel was blended once, twice or not at all.
 */
#include "graphics/G32.h"
#include "graphics/G32_DrawingEx.h"
#include <gtest/gtest.h>
#include <cmath>
#include <set>

namespace {

struct Counter {
    int changes = 0;
    // Replaces any existing OnChange handler and captures this, so the Counter must outlive the
    // drawing calls on the hooked bitmap.
    void hook(TBitmap32& b) { b.OnChange = [this](TObject*) { ++changes; }; }
};

// ---- lines ----

struct LineCase {
    bool vertical;
    int a, at, b; // from a to b along the line, at the fixed coordinate
    // The pixels expected on the line, both ends included, after clipping to the 5x5 bitmap.
    std::vector<int> drawn;
};

class ClippedLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ClippedLines, WriteExactlyTheInclusiveClippedRun)
{
    const LineCase& c = GetParam();
    for (bool blended : {false, true}) {
        TBitmap32 bmp;
        bmp.SetSize(5, 5);
        bmp.Clear(0xFF000000);
        const TColor32 colour = blended ? 0x80FFFFFF : 0xFFFFFFFF;
        if (c.vertical)
            blended ? bmp.VertLineTS(c.at, c.a, c.b, colour) : bmp.VertLineS(c.at, c.a, c.b, colour);
        else
            blended ? bmp.HorzLineTS(c.a, c.at, c.b, colour) : bmp.HorzLineS(c.a, c.at, c.b, colour);
        // A single blend of the half-transparent white over black. A pixel drawn twice would
        // differ.
        const TColor32 want = blended ? BlendReg(colour, 0xFF000000) : colour;
        std::set<int> expected(c.drawn.begin(), c.drawn.end());
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) {
                const bool onLine = c.vertical ? (x == c.at && expected.count(y)) : (y == c.at && expected.count(x));
                EXPECT_EQ(bmp.GetPixel(x, y), onLine ? want : 0xFF000000u) << x << "," << y;
            }
    }
}

// From 10 down to 2 on row 0 clips to 2, 3 and 4. Row 5 and row -1 lie outside. The run from 7 to
// 9 lies right of the bitmap.
INSTANTIATE_TEST_SUITE_P(Table, ClippedLines,
                         ::testing::Values(LineCase{false, 10, 0, 2, {2, 3, 4}}, LineCase{false, 1, 2, 3, {1, 2, 3}},
                                           LineCase{false, -4, 4, 0, {0}}, LineCase{false, 0, 5, 4, {}},
                                           LineCase{false, 0, -1, 4, {}}, LineCase{false, 7, 1, 9, {}},
                                           LineCase{true, 3, 1, 3, {3}}, LineCase{true, -2, 0, 9, {0, 1, 2, 3, 4}},
                                           LineCase{true, 0, 5, 2, {}}));

// ---- frames ----

struct FrameCase {
    // The right and bottom are exclusive, as the check of what lies inside the rectangle shows.
    int x1, y1, x2, y2;
};

class Frames : public ::testing::TestWithParam<FrameCase> {};

// Every border pixel inside the bitmap is written exactly once (a translucent colour shows a
// second blend), nothing else is touched, and the bitmap is notified once.
TEST_P(Frames, EveryBorderPixelOnce)
{
    const FrameCase& f = GetParam();
    for (bool blended : {false, true}) {
        TBitmap32 bmp;
        bmp.SetSize(6, 5);
        bmp.Clear(0xFF204060);
        Counter ev;
        ev.hook(bmp);
        const TColor32 colour = blended ? 0x80F0F0F0 : 0xFFF0F0F0;
        blended ? bmp.FrameRectTS(f.x1, f.y1, f.x2, f.y2, colour) : bmp.FrameRectS(f.x1, f.y1, f.x2, f.y2, colour);
        const TColor32 once = blended ? BlendReg(colour, 0xFF204060) : colour;
        int border = 0;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                const bool inRect = x >= f.x1 && x < f.x2 && y >= f.y1 && y < f.y2;
                const bool onBorder = inRect && (x == f.x1 || x == f.x2 - 1 || y == f.y1 || y == f.y2 - 1);
                border += onBorder;
                EXPECT_EQ(bmp.GetPixel(x, y), onBorder ? once : 0xFF204060u) << x << "," << y;
            }
        // One notification when any border pixel lies inside, none otherwise, for example the
        // cases starting at x=6 or ending at x=0.
        EXPECT_EQ(ev.changes, border > 0 ? 1 : 0);
    }
}

// The cases include a single pixel, one-pixel-thick strips, a rectangle of zero width, and
// rectangles partly or wholly outside the 6x5 bitmap.
INSTANTIATE_TEST_SUITE_P(Table, Frames,
                         ::testing::Values(FrameCase{0, 0, 1, 1}, FrameCase{0, 0, 2, 2}, FrameCase{1, 1, 5, 4},
                                           FrameCase{-2, -2, 3, 3}, FrameCase{0, 0, 1, 5}, FrameCase{0, 2, 6, 3},
                                           FrameCase{2, 1, 9, 9}, FrameCase{3, 3, 3, 5}, FrameCase{6, 0, 8, 2},
                                           FrameCase{-3, 0, 0, 4}));

// ---- stipple ----

TEST(Stipple, EmptyPatternIsBlackAndLeavesTheCounter)
{
    TBitmap32 b;
    // With no pattern set, the colour is black and the counter stays at 0.
    EXPECT_EQ(b.GetStippleColor(), clBlack32);
    EXPECT_EQ(b.StippleCounter(), 0.0f);
}

TEST(Stipple, HalfStepsMixNeighbours)
{
    const TColor32 A = 0xFF0000FF, B = 0xFFFF0000;
    TBitmap32 b;
    b.SetStipple({A, B});
    b.SetStippleStep(0.5f);
    // Half steps alternate between the pattern colours and an even mix of neighbours at weight
    // 127, wrapping from B back to A.
    const TColor32 seq[] = {A, CombineReg(A, B, 127), B, CombineReg(B, A, 127), A};
    for (TColor32 want : seq)
        EXPECT_EQ(b.GetStippleColor(), want);
}

TEST(Stipple, CounterNeverIndexesPastThePattern)
{
    TBitmap32 b;
    b.SetStipple({0xFF000001, 0xFF000002, 0xFF000003});
    // Starts just below and at the pattern length, just below zero, negative, and mid-way. Each
    // must yield one of the three opaque pattern colours.
    for (float start : {2.9999999f, 3.0f, -0.0000001f, -3.0f, 2.5f, 1e-7f}) {
        b.SetStippleCounter(start);
        const TColor32 c = b.GetStippleColor();
        EXPECT_EQ(c >> 24, 0xFFu) << start;
        EXPECT_LE(c & 0xFF, 3u) << start;
    }
}

TEST(Stipple, ReversedLineTakesSuccessiveColours)
{
    TBitmap32 b;
    b.SetSize(5, 1);
    b.Clear(0);
    b.SetStipple({0xFF000010, 0xFF000020, 0xFF000030});
    b.HorzLineTSP(4, 0, 0);
    // Drawn from x=4 down to x=0, both ends included, with the pattern advancing at each pixel. So
    // x=4 takes the first colour and x=0 the fifth, which wraps to the second.
    const TColor32 want[] = {0xFF000020, 0xFF000010, 0xFF000030, 0xFF000020, 0xFF000010};
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(b.GetPixel(x, 0), want[x]) << x;
}

// The pattern runs clockwise round a frame without a break, and on into the next frame.
TEST(Stipple, FrameRunsClockwiseAndContinues)
{
    TArrayOfColor32 pattern;
    for (TColor32 i = 1; i <= 7; ++i)
        pattern.push_back(0xFF000000 | i);
    TBitmap32 b;
    b.SetSize(7, 6);
    b.SetStipple(pattern);
    Counter ev;
    ev.hook(b);
    std::vector<std::pair<int, int>> order;
    // Lists border pixels clockwise: the top row left to right, the right edge downwards, the
    // bottom right to left, then the left edge upwards. Each corner appears once. For (1,1,5,4)
    // that is 3+2+3+2 = 10 pixels.
    auto walk = [&order](int x1, int y1, int x2, int y2) {
        const int r = x2 - 1, btm = y2 - 1;
        for (int x = x1; x < r; ++x) order.push_back({x, y1});
        for (int y = y1; y < btm; ++y) order.push_back({r, y});
        for (int x = r; x > x1; --x) order.push_back({x, btm});
        for (int y = btm; y > y1; --y) order.push_back({x1, y});
    };
    walk(1, 1, 5, 4);
    walk(0, 0, 7, 6);
    // Clear comes after hooking, so it counts as one of the three notifications.
    b.Clear(0);
    b.FrameRectTSP(1, 1, 5, 4);
    std::size_t k = 0;
    for (; k < 10; ++k)
        EXPECT_EQ(b.GetPixel(order[k].first, order[k].second), pattern[k % 7]) << k;
    // The second frame starts where the counter stopped: its first pixel takes pattern[10 % 7],
    // not pattern[0].
    b.FrameRectTSP(0, 0, 7, 6);
    for (; k < order.size(); ++k)
        EXPECT_EQ(b.GetPixel(order[k].first, order[k].second), pattern[k % 7]) << k;
    EXPECT_EQ(ev.changes, 3);
}

// ---- anti-aliased points and lines ----

TEST(AntiAliased, GammaTableFollowsThePowerLaw)
{
    // Each entry is 255 * (i/255)^0.7, rounded to nearest.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(GammaTable[i], int(std::nearbyint(std::pow(i / 255.0, 0.7) * 255))) << i;
    EXPECT_EQ(GammaTable[0], 0);
    EXPECT_EQ(GammaTable[255], 255);
}

struct PointCase {
    int fx, fy;
    TColor32 alpha;
};

class AntiAliasedPoints : public ::testing::TestWithParam<PointCase> {};

TEST_P(AntiAliasedPoints, FourWeightsFromTheGammaTable)
{
    const PointCase& c = GetParam();
    const TColor32 value = (c.alpha << 24) | 0xFFFFFF, bg = 0xFF000000;
    TBitmap32 b;
    b.SetSize(4, 4);
    b.Clear(bg);
    // Coordinates with 8 fraction bits: pixel 1 plus fx/256 across, and pixel 2 plus fy/256 down.
    b.SetPixelX((1 << 8) + c.fx, (2 << 8) + c.fy, value);
    auto g = [](int i) { return TColor32(std::nearbyint(std::pow(i / 255.0, 0.7) * 255)); };
    // Horizontal weights carry the alpha and vertical ones do not. Their product >>16 is the
    // weight. At fx=fy=0 and alpha 255, 65025*255>>16 = 253, so even the exact pixel is not fully
    // covered.
    const TColor32 wa = c.alpha * g(255 - c.fx), wb = c.alpha * g(c.fx);
    const TColor32 wc = g(255 - c.fy), wd = g(c.fy);
    auto expect = [&](int x, int y, TColor32 w) {
        TColor32 p = bg;
        CombineMem(value, p, w);
        EXPECT_EQ(b.GetPixel(x, y), p) << x << "," << y << " weight " << w;
    };
    expect(1, 2, (wa * wc) >> 16);
    expect(2, 2, (wb * wc) >> 16);
    expect(2, 3, (wb * wd) >> 16);
    expect(1, 3, (wa * wd) >> 16);
    // Pixels outside the four touched ones keep the background.
    EXPECT_EQ(b.GetPixel(0, 2), bg);
    EXPECT_EQ(b.GetPixel(3, 3), bg);
}

INSTANTIATE_TEST_SUITE_P(Weights, AntiAliasedPoints,
                         ::testing::Values(PointCase{0, 0, 255}, PointCase{128, 0, 255}, PointCase{64, 192, 255},
                                           PointCase{255, 255, 200}, PointCase{17, 99, 128}));

TEST(AntiAliased, ClippedPointWritesOnlyInside)
{
    TBitmap32 b;
    b.SetSize(2, 2);
    b.Clear(0xFF000000);
    // -128 is half a pixel up and left, so the point straddles the corner and only pixel (0,0) is
    // inside.
    b.SetPixelXS(-128, -128, 0xFFFFFFFF); // centred on the corner: only (0, 0) is inside
    EXPECT_NE(b.GetPixel(0, 0), 0xFF000000u);
    EXPECT_EQ(b.GetPixel(1, 0), 0xFF000000u);
    // Both points lie wholly outside the 2x2 bitmap.
    b.SetPixelXS(-300, 0, 0xFFFFFFFF);
    b.SetPixelXS(2 << 8, 0, 0xFFFFFFFF);
    EXPECT_EQ(b.GetPixel(1, 1), 0xFF000000u);
}

TEST(AntiAliased, LineOutsideDrawsNothingAndDoesNotNotify)
{
    TBitmap32 b;
    b.SetSize(8, 8);
    b.Clear(0xFF000000);
    TBitmap32 before;
    before.Assign(b);
    Counter ev;
    ev.hook(b);
    // Lies wholly left of the bitmap.
    b.LineFS(-20, 1, -5, 6, 0xFFFFFFFF, true);
    EXPECT_EQ(ev.changes, 0);
    EXPECT_TRUE(b.Equals(before));
}

TEST(AntiAliased, LastPixelDrawnWithOrWithoutClipping)
{
    // One end inside the 8-pixel width, one far beyond it.
    for (float endX : {5.0f, 30.0f}) {
        TBitmap32 with, without;
        for (TBitmap32* b : {&with, &without}) {
            b->SetSize(8, 3);
            b->Clear(0xFF000000);
        }
        with.LineFS(1, 1, endX, 1, 0xFFFFFFFF, true);
        without.LineFS(1, 1, endX, 1, 0xFFFFFFFF, false);
        const int last = std::min(int(endX), 7);
        EXPECT_NE(with.GetPixel(last, 1), 0xFF000000u) << endX;
        // With the final argument false, an end inside the bitmap leaves its pixel unwritten. A
        // line clipped at the edge still reaches pixel 7, because its real end lies beyond.
        if (endX < 8)
            EXPECT_EQ(without.GetPixel(last, 1), 0xFF000000u) << endX;
        else
            EXPECT_NE(without.GetPixel(last, 1), 0xFF000000u) << "a clipped end draws its last pixel";
    }
}

// 16.16 coordinates of a bitmap wider than 32767 pixels do not fit 32 bits.
TEST(AntiAliased, LinesOnVeryWideBitmaps)
{
    TBitmap32 b;
    b.SetSize(40000, 3);
    b.Clear(0xFF000000);
    // At x near 40000, x*65536 is over 2.6e9, beyond a signed 32-bit range.
    b.LineFS(39990, 1, 39998, 1, 0xFFFFFFFF, true);
    EXPECT_NE(b.GetPixel(39994, 1), 0xFF000000u);
    EXPECT_EQ(b.GetPixel(100, 1), 0xFF000000u);
}

struct ClipCase {
    int x1, y1, x2, y2;
    bool visible;
    int rx1, ry1, rx2, ry2;
};

class LineClipping : public ::testing::TestWithParam<ClipCase> {};

TEST_P(LineClipping, ToTheClosedRectangle)
{
    const ClipCase& c = GetParam();
    int x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
    // The rectangle is closed, so 10 itself is inside: a horizontal line from -5 to 15 becomes 0
    // to 10.
    EXPECT_EQ(ClipLine(x1, y1, x2, y2, 0, 0, 10, 10), c.visible);
    if (c.visible) {
        EXPECT_EQ(x1, c.rx1);
        EXPECT_EQ(y1, c.ry1);
        EXPECT_EQ(x2, c.rx2);
        EXPECT_EQ(y2, c.ry2);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LineClipping,
                         ::testing::Values(ClipCase{1, 1, 9, 9, true, 1, 1, 9, 9},
                                           ClipCase{-5, 5, 15, 5, true, 0, 5, 10, 5},
                                           ClipCase{5, -10, 5, 20, true, 5, 0, 5, 10},
                                           ClipCase{-10, -10, 20, 20, true, 0, 0, 10, 10},
                                           ClipCase{-5, -1, -1, 20, false, 0, 0, 0, 0},
                                           ClipCase{-4, 8, 4, 16, false, 0, 0, 0, 0},
                                           ClipCase{-2, 4, 4, -2, true, 0, 2, 2, 0}));

// ---- text ----

class RenderTextLevels : public ::testing::TestWithParam<int> {};

TEST_P(RenderTextLevels, ChangesOnlyTheTextBoxBetweenBackgroundAndColour)
{
    const int level = GetParam();
    const TColor32 bg = 0xFF204080, colour = 0xFFF0C010;
    TBitmap32 b;
    b.SetSize(160, 60);
    b.Clear(bg);
    b.Font().SetName("DejaVu Sans");
    b.Font().SetSize(14);
    Counter ev;
    ev.hook(b);
    const QString text = QStringLiteral("Wallpaper 42");
    b.RenderText(10, 12, text, level, colour);
    EXPECT_EQ(ev.changes, 1);
    // The box is the extent of the text plus a space. The check below allows a further 16 pixels
    // across.
    const TSize box = b.TextExtent(text + QLatin1Char(' '));
    int changed = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TColor32 p = b.GetPixel(x, y);
            if (p == bg)
                continue;
            ++changed;
            EXPECT_TRUE(x >= 10 && y >= 12 && x < 10 + box.cx + 16 && y < 12 + box.cy) << x << "," << y;
            // Blue, green and red each stay between the background and the text colour. Alpha is
            // not checked.
            for (int k = 0; k < 24; k += 8) {
                const int v = (p >> k) & 0xFF, lo = std::min((bg >> k) & 0xFF, (colour >> k) & 0xFF),
                          hi = std::max((bg >> k) & 0xFF, (colour >> k) & 0xFF);
                EXPECT_TRUE(v >= lo && v <= hi) << x << "," << y;
            }
        }
    EXPECT_GT(changed, 20);
}

TEST_P(RenderTextLevels, ZeroAlphaLeavesTheBitmapIdentical)
{
    TBitmap32 b, before;
    b.SetSize(100, 40);
    b.Clear(0xFF112233);
    before.Assign(b);
    // A colour with alpha 0 must leave every pixel unchanged at each level.
    b.RenderText(3, 3, QStringLiteral("Hidden"), GetParam(), 0x00FFFFFF);
    EXPECT_TRUE(b.Equals(before));
}

INSTANTIATE_TEST_SUITE_P(Levels, RenderTextLevels, ::testing::Values(0, 1, 2, 4));

TEST(RenderText, LevelsOutsideTheRangeAreClamped)
{
    auto render = [](int level) {
        auto b = std::make_unique<TBitmap32>();
        b->SetSize(120, 40);
        b->Clear(0xFF000000);
        b->RenderText(2, 2, QStringLiteral("Clamp"), level, 0xFFFFFFFF);
        return b;
    };
    // Levels above 4 act as 4 and levels below 0 act as 0. Levels 4 and 0 themselves give
    // different output.
    EXPECT_TRUE(render(9)->Equals(*render(4)));
    EXPECT_TRUE(render(-1)->Equals(*render(0)));
    EXPECT_FALSE(render(4)->Equals(*render(0)));
}

TEST(Text, MeasuringWorksWithoutStorageAndGrowsWithSize)
{
    // The bitmap has no size, and measuring must still work.
    TBitmap32 empty;
    empty.Font().SetSize(10);
    const TSize small = empty.TextExtent(QStringLiteral("Calendar"));
    EXPECT_GT(small.cx, 0);
    EXPECT_GT(small.cy, 0);
    empty.Font().SetSize(20);
    const TSize big = empty.TextExtent(QStringLiteral("Calendar"));
    EXPECT_GT(big.cx, small.cx);
    EXPECT_GT(big.cy, small.cy);
    EXPECT_EQ(empty.TextWidth(QString()), 0);
}

TEST(Text, TextoutDrawsInTheFontColourFromTheTopLeft)
{
    TBitmap32 b;
    b.SetSize(80, 40);
    b.Clear(0xFF000000);
    b.Font().SetColor(clRed);
    b.Font().SetSize(16);
    b.Textout(5, 5, QStringLiteral("H"));
    int top = 100, reddest = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x) {
            const TColor32 p = b.GetPixel(x, y);
            if ((p & 0xFFFFFF) != 0) {
                top = std::min(top, y);
                // Green and blue stay zero, so only red is drawn.
                EXPECT_EQ(p & 0x00FFFF, 0u) << "only red in " << x << "," << y;
                reddest = std::max(reddest, RComponent(p));
            }
        }
    // The topmost coloured row falls within one text height below y=5, so y is the top of the text
    // rather than its baseline.
    EXPECT_GE(top, 5);
    EXPECT_LT(top, 5 + b.TextHeight("H"));
    EXPECT_GT(reddest, 200);
}

} // namespace
