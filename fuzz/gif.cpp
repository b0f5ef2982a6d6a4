// GIF files through the picture registry into a bitmap, then through the picture class: what
// loads is played once, saved and read back, and must come back with the same frames and indices.
#include "FuzzSupport.h"
#include "gif/GIFImage.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::StartApplication(argc, argv);
    registerGifFormat();
    return 0;
}

namespace {

std::vector<const TGIFSubImage*> Pictured(const TGIFImage& Image)
{
    std::vector<const TGIFSubImage*> frames;
    for (int i = 0; i < Image.Images().Count(); ++i)
        if (!Image.Images()[i]->Empty())
            frames.push_back(Image.Images()[i]);
    return frames;
}

// Frames without pixels are written as their extensions alone and so need not come back;
// every frame with pixels must. Says what differs, for the finding's log.
bool SameFrames(const TGIFImage& A, const TGIFImage& B)
{
    const auto a = Pictured(A), b = Pictured(B);
    if (a.size() != b.size() || A.ScreenWidth() != B.ScreenWidth() || A.ScreenHeight() != B.ScreenHeight()) {
        std::fprintf(stderr, "reloaded: %zu frames on %dx%d, was %zu on %dx%d\n", b.size(), B.ScreenWidth(),
                     B.ScreenHeight(), a.size(), A.ScreenWidth(), A.ScreenHeight());
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i]->BoundsRect() != b[i]->BoundsRect() || a[i]->DataSize() != b[i]->DataSize() ||
            std::memcmp(a[i]->Data(), b[i]->Data(), a[i]->DataSize()) != 0) {
            std::fprintf(stderr, "reloaded frame %zu differs\n", i);
            return false;
        }
    return true;
}

// Time passes only by the painter's own sleeps: a 60-second animation plays at once.
class TFakeClock : public TGIFClock {
public:
    std::int64_t Now() override { return fNow; }
    void Sleep(std::int64_t Ms) override { fNow += Ms; }

private:
    std::int64_t fNow = 0;
};

// Every frame once, with its disposals, without a thread: scaled, then tiled over twice the screen.
void PlayOnce(TGIFImage& Image)
{
    TFakeClock clock;
    TGIFPainter::UnthreadedClock() = &clock;
    const int w = std::max(Image.ScreenWidth(), 1), h = std::max(Image.ScreenHeight(), 1);
    for (const bool tile : {false, true}) {
        QImage canvas(tile ? 2 * w : w, tile ? 2 * h : h, QImage::Format_ARGB32);
        canvas.fill(Qt::gray);
        TGIFPainter* painter = nullptr;
        Image.StartPainter(&painter, TGIFDrawOptions(gdAnimate | gdTransparent | (tile ? int(gdTile) : 0)), &canvas,
                           Rect(0, 0, canvas.width(), canvas.height()));
        if (painter || Image.PainterCount() != 0)
            std::abort(); // an unthreaded painter ends inside StartPainter
    }
    TGIFPainter::UnthreadedClock() = &TGIFClock::System();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::LoadPictureTwice(QStringLiteral("input.gif"), data, size);

    TGIFImage loaded;
    try {
        loaded.LoadFromBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const Exception&) {
        return 0;
    }
    if (loaded.Empty())
        return 0; // no frame, no version to write: saving refuses it by design
    PlayOnce(loaded);
    QByteArray saved;
    try {
        saved = loaded.SaveToBytes();
    } catch (const GIFException& e) {
        // The only thing a loaded file may hold that cannot be written: an index beyond its map.
        if (e.message() == QLatin1String("Color not in color table"))
            return 0;
        std::fprintf(stderr, "saving what loaded failed: %s\n", qPrintable(e.message()));
        std::abort();
    }
    TGIFImage reloaded;
    reloaded.LoadFromBytes(saved); // what we wrote must read back: a failure here ends the run
    if (!SameFrames(loaded, reloaded))
        std::abort();
    return 0;
}
