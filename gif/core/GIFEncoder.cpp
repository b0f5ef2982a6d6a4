// LZW encoding of one frame's indices into data sub-blocks.
#include "GIFCore.h"
#include <cstring>

namespace {

// Bytes packed into sub-blocks of at most 255 bytes, each behind its length.
class TGIFWriter {
public:
    explicit TGIFWriter(TGIFWriteStream& Stream) : fStream(Stream) {}
    // Flushing here sends out the last partial sub-block. Finish only hands bytes to WriteByte, so
    // in RunEncoder the final bytes reach the stream when the encoder goes out of scope, before
    // GIFEncode writes the zero terminator.
    ~TGIFWriter() { Flush(); }
    void WriteByte(std::uint8_t B)
    {
        fBuffer[fCount++] = B;
        // Flushing at 255 keeps each length within one byte and keeps fCount inside fBuffer.
        if (fCount == 255)
            Flush();
    }
    void Flush()
    {
        // An empty buffer writes nothing, since a zero length byte would read as the block
        // terminator.
        if (fCount == 0)
            return;
        fStream.WriteByte(std::uint8_t(fCount));
        fStream.Write(fBuffer, std::size_t(fCount));
        fCount = 0;
    }

private:
    TGIFWriteStream& fStream;
    std::uint8_t fBuffer[255];
    int fCount = 0;
};

// The pixels in the order they are written: row after row, or in the interlaced passes.
class TPixelSource {
public:
    // Starting with fLeft at Width and fPos at Data serves both orders, as row 0 is also the first
    // row of the first interlace pass.
    TPixelSource(const std::uint8_t* Data, int Width, int Height, bool Interlaced)
        : fData(Data), fWidth(Width), fHeight(Height), fInterlaced(Interlaced), fLeft(Width), fPos(Data)
    {
    }
    // False when the data is exhausted.
    bool Next(int& Pixel)
    {
        // A new row is looked up only when a pixel is asked for after the current row has run out,
        // so the end shows on the call after the last pixel.
        if (fLeft == 0 && !NextRow())
            return false;
        --fLeft;
        Pixel = *fPos++;
        return true;
    }

private:
    bool NextRow()
    {
        static const int start[4] = {0, 4, 2, 1};
        static const int step[4] = {8, 8, 4, 2};
        if (fInterlaced) {
            // With Height 10 the rows come as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. Each
            // overshoot moves to the next pass's start row, and passes whose start row is already
            // past the end are skipped in the same loop.
            fRow += step[fPass];
            while (fRow >= fHeight && fPass < 3) {
                ++fPass;
                fRow = start[fPass];
            }
        } else {
            ++fRow;
        }
        // After the last pass the loop leaves fRow past the end, so this one check ends both
        // orders; a height of 1 ends right after row 0.
        if (fRow >= fHeight)
            return false;
        fPos = fData + std::size_t(fRow) * std::size_t(fWidth);
        fLeft = fWidth;
        return true;
    }

    const std::uint8_t* fData;
    int fWidth, fHeight;
    bool fInterlaced;
    int fLeft;
    int fRow = 0, fPass = 0;
    const std::uint8_t* fPos;
};

// An exact dictionary of (prefix, pixel) -> code: open addressing over twice the codes.
class TCodeTable {
public:
    // 8192 slots are twice the 4096 possible codes, so the table stays at most half full and every
    // probe sequence reaches an empty slot.
    static constexpr int Slots = 8192;
    // Filling every byte with 0xFF makes every key equal Empty; keys built by Compress stay below
    // 2^20 and so never equal it.
    void Clear() { std::memset(fKeys, 0xFF, sizeof fKeys); }
    int Lookup(std::uint32_t Key) const
    {
        // Linear probing wraps with the power-of-two mask: a hit returns the code, and the first
        // empty slot proves the key absent.
        for (std::uint32_t h = Hash(Key);; h = (h + 1) & (Slots - 1)) {
            if (fKeys[h] == Key)
                return fCodes[h];
            if (fKeys[h] == Empty)
                return -1;
        }
    }
    // There is no duplicate check: Compress only inserts a key right after Lookup missed it.
    void Insert(std::uint32_t Key, int Code)
    {
        std::uint32_t h = Hash(Key);
        while (fKeys[h] != Empty)
            h = (h + 1) & (Slots - 1);
        fKeys[h] = Key;
        fCodes[h] = std::uint16_t(Code);
    }

private:
    static constexpr std::uint32_t Empty = 0xFFFFFFFF;
    // Shifting the 32-bit product right by 19 keeps its top 13 bits, exactly the 0..8191 range of
    // Slots.
    static std::uint32_t Hash(std::uint32_t Key) { return (Key * 2654435761u) >> 19; }
    std::uint32_t fKeys[Slots];
    std::uint16_t fCodes[Slots];
};

class TLZWEncoder {
public:
    // For BitsPerPixel 2 this gives clear code 4, end code 5, first free code 6, and 3-bit codes
    // up to 7.
    TLZWEncoder(TGIFWriteStream& Stream, int BitsPerPixel)
        : fWriter(Stream), fInitialCodeSize(BitsPerPixel + 1), fClearCode(1 << BitsPerPixel),
          fEOFCode(fClearCode + 1)
    {
        fCodeSize = fInitialCodeSize;
        fMaxCode = (1 << fCodeSize) - 1;
    }

    // Greedy LZW: prefix holds the code of the longest known string so far. Each pixel either
    // extends it through a lookup, or forces the prefix out and starts a new string with that
    // pixel, with the extended string entered as the next code.
    void Compress(TPixelSource& Source, int Colors)
    {
        auto table = std::make_unique<TCodeTable>();
        Clear(*table);
        int pixel;
        if (!Source.Next(pixel))
            return;
        if (pixel >= Colors)
            RaiseGIFError(gifmsg::ColorNotInTable);
        int prefix = pixel;
        while (Source.Next(pixel)) {
            if (pixel >= Colors)
                RaiseGIFError(gifmsg::ColorNotInTable);
            // The key packs a code of up to 12 bits above the 8-bit pixel, so each (prefix, pixel)
            // pair has exactly one key.
            const std::uint32_t key = std::uint32_t(prefix) << 8 | std::uint32_t(pixel);
            const int code = table->Lookup(key);
            if (code >= 0) {
                prefix = code;
                continue;
            }
            Output(prefix);
            prefix = pixel;
            // Code 4095 is never assigned: the table is cleared instead.
            if (fFreeCode >= 4095) {
                // The string that missed is not entered; the clear code goes out at the current
                // width, and later codes start over at the initial width.
                Clear(*table);
            } else {
                table->Insert(key, fFreeCode);
                ++fFreeCode;
            }
        }
        // A string is always pending here, since at least one pixel was read.
        Output(prefix);
    }

    void Finish()
    {
        // The end code is followed by the bits still buffered, padded with zero bits to a whole
        // byte; fBitCount may go below zero, which only ends the loop.
        Output(fEOFCode);
        while (fBitCount > 0) {
            fWriter.WriteByte(std::uint8_t(fBitBuffer & 0xFF));
            fBitBuffer >>= 8;
            fBitCount -= 8;
        }
    }

private:
    void Clear(TCodeTable& Table)
    {
        // The flag is set before the clear code is written, so Output writes it at the current
        // width and only then drops back to the initial width.
        fClearFlag = true;
        Output(fClearCode);
        Table.Clear();
        fFreeCode = fClearCode + 2;
    }

    // The width changes from the code after the one that made the table outgrow it.
    void Output(int Code)
    {
        // Codes are packed lowest bit first, and fewer than 8 bits stay buffered between calls.
        // Widening is checked after the write: with 3-bit codes, once fFreeCode reaches 8 the next
        // code still goes out at 3 bits and only the ones after it at 4.
        fBitBuffer |= std::uint64_t(Code) << fBitCount;
        fBitCount += fCodeSize;
        while (fBitCount >= 8) {
            fWriter.WriteByte(std::uint8_t(fBitBuffer & 0xFF));
            fBitBuffer >>= 8;
            fBitCount -= 8;
        }
        if (fClearFlag) {
            fCodeSize = fInitialCodeSize;
            fMaxCode = (1 << fCodeSize) - 1;
            fClearFlag = false;
        } else if (fFreeCode > fMaxCode) {
            ++fCodeSize;
            // At 12 bits fMaxCode becomes 4096, which fFreeCode never exceeds since it stops at
            // 4095, so the width stays at 12.
            fMaxCode = fCodeSize == 12 ? 4096 : (1 << fCodeSize) - 1;
        }
    }

    TGIFWriter fWriter;
    int fInitialCodeSize, fClearCode, fEOFCode;
    int fCodeSize, fMaxCode;
    int fFreeCode = 0;
    bool fClearFlag = false;
    std::uint64_t fBitBuffer = 0;
    int fBitCount = 0;
};

// Codes that only ever describe runs of one colour: any decoder reads them through the normal
// LZW rules, and no code is wider than 12 bits.
class TRLEEncoder {
public:
    // For BitsPerPixel 8: clear code 256, end code 257, base 258, first widening after 255 codes,
    // a plain-mode clear after 254 codes, and at most 3837 codes between clears while runs are
    // built.
    TRLEEncoder(TGIFWriteStream& Stream, int BitsPerPixel)
        : fWriter(Stream), fInitialCodeSize(BitsPerPixel + 1), fClearCode(1 << BitsPerPixel),
          fEOFCode(fClearCode + 1), fBaseCode(fClearCode + 2), fOutBumpInit(fClearCode - 1),
          fOutClearInit(BitsPerPixel <= 3 ? 9 : fClearCode - 2), fMaxOCodes(4095 - fBaseCode)
    {
        fCodeSize = fInitialCodeSize;
    }

    void Compress(TPixelSource& Source, int Colors)
    {
        // The opening clear code puts the first run in the from-clear case; fRunPixel starts at
        // -1, so the first pixel always opens a new run.
        Clear();
        std::int64_t count = 0;
        int pixel;
        while (Source.Next(pixel)) {
            if (pixel >= Colors)
                RaiseGIFError(gifmsg::ColorNotInTable);
            // Pixels are counted into runs of one colour, and a run goes out only when the colour
            // changes or the data ends.
            if (pixel != fRunPixel) {
                if (count > 0)
                    FlushRun(count);
                fRunPixel = pixel;
                count = 0;
            }
            ++count;
        }
        if (count > 0)
            FlushRun(count);
    }

    void Finish()
    {
        Output(fEOFCode);
        while (fBitCount > 0) {
            fWriter.WriteByte(std::uint8_t(fBitBuffer & 0xFF));
            fBitBuffer >>= 8;
            fBitCount -= 8;
        }
    }

private:
    void Output(int Code)
    {
        fBitBuffer |= std::uint64_t(Code) << fBitCount;
        fBitCount += fCodeSize;
        while (fBitCount >= 8) {
            fWriter.WriteByte(std::uint8_t(fBitBuffer & 0xFF));
            fBitBuffer >>= 8;
            fBitCount -= 8;
        }
    }

    // Resets the counters that mirror the decoder's table, writes the clear code at the current
    // width, then drops to the initial width.
    void Clear()
    {
        fOutBump = fOutBumpInit;
        fOutClear = fOutClearInit;
        fOutCount = 0;
        fTableMax = 0;
        fClearFlag = true;
        Output(fClearCode);
        fCodeSize = fInitialCodeSize;
    }

    // Each code after a clear makes the decoder add one entry, so fOutCount tracks its free code.
    // With clear code 256 the decoder widens after 255 codes and again after 767, which fOutBump
    // follows.
    void OutputPlain(int Code)
    {
        fClearFlag = false;
        Output(Code);
        ++fOutCount;
        if (fOutCount >= fOutBump) {
            ++fCodeSize;
            fOutBump += std::int64_t(1) << (fCodeSize - 1);
        }
        if (fOutCount >= fOutClear)
            Clear();
    }

    // Newton's iteration, starting from a power of two above the root: for 100 it goes 16, 11, 10,
    // then 10 repeats. Callers adjust the result, so it only needs to be close.
    static std::int64_t IntegerSqrt(std::int64_t X)
    {
        if (X < 2)
            return X;
        std::int64_t r = 1;
        for (std::int64_t v = X; v; v >>= 2)
            r <<= 1;
        for (;;) {
            const std::int64_t v = (X / r + r) / 2;
            if (v == r || v == r + 1)
                return r;
            r = v;
        }
    }

    // Codes needed for Count pixels built as runs of 1, 2, 3 and so on from a clear. Each full set
    // of RepCodes codes covers RepCodes(RepCodes+1)/2 pixels, and the rest needs the smallest n
    // with n(n+1)/2 at least Count. Count 10 costs 4 codes (1+2+3+4), and Count 11 costs 5.
    static std::int64_t TriangleCount(std::int64_t Count, std::int64_t RepCodes)
    {
        const std::int64_t perRep = RepCodes * (RepCodes + 1) / 2;
        std::int64_t cost = 0;
        if (Count >= perRep) {
            cost += Count / perRep * RepCodes;
            Count %= perRep;
        }
        if (Count > 0) {
            std::int64_t n = IntegerSqrt(Count);
            // The two loops settle on that smallest n, whichever side of it the root estimate
            // landed.
            while (n * (n + 1) >= 2 * Count)
                --n;
            while (n * (n + 1) < 2 * Count)
                ++n;
            cost += n;
        }
        return cost;
    }

    void SetMaxOutClear() { fOutClear = fMaxOCodes; }
    void ResetOutClear()
    {
        fOutClear = fOutClearInit;
        if (fOutCount >= fOutClear)
            Clear();
    }

    void FlushFromClear(std::int64_t Count)
    {
        // Raising the clear limit to fMaxOCodes keeps the plain-code limit from cutting the
        // growing runs short; ResetOutClear restores it at the end.
        SetMaxOutClear();
        fTablePixel = fRunPixel;
        std::int64_t n = 1;
        while (Count > 0) {
            // After a clear the first code is the pixel itself and adds no entry. Each later code
            // base + n - 2 is the decoder's next free code, read as the previous run plus one
            // pixel. Count 7 goes out as the pixel, base, base + 1, then the pixel again: runs of
            // 1, 2, 3 and 1.
            if (n == 1) {
                fTableMax = 1;
                OutputPlain(fRunPixel);
                --Count;
            } else if (Count >= n) {
                fTableMax = n;
                OutputPlain(int(fBaseCode + n - 2));
                Count -= n;
            } else {
                // The shorter last run already has a code, and the decoder's new entry is the
                // longest run plus one pixel, hence the increment.
                ++fTableMax;
                OutputPlain(Count == 1 ? fRunPixel : int(fBaseCode + Count - 2));
                Count = 0;
            }
            // n restarts at 1 when OutputPlain has just cleared the table.
            n = fOutCount == 0 ? 1 : n + 1;
        }
        ResetOutClear();
    }

    void FlushClearOrRep(std::int64_t Count)
    {
        // A clear costs one code plus the triangle. For Count 5 that is 1 + 3 = 4 against 5 plain
        // codes, so the table is cleared; for Count 4 it is 1 + 3, not fewer, so plain codes are
        // kept.
        if (1 + TriangleCount(Count, fMaxOCodes) < Count) {
            Clear();
            FlushFromClear(Count);
            return;
        }
        for (; Count > 0; --Count)
            OutputPlain(fRunPixel);
    }

    void FlushWithTable(std::int64_t Count)
    {
        // The plan is repeats of the longest run, then one code for the rest. If that would pass
        // fMaxOCodes, the repeats stop at the limit, and the rest is priced as a fresh triangle
        // after the clear the limit brings.
        std::int64_t repMax = Count / fTableMax, leftover = Count % fTableMax, repLeft = leftover > 0 ? 1 : 0;
        if (fOutCount + repMax + repLeft > fMaxOCodes) {
            repMax = fMaxOCodes - fOutCount;
            leftover = Count - repMax * fTableMax;
            repLeft = 1 + TriangleCount(leftover, fMaxOCodes);
        }
        // A new triangle from a clear wins only when it takes fewer codes than the repeats.
        if (1 + TriangleCount(Count, fMaxOCodes) < repMax + repLeft) {
            Clear();
            FlushFromClear(Count);
            return;
        }
        SetMaxOutClear();
        for (; repMax > 0; --repMax)
            OutputPlain(int(fBaseCode + fTableMax - 2));
        // If OutputPlain cleared the table during the repeats, the rest starts a triangle.
        // Otherwise the rest is shorter than fTableMax, and its run already has a code.
        if (leftover > 0) {
            if (fClearFlag)
                FlushFromClear(leftover);
            else
                OutputPlain(leftover == 1 ? fRunPixel : int(fBaseCode + leftover - 2));
        }
        ResetOutClear();
    }

    void FlushRun(std::int64_t Count)
    {
        // A single pixel is one plain code, and after a clear the run builds a triangle. If the
        // table holds no run of this colour longer than one, the choice is between a clear and
        // plain codes; otherwise the existing runs are reused.
        if (Count == 1)
            OutputPlain(fRunPixel);
        else if (fClearFlag)
            FlushFromClear(Count);
        else if (fTableMax < 2 || fTablePixel != fRunPixel)
            FlushClearOrRep(Count);
        else
            FlushWithTable(Count);
    }

    TGIFWriter fWriter;
    int fInitialCodeSize, fClearCode, fEOFCode, fBaseCode;
    std::int64_t fOutBumpInit, fOutClearInit, fMaxOCodes;
    int fCodeSize;
    std::int64_t fOutBump = 0, fOutClear = 0, fOutCount = 0, fTableMax = 0;
    int fRunPixel = -1, fTablePixel = -1;
    bool fClearFlag = false;
    std::uint64_t fBitBuffer = 0;
    int fBitCount = 0;
};

template <class Encoder>
void RunEncoder(TGIFWriteStream& Stream, int BitsPerPixel, int Colors, const std::uint8_t* Data, bool Interlaced,
                int Height, int Width)
{
    Encoder encoder(Stream, BitsPerPixel);
    // When Data is null or either size is not positive, no clear code and no pixels go out; the
    // data holds only the end code.
    if (Data && Width > 0 && Height > 0) {
        TPixelSource source(Data, Width, Height, Interlaced);
        encoder.Compress(source, Colors);
    }
    encoder.Finish();
}

} // namespace

void GIFEncode(TGIFWriteStream& Stream, int Compression, int BitsPerPixel, int Colors, const std::uint8_t* Data,
               bool Interlaced, int Height, int Width)
{
    // Sizes below 2 are raised to 2, and the byte written is the starting code size that the
    // decoder reads back as minCodeSize.
    if (BitsPerPixel < 2)
        BitsPerPixel = 2;
    Stream.WriteByte(std::uint8_t(BitsPerPixel));
    // Compression 1 picks the run encoder; any other value picks LZW.
    if (Compression == 1)
        RunEncoder<TRLEEncoder>(Stream, BitsPerPixel, Colors, Data, Interlaced, Height, Width);
    else
        RunEncoder<TLZWEncoder>(Stream, BitsPerPixel, Colors, Data, Interlaced, Height, Width);
    // The zero byte ends the data sub-blocks, after the encoder's writer was flushed on leaving
    // RunEncoder.
    Stream.WriteByte(0);
}
