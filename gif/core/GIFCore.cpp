/*
 * Holds a GIF picture in memory, with byte streams, colour tables, the header, each frame's
 * extensions, the frames and the image that owns them, and reads and writes them in file order:
 * header, frames, trailer. Each frame reads its extensions, its descriptor, its own table and its
 * coded data, and writes them back the same way. Frames claim and release pixel counts with their
 * image, which checks every claim against a process-wide budget and, while loading, against what
 * the file's size can back. Optimising a table sorts its entries by use and rewrites the indices
 * of every frame using it. Warnings go through the image's handler, which may destroy the image,
 * so callers keep warnings last.
 */
#include "GIFCore.h"
#include "GIFExtensions.h"
#include <algorithm>
#include <cstring>

void RaiseGIFError(const char* Message)
{
    // Errors in this file are raised through here as one exception type.
    throw gifcore::GIFException(Message);
}

// ---- streams ----

std::size_t TGIFReadStream::Read(void* Buffer, std::size_t Count)
{
    // A short read copies what is left and returns its size; at the end it returns 0 and the
    // position stays put.
    const std::size_t n = std::min(Count, Left());
    if (n)
        std::memcpy(Buffer, fData + fPos, n);
    fPos += n;
    return n;
}

void TGIFReadStream::ReadExact(void* Buffer, std::size_t Count)
{
    // Throws before copying, so a failed exact read leaves the position unchanged.
    if (Count > Left())
        RaiseGIFError(gifmsg::PrematureEnd);
    Read(Buffer, Count);
}

void TGIFWriteStream::Write(const void* Buffer, std::size_t Count)
{
    const auto* b = static_cast<const std::uint8_t*>(Buffer);
    fBytes.insert(fBytes.end(), b, b + Count);
}

void ReadTextBlocks(TGIFReadStream& Stream, TGIFStrings& Strings)
{
    Strings.clear();
    std::uint8_t n;
    // Sub-blocks are a length byte and that many bytes, ended by a 0 length or by the end of the
    // stream. Each sub-block becomes one string, and a block shorter than its length throws.
    while (Stream.ReadByte(n) && n != 0) {
        std::string s(n, '\0');
        Stream.ReadExact(s.data(), n);
        // A line ends at its first NUL, as the text it was written from did.
        s.resize(std::strlen(s.c_str()));
        Strings.push_back(std::move(s));
    }
}

void WriteTextBlocks(TGIFWriteStream& Stream, const TGIFStrings& Strings)
{
    // Each string is split into sub-blocks of at most 255 bytes, so 600 characters write 255, 255
    // and 90 and read back as three strings. An empty string writes nothing.
    for (const std::string& s : Strings)
        for (std::size_t at = 0; at < s.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, s.size() - at);
            Stream.WriteByte(std::uint8_t(n));
            Stream.Write(s.data() + at, n);
        }
    Stream.WriteByte(0);
}

int BitsForColorCount(int N)
{
    if (N <= 0)
        return 0;
    // The smallest b of at least 1 with 2^b >= N: N = 1 or 2 gives 1, 3 gives 2, 256 gives 8, 257
    // gives 9; N <= 0 gives 0.
    int b = 1;
    while ((1 << b) < N)
        ++b;
    return b;
}

std::int64_t BytesPerScanline(std::int64_t Width, int BitCount, int Alignment)
{
    // Rounds Width * BitCount bits up to a multiple of Alignment bits, then converts to bytes;
    // e.g. 10 pixels at 8 bits aligned to 32 gives (80 + 31) & ~31 = 96 bits, or 12 bytes. The
    // mask only rounds this way when Alignment is a power of two.
    return ((Width * BitCount + Alignment - 1) & ~std::int64_t(Alignment - 1)) / 8;
}

int GIFShownDelay(int Delay)
{
    // Zero or negative delays show as the default; positive ones are raised to at least the
    // minimum.
    return Delay <= 0 ? GIFDefaultDelay : std::max(Delay, GIFMinimumDelay);
}

TGIFPixelBudget& GIFPixelBudget()
{
    // One budget for the whole process, built on first use; a change to it applies to every image.
    static TGIFPixelBudget budget;
    return budget;
}

const char* GIFVersionText(TGIFVersion Version)
{
    switch (Version) {
    // Known versions give three characters, the length SaveToStream writes.
    case gv87a: return "87a";
    case gv89a: return "89a";
    default: return "";
    }
}

void TGIFItem::Warning(int Severity, const char* Message)
{
    // An item with no image stays silent.
    if (fImage)
        fImage->ReportWarning(this, Severity, Message);
}

// ---- colour maps ----

void TGIFColorMap::Grow(int N)
{
    if (N < fCapacity)
        return;
    // N <= 16 gives 16 entries; above that, N is rounded up to a multiple of 32, up to 256: 17
    // gives 32, 33 gives 64, 250 gives 256. Storage is 3 bytes per entry.
    fCapacity = N <= 16 ? 16 : std::min(256, (N + 31) / 32 * 32);
    fData.resize(std::size_t(fCapacity) * 3);
}

TGIFColor TGIFColorMap::Colors(int Index)
{
    // An empty table throws; an index outside it reads entry 0 and warns.
    if (fCount == 0)
        RaiseGIFError(gifmsg::ColorTableEmpty);
    const bool outside = Index < 0 || Index >= fCount;
    const std::uint8_t* e = &fData[outside ? 0 : std::size_t(Index) * 3];
    const TGIFColor c = GIFRGB(e[0], e[1], e[2]);
    if (outside)
        Warning(1, gifmsg::BadColorIndex); // last: its handler may free the image, and this map
    return c;
}

void TGIFColorMap::SetColor(int Index, TGIFColor Color)
{
    if (Index < 0 || Index >= fCount)
        RaiseGIFError(gifmsg::BadColorIndex);
    std::uint8_t* e = &fData[std::size_t(Index) * 3];
    // Entries are stored R, G, B; a TGIFColor holds R in its low byte, G in the next and B in the
    // third.
    e[0] = Color & 0xFF;
    e[1] = (Color >> 8) & 0xFF;
    e[2] = (Color >> 16) & 0xFF;
    // A changed entry may break the use order, so the table no longer counts as optimised.
    fOptimized = false;
    Changed();
}

int TGIFColorMap::IndexOf(TGIFColor Color) const
{
    const std::uint8_t r = Color & 0xFF, g = (Color >> 8) & 0xFF, b = (Color >> 16) & 0xFF;
    auto match = [&](int i) {
        const std::uint8_t* e = &fData[std::size_t(i) * 3];
        return e[0] == r && e[1] == g && e[2] == b;
    };
    // An optimised map has its most used colours first.
    if (fOptimized) {
        for (int i = 0; i < fCount; ++i)
            if (match(i))
                return i;
    } else {
        // An unsorted table searches from the end, so with duplicate colours it returns the
        // highest matching index; -1 means the colour is absent.
        for (int i = fCount - 1; i >= 0; --i)
            if (match(i))
                return i;
    }
    return -1;
}

int TGIFColorMap::Add(TGIFColor Color)
{
    // Indices are bytes, so 256 entries is the limit; the new entry's index is returned.
    if (fCount >= 256)
        RaiseGIFError(gifmsg::ColorTableOverflow);
    Grow(fCount + 1);
    std::uint8_t* e = &fData[std::size_t(fCount) * 3];
    e[0] = Color & 0xFF;
    e[1] = (Color >> 8) & 0xFF;
    e[2] = (Color >> 16) & 0xFF;
    ++fCount;
    fOptimized = false;
    Changed();
    return fCount - 1;
}

int TGIFColorMap::AddUnique(TGIFColor Color)
{
    const int i = IndexOf(Color);
    return i >= 0 ? i : Add(Color);
}

void TGIFColorMap::Delete(int Index)
{
    if (Index < 0 || Index >= fCount)
        RaiseGIFError(gifmsg::BadColorIndex);
    // Only the table moves: later entries shift down one, and no pixel data is remapped here.
    std::memmove(&fData[std::size_t(Index) * 3], &fData[std::size_t(Index + 1) * 3], std::size_t(fCount - Index - 1) * 3);
    --fCount;
    fOptimized = false;
    Changed();
}

void TGIFColorMap::Clear()
{
    // Swapping with an empty vector releases the storage. Unlike Assign, Clear does not call
    // Changed.
    std::vector<std::uint8_t>().swap(fData);
    fCount = 0;
    fCapacity = 0;
    fOptimized = false;
}

void TGIFColorMap::LoadFromStream(TGIFReadStream& Stream, int Count)
{
    Clear();
    // Count comes from a 3-bit size field, 2 << n, so 2 to 256 entries. If the stream is short,
    // ReadExact throws and the table is left empty.
    Grow(Count);
    Stream.ReadExact(fData.data(), std::size_t(Count) * 3);
    fCount = Count;
}

void TGIFColorMap::SaveToStream(TGIFWriteStream& Stream) const
{
    if (fCount == 0)
        return;
    Stream.Write(fData.data(), std::size_t(fCount) * 3);
    // The header writes BitsPerPixel() - 1 as the table's size field, so the table must hold
    // exactly 1 << BitsPerPixel() entries; unused entries are written as black.
    for (int i = fCount; i < (1 << BitsPerPixel()); ++i) {
        Stream.WriteByte(0);
        Stream.WriteByte(0);
        Stream.WriteByte(0);
    }
}

void TGIFColorMap::AssignFromRGBQuads(const std::uint8_t* Quads, int N)
{
    Clear();
    N = std::clamp(N, 0, 256);
    Grow(N);
    // Each quad is B, G, R plus one unused byte, reordered here to R, G, B. Changed runs only when
    // something was loaded.
    for (int i = 0; i < N; ++i) {
        fData[std::size_t(i) * 3] = Quads[i * 4 + 2];
        fData[std::size_t(i) * 3 + 1] = Quads[i * 4 + 1];
        fData[std::size_t(i) * 3 + 2] = Quads[i * 4];
    }
    fCount = N;
    if (N > 0)
        Changed();
}

void TGIFColorMap::Assign(const TGIFColorMap& Source)
{
    // Self-assignment is a no-op. The sorted flag is copied with the colours.
    if (&Source == this)
        return;
    fData = Source.fData;
    fCount = Source.fCount;
    fCapacity = Source.fCapacity;
    fOptimized = Source.fOptimized;
    Changed();
}

bool TGIFColorMap::Optimize()
{
    return OptimizeShared();
}

bool TGIFColorMap::OptimizeShared()
{
    // Sorts entries by how many pixels use them, most used first, renumbers the pixels, and drops
    // unused entries from the end. E.g. counts {5, 0, 9} give order 2, 0, 1 and map 0→1, 1→2, 2→0;
    // the table becomes c2, c0, c1, and the first zero count at position 2 cuts it to two entries.
    // A table already in order keeps its unused entries.
    if (fCount <= 1)
        return false;
    fOptimized = true;
    auto h = std::make_unique<Histogram>();
    BuildHistogram(*h);
    // Stable, so equal counts keep index order and an already ordered map is left alone.
    std::vector<int> order(static_cast<std::size_t>(fCount));
    for (int i = 0; i < fCount; ++i)
        order[std::size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return h->Count[a] > h->Count[b]; });
    bool inOrder = true;
    for (int i = 0; i < fCount; ++i)
        inOrder = inOrder && order[std::size_t(i)] == i;
    if (inOrder)
        return true;
    // Indices at or past the map's count point at no colour: they keep their value.
    std::uint8_t map[256];
    for (int i = 0; i < 256; ++i)
        map[i] = std::uint8_t(i);
    for (int i = 0; i < fCount; ++i)
        map[order[std::size_t(i)]] = std::uint8_t(i);
    // Pixels are rewritten before the table itself moves, using the same map.
    MapImages(map);
    std::vector<std::uint8_t> old = fData;
    for (int i = 0; i < fCount; ++i)
        std::memcpy(&fData[std::size_t(map[i]) * 3], &old[std::size_t(i) * 3], 3);
    // The sorted counts descend, so the first zero marks where the used entries end.
    int used = fCount;
    for (int i = 0; i < fCount; ++i)
        if (h->Count[order[std::size_t(i)]] == 0) {
            used = i;
            break;
        }
    fCount = used;
    Changed();
    return true;
}

void TGIFGlobalColorMap::Warning(int Severity, const char* Message)
{
    // A global table reports through its header's image.
    if (fHeader->Image())
        fHeader->Image()->ReportWarning(this, Severity, Message);
}

void TGIFGlobalColorMap::BuildHistogram(Histogram& H)
{
    for (int i = 0; i < 256; ++i) {
        H.Count[i] = 0;
        H.Index[i] = i;
    }
    TCustomGIFImage* image = fHeader->Image();
    if (!image)
        return;
    // Only frames whose active table is this one are counted, that is, frames without their own
    // entries.
    for (int f = 0; f < image->Images().Count(); ++f) {
        TGIFSubImage* frame = image->Images()[f];
        if (&frame->ActiveColorMap() != this)
            continue;
        const std::uint8_t* p = frame->Data();
        for (std::size_t i = 0; i < frame->DataSize(); ++i)
            ++H.Count[p[i]];
    }
}

void TGIFGlobalColorMap::MapImages(const std::uint8_t* Map)
{
    TCustomGIFImage* image = fHeader->Image();
    if (!image)
        return;
    for (int f = 0; f < image->Images().Count(); ++f) {
        TGIFSubImage* frame = image->Images()[f];
        // Each such frame's own table does the rewriting, since its MapImages rewrites that
        // frame's data and transparent index whatever table the indices name.
        if (&frame->ActiveColorMap() == this)
            frame->ColorMap().MapImages(Map);
    }
    // The background index names an entry of this map.
    auto& d = fHeader->Descriptor();
    d.BackgroundColorIndex = Map[d.BackgroundColorIndex];
}

bool TGIFGlobalColorMap::Optimize()
{
    TCustomGIFImage* image = fHeader->Image();
    // With no image or no frames there is nothing to count, and false is returned.
    if (!image || image->Images().Count() == 0)
        return false;
    return OptimizeShared();
}

void TGIFGlobalColorMap::Changed()
{
    // Tells the image that the global table has changed.
    if (fHeader->Image())
        fHeader->Image()->GlobalMapChanged();
}

void TGIFLocalColorMap::Warning(int Severity, const char* Message)
{
    if (fFrame->Image())
        fFrame->Image()->ReportWarning(this, Severity, Message);
}

void TGIFLocalColorMap::BuildHistogram(Histogram& H)
{
    for (int i = 0; i < 256; ++i) {
        H.Count[i] = 0;
        H.Index[i] = i;
    }
    // Counts this frame's pixels only.
    const std::uint8_t* p = fFrame->Data();
    for (std::size_t i = 0; i < fFrame->DataSize(); ++i)
        ++H.Count[p[i]];
}

// Rewrites the frame's indices (and its transparent index) through Map; used by both maps.
void TGIFLocalColorMap::MapImages(const std::uint8_t* Map)
{
    std::uint8_t* p = fFrame->Data();
    for (std::size_t i = 0; i < fFrame->DataSize(); ++i)
        p[i] = Map[p[i]];
    // The transparent index is remapped too, so it still names the same colour; afterwards the
    // frame's bitmap is freed.
    if (fFrame->Transparent() && fFrame->GraphicControlExtension()) {
        auto* gce = fFrame->GraphicControlExtension();
        gce->SetTransparentColorIndex(Map[gce->TransparentColorIndex()]);
    }
    fFrame->FreeBitmap();
}

void TGIFLocalColorMap::Changed()
{
    // Any change frees the frame's bitmap and tells the image about this frame.
    fFrame->FreeBitmap();
    if (fFrame->Image())
        fFrame->Image()->FramePaletteChanged(fFrame);
}

// ---- header ----

TGIFHeader::TGIFHeader(TCustomGIFImage* Image) : TGIFItem(Image), fColorMap(this) {}

void TGIFHeader::Clear()
{
    fColorMap.Clear();
    fDescriptor = {};
}

void TGIFHeader::Assign(const TGIFHeader& Source)
{
    fDescriptor = Source.fDescriptor;
    fColorMap.Assign(Source.fColorMap);
}

TGIFColor TGIFHeader::BackgroundColor()
{
    // Goes through Colors, so an empty table throws and an out-of-range index warns.
    return fColorMap.Colors(fDescriptor.BackgroundColorIndex);
}

TGIFVersion TGIFHeader::GetVersion() const
{
    // A sorted table and an aspect ratio are written into 89a fields, so either one needs 89a.
    return fColorMap.Optimized() || fDescriptor.AspectRatio != 0 ? gv89a : gv87a;
}

void TGIFHeader::LoadFromStream(TGIFReadStream& Stream)
{
    const std::size_t start = Stream.Position();
    std::uint8_t sig[6];
    auto isGif = [&] {
        // The signature is matched without regard to case, and the three version bytes after it
        // are not checked.
        return std::toupper(sig[0]) == 'G' && std::toupper(sig[1]) == 'I' && std::toupper(sig[2]) == 'F';
    };
    Stream.ReadExact(sig, 6);
    if (!isGif()) {
        // Data behind a four-byte length, as a stored stream keeps it.
        Stream.Seek(start);
        Stream.Skip(4);
        Stream.ReadExact(sig, 6);
        if (!isGif())
            RaiseGIFError(gifmsg::BadSignature);
    }
    std::uint8_t d[7];
    Stream.ReadExact(d, 7);
    // The screen descriptor is 7 bytes: two little-endian 16-bit sizes, packed flags, background
    // index and aspect ratio.
    fDescriptor.ScreenWidth = std::uint16_t(d[0] | d[1] << 8);
    fDescriptor.ScreenHeight = std::uint16_t(d[2] | d[3] << 8);
    fDescriptor.PackedFields = d[4];
    fDescriptor.BackgroundColorIndex = d[5];
    fDescriptor.AspectRatio = d[6];
    // Bit 0x80 flags a global table, whose size is 2 << the low three bits; e.g. 5 gives 64
    // entries.
    if (d[4] & 0x80)
        fColorMap.LoadFromStream(Stream, 2 << (d[4] & 7));
    else
        fColorMap.Clear();
}

void TGIFHeader::SaveToStream(TGIFWriteStream& Stream) const
{
    // The version is the higher of the header's own and its frames': a sorted global map or an
    // aspect ratio needs 89a even when no frame does.
    TGIFVersion version = GetVersion();
    if (fImage) {
        // An image with no frames cannot be saved.
        if (fImage->Images().Count() == 0)
            RaiseGIFError(gifmsg::BadVersion);
        version = std::max(version, fImage->GetVersion());
    }
    std::uint8_t packed = 0;
    // Packed fields: 0x80 flags a table, 0x08 that it is sorted, the low three bits hold
    // BitsPerPixel - 1, and bits 4-6 hold the colour resolution, the highest over header and
    // frames.
    if (fColorMap.Count() > 0) {
        packed = 0x80;
        if (fColorMap.Optimized())
            packed |= 0x08;
        packed |= std::uint8_t((std::max(0, BitsPerPixel() - 1) & 7));
    }
    const int resolution = fImage ? fImage->GetColorResolution() : ColorResolution();
    packed |= std::uint8_t((std::max(0, resolution) & 7) << 4);
    Stream.Write("GIF", 3);
    Stream.Write(GIFVersionText(version), 3);
    Stream.WriteWord(fDescriptor.ScreenWidth);
    Stream.WriteWord(fDescriptor.ScreenHeight);
    Stream.WriteByte(packed);
    Stream.WriteByte(fDescriptor.BackgroundColorIndex);
    Stream.WriteByte(fDescriptor.AspectRatio);
    fColorMap.SaveToStream(Stream);
}

// ---- extension list ----

TGIFExtensionList::TGIFExtensionList(TGIFSubImage* Frame) : fFrame(Frame) {}

TGIFExtensionList::~TGIFExtensionList()
{
    // Extensions are destroyed one at a time, through Clear.
    Clear();
}

void TGIFExtensionList::Add(std::unique_ptr<TGIFExtension> Item)
{
    fItems.push_back(std::move(Item));
}

void TGIFExtensionList::Delete(int Index)
{
    // The item is moved out before the erase and destroyed after it, so its destructor runs once
    // the list no longer holds it.
    std::unique_ptr<TGIFExtension> item = std::move(fItems[std::size_t(Index)]);
    fItems.erase(fItems.begin() + Index);
}

std::unique_ptr<TGIFExtension> TGIFExtensionList::Remove(TGIFExtension* Item)
{
    // Hands ownership back, or returns nullptr if the item is not in the list.
    for (std::size_t i = 0; i < fItems.size(); ++i)
        if (fItems[i].get() == Item) {
            std::unique_ptr<TGIFExtension> item = std::move(fItems[i]);
            fItems.erase(fItems.begin() + std::ptrdiff_t(i));
            return item;
        }
    return nullptr;
}

void TGIFExtensionList::Clear()
{
    // One at a time from the front: an extension's destructor looks at its frame.
    while (!fItems.empty())
        Delete(0);
}

void TGIFExtensionList::LoadFromStream(TGIFReadStream& Stream)
{
    // Reads extensions while the next byte is '!', stopping at ',' (an image) or ';' (the
    // trailer). Any other byte warns and stops.
    std::uint8_t b;
    if (!Stream.ReadByte(b))
        return;
    while (b != ',' && b != ';') {
        if (b != '!') {
            if (fFrame->Image())
                fFrame->Image()->ReportWarning(fFrame, 1, gifmsg::BadExtensionIntroducer);
            break;
        }
        const TGIFExtensionClass* cls = TGIFExtension::FindExtension(Stream);
        if (!cls)
            RaiseGIFError(gifmsg::UnknownExtension);
        // One byte is stepped back before the new extension reads itself from the stream.
        Stream.StepBack();
        // Listed while it reads: a warning's handler that frees the image frees it with its frame.
        Add(cls->Create(fFrame));
        TGIFExtension* e = fItems.back().get();
        // If reading fails, the undo step takes the half-read extension back out of the list.
        UndoOnFailure([&] { e->LoadFromStream(Stream); }, [&] { Remove(e); });
        if (!Stream.ReadByte(b))
            return;
    }
    // The stopping byte is left in the stream for the caller; at the end of the stream nothing is
    // stepped back.
    Stream.StepBack();
}

void TGIFExtensionList::SaveToStream(TGIFWriteStream& Stream) const
{
    for (const auto& e : fItems)
        e->SaveToStream(Stream);
}

// ---- frames ----

TGIFSubImage::TGIFSubImage(TCustomGIFImage* Image) : TGIFItem(Image), fColorMap(this), fExtensions(this) {}

TGIFSubImage::~TGIFSubImage()
{
    // The graphic control extension clears its place in the frame as it goes.
    fExtensions.Clear();
    // Frees the pixels, which gives them back to the image's count.
    FreeData();
}

void TGIFSubImage::Clear()
{
    fExtensions.Clear();
    fColorMap.Clear();
    FreeData();
    fDescriptor.Width = 0;
    fDescriptor.Height = 0;
    fTransparent = false;
    // fGCE is cleared only after the extensions that it pointed into are gone.
    fGCE = nullptr;
    FreeBitmap();
}

TGIFVersion TGIFSubImage::GetVersion() const
{
    // Any extension needs 89a.
    return fColorMap.Optimized() || fExtensions.Count() > 0 ? gv89a : gv87a;
}

void TGIFSubImage::SetInterlaced(bool Value)
{
    // Bit 0x40 of the packed fields is the interlace flag.
    fDescriptor.PackedFields = std::uint8_t(Value ? fDescriptor.PackedFields | 0x40 : fDescriptor.PackedFields & ~0x40);
}

TGIFColorMap& TGIFSubImage::ActiveColorMap()
{
    // The frame's own table if it has entries or the frame has no image; otherwise the global
    // table if it has entries; otherwise the empty own table.
    if (fColorMap.Count() > 0 || !fImage)
        return fColorMap;
    if (fImage->Header().ColorMap().Count() > 0)
        return fImage->Header().ColorMap();
    return fColorMap;
}

int TGIFSubImage::TransparentIndex() const
{
    // -1 means no transparent index.
    return fTransparent && fGCE ? fGCE->TransparentColorIndex() : -1;
}

void TGIFSubImage::AllocateData()
{
    FreeData();
    const std::int64_t n = std::int64_t(Width()) * Height();
    // Frames of zero size hold no data. A single frame is checked against the per-frame limit
    // here, and the whole image through TakeData.
    if (n == 0)
        return;
    if (n > GIFPixelBudget().FramePixels)
        RaiseGIFError(gifmsg::BadDimensions);
    TakeData(std::size_t(n), nullptr);
}

void TGIFSubImage::TakeData(std::size_t N, const std::uint8_t* From)
{
    // The claim comes before the allocation; if the allocation throws, it is given back, so the
    // image's count always matches what its frames hold.
    if (fImage)
        fImage->ClaimPixels(std::int64_t(N));
    try {
        if (From)
            fData.assign(From, From + N);
        else
            fData.assign(N, 0);
    } catch (...) {
        if (fImage)
            fImage->ReleasePixels(std::int64_t(N));
        throw;
    }
}

void TGIFSubImage::FreeData()
{
    if (fImage)
        fImage->ReleasePixels(std::int64_t(fData.size()));
    // Releases the current size before the swap frees the storage.
    std::vector<std::uint8_t>().swap(fData);
}

void TGIFSubImage::RequireData()
{
    // Data is allocated zero-filled on first write, and only for a frame with a size.
    if (!fData.empty())
        return;
    if (Width() == 0 || Height() == 0)
        RaiseGIFError(gifmsg::ImageEmpty);
    AllocateData();
}

std::uint8_t TGIFSubImage::Pixels(int X, int Y) const
{
    if (X < 0 || X >= Width() || Y < 0 || Y >= Height())
        RaiseGIFError(gifmsg::BadPixelCoordinates);
    // A frame with no data reads as 0, and reading does not allocate.
    if (fData.empty())
        return 0;
    return fData[std::size_t(Y) * std::size_t(Width()) + std::size_t(X)];
}

void TGIFSubImage::SetPixel(int X, int Y, std::uint8_t Value)
{
    if (X < 0 || X >= Width() || Y < 0 || Y >= Height())
        RaiseGIFError(gifmsg::BadPixelCoordinates);
    RequireData();
    fData[std::size_t(Y) * std::size_t(Width()) + std::size_t(X)] = Value;
    FreeBitmap();
}

std::uint8_t* TGIFSubImage::ScanLine(int Y)
{
    if (Y < 0 || Y >= Height())
        RaiseGIFError(gifmsg::BadPixelCoordinates);
    RequireData();
    // The pointer stays valid only until the data is freed or reallocated, for example by a
    // resizing SetBounds or Clear.
    return &fData[std::size_t(Y) * std::size_t(Width())];
}

void TGIFSubImage::SetBounds(int NewLeft, int NewTop, int NewWidth, int NewHeight)
{
    // Values are clamped to the 16 bits a descriptor stores. A change of size discards the pixels
    // and reallocates them zero-filled; a move alone keeps them.
    auto clamp16 = [](int v) { return std::uint16_t(std::clamp(v, 0, 65535)); };
    const bool resized = clamp16(NewWidth) != fDescriptor.Width || clamp16(NewHeight) != fDescriptor.Height;
    fDescriptor.Left = clamp16(NewLeft);
    fDescriptor.Top = clamp16(NewTop);
    fDescriptor.Width = clamp16(NewWidth);
    fDescriptor.Height = clamp16(NewHeight);
    if (resized) {
        FreeBitmap();
        AllocateData();
    }
    if (!fImage)
        return;
    // The screen grows to hold the frame, but no further than the 16 bits it is stored in.
    auto& d = fImage->Header().Descriptor();
    bool tooSmall = false;
    const int right = std::min(65535, Left() + Width());
    const int bottom = std::min(65535, Top() + Height());
    // E.g. a screen 100 wide and a frame at left 80 with width 50 give right = 130: a warning, and
    // the screen becomes 130 wide. A screen of size 0 grows without a warning.
    if (d.ScreenWidth < right) {
        if (d.ScreenWidth > 0) {
            Warning(1, gifmsg::WidthTooSmall);
            tooSmall = true;
        }
        d.ScreenWidth = std::uint16_t(right);
    }
    if (d.ScreenHeight < bottom) {
        if (d.ScreenHeight > 0) {
            Warning(1, gifmsg::HeightTooSmall);
            tooSmall = true;
        }
        d.ScreenHeight = std::uint16_t(bottom);
    }
    if (tooSmall)
        Warning(1, gifmsg::ImageExceedsScreen);
}

void TGIFSubImage::LoadFromStream(TGIFReadStream& Stream)
{
    Clear();
    // Extensions come first; the next byte is then only peeked, not consumed.
    fExtensions.LoadFromStream(Stream);
    std::uint8_t b;
    if (!Stream.ReadByte(b))
        return;
    Stream.StepBack();
    // Only ',' opens a descriptor; anything else leaves the frame empty for the list to judge.
    if (b != ',')
        return;
    std::uint8_t d[10];
    Stream.ReadExact(d, 10);
    fDescriptor.Separator = d[0];
    fDescriptor.Left = std::uint16_t(d[1] | d[2] << 8);
    fDescriptor.Top = std::uint16_t(d[3] | d[4] << 8);
    fDescriptor.Width = std::uint16_t(d[5] | d[6] << 8);
    fDescriptor.Height = std::uint16_t(d[7] | d[8] << 8);
    fDescriptor.PackedFields = d[9];
    // A zero width or height is replaced by the screen's size, with a warning.
    if (fDescriptor.Width == 0 || fDescriptor.Height == 0) {
        if (fImage) {
            fDescriptor.Width = fImage->Header().Descriptor().ScreenWidth;
            fDescriptor.Height = fImage->Header().Descriptor().ScreenHeight;
        }
        Warning(1, gifmsg::ImageExceedsScreen);
    }
    // Bit 0x80 flags a table of the frame's own, sized 2 << the low three bits.
    if (fDescriptor.PackedFields & 0x80)
        fColorMap.LoadFromStream(Stream, 2 << (fDescriptor.PackedFields & 7));
    Decode(Stream);
    if (fImage)
        fImage->RenderOnLoad(this);
}

void TGIFSubImage::SaveToStream(TGIFWriteStream& Stream) const
{
    // Extensions are written even when the frame itself is empty.
    fExtensions.SaveToStream(Stream);
    if (Empty())
        return;
    TImageDescriptor d = fDescriptor;
    bool interlaced = Interlaced();
    if (fColorMap.Count() > 0) {
        // A frame with its own map is written row by row.
        d.PackedFields = std::uint8_t(0x80 | (fColorMap.Optimized() ? 0x20 : 0) | ((fColorMap.BitsPerPixel() - 1) & 7));
        interlaced = false;
    } else {
        // Without a table of its own, only bits 0x40 and 0x18 are kept, clearing the table flag
        // and size.
        d.PackedFields &= 0x40 | 0x18;
    }
    Stream.WriteByte(',');
    Stream.WriteWord(d.Left);
    Stream.WriteWord(d.Top);
    Stream.WriteWord(d.Width);
    Stream.WriteWord(d.Height);
    Stream.WriteByte(d.PackedFields);
    fColorMap.SaveToStream(Stream);
    int bits, colors;
    if (fColorMap.Count() > 0) {
        bits = fColorMap.BitsPerPixel();
        colors = fColorMap.Count();
    } else {
        // Frames using the global table encode with the image's highest bit depth and a full
        // 2^bits colours.
        bits = fImage ? fImage->GetBitsPerPixel() : 8;
        colors = 1 << bits;
    }
    GIFEncode(Stream, fImage ? fImage->Compression : 0, bits, colors, fData.data(), interlaced, Height(), Width());
}

// ---- frame list ----

int TGIFImageList::Add(std::unique_ptr<TGIFSubImage> Item)
{
    fItems.push_back(std::move(Item));
    // Returns the new frame's index.
    return int(fItems.size()) - 1;
}

void TGIFImageList::Delete(int Index)
{
    // Erasing destroys the frame.
    fItems.erase(fItems.begin() + Index);
}

std::unique_ptr<TGIFSubImage> TGIFImageList::Remove(TGIFSubImage* Item)
{
    for (std::size_t i = 0; i < fItems.size(); ++i)
        if (fItems[i].get() == Item) {
            std::unique_ptr<TGIFSubImage> item = std::move(fItems[i]);
            fItems.erase(fItems.begin() + std::ptrdiff_t(i));
            return item;
        }
    return nullptr;
}

void TGIFImageList::Warning(int Severity, const char* Message)
{
    // Frame-list warnings name no sender.
    if (fImage)
        fImage->ReportWarning(nullptr, Severity, Message);
}

void TGIFImageList::LoadFromStream(TGIFReadStream& Stream)
{
    for (;;) {
        std::uint8_t b;
        do {
            // Zero bytes between blocks are skipped; the end of the stream ends the list quietly.
            if (!Stream.ReadByte(b))
                return;
        } while (b == 0);
        Stream.StepBack();
        // ';' is left in the stream for the trailer to read.
        if (b == ';')
            return;
        if (b != '!' && b != ',') {
            Warning(1, gifmsg::UnknownBlock);
            return;
        }
        // Listed while it reads: a handler that frees the image frees the frame with it.
        const int at = Add(std::make_unique<TGIFSubImage>(fImage));
        // If reading fails, the undo step deletes the half-read frame.
        UndoOnFailure([&] { fItems[std::size_t(at)]->LoadFromStream(Stream); }, [&] { Delete(at); });
        if (fImage)
            fImage->Progress(nullptr, TGIFProgressStage::Running,
                             Stream.Size() ? int(Stream.Position() * 100 / Stream.Size()) : 100, false,
                             gifmsg::Loading);
    }
}

void TGIFImageList::SaveToStream(TGIFWriteStream& Stream) const
{
    for (std::size_t i = 0; i < fItems.size(); ++i) {
        fItems[i]->SaveToStream(Stream);
        if (fImage)
            fImage->Progress(nullptr, TGIFProgressStage::Running, int((i + 1) * 100 / fItems.size()), false,
                             gifmsg::Saving);
    }
}

// ---- the image ----

TCustomGIFImage::TCustomGIFImage() : fHeader(this), fImages(this) {}

TCustomGIFImage::~TCustomGIFImage()
{
    *fAlive = false;
    fImages.Clear();
}

void TCustomGIFImage::ReportWarning(TObject* Sender, int Severity, const std::string& Message)
{
    if (OnWarning)
        Watched([&, handler = OnWarning] { handler(Sender, Severity, Message); });
}

void TCustomGIFImage::ClearCore()
{
    // Frames are cleared before the header.
    fImages.Clear();
    fHeader.Clear();
}

void TCustomGIFImage::ClaimPixels(std::int64_t Pixels)
{
    // What the frames hold now, not what they ever took: a frame resized back and forth, or
    // frames deleted and added, gives its pixels back. Kept as a count, not summed over the
    // frames, which made reading a file of many frames quadratic.
    const std::int64_t after = HeldPixels() + Pixels;
    if (after > GIFPixelBudget().ImagePixels)
        RaiseGIFError(gifmsg::BadDimensions);
    // A cut file still shows what it has; one far too short for its frames is not read at all.
    if (fBackedPixels >= 0 && after > fBackedPixels)
        RaiseGIFError(gifmsg::PrematureEnd);
    fHeldPixels = after;
}

namespace {

std::int64_t BackedPixels(std::size_t Bytes)
{
    const TGIFPixelBudget& b = GIFPixelBudget();
    // A file of Bytes bytes backs Bytes * PixelsPerByte pixels, and never fewer than
    // UnbackedPixels, so a small file can still hold a small picture.
    return std::max(b.UnbackedPixels, std::int64_t(Bytes) * b.PixelsPerByte);
}

} // namespace

void TCustomGIFImage::LoadFromStream(TGIFReadStream& Stream)
{
    ClearCore();
    const std::size_t start = Stream.Position();
    // The bytes left from here on set how many pixels the frames may claim while loading.
    fBackedPixels = BackedPixels(Stream.Size() - start);
    UndoOnFailure([&] {
        fHeader.LoadFromStream(Stream);
        // The screen becomes the picture's size: a few bytes must not ask for gigabytes. Beyond
        // the allowance its frames must have as many pixels as it has: a rule that what we save
        // keeps, where one on the file's size would not (saving may shrink the file).
        const std::int64_t screen = std::int64_t(ScreenWidth()) * ScreenHeight();
        // The screen alone must fit the per-frame limit before any frame is read.
        if (screen > GIFPixelBudget().FramePixels)
            RaiseGIFError(gifmsg::BadDimensions);
        fImages.LoadFromStream(Stream);
        if (screen > GIFPixelBudget().UnbackedPixels && screen > HeldPixels())
            RaiseGIFError(gifmsg::BadDimensions);
        TGIFTrailer trailer(this);
        trailer.LoadFromStream(Stream);
    }, [&] {
        // On failure the file limit is lifted and the stream rewound to where this image began.
        fBackedPixels = -1;
        Stream.Seek(start);
    });
    // After a successful load the limit is lifted too, so later edits answer only to the budget.
    fBackedPixels = -1;
}

void TCustomGIFImage::LoadFromBytes(const std::uint8_t* Data, std::size_t Size)
{
    TGIFReadStream s(Data, Size);
    LoadFromStream(s);
}

void TCustomGIFImage::SaveCoreToStream(TGIFWriteStream& Stream) const
{
    fHeader.SaveToStream(Stream);
    fImages.SaveToStream(Stream);
    // Written in file order: header, frames, trailer. The trailer takes a non-const image, hence
    // the cast.
    TGIFTrailer(const_cast<TCustomGIFImage*>(this)).SaveToStream(Stream);
}

void TCustomGIFImage::SetScreenSize(int Width, int Height)
{
    // Sizes are clamped to the 16 bits the descriptor stores.
    fHeader.Descriptor().ScreenWidth = std::uint16_t(std::clamp(Width, 0, 65535));
    fHeader.Descriptor().ScreenHeight = std::uint16_t(std::clamp(Height, 0, 65535));
}

TGIFVersion TCustomGIFImage::GetVersion() const
{
    // The highest version among the frames, stopping at the first 89a; with no frames it stays
    // gvUnknown. Taking the maximum relies on the versions being ordered gvUnknown < gv87a <
    // gv89a.
    TGIFVersion v = gvUnknown;
    for (int i = 0; i < fImages.Count(); ++i) {
        v = std::max(v, fImages[i]->GetVersion());
        if (v == gv89a)
            break;
    }
    return v;
}

int TCustomGIFImage::GetColorResolution() const
{
    // The highest resolution across the header and every frame.
    int r = fHeader.ColorResolution();
    for (int i = 0; i < fImages.Count(); ++i)
        r = std::max(r, fImages[i]->ColorResolution());
    return r;
}

int TCustomGIFImage::GetBitsPerPixel() const
{
    // The highest bit depth across the header and every frame; frames without their own table
    // encode with this value.
    int b = fHeader.BitsPerPixel();
    for (int i = 0; i < fImages.Count(); ++i)
        b = std::max(b, fImages[i]->BitsPerPixel());
    return b;
}
