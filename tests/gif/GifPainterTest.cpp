// The animation painter: delays, loops and disposals on a fake clock without a thread, and the
// threaded painter of Draw on the real clock (these also run under ThreadSanitizer).
#include "GifFixtures.h"
#include "gif/GIFImage.h"
#include "graphics/G32.h"
#include "support/TestProcesses.h"
#include "platform/ThreadSync.h"
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <tuple>
#include <utility>

using namespace giffix;

namespace {

QByteArray Q(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

Bytes Loop(int Count)
{
    Bytes b{'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1};
    b.push_back(std::uint8_t(Count & 0xFF));
    b.push_back(std::uint8_t(Count >> 8));
    b.push_back(0);
    return b;
}

// A frame of one index, its top-left pixel FirstPixel.
Bytes Frame(int Left, int Top, int W, int H, std::uint8_t Index, std::uint8_t FirstPixel)
{
    std::vector<std::uint8_t> px(std::size_t(W * H), Index);
    px[0] = FirstPixel;
    return Cat({Descriptor(Left, Top, W, H), PlainCodes(2, px)});
}

// Three frames on a 4 x 4 screen: 2 x 2 squares of indices 1, 2 and 3 along the diagonal;
// frame 1's top-left pixel is index 0, its transparent colour.
Bytes ThreeFrames(int D0, int D1, int D2, const Bytes& BeforeFrame0 = {}, const Bytes& BeforeFrame1 = {},
                  const std::vector<int>& Delays = {1, 1, 1})
{
    return Cat({Header(4, 4, 4), BeforeFrame0, GraphicControl(D0, Delays[0], -1), Frame(0, 0, 2, 2, 1, 1),
                BeforeFrame1, GraphicControl(D1, Delays[1], 0), Frame(1, 1, 2, 2, 2, 0),
                GraphicControl(D2, Delays[2], -1), Frame(2, 2, 2, 2, 3, 3), Bytes{';'}});
}

// Time passes only by the painter's own sleeps.
class FakeClock : public TGIFClock {
public:
    std::int64_t Now() override { return fNow; }
    void Sleep(std::int64_t Ms) override
    {
        ++Sleeps;
        Longest = std::max(Longest, Ms);
        fNow += Ms;
    }
    // Time spent outside the painter's sleeps (a slow handler or drawing).
    void Advance(std::int64_t Ms) { fNow += Ms; }
    int Sleeps = 0;
    std::int64_t Longest = 0;

private:
    std::int64_t fNow = 1000;
};

struct UseClock {
    explicit UseClock(TGIFClock& C) { TGIFPainter::UnthreadedClock() = &C; }
    ~UseClock() { TGIFPainter::UnthreadedClock() = &TGIFClock::System(); }
};

struct Counts {
    int Start = 0, Paint = 0, After = 0, Loop = 0, End = 0;
    std::vector<std::int64_t> PaintTimes;
    std::vector<int> Frames;
};

// Events counted; the painter is stopped at the StopAt-th paint (0: never).
void Count(TGIFImage& G, Counts& C, TGIFClock* Clock, int StopAt = 0)
{
    G.OnStartPaint = [&C](TObject*) { ++C.Start; };
    G.OnPaint = [&C, Clock, StopAt](TObject* s) {
        auto* p = static_cast<TGIFPainter*>(s);
        ++C.Paint;
        C.Frames.push_back(p->ActiveImage);
        if (Clock)
            C.PaintTimes.push_back(Clock->Now());
        if (StopAt && C.Paint >= StopAt)
            p->Stop();
    };
    G.OnAfterPaint = [&C](TObject*) { ++C.After; };
    G.OnLoop = [&C](TObject*) { ++C.Loop; };
    G.OnEndPaint = [&C](TObject*) { ++C.End; };
}

// Plays the whole animation without a thread, as Draw would with these options.
void PlayUnthreaded(TGIFImage& G, QImage& Canvas, TGIFDrawOptions Options)
{
    TGIFPainter* ref = nullptr;
    EXPECT_EQ(G.StartPainter(&ref, Options, &Canvas, Rect(0, 0, Canvas.width(), Canvas.height())), nullptr);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(G.PainterCount(), 0);
}

constexpr TGIFDrawOptions Play = gdAnimate | gdLoop;

} // namespace

TEST(GifPainter, DelayTable)
{
    struct Case {
        int delay, speed;
        bool threaded;
        std::int64_t ms;
    };
    const Case cases[] = {
        {0, 100, false, 120},  {1, 100, false, 36},     {2, 100, true, 36},  {10, 100, true, 120},
        {5000, 100, true, 60000}, {5000, 100, false, 12000}, {10, 200, false, 60}, {10, 50, true, 240},
        {10, 0, true, -1},     {10, 0, false, 12000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay << " units, speed " << c.speed << (c.threaded ? " threaded" : ""));
        TGIFImage g;
        g.LoadFromBytes(Q(ThreeFrames(1, 1, 1, {}, {}, {c.delay, 1, 1})));
        const int units = GIFFrameDelay(*g.Images()[0], c.threaded);
        EXPECT_EQ(GIFWaitMs(units, c.speed, 0, c.threaded), c.ms);
    }
    // Half of the last wait's overrun comes off the next.
    EXPECT_EQ(GIFWaitMs(10, 100, 20, true), 100);
}

// The waits an unthreaded painter really makes, on a fake clock: never more than 100 ms at a
// time, each frame after the delay of the one before, the first after 1 ms.
namespace {

// When the paints of three frames (these delays, the loop block playing them twice) happen on a
// fake clock without a thread, at Speed, when every frame's drawing takes Cost ms beyond the
// waits; Longest: the longest single sleep.
std::vector<std::int64_t> PaintTimes(int Speed, const std::vector<int>& Delays, std::int64_t Cost,
                                     std::int64_t* Longest = nullptr)
{
    FakeClock clock;
    UseClock use(clock);
    TGIFImage g;
    g.AnimationSpeed = Speed;
    g.LoadFromBytes(Q(ThreeFrames(1, 1, 1, Loop(2), {}, Delays)));
    Counts c;
    Count(g, c, &clock);
    g.OnAfterPaint = [&](TObject*) { clock.Advance(Cost); };
    QImage canvas(4, 4, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    PlayUnthreaded(g, canvas, Play);
    if (Longest)
        *Longest = clock.Longest;
    return c.PaintTimes;
}

} // namespace

TEST(GifPainter, UnthreadedWaitsFollowTheDelays)
{
    for (auto [speed, gaps] : std::vector<std::pair<int, std::vector<std::int64_t>>>{
             {100, {120, 36, 12000}}, {200, {60, 18, 6000}}}) {
        SCOPED_TRACE(speed);
        // Delays 0 (default 10), 2 (raised to 3) and 5000 (lowered to 1000 without a thread);
        // the loop block plays twice, so the last gap is frame 2's delay.
        std::int64_t longest = 0;
        const std::vector<std::int64_t> times = PaintTimes(speed, {0, 2, 5000}, 0, &longest);
        ASSERT_EQ(times.size(), 6u);
        EXPECT_EQ(times[0], 1000 + 12 * 100 / speed); // the first wait is one unit
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(times[std::size_t(i) + 1] - times[std::size_t(i)], gaps[std::size_t(i)]);
        EXPECT_LE(longest, 100);
    }
}

// Time lost outside the waits: every frame's drawing takes 40 ms more than nothing. Half of what
// the last wait overran comes off the next wait, so frames of 10 units (120 ms) follow each other
// every 40 + 120 - 20 ms (at speed 200: 40 + (120 - 20) / 2).
TEST(GifPainter, OverrunOfTheLastWaitComesHalfOffTheNext)
{
    for (auto [speed, first, gap] : std::vector<std::tuple<int, std::int64_t, std::int64_t>>{{100, 12, 140}, {200, 6, 90}}) {
        SCOPED_TRACE(speed);
        const std::vector<std::int64_t> times = PaintTimes(speed, {10, 10, 10}, 40);
        ASSERT_EQ(times.size(), 6u);
        EXPECT_EQ(times[0], 1000 + first);
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_EQ(times[i] - times[i - 1], gap) << i;
    }
}

TEST(GifPainter, LoopTable)
{
    struct Case {
        const char* name;
        Bytes file;
        TGIFDrawOptions options;
        int stopAt, paints, loops;
        std::vector<int> frames;
    };
    const Case cases[] = {
        {"no loop block: once", ThreeFrames(1, 1, 1), Play, 0, 3, 0, {0, 1, 2}},
        {"no loop block, forever", ThreeFrames(1, 1, 1), Play | gdLoopForever, 7, 7, 2, {0, 1, 2, 0, 1, 2, 0}},
        {"count 0 without a thread: once", ThreeFrames(1, 1, 1, Loop(0)), Play, 0, 3, 0, {0, 1, 2}},
        {"count 2: twice", ThreeFrames(1, 1, 1, Loop(2)), Play, 0, 6, 1, {0, 1, 2, 0, 1, 2}},
        {"gdLoop clear: once whatever the block says", ThreeFrames(1, 1, 1, Loop(2)), gdAnimate, 0, 3, 0, {0, 1, 2}},
        {"gdAnimate clear: frame 0 only", ThreeFrames(1, 1, 1, Loop(2)), gdLoop, 0, 1, 0, {0}},
        {"block on frame 1: passes start there", ThreeFrames(1, 1, 1, {}, Loop(2)), Play, 0, 5, 1, {0, 1, 2, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        UseClock use(clock);
        TGIFImage g;
        g.LoadFromBytes(Q(c.file));
        Counts n;
        Count(g, n, &clock, c.stopAt);
        QImage canvas(4, 4, QImage::Format_ARGB32);
        PlayUnthreaded(g, canvas, c.options);
        EXPECT_EQ(n.Start, 1);
        EXPECT_EQ(n.Paint, c.paints);
        EXPECT_EQ(n.After, c.stopAt ? c.paints - 1 : c.paints);
        EXPECT_EQ(n.Loop, c.loops);
        EXPECT_EQ(n.End, c.stopAt ? 0 : 1);
        EXPECT_EQ(n.Frames, c.frames);
    }
}

// The canvas after each frame, one character a pixel: the frame's index, W for the canvas's
// own white, Y for the background colour.
TEST(GifPainter, DisposalGrids)
{
    struct Case {
        int d0, d1, d2;
        bool transparent;
        std::vector<std::string> grids;
    };
    const std::vector<std::string> sequence{"11WW11WWWWWWWWWW", "11WW102WW22WWWWW", "11WW1YYWWY33WW33"};
    const Case cases[] = {
        {1, 2, 3, false, sequence},
        {1, 2, 3, true, {"11WW11WWWWWWWWWW", "11WW112WW22WWWWW", "11WW1WWWWW33WW33"}},
        {3, 3, 1, false, {"11WW11WWWWWWWWWW", "WWWWW02WW22WWWWW", "WWWWWWWWWW33WW33"}},
        {3, 3, 1, true, {"11WW11WWWWWWWWWW", "WWWWWW2WW22WWWWW", "WWWWWWWWWW33WW33"}},
        {5, 2, 3, false, sequence}, // an undefined disposal stays in place
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.d0 << c.d1 << c.d2 << (c.transparent ? " transparent" : ""));
        FakeClock clock;
        UseClock use(clock);
        TGIFImage g;
        g.LoadFromBytes(Q(ThreeFrames(c.d0, c.d1, c.d2)));
        g.BackgroundColor = 0x0000FFFF; // yellow
        std::map<QRgb, char> names{{qRgb(255, 255, 255), 'W'}, {qRgb(255, 255, 0), 'Y'}};
        for (int i = 0; i < 4; ++i)
            names[qRgb(i, 255 - i, i * 7)] = char('0' + i);
        QImage canvas(4, 4, QImage::Format_ARGB32);
        canvas.fill(Qt::white);
        std::vector<std::string> grids;
        bool buffered = false;
        g.OnStartPaint = [&](TObject* s) { buffered = static_cast<TGIFPainter*>(s)->HasBuffers(); };
        g.OnAfterPaint = [&](TObject*) {
            std::string grid;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    const auto it = names.find(canvas.pixel(x, y) | 0xFF000000u);
                    grid += it == names.end() ? '?' : it->second;
                }
            grids.push_back(grid);
        };
        PlayUnthreaded(g, canvas, TGIFDrawOptions(c.transparent ? int(gdAnimate | gdTransparent) : int(gdAnimate)));
        EXPECT_TRUE(buffered);
        EXPECT_EQ(grids, c.grids);
    }
    // Only disposals 0 and 1: frame over frame, without buffers.
    FakeClock clock;
    UseClock use(clock);
    TGIFImage g;
    g.LoadFromBytes(Q(ThreeFrames(1, 0, 1)));
    bool buffered = true;
    g.OnStartPaint = [&](TObject* s) { buffered = static_cast<TGIFPainter*>(s)->HasBuffers(); };
    QImage canvas(4, 4, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    PlayUnthreaded(g, canvas, gdAnimate);
    EXPECT_FALSE(buffered);
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(1, 254, 7));
    EXPECT_EQ(canvas.pixel(3, 3), qRgb(3, 252, 21));
}

namespace {

// The canvas one character a pixel: the frame index of the fixtures' colours, W for white, Y
// for yellow (the background colour the tests set).
std::string Grid(const QImage& Canvas)
{
    std::map<QRgb, char> names{{qRgb(255, 255, 255), 'W'}, {qRgb(255, 255, 0), 'Y'}};
    for (int i = 0; i < 4; ++i)
        names[qRgb(i, 255 - i, i * 7)] = char('0' + i);
    std::string grid;
    for (int y = 0; y < Canvas.height(); ++y)
        for (int x = 0; x < Canvas.width(); ++x) {
            const auto it = names.find(Canvas.pixel(x, y) | 0xFF000000u);
            grid += it == names.end() ? '?' : it->second;
        }
    return grid;
}

// The canvas after every frame, played without a thread on a white canvas.
std::vector<std::string> PlayedGrids(TGIFImage& G, QImage& Canvas, TGIFDrawOptions Options)
{
    std::vector<std::string> grids;
    G.OnAfterPaint = [&](TObject*) { grids.push_back(Grid(Canvas)); };
    Canvas.fill(Qt::white);
    PlayUnthreaded(G, Canvas, Options);
    return grids;
}

} // namespace

// Before frame 0 of every pass, clear-on-loop restores its area: its transparent pixel shows
// what was there before the animation, not the last pass's frames. Frame 0 (2 x 2, its top-left
// pixel transparent) is drawn into the frame buffer, straight onto the canvas (disposal 3 after
// a frame left in place) or into the previous buffer (disposal 3 after a restored frame); frame
// 1 covers 3 x 3, frame 2 the corner pixel.
TEST(GifPainter, ClearOnLoopRestoresFrameZerosArea)
{
    struct Case {
        int d0, d1, d2;
        std::vector<std::string> cleared;
        std::string kept; // the second pass's frame 0 without clear-on-loop
    };
    const Case cases[] = {
        {1, 1, 1, {"W1WW11WWWWWWWWWW", "222W222W222WWWWW", "222W222W222WWWW3", "W12W112W222WWWW3"}, "212W112W222WWWW3"},
        {3, 1, 1, {"W1WW11WWWWWWWWWW", "222W222W222WWWWW", "222W222W222WWWW3", "W12W112W222WWWW3"}, "212W112W222WWWW3"},
        {3, 1, 2, {"W1WW11WWWWWWWWWW", "222W222W222WWWWW", "222W222W222WWWW3", "W12W112W222WWWWW"}, "212W112W222WWWWW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "disposals " << c.d0 << c.d1 << c.d2);
        std::vector<std::uint8_t> zero{0, 1, 1, 1}, one(9, 2);
        const Bytes file = Cat({Header(4, 4, 4), Loop(2), GraphicControl(c.d0, 1, 0), Descriptor(0, 0, 2, 2),
                                PlainCodes(2, zero), GraphicControl(c.d1, 1, -1), Descriptor(0, 0, 3, 3),
                                PlainCodes(2, one), GraphicControl(c.d2, 1, -1), Descriptor(3, 3, 1, 1),
                                PlainCodes(2, {3}), Bytes{';'}});
        FakeClock clock;
        UseClock use(clock);
        QImage canvas(4, 4, QImage::Format_ARGB32);
        TGIFImage g;
        g.LoadFromBytes(Q(file));
        const std::vector<std::string> cleared = PlayedGrids(g, canvas, Play | gdTransparent | gdClearOnLoop);
        ASSERT_EQ(cleared.size(), 6u);
        EXPECT_EQ(std::vector<std::string>(cleared.begin(), cleared.begin() + 4), c.cleared);
        const std::vector<std::string> kept = PlayedGrids(g, canvas, Play | gdTransparent);
        ASSERT_EQ(kept.size(), 6u);
        EXPECT_EQ(kept[3], c.kept);
    }
}

// Tiled over twice the screen each way: a frame restored to the background is restored in every
// tile, with the background colour, or (drawing transparently) with what the canvas showed.
TEST(GifPainter, TiledDisposalsRestoreEveryTile)
{
    const Bytes file = Cat({Header(4, 4, 4), GraphicControl(1, 1, -1), Descriptor(0, 0, 4, 4),
                            PlainCodes(2, std::vector<std::uint8_t>(16, 1)), GraphicControl(2, 1, -1),
                            Descriptor(1, 1, 2, 2), PlainCodes(2, {2, 2, 2, 2}), GraphicControl(1, 1, -1),
                            Descriptor(2, 2, 1, 1), PlainCodes(2, {3}), Bytes{';'}});
    const std::string ones = "11111111";
    for (const char restored : {'Y', 'W'}) {
        SCOPED_TRACE(restored);
        const std::string r(2, restored);
        const std::vector<std::string> expected{
            std::string(64, '1'),
            ones + "12211221" + "12211221" + ones + ones + "12211221" + "12211221" + ones,
            ones + "1" + r + "11" + r + "1" + "1" + restored + "311" + restored + "31" + ones + ones + "1" + r + "11" + r +
                "1" + "1" + restored + "311" + restored + "31" + ones,
        };
        FakeClock clock;
        UseClock use(clock);
        TGIFImage g;
        g.LoadFromBytes(Q(file));
        g.BackgroundColor = 0x0000FFFF; // yellow
        QImage canvas(8, 8, QImage::Format_ARGB32);
        const std::vector<std::string> grids =
            PlayedGrids(g, canvas, TGIFDrawOptions(gdAnimate | gdTile | (restored == 'W' ? gdTransparent : 0)));
        EXPECT_EQ(grids, expected);
    }
}

// A handler may pick the next frame; below 0 it ends the pass.
TEST(GifPainter, HandlersSteerTheFrames)
{
    FakeClock clock;
    UseClock use(clock);
    TGIFImage g;
    g.LoadFromBytes(Q(ThreeFrames(1, 1, 1)));
    Counts c;
    Count(g, c, &clock);
    g.OnAfterPaint = [&c](TObject* s) {
        ++c.After;
        auto* p = static_cast<TGIFPainter*>(s);
        p->ActiveImage = p->ActiveImage == 0 ? 2 : -1;
    };
    QImage canvas(4, 4, QImage::Format_ARGB32);
    PlayUnthreaded(g, canvas, Play);
    EXPECT_EQ(c.Frames, (std::vector<int>{0, 2}));
    EXPECT_EQ(c.End, 1);
}

// ---- Draw and the threaded painter, on the real clock ----

namespace {

bool NoPainterThread()
{
    return QTest::qWaitFor([] { return TGIFPainter::LiveThreads() == 0; }, 5000);
}

// Some thread's call waits for the GUI thread, which has run none meanwhile.
bool CallWaits()
{
    QElapsedTimer waited;
    waited.start();
    while (!HasPendingSynchronize() && waited.elapsed() < 10000)
        std::this_thread::yield();
    return HasPendingSynchronize();
}

} // namespace

TEST(GifPainterThreaded, StillImagesStartNoPainter)
{
    TGIFImage g;
    g.LoadFromBytes(Q(Cat({Header(4, 4, 4), Frame(0, 0, 4, 4, 1, 1), Bytes{';'}})));
    QImage canvas(4, 4, QImage::Format_ARGB32);
    g.Draw(canvas, Rect(0, 0, 4, 4));
    EXPECT_EQ(g.PainterCount(), 0);
    EXPECT_EQ(TGIFPainter::LiveThreads(), 0);
    EXPECT_EQ(canvas.pixel(3, 3), qRgb(1, 254, 7));
}

TEST(GifPainterThreaded, DrawShowsFrameZeroAndOnePainterPlays)
{
    TGIFImage g;
    g.LoadFromBytes(Q(ThreeFrames(1, 1, 1, Loop(0), {}, {3, 3, 3})));
    Counts c;
    Count(g, c, nullptr, 7);
    int changes = 0;
    g.OnChange = [&changes](TObject*) { ++changes; };
    QImage canvas(4, 4, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    g.Draw(canvas, Rect(0, 0, 4, 4));
    // Draw returns with frame 0 on the canvas.
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(1, 254, 7));
    EXPECT_EQ(canvas.pixel(3, 3), qRgb(255, 255, 255));
    EXPECT_EQ(c.Start, 1);
    ASSERT_NE(g.Painter(), nullptr);
    EXPECT_TRUE(g.Painter()->Threaded());
    g.Draw(canvas, Rect(0, 0, 4, 4)); // copies the cached bitmap
    EXPECT_EQ(c.Start, 1);
    // Count 0 with a thread: on and on, until the handler stops it at the 7th paint.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.End + c.Paint >= 7 && g.PainterCount() == 0; }, 10000));
    EXPECT_EQ(c.Frames, (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
    EXPECT_EQ(c.Loop, 2);
    EXPECT_GE(changes, 6); // every frame painted into the cached bitmap is a change
    EXPECT_TRUE(NoPainterThread());
}

TEST(GifPainterThreaded, DirectDrawReturnsBeforeThePainterPaints)
{
    TGIFImage g;
    g.LoadFromBytes(Q(ThreeFrames(1, 1, 1)));
    g.DrawOptions = gdThreaded | gdAnimate | gdDirectDraw;
    Counts c;
    Count(g, c, nullptr);
    QImage canvas(4, 4, QImage::Format_ARGB32);
    g.Draw(canvas, Rect(0, 0, 4, 4));
    // Its paints reach the canvas only through this (GUI) thread, which has not run them yet.
    EXPECT_EQ(c.Paint, 0);
    EXPECT_EQ(g.PainterCount(), 1);
    g.StopPainters();
    EXPECT_EQ(g.PainterCount(), 0);
    EXPECT_EQ(TGIFPainter::LiveThreads(), 0);
}

TEST(GifPainterThreaded, StopEndsALongDelayAtOnce)
{
    TGIFImage g;
    g.LoadFromBytes(Q(ThreeFrames(1, 1, 1, {}, {}, {5000, 5000, 5000})));
    QImage canvas(4, 4, QImage::Format_ARGB32);
    g.Draw(canvas, Rect(0, 0, 4, 4));
    ASSERT_EQ(g.PainterCount(), 1);
    QElapsedTimer t;
    t.start();
    g.StopPainters(); // the painter waits 60 s for frame 1
    EXPECT_LT(t.elapsed(), 200);
    EXPECT_EQ(g.PainterCount(), 0);
    EXPECT_EQ(TGIFPainter::LiveThreads(), 0);
}

TEST(GifPainterThreaded, FreedImageLeavesFrameZeroAndNoThread)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("moving.gif"));
    {
        TGIFImage g;
        g.LoadFromBytes(Q(ThreeFrames(1, 2, 3, Loop(0))));
        g.SaveToFile(path);
    }
    registerGifFormat();
    TBitmap32 wallpaper;
    wallpaper.LoadFromFile(path); // the picture is drawn once and freed
    EXPECT_EQ(TGIFPainter::LiveThreads(), 0);
    ASSERT_EQ(wallpaper.Width(), 4);
    EXPECT_EQ(wallpaper.GetPixel(0, 0) & 0xFFFFFFu, TColor32(qRgb(1, 254, 7)) & 0xFFFFFFu);
    EXPECT_EQ(wallpaper.GetPixel(3, 3) & 0xFFFFFFu, 0u); // frames 1 and 2 never reached it

    // Freed while a handler of its own painter runs: the painter ends without touching it.
    auto* g = new TGIFImage;
    g->LoadFromBytes(Q(ThreeFrames(1, 1, 1, Loop(0), {}, {3, 3, 3})));
    int paints = 0;
    g->OnPaint = [&](TObject*) {
        if (++paints == 2) {
            delete g;
            g = nullptr;
        }
    };
    QImage canvas(4, 4, QImage::Format_ARGB32);
    g->Draw(canvas, Rect(0, 0, 4, 4));
    ASSERT_TRUE(QTest::qWaitFor([&] { return g == nullptr; }, 10000));
    EXPECT_TRUE(NoPainterThread());
}

// Another painter's handler frees the image while Draw waits for the painter it replaces to stop:
// Draw starts nothing on the image that is gone.
TEST(GifPainterThreaded, FreedWhileDrawStopsItsPainter)
{
    auto* g = new TGIFImage;
    g->LoadFromBytes(Q(ThreeFrames(1, 1, 1, Loop(0), {}, {5000, 5000, 5000})));
    TGIFPainter* other = nullptr;
    g->OnStartPaint = [&](TObject* s) {
        if (g && s == other)
            delete std::exchange(g, nullptr);
    };
    bool secondRendered = false;
    g->OnProgress = [&](TObject* s, TGIFProgressStage stage, int, bool, const QString&) {
        secondRendered = secondRendered || (g && s == g->Images()[1] && stage == TGIFProgressStage::Ending);
    };
    const TRect r = Rect(0, 0, 4, 4);
    QImage first(4, 4, QImage::Format_ARGB32), second = first, third = first;
    g->Draw(first, r);
    // Frame 1 rendered, its painter asks nothing more until frame 1 is due, a minute on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return secondRendered; }, 10000));
    other = g->StartPainter(nullptr, gdThreaded | gdAnimate, &third, r);
    ASSERT_NE(other, nullptr);
    other->Start();
    ASSERT_TRUE(CallWaits()); // its OnStartPaint, run while Draw waits
    g->DrawOptions |= gdDirectDraw;
    g->Draw(second, r);
    EXPECT_EQ(g, nullptr);
    EXPECT_TRUE(NoPainterThread());
}

namespace {

// A call of a thread of its own, queued before Draw waits for its painter, that runs the
// painters' calls itself until Done: Draw looks at the painter only when this returns, as on a
// loaded machine where the painter's next calls arrive before the GUI thread looks.
class LateLook {
public:
    explicit LateLook(std::function<bool()> Done)
        : fThread([Done = std::move(Done)] { Synchronize([&] { WaitDelivering(Done); }); })
    {
        EXPECT_TRUE(CallWaits());
    }
    ~LateLook() { fThread.join(); }

private:
    std::thread fThread;
};

} // namespace

// Draw returns with the painter's first frame over what the canvas showed, however far the painter
// could have run meanwhile; the painter then plays on and later Draws show its frames.
TEST(GifPainterThreaded, DrawShowsTheFirstFrameWhereThePainterCouldRunAhead)
{
    const QRgb back = qRgb(200, 100, 50), c1 = qRgb(1, 254, 7), c2 = qRgb(2, 253, 14);
    struct Case {
        const char* name;
        int disposal0;
        TGIFDrawOptions options;
        int size;                        // of the canvas, drawn whole
        std::vector<QPoint> frame0, rest; // frame 0's colour; the canvas's own
        QPoint later;                    // frame 1's colour once it has played
    };
    const Case cases[] = {
        {"Plain", 1, 0, 4, {{0, 0}, {1, 1}}, {{2, 1}, {3, 3}}, {2, 1}},
        {"Transparent", 1, gdTransparent, 4, {{0, 0}, {1, 1}}, {{2, 1}, {3, 3}}, {2, 1}},
        {"Buffered", 2, gdTransparent, 4, {{0, 0}, {1, 1}}, {{2, 1}, {3, 3}}, {2, 1}},
        {"Stretched", 1, 0, 8, {{0, 0}, {3, 3}}, {{4, 2}, {7, 7}}, {4, 2}},
        {"Tiled", 1, gdTile | gdTransparent, 8, {{0, 0}, {4, 4}, {5, 1}}, {{2, 1}, {6, 5}, {7, 7}}, {6, 5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TGIFImage g;
        g.LoadFromBytes(Q(ThreeFrames(k.disposal0, 1, 1)));
        g.DrawOptions = TGIFDrawOptions(gdThreaded | gdAnimate | gdLoop | k.options);
        std::atomic<int> after{0};
        g.OnAfterPaint = [&](TObject*) { ++after; };
        QImage canvas(k.size, k.size, QImage::Format_ARGB32);
        canvas.fill(back);
        {
            // Until the painter has painted frame 1, or waits for Draw to take frame 0.
            LateLook late([&] { return after >= 2 || (g.Painter() && g.Painter()->HoldingFirstFrame()); });
            g.Draw(canvas, Rect(0, 0, k.size, k.size));
        }
        for (const QPoint& p : k.frame0)
            EXPECT_EQ(canvas.pixel(p), c1) << p.x() << "," << p.y();
        for (const QPoint& p : k.rest)
            EXPECT_EQ(canvas.pixel(p), back) << p.x() << "," << p.y();
        // The preview's part: each change draws again and shows how far the painter is.
        ASSERT_TRUE(QTest::qWaitFor([&] { return after >= 2; }, 10000));
        g.Draw(canvas, Rect(0, 0, k.size, k.size));
        EXPECT_EQ(canvas.pixel(k.later), c2);
        g.StopPainters();
        EXPECT_TRUE(NoPainterThread());
    }
}

// Played without a thread over a transparent canvas, every frame as ImageMagick's -coalesce
// composes it: disposals 1, 2, 3, 0, 2, frames of several sizes, three with a transparent colour.
// (Frame 0 covers the screen: the canvas that -coalesce starts from is its own.)
TEST(GifPainter, FramesEqualImageMagickCoalesce)
{
    struct F {
        int disposal, left, top, w, h, transparent;
    };
    const F frames[] = {{1, 0, 0, 12, 10, -1}, {2, 3, 2, 6, 6, 0}, {3, 5, 4, 7, 6, 1}, {0, 1, 5, 5, 5, -1}, {2, 6, 0, 6, 10, 2}};
    Bytes file = Header(12, 10, 4);
    for (int i = 0; i < 5; ++i) {
        const F& f = frames[i];
        std::vector<std::uint8_t> px;
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x)
                px.push_back(std::uint8_t((x * 3 + y * 5 + i) % 4));
        file = Cat({file, GraphicControl(f.disposal, 1, f.transparent), Descriptor(f.left, f.top, f.w, f.h),
                    PlainCodes(2, px)});
    }
    file.push_back(';');
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("anim.gif"));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(Q(file));
    }
    ASSERT_EQ(testsupport::execute(QStringLiteral("convert"),
                                {path, QStringLiteral("-coalesce"), dir.filePath(QStringLiteral("frame-%d.png"))}),
              0);

    FakeClock clock;
    UseClock use(clock);
    TGIFImage g;
    g.LoadFromBytes(Q(file));
    QImage canvas(12, 10, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    std::vector<QImage> shown;
    g.OnAfterPaint = [&](TObject*) { shown.push_back(canvas.copy()); };
    PlayUnthreaded(g, canvas, gdAnimate | gdTransparent);
    ASSERT_EQ(shown.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const QImage expected =
            QImage(dir.filePath(QStringLiteral("frame-%1.png").arg(i))).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(expected.size(), QSize(12, 10));
        int differing = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x) {
                const QRgb a = shown[std::size_t(i)].pixel(x, y), b = expected.pixel(x, y);
                const bool same = qAlpha(b) == 0 ? qAlpha(a) == 0 : (a | 0xFF000000u) == (b | 0xFF000000u) && qAlpha(a) == 255;
                differing += same ? 0 : 1;
            }
        EXPECT_EQ(differing, 0);
    }
}

// ---- handlers that free the image ----

namespace {

// Which handler frees the image, and at which of its calls.
enum class FreeIn { StartPaint, Paint, AfterPaint, Loop, EndPaint, Change, Progress, Warning };

struct FreeCase {
    const char* name;
    FreeIn where;
    int at;
};

// Three frames, the second restoring to the background (so the painter keeps buffers), played
// twice; the logical screen's background index 9 lies beyond the four colours of the map.
Bytes FreedFile()
{
    Bytes file = ThreeFrames(1, 2, 1, Loop(2), {}, {3, 3, 3});
    file[11] = 9;
    return file;
}

// Any handler still called after the image is gone reads freed memory; AddressSanitizer tells.
void PlayUntilFreed(const FreeCase& c, bool threaded)
{
    auto* g = new TGIFImage;
    g->LoadFromBytes(Q(FreedFile()));
    g->DrawOptions = TGIFDrawOptions(gdAnimate | gdLoop | (threaded ? gdThreaded : 0));
    int calls = 0, late = 0;
    const auto at = [&](FreeIn where) {
        if (!g) {
            ++late;
            return;
        }
        if (where == c.where && ++calls == c.at)
            delete std::exchange(g, nullptr);
    };
    g->OnStartPaint = [&](TObject*) { at(FreeIn::StartPaint); };
    g->OnPaint = [&](TObject*) { at(FreeIn::Paint); };
    g->OnAfterPaint = [&](TObject*) { at(FreeIn::AfterPaint); };
    g->OnLoop = [&](TObject*) { at(FreeIn::Loop); };
    g->OnEndPaint = [&](TObject*) { at(FreeIn::EndPaint); };
    g->OnChange = [&](TObject*) { at(FreeIn::Change); };
    g->OnProgress = [&](TObject*, TGIFProgressStage, int, bool, const QString& m) {
        if (m == QLatin1String("Rendering..."))
            at(FreeIn::Progress);
    };
    g->OnWarning = [&](TObject*, int, const std::string&) { at(FreeIn::Warning); };
    QImage canvas(4, 4, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    g->Draw(canvas, Rect(0, 0, 4, 4));
    ASSERT_TRUE(QTest::qWaitFor([&] { return g == nullptr; }, 10000));
    EXPECT_TRUE(NoPainterThread());
    QCoreApplication::processEvents(); // whatever the painter still had queued
    EXPECT_EQ(late, 0);
}

class HandlerFreesTheImage : public ::testing::TestWithParam<FreeCase> {};

} // namespace

TEST_P(HandlerFreesTheImage, WithoutAThread)
{
    FakeClock clock;
    UseClock use(clock);
    PlayUntilFreed(GetParam(), false);
}

TEST_P(HandlerFreesTheImage, Threaded)
{
    PlayUntilFreed(GetParam(), true);
}

// Frame 1 renders while the painter waits for it (frame 0 too without a thread; a threaded
// painter renders frame 0 as it draws it): the reports of the first rendering, and the first
// of the second. The warning: the painter looks up the background index beyond the map.
INSTANTIATE_TEST_SUITE_P(GifPainter, HandlerFreesTheImage,
                         ::testing::Values(FreeCase{"OnStartPaint", FreeIn::StartPaint, 1},
                                           FreeCase{"OnPaint", FreeIn::Paint, 2},
                                           FreeCase{"OnAfterPaint", FreeIn::AfterPaint, 2},
                                           FreeCase{"OnLoop", FreeIn::Loop, 1},
                                           FreeCase{"OnEndPaint", FreeIn::EndPaint, 1},
                                           FreeCase{"OnChangeFirstFrame", FreeIn::Change, 1},
                                           FreeCase{"OnChange", FreeIn::Change, 2},
                                           FreeCase{"OnProgressStarting", FreeIn::Progress, 1},
                                           FreeCase{"OnProgressRunning", FreeIn::Progress, 2},
                                           FreeCase{"OnProgressEnding", FreeIn::Progress, 3},
                                           FreeCase{"OnProgressSecondFrame", FreeIn::Progress, 4},
                                           FreeCase{"OnWarning", FreeIn::Warning, 1}),
                         [](const ::testing::TestParamInfo<FreeCase>& i) { return std::string(i.param.name); });
