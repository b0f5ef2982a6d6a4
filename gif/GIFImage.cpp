#include "GIFImage.h"
#include <QFile>
#include <new>

namespace {

// The codec's errors become the program's, with the file they are about.
template <class Fn>
void Translated(const QString& FileName, Fn&& fn)
{
    try {
        fn();
    } catch (const gifcore::GIFException& e) {
        GIFException g(QString::fromStdString(e.message()));
        g.setFileName(FileName);
        throw g;
    } catch (const std::bad_alloc&) {
        EOutOfMemory g(QStringLiteral("Out of memory"));
        g.setFileName(FileName);
        throw g;
    }
}

void CheckScreenBudget(std::int64_t Width, std::int64_t Height)
{
    if (Width * Height > GIFPixelBudget().FramePixels)
        throw GIFException(QString::fromLatin1(gifmsg::BadDimensions));
}

} // namespace

TGIFImage::TGIFImage() = default;

TGIFImage::~TGIFImage()
{
    Clear();
}

bool& TGIFImage::PaletteDisplay()
{
    static bool palette = false;
    return palette;
}

bool TGIFImage::DoDither() const
{
    return (DrawOptions & gdDither) && (!(DrawOptions & gdDitherOnPaletteOnly) || PaletteDisplay());
}

void TGIFImage::Progress(TObject* Sender, TGIFProgressStage Stage, int Percent, bool Redraw, const char* Message)
{
    if (OnProgress)
        OnProgress(Sender, Stage, Percent, Redraw, QString::fromLatin1(Message));
}

void TGIFImage::Changed(TObject* Sender)
{
    if (OnChange)
        OnChange(Sender);
}

void TGIFImage::GlobalMapChanged()
{
    SetPalette(nullptr);
}

void TGIFImage::FramePaletteChanged(TGIFSubImage* Frame)
{
    SetFramePalette(*Frame, nullptr);
}

void TGIFImage::Clear()
{
    FreeBitmap();
    ClearCore();
    fPaletteHandle = nullptr;
}

void TGIFImage::LoadFromBytes(const QByteArray& Bytes)
{
    Progress(nullptr, TGIFProgressStage::Starting, 0, false, gifmsg::Loading);
    Clear();
    bool ok = false;
    try {
        Translated(QString(), [&] {
            TCustomGIFImage::LoadFromBytes(reinterpret_cast<const std::uint8_t*>(Bytes.constData()),
                                           std::size_t(Bytes.size()));
        });
        ok = true;
    } catch (...) {
        Progress(nullptr, TGIFProgressStage::Ending, 0, true, gifmsg::Loading);
        throw;
    }
    Progress(nullptr, TGIFProgressStage::Ending, ok ? 100 : 0, true, gifmsg::Loading);
}

void TGIFImage::LoadFromStream(QIODevice& Device)
{
    const qint64 start = Device.pos();
    try {
        LoadFromBytes(Device.readAll());
    } catch (...) {
        Device.seek(start);
        throw;
    }
}

void TGIFImage::LoadFromFile(const QString& FileName)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly)) {
        EInvalidGraphic e(QStringLiteral("Cannot open file: %1").arg(f.errorString()));
        e.setFileName(FileName);
        throw e;
    }
    try {
        LoadFromStream(f);
    } catch (Exception& e) {
        e.setFileName(FileName);
        throw;
    }
}

void TGIFImage::Draw(TBitmap32& Dst, const TRect& Rect) const
{
    if (QImage* canvas = Dst.Handle())
        const_cast<TGIFImage*>(this)->Draw(*canvas, Rect);
}

void TGIFImage::Draw(QImage& Canvas, const TRect& Rect)
{
    if (fDrawing || Images().Count() == 0)
        return;
    fDrawing = true;
    try {
        Translated(QString(), [&] {
            DrawFrame(*Images()[0], Canvas, Rect, DrawOptions & gdTile, DrawOptions & gdTransparent);
        });
    } catch (...) {
        fDrawing = false;
        throw;
    }
    fDrawing = false;
}

TGIFPalette TGIFImage::GetPalette()
{
    if (fPaletteBusy)
        throw GIFException(QStringLiteral("No global or local color table defined"));
    fPaletteBusy = true;
    struct Reset {
        bool& b;
        ~Reset() { b = false; }
    } reset{fPaletteBusy};
    if (fBitmap && fBitmap->format() == QImage::Format_Indexed8)
        return std::make_shared<QList<QRgb>>(fBitmap->colorTable());
    if (fPaletteHandle)
        return fPaletteHandle;
    if (DoDither()) {
        fPaletteHandle = CreateWebPalette();
        return fPaletteHandle;
    }
    if (Header().ColorMap().Count() > 0) {
        fPaletteHandle = MakePalette(Header().ColorMap());
        return fPaletteHandle;
    }
    if (Images().Count() > 0)
        return GetFramePalette(*Images()[0]);
    return nullptr;
}

void TGIFImage::SetPalette(const TGIFPalette& Palette)
{
    if (Palette == fPaletteHandle)
        return;
    fPaletteHandle = Palette;
    if (fBitmap) {
        FreeBitmap();
        PaletteModified = true;
        Changed(nullptr);
    }
}

QImage* TGIFImage::GetBitmap()
{
    if (fBitmap)
        return fBitmap.get();
    CheckScreenBudget(ScreenWidth(), ScreenHeight());
    fBitmap = std::make_unique<QImage>(NewRGBImage(ScreenWidth(), ScreenHeight()));
    return fBitmap.get();
}

QImage* TGIFImage::GetAsBitmap()
{
    if (Empty())
        return nullptr;
    if (fBitmap)
        return fBitmap.get();
    TGIFSubImage& first = *Images()[0];
    if (first.Width() == ScreenWidth() && first.Height() == ScreenHeight()) {
        const QImage* frame = nullptr;
        Translated(QString(), [&] { frame = GetFrameBitmap(first); });
        if (frame) {
            fBitmap = std::make_unique<QImage>(*frame);
            return fBitmap.get();
        }
    }
    CheckScreenBudget(ScreenWidth(), ScreenHeight());
    auto bitmap = std::make_unique<QImage>(NewRGBImage(ScreenWidth(), ScreenHeight()));
    Translated(QString(), [&] { DrawFrame(first, *bitmap, Rect(0, 0, ScreenWidth(), ScreenHeight()), false, false); });
    fBitmap = std::move(bitmap);
    return fBitmap.get();
}

void TGIFImage::FreeBitmap()
{
    fBitmap.reset();
}

void TGIFImage::AssignTo(TBitmap& Dest)
{
    QImage* bitmap = GetAsBitmap();
    if (!bitmap) {
        Dest.SetImage(QImage(), 32);
        return;
    }
    Dest.SetImage(*bitmap, bitmap->format() == QImage::Format_Indexed8 ? 8 : 24);
}

void registerGifFormat()
{
    TPicture::RegisterFileFormat(QStringLiteral("GIF"), QStringLiteral("GIF Image"),
                                 [] { return std::unique_ptr<TGraphic>(new TGIFImage); });
}
