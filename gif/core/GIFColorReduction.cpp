/*
 * Turns rows of B, G, R bytes into palette indices and the palette they index. ReduceColors picks
 * or builds a palette: a fixed table, an octree fitted to the pixels, or the caller's own. It
 * pairs that palette with a colour lookup that maps any colour to an index, and hands the lookup
 * to a ditherer that walks each row in serpentine order. The octree quantiser reads every pixel
 * once and merges its deepest nodes whenever it holds more leaves than allowed; the leaves'
 * averages become the palette. Kernel ditherers add back error carried from earlier pixels before
 * each lookup, then spread the new error over rows kept in a small rotating buffer.
 */
#include "GIFColorReduction.h"
#include <algorithm>
#include <cstdlib>

// Entry 36*r + 6*g + b holds (51r, 51g, 51b), the same order in which TNetscapeColorLookup
// computes its index; 51 * 5 = 255 reaches full intensity.
TGIFPaletteEntries WebPaletteEntries()
{
    TGIFPaletteEntries p;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p.push_back({std::uint8_t(r * 51), std::uint8_t(g * 51), std::uint8_t(b * 51)});
    return p;
}

// Entry i is the grey (i, i, i), so TGrayScaleLookup can return the grey level itself as the
// index.
TGIFPaletteEntries GrayScalePaletteEntries()
{
    TGIFPaletteEntries p;
    for (int i = 0; i < 256; ++i)
        p.push_back({std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    return p;
}

TGIFPaletteEntries MonochromePaletteEntries()
{
    return {{0, 0, 0}, {255, 255, 255}};
}

TGIFPaletteEntries Gray4PaletteEntries()
{
    return {{0, 0, 0}, {128, 128, 128}, {192, 192, 192}, {255, 255, 255}};
}

TGIFPaletteEntries StockDefaultPaletteEntries()
{
    return {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
            {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
            {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
            {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
}

TGIFPaletteEntries HalftonePaletteEntries()
{
    // 20 stock colours, then 216 cube colours, then 20 greys: 256 entries in all, the most a byte
    // index can address.
    TGIFPaletteEntries p = StockDefaultPaletteEntries();
    for (const TGIFRGB& c : WebPaletteEntries())
        p.push_back(c);
    // Greys between the cube's steps of 51.
    for (int i = 1; i <= 20; ++i) {
        // i * 255 / 21 truncates, running from 12 for i = 1 to 242 for i = 20.
        const std::uint8_t v = std::uint8_t(i * 255 / 21);
        p.push_back({v, v, v});
    }
    return p;
}

// ---- lookups ----

TFastColorLookup::TFastColorLookup(const TGIFPaletteEntries& Palette)
    : fPalette(Palette.begin(), Palette.begin() + std::min<std::size_t>(Palette.size(), 256)), fCache(32768, 0xFFFF)
{
    // Only the first 256 entries were kept, so every index fits a byte and none can equal 0xFFFF,
    // which marks an empty cache cell.
    fColors = int(fPalette.size());
    for (std::size_t i = 0; i < fPalette.size(); ++i) {
        const TGIFRGB& c = fPalette[i];
        // The key packs the top five bits of each channel: R in bits 0-4, G in 5-9, B in 10-14,
        // giving 32768 cells. E.g. (200, 100, 50) gives 25 | 12 << 5 | 6 << 10 = 6553.
        const int key = (c.R >> 3) | ((c.G & 0xF8) << 2) | ((c.B & 0xF8) << 7);
        // Each palette colour claims its own cell first, and with several in one cell the lowest
        // index wins, so a colour in such a cell is answered without a search.
        if (fCache[std::size_t(key)] == 0xFFFF)
            fCache[std::size_t(key)] = std::uint16_t(i);
    }
}

int TFastColorLookup::Lookup(int R, int G, int B, TGIFRGB& Out)
{
    const int key = (R >> 3) | ((G & 0xF8) << 2) | ((B & 0xF8) << 7);
    std::uint16_t& slot = fCache[std::size_t(key)];
    // On a miss, the whole palette is searched by the sum of absolute channel differences; strict
    // < keeps the lowest index on ties. The answer is stored in the cell, so every later colour in
    // the same cell gets the entry nearest to the colour that filled it, not to itself.
    if (slot == 0xFFFF) {
        int best = 0, bestDist = 1 << 30;
        for (std::size_t i = 0; i < fPalette.size(); ++i) {
            const TGIFRGB& c = fPalette[i];
            const int d = std::abs(c.R - R) + std::abs(c.G - G) + std::abs(c.B - B);
            if (d < bestDist) {
                bestDist = d;
                best = int(i);
            }
        }
        slot = std::uint16_t(best);
    }
    Out = fPalette[slot];
    return slot;
}

int TNetscapeColorLookup::Lookup(int R, int G, int B, TGIFRGB& Out)
{
    // Each channel becomes a cube step 0-5: (R + 3) / 51 gives 0 for R up to 47, 1 from 48, and 5
    // for 252-255. The index is that colour's place in WebPaletteEntries.
    const int qr = (R + 3) / 51, qg = (G + 3) / 51, qb = (B + 3) / 51;
    Out = {std::uint8_t(qr * 51), std::uint8_t(qg * 51), std::uint8_t(qb * 51)};
    return 36 * qr + 6 * qg + qb;
}

int TGrayScaleLookup::Lookup(int R, int G, int B, TGIFRGB& Out)
{
    // The weights sum to 77 + 150 + 29 = 256, so the shift leaves 0-255; white gives 65280 >> 8 =
    // 255, which is also that grey's index in GrayScalePaletteEntries.
    const int grey = (77 * R + 150 * G + 29 * B) >> 8;
    Out = {std::uint8_t(grey), std::uint8_t(grey), std::uint8_t(grey)};
    return grey;
}

int TMonochromeLookup::Lookup(int R, int G, int B, TGIFRGB& Out)
{
    // The same weighted sum, compared before the shift: below the threshold is black at index 0,
    // otherwise white at index 1, matching MonochromePaletteEntries.
    if (77 * R + 150 * G + 29 * B < 32513) {
        Out = {0, 0, 0};
        return 0;
    }
    Out = {255, 255, 255};
    return 1;
}

// ---- ditherers ----

int TDitherEngine::Dither(int R, int G, int B, TGIFRGB& Out)
{
    // Nearest colour only, with no error carried. After the row's last pixel the column steps
    // outside [0, Width), which ends the caller's row loop.
    const int i = fLookup.Lookup(R, G, B, Out);
    fColumn += fDirection;
    return i;
}

void TDitherEngine::NextLine()
{
    // Each line reverses direction and starts at the edge it now leaves from: rightward rows start
    // at 0, leftward rows at fWidth - 1.
    fDirection = -fDirection;
    fColumn = fDirection > 0 ? 0 : fWidth - 1;
}

namespace {

struct TKernelTap {
    int Row;    // 0: this row; 1, 2, 3: the rows below
    // Dither multiplies Offset by the scan direction, so a positive Offset points ahead of the
    // scan on both leftward and rightward rows.
    int Offset; // in columns along the scan direction
    int Weight;
};

struct TKernel {
    int Rows;    // rows of error kept, this one included
    // In every kernel below, the tap weights add up to exactly Divisor, so all of a pixel's error
    // is passed on, less what truncation drops.
    int Divisor;
    std::vector<TKernelTap> Taps;
};

// Symmetric taps at +-Offset.
void Pair(std::vector<TKernelTap>& t, int row, int offset, int weight)
{
    t.push_back({row, -offset, weight});
    t.push_back({row, offset, weight});
}

TKernel MakeKernel(int Mode)
{
    TKernel k;
    // t refers to k.Taps, so the Pair calls placed after each assignment append to the taps just
    // set; made before it, they would be overwritten.
    auto& t = k.Taps;
    switch (Mode) {
    case 1: // Floyd-Steinberg: the row below one column further behind than the textbook's
        k = {2, 16, {{0, 1, 7}, {1, -2, 3}, {1, -1, 5}, {1, 0, 1}}};
        break;
    case 2: // Stucki
        k = {3, 42, {{0, 1, 8}, {0, 2, 4}, {1, 0, 8}, {2, 0, 4}}};
        Pair(t, 1, 2, 2), Pair(t, 1, 1, 4), Pair(t, 2, 2, 1), Pair(t, 2, 1, 2);
        break;
    case 3: // Sierra
        k = {3, 32, {{0, 1, 5}, {0, 2, 3}, {1, 0, 5}, {2, 0, 3}}};
        Pair(t, 1, 2, 2), Pair(t, 1, 1, 4), Pair(t, 2, 1, 2);
        break;
    case 4: // Jarvis, Judice and Ninke
        k = {3, 48, {{0, 1, 7}, {0, 2, 5}, {1, 0, 7}, {2, 0, 5}}};
        Pair(t, 1, 2, 3), Pair(t, 1, 1, 5), Pair(t, 2, 2, 1), Pair(t, 2, 1, 3);
        break;
    case 5: // Stevenson and Arce
        // The widest kernel: taps reach three columns to either side and three rows down, which is
        // why Reach is 3 and this mode keeps four rows.
        k = {4, 200, {{0, 2, 32}, {1, -3, 12}, {1, -1, 26}, {1, 1, 30}, {1, 3, 16}, {2, 0, 26}}};
        Pair(t, 2, 2, 12), Pair(t, 3, 3, 5), Pair(t, 3, 1, 12);
        break;
    default: // 6: Burkes
        k = {2, 32, {{0, 1, 8}, {0, 2, 4}, {1, 0, 8}}};
        Pair(t, 1, 2, 2), Pair(t, 1, 1, 4);
        break;
    }
    return k;
}

// Error diffusion by a kernel: one row of error sums per channel and kernel row, rotated at
// every line. Divisions truncate toward zero.
class TKernelDitherer : public TDitherEngine {
public:
    // Padding columns on each side of every error row, so that taps up to 3 columns away from an
    // edge pixel still land in the buffer.
    static constexpr int Reach = 3;
    TKernelDitherer(int Width, TColorLookup& Lookup, TKernel Kernel)
        : TDitherEngine(Width, Lookup), fKernel(std::move(Kernel))
    {
        // One error row per kernel row, each (Width + 2 * Reach) pixels of three ints in R, G, B
        // order.
        for (int r = 0; r < fKernel.Rows; ++r)
            fRows.emplace_back(std::size_t(Width + 2 * Reach) * 3, 0);
    }

    int Dither(int R, int G, int B, TGIFRGB& Out) override
    {
        // Row 0 collects error for the current row; column x lives at (x + Reach) * 3.
        const std::size_t at = std::size_t(fColumn + Reach) * 3;
        const int* e = &fRows[0][at];
        // Adding half before dividing rounds positive sums, but division truncates toward zero:
        // with Divisor 16, e = 9 gives 17 / 16 = 1, while e = -9 gives -1 / 16 = 0.
        const int half = fKernel.Divisor / 2;
        const int v[3] = {std::clamp(R + (e[0] + half) / fKernel.Divisor, 0, 255),
                          std::clamp(G + (e[1] + half) / fKernel.Divisor, 0, 255),
                          std::clamp(B + (e[2] + half) / fKernel.Divisor, 0, 255)};
        const int index = fLookup.Lookup(v[0], v[1], v[2], Out);
        // Error is measured from the clamped value, so the part that clamping cut off is not
        // carried forward.
        const int err[3] = {v[0] - Out.R, v[1] - Out.G, v[2] - Out.B};
        for (const TKernelTap& t : fKernel.Taps) {
            // Offsets flip on leftward rows, so taps meant to lie ahead of the scan stay ahead;
            // taps past the padding are skipped.
            const int col = fColumn + t.Offset * fDirection;
            if (col < -Reach || col >= fWidth + Reach)
                continue;
            int* d = &fRows[std::size_t(t.Row)][std::size_t(col + Reach) * 3];
            for (int c = 0; c < 3; ++c)
                d[c] += err[c] * t.Weight;
        }
        fColumn += fDirection;
        return index;
    }

    void NextLine() override
    {
        // Row 1 becomes the current row. The spent current row moves to the back and is zeroed to
        // collect error for the row furthest down.
        std::rotate(fRows.begin(), fRows.begin() + 1, fRows.end());
        std::fill(fRows.back().begin(), fRows.back().end(), 0);
        TDitherEngine::NextLine();
    }

private:
    TKernel fKernel;
    std::vector<std::vector<int>> fRows;
};

} // namespace

std::unique_ptr<TDitherEngine> CreateDitherer(int Mode, int Width, TColorLookup& Lookup)
{
    // Modes outside 0-6 give nullptr, which ReduceColors turns into failure.
    if (Mode < 0 || Mode > 6)
        return nullptr;
    if (Mode == 0)
        return std::make_unique<TDitherEngine>(Width, Lookup);
    return std::make_unique<TKernelDitherer>(Width, Lookup, MakeKernel(Mode));
}

// ---- octree ----

struct TColorQuantizer::Node {
    // A leaf holds how many pixels reached it and their channel sums. An interior node is linked
    // through Next into its level's list of nodes that ReduceTree may merge.
    bool IsLeaf = false;
    std::uint64_t PixelCount = 0, SumR = 0, SumG = 0, SumB = 0;
    Node* Next = nullptr;
    Node* Children[8] = {};
};

// Leaves sit at depth ColorBits, and depth d takes bit 7 - d of each channel, so ColorBits is kept
// to 1-8 and MaxColors to at least 1.
TColorQuantizer::TColorQuantizer(int MaxColors, int ColorBits)
    : fMaxColors(std::max(1, MaxColors)), fColorBits(std::clamp(ColorBits, 1, 8))
{
}

namespace {
void FreeNode(TColorQuantizer::Node* n)
{
    if (!n)
        return;
    for (auto* c : n->Children)
        FreeNode(c);
    delete n;
}
} // namespace

TColorQuantizer::~TColorQuantizer()
{
    FreeNode(fTree);
}

void TColorQuantizer::AddColor(Node*& N, int R, int G, int B, int Level)
{
    // Iterative: one node per level down to the leaf.
    Node** slot = &N;
    for (;;) {
        if (!*slot) {
            *slot = new Node;
            // A new node at depth fColorBits is a leaf. A shallower one goes to the head of its
            // level's list, so ReduceTree merges the most recently created node first.
            if (Level == fColorBits) {
                (*slot)->IsLeaf = true;
                ++fLeafCount;
            } else {
                (*slot)->Next = fReducible[std::size_t(Level)];
                fReducible[std::size_t(Level)] = *slot;
            }
        }
        Node* n = *slot;
        // A leaf also stops the walk above fColorBits: once ReduceTree has merged a node, every
        // later colour in its subtree adds to it.
        if (n->IsLeaf) {
            ++n->PixelCount;
            n->SumR += std::uint64_t(R);
            n->SumG += std::uint64_t(G);
            n->SumB += std::uint64_t(B);
            return;
        }
        const int shift = 7 - Level;
        // Each level takes one bit from each channel, with R in the highest place: at level 0,
        // (200, 100, 50) has top bits 1, 0, 0 and goes to child 4.
        const int index = ((R >> shift) & 1) << 2 | ((G >> shift) & 1) << 1 | ((B >> shift) & 1);
        slot = &n->Children[index];
        ++Level;
    }
}

void TColorQuantizer::ReduceTree()
{
    // Takes the deepest level that still has listed nodes. If levels fColorBits - 1 down to 1 are
    // empty it falls back to the root's list at level 0, and does nothing if that is empty too.
    int level = fColorBits - 1;
    while (level > 0 && !fReducible[std::size_t(level)])
        --level;
    Node* n = fReducible[std::size_t(level)];
    if (!n)
        return;
    fReducible[std::size_t(level)] = n->Next;
    // The chosen level is the deepest one listed, so every child here is a leaf. Their counts and
    // sums move into n, which becomes one leaf.
    int children = 0;
    std::uint64_t count = 0, r = 0, g = 0, b = 0;
    for (auto*& c : n->Children) {
        if (!c)
            continue;
        count += c->PixelCount;
        r += c->SumR;
        g += c->SumG;
        b += c->SumB;
        FreeNode(c);
        c = nullptr;
        ++children;
    }
    n->IsLeaf = true;
    n->PixelCount = count;
    n->SumR = r;
    n->SumG = g;
    n->SumB = b;
    // k children become one leaf, so three children lower the count by 2; a single child leaves it
    // unchanged, and AddRows calls again.
    fLeafCount -= children - 1;
}

void TColorQuantizer::AddRows(const std::uint8_t* BGR, int Width, int Height, std::int64_t Stride)
{
    for (int y = 0; y < Height; ++y) {
        // Stride is in bytes and may exceed Width * 3. Each pixel is B, G, R, hence p[2] for red.
        const std::uint8_t* p = BGR + y * Stride;
        for (int x = 0; x < Width; ++x, p += 3) {
            AddColor(fTree, p[2], p[1], p[0], 0);
            // Reducing after every pixel keeps the tree at most one leaf over MaxColors, however
            // many colours the picture has.
            while (fLeafCount > fMaxColors)
                ReduceTree();
        }
    }
}

TGIFPaletteEntries TColorQuantizer::ColorTable() const
{
    TGIFPaletteEntries out;
    // Leaves are collected depth first in child-index order, each as the truncated mean of its
    // pixels; e.g. three pixels whose red sums to 610 give 203. There are at most MaxColors
    // entries.
    auto walk = [&](auto&& self, const Node* n) -> void {
        if (!n)
            return;
        if (n->IsLeaf) {
            if (n->PixelCount == 0)
                out.push_back({0, 0, 0});
            else
                out.push_back({std::uint8_t(n->SumR / n->PixelCount), std::uint8_t(n->SumG / n->PixelCount),
                               std::uint8_t(n->SumB / n->PixelCount)});
            return;
        }
        for (const Node* c : n->Children)
            self(self, c);
    };
    walk(walk, fTree);
    return out;
}

// ---- reduction ----

bool ReduceColors(const std::uint8_t* BGR, int Width, int Height, std::int64_t Stride, int Method, int DitherMode,
                  int ReductionBits, const TGIFPaletteEntries& CustomPalette, std::vector<std::uint8_t>& Indices,
                  TGIFPaletteEntries& Palette)
{
    // Methods 4-6 bring lookups that compute the index; the others get a TFastColorLookup over the
    // palette chosen here.
    std::unique_ptr<TColorLookup> lookup;
    switch (Method) {
    case 1: Palette = StockDefaultPaletteEntries(); break;
    case 2: Palette = HalftonePaletteEntries(); break;
    case 3: Palette = Gray4PaletteEntries(); break;
    case 4: Palette = MonochromePaletteEntries(); lookup = std::make_unique<TMonochromeLookup>(); break;
    case 5: Palette = GrayScalePaletteEntries(); lookup = std::make_unique<TGrayScaleLookup>(); break;
    case 6: Palette = WebPaletteEntries(); lookup = std::make_unique<TNetscapeColorLookup>(); break;
    case 7: {
        // Bits outside 1 to 8 would shift by a negative amount or overflow the 256-entry table.
        const int colors = 1 << std::clamp(ReductionBits, 1, 8);
        // With ColorBits 8 the tree can split down to all 8 bits per channel before merging.
        TColorQuantizer q(colors, 8);
        q.AddRows(BGR, Width, Height, Stride);
        Palette = q.ColorTable();
        // Entries the tree leaves unset are opaque black.
        Palette.resize(std::size_t(colors));
        break;
    }
    case 8: {
        // 236 fitted colours between the first and last 10 stock colours make 256 entries. The
        // resize pads a short fit with black, so the stock entries keep indices 0-9 and 246-255.
        TColorQuantizer q(236, 8);
        q.AddRows(BGR, Width, Height, Stride);
        TGIFPaletteEntries fitted = q.ColorTable();
        fitted.resize(236);
        const TGIFPaletteEntries stock = StockDefaultPaletteEntries();
        Palette.assign(stock.begin(), stock.begin() + 10);
        Palette.insert(Palette.end(), fitted.begin(), fitted.end());
        Palette.insert(Palette.end(), stock.end() - 10, stock.end());
        break;
    }
    case 9: Palette = CustomPalette; break;
    default: return false;
    }
    // Indices are written as bytes, so only 256 entries can be addressed.
    if (Palette.size() > 256)
        Palette.resize(256);
    if (!lookup)
        lookup = std::make_unique<TFastColorLookup>(Palette);
    // Only a custom palette can be empty here; that case fails rather than being looked up.
    if (lookup->Colors() == 0)
        return false;
    std::unique_ptr<TDitherEngine> ditherer = CreateDitherer(DitherMode, Width, *lookup);
    if (!ditherer)
        return false;
    // Every index starts at 0. Rows are filled in the ditherer's order: rightward on even rows,
    // leftward on odd ones.
    Indices.assign(std::size_t(Width) * std::size_t(Height), 0);
    TGIFRGB out;
    for (int y = 0; y < Height; ++y) {
        const std::uint8_t* row = BGR + y * Stride;
        std::uint8_t* dst = &Indices[std::size_t(y) * std::size_t(Width)];
        // The ditherer owns the column: Dither advances it, and the loop ends when it steps off
        // either edge.
        while (ditherer->Column() >= 0 && ditherer->Column() < Width) {
            const int x = ditherer->Column();
            dst[x] = std::uint8_t(ditherer->Dither(row[x * 3 + 2], row[x * 3 + 1], row[x * 3], out));
        }
        ditherer->NextLine();
    }
    return true;
}
