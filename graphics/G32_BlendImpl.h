#pragma once
// Inline forms of the two mixing formulas, for the blend procedures and for loops that
// must not pay a call per pixel; results equal the procedure of the same set.
#include "G32_Blend.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace blendimpl {

// Portable: ((X.c*W + 128) shr 8) + ((Y.c*(255-W) + 128) shr 8), two channels per word.
inline TColor32 PortableMix(TColor32 X, TColor32 Y, TColor32 W)
{
    const TColor32 W2 = W ^ 0xFF;
    const TColor32 xrb = (((X & 0x00FF00FF) * W + 0x00800080) & 0xFF00FF00) >> 8;
    const TColor32 xag = (((X & 0xFF00FF00) >> 8) * W + 0x00800080) & 0xFF00FF00;
    const TColor32 yrb = (((Y & 0x00FF00FF) * W2 + 0x00800080) & 0xFF00FF00) >> 8;
    const TColor32 yag = (((Y & 0xFF00FF00) >> 8) * W2 + 0x00800080) & 0xFF00FF00;
    return (xrb | xag) + (yrb | yag);
}

#if defined(__SSE2__)
// Four 16-bit channels of X and Y with weight words w: (d*w + (Y shl 8) + 128) shr 8, wrapping.
inline __m128i PackedMixWords(__m128i x, __m128i y, __m128i w)
{
    const __m128i d = _mm_sub_epi16(x, y);
    const __m128i q = _mm_add_epi16(_mm_slli_epi16(y, 8), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(d, w), q), 8);
}

inline TColor32 PackedMix(TColor32 X, TColor32 Y, TColor32 W)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(X)), z);
    const __m128i y = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(Y)), z);
    const __m128i r = PackedMixWords(x, y, _mm_set1_epi16(static_cast<short>(W)));
    return static_cast<TColor32>(_mm_cvtsi128_si32(_mm_packus_epi16(r, r)));
}
#else
inline TColor32 PackedMix(TColor32 X, TColor32 Y, TColor32 W)
{
    TColor32 r = 0;
    for (int s = 0; s < 32; s += 8) {
        const std::uint32_t x = (X >> s) & 0xFF, y = (Y >> s) & 0xFF;
        std::uint32_t c = (((x - y) * W + (y << 8) + 128) & 0xFFFF) >> 8;
        r |= (c > 255 ? 255 : c) << s;
    }
    return r;
}
#endif

} // namespace blendimpl
