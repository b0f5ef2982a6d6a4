#include "graphics/G32.h"
#include "graphics/G32_Transforms.h"
#include <gtest/gtest.h>

namespace {

struct EventCounter {
    int changes = 0;
    int resizes = 0;
    void hook(TBitmap32& b)
    {
        b.OnChange = [this](TObject*) { ++changes; };
        b.OnResize = [this](TObject*) { ++resizes; };
    }
};

TEST(Bitmap32, SetSizeNegativeKeepsOtherSizeWithoutStorage)
{
    TBitmap32 b;
    EventCounter ev;
    ev.hook(b);
    EXPECT_TRUE(b.SetSize(-3, 10));
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 10);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Bits(), nullptr);
    EXPECT_EQ(ev.changes, 1);
    EXPECT_EQ(ev.resizes, 1);
    EXPECT_FALSE(b.SetSize(-3, 10));
    EXPECT_EQ(ev.changes, 1);
    EXPECT_EQ(ev.resizes, 1);
}

TEST(Bitmap32, NewStorageIsZeroAndSameSizeKeepsPixels)
{
    TBitmap32 b;
    b.SetSize(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(b.GetPixel(x, y), 0u);
    b.Clear(0xFF123456);
    EXPECT_FALSE(b.SetSize(4, 3));
    EXPECT_EQ(b.GetPixel(3, 2), 0xFF123456u);
    b.SetSize(5, 3);
    EXPECT_EQ(b.GetPixel(4, 2), 0u);
}

TEST(Bitmap32, HugeSizeRaisesBeforeAllocating)
{
    TBitmap32 b;
    b.SetSize(2, 2);
    try {
        b.SetSize(100000, 100000);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Can't allocate the DIB handle"));
    }
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
}

TEST(Bitmap32, DrawOpaqueCopiesClippedBlock)
{
    TBitmap32 src, dst;
    src.SetSize(10, 2);
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 2; ++y)
            src.SetPixel(x, y, 0xFF000000u | TColor32(x + 16 * y));
    dst.SetSize(4, 4);
    dst.Clear(0);
    EventCounter ev;
    ev.hook(dst);
    dst.Draw(-5, 1, src);
    EXPECT_EQ(ev.changes, 1);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(dst.GetPixel(x, 0), 0u);
        EXPECT_EQ(dst.GetPixel(x, 1), 0xFF000000u | TColor32(x + 5));
        EXPECT_EQ(dst.GetPixel(x, 2), 0xFF000000u | TColor32(x + 5 + 16));
        EXPECT_EQ(dst.GetPixel(x, 3), 0u);
    }
}

} // namespace
