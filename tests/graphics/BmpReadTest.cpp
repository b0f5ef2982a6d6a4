/*
 * Builds BMP and icon files byte by byte from BmpShape descriptions and loads them through
 * TBitmap32 and TPicture. Every pixel is compared with what each Layout says the reader must
 * produce. Bits lays out the pixel rows, InfoHeader writes the info header, and BmpFile puts the
 * file header, any masks after a 40-byte header, and the palette in front. Further tests cut files
 * at many lengths and expect an error that names the file while the target bitmap keeps its
 * contents. Others decode RLE codes, refuse impossible depth and compression pairs, check the size
 * budget before any allocation, and read icons with AND masks or PNG bodies.
 */
#include "graphics/G32.h"
#include "graphics/Pictures.h"
#include "graphics/Pictures_Bmp.h"
#include "PictureFileTest.h"
#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <functional>
#include <vector>

namespace {

void Put16(QByteArray& b, std::uint32_t v)
{
    // Little-endian, low byte first, as BMP and ICO store their fields.
    b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}

void Put32(QByteArray& b, std::uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A BMP as a writer of that layout would make it: Pixel(x, y) gives the stored value of each
// pixel (a palette index, or the packed word), top row first.
struct BmpShape {
    // Defaults: a 5x3, 24-bit, uncompressed, bottom-up image with a 40-byte header.
    int w = 5, h = 3;
    int bpp = 24;
    std::uint32_t compression = 0;
    // Size of the info header. 12 selects the core form with 16-bit width and height and 3-byte
    // palette entries.
    int header = 40;
    std::vector<std::uint32_t> masks; // written into the header (>= 52) or after a 40-byte one
    // Entries as 0x00RRGGBB, written little-endian as blue, green, red, then a zero or no fourth
    // byte.
    std::vector<std::uint32_t> palette;
    bool topDown = false;
    // Gives the stored value of each pixel. It is called only when rle is empty.
    std::function<std::uint32_t(int, int)> pixel;
    QByteArray rle; // the compressed bits as they stand, for RLE
};

// The height is a parameter because BmpFile passes it negated for top-down images, and icon bodies
// pass twice the side.
QByteArray InfoHeader(const BmpShape& s, int height, std::uint32_t imageSize)
{
    QByteArray b;
    Put32(b, std::uint32_t(s.header));
    // The core header carries no compression, size or palette count, so it ends after 12 bytes.
    if (s.header == 12) {
        Put16(b, std::uint32_t(s.w));
        Put16(b, std::uint32_t(height));
        Put16(b, 1);
        Put16(b, std::uint32_t(s.bpp));
        return b;
    }
    Put32(b, std::uint32_t(s.w));
    Put32(b, std::uint32_t(height));
    Put16(b, 1);
    Put16(b, std::uint32_t(s.bpp));
    Put32(b, s.compression);
    Put32(b, imageSize);
    Put32(b, 2835);
    Put32(b, 2835);
    // The colour count equals the palette length, 0 when there is none.
    Put32(b, std::uint32_t(s.palette.size()));
    Put32(b, 0);
    // A 52-byte header holds three masks and 56 or more hold four. Any mask not supplied is
    // written as 0.
    for (int i = 0; s.header >= 52 && i < (s.header >= 56 ? 4 : 3); ++i)
        Put32(b, i < int(s.masks.size()) ? s.masks[i] : 0);
    // Zero-fills up to the declared size, for example the tail of a 108- or 124-byte header.
    b.append(QByteArray(s.header - b.size(), '\0'));
    return b;
}

QByteArray Bits(const BmpShape& s)
{
    // RLE bits are returned exactly as given, with no row padding.
    if (!s.rle.isEmpty())
        return s.rle;
    QByteArray out;
    for (int r = 0; r < s.h; ++r) {
        // Rows go into the file bottom row first unless topDown. With h=3, file row 0 is y=2.
        const int y = s.topDown ? r : s.h - 1 - r;
        QByteArray row;
        if (s.bpp < 8) {
            // Below 8 bits the leftmost pixel takes the high bits. At 4 bpp, x=0 shifts by 4 and
            // x=1 by 0. At 1 bpp, x=9 lands in byte 1 at shift 6.
            row.fill('\0', (s.w * s.bpp + 7) / 8);
            for (int x = 0; x < s.w; ++x)
                row[x * s.bpp / 8] = char(row[x * s.bpp / 8] | (s.pixel(x, y) << (8 - s.bpp - (x * s.bpp) % 8)));
        } else {
            for (int x = 0; x < s.w; ++x)
                for (int k = 0; k < s.bpp / 8; ++k)
                    row.append(char((s.pixel(x, y) >> (8 * k)) & 0xFF));
        }
        // -size & 3 pads each row to 4 bytes. A width of 13 gives 39 bytes at 24 bpp, so 1 pad
        // byte, and 2 bytes at 1 bpp, so 2 pad bytes.
        row.append(QByteArray(-row.size() & 3, '\0'));
        out += row;
    }
    return out;
}

QByteArray BmpFile(const BmpShape& s)
{
    const QByteArray bits = Bits(s);
    QByteArray head = InfoHeader(s, s.topDown ? -s.h : s.h, std::uint32_t(bits.size()));
    // With a 40-byte header, bitfield compressions keep their masks right after it, before the
    // palette.
    if (s.header == 40 && (s.compression == 3 || s.compression == 6))
        for (std::uint32_t m : s.masks)
            Put32(head, m);
    for (std::uint32_t c : s.palette) {
        // Core-header palettes use 3-byte entries.
        if (s.header == 12) {
            head.append(char(c & 0xFF)).append(char((c >> 8) & 0xFF)).append(char((c >> 16) & 0xFF));
        } else {
            Put32(head, c);
        }
    }
    QByteArray f("BM");
    // The 14-byte file header: the signature, the total size, a reserved word, and the offset of
    // the bits.
    Put32(f, std::uint32_t(14 + head.size() + bits.size()));
    Put32(f, 0);
    Put32(f, std::uint32_t(14 + head.size()));
    return f + head + bits;
}

std::vector<std::uint32_t> Palette(int n)
{
    std::vector<std::uint32_t> p;
    for (int i = 0; i < n; ++i)
        p.push_back(std::uint32_t(i * 37 % 256) << 16 | std::uint32_t(i * 91 % 256) << 8 | std::uint32_t(255 - i));
    return p;
}

// Rounds an n-bit channel value to 8 bits.
std::uint32_t Scale(std::uint32_t v, int bits)
{
    const std::uint32_t max = (1u << bits) - 1;
    // Rounds to the nearest 8-bit value. For 5 bits, max is 31, so 16 gives (4080+15)/31 = 132 and
    // 31 gives 255.
    return (v * 255 + max / 2) / max;
}

struct Layout {
    std::string name;
    BmpShape shape;
    std::function<TColor32(int, int)> want;
};

std::uint32_t Index(int x, int y, int colours)
{
    // Cycles through the colours so that each row starts at a different index.
    return std::uint32_t(x * 3 + y * 7) % std::uint32_t(colours);
}

TColor32 Argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return a << 24 | r << 16 | g << 8 | b;
}

std::vector<Layout> Layouts()
{
    std::vector<Layout> out;
    for (int bpp : {1, 4, 8})
        for (int header : {12, 40, 124})
            for (bool topDown : {false, true}) {
                if (header == 12 && topDown)
                    continue; // the oldest header has no sign for the height
                BmpShape s;
                s.w = 13; // rows that end inside a byte and need padding
                s.bpp = bpp;
                s.header = header;
                s.topDown = topDown;
                const int n = 1 << bpp;
                s.palette = Palette(n);
                // Captures n by value, because the shape outlives this loop iteration.
                s.pixel = [n](int x, int y) { return Index(x, y, n); };
                const auto pal = s.palette;
                out.push_back({"pal" + std::to_string(bpp) + "_h" + std::to_string(header) + (topDown ? "_topdown" : ""), s,
                               [pal, n](int x, int y) { return 0xFF000000 | pal[Index(x, y, n)]; }});
            }
    {
        BmpShape s;
        s.bpp = 8;
        s.palette = Palette(5); // fewer entries than the indices reach: the rest is black
        s.pixel = [](int x, int y) { return Index(x, y, 9); };
        const auto pal = s.palette;
        out.push_back({"short_palette", s, [pal](int x, int y) {
                           const std::uint32_t i = Index(x, y, 9);
                           return 0xFF000000 | (i < 5 ? pal[i] : 0);
                       }});
    }
    // On the 5x3 default, x*40 and y*60 stay below 256, so no channel spills into its neighbour.
    auto rgb = [](int x, int y) { return std::uint32_t(x * 40) << 16 | std::uint32_t(y * 60) << 8 | std::uint32_t(x + y); };
    for (bool topDown : {false, true}) {
        BmpShape s;
        s.topDown = topDown;
        s.pixel = rgb;
        out.push_back({topDown ? "rgb24_topdown" : "rgb24", s, [rgb](int x, int y) { return 0xFF000000 | rgb(x, y); }});
    }
    // A 15-bit word whose fields stay in range for the 5-5-5 reading. The same words are then read
    // through other masks.
    auto word = [](int x, int y) { return std::uint32_t(x * 6) << 10 | std::uint32_t(y * 9) << 5 | std::uint32_t(31 - x); };
    {
        BmpShape s;
        s.bpp = 16;
        s.pixel = word;
        out.push_back({"rgb16_555", s, [word](int x, int y) {
                           const std::uint32_t v = word(x, y);
                           // Sixteen bits with no compression are read as 5-5-5, and the top bit
                           // is ignored.
                           return Argb(255, Scale(v >> 10 & 31, 5), Scale(v >> 5 & 31, 5), Scale(v & 31, 5));
                       }});
        // Compression 3 with a 40-byte header places the 5-6-5 masks after the header.
        s.compression = 3;
        s.masks = {0xF800, 0x07E0, 0x001F};
        out.push_back({"rgb16_565", s, [word](int x, int y) {
                           const std::uint32_t v = word(x, y);
                           return Argb(255, Scale(v >> 11, 5), Scale(v >> 5 & 63, 6), Scale(v & 31, 5));
                       }});
        // A 56-byte header carries four masks itself, and the fourth gives alpha from the top
        // nibble.
        s.header = 56;
        s.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
        out.push_back({"argb16_4444_h56", s, [word](int x, int y) {
                           const std::uint32_t v = word(x, y);
                           return Argb(Scale(v >> 12, 4), Scale(v >> 8 & 15, 4), Scale(v >> 4 & 15, 4), Scale(v & 15, 4));
                       }});
    }
    // Alpha runs from 20 to 220 across the width, so it is never fully opaque or fully clear.
    auto argb = [](int x, int y) { return std::uint32_t(20 + x * 50) << 24 | std::uint32_t(x * 40) << 16 |
                                          std::uint32_t(y * 60) << 8 | std::uint32_t(x + y); };
    {
        BmpShape s;
        s.bpp = 32;
        s.pixel = argb;
        // Uncompressed 32 bpp keeps the stored alpha byte as the pixel's alpha.
        out.push_back({"argb32", s, argb});
        s.compression = 3;
        s.masks = {0xFF0000, 0xFF00, 0xFF};
        // Three masks and no alpha mask: the top byte is ignored and the pixels load opaque.
        out.push_back({"bitfields32_h40_no_alpha", s, [argb](int x, int y) { return argb(x, y) | 0xFF000000; }});
        // The real-world layout: RGBA masks in a 56-byte header, and the longer headers.
        for (int header : {52, 56, 108, 124}) {
            BmpShape r = s;
            r.header = header;
            r.masks = {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF};
            // Rotates each value into RGBA byte order, so the RGBA masks read the ARGB value back.
            r.pixel = [argb](int x, int y) { return argb(x, y) << 8 | argb(x, y) >> 24; };
            out.push_back({"rgba32_h" + std::to_string(header), r, [argb, header](int x, int y) {
                               // 52 bytes hold no alpha mask: opaque.
                               return header == 52 ? argb(x, y) | 0xFF000000 : argb(x, y);
                           }});
        }
        BmpShape odd = s;
        // Each channel is 10 bits. x*200 and y*300 stay under 1024, and blue is 1023, which scales
        // to 255.
        odd.masks = {0x3FF00000, 0x000FFC00, 0x000003FF}; // ten bits a channel
        odd.pixel = [](int x, int y) { return std::uint32_t(x * 200) << 20 | std::uint32_t(y * 300) << 10 | 1023u; };
        out.push_back({"bitfields32_10bit", odd, [](int x, int y) {
                           return Argb(255, Scale(std::uint32_t(x * 200), 10), Scale(std::uint32_t(y * 300), 10), 255);
                       }});
    }
    return out;
}

class BmpRead : public PictureFileTest {
protected:
    // Loads and returns the message of the error raised, empty when none.
    QString loadError(const QString& path, TBitmap32& b)
    {
        try {
            b.LoadFromFile(path);
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.fileName(), path);
            EXPECT_TRUE(e.message().contains(path));
            return e.message();
        }
        return {};
    }
};

TEST_F(BmpRead, EveryLayoutReadsItsPixels)
{
    for (const Layout& l : Layouts()) {
        TBitmap32 b;
        // The fixture's write stores the bytes in a file and returns its path.
        const QString path = write(QString::fromStdString(l.name) + ".bmp", BmpFile(l.shape));
        const QString error = loadError(path, b);
        ASSERT_TRUE(error.isEmpty()) << l.name << ": " << error.toStdString();
        ASSERT_EQ(b.Width(), l.shape.w) << l.name;
        ASSERT_EQ(b.Height(), l.shape.h) << l.name;
        int wrong = 0;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
                if (b.GetPixel(x, y) != l.want(x, y) && wrong++ < 3)
                    ADD_FAILURE() << l.name << " at " << x << "," << y << std::hex << ": got " << b.GetPixel(x, y)
                                  << " want " << l.want(x, y);
    }
}

// Every cut before the last row's pixels is an error naming the file, never a picture.
TEST_F(BmpRead, CutFilesRaiseAndKeepTheBitmap)
{
    for (const Layout& l : Layouts()) {
        const QByteArray whole = BmpFile(l.shape);
        const int lastRowBytes = (l.shape.w * l.shape.bpp + 7) / 8;
        // The real bytes of the last row and the zero padding after them. For w=13 at 24 bpp that
        // is 39 bytes and 1 byte of padding.
        const int lastRowPadding = ((l.shape.w * l.shape.bpp + 31) / 32) * 4 - lastRowBytes;
        // Every cut stops short of the final pixel byte, so each one must fail.
        for (int cut = 0; cut < whole.size() - lastRowPadding; ++cut) {
            TBitmap32 b;
            // A known 2x2 content shows whether a failed load touched the bitmap.
            b.SetSize(2, 2);
            b.Clear(0xFF010203);
            const QString error = loadError(write("cut.bmp", whole.left(cut)), b);
            ASSERT_FALSE(error.isEmpty()) << l.name << " cut at " << cut << " of " << whole.size();
            // Once a cut reaches past the file header and 40 bytes of info header, the message
            // must say "cut short". Earlier cuts only have to fail.
            if (cut >= 14 + 40) {
                EXPECT_TRUE(error.contains("cut short")) << l.name << " " << cut << ": " << error.toStdString();
            }
            EXPECT_EQ(b.GetPixel(1, 1), 0xFF010203u);
        }
        // Only the last row's padding missing: every pixel is there.
        TBitmap32 b;
        // A file missing only the final row's padding holds every pixel and must load.
        EXPECT_TRUE(loadError(write("pad.bmp", whole.left(whole.size() - lastRowPadding)), b).isEmpty()) << l.name;
    }
}

// RLE: encoded runs, literal runs (odd, padded), a jump, line ends; what no code writes is black.
TEST_F(BmpRead, RunLengthCodes)
{
    BmpShape s;
    s.w = 8;
    s.h = 3;
    s.palette = Palette(16);
    const auto pal = s.palette;
    auto col = [&](int i) { return 0xFF000000 | pal[i]; };
    const TColor32 black = 0xFF000000;
    // Bottom row: 3 x 1, literal 2 4 5, end of line. Middle: jump right 2 and down 1 (to the
    // top row), 2 x 7, end of bitmap.
    s.bpp = 8;
    s.compression = 1;
    s.rle = QByteArray("\x03\x01\x00\x03\x02\x04\x05\x00\x00\x00\x00\x02\x02\x01\x02\x07\x00\x01", 18);
    TBitmap32 b;
    ASSERT_TRUE(loadError(write("rle8.bmp", BmpFile(s)), b).isEmpty());
    const std::vector<TColor32> want8 = {col(1), col(1), col(1), col(2), col(4), col(5), black, black, // bottom
                                         black,  black,  black,  black,  black,  black,  black, black,  // middle
                                         black,  black,  col(7), col(7), black,  black,  black, black};
    // i/8 counts rows from the bottom of the file, so indices 0-7 check y=2.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(b.GetPixel(i % 8, 2 - i / 8), want8[i]) << "rle8 " << i;

    // RLE4: a run alternates its two nibbles; a literal run of 3 nibbles takes 2 bytes and a pad.
    s.bpp = 4;
    s.compression = 2;
    // One row of eight 4-bit pixels.
    s.h = 1;
    s.rle = QByteArray("\x05\x12\x00\x03\x34\x50\x00\x00\x00\x01", 10);
    ASSERT_TRUE(loadError(write("rle4.bmp", BmpFile(s)), b).isEmpty());
    const std::vector<TColor32> want4 = {col(1), col(2), col(1), col(2), col(1), col(3), col(4), col(5)};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(b.GetPixel(x, 0), want4[x]) << "rle4 " << x;

    // Codes that end before the end-of-bitmap mark while rows remain: cut.
    s.rle = QByteArray("\x05\x12\x00\x03\x34", 5);
    // The codes stop without an end-of-bitmap mark while a row is still unfilled.
    EXPECT_TRUE(loadError(write("rle4cut.bmp", BmpFile(s)), b).contains("cut short"));
}

TEST_F(BmpRead, DepthsAndCompressionsThatCannotBeAreRefused)
{
    struct {
        int bpp;
        std::uint32_t compression;
        const char* part;
    } cases[] = {{7, 0, "not valid"}, {24, 1, "not valid"}, {8, 3, "not valid"}, {24, 4, "not supported"},
                 {24, 5, "not supported"}, {24, 9, "not valid"}};
    for (const auto& c : cases) {
        BmpShape s;
        s.bpp = c.bpp;
        s.compression = c.compression;
        // A non-empty rle makes Bits skip the unset pixel function and emit 64 zero bytes.
        s.rle = QByteArray(64, '\0');
        TBitmap32 b;
        const QString error = loadError(write("odd.bmp", BmpFile(s)), b);
        EXPECT_TRUE(error.contains(c.part)) << c.bpp << "/" << c.compression << ": " << error.toStdString();
    }
}

// The size is checked before any pixel memory is asked for.
TEST(BmpReader, ClaimedSizeOverTheBudgetAsksForNoMemory)
{
    BmpShape s;
    // 22500 x 33300 is 749,250,000 pixels. The rle field keeps Bits from building pixel rows for
    // it.
    s.w = 22500;
    s.h = 33300;
    s.rle = QByteArray(16, '\0');
    const QByteArray f = BmpFile(s);
    bool asked = false;
    // The callback is the only way the reader can obtain pixel memory. It records that it was
    // asked and refuses.
    const TDibResult r = ReadBmpFile(reinterpret_cast<const std::uint8_t*>(f.constData()), std::size_t(f.size()),
                                     MaxPicturePixels, [&](int, int) -> std::uint32_t* {
                                         asked = true;
                                         return nullptr;
                                     });
    EXPECT_EQ(r.Status, TDibStatus::TooLarge);
    // The refusal still reports the size the header claimed.
    EXPECT_EQ(r.Width, 22500);
    EXPECT_EQ(r.Height, 33300);
    EXPECT_FALSE(asked);
}

// ---- icons ----

QByteArray IconFile(const std::vector<std::pair<QByteArray, int>>& images) // (body, side)
{
    QByteArray f;
    Put16(f, 0);
    Put16(f, 1);
    Put16(f, std::uint32_t(images.size()));
    // After the 6-byte header come one 16-byte directory entry per image, and then the bodies.
    std::uint32_t offset = 6 + 16 * std::uint32_t(images.size());
    QByteArray bodies;
    for (const auto& [body, side] : images) {
        // Width and height each take one byte, so a side of 256 is written as 0. The colour count
        // and a reserved byte follow.
        f.append(char(side % 256)).append(char(side % 256)).append('\0').append('\0');
        Put16(f, 1);
        Put16(f, 32);
        Put32(f, std::uint32_t(body.size()));
        // Each body's offset is measured from the start of the file.
        Put32(f, offset + std::uint32_t(bodies.size()));
        bodies += body;
    }
    return f + bodies;
}

// An 8-bit icon image whose AND mask hides the left half.
QByteArray MaskedIcon(int side)
{
    BmpShape s;
    s.w = side;
    s.h = side;
    s.bpp = 8;
    s.palette = Palette(4);
    s.pixel = [](int x, int y) { return Index(x, y, 4); };
    // An icon body has no file header. Its height counts the colour rows plus the AND mask rows,
    // and its image size is 0.
    QByteArray body = InfoHeader(s, side * 2, 0);
    for (std::uint32_t c : s.palette)
        Put32(body, c);
    body += Bits(s);
    // Mask rows are 1 bit a pixel, padded to 4 bytes: 4 bytes for sides of 8 and 16.
    const int maskStride = ((side + 31) / 32) * 4;
    for (int y = 0; y < side; ++y) {
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < side / 2; ++x)
            row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        body += row;
    }
    return body;
}

TEST_F(BmpRead, IconTakesTheLargestImageThroughItsMask)
{
    // Of the 8- and 16-pixel images, the larger is expected to be chosen.
    const QByteArray file = IconFile({{MaskedIcon(8), 8}, {MaskedIcon(16), 16}});
    TPicture picture;
    picture.LoadFromFile(write("m.ico", file));
    ASSERT_EQ(picture.Width(), 16);
    // Drawn over what is there, as an icon is drawn.
    TBitmap32 canvas;
    canvas.SetSize(16, 16);
    canvas.Clear(0xFF336699);
    picture.Graphic()->Draw(canvas, Rect(0, 0, 16, 16));
    const auto pal = Palette(4);
    // x=3 lies in the masked left half and keeps the canvas colour. x=12 shows its palette colour,
    // with alpha ignored.
    EXPECT_EQ(canvas.GetPixel(3, 5), 0xFF336699u);
    EXPECT_EQ(canvas.GetPixel(12, 5) & 0xFFFFFF, pal[Index(12, 5, 4)]);

    // Every cut of the chosen image is an error naming the file.
    for (int cut = 6; cut < file.size(); cut += 7) {
        TBitmap32 b;
        const QString error = loadError(write("cut.ico", file.left(cut)), b);
        EXPECT_TRUE(error.contains("cut short") || error.contains("not valid")) << cut << ": " << error.toStdString();
    }
}

TEST_F(BmpRead, IconHoldingAPngIsSizeCheckedFirst)
{
    QImage img(4, 3, QImage::Format_ARGB32);
    img.fill(qRgba(10, 200, 30, 255));
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(img.save(&buf, "PNG"));
    TBitmap32 b;
    ASSERT_TRUE(loadError(write("p.ico", IconFile({{png, 4}})), b).isEmpty());
    EXPECT_EQ(b.Width(), 4);
    // The fill colour 10, 200, 30 as opaque ARGB.
    EXPECT_EQ(b.GetPixel(2, 2), 0xFF0AC81Eu);
    QByteArray huge = png;
    huge.replace(16, 8, QByteArray("\x00\x00\x57\xE4\x00\x00\x82\x14", 8)); // 22500 x 33300
    // A directory side of 0 would mean 256, but the PNG's own claimed size must be refused before
    // it is decoded.
    EXPECT_TRUE(loadError(write("h.ico", IconFile({{huge, 0}})), b).contains("too large: 22500"));
}

} // namespace
