#pragma once
// The extension blocks in front of a frame (graphic control, plain text, comment, application
// blocks with the loop block), the registries that find their classes, and the trailer.
#include "GIFCore.h"
#include <array>

class TGIFTrailer : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    void SaveToStream(TGIFWriteStream& Stream) const override { Stream.WriteByte(';'); }
    void LoadFromStream(TGIFReadStream& Stream) override;
};

class TGIFExtension;
using TGIFExtensionFactory = std::unique_ptr<TGIFExtension> (*)(TGIFSubImage* Frame);

// A class of extension: how to make one, and how to look further into the stream for a
// more specific class (application blocks by their identifier).
struct TGIFExtensionClass {
    TGIFExtensionFactory Create;
    // Null when the class refines no further; else the class to use, null for "no class".
    const TGIFExtensionClass* (*FindSubExtension)(const TGIFExtensionClass* Self, TGIFReadStream& Stream);
};

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage* Frame);
    TGIFVersion GetVersion() const override { return gv89a; }
    virtual std::uint8_t ExtensionType() const = 0;
    void SaveToStream(TGIFWriteStream& Stream) const override;
    void LoadFromStream(TGIFReadStream& Stream) override;
    TGIFSubImage* Frame() const { return fFrame; }

    // The class that must read the extension after a '!' byte, or null; the stream is left
    // where it was whenever the label could be read.
    static const TGIFExtensionClass* FindExtension(TGIFReadStream& Stream);

protected:
    TGIFSubImage* fFrame;
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    static constexpr std::uint8_t Label = 0xF9;
    explicit TGIFGraphicControlExtension(TGIFSubImage* Frame);
    ~TGIFGraphicControlExtension() override;
    std::uint8_t ExtensionType() const override { return Label; }
    void SaveToStream(TGIFWriteStream& Stream) const override;
    void LoadFromStream(TGIFReadStream& Stream) override;

    bool Transparent() const { return (fBytes[1] & 0x01) != 0; }
    void SetTransparent(bool Value);
    bool UserInput() const { return (fBytes[1] & 0x02) != 0; }
    void SetUserInput(bool Value);
    int Disposal() const { return (fBytes[1] >> 2) & 7; }
    void SetDisposal(int Value);
    std::uint16_t Delay() const { return std::uint16_t(fBytes[2] | fBytes[3] << 8); }
    void SetDelay(std::uint16_t Value);
    std::uint8_t TransparentColorIndex() const { return fBytes[4]; }
    void SetTransparentColorIndex(std::uint8_t Value);
    // Size, packed field, delay (2), transparent index, terminator: as on the wire.
    const std::array<std::uint8_t, 6>& Bytes() const { return fBytes; }

private:
    std::array<std::uint8_t, 6> fBytes{4, 0, 0, 0, 0, 0};
};

class TGIFTextExtension : public TGIFExtension {
public:
    static constexpr std::uint8_t Label = 0x01;
    explicit TGIFTextExtension(TGIFSubImage* Frame) : TGIFExtension(Frame) {}
    std::uint8_t ExtensionType() const override { return Label; }
    void SaveToStream(TGIFWriteStream& Stream) const override;
    void LoadFromStream(TGIFReadStream& Stream) override;

    // Size (12), grid left, top, width, height (u16), cell width, height, foreground, background.
    std::array<std::uint8_t, 13>& Header() { return fHeader; }
    const std::array<std::uint8_t, 13>& Header() const { return fHeader; }
    TGIFStrings Text;

private:
    std::array<std::uint8_t, 13> fHeader{12};
};

class TGIFCommentExtension : public TGIFExtension {
public:
    static constexpr std::uint8_t Label = 0xFE;
    explicit TGIFCommentExtension(TGIFSubImage* Frame) : TGIFExtension(Frame) {}
    std::uint8_t ExtensionType() const override { return Label; }
    void SaveToStream(TGIFWriteStream& Stream) const override;
    void LoadFromStream(TGIFReadStream& Stream) override;
    TGIFStrings Comment;
};

class TGIFApplicationExtension : public TGIFExtension {
public:
    static constexpr std::uint8_t Label = 0xFF;
    explicit TGIFApplicationExtension(TGIFSubImage* Frame) : TGIFExtension(Frame) {}
    std::uint8_t ExtensionType() const override { return Label; }
    void SaveToStream(TGIFWriteStream& Stream) const override;
    void LoadFromStream(TGIFReadStream& Stream) override;
    virtual void SaveData(TGIFWriteStream& Stream) const = 0;
    virtual void LoadData(TGIFReadStream& Stream) = 0;

    // 8-byte identifier, then the 3-byte authentication code.
    std::array<std::uint8_t, 11>& Application() { return fApplication; }
    const std::array<std::uint8_t, 11>& Application() const { return fApplication; }

protected:
    std::array<std::uint8_t, 11> fApplication{};
};

// An application block nobody here knows, kept sub-block by sub-block.
class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    using TGIFApplicationExtension::TGIFApplicationExtension;
    void SaveData(TGIFWriteStream& Stream) const override;
    void LoadData(TGIFReadStream& Stream) override;
    std::vector<std::vector<std::uint8_t>> Blocks;
};

// The loop block ("NETSCAPE2.0", also read under "ANIMEXTS1.0").
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    explicit TGIFAppExtNSLoop(TGIFSubImage* Frame);
    void SaveData(TGIFWriteStream& Stream) const override;
    void LoadData(TGIFReadStream& Stream) override;
    std::uint16_t Loops = 0;      // 0: endless
    std::uint32_t BufferSize = 0; // 0: absent
};

// The registries, filled on first use.
struct TGIFExtensionRegistration {
    std::uint8_t Label;
    const TGIFExtensionClass* Class;
};
struct TGIFAppExtensionRegistration {
    std::array<std::uint8_t, 11> Identifier;
    const TGIFExtensionClass* Class;
};
std::vector<TGIFExtensionRegistration>& ExtensionList();
std::vector<TGIFAppExtensionRegistration>& AppExtensionList();

// The class descriptions, for tests and for whoever registers more.
namespace gifclass {
extern const TGIFExtensionClass GraphicControl;
extern const TGIFExtensionClass Text;
extern const TGIFExtensionClass Comment;
extern const TGIFExtensionClass Application;
extern const TGIFExtensionClass UnknownApp;
extern const TGIFExtensionClass NSLoop;
} // namespace gifclass
