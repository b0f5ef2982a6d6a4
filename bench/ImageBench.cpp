// Composing a 3840 x 2160 wallpaper through the image control: a bitmap and five blended
// layers painted into a screen bitmap, in time per megapixel beside a plain memcpy of the frame
// and beside the pass that makes an on-screen buffer opaque.
#include "graphics/G32_Image.h"
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kW = 3840;
constexpr int kH = 2160;
constexpr double kMegapixels = double(kW) * kH / 1e6;

// A picture with its own alpha, blended over what lies below.
class BlendedLayer : public TPositionedLayer {
public:
    explicit BlendedLayer(TLayerCollection* c) : TPositionedLayer(c) {}
    TBitmap32 picture;

protected:
    void Paint(TBitmap32* buffer) override
    {
        picture.DrawTo(*buffer, MakeRectFromFloat(GetAdjustedLocation(), 0));
    }
};

void Fill(TBitmap32& b, int w, int h, std::uint32_t seed, std::uint8_t alpha)
{
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        TColor32* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x)
            row[x] = (TColor32(alpha) << 24) | ((std::uint32_t(x) * 7 + std::uint32_t(y) * 13 + seed) & 0xFFFFFF);
    }
}

// Per megapixel of the frame, so the two benchmarks read side by side.
void ReportPerMegapixel(benchmark::State& state)
{
    state.counters["time_per_MP"] = benchmark::Counter(
        double(state.iterations()) * kMegapixels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PaintToComposition(benchmark::State& state)
{
    const int bitmapW = int(state.range(0)), bitmapH = bitmapW * 9 / 16;
    TImage32 image;
    image.SetWidth(kW);
    image.SetHeight(kH);
    Fill(*image.Bitmap(), bitmapW, bitmapH, 1, 255);
    for (int i = 0; i < 5; ++i) {
        auto* layer = image.Layers()->Add<BlendedLayer>();
        Fill(layer->picture, 1024, 768, std::uint32_t(i) * 977, 160);
        layer->picture.SetDrawMode(dmBlend);
        layer->picture.SetMasterAlpha(200);
        layer->SetLocation(FloatRect(float(i * 500), float(i * 250), float(i * 500 + 1024), float(i * 250 + 768)));
    }
    TBitmap32 dest;
    dest.SetSize(kW, kH);
    for (auto _ : state) {
        image.PaintTo(&dest, Rect(0, 0, kW, kH));
        benchmark::DoNotOptimize(dest.Bits());
        benchmark::ClobberMemory();
    }
    ReportPerMegapixel(state);
}
// A bitmap at screen size (one block copy) and a smaller picture stretched to fit.
BENCHMARK(BM_PaintToComposition)->Arg(kW)->Arg(1920)->Unit(benchmark::kMillisecond);

void BM_MemcpyFrame(benchmark::State& state)
{
    std::vector<TColor32> src(std::size_t(kW) * kH, 0xFF102030), dst(std::size_t(kW) * kH);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size() * sizeof(TColor32));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    ReportPerMegapixel(state);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);

// What an on-screen repaint adds to each rebuild of its buffer: every pixel made opaque, so that
// a compositing window system shows nothing behind the control.
void BM_OpaqueFrame(benchmark::State& state)
{
    TBitmap32 frame;
    Fill(frame, kW, kH, 3, 160);
    for (auto _ : state) {
        frame.ResetAlpha();
        benchmark::DoNotOptimize(frame.Bits());
        benchmark::ClobberMemory();
    }
    ReportPerMegapixel(state);
}
BENCHMARK(BM_OpaqueFrame)->Unit(benchmark::kMillisecond);

} // namespace
