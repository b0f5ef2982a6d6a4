/*
 * Tests TBitmap32: how SetSize allocates storage and fires notifications, pixel memory supplied
 * from outside, alpha reset spread over worker threads, clipped drawing and fills, update
 * batching, the outer colour and Assign. Most tests hook an EventCounter onto a bitmap's OnChange
 * and OnResize callbacks, then check the notification counts next to the pixel results.
 * SetPassThreads is a process-wide setting, so the alpha test puts it back to 0 when it finishes.
 */
#include "graphics/G32.h"
#include "graphics/G32_Transforms.h"
#include "graphics/WorkerPool.h"
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The lambdas capture this, so the counter must exist whenever the bitmap fires. Most tests
// declare the counter after the bitmap, which destroys the counter first; that works only because
// the bitmap's destructor fires nothing.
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
    // A negative width becomes 0 while the height of 10 is kept. With no area there is no storage,
    // so Bits is null. Repeating the same call returns false and fires nothing, because the size
    // did not change.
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
    // An unchanged size returns false and keeps the cleared pixels. The column added by widening
    // to 5 reads as 0.
    EXPECT_FALSE(b.SetSize(4, 3));
    EXPECT_EQ(b.GetPixel(3, 2), 0xFF123456u);
    b.SetSize(5, 3);
    EXPECT_EQ(b.GetPixel(4, 2), 0u);
}

// Pixels in memory their owner supplies: drawn there, handed on by TakePixels, and freed
// with the pixels, not before; the size's own notifications as ever.
TEST(Bitmap32, SuppliedMemoryHoldsThePixelsAndGoesWithThem)
{
    // Data exposes the vector as the bitmap's storage. The destructor counts through the pointer,
    // so the test can see exactly when the bitmap releases the memory.
    struct Memory : TPixelMemory {
        std::vector<TColor32> pixels;
        int* freed;
        Memory(std::size_t n, int* f) : pixels(n), freed(f) {}
        ~Memory() override { ++*freed; }
        void* Data() const override { return const_cast<TColor32*>(pixels.data()); }
    };
    int freed = 0;
    auto memory = std::make_unique<Memory>(12, &freed);
    const TColor32* at = memory->pixels.data();
    TBitmap32 a;
    a.SetSize(4, 3);
    EventCounter ev;
    ev.hook(a);
    // Same 4 x 3 size with new memory: the storage is swapped, firing one change but no resize.
    a.SetSize(4, 3, std::move(memory));
    EXPECT_EQ(a.Bits(), at);
    EXPECT_EQ(ev.changes, 1);
    EXPECT_EQ(ev.resizes, 0);
    a.Clear(0xFF010203);
    EXPECT_EQ(at[11], 0xFF010203u);
    TBitmap32 b;
    // TakePixels hands the storage to b, so a's later SetSize leaves freed at 0. Only b's resize
    // to 5 x 5 frees it, once, and the new pixels read as 0.
    b.TakePixels(a);
    a.SetSize(2, 2);
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(b.Bits(), at);
    b.SetSize(5, 5);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(b.GetPixel(4, 4), 0u);
}

// Every pixel ends opaque with its colour kept, also where the pass is shared out over threads
// (the last block partial), and a small bitmap stays on the caller.
TEST(Bitmap32, ResetAlphaMakesEveryPixelOpaqueKeepingItsColour)
{
    // Runs on scope exit, so later tests see the default thread setting.
    struct Restore {
        ~Restore() { SetPassThreads(0); }
    } restore;
    for (int threads : {1, 2, int(std::thread::hardware_concurrency())})
        for (TSize size : {TSize{1001, 703}, TSize{3, 2}}) {
            SetPassThreads(threads);
            TBitmap32 b;
            b.SetSize(size.cx, size.cy);
            for (int y = 0; y < size.cy; ++y)
                for (int x = 0; x < size.cx; ++x)
                    b.SetPixel(x, y, TColor32(x * 131 + y * 7) * 0x01010101u);
            b.ResetAlpha();
            int wrong = 0;
            for (int y = 0; y < size.cy; ++y)
                for (int x = 0; x < size.cx; ++x)
                    wrong += b.GetPixel(x, y) != ((TColor32(x * 131 + y * 7) * 0x01010101u) | 0xFF000000u);
            EXPECT_EQ(wrong, 0) << size.cx << "x" << size.cy << " on " << threads << " threads";
        }
}

TEST(Bitmap32, HugeSizeRaisesBeforeAllocating)
{
    TBitmap32 b;
    b.SetSize(2, 2);
    try {
        // 100000 x 100000 is 10^10 pixels. The exception also drops the old 2 x 2 storage, leaving
        // both sides 0.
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
    // At x = -5, source columns 0 to 4 are clipped off. Destination row 1 receives source columns
    // 5 to 8 of row 0, and row 2 receives row 1; rows 0 and 3 stay black. The whole draw fires one
    // change.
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

namespace {

TEST(Bitmap32, UpdatesSilenceChangeAndEndUpdateDoesNotFire)
{
    TBitmap32 b;
    b.SetSize(2, 2);
    EventCounter ev;
    ev.hook(b);
    // Changes made between BeginUpdate and EndUpdate fire nothing, and EndUpdate itself fires no
    // catch-up notification.
    b.BeginUpdate();
    b.Clear(0xFF00FF00);
    b.SetMasterAlpha(10);
    b.EndUpdate();
    EXPECT_EQ(ev.changes, 0);
    b.SetMasterAlpha(10); // unchanged value: no notification
    EXPECT_EQ(ev.changes, 0);
    b.SetDrawMode(dmBlend);
    EXPECT_EQ(ev.changes, 1);
}

TEST(Bitmap32, DestructorFiresNoEvents)
{
    EventCounter ev;
    {
        TBitmap32 b;
        b.SetSize(3, 3);
        ev.hook(b);
    }
    EXPECT_EQ(ev.changes, 0);
    EXPECT_EQ(ev.resizes, 0);
}

TEST(Bitmap32, OuterColorOutside)
{
    TBitmap32 b;
    b.SetSize(2, 1);
    b.Clear(0xFF111111);
    // (0, 1) lies below the only row, so like (-1, 0) and (2, 0) it reads the outer colour.
    b.SetOuterColor(0x12345678);
    struct P { int x, y; TColor32 c; };
    for (const P& p : {P{-1, 0, 0x12345678}, P{2, 0, 0x12345678}, P{0, 1, 0x12345678}, P{1, 0, 0xFF111111}})
        EXPECT_EQ(b.GetPixelS(p.x, p.y), p.c) << p.x << "," << p.y;
}

// The rectangle is half-open, [x1, x2) by [y1, y2). filled counts pixels no longer black; changes
// is the expected number of notifications.
struct FillCase {
    int x1, y1, x2, y2;
    bool blended;
    int filled; // pixels changed
    int changes;
};

class Fills : public ::testing::TestWithParam<FillCase> {};

TEST_P(Fills, ClipAndNotify)
{
    const FillCase& c = GetParam();
    TBitmap32 b;
    b.SetSize(6, 6);
    b.Clear(0xFF000000);
    EventCounter ev;
    ev.hook(b);
    const TColor32 v = c.blended ? 0x80FFFFFF : 0xFFFFFFFF;
    c.blended ? b.FillRectTS(c.x1, c.y1, c.x2, c.y2, v) : b.FillRectS(c.x1, c.y1, c.x2, c.y2, v);
    int filled = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= c.x1 && x < c.x2 && y >= c.y1 && y < c.y2;
            // A blended fill expects CombineReg of the fill over black, weighted by 0x80, the
            // fill's alpha.
            const TColor32 want = inside ? (c.blended ? CombineReg(v, 0xFF000000, 0x80) : v) : 0xFF000000;
            EXPECT_EQ(b.GetPixel(x, y), want) << x << "," << y;
            filled += b.GetPixel(x, y) != 0xFF000000;
        }
    EXPECT_EQ(filled, c.filled);
    EXPECT_EQ(ev.changes, c.changes);
}

// {-10, -10, 5, 5} clips to 5 x 5 = 25 pixels. A zero-width rectangle or one starting at x = 6
// fills nothing and fires nothing. {4, 4, 20, 20} clips to 2 x 2, and {-3, 5, 2, 8} clips to the 2
// pixels x 0 to 1 in row 5.
INSTANTIATE_TEST_SUITE_P(Table, Fills,
                         ::testing::Values(FillCase{-10, -10, 5, 5, false, 25, 1}, FillCase{5, 5, 5, 9, false, 0, 0},
                                           FillCase{4, 4, 20, 20, false, 4, 1}, FillCase{6, 0, 9, 3, false, 0, 0},
                                           FillCase{1, 1, 3, 2, true, 2, 1}, FillCase{-3, 5, 2, 8, true, 2, 1}));

TEST(Bitmap32, TranslucentFillWithZeroAlphaStillNotifies)
{
    TBitmap32 b;
    b.SetSize(2, 2);
    b.Clear(0xFF445566);
    EventCounter ev;
    ev.hook(b);
    // Alpha 0 leaves every pixel as it was, yet one change still fires.
    b.FillRectT(0, 0, 2, 2, 0x00FFFFFF);
    EXPECT_EQ(b.GetPixel(1, 1), 0xFF445566u);
    EXPECT_EQ(ev.changes, 1);
}

TEST(Bitmap32, AssignCopiesPixelsAndAttributesButNotEvents)
{
    TBitmap32 a, b;
    a.SetSize(3, 2);
    a.Clear(0x80102030);
    a.SetDrawMode(dmBlend);
    a.SetMasterAlpha(99);
    a.SetOuterColor(7);
    a.SetStretchFilter(sfSpline);
    // Fails the test if Assign notifies the source. Only b's handler should count, once.
    a.OnChange = [](TObject*) { FAIL() << "source notified"; };
    EventCounter ev;
    ev.hook(b);
    b.Assign(a);
    EXPECT_TRUE(b.Equals(a));
    EXPECT_EQ(b.DrawMode(), dmBlend);
    EXPECT_EQ(b.MasterAlpha(), 99u);
    EXPECT_EQ(b.OuterColor(), 7u);
    EXPECT_EQ(b.StretchFilter(), sfSpline);
    EXPECT_FALSE(static_cast<bool>(b.OnPixelCombine));
    EXPECT_EQ(ev.changes, 1);
}

// Assigning a bitmap to itself copies nothing but still notifies once, like every Assign.
TEST(Bitmap32, AssignToItselfKeepsPixelsAndNotifies)
{
    TBitmap32 b;
    b.SetSize(2, 2);
    b.Clear(0xFF123456);
    EventCounter ev;
    ev.hook(b);
    // Copies nothing; the pixels and size are checked below.
    b.Assign(b);
    EXPECT_EQ(b.GetPixel(1, 1), 0xFF123456u);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(ev.changes, 1);
}

} // namespace
