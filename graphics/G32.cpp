/*
 * Provides the 32-bit colour and rectangle helpers, a lock and update counter base class, and
 * TBitmap32, a pixel buffer with fills, lines, stippled frames, anti-aliased lines and text.
 * TBitmap32 keeps its pixels at fBits, taken either from a supplied TPixelMemory or from calloc,
 * and fHandle is a QImage wrapping that same memory, so Qt painting and direct pixel writes touch
 * one buffer. Most drawing methods end in Changed, which fires OnChange only while no BeginUpdate
 * is outstanding; size changes also call Resized. Methods ending in S clip against the bitmap and
 * then call the unchecked version; T variants blend instead of overwriting. The gamma table used
 * for anti-aliased weights is filled at static initialisation.
 */
#include "G32.h"
#include "G32_DrawingEx.h"
#include "G32_LowLevel.h"
#include "G32_Transforms.h"
#include "Pictures.h"
#include "WorkerPool.h"
#include "platform/Paths.h"
#include <QBuffer>
#include <QClipboard>
#include <QFontMetrics>
#include <QIODevice>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

// ---- colours ----

int Round(double Value)
{
    // nearbyint follows the current rounding mode, round-half-to-even by default: Round(2.5) is 2
    // and Round(3.5) is 4.
    return static_cast<int>(std::nearbyint(Value));
}

TColor32 Color32(int R, int G, int B, std::uint8_t A)
{
    // Packs as 0xAARRGGBB; R, G and B are cut to their low byte, so Color32(256, 0, 0, 255) gives
    // 0xFF000000 rather than spilling into alpha.
    return (static_cast<TColor32>(A) << 24) | (static_cast<TColor32>(R & 0xFF) << 16) |
           (static_cast<TColor32>(G & 0xFF) << 8) | static_cast<TColor32>(B & 0xFF);
}

TColor32 Color32(TColor WinColor)
{
    return Color32FromWinColor(WinColor);
}

TColor32 Color32FromWinColor(TColor WinColor)
{
    // The colour goes through ColorToRGB, then SwapRB reorders the bytes and sets alpha to 255.
    return SwapRB(ColorToRGB(WinColor));
}

TColor WinColor(TColor32 Color32)
{
    // Reverses the byte order of red and blue and drops alpha: 0xFF112233 becomes 0x00332211.
    return ((Color32 >> 16) & 0xFF) | (Color32 & 0xFF00) | ((Color32 & 0xFF) << 16);
}

QColor Color32ToQColor(TColor32 Color)
{
    return QColor(RComponent(Color), GComponent(Color), BComponent(Color), AlphaComponent(Color));
}

TColor32 QColorToColor32(const QColor& Color)
{
    const QRgb c = Color.rgba();
    return Color32(qRed(c), qGreen(c), qBlue(c), static_cast<std::uint8_t>(qAlpha(c)));
}

TColor32 SwapRB(TColor32 Value)
{
    // The low byte is ORed with 0xFF00 before the shift by 16, so the old blue lands in the red
    // byte and alpha becomes 255 whatever it was: 0x00332211 gives 0xFF112233.
    return (Value & 0xFF00) | ((Value >> 16) & 0xFF) | (((Value & 0xFF) | 0xFF00) << 16);
}

TColor32 SetAlpha(TColor32 Color, int NewAlpha)
{
    // Clamping keeps out-of-range values from reaching the colour bits: SetAlpha(c, 300) sets
    // alpha 255.
    NewAlpha = std::clamp(NewAlpha, 0, 255);
    return (Color & 0x00FFFFFF) | (static_cast<TColor32>(NewAlpha) << 24);
}

TColor32 HSLtoRGB(float H, float S, float L)
{
    // With no saturation hue is irrelevant and every channel is the lightness: L = 0.5 gives
    // 127.5, rounded to 128.
    if (S == 0) {
        const int v = Round(255 * L);
        return Color32(v, v, v, 255);
    }
    // M2 and M1 are the highest and lowest channel values the colour reaches; H, S and L are
    // expected in 0..1.
    const float M2 = L <= 0.5f ? L * (1 + S) : L + S - L * S;
    const float M1 = 2 * L - M2;
    auto hueToColor = [M1, M2](float V) {
        // Wraps the shifted hue into [0, 1), so for H = 0 the blue call with H - 1/3 is evaluated
        // at 2/3.
        V = V - std::floor(V);
        float r;
        // Rising ramp below 1/6, plateau at M2 up to 1/2, falling ramp to 2/3, then M1. For H = 0,
        // S = 1, L = 0.5: M2 = 1, M1 = 0; red at 1/3 hits the plateau (255), green at 0 and blue
        // at 2/3 get M1, giving 0xFFFF0000.
        if (6 * V < 1)
            r = M1 + (M2 - M1) * V * 6;
        else if (2 * V < 1)
            r = M2;
        else if (3 * V < 2)
            r = M1 + (M2 - M1) * (2.0f / 3 - V) * 6;
        else
            r = M1;
        return Round(255 * r);
    };
    return Color32(hueToColor(H + 1.0f / 3), hueToColor(H), hueToColor(H - 1.0f / 3), 255);
}

void RGBtoHSL(TColor32 Color, float& H, float& S, float& L)
{
    const float R = RComponent(Color) / 255.0f;
    const float G = GComponent(Color) / 255.0f;
    const float B = BComponent(Color) / 255.0f;
    const float K1 = std::max(std::max(B, G), R);
    const float K2 = std::min(std::min(B, G), R);
    L = (K1 + K2) / 2;
    // Equal maximum and minimum means a grey; returning here also avoids dividing by D = 0.
    if (K1 == K2) {
        H = 0;
        S = 0;
        return;
    }
    const float D = K1 - K2;
    S = L < 0.5f ? D / (K1 + K2) : D / (2 - K1 - K2);
    // The sector is chosen by which channel is the maximum, red first on ties; pure green (0, 1,
    // 0) gives H = 2, then 2 / 6 = 1/3.
    if (R == K1)
        H = (G - B) / D;
    else if (G == K1)
        H = 2 + (B - R) / D;
    else
        H = 4 + (R - G) / D;
    H = H / 6;
    // Only the red sector can go negative: (1, 0, 1) gives H = -1, then -1/6, wrapped to 5/6.
    if (H < 0)
        H = H + 1;
}

// ---- geometry ----

TPoint Point(int X, int Y)
{
    return TPoint{X, Y};
}

TFloatPoint FloatPoint(float X, float Y)
{
    return TFloatPoint{X, Y};
}

TFloatRect FloatRect(float Left, float Top, float Right, float Bottom)
{
    return TFloatRect{Left, Top, Right, Bottom};
}

TFloatRect FloatRect(const TRect& R)
{
    return TFloatRect{float(R.Left), float(R.Top), float(R.Right), float(R.Bottom)};
}

TFixed Fixed(float S)
{
    // Converts to 16.16 fixed point: Fixed(1.5) is 98304.
    return Round(static_cast<double>(S) * 65536);
}

TRect MakeRectFromFloat(const TFloatRect& FR, int Rounding)
{
    TRect r;
    // Mode 1 grows the rectangle outward to cover FR, mode 2 shrinks it inward to the whole pixels
    // inside, any other value rounds each edge: (0.4, 0.4, 2.6, 2.6) gives (0, 0, 3, 3), (1, 1, 2,
    // 2) and (0, 0, 3, 3).
    switch (Rounding) {
    case 1:
        r = TRect{int(std::floor(FR.Left)), int(std::floor(FR.Top)), int(std::ceil(FR.Right)),
                  int(std::ceil(FR.Bottom))};
        break;
    case 2:
        r = TRect{int(std::ceil(FR.Left)), int(std::ceil(FR.Top)), int(std::floor(FR.Right)),
                  int(std::floor(FR.Bottom))};
        // Shrinking a span narrower than a pixel can invert it: (0.2, 0, 0.8, 1) gives Left 1,
        // Right 0, which is collapsed to an empty span at 1.
        if (r.Left > r.Right)
            r.Right = r.Left;
        if (r.Top > r.Bottom)
            r.Bottom = r.Top;
        break;
    default:
        r = TRect{Round(FR.Left), Round(FR.Top), Round(FR.Right), Round(FR.Bottom)};
        break;
    }
    return r;
}

bool IntersectRect(TRect& Dst, const TRect& R1, const TRect& R2)
{
    TRect r{std::max(R1.Left, R2.Left), std::max(R1.Top, R2.Top), std::min(R1.Right, R2.Right),
            std::min(R1.Bottom, R2.Bottom)};
    // Rectangles that only touch still return true with a zero-width result: (0, 0, 5, 5) and (5,
    // 0, 10, 5) give (5, 0, 5, 5); disjoint ones leave an all-zero Dst.
    if (r.Right >= r.Left && r.Bottom >= r.Top) {
        Dst = r;
        return true;
    }
    Dst = TRect{};
    return false;
}

void OffsetRect(TRect& R, int Dx, int Dy)
{
    R.Left += Dx;
    R.Right += Dx;
    R.Top += Dy;
    R.Bottom += Dy;
}

bool IsRectEmpty(const TRect& R)
{
    // Right and Bottom are exclusive, so a zero width or height counts as empty.
    return R.Right <= R.Left || R.Bottom <= R.Top;
}

bool IsRectEmpty(const TFloatRect& R)
{
    return R.Right <= R.Left || R.Bottom <= R.Top;
}

bool PtInRect(const TRect& R, const TPoint& P)
{
    // Same half-open convention: a point on Right or Bottom lies outside.
    return R.Left <= P.X && P.X < R.Right && R.Top <= P.Y && P.Y < R.Bottom;
}

// ---- TThreadPersistent ----

namespace {
std::mutex& GlobalLock()
{
    // The shared mutex guards only fLockCount; each object's own fLock is taken after it is
    // released.
    static std::mutex m;
    return m;
}
} // namespace

void TThreadPersistent::Lock()
{
    {
        std::lock_guard<std::mutex> g(GlobalLock());
        // The count rises before waiting on fLock, so it includes threads still blocked; Unlock
        // releases fLock first and then lowers the count.
        ++fLockCount;
    }
    fLock.lock();
}

void TThreadPersistent::Unlock()
{
    fLock.unlock();
    std::lock_guard<std::mutex> g(GlobalLock());
    --fLockCount;
}

void TThreadPersistent::BeginUpdate()
{
    ++fUpdateCount;
}

void TThreadPersistent::EndUpdate()
{
    --fUpdateCount;
}

void TThreadPersistent::Changed()
{
    // EndUpdate does not fire by itself, so whoever ends the last update must call Changed, as
    // UpdateScope does.
    if (fUpdateCount == 0 && OnChange)
        OnChange(this);
}

// ---- TCustomMap ----

void TCustomMap::Delete()
{
    SetSize(0, 0);
}

bool TCustomMap::Empty() const
{
    return fWidth == 0 || fHeight == 0;
}

void TCustomMap::Resized()
{
    if (OnResize)
        OnResize(this);
}

bool TCustomMap::SetSize(int NewWidth, int NewHeight)
{
    // The base class only records the dimensions and reports whether they differed; it owns no
    // storage.
    const bool changed = NewWidth != fWidth || NewHeight != fHeight;
    fWidth = NewWidth;
    fHeight = NewHeight;
    return changed;
}

// ---- TBitmap32 ----

namespace {
// No bitmap of the program comes near this; a header asking for more is hostile or broken.
constexpr std::int64_t MaxPixels = std::int64_t(1) << 28;
} // namespace

TBitmap32::TBitmap32()
{
    // Any change to the font clears fFontSelected through FontChanged.
    fFont.OnChange = [this](TObject*) { FontChanged(); };
}

TBitmap32::~TBitmap32()
{
    // No events from a bitmap that is going away.
    fFont.OnChange = nullptr;
    OnChange = nullptr;
    OnResize = nullptr;
    ReleaseStorage();
}

void TBitmap32::ReleaseStorage()
{
    // The QImage wraps fBits, so it is destroyed before the memory under it is freed.
    fHandle.reset();
    // Exactly one owner holds the pixels: fMemory when supplied, else the calloc block, for which
    // free(nullptr) is harmless.
    if (fMemory)
        fMemory.reset();
    else
        std::free(fBits);
    fBits = nullptr;
}

bool TBitmap32::SetSize(int NewWidth, int NewHeight)
{
    // Non-positive sizes become 0, so (-5, 10) compares like (0, 10).
    if (NewWidth < 1)
        NewWidth = 0;
    if (NewHeight < 1)
        NewHeight = 0;
    // An unchanged size keeps the storage and its pixels and returns false; Assign(TGraphic) uses
    // that result to know whether storage is fresh.
    if (NewWidth == fWidth && NewHeight == fHeight)
        return false;
    SetSize(NewWidth, NewHeight, nullptr);
    return true;
}

void TBitmap32::SetSize(int NewWidth, int NewHeight, std::unique_ptr<TPixelMemory> Memory)
{
    NewWidth = std::max(NewWidth, 0);
    NewHeight = std::max(NewHeight, 0);
    // fFontSelected is cleared before the handle it was set against is destroyed.
    FontChanged();
    ReleaseStorage();
    // Taken before fWidth and fHeight are zeroed below.
    const bool resized = NewWidth != fWidth || NewHeight != fHeight;
    // Zeroed first so that a throw below leaves an empty bitmap with no storage rather than
    // dimensions without pixels.
    fWidth = 0;
    fHeight = 0;
    if (NewWidth >= 1 && NewHeight >= 1) {
        // The 64-bit product avoids int overflow; more than 2^28 pixels (1 GiB at 4 bytes each) is
        // refused before allocating, so 20000 x 20000 = 4e8 throws.
        const std::int64_t count = static_cast<std::int64_t>(NewWidth) * NewHeight;
        if (count > MaxPixels)
            throw Exception(QString::fromLatin1(g32msg::CantAllocateDIB));
        // Supplied memory is adopted and its Data() becomes the pixel base; otherwise calloc
        // returns zeroed pixels, which Assign(TGraphic) relies on.
        if (Memory) {
            fBits = static_cast<PColor32>(Memory->Data());
            fMemory = std::move(Memory);
        } else {
            fBits = static_cast<PColor32>(std::calloc(static_cast<std::size_t>(count), sizeof(TColor32)));
        }
        if (!fBits)
            throw Exception(QString::fromLatin1(g32msg::CantAllocateDIB));
        // The QImage shares fBits without copying, with a stride of exactly Width * 4;
        // Format_RGB32 makes Qt treat the alpha byte as unused.
        fHandle = std::make_unique<QImage>(reinterpret_cast<uchar*>(fBits), NewWidth, NewHeight,
                                           static_cast<qsizetype>(NewWidth) * 4, QImage::Format_RGB32);
    }
    fWidth = NewWidth;
    fHeight = NewHeight;
    // Changed fires even at an unchanged size because storage was replaced; Resized only when
    // dimensions differ.
    Changed();
    if (resized)
        Resized();
}

bool TBitmap32::Empty() const
{
    // fBits is tested too, so a width of 0 with a height of 10 is also empty.
    return fBits == nullptr || fWidth == 0 || fHeight == 0;
}

void TBitmap32::Delete()
{
    SetSize(0, 0);
}

TColor32 TBitmap32::GetPixelS(int X, int Y) const
{
    // Reads outside the bitmap return fOuterColor without touching memory.
    if (X >= 0 && X < fWidth && Y >= 0 && Y < fHeight)
        return GetPixel(X, Y);
    return fOuterColor;
}

void TBitmap32::SetPixelS(int X, int Y, TColor32 Value)
{
    if (X >= 0 && X < fWidth && Y >= 0 && Y < fHeight)
        SetPixel(X, Y, Value);
}

void TBitmap32::SetPixelT(int X, int Y, TColor32 Value)
{
    // No bounds check: X and Y must lie inside the bitmap.
    BlendMem(Value, *GetPixelPtr(X, Y));
    EMMS();
}

void TBitmap32::Clear()
{
    Clear(clBlack32);
}

void TBitmap32::Clear(TColor32 FillColor)
{
    if (Empty())
        return;
    // Skipped when empty so no write goes through a null fBits.
    FillLongword64(fBits, PixelCount(), FillColor);
    Changed();
}

void TBitmap32::ResetAlpha()
{
    // Memory-bound: a screen's worth is shared out in blocks, which one core alone cannot keep busy.
    constexpr std::int64_t Block = std::int64_t(1) << 18;
    const std::int64_t n = PixelCount();
    // Each call ORs alpha 255 into one block [from, min(n, from + Block)), leaving RGB untouched.
    const auto opaque = [this, n](std::int64_t from) {
        const std::int64_t to = std::min(n, from + Block);
        for (std::int64_t i = from; i < to; ++i)
            fBits[i] |= 0xFF000000u;
    };
    // The part count rounds up: 1920 x 1080 = 2,073,600 pixels gives 8 parts, the last covering
    // 238,592; bitmaps of at most one block run on the calling thread.
    if (n > Block)
        ParallelFor(int((n + Block - 1) / Block), [&](int part) { opaque(part * Block); });
    else if (n > 0)
        opaque(0);
    Changed();
}

void TBitmap32::FillRect(int X1, int Y1, int X2, int Y2, TColor32 Value)
{
    // No clipping: rows Y1..Y2-1 and columns X1..X2-1 must lie inside the bitmap.
    for (int y = Y1; y < Y2; ++y)
        FillLongword(ScanLine(y) + X1, X2 - X1, Value);
    Changed();
}

void TBitmap32::FillRectS(int X1, int Y1, int X2, int Y2, TColor32 Value)
{
    // Rectangles that are empty or wholly outside are dropped, the rest clamped: (-5, -5, 10, 10)
    // on an 8 x 8 bitmap fills (0, 0, 8, 8).
    if (X1 < X2 && Y1 < Y2 && X1 < fWidth && Y1 < fHeight && X2 >= 1 && Y2 >= 1 && !Empty()) {
        FillRect(std::max(X1, 0), std::max(Y1, 0), std::min(X2, fWidth), std::min(Y2, fHeight), Value);
    }
}

void TBitmap32::FillRectT(int X1, int Y1, int X2, int Y2, TColor32 Value)
{
    const TColor32 a = Value >> 24;
    // A fully opaque colour overwrites instead of blending; otherwise each pixel is combined with
    // weight a, the colour's own alpha.
    if (a == 255) {
        FillRect(X1, Y1, X2, Y2, Value);
        return;
    }
    // The combine function pointer is read once, not per pixel.
    const TCombineMem combine = CombineMem;
    for (int y = Y1; y < Y2; ++y) {
        PColor32 p = ScanLine(y);
        for (int x = X1; x < X2; ++x)
            combine(Value, p[x], a);
    }
    EMMS();
    Changed();
}

void TBitmap32::FillRectTS(int X1, int Y1, int X2, int Y2, TColor32 Value)
{
    if (X1 < X2 && Y1 < Y2 && X1 < fWidth && Y1 < fHeight && X2 >= 1 && Y2 >= 1 && !Empty()) {
        FillRectT(std::max(X1, 0), std::max(Y1, 0), std::min(X2, fWidth), std::min(Y2, fHeight), Value);
    }
}

void TBitmap32::Draw(int DstX, int DstY, const TBitmap32& Src)
{
    Src.DrawTo(*this, DstX, DstY);
}

void TBitmap32::Draw(const TRect& DstRect, const TRect& SrcRect, const TBitmap32& Src)
{
    Src.DrawTo(*this, DstRect, SrcRect);
}

void TBitmap32::DrawTo(TBitmap32& Dst, int DstX, int DstY) const
{
    if (Empty() || Dst.Empty())
        return;
    // The whole source is copied at DstX, DstY with the source's draw mode and OnPixelCombine;
    // only the destination hears Changed.
    BlockTransfer(Dst, DstX, DstY, *this, Rect(0, 0, fWidth, fHeight), fDrawMode, OnPixelCombine);
    Dst.Changed();
}

void TBitmap32::DrawTo(TBitmap32& Dst, const TRect& DstRect) const
{
    DrawTo(Dst, DstRect, Rect(0, 0, fWidth, fHeight));
}

void TBitmap32::DrawTo(TBitmap32& Dst, const TRect& DstRect, const TRect& SrcRect) const
{
    if (Empty() || Dst.Empty())
        return;
    // The stretch filter, draw mode and combine callback all come from the source bitmap.
    StretchTransfer(Dst, DstRect, *this, SrcRect, fStretchFilter, fDrawMode, OnPixelCombine);
    Dst.Changed();
}

void TBitmap32::DrawTo(QPainter& Dst, int DstX, int DstY) const
{
    if (Empty())
        return;
    const QPainter::CompositionMode old = Dst.compositionMode();
    // Source mode makes the image replace what is under it instead of blending; the painter's
    // previous mode is restored afterwards.
    Dst.setCompositionMode(QPainter::CompositionMode_Source);
    Dst.drawImage(DstX, DstY, *fHandle);
    Dst.setCompositionMode(old);
}

void TBitmap32::SetDrawMode(TDrawMode Value)
{
    // Unchanged values return early so no Changed notification is sent; the two setters below do
    // the same.
    if (Value == fDrawMode)
        return;
    fDrawMode = Value;
    Changed();
}

void TBitmap32::SetMasterAlpha(unsigned Value)
{
    if (Value == fMasterAlpha)
        return;
    fMasterAlpha = Value;
    Changed();
}

void TBitmap32::SetStretchFilter(TStretchFilter Value)
{
    if (Value == fStretchFilter)
        return;
    fStretchFilter = Value;
    Changed();
}

namespace {
// Balances BeginUpdate and fires Changed on every way out, as assignment promises.
struct UpdateScope {
    explicit UpdateScope(TBitmap32& b) : bmp(b) { bmp.BeginUpdate(); }
    ~UpdateScope()
    {
        // EndUpdate comes first so Changed sees the lowered count; inside an outer BeginUpdate it
        // still stays silent.
        bmp.EndUpdate();
        bmp.Changed();
    }
    TBitmap32& bmp;
};
} // namespace

void TBitmap32::Assign(const TBitmap32& Source)
{
    UpdateScope scope(*this);
    // Self-assignment copies nothing, but the scope still fires Changed on return.
    if (&Source == this)
        return; // nothing to copy, but callers still hear of it
    SetSize(Source.Width(), Source.Height());
    // An empty source leaves this bitmap empty and its draw mode, master alpha, outer colour and
    // filter unchanged.
    if (Empty())
        return;
    std::memcpy(fBits, Source.fBits, static_cast<std::size_t>(PixelCount()) * sizeof(TColor32));
    fDrawMode = Source.fDrawMode;
    fMasterAlpha = Source.fMasterAlpha;
    fOuterColor = Source.fOuterColor;
    fStretchFilter = Source.fStretchFilter;
}

void TBitmap32::Assign(const TGraphic& Source)
{
    UpdateScope scope(*this);
    const bool fresh = SetSize(Source.Width(), Source.Height()); // new storage is zero already
    if (Empty())
        return;
    // Same-size storage keeps its pixels; a transparent picture must not show them.
    if (!fresh)
        std::fill_n(fBits, PixelCount(), TColor32(0));
    Source.Draw(*this, Rect(0, 0, fWidth, fHeight));
    // A source without alpha has every pixel made opaque afterwards, whatever the draw left in the
    // alpha byte.
    if (!Source.HasAlpha())
        ResetAlpha();
}

void TBitmap32::Assign(const TPicture& Source)
{
    // A picture without a graphic empties the bitmap, still with a change notification.
    if (Source.Graphic()) {
        Assign(*Source.Graphic());
        return;
    }
    UpdateScope scope(*this);
    SetSize(0, 0);
}

void TBitmap32::Assign(const QClipboard& Source)
{
    const QImage image = Source.image();
    // A clipboard without an image throws instead of leaving the bitmap changed.
    if (image.isNull())
        throw EInvalidGraphic(QStringLiteral("Unsupported clipboard format"));
    TBitmap bmp;
    bmp.SetImage(image, 24);
    Assign(bmp);
}

void TBitmap32::AssignTo(QClipboard& Dest) const
{
    TBitmap bmp;
    AssignTo(bmp);
    Dest.setImage(bmp.Image());
}

void TBitmap32::AssignTo(TBitmap& Dest) const
{
    // An empty bitmap hands over a null QImage.
    if (Empty()) {
        Dest.SetImage(QImage(), 32);
        return;
    }
    // Format_ARGB32 carries the alpha bytes over; rows are copied through scanLine, so no stride
    // of the copy is assumed.
    QImage copy(fWidth, fHeight, QImage::Format_ARGB32);
    for (int y = 0; y < fHeight; ++y)
        std::memcpy(copy.scanLine(y), ScanLine(y), static_cast<std::size_t>(fWidth) * 4);
    Dest.SetImage(copy, 32);
}

void TBitmap32::AssignTo(TPicture& Dest) const
{
    AssignTo(Dest.Bitmap());
}

void TBitmap32::TakePixels(TBitmap32& Source)
{
    if (&Source == this)
        return;
    // Both fonts are marked unselected because their handles are moving.
    FontChanged();
    Source.FontChanged();
    ReleaseStorage();
    // Compared before fWidth and fHeight are overwritten; the source ends 0 x 0 with no storage
    // and receives no Changed or Resized.
    const bool resized = fWidth != Source.fWidth || fHeight != Source.fHeight;
    fBits = std::exchange(Source.fBits, nullptr);
    fMemory = std::move(Source.fMemory);
    fHandle = std::move(Source.fHandle);
    fWidth = std::exchange(Source.fWidth, 0);
    fHeight = std::exchange(Source.fHeight, 0);
    Changed();
    if (resized)
        Resized();
}

void TBitmap32::LoadFromFile(const QString& FileName)
{
    TPicture picture;
    picture.LoadFromFile(FileName);
    // A decoder that wrote into a bitmap of its own hands those pixels over: no second copy.
    if (picture.Graphic()->MovePixelsTo(*this))
        return;
    Assign(picture);
}

void TBitmap32::SaveToFile(const QString& FileName, bool Durable) const
{
    // Rows go straight from the pixel memory to the file: no screen-sized copy on the way.
    SaveFileAtomically(
        FileName,
        [this](QIODevice& out) {
            out.write(BmpFileHeader32(fWidth, fHeight));
            // Rows are written last to first, the usual bottom-up BMP order.
            for (int y = fHeight - 1; y >= 0; --y)
                out.write(reinterpret_cast<const char*>(ScanLine(y)), qint64(fWidth) * 4);
        },
        Durable);
}

void TBitmap32::ReadData(QIODevice& Stream)
{
    // QIODevice::read may return fewer bytes than asked, so this loops; a return of 0 or less
    // throws, so a truncated stream fails.
    auto readExactly = [&Stream](char* dst, qint64 n) {
        while (n > 0) {
            const qint64 got = Stream.read(dst, n);
            if (got <= 0)
                throw EReadError(QStringLiteral("Stream read error"));
            dst += got;
            n -= got;
        }
    };
    unsigned char head[8];
    readExactly(reinterpret_cast<char*>(head), 8);
    // Decodes 4 bytes at a given offset as a little-endian signed 32-bit value: bytes FF FF FF FF
    // give -1.
    auto le = [&head](int at) {
        return static_cast<std::int32_t>(std::uint32_t(head[at]) | std::uint32_t(head[at + 1]) << 8 |
                                         std::uint32_t(head[at + 2]) << 16 | std::uint32_t(head[at + 3]) << 24);
    };
    // A zero or negative width or height makes SetSize produce an empty bitmap, and nothing is
    // read past the 8-byte header.
    const int w = le(0), h = le(4);
    // A stream that does not hold the announced pixels is refused before anything is allocated.
    if (w > 0 && h > 0 && !Stream.isSequential() &&
        Stream.bytesAvailable() < static_cast<qint64>(w) * h * 4)
        throw EReadError(QStringLiteral("Stream read error"));
    // SetSize throws for more than 2^28 pixels, so on a sequential stream that is the only limit
    // before allocation.
    SetSize(w, h);
    if (!Empty())
        readExactly(reinterpret_cast<char*>(fBits), PixelCount() * 4);
    // Changed fires even when SetSize already fired it, because the pixels were read in
    // afterwards.
    Changed();
}

void TBitmap32::WriteData(QIODevice& Stream) const
{
    const std::int32_t wh[2] = {fWidth, fHeight};
    unsigned char head[8];
    // Mirrors ReadData: width and height as little-endian 32-bit values, byte k of value i at
    // index i * 4 + k, then the pixels in memory order.
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k)
            head[i * 4 + k] = static_cast<unsigned char>(static_cast<std::uint32_t>(wh[i]) >> (8 * k));
    Stream.write(reinterpret_cast<const char*>(head), 8);
    if (!Empty())
        Stream.write(reinterpret_cast<const char*>(fBits), PixelCount() * 4);
}

bool TBitmap32::Equals(const TBitmap32& Other) const
{
    // Two empty bitmaps are equal whatever their dimensions, so 0 x 5 equals 3 x 0; empty and
    // non-empty are unequal.
    if (Empty() || Other.Empty())
        return Empty() && Other.Empty();
    return fWidth == Other.fWidth && fHeight == Other.fHeight &&
           std::memcmp(fBits, Other.fBits, static_cast<std::size_t>(PixelCount()) * 4) == 0;
}

void TBitmap32::SetFont(const TFont& Value)
{
    fFont.Assign(Value);
    FontChanged();
}

void TBitmap32::UpdateFont()
{
    // The font counts as selected only while a QImage exists to draw on.
    if (!fFontSelected && fHandle)
        fFontSelected = true;
}

void TBitmap32::FontChanged()
{
    fFontSelected = false;
}

// ---- gamma ----

std::uint8_t GammaTable[256];

void SetGamma(float Gamma)
{
    // GammaTable[i] = round((i / 255)^Gamma * 255); with 0.7, entry 128 becomes 157 while 0 and
    // 255 stay fixed.
    for (int i = 0; i < 256; ++i)
        GammaTable[i] = static_cast<std::uint8_t>(Round(std::pow(i / 255.0, static_cast<double>(Gamma)) * 255));
}

namespace {
struct GammaInit {
    // Fills the table during static initialisation with gamma 0.7; SetGamma can replace it later.
    GammaInit() { SetGamma(0.7f); }
} gGammaInit;
} // namespace

// ---- lines and frames ----

void TBitmap32::HorzLine(int X1, int Y, int X2, TColor32 Value)
{
    // X2 is inclusive, unlike FillRect: HorzLine(2, Y, 5) fills 4 pixels; no clipping.
    if (X2 >= X1)
        FillLongword(GetPixelPtr(X1, Y), X2 - X1 + 1, Value);
}

void TBitmap32::HorzLineS(int X1, int Y, int X2, TColor32 Value)
{
    // The row and emptiness are checked here; the span is left to TestClip against fWidth.
    if (Y >= 0 && Y < fHeight && !Empty() && TestClip(X1, X2, fWidth))
        HorzLine(X1, Y, X2, Value);
}

void TBitmap32::HorzLineT(int X1, int Y, int X2, TColor32 Value)
{
    if (X2 < X1)
        return;
    const TBlendMem blend = BlendMem;
    PColor32 p = GetPixelPtr(X1, Y);
    for (int i = X1; i <= X2; ++i, ++p)
        blend(Value, *p);
    EMMS();
}

void TBitmap32::HorzLineTS(int X1, int Y, int X2, TColor32 Value)
{
    if (Y >= 0 && Y < fHeight && !Empty() && TestClip(X1, X2, fWidth))
        HorzLineT(X1, Y, X2, Value);
}

void TBitmap32::VertLine(int X, int Y1, int Y2, TColor32 Value)
{
    // Set pixel by pixel because a column is not contiguous in memory; Y2 is inclusive and nothing
    // is clipped.
    for (int y = Y1; y <= Y2; ++y)
        SetPixel(X, y, Value);
}

void TBitmap32::VertLineS(int X, int Y1, int Y2, TColor32 Value)
{
    if (X >= 0 && X < fWidth && !Empty() && TestClip(Y1, Y2, fHeight))
        VertLine(X, Y1, Y2, Value);
}

void TBitmap32::VertLineT(int X, int Y1, int Y2, TColor32 Value)
{
    if (Y2 < Y1)
        return;
    const TBlendMem blend = BlendMem;
    for (int y = Y1; y <= Y2; ++y)
        blend(Value, *GetPixelPtr(X, y));
    EMMS();
}

void TBitmap32::VertLineTS(int X, int Y1, int Y2, TColor32 Value)
{
    if (X >= 0 && X < fWidth && !Empty() && TestClip(Y1, Y2, fHeight))
        VertLineT(X, Y1, Y2, Value);
}

namespace {
bool FrameAccepted(int X1, int Y1, int X2, int Y2, int W, int H)
{
    // The half-open rectangle must hold at least one pixel and reach into the bitmap at least
    // partly.
    return X2 > X1 && Y2 > Y1 && X1 < W && Y1 < H && X2 >= 1 && Y2 >= 1;
}
} // namespace

void TBitmap32::FrameRectS(int X1, int Y1, int X2, int Y2, TColor32 Value)
{
    if (Empty() || !FrameAccepted(X1, Y1, X2, Y2, fWidth, fHeight))
        return;
    // The frame lies inside the half-open rectangle: (0, 0, 4, 3) draws the top at y 0 and bottom
    // at y 2 over x 0..3, then the sides at y 1 only, so no corner is drawn twice.
    HorzLineS(X1, Y1, X2 - 1, Value);
    if (Y2 - 1 > Y1)
        HorzLineS(X1, Y2 - 1, X2 - 1, Value);
    if (Y2 - 1 > Y1 + 1) {
        VertLineS(X1, Y1 + 1, Y2 - 2, Value);
        // A one-pixel-wide frame would put the right side on the left one.
        if (X2 - 1 > X1)
            VertLineS(X2 - 1, Y1 + 1, Y2 - 2, Value);
    }
    Changed();
}

void TBitmap32::FrameRectTS(int X1, int Y1, int X2, int Y2, TColor32 Value)
{
    if (Empty() || !FrameAccepted(X1, Y1, X2, Y2, fWidth, fHeight))
        return;
    // Same layout as FrameRectS; drawing each corner once matters more here, since blending a
    // pixel twice would change it twice.
    HorzLineTS(X1, Y1, X2 - 1, Value);
    if (Y2 - 1 > Y1)
        HorzLineTS(X1, Y2 - 1, X2 - 1, Value);
    if (Y2 - 1 > Y1 + 1) {
        VertLineTS(X1, Y1 + 1, Y2 - 2, Value);
        if (X2 - 1 > X1)
            VertLineTS(X2 - 1, Y1 + 1, Y2 - 2, Value);
    }
    Changed();
}

void TBitmap32::FrameRectTSP(int X1, int Y1, int X2, int Y2)
{
    if (Empty() || !FrameAccepted(X1, Y1, X2, Y2, fWidth, fHeight))
        return;
    const int R = X2 - 1, B = Y2 - 1;
    if (R == X1 && B == Y1) {
        const TColor32 c = GetStippleColor();
        if (X1 >= 0 && Y1 >= 0)
            SetPixelT(X1, Y1, c);
    } else if (R == X1) {
        VertLineTSP(X1, Y1, B);
    } else if (B == Y1) {
        HorzLineTSP(X1, Y1, R);
    } else {
        // Clockwise from the top-left corner, so the pattern runs round without a break.
        HorzLineTSP(X1, Y1, R - 1);
        VertLineTSP(R, Y1, B - 1);
        HorzLineTSP(R, B, X1 + 1);
        VertLineTSP(X1, B, Y1 + 1);
    }
    Changed();
}

void TBitmap32::SetStipple(const TArrayOfColor32& Value)
{
    fStipplePattern = Value;
    // Resets the counter so the pattern starts at its first entry.
    fStippleCounter = 0;
}

TColor32 TBitmap32::GetStippleColor()
{
    const int L = static_cast<int>(fStipplePattern.size());
    // An empty pattern yields black and leaves the counter unadvanced.
    if (L == 0)
        return clBlack32;
    // Wraps the counter into [0, L) before indexing.
    while (fStippleCounter >= L)
        fStippleCounter -= L;
    while (fStippleCounter < 0)
        fStippleCounter += L;
    // The float wrap can leave the counter a hair below L: never index past the pattern.
    const int I = std::clamp(Round(fStippleCounter - 0.5), 0, L - 1);
    const int W = std::clamp(255 - Round((fStippleCounter - I) * 255), 0, 255);
    const int J = I + 1 >= L ? 0 : I + 1;
    TColor32 result;
    // W = 255 means the counter sits exactly on an entry, so no blend is needed.
    if (W == 255) {
        result = fStipplePattern[static_cast<std::size_t>(I)];
    } else {
        result = CombineReg(fStipplePattern[static_cast<std::size_t>(I)], fStipplePattern[static_cast<std::size_t>(J)],
                            static_cast<TColor32>(W));
        EMMS();
    }
    // The counter advances after reading, so the first call returns the colour at the current
    // position.
    fStippleCounter += fStippleStep;
    return result;
}

void TBitmap32::HorzLineTSP(int X1, int Y, int X2)
{
    if (Empty() || Y < 0 || Y >= fHeight)
        return;
    // Spans wholly off one side are dropped; the rest are clamped, and the pattern starts at the
    // clamped end without skipping phase for the clipped pixels.
    if ((X1 < 0 && X2 < 0) || (X1 >= fWidth && X2 >= fWidth))
        return;
    X1 = Constrain(X1, 0, fWidth - 1);
    X2 = Constrain(X2, 0, fWidth - 1);
    // A reversed span walks backwards so the pattern follows the drawing direction, as the frame's
    // bottom edge needs; both ends are drawn.
    const int step = X2 < X1 ? -1 : 1;
    for (int x = X1;; x += step) {
        SetPixelT(x, Y, GetStippleColor());
        if (x == X2)
            break;
    }
}

void TBitmap32::VertLineTSP(int X, int Y1, int Y2)
{
    if (Empty() || X < 0 || X >= fWidth)
        return;
    if ((Y1 < 0 && Y2 < 0) || (Y1 >= fHeight && Y2 >= fHeight))
        return;
    // Same rules as HorzLineTSP: spans wholly off one side are dropped, the rest clamped, both
    // ends drawn in the given direction.
    Y1 = Constrain(Y1, 0, fHeight - 1);
    Y2 = Constrain(Y2, 0, fHeight - 1);
    const int step = Y2 < Y1 ? -1 : 1;
    for (int y = Y1;; y += step) {
        SetPixelT(X, y, GetStippleColor());
        if (y == Y2)
            break;
    }
}

// ---- anti-aliased pixels and lines ----

void TBitmap32::SetPixelX(TFixed X, TFixed Y, TColor32 Value)
{
    const TColor32 A = Value >> 24;
    // Coordinates here have 8 fractional bits: the low byte is the position inside the pixel and
    // the rest the pixel index.
    const int fx = X & 0xFF, fy = Y & 0xFF;
    const int px = X >> 8, py = Y >> 8;
    // a and b are alpha times gamma-corrected horizontal coverage, c and d the vertical coverage;
    // A = 255 at fx = fy = 0 gives the top-left weight (65025 * 255) >> 16 = 253 and the others 0.
    const TColor32 a = A * GammaTable[255 - fx], b = A * GammaTable[fx];
    const TColor32 c = GammaTable[255 - fy], d = GammaTable[fy];
    const TCombineMem combine = CombineMem;
    // No bounds checks: px + 1 and py + 1 must lie inside the bitmap as well.
    combine(Value, *GetPixelPtr(px, py), (a * c) >> 16);
    combine(Value, *GetPixelPtr(px + 1, py), (b * c) >> 16);
    combine(Value, *GetPixelPtr(px + 1, py + 1), (b * d) >> 16);
    combine(Value, *GetPixelPtr(px, py + 1), (a * d) >> 16);
}

void TBitmap32::SetPixelXS(TFixed X, TFixed Y, TColor32 Value)
{
    const int px = X >> 8, py = Y >> 8;
    // X below -256 puts px below -1, where the 2x2 footprint cannot reach the bitmap; each of the
    // four pixels is then tested separately.
    if (Empty() || X < -256 || Y < -256 || px >= fWidth || py >= fHeight)
        return;
    const TColor32 A = Value >> 24;
    const int fx = X & 0xFF, fy = Y & 0xFF;
    const TColor32 a = A * GammaTable[255 - fx], b = A * GammaTable[fx];
    const TColor32 c = GammaTable[255 - fy], d = GammaTable[fy];
    const TCombineMem combine = CombineMem;
    if (px >= 0 && py >= 0)
        combine(Value, *GetPixelPtr(px, py), (a * c) >> 16);
    if (px < fWidth - 1 && py >= 0)
        combine(Value, *GetPixelPtr(px + 1, py), (b * c) >> 16);
    if (px < fWidth - 1 && py < fHeight - 1)
        combine(Value, *GetPixelPtr(px + 1, py + 1), (b * d) >> 16);
    if (px >= 0 && py < fHeight - 1)
        combine(Value, *GetPixelPtr(px, py + 1), (a * d) >> 16);
}

// The walk of an anti-aliased line in 64 bits: one pixel per step along the line, then a
// last pixel halfway to the end point weighted by the fractional length.
template <class Pixel>
void TBitmap32::StepLine(std::int64_t X1, std::int64_t Y1, std::int64_t X2, std::int64_t Y2, TColor32 Value,
                         bool L, Pixel pixel)
{
    const std::int64_t Dx = X2 - X1, Dy = Y2 - Y1;
    // N is the length in 16.16 units; L adds one whole pixel so the end point is reached, and
    // anything under 1/256 of a pixel draws nothing.
    std::int64_t N = static_cast<std::int64_t>(std::nearbyint(std::hypot(double(Dx), double(Dy))));
    if (L)
        N += 0x10000;
    if (N < 256)
        return;
    std::int64_t Ex = Dx, Ey = Dy;
    std::int64_t X = X1, Y = Y1;
    if (N > 0xFFFF) {
        // Ex and Ey are one pixel's step along the line in 16.16, computed in double to keep the
        // 64-bit range.
        Ex = static_cast<std::int64_t>(std::nearbyint(double(Dx) / double(N) * 65536));
        Ey = static_cast<std::int64_t>(std::nearbyint(double(Dy) / double(N) * 65536));
        for (std::int64_t i = N >> 16; i > 0; --i) {
            // The shift by 8 turns 16.16 positions into the 8 fractional bits SetPixelX expects.
            pixel(static_cast<TFixed>(X >> 8), static_cast<TFixed>(Y >> 8), Value);
            X += Ex;
            Y += Ey;
        }
    }
    // The last pixel gets alpha scaled by the leftover fraction, halfway between the end and the
    // last step: from x 0 to 10.5 draws 10 steps, then one at 9.75 with half alpha.
    const TColor32 alpha = static_cast<TColor32>(((Value >> 24) * static_cast<std::uint64_t>(N & 0xFFFF)) >> 16);
    pixel(static_cast<TFixed>((X2 + X - Ex) >> 9), static_cast<TFixed>((Y2 + Y - Ey) >> 9),
          (Value & 0x00FFFFFF) | (alpha << 24));
}

void TBitmap32::LineX(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, TColor32 Value, bool L)
{
    // No clipping: SetPixelX writes the 2x2 neighbours without checks, so the whole line must lie
    // inside.
    StepLine(X1, Y1, X2, Y2, Value, L, [this](TFixed x, TFixed y, TColor32 v) { SetPixelX(x, y, v); });
    EMMS();
    Changed();
}

void TBitmap32::LineXS(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, TColor32 Value, bool L)
{
    LineXS64(X1, Y1, X2, Y2, Value, L);
}

void TBitmap32::LineXS64(std::int64_t X1, std::int64_t Y1, std::int64_t X2, std::int64_t Y2, TColor32 Value, bool L)
{
    if (Empty())
        return;
    std::int64_t x1 = X1, y1 = Y1, x2 = X2, y2 = Y2;
    // Bounds in 16.16; lines are clipped to a box starting one pixel before the bitmap so the
    // footprint can still reach its edge.
    const std::int64_t maxX = static_cast<std::int64_t>(fWidth) << 16, maxY = static_cast<std::int64_t>(fHeight) << 16;
    if (!ClipLine(x1, y1, x2, y2, -0x10000, -0x10000, maxX, maxY))
        return;
    // A clipped end is forced to full length so the line is drawn up to the cut.
    if (x2 != X2 || y2 != Y2)
        L = true;
    // Only lines that stay non-negative and two pixels clear of the right and bottom edges take
    // the unchecked SetPixelX path.
    const bool inside = x1 >= 0 && y1 >= 0 && x2 >= 0 && y2 >= 0 && x1 < maxX - 0x20000 && x2 < maxX - 0x20000 &&
                        y1 < maxY - 0x20000 && y2 < maxY - 0x20000;
    // The destructor runs EMMS and Changed however StepLine leaves, exceptions included.
    struct Finish {
        TBitmap32* b;
        ~Finish()
        {
            EMMS();
            b->Changed();
        }
    } finish{this};
    if (inside)
        StepLine(x1, y1, x2, y2, Value, L, [this](TFixed x, TFixed y, TColor32 v) { SetPixelX(x, y, v); });
    else
        StepLine(x1, y1, x2, y2, Value, L, [this](TFixed x, TFixed y, TColor32 v) { SetPixelXS(x, y, v); });
}

void TBitmap32::LineFS(float X1, float Y1, float X2, float Y2, TColor32 Value, bool L)
{
    // 16.16 in 64 bits: beyond 32767 pixels the coordinates no longer fit a TFixed.
    auto fixed64 = [](float v) { return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(v) * 65536)); };
    LineXS64(fixed64(X1), fixed64(Y1), fixed64(X2), fixed64(Y2), Value, L);
}

// ---- text ----

TSize TBitmap32::TextExtent(const QString& Text) const
{
    // Measured with the same font object that draws, so the two always agree.
    const QFontMetrics fm(fFont.ToQFont());
    return TSize{fm.horizontalAdvance(Text), fm.height()};
}

namespace {
void DrawTextOn(QImage& image, const QFont& font, const QColor& colour, int X, int Y, const QString& Text)
{
    // The painter ends when it goes out of scope at return, so the pixels are complete when the
    // caller reads them.
    QPainter p(&image);
    p.setFont(font);
    p.setPen(colour);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFontMetrics fm(font);
    // Y is the top of the text; drawText wants the baseline, hence the ascent.
    p.drawText(X, Y + fm.ascent(), Text);
}
} // namespace

void TBitmap32::Textout(int X, int Y, const QString& Text)
{
    UpdateFont();
    if (fHandle)
        DrawTextOn(*fHandle, fFont.ToQFont(), ColorToQColor(WinColor(Color32FromWinColor(fFont.Color()))), X, Y, Text);
    Changed();
}

void TBitmap32::RenderText(int X, int Y, const QString& Text, int AALevel, TColor32 Color)
{
    if (Empty())
        return;
    // The colour's alpha becomes the master alpha of the text bitmap; the per-pixel alpha comes
    // from glyph coverage.
    const TColor32 alpha = Color >> 24;
    Color &= 0x00FFFFFF;
    // Levels above 0 supersample by 2^AALevel in each direction, at most 16.
    AALevel = Constrain(AALevel, 0, 4);
    TBitmap32 B;
    if (AALevel == 0) {
        // Measured with one extra space, giving room past the last glyph.
        B.SetSize(TextExtent(Text + QLatin1Char(' ')));
        if (B.Empty())
            return;
        B.SetFont(fFont);
        B.Clear(0);
        B.Font().SetColor(clWhite);
        B.Textout(0, 0, Text);
        const std::int64_t n = B.PixelCount();
        PColor32 p = B.Bits();
        for (std::int64_t i = 0; i < n; ++i)
            if (p[i] != 0)
                p[i] = (p[i] << 24) + Color;
    } else {
        const QFont big = fFont.ToQFont(AALevel);
        const QFontMetrics fm(big);
        TSize size{fm.horizontalAdvance(Text + QLatin1Char(' ')), fm.height()};
        // The width is rounded up to a multiple of the block plus one block: 37 at level 2 gives
        // 40. The height is not, so trailing rows are dropped.
        size.cx = ((size.cx >> AALevel) + 1) << AALevel;
        TBitmap32 B2;
        B2.SetSize(size);
        if (B2.Empty())
            return;
        B2.Clear(0);
        DrawTextOn(*B2.Handle(), big, Qt::white, 0, 0, Text);
        B.SetSize(size.cx >> AALevel, size.cy >> AALevel);
        if (B.Empty())
            return;
        const int block = 1 << AALevel;
        for (int y = 0; y < B.Height(); ++y)
            for (int x = 0; x < B.Width(); ++x) {
                TColor32 S = 0;
                // Sums the blue bytes of one block; at level 4 the maximum is 255 * 256 = 65280,
                // well within range.
                for (int j = 0; j < block; ++j) {
                    const TColor32* row = B2.GetPixelPtr(x << AALevel, (y << AALevel) + j);
                    for (int i = 0; i < block; ++i)
                        S += row[i] & 0xFF;
                }
                // Two shifts by AALevel divide by the block's pixel count, so a fully covered 4 x
                // 4 block gives 4080 >> 4 = 255 as alpha.
                B.SetPixel(x, y, (((S >> AALevel) >> AALevel) << 24) + Color);
            }
    }
    // The coverage bitmap is blended onto this one through DrawTo with the master alpha taken from
    // Color.
    B.SetDrawMode(dmBlend);
    B.SetMasterAlpha(alpha);
    B.DrawTo(*this, X, Y);
}
