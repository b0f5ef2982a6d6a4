#pragma once
// Frames rendered for drawing: the 8-bit image, the mask of transparent pixels and a
// premultiplied image, cached per frame; frames drawn scaled or tiled, with or without the mask.
#include "gif/core/GIFCore.h"
#include "graphics/Pictures.h"
#include <QImage>
#include <QList>
#include <memory>
#include <mutex>

// The program's face of the codec's error: same name, an invalid graphic, and the file.
class GIFException : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
    const char* className() const override { return "GIFException"; }
};

// A palette handle: an immutable colour table shared by whoever uses it.
using TGIFPalette = std::shared_ptr<const QList<QRgb>>;
TGIFPalette MakePalette(const TGIFColorMap& Map);
// The 216-colour cube, R slowest, B fastest, each of 0, 51, ... 255.
TGIFPalette CreateWebPalette();
// The colours of a file that has neither a global nor a local colour table (which the GIF
// standard allows, leaving the colours to the reader): black and white first, as the standard
// recommends for this case, then the 216-colour cube; the 38 entries after it are black.
TGIFPalette DefaultColorTable();

// An in-memory 8-bit image: 256 colour entries, the palette's first and opaque black after.
// Raises EOutOfMemory "Failed to allocate memory for GIF DIB" when there is no memory.
QImage NewIndexedImage(int Width, int Height, const TGIFPalette& Palette);
QImage NewRGBImage(int Width, int Height);

// What a frame holds above the core. The render is lazy and may run on a painter's thread:
// Lock guards it.
class TGIFFrameRender : public TGIFFrameCache {
public:
    void FreeBitmap() override;
    std::recursive_mutex Lock;
    QImage Bitmap; // Indexed8, null until rendered
    QImage Mask;   // Mono, bit set = transparent; null when no pixel is transparent
    QImage Argb;   // ARGB32_Premultiplied, alpha 0 where the mask is set
    bool NeedMask = true;
    TGIFPalette Palette;         // the frame's own palette handle
    TGIFPalette RenderedPalette; // the palette Bitmap was rendered with
};

class TGIFImage;

// The frame's render cache, made on first use.
std::shared_ptr<TGIFFrameRender> FrameRender(TGIFSubImage& Frame);
// The rendered 8-bit image; null for an empty frame or an aborted rendering, and when a
// handler of the image (progress, change) freed the image meanwhile: then nothing of the
// frame or the image may be touched any more.
const QImage* GetFrameBitmap(TGIFSubImage& Frame);
bool FrameHasMask(TGIFSubImage& Frame);
// The frame's own table; without one the image's palette, and without any table at all (the
// image asking its first frame) DefaultColorTable.
TGIFPalette GetFramePalette(TGIFSubImage& Frame);
void SetFramePalette(TGIFSubImage& Frame, const TGIFPalette& Palette);
// The frame's place in Rect when the logical screen is stretched to Rect.
TRect ScaleFrameRect(const TGIFSubImage& Frame, const TRect& Rect);
// Draws the frame: scaled into Rect (as part of the whole screen), or tiled from its offset.
// A rendering on the way may run the image's handlers; when one frees the image, nothing is drawn.
void DrawFrame(TGIFSubImage& Frame, QImage& Canvas, const TRect& Rect, bool DoTile, bool DoTransparent);
void StretchDrawFrame(TGIFSubImage& Frame, QImage& Canvas, const TRect& Rect, bool DoTile, bool DoTransparent);
