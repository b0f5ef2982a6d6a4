#include "G32_Transforms.h"
#include "G32_BlendImpl.h"
#include "G32_LowLevel.h"
#include "WorkerPool.h"
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

using namespace blendimpl;

float BoxFilter(float Value)
{
    return (Value > -0.5f && Value <= 0.5f) ? 1.0f : 0.0f;
}

float LinearFilter(float Value)
{
    if (Value < -1)
        return 0;
    if (Value < 0)
        return 1 + Value;
    if (Value < 1)
        return 1 - Value;
    return 0;
}

float SplineFilter(float Value)
{
    const float a = std::fabs(Value);
    if (a < 1)
        return 0.5f * a * a * a - a * a + 2.0f / 3.0f;
    if (a < 2) {
        const float t = 2 - a;
        return t * t * t / 6;
    }
    return 0;
}

namespace {

struct KernelEntry {
    TFilterFunction Filter;
    float Radius;
};

KernelEntry Kernel(TStretchFilter f)
{
    switch (f) {
    case sfNearest: return {BoxFilter, 1.001f};
    case sfSpline: return {SplineFilter, 1.5f};
    default: return {LinearFilter, 1.001f};
    }
}

TRect BitmapRect(const TBitmap32& b)
{
    return Rect(0, 0, b.Width(), b.Height());
}

// Dst and Src may be the same bitmap: rows are then walked so that none is read after it was written.
template <class RowFn>
void ForEachRow(int top, int bottom, bool upward, RowFn fn)
{
    if (upward)
        for (int y = bottom - 1; y >= top; --y)
            fn(y);
    else
        for (int y = top; y < bottom; ++y)
            fn(y);
}

} // namespace

void CheckBitmaps(const TBitmap32& Dst, const TBitmap32& Src)
{
    if (Dst.Empty())
        throw ETransformError(QStringLiteral("Destination bitmap is nil or empty"));
    if (Src.Empty())
        throw ETransformError(QStringLiteral("Source bitmap is nil or empty"));
}

bool CheckSrcRect(const TBitmap32& Src, const TRect& SrcRect)
{
    if (IsRectEmpty(SrcRect))
        return false;
    if (SrcRect.Left < 0 || SrcRect.Right > Src.Width() || SrcRect.Top < 0 || SrcRect.Bottom > Src.Height())
        throw ETransformError(QStringLiteral("Source rectangle is invalid"));
    return true;
}

void BlockTransfer(TBitmap32& Dst, int DstX, int DstY, const TBitmap32& Src, TRect SrcRect,
                   TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack)
{
    CheckBitmaps(Dst, Src);
    if (CombineOp == dmCustom && !CombineCallBack)
        CombineOp = dmOpaque;
    if (CombineOp == dmBlend && Src.MasterAlpha() == 0)
        return;

    TRect srcClip;
    if (!IntersectRect(srcClip, SrcRect, BitmapRect(Src)) || IsRectEmpty(srcClip))
        return;
    OffsetRect(srcClip, DstX - SrcRect.Left, DstY - SrcRect.Top);
    TRect dstClip;
    if (!IntersectRect(dstClip, srcClip, BitmapRect(Dst)) || IsRectEmpty(dstClip))
        return;

    const int w = dstClip.Width();
    const int dx = SrcRect.Left - DstX;
    const int dy = SrcRect.Top - DstY;
    const bool upward = &Dst == &Src && dy < 0;
    const unsigned master = Src.MasterAlpha();
    switch (CombineOp) {
    case dmOpaque:
        ForEachRow(dstClip.Top, dstClip.Bottom, upward, [&](int y) {
            std::memmove(Dst.GetPixelPtr(dstClip.Left, y), Src.GetPixelPtr(dstClip.Left + dx, y + dy),
                         static_cast<std::size_t>(w) * sizeof(TColor32));
        });
        break;
    case dmCustom:
        ForEachRow(dstClip.Top, dstClip.Bottom, upward, [&](int y) {
            const TColor32* s = Src.GetPixelPtr(dstClip.Left + dx, y + dy);
            TColor32* d = Dst.GetPixelPtr(dstClip.Left, y);
            for (int i = 0; i < w; ++i)
                CombineCallBack(s[i], d[i], master);
        });
        break;
    case dmBlend:
        ForEachRow(dstClip.Top, dstClip.Bottom, upward, [&](int y) {
            const TColor32* s = Src.GetPixelPtr(dstClip.Left + dx, y + dy);
            TColor32* d = Dst.GetPixelPtr(dstClip.Left, y);
            if (master < 255)
                BlendLineEx(s, d, w, master);
            else
                BlendLine(s, d, w);
        });
        break;
    }
    EMMS();
}

namespace {

struct EmmsGuard {
    ~EmmsGuard() { EMMS(); }
};

// Source offsets of the clipped columns along a 16.16 walk that starts at the unclipped edge.
std::vector<int> NearestColumns(const TRect& dstClip, const TRect& dstRect, const TRect& srcRect)
{
    const std::int64_t step = (static_cast<std::int64_t>(srcRect.Width()) << 16) / dstRect.Width();
    std::vector<int> cols(static_cast<std::size_t>(dstClip.Width()));
    std::int64_t acc = step * (dstClip.Left - dstRect.Left);
    for (int& c : cols) {
        c = srcRect.Left + static_cast<int>(acc >> 16);
        acc += step;
    }
    return cols;
}

void StretchNearest(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, const TBitmap32& Src,
                    const TRect& SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack)
{
    EmmsGuard emms;
    const std::vector<int> cols = NearestColumns(DstClip, DstRect, SrcRect);
    const std::int64_t stepY = (static_cast<std::int64_t>(SrcRect.Height()) << 16) / DstRect.Height();
    std::int64_t accY = stepY * (DstClip.Top - DstRect.Top);
    const int w = DstClip.Width();
    const unsigned master = Src.MasterAlpha();
    const TBlendMem blendMem = BlendMem;
    const TBlendMemEx blendMemEx = BlendMemEx;
    for (int y = DstClip.Top; y < DstClip.Bottom; ++y, accY += stepY) {
        const TColor32* s = Src.ScanLine(SrcRect.Top + static_cast<int>(accY >> 16));
        TColor32* d = Dst.GetPixelPtr(DstClip.Left, y);
        switch (CombineOp) {
        case dmOpaque:
            for (int i = 0; i < w; ++i)
                d[i] = s[cols[i]];
            break;
        case dmCustom:
            for (int i = 0; i < w; ++i)
                CombineCallBack(s[cols[i]], d[i], master);
            break;
        case dmBlend:
            if (master < 255)
                for (int i = 0; i < w; ++i)
                    blendMemEx(s[cols[i]], d[i], master);
            else
                for (int i = 0; i < w; ++i)
                    blendMem(s[cols[i]], d[i]);
            break;
        }
    }
}

// The two-level bilinear mix of one pixel with the current set's CombineReg.
struct PortableBilinear {
    static constexpr bool Packed = false;
    static TColor32 Combine(TColor32 X, TColor32 Y, TColor32 W)
    {
        if (W == 0)
            return Y;
        if (W >= 255)
            return X;
        return PortableMix(X, Y, W);
    }
    static TColor32 Columns(TColor32 a1, TColor32 a2, TColor32 b1, TColor32 b2, TColor32 wy, TColor32 wx)
    {
        return Combine(Combine(a1, a2, wy), Combine(b1, b2, wy), wx);
    }
};

struct PackedBilinear {
    static constexpr bool Packed = true;
    static TColor32 Combine(TColor32 X, TColor32 Y, TColor32 W) { return PackedMix(X, Y, W); }
#if defined(__SSE2__)
    static TColor32 Columns(TColor32 a1, TColor32 a2, TColor32 b1, TColor32 b2, TColor32 wy, TColor32 wx)
    {
        // Both vertical mixes in one register; the words stay 0..255, so no pack is needed between.
        const __m128i z = _mm_setzero_si128();
        const __m128i top = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int(a1)), _mm_cvtsi32_si128(int(b1))), z);
        const __m128i bot = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int(a2)), _mm_cvtsi32_si128(int(b2))), z);
        const __m128i v = PackedMixWords(top, bot, _mm_set1_epi16(short(wy)));
        const __m128i h = PackedMixWords(v, _mm_srli_si128(v, 8), _mm_set1_epi16(short(wx)));
        return static_cast<TColor32>(_mm_cvtsi128_si32(_mm_packus_epi16(h, h)));
    }
#else
    static TColor32 Columns(TColor32 a1, TColor32 a2, TColor32 b1, TColor32 b2, TColor32 wy, TColor32 wx)
    {
        return Combine(Combine(a1, a2, wy), Combine(b1, b2, wy), wx);
    }
#endif
};

template <class Mix>
void StretchLinearRows(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, const TBitmap32& Src,
                       const TRect& SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack)
{
    const int srcW = SrcRect.Width(), srcH = SrcRect.Height();
    const std::int64_t stepX = (static_cast<std::int64_t>(srcW - 1) << 16) / DstRect.Width();
    const std::int64_t stepY = (static_cast<std::int64_t>(srcH - 1) << 16) / DstRect.Height();
    const int w = DstClip.Width();
    // Column table once per call: left column, its neighbour (itself for a one-column source), weight.
    std::vector<int> col(static_cast<std::size_t>(w)), col2(static_cast<std::size_t>(w));
    std::vector<TColor32> wxs(static_cast<std::size_t>(w));
    std::int64_t accX0 = stepX * (DstClip.Left - DstRect.Left);
    for (int i = 0; i < w; ++i, accX0 += stepX) {
        col[i] = SrcRect.Left + static_cast<int>(accX0 >> 16);
        col2[i] = col[i] + 1 < SrcRect.Right ? col[i] + 1 : col[i];
        wxs[i] = static_cast<TColor32>(((accX0 >> 8) & 0xFF) ^ 0xFF);
    }
    const unsigned master = Src.MasterAlpha();
    const TBlendMem blendMem = BlendMem;
    const TBlendMemEx blendMemEx = BlendMemEx;
    std::int64_t accY = stepY * (DstClip.Top - DstRect.Top);
    for (int y = DstClip.Top; y < DstClip.Bottom; ++y, accY += stepY) {
        const int sy = SrcRect.Top + static_cast<int>(accY >> 16);
        const TColor32* row1 = Src.ScanLine(sy);
        const TColor32* row2 = sy < SrcRect.Bottom - 1 ? Src.ScanLine(sy + 1) : row1;
        const TColor32 wy = static_cast<TColor32>(((accY >> 8) & 0xFF) ^ 0xFF);
        TColor32* d = Dst.GetPixelPtr(DstClip.Left, y);
        if (CombineOp == dmBlend && master < 255) {
            for (int i = 0; i < w; ++i) {
                const TColor32 c = Mix::Combine(Mix::Combine(row1[col[i]], row1[col2[i]], wxs[i]),
                                                Mix::Combine(row2[col[i]], row2[col2[i]], wxs[i]), wy);
                blendMemEx(c, d[i], master);
            }
            continue;
        }
#if defined(__SSE2__)
        // Packed set, source wider than one column: the neighbour is always the next pixel, so
        // both columns of a row come in one load and both vertical mixes run in one register.
        if (Mix::Packed && srcW > 1 && CombineOp == dmOpaque) {
            const __m128i z = _mm_setzero_si128();
            const __m128i wyv = _mm_set1_epi16(static_cast<short>(wy));
            for (int i = 0; i < w; ++i) {
                const __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1 + col[i])), z);
                const __m128i bot = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row2 + col[i])), z);
                const __m128i v = PackedMixWords(top, bot, wyv);
                const __m128i h = PackedMixWords(_mm_unpacklo_epi64(v, v), _mm_unpackhi_epi64(v, v),
                                                 _mm_set1_epi16(static_cast<short>(wxs[i])));
                d[i] = static_cast<TColor32>(_mm_cvtsi128_si32(_mm_packus_epi16(h, h)));
            }
            continue;
        }
#endif
        for (int i = 0; i < w; ++i) {
            const TColor32 c = Mix::Columns(row1[col[i]], row2[col[i]], row1[col2[i]], row2[col2[i]], wy, wxs[i]);
            switch (CombineOp) {
            case dmOpaque: d[i] = c; break;
            case dmBlend: blendMem(c, d[i]); break;
            case dmCustom: CombineCallBack(c, d[i], master); break;
            }
        }
    }
}

void StretchLinear(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, const TBitmap32& Src,
                   const TRect& SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack)
{
    EmmsGuard emms;
    if (CombineReg == PackedBlendSet.CombineReg)
        StretchLinearRows<PackedBilinear>(Dst, DstRect, DstClip, Src, SrcRect, CombineOp, CombineCallBack);
    else
        StretchLinearRows<PortableBilinear>(Dst, DstRect, DstClip, Src, SrcRect, CombineOp, CombineCallBack);
}

// Vertical pass of one destination row: for every needed source column, each channel's sum of
// weight * pixel over the row's taps. The weights add up to 256, so a sum is at most 255 * 256 and
// fits an unsigned 16-bit lane exactly; it is stored less 32768 so that the horizontal pass can
// multiply it as a signed word, and that pass adds the 32768 * weights back.
constexpr int VerticalBias = 32768;

// Rows holds the start of every source row (only the rows the taps name are read).
void VerticalPass(const TColor32* const* Rows, const std::vector<TContributor>& taps, int lo, int count, std::int16_t* out)
{
    int x = 0;
#if defined(__SSE2__)
    constexpr std::size_t MaxTaps = 16;
    if (taps.size() <= MaxTaps) {
        const __m128i z = _mm_setzero_si128();
        const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
        const std::size_t n = taps.size();
        const TColor32* rows[MaxTaps];
        __m128i ws[MaxTaps];
        for (std::size_t t = 0; t < n; ++t) {
            rows[t] = Rows[taps[t].Pos] + lo;
            ws[t] = _mm_set1_epi16(static_cast<short>(taps[t].Weight));
        }
        for (; x + 4 <= count; x += 4) {
            __m128i accLo = _mm_setzero_si128(), accHi = _mm_setzero_si128();
            for (std::size_t t = 0; t < n; ++t) {
                if ((x & 15) == 0)
                    _mm_prefetch(reinterpret_cast<const char*>(rows[t] + x) + 512, _MM_HINT_T0);
                const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + x));
                accLo = _mm_add_epi16(accLo, _mm_mullo_epi16(_mm_unpacklo_epi8(p, z), ws[t]));
                accHi = _mm_add_epi16(accHi, _mm_mullo_epi16(_mm_unpackhi_epi8(p, z), ws[t]));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_xor_si128(accLo, bias));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 8), _mm_xor_si128(accHi, bias));
        }
    }
#endif
    for (; x < count; ++x) {
        std::int32_t s[4] = {0, 0, 0, 0};
        for (const TContributor& t : taps) {
            const TColor32 p = Rows[t.Pos][lo + x];
            for (int k = 0; k < 4; ++k)
                s[k] += static_cast<std::int32_t>((p >> (8 * k)) & 0xFF) * t.Weight;
        }
        for (int k = 0; k < 4; ++k)
            out[4 * x + k] = static_cast<std::int16_t>(s[k] - VerticalBias);
    }
}

// The horizontal taps of the clipped columns, padded to a common even count with zero weights.
struct FlatTaps {
    int pairs = 0;              // tap pairs per column
    std::vector<int> pos;       // 2 * pairs per column, relative to the first needed source column
    std::vector<std::int32_t> weights; // one word pair (w0 | w1 << 16) per tap pair
    std::vector<std::int32_t> bias;    // per column: what the vertical bias took away, times its weights
    int lo = 0, count = 0;      // the needed source columns
};

FlatTaps FlattenTaps(const TMappingTable& map, int first, int columns)
{
    FlatTaps f;
    int lo = INT32_MAX, hi = INT32_MIN;
    std::size_t most = 1;
    for (int i = 0; i < columns; ++i) {
        const auto& e = map[static_cast<std::size_t>(first + i)];
        most = std::max(most, e.size());
        for (const TContributor& t : e) {
            lo = std::min(lo, t.Pos);
            hi = std::max(hi, t.Pos);
        }
    }
    if (lo > hi)
        return f;
    f.lo = lo;
    f.count = hi - lo + 1;
    f.pairs = static_cast<int>((most + 1) / 2);
    f.pos.assign(static_cast<std::size_t>(columns) * 2 * f.pairs, 0);
    f.weights.assign(static_cast<std::size_t>(columns) * f.pairs, 0);
    f.bias.assign(static_cast<std::size_t>(columns), 0);
    for (int i = 0; i < columns; ++i) {
        const auto& e = map[static_cast<std::size_t>(first + i)];
        for (std::size_t t = 0; t < e.size(); ++t) {
            f.bias[static_cast<std::size_t>(i)] += VerticalBias * e[t].Weight;
            f.pos[static_cast<std::size_t>(i) * 2 * f.pairs + t] = e[t].Pos - lo;
            const int shift = (t % 2) * 16;
            f.weights[static_cast<std::size_t>(i) * f.pairs + t / 2] |= e[t].Weight << shift;
        }
    }
    return f;
}

// One destination pixel from the biased vertical sums: the full 32-bit sum of pixel * WX * WY
// (at most 255 * 65536), of which the channel is bits 16..23.
// Pairs > 0 fixes the tap-pair count at compile time (the common filters and scales).
template <int Pairs = 0>
inline TColor32 HorizontalPixel(const std::int16_t* v, const FlatTaps& f, int i)
{
    const int pairs = Pairs > 0 ? Pairs : f.pairs;
    const int* pos = f.pos.data() + static_cast<std::size_t>(i) * 2 * pairs;
    const std::int32_t* w = f.weights.data() + static_cast<std::size_t>(i) * pairs;
#if defined(__SSE2__)
    __m128i acc = _mm_set1_epi32(f.bias[static_cast<std::size_t>(i)]);
    for (int j = 0; j < pairs; ++j) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + 4 * pos[2 * j]));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + 4 * pos[2 * j + 1]));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), _mm_set1_epi32(w[j])));
    }
    const __m128i c = _mm_packs_epi32(_mm_srli_epi32(acc, 16), _mm_setzero_si128());
    return static_cast<TColor32>(_mm_cvtsi128_si32(_mm_packus_epi16(c, c)));
#else
    const std::int32_t b = f.bias[static_cast<std::size_t>(i)];
    std::int32_t s[4] = {b, b, b, b};
    for (int j = 0; j < pairs; ++j)
        for (int k = 0; k < 4; ++k)
            s[k] += v[4 * pos[2 * j] + k] * (w[j] & 0xFFFF) + v[4 * pos[2 * j + 1] + k] * (w[j] >> 16);
    TColor32 c = 0;
    for (int k = 0; k < 4; ++k)
        c |= static_cast<TColor32>(std::min(s[k] >> 16, 255)) << (8 * k);
    return c;
#endif
}

template <int Pairs>
void KernelRows(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, const TColor32* const* srcRows,
                unsigned master, const TMappingTable& mapY, const FlatTaps& flat, int yFrom, int yTo,
                std::int16_t* vsum, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack,
                TBlendMem blendMem, TBlendMemEx blendMemEx)
{
    const int w = DstClip.Width();
    for (int y = yFrom; y < yTo; ++y) {
        VerticalPass(srcRows, mapY[static_cast<std::size_t>(y - DstRect.Top)], flat.lo, flat.count, vsum);
        TColor32* d = Dst.GetPixelPtr(DstClip.Left, y);
        switch (CombineOp) {
        case dmOpaque:
            for (int i = 0; i < w; ++i)
                d[i] = HorizontalPixel<Pairs>(vsum, flat, i);
            break;
        case dmBlend:
            // At full master alpha an opaque pixel hides what lies under it, as in the block
            // transfer: the Ex weight (alpha * 255) >> 8 would let a trace of it through.
            if (master >= 255)
                for (int i = 0; i < w; ++i)
                    blendMem(HorizontalPixel<Pairs>(vsum, flat, i), d[i]);
            else
                for (int i = 0; i < w; ++i)
                    blendMemEx(HorizontalPixel<Pairs>(vsum, flat, i), d[i], master);
            break;
        case dmCustom:
            for (int i = 0; i < w; ++i)
                CombineCallBack(HorizontalPixel<Pairs>(vsum, flat, i), d[i], master);
            break;
        }
    }
}

// The tables of one kernel stretch and the rows it draws; shared by the whole-bitmap and the
// streamed source, so both make the same pixels.
struct KernelPlan {
    TMappingTable mapY;
    FlatTaps flat;
    std::size_t vsumSize = 0;
    TBlendMem blendMem = nullptr;
    TBlendMemEx blendMemEx = nullptr;

    bool Build(const TRect& DstRect, const TRect& DstClip, int srcW, int srcH, const TRect& SrcRect,
               TStretchFilter Filter)
    {
        const TMappingTable mapX = BuildMappingTable(DstRect.Width(), srcW, SrcRect.Left, SrcRect.Right, Filter);
        mapY = BuildMappingTable(DstRect.Height(), srcH, SrcRect.Top, SrcRect.Bottom, Filter);
        if (mapX.empty() || mapY.empty())
            return false;
        flat = FlattenTaps(mapX, DstClip.Left - DstRect.Left, DstClip.Width());
        vsumSize = static_cast<std::size_t>(flat.count) * 4 + 8;
        blendMem = BlendMem;
        blendMemEx = BlendMemEx;
        return flat.count > 0;
    }

    void Rows(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, const TColor32* const* srcRows,
              unsigned master, int yFrom, int yTo, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) const
    {
        std::vector<std::int16_t> vsum(vsumSize);
        switch (flat.pairs) {
        case 1: KernelRows<1>(Dst, DstRect, DstClip, srcRows, master, mapY, flat, yFrom, yTo, vsum.data(), CombineOp, CombineCallBack, blendMem, blendMemEx); break;
        case 2: KernelRows<2>(Dst, DstRect, DstClip, srcRows, master, mapY, flat, yFrom, yTo, vsum.data(), CombineOp, CombineCallBack, blendMem, blendMemEx); break;
        case 3: KernelRows<3>(Dst, DstRect, DstClip, srcRows, master, mapY, flat, yFrom, yTo, vsum.data(), CombineOp, CombineCallBack, blendMem, blendMemEx); break;
        default: KernelRows<0>(Dst, DstRect, DstClip, srcRows, master, mapY, flat, yFrom, yTo, vsum.data(), CombineOp, CombineCallBack, blendMem, blendMemEx); break;
        }
    }

    // The threads for Rows destination rows: a callback of the caller's may not expect other
    // threads, and a small picture does not pay for the hand-off.
    int Threads(int width, int rows, TDrawMode CombineOp) const
    {
        const std::int64_t work = static_cast<std::int64_t>(width) * rows + static_cast<std::int64_t>(flat.count) * rows;
        return CombineOp == dmCustom || work < (1 << 16) ? 1 : std::min(PassThreads(), std::max(rows, 1));
    }
};

// Splits [from, to) into Bands nearly equal parts: band b's rows.
inline int BandEdge(int from, int to, int bands, int b)
{
    return from + static_cast<int>(static_cast<std::int64_t>(to - from) * b / bands);
}

void StretchKernel(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, const TBitmap32& Src,
                   const TRect& SrcRect, TStretchFilter Filter, TDrawMode CombineOp,
                   const TPixelCombineEvent& CombineCallBack)
{
    EmmsGuard emms;
    KernelPlan plan;
    if (!plan.Build(DstRect, DstClip, Src.Width(), Src.Height(), SrcRect, Filter))
        return;
    std::vector<const TColor32*> srcRows(static_cast<std::size_t>(Src.Height()));
    for (int y = 0; y < Src.Height(); ++y)
        srcRows[static_cast<std::size_t>(y)] = Src.ScanLine(y);
    const unsigned master = Src.MasterAlpha();
    // Destination rows are independent: bands of them go to the pool.
    const int height = DstClip.Height();
    const int threads = plan.Threads(DstClip.Width(), height, CombineOp);
    // A few bands a thread, so that a thread slowed by others' work does not hold up the end.
    const int bands = threads <= 1 ? 1 : std::min(height, threads * 4);
    ParallelFor(bands, [&](int band) {
        plan.Rows(Dst, DstRect, DstClip, srcRows.data(), master, BandEdge(DstClip.Top, DstClip.Bottom, bands, band),
                  BandEdge(DstClip.Top, DstClip.Bottom, bands, band + 1), CombineOp, CombineCallBack);
    }, threads);
}

// Float weights of one entry turned into integers that add up to exactly 256, so that a
// constant image stays constant; the rounding rest goes to the largest weight.
void AppendNormalised(std::vector<TContributor>& entry, const std::vector<std::pair<int, float>>& raw)
{
    float sum = 0;
    for (const auto& r : raw)
        sum += r.second;
    if (sum <= 0)
        return;
    int total = 0;
    std::size_t largest = 0;
    for (const auto& r : raw) {
        const int w = Round(r.second / sum * 256);
        if (w == 0)
            continue;
        entry.push_back({r.first, w});
        total += w;
        if (w > entry[largest].Weight)
            largest = entry.size() - 1;
    }
    if (!entry.empty())
        entry[largest].Weight += 256 - total;
}

} // namespace

TMappingTable BuildMappingTable(int DstWidth, int SrcBitmapSize, int SrcLo, int SrcHi, TStretchFilter Filter)
{
    TMappingTable table;
    if (SrcBitmapSize <= 0 || DstWidth <= 0)
        return table;
    table.resize(static_cast<std::size_t>(DstWidth));
    if (SrcBitmapSize == 1) {
        for (auto& e : table)
            e.push_back({0, 256});
        return table;
    }
    if (SrcHi <= SrcLo)
        return table;
    const KernelEntry k = Kernel(Filter);
    const int span = SrcHi - SrcLo;
    // A single destination pixel shows the whole source range, centred.
    const bool single = DstWidth == 1;
    const float scale = single ? (span == 1 ? 1.0f : 1.0f / static_cast<float>(span))
                               : (span == 1 ? 1.0f : static_cast<float>(DstWidth - 1) / static_cast<float>(span - 1));
    const float inv = 1.0f / scale;
    std::vector<std::pair<int, float>> raw;
    for (int i = 0; i < DstWidth; ++i) {
        const float center = single ? SrcLo + (span - 1) * 0.5f : SrcLo + i * inv;
        const float reach = scale < 1 ? k.Radius * inv : 1.0f / k.Radius;
        raw.clear();
        for (int j = static_cast<int>(std::floor(center - reach)); j <= static_cast<int>(std::ceil(center + reach)); ++j) {
            const float v = scale < 1 ? k.Filter((center - j) * scale) * scale : k.Filter(center - j);
            if (v > 0)
                raw.emplace_back(Constrain(j, 0, SrcBitmapSize - 1), v);
        }
        auto& entry = table[static_cast<std::size_t>(i)];
        AppendNormalised(entry, raw);
        if (entry.empty())
            entry.push_back({Constrain(Round(center), 0, SrcBitmapSize - 1), 256});
    }
    return table;
}

void StretchTransfer(TBitmap32& Dst, const TRect& DstRect, const TBitmap32& Src, const TRect& SrcRect,
                     TStretchFilter StretchFilter, TDrawMode CombineOp,
                     const TPixelCombineEvent& CombineCallBack)
{
    if (CombineOp == dmCustom && !CombineCallBack)
        CombineOp = dmOpaque;
    CheckBitmaps(Dst, Src);
    if (!CheckSrcRect(Src, SrcRect) || IsRectEmpty(DstRect))
        return;
    TRect dstClip;
    if (!IntersectRect(dstClip, DstRect, BitmapRect(Dst)) || IsRectEmpty(dstClip))
        return;
    const bool kernel = StretchFilter == sfLinear2 || StretchFilter == sfSpline;
    if (Src.MasterAlpha() == 0 && (CombineOp == dmBlend || (CombineOp == dmCustom && !kernel)))
        return;
    if (DstRect.Width() == SrcRect.Width() && DstRect.Height() == SrcRect.Height()) {
        BlockTransfer(Dst, DstRect.Left, DstRect.Top, Src, SrcRect, CombineOp, CombineCallBack);
        return;
    }
    switch (StretchFilter) {
    case sfNearest: StretchNearest(Dst, DstRect, dstClip, Src, SrcRect, CombineOp, CombineCallBack); break;
    case sfLinear: StretchLinear(Dst, DstRect, dstClip, Src, SrcRect, CombineOp, CombineCallBack); break;
    default: StretchKernel(Dst, DstRect, dstClip, Src, SrcRect, StretchFilter, CombineOp, CombineCallBack); break;
    }
}

namespace {

// Which destination rows a streamed stretch can draw once some source rows are decoded, and
// which source rows the rest still need.
struct RowSchedule {
    std::vector<int> readyAt; // clip row i can be drawn once this many source rows are decoded
    std::vector<int> keepFrom; // the lowest source row that clip rows i.. still read

    RowSchedule(const TMappingTable& mapY, int first, int rows, int srcH)
        : readyAt(static_cast<std::size_t>(rows)), keepFrom(static_cast<std::size_t>(rows) + 1, srcH)
    {
        // Taps are not strictly monotonic (a rounded-away weight drops a row): prefix and suffix bounds.
        int most = 0;
        for (int i = 0; i < rows; ++i) {
            for (const TContributor& t : mapY[static_cast<std::size_t>(first + i)])
                most = std::max(most, t.Pos + 1);
            readyAt[static_cast<std::size_t>(i)] = most;
        }
        for (int i = rows - 1; i >= 0; --i) {
            int least = keepFrom[static_cast<std::size_t>(i) + 1];
            for (const TContributor& t : mapY[static_cast<std::size_t>(first + i)])
                least = std::min(least, t.Pos);
            keepFrom[static_cast<std::size_t>(i)] = least;
        }
    }

    // Clip rows [from, result) are drawable with `decoded` source rows.
    int ReadyTo(int from, int decoded) const
    {
        while (from < static_cast<int>(readyAt.size()) && readyAt[static_cast<std::size_t>(from)] <= decoded)
            ++from;
        return from;
    }
};

// Passes over what is left of Src: damaged data is reported whether it shows or not.
void DrainRows(TRowSource& Src, int from)
{
    if (from < Src.Height())
        Src.SkipRows(Src.Height() - from);
}

// The ring a stretch needs that decodes strips of Strip source rows from Decoded on and draws
// the clip rows [Done, To) as they become ready: the rows still read and the strip being read.
int RingRows(const RowSchedule& schedule, int strip, int decoded, int done, int to, int srcEnd)
{
    int ring = 1;
    while (done < to) {
        const int take = std::min(strip, srcEnd - decoded);
        const int ready = std::min(to, schedule.ReadyTo(done, decoded));
        ring = std::max(ring, decoded + take - schedule.keepFrom[static_cast<std::size_t>(done)]);
        if (take == 0 && ready == done)
            break; // nothing left to read: the schedule is done
        decoded += take;
        done = ready;
    }
    return ring;
}

// Rough cost of reading source rows, in decoded rows: skipped rows are only entropy-decoded,
// and a decoded row is also drawn.
constexpr double SkipCost = 0.55, ReadCost = 1.3;

// Splits the clip rows into at most Bands bands whose readers end at about the same time: a later
// band first skips every row above it, so it gets fewer rows. Returns the band edges.
std::vector<int> BalancedBands(const RowSchedule& schedule, int height, int srcH, int bands)
{
    auto cost = [&](int from, int to) {
        const int lo = schedule.keepFrom[static_cast<std::size_t>(from)];
        const int hi = schedule.readyAt[static_cast<std::size_t>(to - 1)];
        const int tail = to == height ? srcH - hi : 0; // the last band reads the file to its end
        return SkipCost * (lo + tail) + ReadCost * (hi - lo);
    };
    // The edges that a finish time allows: each band takes rows while it stays within it.
    auto edgesFor = [&](double finish) {
        std::vector<int> edges{0};
        while (edges.back() < height && static_cast<int>(edges.size()) <= bands) {
            const int from = edges.back();
            int to = from + 1;
            while (to < height && cost(from, to + 1) <= finish)
                ++to;
            edges.push_back(to);
        }
        return edges;
    };
    double lo = 0, hi = cost(0, height);
    for (int i = 0; i < 40 && hi - lo > 0.5; ++i) {
        const double mid = (lo + hi) / 2;
        const std::vector<int> edges = edgesFor(mid);
        (edges.back() == height && static_cast<int>(edges.size()) - 1 <= bands ? hi : lo) = mid;
    }
    return edgesFor(hi);
}

} // namespace

void TRowSource::SkipRows(int Count)
{
    std::vector<TColor32> row(static_cast<std::size_t>(Width()));
    TColor32* line = row.data();
    for (int i = 0; i < Count; ++i)
        ReadRows(&line, 1);
}

namespace {

// One reader's pass over the source: the rows it read stay in a ring until the clip rows that
// need them are drawn.
class TBandReader {
public:
    TBandReader(TRowSource& src, const KernelPlan& plan, const RowSchedule& schedule, int ring, int strip)
        : fSrc(src), fPlan(plan), fSchedule(schedule), fRing(ring), fStrip(strip),
          fRingRows(static_cast<std::size_t>(ring) * static_cast<std::size_t>(src.Width())),
          fSrcRows(static_cast<std::size_t>(src.Height())), fStripRows(static_cast<std::size_t>(strip))
    {
    }

    int Decoded() const { return fDecoded; }

    void SkipTo(int row)
    {
        if (row > fDecoded) {
            fSrc.SkipRows(row - fDecoded);
            fDecoded = row;
        }
    }

    // Draws clip rows [from, to), reading source rows up to Hi. Before each read every clip row
    // that the rows in hand complete is drawn, so the ring only holds one clip row's reach and a strip.
    void Draw(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, unsigned master, TDrawMode mode,
              int from, int to, int hi)
    {
        for (int done = from;;) {
            const int ready = std::min(to, fSchedule.ReadyTo(done, fDecoded));
            if (ready > done)
                fPlan.Rows(Dst, DstRect, DstClip, fSrcRows.data(), master, DstClip.Top + done, DstClip.Top + ready, mode,
                           nullptr);
            done = ready;
            if (done >= to)
                return;
            const int take = std::min(fStrip, hi - fDecoded);
            if (take <= 0)
                throw ETransformError(QStringLiteral("A band ran out of source rows"));
            for (int i = 0; i < take; ++i) {
                const int y = fDecoded + i;
                TColor32* row = fRingRows.data() + static_cast<std::size_t>(y % fRing) * static_cast<std::size_t>(fSrc.Width());
                fStripRows[static_cast<std::size_t>(i)] = row;
                fSrcRows[static_cast<std::size_t>(y)] = row;
            }
            fSrc.ReadRows(fStripRows.data(), take);
            fDecoded += take;
        }
    }

private:
    TRowSource& fSrc;
    const KernelPlan& fPlan;
    const RowSchedule& fSchedule;
    const int fRing, fStrip;
    std::vector<TColor32> fRingRows;
    std::vector<const TColor32*> fSrcRows;
    std::vector<TColor32*> fStripRows;
    int fDecoded = 0;
};

// Draws the clip rows with several readers side by side, in bands whose readers would end at
// about the same time. Src's reader starts at the top; every other band's reader skips to its band.
// A band is drawn by whichever reader takes it first: a reader that has drawn a band goes on with
// the next one unless another reader has taken it, and Src's reader then goes on with the next
// band nobody took. So a reader that gets no processor costs a wasted skip at most. Whoever draws
// the last band reads the source to its end. False, with nothing read, when Src does not open
// again or the pool cannot run the readers side by side.
bool StretchRowsInBands(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, TRowSource& Src,
                        const KernelPlan& plan, const RowSchedule& schedule, int threads, TDrawMode CombineOp,
                        unsigned MasterAlpha)
{
    const int srcW = Src.Width(), srcH = Src.Height(), height = DstClip.Height();
    constexpr int MinBandRows = 32;
#ifdef QUORV_FUZZING
    constexpr std::int64_t MinPixels = 1 << 12; // so that small inputs reach the bands too
#else
    constexpr std::int64_t MinPixels = 1 << 18;
#endif
    const int most = std::min(threads, height / MinBandRows);
    if (most < 2 || static_cast<std::int64_t>(srcW) * srcH < MinPixels)
        return false;
    std::vector<int> edges = BalancedBands(schedule, height, srcH, most);
    // A band of a few rows costs a reader and a skip for nothing: its rows go to the band above.
    for (std::size_t b = edges.size() - 1; b >= 2; --b)
        if (edges[b] - edges[b - 1] < MinBandRows)
            edges.erase(edges.begin() + static_cast<std::ptrdiff_t>(b) - 1);
    const int bands = static_cast<int>(edges.size()) - 1;
    if (bands < 2)
        return false;
    auto from = [&](int b) { return edges[static_cast<std::size_t>(b)]; };
    auto lo = [&](int b) { return schedule.keepFrom[static_cast<std::size_t>(from(b))]; };
    auto hi = [&](int b) { return schedule.readyAt[static_cast<std::size_t>(from(b + 1) - 1)]; };
    int reach = 0;
    for (int i = 0; i < height; ++i)
        reach = std::max(reach, schedule.readyAt[static_cast<std::size_t>(i)] - schedule.keepFrom[static_cast<std::size_t>(i)]);
    const int strip = 16, ring = reach + strip;
    std::vector<std::unique_ptr<TRowSource>> readers(1);
    for (int b = 1; b < bands; ++b) {
        readers.push_back(Src.OpenAgain());
        if (!readers.back() || readers.back()->Width() != srcW || readers.back()->Height() != srcH)
            return false;
    }
    std::unique_ptr<std::atomic<bool>[]> taken(new std::atomic<bool>[static_cast<std::size_t>(bands)]);
    for (int b = 0; b < bands; ++b)
        taken[static_cast<std::size_t>(b)] = false;
    auto take = [&](int b) { return !taken[static_cast<std::size_t>(b)].exchange(true); };
    std::atomic<bool> failed{false};
    auto stopped = [&] { return failed.load(std::memory_order_relaxed); };
    return TryParallelFor(bands, [&](int part) {
        TRowSource& src = part == 0 ? Src : *readers[static_cast<std::size_t>(part)];
        TBandReader reader(src, plan, schedule, ring, strip);
        // Draws band B and the bands after it that nobody else has taken.
        auto drawFrom = [&](int b) {
            for (; !stopped(); ++b) {
                reader.SkipTo(lo(b));
                reader.Draw(Dst, DstRect, DstClip, MasterAlpha, CombineOp, from(b), from(b + 1), hi(b));
                if (b + 1 == bands) {
                    DrainRows(src, reader.Decoded());
                    return;
                }
                if (!take(b + 1))
                    return;
            }
        };
        try {
            if (part == 0) {
                for (int b = 0; b < bands && !stopped(); ++b)
                    if (take(b))
                        drawFrom(b);
                return;
            }
            // Skipped in pieces: once another reader has taken this band, the rest of the skip is wasted.
            while (reader.Decoded() < lo(part)) {
                if (taken[static_cast<std::size_t>(part)].load() || stopped())
                    return;
                reader.SkipTo(std::min(lo(part), reader.Decoded() + 256));
            }
            if (take(part))
                drawFrom(part);
        } catch (...) {
            failed = true;
            throw;
        }
    }, bands);
}

} // namespace

void StretchRows(TBitmap32& Dst, const TRect& DstRect, TRowSource& Src, TStretchFilter StretchFilter,
                 TDrawMode CombineOp, unsigned MasterAlpha)
{
    if (Dst.Empty())
        throw ETransformError(QStringLiteral("Destination bitmap is nil or empty"));
    const int srcW = Src.Width(), srcH = Src.Height();
    if (srcW <= 0 || srcH <= 0)
        throw ETransformError(QStringLiteral("Source bitmap is nil or empty"));
    if (CombineOp == dmCustom)
        throw ETransformError(QStringLiteral("A streamed source is drawn opaque or blended"));
    if (StretchFilter != sfLinear2 && StretchFilter != sfSpline)
        throw ETransformError(QStringLiteral("A streamed source is drawn with a kernel filter"));
    TRect dstClip;
    if (IsRectEmpty(DstRect) || !IntersectRect(dstClip, DstRect, BitmapRect(Dst)) || IsRectEmpty(dstClip)
        || (CombineOp == dmBlend && MasterAlpha == 0)) {
        DrainRows(Src, 0);
        return;
    }
    EmmsGuard emms;
    // At its own size the picture is copied as BlockTransfer copies it: no filter runs.
    if (DstRect.Width() == srcW && DstRect.Height() == srcH) {
        std::vector<TColor32> row(static_cast<std::size_t>(srcW));
        TColor32* line = row.data();
        const int left = dstClip.Left - DstRect.Left, w = dstClip.Width();
        for (int sy = 0; sy < srcH; ++sy) {
            Src.ReadRows(&line, 1);
            const int y = DstRect.Top + sy;
            if (y < dstClip.Top || y >= dstClip.Bottom)
                continue;
            TColor32* d = Dst.GetPixelPtr(dstClip.Left, y);
            if (CombineOp == dmOpaque)
                std::memcpy(d, line + left, static_cast<std::size_t>(w) * sizeof(TColor32));
            else if (MasterAlpha < 255)
                BlendLineEx(line + left, d, w, MasterAlpha);
            else
                BlendLine(line + left, d, w);
        }
        return;
    }
    KernelPlan plan;
    if (!plan.Build(DstRect, dstClip, srcW, srcH, Rect(0, 0, srcW, srcH), StretchFilter)) {
        DrainRows(Src, 0);
        return;
    }
    const int first = dstClip.Top - DstRect.Top, height = dstClip.Height();
    const RowSchedule schedule(plan.mapY, first, height, srcH);
    const int threads = plan.Threads(dstClip.Width(), height, CombineOp);
    if (threads > 1 && StretchRowsInBands(Dst, DstRect, dstClip, Src, plan, schedule, threads, CombineOp, MasterAlpha))
        return;
    // Each round decodes the next strip of source rows while the destination rows that the rows
    // before it complete are drawn; the ring holds the rows both need, so it is sized by a dry run.
    const int strip = std::min(srcH, 64);
    const int ring = RingRows(schedule, strip, 0, 0, height, srcH);
    std::vector<TColor32> ringRows(static_cast<std::size_t>(ring) * static_cast<std::size_t>(srcW));
    auto slot = [&](int y) { return ringRows.data() + static_cast<std::size_t>(y % ring) * static_cast<std::size_t>(srcW); };
    std::vector<const TColor32*> srcRows(static_cast<std::size_t>(srcH));
    for (int y = 0; y < srcH; ++y)
        srcRows[static_cast<std::size_t>(y)] = slot(y);
    std::vector<TColor32*> stripRows(static_cast<std::size_t>(strip));
    int decoded = 0, done = 0;
    while (done < height || decoded < srcH) {
        const int take = std::min(strip, srcH - decoded);
        const int ready = schedule.ReadyTo(done, decoded);
        for (int i = 0; i < take; ++i)
            stripRows[static_cast<std::size_t>(i)] = slot(decoded + i);
        // Part 0 decodes (one thread at a time, so the decoder needs no lock); the rest draw.
        const int rows = ready - done;
        const int bands = rows == 0 ? 0 : threads <= 1 ? 1 : std::min(rows, threads * 2);
        const int decodePart = take > 0 ? 1 : 0;
        ParallelFor(decodePart + bands, [&](int part) {
            if (part < decodePart) {
                Src.ReadRows(stripRows.data(), take);
                return;
            }
            const int b = part - decodePart;
            plan.Rows(Dst, DstRect, dstClip, srcRows.data(), MasterAlpha,
                      dstClip.Top + BandEdge(done, ready, bands, b), dstClip.Top + BandEdge(done, ready, bands, b + 1),
                      CombineOp, nullptr);
        }, threads);
        decoded += take;
        done = ready;
    }
}
