/*
 * Loads pictures from files into 32-bit ARGB pixels and draws them onto TBitmap32 targets. BMP and
 * icon files are read whole into memory and decoded by the DIB readers; a PNG inside an icon goes
 * through Qt's image loader. JPEG is decoded by libjpeg a batch of rows at a time through
 * TJPEGRowReader, which also serves StretchRows as a TRowSource. libjpeg errors longjmp back into
 * the step function that called the decoder; that function returns a status, and the reader
 * releases the decoder before raising. TPicture chooses the graphic class by file extension from a
 * mutex-guarded registry built on first use.
 */
#include "Pictures.h"
#include "G32_Transforms.h"
#include "Pictures_Bmp.h"
#include "platform/Paths.h"
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>
#include <jpeglib.h>
#include <sys/stat.h>
#include <jerror.h>

namespace {

// Builds an exception of type E whose text ends with the file name in parentheses, and also stores
// the name on the exception.
template <class E>
[[noreturn]] void Fail(const QString& message, const QString& fileName)
{
    E e(QStringLiteral("%1 (%2)").arg(message, fileName));
    e.setFileName(fileName);
    throw e;
}

// The allocation message carries no file name in its text; the name is only stored on the
// exception.
[[noreturn]] void FailAllocation(const QString& fileName)
{
    Exception e(QString::fromLatin1(g32msg::CantAllocateDIB));
    e.setFileName(fileName);
    throw e;
}

// Pixels (ARGB32) into Rect of Dst: a row copy at the same size, else a smooth scaled drawing.
void DrawImage(const QImage& img, TBitmap32& Dst, const TRect& R, bool overBackground)
{
    // Draws nothing for a null image, an empty target or an empty rectangle.
    if (img.isNull() || Dst.Empty() || IsRectEmpty(R))
        return;
    // Same size and replacing what is there: rows are copied straight, clipped to Dst. For
    // example, R = (-10, 0, 90, 50) on a 64-wide Dst gives a clip of columns 0 to 64, so each
    // copied row starts 10 pixels into the image.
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
    // Otherwise QPainter scales smoothly. Source composition replaces the target's pixels, alpha
    // included; drawing over the background keeps QPainter's default source-over blending.
    QPainter p(Dst.Handle());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!overBackground)
        p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRect(R.Left, R.Top, R.Width(), R.Height()), img);
}

// Raises EInvalidGraphic with the system's reason when the file cannot be opened.
QByteArray ReadWholeFile(const QString& FileName)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        Fail<EInvalidGraphic>(QStringLiteral("Cannot open file: %1").arg(f.errorString()), FileName);
    return f.readAll();
}

// Little-endian reads; the caller must already know that 2 or 4 bytes are present at p.
std::uint32_t Le16(const uchar* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

std::uint32_t Le32(const uchar* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Writes into bytes that b must already hold; the array is not grown.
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

// A zero or negative side raises nothing here.
void CheckPictureSize(std::int64_t w, std::int64_t h, const QString& FileName)
{
    // Each side alone first: the product of two hostile 32-bit sides does not fit.
    if (w > 0 && h > 0 && (w > MaxPicturePixels || h > MaxPicturePixels || w * h > MaxPicturePixels))
        Fail<EInvalidGraphic>(QStringLiteral("The picture is too large: %1 \u00D7 %2 pixels").arg(w).arg(h), FileName);
}

// ---- TBitmap ----

void TBitmap::SetImage(const QImage& Image, int BitsPerPixel)
{
    // A null image or one already in ARGB32 is kept as is; BitsPerPixel records the file's depth,
    // not that of fImage.
    fImage = Image.isNull() || Image.format() == QImage::Format_ARGB32 ? Image
                                                                         : Image.convertToFormat(QImage::Format_ARGB32);
    fBitsPerPixel = BitsPerPixel;
}

namespace {

// Reads a bitmap image through Read into 32-bit pixels; raises naming the file, noun saying what it is.
template <class Reader>
QImage ReadDibImage(const QString& FileName, const QString& noun, int& bitsPerPixel, Reader read)
{
    // The reader calls the callback once it knows the size. The callback returns null when QImage
    // cannot allocate, and the reader then reports NoMemory.
    QImage img;
    const TDibResult r = read([&img](int w, int h) -> std::uint32_t* {
        img = QImage(w, h, QImage::Format_ARGB32);
        if (img.isNull())
            return nullptr;
        img.fill(0u); // what a compressed picture skips must not show old memory
        return reinterpret_cast<std::uint32_t*>(img.bits());
    });
    // Each failing status raises. TooLarge raises through CheckPictureSize so that the message
    // gives both sides.
    switch (r.Status) {
    case TDibStatus::Ok: break;
    case TDibStatus::NotValid: Fail<EInvalidGraphic>(QStringLiteral("%1 image is not valid").arg(noun), FileName);
    case TDibStatus::CutShort:
        Fail<EInvalidGraphic>(
            QStringLiteral("%1 image is cut short: the file ends before its pixels do").arg(noun), FileName);
    case TDibStatus::Unsupported:
        Fail<EInvalidGraphic>(QStringLiteral("%1 compression %2 is not supported").arg(noun).arg(r.Compression),
                              FileName);
    case TDibStatus::TooLarge: CheckPictureSize(r.Width, r.Height, FileName); break;
    case TDibStatus::NoMemory: FailAllocation(FileName);
    }
    // Alpha means 32; otherwise the file's depth capped at 24. An 8-bit palette picture reports 8,
    // and a 32-bit file without alpha reports 24.
    bitsPerPixel = r.HasAlpha ? 32 : std::min(r.BitsPerPixel, 24);
    return img;
}

} // namespace

// The whole file is parsed from memory, with MaxPicturePixels handed to the reader as its size
// limit.
void TBitmap::LoadFromFile(const QString& FileName)
{
    const QByteArray data = ReadWholeFile(FileName);
    int bpp = 0;
    const QImage img = ReadDibImage(FileName, QStringLiteral("Bitmap"), bpp, [&](const TDibAllocator& allocate) {
        return ReadBmpFile(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()),
                           MaxPicturePixels, allocate);
    });
    SetImage(img, bpp);
}

// A 14-byte file header plus a 40-byte info header makes 54 bytes. The fields sit at these
// offsets: 2 total size, 10 pixel offset, 14 info size, 18 width, 22 height, 26 planes, 28 depth,
// 30 compression, 34 pixel bytes, and 38 and 42 resolution in pixels per metre.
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
    // 72 / 0.0254 is about 2834.6, rounded to 2835.
    PutLe32(b, 38, 2835); // 72 dpi
    PutLe32(b, 42, 2835);
    return b;
}

// The positive height means bottom-up rows, so image row y goes to file row h - 1 - y; with h = 3,
// row 0 lands at offset 2 * w * 4. Rows of 4-byte pixels need no padding.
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

// The whole file is built in memory before it is handed over for saving.
void TBitmap::SaveToFile(const QString& FileName) const
{
    SaveFileAtomically(FileName, ToBmp());
}

// Replaces the target's pixels rather than blending over them.
void TBitmap::Draw(TBitmap32& Dst, const TRect& Rect) const
{
    DrawImage(fImage, Dst, Rect, false);
}

// ---- TJPEGImage ----

namespace {

// mgr must stay the first member: libjpeg hands back a pointer to it as cinfo->err, and
// JpegErrorExit casts that pointer to JpegError.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires error_exit never to return. This formats the text into message and jumps to the
// setjmp of whichever step function is running.
extern "C" void JpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings are silent, except compressed data that ends while pixels still need it: the decoder
// would make up the rest (a file that lacks only its end marker still loads).
extern "C" void JpegMessage(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER)
        JpegErrorExit(cinfo);
}

// Turns an exception from SetSize into false, so that the caller raises the allocation error
// naming the file.
bool SizeBitmap(TBitmap32& bmp, int w, int h)
{
    try {
        bmp.SetSize(w, h);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Rounds as the library's own tools do when they turn inverted CMYK into RGB.
inline std::uint8_t InkProduct(int a, int k)
{
    // Rounds a * k / 255 to the nearest integer; a = 204, k = 255 gives (52020 + 127) / 255 = 204.
    return std::uint8_t((a * k + 127) / 255);
}

} // namespace

// The decoder's state; the functions that call into it hold no object with a destructor
// across the error jump.
struct TJPEGRowReader::State {
    jpeg_decompress_struct cinfo;
    JpegError err;
    // Set once jpeg_create_decompress has run, so that Close destroys the decoder only when it
    // exists.
    bool created = false;
    // Keeps jpeg_finish_decompress to a single call between ReadJpegRows and SkipJpegRows.
    bool finished = false;
    // The decoder outputs CMYK, which ReadJpegRows converts itself.
    bool cmyk = false;
    // 0 or 255, XORed with every ink sample before the product.
    int flip = 0;
    bool singleScan = false; // rows can be skipped without holding the whole picture's coefficients
    // One malloc'd row of 4-byte CMYK samples, freed in Close.
    JSAMPLE* cmykRow = nullptr;
    JSAMPLE* lastRow = nullptr; // where a skip to the end decodes the last row
};

namespace {

// The result of StartJpeg; the constructor turns each failing value into an exception.
enum class JpegStep { Done, DecoderError, TooLarge, NoMemory };

// setjmp must sit in the frame that calls libjpeg and must still be active when the jump comes, so
// each step function sets its own. Any decoder error here returns DecoderError, with the text left
// in st.err.message.
JpegStep StartJpeg(TJPEGRowReader::State& st, std::FILE* file, int& orientation)
{
    jpeg_decompress_struct& cinfo = st.cinfo;
    cinfo.err = jpeg_std_error(&st.err.mgr);
    st.err.mgr.error_exit = JpegErrorExit;
    st.err.mgr.emit_message = JpegMessage;
    if (setjmp(st.err.jump))
        return JpegStep::DecoderError;
    jpeg_create_decompress(&cinfo);
    st.created = true;
    jpeg_stdio_src(&cinfo, file);
    // APP1 segments of up to 0xFFFF bytes are kept so that the Exif orientation can be read once
    // the header is in.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    // Before the decoder allocates anything of the picture's size.
    if (std::int64_t(cinfo.image_width) * cinfo.image_height > MaxPicturePixels)
        return JpegStep::TooLarge;
    orientation = 1;
    // The first APP1 that yields an orientation other than 1 wins; a segment that is not Exif
    // leaves 1 and the search goes on.
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && orientation == 1)
            orientation = ExifOrientation(m->data, m->data_length);
    st.singleScan = !jpeg_has_multiple_scans(&cinfo);
    st.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // The extended BGRA output writes four bytes per pixel with alpha 255, so ReadJpegRows can
    // decode straight into the caller's rows.
    cinfo.out_color_space = st.cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    if (st.cmyk) {
        // Room for one row of output_width pixels at four CMYK samples each.
        st.cmykRow = static_cast<JSAMPLE*>(std::malloc(std::size_t(cinfo.output_width) * 4));
        if (!st.cmykRow)
            return JpegStep::NoMemory;
    }
    // Only files with the Adobe marker store CMYK inverted (255 is no ink).
    st.flip = cinfo.saw_Adobe_marker ? 0 : 255;
    return JpegStep::Done;
}

// The next Count rows; the end of the picture also reads the rest of the file.
bool ReadJpegRows(TJPEGRowReader::State& st, TColor32* const* rows, int count)
{
    // Reading stops at the last row even when Count asks for more; the pointers past it are left
    // untouched.
    jpeg_decompress_struct& cinfo = st.cinfo;
    if (setjmp(st.err.jump))
        return false;
    const JDIMENSION w = cinfo.output_width;
    for (int i = 0; i < count && cinfo.output_scanline < cinfo.output_height; ++i) {
        if (!st.cmyk) {
            auto* line = reinterpret_cast<JSAMPLE*>(rows[i]);
            jpeg_read_scanlines(&cinfo, &line, 1);
            continue;
        }
        JSAMPROW row = st.cmykRow;
        jpeg_read_scanlines(&cinfo, &row, 1);
        TColor32* px = rows[i];
        for (JDIMENSION x = 0; x < w; ++x) {
            const JSAMPLE* c = row + 4 * x;
            // With flip 255, ink becomes brightness: C = 51 and K = 0 give 204 and 255, so red =
            // 204.
            const int k = c[3] ^ st.flip;
            px[x] = Color32(InkProduct(c[0] ^ st.flip, k), InkProduct(c[1] ^ st.flip, k), InkProduct(c[2] ^ st.flip, k), 255);
        }
    }
    // Reading the last row finishes decompression here, once.
    if (cinfo.output_scanline >= cinfo.output_height && !st.finished) {
        jpeg_finish_decompress(&cinfo);
        st.finished = true;
    }
    return true;
}

// Passes over the next Count rows. The decoder marks rows skipped up to the end as read without
// decoding them, so the last row is decoded: damaged data there is still found.
bool SkipJpegRows(TJPEGRowReader::State& st, int count)
{
    // Count is clamped to between 0 and the rows left; a negative Count skips nothing.
    jpeg_decompress_struct& cinfo = st.cinfo;
    if (setjmp(st.err.jump))
        return false;
    const JDIMENSION left = cinfo.output_height - cinfo.output_scanline;
    const JDIMENSION n = std::min(JDIMENSION(std::max(count, 0)), left);
    if (n == 0)
        return true;
    // Skips that stop short of the end need no decoding.
    if (n < left) {
        jpeg_skip_scanlines(&cinfo, n);
        return true;
    }
    // For example, with 10 rows left and Count 10, 9 are skipped and the 10th is decoded into
    // lastRow before finishing.
    if (n > 1)
        jpeg_skip_scanlines(&cinfo, n - 1);
    if (!st.lastRow)
        st.lastRow = static_cast<JSAMPLE*>(std::malloc(std::size_t(cinfo.output_width) * 4));
    // A false return with no decoder message makes SkipRows report insufficient memory.
    if (!st.lastRow)
        return false;
    jpeg_read_scanlines(&cinfo, &st.lastRow, 1);
    jpeg_finish_decompress(&cinfo);
    st.finished = true;
    return true;
}

// Reads an unsigned value of the given width: bytes 0x01 0x12 give 0x0112 big-endian and 0x1201
// little-endian.
std::uint32_t TiffValue(const std::uint8_t* p, int bytes, bool bigEndian)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= std::uint32_t(p[bigEndian ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
    return v;
}

} // namespace

// Returns 1, meaning stored as shown, for anything it cannot read. The first 14 bytes are the
// 6-byte Exif header and the 8-byte TIFF header.
int ExifOrientation(const std::uint8_t* data, std::size_t size)
{
    if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0)
        return 1;
    const std::uint8_t* tiff = data + 6;
    const std::size_t n = size - 6;
    bool big;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        big = false;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        big = true;
    else
        return 1;
    if (TiffValue(tiff + 2, 2, big) != 42)
        return 1;
    // The first directory's offset from the TIFF header, widened so that ifd + 2 cannot wrap.
    const std::uint64_t ifd = TiffValue(tiff + 4, 4, big);
    if (ifd + 2 > n)
        return 1;
    // Each entry is 12 bytes: tag 2, type 2, count 4, value 4.
    const std::uint32_t count = TiffValue(tiff + ifd, 2, big);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = ifd + 2 + std::uint64_t(i) * 12;
        if (at + 12 > n)
            return 1;
        const std::uint8_t* e = tiff + at;
        // Tag 0x0112 with one value. The standard says SHORT; writers also use LONG and the
        // signed forms (SSHORT, SLONG), which tolerant readers take. A two-byte value fills the
        // first half of the value field; a signed one below 0 is no orientation.
        if (TiffValue(e, 2, big) != 0x0112)
            continue;
        // Anything other than exactly one value is no orientation.
        if (TiffValue(e + 4, 4, big) != 1)
            return 1;
        std::uint32_t v;
        switch (TiffValue(e + 2, 2, big)) {
        case 3: // SHORT
        case 8: // SSHORT: 1 to 8 read the same either way
            v = TiffValue(e + 8, 2, big);
            break;
        case 4: // LONG
        case 9: // SLONG
            v = TiffValue(e + 8, 4, big);
            break;
        default:
            return 1;
        }
        // A signed value below zero reads as a large unsigned number and falls outside 1 to 8;
        // SSHORT -1 arrives as 65535 and gives 1.
        return v >= 1 && v <= 8 ? int(v) : 1;
    }
    return 1;
}

// Orientation 2 reverses columns, 4 reverses rows, 3 does both; 5 to 8 build a new bitmap h wide
// and w tall.
void ApplyExifOrientation(TBitmap32& Bitmap, int Orientation)
{
    if (Orientation < 2 || Orientation > 8 || Bitmap.Empty())
        return;
    const int w = Bitmap.Width(), h = Bitmap.Height();
    if (Orientation <= 4) {
        // Mirrors and the half turn stay in place.
        const bool mirrorX = Orientation != 4, mirrorY = Orientation != 2;
        if (mirrorY)
            for (int y = 0; y < h / 2; ++y)
                std::swap_ranges(Bitmap.ScanLine(y), Bitmap.ScanLine(y) + w, Bitmap.ScanLine(h - 1 - y));
        if (mirrorX)
            for (int y = 0; y < h; ++y)
                std::reverse(Bitmap.ScanLine(y), Bitmap.ScanLine(y) + w);
        Bitmap.Changed();
        return;
    }
    // The quarter turns: displayed (x, y) comes from stored (sx, sy), the new picture h wide.
    TBitmap32 turned;
    turned.SetSize(h, w);
    for (int y = 0; y < w; ++y) {
        PColor32 d = turned.ScanLine(y);
        for (int x = 0; x < h; ++x) {
            // With Orientation 6, w = 4 and h = 3, the new top-left pixel (0, 0) comes from stored
            // (0, 2), the bottom-left: a quarter turn clockwise.
            int sx = y, sy = x; // 5: transpose
            if (Orientation == 6)
                sy = h - 1 - x;
            else if (Orientation == 7)
                sx = w - 1 - y, sy = h - 1 - x;
            else if (Orientation == 8)
                sx = w - 1 - y;
            d[x] = Bitmap.GetPixel(sx, sy);
        }
    }
    Bitmap.TakePixels(turned);
}

// The decoder is started here, so Width and Height are known at once. Every failure closes the
// reader before raising, because a throwing constructor runs no destructor.
TJPEGRowReader::TJPEGRowReader(const QString& FileName) : fFileName(FileName), fState(new State{})
{
    fFile = std::fopen(QFile::encodeName(FileName).constData(), "rb");
    if (!fFile)
        ::Fail<EJPEG>(QStringLiteral("Cannot open file: %1").arg(QString::fromLocal8Bit(std::strerror(errno))), FileName);
    switch (StartJpeg(*fState, fFile, fOrientation)) {
    case JpegStep::DecoderError: Fail(); break;
    case JpegStep::TooLarge: {
        // The sides are copied first because Close destroys the state that holds them.
        const std::int64_t w = fState->cinfo.image_width, h = fState->cinfo.image_height;
        Close();
        // Raises here: the product already exceeded the limit, so both sides are positive.
        CheckPictureSize(w, h, FileName);
        break;
    }
    case JpegStep::NoMemory: Close(); FailAllocation(FileName);
    case JpegStep::Done: break;
    }
}

TJPEGRowReader::~TJPEGRowReader()
{
    Close();
}

// Can be called any number of times; afterwards Width and Height report 0, and ReadRows and
// SkipRows raise.
void TJPEGRowReader::Close()
{
    if (fState) {
        if (fState->created)
            jpeg_destroy_decompress(&fState->cinfo);
        std::free(fState->cmykRow);
        std::free(fState->lastRow);
        fState.reset();
    }
    if (fFile) {
        std::fclose(fFile);
        fFile = nullptr;
    }
}

// The message is copied before Close frees the state that holds it. ::Fail names the
// namespace-level template that this member hides.
void TJPEGRowReader::Fail()
{
    const QString message = QString::fromLocal8Bit(fState->err.message);
    Close();
    ::Fail<EJPEG>(message, fFileName);
}

// Output sizes equal the stored sizes, as no scaling is requested.
int TJPEGRowReader::Width() const
{
    return fState ? int(fState->cinfo.output_width) : 0;
}

int TJPEGRowReader::Height() const
{
    return fState ? int(fState->cinfo.output_height) : 0;
}

// After any error the reader is closed, so later calls raise the closed-picture message.
void TJPEGRowReader::ReadRows(TColor32* const* Rows, int Count)
{
    if (!fState)
        throw EJPEG(QStringLiteral("The picture was closed after an error (%1)").arg(fFileName));
    if (!ReadJpegRows(*fState, Rows, Count))
        Fail();
}

void TJPEGRowReader::SkipRows(int Count)
{
    if (!fState)
        throw EJPEG(QStringLiteral("The picture was closed after an error (%1)").arg(fFileName));
    // The decoder's message is empty only when lastRow could not be allocated.
    if (!SkipJpegRows(*fState, Count)) {
        if (!fState->err.message[0])
            std::snprintf(fState->err.message, sizeof fState->err.message, "Insufficient memory");
        Fail();
    }
}

// Only a single-scan reader that has not yet read a row can be opened again. The second reader
// must find the same file by device, inode, size and modification time, with the same sizes and
// colour model. Any failure, including a raised exception, gives null.
std::unique_ptr<TRowSource> TJPEGRowReader::OpenAgain() const
{
    // A picture of several scans is held whole by each reader: one is enough.
    if (!fState || !fState->singleScan || fState->cinfo.output_scanline != 0)
        return nullptr;
    struct stat mine{};
    if (fstat(fileno(fFile), &mine) != 0)
        return nullptr;
    try {
        auto other = std::make_unique<TJPEGRowReader>(fFileName);
        struct stat theirs{};
        // Another file under the same name since this one was opened is not the same rows.
        if (fstat(fileno(other->fFile), &theirs) != 0 || theirs.st_dev != mine.st_dev || theirs.st_ino != mine.st_ino ||
            theirs.st_size != mine.st_size || theirs.st_mtim.tv_sec != mine.st_mtim.tv_sec ||
            theirs.st_mtim.tv_nsec != mine.st_mtim.tv_nsec || other->Width() != Width() || other->Height() != Height() ||
            other->fState->cmyk != fState->cmyk)
            return nullptr;
        return other;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Decodes in batches of 16 row pointers, turns the whole bitmap by its Exif orientation, and only
// then moves the pixels into fBitmap. If anything raises, fBitmap keeps its old pixels.
void TJPEGImage::LoadFromFile(const QString& FileName)
{
    TJPEGRowReader reader(FileName);
    TBitmap32 bmp;
    if (!SizeBitmap(bmp, reader.Width(), reader.Height()))
        FailAllocation(FileName);
    constexpr int Batch = 16;
    TColor32* rows[Batch];
    for (int y = 0; y < bmp.Height(); y += Batch) {
        const int n = std::min(Batch, bmp.Height() - y);
        for (int i = 0; i < n; ++i)
            rows[i] = bmp.ScanLine(y + i);
        reader.ReadRows(rows, n);
    }
    ApplyExifOrientation(bmp, reader.Orientation());
    fBitmap.TakePixels(bmp);
}

// Shared by the registry and OpenPictureRows, so both accept the same JPEG names.
const QStringList& JpegExtensions()
{
    static const QStringList names{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe"),
                                   QStringLiteral("jfif")};
    return names;
}

// Null for any other extension and for a turned picture, since rows read top to bottom would come
// out unturned. Errors in opening raise from the reader's constructor.
std::unique_ptr<TRowSource> OpenPictureRows(const QString& FileName)
{
    const QString ext = QFileInfo(FileName).suffix().toLower();
    if (!JpegExtensions().contains(ext))
        return nullptr;
    auto reader = std::make_unique<TJPEGRowReader>(FileName);
    // A turned picture is turned whole.
    if (reader->Orientation() != 1)
        return nullptr;
    return reader;
}

// Same size: an opaque block copy of the whole bitmap at the rectangle's corner. Otherwise the
// pixels are scaled smoothly and replace those under them.
void TJPEGImage::Draw(TBitmap32& Dst, const TRect& Rect) const
{
    if (fBitmap.Empty() || Dst.Empty())
        return;
    if (Rect.Width() == fBitmap.Width() && Rect.Height() == fBitmap.Height())
        BlockTransfer(Dst, Rect.Left, Rect.Top, fBitmap, ::Rect(0, 0, fBitmap.Width(), fBitmap.Height()), dmOpaque,
                      nullptr);
    else
        DrawImage(*fBitmap.Handle(), Dst, Rect, false);
}

// Always hands its pixels over, so it always returns true.
bool TJPEGImage::MovePixelsTo(TBitmap32& Dst)
{
    Dst.TakePixels(fBitmap);
    return true;
}

// ---- TIcon ----

void TIcon::LoadFromFile(const QString& FileName)
{
    // Header: reserved 0, type 1 (icon) or 2 (cursor), then a nonzero count of 16-byte directory
    // entries.
    const QByteArray data = ReadWholeFile(FileName);
    const auto* d = reinterpret_cast<const uchar*>(data.constData());
    const std::size_t n = std::size_t(data.size());
    const auto invalid = [&] { Fail<EInvalidGraphic>(QStringLiteral("Icon image is not valid"), FileName); };
    const auto cut = [&] {
        Fail<EInvalidGraphic>(QStringLiteral("Icon image is cut short: the file ends before its pixels do"), FileName);
    };
    if (n < 6 || Le16(d) != 0 || (Le16(d + 2) != 1 && Le16(d + 2) != 2) || Le16(d + 4) == 0)
        invalid();
    const std::size_t count = Le16(d + 4);
    if (n < 6 + 16 * count)
        cut();
    // The largest image, then the deepest.
    const uchar* best = nullptr;
    std::int64_t bestKey = -1;
    for (std::size_t i = 0; i < count; ++i) {
        const uchar* e = d + 6 + 16 * i;
        // A width or height byte of 0 stands for 256.
        const std::int64_t side = (e[0] ? e[0] : 256) * std::int64_t(e[1] ? e[1] : 256);
        // Area times 64 plus depth capped at 63, so area always wins and depth breaks ties. 32x32
        // at 32 bits gives 65568, which beats 65544 at 8 bits; 48x48 at 8 bits gives 147464 and
        // beats both. On equal keys the first entry is kept.
        const std::int64_t key = side * 64 + std::min<std::uint32_t>(Le16(e + 6), 63);
        if (key > bestKey)
            bestKey = key, best = e;
    }
    const std::uint32_t size = Le32(best + 8), offset = Le32(best + 12);
    // Written as a subtraction so that offset + size cannot wrap.
    if (offset > n || size > n - offset)
        cut();
    const uchar* body = d + offset;
    static const uchar png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(body, png, 8) == 0) {
        // The size in the PNG header is checked before the image library allocates anything.
        if (size < 24)
            cut();
        auto be32 = [](const uchar* p) { return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | p[2] << 8 | p[3]; };
        CheckPictureSize(be32(body + 16), be32(body + 20), FileName);
        const QImage img = QImage::fromData(body, int(size), "PNG");
        if (img.isNull())
            invalid();
        fImage = img.convertToFormat(QImage::Format_ARGB32);
        return;
    }
    // Anything else is a DIB without a file header, read by the icon reader.
    int bpp = 0;
    fImage = ReadDibImage(FileName, QStringLiteral("Icon"), bpp, [&](const TDibAllocator& allocate) {
        return ReadIconDib(body, size, MaxPicturePixels, allocate);
    });
}

void TIcon::Draw(TBitmap32& Dst, const TRect& Rect) const
{
    // Drawn through its mask over what is there, as an icon is drawn on a canvas.
    DrawImage(fImage, Dst, Rect, true);
}

// ---- metafiles ----

namespace {
// Registered only to give a plain message: loading always raises, the size is 0 by 0, and drawing
// does nothing.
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
    bool Reads = true; // false: registered only to say plainly that it cannot be read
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
        for (const QString& ext : JpegExtensions())
            f.push_back({ext, QStringLiteral("JPEG Image File"), jpg});
        f.push_back({QStringLiteral("ico"), QStringLiteral("Icons"),
                     [] { return std::unique_ptr<TGraphic>(new TIcon); }});
        // Reads false keeps these out of ReadableExtensions, yet LoadFromFile still finds them and
        // raises the not-supported message.
        f.push_back({QStringLiteral("emf"), QStringLiteral("Enhanced Metafiles"), meta, false});
        f.push_back({QStringLiteral("wmf"), QStringLiteral("Metafiles"), meta, false});
        return f;
    }();
    return formats;
}

// Every registry function holds this lock; LoadFromFile holds it only while copying the factory,
// not while loading.
std::mutex& FormatsLock()
{
    static std::mutex m;
    return m;
}

// ".JPG" and "jpg" both become "jpg".
QString NormalExtension(QString ext)
{
    if (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    return ext.toLower();
}

} // namespace

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

// Replacing an entry keeps its place in the list and marks it readable; a new extension goes to
// the end.
void TPicture::RegisterFileFormat(const QString& Extension, const QString& Description, TGraphicFactory Factory)
{
    std::lock_guard<std::mutex> g(FormatsLock());
    const QString ext = NormalExtension(Extension);
    auto& f = Formats();
    auto it = std::find_if(f.begin(), f.end(), [&](const FormatEntry& e) { return e.Extension == ext; });
    if (it != f.end()) {
        it->Description = Description;
        it->Factory = std::move(Factory);
        it->Reads = true;
    } else {
        f.push_back({ext, Description, std::move(Factory)});
    }
}

// Removes every entry with this extension, the built-in ones included.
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

QStringList TPicture::ReadableExtensions()
{
    std::lock_guard<std::mutex> g(FormatsLock());
    QStringList list;
    for (const FormatEntry& e : Formats())
        if (e.Reads)
            list << e.Extension;
    return list;
}

// One "All" entry listing every pattern, then one entry per format joined by ";;", for example
// "All (*.bmp *.jpg);;Bitmaps (*.bmp);;JPEG Image File (*.jpg)". Formats that cannot be read are
// listed too.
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
    // A name without a dot gives an empty extension and the unknown-extension message.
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
    // The new graphic replaces the old only after it has loaded, so a failed load keeps the
    // previous one.
    graphic->LoadFromFile(FileName);
    fGraphic = std::move(graphic);
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> Graphic)
{
    fGraphic = std::move(Graphic);
}

// Any graphic that is not a TBitmap, or none at all, is discarded for a new empty TBitmap.
TBitmap& TPicture::Bitmap()
{
    if (!dynamic_cast<TBitmap*>(fGraphic.get()))
        fGraphic = std::make_unique<TBitmap>();
    return static_cast<TBitmap&>(*fGraphic);
}
