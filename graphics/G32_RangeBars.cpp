/*
 * Implements hand-drawn scroll-bar-like Qt widgets. TArrowBar paints an optional border, a button
 * at each end and a patterned track between them. It turns Qt mouse and wheel events into
 * MouseDown, MouseMove, MouseUp and MouseWheel calls, which record the pressed zone and run a
 * repeat timer. TCustomGaugeBar adds a Min..Max position shown by a handle whose rectangle is
 * derived from the track geometry; it steps the position on timer ticks and follows handle drags.
 * Every position change goes through SetPosition and DoChange (OnChange); timer steps and drags
 * run inside SetGenChangeDuring(true)…(false), while wheel steps do not.
 */
#include "graphics/G32_RangeBars.h"
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>

namespace {

QColor Q(TColor c)
{
    return ColorToQColor(c);
}

// TRect edges are exclusive, so an empty or inverted rectangle paints nothing instead of becoming
// a QRect with a zero or negative size.
void FillRect(QPainter& canvas, const TRect& R, const QBrush& brush)
{
    if (R.Right > R.Left && R.Bottom > R.Top)
        canvas.fillRect(QRect(R.Left, R.Top, R.Width(), R.Height()), brush);
}

void FillRect(QPainter& canvas, const TRect& R, TColor c)
{
    FillRect(canvas, R, QBrush(Q(c)));
}

// A one-pixel border just inside R.
void FrameRect(QPainter& canvas, const TRect& R, TColor c)
{
    if (R.Right <= R.Left || R.Bottom <= R.Top)
        return;
    const QColor q = Q(c);
    canvas.fillRect(QRect(R.Left, R.Top, R.Width(), 1), q);
    canvas.fillRect(QRect(R.Left, R.Bottom - 1, R.Width(), 1), q);
    canvas.fillRect(QRect(R.Left, R.Top, 1, R.Height()), q);
    canvas.fillRect(QRect(R.Right - 1, R.Top, 1, R.Height()), q);
}

void InflateRect(TRect& R, int dx, int dy)
{
    // A negative dx or dy shrinks R, and this is how the painting code steps inward past each
    // drawn ring.
    R.Left -= dx;
    R.Right += dx;
    R.Top -= dy;
    R.Bottom += dy;
}

}  // namespace

TColor ShiftColor(TColor C, int D)
{
    const TColor rgb = ColorToRGB(C);
    // Adds D to each of the three 8-bit channels and clamps each to 0..255, so channels 0x00,
    // 0x80, 0xF0 with D=32 become 0x20, 0xA0, 0xFF.
    auto ch = [&](int shift) { return TColor(std::clamp(int((rgb >> shift) & 0xFF) + D, 0, 255)) << shift; };
    return ch(0) | ch(8) | ch(16);
}

TColor MixColors(TColor A, TColor B, int W)
{
    // W is the weight of A out of 255: 255 gives A, 0 gives B, and 127 with channels 255 and 0
    // gives 127*255/255 = 127, truncated.
    W = std::clamp(W, 0, 255);
    const TColor a = ColorToRGB(A), b = ColorToRGB(B);
    auto ch = [&](int shift) {
        const int x = int((a >> shift) & 0xFF), y = int((b >> shift) & 0xFF);
        return TColor((x * W + y * (255 - W)) / 255) << shift;
    };
    return ch(0) | ch(8) | ch(16);
}

void DrawFrame3D(QPainter& canvas, TRect& R, TColor TopColor, int Width, TColor BottomColor)
{
    const QColor top = Q(TopColor), bottom = Q(BottomColor);
    // The right and bottom edges become inclusive while the rings are drawn and are restored at
    // the end, so on return R is the inside area: (0,0,10,10) with Width 1 comes back as
    // (1,1,9,9).
    --R.Right;
    --R.Bottom;
    for (int i = 0; i < Width; ++i) {
        // Poly-lines without their last points: the two far corners take the bottom colour.
        if (R.Bottom >= R.Top && R.Right >= R.Left) {
            canvas.fillRect(QRect(R.Left, R.Top, 1, R.Bottom - R.Top + 1), top);
            if (R.Right > R.Left)
                canvas.fillRect(QRect(R.Left, R.Top, R.Right - R.Left, 1), top);
            canvas.fillRect(QRect(R.Right, R.Top, 1, R.Bottom - R.Top + 1), bottom);
            canvas.fillRect(QRect(R.Left, R.Bottom, R.Right - R.Left + 1, 1), bottom);
        }
        InflateRect(R, -1, -1);
    }
    ++R.Right;
    ++R.Bottom;
}

// ------------------------------------------------------------------ TArrowBar

TArrowBar::TArrowBar(QWidget* parent) : QWidget(parent), fTimer(new QTimer(this))
{
    resize(100, 16);
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(fTimer, &QTimer::timeout, this, [this] { TimerHandler(); });
    // The track tile must exist before the first paint.
    UpdatePattern();
}

TArrowBar::~TArrowBar() = default;

void TArrowBar::SetBackgnd(TRBBackgnd value)
{
    if (value == fBackgnd)
        return;
    fBackgnd = value;
    // The tile depends on both the background kind and the colour, so both setters rebuild it.
    UpdatePattern();
    update();
}

void TArrowBar::SetBorderStyle(TRBBorderStyle value)
{
    if (value == fBorderStyle)
        return;
    fBorderStyle = value;
    update();
}

void TArrowBar::SetButtonSize(int value)
{
    if (value == fButtonSize)
        return;
    fButtonSize = value;
    update();
}

void TArrowBar::SetFramed(bool value)
{
    if (value == fFramed)
        return;
    fFramed = value;
    update();
}

void TArrowBar::SetGlyphMax(const QImage& value)
{
    // Glyphs are converted once here so that painting never converts; these setters repaint even
    // when the image is unchanged.
    fGlyphMax = value.convertToFormat(QImage::Format_ARGB32);
    update();
}

void TArrowBar::SetGlyphMin(const QImage& value)
{
    fGlyphMin = value.convertToFormat(QImage::Format_ARGB32);
    update();
}

void TArrowBar::SetHandleColor(TColor value)
{
    if (value == fHandleColor)
        return;
    fHandleColor = value;
    update();
}

void TArrowBar::SetKind(TScrollBarKind value)
{
    // Width and height swap only in a designer, which this program does not have.
    if (value == fKind)
        return;
    fKind = value;
    update();
}

void TArrowBar::SetShowArrows(bool value)
{
    if (value == fShowArrows)
        return;
    fShowArrows = value;
    update();
}

void TArrowBar::SetShowHandleGrip(bool value)
{
    if (value == fShowHandleGrip)
        return;
    fShowHandleGrip = value;
    update();
}

void TArrowBar::SetColor(TColor value)
{
    if (value == fColor)
        return;
    fColor = value;
    UpdatePattern();
    update();
}

void TArrowBar::SetCtl3D(bool value)
{
    if (value == fCtl3D)
        return;
    fCtl3D = value;
    update();
}

void TArrowBar::DoChange()
{
    // OnChange fires for every change, and OnUserChange fires in addition only while fGenChange is
    // set.
    if (OnChange)
        OnChange(this);
    if (fGenChange && OnUserChange)
        OnUserChange(this);
}

void TArrowBar::UpdatePattern()
{
    const QColor color = Q(fColor), face = Q(clBtnFace);
    // An 8x8 tile that the track fill repeats. For bgPattern, cells whose x and y share parity
    // take fColor and the others take clBtnFace, which makes a checkerboard.
    fPattern = QImage(8, 8, QImage::Format_RGB32);
    switch (fBackgnd) {
    case bgSolid:
        fPattern.fill(color);
        break;
    case bgMix:
        fPattern.fill(Q(MixColors(clBtnFace, fColor, 127)));
        break;
    case bgPattern:
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                fPattern.setPixelColor(x, y, (x & 1) == (y & 1) ? color : face);
        break;
    }
}

bool TArrowBar::DrawEnabled() const
{
    return isEnabled();
}

TRect TArrowBar::InnerRect() const
{
    TRect R = Rect(0, 0, width(), height());
    // A single border uses one pixel on each side.
    if (fBorderStyle == bsSingle)
        InflateRect(R, -1, -1);
    return R;
}

int TArrowBar::AlongLength(const TRect& R) const
{
    return fKind == sbHorizontal ? R.Width() : R.Height();
}

int TArrowBar::Thickness(const TRect& R) const
{
    return fKind == sbHorizontal ? R.Height() : R.Width();
}

int TArrowBar::GetButtonSize() const
{
    if (!fShowArrows)
        return 0;
    const TRect R = InnerRect();
    const int L = AlongLength(R), T = Thickness(R);
    // An automatic size is the bar's thickness capped at 32, and it shrinks to half the length
    // when both buttons would not fit: a 100x16 bar with a single border has an inner area of
    // 98x14 and gets 14, while a 20x16 bar gets 9.
    const int S = fButtonSize != 0 ? fButtonSize : std::min(T, 32);
    return L >= 2 * S ? S : L / 2;
}

TRect TArrowBar::GetTrackBoundary() const
{
    TRect R = InnerRect();
    const int bs = GetButtonSize();
    if (fKind == sbHorizontal)
        InflateRect(R, -bs, 0);
    else
        InflateRect(R, 0, -bs);
    return R;
}

TRBZone TArrowBar::GetZone(int X, int Y) const
{
    const TRect R = InnerRect();
    if (!PtInRect(R, Point(X, Y)))
        return zNone;
    const int bs = GetButtonSize();
    // Only the button zones are known here; for any other point inside, zNone is left for
    // descendants to refine.
    const int p = fKind == sbHorizontal ? X : Y;
    const int start = fKind == sbHorizontal ? R.Left : R.Top;
    const int end = fKind == sbHorizontal ? R.Right : R.Bottom;
    if (p < start + bs)
        return zBtnPrev;
    if (p >= end - bs)
        return zBtnNext;
    return zNone;
}

void TArrowBar::TimerHandler()
{
    // The first timeout after a press comes after 600 ms; it switches the interval to 100 ms for
    // the repeats that follow.
    if (fTimerMode) {
        fTimer->setInterval(100);
        fTimerMode = false;
    }
}

void TArrowBar::MouseDown(TMouseButton button, TShiftState, int X, int Y)
{
    if (button != mbLeft)
        return;
    fDragZone = GetZone(X, Y);
    update();
    fStoredX = X;
    fStoredY = Y;
    // The direct TimerHandler call runs with fTimerMode cleared, so it acts at press time without
    // shortening the interval. Setting fTimerMode afterwards lets the first real timeout do that.
    fTimer->setInterval(600);
    fTimerMode = false;
    TimerHandler();
    fTimerMode = true;
    fTimer->start();
}

void TArrowBar::MouseMove(TShiftState, int, int) {}

void TArrowBar::MouseUp(TMouseButton, TShiftState, int, int)
{
    // Any button release ends the press, whether or not a zone was hit.
    fDragZone = zNone;
    update();
    fTimer->stop();
}

bool TArrowBar::MouseWheel(TShiftState, int)
{
    // The base bar has nothing to scroll, so wheelEvent ignores the event and Qt passes it to the
    // parent.
    return false;
}

void TArrowBar::DoDrawButton(QPainter& canvas, TRect R, bool Pushed, bool Enabled, int Direction)
{
    // Directions 0..3 are left, up, right and down. Left and down draw fGlyphMin, while up and
    // right draw fGlyphMax.
    const QImage& glyph = (Direction == 0 || Direction == 3) ? fGlyphMin : fGlyphMax;
    if (glyph.isNull()) {
        // The style's own arrow on a button face, as the system draws scroll arrows.
        QStyleOption opt;
        opt.initFrom(this);
        opt.rect = QRect(R.Left, R.Top, R.Width(), R.Height());
        opt.state = QStyle::State_None;
        if (Enabled)
            opt.state |= QStyle::State_Enabled;
        opt.state |= Pushed ? QStyle::State_Sunken : QStyle::State_Raised;
        FillRect(canvas, R, clBtnFace);
        if (Pushed)
            FrameRect(canvas, R, clBtnShadow);
        else {
            TRect F = R;
            DrawFrame3D(canvas, F, clBtnHighlight, 1, clBtnShadow);
        }
        if (Pushed)
            opt.rect.translate(1, 1);
        static constexpr QStyle::PrimitiveElement arrows[4] = {
            QStyle::PE_IndicatorArrowLeft, QStyle::PE_IndicatorArrowUp, QStyle::PE_IndicatorArrowRight,
            QStyle::PE_IndicatorArrowDown};
        style()->drawPrimitive(arrows[Direction & 3], &opt, &canvas, this);
        return;
    }
    // The min glyph is centred half a pixel further right.
    const int x = (R.Left + R.Right - glyph.width() + ((Direction == 0 || Direction == 3) ? 1 : 0)) / 2;
    const int y = (R.Top + R.Bottom - glyph.height()) / 2;
    if (Pushed) {
        FrameRect(canvas, R, clBtnShadow);
        InflateRect(R, -1, -1);
        FillRect(canvas, R, clBtnFace);
        if (Enabled)
            canvas.drawImage(x + 1, y + 1, glyph);
    } else {
        // A raised button is drawn as two nested rings, light and dark-shadow outside, highlight
        // and shadow inside. Each DrawFrame3D call shrinks R, so the fill covers only what is left
        // inside.
        DrawFrame3D(canvas, R, cl3DLight, 1, cl3DDkShadow);
        DrawFrame3D(canvas, R, clBtnHighlight, 1, clBtnShadow);
        FillRect(canvas, R, clBtnFace);
        if (Enabled)
            canvas.drawImage(x, y, glyph);
    }
}

void TArrowBar::Paint(QPainter& canvas)
{
    TRect R = Rect(0, 0, width(), height());
    if (fBorderStyle == bsSingle) {
        // A sunken ring, shadow on the top-left and highlight on the bottom-right; DrawFrame3D
        // already moves R inside it, while the flat branch has to shrink R explicitly.
        if (fCtl3D)
            DrawFrame3D(canvas, R, clBtnShadow, 1, clBtnHighlight);
        else {
            FrameRect(canvas, R, clBlack);
            InflateRect(R, -1, -1);
        }
    }
    const bool enabled = DrawEnabled();
    const TColor frameColor = enabled ? clWindowFrame : clBtnShadow;
    if (fFramed)
        FrameRect(canvas, R, frameColor);

    const bool horz = fKind == sbHorizontal;
    const int bs = GetButtonSize();
    if (fShowArrows) {
        TRect B = R;
        (horz ? B.Right : B.Bottom) = (horz ? B.Left : B.Top) + bs;
        if (fFramed) {
            FrameRect(canvas, B, frameColor);
            InflateRect(B, -1, -1);
        }
        DoDrawButton(canvas, B, fDragZone == zBtnPrev, enabled, horz ? 0 : 1);
        B = R;
        (horz ? B.Left : B.Top) = (horz ? B.Right : B.Bottom) - bs;
        if (fFramed) {
            FrameRect(canvas, B, frameColor);
            InflateRect(B, -1, -1);
        }
        DoDrawButton(canvas, B, fDragZone == zBtnNext, enabled, horz ? 2 : 3);
    }

    TRect T = R;
    if (horz)
        InflateRect(T, -bs, 0);
    else
        InflateRect(T, 0, -bs);
    if (fFramed) {
        // When framed, the track widens by one pixel at each end so that its frame line falls on
        // the buttons' frame lines instead of doubling them.
        if (fShowArrows) {
            if (horz)
                InflateRect(T, 1, 0);
            else
                InflateRect(T, 0, 1);
        }
        FrameRect(canvas, T, frameColor);
        InflateRect(T, -1, -1);
        if (enabled) {
            const TColor C = fBackgnd == bgSolid ? fColor : MixColors(fColor, clBtnFace, 127);
            // Darker top-left and lighter bottom-right edges make the track look sunken.
            DrawFrame3D(canvas, T, ShiftColor(C, -32), 1, ShiftColor(C, 32));
        }
    }
    if (enabled)
        FillRect(canvas, T, QBrush(fPattern));
    else
        FillRect(canvas, T, clBtnFace);
}

void TArrowBar::paintEvent(QPaintEvent*)
{
    QPainter canvas(this);
    Paint(canvas);
}

void TArrowBar::mousePressEvent(QMouseEvent* event)
{
    TMouseButton button;
    // Buttons that MouseButtonFromQt cannot map are dropped, and fractional positions are
    // truncated.
    if (MouseButtonFromQt(event->button(), button))
        MouseDown(button, ShiftStateOf(*event), int(event->position().x()), int(event->position().y()));
}

void TArrowBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click is two presses to a bar.
    mousePressEvent(event);
}

void TArrowBar::mouseMoveEvent(QMouseEvent* event)
{
    MouseMove(ShiftStateOf(*event), int(event->position().x()), int(event->position().y()));
}

void TArrowBar::mouseReleaseEvent(QMouseEvent* event)
{
    TMouseButton button;
    if (MouseButtonFromQt(event->button(), button))
        MouseUp(button, ShiftStateOf(*event), int(event->position().x()), int(event->position().y()));
}

void TArrowBar::wheelEvent(QWheelEvent* event)
{
    // Fine-grained wheels send parts of a notch; the rest waits for the next event.
    const QPoint d = event->angleDelta();
    // Vertical delta is preferred and horizontal delta is used when it is zero. The remainder
    // keeps its sign because integer division truncates toward zero: three events of 40 leave 40,
    // then 80, then one notch with 0 left over, and three events of -40 give one notch of -1.
    fWheelRest += d.y() != 0 ? d.y() : d.x();
    const int notches = fWheelRest / 120;
    fWheelRest -= notches * 120;
    // A partial notch is accepted so that it does not reach the parent; whole notches go to the
    // parent only when MouseWheel declines them.
    if (notches == 0 || MouseWheel(ShiftStateFromQt(event->modifiers(), event->buttons()), notches * 120))
        event->accept();
    else
        event->ignore();
}

void TArrowBar::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    else if (event->type() == QEvent::PaletteChange) {
        // The tile holds clBtnFace as it was resolved when the tile was built, so a new palette
        // means a new tile.
        UpdatePattern();
        update();
    }
    QWidget::changeEvent(event);
}

// ------------------------------------------------------------------ TCustomGaugeBar

TCustomGaugeBar::TCustomGaugeBar(QWidget* parent) : TArrowBar(parent) {}

void TCustomGaugeBar::SetHandleSize(int value)
{
    // A negative size becomes 0, which GetHandleSize treats as the bar's thickness.
    value = std::max(value, 0);
    if (value == fHandleSize)
        return;
    fHandleSize = value;
    update();
}

void TCustomGaugeBar::SetLargeChange(int value)
{
    // At least 1, so every step moves the position.
    fLargeChange = std::max(value, 1);
}

void TCustomGaugeBar::SetSmallChange(int value)
{
    fSmallChange = std::max(value, 1);
}

void TCustomGaugeBar::SetMax(int value)
{
    // Outside loading, Max stays above Min: with Min=0, SetMax(0) stores 1. While loading, any
    // order is accepted.
    if (!fLoading && value <= fMin)
        value = fMin + 1;
    if (value == fMax)
        return;
    fMax = value;
    // SetPosition clamps the position and fires DoChange if it actually moves.
    if (fPosition > fMax)
        SetPosition(fMax);
    update();
}

void TCustomGaugeBar::SetMin(int value)
{
    if (!fLoading && value >= fMax)
        value = fMax - 1;
    if (value == fMin)
        return;
    fMin = value;
    if (fPosition < fMin)
        SetPosition(fMin);
    update();
}

void TCustomGaugeBar::SetPosition(int value)
{
    // The upper bound is max(Min, Max) because a load can leave Max below Min, and std::clamp
    // requires lo <= hi.
    value = std::clamp(value, fMin, std::max(fMin, fMax));
    if (value == fPosition)
        return;
    fPosition = value;
    update();
    DoChange();
}

void TCustomGaugeBar::SetPositionByUser(int value)
{
    SetGenChangeDuring(true);
    SetPosition(value);
    SetGenChangeDuring(false);
}

int TCustomGaugeBar::GetHandleSize() const
{
    const int track = AlongLength(GetTrackBoundary());
    int size = fHandleSize != 0 ? fHandleSize : Thickness(InnerRect());
    // The handle is kept at least one pixel shorter than the track and never negative: a track of
    // 10 with a requested 20 gives 9.
    if (track - size < 1)
        size = track - 1;
    return std::max(size, 0);
}

TRect TCustomGaugeBar::GetHandleRect() const
{
    TRect R = GetTrackBoundary();
    const int size = GetHandleSize();
    const int track = AlongLength(R);
    const int range = fMax - fMin;
    // A zero range puts the handle at the track's start.
    const int offset = range > 0 ? Round(double(track - size) * (fPosition - fMin) / range) : 0;
    if (Kind() == sbHorizontal) {
        R.Left += offset;
        R.Right = R.Left + size;
    } else {
        R.Top += offset;
        R.Bottom = R.Top + size;
    }
    return R;
}

TRBZone TCustomGaugeBar::GetZone(int X, int Y) const
{
    const TRBZone inherited = TArrowBar::GetZone(X, Y);
    if (inherited != zNone)
        return inherited;
    const TRect H = GetHandleRect();
    if (PtInRect(H, Point(X, Y)))
        return zHandle;
    const bool horz = Kind() == sbHorizontal;
    const int p = horz ? X : Y;
    const int length = horz ? width() : height();
    const int hStart = horz ? H.Left : H.Top;
    const int hEnd = horz ? H.Right : H.Bottom;
    // Track zones are measured against the whole widget minus one pixel at each end, not against
    // the track boundary; the buttons have already been matched above.
    if (p >= 1 && p < hStart)
        return zTrackPrev;
    if (p >= hEnd && p < length - 1)
        return zTrackNext;
    return zNone;
}

void TCustomGaugeBar::TimerHandler()
{
    // Runs the base first so the 600 ms to 100 ms switch happens on the first tick.
    TArrowBar::TimerHandler();
    SetGenChangeDuring(true);
    switch (DragZone()) {
    case zBtnPrev:
        SetPosition(fPosition - fSmallChange);
        break;
    case zBtnNext:
        SetPosition(fPosition + fSmallChange);
        break;
    case zTrackPrev:
    case zTrackNext:
        // The handle walks toward the press point and stops once it lies under it.
        if (GetZone(StoredX(), StoredY()) == DragZone())
            SetPosition(fPosition + (DragZone() == zTrackPrev ? -fLargeChange : fLargeChange));
        else {
            Timer()->stop();
            SetDragZone(zNone);
        }
        break;
    default:
        break;
    }
    SetGenChangeDuring(false);
}

void TCustomGaugeBar::MouseDown(TMouseButton button, TShiftState shift, int X, int Y)
{
    TArrowBar::MouseDown(button, shift, X, Y);
    if (button == mbLeft && DragZone() == zHandle) {
        // A handle drag uses no repeat, so the timer that the base started is stopped. Later moves
        // are measured from the press point stored by the base and from this starting position.
        Timer()->stop();
        fPosBeforeDrag = fPosition;
    }
}

void TCustomGaugeBar::MouseMove(TShiftState shift, int X, int Y)
{
    TArrowBar::MouseMove(shift, X, Y);
    if (DragZone() != zHandle)
        return;
    const int d = Kind() == sbHorizontal ? X - StoredX() : Y - StoredY();
    const int free = AlongLength(GetTrackBoundary()) - GetHandleSize();
    if (free <= 0)
        return;
    // The pixel offset is scaled by range over free travel: range 100, free travel 56 and d=14
    // move the position by 25 from where the drag began.
    SetPositionByUser(Round(fPosBeforeDrag + double(fMax - fMin) * d / free));
}

bool TCustomGaugeBar::MouseWheel(TShiftState, int WheelDelta)
{
    // The wheel is not the user's drag: OnChange only.
    SetPosition(fPosition + fSmallChange * (WheelDelta / 120));
    return true;
}

void TCustomGaugeBar::Paint(QPainter& canvas)
{
    TArrowBar::Paint(canvas);
    const TRect H = GetHandleRect();
    // A disabled bar or a handle with no size shows no handle.
    if (DrawEnabled() && !IsRectEmpty(H))
        DrawHandle(canvas, H, HandleColor(), Kind() == sbHorizontal, ShowHandleGrip(), DragZone() == zHandle);
}

void TCustomGaugeBar::DrawHandle(QPainter& canvas, TRect R, TColor C, bool Horz, bool ShowGrip, bool Pushed)
{
    const TColor hi = ShiftColor(C, 48), lo = ShiftColor(C, -32);
    // A pushed handle gets one flat, darker frame. A normal handle gets a window-frame ring with a
    // raised ring inside it.
    if (Pushed) {
        FrameRect(canvas, R, ShiftColor(lo, -30));
        InflateRect(R, -1, -1);
    } else {
        DrawFrame3D(canvas, R, clWindowFrame, 1, clWindowFrame);
        DrawFrame3D(canvas, R, hi, 1, ShiftColor(lo, -32));
    }
    FillRect(canvas, R, C);
    if (Pushed) {
        // When pushed, the grip is inset by one pixel and shifted one pixel down and right.
        InflateRect(R, -1, -1);
        OffsetRect(R, 1, 1);
    }
    if (!ShowGrip)
        return;
    const int length = Horz ? R.Width() : R.Height();
    const int centre = Horz ? (R.Left + R.Right) / 2 : (R.Top + R.Bottom) / 2;
    for (int offset : {-4, -1, 2, 5}) {
        // Grooves are 2 pixels wide at offsets -4, -1, 2 and 5 from the centre; a handle of 10
        // pixels or less keeps only the middle two.
        if ((offset == -4 || offset == 5) && length <= 10)
            continue;
        TRect G = Horz ? Rect(centre + offset, R.Top + 1, centre + offset + 2, R.Bottom - 1)
                       : Rect(R.Left + 1, centre + offset, R.Right - 1, centre + offset + 2);
        DrawFrame3D(canvas, G, hi, 1, lo);
    }
}
