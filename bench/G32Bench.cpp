// The bitmap engine's pixel loops, measured beside a reference compositor (pixman) and the
// library's own JPEG decoder program where they are installed. Counters: pixels per second,
// and "ratio" = our time / the reference's time for the same work.
#include "BenchPhotos.h"
#include "graphics/G32.h"
#include "graphics/G32_Transforms.h"
#include "graphics/Pictures.h"
#include <benchmark/benchmark.h>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <random>
#ifdef QUORV_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

// Gives every pixel random RGB and an alpha drawn uniformly from alphaLo to alphaHi. Equal bounds
// give one fixed alpha: 255, 255 makes an opaque destination. A fixed seed repeats the same
// picture on every run.
void Noise(TBitmap32& b, std::uint8_t alphaLo, std::uint8_t alphaHi, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> a(alphaLo, alphaHi);
    const std::int64_t n = b.PixelCount();
    for (std::int64_t i = 0; i < n; ++i)
        b.Bits()[i] = (rng() & 0xFFFFFF) | TColor32(a(rng)) << 24;
}

// Makes one untimed warm-up call, then returns the mean wall time over runs calls. The default of
// 5 runs makes six calls in all.
template <class Fn>
double SecondsPerRun(Fn fn, int runs = 5)
{
    fn();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / runs;
}

// ClobberMemory makes each call's writes count inside the timed loop. The ratio is added only when
// a reference time was measured (above 0). Our side is then timed again with SecondsPerRun, so
// both sides of the ratio are measured the same way. A ratio below 1 means our code was faster.
template <class Fn>
void RunMeasured(benchmark::State& state, std::int64_t pixels, Fn fn, double referenceSeconds)
{
    for (auto _ : state) {
        fn();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * pixels);
    if (referenceSeconds > 0)
        state.counters["ratio"] = SecondsPerRun(fn) / referenceSeconds;
}

#ifdef QUORV_HAVE_PIXMAN
// Builds a pixman image over the bitmap's own pixel memory, with a stride of Width * 4 bytes.
// Alpha picks a8r8g8b8; otherwise the alpha byte is ignored (x8r8g8b8). The image must be
// unreferenced before the bitmap goes away.
pixman_image_t* Wrap(TBitmap32& b, bool alpha)
{
    return pixman_image_create_bits(alpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, b.Width(), b.Height(),
                                    reinterpret_cast<uint32_t*>(b.Bits()), b.Width() * 4);
}
#endif

void BM_Fill(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    TBitmap32 b;
    b.SetSize(w, h);
    double ref = 0;
#ifdef QUORV_HAVE_PIXMAN
    ref = SecondsPerRun([&] {
        // pixman_fill takes its stride in 32-bit words, so it is w here, not w * 4.
        pixman_fill(reinterpret_cast<uint32_t*>(b.Bits()), w, 32, 0, 0, w, h, 0xFF336699);
    });
#endif
    RunMeasured(state, b.PixelCount(), [&] { b.Clear(0xFF336699); }, ref);
}

void BM_BlendTranslucent(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    TBitmap32 src, dst, keep;
    src.SetSize(w, h);
    dst.SetSize(w, h);
    // Source alphas of 1 to 254 mean no pixel is fully transparent or fully opaque, so every pixel
    // goes through a real blend.
    Noise(src, 1, 254, 1);
    Noise(dst, 255, 255, 2);
    src.SetDrawMode(dmBlend);
    double ref = 0;
#ifdef QUORV_HAVE_PIXMAN
    // The same work in premultiplied form, which is what the reference composites.
    TBitmap32 pre;
    pre.Assign(src);
    // Premultiplies each colour channel by alpha / 255. For example, a channel of 200 with alpha
    // 128 gives 200 * 128 / 255 = 100.
    for (std::int64_t i = 0; i < pre.PixelCount(); ++i) {
        const TColor32 c = pre.Bits()[i], a = c >> 24;
        pre.Bits()[i] = (a << 24) | ((((c >> 16) & 0xFF) * a / 255) << 16) | ((((c >> 8) & 0xFF) * a / 255) << 8) |
                        ((c & 0xFF) * a / 255);
    }
    pixman_image_t* ps = Wrap(pre, true);
    pixman_image_t* pd = Wrap(dst, true);
    ref = SecondsPerRun([&] { pixman_image_composite32(PIXMAN_OP_OVER, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, w, h); });
    pixman_image_unref(ps);
    pixman_image_unref(pd);
#endif
    RunMeasured(state, dst.PixelCount(), [&] { dst.Draw(0, 0, src); }, ref);
}

void BM_BlendTranslucentMaster(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    TBitmap32 src, dst;
    src.SetSize(w, h);
    dst.SetSize(w, h);
    Noise(src, 0, 255, 3);
    Noise(dst, 255, 255, 4);
    src.SetDrawMode(dmBlend);
    // The master alpha of 160 scales every source pixel's alpha. There is no reference here, so
    // the ratio counter is left out.
    src.SetMasterAlpha(160);
    RunMeasured(state, dst.PixelCount(), [&] { dst.Draw(0, 0, src); }, 0);
}

// 6000 x 4000 onto 3840 x 2160, the wallpaper case.
void BM_Stretch4K(benchmark::State& state)
{
    // Builds the 6000 x 4000 opaque source once and shares it across every filter argument for the
    // rest of the process.
    static TBitmap32* src = [] {
        auto* b = new TBitmap32;
        b->SetSize(6000, 4000);
        Noise(*b, 255, 255, 5);
        return b;
    }();
    const auto filter = static_cast<TStretchFilter>(state.range(0));
    TBitmap32 dst;
    dst.SetSize(3840, 2160);
    // The filter is set on the shared source at each run, because the source is reused under each
    // registered filter.
    src->SetStretchFilter(filter);
    double ref = 0;
#ifdef QUORV_HAVE_PIXMAN
    // The reference uses pixman's bilinear filter and is measured only for the two linear filters.
    // The nearest and spline runs report no ratio.
    if (filter == sfLinear || filter == sfLinear2) {
        pixman_image_t* ps = Wrap(*src, false);
        pixman_image_t* pd = Wrap(dst, false);
        pixman_transform_t t;
        // A pixman transform maps destination coordinates to source coordinates, so the scale is
        // source over destination: 6000 / 3840 = 1.5625 across and 4000 / 2160 ≈ 1.85 down.
        pixman_transform_init_scale(&t, pixman_double_to_fixed(6000.0 / 3840), pixman_double_to_fixed(4000.0 / 2160));
        pixman_image_set_transform(ps, &t);
        pixman_image_set_filter(ps, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        // Only two reference runs are made, because each one composites a full 4K frame.
        ref = SecondsPerRun([&] { pixman_image_composite32(PIXMAN_OP_SRC, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, 3840, 2160); },
                            2);
        pixman_image_unref(ps);
        pixman_image_unref(pd);
    }
#endif
    RunMeasured(state, dst.PixelCount(), [&] { src->DrawTo(dst, Rect(0, 0, 3840, 2160)); }, ref);
}

// A 24-megapixel JPEG decoded into a bitmap, beside the library's own decoder writing a PPM.
void BM_DecodeJpeg24MP(benchmark::State& state)
{
    const QString file = BenchPhoto24MP("quorv-bench-24mp.jpg", 6);
    double ref = 0;
    // djpeg is looked up on the search path. When it is not found, ref stays 0 and no ratio is
    // reported.
    const QString djpeg = QStandardPaths::findExecutable("djpeg");
    const QString ppm = QDir::temp().filePath("quorv-bench-24mp.ppm");
    if (!djpeg.isEmpty())
        ref = SecondsPerRun([&] { QProcess::execute(djpeg, {"-outfile", ppm, file}); }, 3);
    TBitmap32 b;
    RunMeasured(state, 6000LL * 4000, [&] { b.LoadFromFile(file); }, ref);
    QFile::remove(ppm);
}

} // namespace

// Each Args pair is read back as state.range(0) for the width and state.range(1) for the height.
BENCHMARK(BM_Fill)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendTranslucent)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendTranslucentMaster)->Args({3840, 2160})->Unit(benchmark::kMillisecond);
// Each filter enum value is passed as an integer argument and cast back to TStretchFilter inside
// the benchmark.
BENCHMARK(BM_Stretch4K)->Arg(sfNearest)->Arg(sfLinear)->Arg(sfLinear2)->Arg(sfSpline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJpeg24MP)->Unit(benchmark::kMillisecond)->Iterations(3);
