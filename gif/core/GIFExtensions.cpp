#include "GIFExtensions.h"
#include <cstring>

namespace {

template <class T>
std::unique_ptr<TGIFExtension> Make(TGIFSubImage* Frame)
{
    return std::make_unique<T>(Frame);
}

// Application blocks are told apart by their identifier, read from the block after the label.
const TGIFExtensionClass* FindApplicationClass(const TGIFExtensionClass* Self, TGIFReadStream& Stream)
{
    const std::size_t start = Stream.Position();
    std::uint8_t size;
    if (!Stream.ReadByte(size))
        return nullptr;
    if (size == 10) {
        std::uint8_t id[10];
        return Stream.Read(id, 10) == 10 ? &gifclass::UnknownApp : nullptr;
    }
    // A block above 11 bytes is read like one of 11: its surplus is skipped when it loads.
    if (size >= 11) {
        std::array<std::uint8_t, 11> id;
        if (Stream.Read(id.data(), 11) == 11) {
            const auto& list = AppExtensionList();
            for (auto it = list.rbegin(); it != list.rend(); ++it)
                if (it->Identifier == id)
                    return it->Class;
            return &gifclass::UnknownApp;
        }
    }
    Stream.Seek(start);
    return Self;
}

// The generic application class only ever loads far enough to reject its block size.
std::unique_ptr<TGIFExtension> MakeApplication(TGIFSubImage* Frame)
{
    return std::make_unique<TGIFUnknownAppExtension>(Frame);
}

std::array<std::uint8_t, 11> AppId(const char* Text)
{
    std::array<std::uint8_t, 11> id{};
    std::memcpy(id.data(), Text, 11);
    return id;
}

} // namespace

namespace gifclass {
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
    static std::vector<TGIFExtensionRegistration> list{{TGIFTextExtension::Label, &gifclass::Text},
                                                       {TGIFGraphicControlExtension::Label, &gifclass::GraphicControl},
                                                       {TGIFCommentExtension::Label, &gifclass::Comment},
                                                       {TGIFApplicationExtension::Label, &gifclass::Application}};
    return list;
}

std::vector<TGIFAppExtensionRegistration>& AppExtensionList()
{
    static std::vector<TGIFAppExtensionRegistration> list{{AppId("NETSCAPE2.0"), &gifclass::NSLoop},
                                                          {AppId("ANIMEXTS1.0"), &gifclass::NSLoop}};
    return list;
}

// ---- trailer ----

void TGIFTrailer::LoadFromStream(TGIFReadStream& Stream)
{
    std::uint8_t b;
    if (Stream.ReadByte(b) && b != ';')
        Warning(1, gifmsg::BadTrailer);
}

// ---- extension base ----

TGIFExtension::TGIFExtension(TGIFSubImage* Frame) : TGIFItem(Frame ? Frame->Image() : nullptr), fFrame(Frame) {}

const TGIFExtensionClass* TGIFExtension::FindExtension(TGIFReadStream& Stream)
{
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
    Stream.WriteByte('!');
    Stream.WriteByte(ExtensionType());
}

void TGIFExtension::LoadFromStream(TGIFReadStream& Stream)
{
    std::uint8_t h[2];
    Stream.ReadExact(h, 2);
    if (h[0] != '!')
        RaiseGIFError(gifmsg::BadExtensionIntroducer);
    if (h[1] != ExtensionType())
        RaiseGIFError(gifmsg::ExtensionMismatch);
}

// ---- graphic control ----

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* Frame) : TGIFExtension(Frame)
{
    if (fFrame && !fFrame->GraphicControlExtension())
        fFrame->SetGraphicControlExtension(this);
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension()
{
    // The frame's transparency comes from this block: without it, there is none.
    if (fFrame && fFrame->GraphicControlExtension() == this) {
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
        Warning(1, gifmsg::PrematureEnd);
        return;
    }
    if (Transparent() && fFrame && fFrame->GraphicControlExtension() == this)
        fFrame->SetTransparent(true);
}

void TGIFGraphicControlExtension::SetTransparent(bool Value)
{
    fBytes[1] = std::uint8_t(Value ? fBytes[1] | 0x01 : fBytes[1] & ~0x01);
    if (fFrame && fFrame->GraphicControlExtension() == this)
        fFrame->SetTransparent(Value);
}

void TGIFGraphicControlExtension::SetUserInput(bool Value)
{
    fBytes[1] = std::uint8_t(Value ? fBytes[1] | 0x02 : fBytes[1] & ~0x02);
}

void TGIFGraphicControlExtension::SetDisposal(int Value)
{
    fBytes[1] = std::uint8_t((fBytes[1] & ~0x1C) | ((Value & 7) << 2));
}

void TGIFGraphicControlExtension::SetDelay(std::uint16_t Value)
{
    fBytes[2] = Value & 0xFF;
    fBytes[3] = Value >> 8;
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(std::uint8_t Value)
{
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
    fApplication.fill(0);
    if (size == 10) {
        Stream.ReadExact(fApplication.data(), 10);
    } else {
        Stream.ReadExact(fApplication.data(), 11);
        if (std::size_t(size - 11) > Stream.Left())
            RaiseGIFError(gifmsg::PrematureEnd);
        Stream.Skip(size - 11);
    }
    LoadData(Stream);
}

void TGIFUnknownAppExtension::SaveData(TGIFWriteStream& Stream) const
{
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
        if (std::size_t(size - used) > Stream.Left())
            RaiseGIFError(gifmsg::PrematureEnd);
        Stream.Skip(std::size_t(size - used));
    }
}
