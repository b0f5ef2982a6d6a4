#pragma once
// The picture classes and their registry by file extension: BMP, JPEG, icons, and any
// format that registers itself (the GIF codec does, for "gif").
#include "G32.h"
#include "platform/Exceptions.h"
#include <QImage>
#include <QString>
#include <QStringList>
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
    // Raises an exception of the format (naming the file) when it cannot be read.
    virtual void LoadFromFile(const QString& FileName) = 0;
    // Draws the picture into Rect of Dst, as the class library draws a graphic on a canvas.
    virtual void Draw(TBitmap32& Dst, const TRect& Rect) const = 0;
    // True when the pixels carry their own alpha (a 32-bit bitmap); drawn pictures end opaque otherwise.
    virtual bool HasAlpha() const { return false; }
};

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

// A JPEG picture decoded by libjpeg.
class TJPEGImage : public TGraphic {
public:
    int Width() const override { return fImage.width(); }
    int Height() const override { return fImage.height(); }
    void LoadFromFile(const QString& FileName) override;
    void Draw(TBitmap32& Dst, const TRect& Rect) const override;
    const QImage& Image() const { return fImage; }

private:
    QImage fImage;
};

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
    // A file-dialog filter: "All pictures (*.bmp *.jpg ...);;Bitmaps (*.bmp);;...".
    static QString GraphicFilter();

private:
    std::unique_ptr<TGraphic> fGraphic;
};
