// LZW decoding of one frame's image data into its pixel buffer.
#include "GIFCore.h"
#include "GIFExtensions.h"
#include <cstring>

namespace {

constexpr int TableSize = 4096;

// Codes from the data sub-blocks, lowest bit first. The accumulator takes as many sub-blocks
// as a code needs, so legal one-byte sub-blocks decode too.
class TBitReader {
public:
    TBitReader(TGIFReadStream& Stream, TGIFSubImage& Frame) : fStream(Stream), fFrame(Frame) {}

    // The next code of Size bits; -1 when the data ends.
    int Read(int Size)
    {
        if (fBits >= Size) {
            const int code = int(fAcc & ((1u << Size) - 1));
            fAcc >>= Size;
            fBits -= Size;
            return code;
        }
        while (fBits < Size) {
            if (fBlockLeft == 0) {
                if (!NextBlock()) {
                    // A partial last code is dropped silently; none at all after the terminator is
                    // worth a word.
                    if (fEndOfData && fBits == 0)
                        fFrame.Warning(1, gifmsg::BitBufferUnderrun);
                    return -1;
                }
                continue;
            }
            const std::uint8_t* p = fStream.Current();
            std::size_t n = std::min<std::size_t>(fBlockLeft, std::size_t(56 - fBits) / 8);
            if (n == 0)
                n = 1;
            for (std::size_t i = 0; i < n; ++i) {
                fAcc |= std::uint64_t(p[i]) << fBits;
                fBits += 8;
            }
            fStream.Skip(n);
            fBlockLeft -= n;
        }
        const int code = int(fAcc & ((1u << Size) - 1));
        fAcc >>= Size;
        fBits -= Size;
        return code;
    }

    // Leaves the stream right after the block terminator (or at its end), never past it.
    void SkipToTerminator()
    {
        fStream.Skip(fBlockLeft);
        fBlockLeft = 0;
        while (!fEndOfData) {
            std::uint8_t n;
            if (!fStream.ReadByte(n) || n == 0)
                return;
            fStream.Skip(n);
        }
    }

private:
    bool NextBlock()
    {
        if (fEndOfData)
            return false;
        std::uint8_t n;
        if (!fStream.ReadByte(n)) {
            fEndOfData = true;
            return false;
        }
        if (n == 0) {
            fEndOfData = true;
            return false;
        }
        std::size_t count = n;
        if (count > fStream.Left()) {
            fFrame.Warning(1, gifmsg::PrematureEnd);
            count = fStream.Left();
        }
        fBlockLeft = count;
        return count > 0;
    }

    TGIFReadStream& fStream;
    TGIFSubImage& fFrame;
    std::uint64_t fAcc = 0;
    int fBits = 0;
    std::size_t fBlockLeft = 0;
    bool fEndOfData = false;
};

// Where decoded pixels go: in buffer order, or in the interlaced row order.
class TPixelSink {
public:
    TPixelSink(std::uint8_t* Data, int Width, int Height, bool Interlaced)
        : fData(Data), fWidth(Width), fHeight(Height), fInterlaced(Interlaced)
    {
        fRowLeft = fHeight > 0 ? fWidth : 0;
        fOut = fData;
    }
    bool Full() const { return fRowLeft == 0; }

    // Appends Count pixels given last first (as the string table yields them); false when full.
    bool PutReversed(const std::uint8_t* Top, int Count)
    {
        if (Count < fRowLeft) {
            for (int i = 0; i < Count; ++i)
                fOut[i] = Top[-i];
            fOut += Count;
            fRowLeft -= Count;
            return true;
        }
        while (Count > 0) {
            const int n = Count < fRowLeft ? Count : fRowLeft;
            for (int i = 0; i < n; ++i)
                fOut[i] = Top[-i];
            fOut += n;
            Top -= n;
            Count -= n;
            fRowLeft -= n;
            if (fRowLeft == 0 && !NextRow())
                return false;
        }
        return true;
    }

private:
    bool NextRow()
    {
        if (++fRowsDone >= fHeight)
            return false;
        if (fInterlaced) {
            static const int start[4] = {0, 4, 2, 1};
            static const int step[4] = {8, 8, 4, 2};
            fRow += step[fPass];
            while (fRow >= fHeight && fPass < 3) {
                ++fPass;
                fRow = start[fPass];
            }
            if (fRow >= fHeight)
                return false;
        } else {
            ++fRow;
        }
        fOut = fData + std::size_t(fRow) * std::size_t(fWidth);
        fRowLeft = fWidth;
        return true;
    }

    std::uint8_t* fData;
    std::uint8_t* fOut;
    int fWidth, fHeight;
    bool fInterlaced;
    int fRow = 0, fPass = 0, fRowsDone = 0, fRowLeft = 0;
};

} // namespace

void TGIFSubImage::Decode(TGIFReadStream& Stream)
{
    AllocateData();
    const int fill = TransparentIndex() >= 0 ? TransparentIndex() : 0;
    if (!fData.empty())
        std::memset(fData.data(), fill, fData.size());
    std::uint8_t minCodeSize;
    if (!Stream.ReadByte(minCodeSize))
        return;
    // Codes index 4096-entry tables: a clear code of 4096 or more has no place in them.
    if (minCodeSize >= 12)
        RaiseGIFError(gifmsg::BadData);

    std::uint16_t prefix[TableSize];
    std::uint8_t suffix[TableSize];
    std::uint8_t stack[TableSize + 8];
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    int codeSize = minCodeSize + 1;
    int maxCode = 2 * clearCode;
    int freeCode = clearCode + 2;
    int oldCode = 0;
    std::uint8_t firstCode = 0;
    // Entries from the clear code up are zero after a clear; only those written since need it.
    for (int c = 0; c < TableSize; ++c) {
        prefix[c] = 0;
        suffix[c] = c < clearCode ? std::uint8_t(c) : 0;
    }
    int highWater = clearCode;

    TBitReader bits(Stream, *this);
    TPixelSink sink(fData.data(), Width(), Height(), Interlaced());
    bool afterClear = true; // the data starts as if behind a clear code
    while (!sink.Full()) {
        int code = bits.Read(codeSize);
        if (code < 0)
            break;
        if (code == clearCode) {
            for (int c = clearCode; c < highWater; ++c)
                prefix[c] = suffix[c] = 0;
            highWater = clearCode;
            codeSize = minCodeSize + 1;
            maxCode = 2 * clearCode;
            freeCode = clearCode + 2;
            afterClear = true;
            continue;
        }
        // An end code ends the data, also right after a clear.
        if (code == endCode)
            break;
        if (afterClear) {
            // The first code of a string is taken as a pixel value as it is.
            afterClear = false;
            oldCode = code;
            firstCode = std::uint8_t(code);
            stack[0] = firstCode;
            if (!sink.PutReversed(stack, 1))
                break;
            continue;
        }
        const int inCode = code;
        int sp = 0;
        if (code >= freeCode) {
            stack[sp++] = firstCode;
            code = oldCode;
        }
        // A hostile table can loop; no legal chain is longer than the table.
        while (code >= clearCode) {
            if (prefix[code] == code || sp > TableSize)
                RaiseGIFError(gifmsg::CircularTable);
            stack[sp++] = suffix[code];
            code = prefix[code];
        }
        firstCode = suffix[code];
        stack[sp++] = firstCode;
        if (freeCode < TableSize) {
            prefix[freeCode] = std::uint16_t(oldCode);
            suffix[freeCode] = firstCode;
            ++freeCode;
            if (freeCode > highWater)
                highWater = freeCode;
            if (freeCode >= maxCode && maxCode < TableSize) {
                maxCode *= 2;
                ++codeSize;
            }
        }
        oldCode = inCode;
        if (!sink.PutReversed(stack + sp - 1, sp))
            break;
    }
    bits.SkipToTerminator();
}
