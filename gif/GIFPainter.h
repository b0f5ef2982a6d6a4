#pragma once
// The animation painter: plays the frames of one GIF image onto one canvas rectangle with
// their delays, disposals and loops, in a thread of its own or inside the image's Draw.
#include "GIFRender.h"
#include <QImage>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

using TGIFDrawOptions = std::uint16_t;
class TGIFImage;

// The milliseconds painters measure delays by. An unthreaded painter also sleeps through it,
// so that tests can play an animation on a clock of their own.
class TGIFClock {
public:
    virtual ~TGIFClock() = default;
    virtual std::int64_t Now() = 0;
    virtual void Sleep(std::int64_t Ms) = 0;
    // The steady clock of the system.
    static TGIFClock& System();
};

// An event that a single wait resets.
class TAutoResetEvent {
public:
    void Set();
    // Ms < 0 waits without limit. True when the event was set (and is reset again).
    bool WaitFor(std::int64_t Ms);

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fSet = false;
};

// How long a frame is shown, in delay units: its graphic control's delay, GIFDefaultDelay
// for none or 0, raised to GIFMinimumDelay and, without a thread, lowered to GIFMaximumDelay.
int GIFFrameDelay(TGIFSubImage& Frame, bool Threaded);
// The wait before a frame of Delay units at Speed percent, less half the overrun of the last
// wait; -1 is endless (speed 0, threaded).
std::int64_t GIFWaitMs(int Delay, int Speed, std::int64_t Overrun, bool Threaded);

class TGIFPainter : public TObject {
public:
    // Made in the GUI thread; nothing runs until Start (threaded) or Execute.
    TGIFPainter(TGIFPainter** PainterRef, TGIFDrawOptions Options, const TRect& Rect, QImage* Canvas,
                TGIFImage* Image);
    ~TGIFPainter() override;

    void Start();
    // Asks the painter to end; a waiting threaded painter wakes at once.
    void Stop();
    // The sequence; never throws (a failure ends the painter and is kept in Failure).
    void Execute();

    bool Threaded() const { return fThreaded; }
    bool Terminated() const { return fTerminated.load(); }
    bool Painted() const { return fPainted.load(); }
    bool HasBuffers() const { return !fFrameBuffer.isNull(); }
    // True while one of its calls runs in the GUI thread (a handler is being called).
    bool InGuiCall() const { return fInGuiCall; }
    // True while it waits, its first frame painted, for Draw to copy that frame.
    bool HoldingFirstFrame() const { return fHolding.load(); }
    QImage* Canvas() const { return fCanvas; }
    const TRect& Rect() const { return fRect; }
    TGIFImage* Image() const { return fImage; }
    // The image forgets the painter: set by the image's destructor, in the GUI thread.
    void ForgetImage() { fImage = nullptr; }

    TGIFDrawOptions DrawOptions;
    int AnimationSpeed;
    // The frame being shown, -1 when not running; a handler may set it.
    std::atomic<int> ActiveImage{-1};
    std::exception_ptr Failure;
    TNotifyEvent OnStartPaint, OnPaint, OnAfterPaint, OnLoop, OnEndPaint;
    // Where an unthreaded painter's clock comes from; the system's unless a test sets it.
    static TGIFClock*& UnthreadedClock();
    // Painter threads started and not yet joined, in the whole program.
    static int LiveThreads();
    // Joins the threads of painters that have ended (GUI thread).
    static void ReapEnded();

private:
    friend class TGIFImage;
    void Run();
    void OnGui(const std::function<void()>& Fn);
    void CallEvent(const TNotifyEvent& Event);
    void Wait(int Delay);
    void PaintFrame();
    void RestoreBackground(TGIFSubImage& Frame);
    void CleanUp();
    // Set by Draw before Start: the painter paints its first frame, then waits until Draw has
    // copied it (ReleaseFirstFrame) or it is stopped, so that a later frame cannot take its place.
    void HoldFirstFrame() { fHoldFirst = true; }
    void ReleaseFirstFrame() { fFirstCopied.Set(); }

    TGIFPainter** fPainterRef;
    QImage* fCanvas;
    TRect fRect;
    TGIFImage* fImage;
    TGIFClock& fClock;
    bool fThreaded;
    bool fInGuiCall = false;
    std::atomic<bool> fTerminated{false};
    std::atomic<bool> fPainted{false};
    bool fHoldFirst = false;
    std::atomic<bool> fHolding{false};
    TAutoResetEvent fFirstCopied;
    std::unique_ptr<TAutoResetEvent> fEvent;
    std::thread fThread;
    QImage fFrameBuffer, fPreviousBuffer, fBackgroundBuffer;
    QRgb fBackground = 0;
    int fDisposal = 1, fPreviousDisposal = 1;
    std::int64_t fLastTime = 0, fLastWait = 0;
};
