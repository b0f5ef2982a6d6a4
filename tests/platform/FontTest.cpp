/*
 * Tests point sizes against pixel heights, which are stored negative, at one fixed resolution: 12
 * points is 12*96/72 = 16 pixels, so the height is -16. Also tests that setters notify only on a
 * real change, and that Assign carries style and colour over.
 */
#include "platform/Font.h"
#include <gtest/gtest.h>

namespace {

struct SizeCase {
    int points, height;
};

class FontSizes : public ::testing::TestWithParam<SizeCase> {};

// Points and pixels convert through the one resolution, both ways.
TEST_P(FontSizes, PointsToPixelsAndBack)
{
    const SizeCase& c = GetParam();
    TFont f;
    f.SetSize(c.points);
    EXPECT_EQ(f.Height(), c.height);
    EXPECT_EQ(f.Size(), c.points);
    EXPECT_EQ(f.ToQFont().pixelSize(), -c.height);
    // A factor of 2 quadruples the pixel size: 12 points gives 16*4 = 64.
    EXPECT_EQ(f.ToQFont(2).pixelSize(), -c.height * 4);
}

INSTANTIATE_TEST_SUITE_P(Table, FontSizes,
                         ::testing::Values(SizeCase{8, -11}, SizeCase{9, -12}, SizeCase{10, -13}, SizeCase{12, -16},
                                           SizeCase{72, -96}));

TEST(Font, ChangesNotifyOnceAndOnlyWhenDifferent)
{
    TFont f;
    int changes = 0;
    f.OnChange = [&](TObject*) { ++changes; };
    // Setting the current name and colour again must not notify.
    f.SetName(f.Name());
    f.SetColor(f.Color());
    EXPECT_EQ(changes, 0);
    f.SetStyle(fsBold | fsItalic);
    f.SetColor(0x0000FF);
    EXPECT_EQ(changes, 2);
    TFont g;
    g.Assign(f);
    EXPECT_EQ(g.Style(), fsBold | fsItalic);
    EXPECT_EQ(g.Color(), TColor(0x0000FF));
    EXPECT_TRUE(g.ToQFont().bold());
    EXPECT_TRUE(g.ToQFont().italic());
}

} // namespace
