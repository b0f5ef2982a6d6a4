/*
 * Reads and writes GIF extension blocks, and carries the frame-level edits that depend on them. A
 * label byte picks a class from ExtensionList, and application blocks are refined by their
 * identifier through AppExtensionList. FindExtension only peeks and seeks back to where it began.
 * A graphic control extension attaches itself to its frame and drives the frame's transparency,
 * which cropping, merging and mask import rely on. TCustomGIFImage::Optimize chains those edits
 * into passes over all frames.
 */
#include "GIFExtensions.h"
#include <algorithm>
#include <cstring>

namespace {

// Each class entry holds a factory like this one, building the extension for the given frame.
template <class T>
std::unique_ptr<TGIFExtension> Make(TGIFSubImage* Frame)
{
    return std::make_unique<T>(Frame);
}

// Application blocks are told apart by their identifier, read from the block after the label.
const TGIFExtensionClass* FindApplicationClass(const TGIFExtensionClass* Self, TGIFReadStream& Stream)
{
    // The position is kept so that a block which cannot be identified leaves the stream as it was.
    const std::size_t start = Stream.Position();
    std::uint8_t size;
    if (!Stream.ReadByte(size))
        return nullptr;
    // A 10-byte identifier is not compared with the registered ones; it always loads as an unknown
    // application block.
    if (size == 10) {
        std::uint8_t id[10];
        return Stream.Read(id, 10) == 10 ? &gifclass::UnknownApp : nullptr;
    }
    // A block above 11 bytes is read like one of 11: its surplus is skipped when it loads.
    if (size >= 11) {
        std::array<std::uint8_t, 11> id;
        if (Stream.Read(id.data(), 11) == 11) {
            const auto& list = AppExtensionList();
            // Searching newest first lets a later registration of the same identifier take
            // precedence.
            for (auto it = list.rbegin(); it != list.rend(); ++it)
                if (it->Identifier == id)
                    return it->Class;
            // An unregistered identifier still gets UnknownApp, which keeps its sub-blocks for
            // writing back.
            return &gifclass::UnknownApp;
        }
    }
    // Returning Self tells FindExtension that no refinement was possible; blocks under 10 bytes,
    // or too short to hold their identifier, end here.
    Stream.Seek(start);
    return Self;
}

// The generic application class only ever loads far enough to reject its block size.
std::unique_ptr<TGIFExtension> MakeApplication(TGIFSubImage* Frame)
{
    return std::make_unique<TGIFUnknownAppExtension>(Frame);
}

// Exactly 11 bytes are copied, with no terminator, so Text must hold at least 11 characters; both
// identifiers registered below are 11 long.
std::array<std::uint8_t, 11> AppId(const char* Text)
{
    std::array<std::uint8_t, 11> id{};
    std::memcpy(id.data(), Text, 11);
    return id;
}

} // namespace

namespace gifclass {
// An entry pairs a factory with an optional refiner; only Application has a refiner, so only
// application blocks are examined beyond their label.
const TGIFExtensionClass GraphicControl{Make<TGIFGraphicControlExtension>, nullptr};
const TGIFExtensionClass Text{Make<TGIFTextExtension>, nullptr};
const TGIFExtensionClass Comment{Make<TGIFCommentExtension>, nullptr};
const TGIFExtensionClass Application{MakeApplication, FindApplicationClass};
// Refined classes look no further: reading on into the data could take an unknown block's
// sub-block for an identifier, and the block would not be written back as it came.
const TGIFExtensionClass UnknownApp{Make<TGIFUnknownAppExtension>, nullptr};
const TGIFExtensionClass NSLoop{Make<TGIFAppExtNSLoop>, nullptr};
} // namespace gifclass

std::vector<TGIFExtensionRegistration>& ExtensionList()
{
    // The list is built on first use as a function-local static, and callers may append to it;
    // FindExtension prefers the newest entry for a label.
    static std::vector<TGIFExtensionRegistration> list{{TGIFTextExtension::Label, &gifclass::Text},
                                                       {TGIFGraphicControlExtension::Label, &gifclass::GraphicControl},
                                                       {TGIFCommentExtension::Label, &gifclass::Comment},
                                                       {TGIFApplicationExtension::Label, &gifclass::Application}};
    return list;
}

std::vector<TGIFAppExtensionRegistration>& AppExtensionList()
{
    // Both identifiers load as the same loop extension, whose constructor sets the identifier it
    // is written back under.
    static std::vector<TGIFAppExtensionRegistration> list{{AppId("NETSCAPE2.0"), &gifclass::NSLoop},
                                                          {AppId("ANIMEXTS1.0"), &gifclass::NSLoop}};
    return list;
}

// ---- trailer ----

void TGIFTrailer::LoadFromStream(TGIFReadStream& Stream)
{
    std::uint8_t b;
    // Only a wrong byte warns; a stream already at its end passes silently, and no error is raised
    // either way.
    if (Stream.ReadByte(b) && b != ';')
        Warning(1, gifmsg::BadTrailer);
}

// ---- extension base ----

TGIFExtension::TGIFExtension(TGIFSubImage* Frame) : TGIFItem(Frame ? Frame->Image() : nullptr), fFrame(Frame) {}

const TGIFExtensionClass* TGIFExtension::FindExtension(TGIFReadStream& Stream)
{
    // Peeks only: on every path after the label is read, the stream is sought back to where it
    // started. Unknown labels give nullptr.
    const std::size_t start = Stream.Position();
    std::uint8_t label;
    if (!Stream.ReadByte(label))
        return nullptr;
    const TGIFExtensionClass* cls = nullptr;
    const auto& list = ExtensionList();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->Label == label) {
            cls = it->Class;
            break;
        }
    // Refinement stops at a class without a refiner, at one whose refiner returns itself, or at
    // nullptr when the data runs out; nullptr is returned as is.
    while (cls && cls->FindSubExtension) {
        const TGIFExtensionClass* next = cls->FindSubExtension(cls, Stream);
        if (next == cls || !next) {
            cls = next;
            break;
        }
        cls = next;
    }
    Stream.Seek(start);
    return cls;
}

void TGIFExtension::SaveToStream(TGIFWriteStream& Stream) const
{
    // Every extension shares this header, and each subclass writes its body after calling it.
    Stream.WriteByte('!');
    Stream.WriteByte(ExtensionType());
}

void TGIFExtension::LoadFromStream(TGIFReadStream& Stream)
{
    std::uint8_t h[2];
    Stream.ReadExact(h, 2);
    // Both bytes must match exactly, or loading fails with an error rather than a warning.
    if (h[0] != '!')
        RaiseGIFError(gifmsg::BadExtensionIntroducer);
    if (h[1] != ExtensionType())
        RaiseGIFError(gifmsg::ExtensionMismatch);
}

// ---- graphic control ----

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* Frame) : TGIFExtension(Frame)
{
    // Only the first control block built for a frame becomes its active one; later ones are not
    // linked to the frame.
    if (fFrame && !fFrame->GraphicControlExtension())
        fFrame->SetGraphicControlExtension(this);
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension()
{
    // The frame's transparency comes from this block: without it, there is none.
    if (fFrame && fFrame->GraphicControlExtension() == this) {
        // Transparency is cleared on the frame only when this block had it on, and only when this
        // is the frame's active block.
        if (Transparent())
            fFrame->SetTransparent(false);
        fFrame->SetGraphicControlExtension(nullptr);
    }
}

void TGIFGraphicControlExtension::SaveToStream(TGIFWriteStream& Stream) const
{
    TGIFExtension::SaveToStream(Stream);
    Stream.Write(fBytes.data(), fBytes.size());
}

void TGIFGraphicControlExtension::LoadFromStream(TGIFReadStream& Stream)
{
    TGIFExtension::LoadFromStream(Stream);
    if (Stream.Read(fBytes.data(), fBytes.size()) < fBytes.size()) {
        // On a short read a warning replaces the error, and the frame's transparency is left
        // untouched.
        Warning(1, gifmsg::PrematureEnd);
        return;
    }
    // Only the frame's first control block makes it transparent: that block's index is the one
    // the frame uses, so a later block's flag must not make the frame transparent with another
    // block's index. A second block is kept and written back as read.
    if (Transparent() && fFrame && fFrame->GraphicControlExtension() == this)
        fFrame->SetTransparent(true);
}

void TGIFGraphicControlExtension::SetTransparent(bool Value)
{
    // Bit 0 of the packed byte is the transparent flag; the frame follows it only when this is its
    // active block.
    fBytes[1] = std::uint8_t(Value ? fBytes[1] | 0x01 : fBytes[1] & ~0x01);
    if (fFrame && fFrame->GraphicControlExtension() == this)
        fFrame->SetTransparent(Value);
}

void TGIFGraphicControlExtension::SetUserInput(bool Value)
{
    // Bit 1 is the user-input flag, with no frame-side state.
    fBytes[1] = std::uint8_t(Value ? fBytes[1] | 0x02 : fBytes[1] & ~0x02);
}

void TGIFGraphicControlExtension::SetDisposal(int Value)
{
    // Disposal lives in bits 2 to 4: Value 2 puts 0x08 in that field, and values are masked to
    // three bits, so 9 is stored as 1.
    fBytes[1] = std::uint8_t((fBytes[1] & ~0x1C) | ((Value & 7) << 2));
}

void TGIFGraphicControlExtension::SetDelay(std::uint16_t Value)
{
    // Stored little-endian: 300 becomes 0x2C, then 0x01.
    fBytes[2] = Value & 0xFF;
    fBytes[3] = Value >> 8;
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(std::uint8_t Value)
{
    // An index outside a non-empty active colour map warns and falls back to 0, so with 16 colours
    // index 16 is stored as 0. With no frame or an empty map, any index is stored.
    if (fFrame) {
        const int count = fFrame->ActiveColorMap().Count();
        if (count > 0 && Value >= count) {
            Warning(1, gifmsg::BadColorIndex);
            Value = 0;
        }
    }
    fBytes[4] = Value;
}

// ---- plain text ----

void TGIFTextExtension::SaveToStream(TGIFWriteStream& Stream) const
{
    TGIFExtension::SaveToStream(Stream);
    Stream.Write(fHeader.data(), fHeader.size());
    WriteTextBlocks(Stream, Text);
}

void TGIFTextExtension::LoadFromStream(TGIFReadStream& Stream)
{
    TGIFExtension::LoadFromStream(Stream);
    Stream.ReadExact(fHeader.data(), fHeader.size());
    ReadTextBlocks(Stream, Text);
}

// ---- comment ----

void TGIFCommentExtension::SaveToStream(TGIFWriteStream& Stream) const
{
    TGIFExtension::SaveToStream(Stream);
    WriteTextBlocks(Stream, Comment);
}

void TGIFCommentExtension::LoadFromStream(TGIFReadStream& Stream)
{
    TGIFExtension::LoadFromStream(Stream);
    ReadTextBlocks(Stream, Comment);
}

// ---- application blocks ----

void TGIFApplicationExtension::SaveToStream(TGIFWriteStream& Stream) const
{
    TGIFExtension::SaveToStream(Stream);
    // The identifier always goes out as an 11-byte block: a 10-byte one read in gains a zero byte,
    // and a longer one loses its surplus.
    Stream.WriteByte(11);
    Stream.Write(fApplication.data(), fApplication.size());
    SaveData(Stream);
}

void TGIFApplicationExtension::LoadFromStream(TGIFReadStream& Stream)
{
    TGIFExtension::LoadFromStream(Stream);
    std::uint8_t size;
    if (!Stream.ReadByte(size))
        RaiseGIFError(gifmsg::PrematureEnd);
    if (size < 10)
        RaiseGIFError(gifmsg::BadAppBlockSize);
    // Zero-filling first makes a 10-byte identifier end in a zero byte.
    fApplication.fill(0);
    if (size == 10) {
        Stream.ReadExact(fApplication.data(), 10);
    } else {
        Stream.ReadExact(fApplication.data(), 11);
        // The surplus is checked against what remains before it is skipped, so a truncated block
        // is an error.
        if (std::size_t(size - 11) > Stream.Left())
            RaiseGIFError(gifmsg::PrematureEnd);
        Stream.Skip(size - 11);
    }
    LoadData(Stream);
}

void TGIFUnknownAppExtension::SaveData(TGIFWriteStream& Stream) const
{
    // Sub-blocks go back out as they were read, each behind its length, followed by the
    // terminator.
    for (const auto& b : Blocks) {
        Stream.WriteByte(std::uint8_t(b.size()));
        Stream.Write(b.data(), b.size());
    }
    Stream.WriteByte(0);
}

void TGIFUnknownAppExtension::LoadData(TGIFReadStream& Stream)
{
    Blocks.clear();
    std::uint8_t n;
    // Reading stops at the terminator or at the end of the stream; each sub-block is kept whole so
    // that SaveData can repeat it.
    while (Stream.ReadByte(n) && n != 0) {
        std::vector<std::uint8_t> b(n);
        Stream.ReadExact(b.data(), n);
        Blocks.push_back(std::move(b));
    }
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* Frame) : TGIFApplicationExtension(Frame)
{
    fApplication = AppId("NETSCAPE2.0");
}

void TGIFAppExtNSLoop::SaveData(TGIFWriteStream& Stream) const
{
    // The loop-count sub-block is length 3, id 1, then the count as a word. A buffer-size
    // sub-block (length 5, id 2, four bytes low first) follows only when BufferSize is not zero.
    Stream.WriteByte(3);
    Stream.WriteByte(1);
    Stream.WriteWord(Loops);
    if (BufferSize != 0) {
        Stream.WriteByte(5);
        Stream.WriteByte(2);
        for (int k = 0; k < 4; ++k)
            Stream.WriteByte(std::uint8_t(BufferSize >> (8 * k)));
    }
    Stream.WriteByte(0);
}

void TGIFAppExtNSLoop::LoadData(TGIFReadStream& Stream)
{
    std::uint8_t size;
    while (Stream.ReadByte(size) && size != 0) {
        std::uint8_t id;
        Stream.ReadExact(&id, 1);
        int used = 1;
        // Only the low three bits of the id choose the kind, and unknown kinds are skipped whole.
        // used counts the bytes taken, so a loop sub-block of length 5 has its 2 surplus bytes
        // skipped.
        switch (id & 7) {
        case 1: {
            if (size < 3)
                RaiseGIFError(gifmsg::BadData);
            std::uint8_t b[2];
            Stream.ReadExact(b, 2);
            Loops = std::uint16_t(b[0] | b[1] << 8);
            used += 2;
            break;
        }
        case 2: {
            if (size < 5)
                RaiseGIFError(gifmsg::BadData);
            std::uint8_t b[4];
            Stream.ReadExact(b, 4);
            BufferSize = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                         std::uint32_t(b[3]) << 24;
            used += 4;
            break;
        }
        default:
            break;
        }
        // The bytes past the known fields are checked before skipping, so a sub-block longer than
        // the stream raises an error.
        if (std::size_t(size - used) > Stream.Left())
            RaiseGIFError(gifmsg::PrematureEnd);
        Stream.Skip(std::size_t(size - used));
    }
}

// ---- frame conversion, cropping and differencing ----

void TGIFSubImage::Assign(const TGIFSubImage& Source)
{
    // Self-assignment returns at once, since Clear would first empty the source.
    if (&Source == this)
        return;
    Clear();
    if (Source.Empty())
        return;
    TakeData(Source.fData.size(), Source.fData.data());
    fDescriptor = Source.fDescriptor;
    fColorMap.Assign(Source.fColorMap);
    // Written and read back, so that the graphic control extension attaches itself here.
    TGIFWriteStream s;
    Source.fExtensions.SaveToStream(s);
    // The ',' after the extensions is the byte that follows them in a file, the image descriptor's
    // introducer.
    s.WriteByte(',');
    TGIFReadStream r(s.Bytes().data(), s.Bytes().size());
    fExtensions.LoadFromStream(r);
    // The copy is transparent only if the source was and its own newly attached control block says
    // so.
    fTransparent = Source.fTransparent && fGCE && fGCE->Transparent();
}

void TGIFSubImage::Import24Bit(const std::uint8_t* BGR, std::int64_t Stride)
{
    RequireData();
    fColorMap.Clear();
    // The most recent colours first: pictures repeat their neighbours' colours.
    struct Slot {
        std::uint32_t Color = 0xFFFFFFFF;
        int Index = 0;
    } cache[8];
    int last = 0;
    for (int y = 0; y < Height(); ++y) {
        // Rows are Stride bytes apart, and pixels are three bytes in blue, green, red order;
        // GIFRGB receives them in red, green, blue order.
        const std::uint8_t* p = BGR + y * Stride;
        std::uint8_t* out = ScanLine(y);
        for (int x = 0; x < Width(); ++x, p += 3) {
            const std::uint32_t c = GIFRGB(p[2], p[1], p[0]);
            int index = -1;
            // The search runs from the newest slot backwards; slots fill in order, so the first
            // unused one ends it.
            for (int k = 0, s = last; k < 8; ++k, s = (s + 7) & 7) {
                if (cache[s].Color == 0xFFFFFFFF)
                    break;
                if (cache[s].Color == c) {
                    index = cache[s].Index;
                    break;
                }
            }
            // On a miss the colour map is asked, and the colour replaces the oldest slot, becoming
            // the newest.
            if (index < 0) {
                index = fColorMap.AddUnique(c);
                last = (last + 1) & 7;
                cache[last] = {c, index};
            }
            out[x] = std::uint8_t(index);
        }
    }
}

void TGIFSubImage::ImportIndexed(const std::uint8_t* Indices, std::int64_t Stride, const std::uint8_t* RGB, int Colors)
{
    RequireData();
    fColorMap.Clear();
    // At most 256 entries are taken from RGB, three bytes each in red, green, blue order; then
    // Width bytes of each Stride-spaced row are copied.
    for (int i = 0; i < std::min(Colors, 256); ++i)
        fColorMap.Add(GIFRGB(RGB[i * 3], RGB[i * 3 + 1], RGB[i * 3 + 2]));
    for (int y = 0; y < Height(); ++y)
        std::memcpy(ScanLine(y), Indices + y * Stride, std::size_t(Width()));
}

void TGIFSubImage::ImportMask(const std::uint8_t* Mask)
{
    // The map is optimised first, so the mask colour may find a free slot; an empty or full map
    // leaves the frame untouched.
    fColorMap.Optimize();
    if (fColorMap.Count() == 0 || fColorMap.Count() == 256)
        return;
    // Mask holds one byte per pixel, in data order, and each non-zero byte turns its pixel into
    // the new black entry.
    const int transparent = fColorMap.Add(0);
    bool any = false;
    for (std::size_t i = 0; i < fData.size(); ++i)
        if (Mask[i]) {
            fData[i] = std::uint8_t(transparent);
            any = true;
        }
    // With nothing masked, the extra entry is removed again and no control block is added.
    if (!any) {
        fColorMap.Delete(transparent);
        return;
    }
    // The new block attaches itself to the frame only if the frame has no control block yet.
    auto gce = std::make_unique<TGIFGraphicControlExtension>(this);
    gce->SetTransparentColorIndex(std::uint8_t(transparent));
    gce->SetTransparent(true);
    fExtensions.Add(std::move(gce));
    FreeBitmap();
}

void TGIFSubImage::Crop()
{
    // Only a transparent frame can shrink: the kept rectangle is the bounding box of the pixels
    // that differ from the transparent index.
    if (Empty() || !Transparent())
        return;
    const std::uint8_t t = std::uint8_t(TransparentIndex());
    const int w = Width(), h = Height();
    int left = w, right = -1, top = h, bottom = -1;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = &fData[std::size_t(y) * std::size_t(w)];
        for (int x = 0; x < w; ++x)
            if (row[x] != t) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    // A frame made only of transparent pixels is cleared, and Optimize then removes it.
    if (right < 0) {
        Clear();
        return;
    }
    // In a 10×10 frame whose only opaque pixels are at (3,2) and (5,7), the 3×6 block from column
    // 3, row 2 is kept, and the frame moves 3 right and 2 down.
    const int nw = right - left + 1, nh = bottom - top + 1;
    std::vector<std::uint8_t> data(std::size_t(nw) * std::size_t(nh));
    for (int y = 0; y < nh; ++y)
        std::memcpy(&data[std::size_t(y) * std::size_t(nw)], &fData[std::size_t(y + top) * std::size_t(w) + std::size_t(left)],
                    std::size_t(nw));
    // The image is told how many pixels were given up.
    if (fImage)
        fImage->ReleasePixels(std::int64_t(fData.size() - data.size()));
    fData = std::move(data);
    fDescriptor.Left = std::uint16_t(fDescriptor.Left + left);
    fDescriptor.Top = std::uint16_t(fDescriptor.Top + top);
    fDescriptor.Width = std::uint16_t(nw);
    fDescriptor.Height = std::uint16_t(nh);
    FreeBitmap();
}

void TGIFSubImage::MergeWithPrevious(const TGIFSubImage* Previous)
{
    // Pixels that show the same colour as the frame drawn before become transparent, so only the
    // changes remain.
    if (Empty() || !Previous || Previous->Empty())
        return;
    // A previous frame with disposal 2 or 3 is not left on screen, so nothing can be matched
    // against it.
    if (Previous->GraphicControlExtension() &&
        (Previous->GraphicControlExtension()->Disposal() == 2 || Previous->GraphicControlExtension()->Disposal() == 3))
        return;
    // Only the overlap of the two rectangles is compared; with no overlap nothing changes.
    const int l = std::max(Left(), Previous->Left()), t = std::max(Top(), Previous->Top());
    const int r = std::min(Left() + Width(), Previous->Left() + Previous->Width());
    const int b = std::min(Top() + Height(), Previous->Top() + Previous->Height());
    if (l >= r || t >= b)
        return;
    const bool wasTransparent = Transparent() && fGCE;
    TGIFColorMap& map = ActiveColorMap();
    // A frame that is not yet transparent needs a free map slot for its new transparent entry.
    if (!wasTransparent && (map.Count() == 0 || map.Count() >= 256))
        return;
    const TGIFColorMap& prevMap = Previous->ActiveColorMap();
    const bool sameMap = &map == &prevMap;
    const int prevT = Previous->TransparentIndex();
    int tIndex = wasTransparent ? fGCE->TransparentColorIndex() : -1;
    // Colours of indices past a map's end are black, as they are drawn.
    auto colour = [](const TGIFColorMap& m, int i) -> std::uint32_t {
        if (i >= m.Count())
            return 0;
        const std::uint8_t* e = m.Data() + i * 3;
        return GIFRGB(e[0], e[1], e[2]);
    };
    std::vector<std::size_t> replace;
    for (int y = t; y < b; ++y)
        for (int x = l; x < r; ++x) {
            const std::size_t at = std::size_t(y - Top()) * std::size_t(Width()) + std::size_t(x - Left());
            const int c = fData[at];
            const int p = Previous->fData[std::size_t(y - Previous->Top()) * std::size_t(Previous->Width()) +
                                          std::size_t(x - Previous->Left())];
            // Pixels transparent in either frame are skipped: in this frame they already show
            // through, and in the previous one its colour is not what is on screen.
            if (c == tIndex || p == prevT)
                continue;
            // Equal indices in a shared map match at once; otherwise the colours are compared, so
            // frames with different maps can still match.
            if ((sameMap && c == p) || colour(map, c) == colour(prevMap, p))
                replace.push_back(at);
        }
    if (replace.empty())
        return;
    if (tIndex < 0) {
        // A transparent index this frame's data does not use; reusing one it uses would
        // make visible pixels transparent.
        std::vector<bool> used(256, false);
        for (std::uint8_t v : fData)
            used[v] = true;
        // A frame on the global map may reuse another such frame's transparent index, as long as
        // this frame's data never uses it; otherwise black is added to the map.
        if (fColorMap.Count() == 0 && fImage) {
            for (int i = 0; i < fImage->Images().Count() && tIndex < 0; ++i) {
                const TGIFSubImage* f = fImage->Images()[i];
                if (f != this && f->ColorMap().Count() == 0 && f->TransparentIndex() >= 0 && !used[std::size_t(f->TransparentIndex())])
                    tIndex = f->TransparentIndex();
            }
        }
        if (tIndex < 0)
            tIndex = map.Add(0);
    }
    for (std::size_t at : replace)
        fData[at] = std::uint8_t(tIndex);
    // A frame that was not transparent gets a control block if it lacks one, set to the chosen
    // index.
    if (!wasTransparent) {
        if (!fGCE)
            fExtensions.Add(std::make_unique<TGIFGraphicControlExtension>(this));
        fGCE->SetTransparentColorIndex(std::uint8_t(tIndex));
        fGCE->SetTransparent(true);
    }
    FreeBitmap();
}

// ---- optimisation ----

void TCustomGIFImage::Optimize(std::uint8_t Options, int ReductionMethod, int /*DitherMode*/, int /*ReductionBits*/)
{
    if (fImages.Count() == 0)
        return;
    Progress(nullptr, TGIFProgressStage::Starting, 0, false, gifmsg::Optimizing);
    // Progress counts six steps per frame; skipped passes add their share at once, so the
    // percentage keeps its scale.
    const int total = 6 * fImages.Count();
    int done = 0;
    auto running = [&] {
        Progress(nullptr, TGIFProgressStage::Running, int(std::int64_t(done) * 100 / total), false, gifmsg::Optimizing);
    };
    auto gce = [&](int i) { return fImages[i]->GraphicControlExtension(); };
    UndoOnFailure([&] {
        if (Options & opOptimizeColorMaps) {
            if (fHeader.ColorMap().Count() > 0)
                fHeader.ColorMap().Optimize();
            for (int i = 0; i < fImages.Count(); ++i) {
                ++done;
                if (fImages[i]->ColorMap().Count() > 0) {
                    fImages[i]->ColorMap().Optimize();
                    running();
                }
            }
        } else {
            done += fImages.Count();
        }
        if (Options & opRemoveRedundant) {
            for (int i = 0; i < fImages.Count(); ++i) {
                ++done;
                TGIFSubImage* f = fImages[i];
                // A transparent flag whose index no pixel uses does nothing, so it is turned off.
                if (f->Transparent() && gce(i)) {
                    const std::uint8_t t = gce(i)->TransparentColorIndex();
                    if (std::find(f->Data(), f->Data() + f->DataSize(), t) == f->Data() + f->DataSize()) {
                        gce(i)->SetTransparent(false);
                        running();
                    }
                }
            }
            // A disposal has no effect only when the opaque next frame covers this frame's whole
            // rectangle and does not restore what was before it.
            for (int i = 0; i + 1 < fImages.Count(); ++i) {
                ++done;
                TGIFSubImage* next = fImages[i + 1];
                if (gce(i) && (gce(i)->Disposal() == 2 || gce(i)->Disposal() == 3) && !next->Transparent() &&
                    !(gce(i + 1) && gce(i + 1)->Disposal() == 3)) {
                    const TRect a = fImages[i]->BoundsRect(), b = next->BoundsRect();
                    if (b.Left <= a.Left && b.Top <= a.Top && b.Right >= a.Right && b.Bottom >= a.Bottom && !next->Empty())
                        gce(i)->SetDisposal(0);
                }
                running();
            }
            ++done;
        } else {
            done += 2 * fImages.Count();
        }
        if (Options & opMergeFrames) {
            // Frames go from the last back, so each is compared with an earlier frame that still
            // holds its full pixels. Frames with disposal 3 are passed over, and frame 0 is the
            // last fallback.
            for (int i = fImages.Count() - 1; i >= 1; --i) {
                ++done;
                int j = i - 1;
                while (j > 0 && gce(j) && gce(j)->Disposal() == 3)
                    --j;
                fImages[i]->MergeWithPrevious(fImages[j]);
                running();
            }
        } else {
            done += fImages.Count();
        }
        if (Options & opCropFrames) {
            // Going back to front keeps a deleted frame from shifting the frames still to be
            // visited.
            for (int i = fImages.Count() - 1; i >= 0; --i) {
                ++done;
                TGIFSubImage* f = fImages[i];
                if (!f->Empty() && f->Transparent()) {
                    // The delay is read before cropping may empty the frame.
                    const int shown = GIFShownDelay(gce(i) ? gce(i)->Delay() : 0);
                    f->Crop();
                    if (f->Empty()) {
                        // The frame before it shows for the time both were shown: a missing or
                        // zero delay there was the default, not nothing.
                        if (i > 0) {
                            TGIFSubImage* prev = fImages[i - 1];
                            TGIFGraphicControlExtension* g = prev->GraphicControlExtension();
                            if (!g) {
                                prev->Extensions().Add(std::make_unique<TGIFGraphicControlExtension>(prev));
                                g = prev->GraphicControlExtension();
                            }
                            // The summed delay is capped at 65535, the largest value the two-byte
                            // field holds.
                            g->SetDelay(std::uint16_t(std::min(65535, GIFShownDelay(g->Delay()) + shown)));
                        }
                        fImages.Delete(i);
                    }
                }
                running();
            }
        } else {
            done += fImages.Count();
        }
        done += fImages.Count();
        if (Options & opRemoveRedundant) {
            // The final clean-up drops comment, text and unknown application blocks, and keeps a
            // loop block only on the first frame of an animation.
            for (int i = fImages.Count() - 1; i >= 0; --i) {
                TGIFSubImage* f = fImages[i];
                TGIFExtensionList& ext = f->Extensions();
                for (int k = ext.Count() - 1; k >= 0; --k) {
                    TGIFExtension* e = ext[k];
                    const bool loop = dynamic_cast<TGIFAppExtNSLoop*>(e) != nullptr;
                    if (dynamic_cast<TGIFCommentExtension*>(e) || dynamic_cast<TGIFTextExtension*>(e) ||
                        (dynamic_cast<TGIFUnknownAppExtension*>(e)) || (loop && !(i == 0 && fImages.Count() > 1)))
                        ext.Delete(k);
                }
                if (TGIFGraphicControlExtension* g = f->GraphicControlExtension()) {
                    // A control block is kept only when it changes something: a delay or a
                    // disposal of 2 and above in an animation, transparency, or user input.
                    const bool animated = fImages.Count() > 1;
                    const bool keep = (g->Delay() != 0 && animated) || g->Transparent() || g->UserInput() ||
                                      (g->Disposal() >= 2 && animated);
                    if (!keep)
                        ext.Delete([&] {
                            for (int k = 0; k < ext.Count(); ++k)
                                if (ext[k] == g)
                                    return k;
                            return 0;
                        }());
                }
                // A frame left with no pixels and no extensions is removed.
                if (f->Empty() && ext.Count() == 0)
                    fImages.Delete(i);
            }
            running();
        } else if ((Options & opReduceColors) && ReductionMethod == 9) {
            RaiseGIFError(gifmsg::BadReductionMethod);
        }
    }, [&] { Progress(nullptr, TGIFProgressStage::Ending, 0, false, gifmsg::Optimizing); });
    Progress(nullptr, TGIFProgressStage::Ending, 100, false, gifmsg::Optimizing);
}
