/*
 * Checks the portable and packed blend sets against two scalar formulas, one channel at a time.
 * The weight, value and alpha loops are exhaustive and stop reporting after five failures. Each
 * SetCase pairs a set with its reference formula and says whether the register forms return an
 * input exactly at the end weights. The memory forms are always expected to do so. Later tests
 * check that the line forms match the per-pixel forms, and that the global function pointers and
 * tables match the set chosen for the processor. The rest covers the per-channel colour
 * operations, the packing and conversion helpers, and HSL round trips.
 */
#include "graphics/G32.h"
#include "graphics/G32_Blend.h"
#include "graphics/G32_CPUid.h"
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Scalar references of the two mixing formulas, one channel at a time.
int PortableRef(int x, int y, int w)
{
    // Each term is rounded on its own, and Y is weighed by 255 - w, so the ends are inexact. With
    // x=255, y=0, w=255 this gives (65025+128)>>8 = 254 plus 0, not 255.
    return ((x * w + 128) >> 8) + ((y * (255 - w) + 128) >> 8);
}

int PackedRef(int x, int y, int w)
{
    // A single rounding, with Y weighed by 256 - w. With w=0 the result is (y*256+128)>>8 = y
    // exactly. With x=255, y=0, w=255 it is 65153>>8 = 254, so full weight still leaves a trace of
    // Y.
    return (x * w + y * (256 - w) + 128) >> 8;
}

// Channel k of a packed colour in Make's layout: 0 is blue, 1 green, 2 red, 3 alpha.
int Ch(TColor32 c, int k)
{
    return static_cast<int>((c >> (8 * k)) & 0xFF);
}

TColor32 Make(int a, int r, int g, int b)
{
    // Alpha goes in the top byte. The arguments are not masked, so each must already be in 0..255
    // or it spills into the next channel.
    return TColor32(a) << 24 | TColor32(r) << 16 | TColor32(g) << 8 | TColor32(b);
}

struct SetCase {
    const char* name;
    const TBlendSet* set;
    int (*mix)(int, int, int);
    bool combineRegShortcuts; // the portable CombineReg returns X or Y exactly at the ends
    // When true, BlendReg is expected to return F exactly at alpha 255 and B exactly at alpha 0.
    // When false, the formula applies there too.
    bool blendRegShortcuts;
};

class BlendSetTest : public ::testing::TestWithParam<SetCase> {};

// Every x, y, w in every channel: X and Y put the pair in different lanes so that a carry
// between lanes or a swapped lane shows.
TEST_P(BlendSetTest, CombineRegAndMemMatchTheFormulaEverywhere)
{
    const SetCase& c = GetParam();
    int bad = 0;
    // 256 cubed cases per set. The failure cap is checked only here, so failures still pile up
    // within the current weight before the loop stops.
    for (int w = 0; w < 256 && bad < 5; ++w)
        for (int x = 0; x < 256; ++x)
            for (int y = 0; y < 256; ++y) {
                // Each channel pairs a different mix of x, y and their complements. A wrong lane
                // or a carry from a neighbouring channel then gives a value that no correct lane
                // would.
                const TColor32 X = Make(x, y, x, 255 - x);
                const TColor32 Y = Make(y, x, 255 - y, y);
                const TColor32 r = c.set->CombineReg(X, Y, TColor32(w));
                TColor32 expected;
                if (c.combineRegShortcuts && w == 0)
                    expected = Y;
                else if (c.combineRegShortcuts && w == 255)
                    expected = X;
                else
                    expected = Make(c.mix(x, y, w), c.mix(y, x, w), c.mix(x, 255 - y, w), c.mix(255 - x, y, w));
                TColor32 m = Y;
                c.set->CombineMem(X, m, TColor32(w));
                // CombineMem is expected to return Y at weight 0 and X at weight 255 in both sets,
                // even where CombineReg does not.
                const TColor32 expectedMem = w == 0 ? Y : w == 255 ? X : expected;
                if (r != expected || m != expectedMem) {
                    ADD_FAILURE() << c.name << " x=" << x << " y=" << y << " w=" << w << std::hex << " got "
                                  << r << "/" << m << " want " << expected << "/" << expectedMem;
                    ++bad;
                }
            }
}

TEST_P(BlendSetTest, BlendRegAndMemWeighByForegroundAlpha)
{
    const SetCase& c = GetParam();
    int bad = 0;
    for (int a = 0; a < 256 && bad < 5; ++a)
        for (int f = 0; f < 256; ++f)
            for (int b = 0; b < 256; ++b) {
                const TColor32 F = Make(a, f, 255 - f, f);
                const TColor32 B = Make(b, b, f, 255 - b);
                // The foreground alpha a is both the weight and the value mixed into the alpha
                // channel, against the background alpha b.
                TColor32 mixed = Make(c.mix(a, b, a), c.mix(f, b, a), c.mix(255 - f, f, a), c.mix(f, 255 - b, a));
                TColor32 reg = c.blendRegShortcuts ? (a == 255 ? F : a == 0 ? B : mixed) : mixed;
                // The memory form always takes both shortcuts, whatever the set.
                TColor32 mem = a == 255 ? F : a == 0 ? B : mixed;
                TColor32 m = B;
                c.set->BlendMem(F, m);
                if (c.set->BlendReg(F, B) != reg || m != mem) {
                    ADD_FAILURE() << c.name << " a=" << a << " f=" << f << " b=" << b;
                    ++bad;
                }
            }
}

TEST_P(BlendSetTest, ExFormsWeighByAlphaTimesMaster)
{
    const SetCase& c = GetParam();
    // Each foreground has 0 in its alpha byte, so the swept alpha can be ORed in.
    const TColor32 pairs[][2] = {{0x00FF8001, 0xFF000000}, {0x00000000, 0xFFFFFFFF}, {0x0012FE7F, 0x80A05030},
                                 {0x00FFFFFF, 0x00000000}};
    int bad = 0;
    for (int a = 0; a < 256 && bad < 5; ++a)
        for (int M = 0; M < 256; ++M)
            for (const auto& p : pairs) {
                const TColor32 F = p[0] | TColor32(a) << 24, B = p[1];
                // The effective weight is (a*M)>>8, so a=1 with M=255 gives 0, and a=255 with
                // M=255 gives 254, never 255.
                const int w = (a * M) >> 8;
                TColor32 expected = B;
                // When the alpha or the rounded weight is zero, B must come back untouched.
                // Otherwise every channel, including alpha, follows the reference formula.
                if (a != 0 && w != 0)
                    expected = Make(c.mix(a, Ch(B, 3), w), c.mix(Ch(F, 2), Ch(B, 2), w), c.mix(Ch(F, 1), Ch(B, 1), w),
                                    c.mix(Ch(F, 0), Ch(B, 0), w));
                TColor32 m = B;
                c.set->BlendMemEx(F, m, TColor32(M));
                if (c.set->BlendRegEx(F, B, TColor32(M)) != expected || m != expected) {
                    ADD_FAILURE() << c.name << " a=" << a << " M=" << M;
                    ++bad;
                }
            }
}

// The line forms (the packed one works on four pixels at a time) equal the per-pixel forms
// for every length and alignment, and write nothing for counts of 0 or below.
TEST_P(BlendSetTest, LineFormsEqualPerPixelForms)
{
    const SetCase& c = GetParam();
    // A fixed seed makes any failing length and offset repeat from run to run.
    std::mt19937 rng(7);
    const TColor32 alphas[] = {0, 255, 1, 128, 254};
    // Lengths from -2 to 37 cover non-positive counts, several groups of four and every remainder.
    // Offsets 0 to 2 move the start off the buffer's alignment. 48 entries hold offset 2 plus
    // length 37.
    for (int len = -2; len <= 37; ++len) {
        for (int offset = 0; offset < 3; ++offset) {
            std::vector<TColor32> src(48), dst(48);
            for (std::size_t i = 0; i < src.size(); ++i) {
                TColor32 v = rng();
                // Runs of fully opaque and fully transparent pixels take the shortcuts.
                if ((i / 4) % 3 == 0)
                    v = (v & 0xFFFFFF) | alphas[(i / 4) % 2] << 24;
                else if (i % 5 == 0)
                    v = (v & 0xFFFFFF) | alphas[i % 5] << 24;
                src[i] = v;
                dst[i] = rng();
            }
            // Masters of full, zero and partial strength.
            for (TColor32 M : {TColor32(255), TColor32(0), TColor32(100)}) {
                // All four copies start from the same destination, so any pixel written outside
                // the count shows as a difference.
                std::vector<TColor32> line = dst, lineEx = dst, ref = dst, refEx = dst;
                c.set->BlendLine(src.data() + offset, line.data() + offset, len);
                c.set->BlendLineEx(src.data() + offset, lineEx.data() + offset, len, M);
                // The per-pixel reference loop does nothing for counts of 0 or below, so ref then
                // equals dst.
                for (int i = 0; i < len; ++i) {
                    c.set->BlendMem(src[offset + i], ref[offset + i]);
                    c.set->BlendMemEx(src[offset + i], refEx[offset + i], M);
                }
                ASSERT_EQ(line, ref) << c.name << " len " << len;
                ASSERT_EQ(lineEx, refEx) << c.name << " len " << len << " M " << M;
                if (len <= 0) {
                    ASSERT_EQ(line, dst);
                    ASSERT_EQ(lineEx, dst);
                }
            }
        }
    }
}

TEST_P(BlendSetTest, OpaqueAtFullMasterIsNotACopyInExForm)
{
    const SetCase& c = GetParam();
    TColor32 b = 0xFF000000;
    // At master 255 the weight is (255*255)>>8 = 254. The opaque white source therefore mixes
    // rather than copies, and red comes out as mix(255, 0, 254).
    c.set->BlendMemEx(0xFFFFFFFF, b, 255);
    EXPECT_NE(b, 0xFFFFFFFFu);
    EXPECT_EQ(Ch(b, 2), c.mix(255, 0, 254));
    TColor32 exact = 0xFF000000;
    // The plain form at alpha 255 copies the source exactly.
    c.set->BlendMem(0xFFFFFFFF, exact);
    EXPECT_EQ(exact, 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Sets, BlendSetTest,
                         ::testing::Values(SetCase{"portable", &PortableBlendSet, PortableRef, true, true},
                                           SetCase{"packed", &PackedBlendSet, PackedRef, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlendSelection, PackedSetChosenWhenTheProcessorHasIt)
{
    // The flag must agree with processor detection, and the global pointers must be the members of
    // whichever set the flag selects.
    EXPECT_EQ(MMXActive, HasMMX());
    const TBlendSet& s = MMXActive ? PackedBlendSet : PortableBlendSet;
    EXPECT_EQ(CombineReg, s.CombineReg);
    EXPECT_EQ(BlendLine, s.BlendLine);
    EXPECT_EQ(BlendLineEx, s.BlendLineEx);
    if (MMXActive) {
        ASSERT_NE(AlphaTable, nullptr);
        // When the packed set is active, its table must be 8-byte aligned and hold the alpha value
        // in entry [200][3]. BiasPtr must start with 128, the same rounding term the references
        // add.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(AlphaTable) % 8, 0u);
        EXPECT_EQ(AlphaTable[200][3], 200);
        EXPECT_EQ(BiasPtr[0], 128);
    }
}

TEST(BlendSelection, PackedEndsDifferFromPortable)
{
    // The documented difference: full weight in the packed CombineReg leaves a trace of Y.
    EXPECT_EQ(PackedBlendSet.CombineReg(0xFFFFFFFF, 0x00000000, 255), 0xFEFEFEFEu);
    EXPECT_EQ(PortableBlendSet.CombineReg(0xFFFFFFFF, 0x00000000, 255), 0xFFFFFFFFu);
    EXPECT_EQ(PackedBlendSet.CombineReg(0x12345678, 0x9ABCDEF0, 0), 0x9ABCDEF0u);
}

struct OpCase {
    const char* name;
    TColor32 (*op)(TColor32, TColor32);
    // Foreground, background and the expected result of op(f, b).
    TColor32 f, b, expected;
};

class ColorOpTest : public ::testing::TestWithParam<OpCase> {};

TEST_P(ColorOpTest, PerChannel)
{
    const OpCase& c = GetParam();
    EXPECT_EQ(c.op(c.f, c.b), c.expected) << std::hex << c.f << " " << c.b;
}

INSTANTIATE_TEST_SUITE_P(
    Ops, ColorOpTest,
    ::testing::Values(OpCase{"modulate_white", ColorModulate, 0xFFFFFFFF, 0xFFFFFFFF, 0xFEFEFEFE},
                      OpCase{"modulate_mixed", ColorModulate, 0x80FF0010, 0x80804020, 0x407F0002},
                      OpCase{"add_saturates_each", ColorAdd, 0xF0108001, 0x20F08002, 0xFFFFFF03},
                      OpCase{"sub_f_minus_b", ColorSub, 0x80402010, 0x10204080, 0x70200000},
                      OpCase{"max", ColorMax, 0x01FF0280, 0x0200FF7F, 0x02FFFF80},
                      OpCase{"min", ColorMin, 0x01FF0280, 0x0200FF7F, 0x0100027F}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Colors, ConstructorsAndConversions)
{
    // Red 0x112 keeps only its low byte, and alpha is the fourth argument.
    EXPECT_EQ(Color32(0x112, 0x34, 0x56, 0x78), 0x78123456u);
    // A TColor holds red in its low byte. The conversion swaps the order and makes the colour
    // opaque.
    EXPECT_EQ(Color32(TColor(0x00563412)), 0xFF123456u);
    EXPECT_EQ(WinColor(0x80123456), TColor(0x563412));
    // SwapRB also forces alpha to 0xFF.
    EXPECT_EQ(SwapRB(0x00123456), 0xFF563412u);
    // SetAlpha clamps to 0..255 instead of truncating the way Color32 does.
    EXPECT_EQ(SetAlpha(0x80123456, -5), 0x00123456u);
    EXPECT_EQ(SetAlpha(0x80123456, 300), 0xFF123456u);
    EXPECT_EQ(RComponent(0x80123456), 0x12);
    EXPECT_EQ(GComponent(0x80123456), 0x34);
    EXPECT_EQ(BComponent(0x80123456), 0x56);
    // The round trip through QColor keeps alpha, including alpha 0.
    for (TColor32 c : {0x80123456u, 0x00FFFFFFu, 0xFF000001u})
        EXPECT_EQ(QColorToColor32(Color32ToQColor(c)), c);
    EXPECT_EQ(Color32ToQColor(0x80123456), QColor(0x12, 0x34, 0x56, 0x80));
}

struct HslCase {
    float h, s, l;
    TColor32 rgb;
};

class HslTest : public ::testing::TestWithParam<HslCase> {};

TEST_P(HslTest, ToRgbAndBack)
{
    const HslCase& c = GetParam();
    EXPECT_EQ(HSLtoRGB(c.h, c.s, c.l), c.rgb);
    float h, s, l;
    RGBtoHSL(c.rgb, h, s, l);
    // Hue, saturation and lightness come back within 0.003 of the inputs.
    EXPECT_NEAR(h, c.h, 0.003);
    EXPECT_NEAR(s, c.s, 0.003);
    EXPECT_NEAR(l, c.l, 0.003);
}

INSTANTIATE_TEST_SUITE_P(Values, HslTest,
                         ::testing::Values(HslCase{0, 0, 0.5f, 0xFF808080}, // Round(127.5) is 128
                                           HslCase{0, 1, 0.5f, 0xFFFF0000}, HslCase{1.0f / 3, 1, 0.5f, 0xFF00FF00},
                                           HslCase{2.0f / 3, 1, 0.5f, 0xFF0000FF}, HslCase{0, 0, 1, 0xFFFFFFFF},
                                           HslCase{0, 0, 0, 0xFF000000},
                                           HslCase{0.5f, 1, 0.25f, 0xFF00807F}));

TEST(Colors, GreyHasNoHueOrSaturation)
{
    // The outputs start at nonzero values, so zeros prove RGBtoHSL wrote them.
    float h = 1, s = 1, l = 0;
    RGBtoHSL(0xFF404040, h, s, l);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
    // Lightness is the grey level over 255.
    EXPECT_NEAR(l, 64 / 255.0, 1e-6);
}

} // namespace
