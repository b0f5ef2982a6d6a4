// JPEG files through the picture registry into a bitmap: the decoder wrapper, the EXIF
// orientation and the size budget; then drawn shrunk while they decode, in bands side by side.
#include "FuzzSupport.h"
#include "graphics/G32.h"
#include "graphics/G32_Transforms.h"
#include "graphics/Pictures.h"
#include "platform/Exceptions.h"
#include <cstdlib>

namespace {

// Drawn while it decodes, a picture gives what it gives decoded whole and then drawn, and fails
// exactly when that fails: every band's reader skips what lies above its band.
void DrawWhileDecoding(const QString& path)
{
    TBitmap32 whole;
    bool loaded = true;
    try {
        whole.LoadFromFile(path);
    } catch (const Exception&) {
        loaded = false;
    }
    std::unique_ptr<TRowSource> rows;
    try {
        rows = OpenPictureRows(path);
    } catch (const Exception&) {
        if (loaded)
            std::abort();
        return;
    }
    if (!rows || (loaded && (whole.Width() != rows->Width() || whole.Height() != rows->Height())))
        return; // turned pictures are read whole
    const int w = rows->Width(), h = rows->Height();
    // Shrunk with a few rows cut at the top and bottom, tall enough for several bands.
    const TRect place = Rect(0, -3, w / 2 + 1, std::max(h / 2, 70) + 3);
    TBitmap32 streamed;
    streamed.SetSize(place.Right, place.Bottom - 6);
    try {
        StretchRows(streamed, place, *rows, sfLinear2, dmOpaque);
    } catch (const Exception&) {
        if (loaded)
            std::abort();
        return;
    }
    if (!loaded)
        std::abort();
    TBitmap32 expected;
    expected.SetSize(streamed.Width(), streamed.Height());
    StretchTransfer(expected, place, whole, Rect(0, 0, w, h), sfLinear2, dmOpaque, nullptr);
    if (!expected.Equals(streamed))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::LoadPictureTwice(QStringLiteral("input.jpg"), data, size);
    DrawWhileDecoding(fuzz::WriteScratch(QStringLiteral("input.jpg"), data, size));
    return 0;
}
