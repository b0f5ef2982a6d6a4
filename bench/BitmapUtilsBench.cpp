// Placement of a large photograph on a 4K canvas, as every wallpaper change does it.
#include "app/BitmapUtils.h"
#include "app/SettingsTracker.h"
#include "graphics/G32.h"
#include "graphics/G32_Transforms.h"
#include "graphics/Pictures.h"
#include "graphics/WorkerPool.h"
#include "BenchPhotos.h"
#include <benchmark/benchmark.h>
#include <memory>

namespace {

void Photo(TBitmap32& b, int w, int h)
{
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        TColor32* line = b.ScanLine(y);
        for (int x = 0; x < w; ++x)
            line[x] = 0xFF000000 | ((x * 13) & 255) << 16 | ((y * 7) & 255) << 8 | ((x + y) & 255);
    }
}

void FitOnto4K(benchmark::State& state, int w, int h, bool stretch)
{
    TBitmap32 src, dest;
    Photo(src, w, h);
    dest.SetSize(3840, 2160);
    TSettings s;
    s.Stretch = stretch;
    for (auto _ : state) {
        FitBitmap(dest, src, s);
        benchmark::DoNotOptimize(dest.Bits());
    }
    state.SetItemsProcessed(state.iterations() * 3840LL * 2160);
}

// A 24-megapixel picture scaled onto 3840 x 2160.
void BM_FitLargePhotoOnto4K(benchmark::State& state) { FitOnto4K(state, 6000, 4000, true); }
BENCHMARK(BM_FitLargePhotoOnto4K)->Unit(benchmark::kMillisecond);

// A picture at its own size: a copy, no resampling.
void BM_FitOwnSizeOnto4K(benchmark::State& state) { FitOnto4K(state, 1920, 1080, false); }
BENCHMARK(BM_FitOwnSizeOnto4K)->Unit(benchmark::kMillisecond);

void BM_Tile256Onto4K(benchmark::State& state)
{
    TBitmap32 src, dest;
    Photo(src, 256, 256);
    dest.SetSize(3840, 2160);
    for (auto _ : state) {
        TileBitmap(dest, src);
        benchmark::DoNotOptimize(dest.Bits());
    }
}
BENCHMARK(BM_Tile256Onto4K)->Unit(benchmark::kMillisecond);

// The JPEG photo onto 4K, arg: threads (0 all). Whole: decoded into a bitmap, then fitted, as
// the composition did before; otherwise fitted while it decodes, never held whole.
void FitJpegOnto4K(benchmark::State& state, bool whole)
{
    const QString file = BenchPhoto24MP("quorv-bench-fit-24mp.jpg", 7);
    SetPassThreads(int(state.range(0)));
    TBitmap32 dest;
    dest.SetSize(3840, 2160);
    TSettings s;
    for (auto _ : state) {
        if (whole) {
            TBitmap32 src;
            src.LoadFromFile(file);
            FitBitmap(dest, src, s);
        } else {
            std::unique_ptr<TRowSource> rows = OpenPictureRows(file);
            FitRows(dest, *rows, s);
        }
        benchmark::DoNotOptimize(dest.Bits());
    }
    SetPassThreads(0);
}

void BM_FitJpegDecodedWhole(benchmark::State& state) { FitJpegOnto4K(state, true); }
BENCHMARK(BM_FitJpegDecodedWhole)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FitJpegWhileDecoding(benchmark::State& state) { FitJpegOnto4K(state, false); }
BENCHMARK(BM_FitJpegWhileDecoding)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
