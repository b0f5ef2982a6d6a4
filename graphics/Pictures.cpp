#include "Pictures.h"
#include "platform/Paths.h"
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>
#include <jpeglib.h>

namespace {

// No picture of the program comes near this; a header asking for more is hostile or broken.
constexpr std::int64_t MaxPicturePixels = std::int64_t(1) << 28;

template <class E>
[[noreturn]] void Fail(const QString& message, const QString& fileName)
{
    E e(QStringLiteral("%1 (%2)").arg(message, fileName));
    e.setFileName(fileName);
    throw e;
}

[[noreturn]] void FailAllocation(const QString& fileName)
{
    Exception e(QString::fromLatin1(g32msg::CantAllocateDIB));
    e.setFileName(fileName);
    throw e;
}

void CheckPictureSize(std::int64_t w, std::int64_t h, const QString& fileName)
{
    if (w > 0 && h > 0 && w * h > MaxPicturePixels)
        FailAllocation(fileName);
}

QImage NewImage(int w, int h, const QString& fileName)
{
    CheckPictureSize(w, h, fileName);
    QImage img(w, h, QImage::Format_ARGB32);
    if (img.isNull())
        FailAllocation(fileName);
    return img;
}

// Pixels (ARGB32) into Rect of Dst: a row copy at the same size, else a smooth scaled drawing.
void DrawImage(const QImage& img, TBitmap32& Dst, const TRect& R, bool overBackground)
{
    if (img.isNull() || Dst.Empty() || IsRectEmpty(R))
        return;
    if (!overBackground && R.Width() == img.width() && R.Height() == img.height()) {
        TRect clip;
        if (!IntersectRect(clip, R, Rect(0, 0, Dst.Width(), Dst.Height())) || IsRectEmpty(clip))
            return;
        for (int y = clip.Top; y < clip.Bottom; ++y) {
            const auto* s = reinterpret_cast<const TColor32*>(img.constScanLine(y - R.Top)) + (clip.Left - R.Left);
            std::memcpy(Dst.GetPixelPtr(clip.Left, y), s, static_cast<std::size_t>(clip.Width()) * 4);
        }
        return;
    }
    QPainter p(Dst.Handle());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!overBackground)
        p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRect(R.Left, R.Top, R.Width(), R.Height()), img);
}

QByteArray ReadWholeFile(const QString& FileName)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        Fail<EInvalidGraphic>(QStringLiteral("Cannot open file: %1").arg(f.errorString()), FileName);
    return f.readAll();
}

std::uint32_t Le32(const uchar* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void PutLe16(QByteArray& b, int at, std::uint32_t v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

void PutLe32(QByteArray& b, int at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = char((v >> (8 * k)) & 0xFF);
}

} // namespace

// ---- TBitmap ----

void TBitmap::SetImage(const QImage& Image, int BitsPerPixel)
{
    fImage = Image.isNull() || Image.format() == QImage::Format_ARGB32 ? Image
                                                                         : Image.convertToFormat(QImage::Format_ARGB32);
    fBitsPerPixel = BitsPerPixel;
}

void TBitmap::LoadFromFile(const QString& FileName)
{
    const QByteArray data = ReadWholeFile(FileName);
    const auto* d = reinterpret_cast<const uchar*>(data.constData());
    if (data.size() < 54 || d[0] != 'B' || d[1] != 'M')
        Fail<EInvalidGraphic>(QStringLiteral("Bitmap image is not valid"), FileName);
    const std::uint32_t offBits = Le32(d + 10);
    const std::uint32_t headerSize = Le32(d + 14);
    const std::int32_t w = static_cast<std::int32_t>(Le32(d + 18));
    const std::int32_t h = static_cast<std::int32_t>(Le32(d + 22));
    const int bpp = d[28] | d[29] << 8;
    const std::uint32_t compression = Le32(d + 30);
    if (headerSize < 40 || w <= 0 || h == 0 || h == INT32_MIN)
        Fail<EInvalidGraphic>(QStringLiteral("Bitmap image is not valid"), FileName);
    CheckPictureSize(w, h < 0 ? -std::int64_t(h) : h, FileName);

    // 32 bits per pixel keeps its alpha, which Qt's reader drops; the rest goes through Qt's reader.
    const bool plainMasks = compression == 0 ||
                            (compression == 3 && data.size() >= 66 && Le32(d + 54) == 0xFF0000 &&
                             Le32(d + 58) == 0xFF00 && Le32(d + 62) == 0xFF);
    if (bpp == 32 && plainMasks) {
        const int height = h < 0 ? -h : h;
        const std::int64_t need = std::int64_t(offBits) + std::int64_t(w) * height * 4;
        if (need > data.size())
            Fail<EInvalidGraphic>(QStringLiteral("Bitmap image is not valid"), FileName);
        QImage img = NewImage(w, height, FileName);
        bool anyAlpha = false;
        for (int y = 0; y < height; ++y) {
            const int srcRow = h < 0 ? y : height - 1 - y;
            const uchar* s = d + offBits + std::int64_t(srcRow) * w * 4;
            std::memcpy(img.scanLine(y), s, std::size_t(w) * 4);
            if (!anyAlpha) {
                const auto* px = reinterpret_cast<const TColor32*>(img.constScanLine(y));
                anyAlpha = std::any_of(px, px + w, [](TColor32 c) { return (c >> 24) != 0; });
            }
        }
        // Files whose alpha bytes are all zero carry no alpha at all.
        if (!anyAlpha) {
            SetImage(img, 24);
            fImage = fImage.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32);
            return;
        }
        SetImage(img, 32);
        return;
    }
    QImage img;
    if (!img.loadFromData(data, "BMP") || img.isNull())
        Fail<EInvalidGraphic>(QStringLiteral("Bitmap image is not valid"), FileName);
    SetImage(img.convertToFormat(QImage::Format_RGB32), bpp);
}

QByteArray BmpFileHeader32(int w, int h)
{
    const std::int64_t pixelBytes = std::int64_t(w) * h * 4;
    QByteArray b(54, '\0');
    b[0] = 'B';
    b[1] = 'M';
    PutLe32(b, 2, static_cast<std::uint32_t>(54 + pixelBytes));
    PutLe32(b, 10, 54);
    PutLe32(b, 14, 40);
    PutLe32(b, 18, static_cast<std::uint32_t>(w));
    PutLe32(b, 22, static_cast<std::uint32_t>(h)); // bottom-up, as every reader expects
    PutLe16(b, 26, 1);
    PutLe16(b, 28, 32);
    PutLe32(b, 30, 0); // BI_RGB
    PutLe32(b, 34, static_cast<std::uint32_t>(pixelBytes));
    PutLe32(b, 38, 2835); // 72 dpi
    PutLe32(b, 42, 2835);
    return b;
}

QByteArray TBitmap::ToBmp() const
{
    const int w = fImage.width(), h = fImage.height();
    QByteArray b = BmpFileHeader32(w, h);
    b.resize(static_cast<qsizetype>(54 + std::int64_t(w) * h * 4));
    char* out = b.data() + 54;
    for (int y = 0; y < h; ++y)
        std::memcpy(out + std::int64_t(h - 1 - y) * w * 4, fImage.constScanLine(y), std::size_t(w) * 4);
    return b;
}

void TBitmap::SaveToFile(const QString& FileName) const
{
    SaveFileAtomically(FileName, ToBmp());
}

void TBitmap::Draw(TBitmap32& Dst, const TRect& Rect) const
{
    DrawImage(fImage, Dst, Rect, false);
}

// ---- TJPEGImage ----

namespace {

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void JpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

extern "C" void JpegSilence(j_common_ptr, int) {}

// Decodes into rows of 32-bit pixels; no object with a destructor lives across the jumps.
// Returns 0 on success, 1 for a decoder error (message filled), 2 when the size is refused.
int DecodeJpeg(std::FILE* file, QImage* out, JpegError* err, const QString* fileName)
{
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&err->mgr);
    err->mgr.error_exit = JpegErrorExit;
    err->mgr.emit_message = JpegSilence;
    std::vector<JSAMPLE>* volatile cmykRow = nullptr;
    if (setjmp(err->jump)) {
        delete cmykRow;
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    const std::int64_t pixels = std::int64_t(cinfo.image_width) * cinfo.image_height;
    if (pixels > MaxPicturePixels) {
        jpeg_destroy_decompress(&cinfo);
        return 2;
    }
    jpeg_start_decompress(&cinfo);
    *out = QImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_ARGB32);
    if (out->isNull()) {
        jpeg_destroy_decompress(&cinfo);
        return 2;
    }
    if (cmyk)
        cmykRow = new std::vector<JSAMPLE>(std::size_t(cinfo.output_width) * 4);
    const bool inverted = cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        uchar* line = out->scanLine(int(cinfo.output_scanline));
        if (!cmyk) {
            JSAMPROW row = line;
            jpeg_read_scanlines(&cinfo, &row, 1);
            continue;
        }
        JSAMPROW row = cmykRow->data();
        jpeg_read_scanlines(&cinfo, &row, 1);
        auto* px = reinterpret_cast<TColor32*>(line);
        for (JDIMENSION x = 0; x < cinfo.output_width; ++x) {
            int c = row[4 * x], m = row[4 * x + 1], yy = row[4 * x + 2], k = row[4 * x + 3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                yy = 255 - yy;
                k = 255 - k;
            }
            px[x] = Color32(c * k / 255, m * k / 255, yy * k / 255, 255);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    delete cmykRow;
    (void)fileName;
    return 0;
}

} // namespace

void TJPEGImage::LoadFromFile(const QString& FileName)
{
    std::FILE* f = std::fopen(QFile::encodeName(FileName).constData(), "rb");
    if (!f)
        Fail<EJPEG>(QStringLiteral("Cannot open file: %1").arg(QString::fromLocal8Bit(std::strerror(errno))), FileName);
    QImage img;
    JpegError err{};
    const int rc = DecodeJpeg(f, &img, &err, &FileName);
    std::fclose(f);
    if (rc == 1)
        Fail<EJPEG>(QString::fromLocal8Bit(err.message), FileName);
    if (rc == 2)
        FailAllocation(FileName);
    fImage = img;
}

void TJPEGImage::Draw(TBitmap32& Dst, const TRect& Rect) const
{
    DrawImage(fImage, Dst, Rect, false);
}

// ---- TIcon ----

void TIcon::LoadFromFile(const QString& FileName)
{
    QImageReader reader(FileName, "ico");
    const QSize size = reader.size();
    if (size.isValid())
        CheckPictureSize(size.width(), size.height(), FileName);
    QImage img = reader.read();
    if (img.isNull())
        Fail<EInvalidGraphic>(QStringLiteral("Icon image is not valid: %1").arg(reader.errorString()), FileName);
    fImage = img.convertToFormat(QImage::Format_ARGB32);
}

void TIcon::Draw(TBitmap32& Dst, const TRect& Rect) const
{
    // Drawn through its mask over what is there, as an icon is drawn on a canvas.
    DrawImage(fImage, Dst, Rect, true);
}

// ---- metafiles ----

namespace {
class TMetafile : public TGraphic {
public:
    int Width() const override { return 0; }
    int Height() const override { return 0; }
    void LoadFromFile(const QString& FileName) override
    {
        Fail<EInvalidGraphic>(QStringLiteral("Metafiles (.wmf, .emf) are not supported"), FileName);
    }
    void Draw(TBitmap32&, const TRect&) const override {}
};
} // namespace

// ---- the registry ----

namespace {

struct FormatEntry {
    QString Extension; // lower case, no dot
    QString Description;
    TGraphicFactory Factory;
};

std::vector<FormatEntry>& Formats()
{
    // Built on first use, so a codec may register from its own static initialisation.
    static std::vector<FormatEntry> formats = [] {
        std::vector<FormatEntry> f;
        auto bmp = [] { return std::unique_ptr<TGraphic>(new TBitmap); };
        auto jpg = [] { return std::unique_ptr<TGraphic>(new TJPEGImage); };
        auto meta = [] { return std::unique_ptr<TGraphic>(new TMetafile); };
        f.push_back({QStringLiteral("bmp"), QStringLiteral("Bitmaps"), bmp});
        f.push_back({QStringLiteral("jpg"), QStringLiteral("JPEG Image File"), jpg});
        f.push_back({QStringLiteral("jpeg"), QStringLiteral("JPEG Image File"), jpg});
        f.push_back({QStringLiteral("jpe"), QStringLiteral("JPEG Image File"), jpg});
        f.push_back({QStringLiteral("jfif"), QStringLiteral("JPEG Image File"), jpg});
        f.push_back({QStringLiteral("ico"), QStringLiteral("Icons"),
                     [] { return std::unique_ptr<TGraphic>(new TIcon); }});
        f.push_back({QStringLiteral("emf"), QStringLiteral("Enhanced Metafiles"), meta});
        f.push_back({QStringLiteral("wmf"), QStringLiteral("Metafiles"), meta});
        return f;
    }();
    return formats;
}

std::mutex& FormatsLock()
{
    static std::mutex m;
    return m;
}

QString NormalExtension(QString ext)
{
    if (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    return ext.toLower();
}

} // namespace

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::RegisterFileFormat(const QString& Extension, const QString& Description, TGraphicFactory Factory)
{
    std::lock_guard<std::mutex> g(FormatsLock());
    const QString ext = NormalExtension(Extension);
    auto& f = Formats();
    auto it = std::find_if(f.begin(), f.end(), [&](const FormatEntry& e) { return e.Extension == ext; });
    if (it != f.end()) {
        it->Description = Description;
        it->Factory = std::move(Factory);
    } else {
        f.push_back({ext, Description, std::move(Factory)});
    }
}

void TPicture::UnregisterFileFormat(const QString& Extension)
{
    std::lock_guard<std::mutex> g(FormatsLock());
    const QString ext = NormalExtension(Extension);
    auto& f = Formats();
    f.erase(std::remove_if(f.begin(), f.end(), [&](const FormatEntry& e) { return e.Extension == ext; }), f.end());
}

bool TPicture::FileFormatRegistered(const QString& Extension)
{
    std::lock_guard<std::mutex> g(FormatsLock());
    const QString ext = NormalExtension(Extension);
    const auto& f = Formats();
    return std::any_of(f.begin(), f.end(), [&](const FormatEntry& e) { return e.Extension == ext; });
}

QStringList TPicture::RegisteredExtensions()
{
    std::lock_guard<std::mutex> g(FormatsLock());
    QStringList list;
    for (const FormatEntry& e : Formats())
        list << e.Extension;
    return list;
}

QString TPicture::GraphicFilter()
{
    std::lock_guard<std::mutex> g(FormatsLock());
    QStringList all, parts;
    for (const FormatEntry& e : Formats()) {
        all << QStringLiteral("*.") + e.Extension;
        parts << QStringLiteral("%1 (*.%2)").arg(e.Description, e.Extension);
    }
    return QStringLiteral("All (%1);;").arg(all.join(QLatin1Char(' '))) + parts.join(QStringLiteral(";;"));
}

void TPicture::LoadFromFile(const QString& FileName)
{
    const QString ext = QFileInfo(FileName).suffix().toLower();
    TGraphicFactory factory;
    {
        std::lock_guard<std::mutex> g(FormatsLock());
        for (const FormatEntry& e : Formats())
            if (e.Extension == ext)
                factory = e.Factory;
    }
    if (!factory)
        Fail<EInvalidGraphic>(QStringLiteral("Unknown picture file extension (.%1)").arg(ext), FileName);
    std::unique_ptr<TGraphic> graphic = factory();
    graphic->LoadFromFile(FileName);
    fGraphic = std::move(graphic);
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> Graphic)
{
    fGraphic = std::move(Graphic);
}

TBitmap& TPicture::Bitmap()
{
    if (!dynamic_cast<TBitmap*>(fGraphic.get()))
        fGraphic = std::make_unique<TBitmap>();
    return static_cast<TBitmap&>(*fGraphic);
}
