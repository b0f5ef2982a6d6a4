#pragma once
// Drawing one bitmap onto another: same-size block transfers and resampling stretches.
#include "G32.h"
#include <memory>
#include <vector>

QUORV_DECLARE_EXCEPTION(ETransformError, Exception)

struct TContributor {
    int Pos;    // a source column or row
    int Weight; // the weights of one entry add up to 256
};
using TMappingTable = std::vector<std::vector<TContributor>>;

using TFilterFunction = float (*)(float Value);
float BoxFilter(float Value);
float LinearFilter(float Value);
float SplineFilter(float Value);

// Raises ETransformError when Dst (first) or Src is empty.
void CheckBitmaps(const TBitmap32& Dst, const TBitmap32& Src);
// False for an empty rectangle; raises ETransformError when it reaches outside Src.
bool CheckSrcRect(const TBitmap32& Src, const TRect& SrcRect);

// Draws SrcRect of Src with its top-left corner at (DstX, DstY); Dst is not notified.
void BlockTransfer(TBitmap32& Dst, int DstX, int DstY, const TBitmap32& Src, TRect SrcRect,
                   TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack);
// Draws SrcRect of Src into DstRect, clipped to Dst; Dst is not notified.
void StretchTransfer(TBitmap32& Dst, const TRect& DstRect, const TBitmap32& Src, const TRect& SrcRect,
                     TStretchFilter StretchFilter, TDrawMode CombineOp,
                     const TPixelCombineEvent& CombineCallBack);

// The taps of each destination column (or row) for the kernel filters.
TMappingTable BuildMappingTable(int DstWidth, int SrcBitmapSize, int SrcLo, int SrcHi,
                                TStretchFilter Filter);

// A picture handed over top to bottom a few rows at a time, so that it can be drawn scaled
// without ever being held whole.
class TRowSource {
public:
    virtual ~TRowSource() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Fills the next Count rows, Width pixels each, at Rows[0] to Rows[Count - 1]; raises the
    // reader's exception for damaged data.
    virtual void ReadRows(TColor32* const* Rows, int Count) = 0;
    // Passes over the next Count rows, still reading them far enough to raise for damaged data.
    virtual void SkipRows(int Count);
    // Another reader of the same rows, at the top, that may be read on another thread beside
    // this one; null when the source cannot be read twice at once.
    virtual std::unique_ptr<TRowSource> OpenAgain() const { return nullptr; }
};

// Draws the whole of Src into DstRect, clipped to Dst, pixel for pixel as StretchTransfer draws a
// bitmap of the same rows with this filter (sfLinear2 or sfSpline), CombineOp (dmOpaque or
// dmBlend) and master alpha. Every row of Src is read or skipped, in order, also where nothing
// shows; decoding overlaps drawing. A source that opens again is read in bands side by side,
// each band's reader skipping the rows above it.
void StretchRows(TBitmap32& Dst, const TRect& DstRect, TRowSource& Src, TStretchFilter StretchFilter,
                 TDrawMode CombineOp, unsigned MasterAlpha = 255);
