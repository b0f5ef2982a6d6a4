#pragma once
// Colour reduction for GIF frames: fixed and fitted palettes, colour lookups and the
// error-diffusion ditherers, over plain rows of B, G, R bytes.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct TGIFRGB {
    std::uint8_t R = 0, G = 0, B = 0;
    friend bool operator==(const TGIFRGB&, const TGIFRGB&) = default;
};
using TGIFPaletteEntries = std::vector<TGIFRGB>;

TGIFPaletteEntries WebPaletteEntries();       // 216: R slowest, B fastest, steps of 51
TGIFPaletteEntries GrayScalePaletteEntries(); // 256 greys
TGIFPaletteEntries MonochromePaletteEntries(); // black, white
TGIFPaletteEntries Gray4PaletteEntries();     // 0, 128, 192, 255
// The 20 standard static colours.
TGIFPaletteEntries StockDefaultPaletteEntries();
// Our halftone table: the 20 static colours, the 216-colour cube, 20 greys.
TGIFPaletteEntries HalftonePaletteEntries();

class TColorLookup {
public:
    virtual ~TColorLookup() = default;
    int Colors() const { return fColors; }
    // The palette index for the colour, with the chosen colour in Out.
    virtual int Lookup(int R, int G, int B, TGIFRGB& Out) = 0;

protected:
    int fColors = 0;
};

// Nearest entry by the sum of absolute differences, cached per 15-bit colour.
class TFastColorLookup : public TColorLookup {
public:
    explicit TFastColorLookup(const TGIFPaletteEntries& Palette);
    int Lookup(int R, int G, int B, TGIFRGB& Out) override;

private:
    TGIFPaletteEntries fPalette;
    std::vector<std::uint16_t> fCache;
};

class TNetscapeColorLookup : public TColorLookup {
public:
    TNetscapeColorLookup() { fColors = 216; }
    int Lookup(int R, int G, int B, TGIFRGB& Out) override;
};

class TGrayScaleLookup : public TColorLookup {
public:
    TGrayScaleLookup() { fColors = 256; }
    int Lookup(int R, int G, int B, TGIFRGB& Out) override;
};

class TMonochromeLookup : public TColorLookup {
public:
    TMonochromeLookup() { fColors = 2; }
    int Lookup(int R, int G, int B, TGIFRGB& Out) override;
};

// A ditherer scans rows in serpentine order: Column from 0 rightwards, then back.
// Mode 0 is the nearest colour; 1 Floyd-Steinberg, 2 Stucki, 3 Sierra, 4 Jarvis-Judice-Ninke,
// 5 Stevenson-Arce, 6 Burkes.
class TDitherEngine {
public:
    TDitherEngine(int Width, TColorLookup& Lookup) : fWidth(Width), fLookup(Lookup) {}
    virtual ~TDitherEngine() = default;
    int Direction() const { return fDirection; }
    int Column() const { return fColumn; }
    virtual int Dither(int R, int G, int B, TGIFRGB& Out);
    virtual void NextLine();
    // Passes over a pixel without output or diffusion.
    void NextColumn() { fColumn += fDirection; }

protected:
    int fWidth;
    TColorLookup& fLookup;
    int fDirection = 1;
    int fColumn = 0;
};

std::unique_ptr<TDitherEngine> CreateDitherer(int Mode, int Width, TColorLookup& Lookup);

// Octree palette fitted to the pixels.
class TColorQuantizer {
public:
    TColorQuantizer(int MaxColors, int ColorBits);
    ~TColorQuantizer();
    void AddRows(const std::uint8_t* BGR, int Width, int Height, std::int64_t Stride);
    TGIFPaletteEntries ColorTable() const;
    struct Node;

private:
    void AddColor(Node*& N, int R, int G, int B, int Level);
    void ReduceTree();
    Node* fTree = nullptr;
    int fLeafCount = 0;
    std::array<Node*, 9> fReducible{};
    int fMaxColors, fColorBits;
};

// A true-colour picture (rows of B, G, R) reduced to indices into Palette. Methods 1-9 as the
// picture class keeps them; 0 and unknown methods or dither modes give no result (false).
bool ReduceColors(const std::uint8_t* BGR, int Width, int Height, std::int64_t Stride, int Method, int DitherMode,
                  int ReductionBits, const TGIFPaletteEntries& CustomPalette, std::vector<std::uint8_t>& Indices,
                  TGIFPaletteEntries& Palette);
