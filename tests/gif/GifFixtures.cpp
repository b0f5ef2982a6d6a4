/*
 * Builds GIF byte sequences for tests. PackCodes packs LZW codes lowest bit first, tracks the code
 * width the way a decoder would, then cuts the result into length-prefixed sub-blocks. The other
 * builders emit the header, image descriptor and graphic control bytes, and PlainCodes turns pixel
 * indices into uncompressed codes. StillGif and Cat join these parts into a whole file.
 */
#include "GifFixtures.h"

namespace giffix {

Bytes PackCodes(int MinCodeSize, const std::vector<int>& Codes, int BlockSize, bool Terminate)
{
    const int clear = 1 << MinCodeSize;
    // Codes start one bit wider than MinCodeSize, and the first free slot follows the clear and
    // end codes. For MinCodeSize 2, clear is 4, end is 5, freeCode starts at 6, and codes widen
    // from 3 to 4 bits when freeCode reaches 8.
    int codeSize = MinCodeSize + 1, maxCode = 2 * clear, freeCode = clear + 2;
    bool afterClear = true;
    Bytes packed;
    std::uint64_t acc = 0;
    int bits = 0;
    for (int c : Codes) {
        // Each code is written at the width in force before its own table entry is counted.
        acc |= std::uint64_t(c) << bits;
        bits += codeSize;
        while (bits >= 8) {
            packed.push_back(std::uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
        if (c == clear) {
            codeSize = MinCodeSize + 1;
            maxCode = 2 * clear;
            freeCode = clear + 2;
            afterClear = true;
        } else if (afterClear) {
            afterClear = false;
        } else if (freeCode < 4096) {
            ++freeCode;
            // Width stops growing at 12 bits, once maxCode reaches 4096.
            if (freeCode >= maxCode && maxCode < 4096) {
                maxCode *= 2;
                ++codeSize;
            }
        }
    }
    // Leftover bits go out as one last byte, with its high bits zero.
    if (bits > 0)
        packed.push_back(std::uint8_t(acc));
    Bytes out{std::uint8_t(MinCodeSize)};
    for (std::size_t at = 0; at < packed.size(); at += std::size_t(BlockSize)) {
        // Only the last sub-block can be shorter than BlockSize.
        const std::size_t n = std::min(packed.size() - at, std::size_t(BlockSize));
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), packed.begin() + std::ptrdiff_t(at), packed.begin() + std::ptrdiff_t(at + n));
    }
    if (Terminate)
        out.push_back(0);
    return out;
}

static void Word(Bytes& b, int v)
{
    b.push_back(std::uint8_t(v & 0xFF));
    b.push_back(std::uint8_t((v >> 8) & 0xFF));
}

static int SizeField(int colors)
{
    int f = 0;
    // Gives the smallest f with 2 << f at least colors: 5 colours give 2, an 8-entry map; 256
    // colours give 7.
    while ((2 << f) < colors)
        ++f;
    return f;
}

Bytes Header(int Width, int Height, int Colors, const char* Version)
{
    Bytes b{'G', 'I', 'F', std::uint8_t(Version[0]), std::uint8_t(Version[1]), std::uint8_t(Version[2])};
    Word(b, Width);
    Word(b, Height);
    // With no colours the map flag stays clear, and the two zero bytes that follow are the
    // background index and aspect ratio.
    b.push_back(Colors > 0 ? std::uint8_t(0x80 | SizeField(Colors)) : 0);
    b.push_back(0);
    b.push_back(0);
    for (int i = 0; i < Colors; ++i) {
        // Distinct colours: entry i is (i, 255 - i, i * 7).
        b.push_back(std::uint8_t(i));
        b.push_back(std::uint8_t(255 - i));
        b.push_back(std::uint8_t(i * 7));
    }
    return b;
}

Bytes Descriptor(int Left, int Top, int Width, int Height, bool Interlaced, int LocalColors)
{
    Bytes b{','};
    Word(b, Left);
    Word(b, Top);
    Word(b, Width);
    Word(b, Height);
    std::uint8_t packed = Interlaced ? 0x40 : 0;
    if (LocalColors > 0)
        packed |= std::uint8_t(0x80 | SizeField(LocalColors));
    b.push_back(packed);
    for (int i = 0; i < LocalColors; ++i)
        for (int k = 0; k < 3; ++k)
            b.push_back(std::uint8_t(i));
    return b;
}

Bytes GraphicControl(int Disposal, int Delay, int TransparentIndex)
{
    // Disposal sits in bits 2 to 4, and bit 0 marks a transparent index.
    Bytes b{'!', 0xF9, 4, std::uint8_t((Disposal & 7) << 2 | (TransparentIndex >= 0 ? 1 : 0))};
    Word(b, Delay);
    b.push_back(std::uint8_t(TransparentIndex >= 0 ? TransparentIndex : 0));
    b.push_back(0);
    return b;
}

Bytes PlainCodes(int MinCodeSize, const std::vector<std::uint8_t>& Indices, int BlockSize)
{
    // A clear before the table would outgrow the first width keeps every code a plain pixel.
    const int clear = 1 << MinCodeSize;
    std::vector<int> codes{clear};
    int sinceClear = 0;
    for (std::uint8_t i : Indices) {
        // Inserts a new clear after clear - 2 pixels, which is 2 when clear is 4, so freeCode
        // stays below maxCode.
        if (sinceClear == clear - 2) {
            codes.push_back(clear);
            sinceClear = 0;
        }
        codes.push_back(i);
        ++sinceClear;
    }
    // clear + 1 is the end code.
    codes.push_back(clear + 1);
    return PackCodes(MinCodeSize, codes, BlockSize);
}

Bytes StillGif(int Width, int Height, int Colors, const std::vector<std::uint8_t>& Indices, bool Interlaced)
{
    // The minimum code size is never below 2: 2 colours give 2, and 256 colours give 8.
    const int mcs = std::max(2, SizeField(Colors) + 1);
    return Cat({Header(Width, Height, Colors), Descriptor(0, 0, Width, Height, Interlaced), PlainCodes(mcs, Indices),
                Bytes{';'}});
}

Bytes Cat(std::initializer_list<Bytes> Parts)
{
    Bytes out;
    for (const Bytes& p : Parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace giffix
