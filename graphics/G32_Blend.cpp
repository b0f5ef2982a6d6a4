/*
 * Two interchangeable sets of eight pixel-blend procedures live here, together with the global
 * function pointers that drawing code calls through. The portable set is built on PortableMix. The
 * packed set is built on PackedMix and on SSE2 loops that handle four pixels at a time.
 * UseBlendSet copies one set's pointers into the globals, and it takes the portable set unless the
 * packed set is asked for and HasMMX holds. The first time the packed set is chosen, UseBlendSet
 * also builds the aligned AlphaTable. A static BlendUnit makes this choice during static
 * initialisation and frees the table at exit, and the colour operators at the end apply a per-byte
 * rule to all four channels.
 */
#include "G32_Blend.h"
#include "G32_BlendImpl.h"
#include "G32_CPUid.h"
#include <cstdlib>
#include <cstring>

using namespace blendimpl;

namespace {

// ---- portable set ----

TColor32 P_CombineReg(TColor32 X, TColor32 Y, TColor32 W)
{
    // A weight of 0 returns Y and any weight of 255 or more returns X, so PortableMix only sees
    // 1..254, where its W ^ 0xFF complement equals 255 - W.
    if (W == 0)
        return Y;
    if (W >= 255)
        return X;
    return PortableMix(X, Y, W);
}

void P_CombineMem(TColor32 F, TColor32& B, TColor32 W)
{
    // With a weight of 0, B is never written, so the destination keeps its exact value with no
    // rounding.
    if (W == 0)
        return;
    if (W >= 255) {
        B = F;
        return;
    }
    B = PortableMix(F, B, W);
}

TColor32 P_BlendReg(TColor32 F, TColor32 B)
{
    // The weight is F's own alpha byte, since F is not premultiplied. For example, F = $80FF0000
    // over B = $FF0000FF mixes with W = 128 and gives $BF80007F.
    const TColor32 a = F >> 24;
    if (a == 255)
        return F;
    if (a == 0)
        return B;
    return PortableMix(F, B, a);
}

void P_BlendMem(TColor32 F, TColor32& B)
{
    const TColor32 a = F >> 24;
    if (a == 0)
        return;
    if (a == 255) {
        B = F;
        return;
    }
    B = PortableMix(F, B, a);
}

TColor32 P_BlendRegEx(TColor32 F, TColor32 B, TColor32 M)
{
    TColor32 a = F >> 24;
    if (a == 0)
        return B;
    // M scales the alpha as (A * M) shr 8: A = 255 with M = 128 gives 127, and M = 255 turns 255
    // into 254. Any product below 256 gives 0 and returns B unchanged.
    a = (a * M) >> 8;
    if (a == 0)
        return B;
    return PortableMix(F, B, a);
}

void P_BlendMemEx(TColor32 F, TColor32& B, TColor32 M)
{
    TColor32 a = F >> 24;
    if (a == 0)
        return;
    a = (a * M) >> 8;
    if (a == 0)
        return;
    B = PortableMix(F, B, a);
}

void P_BlendLine(const TColor32* Src, TColor32* Dst, int Count)
{
    // The loop does nothing when Count is 0 or less, and Src and Dst must each hold Count pixels.
    for (int i = 0; i < Count; ++i)
        P_BlendMem(Src[i], Dst[i]);
}

void P_BlendLineEx(const TColor32* Src, TColor32* Dst, int Count, TColor32 M)
{
    for (int i = 0; i < Count; ++i)
        P_BlendMemEx(Src[i], Dst[i], M);
}

// ---- packed set ----

TColor32 M_CombineReg(TColor32 X, TColor32 Y, TColor32 W)
{
    // Unlike P_CombineReg, every weight goes through PackedMix here, including 0 and 255.
    return PackedMix(X, Y, W);
}

void M_CombineMem(TColor32 F, TColor32& B, TColor32 W)
{
    if (W == 0)
        return;
    if (W >= 255) {
        B = F;
        return;
    }
    B = PackedMix(F, B, W);
}

TColor32 M_BlendReg(TColor32 F, TColor32 B)
{
    return PackedMix(F, B, F >> 24);
}

void M_BlendMem(TColor32 F, TColor32& B)
{
    const TColor32 a = F >> 24;
    if (a == 0)
        return;
    if (a == 255) {
        B = F;
        return;
    }
    B = PackedMix(F, B, a);
}

TColor32 M_BlendRegEx(TColor32 F, TColor32 B, TColor32 M)
{
    // Alpha 0 gets no separate test here, because it gives w = 0 and so takes the same early
    // return.
    const TColor32 w = ((F >> 24) * M) >> 8;
    if (w == 0)
        return B;
    return PackedMix(F, B, w);
}

void M_BlendMemEx(TColor32 F, TColor32& B, TColor32 M)
{
    TColor32 a = F >> 24;
    if (a == 0)
        return;
    a = (a * M) >> 8;
    if (a == 0)
        return;
    B = PackedMix(F, B, a);
}

#if defined(__SSE2__)
// Weight words for four pixels: lo holds pixels 0 and 1, hi pixels 2 and 3.
inline void SpreadWeights(__m128i w32, __m128i& lo, __m128i& hi)
{
    // With a weight below 65536 in each 32-bit lane, OR-ing in a copy shifted by 16 fills both
    // 16-bit halves. The unpacks then repeat each lane twice, so all four 16-bit channels of a
    // pixel carry that pixel's weight.
    const __m128i w16 = _mm_or_si128(w32, _mm_slli_epi32(w32, 16));
    lo = _mm_unpacklo_epi32(w16, w16);
    hi = _mm_unpackhi_epi32(w16, w16);
}

inline __m128i MixFour(__m128i f, __m128i b, __m128i w32)
{
    const __m128i z = _mm_setzero_si128();
    __m128i wlo, whi;
    SpreadWeights(w32, wlo, whi);
    // The bytes widen to 16-bit words against zero, with pixels 0-1 in lo and pixels 2-3 in hi.
    // packus then saturates the words back to bytes in their original order.
    const __m128i lo = PackedMixWords(_mm_unpacklo_epi8(f, z), _mm_unpacklo_epi8(b, z), wlo);
    const __m128i hi = PackedMixWords(_mm_unpackhi_epi8(f, z), _mm_unpackhi_epi8(b, z), whi);
    return _mm_packus_epi16(lo, hi);
}
#endif

void M_BlendLine(const TColor32* Src, TColor32* Dst, int Count)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(255);
    // Each step handles four pixels with unaligned loads, and the fewer than four pixels left over
    // fall to M_BlendMem below.
    for (; i + 4 <= Count; i += 4) {
        // Long rows outrun the hardware prefetcher on large bitmaps: ask for the next lines early.
        if ((i & 15) == 0) {
            // Since i advances by 4, the hint is issued every 16 pixels (64 bytes) and reaches 512
            // bytes ahead.
            _mm_prefetch(reinterpret_cast<const char*>(Src + i) + 512, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(Dst + i) + 512, _MM_HINT_T0);
        }
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + i));
        const __m128i a = _mm_srli_epi32(f, 24);
        const __m128i isOpaque = _mm_cmpeq_epi32(a, opaque);
        const int opaqueMask = _mm_movemask_epi8(isOpaque);
        // movemask gives one bit per byte, so 0xFFFF means all four alphas are 255 and F is stored
        // without reading Dst.
        if (opaqueMask == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i), f);
            continue;
        }
        // When all four pixels are transparent, Dst is neither read nor written.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, zero)) == 0xFFFF)
            continue;
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Dst + i));
        // Alpha 0 mixes to exactly B; alpha 255 is copied, not mixed.
        __m128i r = MixFour(f, b, a);
        // This per-lane select takes F where the alpha is 255 and the mix elsewhere, as M_BlendMem
        // does for a single pixel.
        r = _mm_or_si128(_mm_and_si128(isOpaque, f), _mm_andnot_si128(isOpaque, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i), r);
    }
#endif
    for (; i < Count; ++i)
        M_BlendMem(Src[i], Dst[i]);
}

void M_BlendLineEx(const TColor32* Src, TColor32* Dst, int Count, TColor32 M)
{
    int i = 0;
#if defined(__SSE2__)
    // Only the low 16 bits of M are kept, because each alpha is multiplied as a 16-bit word in the
    // low half of its lane.
    const __m128i m = _mm_set1_epi32(static_cast<int>(M & 0xFFFF));
    for (; i + 4 <= Count; i += 4) {
        if ((i & 15) == 0) {
            _mm_prefetch(reinterpret_cast<const char*>(Src + i) + 512, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(Dst + i) + 512, _MM_HINT_T0);
        }
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + i));
        // (A * M) shr 8; a weight of 0 mixes to exactly B, so no shortcut is needed.
        const __m128i w = _mm_srli_epi32(_mm_mullo_epi16(_mm_srli_epi32(f, 24), m), 8);
        // When all four weights are 0, the block is skipped without reading Dst.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(w, _mm_setzero_si128())) == 0xFFFF)
            continue;
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Dst + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i), MixFour(f, b, w));
    }
#endif
    for (; i < Count; ++i)
        M_BlendMemEx(Src[i], Dst[i], M);
}

// ---- start-up ----

void* gAlphaBlock = nullptr;

void GenAlphaTable()
{
    // The 2056 bytes are 2048 for 256 rows of four 16-bit words, plus 8 bytes of room for moving
    // the start up to an 8-byte boundary. If allocation fails, AlphaTable and BiasPtr are left as
    // they were.
    gAlphaBlock = std::malloc(2056);
    if (!gAlphaBlock)
        return;
    const auto addr = reinterpret_cast<std::uintptr_t>(gAlphaBlock);
    // (addr + 7) & ~7 rounds up to a multiple of 8, so 0x1003 becomes 0x1008. The raw pointer
    // stays in gAlphaBlock for free.
    AlphaTable = reinterpret_cast<std::uint16_t(*)[4]>((addr + 7) & ~std::uintptr_t(7));
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 4; ++k)
            AlphaTable[i][k] = static_cast<std::uint16_t>(i);
    // BiasPtr points at row 128, which holds four words of 128.
    BiasPtr = AlphaTable[128];
}

struct BlendUnit {
    // The constructor asks for the packed set only when HasMMX holds, and UseBlendSet tests HasMMX
    // again.
    BlendUnit() { UseBlendSet(HasMMX() ? PackedBlendSet : PortableBlendSet); }
    ~BlendUnit()
    {
        // free on nullptr does nothing, so the destructor also runs correctly when the table was
        // never built.
        std::free(gAlphaBlock);
        gAlphaBlock = nullptr;
        AlphaTable = nullptr;
        BiasPtr = nullptr;
    }
};

} // namespace

const TBlendSet PortableBlendSet = {P_CombineReg, P_CombineMem, P_BlendReg, P_BlendMem,
                                    P_BlendRegEx, P_BlendMemEx, P_BlendLine, P_BlendLineEx};
const TBlendSet PackedBlendSet = {M_CombineReg, M_CombineMem, M_BlendReg, M_BlendMem,
                                  M_BlendRegEx, M_BlendMemEx, M_BlendLine, M_BlendLineEx};

// These pointers are constant-initialised to the portable procedures, which need no table, so they
// are usable before gBlendUnit's constructor runs.
TCombineReg CombineReg = P_CombineReg;
TCombineMem CombineMem = P_CombineMem;
TBlendReg BlendReg = P_BlendReg;
TBlendMem BlendMem = P_BlendMem;
TBlendRegEx BlendRegEx = P_BlendRegEx;
TBlendMemEx BlendMemEx = P_BlendMemEx;
TBlendLine BlendLine = P_BlendLine;
TBlendLineEx BlendLineEx = P_BlendLineEx;
bool MMXActive = false;
std::uint16_t (*AlphaTable)[4] = nullptr;
std::uint16_t* BiasPtr = nullptr;

// Runs before any bitmap exists: the variables above are constant-initialised first.
static BlendUnit gBlendUnit;

void UseBlendSet(const TBlendSet& s)
{
    // The set is tested by address, so any set other than PackedBlendSet (even a copy of it)
    // selects the portable one, and the packed set also needs HasMMX.
    MMXActive = &s == &PackedBlendSet && HasMMX();
    const TBlendSet& set = MMXActive ? PackedBlendSet : PortableBlendSet;
    CombineReg = set.CombineReg;
    CombineMem = set.CombineMem;
    BlendReg = set.BlendReg;
    BlendMem = set.BlendMem;
    BlendRegEx = set.BlendRegEx;
    BlendMemEx = set.BlendMemEx;
    BlendLine = set.BlendLine;
    BlendLineEx = set.BlendLineEx;
    // The table is built only once and is kept through later switches to the portable set, being
    // freed only in ~BlendUnit.
    if (MMXActive && !gAlphaBlock)
        GenAlphaTable();
}

void EMMS()
{
    // SSE2 registers need no state switch; nothing to do on any set.
}

namespace {
template <class Op>
TColor32 PerChannel(TColor32 F, TColor32 B, Op op)
{
    TColor32 r = 0;
    // op is applied to each of the four bytes, alpha included, and each result is ORed back at its
    // shift. op must return 0..255, or its bits would reach the neighbouring channel.
    for (int s = 0; s < 32; s += 8)
        r |= static_cast<TColor32>(op(static_cast<int>((F >> s) & 0xFF), static_cast<int>((B >> s) & 0xFF))) << s;
    return r;
}
} // namespace

TColor32 ColorAdd(TColor32 F, TColor32 B)
{
    return PerChannel(F, B, [](int f, int b) { return f + b > 255 ? 255 : f + b; });
}

TColor32 ColorSub(TColor32 F, TColor32 B)
{
    // The result clamps at 0, so f = 16 with b = 32 gives 0.
    return PerChannel(F, B, [](int f, int b) { return f - b < 0 ? 0 : f - b; });
}

TColor32 ColorModulate(TColor32 F, TColor32 B)
{
    // The shift divides by 256 rather than 255, so 255 * 255 gives 254.
    return PerChannel(F, B, [](int f, int b) { return (f * b) >> 8; });
}

TColor32 ColorMax(TColor32 F, TColor32 B)
{
    return PerChannel(F, B, [](int f, int b) { return f > b ? f : b; });
}

TColor32 ColorMin(TColor32 F, TColor32 B)
{
    return PerChannel(F, B, [](int f, int b) { return f < b ? f : b; });
}
