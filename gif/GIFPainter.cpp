/*
 * Plays a GIF image's frames onto a canvas rectangle, either inline in the caller or on its own
 * thread that runs every touch of the image on the GUI thread through OnGui. Execute drives the
 * passes and frames: it checks each frame, waits for it in Wait (scaled by AnimationSpeed and
 * corrected for lateness), paints it in PaintFrame by its disposal, and calls the painter's
 * handlers around each step. The frame, previous and background buffers built by the constructor
 * hold the pictures that disposals 2 and 3 go back to. Stop sets the terminated flag and wakes
 * every wait. A threaded painter ends with CleanUp on the GUI thread, is put on the ended list,
 * and is joined and deleted by ReapEnded on that thread's next turn.
 */
#include "GIFPainter.h"
#include "GIFImage.h"
#include "gif/core/GIFExtensions.h"
#include "platform/Colors.h"
#include "platform/ThreadSync.h"
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace {

// The clock of threaded painters and the default for unthreaded ones; steady_clock, so a change of
// the system time does not stretch or cut a wait.
class TSystemClock : public TGIFClock {
public:
    std::int64_t Now() override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void Sleep(std::int64_t Ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }
};

// Painter threads started and not yet reaped: raised in Start before the thread exists, lowered in
// ReapEnded after the painter is deleted.
std::atomic<int> gLiveThreads{0};
// Painters whose thread has ended its work and waits to be joined; GUI thread only.
std::vector<TGIFPainter*>& Ended()
{
    static std::vector<TGIFPainter*> ended;
    return ended;
}

// Takes the colour's low byte as red, the next as green and the third as blue: 0x00FF8000 gives
// qRgb(0x00, 0x80, 0xFF).
QRgb FromTColor(TColor C)
{
    const TColor c = ColorToRGB(C);
    return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// A transparent premultiplied buffer the size of R, at least 1x1, optionally holding the canvas's
// pixels under R; Source mode copies alpha as it is instead of blending over the transparent fill.
QImage Buffer(const QImage& Canvas, const TRect& R, bool Copy)
{
    QImage b(std::max(R.Width(), 1), std::max(R.Height(), 1), QImage::Format_ARGB32_Premultiplied);
    b.fill(Qt::transparent);
    if (Copy) {
        QPainter p(&b);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QPoint(0, 0), Canvas, QRect(R.Left, R.Top, R.Width(), R.Height()));
    }
    return b;
}

// Source mode replaces Dst's pixels, alpha included, so a transparent pixel of Src clears what was
// there.
void CopyInto(QImage& Dst, const QRect& Where, const QImage& Src, const QRect& From)
{
    QPainter p(&Dst);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(Where, Src, From);
}

} // namespace

TGIFClock& TGIFClock::System()
{
    static TSystemClock clock;
    return clock;
}

// The flag is set under the lock and the waiters are woken after it is released.
void TAutoResetEvent::Set()
{
    {
        std::lock_guard<std::mutex> g(fLock);
        fSet = true;
    }
    fChanged.notify_all();
}

// A negative Ms waits without limit. A timeout returns false with the flag untouched; a success
// clears the flag, so each Set releases one wait.
bool TAutoResetEvent::WaitFor(std::int64_t Ms)
{
    std::unique_lock<std::mutex> g(fLock);
    const auto set = [this] { return fSet; };
    if (Ms < 0)
        fChanged.wait(g, set);
    else if (!fChanged.wait_for(g, std::chrono::milliseconds(Ms), set))
        return false;
    fSet = false;
    return true;
}

// A frame without a graphic control extension counts as delay 0. Unthreaded playback runs inside
// the caller, so its delay is capped at GIFMaximumDelay.
int GIFFrameDelay(TGIFSubImage& Frame, bool Threaded)
{
    const TGIFGraphicControlExtension* gce = Frame.GraphicControlExtension();
    const int delay = GIFShownDelay(gce ? gce->Delay() : 0);
    return Threaded ? delay : std::min(delay, GIFMaximumDelay);
}

// Speed is a percentage. Example: Delay*GIFDelayUnit = 100 ms, Overrun 4, Speed 200 gives p = 9600
// and q = (9600 + 100) / 200 = 48 ms. An overrun longer than the delay gives a negative wait.
std::int64_t GIFWaitMs(int Delay, int Speed, std::int64_t Overrun, bool Threaded)
{
    // Speed 0 means wait until woken (-1) when threaded; unthreaded playback waits the longest
    // allowed delay instead.
    if (Speed <= 0)
        return Threaded ? -1 : std::int64_t(GIFMaximumDelay) * GIFDelayUnit;
    // Rounded half away from zero, as the delays have always been scaled.
    const std::int64_t p = (std::int64_t(Delay) * GIFDelayUnit - Overrun) * 100;
    const std::int64_t q = (std::abs(p) + Speed / 2) / Speed;
    return p < 0 ? -q : q;
}

// A replaceable clock for unthreaded painters; each constructor reads it once, so a replacement
// only affects painters made later.
TGIFClock*& TGIFPainter::UnthreadedClock()
{
    static TGIFClock* clock = &TGIFClock::System();
    return clock;
}

int TGIFPainter::LiveThreads()
{
    return gLiveThreads.load();
}

// Takes the whole list first, so the joins and deletes work on painters that have all finished
// their GUI-thread calls.
void TGIFPainter::ReapEnded()
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return; // the list is the GUI thread's
    std::vector<TGIFPainter*> ended;
    ended.swap(Ended());
    for (TGIFPainter* p : ended) {
        // Its last call has run: the thread is at most a few instructions from its end.
        if (p->fThread.joinable())
            p->fThread.join();
        delete p;
        --gLiveThreads;
    }
}

TGIFPainter::TGIFPainter(TGIFPainter** PainterRef, TGIFDrawOptions Options, const TRect& Rect, QImage* Canvas,
                         TGIFImage* Image)
    : DrawOptions(Options), AnimationSpeed(std::max(Image->AnimationSpeed, 0)), fPainterRef(PainterRef),
      fCanvas(Canvas), fRect(Rect), fImage(Image),
      fClock((Options & gdThreaded) ? TGIFClock::System() : *UnthreadedClock()), fThreaded(Options & gdThreaded)
{
    // The caller's reference points at the newest painter; CleanUp clears it only while it still
    // points here.
    if (fPainterRef)
        *fPainterRef = this;
    // Only a threaded painter of an animated image with several frames gets a wake event; without
    // one, Wait on a thread never blocks.
    if (fThreaded && (Options & gdAnimate) && Image->Images().Count() > 1)
        fEvent = std::make_unique<TAutoResetEvent>();
    // The colour a frame's area goes back to.
    if (Image->BackgroundColor != 0x1FFFFFFF) {
        fBackground = FromTColor(Image->BackgroundColor);
    } else if (Image->Header().ColorMap().Count() == 0) {
        fBackground = QGuiApplication::palette().color(QPalette::Base).rgb();
    } else {
        // An index beyond the map is a warning, whose handler may free the image.
        try {
            fBackground = FromTColor(Image->Header().BackgroundColor());
        } catch (const TGIFImageGone&) {
            // With no image and the flag set, Execute returns at once.
            fImage = nullptr;
            fTerminated = true;
            return;
        }
    }
    // Disposal 2 (or clearing on loop) needs the area to go back to background, which for
    // transparent drawing means the canvas's original pixels. Disposal 3 needs a saved previous
    // state. Without either, the frame buffer stays null and frames go straight to the canvas.
    bool restores = Options & gdClearOnLoop, keeps = false;
    for (int i = 0; i < Image->Images().Count(); ++i)
        if (TGIFGraphicControlExtension* gce = Image->Images()[i]->GraphicControlExtension()) {
            restores = restores || gce->Disposal() == 2;
            keeps = keeps || gce->Disposal() == 3;
        }
    if (restores && (Options & gdTransparent))
        fBackgroundBuffer = Buffer(*Canvas, Rect, true);
    if (restores || keeps) {
        fFrameBuffer = Buffer(*Canvas, Rect, true);
        fPreviousBuffer = Buffer(*Canvas, Rect, false);
    }
}

TGIFPainter::~TGIFPainter()
{
    if (fThread.joinable())
        fThread.join();
}

void TGIFPainter::Start()
{
    // Unthreaded painters get no thread, and a started painter is not started twice.
    if (!fThreaded || fThread.joinable())
        return;
    ++gLiveThreads;
    fThread = std::thread([this] { Run(); });
}

// Order matters: CleanUp and the push onto the ended list run on the GUI thread, and the reap is
// queued after them, so the painter is only deleted after its last call has returned.
void TGIFPainter::Run()
{
    Execute();
    Synchronize([this] {
        CleanUp();
        Ended().push_back(this);
    });
    // Joined from the GUI thread's next turn; nothing here may touch this painter any more.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { TGIFPainter::ReapEnded(); }, Qt::QueuedConnection);
    WakeDelivering();
}

void TGIFPainter::Stop()
{
    // Wakes the frame wait, the hold after the first frame and the deliverer, so a thread blocked
    // in any of them sees the flag.
    fTerminated = true;
    if (fEvent)
        fEvent->Set();
    fFirstCopied.Set();
    WakeDelivering();
}

void TGIFPainter::OnGui(const std::function<void()>& Fn)
{
    if (!fThreaded) {
        Fn();
        return;
    }
    // A failure comes back to this thread, where it ends the painter quietly.
    std::exception_ptr failure;
    Synchronize([&] {
        // Clears fInGuiCall however Fn ends.
        struct Mark {
            bool& b;
            ~Mark() { b = false; }
        } mark{fInGuiCall};
        fInGuiCall = true;
        try {
            Fn();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

void TGIFPainter::CallEvent(const TNotifyEvent& Event)
{
    // Checked again on the GUI thread, since Stop or the loss of the image may happen between the
    // two checks.
    if (!Event || Terminated())
        return;
    OnGui([&] {
        if (!Terminated() && fImage)
            Event(this);
    });
}

void TGIFPainter::Execute()
{
    try {
        if (!fImage)
            return;
        ActiveImage = 0;
        CallEvent(OnStartPaint);
        fPainted = false;
        // One pass unless a loop extension sets the count. A threaded painter yields instead of
        // waiting before its first frame.
        int loops = 1, loopStart = 0;
        bool loopSeen = false;
        int delay = fThreaded ? 0 : 1;
        fPreviousDisposal = 1;
        fLastTime = fClock.Now();
        fLastWait = 0;
        while ((loops != 0 || (DrawOptions & gdLoopForever)) && !Terminated()) {
            ActiveImage = loopStart;
            // Painted is cleared above, so OnLoop fires only on passes after one that painted.
            if (Painted())
                CallEvent(OnLoop);
            for (;;) {
                bool more = false;
                OnGui([&] {
                    const int i = ActiveImage;
                    more = fImage && !Terminated() && i >= 0 && i < fImage->Images().Count() &&
                           !fImage->Images()[i]->Empty();
                });
                if (!more)
                    break;
                Wait(delay);
                if (Terminated())
                    break;
                CallEvent(OnPaint);
                if (Terminated())
                    break;
                bool painted = false;
                OnGui([&] {
                    const int i = ActiveImage;
                    if (!fImage || Terminated() || i < 0 || i >= fImage->Images().Count())
                        return;
                    // Painting signals the image's change, whose handler may free the image:
                    // nothing of the frame is read after it.
                    TGIFSubImage& frame = *fImage->Images()[i];
                    delay = GIFFrameDelay(frame, fThreaded);
                    fDisposal = 1;
                    const TGIFExtensionList& ext = frame.Extensions();
                    for (int k = 0; k < ext.Count(); ++k) {
                        // Only the first loop extension counts, and later passes restart at its
                        // frame. Threaded, a count of 0 or gdLoopForever becomes -1, which the
                        // decrement below never reaches 0 from. Example: Loops 2 plays two passes.
                        if (auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(ext[k]); loop && !loopSeen) {
                            loopSeen = true;
                            loops = loop->Loops;
                            if (fThreaded && (loops == 0 || (DrawOptions & gdLoopForever)))
                                loops = -1;
                            loopStart = i;
                        } else if (auto* gce = dynamic_cast<TGIFGraphicControlExtension*>(ext[k])) {
                            // Disposals 4-7 are undefined: left in place, like 1.
                            fDisposal = gce->Disposal() <= 3 ? gce->Disposal() : 1;
                        }
                    }
                    PaintFrame();
                    painted = true;
                });
                if (!painted || Terminated())
                    break;
                // Only after the first painted frame: the thread holds until fFirstCopied is set
                // by the copy of the bitmap or by Stop.
                if (std::exchange(fHoldFirst, false)) {
                    fHolding = true;
                    WakeDelivering();
                    fFirstCopied.WaitFor(-1);
                    fHolding = false;
                    if (Terminated())
                        break;
                }
                fPreviousDisposal = fDisposal;
                const int shown = ActiveImage;
                CallEvent(OnAfterPaint);
                if (Terminated())
                    break;
                int expected = shown; // a handler that moved it has chosen the next frame
                // Advances only if OnAfterPaint left ActiveImage as it was.
                ActiveImage.compare_exchange_strong(expected, shown + 1);
                if (!(DrawOptions & gdAnimate))
                    break;
            }
            if (loops > 0)
                --loops;
            // Without both gdAnimate and gdLoop there is a single pass.
            if (!((DrawOptions & gdAnimate) && (DrawOptions & gdLoop)))
                break;
        }
        ActiveImage = -1;
        CallEvent(OnEndPaint);
    } catch (...) {
        fTerminated = true;
        Failure = std::current_exception();
    }
}

void TGIFPainter::Wait(int Delay)
{
    if (Delay <= 0) {
        std::this_thread::yield();
        return;
    }
    // Decoding the coming frame counts into its wait.
    OnGui([&] {
        const int i = ActiveImage;
        if (fImage && i >= 0 && i < fImage->Images().Count())
            GetFrameBitmap(*fImage->Images()[i]);
    });
    const std::int64_t now = fClock.Now();
    std::int64_t wait;
    if (AnimationSpeed > 0) {
        // Half of the lateness of the last step is taken off this wait: a planned 100 ms that took
        // 130 ms gives an overrun of 15.
        const std::int64_t overrun = (now - fLastTime - fLastWait) / 2;
        wait = GIFWaitMs(Delay, AnimationSpeed, overrun, fThreaded);
        fLastWait = wait;
    } else {
        wait = GIFWaitMs(Delay, 0, 0, fThreaded);
    }
    fLastTime = now;
    if (fThreaded) {
        // Waiting on the event lets Stop cut the wait short; an early wake restarts the timing
        // from now. Without an event, or with a non-positive wait at a set speed, there is no
        // wait.
        if ((wait > 0 || AnimationSpeed == 0) && fEvent && fEvent->WaitFor(wait)) {
            fLastWait = 0;
            fLastTime = fClock.Now();
        }
        return;
    }
    // Inside Draw: short sleeps, the GUI kept alive between them.
    std::int64_t remaining = std::max<std::int64_t>(wait, 1);
    std::int64_t start = fClock.Now();
    while (remaining > 0 && !Terminated()) {
        fClock.Sleep(std::min<std::int64_t>(remaining, 100));
        const std::int64_t t = fClock.Now();
        remaining -= t - start;
        start = t;
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        if (!fImage)
            fTerminated = true;
    }
}

void TGIFPainter::RestoreBackground(TGIFSubImage& Frame)
{
    const TRect local{0, 0, fRect.Width(), fRect.Height()};
    std::vector<QRect> areas;
    const int sw = fImage->ScreenWidth(), sh = fImage->ScreenHeight();
    // Tiling repeats the frame's area at each screen-sized step of the rectangle; otherwise one
    // area is scaled into the rectangle.
    const bool tile = (DrawOptions & gdTile) && sw > 0 && sh > 0 &&
                      ((DrawOptions & gdTransparent) || (Frame.Width() < sw && Frame.Height() < sh));
    if (tile) {
        for (int x = 0; x < local.Right; x += sw)
            for (int y = 0; y < local.Bottom; y += sh)
                areas.emplace_back(x + Frame.Left(), y + Frame.Top(), Frame.Width(), Frame.Height());
    } else {
        const TRect r = ScaleFrameRect(Frame, local);
        areas.emplace_back(r.Left, r.Top, r.Width(), r.Height());
    }
    QPainter p(&fFrameBuffer);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& a : areas) {
        // Transparent drawing gets the canvas's original pixels back; otherwise the area is filled
        // with the background colour.
        if (DrawOptions & gdTransparent)
            p.drawImage(a, fBackgroundBuffer, a);
        else
            p.fillRect(a, QColor::fromRgb(fBackground));
    }
}

void TGIFPainter::PaintFrame()
{
    TGIFSubImage& frame = *fImage->Images()[ActiveImage];
    const bool tile = DrawOptions & gdTile, transparent = DrawOptions & gdTransparent;
    const bool intoBitmap = fCanvas == fImage->CachedBitmap();
    // Without a frame buffer, no frame needs restoring, so each frame is drawn straight onto the
    // canvas.
    if (fFrameBuffer.isNull()) {
        DrawFrame(frame, *fCanvas, fRect, tile, transparent);
        if (!fImage)
            return; // a handler of the rendering freed the image, and the canvas with it
        fPainted = true;
        if (intoBitmap)
            fImage->Changed(fImage);
        WakeDelivering();
        return;
    }
    const TRect local{0, 0, fRect.Width(), fRect.Height()};
    const QRect whole(0, 0, fRect.Width(), fRect.Height());
    const QRect onCanvas(fRect.Left, fRect.Top, fRect.Width(), fRect.Height());
    const bool clearFirst = (DrawOptions & gdClearOnLoop) && ActiveImage == 0;
    QImage* target = &fFrameBuffer;
    TRect targetRect = local;
    bool shown = true;
    if (fDisposal == 3) {
        // After disposal 0 or 1 the canvas already equals the frame buffer, so the frame goes
        // straight to the canvas and the buffer keeps the state to go back to; otherwise a copy
        // takes the frame and the buffer stays untouched.
        if (fPreviousDisposal <= 1) {
            // The canvas shows exactly the frame buffer: draw there and keep the buffer as it was.
            target = fCanvas;
            targetRect = fRect;
            shown = false;
        } else {
            fPreviousBuffer = fFrameBuffer.copy();
            target = &fPreviousBuffer;
        }
    }
    // Clearing restores the frame buffer; a frame drawn into the previous buffer (a copy made
    // before the clearing) or straight onto the canvas must start from the cleared state too,
    // or the first frame of a pass would show over the last pass's picture.
    if (clearFirst)
        RestoreBackground(frame);
    if (clearFirst && target == &fPreviousBuffer)
        fPreviousBuffer = fFrameBuffer.copy();
    if (clearFirst && target == fCanvas)
        CopyInto(*fCanvas, onCanvas, fFrameBuffer, whole);
    DrawFrame(frame, *target, targetRect, tile, transparent);
    if (!fImage)
        return;
    if (shown)
        CopyInto(*fCanvas, onCanvas, *target, whole);
    // Restored after the frame has been copied to the canvas, so it stays on screen while the next
    // frame starts from the background.
    if (fDisposal == 2)
        RestoreBackground(frame);
    fPainted = true;
    if (intoBitmap)
        fImage->Changed(fImage); // last: its handler may free the image
    WakeDelivering();
}

void TGIFPainter::CleanUp()
{
    if (fImage) {
        // Under the image's lock, so the painter list and the caller's reference change in one
        // step.
        std::lock_guard<std::recursive_mutex> g(fImage->fPaintersLock);
        if (fPainterRef && *fPainterRef == this)
            *fPainterRef = nullptr;
        auto& list = fImage->fPainters;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    fImage = nullptr;
    fFrameBuffer = fPreviousBuffer = fBackgroundBuffer = QImage();
    fEvent.reset();
}
