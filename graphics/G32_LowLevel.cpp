/*
 * Fills runs of 32-bit words and does small integer arithmetic on index ranges. FillLongword
 * forwards to FillLongword64, which on SSE2 builds writes single words up to a 16-byte boundary,
 * stores 16 words per loop step, and leaves the tail to std::fill_n; other builds use std::fill_n
 * alone. MulDivRound works on magnitudes in 64 bits and applies the sign at the end.
 */
#include "G32_LowLevel.h"
#include <algorithm>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void FillLongword(void* X, int Count, std::uint32_t Value)
{
    FillLongword64(X, Count, Value);
}

void FillLongword64(void* X, std::int64_t Count, std::uint32_t Value)
{
    if (Count <= 0)
        return;
    auto* p = static_cast<std::uint32_t*>(X);
#if defined(__SSE2__)
    // Aligned 64-byte blocks in the middle; the ends word by word.
    while (Count > 0 && (reinterpret_cast<std::uintptr_t>(p) & 15) != 0) {
        *p++ = Value;
        --Count;
    }
    const __m128i v = _mm_set1_epi32(static_cast<int>(Value));
    // Fills larger than the caches skip reading the lines they overwrite.
    if (Count >= (1 << 20)) {
        for (; Count >= 16; Count -= 16, p += 16) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
            _mm_stream_si128(reinterpret_cast<__m128i*>(p + 4), v);
            _mm_stream_si128(reinterpret_cast<__m128i*>(p + 8), v);
            _mm_stream_si128(reinterpret_cast<__m128i*>(p + 12), v);
        }
        // Non-temporal stores are weakly ordered; the fence makes them complete before any later
        // store.
        _mm_sfence();
    }
    for (; Count >= 16; Count -= 16, p += 16) {
        _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 4), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 8), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 12), v);
    }
#endif
    // Writes the fewer than 16 words left by the block loops, or the whole count when SSE2 is not
    // available.
    std::fill_n(p, Count, Value);
}

void TestSwap(int& A, int& B)
{
    if (A > B)
        std::swap(A, B);
}

bool TestClip(int& A, int& B, int Size)
{
    TestSwap(A, B);
    if (A < 0)
        A = 0;
    if (B >= Size)
        B = Size - 1;
    // For example, A=5, B=-3, Size=4 becomes A=0, B=3 and returns true, while A=7, B=9, Size=4
    // gives B=3, which is below A, so it returns false.
    return B >= A;
}

int Constrain(int Value, int Lo, int Hi)
{
    if (Value < Lo)
        return Lo;
    if (Value > Hi)
        return Hi;
    return Value;
}

int MulDivRound(int A, int B, int C)
{
    // The result is negative when an odd number of the three operands is negative.
    const bool negative = ((A ^ B ^ C) < 0);
    const std::uint64_t a = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(A)));
    const std::uint64_t b = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(B)));
    const std::uint64_t c = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(C)));
    const std::uint64_t product = a * b;
    // The quotient must fit in 31 bits: twice the high word below the divisor.
    const std::uint32_t high = static_cast<std::uint32_t>(product >> 32);
    // A zero C also fails here, because any doubled high word is >= 0, so the division below never
    // divides by zero.
    if (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high * 2u)) >= c || (high >> 31) != 0)
        return -1;
    std::uint64_t q = product / c;
    const std::uint64_t r = product % c;
    // Rounds up once the remainder reaches half the divisor: 7*1/2 gives q=3, r=1, c-r=1 <= 1, so
    // the result is 4, and -7*1/2 gives -4.
    if (c - r <= r)
        ++q;
    if (q > 0x7FFFFFFFu)
        return -1;
    return negative ? -static_cast<int>(q) : static_cast<int>(q);
}
