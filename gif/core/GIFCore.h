#pragma once
// The GIF codec's data model without any window system: errors and warnings, byte streams,
// colour maps, the header, frames and the image that owns them. Rendering lives above it.
#include "platform/Classes.h"
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Texts of the codec's errors and warnings.
namespace gifmsg {
inline constexpr const char* PrematureEnd = "Premature end of data";
inline constexpr const char* BadSignature = "Invalid GIF signature";
inline constexpr const char* BadScreenColors = "Invalid number of colors specified in Screen Descriptor";
inline constexpr const char* BadImageColors = "Invalid number of colors specified in Image Descriptor";
inline constexpr const char* BadExtensionIntroducer = "Invalid extension introducer";
inline constexpr const char* UnknownExtension = "Unknown extension type";
inline constexpr const char* ImageExceedsScreen = "Image exceeds Logical Screen size";
inline constexpr const char* WidthTooSmall = "Image width too small for contained frames";
inline constexpr const char* HeightTooSmall = "Image height too small for contained frames";
inline constexpr const char* ColorTableOverflow = "Color table overflow";
inline constexpr const char* BadColorIndex = "Invalid color index";
inline constexpr const char* ColorTableEmpty = "Color table is empty";
inline constexpr const char* BadPixelCoordinates = "Invalid pixel coordinates";
inline constexpr const char* ImageEmpty = "Image is empty";
inline constexpr const char* CircularTable = "Circular decoder table entry";
inline constexpr const char* BitBufferUnderrun = "Decoder bit buffer under-run";
inline constexpr const char* BadData = "Invalid GIF data";
inline constexpr const char* BadDimensions = "Invalid image dimensions";
inline constexpr const char* ExtensionMismatch = "Internal error: Extension Instance does not match Extension Label";
inline constexpr const char* BadAppBlockSize = "Unsupported Application Extension block size";
inline constexpr const char* UnknownBlock = "Unknown GIF block type";
inline constexpr const char* BadTrailer = "Invalid Image trailer";
inline constexpr const char* BadVersion = "Unsupported GIF version";
inline constexpr const char* ColorNotInTable = "Color not in color table";
inline constexpr const char* Loading = "Loading...";
inline constexpr const char* Saving = "Saving...";
inline constexpr const char* Optimizing = "Optimizing...";
inline constexpr const char* BadReductionMethod = "Invalid reduction method";
} // namespace gifmsg

// The codec's error. It carries only a message; the picture class above the core hands it
// on as the program's exception of the same name, with the file it was about.
namespace gifcore {
class GIFException : public std::exception {
public:
    explicit GIFException(std::string message) : fMessage(std::move(message)) {}
    const char* className() const { return "GIFException"; }
    const std::string& message() const { return fMessage; }
    const char* what() const noexcept override { return fMessage.c_str(); }

private:
    std::string fMessage;
};
} // namespace gifcore

[[noreturn]] void RaiseGIFError(const char* Message);

// Raised out of a hook whose handler freed the image: whatever was running on the image unwinds
// without touching it again. The picture class's operations end quietly on it; an operation of a
// frame, map or extension called from outside lets it pass to its caller.
struct TGIFImageGone {};

// Runs Body; when it fails, Undo runs before the failure passes on, except when a handler freed
// the image: then nothing of it is left to undo.
template <class Body, class Undo>
void UndoOnFailure(Body&& DoBody, Undo&& DoUndo)
{
    try {
        DoBody();
    } catch (const TGIFImageGone&) {
        throw;
    } catch (...) {
        DoUndo();
        throw;
    }
}

// Outside bytes held whole in memory. A read at the end yields "no byte"; a read that finds
// fewer bytes than asked for is a short read.
class TGIFReadStream {
public:
    TGIFReadStream(const std::uint8_t* Data, std::size_t Size) : fData(Data), fSize(Size) {}
    std::size_t Position() const { return fPos; }
    std::size_t Size() const { return fSize; }
    std::size_t Left() const { return fSize - fPos; }
    void Seek(std::size_t Position) { fPos = Position < fSize ? Position : fSize; }
    void Skip(std::size_t Count) { fPos += Count < Left() ? Count : Left(); }
    void StepBack() { if (fPos > 0) --fPos; }
    bool ReadByte(std::uint8_t& Value)
    {
        if (fPos >= fSize)
            return false;
        Value = fData[fPos++];
        return true;
    }
    // Reads up to Count bytes and returns how many there were.
    std::size_t Read(void* Buffer, std::size_t Count);
    // Reads Count bytes or raises "Premature end of data".
    void ReadExact(void* Buffer, std::size_t Count);
    const std::uint8_t* Current() const { return fData + fPos; }

private:
    const std::uint8_t* fData;
    std::size_t fSize;
    std::size_t fPos = 0;
};

class TGIFWriteStream {
public:
    void WriteByte(std::uint8_t Value) { fBytes.push_back(Value); }
    void Write(const void* Buffer, std::size_t Count);
    void WriteWord(std::uint16_t Value) { WriteByte(Value & 0xFF); WriteByte(Value >> 8); }
    std::vector<std::uint8_t>& Bytes() { return fBytes; }
    const std::vector<std::uint8_t>& Bytes() const { return fBytes; }

private:
    std::vector<std::uint8_t> fBytes;
};

// Lines of text kept as data sub-blocks, one line per sub-block when read.
using TGIFStrings = std::vector<std::string>;
void ReadTextBlocks(TGIFReadStream& Stream, TGIFStrings& Strings);
void WriteTextBlocks(TGIFWriteStream& Stream, const TGIFStrings& Strings);

int BitsForColorCount(int N);
std::int64_t BytesPerScanline(std::int64_t Width, int BitCount, int Alignment);

// The system colour value $00BBGGRR.
using TGIFColor = std::uint32_t;
inline TGIFColor GIFRGB(std::uint8_t R, std::uint8_t G, std::uint8_t B)
{
    return TGIFColor(R) | TGIFColor(G) << 8 | TGIFColor(B) << 16;
}

// Allocation limits for outside data: a 30-byte file may name a 65535 x 65535 frame.
// Beyond UnbackedPixels, a file's frames together must be within what its bytes can hold (a
// 12-bit code stands for at most 4096 pixels, so no byte makes more than PixelsPerByte, a margin
// of 1.5 over the true bound), and its logical screen within what its frames hold.
struct TGIFPixelBudget {
#ifdef QUORV_FUZZING
    // The fuzzer spends its time on the reader rather than on filling memory.
    std::int64_t FramePixels = std::int64_t(1) << 20;
    std::int64_t ImagePixels = std::int64_t(1) << 22;
    std::int64_t UnbackedPixels = std::int64_t(1) << 16;
#else
    std::int64_t FramePixels = std::int64_t(1) << 28;
    std::int64_t ImagePixels = std::int64_t(1) << 30;
    std::int64_t UnbackedPixels = std::int64_t(1) << 24;
#endif
    std::int64_t PixelsPerByte = 4096;
};
TGIFPixelBudget& GIFPixelBudget();

// Writes one frame's image data: minimum code size, sub-blocks, terminator. Compression 1 is
// the run-length encoder, anything else LZW. An index at or above Colors raises
// "Color not in color table".
void GIFEncode(TGIFWriteStream& Stream, int Compression, int BitsPerPixel, int Colors, const std::uint8_t* Data,
               bool Interlaced, int Height, int Width);

// Frame delays, in the graphic control extension's units.
inline constexpr int GIFDelayUnit = 12;     // milliseconds per delay unit
inline constexpr int GIFDefaultDelay = 10;  // units, for a frame without a delay
inline constexpr int GIFMinimumDelay = 3;   // units
inline constexpr int GIFMaximumDelay = 1000; // units, for a painter without a thread of its own
// The units a frame of this delay is shown for (by a painter with a thread of its own): none
// or 0 is GIFDefaultDelay, anything else at least GIFMinimumDelay.
int GIFShownDelay(int Delay);

enum TGIFVersion : std::uint8_t { gvUnknown = 0, gv87a = 1, gv89a = 2 };
const char* GIFVersionText(TGIFVersion Version); // "87a", "89a", "" for unknown

class TCustomGIFImage;
class TGIFSubImage;
class TGIFExtension;
class TGIFGraphicControlExtension;

// The base of every block of the stream.
class TGIFItem : public TPersistent {
public:
    explicit TGIFItem(TCustomGIFImage* Image) : fImage(Image) {}
    virtual TGIFVersion GetVersion() const { return gv87a; }
    virtual void Warning(int Severity, const char* Message);
    virtual void SaveToStream(TGIFWriteStream& Stream) const = 0;
    virtual void LoadFromStream(TGIFReadStream& Stream) = 0;
    TCustomGIFImage* Image() const { return fImage; }

protected:
    TCustomGIFImage* fImage;
};

// A colour table: entries R, G, B as in the file.
class TGIFColorMap : public TPersistent {
public:
    struct Histogram {
        std::uint64_t Count[256];
        int Index[256];
    };

    int Count() const { return fCount; }
    int Capacity() const { return fCapacity; }
    bool Optimized() const { return fOptimized; }
    const std::uint8_t* Data() const { return fData.data(); }
    int BitsPerPixel() const { return BitsForColorCount(fCount); }

    // Entry as $00BBGGRR; outside the map warns and takes entry 0.
    TGIFColor Colors(int Index);
    void SetColor(int Index, TGIFColor Color);
    int IndexOf(TGIFColor Color) const;
    int Add(TGIFColor Color);
    int AddUnique(TGIFColor Color);
    void Delete(int Index);
    void Clear();
    void LoadFromStream(TGIFReadStream& Stream, int Count);
    // Count x 3 bytes, then black entries up to 2 ^ BitsPerPixel.
    void SaveToStream(TGIFWriteStream& Stream) const;
    // Quads are B, G, R, reserved; at most 256 are taken.
    void AssignFromRGBQuads(const std::uint8_t* Quads, int N);
    void Assign(const TGIFColorMap& Source);
    // Sorts the entries by descending use, drops unused ones from the end and remaps pixels.
    virtual bool Optimize();

    virtual void Warning(int Severity, const char* Message) = 0;
    virtual void BuildHistogram(Histogram& H) = 0;
    virtual void MapImages(const std::uint8_t* Map) = 0;
    virtual void Changed() = 0;

protected:
    bool OptimizeShared();
    void Grow(int N);

    std::vector<std::uint8_t> fData;
    int fCount = 0;
    int fCapacity = 0;
    bool fOptimized = false;
};

class TGIFHeader;

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader* Header) : fHeader(Header) {}
    void Warning(int Severity, const char* Message) override;
    void BuildHistogram(Histogram& H) override;
    void MapImages(const std::uint8_t* Map) override;
    bool Optimize() override;
    void Changed() override;

private:
    TGIFHeader* fHeader;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage* Frame) : fFrame(Frame) {}
    void Warning(int Severity, const char* Message) override;
    void BuildHistogram(Histogram& H) override;
    void MapImages(const std::uint8_t* Map) override;
    void Changed() override;

private:
    TGIFSubImage* fFrame;
};

// The 7-byte logical screen descriptor as stored in the file.
struct TLogicalScreenDescriptor {
    std::uint16_t ScreenWidth = 0;
    std::uint16_t ScreenHeight = 0;
    std::uint8_t PackedFields = 0;
    std::uint8_t BackgroundColorIndex = 0;
    std::uint8_t AspectRatio = 0;
};

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TCustomGIFImage* Image);
    TGIFVersion GetVersion() const override;
    void LoadFromStream(TGIFReadStream& Stream) override;
    void SaveToStream(TGIFWriteStream& Stream) const override;
    void Clear();
    void Assign(const TGIFHeader& Source);

    TLogicalScreenDescriptor& Descriptor() { return fDescriptor; }
    const TLogicalScreenDescriptor& Descriptor() const { return fDescriptor; }
    TGIFGlobalColorMap& ColorMap() { return fColorMap; }
    const TGIFGlobalColorMap& ColorMap() const { return fColorMap; }
    TGIFColor BackgroundColor();
    int BitsPerPixel() const { return fColorMap.BitsPerPixel(); }
    int ColorResolution() const { return BitsPerPixel() - 1; }

private:
    TLogicalScreenDescriptor fDescriptor;
    TGIFGlobalColorMap fColorMap;
};

// A frame's extensions, in stream order; the list owns them.
class TGIFExtensionList {
public:
    explicit TGIFExtensionList(TGIFSubImage* Frame);
    ~TGIFExtensionList();
    int Count() const { return int(fItems.size()); }
    TGIFExtension* operator[](int Index) const { return fItems[std::size_t(Index)].get(); }
    void Add(std::unique_ptr<TGIFExtension> Item);
    void Delete(int Index);
    std::unique_ptr<TGIFExtension> Remove(TGIFExtension* Item);
    void Clear();
    void LoadFromStream(TGIFReadStream& Stream);
    void SaveToStream(TGIFWriteStream& Stream) const;

private:
    TGIFSubImage* fFrame;
    std::vector<std::unique_ptr<TGIFExtension>> fItems;
};

// What a frame caches above the core (its rendered bitmap and mask); dropped whenever
// the frame's bounds or colours change.
class TGIFFrameCache {
public:
    virtual ~TGIFFrameCache() = default;
    virtual void FreeBitmap() = 0;
};

// The 10-byte image descriptor as stored in the file.
struct TImageDescriptor {
    std::uint8_t Separator = ',';
    std::uint16_t Left = 0;
    std::uint16_t Top = 0;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint8_t PackedFields = 0;
};

// One frame: descriptor, local colour map, extensions and colour indices.
class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TCustomGIFImage* Image);
    ~TGIFSubImage() override;

    TGIFVersion GetVersion() const override;
    void LoadFromStream(TGIFReadStream& Stream) override;
    void SaveToStream(TGIFWriteStream& Stream) const override;
    // Decodes the table-based image data into the pixel buffer; the stream stands on the
    // minimum code size byte and ends after the block terminator.
    void Decode(TGIFReadStream& Stream);
    void Clear();

    int Left() const { return fDescriptor.Left; }
    int Top() const { return fDescriptor.Top; }
    int Width() const { return fDescriptor.Width; }
    int Height() const { return fDescriptor.Height; }
    void SetLeft(int V) { SetBounds(V, Top(), Width(), Height()); }
    void SetTop(int V) { SetBounds(Left(), V, Width(), Height()); }
    void SetWidth(int V) { SetBounds(Left(), Top(), V, Height()); }
    void SetHeight(int V) { SetBounds(Left(), Top(), Width(), V); }
    void SetBounds(int Left, int Top, int Width, int Height);
    TRect BoundsRect() const { return Bounds(Left(), Top(), Width(), Height()); }
    bool Interlaced() const { return (fDescriptor.PackedFields & 0x40) != 0; }
    void SetInterlaced(bool Value);
    bool Empty() const { return fData.empty() || Width() == 0 || Height() == 0; }

    TImageDescriptor& Descriptor() { return fDescriptor; }
    const TImageDescriptor& Descriptor() const { return fDescriptor; }
    TGIFLocalColorMap& ColorMap() { return fColorMap; }
    const TGIFLocalColorMap& ColorMap() const { return fColorMap; }
    TGIFColorMap& ActiveColorMap();
    const TGIFColorMap& ActiveColorMap() const { return const_cast<TGIFSubImage*>(this)->ActiveColorMap(); }
    int BitsPerPixel() const { return fColorMap.BitsPerPixel(); }
    int ColorResolution() const { return BitsPerPixel() - 1; }
    TGIFExtensionList& Extensions() { return fExtensions; }
    const TGIFExtensionList& Extensions() const { return fExtensions; }

    bool Transparent() const { return fTransparent; }
    void SetTransparent(bool Value) { fTransparent = Value; }
    TGIFGraphicControlExtension* GraphicControlExtension() const { return fGCE; }
    void SetGraphicControlExtension(TGIFGraphicControlExtension* E) { fGCE = E; }
    // The transparent index when the frame is transparent, else -1.
    int TransparentIndex() const;

    std::uint8_t* Data() { return fData.data(); }
    const std::uint8_t* Data() const { return fData.data(); }
    std::size_t DataSize() const { return fData.size(); }
    std::uint8_t Pixels(int X, int Y) const;
    void SetPixel(int X, int Y, std::uint8_t Value);
    std::uint8_t* ScanLine(int Y);
    void AllocateData();
    void FreeData();

    // A copy of another frame: descriptor, pixels, colours and extensions.
    void Assign(const TGIFSubImage& Source);
    // Takes true-colour rows (B, G, R) whose colours fit a map: they enter in first-occurrence
    // order; a 257th colour raises "Color table overflow".
    void Import24Bit(const std::uint8_t* BGR, std::int64_t Stride);
    // Takes indices and their colours as they are.
    void ImportIndexed(const std::uint8_t* Indices, std::int64_t Stride, const std::uint8_t* RGB, int Colors);
    // Pixels whose mask byte (one per pixel, Width x Height) is not 0 become a new transparent
    // colour, when the map has room for one.
    void ImportMask(const std::uint8_t* Mask);
    // Trims transparent borders; a frame that is all transparent becomes empty.
    void Crop();
    // Pixels that repeat the frame shown before become transparent.
    void MergeWithPrevious(const TGIFSubImage* Previous);

    // The cache above the core (the rendered bitmap and mask). Shared, so that a render whose
    // handler frees the image can still let go of its own cache.
    const std::shared_ptr<TGIFFrameCache>& Cache() const { return fCache; }
    void SetCache(std::shared_ptr<TGIFFrameCache> Cache) { fCache = std::move(Cache); }
    void FreeBitmap()
    {
        if (fCache)
            fCache->FreeBitmap();
    }

private:
    void RequireData();
    // N pixels, copied from From or else 0, once the image's budget has room for them.
    void TakeData(std::size_t N, const std::uint8_t* From);

    std::shared_ptr<TGIFFrameCache> fCache;
    std::vector<std::uint8_t> fData;
    TGIFLocalColorMap fColorMap;
    TImageDescriptor fDescriptor;
    TGIFExtensionList fExtensions;
    bool fTransparent = false;
    TGIFGraphicControlExtension* fGCE = nullptr;
};

// The frames of an image, in stream order.
class TGIFImageList {
public:
    explicit TGIFImageList(TCustomGIFImage* Image) : fImage(Image) {}
    int Count() const { return int(fItems.size()); }
    TGIFSubImage* operator[](int Index) const { return fItems[std::size_t(Index)].get(); }
    int Add(std::unique_ptr<TGIFSubImage> Item);
    void Delete(int Index);
    std::unique_ptr<TGIFSubImage> Remove(TGIFSubImage* Item);
    void Clear() { fItems.clear(); }
    void Warning(int Severity, const char* Message);
    void LoadFromStream(TGIFReadStream& Stream);
    void SaveToStream(TGIFWriteStream& Stream) const;

private:
    TCustomGIFImage* fImage;
    std::vector<std::unique_ptr<TGIFSubImage>> fItems;
};

enum : std::uint8_t {
    opCropFrames = 0x01,
    opMergeFrames = 0x02,
    opRemoveRedundant = 0x04,
    opOptimizeColorMaps = 0x08,
    opReduceColors = 0x10,
};

enum class TGIFProgressStage { Starting, Running, Ending };

// The image without the window system: header, frames, warnings and the hooks the picture
// class fills in (progress, change, palette release).
class TCustomGIFImage {
public:
    using TWarningEvent = std::function<void(TObject* Sender, int Severity, const std::string& Message)>;

    TCustomGIFImage();
    virtual ~TCustomGIFImage();

    TGIFHeader& Header() { return fHeader; }
    const TGIFHeader& Header() const { return fHeader; }
    TGIFImageList& Images() { return fImages; }
    const TGIFImageList& Images() const { return fImages; }

    // Reads a whole GIF stream; on failure the stream stands where it began and the
    // exception passes on (what was read so far stays).
    void LoadFromStream(TGIFReadStream& Stream);
    void LoadFromBytes(const std::uint8_t* Data, std::size_t Size);
    void SaveCoreToStream(TGIFWriteStream& Stream) const;
    void ClearCore();

    int ScreenWidth() const { return fHeader.Descriptor().ScreenWidth; }
    int ScreenHeight() const { return fHeader.Descriptor().ScreenHeight; }
    void SetScreenSize(int Width, int Height);
    TGIFVersion GetVersion() const;
    int GetColorResolution() const;
    int GetBitsPerPixel() const;

    // Calls a copy of OnWarning, so that a handler may free the image: then TGIFImageGone.
    virtual void ReportWarning(TObject* Sender, int Severity, const std::string& Message);
    TWarningEvent OnWarning;

    // Hooks for the picture class. Each may run a handler, and raises TGIFImageGone when that
    // handler freed the image.
    virtual void Progress(TObject*, TGIFProgressStage, int /*Percent*/, bool /*Redraw*/, const char* /*Message*/) {}
    virtual void GlobalMapChanged() {}
    virtual void FramePaletteChanged(TGIFSubImage*) {}
    virtual void RenderOnLoad(TGIFSubImage*) {}

    // False once the image is being destroyed: whoever calls one of its handlers (which may
    // free it) holds a copy and asks afterwards.
    const std::shared_ptr<bool>& Alive() const { return fAlive; }
    // 1 selects the run-length encoder when frames are written; anything else LZW.
    std::uint8_t Compression = 0;

    // Shrinks the data before writing: sorted colour maps, merged and cropped frames, no
    // redundant extensions. Options are the opXXX bits.
    void Optimize(std::uint8_t Options, int ReductionMethod, int DitherMode, int ReductionBits);

    // Pixels a frame is about to take, checked with what the frames hold now against the
    // budget and, while a stream is read, against what its bytes can hold ("Premature end of
    // data"), then counted. A frame lets go of its own pixels before it claims new ones, and
    // gives them back as it frees or shrinks them.
    void ClaimPixels(std::int64_t Pixels);
    void ReleasePixels(std::int64_t Pixels) { fHeldPixels -= Pixels; }
    std::int64_t HeldPixels() const { return fHeldPixels; }

protected:
    // Runs Call, which may run a handler; raises TGIFImageGone when the handler freed the image.
    template <class Fn>
    void Watched(Fn&& Call)
    {
        const std::shared_ptr<bool> alive = fAlive;
        Call();
        if (!*alive)
            throw TGIFImageGone{};
    }

    std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);

private:
    TGIFHeader fHeader;
    std::int64_t fHeldPixels = 0; // before the frames: they give their pixels back as they go
    TGIFImageList fImages;
    std::int64_t fBackedPixels = -1; // while reading: the most pixels the stream can hold
};
