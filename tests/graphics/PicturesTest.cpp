/*
 * Exercises TBitmap32 and TPicture file handling: bitmaps get seeded patterns, are saved and
 * loaded, and are compared pixel by pixel with the source, with QImage, or with the output of the
 * external convert and djpeg tools run through QProcess. Broken or oversized files must raise an
 * exception that carries the file name, while the bitmap keeps its earlier size and pixels. Other
 * tests register a small codec class by extension, round-trip through the system clipboard, and
 * pin the byte layout of WriteData and ReadData. File tests write only into the fixture's
 * QTemporaryDir.
 */
#include "support/TestProcesses.h"
#include "graphics/G32.h"
#include "graphics/Pictures.h"
#include <gtest/gtest.h>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <random>

namespace {

void FillPattern(TBitmap32& b, unsigned seed, bool opaque)
{
    // Seeding makes each pattern reproducible, so a saved file and the bitmap it came from can be
    // compared exactly.
    std::mt19937 rng(seed);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            // Smooth enough to survive JPEG, with noise to catch swapped rows or channels.
            const int r = (x * 255) / std::max(1, b.Width() - 1), g = (y * 255) / std::max(1, b.Height() - 1);
            const int bl = int(rng() % 256);
            // A non-opaque pixel draws twice from the generator, once for blue and once for alpha,
            // so the same seed yields different blues for opaque and non-opaque fills.
            b.SetPixel(x, y, Color32(r, g, bl, opaque ? 255 : std::uint8_t(rng())));
        }
}

void WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // ASSERT_TRUE here returns only from WriteFile, not from the calling test.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// What a raised exception said, taken before it is sliced.
struct Raised {
    std::string className;
    QString message;
    QString fileName;
};

// Only exceptions of type E are caught; any other type propagates out of the test. The fields are
// copied while the caught object is still alive.
template <class E>
Raised ExpectThrow(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const E& e) {
        return Raised{e.className(), e.message(), e.fileName()};
    }
    ADD_FAILURE() << "expected exception";
    // When nothing was thrown, the failure is already recorded and the caller gets empty fields,
    // which then fail its own comparisons.
    return Raised{};
}

class Pictures : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(Pictures, BmpRoundTripKeepsPixelsAndAlpha)
{
    TBitmap32 b, back;
    b.SetSize(7, 5);
    FillPattern(b, 1, false);
    // Alpha 1 on white checks that a nearly transparent pixel survives the round trip, unlike the
    // all-zero alpha case further down.
    b.SetPixel(0, 0, 0x01FFFFFF);
    b.SaveToFile(path("a.bmp"));
    // The replaced string resolves to the same file written just above.
    back.LoadFromFile(path("a.BMP").replace(".BMP", ".bmp"));
    EXPECT_TRUE(back.Equals(b));
}

TEST_F(Pictures, SavedBmpReadsTheSameInQt)
{
    TBitmap32 b;
    b.SetSize(9, 4);
    FillPattern(b, 2, true);
    b.SaveToFile(path("q.bmp"));
    QImage img(path("q.bmp"));
    ASSERT_FALSE(img.isNull());
    ASSERT_EQ(img.width(), 9);
    ASSERT_EQ(img.height(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(img.pixel(x, y) & 0xFFFFFF, b.GetPixel(x, y) & 0xFFFFFF) << x << "," << y;
}

TEST_F(Pictures, SavedBmpReadsTheSameInImageMagick)
{
    const QString convert = QStandardPaths::findExecutable("convert");
    // FAIL returns from the test, so nothing below runs without the tool.
    if (convert.isEmpty())
        FAIL() << "ImageMagick's convert is not installed (scripts/setup.sh installs it)";
    TBitmap32 b;
    b.SetSize(6, 3);
    FillPattern(b, 3, true);
    b.SaveToFile(path("m.bmp"));
    QProcess p;
    testsupport::bindToTest(p);
    p.start(convert, {path("m.bmp"), "-depth", "8", "rgb:" + path("m.rgb")});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QFile f(path("m.rgb"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray rgb = f.readAll();
    // Raw 8-bit RGB output has three bytes per pixel: 6 × 3 pixels give 54 bytes, with no header.
    ASSERT_EQ(rgb.size(), 6 * 3 * 3);
    // Pixels are in row order, so i = 7 is x = 1, y = 1.
    for (int i = 0; i < 18; ++i) {
        const TColor32 c = b.GetPixel(i % 6, i / 6);
        EXPECT_EQ(uchar(rgb[3 * i]), RComponent(c));
        EXPECT_EQ(uchar(rgb[3 * i + 1]), GComponent(c));
        EXPECT_EQ(uchar(rgb[3 * i + 2]), BComponent(c));
    }
}

TEST_F(Pictures, ZeroAlphaBmpLoadsOpaque)
{
    TBitmap32 b, back;
    b.SetSize(3, 2);
    b.Clear(0x00123456);
    b.SaveToFile(path("z.bmp"));
    back.LoadFromFile(path("z.bmp"));
    // Every pixel was saved with alpha zero, and the loaded pixel comes back with alpha 255 and
    // the same colour.
    EXPECT_EQ(back.GetPixel(2, 1), 0xFF123456u);
}

TEST_F(Pictures, TwentyFourBitBmpThroughQtLoadsOpaque)
{
    QImage img(5, 3, QImage::Format_RGB888);
    img.fill(QColor(10, 20, 30));
    img.setPixel(4, 2, qRgb(200, 100, 50));
    ASSERT_TRUE(img.save(path("rgb.bmp"), "BMP"));
    TBitmap32 b;
    b.LoadFromFile(path("rgb.bmp"));
    ASSERT_EQ(b.Width(), 5);
    EXPECT_EQ(b.GetPixel(0, 0), 0xFF0A141Eu);
    EXPECT_EQ(b.GetPixel(4, 2), 0xFFC86432u);
}

// The header alone announces the size, with no pixel data behind it; the load must be refused from
// the header, and the bitmap must keep its 2 × 2 contents.
TEST_F(Pictures, HostileBmpHeaderIsRefusedBeforeAllocation)
{
    QByteArray bmp(54, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    bmp[10] = 54;
    bmp[14] = 40;
    // 60000 x 60000 pixels of 32 bits.
    for (int at : {18, 22}) {
        bmp[at] = char(0x60);
        bmp[at + 1] = char(0xEA);
    }
    bmp[28] = 32;
    WriteFile(path("huge.bmp"), bmp);
    TBitmap32 b;
    b.SetSize(2, 2);
    b.Clear(0xFFABCDEF);
    const Raised e = ExpectThrow<Exception>([&] { b.LoadFromFile(path("huge.bmp")); });
    EXPECT_TRUE(e.message.startsWith(QStringLiteral("The picture is too large: 60000 \u00D7 60000 pixels")))
        << e.message.toStdString();
    EXPECT_EQ(e.fileName, path("huge.bmp"));
    EXPECT_EQ(b.GetPixel(1, 1), 0xFFABCDEFu);
}

struct BadFile {
    const char* name;
    QByteArray bytes;
    const char* className;
    const char* messagePart;
};

// Combines the temporary-folder fixture with one BadFile per instance.
class BadPictures : public Pictures, public ::testing::WithParamInterface<BadFile> {};

// Every failure names the file, raises through our classes and keeps the old pixels.
TEST_P(BadPictures, RaiseNamingTheFileAndKeepTheBitmap)
{
    const BadFile& c = GetParam();
    WriteFile(path(c.name), c.bytes);
    TBitmap32 b;
    b.SetSize(2, 2);
    b.Clear(0xFF010203);
    const Raised e = ExpectThrow<Exception>([&] { b.LoadFromFile(path(c.name)); });
    EXPECT_EQ(e.className, c.className);
    EXPECT_EQ(e.fileName, path(c.name));
    EXPECT_TRUE(e.message.contains(path(c.name)));
    EXPECT_TRUE(e.message.contains(QString::fromLatin1(c.messagePart))) << e.message.toStdString();
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.GetPixel(1, 1), 0xFF010203u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadPictures,
    ::testing::Values(BadFile{"broken.jpg", QByteArray("\xFF\xD8\xFF\xE0garbage", 11), "EJPEG", ""},
                      BadFile{"text.jpeg", QByteArray("not a jpeg"), "EJPEG", "JPEG"},
                      BadFile{"short.bmp", QByteArray("BM\0\0", 4), "EInvalidGraphic", "Bitmap"},
                      BadFile{"drawing.wmf", QByteArray("\xD7\xCD\xC6\x9A", 4), "EInvalidGraphic", "not supported"},
                      BadFile{"drawing.EMF", QByteArray("x"), "EInvalidGraphic", "not supported"},
                      BadFile{"icon.ico", QByteArray("nope"), "EInvalidGraphic", "Icon"},
                      BadFile{"file.xyz", QByteArray("x"), "EInvalidGraphic", "Unknown picture file extension"}),
    [](const auto& info) {
        // Test names may not contain dots, so "short.bmp" becomes "short_bmp".
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), '.', '_');
        return n;
    });

TEST_F(Pictures, MissingFileRaises)
{
    TBitmap32 b;
    const Raised e = ExpectThrow<Exception>([&] { b.LoadFromFile(path("gone.jpg")); });
    EXPECT_EQ(e.fileName, path("gone.jpg"));
}

TEST_F(Pictures, IconThroughQtReaderLoadsOpaque)
{
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(qRgba(0, 0, 0, 0));
    for (int i = 0; i < 16; ++i)
        img.setPixel(i, i, qRgba(255, 0, 0, 255));
    QImageWriter w(path("a.ico"), "ico");
    ASSERT_TRUE(w.write(img)) << w.errorString().toStdString();
    TBitmap32 b;
    b.LoadFromFile(path("a.ico"));
    ASSERT_EQ(b.Width(), 16);
    EXPECT_EQ(b.GetPixel(3, 3), 0xFFFF0000u);
    EXPECT_EQ(b.GetPixel(3, 4), 0xFF000000u); // transparent parts end opaque, as a drawn picture does
}

// A codec built elsewhere (the GIF one) registers its class the same way.
class TStripes : public TGraphic {
public:
    int Width() const override { return fLoaded ? 3 : 0; }
    int Height() const override { return fLoaded ? 2 : 0; }
    void LoadFromFile(const QString&) override { fLoaded = true; }
    // Marks one pixel per row, at column y % 3, in a colour with alpha zero. The test below
    // expects the loaded bitmap at 0xFFFF00FF on (0,0) and (1,1) and opaque black elsewhere.
    void Draw(TBitmap32& Dst, const TRect& R) const override
    {
        for (int y = R.Top; y < R.Bottom; ++y)
            Dst.SetPixel(R.Left + (y % 3), y, 0x00FF00FF);
    }

private:
    bool fLoaded = false;
};

TEST_F(Pictures, RegisteredFormatIsUsedByExtensionInAnyCase)
{
    // Lookups ignore case and a leading dot: "STRP", ".Strp" and "strp" all name the same entry.
    EXPECT_FALSE(TPicture::FileFormatRegistered("STRP"));
    TPicture::RegisterFileFormat("strp", "Stripes", [] { return std::make_unique<TStripes>(); });
    EXPECT_TRUE(TPicture::FileFormatRegistered(".Strp"));
    EXPECT_TRUE(TPicture::GraphicFilter().contains("*.strp"));
    WriteFile(path("s.STRP"), "x");
    TBitmap32 b;
    b.LoadFromFile(path("s.STRP"));
    // Unregistering comes before the assertions, because a failing ASSERT returns early and would
    // leave the format registered for later tests.
    TPicture::UnregisterFileFormat("strp");
    ASSERT_EQ(b.Width(), 3);
    EXPECT_EQ(b.GetPixel(0, 0), 0xFFFF00FFu);
    EXPECT_EQ(b.GetPixel(1, 0), 0xFF000000u);
    EXPECT_EQ(b.GetPixel(1, 1), 0xFFFF00FFu);
    EXPECT_FALSE(TPicture::FileFormatRegistered("strp"));
    // Removing the added format leaves the built-in extensions registered.
    for (const char* ext : {"bmp", "jpg", "jpeg", "ico", "wmf", "emf"})
        EXPECT_TRUE(TPicture::FileFormatRegistered(ext)) << ext;
}

// ---- JPEG against the reference decoder ----

struct JpegCase {
    const char* name;
    bool grey;
    bool progressive;
};

class JpegDecoding : public Pictures, public ::testing::WithParamInterface<JpegCase> {};

// On timeout or a non-zero exit, the failure is recorded and an empty array is returned; callers
// go on and check for emptiness themselves.
QByteArray RunTool(const QString& tool, const QStringList& args)
{
    QProcess p;
    testsupport::bindToTest(p);
    p.start(tool, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << tool.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return p.readAllStandardOutput();
}

// The decoded pixels are exactly those of the library's own command-line decoder.
TEST_P(JpegDecoding, PixelsEqualTheReferenceDecoder)
{
    const JpegCase& c = GetParam();
    const QString convert = QStandardPaths::findExecutable("convert");
    const QString djpeg = QStandardPaths::findExecutable("djpeg");
    if (convert.isEmpty() || djpeg.isEmpty())
        FAIL() << "convert or djpeg is not installed (scripts/setup.sh installs them)";
    TBitmap32 src;
    src.SetSize(37, 23);
    FillPattern(src, 4, true);
    src.SaveToFile(path("src.bmp"));
    QStringList args{path("src.bmp")};
    if (c.grey)
        args << "-colorspace" << "Gray";
    if (c.progressive)
        args << "-interlace" << "JPEG";
    args << "-quality" << "85" << path("t.jpg");
    RunTool(convert, args);
    // djpeg writes the decoded picture as PNM to standard output.
    const QByteArray pnm = RunTool(djpeg, {path("t.jpg")});
    ASSERT_FALSE(pnm.isEmpty());
    // Binary PPM (P6) or PGM (P5): magic, width, height, maxval, then the samples.
    QList<QByteArray> head;
    int pos = 0;
    // Reads the four whitespace-separated header tokens. pos stops just after the maxval token.
    while (head.size() < 4) {
        while (pos < pnm.size() && std::isspace(uchar(pnm[pos])))
            ++pos;
        int start = pos;
        while (pos < pnm.size() && !std::isspace(uchar(pnm[pos])))
            ++pos;
        head << pnm.mid(start, pos - start);
    }
    // Skips the single whitespace byte that ends a PNM header; the samples start right after it.
    ++pos;
    ASSERT_EQ(head[0], c.grey ? QByteArray("P5") : QByteArray("P6"));
    // ch is the number of bytes per pixel: one grey sample or three colour samples.
    const int w = head[1].toInt(), h = head[2].toInt(), ch = c.grey ? 1 : 3;
    TBitmap32 b;
    b.LoadFromFile(path("t.jpg"));
    ASSERT_EQ(b.Width(), w);
    ASSERT_EQ(b.Height(), h);
    int bad = 0;
    // Reporting stops at the fifth mismatch, and scanning ends with that row, so a badly wrong
    // decode does not flood the log.
    for (int y = 0; y < h && bad < 5; ++y)
        for (int x = 0; x < w; ++x) {
            const uchar* s = reinterpret_cast<const uchar*>(pnm.constData()) + pos + (y * w + x) * ch;
            // A grey sample becomes equal red, green and blue with alpha 255.
            const TColor32 want = c.grey ? Color32(s[0], s[0], s[0], 255) : Color32(s[0], s[1], s[2], 255);
            if (b.GetPixel(x, y) != want && ++bad < 5)
                ADD_FAILURE() << "at " << x << "," << y << std::hex << " got " << b.GetPixel(x, y) << " want " << want;
        }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegDecoding,
                         ::testing::Values(JpegCase{"colour_baseline", false, false},
                                           JpegCase{"colour_progressive", false, true},
                                           JpegCase{"grey_baseline", true, false},
                                           JpegCase{"grey_progressive", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the clipboard ----

TEST(Clipboard, RoundTripEndsOpaqueAndEmptyClipboardRaises)
{
    QClipboard* clip = QGuiApplication::clipboard();
    ASSERT_NE(clip, nullptr);
    // An empty clipboard must raise EInvalidGraphic and leave the bitmap's pixel as it was.
    clip->clear();
    TBitmap32 b;
    b.SetSize(1, 1);
    b.Clear(0xFF010203);
    try {
        b.Assign(*clip);
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unsupported clipboard format"));
    }
    EXPECT_EQ(b.GetPixel(0, 0), 0xFF010203u);

    TBitmap32 src;
    src.SetSize(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            src.SetPixel(x, y, Color32(x * 60, y * 100, 7, 255));
    src.AssignTo(*clip);
    // Some platforms keep no clipboard image, so the round trip cannot be checked there.
    if (clip->image().isNull())
        GTEST_SKIP() << "this platform keeps no clipboard";
    b.Assign(*clip);
    ASSERT_EQ(b.Width(), 4);
    ASSERT_EQ(b.Height(), 3);
    EXPECT_TRUE(b.Equals(src));
}

// ---- the streamed "Data" ----

TEST(BitmapData, LayoutAndRoundTrip)
{
    TBitmap32 b;
    b.SetSize(2, 1);
    b.SetPixel(0, 0, 0x11223344);
    b.SetPixel(1, 0, 0xAABBCCDD);
    QBuffer buf;
    buf.open(QIODevice::ReadWrite);
    b.WriteData(buf);
    // Width 2, then height 1, as four-byte little-endian integers, then each pixel's 32-bit value
    // low byte first, so 0x11223344 is stored as 44 33 22 11.
    const QByteArray expected("\x02\0\0\0\x01\0\0\0\x44\x33\x22\x11\xDD\xCC\xBB\xAA", 16);
    EXPECT_EQ(buf.data(), expected);
    buf.seek(0);
    TBitmap32 back;
    int changes = 0;
    // ReadData must fire OnChange at least once, so listeners see the new contents.
    back.OnChange = [&](TObject*) { ++changes; };
    back.ReadData(buf);
    EXPECT_TRUE(back.Equals(b));
    EXPECT_GE(changes, 1);
}

TEST(BitmapData, ShortStreamRaisesReadError)
{
    // The header promises 2 × 2 pixels, which is 16 bytes, but only 4 follow; ReadData must raise
    // EReadError.
    QByteArray data("\x02\0\0\0\x02\0\0\0\x44\x33\x22\x11", 12);
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    TBitmap32 b;
    const Raised e = ExpectThrow<EReadError>([&] { b.ReadData(buf); });
    EXPECT_EQ(e.className, "EReadError");
}

} // namespace
