#include "graphics/G32.h"
#include "graphics/G32_Transforms.h"
#include "graphics/Pictures.h"
#include "graphics/WorkerPool.h"
#include "PictureFileTest.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>
#include <jpeglib.h>

namespace {

struct JpegShape {
    int w = 0, h = 0;
    J_COLOR_SPACE space = JCS_RGB;
    std::vector<std::uint8_t> samples; // w * h * components, top row first
    bool adobe = true;                 // CMYK only: whether the Adobe marker is written
    QByteArray app1;                   // an APP1 body written after the frame header
    int hSampling = 2, vSampling = 2;  // of the first component
    bool progressive = false;
};

int Components(J_COLOR_SPACE s)
{
    return s == JCS_CMYK ? 4 : s == JCS_GRAYSCALE ? 1 : 3;
}

// Encodes with the library itself, so the fixture is made here.
QByteArray EncodeJpeg(const JpegShape& shape)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(shape.w);
    c.image_height = JDIMENSION(shape.h);
    c.input_components = Components(shape.space);
    c.in_color_space = shape.space;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, shape.space == JCS_RGB ? JCS_YCbCr : shape.space);
    jpeg_set_quality(&c, 100, TRUE);
    c.comp_info[0].h_samp_factor = shape.space == JCS_GRAYSCALE ? 1 : shape.hSampling;
    c.comp_info[0].v_samp_factor = shape.space == JCS_GRAYSCALE ? 1 : shape.vSampling;
    if (shape.progressive)
        jpeg_simple_progression(&c);
    if (shape.space == JCS_CMYK)
        c.write_Adobe_marker = shape.adobe ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    if (!shape.app1.isEmpty())
        jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(shape.app1.constData()),
                          unsigned(shape.app1.size()));
    const int stride = shape.w * c.input_components;
    while (c.next_scanline < c.image_height) {
        auto* row = const_cast<JSAMPLE*>(shape.samples.data() + std::size_t(c.next_scanline) * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    QByteArray out(reinterpret_cast<const char*>(mem), qsizetype(size));
    std::free(mem);
    return out;
}

// Four flat quadrants, 16 x 8 each: red, green / blue, white.
JpegShape Quadrants()
{
    JpegShape s;
    s.w = 32;
    s.h = 16;
    static const std::uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const std::uint8_t* px = colours[(y >= 8 ? 2 : 0) + (x >= 16 ? 1 : 0)];
            s.samples.insert(s.samples.end(), px, px + 3);
        }
    return s;
}

// TIFF field types an orientation may be stored as.
enum : int { tiffByte = 1, tiffShort = 3, tiffLong = 4, tiffSShort = 8, tiffSLong = 9 };

// An APP1 body holding only the orientation tag, in either byte order, stored as the given
// TIFF type (two-byte types fill the first half of the value field) with Count values.
QByteArray ExifBody(std::uint32_t orientation, bool bigEndian, int type = tiffShort, int count = 1)
{
    QByteArray b("Exif\0\0", 6);
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.append(char(bigEndian ? (v >> (8 * (bytes - 1 - i))) & 0xFF : (v >> (8 * i)) & 0xFF));
    };
    b.append(bigEndian ? "MM" : "II");
    put(42, 2);
    put(8, 4);
    put(2, 2); // entries: one before ours, so the walk is tested
    put(0x010F, 2), put(2, 2), put(1, 4), put(0, 4);
    put(0x0112, 2), put(std::uint32_t(type), 2), put(std::uint32_t(count), 4);
    if (type == tiffLong || type == tiffSLong)
        put(orientation, 4);
    else if (type == tiffByte)
        put(orientation, 1), put(0, 3);
    else
        put(orientation, 2), put(0, 2);
    put(0, 4);
    return b;
}

class JpegRead : public PictureFileTest {};

constexpr TColor32 R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, W = 0xFFFFFFFF;

bool Near(TColor32 a, TColor32 b)
{
    for (int shift : {0, 8, 16, 24})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 3)
            return false;
    return true;
}

struct OrientationCase {
    int orientation;
    TColor32 topLeft, topRight, bottomLeft, bottomRight;
};

class Orientations : public JpegRead, public ::testing::WithParamInterface<OrientationCase> {};

// A photo shows as every viewer shows it: stored red, green / blue, white turned by its tag,
// whichever of the integer types the tag is stored as.
TEST_P(Orientations, TurnThePictureUpright)
{
    const OrientationCase& c = GetParam();
    for (int type : {tiffShort, tiffLong, tiffSShort, tiffSLong})
        for (bool big : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << type << (big ? ", big-endian" : ""));
            JpegShape shape = Quadrants();
            shape.app1 = ExifBody(std::uint32_t(c.orientation), big, type);
            TBitmap32 b;
            b.LoadFromFile(write("o.jpg", EncodeJpeg(shape)));
            const bool turned = c.orientation >= 5;
            ASSERT_EQ(b.Width(), turned ? 16 : 32);
            ASSERT_EQ(b.Height(), turned ? 32 : 16);
            const int w = b.Width(), h = b.Height();
            EXPECT_PRED2(Near, b.GetPixel(2, 2), c.topLeft);
            EXPECT_PRED2(Near, b.GetPixel(w - 3, 2), c.topRight);
            EXPECT_PRED2(Near, b.GetPixel(2, h - 3), c.bottomLeft);
            EXPECT_PRED2(Near, b.GetPixel(w - 3, h - 3), c.bottomRight);
        }
}

INSTANTIATE_TEST_SUITE_P(Exif, Orientations,
                         ::testing::Values(OrientationCase{1, R, G, B, W}, OrientationCase{2, G, R, W, B},
                                           OrientationCase{3, W, B, G, R}, OrientationCase{4, B, W, R, G},
                                           OrientationCase{5, R, B, G, W}, OrientationCase{6, B, R, W, G},
                                           OrientationCase{7, W, G, B, R}, OrientationCase{8, G, W, R, B}));

TEST(ExifOrientation, DamagedOrForeignSegmentsLeaveThePictureAsStored)
{
    const QByteArray good = ExifBody(6, false);
    auto orient = [](const QByteArray& b) {
        return ExifOrientation(reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size()));
    };
    EXPECT_EQ(orient(good), 6);
    EXPECT_EQ(orient(ExifBody(6, true)), 6);
    EXPECT_EQ(orient(ExifBody(9, false)), 1);
    EXPECT_EQ(orient(ExifBody(0, true)), 1);
    // One value of an integer type, whole: a negative signed value, a LONG beyond 16 bits (whose
    // low half would read 6), several values, or a byte are no orientation.
    struct Stored {
        std::uint32_t value;
        int type, count, expected;
    };
    const Stored stored[] = {
        {6, tiffShort, 1, 6},        {6, tiffLong, 1, 6},   {6, tiffSShort, 1, 6},  {6, tiffSLong, 1, 6},
        {0xFFFA, tiffSShort, 1, 1},  {0xFFFFFFFA, tiffSLong, 1, 1}, {0x10006, tiffLong, 1, 1},
        {0x60000, tiffLong, 1, 1},   {6, tiffShort, 2, 1},  {6, tiffLong, 0, 1},    {6, tiffByte, 1, 1},
        {6, 2, 1, 1},
    };
    for (const Stored& st : stored)
        for (bool big : {false, true})
            EXPECT_EQ(orient(ExifBody(st.value, big, st.type, st.count)), st.expected)
                << st.value << " as type " << st.type << " x" << st.count << (big ? " big-endian" : "");
    for (int cut = 0; cut < good.size() - 6; ++cut) // every cut before the value
        EXPECT_EQ(orient(good.left(cut)), 1) << cut;
    QByteArray farIfd = good;
    farIfd[10] = char(0xF0); // first directory far past the end
    farIfd[11] = char(0xFF);
    EXPECT_EQ(orient(farIfd), 1);
    EXPECT_EQ(orient(QByteArray("http://ns.adobe.com/xap/1.0/\0<x/>", 34)), 1);
}

// The picture's pixels are decoded once: the bitmap that loads it gets the decoder's own rows.
TEST_F(JpegRead, DecodedRowsAreHandedOverNotCopied)
{
    TPicture picture;
    picture.LoadFromFile(write("q.jpg", EncodeJpeg(Quadrants())));
    auto* jpeg = dynamic_cast<TJPEGImage*>(picture.Graphic());
    ASSERT_NE(jpeg, nullptr);
    const PColor32 rows = jpeg->Bitmap().Bits();
    ASSERT_NE(rows, nullptr);
    TBitmap32 b;
    b.SetSize(3, 3);
    int resized = 0;
    b.OnResize = [&](TObject*) { ++resized; };
    ASSERT_TRUE(jpeg->MovePixelsTo(b));
    EXPECT_EQ(b.Bits(), rows);
    EXPECT_EQ(b.Width(), 32);
    EXPECT_EQ(resized, 1);
    EXPECT_TRUE(jpeg->Empty());
    EXPECT_PRED2(Near, b.GetPixel(20, 12), W);
}

// A small file whose header claims a huge picture is refused before anything of that size exists.
TEST_F(JpegRead, ClaimedSizeOverTheBudgetIsRefusedByName)
{
    QByteArray data = EncodeJpeg(Quadrants());
    const int sof = data.indexOf("\xFF\xC0");
    ASSERT_GT(sof, 0);
    auto put16 = [&](int at, int v) {
        data[at] = char(v >> 8);
        data[at + 1] = char(v & 0xFF);
    };
    put16(sof + 5, 33300); // height, then width
    put16(sof + 7, 22500);
    const QString p = write("huge.jpg", data);
    TBitmap32 b;
    b.SetSize(1, 1);
    try {
        b.LoadFromFile(p);
        FAIL() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("The picture is too large: 22500 \u00D7 33300 pixels")))
            << e.message().toStdString();
        EXPECT_EQ(e.fileName(), p);
    }
    EXPECT_EQ(b.Width(), 1);
}

// Within the budget but with the data cut: an error, not a grey picture made up by the decoder.
TEST_F(JpegRead, DataEndingBeforeTheLastRowIsAnError)
{
    QByteArray data = EncodeJpeg(Quadrants());
    const int sof = data.indexOf("\xFF\xC0");
    data[sof + 5] = char(0x40); // 16384 x 16384
    data[sof + 6] = 0;
    data[sof + 7] = char(0x40);
    data[sof + 8] = 0;
    const QString p = write("cut.jpg", data.left(data.size() - 2));
    TBitmap32 b;
    try {
        b.LoadFromFile(p);
        FAIL() << "no exception";
    } catch (const EJPEG& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("premature end"), Qt::CaseInsensitive))
            << e.message().toStdString();
        EXPECT_EQ(e.fileName(), p);
    }
    EXPECT_TRUE(b.Empty());
    // Only the end-of-image marker missing: every row is there, so the picture loads.
    const QByteArray whole = EncodeJpeg(Quadrants());
    b.LoadFromFile(write("noeoi.jpg", whole.left(whole.size() - 2)));
    EXPECT_EQ(b.Width(), 32);
    EXPECT_PRED2(Near, b.GetPixel(2, 2), R);
}

// The library's own CMYK samples of the file, as the model's input.
std::vector<std::uint8_t> DecodeCmykSamples(const QByteArray& data)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(data.constData()), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&d);
    std::vector<std::uint8_t> out(std::size_t(d.output_width) * d.output_height * 4);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.data() + std::size_t(d.output_scanline) * d.output_width * 4;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

// Only Adobe-marked files store inverted ink; products round to nearest as the library's tools do.
TEST_F(JpegRead, CmykIsInvertedOnlyWithTheAdobeMarkerAndRounded)
{
    for (bool adobe : {true, false}) {
        JpegShape shape;
        shape.w = 24;
        shape.h = 16;
        shape.space = JCS_CMYK;
        shape.adobe = adobe;
        for (int i = 0; i < shape.w * shape.h; ++i) {
            const int block = (i % shape.w) / 8 + 3 * ((i / shape.w) / 8);
            const std::uint8_t px[4] = {std::uint8_t(10 + 40 * block), std::uint8_t(100 + 25 * block),
                                        std::uint8_t(200 - 30 * block), std::uint8_t(50 + 33 * block)};
            shape.samples.insert(shape.samples.end(), px, px + 4);
        }
        const QByteArray data = EncodeJpeg(shape);
        const std::vector<std::uint8_t> cmyk = DecodeCmykSamples(data);
        TBitmap32 b;
        b.LoadFromFile(write("cmyk.jpg", data));
        ASSERT_EQ(b.Width(), shape.w);
        int bad = 0;
        for (int i = 0; i < shape.w * shape.h && bad < 5; ++i) {
            auto ink = [&](int ch) { return adobe ? cmyk[4 * i + ch] : 255 - cmyk[4 * i + ch]; };
            auto mix = [&](int ch) { return int(std::floor(ink(ch) * double(ink(3)) / 255.0 + 0.5)); };
            const TColor32 want = Color32(mix(0), mix(1), mix(2), 255);
            const TColor32 got = b.GetPixel(i % shape.w, i / shape.w);
            if (got != want)
                ADD_FAILURE() << (adobe ? "adobe " : "plain ") << i << std::hex << " got " << got << " want " << want
                              << (++bad, "");
        }
        // Plain ink on a light patch stays light; inverted it would turn almost black.
        if (!adobe) {
            EXPECT_GT(RComponent(b.GetPixel(0, 0)), 150u);
        }
    }
}

// A photo-like picture: smooth gradients with sharp edges, so every tap of a filter shows.
JpegShape Photo(int w, int h, J_COLOR_SPACE space = JCS_RGB)
{
    JpegShape s;
    s.w = w;
    s.h = h;
    s.space = space;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int edge = ((x / 37) ^ (y / 23)) & 1 ? 90 : 0;
            const std::uint8_t px[4] = {std::uint8_t((x * 255 / w + edge) & 0xFF), std::uint8_t((y * 255 / h) ^ edge),
                                        std::uint8_t((x * 3 + y * 5) & 0xFF), std::uint8_t(40 + edge)};
            s.samples.insert(s.samples.end(), px, px + Components(space));
        }
    return s;
}

// Drawn while it decodes, a photo gives the pixels of the photo decoded whole and then drawn.
TEST_F(JpegRead, StreamedPhotoDrawsTheWholePicturesPixels)
{
    struct Restore {
        ~Restore() { SetPassThreads(0); }
    } restore;
    for (J_COLOR_SPACE space : {JCS_RGB, JCS_CMYK}) {
        // Large enough to be read in bands side by side.
        const QString p = write("photo.jpg", EncodeJpeg(Photo(913, 611, space)));
        TBitmap32 whole;
        whole.LoadFromFile(p);
        for (TStretchFilter f : {sfLinear2, sfSpline}) {
            TBitmap32 expected;
            expected.SetSize(500, 300);
            expected.Clear(0xFF203040);
            SetPassThreads(1);
            StretchTransfer(expected, Rect(-7, 2, 480, 330), whole, Rect(0, 0, 913, 611), f, dmOpaque, nullptr);
            for (int threads : {1, 2, int(std::thread::hardware_concurrency())}) {
                SetPassThreads(threads);
                TBitmap32 got;
                got.SetSize(500, 300);
                got.Clear(0xFF203040);
                TJPEGRowReader rows(p);
                StretchRows(got, Rect(-7, 2, 480, 330), rows, f, dmOpaque);
                ASSERT_TRUE(got.Equals(expected)) << "space " << int(space) << " filter " << int(f) << " threads " << threads;
            }
        }
    }
}

// Rows passed over leave the decoder where reading them would: the rows after a skip are the rows
// read in turn, for every sampling, mid-block skips included.
TEST_F(JpegRead, SkippedRowsAreTheRowsReadInTurn)
{
    struct Kind {
        const char* name;
        J_COLOR_SPACE space;
        int h, v;
    };
    for (const Kind& k : {Kind{"4:2:0", JCS_RGB, 2, 2}, Kind{"4:2:2", JCS_RGB, 2, 1}, Kind{"4:4:0", JCS_RGB, 1, 2},
                          Kind{"4:4:4", JCS_RGB, 1, 1}, Kind{"grey", JCS_GRAYSCALE, 1, 1}, Kind{"CMYK", JCS_CMYK, 1, 1}}) {
        JpegShape shape = Photo(203, 131, k.space);
        shape.hSampling = k.h;
        shape.vSampling = k.v;
        const QString p = write("skip.jpg", EncodeJpeg(shape));
        TBitmap32 whole;
        whole.LoadFromFile(p);
        for (int skip : {1, 7, 8, 15, 16, 17, 65, 130}) {
            TJPEGRowReader rows(p);
            rows.SkipRows(skip);
            std::vector<TColor32> line(203);
            TColor32* at = line.data();
            for (int y = skip; y < 131; ++y) {
                rows.ReadRows(&at, 1);
                ASSERT_EQ(std::memcmp(at, whole.ScanLine(y), sizeof(TColor32) * 203), 0)
                    << k.name << ": row " << y << " after skipping " << skip;
            }
        }
    }
}

// Only a picture of one scan opens again, and only before its first row is read.
TEST_F(JpegRead, OnlyASingleScanOpensAgain)
{
    JpegShape shape = Photo(64, 48);
    const QString baseline = write("baseline.jpg", EncodeJpeg(shape));
    shape.progressive = true;
    const QString progressive = write("progressive.jpg", EncodeJpeg(shape));
    TJPEGRowReader a(baseline);
    const std::unique_ptr<TRowSource> again = a.OpenAgain();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Width(), 64);
    EXPECT_EQ(again->Height(), 48);
    EXPECT_EQ(TJPEGRowReader(progressive).OpenAgain(), nullptr);
    std::vector<TColor32> line(64);
    TColor32* at = line.data();
    a.ReadRows(&at, 1);
    EXPECT_EQ(a.OpenAgain(), nullptr);
}

// Data that ends early is the same error drawn while decoding as decoded whole, naming the file.
TEST_F(JpegRead, DamagedDataWhileDrawingIsAnErrorNamingTheFile)
{
    struct Restore {
        ~Restore() { SetPassThreads(0); }
    } restore;
    const QByteArray data = EncodeJpeg(Photo(640, 480));
    const QString p = write("cut.jpg", data.left(data.size() * 2 / 3));
    for (int threads : {1, int(std::thread::hardware_concurrency())}) {
        SetPassThreads(threads);
        TBitmap32 dst;
        dst.SetSize(320, 240);
        try {
            TJPEGRowReader rows(p);
            StretchRows(dst, Rect(0, 0, 320, 240), rows, sfLinear2, dmOpaque);
            FAIL() << "no exception on " << threads << " threads";
        } catch (const EJPEG& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("premature end"), Qt::CaseInsensitive))
                << e.message().toStdString();
            EXPECT_EQ(e.fileName(), p);
        }
    }
    // Passed over to the end, the rows are still read far enough to find the cut.
    TJPEGRowReader rows(p);
    EXPECT_THROW(rows.SkipRows(480), EJPEG);
    const QString notJpeg = write("text.jpg", QByteArray("not a picture at all"));
    EXPECT_THROW(TJPEGRowReader{notJpeg}, EJPEG);
}

// Only upright JPEG files are read row by row; a turned one and other formats are read whole.
TEST_F(JpegRead, RowsAreOfferedOnlyForUprightJpegFiles)
{
    const QByteArray upright = EncodeJpeg(Quadrants());
    JpegShape turned = Quadrants();
    turned.app1 = ExifBody(6, false, tiffSLong);
    EXPECT_NE(OpenPictureRows(write("a.JPG", upright)), nullptr);
    EXPECT_NE(OpenPictureRows(write("a.jfif", upright)), nullptr);
    EXPECT_EQ(OpenPictureRows(write("t.jpg", EncodeJpeg(turned))), nullptr);
    TBitmap32 b;
    b.SetSize(4, 4);
    const QString bmp = dir.filePath("b.bmp");
    b.SaveToFile(bmp);
    EXPECT_EQ(OpenPictureRows(bmp), nullptr);
}

} // namespace
