/*
 * Wraps a GIF codec core as a graphic that loads from bytes, streams, files and the clipboard,
 * saves whole files, adds frames made from pictures, and draws either one frame directly or an
 * animation through painters. Handlers run during these calls may free the image, so each such
 * call copies the shared fAlive flag first, checks it afterwards, and stops at once if it turned
 * false. Painters are kept in fPainters under fPaintersLock, and every painter is stopped before
 * frames are cleared or optimised. The cached screen bitmap in fBitmap is dropped whenever the
 * size, palette, frames or painter changes.
 */
#include "GIFImage.h"
#include "gif/core/GIFColorReduction.h"
#include "platform/Paths.h"
#include "platform/ThreadSync.h"
#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The codec's errors become the program's, with the file they are about.
template <class Fn>
void Translated(const QString& FileName, Fn&& fn)
{
    // Only the codec's own errors and allocation failures are rethrown as the program's
    // exceptions, carrying FileName (often empty here, and filled in later by LoadFromFile or
    // SaveToFile); any other exception passes through unchanged.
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

// Runs an operation whose handlers may free the image; false when one did, and the operation
// stopped there without touching it again.
template <class Fn>
bool Outlived(Fn&& Operation)
{
    // Only TGIFImageGone is caught, so every other failure still reaches the caller.
    try {
        Operation();
        return true;
    } catch (const TGIFImageGone&) {
        return false;
    }
}

void CheckScreenBudget(std::int64_t Width, std::int64_t Height)
{
    // Multiplied in 64 bits, so a 65535 by 65535 screen (about 4.3 billion pixels) is compared
    // against the budget correctly instead of overflowing an int.
    if (Width * Height > GIFPixelBudget().FramePixels)
        throw GIFException(QString::fromLatin1(gifmsg::BadDimensions));
}

// A picture becomes the frame: 8-bit pictures keep their colours, others are reduced; fully
// transparent pixels become a transparent colour.
void MakeFrame(TGIFSubImage& Frame, const QImage& Picture, std::uint8_t Reduction, std::uint8_t Dither, int Bits)
{
    const int w = Picture.width(), h = Picture.height();
    Frame.SetBounds(0, 0, w, h);
    // Format_Indexed8 pictures and those shallower than 8 bits take the palette path; all other
    // formats go through 32-bit ARGB.
    if (Picture.format() == QImage::Format_Indexed8 || Picture.depth() < 8) {
        // Pictures of 1, 4 and 8 bits keep their pixels and colours.
        const QImage img = Picture.convertToFormat(QImage::Format_Indexed8);
        std::vector<std::uint8_t> rgb;
        for (QRgb c : img.colorTable())
            rgb.insert(rgb.end(), {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))});
        Frame.ImportIndexed(img.constBits(), img.bytesPerLine(), rgb.data(), int(img.colorCount()));
        // One byte per pixel in row-major order, where 1 marks a fully transparent pixel; it is
        // filled from the alpha of each pixel's colour-table entry.
        std::vector<std::uint8_t> mask(std::size_t(w) * std::size_t(h));
        bool any = false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool clear = qAlpha(img.color(img.constScanLine(y)[x])) == 0;
                mask[std::size_t(y) * std::size_t(w) + std::size_t(x)] = clear;
                any = any || clear;
            }
        // The mask is imported only when at least one pixel is clear, so a fully opaque picture
        // gets no transparency.
        if (any)
            Frame.ImportMask(mask.data());
    } else {
        const QImage argb = Picture.convertToFormat(QImage::Format_ARGB32);
        // Pixels are stored as blue, green, red bytes with a row stride of w*3, which is the
        // layout that Import24Bit and ReduceColors are given.
        std::vector<std::uint8_t> bgr(std::size_t(w) * std::size_t(h) * 3), mask(std::size_t(w) * std::size_t(h));
        bool any = false;
        for (int y = 0; y < h; ++y) {
            const QRgb* px = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                const std::size_t at = std::size_t(y) * std::size_t(w) + std::size_t(x);
                bgr[at * 3] = std::uint8_t(qBlue(px[x]));
                bgr[at * 3 + 1] = std::uint8_t(qGreen(px[x]));
                bgr[at * 3 + 2] = std::uint8_t(qRed(px[x]));
                mask[at] = qAlpha(px[x]) == 0;
                any = any || mask[at];
            }
        }
        // A Reduction of 0 keeps full colour; any other value maps the pixels onto a palette of
        // Bits bits, using the given method and dither mode.
        if (Reduction == 0) {
            Frame.Import24Bit(bgr.data(), std::int64_t(w) * 3);
        } else {
            std::vector<std::uint8_t> indices;
            TGIFPaletteEntries palette;
            // An unknown method or dither mode reduces to nothing: an error, where an empty
            // frame would pass for the picture.
            if (!ReduceColors(bgr.data(), w, h, std::int64_t(w) * 3, Reduction, Dither, Bits, {}, indices, palette))
                throw GIFException(QStringLiteral("Unsupported color reduction"));
            std::vector<std::uint8_t> rgb;
            for (const TGIFRGB& c : palette)
                rgb.insert(rgb.end(), {c.R, c.G, c.B});
            // The reduced indices are packed with no padding, so the row stride equals the width.
            Frame.ImportIndexed(indices.data(), w, rgb.data(), int(palette.size()));
        }
        if (any)
            Frame.ImportMask(mask.data());
    }
}

} // namespace

TGIFImage::TGIFImage() = default;

// The flag is cleared before anything else, so handlers run while painters stop already see the
// image as gone; painters still listed after that are detached rather than deleted.
TGIFImage::~TGIFImage()
{
    *fAlive = false;
    StopPainters();
    {
        // A painter still listed is inside one of its own calls (a handler freed the image):
        // it finds no image when that call returns.
        std::lock_guard<std::recursive_mutex> g(fPaintersLock);
        for (TGIFPainter* p : fPainters)
            p->ForgetImage();
        fPainters.clear();
    }
    // Nulled before Clear so that FreeBitmap, which Clear calls, does not call Stop on a painter
    // that has just been detached.
    fPainter = nullptr;
    Clear();
}

// A function-local static shared by every image in the process; DoDither reads it.
bool& TGIFImage::PaletteDisplay()
{
    static bool palette = false;
    return palette;
}

bool TGIFImage::DoDither() const
{
    // With gdDither and gdDitherOnPaletteOnly both set and PaletteDisplay() false, the result is
    // false; with gdDither set alone, it is true whatever the display.
    return (DrawOptions & gdDither) && (!(DrawOptions & gdDitherOnPaletteOnly) || PaletteDisplay());
}

void TGIFImage::Progress(TObject* Sender, TGIFProgressStage Stage, int Percent, bool Redraw, const char* Message)
{
    if (OnProgress)
        Watched([&, handler = OnProgress] { handler(Sender, Stage, Percent, Redraw, QString::fromLatin1(Message)); });
}

void TGIFImage::Changed(TObject* Sender)
{
    if (OnChange) {
        // Copying the handler keeps the callable alive even if the handler reassigns OnChange or
        // frees the image while it runs.
        const TNotifyEvent handler = OnChange;
        handler(Sender);
    }
}

// Both may signal a change, whose handler may free the image in the middle of a map's change.
void TGIFImage::GlobalMapChanged()
{
    Watched([&] { SetPalette(nullptr); });
}

void TGIFImage::FramePaletteChanged(TGIFSubImage* Frame)
{
    Watched([&] { SetFramePalette(*Frame, nullptr); });
}

void TGIFImage::Clear()
{
    // Painters read the frames, so they are stopped before the bitmap and then the core frames are
    // freed.
    StopPainters();
    FreeBitmap();
    ClearCore();
    fPaletteHandle = nullptr;
    // Set by a palette change, it stays for the picture's life: every later rendering asks for a
    // redraw, which costs a repaint of a bitmap already made. A new picture has had no change.
    PaletteModified = false;
}

void TGIFImage::SetWidth(int Value)
{
    // Checked before anything changes: a frame with Left 10 and Width 50 rejects a Value of 59 but
    // accepts 60. An unchanged width neither frees the bitmap nor signals a change.
    for (int i = 0; i < Images().Count(); ++i)
        if (Images()[i]->Left() + Images()[i]->Width() > Value)
            throw GIFException(QString::fromLatin1(gifmsg::WidthTooSmall));
    if (Value == ScreenWidth())
        return;
    SetScreenSize(Value, ScreenHeight());
    FreeBitmap();
    Changed(nullptr);
}

void TGIFImage::SetHeight(int Value)
{
    // The same check as SetWidth, applied to each frame's bottom edge against the new height.
    for (int i = 0; i < Images().Count(); ++i)
        if (Images()[i]->Top() + Images()[i]->Height() > Value)
            throw GIFException(QString::fromLatin1(gifmsg::HeightTooSmall));
    if (Value == ScreenHeight())
        return;
    SetScreenSize(ScreenWidth(), Value);
    FreeBitmap();
    Changed(nullptr);
}

void TGIFImage::LoadFromBytes(const QByteArray& Bytes)
{
    // A handler that frees the image ends the load quietly. On failure the Ending report carries 0
    // percent, and on success it carries 100.
    Outlived([&] {
        Progress(nullptr, TGIFProgressStage::Starting, 0, false, gifmsg::Loading);
        // Starting is reported before the old frames are cleared, so a handler still sees the
        // previous picture.
        Clear();
        UndoOnFailure(
            [&] {
                Translated(QString(), [&] {
                    TCustomGIFImage::LoadFromBytes(reinterpret_cast<const std::uint8_t*>(Bytes.constData()),
                                                   std::size_t(Bytes.size()));
                });
            },
            [&] { Progress(nullptr, TGIFProgressStage::Ending, 0, true, gifmsg::Loading); });
        Progress(nullptr, TGIFProgressStage::Ending, 100, true, gifmsg::Loading);
    });
}

void TGIFImage::LoadFromStream(QIODevice& Device)
{
    // On any failure the device is rewound to where the load began, so another reader can try the
    // same bytes; on success the device is left at its end, because readAll consumed it.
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
        // Only a failure to open gets an EInvalidGraphic here; every later program exception has
        // its file name stamped over the empty one that Translated gave it.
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
    // Nothing is drawn when the bitmap has no handle; drawing may start painters and fill the
    // cache, hence the const_cast.
    if (QImage* canvas = Dst.Handle())
        const_cast<TGIFImage*>(this)->Draw(*canvas, Rect);
}

namespace {

bool InGuiThread()
{
    // False when no application instance exists, so such code never animates or waits on an event
    // loop.
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

void TGIFImage::Draw(QImage& Canvas, const TRect& Rect)
{
    // A handler that draws again while a draw is running returns here at once, and so does an
    // image with no frames.
    if (fDrawing || Images().Count() == 0)
        return;
    // The copy keeps the flag alive after the image is freed; Reset clears fDrawing only while the
    // image lives, because otherwise that member no longer exists.
    const std::shared_ptr<bool> alive = fAlive;
    fDrawing = true;
    struct Reset {
        const std::shared_ptr<bool>& alive;
        bool& drawing;
        ~Reset()
        {
            if (*alive)
                drawing = false;
        }
    } reset{alive, fDrawing};
    Translated(QString(), [&] {
        const bool direct = DrawOptions & gdDirectDraw;
        // A single frame, a request without animation, or a call from outside the GUI thread draws
        // the first frame synchronously and starts no painter.
        if (Images().Count() == 1 || !(DrawOptions & gdAnimate) || !InGuiThread()) {
            DrawFrame(*Images()[0], Canvas, Rect, DrawOptions & gdTile, DrawOptions & gdTransparent);
            return;
        }
        // A bitmap that an earlier painter left is reused unless gdDirectDraw asks to paint
        // straight onto the canvas.
        if (fBitmap && !direct) {
            CopyBitmap(Canvas, Rect);
            return;
        }
        {
            std::lock_guard<std::recursive_mutex> g(fPaintersLock);
            // A painter already playing on this same canvas and rectangle is left alone.
            if (fPainter && fPainter->Canvas() == &Canvas && fPainter->Rect() == Rect)
                return;
        }
        // Not held on: a handler of the painter may free this image while it plays.
        StopDraw();
        if (!*alive)
            return; // another painter's handler, run while the old one stopped, freed the image
        QImage* target = &Canvas;
        TRect targetRect = Rect;
        // Without direct drawing, the painter paints into the screen-sized bitmap, which is first
        // seeded with the canvas region under Rect scaled to fit it; the painter's rectangle is
        // then the whole bitmap.
        if (!direct) {
            target = GetBitmap();
            // The painter starts from what the canvas shows there.
            QPainter p(target);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(target->rect(), Canvas, QRect(Rect.Left, Rect.Top, Rect.Width(), Rect.Height()));
            p.end();
            targetRect = ::Rect(0, 0, target->width(), target->height());
        }
        // Null for an empty image or rectangle, and also for an unthreaded painter, which has
        // already played to its end inside StartPainter.
        TGIFPainter* painter = StartPainter(&fPainter, DrawOptions, target, targetRect);
        if (!*alive)
            return;
        // Held after its first frame until that frame is copied: the painter may reach its next
        // frame before this thread sees the first, and the canvas would show a later one.
        struct Release {
            TGIFImage& image;
            TGIFPainter* painter;
            const std::shared_ptr<bool>& alive;
            ~Release()
            {
                if (!painter || !*alive)
                    return; // a freed image stopped its painters, which released them
                std::lock_guard<std::recursive_mutex> g(image.fPaintersLock);
                const auto& list = image.fPainters;
                if (std::find(list.begin(), list.end(), painter) != list.end())
                    painter->ReleaseFirstFrame();
            }
        } release{*this, direct ? nullptr : painter, alive};
        // Without direct drawing, the caller waits until the first frame is painted, the painter
        // ends or is replaced, or the image is freed, and only then copies the bitmap to the
        // canvas.
        if (painter) {
            if (!direct)
                painter->HoldFirstFrame();
            painter->Start();
            if (!direct)
                WaitForPainters([&] {
                    return !*alive || fPainter != painter || painter->Painted() || painter->Terminated();
                });
            if (!*alive)
                return;
        }
        if (!direct && fBitmap)
            CopyBitmap(Canvas, Rect);
    });
}

void TGIFImage::CopyBitmap(QImage& Canvas, const TRect& Rect)
{
    QPainter p(&Canvas);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // Tiles are laid from Rect's top-left in steps of the screen size: a 250-wide Rect over a
    // 100-wide screen gets tiles at x 0, 100 and 200, and the last one reaches past Rect.Right. A
    // zero or negative size returns here, since a step of 0 would never end the loop.
    if (DrawOptions & gdTile) {
        const int w = ScreenWidth(), h = ScreenHeight();
        if (w <= 0 || h <= 0)
            return;
        for (int x = Rect.Left; x < Rect.Right; x += w)
            for (int y = Rect.Top; y < Rect.Bottom; y += h)
                p.drawImage(QRect(x, y, w, h), *fBitmap);
        return;
    }
    // Without tiling, the bitmap is scaled to fill Rect.
    p.drawImage(QRect(Rect.Left, Rect.Top, Rect.Width(), Rect.Height()), *fBitmap);
}

TGIFPainter* TGIFImage::StartPainter(TGIFPainter** PainterRef, TGIFDrawOptions Options, QImage* Canvas,
                                     const TRect& Rect)
{
    // An empty or inverted rectangle, a null canvas, or an empty image gets no painter.
    if (Empty() || Rect.Left >= Rect.Right || Rect.Top >= Rect.Bottom || !Canvas)
        return nullptr;
    // A single frame is neither animated nor played on a thread.
    if (Images().Count() == 1)
        Options &= TGIFDrawOptions(~(gdThreaded | gdAnimate));
    // A painter's thread reaches the canvas through the GUI thread's event loop.
    if (!InGuiThread())
        Options &= TGIFDrawOptions(~gdThreaded);
    const std::shared_ptr<bool> alive = fAlive;
    auto* painter = new TGIFPainter(PainterRef, Options, Rect, Canvas, this);
    if (!*alive) {
        // A warning's handler freed the image while the painter was made.
        delete painter;
        return nullptr;
    }
    {
        std::lock_guard<std::recursive_mutex> g(fPaintersLock);
        // The painter is listed under the lock before any handler is attached, so StopPainters and
        // the destructor can find it from the moment it exists.
        fPainters.push_back(painter);
    }
    painter->OnStartPaint = OnStartPaint;
    painter->OnPaint = OnPaint;
    painter->OnAfterPaint = OnAfterPaint;
    painter->OnLoop = OnLoop;
    painter->OnEndPaint = OnEndPaint;
    // A threaded painter is returned for the caller to start. An unthreaded one plays completely
    // here, is cleaned up and deleted, and null is returned.
    if (painter->Threaded())
        return painter;
    painter->Execute();
    const std::exception_ptr failure = painter->Failure;
    if (*alive && painter->Image())
        painter->CleanUp();
    delete painter;
    // PainterRef is cleared only if it still names the deleted painter and the image is still
    // alive to own it.
    if (*alive && PainterRef && *PainterRef == painter)
        *PainterRef = nullptr;
    (void)failure; // a failure while playing ends the painter quietly
    return nullptr;
}

int TGIFImage::PainterCount() const
{
    // The const_cast lets this const method take the lock.
    std::lock_guard<std::recursive_mutex> g(const_cast<std::recursive_mutex&>(fPaintersLock));
    return int(fPainters.size());
}

void TGIFImage::WaitForPainters(const std::function<bool()>& Done)
{
    WaitDelivering(Done);
}

void TGIFImage::StopDraw()
{
    TGIFPainter* p = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(fPaintersLock);
        // The painter is read under the lock, but stopped outside it.
        p = fPainter;
    }
    if (p) {
        p->Stop();
        // A painter whose call this thread is running (a handler drew again) cannot end now.
        if (p->Threaded() && InGuiThread() && !p->InGuiCall()) {
            const std::shared_ptr<bool> alive = fAlive;
            // The wait ends when the image is freed, when another painter or none replaces this
            // one, or when this painter enters a call on the GUI thread.
            WaitForPainters([&] { return !*alive || fPainter != p || p->InGuiCall(); });
            if (!*alive)
                return;
        }
    }
    TGIFPainter::ReapEnded();
    fBitmap.reset();
}

void TGIFImage::StopPainters()
{
    std::vector<TGIFPainter*> threaded;
    {
        std::lock_guard<std::recursive_mutex> g(fPaintersLock);
        // Every painter is stopped, newest first, while the lock is held; only threaded ones are
        // waited for afterwards, and only on the GUI thread.
        for (auto it = fPainters.rbegin(); it != fPainters.rend(); ++it) {
            (*it)->Stop();
            if ((*it)->Threaded())
                threaded.push_back(*it);
        }
    }
    if (!threaded.empty() && InGuiThread())
        WaitForPainters([&] {
            // The wait ends once each threaded painter has either left the list or is inside a
            // call on the GUI thread.
            std::lock_guard<std::recursive_mutex> g(fPaintersLock);
            for (TGIFPainter* p : threaded)
                if (std::find(fPainters.begin(), fPainters.end(), p) != fPainters.end() && !p->InGuiCall())
                    return false;
            return true;
        });
    TGIFPainter::ReapEnded();
    // The cached bitmap showed the stopped painters' frames, so it is dropped.
    fBitmap.reset();
}

void TGIFImage::KillPainters()
{
    StopPainters();
}

TGIFPalette TGIFImage::GetPalette()
{
    // Re-entering while a palette is being built throws instead of recursing; Reset clears the
    // flag on every return and every throw.
    if (fPaletteBusy)
        throw GIFException(QStringLiteral("No global or local color table defined"));
    fPaletteBusy = true;
    struct Reset {
        bool& b;
        ~Reset() { b = false; }
    } reset{fPaletteBusy};
    // Sources are tried in this order: an indexed bitmap's own colours (copied fresh on each call
    // and not cached), the cached handle, a web palette when dithering, the global colour map, the
    // first frame's palette, and finally null.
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
    // The same pointer changes nothing. Only an existing bitmap is freed, and only then is
    // PaletteModified set and a change signalled.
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
    // The budget is checked before allocating, so an oversized screen throws instead of
    // allocating.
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
    // A rendering's handler may free the image.
    const std::shared_ptr<bool> alive = fAlive;
    // A first frame that covers the whole screen is used through its own bitmap; otherwise, or
    // when that gives null, it is drawn onto a new screen-sized image.
    if (first.Width() == ScreenWidth() && first.Height() == ScreenHeight()) {
        const QImage* frame = nullptr;
        Translated(QString(), [&] { frame = GetFrameBitmap(first); });
        if (!*alive)
            return nullptr;
        if (frame) {
            fBitmap = std::make_unique<QImage>(*frame);
            return fBitmap.get();
        }
    }
    CheckScreenBudget(ScreenWidth(), ScreenHeight());
    auto bitmap = std::make_unique<QImage>(NewRGBImage(ScreenWidth(), ScreenHeight()));
    Translated(QString(), [&] { DrawFrame(first, *bitmap, Rect(0, 0, ScreenWidth(), ScreenHeight()), false, false); });
    if (!*alive)
        return nullptr;
    // The cache is set only after the draw succeeded, so a failure leaves no half-drawn bitmap
    // behind.
    fBitmap = std::move(bitmap);
    return fBitmap.get();
}

void TGIFImage::FreeBitmap()
{
    // A playing painter draws into fBitmap, so it is stopped before the bitmap goes.
    if (fPainter)
        fPainter->Stop();
    fBitmap.reset();
}

void TGIFImage::AssignTo(TBitmap& Dest)
{
    QImage* bitmap = GetAsBitmap();
    if (!bitmap) {
        Dest.SetImage(QImage(), 32);
        return;
    }
    // Indexed bitmaps are passed as 8 bits and all others as 24; an empty image gives a null image
    // at 32.
    Dest.SetImage(*bitmap, bitmap->format() == QImage::Format_Indexed8 ? 8 : 24);
}

QByteArray TGIFImage::SaveToBytes() const
{
    auto* self = const_cast<TGIFImage*>(this);
    TGIFWriteStream s;
    // Bytes are given only for a whole save: the rest of a picture that is gone is not written.
    const bool whole = Outlived([&] {
        self->Progress(nullptr, TGIFProgressStage::Starting, 0, false, gifmsg::Saving);
        UndoOnFailure([&] { Translated(QString(), [&] { SaveCoreToStream(s); }); },
                      [&] { self->Progress(nullptr, TGIFProgressStage::Ending, 0, true, gifmsg::Saving); });
        self->Progress(nullptr, TGIFProgressStage::Ending, 100, true, gifmsg::Saving);
    });
    if (!whole)
        return {};
    // The bytes are copied out of the stream, which goes away when the function returns.
    return QByteArray(reinterpret_cast<const char*>(s.Bytes().data()), qsizetype(s.Bytes().size()));
}

void TGIFImage::SaveToStream(QIODevice& Device) const
{
    Device.write(SaveToBytes());
}

void TGIFImage::SaveToFile(const QString& FileName) const
{
    const std::shared_ptr<bool> alive = fAlive;
    QByteArray bytes;
    try {
        bytes = SaveToBytes();
    } catch (Exception& e) {
        e.setFileName(FileName);
        throw;
    }
    // When a handler freed the image during the save, SaveToBytes returns no bytes, so the file is
    // left untouched.
    if (*alive) // else the file keeps what it had
        SaveFileAtomically(FileName, bytes);
}

int TGIFImage::Add(const QImage& Picture)
{
    // A null picture is rejected before any frame is listed.
    if (Picture.isNull())
        throw GIFException(QStringLiteral("Object type not supported for operation"));
    int index = -1;
    const bool kept = Outlived([&] {
        Translated(QString(), [&] {
            // Listed while it is made: a warning's handler that frees the image frees it too.
            index = Images().Add(std::make_unique<TGIFSubImage>(this));
            TGIFSubImage* frame = Images()[index];
            // If building the frame fails, the frame already listed at index is deleted again,
            // leaving the frame count as it was.
            UndoOnFailure([&] { MakeFrame(*frame, Picture, ColorReduction, DitherMode, ReductionBits); },
                          [&] { Images().Delete(index); });
        });
    });
    // -1 means a handler freed the image; it is not a frame index.
    if (!kept)
        return -1;
    FreeBitmap();
    Changed(nullptr);
    return index;
}

int TGIFImage::Add(const TGraphic& Graphic)
{
    if (Graphic.Empty())
        throw GIFException(QStringLiteral("Object type not supported for operation"));
    // Drawn over fully transparent pixels: whatever the graphic leaves out stays transparent.
    TBitmap32 b;
    b.SetSize(Graphic.Width(), Graphic.Height());
    // Pixels that Draw leaves alone keep alpha 0, and MakeFrame turns them into the transparent
    // colour.
    std::fill_n(b.Bits(), b.PixelCount(), TColor32(0));
    // The graphic may be this image, drawn through its own handlers.
    const std::shared_ptr<bool> alive = fAlive;
    Graphic.Draw(b, Rect(0, 0, b.Width(), b.Height()));
    if (!*alive)
        return -1;
    QImage img(b.Width(), b.Height(), QImage::Format_ARGB32);
    // Copied row by row, width*4 bytes at a time, because the two images may have different row
    // strides.
    for (int y = 0; y < b.Height(); ++y)
        std::memcpy(img.scanLine(y), b.ScanLine(y), std::size_t(b.Width()) * 4);
    return Add(img);
}

void TGIFImage::Optimize(std::uint8_t Options, int ReductionMethod, int DitherMode, int ReductionBits)
{
    if (Empty())
        return;
    // Optimising can drop or merge frames, so the painters are stopped first.
    StopPainters(); // frames go away: no painter may be showing them
    const bool kept = Outlived([&] {
        Translated(QString(), [&] { TCustomGIFImage::Optimize(Options, ReductionMethod, DitherMode, ReductionBits); });
    });
    if (kept)
        Changed(nullptr);
}

void TGIFImage::Assign(const TGIFImage& Source)
{
    // Copying onto itself would clear the very frames it is about to copy.
    if (&Source == this)
        return;
    Clear();
    // The copy reports its progress and warnings to whoever watches the source; afterwards this
    // image's own handlers are back (not none: a copy must not silence the image it fills).
    // Those handlers may free either image: this one ends the copy where it is; the source ends
    // it with an error, and what watched the source hears nothing more.
    const std::shared_ptr<bool> alive = fAlive, sourceAlive = Source.Alive();
    // On leaving, this image's own handlers are put back, unless the image was freed and its
    // members no longer exist.
    struct Borrowed {
        TGIFImage& image;
        const std::shared_ptr<bool>& alive;
        TProgressEvent progress;
        TWarningEvent warning;
        ~Borrowed()
        {
            if (!*alive)
                return;
            image.OnProgress = std::move(progress);
            image.OnWarning = std::move(warning);
        }
    } borrowed{*this, alive, std::move(OnProgress), std::move(OnWarning)};
    OnProgress = Source.OnProgress;
    OnWarning = Source.OnWarning;
    constexpr const char* Copying = "Copying...";
    // The source is checked after each report, because the report's handler may have freed it; a
    // freed source turns the copy into an error.
    const auto report = [&](TGIFProgressStage Stage, int Percent) {
        Progress(nullptr, Stage, Percent, false, Copying);
        if (!*sourceAlive)
            throw GIFException(QStringLiteral("Image freed while it was being copied"));
    };
    const bool copied = Outlived([&] {
        report(TGIFProgressStage::Starting, 0);
        UndoOnFailure(
            [&] {
                Translated(QString(), [&] {
                    Header().Assign(Source.Header());
                    DrawOptions = Source.DrawOptions;
                    ColorReduction = Source.ColorReduction;
                    ReductionBits = Source.ReductionBits;
                    DitherMode = Source.DitherMode;
                    Compression = Source.Compression;
                    BackgroundColor = Source.BackgroundColor;
                    AnimationSpeed = Source.AnimationSpeed;
                    const int count = Source.Images().Count();
                    for (int i = 0; i < count; ++i) {
                        auto frame = std::make_unique<TGIFSubImage>(this);
                        frame->Assign(*Source.Images()[i]);
                        Images().Add(std::move(frame));
                        // This rounds (i+1)*100/count to the nearest whole number: for count 3 it
                        // reports 203/6=33, then 403/6=67, then 603/6=100.
                        report(TGIFProgressStage::Running, int(((i + 1) * 200 + count) / (2 * count)));
                    }
                });
            },
            [&] {
                // A freed source's handlers hear no Ending report.
                if (*sourceAlive)
                    Progress(nullptr, TGIFProgressStage::Ending, 0, false, Copying);
            });
        Progress(nullptr, TGIFProgressStage::Ending, 100, false, Copying);
    });
    if (copied)
        Changed(nullptr);
}

namespace {
const QString GifMime = QStringLiteral("image/gif");
// The name other programs put GIF data under on the clipboard.
const QString GifClipboardName = QStringLiteral("application/x-qt-windows-mime;value=\"GIF Image\"");
} // namespace

void TGIFImage::SaveToClipboardFormat(QMimeData& Data) const
{
    if (Empty())
        return;
    auto* self = const_cast<TGIFImage*>(this);
    const std::shared_ptr<bool> alive = fAlive;
    // The bitmap is made first and the bytes second; either step may free the image, so the flag
    // is checked after each of them.
    QImage* bitmap = self->GetAsBitmap();
    if (!*alive)
        return;
    if (bitmap)
        Data.setImageData(*bitmap);
    const QByteArray bytes = SaveToBytes();
    if (*alive)
        Data.setData(GifMime, bytes);
}

void TGIFImage::LoadFromClipboardFormat(const QMimeData& Data)
{
    // The formats are tried in this order, and the first one the data holds is loaded as GIF
    // bytes.
    for (const QString& format : {GifMime, GifClipboardName, QStringLiteral("GIF Image")})
        if (Data.hasFormat(format)) {
            LoadFromBytes(Data.data(format));
            return;
        }
    // Plain image data becomes a new picture with that image as its single frame.
    if (Data.hasImage()) {
        const QImage image = qvariant_cast<QImage>(Data.imageData());
        Clear();
        Add(image);
        return;
    }
    throw GIFException(QStringLiteral("Unsupported clipboard format"));
}

void registerGifFormat()
{
    // Registers a factory under the name GIF that creates a new, empty image for each request.
    TPicture::RegisterFileFormat(QStringLiteral("GIF"), QStringLiteral("GIF Image"),
                                 [] { return std::unique_ptr<TGraphic>(new TGIFImage); });
}
