#pragma once
// The picture classes and their registry by file extension: BMP, JPEG, icons, and any
// format that registers itself (the GIF codec does, for "gif").
#include "G32.h"
#include "G32_Transforms.h"
#include "platform/Exceptions.h"
#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <memory>

// A picture that cannot be read: unknown extension, damaged file, unsupported kind.
QUORV_DECLARE_EXCEPTION(EInvalidGraphic, Exception)
// A JPEG file the decoder rejected; the message is the decoder's, fileName() the file.
QUORV_DECLARE_EXCEPTION(EJPEG, Exception)

// A picture of some file format.
class TGraphic : public TPersistent {
public:
    ~TGraphic() override = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool Empty() const { return Width() <= 0 || Height() <= 0; }
    // True for a picture that plays: drawn again on each OnChange, it shows the next frame.
    virtual bool Animated() const { return false; }
    TNotifyEvent OnChange;
    // Raises an exception of the format (naming the file) when it cannot be read.
    virtual void LoadFromFile(const QString& FileName) = 0;
    // Draws the picture into Rect of Dst, as the class library draws a graphic on a canvas.
    virtual void Draw(TBitmap32& Dst, const TRect& Rect) const = 0;
    // True when the pixels carry their own alpha (a 32-bit bitmap); drawn pictures end opaque otherwise.
    virtual bool HasAlpha() const { return false; }
    // A picture decoded into a bitmap of its own moves those pixels (opaque unless HasAlpha) to
    // Dst and ends empty, returning true; the others return false and are drawn instead.
    virtual bool MovePixelsTo(TBitmap32& Dst) { (void)Dst; return false; }
};

// The most pixels one picture may have (1 GiB of 32-bit pixels). Fuzzing builds allow 4 MiB,
// so that the fuzzer spends its time on the readers rather than on filling memory.
#ifdef QUORV_FUZZING
inline constexpr std::int64_t MaxPicturePixels = std::int64_t(1) << 20;
#else
inline constexpr std::int64_t MaxPicturePixels = std::int64_t(1) << 28;
#endif
// Raises EInvalidGraphic "The picture is too large: W × H pixels", naming the file, when a
// header claims more than MaxPicturePixels; called before anything of that size is allocated.
void CheckPictureSize(std::int64_t w, std::int64_t h, const QString& FileName);

using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

// The 54-byte header of a bottom-up 32-bit Windows BMP of W x H pixels.
QByteArray BmpFileHeader32(int w, int h);

// A bitmap picture held as 32-bit pixels, with the bit depth it was read at.
class TBitmap : public TGraphic {
public:
    int Width() const override { return fImage.width(); }
    int Height() const override { return fImage.height(); }
    void LoadFromFile(const QString& FileName) override;
    void SaveToFile(const QString& FileName) const;
    void Draw(TBitmap32& Dst, const TRect& Rect) const override;
    bool HasAlpha() const override { return fBitsPerPixel == 32; }
    // Pixels as ARGB32 (the TColor32 layout).
    const QImage& Image() const { return fImage; }
    void SetImage(const QImage& Image, int BitsPerPixel);
    int BitsPerPixel() const { return fBitsPerPixel; }
    // The file bytes of a 32-bit bottom-up Windows BMP of these pixels.
    QByteArray ToBmp() const;

private:
    QImage fImage;
    int fBitsPerPixel = 32;
};

// A JPEG picture decoded by libjpeg straight into its bitmap's rows, turned upright by the
// EXIF orientation.
class TJPEGImage : public TGraphic {
public:
    int Width() const override { return fBitmap.Width(); }
    int Height() const override { return fBitmap.Height(); }
    void LoadFromFile(const QString& FileName) override;
    void Draw(TBitmap32& Dst, const TRect& Rect) const override;
    bool MovePixelsTo(TBitmap32& Dst) override;
    const TBitmap32& Bitmap() const { return fBitmap; }

private:
    TBitmap32 fBitmap;
};

// A JPEG file decoded top to bottom a few rows at a time. Opening reads the header; a damaged
// file raises EJPEG naming it, a size over the budget EInvalidGraphic, both before any pixel
// memory is taken. After an error the reader is closed.
class TJPEGRowReader : public TRowSource {
public:
    explicit TJPEGRowReader(const QString& FileName);
    ~TJPEGRowReader() override;
    TJPEGRowReader(const TJPEGRowReader&) = delete;
    TJPEGRowReader& operator=(const TJPEGRowReader&) = delete;
    int Width() const override;
    int Height() const override;
    // The EXIF orientation the rows are stored in (1: upright).
    int Orientation() const { return fOrientation; }
    void ReadRows(TColor32* const* Rows, int Count) override;
    // Skipped rows are entropy-decoded only: damaged data is still found.
    void SkipRows(int Count) override;
    // A picture of a single scan opens again, from the same file, until its first row is read.
    std::unique_ptr<TRowSource> OpenAgain() const override;

    struct State;

private:
    void Close();
    [[noreturn]] void Fail();
    QString fFileName;
    std::FILE* fFile = nullptr;
    std::unique_ptr<State> fState;
    int fOrientation = 1;
};

// The extensions the JPEG class is registered under, in lower case.
const QStringList& JpegExtensions();

// The rows of a picture that can be drawn scaled while it is decoded (a JPEG stored upright),
// read by extension as TPicture would; null for every other picture, which is read whole.
// Raises what the picture's reader raises for a damaged header.
std::unique_ptr<TRowSource> OpenPictureRows(const QString& FileName);

// The EXIF orientation (1 to 8) of a JPEG's APP1 segment body ("Exif\0\0" and a TIFF
// header); 1 when it names none or is damaged.
int ExifOrientation(const std::uint8_t* data, std::size_t size);
// Turns pixels stored in EXIF orientation 2 to 8 upright; 5 to 8 swap width and height.
void ApplyExifOrientation(TBitmap32& Bitmap, int Orientation);

// An icon read through Qt's image reader.
class TIcon : public TGraphic {
public:
    int Width() const override { return fImage.width(); }
    int Height() const override { return fImage.height(); }
    void LoadFromFile(const QString& FileName) override;
    void Draw(TBitmap32& Dst, const TRect& Rect) const override;

private:
    QImage fImage;
};

// Holds one graphic of whichever class the file's extension chose.
class TPicture : public TPersistent {
public:
    TPicture();
    ~TPicture() override;
    // Chooses the class by the extension (any case) and loads; raises EInvalidGraphic for an
    // extension no class claims and for metafiles. The picture keeps its old graphic on failure.
    void LoadFromFile(const QString& FileName);
    TGraphic* Graphic() const { return fGraphic.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> Graphic);
    // The bitmap the picture holds, made empty first when it holds something else.
    TBitmap& Bitmap();
    int Width() const { return fGraphic ? fGraphic->Width() : 0; }
    int Height() const { return fGraphic ? fGraphic->Height() : 0; }

    // Registers (or replaces) the class for an extension given without the dot ("gif").
    static void RegisterFileFormat(const QString& Extension, const QString& Description,
                                   TGraphicFactory Factory);
    static void UnregisterFileFormat(const QString& Extension);
    static bool FileFormatRegistered(const QString& Extension);
    // The registered extensions in lower case, in registration order.
    static QStringList RegisteredExtensions();
    // Those of them whose class reads pictures here (metafiles are registered only to say
    // that they cannot be read).
    static QStringList ReadableExtensions();
    // A file-dialog filter: "All pictures (*.bmp *.jpg ...);;Bitmaps (*.bmp);;...".
    static QString GraphicFilter();

private:
    std::unique_ptr<TGraphic> fGraphic;
};
