// The codec core: header, colour maps, LZW decoding, extensions and the frame list.
#include "GifFixtures.h"
#include "gif/core/GIFCore.h"
#include "gif/core/GIFExtensions.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

using namespace giffix;
using gifcore::GIFException;

namespace {

struct Loaded {
    TCustomGIFImage image;
    std::vector<std::string> warnings;
    Loaded() { image.OnWarning = [this](TObject*, int, const std::string& m) { warnings.push_back(m); }; }
    void Load(const Bytes& b) { image.LoadFromBytes(b.data(), b.size()); }
    TGIFSubImage& Frame(int i) { return *image.Images()[i]; }
    std::vector<std::uint8_t> Pixels(int i)
    {
        TGIFSubImage& f = Frame(i);
        return {f.Data(), f.Data() + f.DataSize()};
    }
};

std::string ErrorOf(const Bytes& b)
{
    Loaded l;
    try {
        l.Load(b);
    } catch (const GIFException& e) {
        return e.message();
    }
    return "";
}

} // namespace

TEST(GifHeader, SignaturesAndMaps)
{
    const Bytes frame = Cat({Descriptor(0, 0, 1, 1), PlainCodes(2, {1}), Bytes{';'}});
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
        int globalColors;
    } cases[] = {
        {"plain", Cat({Header(1, 1, 4), frame}), "", 4},
        {"four-byte prefix", Cat({Bytes{9, 9, 9, 9}, Header(1, 1, 4), frame}), "", 4},
        {"lower case", [&] { Bytes b = Cat({Header(1, 1, 4), frame}); b[0] = 'g'; b[1] = 'i'; b[2] = 'f'; return b; }(),
         "", 4},
        {"unchecked version", Cat({Header(1, 1, 4, "zz9"), frame}), "", 4},
        {"256 entries", Cat({Header(1, 1, 256), frame}), "", 256},
        {"no map", Cat({Header(1, 1, 0), frame}), "", 0},
        {"bad signature", [&] { Bytes b = Cat({Header(1, 1, 4), frame}); b[1] = 'X'; return b; }(), "Invalid GIF signature", 0},
        {"short signature", Bytes{'G', 'I', 'F'}, "Premature end of data", 0},
        {"cut in map", [&] { Bytes b = Header(1, 1, 16); b.resize(b.size() - 5); return b; }(), "Premature end of data", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf(c.bytes), c.error);
        if (!c.error.empty())
            continue;
        Loaded l;
        l.Load(c.bytes);
        EXPECT_EQ(l.image.Header().ColorMap().Count(), c.globalColors);
        ASSERT_EQ(l.image.Images().Count(), 1);
        EXPECT_EQ(l.Pixels(0), (std::vector<std::uint8_t>{1}));
    }
}

TEST(GifHeader, FailedLoadPutsStreamBack)
{
    Bytes b = Header(1, 1, 16);
    b.resize(b.size() - 5);
    TCustomGIFImage image;
    TGIFReadStream s(b.data(), b.size());
    s.Skip(0);
    EXPECT_THROW(image.LoadFromStream(s), GIFException);
    EXPECT_EQ(s.Position(), 0u);
}

TEST(GifDecoder, CodeEqualToFreeCode)
{
    // Clear, 1, then 6 (= FreeCode: "1 1"), then 7 (= FreeCode again: "1 1 1"), end.
    const Bytes data = PackCodes(2, {4, 1, 6, 7, 5});
    Loaded l;
    l.Load(Cat({Header(6, 1, 4), Descriptor(0, 0, 6, 1), data, Bytes{';'}}));
    EXPECT_EQ(l.Pixels(0), (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 1}));
    EXPECT_TRUE(l.warnings.empty());
}

TEST(GifDecoder, InterlacedRowsInPassOrder)
{
    for (int h : {1, 2, 3, 5, 9}) {
        SCOPED_TRACE(h);
        // Row k of the stream (in pass order) holds the value k.
        std::vector<std::uint8_t> stream;
        for (int k = 0; k < h; ++k)
            stream.insert(stream.end(), 2, std::uint8_t(k));
        Loaded l;
        l.Load(StillGif(2, h, 16, stream, true));
        std::vector<int> order;
        for (int pass : {0, 1, 2, 3}) {
            const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int r = start[pass]; r < h; r += step[pass])
                order.push_back(r);
        }
        for (int k = 0; k < h; ++k) {
            EXPECT_EQ(l.Frame(0).Pixels(0, order[std::size_t(k)]), k);
            EXPECT_EQ(l.Frame(0).Pixels(1, order[std::size_t(k)]), k);
        }
    }
}

TEST(GifDecoder, TruncatedDataKeepsTheFill)
{
    // Four pixels of nine in exactly two bytes (3 + 3 + 3 + 3 + 4 bits), then the terminator.
    for (int transparent : {-1, 3}) {
        SCOPED_TRACE(transparent);
        const Bytes data = PackCodes(2, {4, 1, 2, 1, 2});
        Loaded l;
        l.Load(Cat({Header(3, 3, 4), GraphicControl(0, 0, transparent), Descriptor(0, 0, 3, 3), data, Bytes{';'}}));
        const std::uint8_t fill = transparent >= 0 ? 3 : 0;
        EXPECT_EQ(l.Pixels(0), (std::vector<std::uint8_t>{1, 2, 1, 2, fill, fill, fill, fill, fill}));
        EXPECT_EQ(l.warnings, (std::vector<std::string>{"Decoder bit buffer under-run"}));
    }
}

TEST(GifDecoder, SubBlockSizesDoNotMatter)
{
    std::mt19937 rng(7);
    std::vector<int> codes{256};
    std::vector<std::uint8_t> expect;
    // Plain pixels only, with clears before the width grows: easy to predict.
    for (int i = 0; i < 2000; ++i) {
        if (i % 200 == 0 && i)
            codes.push_back(256);
        const int v = int(rng() % 256);
        codes.push_back(v);
        expect.push_back(std::uint8_t(v));
    }
    codes.push_back(257);
    for (int block : {255, 2, 1}) {
        SCOPED_TRACE(block);
        Loaded l;
        l.Load(Cat({Header(100, 20, 256), Descriptor(0, 0, 100, 20), PackCodes(8, codes, block), Descriptor(0, 0, 1, 1),
                    PlainCodes(8, {9}), Bytes{';'}}));
        ASSERT_EQ(l.image.Images().Count(), 2);
        EXPECT_EQ(l.Pixels(0), expect);
        EXPECT_EQ(l.Pixels(1), (std::vector<std::uint8_t>{9}));
        EXPECT_TRUE(l.warnings.empty());
    }
}

TEST(GifDecoder, FullTableStaysAtTwelveBits)
{
    // Without a clear the table fills at 4096 entries; later codes stay 12 bits wide.
    std::vector<int> codes{4};
    std::vector<std::uint8_t> expect;
    for (int i = 0; i < 5000; ++i) {
        codes.push_back(i % 3 == 0 ? 1 : 2);
        expect.push_back(i % 3 == 0 ? 1 : 2);
    }
    codes.push_back(5);
    Loaded l;
    l.Load(Cat({Header(5000, 1, 4), Descriptor(0, 0, 5000, 1), PackCodes(2, codes), Bytes{';'}}));
    EXPECT_EQ(l.Pixels(0), expect);
    EXPECT_TRUE(l.warnings.empty());
}

TEST(GifDecoder, OurEncoderRoundTrips)
{
    std::mt19937 rng(3);
    for (auto [w, h, colors, interlaced] : std::vector<std::tuple<int, int, int, bool>>{
             {1, 1, 2, false}, {1, 300, 4, true}, {300, 1, 16, false}, {317, 211, 256, true}, {317, 211, 200, false}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " " << colors);
        TCustomGIFImage out;
        out.SetScreenSize(w, h);
        for (int i = 0; i < colors; ++i)
            out.Header().ColorMap().Add(GIFRGB(std::uint8_t(i), 0, 0));
        auto frame = std::make_unique<TGIFSubImage>(&out);
        frame->SetBounds(0, 0, w, h);
        frame->SetInterlaced(interlaced);
        // Runs and noise, so that long strings and a full table both occur.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame->ScanLine(y)[x] = std::uint8_t((x / 7 + y) % 3 == 0 ? rng() % colors : (x + y) % colors);
        const std::vector<std::uint8_t> pixels(frame->Data(), frame->Data() + frame->DataSize());
        out.Images().Add(std::move(frame));
        TGIFWriteStream s;
        out.SaveCoreToStream(s);
        Loaded l;
        l.Load(s.Bytes());
        EXPECT_EQ(l.Pixels(0), pixels);
        EXPECT_TRUE(l.warnings.empty());
    }
}

TEST(GifWriter, TwoPixelsExactBytes)
{
    TCustomGIFImage image;
    image.Header().ColorMap().Add(GIFRGB(0, 0, 0));
    image.Header().ColorMap().Add(GIFRGB(255, 255, 255));
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->SetBounds(0, 0, 2, 1);
    frame->ScanLine(0)[1] = 1;
    image.Images().Add(std::move(frame));
    TGIFWriteStream s;
    image.SaveCoreToStream(s);
    const Bytes expect{0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x02, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                       0xFF, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x0A, 0x00, 0x3B};
    EXPECT_EQ(s.Bytes(), expect);
}

// Hostile data: each must fail or warn cleanly and quickly.
TEST(GifFaults, HostileDataTable)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    // Entries 6 and 7 point at each other: after clear, 0; 8 (beyond the table) as a first code
    // takes no entry... build the loop through codes above FreeCode after a clear instead.
    std::vector<int> loop{4, 7, 6};
    Case cases[] = {
        {"minimum code size 12", Cat({Header(2, 2, 4), Descriptor(0, 0, 2, 2), Bytes{12, 1, 0, 0}, Bytes{';'}}),
         "Invalid GIF data"},
        {"huge frame", Cat({Header(65535, 65535, 4), Descriptor(0, 0, 65535, 65535), PlainCodes(2, {1}), Bytes{';'}}),
         "Invalid image dimensions"},
        {"zero-size frame takes a huge screen",
         Cat({Header(65535, 65535, 4), Descriptor(0, 0, 0, 0), PlainCodes(2, {1}), Bytes{';'}}), "Invalid image dimensions"},
        {"unknown extension label", Cat({Header(1, 1, 4), Bytes{'!', 0x77, 0}, Descriptor(0, 0, 1, 1), PlainCodes(2, {1})}),
         "Unknown extension type"},
        {"application block size 3", Cat({Header(1, 1, 4), Bytes{'!', 0xFF, 3, 'a', 'b', 'c', 0}}),
         "Unsupported Application Extension block size"},
        {"loop sub-block too short", Cat({Header(1, 1, 4), Bytes{'!', 0xFF, 11}, Bytes{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'},
                                          Bytes{2, 1, 0, 0}}),
         "Invalid GIF data"},
        {"text header cut", Cat({Header(1, 1, 4), Bytes{'!', 0x01, 12, 0, 0}}), "Premature end of data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(ErrorOf(c.bytes), c.error);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    }
}

TEST(GifFaults, CircularTableEntry)
{
    // A first code above the table (7, taken as a pixel) makes entry 6 = (7, 0); then entry
    // 7 = (6, 0): the two point at each other and decoding 6 would walk 6 -> 7 -> 6 ...
    const Bytes data = PackCodes(2, {4, 7, 6, 7, 6, 5});
    Loaded l;
    try {
        l.Load(Cat({Header(20, 1, 4), Descriptor(0, 0, 20, 1), data, Bytes{';'}}));
        FAIL() << "loaded";
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Circular decoder table entry");
    }
}

TEST(GifFaults, EarlyEndCodeDoesNotSwallowTheNextFrame)
{
    // Frame 1 ends with clear, end right away and surplus sub-blocks; frame 2 must still load.
    Bytes first = PackCodes(2, {4, 5}, 255, false);
    first.insert(first.end(), {3, 9, 9, 9, 0});
    Loaded l;
    l.Load(Cat({Header(2, 1, 4), Descriptor(0, 0, 2, 1), first, Descriptor(0, 0, 2, 1), PlainCodes(2, {3, 2}), Bytes{';'}}));
    ASSERT_EQ(l.image.Images().Count(), 2);
    EXPECT_EQ(l.Pixels(0), (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(l.Pixels(1), (std::vector<std::uint8_t>{3, 2}));
}

TEST(GifFaults, SubBlockLongerThanTheFile)
{
    Bytes data = PackCodes(2, {4, 1, 2, 3, 1}, 255, false);
    data[1] = 200; // promises more than there is
    Loaded l;
    l.Load(Cat({Header(4, 1, 4), Descriptor(0, 0, 4, 1), data}));
    EXPECT_EQ(l.Pixels(0), (std::vector<std::uint8_t>{1, 2, 3, 1}));
    EXPECT_EQ(l.warnings, (std::vector<std::string>{"Premature end of data"}));
}

TEST(GifFrames, WarningSequences)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<std::string> warnings;
        int frames;
    } cases[] = {
        {"stray byte after extensions",
         Cat({Header(1, 1, 4), GraphicControl(0, 0, -1), Bytes{'x'}, Descriptor(0, 0, 1, 1), PlainCodes(2, {1})}),
         {"Invalid extension introducer", "Unknown GIF block type", "Invalid Image trailer"}, 1},
        {"zero bytes between blocks and no trailer",
         Cat({Header(1, 1, 4), Bytes{0, 0}, Descriptor(0, 0, 1, 1), PlainCodes(2, {1}), Bytes{0, 0}}), {}, 1},
        {"frame of width 0", Cat({Header(2, 2, 4), Descriptor(0, 0, 0, 5), PlainCodes(2, {1, 1, 1, 1}), Bytes{';'}}),
         {"Image exceeds Logical Screen size"}, 1},
        {"junk where a block should be", Cat({Header(1, 1, 4), Descriptor(0, 0, 1, 1), PlainCodes(2, {1}), Bytes{'q'}}),
         {"Unknown GIF block type", "Invalid Image trailer"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        try {
            l.Load(c.bytes);
        } catch (const GIFException& e) {
            ADD_FAILURE() << e.message();
        }
        EXPECT_EQ(l.warnings, c.warnings);
        EXPECT_EQ(l.image.Images().Count(), c.frames);
    }
}

TEST(GifFrames, TrailerThatIsNotATrailer)
{
    // A '!' at the end opens an extension that is not there: the list warns and the loop ends.
    Loaded l;
    l.Load(Cat({Header(1, 1, 4), Descriptor(0, 0, 1, 1), PlainCodes(2, {1}), Bytes{';'}}));
    TGIFTrailer t(&l.image);
    const Bytes junk{'x'};
    TGIFReadStream s(junk.data(), junk.size());
    t.LoadFromStream(s);
    EXPECT_EQ(l.warnings, (std::vector<std::string>{"Invalid Image trailer"}));
}

TEST(GifExtensions, RoundTrips)
{
    TCustomGIFImage image;
    image.Header().ColorMap().Add(0);
    image.Header().ColorMap().Add(0xFFFFFF);
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->SetBounds(0, 0, 1, 1);
    auto comment = std::make_unique<TGIFCommentExtension>(frame.get());
    comment->Comment = {std::string(300, 'c'), "", "short"};
    frame->Extensions().Add(std::move(comment));
    auto gce = std::make_unique<TGIFGraphicControlExtension>(frame.get());
    gce->SetDisposal(2);
    gce->SetDelay(1234);
    gce->SetTransparentColorIndex(1);
    gce->SetTransparent(true);
    frame->Extensions().Add(std::move(gce));
    auto loop = std::make_unique<TGIFAppExtNSLoop>(frame.get());
    loop->Loops = 7;
    loop->BufferSize = 70000;
    frame->Extensions().Add(std::move(loop));
    auto text = std::make_unique<TGIFTextExtension>(frame.get());
    text->Header()[1] = 5;
    text->Text = {"hello"};
    frame->Extensions().Add(std::move(text));
    auto unknown = std::make_unique<TGIFUnknownAppExtension>(frame.get());
    std::memcpy(unknown->Application().data(), "OTHERAPP1.0", 11);
    unknown->Blocks = {{1, 2, 3}, std::vector<std::uint8_t>(255, 4)};
    frame->Extensions().Add(std::move(unknown));
    image.Images().Add(std::move(frame));
    TGIFWriteStream first;
    image.SaveCoreToStream(first);

    Loaded l;
    l.Load(first.Bytes());
    ASSERT_EQ(l.image.Images().Count(), 1);
    TGIFSubImage& f = l.Frame(0);
    ASSERT_EQ(f.Extensions().Count(), 5);
    auto* c = dynamic_cast<TGIFCommentExtension*>(f.Extensions()[0]);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Comment, (TGIFStrings{std::string(255, 'c'), std::string(45, 'c'), "short"}));
    auto* g = dynamic_cast<TGIFGraphicControlExtension*>(f.Extensions()[1]);
    ASSERT_TRUE(g);
    EXPECT_EQ(f.GraphicControlExtension(), g);
    EXPECT_EQ(g->Disposal(), 2);
    EXPECT_EQ(g->Delay(), 1234);
    EXPECT_TRUE(f.Transparent());
    EXPECT_EQ(f.TransparentIndex(), 1);
    auto* n = dynamic_cast<TGIFAppExtNSLoop*>(f.Extensions()[2]);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->Loops, 7);
    EXPECT_EQ(n->BufferSize, 70000u);
    auto* t = dynamic_cast<TGIFTextExtension*>(f.Extensions()[3]);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Header()[1], 5);
    EXPECT_EQ(t->Text, (TGIFStrings{"hello"}));
    auto* u = dynamic_cast<TGIFUnknownAppExtension*>(f.Extensions()[4]);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->Blocks.size(), 2u);
    EXPECT_TRUE(l.warnings.empty());

    // What was saved saves again to the same bytes, but the comment now in its read lines.
    TGIFWriteStream second;
    l.image.SaveCoreToStream(second);
    EXPECT_EQ(second.Bytes(), first.Bytes());
}

TEST(GifExtensions, LoopIdsAndOddApplicationBlocks)
{
    const Bytes netscape{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const Bytes tail = Cat({Descriptor(0, 0, 1, 1), PlainCodes(2, {1}), Bytes{';'}});
    {
        // Id 9 counts as 1; an unknown id 4 is skipped.
        Loaded l;
        l.Load(Cat({Header(1, 1, 4), Bytes{'!', 0xFF, 11}, netscape, Bytes{3, 9, 2, 0, 2, 4, 7, 0}, tail}));
        auto* n = dynamic_cast<TGIFAppExtNSLoop*>(l.Frame(0).Extensions()[0]);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->Loops, 2);
    }
    {
        // "ANIMEXTS1.0" is a loop block too; a count of 0 stays 0.
        Loaded l;
        l.Load(Cat({Header(1, 1, 4), Bytes{'!', 0xFF, 11, 'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0', 3, 1, 0, 0, 0},
                    tail}));
        auto* n = dynamic_cast<TGIFAppExtNSLoop*>(l.Frame(0).Extensions()[0]);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->Loops, 0);
    }
    {
        // Size 10: an unknown block whose eleventh identifier byte is 0.
        Loaded l;
        l.Load(Cat({Header(1, 1, 4), Bytes{'!', 0xFF, 10, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '1', '2', 2, 7, 8, 0}, tail}));
        auto* u = dynamic_cast<TGIFUnknownAppExtension*>(l.Frame(0).Extensions()[0]);
        ASSERT_TRUE(u);
        EXPECT_EQ(u->Application()[10], 0);
        EXPECT_EQ(u->Blocks, (std::vector<std::vector<std::uint8_t>>{{7, 8}}));
    }
    {
        // Size 12: read like 11, the surplus skipped.
        Loaded l;
        l.Load(Cat({Header(1, 1, 4), Bytes{'!', 0xFF, 12}, netscape, Bytes{'+', 3, 1, 5, 0, 0}, tail}));
        auto* n = dynamic_cast<TGIFAppExtNSLoop*>(l.Frame(0).Extensions()[0]);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->Loops, 5);
    }
    {
        // An unknown block whose first sub-block happens to spell a known identifier stays unknown.
        Loaded l;
        const Bytes b = Cat({Header(1, 1, 4), Bytes{'!', 0xFF, 11, 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', '1', '.', '0', 11},
                             netscape, Bytes{0}, tail});
        l.Load(b);
        ASSERT_TRUE(dynamic_cast<TGIFUnknownAppExtension*>(l.Frame(0).Extensions()[0]));
        TGIFWriteStream s;
        l.image.Images()[0]->Extensions().SaveToStream(s);
        EXPECT_EQ(Bytes(s.Bytes().begin(), s.Bytes().end()), Bytes(b.begin() + 13 + 12, b.begin() + 13 + 12 + 27));
    }
}

TEST(GifExtensions, TwoGraphicControlsAndFreeingOne)
{
    Loaded l;
    l.Load(Cat({Header(1, 1, 4), GraphicControl(1, 10, 2), GraphicControl(2, 20, -1), Descriptor(0, 0, 1, 1),
                PlainCodes(2, {2}), Bytes{';'}}));
    TGIFSubImage& f = l.Frame(0);
    ASSERT_EQ(f.Extensions().Count(), 2);
    EXPECT_EQ(f.GraphicControlExtension(), f.Extensions()[0]);
    EXPECT_EQ(f.TransparentIndex(), 2);
    // Freeing the block that makes the frame transparent leaves it opaque, not dangling.
    f.Extensions().Delete(0);
    EXPECT_FALSE(f.Transparent());
    EXPECT_EQ(f.GraphicControlExtension(), nullptr);
    EXPECT_EQ(f.TransparentIndex(), -1);
}

TEST(GifColorMap, LookupsAndOptimize)
{
    TCustomGIFImage image;
    auto& map = image.Header().ColorMap();
    for (TGIFColor c : {0x000001u, 0x000002u, 0x000001u, 0x000003u})
        map.Add(c);
    EXPECT_EQ(map.IndexOf(0x000001), 2); // later one while not optimised
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->SetBounds(0, 0, 7, 1);
    // Uses: index 3 three times, 0 twice, 2 once, 1 never; 7 points past the map.
    const std::uint8_t px[] = {3, 0, 3, 2, 0, 3, 7};
    std::memcpy(frame->ScanLine(0), px, 7);
    image.Images().Add(std::move(frame));
    image.Header().Descriptor().BackgroundColorIndex = 3;
    EXPECT_TRUE(map.Optimize());
    EXPECT_TRUE(map.Optimized());
    // 3 -> 0, 0 -> 1, 2 -> 2; 1 is unused and dropped; 7 keeps its value.
    EXPECT_EQ(map.Count(), 3);
    const std::uint8_t* d = image.Images()[0]->Data();
    EXPECT_EQ(std::vector<std::uint8_t>(d, d + 7), (std::vector<std::uint8_t>{0, 1, 0, 2, 1, 0, 7}));
    EXPECT_EQ(image.Header().Descriptor().BackgroundColorIndex, 0);
    EXPECT_EQ(map.Colors(0), 0x000003u);
    EXPECT_EQ(map.IndexOf(0x000001), 1);

    std::vector<std::string> warnings;
    image.OnWarning = [&](TObject*, int, const std::string& m) { warnings.push_back(m); };
    EXPECT_EQ(map.Colors(9), 0x000003u);
    EXPECT_EQ(warnings, (std::vector<std::string>{"Invalid color index"}));
    for (int i = map.Count(); i < 256; ++i)
        map.Add(GIFRGB(1, 2, 3));
    EXPECT_THROW(map.Add(0), GIFException);
    EXPECT_THROW(map.Delete(256), GIFException);
    map.Clear();
    EXPECT_THROW(map.Colors(0), GIFException);

    std::vector<std::uint8_t> quads(300 * 4, 9);
    map.AssignFromRGBQuads(quads.data(), 300);
    EXPECT_EQ(map.Count(), 256);
}

TEST(GifFrames, BoundsGrowTheScreenAndSaturate)
{
    std::vector<std::string> warnings;
    TCustomGIFImage image;
    image.OnWarning = [&](TObject*, int, const std::string& m) { warnings.push_back(m); };
    image.SetScreenSize(10, 10);
    TGIFSubImage frame(&image);
    frame.SetBounds(60000, 0, 10000, 5);
    EXPECT_EQ(image.ScreenWidth(), 65535);
    EXPECT_EQ(image.ScreenHeight(), 10);
    EXPECT_EQ(warnings, (std::vector<std::string>{"Image width too small for contained frames",
                                                  "Image exceeds Logical Screen size"}));
    EXPECT_EQ(frame.DataSize(), 50000u);
    frame.SetWidth(3);
    EXPECT_EQ(frame.DataSize(), 15u);
    EXPECT_THROW(frame.Pixels(3, 0), GIFException);
    EXPECT_THROW(frame.ScanLine(5), GIFException);
}

// Beyond a small allowance, a file's frames may declare only what its bytes can hold, and its
// logical screen (the picture's size) only what its frames hold. The first case is the fuzzer's
// finding: a 1 KB file whose screen made the program take a gigabyte per bitmap.
TEST(GifFaults, DeclaredSizesMustBeBackedByData)
{
    const TGIFPixelBudget budget = GIFPixelBudget();
    ASSERT_EQ(budget.UnbackedPixels, std::int64_t(1) << 24);
    const Bytes small = Cat({Descriptor(0, 0, 40, 30), PlainCodes(2, std::vector<std::uint8_t>(1200, 1)), Bytes{';'}});
    EXPECT_EQ(ErrorOf(Cat({Header(17993, 14648, 4), small})), "Invalid image dimensions");
    EXPECT_EQ(ErrorOf(Cat({Header(4096, 4097, 4), small})), "Invalid image dimensions");
    EXPECT_EQ(ErrorOf(Cat({Header(4096, 4096, 4), small})), "");
    // Frames together far beyond their data: a cut file with nothing worth showing.
    const Bytes whole = Cat({Descriptor(0, 0, 4096, 4096), PlainCodes(2, {1, 2, 3})});
    EXPECT_EQ(ErrorOf(Cat({Header(4096, 4096, 4), whole, Bytes{';'}})), "");
    EXPECT_EQ(ErrorOf(Cat({Header(4096, 4096, 4), whole, whole, Bytes{';'}})), "Premature end of data");

    // The most compressed frame there is: one colour, each code one pixel longer than the last
    // until the table is full, then the longest entry over and over. 32 Mpx in about 15 KB load.
    std::vector<int> codes{4, 0};
    std::int64_t pixels = 1;
    for (int code = 6; code <= 4095; ++code)
        codes.push_back(code), pixels += code - 4;
    const std::int64_t want = std::int64_t(8192) * 4096;
    while (pixels < want)
        codes.push_back(4095), pixels += 4091;
    codes.push_back(5);
    const Bytes data = PackCodes(2, codes);
    const Bytes file = Cat({Header(8192, 4096, 4), Descriptor(0, 0, 8192, 4096), data, Bytes{';'}});
    EXPECT_GT(want / std::int64_t(file.size()), 2000);
    Loaded l;
    l.Load(file);
    ASSERT_EQ(l.Frame(0).DataSize(), std::size_t(want));
    EXPECT_EQ(std::count(l.Frame(0).Data(), l.Frame(0).Data() + want, 0), want);
}

// The budget counts what the frames hold now, not what they ever took: a frame resized back and
// forth, or frames deleted and added again, give their pixels back; what they hold at once stays
// within the budget.
TEST(GifFaults, PixelBudgetCountsWhatFramesHoldNow)
{
    TCustomGIFImage image;
    const auto add = [&](int w, int h) {
        auto f = std::make_unique<TGIFSubImage>(&image);
        f->SetBounds(0, 0, w, h);
        return image.Images().Add(std::move(f));
    };
    const auto error = [](const std::function<void()>& fn) -> std::string {
        try {
            fn();
        } catch (const GIFException& e) {
            return e.message();
        }
        return "";
    };
    // A gigapixel's budget and a 64 Mpx frame: sixteen resizes used to exhaust it.
    ASSERT_EQ(GIFPixelBudget().ImagePixels, std::int64_t(1) << 30);
    add(8192, 8192);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(error([&] { image.Images()[0]->SetBounds(0, 0, 8192, i % 2 ? 8192 : 8191); }), "") << i;
    EXPECT_EQ(image.HeldPixels(), std::int64_t(8192) * 8192);
    image.Images().Clear();

    // Room for four 100 x 100 frames at once.
    struct Budget {
        TGIFPixelBudget saved = GIFPixelBudget();
        ~Budget() { GIFPixelBudget() = saved; }
    } budget;
    GIFPixelBudget().ImagePixels = 4 * 100 * 100;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(error([&] { add(100, 100); }), "");
        EXPECT_EQ(error([&] { add(100, 100); }), "Invalid image dimensions");
        EXPECT_EQ(error([&] { image.Images()[3]->SetBounds(0, 0, 100, 101); }), "Invalid image dimensions");
        image.Images()[3]->SetBounds(0, 0, 50, 100);
        EXPECT_EQ(error([&] { add(50, 100); }), "");
        // A copy of a frame claims its pixels too.
        TGIFSubImage copy(&image);
        EXPECT_EQ(error([&] { copy.Assign(*image.Images()[0]); }), "Invalid image dimensions");
        image.Images().Delete(0);
        image.Images().Delete(0);
        EXPECT_EQ(image.HeldPixels(), 2 * 50 * 100 + 100 * 100);
        image.Images().Clear();
    }
}

// The count the budget checks follows the frames' pixels as they are read, copied and freed.
TEST(GifFaults, PixelBudgetCountFollowsTheFrames)
{
    TCustomGIFImage out;
    out.SetScreenSize(5, 3);
    out.Header().ColorMap().Add(0);
    out.Header().ColorMap().Add(0xFFFFFF);
    for (const auto& [w, h] : {std::pair{4, 3}, std::pair{2, 2}, std::pair{5, 1}}) {
        auto f = std::make_unique<TGIFSubImage>(&out);
        f->SetBounds(0, 0, w, h);
        out.Images().Add(std::move(f));
    }
    TGIFWriteStream s;
    out.SaveCoreToStream(s);

    Loaded l;
    l.Load(s.Bytes());
    ASSERT_EQ(l.image.Images().Count(), 3);
    EXPECT_EQ(l.image.HeldPixels(), 12 + 4 + 5);
    {
        TGIFSubImage copy(&l.image);
        copy.Assign(l.Frame(0));
        EXPECT_EQ(l.image.HeldPixels(), 12 + 4 + 5 + 12);
    }
    EXPECT_EQ(l.image.HeldPixels(), 12 + 4 + 5);
    l.image.Images().Delete(1);
    EXPECT_EQ(l.image.HeldPixels(), 12 + 5);
    l.Frame(0).SetBounds(0, 0, 1, 1);
    EXPECT_EQ(l.image.HeldPixels(), 1 + 5);
    l.image.ClearCore();
    EXPECT_EQ(l.image.HeldPixels(), 0);
}

// A local map of six colours goes out as eight: the six, then two black entries, so that the
// table has the size its field declares; the code size follows the written table.
TEST(GifWriter, LocalMapPaddedWithTwoBlackEntries)
{
    TCustomGIFImage image;
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->SetBounds(0, 0, 3, 2);
    for (int i = 0; i < 6; ++i) {
        frame->ColorMap().Add(GIFRGB(std::uint8_t(10 * i + 1), std::uint8_t(10 * i + 2), std::uint8_t(10 * i + 3)));
        frame->Data()[i] = std::uint8_t(5 - i);
    }
    image.Images().Add(std::move(frame));
    TGIFWriteStream s;
    image.SaveCoreToStream(s);
    const Bytes& b = s.Bytes();
    // 13 bytes of header and screen (no global map), then the descriptor.
    ASSERT_GT(b.size(), 48u);
    EXPECT_EQ(b[10] & 0x80, 0); // no global map
    EXPECT_EQ(b[13], ',');
    EXPECT_EQ(b[22], 0x82); // a local map of 2 shl 2 = 8 entries
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Bytes(b.begin() + 23 + 3 * i, b.begin() + 26 + 3 * i),
                  (Bytes{std::uint8_t(10 * i + 1), std::uint8_t(10 * i + 2), std::uint8_t(10 * i + 3)}));
    EXPECT_EQ(Bytes(b.begin() + 41, b.begin() + 47), Bytes(6, 0));
    EXPECT_EQ(b[47], 3); // minimum code size

    Loaded l;
    l.Load(b);
    ASSERT_EQ(l.Frame(0).ColorMap().Count(), 8);
    EXPECT_EQ(l.Frame(0).ColorMap().Colors(7), GIFRGB(0, 0, 0));
    EXPECT_EQ(l.Pixels(0), (std::vector<std::uint8_t>{5, 4, 3, 2, 1, 0}));
}

// A frame with its own map is written without the interlace flag and its rows in order; one
// that uses the global map keeps both. Read back, each has the pixels it had.
TEST(GifWriter, InterlacedFrameWithItsOwnMapWrittenInRowOrder)
{
    for (bool local : {true, false}) {
        SCOPED_TRACE(local ? "local map" : "global map");
        TCustomGIFImage image;
        auto frame = std::make_unique<TGIFSubImage>(&image);
        frame->SetBounds(0, 0, 3, 9);
        frame->SetInterlaced(true);
        TGIFColorMap& map = local ? static_cast<TGIFColorMap&>(frame->ColorMap()) : image.Header().ColorMap();
        for (int i = 0; i < 16; ++i)
            map.Add(GIFRGB(std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)));
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 3; ++x)
                frame->ScanLine(y)[x] = std::uint8_t((y * 3 + x) % 16); // every row differs
        const std::vector<std::uint8_t> pixels(frame->Data(), frame->Data() + frame->DataSize());
        image.Images().Add(std::move(frame));
        TGIFWriteStream s;
        image.SaveCoreToStream(s);
        const std::size_t descriptor = local ? 13 : 13 + 16 * 3;
        ASSERT_EQ(s.Bytes()[descriptor], ',');
        EXPECT_EQ((s.Bytes()[descriptor + 9] & 0x40) != 0, !local);
        Loaded l;
        l.Load(s.Bytes());
        EXPECT_EQ(l.Frame(0).Interlaced(), !local);
        EXPECT_EQ(l.Pixels(0), pixels);
    }
}
