// GIF decoding beside giflib's DGifSlurp on the same bytes in memory, and loading a GIF into a
// 32-bit bitmap through the picture registry beside Qt's own GIF reader (a peer only).
#include "gif/GIFImage.h"
#include "graphics/G32.h"
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <benchmark/benchmark.h>
#include <cstring>
#include <map>
#include <random>
#ifdef QUORV_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace {

// Holds one sample's encoded GIF bytes and its total decoded pixel count in millions, which feeds
// the Mpx/s counter.
struct Sample {
    std::vector<std::uint8_t> bytes;
    double megapixels = 0;
};

// A 256-colour map of smooth hues, so a photo-like picture stays in few long runs.
void AddRampMap(TGIFColorMap& map)
{
    // Entry i gets red i, green 3i mod 256 and blue 255 - i. For example, i = 100 gives (100, 44,
    // 155).
    for (int i = 0; i < 256; ++i)
        map.Add(GIFRGB(std::uint8_t(i), std::uint8_t((i * 3) & 255), std::uint8_t(255 - i)));
}

// Adds one frame at the origin. px is called for every pixel, row by row, to give its colour
// index. The image's list takes ownership of the frame.
void AddFrame(TCustomGIFImage& g, int w, int h, bool interlaced, const std::function<std::uint8_t(int, int)>& px)
{
    auto f = std::make_unique<TGIFSubImage>(&g);
    f->SetBounds(0, 0, w, h);
    f->SetInterlaced(interlaced);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = f->ScanLine(y);
        for (int x = 0; x < w; ++x)
            row[x] = px(x, y);
    }
    g.Images().Add(std::move(f));
}

// Builds the named sample and encodes it with our own writer. Any name other than the photo and
// noise names falls through to the animation branch: 300 frames of 640 x 480.
Sample Make(const std::string& name)
{
    TCustomGIFImage g;
    AddRampMap(g.Header().ColorMap());
    // A fixed seed makes the generated bytes the same in every process.
    std::mt19937 rng(11);
    Sample s;
    if (name == "photo" || name == "photo-interlaced") {
        g.SetScreenSize(4000, 3000);
        // Smooth shading with a little grain, as a photograph reduced to 256 colours looks.
        AddFrame(g, 4000, 3000, name == "photo-interlaced", [&](int x, int y) {
            // For example, x = 160 and y = 120 give 10 + 10 + (19200 >> 14 = 1) plus 0 to 2 of
            // grain, so the index is 21 to 23.
            const int v = (x / 16 + y / 12 + ((x * y) >> 14)) + int(rng() % 3);
            return std::uint8_t(v & 255);
        });
        s.megapixels = 12;
    } else if (name == "noise") {
        g.SetScreenSize(2000, 1500);
        AddFrame(g, 2000, 1500, false, [&](int, int) { return std::uint8_t(rng()); });
        s.megapixels = 3;
    } else {
        g.SetScreenSize(640, 480);
        for (int i = 0; i < 300; ++i)
            AddFrame(g, 640, 480, false, [&](int x, int y) { return std::uint8_t(((x + i * 3) / 8 + y / 8) & 255); });
        // 640 * 480 * 300 / 1e6 = 92.16 megapixels across all frames.
        s.megapixels = 640.0 * 480 * 300 / 1e6;
    }
    TGIFWriteStream out;
    g.SaveCoreToStream(out);
    s.bytes = std::move(out.Bytes());
    return s;
}

// Builds each sample at most once per process. The references returned stay valid, because
// std::map does not move its elements on insert.
const Sample& Get(const std::string& name)
{
    static std::map<std::string, Sample> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.emplace(name, Make(name)).first;
    return it->second;
}

// The index order matches the DenseRange(0, 3) arguments: 0 is photo, 1 is photo-interlaced, 2 is
// noise and 3 is animation.
const char* const Names[] = {"photo", "photo-interlaced", "noise", "animation"};

void Report(benchmark::State& state, double megapixels)
{
    // kIsIterationInvariantRate multiplies the megapixels by the number of iterations and divides
    // by the elapsed time, which gives megapixels per second.
    state.counters["Mpx/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GifDecode_Ours(benchmark::State& state)
{
    const Sample& s = Get(Names[state.range(0)]);
    state.SetLabel(Names[state.range(0)]);
    for (auto _ : state) {
        TCustomGIFImage g;
        // A fresh image is decoded on each iteration. Reading the first frame's data keeps the
        // decode from being optimised away.
        g.LoadFromBytes(s.bytes.data(), s.bytes.size());
        benchmark::DoNotOptimize(g.Images()[0]->Data());
    }
    Report(state, s.megapixels);
}
BENCHMARK(BM_GifDecode_Ours)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

#ifdef QUORV_HAVE_GIFLIB
struct MemoryInput {
    const std::uint8_t* data;
    std::size_t size, pos;
};

// This is giflib's read callback. It copies up to n bytes from the current position and returns
// fewer near the end of the buffer, and 0 once the buffer is used up.
int ReadMemory(GifFileType* gif, GifByteType* buf, int n)
{
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    const std::size_t k = std::min<std::size_t>(std::size_t(n), in->size - in->pos);
    std::memcpy(buf, in->data + in->pos, k);
    in->pos += k;
    return int(k);
}

void BM_GifDecode_Giflib(benchmark::State& state)
{
    const Sample& s = Get(Names[state.range(0)]);
    state.SetLabel(Names[state.range(0)]);
    for (auto _ : state) {
        MemoryInput in{s.bytes.data(), s.bytes.size(), 0};
        int err = 0;
        GifFileType* gif = DGifOpen(&in, ReadMemory, &err);
        // On an open or decode failure, the benchmark is marked with an error and the loop stops.
        if (!gif || DGifSlurp(gif) != GIF_OK) {
            state.SkipWithError("giflib failed");
            break;
        }
        benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
        DGifCloseFile(gif, &err);
    }
    Report(state, s.megapixels);
}
BENCHMARK(BM_GifDecode_Giflib)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Encoding the index buffers of the same files: our LZW and run-length encoders beside
// EGifSpew writing to memory, with the output sizes as counters.
int WriteMemory(GifFileType* gif, const GifByteType* buf, int n)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), buf, buf + n);
    return n;
}

void BM_GifEncode_Giflib(benchmark::State& state)
{
    const Sample& s = Get(Names[state.range(0)]);
    state.SetLabel(Names[state.range(0)]);
    // Decoded once by giflib: its own structures are what EGifSpew writes.
    MemoryInput in{s.bytes.data(), s.bytes.size(), 0};
    int err = 0;
    GifFileType* src = DGifOpen(&in, ReadMemory, &err);
    DGifSlurp(src);
    std::size_t size = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> out;
        // The output vector is giflib's user data, and WriteMemory appends every block that giflib
        // writes to it.
        GifFileType* dst = EGifOpen(&out, WriteMemory, &err);
        dst->SWidth = src->SWidth;
        dst->SHeight = src->SHeight;
        dst->SColorResolution = src->SColorResolution;
        dst->SBackGroundColor = src->SBackGroundColor;
        // GifMakeMapObject allocates a new map and copies the source colours into it, so the
        // destination owns its own map.
        dst->SColorMap = GifMakeMapObject(src->SColorMap->ColorCount, src->SColorMap->Colors);
        for (int i = 0; i < src->ImageCount; ++i)
            GifMakeSavedImage(dst, &src->SavedImages[i]);
        // EGifSpew frees what it was given and closes the file.
        EGifSpew(dst);
        // Only the size from the last iteration is kept. It is reported as the bytes counter.
        size = out.size();
    }
    DGifCloseFile(src, &err);
    state.counters["bytes"] = double(size);
    Report(state, s.megapixels);
}
BENCHMARK(BM_GifEncode_Giflib)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#endif

// Loads the sample once, sets Compression (the callers pass 0 for LZW and 1 for run-length), then
// re-encodes the whole image on each iteration.
void EncodeOurs(benchmark::State& state, int compression)
{
    const Sample& s = Get(Names[state.range(0)]);
    state.SetLabel(Names[state.range(0)]);
    TCustomGIFImage g;
    g.LoadFromBytes(s.bytes.data(), s.bytes.size());
    g.Compression = std::uint8_t(compression);
    std::size_t size = 0;
    for (auto _ : state) {
        TGIFWriteStream out;
        g.SaveCoreToStream(out);
        size = out.Bytes().size();
    }
    state.counters["bytes"] = double(size);
    Report(state, s.megapixels);
}

void BM_GifEncode_OursLZW(benchmark::State& state)
{
    EncodeOurs(state, 0);
}
BENCHMARK(BM_GifEncode_OursLZW)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_GifEncode_OursRunLength(benchmark::State& state)
{
    EncodeOurs(state, 1);
}
BENCHMARK(BM_GifEncode_OursRunLength)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The wallpaper path: file bytes to a 32-bit bitmap through the registry.
void BM_GifToBitmap32_Ours(benchmark::State& state)
{
    // Registers the GIF reader with the picture registry before any file is loaded through
    // LoadFromFile.
    registerGifFormat();
    const Sample& s = Get("photo");
    // The sample is written to a temporary file because this path loads from a file. The file is
    // removed after the loop.
    const QString path = QDir::temp().filePath(QStringLiteral("quorv-bench-photo.gif"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(s.bytes.data()), qint64(s.bytes.size()));
    }
    for (auto _ : state) {
        TBitmap32 b;
        b.LoadFromFile(path);
        benchmark::DoNotOptimize(b.Bits());
    }
    QFile::remove(path);
    Report(state, s.megapixels);
}
BENCHMARK(BM_GifToBitmap32_Ours)->Unit(benchmark::kMillisecond);

// Qt's reader, file bytes to a 32-bit QImage: the peer the wallpaper path is measured against.
void BM_GifToBitmap32_QtReader(benchmark::State& state)
{
    const Sample& s = Get("photo");
    const QString path = QDir::temp().filePath(QStringLiteral("quorv-bench-photo-qt.gif"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(s.bytes.data()), qint64(s.bytes.size()));
    }
    for (auto _ : state) {
        // The GIF is converted to ARGB32 so that the output matches the 32-bit bitmap produced on
        // our side.
        QImage img(path, "GIF");
        img = img.convertToFormat(QImage::Format_ARGB32);
        benchmark::DoNotOptimize(img.constBits());
    }
    QFile::remove(path);
    Report(state, s.megapixels);
}
BENCHMARK(BM_GifToBitmap32_QtReader)->Unit(benchmark::kMillisecond);

} // namespace
