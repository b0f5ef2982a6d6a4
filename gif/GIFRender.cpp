/*
 * Renders GIF frames into per-frame cached Qt images and draws them onto a canvas, either scaled
 * as part of the logical screen or tiled. StretchDrawFrame asks GetFrameBitmap for the 8-bit
 * image. That call renders lazily through RenderBitmap, or through RenderDitheredBitmap when the
 * image dithers. Each render fills the frame's TGIFFrameRender under its recursive lock, taking
 * its colours from GetFramePalette. Progress and change handlers run during rendering and may free
 * the image and its frames, so callers hold the render by shared_ptr and check a TImageWatch
 * before touching anything again. SetFramePalette frees a bitmap rendered with another palette, so
 * the next draw renders it again.
 */
#include "GIFRender.h"
#include "GIFImage.h"
#include "gif/core/GIFColorReduction.h"
#include <QPainter>
#include <cstring>

namespace {

constexpr const char* Rendering = "Rendering...";
constexpr const char* CantAllocate = "Failed to allocate memory for GIF DIB";

// Windows' MulDiv: the product in 64 bits, rounded half away from zero.
int MulDiv(std::int64_t A, std::int64_t B, std::int64_t C)
{
    if (C == 0)
        return 0;
    std::int64_t p = A * B;
    const bool negative = (p < 0) != (C < 0);
    p = p < 0 ? -p : p;
    const std::int64_t c = C < 0 ? -C : C;
    const std::int64_t q = (p + c / 2) / c;
    return int(negative ? -q : q);
}

TGIFImage* PictureOf(const TGIFSubImage& Frame)
{
    return dynamic_cast<TGIFImage*>(Frame.Image());
}

// Whether the image a frame belongs to still exists after one of its handlers ran.
class TImageWatch {
public:
    // Shares the image's alive flag. A frame without an image leaves fAlive null, and Gone then
    // stays false.
    explicit TImageWatch(const TGIFSubImage& Frame)
    {
        if (const TCustomGIFImage* image = Frame.Image())
            fAlive = image->Alive();
    }
    bool Gone() const { return fAlive && !*fAlive; }

private:
    std::shared_ptr<bool> fAlive;
};

// Raises TGIFImageGone when the handler freed the image (and the frame with it).
void ReportRendering(TGIFSubImage& Frame, TGIFProgressStage Stage, int Percent, bool Redraw)
{
    // A frame that belongs to no image reports nothing.
    if (TCustomGIFImage* image = Frame.Image())
        image->Progress(&Frame, Stage, Percent, Redraw, Rendering);
}

// The logical screen's size; a screen of width or height 0 takes the frame's right or bottom edge.
int ScreenStepX(const TGIFSubImage& Frame)
{
    const int w = Frame.Image() ? Frame.Image()->ScreenWidth() : 0;
    // Example: with a screen width of 0, a frame at left 10 that is 20 wide gives 30.
    return w > 0 ? w : Frame.Left() + Frame.Width();
}

int ScreenStepY(const TGIFSubImage& Frame)
{
    const int h = Frame.Image() ? Frame.Image()->ScreenHeight() : 0;
    return h > 0 ? h : Frame.Top() + Frame.Height();
}

// Fills Bitmap with the raw indices and Argb with their table colours. It builds Mask only when
// one was asked for and the frame has a transparent index.
void RenderBitmap(TGIFSubImage& Frame, TGIFFrameRender& R)
{
    const int w = Frame.Width(), h = Frame.Height();
    const TGIFPalette palette = GetFramePalette(Frame);
    QImage bitmap = NewIndexedImage(w, h, palette);
    const QList<QRgb> table = bitmap.colorTable();
    const int transparent = Frame.TransparentIndex();
    const bool buildMask = R.NeedMask && transparent >= 0;
    // Cleared whether or not a mask is built, so FrameHasMask does not render a frame again just
    // because no mask came of it.
    R.NeedMask = false;
    QImage mask;
    if (buildMask) {
        mask = QImage(w, h, QImage::Format_Mono);
        if (mask.isNull())
            throw EOutOfMemory(QString::fromLatin1(CantAllocate));
        mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        mask.fill(0);
    }
    QImage argb(w, h, QImage::Format_ARGB32_Premultiplied);
    if (argb.isNull())
        throw EOutOfMemory(QString::fromLatin1(CantAllocate));
    bool anyMasked = false;
    const std::uint8_t* src = Frame.Data();
    for (int y = 0; y < h; ++y, src += w) {
        // Progress comes every 32 rows. Example: h = 48 at y = 32 reports MulDiv(32, 100, 48) =
        // 67.
        if (y % 32 == 0)
            ReportRendering(Frame, TGIFProgressStage::Running, MulDiv(y, 100, h), false);
        // Indexed8 scanlines are padded to four bytes, so the packed frame data is copied row by
        // row, w bytes at a time.
        std::memcpy(bitmap.scanLine(y), src, std::size_t(w));
        auto* out = reinterpret_cast<QRgb*>(argb.scanLine(y));
        if (!buildMask) {
            for (int x = 0; x < w; ++x)
                out[x] = table[src[x]];
            continue;
        }
        uchar* m = mask.scanLine(y);
        for (int x = 0; x < w; ++x) {
            if (src[x] == transparent) {
                // Mono bits run from the most significant first. Example: x = 10 sets bit 0x20 of
                // byte 1.
                m[x >> 3] |= uchar(0x80 >> (x & 7));
                // Zero is fully transparent in the premultiplied format.
                out[x] = 0;
                anyMasked = true;
            } else {
                out[x] = table[src[x]];
            }
        }
    }
    // A mask with no bit set is dropped, so a null Mask means no pixel is transparent.
    R.Mask = anyMasked ? mask : QImage();
    R.Bitmap = bitmap;
    R.Argb = argb;
    R.RenderedPalette = palette;
}

// For palette displays: the frame's colours dithered to the web palette. Transparent pixels only
// move the ditherer on, so no error spreads from colours that are never shown.
void RenderDitheredBitmap(TGIFSubImage& Frame, TGIFFrameRender& R)
{
    const int w = Frame.Width(), h = Frame.Height();
    const TGIFPalette palette = GetFramePalette(Frame);
    QImage bitmap = NewIndexedImage(w, h, palette);
    const QList<QRgb> table = bitmap.colorTable();
    const int transparent = Frame.TransparentIndex();
    const bool buildMask = R.NeedMask && transparent >= 0;
    R.NeedMask = false;
    const TGIFColorMap& map = Frame.ActiveColorMap();
    // Without an active colour map, the colours of the indices come from DefaultColorTable.
    // Indices past either table read as black.
    const TGIFPalette fallback = map.Count() == 0 ? DefaultColorTable() : nullptr;
    auto rgb = [&](int i) -> TGIFRGB {
        if (fallback) {
            const QRgb c = i < fallback->size() ? (*fallback)[i] : 0;
            return {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))};
        }
        if (i >= map.Count())
            return {};
        const std::uint8_t* e = map.Data() + i * 3;
        return {e[0], e[1], e[2]};
    };
    int fill = 0;
    if (buildMask) {
        const TGIFRGB t = rgb(transparent);
        // Example: a transparent colour of (255, 0, 0) gives 180 + 0 + 0 + 1 = 181. Masked rows
        // are pre-filled with this index, so their transparent pixels keep a defined value in the
        // 8-bit image.
        fill = (MulDiv(36, t.R, 51) + MulDiv(6, t.G, 51) + t.B / 51 + 1) % 256;
    }
    QImage mask;
    if (buildMask) {
        mask = QImage(w, h, QImage::Format_Mono);
        if (mask.isNull())
            throw EOutOfMemory(QString::fromLatin1(CantAllocate));
        mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        mask.fill(0);
    }
    QImage argb(w, h, QImage::Format_ARGB32_Premultiplied);
    if (argb.isNull())
        throw EOutOfMemory(QString::fromLatin1(CantAllocate));
    TNetscapeColorLookup lookup;
    std::unique_ptr<TDitherEngine> ditherer = CreateDitherer(1, w, lookup);
    bool anyMasked = false;
    TGIFRGB out;
    for (int y = 0; y < h; ++y) {
        if (y % 32 == 0)
            ReportRendering(Frame, TGIFProgressStage::Running, MulDiv(y, 100, h), false);
        const std::uint8_t* src = Frame.Data() + std::size_t(y) * std::size_t(w);
        uchar* dst = bitmap.scanLine(y);
        if (buildMask)
            std::memset(dst, fill, std::size_t(w));
        uchar* m = buildMask ? mask.scanLine(y) : nullptr;
        // The ditherer chooses which column comes next. The row ends when its column leaves
        // 0..w-1, and NextLine then moves it on.
        while (ditherer->Column() >= 0 && ditherer->Column() < w) {
            const int x = ditherer->Column();
            if (buildMask && src[x] == transparent) {
                m[x >> 3] |= uchar(0x80 >> (x & 7));
                anyMasked = true;
                ditherer->NextColumn();
                continue;
            }
            const TGIFRGB c = rgb(src[x]);
            // Only the returned index is kept; out is overwritten on each call and read nowhere.
            dst[x] = uchar(ditherer->Dither(c.R, c.G, c.B, out));
        }
        ditherer->NextLine();
        auto* px = reinterpret_cast<QRgb*>(argb.scanLine(y));
        for (int x = 0; x < w; ++x)
            px[x] = m && (m[x >> 3] & (0x80 >> (x & 7))) ? 0 : table[dst[x]];
    }
    R.Mask = anyMasked ? mask : QImage();
    R.Bitmap = bitmap;
    R.Argb = argb;
    R.RenderedPalette = palette;
}

} // namespace

TGIFPalette MakePalette(const TGIFColorMap& Map)
{
    // An empty map gives a null palette, which NewIndexedImage turns into 256 black entries.
    if (Map.Count() == 0)
        return nullptr;
    auto list = std::make_shared<QList<QRgb>>();
    list->reserve(Map.Count());
    const std::uint8_t* d = Map.Data();
    // Map data is packed as R, G, B byte triples.
    for (int i = 0; i < Map.Count(); ++i)
        list->append(qRgb(d[i * 3], d[i * 3 + 1], d[i * 3 + 2]));
    return list;
}

TGIFPalette CreateWebPalette()
{
    auto list = std::make_shared<QList<QRgb>>();
    list->reserve(216);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                list->append(qRgb(r * 51, g * 51, b * 51));
    return list;
}

TGIFPalette DefaultColorTable()
{
    // Built once, on the first call, and shared from then on. It holds 2 + 216 = 218 entries.
    static const TGIFPalette table = [] {
        auto list = std::make_shared<QList<QRgb>>(QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)});
        list->append(*CreateWebPalette());
        return TGIFPalette(list);
    }();
    return table;
}

QImage NewIndexedImage(int Width, int Height, const TGIFPalette& Palette)
{
    if (Width <= 0 || Height <= 0)
        throw GIFException(QString::fromLatin1(gifmsg::BadDimensions));
    QImage img(Width, Height, QImage::Format_Indexed8);
    if (img.isNull())
        throw EOutOfMemory(QString::fromLatin1(CantAllocate));
    // Indices beyond the palette show black, as in a 256-entry colour table padded with zeros.
    QList<QRgb> table;
    table.reserve(256);
    if (Palette)
        for (int i = 0; i < Palette->size() && i < 256; ++i)
            table.append((*Palette)[i] | 0xFF000000u);
    while (table.size() < 256)
        table.append(qRgb(0, 0, 0));
    img.setColorTable(table);
    return img;
}

QImage NewRGBImage(int Width, int Height)
{
    if (Width <= 0 || Height <= 0)
        throw GIFException(QString::fromLatin1(gifmsg::BadDimensions));
    QImage img(Width, Height, QImage::Format_BGR888);
    if (img.isNull())
        throw EOutOfMemory(QString::fromLatin1(CantAllocate));
    // A fresh image starts fully black.
    img.fill(Qt::black);
    return img;
}

void TGIFFrameRender::FreeBitmap()
{
    std::lock_guard<std::recursive_mutex> g(Lock);
    Bitmap = QImage();
    Mask = QImage();
    Argb = QImage();
    RenderedPalette = nullptr;
    // With NeedMask set again, the next FrameHasMask renders a transparent frame once more, this
    // time with its mask.
    NeedMask = true;
}

std::shared_ptr<TGIFFrameRender> FrameRender(TGIFSubImage& Frame)
{
    if (!Frame.Cache())
        Frame.SetCache(std::make_shared<TGIFFrameRender>());
    // Every cache on a frame is taken to be a TGIFFrameRender.
    return std::static_pointer_cast<TGIFFrameRender>(Frame.Cache());
}

const QImage* GetFrameBitmap(TGIFSubImage& Frame)
{
    // Held here: a handler that frees the image frees the frame, but not the lock held on this.
    const std::shared_ptr<TGIFFrameRender> keep = FrameRender(Frame);
    TGIFFrameRender& R = *keep;
    std::lock_guard<std::recursive_mutex> g(R.Lock);
    // A cached bitmap returns without calling any handler.
    if (!R.Bitmap.isNull())
        return &R.Bitmap;
    if (Frame.Empty())
        return nullptr;
    TGIFImage* image = PictureOf(Frame);
    const TImageWatch watch(Frame);
    // Stays true on abort and on errors, so the Ending report gives 0 percent.
    bool failed = true;
    std::exception_ptr failure;
    try {
        ReportRendering(Frame, TGIFProgressStage::Starting, 0, false);
        if (image && image->DoDither())
            RenderDitheredBitmap(Frame, R);
        else
            RenderBitmap(Frame, R);
        failed = false;
    } catch (const TGIFImageGone&) {
        // The image and the frame are gone. Only the render kept alive by keep is still valid, and
        // it is not touched.
        return nullptr;
    } catch (const EAbort&) {
        // An aborted rendering leaves no bitmap and yields null without raising.
        R.FreeBitmap();
    } catch (...) {
        R.FreeBitmap();
        failure = std::current_exception();
    }
    // Read before the Ending report, since that handler may free the image.
    const bool modified = image && image->PaletteModified;
    const QImage* result = R.Bitmap.isNull() ? nullptr : &R.Bitmap;
    try {
        // Ending is reported even after a failure, before the failure is raised again.
        ReportRendering(Frame, TGIFProgressStage::Ending, failed ? 0 : 100, modified);
    } catch (const TGIFImageGone&) {
        return nullptr;
    }
    if (failure)
        std::rethrow_exception(failure);
    // A palette flagged as modified makes the image announce a change. The watch catches a Changed
    // handler that freed the image.
    if (modified) {
        image->Changed(&Frame);
        if (watch.Gone())
            return nullptr;
    }
    return result;
}

bool FrameHasMask(TGIFSubImage& Frame)
{
    const std::shared_ptr<TGIFFrameRender> keep = FrameRender(Frame);
    TGIFFrameRender& R = *keep;
    std::lock_guard<std::recursive_mutex> g(R.Lock);
    // Only a transparent frame whose mask is still wanted is rendered again; other frames keep
    // whatever Mask they have.
    if (R.NeedMask && Frame.Transparent()) {
        R.FreeBitmap();
        GetFrameBitmap(Frame);
    }
    return !R.Mask.isNull();
}

TGIFPalette GetFramePalette(TGIFSubImage& Frame)
{
    TGIFFrameRender& R = *FrameRender(Frame);
    std::lock_guard<std::recursive_mutex> g(R.Lock);
    // Once rendered, the palette the bitmap was made with wins, so the palette reported always
    // matches the pixels.
    if (!R.Bitmap.isNull() && R.RenderedPalette)
        return R.RenderedPalette;
    if (R.Palette)
        return R.Palette;
    TGIFImage* image = PictureOf(Frame);
    if (image && image->DoDither()) {
        // A dithering image renders every frame with the web cube, cached as the frame's own
        // palette.
        R.Palette = CreateWebPalette();
        return R.Palette;
    }
    if (Frame.ColorMap().Count() == 0) {
        // The image's palette is its global table's, or else its first frame's: a first frame
        // without a table of its own, asked by the image, is a file without any table.
        if (image && !image->PaletteBusy())
            return image->GetPalette();
        // A frame that belongs to no image falls back to its active map.
        if (!image && Frame.ActiveColorMap().Count() > 0)
            return MakePalette(Frame.ActiveColorMap());
        return DefaultColorTable();
    }
    // The frame's own table is converted once and cached.
    R.Palette = MakePalette(Frame.ColorMap());
    return R.Palette;
}

void SetFramePalette(TGIFSubImage& Frame, const TGIFPalette& Palette)
{
    TGIFFrameRender& R = *FrameRender(Frame);
    std::unique_lock<std::recursive_mutex> g(R.Lock);
    // Setting the same handle again changes nothing and calls no handler.
    if (Palette == R.Palette)
        return;
    R.Palette = Palette;
    // Only a bitmap rendered with another palette is freed and announced. Otherwise the handle is
    // stored silently.
    if (!R.Bitmap.isNull() && R.RenderedPalette != Palette) {
        R.FreeBitmap();
        // The lock is released before the image's handlers run, so a painter thread waiting on it
        // is not held through them.
        g.unlock();
        if (TGIFImage* image = PictureOf(Frame)) {
            image->PaletteModified = true;
            image->Changed(&Frame);
        }
    }
}

TRect ScaleFrameRect(const TGIFSubImage& Frame, const TRect& Rect)
{
    const int w = ScreenStepX(Frame), h = ScreenStepY(Frame);
    if (w <= 0 || h <= 0)
        return Rect;
    const int rw = Rect.Width(), rh = Rect.Height();
    // Example: a 100x50 screen, Rect (0, 0, 200, 100) and a 20x10 frame at (10, 5) give (20, 10,
    // 60, 30).
    return TRect{Rect.Left + MulDiv(Frame.Left(), rw, w), Rect.Top + MulDiv(Frame.Top(), rh, h),
                 Rect.Left + MulDiv(Frame.Left() + Frame.Width(), rw, w),
                 Rect.Top + MulDiv(Frame.Top() + Frame.Height(), rh, h)};
}

void DrawFrame(TGIFSubImage& Frame, QImage& Canvas, const TRect& Rect, bool DoTile, bool DoTransparent)
{
    StretchDrawFrame(Frame, Canvas, DoTile ? Rect : ScaleFrameRect(Frame, Rect), DoTile, DoTransparent);
}

void StretchDrawFrame(TGIFSubImage& Frame, QImage& Canvas, const TRect& Rect, bool DoTile, bool DoTransparent)
{
    // Keeps the render alive even if a handler frees the frame while the lock is held.
    const std::shared_ptr<TGIFFrameRender> keep = FrameRender(Frame);
    TGIFFrameRender& R = *keep;
    std::lock_guard<std::recursive_mutex> g(R.Lock);
    // The canvas may be the image's own bitmap: once the image is gone it is too.
    const TImageWatch watch(Frame);
    // A null result covers an empty frame, an aborted rendering and a freed image.
    if (!GetFrameBitmap(Frame) || Canvas.isNull())
        return;
    // FrameHasMask may render again, which runs handlers once more, so the watch and the bitmap
    // are checked after it.
    const bool masked = DoTransparent && Frame.Transparent() && FrameHasMask(Frame);
    if (watch.Gone() || R.Bitmap.isNull())
        return;
    // Without a mask the premultiplied image is opaque throughout; with one, an opaque
    // drawing shows the transparent pixels in their own colour.
    const QImage& src = masked || R.Mask.isNull() ? R.Argb : R.Bitmap;
    // Nearest-neighbour sampling over what is there, as the masked transfer does at any scale.
    QPainter p(&Canvas);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (DoTile) {
        const int stepX = ScreenStepX(Frame), stepY = ScreenStepY(Frame);
        // Tiles start at the frame's offset and step by the screen size. Example: screen width
        // 100, Rect from 0 to 250 and a frame at left 10 give x = 10, 110 and 210.
        for (int x = Rect.Left + Frame.Left(); x < Rect.Right; x += stepX) {
            for (int y = Rect.Top + Frame.Top(); y < Rect.Bottom; y += stepY) {
                p.drawImage(QPoint(x, y), src);
                // A step of zero or less would never advance, so only one tile is drawn along that
                // axis.
                if (stepY <= 0)
                    break;
            }
            if (stepX <= 0)
                break;
        }
        return;
    }
    // An empty or inverted rectangle draws nothing.
    if (Rect.Width() <= 0 || Rect.Height() <= 0)
        return;
    // The painter stretches the whole frame image into the target rectangle.
    p.drawImage(QRect(Rect.Left, Rect.Top, Rect.Width(), Rect.Height()), src);
}
