#pragma once
// The BMP and icon-image reader of the pictures: device-independent bitmaps of 1, 4, 8, 16,
// 24 and 32 bits, RLE4 and RLE8, bit masks, every header size and both row orders, read
// into 32-bit pixels with every length checked against the bytes there are. No Qt here.
#include <cstddef>
#include <cstdint>
#include <functional>

enum class TDibStatus {
    Ok,
    NotValid,    // not a bitmap, or a header that makes no sense
    CutShort,    // the bytes end before the pixels do
    Unsupported, // a compression this reader does not take (JPEG or PNG inside a BMP)
    TooLarge,    // more pixels than the caller's budget
    NoMemory,    // the allocator gave nothing
};

struct TDibResult {
    TDibStatus Status = TDibStatus::NotValid;
    std::int64_t Width = 0, Height = 0; // as claimed, also when refused
    int BitsPerPixel = 0;
    std::uint32_t Compression = 0;
    bool HasAlpha = false; // some pixel carries alpha other than 0 (all-zero alpha reads as opaque)
};

// Gives zero-filled top-down storage of Width * Height TColor32 pixels, rows without padding,
// or nullptr when there is no memory. Called once, after every header check and the budget.
using TDibAllocator = std::function<std::uint32_t*(int Width, int Height)>;

// A whole BMP file ("BM", the file header, the info header, the pixels).
TDibResult ReadBmpFile(const std::uint8_t* Data, std::size_t Size, std::int64_t MaxPixels,
                       const TDibAllocator& Allocate);

// An icon's image: an info header whose height counts the colour rows and the AND mask
// below them; pixels whose mask bit is set come out transparent.
TDibResult ReadIconDib(const std::uint8_t* Data, std::size_t Size, std::int64_t MaxPixels,
                       const TDibAllocator& Allocate);
