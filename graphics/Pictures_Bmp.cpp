/*
 * Reads BMP files and icon DIBs into 32-bit ARGB pixels. ReadBmpFile checks the "BM" signature and
 * takes the pixel offset from the 14-byte file header. ReadIconDib starts at the info header
 * itself. Both go to ReadDib, where ReadHeader gathers size, depth, compression, masks and palette
 * into a Layout. ReadDib then checks the pixel budget and the data length, calls the allocator,
 * and fills the pixels with ReadRows or ReadRle. Last it settles alpha and applies an icon's AND
 * mask, reporting the outcome as a TDibStatus in the TDibResult.
 */
#include "Pictures_Bmp.h"
#include <algorithm>
#include <bit>

namespace {

// Little-endian reads with no bounds check: callers first make sure the bytes exist. The uint32
// result lets Le32 shift by 16 without signed overflow.
std::uint32_t Le16(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

std::uint32_t Le32(const std::uint8_t* p)
{
    return Le16(p) | Le16(p + 2) << 16;
}

constexpr std::uint32_t Opaque = 0xFF000000;

// One colour channel of a masked pixel, scaled to 8 bits with rounding.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    explicit Channel(std::uint32_t m = 0) : mask(m)
    {
        if (m) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    std::uint32_t Get(std::uint32_t px) const
    {
        // An absent mask yields 0 and avoids dividing by zero.
        if (!max)
            return 0;
        return std::uint32_t((std::uint64_t((px & mask) >> shift) * 255 + max / 2) / max);
    }
};

// w and h are set by ReadDib only after the pixel budget is checked; ReadHeader reports the size
// through the TDibResult.
struct Layout {
    int w = 0, h = 0;
    bool topDown = false;
    int bpp = 0;
    std::uint32_t compression = 0;
    std::size_t headerEnd = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha
    std::uint32_t palette[256];
};

// Values of the info header's compression field.
enum : std::uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_JPEG = 4, BI_PNG = 5,
                       BI_ALPHABITFIELDS = 6 };

TDibResult Status(TDibResult r, TDibStatus s)
{
    r.Status = s;
    return r;
}

// Reads the info header at Info and the masks and palette after it. Pixels gets the offset
// just past them (where an icon's pixels start).
TDibStatus ReadHeader(const std::uint8_t* d, std::size_t n, std::size_t info, bool icon, Layout& L,
                      TDibResult& res, std::size_t& pixels)
{
    if (n < info + 4)
        return TDibStatus::CutShort;
    // The header size picks the layout: 12 is the oldest header, 40 and more the info header and
    // its longer variants, and anything else is NotValid.
    const std::uint32_t hs = Le32(d + info);
    std::int64_t w, h;
    std::uint32_t colours = 0;
    int entrySize = 4;
    if (hs == 12) { // the oldest header: 16-bit sizes, 3-byte palette entries
        if (n < info + 12)
            return TDibStatus::CutShort;
        w = Le16(d + info + 4);
        h = Le16(d + info + 6);
        L.bpp = int(Le16(d + info + 10));
        L.compression = BI_RGB;
        entrySize = 3;
    } else if (hs >= 40) {
        // The second test makes sure the whole declared header is present, since the masks or
        // palette are looked for at info + hs.
        if (n < info + 40 || n - info < hs)
            return TDibStatus::CutShort;
        // Signed fields: a negative height marks rows stored top to bottom.
        w = std::int32_t(Le32(d + info + 4));
        h = std::int32_t(Le32(d + info + 8));
        L.bpp = int(Le16(d + info + 14));
        L.compression = Le32(d + info + 16);
        colours = Le32(d + info + 32);
    } else {
        return TDibStatus::NotValid;
    }
    // Example: a 32x32 icon declares height 64. A declared height of 1 halves to 0 and is rejected
    // just below.
    if (icon)
        h /= 2; // the colour rows and the AND mask
    res.BitsPerPixel = L.bpp;
    res.Compression = L.compression;
    if (w <= 0 || h == 0)
        return TDibStatus::NotValid;
    L.topDown = h < 0;
    res.Width = w;
    res.Height = h < 0 ? -h : h;

    const int b = L.bpp;
    switch (L.compression) {
    case BI_RGB:
        if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32)
            return TDibStatus::NotValid;
        break;
    case BI_RLE8:
    case BI_RLE4:
        // Run-length data must match its depth (RLE8 with 8 bits, RLE4 with 4) and is refused in
        // icons.
        if (b != (L.compression == BI_RLE8 ? 8 : 4) || icon)
            return TDibStatus::NotValid;
        break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
        if (b != 16 && b != 32)
            return TDibStatus::NotValid;
        break;
    case BI_JPEG:
    case BI_PNG:
        return TDibStatus::Unsupported;
    default:
        return TDibStatus::NotValid;
    }

    std::size_t after = info + hs;
    L.headerEnd = after;
    if (L.compression == BI_BITFIELDS || L.compression == BI_ALPHABITFIELDS) {
        const int count = L.compression == BI_ALPHABITFIELDS ? 4 : 3;
        // Headers of 52 bytes and more hold the masks (56 and more the alpha mask too);
        // after a 40-byte header they follow it.
        const std::size_t at = hs >= 52 ? info + 40 : after;
        const int inHeader = hs >= 56 ? 4 : hs >= 52 ? 3 : 0;
        // A 56-byte header holds the alpha mask too, so four masks are read even for BI_BITFIELDS.
        const int have = std::max(count, inHeader);
        if (n < at + 4 * std::size_t(have))
            return TDibStatus::CutShort;
        for (int i = 0; i < have; ++i)
            L.masks[i] = Le32(d + at + 4 * i);
        // Only masks that follow a header shorter than 52 bytes push the palette and pixels
        // further on.
        if (hs < 52)
            after += 4 * std::size_t(count);
    } else if (b == 16) {
        // Without bitfields, 16-bit pixels are 5-5-5, and 32-bit pixels are 8-8-8 with the top
        // byte as alpha.
        L.masks[0] = 0x7C00, L.masks[1] = 0x03E0, L.masks[2] = 0x001F;
    } else if (b == 32) {
        L.masks[0] = 0xFF0000, L.masks[1] = 0xFF00, L.masks[2] = 0xFF, L.masks[3] = 0xFF000000;
    }

    // Palette indices past the stored entries read as opaque black.
    std::fill(std::begin(L.palette), std::end(L.palette), Opaque);
    if (b <= 8) {
        const std::uint32_t most = 1u << b;
        // Example: 4 bits with colours 0 gives 16 entries; 8 bits with colours 300 gives 256.
        const std::uint32_t entries = colours == 0 || colours > most ? most : colours;
        // Dividing instead of multiplying keeps the length test from overflowing.
        if (n < after || (n - after) / std::size_t(entrySize) < entries)
            return TDibStatus::CutShort;
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::uint8_t* e = d + after + std::size_t(i) * entrySize;
            L.palette[i] = Opaque | std::uint32_t(e[2]) << 16 | std::uint32_t(e[1]) << 8 | e[0];
        }
        after += std::size_t(entries) * entrySize;
    }
    pixels = after;
    return TDibStatus::Ok;
}

// Rows as stored, one after another, each padded to four bytes.
void ReadRows(const std::uint8_t* d, std::size_t at, const Layout& L, std::uint32_t* px, bool& anyAlpha)
{
    const int w = L.w;
    // Example: w 3 at 24 bits holds 9 data bytes, rounded up to a 12-byte stride.
    const std::size_t stride = ((std::size_t(w) * L.bpp + 31) / 32) * 4;
    const Channel r(L.masks[0]), g(L.masks[1]), b(L.masks[2]), a(L.masks[3]);
    const bool plain32 = L.bpp == 32 && L.masks[0] == 0xFF0000 && L.masks[1] == 0xFF00 && L.masks[2] == 0xFF &&
                         (L.masks[3] == 0xFF000000 || L.masks[3] == 0);
    for (int row = 0; row < L.h; ++row) {
        const std::uint8_t* s = d + at + std::size_t(row) * stride;
        // In a bottom-up file the first stored row becomes the last output row.
        std::uint32_t* out = px + std::size_t(L.topDown ? row : L.h - 1 - row) * w;
        switch (L.bpp) {
        case 1:
        case 4:
        case 8: {
            const int perByte = 8 / L.bpp;
            const unsigned maskBits = (1u << L.bpp) - 1;
            for (int x = 0; x < w; ++x) {
                // The leftmost pixel sits in the high bits: at 4 bits, even x shifts by 4 and odd
                // x by 0.
                const int shift = 8 - L.bpp * (x % perByte + 1);
                out[x] = L.palette[(s[x / perByte] >> shift) & maskBits];
            }
            break;
        }
        case 24:
            for (int x = 0; x < w; ++x, s += 3)
                out[x] = Opaque | std::uint32_t(s[2]) << 16 | std::uint32_t(s[1]) << 8 | s[0];
            break;
        default:
            for (int x = 0; x < w; ++x) {
                const std::uint32_t v = L.bpp == 16 ? Le16(s + 2 * x) : Le32(s + 4 * x);
                // The standard 32-bit layout already matches ARGB and is copied whole; it is made
                // opaque when there is no alpha mask.
                if (plain32) {
                    out[x] = L.masks[3] ? v : v | Opaque;
                } else {
                    const std::uint32_t alpha = a.max ? a.Get(v) : 255;
                    out[x] = alpha << 24 | r.Get(v) << 16 | g.Get(v) << 8 | b.Get(v);
                }
            }
            // Records whether any pixel has nonzero alpha, so ReadDib can tell a real alpha
            // channel from a zero-filled one.
            if (L.masks[3])
                anyAlpha = anyAlpha || std::any_of(out, out + w, [](std::uint32_t c) { return (c >> 24) != 0; });
        }
    }
}

// RLE8 and RLE4: runs, literal runs, line ends and jumps; what no code writes stays zero.
TDibStatus ReadRle(const std::uint8_t* d, std::size_t n, std::size_t p, const Layout& L, std::uint32_t* px)
{
    const bool four = L.compression == BI_RLE4;
    // 64-bit positions, so repeated jumps cannot overflow.
    std::int64_t x = 0, row = 0;
    auto put = [&](std::int64_t at, unsigned index) {
        // Pixels past the row end or past the last row are dropped rather than written.
        if (at < L.w && row < L.h)
            px[std::size_t(L.topDown ? row : L.h - 1 - row) * L.w + std::size_t(at)] = L.palette[index];
    };
    while (row < L.h) {
        if (p > n || n - p < 2)
            return TDibStatus::CutShort;
        const unsigned count = d[p], value = d[p + 1];
        p += 2;
        if (count > 0) {
            // RLE4 runs alternate the value's high and low nibble, starting with the high one.
            for (unsigned i = 0; i < count && x + i < L.w; ++i)
                put(x + i, four ? (i & 1 ? value & 15 : value >> 4) : value);
            x += count;
        } else if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (n - p < 2)
                return TDibStatus::CutShort;
            x += d[p];
            row += d[p + 1];
            p += 2;
        } else {
            // Example: 5 RLE4 pixels take 3 bytes, and p advances by 4 for the padding.
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            if (n - p < bytes)
                return TDibStatus::CutShort;
            for (unsigned i = 0; i < value && x + i < L.w; ++i)
                put(x + i, four ? (i & 1 ? d[p + i / 2] & 15 : d[p + i / 2] >> 4) : d[p + i]);
            x += value;
            p += std::min(n - p, (bytes + 1) & ~std::size_t(1)); // literal runs are padded to 16 bits
        }
    }
    return TDibStatus::Ok;
}

TDibResult ReadDib(const std::uint8_t* d, std::size_t n, std::size_t info, const std::uint32_t* pixelOffset,
                   bool icon, std::int64_t maxPixels, const TDibAllocator& allocate)
{
    TDibResult res;
    Layout L;
    std::size_t at = 0;
    const TDibStatus head = ReadHeader(d, n, info, icon, L, res, at);
    if (head != TDibStatus::Ok)
        return Status(res, head);
    // Checked before anything is allocated; each factor fits in 32 bits, so the 64-bit product
    // cannot overflow.
    if (res.Width * res.Height > maxPixels)
        return Status(res, TDibStatus::TooLarge);
    L.w = int(res.Width);
    L.h = int(res.Height);
    // An offset of 0 means the pixels follow the masks and palette. An offset pointing into the
    // header is rejected.
    if (pixelOffset && *pixelOffset != 0) {
        if (*pixelOffset < L.headerEnd)
            return Status(res, TDibStatus::NotValid);
        at = *pixelOffset;
    }
    const bool rle = L.compression == BI_RLE8 || L.compression == BI_RLE4;
    const std::uint64_t stride = ((std::uint64_t(L.w) * L.bpp + 31) / 32) * 4;
    const std::uint64_t maskStride = ((std::uint64_t(L.w) + 31) / 32) * 4;
    bool mask = false;
    if (!rle) {
        // The last row may lack its padding; everything before it must be there.
        const std::uint64_t need = at + stride * (L.h - 1) + (std::uint64_t(L.w) * L.bpp + 7) / 8;
        if (need > n)
            return Status(res, TDibStatus::CutShort);
        if (icon) {
            // An icon without its AND mask is drawn whole; one with half a mask is cut.
            const std::uint64_t end = at + stride * L.h;
            // Any bytes past the colour rows are taken as the mask, which must then be complete.
            if (n > end && n - end < maskStride * L.h)
                return Status(res, TDibStatus::CutShort);
            mask = n > end;
        }
    } else if (at > n) {
        return Status(res, TDibStatus::CutShort);
    }
    // Called only after every size check has passed; a null result becomes NoMemory.
    std::uint32_t* px = allocate(L.w, L.h);
    if (!px)
        return Status(res, TDibStatus::NoMemory);
    bool anyAlpha = false;
    if (rle) {
        const TDibStatus body = ReadRle(d, n, at, L, px);
        if (body != TDibStatus::Ok)
            return Status(res, body);
    } else {
        ReadRows(d, at, L, px, anyAlpha);
    }
    const std::size_t count = std::size_t(L.w) * L.h;
    if (L.masks[3] && !anyAlpha) // files whose alpha bytes are all zero carry no alpha at all
        for (std::size_t i = 0; i < count; ++i)
            px[i] |= Opaque;
    res.HasAlpha = anyAlpha;
    // The AND mask is used only when no pixel carried alpha. A set bit, read most significant bit
    // first, makes the pixel fully transparent.
    if (mask && !anyAlpha) {
        const std::uint8_t* m = d + at + stride * L.h;
        for (int row = 0; row < L.h; ++row, m += maskStride) {
            std::uint32_t* out = px + std::size_t(L.topDown ? row : L.h - 1 - row) * L.w;
            for (int x = 0; x < L.w; ++x)
                if (m[x / 8] & (0x80 >> (x % 8))) {
                    out[x] = 0;
                    res.HasAlpha = true;
                }
        }
    }
    return Status(res, TDibStatus::Ok);
}

} // namespace

TDibResult ReadBmpFile(const std::uint8_t* Data, std::size_t Size, std::int64_t MaxPixels,
                       const TDibAllocator& Allocate)
{
    // A missing signature is NotValid, while a signed file shorter than its 14-byte header is
    // CutShort.
    if (Size < 2 || Data[0] != 'B' || Data[1] != 'M')
        return Status(TDibResult{}, TDibStatus::NotValid);
    if (Size < 14)
        return Status(TDibResult{}, TDibStatus::CutShort);
    // The pixel-data offset is at byte 10 of the file header; the info header starts at byte 14.
    const std::uint32_t offBits = Le32(Data + 10);
    return ReadDib(Data, Size, 14, &offBits, false, MaxPixels, Allocate);
}

TDibResult ReadIconDib(const std::uint8_t* Data, std::size_t Size, std::int64_t MaxPixels,
                       const TDibAllocator& Allocate)
{
    // The data starts at the info header. Without a pixel offset, the pixels are read right after
    // the palette, followed by the AND mask.
    return ReadDib(Data, Size, 0, nullptr, true, MaxPixels, Allocate);
}
