#pragma once
// The GIF picture class: GIF files, still or animated, wherever the picture registry loads a file.
#include "GIFPainter.h"
#include "GIFRender.h"
#include "gif/core/GIFCore.h"
#include "graphics/Pictures.h"
#include <QIODevice>
#include <QMimeData>
#include <QImage>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Draw options (a 16-bit set).
enum : std::uint16_t {
    gdThreaded = 0x0001,
    gdTransparent = 0x0002,
    gdAnimate = 0x0004,
    gdLoop = 0x0008,
    gdLoopForever = 0x0010,
    gdValidateCanvas = 0x0020,
    gdDirectDraw = 0x0040,
    gdClearOnLoop = 0x0080,
    gdTile = 0x0100,
    gdDither = 0x0200,
    gdDitherOnPaletteOnly = 0x0400,
};
inline constexpr TGIFDrawOptions GIFDefaultDrawOptions = 0x060F;

// Every handler (OnProgress, OnWarning, OnChange and the painter events) may free the image. An
// operation of the image whose handler did so stops there and returns without touching the image
// or calling its handlers again: a load or a copy stays unfinished, a save writes nothing. An
// operation of a frame, map or extension reached through Images() or Header() raises
// TGIFImageGone instead, for its caller to let pass.
class TGIFImage : public TGraphic, public TCustomGIFImage {
public:
    using TProgressEvent = std::function<void(TObject* Sender, TGIFProgressStage Stage, int Percent, bool Redraw,
                                              const QString& Message)>;

    TGIFImage();
    ~TGIFImage() override;

    // TGraphic
    int Width() const override { return ScreenWidth(); }
    int Height() const override { return ScreenHeight(); }
    bool Empty() const override { return Images().Count() == 0; }
    bool Animated() const override { return Images().Count() > 1 && (DrawOptions & gdAnimate); }
    // Reads the file whole; a damaged file raises GIFException with the file's path.
    void LoadFromFile(const QString& FileName) override;
    void Draw(TBitmap32& Dst, const TRect& Rect) const override;

    // Reads the rest of the device; on failure the device is set back where it was.
    void LoadFromStream(QIODevice& Device);
    void LoadFromBytes(const QByteArray& Bytes);
    // Writes the whole GIF; "Color not in color table" for an index beyond its frame's map.
    void SaveToStream(QIODevice& Device) const;
    QByteArray SaveToBytes() const;
    // Written whole or not at all.
    void SaveToFile(const QString& FileName) const;
    void Clear();
    // A picture becomes a new frame: 8-bit pictures keep their colours, others are reduced by
    // ColorReduction, DitherMode and ReductionBits; fully transparent pixels become a
    // transparent colour. Returns the frame's index (-1 when a handler freed the image).
    int Add(const QImage& Picture);
    int Add(const TGraphic& Graphic);
    // The core's optimisation, after the cached picture is dropped.
    void Optimize(std::uint8_t Options, int ReductionMethod, int DitherMode, int ReductionBits);
    // A copy of another image: its header, options and frames. Its progress ("Copying...", from
    // starting to ending) and warnings go to the source's handlers. One of them that frees the
    // source ends the copy with a GIFException; the source's handlers are not called again.
    void Assign(const TGIFImage& Source);
    // The logical screen's size. Every frame must fit: "Image width too small for contained
    // frames" (height likewise), the size unchanged. A new size drops the cached bitmap and
    // signals a change.
    void SetWidth(int Value);
    void SetHeight(int Value);
    // The clipboard: "image/gif" bytes beside the picture as a bitmap; either is read back.
    void SaveToClipboardFormat(QMimeData& Data) const;
    void LoadFromClipboardFormat(const QMimeData& Data);
    // Draws onto any 32-bit canvas, transparent and tiled as the options say. A still image
    // draws frame 0. An animated one starts a painter (one per canvas and rectangle) that
    // plays into the cached bitmap, waits for its first frame and copies the bitmap; later
    // calls copy the bitmap as the painter changed it. Off the GUI thread, frame 0 only.
    void Draw(QImage& Canvas, const TRect& Rect);
    // A painter for Canvas and Rect, stored in *PainterRef. Threaded: returned, not started.
    // Unthreaded: plays the whole animation now and returns none.
    TGIFPainter* StartPainter(TGIFPainter** PainterRef, TGIFDrawOptions Options, QImage* Canvas, const TRect& Rect);
    // Stops the painter Draw started and drops the cached bitmap.
    void StopDraw();
    // Stops every painter and waits until their threads are gone.
    void StopPainters();
    // The same: no thread is ever killed here, each is asked to stop and joined.
    void KillPainters();
    TGIFPainter* Painter() const { return fPainter; }
    int PainterCount() const;
    const QImage* CachedBitmap() const { return fBitmap.get(); }

    TGIFPalette GetPalette();
    // True while GetPalette runs (it asks frame 0, which may ask the image back).
    bool PaletteBusy() const { return fPaletteBusy; }
    void SetPalette(const TGIFPalette& Palette);
    // The logical screen as an in-memory bitmap with no content, and with frame 0 drawn into it.
    QImage* GetBitmap();
    QImage* GetAsBitmap();
    void FreeBitmap();
    // A class-library bitmap takes the picture (frame 0 on the logical screen).
    void AssignTo(TBitmap& Dest);

    // Options.
    TGIFDrawOptions DrawOptions = GIFDefaultDrawOptions;
    std::uint8_t ColorReduction = 6;
    std::int32_t ReductionBits = 8;
    std::uint8_t DitherMode = 0;
    int AnimationSpeed = 100;
    TColor BackgroundColor = 0x1FFFFFFF;
    TProgressEvent OnProgress;
    // Copied into every painter made after they are set; the painter is the sender.
    TNotifyEvent OnStartPaint, OnPaint, OnAfterPaint, OnLoop, OnEndPaint;

    // Whether frames render dithered to the web palette.
    bool DoDither() const;
    bool PaletteModified = false;
    // True when the screen shows a palette; never on Linux, set by tests.
    static bool& PaletteDisplay();

    // Hooks of the core. Each handler is called through a copy, so that it may free the image;
    // the hook then raises TGIFImageGone. Changed does not: its callers call it last or ask
    // Alive() afterwards.
    void Progress(TObject* Sender, TGIFProgressStage Stage, int Percent, bool Redraw, const char* Message) override;
    void GlobalMapChanged() override;
    void FramePaletteChanged(TGIFSubImage* Frame) override;
    void Changed(TObject* Sender);

private:
    friend class TGIFPainter;
    void CopyBitmap(QImage& Canvas, const TRect& Rect);
    // Waits in the GUI thread, running the painters' calls, until Done.
    void WaitForPainters(const std::function<bool()>& Done);

    bool fDrawing = false;
    std::recursive_mutex fPaintersLock;
    std::vector<TGIFPainter*> fPainters;
    TGIFPainter* fPainter = nullptr;
    bool fPaletteBusy = false;
    TGIFPalette fPaletteHandle;
    std::unique_ptr<QImage> fBitmap;
};

// Registers the picture class for "gif" with the picture registry; called once at start-up.
void registerGifFormat();
