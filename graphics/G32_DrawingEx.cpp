/*
 * Segments are clipped against a closed integer rectangle by outcodes, with the int overload
 * widening to 64 bits and narrowing back. An endpoint outside the rows first moves along the line
 * onto the row limit it passes. It then moves onto the column limit if it is still outside.
 * Intercepts use a 128-bit product with half-up rounding.
 */
#include "G32_DrawingEx.h"

namespace {

// A * B / C rounded half up in magnitude, exact in 128 bits.
std::int64_t MulDivRound64(std::int64_t A, std::int64_t B, std::int64_t C)
{
    if (C == 0)
        return 0;
    const __int128 p = static_cast<__int128>(A) * B;
    // The sign is handled separately so that the rounding is symmetric, e.g. -7 / 2 gives -4.
    const bool negative = (p < 0) != (C < 0);
    const unsigned __int128 ap = p < 0 ? static_cast<unsigned __int128>(-p) : static_cast<unsigned __int128>(p);
    const unsigned __int128 ac = C < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(C))
                                       : static_cast<unsigned __int128>(C);
    unsigned __int128 q = ap / ac;
    const unsigned __int128 r = ap % ac;
    // The remainder counts as at least half when ac - r <= r. For 7 / 2, q = 3 and r = 1, and 2 -
    // 1 <= 1 raises q to 4.
    if (ac - r <= r)
        ++q;
    const auto v = static_cast<std::int64_t>(q);
    return negative ? -v : v;
}

int OutCode(std::int64_t X, std::int64_t Y, std::int64_t MinX, std::int64_t MinY, std::int64_t MaxX, std::int64_t MaxY)
{
    int c = 0;
    // The outcode bits are 1 for X < MinX, 2 for X > MaxX, 4 for Y < MinY and 8 for Y > MaxY, and
    // a point inside gets 0.
    if (X < MinX)
        c |= 1;
    else if (X > MaxX)
        c |= 2;
    if (Y < MinY)
        c |= 4;
    else if (Y > MaxY)
        c |= 8;
    return c;
}

} // namespace

bool ClipLine(std::int64_t& X1, std::int64_t& Y1, std::int64_t& X2, std::int64_t& Y2, std::int64_t MinX,
              std::int64_t MinY, std::int64_t MaxX, std::int64_t MaxY)
{
    int c1 = OutCode(X1, Y1, MinX, MinY, MaxX, MaxY);
    int c2 = OutCode(X2, Y2, MinX, MinY, MaxX, MaxY);
    // When both points share an outside side, or both are inside, the answer is known without
    // computing an intersection.
    if ((c1 & c2) != 0 || (c1 | c2) == 0)
        return c1 == 0 && c2 == 0;
    auto horizontalBits = [&](std::int64_t X) { return X < MinX ? 1 : X > MaxX ? 2 : 0; };
    if (c1 & 12) {
        // Only one of bits 4 and 8 can be set, so c1 below 8 means MinY. Y2 - Y1 cannot be 0 here,
        // because equal Ys outside the rows would share the bit and have returned above.
        const std::int64_t y = c1 < 8 ? MinY : MaxY;
        X1 += MulDivRound64(y - Y1, X2 - X1, Y2 - Y1);
        Y1 = y;
        // Only the column bits are recomputed, since Y1 now lies on a row limit.
        c1 = horizontalBits(X1);
    }
    if (c2 & 12) {
        const std::int64_t y = c2 < 8 ? MinY : MaxY;
        // The slope uses X1 and Y1 as just moved; they lie on the same line, so only rounding
        // differs.
        X2 += MulDivRound64(y - Y2, X2 - X1, Y2 - Y1);
        Y2 = y;
        c2 = horizontalBits(X2);
    }
    // This second test is needed because a segment passing outside a corner can end with both
    // points on the same side.
    if ((c1 & c2) != 0 || (c1 | c2) == 0)
        return c1 == 0 && c2 == 0;
    if (c1 != 0) {
        const std::int64_t x = c1 == 1 ? MinX : MaxX;
        Y1 += MulDivRound64(x - X1, Y2 - Y1, X2 - X1);
        X1 = x;
    }
    if (c2 != 0) {
        const std::int64_t x = c2 == 1 ? MinX : MaxX;
        Y2 += MulDivRound64(x - X2, Y2 - Y1, X2 - X1);
        X2 = x;
    }
    return true;
}

// The four coordinates are written back even when the result is false.
bool ClipLine(int& X1, int& Y1, int& X2, int& Y2, int MinX, int MinY, int MaxX, int MaxY)
{
    std::int64_t x1 = X1, y1 = Y1, x2 = X2, y2 = Y2;
    const bool r = ClipLine(x1, y1, x2, y2, MinX, MinY, MaxX, MaxY);
    X1 = static_cast<int>(x1);
    Y1 = static_cast<int>(y1);
    X2 = static_cast<int>(x2);
    Y2 = static_cast<int>(y2);
    return r;
}
