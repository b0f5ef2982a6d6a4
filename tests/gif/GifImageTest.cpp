// The picture class: GIF files as wallpapers, frame rendering and transparent drawing.
#include "GifFixtures.h"
#include "gif/GIFImage.h"
#include "gif/core/GIFExtensions.h"
#include "graphics/G32.h"
#include "support/TestProcesses.h"
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

using namespace giffix;

namespace {

struct Registered {
    Registered() { registerGifFormat(); }
};

QByteArray Q(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

// Frame 0 composed over black by giflib: the screen-sized picture the wallpaper path must give.
QImage GiflibFrame0(const QString& path)
{
    int err = 0;
    GifFileType* gif = DGifOpenFileName(QFile::encodeName(path).constData(), &err);
    if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        if (gif)
            DGifCloseFile(gif, &err);
        return {};
    }
    QImage out(gif->SWidth, gif->SHeight, QImage::Format_ARGB32);
    out.fill(0xFF000000u);
    const SavedImage& im = gif->SavedImages[0];
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, 0, &gcb);
    const GifImageDesc& d = im.ImageDesc;
    for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x) {
            const int sx = d.Left + x, sy = d.Top + y;
            if (sx >= out.width() || sy >= out.height())
                continue;
            const int idx = im.RasterBits[y * d.Width + x];
            if (idx == gcb.TransparentColor)
                continue;
            QRgb c = 0xFF000000u;
            if (map && idx < map->ColorCount)
                c = qRgb(map->Colors[idx].Red, map->Colors[idx].Green, map->Colors[idx].Blue);
            out.setPixel(sx, sy, c);
        }
    DGifCloseFile(gif, &err);
    return out;
}

QImage FromBitmap32(const TBitmap32& b)
{
    QImage out(b.Width(), b.Height(), QImage::Format_ARGB32);
    for (int y = 0; y < b.Height(); ++y)
        std::memcpy(out.scanLine(y), b.ScanLine(y), std::size_t(b.Width()) * 4);
    return out;
}

QString Write(const QTemporaryDir& dir, const QString& name, const Bytes& b)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(Q(b));
    return path;
}

std::vector<std::uint8_t> Ramp(int n, int colors)
{
    std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[std::size_t(i)] = std::uint8_t((i * 7 + i / 13) % colors);
    return v;
}

// The picture drawn onto a canvas of one colour.
QImage DrawOver(TGIFImage& g, QRgb background, int w, int h, const TRect& r)
{
    QImage canvas(w, h, QImage::Format_RGB32);
    canvas.fill(background);
    g.Draw(canvas, r);
    return canvas;
}

} // namespace

TEST(GifPicture, WallpaperPathMatchesGiflib)
{
    static Registered reg;
    QTemporaryDir dir;
    std::vector<QString> files;
    // Made here: still, interlaced, transparent, a frame at an offset, a frame beyond the screen.
    files.push_back(Write(dir, "still.gif", StillGif(37, 23, 16, Ramp(37 * 23, 16))));
    files.push_back(Write(dir, "interlaced.GIF", StillGif(31, 29, 256, Ramp(31 * 29, 256), true)));
    files.push_back(Write(dir, "transparent.gif", Cat({Header(20, 10, 16), GraphicControl(0, 0, 3), Descriptor(0, 0, 20, 10),
                                                       PlainCodes(4, Ramp(200, 16)), Bytes{';'}})));
    files.push_back(Write(dir, "offset.gif", Cat({Header(40, 30, 16), Descriptor(11, 7, 9, 5, false, 8),
                                                  PlainCodes(3, Ramp(45, 8)), Bytes{';'}})));
    files.push_back(Write(dir, "beyond.gif",
                          Cat({Header(10, 10, 4), Descriptor(6, 6, 9, 9), PlainCodes(2, Ramp(81, 4)), Bytes{';'}})));
    // And by ImageMagick, whose encoder is not ours.
    for (const char* args : {"-size 64x48 plasma:fractal -colors 200", "-size 50x40 gradient:red-blue -colors 7 -interlace GIF"}) {
        const QString path = dir.filePath(QStringLiteral("im%1.gif").arg(files.size()));
        QStringList a = QString::fromLatin1(args).split(' ');
        a << path;
        ASSERT_EQ(testsupport::execute(QStringLiteral("convert"), a), 0);
        files.push_back(path);
    }
    for (const QString& path : files) {
        SCOPED_TRACE(path.toStdString());
        const QImage expect = GiflibFrame0(path);
        ASSERT_FALSE(expect.isNull());
        TBitmap32 b;
        b.LoadFromFile(path);
        ASSERT_EQ(b.Width(), expect.width());
        ASSERT_EQ(b.Height(), expect.height());
        EXPECT_EQ(FromBitmap32(b), expect);
    }
}

TEST(GifPicture, DamagedFileNamesItself)
{
    static Registered reg;
    QTemporaryDir dir;
    Bytes b = Header(4, 4, 16);
    b.resize(b.size() - 10);
    const QString path = Write(dir, "cut.gif", b);
    TBitmap32 bmp;
    try {
        bmp.LoadFromFile(path);
        FAIL() << "loaded";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.className(), "GIFException");
        EXPECT_EQ(e.message(), QStringLiteral("Premature end of data"));
        EXPECT_EQ(e.fileName(), path);
        EXPECT_TRUE(dynamic_cast<const EInvalidGraphic*>(&e));
    }
}

TEST(GifPicture, FailedStreamLoadPutsDeviceBack)
{
    Bytes b = Cat({Bytes{'x', 'y'}, Header(4, 4, 16)});
    b.resize(b.size() - 10);
    QByteArray data = Q(b);
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    buf.seek(2);
    TGIFImage g;
    try {
        g.LoadFromStream(buf);
        FAIL() << "loaded";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Premature end of data"));
    }
    EXPECT_EQ(buf.pos(), 2);
}

TEST(GifPicture, TransparentFrameOverMagenta)
{
    // 3 x 2, index 1 transparent at two pixels; or not used at all.
    const QRgb magenta = qRgb(255, 0, 255);
    for (bool used : {true, false}) {
        SCOPED_TRACE(used);
        std::vector<std::uint8_t> data{0, 1, 2, 1, 3, 0};
        if (!used)
            for (auto& p : data)
                p = p == 1 ? 2 : p;
        TGIFImage g;
        g.LoadFromBytes(Q(Cat({Header(3, 2, 4), GraphicControl(0, 0, 1), Descriptor(0, 0, 3, 2), PlainCodes(2, data), Bytes{';'}})));
        TGIFSubImage& f = *g.Images()[0];
        EXPECT_EQ(FrameHasMask(f), used);
        if (used) {
            const QImage& m = FrameRender(f)->Mask;
            ASSERT_EQ(m.format(), QImage::Format_Mono);
            EXPECT_EQ(m.constScanLine(0)[0], 0x40);
            EXPECT_EQ(m.constScanLine(1)[0], 0x80);
        }
        // Map entry i is (i, 255 - i, 7i).
        auto colour = [&](std::uint8_t i) { return used && i == 1 ? magenta : qRgb(i, 255 - i, i * 7); };
        for (int scale : {1, 2}) {
            SCOPED_TRACE(scale);
            const QImage out = DrawOver(g, magenta, 3 * scale, 2 * scale, Rect(0, 0, 3 * scale, 2 * scale));
            for (int y = 0; y < 2 * scale; ++y)
                for (int x = 0; x < 3 * scale; ++x)
                    EXPECT_EQ(out.pixel(x, y), colour(data[std::size_t(y / scale * 3 + x / scale)])) << x << "," << y;
        }
    }
}

TEST(GifPicture, RendersOnceUntilThePaletteChanges)
{
    TGIFImage g;
    g.LoadFromBytes(Q(StillGif(4, 4, 4, Ramp(16, 4))));
    int renders = 0;
    g.OnProgress = [&](TObject*, TGIFProgressStage s, int, bool, const QString& m) {
        if (s == TGIFProgressStage::Starting && m == QStringLiteral("Rendering..."))
            ++renders;
    };
    DrawOver(g, 0, 4, 4, Rect(0, 0, 4, 4));
    DrawOver(g, 0, 8, 8, Rect(0, 0, 8, 8));
    EXPECT_EQ(renders, 1);
    TGIFSubImage& f = *g.Images()[0];
    SetFramePalette(f, std::make_shared<QList<QRgb>>(QList<QRgb>{qRgb(1, 2, 3)}));
    const QImage out = DrawOver(g, 0, 4, 4, Rect(0, 0, 4, 4));
    EXPECT_EQ(renders, 2);
    EXPECT_EQ(out.pixel(0, 0), qRgb(1, 2, 3)); // index 0 from the new palette
    EXPECT_EQ(out.pixel(1, 0), qRgb(0, 0, 0)); // beyond it: black
}

TEST(GifPicture, AbortedRenderingGivesNoBitmapAndNoError)
{
    TGIFImage g;
    g.LoadFromBytes(Q(StillGif(4, 40, 4, Ramp(160, 4))));
    g.OnProgress = [&](TObject*, TGIFProgressStage s, int, bool, const QString&) {
        if (s == TGIFProgressStage::Running)
            throw EAbort(QStringLiteral("stop"));
    };
    EXPECT_EQ(GetFrameBitmap(*g.Images()[0]), nullptr);
    const QImage out = DrawOver(g, qRgb(9, 9, 9), 4, 40, Rect(0, 0, 4, 40));
    EXPECT_EQ(out.pixel(0, 0), qRgb(9, 9, 9));
}

TEST(GifPicture, ScaleRectAndTiling)
{
    TGIFImage g;
    g.SetScreenSize(100, 50);
    TGIFSubImage frame(&g);
    frame.SetBounds(10, 5, 20, 10);
    EXPECT_EQ(ScaleFrameRect(frame, Rect(0, 0, 200, 100)), Rect(20, 10, 60, 30));

    // A 2 x 1 frame at (1, 1) on a 4 x 3 screen, tiled over 10 x 7: a copy every 4 and 3 pixels.
    const Bytes b = Cat({Header(4, 3, 4), Descriptor(1, 1, 2, 1), PlainCodes(2, {1, 2}), Bytes{';'}});
    for (int screenWidth : {4, 0}) {
        SCOPED_TRACE(screenWidth);
        TGIFImage t;
        t.LoadFromBytes(Q(b));
        t.SetScreenSize(screenWidth, 3);
        t.DrawOptions |= gdTile;
        const QImage out = DrawOver(t, qRgb(0, 0, 0), 10, 7, Rect(0, 0, 10, 7));
        // Over a zero-width screen the step is the frame's right edge: 3.
        const int step = screenWidth ? 4 : 3;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 10; ++x) {
                QRgb want = qRgb(0, 0, 0);
                if (y >= 1 && (y - 1) % 3 == 0 && x >= 1 && (x - 1) % step < 2)
                    want = (x - 1) % step == 0 ? qRgb(1, 254, 7) : qRgb(2, 253, 14);
                EXPECT_EQ(out.pixel(x, y), want) << x << "," << y;
            }
    }
}

TEST(GifPicture, InMemoryBitmaps)
{
    const TGIFPalette p = std::make_shared<QList<QRgb>>(QList<QRgb>{qRgb(1, 2, 3), qRgb(4, 5, 6)});
    const QImage img = NewIndexedImage(5, 3, p);
    ASSERT_EQ(img.colorCount(), 256);
    EXPECT_EQ(img.color(1), qRgb(4, 5, 6));
    EXPECT_EQ(img.color(2), qRgb(0, 0, 0));
    EXPECT_EQ(img.color(255), qRgb(0, 0, 0));
    EXPECT_EQ(NewIndexedImage(5, 3, nullptr).color(0), qRgb(0, 0, 0));
    // Memory that is not there cannot be asked for safely here; sizes that make no image can.
    for (QSize s : {QSize(0, 3), QSize(5, 0), QSize(-1, 5)}) {
        SCOPED_TRACE(testing::Message() << s.width() << "x" << s.height());
        for (auto make : {+[](QSize z) { NewIndexedImage(z.width(), z.height(), nullptr); },
                          +[](QSize z) { NewRGBImage(z.width(), z.height()); }}) {
            try {
                make(s);
                ADD_FAILURE() << "made";
            } catch (const GIFException& e) {
                EXPECT_EQ(e.message(), QStringLiteral("Invalid image dimensions"));
            }
        }
    }
}

TEST(GifPicture, PalettesAndScreenBitmaps)
{
    TGIFImage g;
    EXPECT_EQ(g.GetPalette(), nullptr);
    // A hostile logical screen is held to the pixel budget: in a file, and set by code.
    EXPECT_THROW(
        g.LoadFromBytes(Q(Cat({Header(65535, 65535, 4), Descriptor(0, 0, 2, 1), PlainCodes(2, {1, 0}), Bytes{';'}}))),
        GIFException);
    g.LoadFromBytes(Q(Cat({Header(2, 1, 4), Descriptor(0, 0, 2, 1), PlainCodes(2, {1, 0}), Bytes{';'}})));
    g.SetScreenSize(65535, 65535);
    EXPECT_THROW(g.GetAsBitmap(), GIFException);
    EXPECT_THROW(g.GetBitmap(), GIFException);
    // A frame smaller than the screen is drawn into a screen-sized bitmap.
    g.LoadFromBytes(Q(Cat({Header(3, 2, 4), Descriptor(1, 1, 1, 1), PlainCodes(2, {2}), Bytes{';'}})));
    TBitmap bmp;
    g.AssignTo(bmp);
    ASSERT_EQ(bmp.Image().size(), QSize(3, 2));
    EXPECT_EQ(bmp.Image().pixel(1, 1), qRgb(2, 253, 14));
    EXPECT_EQ(bmp.Image().pixel(0, 0), qRgb(0, 0, 0));
}

// A file without any colour table is legal: the reader supplies the colours. Ours are black and
// white, then the colour cube; such a file draws (as a wallpaper too), and a frame without a
// table of its own in a file whose first frame has one takes that one. Writing still refuses
// indices that no table of the image holds.
TEST(GifPicture, FilesWithoutAnyColorTableDraw)
{
    Registered r;
    TGIFImage g;
    const Bytes file = Cat({Header(4, 1, 0), Descriptor(0, 0, 4, 1), PlainCodes(2, {1, 0, 3, 2}), Bytes{';'}});
    g.LoadFromBytes(Q(file));
    const TGIFPalette p = g.GetPalette();
    ASSERT_NE(p, nullptr);
    ASSERT_GE(p->size(), 218);
    EXPECT_EQ((*p)[0], qRgb(0, 0, 0));
    EXPECT_EQ((*p)[1], qRgb(255, 255, 255));
    EXPECT_EQ((*p)[3], qRgb(0, 0, 51));
    EXPECT_EQ((*p)[217], qRgb(255, 255, 255));
    QImage canvas(4, 1, QImage::Format_ARGB32);
    canvas.fill(Qt::red);
    g.Draw(canvas, Rect(0, 0, 4, 1));
    const std::vector<QRgb> expected{qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(0, 0, 51), qRgb(0, 0, 0)};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(canvas.pixel(x, 0), expected[std::size_t(x)]) << x;
    try {
        g.SaveToBytes();
        ADD_FAILURE() << "written";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Color not in color table"));
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("untabled.gif"));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(Q(file));
    }
    TBitmap32 wallpaper;
    wallpaper.LoadFromFile(path);
    ASSERT_EQ(wallpaper.Width(), 4);
    EXPECT_EQ(wallpaper.GetPixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(wallpaper.GetPixel(2, 0), 0xFF000033u);

    // Two frames, the first with a grey table of its own, the second without.
    g.LoadFromBytes(Q(Cat({Header(2, 1, 0), Descriptor(0, 0, 2, 1, false, 4), PlainCodes(2, {1, 3}),
                           Descriptor(0, 0, 2, 1), PlainCodes(2, {3, 1}), Bytes{';'}})));
    g.DrawOptions = TGIFDrawOptions(g.DrawOptions & ~gdAnimate);
    const QImage* second = GetFrameBitmap(*g.Images()[1]);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->color(second->pixelIndex(0, 0)), qRgb(3, 3, 3));
    EXPECT_EQ(second->color(second->pixelIndex(1, 0)), qRgb(1, 1, 1));
}

namespace {

// giflib's indices of every frame of a file.
std::vector<std::vector<std::uint8_t>> GiflibIndices(const QString& path)
{
    int err = 0;
    GifFileType* gif = DGifOpenFileName(QFile::encodeName(path).constData(), &err);
    std::vector<std::vector<std::uint8_t>> out;
    if (!gif)
        return out;
    if (DGifSlurp(gif) == GIF_OK)
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& im = gif->SavedImages[i];
            out.emplace_back(im.RasterBits, im.RasterBits + im.ImageDesc.Width * im.ImageDesc.Height);
        }
    DGifCloseFile(gif, &err);
    return out;
}

} // namespace

TEST(GifSaving, RoundTripsThroughGiflib)
{
    QTemporaryDir dir;
    struct Size {
        int w, h;
    } sizes[] = {{1, 1}, {1, 300}, {300, 1}, {317, 211}, {1024, 1024}};
    for (int compression : {0, 1})
    for (Size s : sizes)
        for (int colors : {2, 3, 16, 200, 256})
            for (bool interlaced : {false, true}) {
                if (s.w == 1024 && (colors == 3 || colors == 200 || interlaced))
                    continue; // the large size once per encoder and map width is enough
                SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " " << colors << (interlaced ? " interlaced" : "")
                                                << " compression " << compression);
                TGIFImage g;
                g.Compression = std::uint8_t(compression);
                g.SetScreenSize(s.w, s.h);
                for (int i = 0; i < colors; ++i)
                    g.Header().ColorMap().Add(GIFRGB(std::uint8_t(i), 0, std::uint8_t(255 - i)));
                auto f = std::make_unique<TGIFSubImage>(&g);
                f->SetBounds(0, 0, s.w, s.h);
                f->SetInterlaced(interlaced);
                // Runs of every length, noise, and (in the large picture) one long run of a colour.
                for (int y = 0; y < s.h; ++y)
                    for (int x = 0; x < s.w; ++x)
                        f->ScanLine(y)[x] = std::uint8_t(y >= 600 ? 1 % colors
                                                                   : ((x / (1 + y % 9)) * 31 + y * 7 + (x * y) % 11) % colors);
                const std::vector<std::uint8_t> px(f->Data(), f->Data() + f->DataSize());
                g.Images().Add(std::move(f));
                const QString path = dir.filePath(QStringLiteral("rt.gif"));
                g.SaveToFile(path);
                const auto theirs = GiflibIndices(path);
                ASSERT_EQ(theirs.size(), 1u);
                EXPECT_EQ(theirs[0], px);
                TGIFImage back;
                back.LoadFromFile(path);
                ASSERT_EQ(back.Images().Count(), 1);
                EXPECT_EQ(std::vector<std::uint8_t>(back.Images()[0]->Data(), back.Images()[0]->Data() + px.size()), px);
                // Saving what was read gives the same bytes.
                QFile file(path);
                file.open(QIODevice::ReadOnly);
                back.Compression = std::uint8_t(compression);
                EXPECT_EQ(back.SaveToBytes(), file.readAll());
            }
}

TEST(GifSaving, PicturesBecomeFrames)
{
    // 300 colours do not fit a map unreduced; the web palette takes them.
    QImage many(30, 10, QImage::Format_RGB32);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 30; ++x)
            many.setPixel(x, y, qRgb(x * 8, y * 25, (x + y) % 7));
    TGIFImage g;
    g.ColorReduction = 0;
    try {
        g.Add(many);
        ADD_FAILURE() << "added";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Color table overflow"));
    }
    g.Clear();
    g.ColorReduction = 6;
    g.DitherMode = 1;
    ASSERT_EQ(g.Add(many), 0);
    EXPECT_LE(g.Images()[0]->ColorMap().Count(), 216);

    // Transparent pixels of a picture become the frame's transparent colour; a 4-bit-like
    // indexed picture keeps its colours and pixels.
    QImage indexed(4, 2, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(10, 20, 30), qRgb(40, 50, 60), qRgba(0, 0, 0, 0)});
    const uchar rows[2][4] = {{0, 1, 2, 1}, {1, 0, 0, 2}};
    for (int y = 0; y < 2; ++y)
        std::memcpy(indexed.scanLine(y), rows[y], 4);
    TGIFImage t;
    t.Add(indexed);
    TGIFSubImage& f = *t.Images()[0];
    ASSERT_TRUE(f.Transparent());
    EXPECT_EQ(f.Pixels(2, 0), f.TransparentIndex());
    EXPECT_EQ(f.Pixels(3, 1), f.TransparentIndex());
    QImage canvas(4, 2, QImage::Format_RGB32);
    canvas.fill(qRgb(255, 0, 255));
    t.Draw(canvas, Rect(0, 0, 4, 2));
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(canvas.pixel(1, 0), qRgb(40, 50, 60));
    EXPECT_EQ(canvas.pixel(2, 0), qRgb(255, 0, 255));
}

TEST(GifSaving, ClipboardAndCopies)
{
    TGIFImage g;
    g.LoadFromBytes(Q(Cat({Header(3, 2, 4), GraphicControl(0, 7, 1), Descriptor(0, 0, 3, 2), PlainCodes(2, {0, 1, 2, 3, 2, 1}),
                           Bytes{';'}})));
    auto* data = new QMimeData;
    g.SaveToClipboardFormat(*data);
    QApplication::clipboard()->setMimeData(data);
    const QMimeData* back = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(back);
    TGIFImage h;
    h.LoadFromClipboardFormat(*back);
    ASSERT_EQ(h.Images().Count(), 1);
    EXPECT_EQ(h.SaveToBytes(), g.SaveToBytes());
    EXPECT_TRUE(back->hasImage());

    QMimeData text;
    text.setText(QStringLiteral("no picture"));
    EXPECT_THROW(h.LoadFromClipboardFormat(text), GIFException);

    TGIFImage copy;
    copy.Assign(g);
    ASSERT_EQ(copy.Images().Count(), 1);
    TGIFSubImage& f = *copy.Images()[0];
    EXPECT_EQ(f.TransparentIndex(), 1);
    ASSERT_TRUE(f.GraphicControlExtension());
    EXPECT_EQ(f.GraphicControlExtension()->Frame(), &f);
    EXPECT_EQ(f.GraphicControlExtension()->Delay(), 7);
    EXPECT_EQ(copy.SaveToBytes(), g.SaveToBytes());
}

TEST(GifPicture, DitheredRenderingKeepsVisiblePixels)
{
    // Colour 3 is transparent; changing it must not move the dithering of the others.
    const std::vector<std::uint8_t> px = Ramp(8 * 6, 4);
    std::vector<std::uint8_t> indices[2];
    for (int round : {0, 1}) {
        TGIFImage g;
        g.LoadFromBytes(Q(Cat({Header(8, 6, 4), GraphicControl(0, 0, 3), Descriptor(0, 0, 8, 6), PlainCodes(2, px), Bytes{';'}})));
        g.DrawOptions = gdDither | gdTransparent;
        if (round == 1)
            g.Header().ColorMap().SetColor(3, GIFRGB(250, 10, 130));
        const QImage* bmp = GetFrameBitmap(*g.Images()[0]);
        ASSERT_TRUE(bmp);
        ASSERT_EQ(bmp->colorTable().mid(0, 216), *CreateWebPalette());
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                if (px[std::size_t(y * 8 + x)] != 3)
                    indices[round].push_back(bmp->constScanLine(y)[x]);
        EXPECT_TRUE(FrameHasMask(*g.Images()[0]));
    }
    EXPECT_EQ(indices[0], indices[1]);
}

// The logical screen's size is set only as large as its frames need; a new size drops the cached
// bitmap and signals a change, the same size nothing.
TEST(GifPicture, WidthAndHeightHoldTheFrames)
{
    TGIFImage g;
    // Frames at (0, 0) 4 x 2 and (2, 1) 3 x 3: they need 5 x 4.
    g.LoadFromBytes(Q(Cat({Header(6, 6, 4), Descriptor(0, 0, 4, 2), PlainCodes(2, std::vector<std::uint8_t>(8, 1)),
                           Descriptor(2, 1, 3, 3), PlainCodes(2, std::vector<std::uint8_t>(9, 2)), Bytes{';'}})));
    int changes = 0;
    g.OnChange = [&changes](TObject*) { ++changes; };
    const auto error = [](const std::function<void()>& fn) {
        try {
            fn();
        } catch (const GIFException& e) {
            return e.message();
        }
        return QString();
    };
    EXPECT_EQ(error([&] { g.SetWidth(4); }), QStringLiteral("Image width too small for contained frames"));
    EXPECT_EQ(error([&] { g.SetHeight(3); }), QStringLiteral("Image height too small for contained frames"));
    EXPECT_EQ(g.Width(), 6);
    EXPECT_EQ(g.Height(), 6);
    EXPECT_EQ(changes, 0);
    ASSERT_NE(g.GetBitmap(), nullptr);
    g.SetWidth(5);
    EXPECT_EQ(g.CachedBitmap(), nullptr);
    g.SetHeight(4);
    EXPECT_EQ(changes, 2);
    g.SetWidth(5);
    g.SetHeight(4);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(g.Width(), 5);
    EXPECT_EQ(g.Height(), 4);
    EXPECT_EQ(g.GetBitmap()->size(), QSize(5, 4));
}

// A copy reports to the source's handlers, from "Copying..." starting to ending (0 % when it
// fails), and leaves the copy's own handlers in place.
TEST(GifSaving, CopyReportsToTheSourcesHandlers)
{
    TGIFImage source;
    source.LoadFromBytes(Q(Cat({Header(2, 1, 4), Descriptor(0, 0, 2, 1), PlainCodes(2, {1, 2}), Descriptor(0, 0, 2, 1),
                                PlainCodes(2, {2, 1}), Descriptor(0, 0, 2, 1), PlainCodes(2, {3, 3}), Bytes{';'}})));
    std::vector<std::string> sourceSaw, copySaw;
    const auto watch = [](std::vector<std::string>& log) {
        return [&log](TObject*, TGIFProgressStage stage, int percent, bool, const QString& message) {
            if (message == QLatin1String("Copying..."))
                log.push_back(std::to_string(int(stage)) + ":" + std::to_string(percent));
        };
    };
    source.OnProgress = watch(sourceSaw);
    TGIFImage copy;
    copy.OnProgress = watch(copySaw);
    std::vector<std::string> warnedTo;
    source.OnWarning = [&](TObject*, int, const std::string& m) { warnedTo.push_back("source " + m); };
    copy.OnWarning = [&](TObject*, int, const std::string& m) { warnedTo.push_back("copy " + m); };
    // Warnings of the copy while it is made go to the source's handler.
    const auto inner = source.OnProgress;
    source.OnProgress = [&](TObject* s, TGIFProgressStage stage, int percent, bool redraw, const QString& m) {
        inner(s, stage, percent, redraw, m);
        if (stage == TGIFProgressStage::Running && percent == 33)
            copy.ReportWarning(nullptr, 1, "during");
    };
    copy.Assign(source);
    EXPECT_EQ(sourceSaw, (std::vector<std::string>{"0:0", "1:33", "1:67", "1:100", "2:100"}));
    EXPECT_TRUE(copySaw.empty());
    copy.Progress(nullptr, TGIFProgressStage::Running, 50, false, "Copying...");
    EXPECT_EQ(copySaw, (std::vector<std::string>{"1:50"}));
    copySaw.clear();
    copy.ReportWarning(nullptr, 1, "after");
    EXPECT_EQ(warnedTo, (std::vector<std::string>{"source during", "copy after"}));
    ASSERT_EQ(copy.Images().Count(), 3);

    // A copy that fails on the way (beyond the pixel budget) ends at 0 %.
    sourceSaw.clear();
    struct Budget {
        TGIFPixelBudget saved = GIFPixelBudget();
        ~Budget() { GIFPixelBudget() = saved; }
    } budget;
    GIFPixelBudget().ImagePixels = 5;
    EXPECT_THROW(copy.Assign(source), GIFException);
    EXPECT_EQ(sourceSaw, (std::vector<std::string>{"0:0", "1:33", "1:67", "2:0"}));
    EXPECT_TRUE(copySaw.empty());
    copy.ReportWarning(nullptr, 1, "still mine");
    EXPECT_EQ(warnedTo.back(), "copy still mine");
}

// A palette change asks every later rendering to redraw; a newly loaded picture does not.
TEST(GifPicture, PaletteModifiedLastsUntilTheNextPicture)
{
    const Bytes file = Cat({Header(2, 1, 4), Descriptor(0, 0, 2, 1), PlainCodes(2, {1, 2}), Bytes{';'}});
    TGIFImage g;
    g.LoadFromBytes(Q(file));
    int changes = 0;
    g.OnChange = [&changes](TObject*) { ++changes; };
    ASSERT_NE(g.GetAsBitmap(), nullptr);
    g.SetPalette(CreateWebPalette());
    EXPECT_TRUE(g.PaletteModified);
    changes = 0;
    g.Images()[0]->FreeBitmap();
    ASSERT_NE(GetFrameBitmap(*g.Images()[0]), nullptr);
    EXPECT_EQ(changes, 1);
    g.LoadFromBytes(Q(file));
    EXPECT_FALSE(g.PaletteModified);
    changes = 0;
    ASSERT_NE(GetFrameBitmap(*g.Images()[0]), nullptr);
    EXPECT_EQ(changes, 0);
}

// ---- handlers that free the image ----

namespace {

// Two 2 x 2 frames on a 2 x 2 screen; End follows them (';' the trailer, 'x' an unknown block).
Bytes TwoFrames(std::uint8_t End = ';')
{
    return Cat({Header(2, 2, 2), Descriptor(0, 0, 2, 2), PlainCodes(2, {0, 1, 1, 0}), Descriptor(0, 0, 2, 2),
                PlainCodes(2, {1, 0, 0, 1}), Bytes{End}});
}

enum class Handler { Progress, Warning, Change };

struct FreeingCase {
    const char* name;
    Handler frees;
    TGIFProgressStage stage; // the progress call that frees, for Handler::Progress
    // The operation on the image (loaded with TwoFrames); Source is another copy of it, whose
    // handlers free the image too.
    std::function<void(TGIFImage& Image, TGIFImage& Source)> run;
};

// The handler frees the image during the operation, which then must touch nothing of it (under
// AddressSanitizer any read shows), call none of its handlers again, and end without an error.
void FreeDuring(const FreeingCase& c)
{
    auto* g = new TGIFImage;
    g->LoadFromBytes(Q(TwoFrames()));
    TGIFImage source;
    source.LoadFromBytes(Q(TwoFrames()));
    int late = 0;
    const auto at = [&](Handler h, TGIFProgressStage stage) {
        if (!g) {
            ++late;
            return;
        }
        if (h == c.frees && (h != Handler::Progress || stage == c.stage))
            delete std::exchange(g, nullptr);
    };
    for (TGIFImage* image : {g, &source}) {
        image->OnProgress = [&](TObject*, TGIFProgressStage s, int, bool, const QString&) { at(Handler::Progress, s); };
        image->OnWarning = [&](TObject*, int, const std::string&) { at(Handler::Warning, {}); };
        image->OnChange = [&](TObject*) { at(Handler::Change, {}); };
    }
    c.run(*g, source);
    EXPECT_EQ(g, nullptr) << "the handler never ran";
    EXPECT_EQ(late, 0);
}

class HandlerFreesThePicture : public ::testing::TestWithParam<FreeingCase> {};

void Load(TGIFImage& g, const Bytes& file)
{
    g.LoadFromBytes(Q(file));
}

// Nothing of a picture that is gone is written, not even when all of it was encoded.
void Save(TGIFImage& g)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    g.SaveToStream(out);
    EXPECT_EQ(out.size(), 0);
}

} // namespace

TEST_P(HandlerFreesThePicture, AndTheOperationEndsQuietly)
{
    FreeDuring(GetParam());
}

using Stage = TGIFProgressStage;

INSTANTIATE_TEST_SUITE_P(
    GifPicture, HandlerFreesThePicture,
    ::testing::Values(
        FreeingCase{"LoadStarting", Handler::Progress, Stage::Starting, [](TGIFImage& g, TGIFImage&) { Load(g, TwoFrames()); }},
        FreeingCase{"LoadRunning", Handler::Progress, Stage::Running, [](TGIFImage& g, TGIFImage&) { Load(g, TwoFrames()); }},
        FreeingCase{"LoadEnding", Handler::Progress, Stage::Ending, [](TGIFImage& g, TGIFImage&) { Load(g, TwoFrames()); }},
        FreeingCase{"LoadUnknownBlock", Handler::Warning, {}, [](TGIFImage& g, TGIFImage&) { Load(g, TwoFrames('x')); }},
        // Warned while a frame, or an extension of it, is being read.
        FreeingCase{"LoadFrameWithoutSize", Handler::Warning, {},
                    [](TGIFImage& g, TGIFImage&) {
                        Load(g, Cat({Header(2, 2, 2), Descriptor(0, 0, 0, 0), PlainCodes(2, {0, 1, 1, 0}), Bytes{';'}}));
                    }},
        FreeingCase{"LoadControlBlockCut", Handler::Warning, {},
                    [](TGIFImage& g, TGIFImage&) { Load(g, Cat({Header(2, 2, 2), Bytes{'!', 0xF9, 4, 0}})); }},
        FreeingCase{"SaveStarting", Handler::Progress, Stage::Starting, [](TGIFImage& g, TGIFImage&) { Save(g); }},
        FreeingCase{"SaveRunning", Handler::Progress, Stage::Running, [](TGIFImage& g, TGIFImage&) { Save(g); }},
        FreeingCase{"SaveEnding", Handler::Progress, Stage::Ending, [](TGIFImage& g, TGIFImage&) { Save(g); }},
        // The source's handlers watch the copy: theirs free the image the copy is made into.
        FreeingCase{"CopyStarting", Handler::Progress, Stage::Starting, [](TGIFImage& g, TGIFImage& s) { g.Assign(s); }},
        FreeingCase{"CopyRunning", Handler::Progress, Stage::Running, [](TGIFImage& g, TGIFImage& s) { g.Assign(s); }},
        FreeingCase{"CopyEnding", Handler::Progress, Stage::Ending, [](TGIFImage& g, TGIFImage& s) { g.Assign(s); }},
        FreeingCase{"CopyChange", Handler::Change, {}, [](TGIFImage& g, TGIFImage& s) { g.Assign(s); }},
        // A picture wider than the screen warns as its frame takes its size.
        FreeingCase{"AddWider", Handler::Warning, {},
                    [](TGIFImage& g, TGIFImage&) {
                        QImage wide(3, 2, QImage::Format_ARGB32);
                        wide.fill(Qt::red);
                        g.Add(wide);
                    }},
        // Both draw the picture first: its frame's rendering reports progress.
        FreeingCase{"AddItself", Handler::Progress, Stage::Starting,
                    [](TGIFImage& g, TGIFImage&) {
                        g.DrawOptions = 0;
                        g.Add(static_cast<const TGraphic&>(g));
                    }},
        FreeingCase{"ToClipboard", Handler::Progress, Stage::Starting,
                    [](TGIFImage& g, TGIFImage&) {
                        QMimeData data;
                        g.SaveToClipboardFormat(data);
                    }},
        FreeingCase{"OptimizeRunning", Handler::Progress, Stage::Running,
                    [](TGIFImage& g, TGIFImage&) { g.Optimize(opCropFrames | opMergeFrames | opOptimizeColorMaps | opRemoveRedundant, 0, 0, 8); }}),
    [](const ::testing::TestParamInfo<FreeingCase>& i) { return std::string(i.param.name); });

// Freed during a save to a file: the file keeps its old bytes.
TEST(GifSaving, ImageFreedWhileSavingLeavesTheFile)
{
    QTemporaryDir dir;
    const QString path = Write(dir, QStringLiteral("kept.gif"), TwoFrames());
    auto* g = new TGIFImage;
    g->LoadFromBytes(Q(TwoFrames()));
    g->SetWidth(7); // not what the file holds
    g->OnProgress = [&](TObject*, TGIFProgressStage s, int, bool, const QString&) {
        if (s == TGIFProgressStage::Running)
            delete std::exchange(g, nullptr);
    };
    g->SaveToFile(path);
    EXPECT_EQ(g, nullptr);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), Q(TwoFrames()));
}

// The source's own handler frees the source while it is copied: the copy stops reading it, says
// so, calls none of the source's handlers again and has its own back.
TEST(GifSaving, SourceFreedWhileCopied)
{
    auto* source = new TGIFImage;
    source->LoadFromBytes(Q(TwoFrames()));
    int late = 0;
    source->OnProgress = [&](TObject*, TGIFProgressStage s, int, bool, const QString&) {
        if (!source)
            ++late;
        else if (s == TGIFProgressStage::Running)
            delete std::exchange(source, nullptr);
    };
    TGIFImage copy;
    std::vector<std::string> warned;
    copy.OnWarning = [&](TObject*, int, const std::string& m) { warned.push_back(m); };
    EXPECT_THROW(copy.Assign(*source), GIFException);
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(late, 0);
    copy.ReportWarning(nullptr, 1, "mine");
    EXPECT_EQ(warned, (std::vector<std::string>{"mine"}));
}
