// GIF files through the picture registry into a bitmap, then through the picture class: what
// loads is saved and read back, and must come back with the same frames and indices.
#include "FuzzSupport.h"
#include "gif/GIFImage.h"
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
