/*
 * Tests the low-level integer, rectangle and fill helpers, the argument checks of StretchTransfer,
 * block transfer, and stretching in every filter and draw mode, and also StretchRows, which reads
 * its source row by row. Most tests compare two drawings of the same input: a same-size stretch
 * against BlockTransfer, a clipped destination against an uncut one, the portable blend set
 * against the packed one, the resampler against a double-precision model and an integer model, and
 * threaded or streamed runs against the single-threaded whole-bitmap result. The blend functions
 * and the pass thread count are process-wide, so tests that change them put them back through a
 * scope object, a destructor or TearDown. BitmapRows, with a shared RowsLog, feeds a bitmap row by
 * row and can reopen itself, hold its copies back or make a copy fail.
 */
#include "graphics/G32.h"
#include "graphics/G32_LowLevel.h"
#include "graphics/G32_Transforms.h"
#include "graphics/WorkerPool.h"
#include <gtest/gtest.h>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace {

// The mt19937 is seeded, so one seed always gives the same picture. With opaque set, the top byte
// is forced to 0xFF.
void FillNoise(TBitmap32& b, unsigned seed, bool opaque)
{
    std::mt19937 rng(seed);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            b.SetPixel(x, y, opaque ? (rng() | 0xFF000000u) : TColor32(rng()));
}

// Declared here because the portable and packed comparison uses it; it is defined below with the
// double-precision models.
double Channel(TColor32 c, int k);

// The array is indexed by the filter's value, so it relies on the four filters being numbered 0 to
// 3 in this order.
std::string Name(TStretchFilter f)
{
    static const char* names[] = {"nearest", "linear", "linear2", "spline"};
    return names[f];
}

// ---- integer and rectangle routines ----

TEST(LowLevel, MulDivRound)
{
    // Halves round away from zero: 7/2 gives 4, -7/2 gives -4, 65535*3/2 = 98302.5 gives 98303,
    // and 9/-2 gives -5. A zero divisor gives -1, and so does 100000*100000/3, whose quotient does
    // not fit an int.
    struct C { int a, b, c, r; };
    for (const C& c : {C{7, 1, 2, 4}, C{-7, 1, 2, -4}, C{1, 1, 0, -1}, C{5, 1, 2, 3}, C{6, 1, 4, 2},
                       C{100000, 100000, 3, -1}, C{65535, 3, 2, 98303}, C{-9, -1, 2, 5}, C{9, 1, -2, -5}})
        EXPECT_EQ(MulDivRound(c.a, c.b, c.c), c.r) << c.a << "*" << c.b << "/" << c.c;
}

TEST(LowLevel, TestClip)
{
    // The pair is put in order and clipped to 0..size-1 inclusive: 10,2 with size 5 becomes 2,4,
    // and -3,2 becomes 0,2. A range wholly outside returns false, and its values are then not
    // checked.
    struct C { int a, b, size; bool ok; int ra, rb; };
    for (const C& c : {C{10, 2, 5, true, 2, 4}, C{7, 9, 5, false, 7, 4}, C{-3, 2, 5, true, 0, 2},
                       C{-3, -1, 5, false, 0, -1}}) {
        int a = c.a, b = c.b;
        EXPECT_EQ(TestClip(a, b, c.size), c.ok);
        if (c.ok) {
            EXPECT_EQ(a, c.ra);
            EXPECT_EQ(b, c.rb);
        }
    }
}

TEST(LowLevel, FillLongwordAndConstrain)
{
    std::uint32_t buf[4] = {1, 2, 3, 4};
    // A count of zero or below writes nothing; buf[0] keeps 1.
    FillLongword(buf, 0, 9);
    FillLongword(buf, -1, 9);
    EXPECT_EQ(buf[0], 1u);
    // A count of 2 from buf+1 writes buf[1] and buf[2] only; the words on either side keep 1 and
    // 4.
    FillLongword(buf + 1, 2, 9);
    EXPECT_EQ(buf[0], 1u);
    EXPECT_EQ(buf[1], 9u);
    EXPECT_EQ(buf[2], 9u);
    EXPECT_EQ(buf[3], 4u);
    EXPECT_EQ(Constrain(-1, 0, 5), 0);
    EXPECT_EQ(Constrain(9, 0, 5), 5);
    EXPECT_EQ(Constrain(3, 0, 5), 3);
}

// Every alignment and length, the small ones and one past the streaming threshold: exactly
// the words asked for are written.
TEST(LowLevel, FillLongwordWritesExactlyTheRange)
{
    // The buffer has room for the largest count past the largest offset. Every word outside
    // offset..offset+count must keep the 0xAAAAAAAA marker.
    std::vector<std::uint32_t> buf((1 << 20) + 64);
    for (int offset = 0; offset < 5; ++offset)
        for (std::int64_t count : {std::int64_t(0), std::int64_t(1), std::int64_t(3), std::int64_t(15),
                                   std::int64_t(16), std::int64_t(17), std::int64_t(33), std::int64_t(64),
                                   std::int64_t((1 << 20) + 7)}) {
            std::fill(buf.begin(), buf.end(), 0xAAAAAAAAu);
            FillLongword64(buf.data() + offset, count, 0x12345678u);
            for (std::size_t i = 0; i < buf.size(); ++i) {
                const bool inside = std::int64_t(i) >= offset && std::int64_t(i) < offset + count;
                ASSERT_EQ(buf[i], inside ? 0x12345678u : 0xAAAAAAAAu) << offset << " " << count << " at " << i;
            }
        }
}

TEST(Geometry, RectRoutines)
{
    TRect r;
    // Rectangles that only share the edge x=5 still intersect, in a zero-width rectangle that
    // IsRectEmpty reports as empty. Disjoint rectangles return false and zero the result.
    EXPECT_TRUE(IntersectRect(r, Rect(0, 0, 5, 5), Rect(5, 0, 9, 5)));
    EXPECT_EQ(r, Rect(5, 0, 5, 5));
    EXPECT_FALSE(IntersectRect(r, Rect(0, 0, 5, 5), Rect(6, 0, 9, 5)));
    EXPECT_EQ(r, Rect(0, 0, 0, 0));
    EXPECT_TRUE(IsRectEmpty(Rect(5, 0, 5, 5)));
    EXPECT_TRUE(PtInRect(Rect(0, 0, 2, 2), Point(1, 1)));
    // The right edge is outside the rectangle.
    EXPECT_FALSE(PtInRect(Rect(0, 0, 2, 2), Point(2, 1)));
    // Mode 0 rounds halves to even: 0.5 to 0, 1.5 to 2, 2.5 to 2. Mode 1 rounds outward.
    EXPECT_EQ(MakeRectFromFloat(FloatRect(0.5f, 1.5f, 2.5f, 3.4f), 0), Rect(0, 2, 2, 3));
    EXPECT_EQ(MakeRectFromFloat(FloatRect(0.5f, 1.5f, 2.5f, 3.4f), 1), Rect(0, 1, 3, 4));
    // Mode 2 rounds inward. A right edge that would fall left of the left edge is raised to it, so
    // 0.5..0.7 gives 1..1.
    EXPECT_EQ(MakeRectFromFloat(FloatRect(0.5f, 1.5f, 0.7f, 3.4f), 2), Rect(1, 2, 1, 3));
    // 16.16 fixed point: 1.5 is 0x18000.
    EXPECT_EQ(Fixed(1.5f), 0x18000);
    EXPECT_EQ(Fixed(-0.25f), -0x4000);
}

// ---- checks ----

TEST(Transfers, ChecksRaiseWithExactTexts)
{
    TBitmap32 empty, src, dst;
    src.SetSize(4, 4);
    dst.SetSize(4, 4);
    struct C { TBitmap32* d; TBitmap32* s; TRect sr; const char* msg; };
    // The destination is checked before the source, and a source rectangle is refused when it
    // reaches past either side of the 4x4 source. The message text and the class name are both
    // compared exactly.
    for (const C& c : {C{&empty, &empty, Rect(0, 0, 1, 1), "Destination bitmap is nil or empty"},
                       C{&dst, &empty, Rect(0, 0, 1, 1), "Source bitmap is nil or empty"},
                       C{&dst, &src, Rect(-1, 0, 2, 2), "Source rectangle is invalid"},
                       C{&dst, &src, Rect(0, 0, 5, 2), "Source rectangle is invalid"}}) {
        try {
            StretchTransfer(*c.d, Rect(0, 0, 3, 3), *c.s, c.sr, sfNearest, dmOpaque, nullptr);
            ADD_FAILURE() << "no exception for " << c.msg;
        } catch (const ETransformError& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(c.msg));
            EXPECT_STREQ(e.className(), "ETransformError");
        }
    }
    // An empty source rectangle or destination draws nothing and raises nothing.
    dst.Clear(0x11111111);
    // A zero-width source rectangle, a zero-width destination, and a destination wholly outside
    // the 4x4 bitmap.
    StretchTransfer(dst, Rect(0, 0, 3, 3), src, Rect(2, 2, 2, 4), sfLinear, dmOpaque, nullptr);
    StretchTransfer(dst, Rect(0, 0, 0, 3), src, Rect(0, 0, 4, 4), sfLinear, dmOpaque, nullptr);
    StretchTransfer(dst, Rect(10, 10, 13, 13), src, Rect(0, 0, 4, 4), sfLinear, dmOpaque, nullptr);
    EXPECT_EQ(dst.GetPixel(0, 0), 0x11111111u);
}

// ---- block transfer ----

struct ModeCase {
    // A draw mode, the source's master alpha, and whether a combine callback is given.
    TDrawMode mode;
    unsigned master;
    bool callback;
};

class BlockModes : public ::testing::TestWithParam<ModeCase> {};

// Same-size stretching is the block transfer, for every filter.
TEST_P(BlockModes, SameSizeStretchIsBlockTransfer)
{
    const ModeCase& m = GetParam();
    TBitmap32 src;
    src.SetSize(7, 5);
    FillNoise(src, 1, false);
    src.SetMasterAlpha(m.master);
    TPixelCombineEvent cb;
    if (m.callback)
        cb = [](TColor32 F, TColor32& B, TColor32 M) { B = ColorAdd(F, B) ^ M; };
    for (TStretchFilter f : {sfNearest, sfLinear, sfLinear2, sfSpline}) {
        TBitmap32 a, b;
        a.SetSize(9, 8);
        FillNoise(a, 2, false);
        b.Assign(a);
        // Both calls place a 5x4 area at 1,-1, so the top row is clipped off in both.
        BlockTransfer(a, 1, -1, src, Rect(1, 1, 6, 5), m.mode, cb);
        StretchTransfer(b, Rect(1, -1, 6, 3), src, Rect(1, 1, 6, 5), f, m.mode, cb);
        EXPECT_TRUE(a.Equals(b)) << Name(f);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, BlockModes,
                         ::testing::Values(ModeCase{dmOpaque, 255, false}, ModeCase{dmBlend, 255, false},
                                           ModeCase{dmBlend, 77, false}, ModeCase{dmCustom, 200, true},
                                           ModeCase{dmCustom, 200, false}));

// In dmBlend at full master alpha, alpha 255 is copied exactly, alpha 0 leaves the background, and
// alpha 0x80 equals BlendReg. At master alpha 0, even the opaque pixel leaves the background.
TEST(Transfers, BlendAtFullMasterCopiesOpaquePixelsExactly)
{
    TBitmap32 src, dst;
    src.SetSize(3, 1);
    src.SetPixel(0, 0, 0xFF102030);
    src.SetPixel(1, 0, 0x00FFFFFF);
    src.SetPixel(2, 0, 0x80FFFFFF);
    src.SetDrawMode(dmBlend);
    dst.SetSize(3, 1);
    dst.Clear(0xFF000000);
    dst.Draw(0, 0, src);
    EXPECT_EQ(dst.GetPixel(0, 0), 0xFF102030u);
    EXPECT_EQ(dst.GetPixel(1, 0), 0xFF000000u);
    EXPECT_EQ(dst.GetPixel(2, 0), BlendReg(0x80FFFFFF, 0xFF000000));
    src.SetMasterAlpha(0);
    dst.Clear(0xFF000000);
    dst.Draw(0, 0, src);
    EXPECT_EQ(dst.GetPixel(0, 0), 0xFF000000u);
}

// Without a callback, dmCustom draws exactly as dmOpaque, enlarging 4x4 to 9x6 with every filter.
TEST(Transfers, CustomWithoutCallbackIsOpaque)
{
    TBitmap32 src, a, b;
    src.SetSize(4, 4);
    FillNoise(src, 3, false);
    for (TStretchFilter f : {sfNearest, sfLinear, sfLinear2, sfSpline}) {
        a.SetSize(9, 6);
        b.SetSize(9, 6);
        a.Clear(0);
        b.Clear(0);
        StretchTransfer(a, Rect(0, 0, 9, 6), src, Rect(0, 0, 4, 4), f, dmCustom, nullptr);
        StretchTransfer(b, Rect(0, 0, 9, 6), src, Rect(0, 0, 4, 4), f, dmOpaque, nullptr);
        EXPECT_TRUE(a.Equals(b)) << Name(f);
    }
}

TEST(Transfers, OverlappingCopyWithinOneBitmap)
{
    // Pixel x,y holds y*10+x. The rows shift down by one inside the same bitmap, which passes only
    // if no source row is read after it has been overwritten. Reading top-down would repeat row 0
    // all the way down.
    TBitmap32 b;
    b.SetSize(3, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x)
            b.SetPixel(x, y, TColor32(y * 10 + x));
    BlockTransfer(b, 0, 1, b, Rect(0, 0, 3, 3), dmOpaque, nullptr);
    for (int y = 1; y < 4; ++y)
        EXPECT_EQ(b.GetPixel(2, y), TColor32((y - 1) * 10 + 2));
}

// ---- stretching ----

struct ScaleCase {
    // Source and destination sizes. The list mixes enlarging, shrinking, one-pixel sides and
    // unequal directions.
    int sw, sh, dw, dh;
};

class StretchScales : public ::testing::TestWithParam<std::tuple<TStretchFilter, ScaleCase>> {};

// A constant image stays exactly constant (opaque stays opaque, white stays white).
TEST_P(StretchScales, ConstantImageStaysConstant)
{
    const auto [f, s] = GetParam();
    // The half-transparent colour checks that alpha survives each filter too, not just the colour
    // channels.
    for (TColor32 colour : {0xFFFFFFFFu, 0xFF336699u, 0x80FF0000u}) {
        TBitmap32 src, dst;
        src.SetSize(s.sw, s.sh);
        src.Clear(colour);
        src.SetStretchFilter(f);
        dst.SetSize(s.dw, s.dh);
        dst.Clear(0x12345678);
        // DrawTo uses the source's own stretch filter, set just above.
        src.DrawTo(dst, Rect(0, 0, s.dw, s.dh));
        for (int y = 0; y < s.dh; ++y)
            for (int x = 0; x < s.dw; ++x)
                ASSERT_EQ(dst.GetPixel(x, y), colour) << Name(f) << " at " << x << "," << y;
    }
}

// Drawing into a destination that cuts off the left and top gives the same pixels as the
// matching part of the uncut drawing, in every mode.
TEST_P(StretchScales, ClippedDestinationMatchesUnclipped)
{
    const auto [f, s] = GetParam();
    TBitmap32 src;
    src.SetSize(s.sw, s.sh);
    FillNoise(src, 11, false);
    src.SetMasterAlpha(180);
    const TPixelCombineEvent cb = [](TColor32 F, TColor32& B, TColor32 M) { B = ColorMax(F, B) - M; };
    for (TDrawMode mode : {dmOpaque, dmBlend, dmCustom}) {
        TBitmap32 whole, part;
        whole.SetSize(s.dw, s.dh);
        FillNoise(whole, 5, true);
        // With 7x5 to 16x11, cx = 5 and cy = 5. The part is 11x6, and its drawing is placed at
        // -5,-5, so its pixel 0,0 corresponds to pixel 5,5 of the whole.
        const int cx = s.dw / 3, cy = s.dh / 2;
        part.SetSize(s.dw - cx, s.dh - cy);
        // The part starts as a copy of the matching background, so blending and custom modes see
        // the same destination pixels.
        for (int y = 0; y < part.Height(); ++y)
            for (int x = 0; x < part.Width(); ++x)
                part.SetPixel(x, y, whole.GetPixel(x + cx, y + cy));
        StretchTransfer(whole, Rect(0, 0, s.dw, s.dh), src, Rect(0, 0, s.sw, s.sh), f, mode, cb);
        StretchTransfer(part, Rect(-cx, -cy, s.dw - cx, s.dh - cy), src, Rect(0, 0, s.sw, s.sh), f, mode, cb);
        for (int y = 0; y < part.Height(); ++y)
            for (int x = 0; x < part.Width(); ++x)
                ASSERT_EQ(part.GetPixel(x, y), whole.GetPixel(x + cx, y + cy))
                    << Name(f) << " mode " << int(mode) << " at " << x << "," << y;
    }
}

// Every destination pixel is drawn: nothing keeps the background's marker.
TEST_P(StretchScales, EveryDestinationPixelIsDrawn)
{
    const auto [f, s] = GetParam();
    TBitmap32 src, dst;
    src.SetSize(s.sw, s.sh);
    FillNoise(src, 9, true);
    dst.SetSize(s.dw, s.dh);
    // The background's alpha is 0 and the source is opaque, so a pixel that is never drawn fails
    // the alpha check.
    dst.Clear(0x00000000);
    StretchTransfer(dst, Rect(0, 0, s.dw, s.dh), src, Rect(0, 0, s.sw, s.sh), f, dmOpaque, nullptr);
    for (int y = 0; y < s.dh; ++y)
        for (int x = 0; x < s.dw; ++x)
            ASSERT_EQ(dst.GetPixel(x, y) >> 24, 0xFFu) << Name(f) << " at " << x << "," << y;
}

// The portable set runs on x86-64 only when asked for: every filter and mode draws the same
// with both sets, but for rounding.
TEST_P(StretchScales, PortableAndPackedSetsAgree)
{
    const auto [f, s] = GetParam();
    TBitmap32 src;
    src.SetSize(s.sw, s.sh);
    FillNoise(src, 21, false);
    src.SetMasterAlpha(200);
    for (TDrawMode mode : {dmOpaque, dmBlend}) {
        // Remembers which set was active so that it can be reinstalled afterwards.
        const bool packedAtStart = MMXActive;
        TBitmap32 out[2];
        const TBlendSet* sets[2] = {&PortableBlendSet, &PackedBlendSet};
        bool portableInUse = false;
        for (int k = 0; k < 2; ++k) {
            UseBlendSet(*sets[k]);
            if (k == 0)
                portableInUse = CombineReg == PortableBlendSet.CombineReg && !MMXActive;
            out[k].SetSize(s.dw, s.dh);
            FillNoise(out[k], 3, true);
            StretchTransfer(out[k], Rect(0, 0, s.dw, s.dh), src, Rect(0, 0, s.sw, s.sh), f, mode, nullptr);
        }
        // The set is reinstalled before any assert can return, so a failure does not leave the
        // portable set active for later tests.
        UseBlendSet(packedAtStart ? PackedBlendSet : PortableBlendSet);
        ASSERT_TRUE(portableInUse);
        // The packed set rounds each mix once, the portable set each product: a bilinear
        // pixel (two mixes) may differ by up to three, a blend adds up to two. Copies agree exactly.
        const int tolerance = (f == sfLinear ? 3 : 0) + (mode == dmBlend ? 2 : 0);
        for (int y = 0; y < s.dh; ++y)
            for (int x = 0; x < s.dw; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(Channel(out[0].GetPixel(x, y), c), Channel(out[1].GetPixel(x, y), c), tolerance)
                        << Name(f) << " mode " << int(mode) << " at " << x << "," << y << " channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Filters, StretchScales,
    ::testing::Combine(::testing::Values(sfNearest, sfLinear, sfLinear2, sfSpline),
                       ::testing::Values(ScaleCase{1, 1, 5, 3}, ScaleCase{1, 4, 3, 9}, ScaleCase{6, 1, 2, 5},
                                         ScaleCase{4, 4, 1, 1}, ScaleCase{5, 3, 1, 7}, ScaleCase{2, 2, 3, 3},
                                         ScaleCase{7, 5, 16, 11}, ScaleCase{40, 30, 9, 7},
                                         ScaleCase{13, 17, 31, 5})));

// A double-precision model of each filter, the way the walk and the kernels are meant.
double Channel(TColor32 c, int k)
{
    // Channel 0 is the lowest byte and channel 3 the top byte, which holds alpha.
    return (c >> (8 * k)) & 0xFF;
}

double KernelRef(TStretchFilter f, double x)
{
    // The spline is the cubic B-spline: 2/3 at 0, 1/6 at 1 and 0 from 2 on. The other filters use
    // the tent 1-|x|.
    const double a = std::fabs(x);
    if (f == sfSpline)
        return a < 1 ? 0.5 * a * a * a - a * a + 2.0 / 3 : a < 2 ? (2 - a) * (2 - a) * (2 - a) / 6 : 0;
    return a < 1 ? 1 - a : 0;
}

// Normalised kernel weights of one destination index along one axis.
std::vector<std::pair<int, double>> TapsRef(TStretchFilter f, int i, int dst, int src)
{
    std::vector<std::pair<int, double>> taps;
    // The scale maps the first and last pixel centres onto each other; a single destination pixel
    // takes the middle of the source. With 9 to 4, the scale is 3/8 and index 1 centres on 8/3,
    // about 2.67.
    const double scale = dst == 1 ? 1.0 / src : double(dst - 1) / (src - 1);
    const double center = dst == 1 ? (src - 1) / 2.0 : i / scale;
    const double radius = f == sfSpline ? 1.5 : 1.001;
    // When shrinking, the kernel is stretched by 1/scale so that it covers every source pixel
    // between two destination centres.
    const double shrink = scale < 1 ? scale : 1;
    double sum = 0;
    // The loop runs one index beyond the support on each side; only positive weights are kept.
    for (int j = int(std::floor(center - radius / shrink)) - 1; j <= int(std::ceil(center + radius / shrink)) + 1; ++j) {
        const double w = KernelRef(f, (center - j) * shrink);
        if (w > 0) {
            // Indices past an edge are clamped, so the edge pixel collects their weight.
            taps.emplace_back(std::clamp(j, 0, src - 1), w);
            sum += w;
        }
    }
    for (auto& t : taps)
        t.second /= sum;
    return taps;
}

class StretchReference : public ::testing::TestWithParam<std::tuple<TStretchFilter, ScaleCase>> {};

TEST_P(StretchReference, CloseToTheModel)
{
    const auto [f, s] = GetParam();
    TBitmap32 src, dst;
    src.SetSize(s.sw, s.sh);
    FillNoise(src, 21, false);
    dst.SetSize(s.dw, s.dh);
    StretchTransfer(dst, Rect(0, 0, s.dw, s.dh), src, Rect(0, 0, s.sw, s.sh), f, dmOpaque, nullptr);
    for (int y = 0; y < s.dh; ++y)
        for (int x = 0; x < s.dw; ++x)
            for (int k = 0; k < 4; ++k) {
                double v = 0;
                // Nearest takes floor(x*sw/dw). The sfLinear model maps with (sw-1)/dw instead of
                // the tap walk, and the tolerance of 3 allows for the difference.
                if (f == sfNearest) {
                    v = Channel(src.GetPixel(int(std::floor(double(x) * s.sw / s.dw)),
                                             int(std::floor(double(y) * s.sh / s.dh))), k);
                } else if (f == sfLinear) {
                    const double px = double(x) * (s.sw - 1) / s.dw, py = double(y) * (s.sh - 1) / s.dh;
                    const int ix = int(px), iy = int(py);
                    const int ix2 = std::min(ix + 1, s.sw - 1), iy2 = std::min(iy + 1, s.sh - 1);
                    const double fx = px - ix, fy = py - iy;
                    v = (1 - fy) * ((1 - fx) * Channel(src.GetPixel(ix, iy), k) + fx * Channel(src.GetPixel(ix2, iy), k)) +
                        fy * ((1 - fx) * Channel(src.GetPixel(ix, iy2), k) + fx * Channel(src.GetPixel(ix2, iy2), k));
                } else {
                    for (const auto& ty : TapsRef(f, y, s.dh, s.sh))
                        for (const auto& tx : TapsRef(f, x, s.dw, s.sw))
                            v += ty.second * tx.second * Channel(src.GetPixel(tx.first, ty.first), k);
                }
                const double got = Channel(dst.GetPixel(x, y), k);
                ASSERT_NEAR(got, v, 3.0) << Name(f) << " at " << x << "," << y << " channel " << k;
            }
}

INSTANTIATE_TEST_SUITE_P(Filters, StretchReference,
                         ::testing::Combine(::testing::Values(sfNearest, sfLinear, sfLinear2, sfSpline),
                                            ::testing::Values(ScaleCase{7, 5, 16, 11}, ScaleCase{40, 30, 9, 7},
                                                              ScaleCase{13, 17, 31, 5}, ScaleCase{9, 9, 4, 20})));

TEST(Stretch, TwoByTwoEnlargedWithLinear2)
{
    TBitmap32 src, dst;
    src.SetSize(2, 2);
    for (int y = 0; y < 2; ++y) {
        src.SetPixel(0, y, 0xFF000000);
        src.SetPixel(1, y, 0xFFFFFFFF);
    }
    dst.SetSize(3, 3);
    StretchTransfer(dst, Rect(0, 0, 3, 3), src, Rect(0, 0, 2, 2), sfLinear2, dmOpaque, nullptr);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(dst.GetPixel(0, y), 0xFF000000u);
        EXPECT_EQ(dst.GetPixel(1, y), 0xFF7F7F7Fu);
        EXPECT_EQ(dst.GetPixel(2, y), 0xFFFFFFFFu);
    }
    // A source one pixel high keeps full strength.
    TBitmap32 flat;
    flat.SetSize(2, 1);
    flat.SetPixel(0, 0, 0xFF000000);
    flat.SetPixel(1, 0, 0xFFFFFFFF);
    StretchTransfer(dst, Rect(0, 0, 3, 3), flat, Rect(0, 0, 2, 1), sfLinear2, dmOpaque, nullptr);
    EXPECT_EQ(dst.GetPixel(2, 1), 0xFFFFFFFFu);
}

TEST(Stretch, NearestToOneColumnTakesTheLeftColumn)
{
    TBitmap32 src, dst;
    src.SetSize(4, 1);
    for (int x = 0; x < 4; ++x)
        src.SetPixel(x, 0, 0xFF000000u + TColor32(x));
    dst.SetSize(3, 2);
    StretchTransfer(dst, Rect(1, 0, 2, 2), src, Rect(1, 0, 4, 1), sfNearest, dmOpaque, nullptr);
    EXPECT_EQ(dst.GetPixel(1, 0), 0xFF000001u);
    EXPECT_EQ(dst.GetPixel(1, 1), 0xFF000001u);
}

TEST(Stretch, KernelTapsStayInsideTheBitmap)
{
    for (TStretchFilter f : {sfLinear2, sfSpline})
        for (int dst : {1, 2, 3, 7, 50})
            for (int lo = 0; lo < 3; ++lo) {
                // One entry per destination index, each with taps inside the 9 source pixels.
                // Weights are fixed point with 256 as one, so each entry sums to exactly 256.
                const TMappingTable t = BuildMappingTable(dst, 9, lo, 9, f);
                ASSERT_EQ(t.size(), std::size_t(dst));
                for (const auto& e : t) {
                    int sum = 0;
                    for (const TContributor& c : e) {
                        EXPECT_GE(c.Pos, 0);
                        EXPECT_LT(c.Pos, 9);
                        sum += c.Weight;
                    }
                    EXPECT_EQ(sum, 256);
                }
            }
    // An empty source range gives an empty table.
    EXPECT_TRUE(BuildMappingTable(5, 0, 0, 0, sfSpline).empty());
}

// ---- the kernel resampler, exactly ----

// The worked example: 2 x 2 to 4 x 4 with linear2, pixel (1, 2) has taps x 171/85, y 85/171 and
// the sum 89*171*85 + 78*85*85 + 230*171*171 + 158*85*171 = 10,879,125, so the channel is 166.
TEST(KernelResampler, WorkedExampleKeepsTheLowBit)
{
    TBitmap32 src, dst;
    src.SetSize(2, 2);
    // Builds an opaque grey from one channel value.
    auto grey = [](TColor32 c) { return 0xFF000000u | c << 16 | c << 8 | c; };
    src.SetPixel(0, 0, grey(89));
    src.SetPixel(1, 0, grey(78));
    src.SetPixel(0, 1, grey(230));
    src.SetPixel(1, 1, grey(158));
    dst.SetSize(4, 4);
    StretchTransfer(dst, Rect(0, 0, 4, 4), src, Rect(0, 0, 2, 2), sfLinear2, dmOpaque, nullptr);
    EXPECT_EQ(dst.GetPixel(1, 2), grey(166));
}

// Makes one blend set the one every drawing routine calls, for the life of the scope.
class BlendSetScope {
public:
    // Saves every current blend function before installing s.
    explicit BlendSetScope(const TBlendSet& s)
        : fCombineReg(CombineReg), fCombineMem(CombineMem), fBlendReg(BlendReg), fBlendMem(BlendMem),
          fBlendRegEx(BlendRegEx), fBlendMemEx(BlendMemEx), fBlendLine(BlendLine), fBlendLineEx(BlendLineEx)
    {
        Use(s);
    }
    ~BlendSetScope()
    {
        // The braces fill TBlendSet by position, so this order must match its field order.
        Use({fCombineReg, fCombineMem, fBlendReg, fBlendMem, fBlendRegEx, fBlendMemEx, fBlendLine, fBlendLineEx});
    }

private:
    static void Use(const TBlendSet& s)
    {
        CombineReg = s.CombineReg;
        CombineMem = s.CombineMem;
        BlendReg = s.BlendReg;
        BlendMem = s.BlendMem;
        BlendRegEx = s.BlendRegEx;
        BlendMemEx = s.BlendMemEx;
        BlendLine = s.BlendLine;
        BlendLineEx = s.BlendLineEx;
    }
    TCombineReg fCombineReg;
    TCombineMem fCombineMem;
    TBlendReg fBlendReg;
    TBlendMem fBlendMem;
    TBlendRegEx fBlendRegEx;
    TBlendMemEx fBlendMemEx;
    TBlendLine fBlendLine;
    TBlendLineEx fBlendLineEx;
};

// The resampler as written out plainly: every tap pair's pixel * WX * WY summed in 32 bits.
void KernelModel(TBitmap32& dst, const TRect& dstRect, const TBitmap32& src, const TRect& srcRect,
                 TStretchFilter f, TDrawMode mode, const TBlendSet& set)
{
    // The tables cover the whole destination rectangle. Only visible pixels are drawn, but each
    // indexes the tables by its offset from the rectangle's left and top, so a clipped rectangle
    // keeps its own taps.
    const TMappingTable mapX = BuildMappingTable(dstRect.Width(), src.Width(), srcRect.Left, srcRect.Right, f);
    const TMappingTable mapY = BuildMappingTable(dstRect.Height(), src.Height(), srcRect.Top, srcRect.Bottom, f);
    for (int y = std::max(dstRect.Top, 0); y < std::min(dstRect.Bottom, dst.Height()); ++y)
        for (int x = std::max(dstRect.Left, 0); x < std::min(dstRect.Right, dst.Width()); ++x) {
            std::uint32_t sum[4] = {0, 0, 0, 0};
            for (const TContributor& ty : mapY[std::size_t(y - dstRect.Top)])
                for (const TContributor& tx : mapX[std::size_t(x - dstRect.Left)]) {
                    const TColor32 p = src.GetPixel(tx.Pos, ty.Pos);
                    for (int k = 0; k < 4; ++k)
                        sum[k] += ((p >> (8 * k)) & 0xFF) * std::uint32_t(tx.Weight * ty.Weight);
                }
            TColor32 c = 0;
            for (int k = 0; k < 4; ++k)
                c |= (sum[k] > 0xFF0000 ? 255u : (sum[k] & 0xFF0000) >> 16) << (8 * k);
            TColor32& d = *dst.GetPixelPtr(x, y);
            // Opaque writes the pixel. Otherwise it is blended with BlendMem at full master alpha,
            // or with BlendMemEx and the master value.
            if (mode == dmOpaque)
                d = c;
            else if (src.MasterAlpha() >= 255) // an opaque pixel hides what lies under it
                set.BlendMem(c, d);
            else
                set.BlendMemEx(c, d, src.MasterAlpha());
        }
}

struct KernelCase {
    const char* set;
    TStretchFilter filter;
    TDrawMode mode;
};

class KernelExact : public ::testing::TestWithParam<KernelCase> {};

// Random sizes, source rectangles and destination rectangles (partly outside the destination
// too), each compared pixel for pixel with the model.
TEST_P(KernelExact, EqualsThePlainModel)
{
    // Every case takes its own reproducible random sequence, seeded from the filter and the mode.
    const KernelCase c = GetParam();
    const TBlendSet& set = std::string(c.set) == "packed" ? PackedBlendSet : PortableBlendSet;
    BlendSetScope use(set);
    std::mt19937 rng(1234 + int(c.filter) * 7 + int(c.mode));
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 150; ++round) {
        TBitmap32 src, dst, model;
        src.SetSize(pick(1, 40), pick(1, 40));
        FillNoise(src, unsigned(round), round % 3 == 0);
        // Odd rounds use full master alpha and even rounds a value in 1..254, so both blend
        // branches of the model are used.
        src.SetMasterAlpha(round % 2 ? 255u : unsigned(pick(1, 254)));
        const int sl = pick(0, src.Width() - 1), st = pick(0, src.Height() - 1);
        // The source rectangle is at least one pixel wide and high and lies inside the source.
        const TRect srcRect = Rect(sl, st, pick(sl + 1, src.Width()), pick(st + 1, src.Height()));
        dst.SetSize(pick(1, 50), pick(1, 50));
        FillNoise(dst, unsigned(round) + 999, false);
        // The destination rectangle may start up to 5 pixels before the bitmap and, at up to 60
        // pixels, may run past its right and bottom edges.
        const int dl = pick(-5, dst.Width() - 1), dt = pick(-5, dst.Height() - 1);
        TRect dstRect = Rect(dl, dt, dl + pick(1, 60), dt + pick(1, 60));
        // Widening the destination by one pixel is enough to make the sizes differ.
        if (dstRect.Width() == srcRect.Width() && dstRect.Height() == srcRect.Height())
            ++dstRect.Right; // same size is a block transfer, not the resampler
        model.Assign(dst);
        StretchTransfer(dst, dstRect, src, srcRect, c.filter, c.mode, nullptr);
        KernelModel(model, dstRect, src, srcRect, c.filter, c.mode, set);
        for (int y = 0; y < dst.Height(); ++y)
            for (int x = 0; x < dst.Width(); ++x)
                ASSERT_EQ(dst.GetPixel(x, y), model.GetPixel(x, y))
                    << "round " << round << " at " << x << "," << y << " source " << src.Width() << "x"
                    << src.Height() << " to " << dstRect.Width() << "x" << dstRect.Height();
    }
}

INSTANTIATE_TEST_SUITE_P(
    SetsFiltersModes, KernelExact,
    ::testing::Values(KernelCase{"portable", sfLinear2, dmOpaque}, KernelCase{"portable", sfLinear2, dmBlend},
                      KernelCase{"portable", sfSpline, dmOpaque}, KernelCase{"portable", sfSpline, dmBlend},
                      KernelCase{"packed", sfLinear2, dmOpaque}, KernelCase{"packed", sfLinear2, dmBlend},
                      KernelCase{"packed", sfSpline, dmOpaque}, KernelCase{"packed", sfSpline, dmBlend}),
    [](const auto& info) {
        // Names each instance from its set, filter and mode, for example "packed_spline_blend".
        return std::string(info.param.set) + "_" + Name(info.param.filter) +
               (info.param.mode == dmOpaque ? "_opaque" : "_blend");
    });

// Bands of rows on several threads give the single-threaded result, blending included.
TEST(KernelResampler, ThreadsGiveTheSinglePathsPixels)
{
    // Puts the thread count back to 0 when the test ends, including after a failed assert returns
    // early.
    struct Restore {
        ~Restore() { SetPassThreads(0); }
    } restore;
    TBitmap32 src;
    // A large source with odd sizes.
    src.SetSize(1537, 1025);
    FillNoise(src, 5, false);
    src.SetMasterAlpha(200);
    for (TStretchFilter f : {sfLinear2, sfSpline})
        for (TDrawMode mode : {dmOpaque, dmBlend}) {
            auto draw = [&](int threads, TBitmap32& dst) {
                SetPassThreads(threads);
                dst.SetSize(640, 480);
                FillNoise(dst, 6, true);
                // The destination runs past both the left and the right edge, and the source
                // rectangle starts at column 3 and stops 5 rows short of the bottom.
                StretchTransfer(dst, Rect(-11, 5, 700, 470), src, Rect(3, 0, 1537, 1020), f, mode, nullptr);
            };
            TBitmap32 single, threaded;
            draw(1, single);
            // hardware_concurrency may report 0 when the count is unknown; that value is then
            // passed to SetPassThreads as it is.
            for (int threads : {2, int(std::thread::hardware_concurrency())}) {
                draw(threads, threaded);
                ASSERT_TRUE(threaded.Equals(single)) << Name(f) << " mode " << int(mode) << " threads " << threads;
            }
        }
}

// What the readers of one BitmapRows and its copies did, shared between them.
struct RowsLog {
    // Whether OpenAgain hands out copies at all.
    bool reopenable = false;
    std::atomic<int> opened{0};       // copies made by OpenAgain
    std::atomic<int> readByCopies{0}; // rows the copies read
    std::atomic<int> wholePasses{0};  // readers that passed every row, in order
    std::atomic<bool> originalAtEnd{false};
    bool copiesWaitForTheOriginal = false; // copies make no move before the original has passed every row
    int copyFailsAtRow = -1;               // a copy that reads or skips this row raises
    bool originalWaitsForAFailure = false; // the original makes no move before a copy has raised
    std::atomic<bool> copyFailed{false};
    // Guards the two waits in Pass; both flags are set and announced under it, so no wake-up is
    // lost.
    std::mutex lock;
    std::condition_variable ended;
};

// A bitmap handed over row by row, as a decoder hands over a picture; counts what was asked.
// Reopenable on request, as a decoder of a file is.
class BitmapRows : public TRowSource {
public:
    // The log is shared with every copy through the pointer, and copy marks readers made by
    // OpenAgain. Only a reference to the bitmap is kept, so the bitmap must outlive the reader and
    // all its copies.
    explicit BitmapRows(const TBitmap32& b, std::shared_ptr<RowsLog> log = std::make_shared<RowsLog>(), bool copy = false)
        : fBitmap(b), fLog(std::move(log)), fCopy(copy)
    {
    }
    int Width() const override { return fBitmap.Width(); }
    int Height() const override { return fBitmap.Height(); }
    // Pass advances fNext first and may wait or throw, so the rows copied are the Count rows just
    // passed.
    void ReadRows(TColor32* const* Rows, int Count) override
    {
        Pass(Count);
        for (int i = 0; i < Count; ++i)
            std::memcpy(Rows[i], fBitmap.ScanLine(fNext - Count + i), std::size_t(fBitmap.Width()) * sizeof(TColor32));
        if (fCopy)
            fLog->readByCopies += Count;
    }
    // Skipping makes the same checks as reading, so a copy that skips over copyFailsAtRow fails as
    // well.
    void SkipRows(int Count) override { Pass(Count); }
    std::unique_ptr<TRowSource> OpenAgain() const override
    {
        // Only a reader that has not yet moved can be reopened. Every copy counts in the shared
        // opened count.
        if (!fLog->reopenable || fNext != 0)
            return nullptr;
        ++fLog->opened;
        return std::make_unique<BitmapRows>(fBitmap, fLog, true);
    }
    int RowsRead() const { return fNext; }
    const std::shared_ptr<RowsLog>& Log() const { return fLog; }

private:
    void Pass(int Count)
    {
        // A copy is blocked until the original has passed its last row, and the original until a
        // copy has failed. These options let the tests fix the order of events instead of
        // depending on timing.
        if (fCopy && fLog->copiesWaitForTheOriginal) {
            std::unique_lock<std::mutex> g(fLog->lock);
            fLog->ended.wait(g, [&] { return fLog->originalAtEnd.load(); });
        }
        if (!fCopy && fLog->originalWaitsForAFailure) {
            std::unique_lock<std::mutex> g(fLog->lock);
            fLog->ended.wait(g, [&] { return fLog->copyFailed.load(); });
        }
        // Asking for rows past the end raises, so a stretch that reads too far fails.
        if (fNext + Count > fBitmap.Height())
            throw ETransformError(QStringLiteral("read past the last row"));
        // The failing row must lie among the rows this call passes: with fNext 0 and Count 16, row
        // 10 raises.
        if (fCopy && fLog->copyFailsAtRow >= fNext && fLog->copyFailsAtRow < fNext + Count) {
            std::lock_guard<std::mutex> g(fLog->lock);
            fLog->copyFailed = true;
            fLog->ended.notify_all();
            throw ETransformError(QStringLiteral("damaged row"));
        }
        fNext += Count;
        // Reaching the last row counts as one whole pass. Only the original marks the end and
        // wakes waiting copies.
        if (fNext == fBitmap.Height()) {
            ++fLog->wholePasses;
            if (!fCopy) {
                std::lock_guard<std::mutex> g(fLog->lock);
                fLog->originalAtEnd = true;
                fLog->ended.notify_all();
            }
        }
    }

    const TBitmap32& fBitmap;
    std::shared_ptr<RowsLog> fLog;
    bool fCopy;
    int fNext = 0;
};

// A source size and where it is placed on the 640x480 destination.
struct StreamCase {
    const char* name;
    int w, h;
    TRect dst;
};

class StreamedStretch : public ::testing::TestWithParam<StreamCase> {};

// A source streamed row by row draws exactly what the whole bitmap draws, on any thread count.
TEST_P(StreamedStretch, SameAsTheWholeBitmap)
{
    const StreamCase& c = GetParam();
    struct Restore {
        ~Restore() { SetPassThreads(0); }
    } restore;
    TBitmap32 src;
    src.SetSize(c.w, c.h);
    FillNoise(src, 11, false);
    for (TStretchFilter f : {sfLinear2, sfSpline})
        for (TDrawMode mode : {dmOpaque, dmBlend})
            for (unsigned master : {255u, 200u}) {
                // Opaque runs only at full master alpha.
                if (mode == dmOpaque && master != 255)
                    continue;
                src.SetMasterAlpha(master);
                TBitmap32 whole;
                whole.SetSize(640, 480);
                FillNoise(whole, 12, true);
                // The reference is drawn by one thread from the whole bitmap.
                SetPassThreads(1);
                StretchTransfer(whole, c.dst, src, Rect(0, 0, c.w, c.h), f, mode, nullptr);
                for (int threads : {1, 2, int(std::thread::hardware_concurrency())})
                    for (bool reopenable : {false, true}) {
                        SetPassThreads(threads);
                        TBitmap32 streamed;
                        streamed.SetSize(640, 480);
                        FillNoise(streamed, 12, true);
                        BitmapRows rows(src);
                        rows.Log()->reopenable = reopenable;
                        // BitmapRows carries no master alpha, so the value is passed here.
                        StretchRows(streamed, c.dst, rows, f, mode, master);
                        // Some reader passed every row, so damage anywhere would have been raised.
                        EXPECT_EQ(rows.Log()->wholePasses, 1);
                        // Without reopening, the one reader must pass every source row exactly
                        // once, including rows that never show. With copies, the original's count
                        // is not fixed.
                        if (!reopenable)
                            EXPECT_EQ(rows.RowsRead(), c.h);
                        ASSERT_TRUE(streamed.Equals(whole)) << c.name << " " << Name(f) << " mode " << int(mode)
                                                            << " master " << master << " threads " << threads
                                                            << (reopenable ? " in bands" : "");
                    }
            }
}

// One pixel spread across the screen, shrinking with both sides clipped, very wide and very tall
// sources, own-size placements, enlarging, a source whose middle rows alone show, and one wholly
// outside the bitmap.
INSTANTIATE_TEST_SUITE_P(
    Shapes, StreamedStretch,
    ::testing::Values(StreamCase{"OnePixel", 1, 1, Rect(-5, 3, 700, 400)},
                      StreamCase{"ShrunkClippedSides", 1537, 1025, Rect(-11, 5, 700, 470)},
                      StreamCase{"Wide", 3001, 17, Rect(0, 100, 640, 140)},
                      StreamCase{"TallClippedTopAndBottom", 17, 2001, Rect(300, -40, 320, 520)},
                      StreamCase{"OwnSizeClipped", 200, 150, Rect(500, 400, 700, 550)},
                      StreamCase{"OwnSizeInside", 201, 149, Rect(3, 7, 204, 156)},
                      StreamCase{"Enlarged", 90, 70, Rect(-20, -20, 660, 500)},
                      StreamCase{"OnlyTheMiddleRowsShow", 300, 2000, Rect(0, -2000, 640, 2480)},
                      StreamCase{"OutsideTheBitmap", 300, 200, Rect(700, 0, 900, 100)}),
    [](const auto& info) { return std::string(info.param.name); });

// What the streamed stretch does not draw is refused, not drawn differently.
TEST(StreamedStretch, RefusesWhatItCannotDrawAlike)
{
    TBitmap32 src, dst;
    src.SetSize(40, 30);
    dst.SetSize(20, 20);
    // Nearest and linear are refused for a streamed source.
    for (TStretchFilter f : {sfNearest, sfLinear}) {
        BitmapRows rows(src);
        EXPECT_THROW(StretchRows(dst, Rect(0, 0, 20, 20), rows, f, dmOpaque), ETransformError);
    }
    BitmapRows rows(src);
    // dmCustom is refused too.
    EXPECT_THROW(StretchRows(dst, Rect(0, 0, 20, 20), rows, sfLinear2, dmCustom), ETransformError);
}

// A photo-sized picture shrunk onto a screen, read in bands side by side.
class BandedStretch : public ::testing::Test {
protected:
    // The expected picture is drawn once by one thread; the thread count is then reset, so each
    // test runs with the count that 0 sets.
    void SetUp() override
    {
        src.SetSize(1500, 1000);
        FillNoise(src, 21, true);
        SetPassThreads(1);
        expected.SetSize(1000, 560);
        StretchTransfer(expected, place, src, Rect(0, 0, 1500, 1000), sfLinear2, dmOpaque, nullptr);
        SetPassThreads(0);
    }
    void TearDown() override { SetPassThreads(0); }

    // Whether the rows draw what the whole bitmap draws.
    bool DrawsTheWhole(BitmapRows& rows)
    {
        TBitmap32 got;
        got.SetSize(1000, 560);
        StretchRows(got, place, rows, sfLinear2, dmOpaque);
        return got.Equals(expected);
    }

    // 1500x1000 scaled to 1000x666 on a 560-high screen, cut by 53 rows at the top and 53 at the
    // bottom.
    const TRect place = Rect(0, -53, 1000, 613); // top and bottom cut, as a photo on a wide screen
    TBitmap32 src, expected;
};

// With processors to spare, copies read bands of their own; on a single one, bands would only take
// turns, so the one reader reads every row and no copy is made.
TEST_F(BandedStretch, CopiesReadBandsOfTheirOwn)
{
    BitmapRows rows(src);
    rows.Log()->reopenable = true;
    EXPECT_TRUE(DrawsTheWhole(rows));
    EXPECT_EQ(rows.Log()->wholePasses, 1);
    // PassThreads reports the count in effect, which decides whether copies can be expected.
    if (PassThreads() > 1) {
        EXPECT_GE(rows.Log()->opened, 1);
    } else {
        EXPECT_EQ(rows.Log()->opened, 0);
        EXPECT_EQ(rows.RowsRead(), src.Height());
    }
}

// Copies that get no processor until the first reader is done leave it every band: the picture
// is drawn whole and nothing waits for them.
TEST_F(BandedStretch, BandsNobodyTookAreDrawnByTheFirstReader)
{
    BitmapRows rows(src);
    rows.Log()->reopenable = true;
    rows.Log()->copiesWaitForTheOriginal = true;
    EXPECT_TRUE(DrawsTheWhole(rows));
    // Copies are held until the original has passed every row, so the original draws every band
    // and the copies read nothing.
    EXPECT_EQ(rows.RowsRead(), src.Height());
    EXPECT_EQ(rows.Log()->readByCopies, 0);
}

// A copy's error is the stretch's error. A single processor makes no copy, so only the original's
// rows can fail there, and they are sound.
TEST_F(BandedStretch, ErrorOfACopyIsRaised)
{
    BitmapRows rows(src);
    rows.Log()->reopenable = true;
    rows.Log()->copyFailsAtRow = 10; // every copy skips this row on its way to its band
    if (PassThreads() < 2) {
        EXPECT_TRUE(DrawsTheWhole(rows));
        EXPECT_EQ(rows.Log()->opened, 0);
        return;
    }
    // The original waits until a copy has failed, so the error surely comes from a copy and the
    // test does not depend on timing.
    rows.Log()->originalWaitsForAFailure = true;
    EXPECT_THROW(DrawsTheWhole(rows), ETransformError);
}

} // namespace
