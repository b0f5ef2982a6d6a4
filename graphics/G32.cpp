#include "G32.h"
#include "G32_LowLevel.h"
#include "G32_Transforms.h"
#include "Pictures.h"
#include "platform/Paths.h"
#include <QBuffer>
#include <QGuiApplication>
#include <QIODevice>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// ---- colours ----

int Round(double Value)
{
    return static_cast<int>(std::nearbyint(Value));
}

TColor32 Color32(int R, int G, int B, std::uint8_t A)
{
    return (static_cast<TColor32>(A) << 24) | (static_cast<TColor32>(R & 0xFF) << 16) |
           (static_cast<TColor32>(G & 0xFF) << 8) | static_cast<TColor32>(B & 0xFF);
}

TColor32 Color32(TColor WinColor)
{
    return Color32FromWinColor(WinColor);
}

namespace {
// System colours ($80000000 or an index) resolved through the application's palette.
TColor ColorToRGB(TColor c)
{
    if ((c & 0xFF000000u) != 0x80000000u)
        return c & 0x00FFFFFFu;
    QPalette pal;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        pal = QGuiApplication::palette();
    QPalette::ColorRole role = QPalette::Window;
    switch (c & 0xFF) {
    case 5: role = QPalette::Base; break;             // window
    case 6: role = QPalette::Shadow; break;           // window frame
    case 7: case 8: role = QPalette::Text; break;     // menu text, window text
    case 9: role = QPalette::WindowText; break;       // caption text
    case 13: role = QPalette::Highlight; break;
    case 14: role = QPalette::HighlightedText; break;
    case 15: role = QPalette::Button; break;          // button face
    case 16: role = QPalette::Dark; break;            // button shadow
    case 17: role = QPalette::PlaceholderText; break; // grey text
    case 18: role = QPalette::ButtonText; break;
    case 20: role = QPalette::Light; break;           // button highlight
    case 23: role = QPalette::ToolTipText; break;
    case 24: role = QPalette::ToolTipBase; break;
    default: break;
    }
    return QColorToColor(pal.color(QPalette::Active, role));
}
} // namespace

TColor32 Color32FromWinColor(TColor WinColor)
{
    return SwapRB(ColorToRGB(WinColor));
}

TColor WinColor(TColor32 Color32)
{
    return ((Color32 >> 16) & 0xFF) | (Color32 & 0xFF00) | ((Color32 & 0xFF) << 16);
}

TColor32 SwapRB(TColor32 Value)
{
    return (Value & 0xFF00) | ((Value >> 16) & 0xFF) | (((Value & 0xFF) | 0xFF00) << 16);
}

TColor32 SetAlpha(TColor32 Color, int NewAlpha)
{
    NewAlpha = std::clamp(NewAlpha, 0, 255);
    return (Color & 0x00FFFFFF) | (static_cast<TColor32>(NewAlpha) << 24);
}

TColor32 HSLtoRGB(float H, float S, float L)
{
    if (S == 0) {
        const int v = Round(255 * L);
        return Color32(v, v, v, 255);
    }
    const float M2 = L <= 0.5f ? L * (1 + S) : L + S - L * S;
    const float M1 = 2 * L - M2;
    auto hueToColor = [M1, M2](float V) {
        V = V - std::floor(V);
        float r;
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
    if (K1 == K2) {
        H = 0;
        S = 0;
        return;
    }
    const float D = K1 - K2;
    S = L < 0.5f ? D / (K1 + K2) : D / (2 - K1 - K2);
    if (R == K1)
        H = (G - B) / D;
    else if (G == K1)
        H = 2 + (B - R) / D;
    else
        H = 4 + (R - G) / D;
    H = H / 6;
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
    return Round(static_cast<double>(S) * 65536);
}

TRect MakeRectFromFloat(const TFloatRect& FR, int Rounding)
{
    TRect r;
    switch (Rounding) {
    case 1:
        r = TRect{int(std::floor(FR.Left)), int(std::floor(FR.Top)), int(std::ceil(FR.Right)),
                  int(std::ceil(FR.Bottom))};
        break;
    case 2:
        r = TRect{int(std::ceil(FR.Left)), int(std::ceil(FR.Top)), int(std::floor(FR.Right)),
                  int(std::floor(FR.Bottom))};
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
    return R.Right <= R.Left || R.Bottom <= R.Top;
}

bool IsRectEmpty(const TFloatRect& R)
{
    return R.Right <= R.Left || R.Bottom <= R.Top;
}

bool PtInRect(const TRect& R, const TPoint& P)
{
    return R.Left <= P.X && P.X < R.Right && R.Top <= P.Y && P.Y < R.Bottom;
}

// ---- TThreadPersistent ----

namespace {
std::mutex& GlobalLock()
{
    static std::mutex m;
    return m;
}
} // namespace

void TThreadPersistent::Lock()
{
    {
        std::lock_guard<std::mutex> g(GlobalLock());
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
    fHandle.reset();
    std::free(fBits);
    fBits = nullptr;
}

bool TBitmap32::SetSize(int NewWidth, int NewHeight)
{
    if (NewWidth < 1)
        NewWidth = 0;
    if (NewHeight < 1)
        NewHeight = 0;
    if (NewWidth == fWidth && NewHeight == fHeight)
        return false;
    FontChanged();
    ReleaseStorage();
    fWidth = 0;
    fHeight = 0;
    if (NewWidth >= 1 && NewHeight >= 1) {
        const std::int64_t count = static_cast<std::int64_t>(NewWidth) * NewHeight;
        if (count > MaxPixels)
            throw Exception(QString::fromLatin1(g32msg::CantAllocateDIB));
        fBits = static_cast<PColor32>(std::calloc(static_cast<std::size_t>(count), sizeof(TColor32)));
        if (!fBits)
            throw Exception(QString::fromLatin1(g32msg::CantAllocateDIB));
        fHandle = std::make_unique<QImage>(reinterpret_cast<uchar*>(fBits), NewWidth, NewHeight,
                                           static_cast<qsizetype>(NewWidth) * 4, QImage::Format_RGB32);
    }
    fWidth = NewWidth;
    fHeight = NewHeight;
    Changed();
    Resized();
    return true;
}

bool TBitmap32::Empty() const
{
    return fBits == nullptr || fWidth == 0 || fHeight == 0;
}

void TBitmap32::Delete()
{
    SetSize(0, 0);
}

TColor32 TBitmap32::GetPixelS(int X, int Y) const
{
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
    std::fill_n(fBits, PixelCount(), FillColor);
    Changed();
}

void TBitmap32::ResetAlpha()
{
    const std::int64_t n = PixelCount();
    for (std::int64_t i = 0; i < n; ++i)
        fBits[i] |= 0xFF000000u;
    Changed();
}

void TBitmap32::FillRect(int X1, int Y1, int X2, int Y2, TColor32 Value)
{
    for (int y = Y1; y < Y2; ++y)
        FillLongword(ScanLine(y) + X1, X2 - X1, Value);
    Changed();
}

void TBitmap32::FillRectS(int X1, int Y1, int X2, int Y2, TColor32 Value)
{
    if (X1 < X2 && Y1 < Y2 && X1 < fWidth && Y1 < fHeight && X2 >= 1 && Y2 >= 1 && !Empty()) {
        FillRect(std::max(X1, 0), std::max(Y1, 0), std::min(X2, fWidth), std::min(Y2, fHeight), Value);
    }
}

void TBitmap32::FillRectT(int X1, int Y1, int X2, int Y2, TColor32 Value)
{
    const TColor32 a = Value >> 24;
    if (a == 255) {
        FillRect(X1, Y1, X2, Y2, Value);
        return;
    }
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
    StretchTransfer(Dst, DstRect, *this, SrcRect, fStretchFilter, fDrawMode, OnPixelCombine);
    Dst.Changed();
}

void TBitmap32::DrawTo(QPainter& Dst, int DstX, int DstY) const
{
    if (Empty())
        return;
    const QPainter::CompositionMode old = Dst.compositionMode();
    Dst.setCompositionMode(QPainter::CompositionMode_Source);
    Dst.drawImage(DstX, DstY, *fHandle);
    Dst.setCompositionMode(old);
}

void TBitmap32::SetDrawMode(TDrawMode Value)
{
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
        bmp.EndUpdate();
        bmp.Changed();
    }
    TBitmap32& bmp;
};
} // namespace

void TBitmap32::Assign(const TBitmap32& Source)
{
    if (&Source == this)
        return;
    UpdateScope scope(*this);
    SetSize(Source.Width(), Source.Height());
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
    SetSize(Source.Width(), Source.Height());
    if (Empty())
        return;
    // Same-size storage keeps its pixels; a transparent picture must not show them.
    std::fill_n(fBits, PixelCount(), TColor32(0));
    Source.Draw(*this, Rect(0, 0, fWidth, fHeight));
    if (!Source.HasAlpha())
        ResetAlpha();
}

void TBitmap32::Assign(const TPicture& Source)
{
    if (Source.Graphic()) {
        Assign(*Source.Graphic());
        return;
    }
    UpdateScope scope(*this);
    SetSize(0, 0);
}

void TBitmap32::AssignTo(TBitmap& Dest) const
{
    if (Empty()) {
        Dest.SetImage(QImage(), 32);
        return;
    }
    QImage copy(fWidth, fHeight, QImage::Format_ARGB32);
    for (int y = 0; y < fHeight; ++y)
        std::memcpy(copy.scanLine(y), ScanLine(y), static_cast<std::size_t>(fWidth) * 4);
    Dest.SetImage(copy, 32);
}

void TBitmap32::AssignTo(TPicture& Dest) const
{
    AssignTo(Dest.Bitmap());
}

void TBitmap32::LoadFromFile(const QString& FileName)
{
    TPicture picture;
    picture.LoadFromFile(FileName);
    Assign(picture);
}

void TBitmap32::SaveToFile(const QString& FileName) const
{
    TBitmap bmp;
    AssignTo(bmp);
    SaveFileAtomically(FileName, bmp.ToBmp());
}

void TBitmap32::ReadData(QIODevice& Stream)
{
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
    auto le = [&head](int at) {
        return static_cast<std::int32_t>(std::uint32_t(head[at]) | std::uint32_t(head[at + 1]) << 8 |
                                         std::uint32_t(head[at + 2]) << 16 | std::uint32_t(head[at + 3]) << 24);
    };
    const int w = le(0), h = le(4);
    // A stream that does not hold the announced pixels is refused before anything is allocated.
    if (w > 0 && h > 0 && !Stream.isSequential() &&
        Stream.bytesAvailable() < static_cast<qint64>(w) * h * 4)
        throw EReadError(QStringLiteral("Stream read error"));
    SetSize(w, h);
    if (!Empty())
        readExactly(reinterpret_cast<char*>(fBits), PixelCount() * 4);
    Changed();
}

void TBitmap32::WriteData(QIODevice& Stream) const
{
    const std::int32_t wh[2] = {fWidth, fHeight};
    unsigned char head[8];
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k)
            head[i * 4 + k] = static_cast<unsigned char>(static_cast<std::uint32_t>(wh[i]) >> (8 * k));
    Stream.write(reinterpret_cast<const char*>(head), 8);
    if (!Empty())
        Stream.write(reinterpret_cast<const char*>(fBits), PixelCount() * 4);
}

bool TBitmap32::Equals(const TBitmap32& Other) const
{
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
    if (!fFontSelected && fHandle)
        fFontSelected = true;
}

void TBitmap32::FontChanged()
{
    fFontSelected = false;
}
