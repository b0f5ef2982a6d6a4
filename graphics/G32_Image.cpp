/*
 * Qt widgets for showing 32-bit bitmaps are implemented here. The paint box keeps an off-screen
 * TBitmap32 buffer that follows the widget's size and rebuilds it only after it is marked invalid.
 * The image control fills that buffer through an ordered list of paint stages. A paint goes
 * through paintEvent, ResizeBuffer and then DoPaintBuffer, which refreshes the cached bitmap
 * rectangle and 16.16 transform before running each run-time stage. It then copies the buffer to
 * the screen and lets layers paint an overlay. Mouse events reach the layer collection first, and
 * a capture flag plus a counter of modal-window blocks end drags whose release Qt never delivers.
 */
#include "graphics/G32_Image.h"
#include "graphics/G32_LowLevel.h"
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// Holds a bitmap's lock for a scope.
class BitmapLock {
public:
    // Locking in the constructor and unlocking in the destructor keeps the pair balanced on every
    // exit path.
    explicit BitmapLock(TBitmap32& b) : fBitmap(b) { fBitmap.Lock(); }
    ~BitmapLock() { fBitmap.Unlock(); }
    BitmapLock(const BitmapLock&) = delete;
    BitmapLock& operator=(const BitmapLock&) = delete;

private:
    TBitmap32& fBitmap;
};

// A dotted frame that inverts every other pixel of the rectangle's border, clipped to the bitmap.
void DrawFocusFrame(TBitmap32& dest, const TRect& r)
{
    if (dest.Empty() || r.Right <= r.Left || r.Bottom <= r.Top)
        return;
    auto flip = [&](int x, int y) {
        // Pixels off the bitmap and pixels with odd x + y are skipped, which gives the dotted
        // pattern. XOR with $00FFFFFF inverts RGB and keeps alpha, so drawing the frame twice
        // restores the pixels.
        if (x >= 0 && y >= 0 && x < dest.Width() && y < dest.Height() && ((x + y) & 1) == 0) {
            TColor32& p = dest.GetPixelPtr(x, y)[0];
            p ^= 0x00FFFFFFu;
        }
    };
    for (int x = r.Left; x < r.Right; ++x) {
        flip(x, r.Top);
        // In a one-row rectangle the bottom row is the top row, and flipping it a second time
        // would undo it.
        if (r.Bottom - 1 > r.Top)
            flip(x, r.Bottom - 1);
    }
    // The side loops leave out the top and bottom rows, which are already drawn, and a one-column
    // rectangle gets a single side.
    for (int y = r.Top + 1; y < r.Bottom - 1; ++y) {
        flip(r.Left, y);
        if (r.Right - 1 > r.Left)
            flip(r.Right - 1, y);
    }
    dest.Changed();
}

} // namespace

// ---------------------------------------------------------------- paint stages

TPaintStage& TPaintStages::Add()
{
    // A value-initialised stage is appended and returned for the caller to fill in.
    fItems.push_back(TPaintStage{});
    return fItems.back();
}

// ---------------------------------------------------------------- paint box

TCustomPaintBox32::TCustomPaintBox32(QWidget* parent)
    : QWidget(parent), fBuffer(std::make_unique<TBitmap32>())
{
    // The buffer covers every pixel, so Qt need not erase anything first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // The fill colour starts as the palette's button colour.
    fColor = QColorToColor(palette().color(QPalette::Button));
    // The buffer's own change events are never wanted.
    fBuffer->BeginUpdate();
    resize(192, 192);
}

TCustomPaintBox32::~TCustomPaintBox32() = default;

void TCustomPaintBox32::SetBounds(int left, int top, int width, int height)
{
    // The buffer is marked stale before the move, and max turns negative sizes into 0.
    fBufferValid = false;
    setGeometry(left, top, std::max(width, 0), std::max(height, 0));
    // A hidden control gets no resize event; a shown one may have had it already.
    if (size() != fHandledSize)
        Resize();
}

void TCustomPaintBox32::SetColor(TColor value)
{
    // An unchanged colour returns early, so it causes no repaint.
    if (value == fColor)
        return;
    fColor = value;
    Invalidate();
}

void TCustomPaintBox32::SetCursor(TCursor value)
{
    fCursor = value;
    if (value == crDefault)
        unsetCursor();
    else
        setCursor(QCursor(CursorShape(value)));
}

void TCustomPaintBox32::Invalidate()
{
    // Invalidate only marks the buffer stale and schedules a Qt repaint, and the rebuild itself
    // happens in paintEvent.
    fBufferValid = false;
    update();
}

void TCustomPaintBox32::Loaded()
{
    fBufferValid = false;
}

void TCustomPaintBox32::DoPaintBuffer()
{
    // The base version draws nothing and only marks the buffer valid, and subclasses draw first
    // and then call it.
    fBufferValid = true;
}

void TCustomPaintBox32::DoPaintGDIOverlay(QPainter&)
{
    if (OnGDIOverlay)
        OnGDIOverlay(this);
}

TRect TCustomPaintBox32::GetViewportRect() const
{
    return Rect(0, 0, width(), height());
}

void TCustomPaintBox32::Resize()
{
    // The size is recorded first so that resizeEvent and SetBounds do not run Resize again for the
    // same size.
    fHandledSize = size();
    // A hidden control (the off-screen composition) never paints: its buffer waits for the
    // first paint, so composing a wallpaper holds no screen-sized buffer it does not use.
    if (isVisible())
        ResizeBuffer();
    fBufferValid = false;
    if (OnResize)
        OnResize(this);
}

void TCustomPaintBox32::ResizeBuffer()
{
    const TRect r = GetViewportRect();
    const int w = std::max(r.Right - r.Left, 0), h = std::max(r.Bottom - r.Top, 0);
    int bw = fBuffer->Width(), bh = fBuffer->Height();
    if (w == bw && h == bh)
        return;
    // A negative fBufferOversize means exact sizing. With a slack of 40 and a buffer 100 wide,
    // growing to 120 makes it 160 and shrinking to 80 keeps 100. Shrinking to 50, which is below
    // 100 - 40, makes it 50.
    if (fBufferOversize < 0) {
        bw = w;
        bh = h;
    } else {
        // Slack on growth, and a new buffer on shrinking only past the slack.
        if (bw < w)
            bw = w + fBufferOversize;
        if (bh < h)
            bh = h + fBufferOversize;
        if (w < bw - fBufferOversize)
            bw = w;
        if (h < bh - fBufferOversize)
            bh = h;
    }
    // When the rules leave the current size, SetSize is not called and the buffer stays valid.
    if (bw == fBuffer->Width() && bh == fBuffer->Height())
        return;
    fBuffer->SetSize(bw, bh);
    fBufferValid = false;
}

void TCustomPaintBox32::paintEvent(QPaintEvent*)
{
    // For a control that was hidden while resizing, this first paint is where its buffer gets
    // sized.
    ResizeBuffer();
    if (!fBufferValid) {
        DoPaintBuffer();
        // Blended layers leave alpha below 255, which a compositing window system would show
        // the windows behind through: the window is opaque, as a bit-block copy makes it.
        fBuffer->ResetAlpha();
    }
    QPainter canvas(this);
    {
        BitmapLock lock(*fBuffer);
        const TRect r = GetViewportRect();
        // Only the viewport part is drawn, because the buffer may be larger by the slack, and a
        // null Handle draws nothing.
        if (QImage* view = fBuffer->Handle())
            canvas.drawImage(QPoint(r.Left, r.Top), *view,
                             QRect(0, 0, r.Right - r.Left, r.Bottom - r.Top));
    }
    // The overlay is drawn after the buffer on every paint event, including when the buffer was
    // not rebuilt.
    DoPaintGDIOverlay(canvas);
}

void TCustomPaintBox32::resizeEvent(QResizeEvent*)
{
    if (size() != fHandledSize)
        Resize();
}

// ---------------------------------------------------------------- image

TCustomImage32::TCustomImage32(QWidget* parent)
    : TCustomPaintBox32(parent),
      fBitmap(std::make_unique<TBitmap32>()),
      fLayers(std::make_unique<TLayerCollection>(this)),
      fPaintStages(std::make_unique<TPaintStages>())
{
    setMouseTracking(true);
    // The layers hold the address of fCachedXForm, so they see each transform that UpdateCache or
    // PaintTo stores there.
    fLayers->SetCoordXForm(&fCachedXForm);
    HookMembers();
    InitDefaultStages();
}

TCustomImage32::~TCustomImage32()
{
    // Raising the update count first makes any Changed call fired during teardown return early.
    BeginUpdate();
    // The members die before the widget: nothing they fire may reach it any more.
    UnhookMembers();
    // The stages, layers and bitmap are destroyed explicitly here, after unhooking, so that they
    // go before the widget.
    fPaintStages.reset();
    fLayers.reset();
    fBitmap.reset();
}

void TCustomImage32::HookMembers()
{
    // Bitmap and layer changes all pass through Changed, so they respect BeginUpdate.
    fBitmap->OnChange = [this](TObject*) { Changed(); };
    fBitmap->OnResize = [this](TObject*) { BitmapResized(); };
    fLayers->OnChange = [this](TObject*) { Changed(); };
    // Repaints from the current buffer.
    fLayers->OnGDIUpdate = [this](TObject*) { update(); };
}

void TCustomImage32::UnhookMembers()
{
    fBitmap->OnChange = nullptr;
    fBitmap->OnResize = nullptr;
    fLayers->OnChange = nullptr;
    fLayers->OnGDIUpdate = nullptr;
}

void TCustomImage32::InitDefaultStages()
{
    struct Default {
        std::uint32_t stage;
        bool dsgnTime, runTime;
        std::uint32_t parameter;
    };
    // The stages run in paint order: background, control frame, bitmap, bitmap frame and then
    // visible layers. The two frames are not run-time stages, so the loops below skip them.
    static constexpr Default kStages[] = {
        {PST_CLEAR_BACKGND, true, true, 0},   {PST_CONTROL_FRAME, true, false, 0},
        {PST_DRAW_BITMAP, true, true, 0},     {PST_BITMAP_FRAME, true, false, 0},
        {PST_DRAW_LAYERS, true, true, loVisible},
    };
    for (const Default& d : kStages) {
        TPaintStage& s = fPaintStages->Add();
        s.Stage = d.stage;
        s.DsgnTime = d.dsgnTime;
        s.RunTime = d.runTime;
        s.Parameter = d.parameter;
    }
}

void TCustomImage32::SetBitmap(const TBitmap32& value)
{
    // The cache is cleared before Assign, whose events can reach Changed and BitmapResized through
    // the hooks.
    fCacheValid = false;
    fBitmap->Assign(value);
}

void TCustomImage32::SetBitmapAlign(TBitmapAlign value)
{
    fCacheValid = false;
    fBitmapAlign = value;
    Changed();
}

void TCustomImage32::SetBitmapOffset(float x, float y)
{
    if (x == fBitmapOffsetX && y == fBitmapOffsetY)
        return;
    fCacheValid = false;
    fBitmapOffsetX = x;
    fBitmapOffsetY = y;
    Changed();
}

void TCustomImage32::SetScale(float value)
{
    // The minimum of 0.001 keeps zero and negative scales out of GetBitmapSize.
    value = std::max(value, 0.001f);
    if (value == fScale)
        return;
    fCacheValid = false;
    fScale = value;
    ScaleChanged();
    Changed();
}

void TCustomImage32::SetScaleMode(TScaleMode value)
{
    if (value == fScaleMode)
        return;
    fCacheValid = false;
    fScaleMode = value;
    Changed();
}

void TCustomImage32::ScaleChanged() {}

void TCustomImage32::BeginUpdate()
{
    ++fUpdateCount;
}

void TCustomImage32::EndUpdate()
{
    // EndUpdate does not call Changed, so changes made while the count was held are not repainted
    // by it.
    --fUpdateCount;
}

void TCustomImage32::Changed()
{
    if (fUpdateCount != 0)
        return;
    Invalidate();
    if (OnChange)
        OnChange(this);
}

void TCustomImage32::Invalidate()
{
    fCacheValid = false;
    TCustomPaintBox32::Invalidate();
}

void TCustomImage32::Loaded()
{
    TCustomPaintBox32::Loaded();
    DoInitStages();
}

void TCustomImage32::DoInitStages()
{
    if (OnInitStages)
        OnInitStages(this);
}

TSize TCustomImage32::GetBitmapSize() const
{
    const int w = width(), h = height();
    const int bw = fBitmap->Width(), bh = fBitmap->Height();
    // An empty bitmap or a zero-sized control gives 0 x 0.
    if (fBitmap->Empty() || w == 0 || h == 0)
        return TSize{0, 0};
    switch (fScaleMode) {
    case smNormal:
        return TSize{bw, bh};
    case smStretch:
        return TSize{w, h};
    case smScale:
        return TSize{Round(double(bw) * fScale), Round(double(bh) * fScale)};
    case smResize: {
        // smResize keeps the aspect ratio within the control. A 200 x 100 bitmap in 100 x 100
        // gives sx = 0.5 and sy = 1, so 100 x 50.
        const float sx = float(w) / float(bw), sy = float(h) / float(bh);
        if (sx < sy)
            return TSize{w, Round(double(bh) * sx)};
        return TSize{Round(double(bw) * sy), h};
    }
    }
    return TSize{0, 0};
}

TRect TCustomImage32::GetBitmapRect() const
{
    if (fBitmap->Empty())
        return Rect(0, 0, 0, 0);
    const TSize size = GetBitmapSize();
    TRect r = Rect(0, 0, size.cx, size.cy);
    if (fBitmapAlign == baCenter)
        OffsetRect(r, (width() - size.cx) / 2, (height() - size.cy) / 2);
    else if (fBitmapAlign == baCustom)
        OffsetRect(r, Round(fBitmapOffsetX), Round(fBitmapOffsetY));
    return r;
}

TCoordXForm TCustomImage32::XFormFor(const TRect& r) const
{
    const int rw = r.Right - r.Left, rh = r.Bottom - r.Top;
    if (rw < 1 || rh < 1 || fBitmap->Empty())
        return IdentityXForm;
    const int bw = fBitmap->Width(), bh = fBitmap->Height();
    // The factors are 16.16 values in both directions. A 100-pixel rectangle for a 50-pixel bitmap
    // gives 131072 (2.0) forward and 32768 (0.5) back.
    return TCoordXForm{MulDivRound(rw, 65536, bw), MulDivRound(rh, 65536, bh), r.Left, r.Top,
                       MulDivRound(bw, 65536, rw), MulDivRound(bh, 65536, rh)};
}

void TCustomImage32::UpdateCache()
{
    if (fCacheValid)
        return;
    // The rectangle and the transform are recomputed together, so that the layers' transform
    // matches the drawn bitmap.
    fCachedBitmapRect = GetBitmapRect();
    fCachedXForm = XFormFor(fCachedBitmapRect);
    fCacheValid = true;
}

void TCustomImage32::PaintTo(TBitmap32* dest, const TRect& destRect)
{
    if (!dest)
        return;
    // The given rectangle stands in for the widget layout while the stages run. Afterwards the
    // cache is marked stale, so the next screen paint recomputes the widget's own layout.
    fCachedBitmapRect = destRect;
    fCachedXForm = XFormFor(destRect);
    fCacheValid = true;
    for (int i = 0; i < fPaintStages->Count(); ++i)
        if (fPaintStages->Items(i).RunTime)
            RunStage(i, dest);
    fCacheValid = false;
}

void TCustomImage32::DoPaintBuffer()
{
    UpdateCache();
    // This program has no design mode: the run-time stages build the picture.
    for (int i = 0; i < fPaintStages->Count(); ++i)
        if (fPaintStages->Items(i).RunTime)
            RunStage(i, Buffer());
    TCustomPaintBox32::DoPaintBuffer();
}

void TCustomImage32::RunStage(int index, TBitmap32* dest)
{
    switch (fPaintStages->Items(index).Stage) {
    case PST_CUSTOM: ExecCustom(dest, index); break;
    case PST_CLEAR_BUFFER: ExecClearBuffer(dest, index); break;
    case PST_CLEAR_BACKGND: ExecClearBackgnd(dest, index); break;
    case PST_DRAW_BITMAP: ExecDrawBitmap(dest, index); break;
    case PST_DRAW_LAYERS: ExecDrawLayers(dest, index); break;
    case PST_CONTROL_FRAME: ExecControlFrame(dest, index); break;
    case PST_BITMAP_FRAME: ExecBitmapFrame(dest, index); break;
    default: break;
    }
}

void TCustomImage32::ExecCustom(TBitmap32* dest, int stageNum)
{
    if (OnPaintStage)
        OnPaintStage(this, dest, unsigned(stageNum));
}

void TCustomImage32::ExecClearBuffer(TBitmap32* dest, int)
{
    dest->Clear(Color32FromWinColor(Color()));
}

void TCustomImage32::ExecClearBackgnd(TBitmap32* dest, int)
{
    const TColor32 fill = Color32FromWinColor(Color());
    // A missing or non-opaque bitmap lets the background show through, so the whole target is
    // cleared.
    if (fBitmap->Empty() || fBitmap->DrawMode() != dmOpaque) {
        dest->Clear(fill);
        return;
    }
    const TRect& r = fCachedBitmapRect;
    const int w = width(), h = height();
    // When the bitmap covers the control no fill is needed, and with baTile the bottom edge is not
    // checked.
    if (r.Left <= 0 && r.Right >= w && r.Top <= 0 && (r.Bottom >= h || fBitmapAlign == baTile))
        return;
    // Four bands are filled around the bitmap rectangle: above, below, and left and right at the
    // bitmap's own height.
    dest->FillRectS(0, 0, w, r.Top, fill);
    dest->FillRectS(0, r.Bottom, w, h, fill);
    dest->FillRectS(0, r.Top, r.Left, r.Bottom, fill);
    dest->FillRectS(r.Right, r.Top, w, r.Bottom, fill);
}

void TCustomImage32::ExecDrawBitmap(TBitmap32* dest, int)
{
    const TRect& r = fCachedBitmapRect;
    if (fBitmap->Empty() || IsRectEmpty(r))
        return;
    BitmapLock lock(*fBitmap);
    if (fBitmapAlign == baTile) {
        // The tile size is r.Right by r.Bottom, and the loops run up to nx and ny inclusive. For
        // example, a destination 250 wide with r.Right 100 gets tiles at 0, 100 and 200.
        const int nx = dest->Width() / r.Right, ny = dest->Height() / r.Bottom;
        for (int y = 0; y <= ny; ++y)
            for (int x = 0; x <= nx; ++x) {
                TRect tile = r;
                OffsetRect(tile, x * r.Right, y * r.Bottom);
                fBitmap->DrawTo(*dest, tile);
            }
    } else {
        fBitmap->DrawTo(*dest, r);
    }
}

void TCustomImage32::ExecDrawLayers(TBitmap32* dest, int stageNum)
{
    // Parameter is a mask of layer options. Each layer with any matching bit paints in collection
    // order, so later layers cover earlier ones.
    const std::uint32_t mask = fPaintStages->Items(stageNum).Parameter;
    for (int i = 0; i < fLayers->Count(); ++i) {
        TCustomLayer* layer = fLayers->Items(i);
        if ((layer->LayerOptions() & mask) != 0)
            layer->DoPaint(dest);
    }
}

void TCustomImage32::ExecControlFrame(TBitmap32* dest, int)
{
    DrawFocusFrame(*dest, Rect(0, 0, width(), height()));
}

void TCustomImage32::ExecBitmapFrame(TBitmap32* dest, int)
{
    DrawFocusFrame(*dest, fCachedBitmapRect);
}

void TCustomImage32::DoPaintGDIOverlay(QPainter& canvas)
{
    for (int i = 0; i < fLayers->Count(); ++i) {
        TCustomLayer* layer = fLayers->Items(i);
        if ((layer->LayerOptions() & loGDIOverlay) != 0)
            layer->PaintGDI(canvas);
    }
    TCustomPaintBox32::DoPaintGDIOverlay(canvas);
}

void TCustomImage32::Resize()
{
    fCacheValid = false;
    TCustomPaintBox32::Resize();
}

void TCustomImage32::BitmapResized()
{
    if (fAutoSize) {
        int w = fBitmap->Width(), h = fBitmap->Height();
        // In smScale the control takes the scaled size, so 200 x 150 at 1.5 gives 300 x 225, and a
        // size below 1 leaves the bounds unchanged.
        if (fScaleMode == smScale) {
            w = Round(double(w) * fScale);
            h = Round(double(h) * fScale);
        }
        if (w >= 1 && h >= 1)
            SetBounds(x(), y(), w, h);
    }
    if (OnBitmapResize)
        OnBitmapResize(this);
    fCacheValid = false;
    Invalidate();
}

// ---------------------------------------------------------------- mouse

void TCustomImage32::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    fLastMouse = QPoint(x, y);
    if (focusPolicy() & Qt::ClickFocus)
        setFocus(Qt::MouseFocusReason);
    // If a layer's handler opens a modal window, event raises fBlocks, and capture is then not
    // taken because the release will not arrive here.
    const unsigned blocks = fBlocks;
    // Layers get the press only while their mouse events are on, and OnMouseDown receives the hit
    // layer or null.
    TCustomLayer* layer = fLayers->MouseEvents() ? fLayers->MouseDown(button, shift, x, y) : nullptr;
    if ((button == mbLeft || fLayers->MouseListener()) && blocks == fBlocks)
        fMouseCapture = true;
    if (OnMouseDown)
        OnMouseDown(this, button, shift, x, y, layer);
}

void TCustomImage32::MouseMove(TShiftState shift, int x, int y)
{
    fLastMouse = QPoint(x, y);
    TCustomLayer* layer = fLayers->MouseEvents() ? fLayers->MouseMove(shift, x, y) : nullptr;
    if (OnMouseMove)
        OnMouseMove(this, shift, x, y, layer);
}

void TCustomImage32::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    fLastMouse = QPoint(x, y);
    TCustomLayer* layer = fLayers->MouseEvents() ? fLayers->MouseUp(button, shift, x, y) : nullptr;
    // Capture stays on while a layer is still listening.
    if (button == mbLeft && !fLayers->MouseListener())
        fMouseCapture = false;
    if (OnMouseUp)
        OnMouseUp(this, button, shift, x, y, layer);
}

void TCustomImage32::CancelMouse()
{
    // A synthetic release at the last position is sent for each button whose state bit (1 shl
    // button) the listener still holds. The listener is checked again each time round, because
    // MouseUp may end it.
    if (const TCustomLayer* listener = fLayers->MouseListener())
        for (TMouseButton button : {mbLeft, mbRight, mbMiddle})
            if (fLayers->MouseListener() == listener && (listener->LayerStates() & (1u << button)))
                MouseUp(button, 0, fLastMouse.x(), fLastMouse.y());
    fMouseCapture = false;
}

void TCustomImage32::MouseEnter()
{
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TCustomImage32::MouseLeave()
{
    // The cursor is reset only when no layer holds the mouse, so a drag keeps its cursor outside
    // the control.
    if (fLayers->MouseEvents() && !fLayers->MouseListener())
        SetScreenCursor(crDefault);
    if (OnMouseLeave)
        OnMouseLeave(this);
}

bool TCustomImage32::event(QEvent* event)
{
    // The release of a press that opened a modal window goes to that window, and Qt drops it
    // here: whatever the press began (a layer's drag) ends now, not at the next click.
    if (event->type() == QEvent::WindowBlocked) {
        ++fBlocks;
        CancelMouse();
    }
    return TCustomPaintBox32::event(event);
}

void TCustomImage32::mousePressEvent(QMouseEvent* event)
{
    TMouseButton button;
    // Buttons with no TMouseButton equivalent are ignored.
    if (!MouseButtonFromQt(event->button(), button))
        return;
    const QPoint p = event->position().toPoint();
    MouseDown(button, ShiftStateOf(*event), p.x(), p.y());
}

void TCustomImage32::mouseDoubleClickEvent(QMouseEvent* event)
{
    TMouseButton button;
    if (!MouseButtonFromQt(event->button(), button))
        return;
    const unsigned blocks = fBlocks;
    if (button == mbLeft && OnDblClick)
        OnDblClick(this);
    // The double click stands for the second press; a handler that ran a modal window has
    // spent it, as that window took its release.
    if (blocks != fBlocks)
        return;
    const QPoint p = event->position().toPoint();
    MouseDown(button, ShiftStateOf(*event), p.x(), p.y());
}

void TCustomImage32::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    MouseMove(ShiftStateOf(*event), p.x(), p.y());
}

void TCustomImage32::mouseReleaseEvent(QMouseEvent* event)
{
    TMouseButton button;
    if (!MouseButtonFromQt(event->button(), button))
        return;
    const QPoint p = event->position().toPoint();
    MouseUp(button, ShiftStateOf(*event), p.x(), p.y());
    // Qt ends its grab once no button is held; the control's capture cannot outlast it.
    if (event->buttons() == Qt::NoButton && !fLayers->MouseListener())
        fMouseCapture = false;
}

void TCustomImage32::enterEvent(QEnterEvent*)
{
    MouseEnter();
}

void TCustomImage32::leaveEvent(QEvent*)
{
    MouseLeave();
}

void ShowScaled(TBitmap32& Picture, TCustomImage32& Image)
{
    // Picture is drawn with linear stretching into a new bitmap of the control's size, whose
    // pixels are handed to the control's bitmap. Picture's stretch filter stays set to sfLinear2
    // afterwards.
    const int w = Image.width(), h = Image.height();
    if (Picture.Empty() || w <= 0 || h <= 0)
        return;
    TBitmap32 shown;
    shown.SetSize(w, h);
    Picture.SetStretchFilter(sfLinear2);
    Picture.DrawTo(shown, Rect(0, 0, w, h));
    Image.Bitmap()->TakePixels(shown);
}
