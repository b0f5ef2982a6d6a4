#pragma once
// The 32-bit bitmap and its colour and geometry types.
#include "G32_Blend.h"
#include "platform/Classes.h"
#include "platform/Colors.h"
#include "platform/Exceptions.h"
#include "platform/Font.h"
#include <QColor>
#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QClipboard;
class QIODevice;
class QPainter;
class TGraphic;
class TPicture;
class TBitmap;

// ---- colours ----

using TArrayOfColor32 = std::vector<TColor32>;

constexpr TColor32 clBlack32 = 0xFF000000;
constexpr TColor32 clGray32 = 0xFF7F7F7F;
constexpr TColor32 clWhite32 = 0xFFFFFFFF;
constexpr TColor32 clMaroon32 = 0xFF7F0000;

TColor32 Color32(int R, int G, int B, std::uint8_t A = 0xFF);
// A stored colour ($00BBGGRR) as an opaque pixel.
TColor32 Color32(TColor WinColor);
TColor32 Color32FromWinColor(TColor WinColor);
TColor WinColor(TColor32 Color32);
// A pixel as a QColor with its alpha, and back; the one pair of conversions to Qt's colours.
QColor Color32ToQColor(TColor32 Color);
TColor32 QColorToColor32(const QColor& Color);
// Bytes 0 and 2 exchanged, alpha set to 255.
TColor32 SwapRB(TColor32 Value);
inline int RComponent(TColor32 Value) { return static_cast<int>((Value & 0xFF0000) >> 16); }
inline int GComponent(TColor32 Value) { return static_cast<int>((Value & 0xFF00) >> 8); }
inline int BComponent(TColor32 Value) { return static_cast<int>(Value & 0xFF); }
inline int AlphaComponent(TColor32 Value) { return static_cast<int>(Value >> 24); }
// NewAlpha is clamped to 0..255.
TColor32 SetAlpha(TColor32 Color, int NewAlpha);
TColor32 HSLtoRGB(float H, float S, float L);
void RGBtoHSL(TColor32 Color, float& H, float& S, float& L);

// ---- geometry ----

using TFixed = std::int32_t; // 16.16

struct TFloatPoint {
    float X = 0;
    float Y = 0;
    friend bool operator==(const TFloatPoint&, const TFloatPoint&) = default;
};

struct TFloatRect {
    float Left = 0;
    float Top = 0;
    float Right = 0;
    float Bottom = 0;
    friend bool operator==(const TFloatRect&, const TFloatRect&) = default;
};

TPoint Point(int X, int Y);
TFloatPoint FloatPoint(float X, float Y);
TFloatRect FloatRect(float Left, float Top, float Right, float Bottom);
TFloatRect FloatRect(const TRect& R);
TFixed Fixed(float S);
// Rounding: 0 nearest, 1 outward, 2 inward.
TRect MakeRectFromFloat(const TFloatRect& FR, int Rounding);
// A zero-width overlap counts as an intersection.
bool IntersectRect(TRect& Dst, const TRect& R1, const TRect& R2);
void OffsetRect(TRect& R, int Dx, int Dy);
bool IsRectEmpty(const TRect& R);
bool IsRectEmpty(const TFloatRect& R);
bool PtInRect(const TRect& R, const TPoint& P);

// Round half to even, as every rounding in the engine.
int Round(double Value);

// ---- gamma of the anti-aliased pixels ----

// Entry i = Round((i / 255) ^ Gamma * 255); 0.7 from start-up.
extern std::uint8_t GammaTable[256];
void SetGamma(float Gamma);

// ---- drawing attributes ----

enum TDrawMode : std::uint8_t { dmOpaque = 0, dmBlend = 1, dmCustom = 2 };
enum TStretchFilter : std::uint8_t { sfNearest = 0, sfLinear = 1, sfLinear2 = 2, sfSpline = 3 };

// F: source pixel, B: destination pixel, M: the source bitmap's master alpha.
using TPixelCombineEvent = std::function<void(TColor32 F, TColor32& B, TColor32 M)>;

// ---- objects with a lock and change notification ----

class TThreadPersistent : public TPersistent {
public:
    TThreadPersistent() = default;
    TThreadPersistent(const TThreadPersistent&) = delete;
    TThreadPersistent& operator=(const TThreadPersistent&) = delete;

    void Lock();
    void Unlock();
    void BeginUpdate();
    void EndUpdate(); // does not notify
    // Fires OnChange unless an update is open.
    virtual void Changed();

    int LockCount() const { return fLockCount; }
    int UpdateCount() const { return fUpdateCount; }
    std::recursive_mutex& LockObject() { return fLock; }

    TNotifyEvent OnChange;

protected:
    std::recursive_mutex fLock;
    int fLockCount = 0;
    int fUpdateCount = 0;
};

class TCustomMap : public TThreadPersistent {
public:
    virtual void Delete();
    virtual bool Empty() const;
    virtual void Resized();
    // True when either size changed.
    virtual bool SetSize(int NewWidth, int NewHeight);
    bool SetSize(const TSize& NewSize) { return SetSize(NewSize.cx, NewSize.cy); }
    void SetWidth(int NewWidth) { SetSize(NewWidth, fHeight); }
    void SetHeight(int NewHeight) { SetSize(fWidth, NewHeight); }
    int Width() const { return fWidth; }
    int Height() const { return fHeight; }

    TNotifyEvent OnResize;

protected:
    int fHeight = 0;
    int fWidth = 0;
};

// A stream that ends before the data it announced.
QUORV_DECLARE_EXCEPTION(EReadError, Exception)

// Messages of the bitmap's storage.
namespace g32msg {
inline constexpr const char* CantAllocateDIB = "Can't allocate the DIB handle";
}

// Pixel memory a bitmap's owner supplies instead of the heap (memory another process can
// read, say); the bitmap frees it with its pixels.
class TPixelMemory {
public:
    virtual ~TPixelMemory() = default;
    // Zero-filled, 16-byte aligned, and large enough for the size it was given for.
    virtual void* Data() const = 0;
};

// A top-down 32-bit bitmap of TColor32 pixels in its own zero-filled memory.
class TBitmap32 : public TCustomMap {
public:
    TBitmap32();
    ~TBitmap32() override;

    // ---- storage ----
    using TCustomMap::SetSize;
    // Values below 1 become 0; new storage is zero-filled and does not keep the old pixels.
    // Raises Exception "Can't allocate the DIB handle" when the memory cannot be had.
    bool SetSize(int NewWidth, int NewHeight) override;
    // SetSize with the pixels in Memory (at least NewWidth * NewHeight * 4 bytes), also when the
    // size stays; a null Memory is SetSize's own.
    void SetSize(int NewWidth, int NewHeight, std::unique_ptr<TPixelMemory> Memory);
    bool Empty() const override;
    void Delete() override;
    PColor32 Bits() const { return fBits; }
    PColor32 ScanLine(int Y) const { return fBits + static_cast<std::ptrdiff_t>(Y) * fWidth; }
    PColor32 GetScanLine(int Y) const { return ScanLine(Y); }
    PColor32 GetPixelPtr(int X, int Y) const { return ScanLine(Y) + X; }
    // Unchecked.
    TColor32 GetPixel(int X, int Y) const { return ScanLine(Y)[X]; }
    void SetPixel(int X, int Y, TColor32 Value) { ScanLine(Y)[X] = Value; }
    // OuterColor outside the bitmap.
    TColor32 GetPixelS(int X, int Y) const;
    // Writes only inside the bitmap.
    void SetPixelS(int X, int Y, TColor32 Value);
    // BlendMem of Value into the pixel; unchecked, no notification.
    void SetPixelT(int X, int Y, TColor32 Value);
    // A pixel count in 64 bits.
    std::int64_t PixelCount() const { return static_cast<std::int64_t>(fWidth) * fHeight; }

    // ---- fills ----
    void Clear();
    void Clear(TColor32 FillColor);
    void ResetAlpha();
    void FillRect(int X1, int Y1, int X2, int Y2, TColor32 Value);
    void FillRectS(int X1, int Y1, int X2, int Y2, TColor32 Value);
    void FillRectT(int X1, int Y1, int X2, int Y2, TColor32 Value);
    void FillRectTS(int X1, int Y1, int X2, int Y2, TColor32 Value);
    void FillRectS(const TRect& R, TColor32 Value) { FillRectS(R.Left, R.Top, R.Right, R.Bottom, Value); }
    void FillRectTS(const TRect& R, TColor32 Value) { FillRectTS(R.Left, R.Top, R.Right, R.Bottom, Value); }

    // ---- transfers (the source's DrawMode, MasterAlpha, StretchFilter, OnPixelCombine apply) ----
    void Draw(int DstX, int DstY, const TBitmap32& Src);
    void Draw(const TRect& DstRect, const TRect& SrcRect, const TBitmap32& Src);
    void DrawTo(TBitmap32& Dst, int DstX, int DstY) const;
    void DrawTo(TBitmap32& Dst, const TRect& DstRect) const;
    void DrawTo(TBitmap32& Dst, const TRect& DstRect, const TRect& SrcRect) const;
    // Copies the pixels to a painter (a widget or another image), alpha ignored as a bit-block copy does.
    void DrawTo(QPainter& Dst, int DstX, int DstY) const;

    // ---- attributes ----
    TDrawMode DrawMode() const { return fDrawMode; }
    void SetDrawMode(TDrawMode Value);
    unsigned MasterAlpha() const { return fMasterAlpha; }
    void SetMasterAlpha(unsigned Value);
    TStretchFilter StretchFilter() const { return fStretchFilter; }
    void SetStretchFilter(TStretchFilter Value);
    TColor32 OuterColor() const { return fOuterColor; }
    void SetOuterColor(TColor32 Value) { fOuterColor = Value; }
    TPixelCombineEvent OnPixelCombine;

    // ---- assignment and files ----
    // Size, pixels and DrawMode, MasterAlpha, OuterColor, StretchFilter; Changed at the end.
    void Assign(const TBitmap32& Source);
    // A picture's pixels; everything but a 32-bit bitmap ends opaque.
    void Assign(const TGraphic& Source);
    void Assign(const TPicture& Source);
    // The clipboard's picture, opaque; raises EInvalidGraphic when the clipboard holds none.
    void Assign(const QClipboard& Source);
    // Puts these pixels on the clipboard as a picture.
    void AssignTo(QClipboard& Dest) const;
    // Makes Dest a 32-bit bitmap holding these pixels.
    void AssignTo(TBitmap& Dest) const;
    void AssignTo(TPicture& Dest) const;
    // Takes Source's pixels over without copying them; Source ends empty. Notifies as SetSize.
    void TakePixels(TBitmap32& Source);
    // Reads through the picture registry by extension; keeps the old contents when that fails.
    void LoadFromFile(const QString& FileName);
    // A 32-bit Windows BMP, written whole or not at all; see SaveFileAtomically for Durable.
    void SaveToFile(const QString& FileName, bool Durable = true) const;
    // The streamed "Data": width, height (32-bit little-endian), then the pixels B, G, R, A, top row first.
    void ReadData(QIODevice& Stream);
    void WriteData(QIODevice& Stream) const;
    // Same size and pixels (the test that decides whether "Data" is written against an ancestor).
    bool Equals(const TBitmap32& Other) const;

    // ---- lines (inclusive ends), frames (exclusive right and bottom) and stipples ----
    // S clips to the bitmap, T blends by the colour's alpha, P draws the stipple pattern;
    // the plain forms are opaque and unchecked. Lines do not notify; frames do.
    void HorzLine(int X1, int Y, int X2, TColor32 Value);
    void HorzLineS(int X1, int Y, int X2, TColor32 Value);
    void HorzLineT(int X1, int Y, int X2, TColor32 Value);
    void HorzLineTS(int X1, int Y, int X2, TColor32 Value);
    void HorzLineTSP(int X1, int Y, int X2);
    void VertLine(int X, int Y1, int Y2, TColor32 Value);
    void VertLineS(int X, int Y1, int Y2, TColor32 Value);
    void VertLineT(int X, int Y1, int Y2, TColor32 Value);
    void VertLineTS(int X, int Y1, int Y2, TColor32 Value);
    void VertLineTSP(int X, int Y1, int Y2);
    void FrameRectS(int X1, int Y1, int X2, int Y2, TColor32 Value);
    void FrameRectTS(int X1, int Y1, int X2, int Y2, TColor32 Value);
    void FrameRectTSP(int X1, int Y1, int X2, int Y2);
    void FrameRectS(const TRect& R, TColor32 Value) { FrameRectS(R.Left, R.Top, R.Right, R.Bottom, Value); }
    void FrameRectTS(const TRect& R, TColor32 Value) { FrameRectTS(R.Left, R.Top, R.Right, R.Bottom, Value); }
    // The pattern runs on across calls; SetStipple restarts it.
    void SetStipple(const TArrayOfColor32& Value);
    TColor32 GetStippleColor();
    float StippleCounter() const { return fStippleCounter; }
    void SetStippleCounter(float Value) { fStippleCounter = Value; }
    float StippleStep() const { return fStippleStep; }
    void SetStippleStep(float Value) { fStippleStep = Value; }

    // ---- anti-aliased pixels (24.8 fixed point) and lines (16.16), through the gamma table ----
    void SetPixelX(TFixed X, TFixed Y, TColor32 Value);
    void SetPixelXS(TFixed X, TFixed Y, TColor32 Value);
    // L: also draw the last pixel.
    void LineX(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, TColor32 Value, bool L = false);
    void LineXS(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, TColor32 Value, bool L = false);
    void LineFS(float X1, float Y1, float X2, float Y2, TColor32 Value, bool L = false);
    // LineXS with 16.16 coordinates in 64 bits (bitmaps wider or higher than 32767 pixels).
    void LineXS64(std::int64_t X1, std::int64_t Y1, std::int64_t X2, std::int64_t Y2, TColor32 Value, bool L = false);

    // ---- text with the bitmap's Font; (X, Y) is the text's top-left ----
    TSize TextExtent(const QString& Text) const;
    int TextWidth(const QString& Text) const { return TextExtent(Text).cx; }
    int TextHeight(const QString& Text) const { return TextExtent(Text).cy; }
    // Draws in the font colour on a transparent background, then notifies.
    void Textout(int X, int Y, const QString& Text);
    // Anti-aliased text of any colour; the colour's alpha is the text's opacity.
    // AALevel 0..4 (clamped): supersampling by 2^AALevel in each direction.
    void RenderText(int X, int Y, const QString& Text, int AALevel, TColor32 Color);

    // ---- the drawing surface ----
    // A QImage (RGB32) over the bitmap's own pixels, rebuilt after every resize; nullptr when empty.
    QImage* Handle() { return fHandle.get(); }
    const QImage* Handle() const { return fHandle.get(); }
    TFont& Font() { return fFont; }
    const TFont& Font() const { return fFont; }
    void SetFont(const TFont& Value);
    void UpdateFont();
    void FontChanged();
    bool FontSelected() const { return fFontSelected; }

private:
    void ReleaseStorage();
    template <class Pixel>
    void StepLine(std::int64_t X1, std::int64_t Y1, std::int64_t X2, std::int64_t Y2, TColor32 Value, bool L,
                  Pixel pixel);

    PColor32 fBits = nullptr;
    std::unique_ptr<TPixelMemory> fMemory; // where fBits lives when not on the heap
    std::unique_ptr<QImage> fHandle;
    TDrawMode fDrawMode = dmOpaque;
    TFont fFont;
    bool fFontSelected = false;
    unsigned fMasterAlpha = 255;
    TColor32 fOuterColor = 0;
    float fStippleCounter = 0;
    TArrayOfColor32 fStipplePattern;
    float fStippleStep = 1.0f;
    TStretchFilter fStretchFilter = sfNearest;
};
