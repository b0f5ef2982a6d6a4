#pragma once
// Gauge bars: a scroll-bar-like slider painted by our own code, with arrow buttons that
// repeat while held and a handle that can be dragged. The inspector's transparency editors.
#include "graphics/G32.h"
#include "platform/Colors.h"
#include "platform/Controls.h"
#include <QImage>
#include <QWidget>
#include <cstdint>

class QPainter;
class QTimer;

enum TRBBackgnd : std::uint8_t { bgPattern, bgSolid, bgMix };
enum TRBBorderStyle : std::uint8_t { bsNone, bsSingle };
enum TScrollBarKind : std::uint8_t { sbHorizontal, sbVertical };

// Where a point lies on a bar.
using TRBZone = std::uint8_t;
constexpr TRBZone zNone = 0;
constexpr TRBZone zBtnPrev = 1;
constexpr TRBZone zBtnNext = 2;
constexpr TRBZone zHandle = 3;
constexpr TRBZone zTrackPrev = 4;
constexpr TRBZone zTrackNext = 5;

// Each channel plus D, clamped; system colours are resolved first.
TColor ShiftColor(TColor C, int D);
// Channel-wise (A x W + B x (255 - W)) div 255, W clamped to 0..255.
TColor MixColors(TColor A, TColor B, int W);
// Width nested frames, top and left in TopColor, right and bottom in BottomColor; R ends inset by Width.
void DrawFrame3D(QPainter& canvas, TRect& R, TColor TopColor, int Width, TColor BottomColor);

class TArrowBar : public QWidget, public TPersistent {
    Q_OBJECT
public:
    explicit TArrowBar(QWidget* parent = nullptr);
    ~TArrowBar() override;

    TRBBackgnd Backgnd() const { return fBackgnd; }
    void SetBackgnd(TRBBackgnd value);
    TRBBorderStyle BorderStyle() const { return fBorderStyle; }
    void SetBorderStyle(TRBBorderStyle value);
    int ButtonSize() const { return fButtonSize; }
    void SetButtonSize(int value);
    bool Framed() const { return fFramed; }
    void SetFramed(bool value);
    const QImage& GlyphMax() const { return fGlyphMax; }
    void SetGlyphMax(const QImage& value);
    const QImage& GlyphMin() const { return fGlyphMin; }
    void SetGlyphMin(const QImage& value);
    TColor HandleColor() const { return fHandleColor; }
    void SetHandleColor(TColor value);
    TScrollBarKind Kind() const { return fKind; }
    void SetKind(TScrollBarKind value);
    bool ShowArrows() const { return fShowArrows; }
    void SetShowArrows(bool value);
    bool ShowHandleGrip() const { return fShowHandleGrip; }
    void SetShowHandleGrip(bool value);
    TColor Color() const { return fColor; }
    void SetColor(TColor value);
    // A sunken border rather than a black line when the border is single.
    bool Ctl3D() const { return fCtl3D; }
    void SetCtl3D(bool value);

    bool GenChange() const { return fGenChange; }
    TRBZone DragZone() const { return fDragZone; }
    const QImage& Pattern() const { return fPattern; }
    QTimer* Timer() const { return fTimer; }
    bool TimerMode() const { return fTimerMode; }
    int StoredX() const { return fStoredX; }
    int StoredY() const { return fStoredY; }

    // Length of each arrow button, 0 without arrows.
    int GetButtonSize() const;
    // The client area inside the border, less both buttons.
    TRect GetTrackBoundary() const;
    virtual TRBZone GetZone(int X, int Y) const;

    // Paints the whole control; the widget's paint event calls it.
    virtual void Paint(QPainter& canvas);

    TNotifyEvent OnChange;
    TNotifyEvent OnUserChange;

protected:
    virtual void DoChange();
    virtual void DoDrawButton(QPainter& canvas, TRect R, bool Pushed, bool Enabled, int Direction);
    virtual void UpdatePattern();
    virtual bool DrawEnabled() const;
    virtual void TimerHandler();

    // Mouse input in control coordinates.
    virtual void MouseDown(TMouseButton button, TShiftState shift, int X, int Y);
    virtual void MouseMove(TShiftState shift, int X, int Y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int X, int Y);
    // Whole notches of 120; true when the wheel was taken.
    virtual bool MouseWheel(TShiftState shift, int WheelDelta);

    // The client rectangle inside the border.
    TRect InnerRect() const;
    // Length along the bar and thickness across it of a rectangle.
    int AlongLength(const TRect& R) const;
    int Thickness(const TRect& R) const;
    void SetGenChangeDuring(bool value) { fGenChange = value; }
    void SetDragZone(TRBZone value) { fDragZone = value; }

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    TRBBackgnd fBackgnd = bgPattern;
    TRBBorderStyle fBorderStyle = bsNone;
    int fButtonSize = 0;
    bool fFramed = true;
    QImage fGlyphMax, fGlyphMin;
    TColor fHandleColor = clBtnShadow;
    TScrollBarKind fKind = sbHorizontal;
    bool fShowArrows = true;
    bool fShowHandleGrip = true;
    TColor fColor = clBtnShadow;
    bool fCtl3D = true;
    bool fGenChange = false;
    TRBZone fDragZone = zNone;
    QImage fPattern;
    QTimer* fTimer;
    bool fTimerMode = false;
    int fStoredX = 0, fStoredY = 0;
    int fWheelRest = 0;
};

class TCustomGaugeBar : public TArrowBar {
    Q_OBJECT
public:
    explicit TCustomGaugeBar(QWidget* parent = nullptr);

    int HandleSize() const { return fHandleSize; }
    void SetHandleSize(int value);
    int LargeChange() const { return fLargeChange; }
    void SetLargeChange(int value);
    int Max() const { return fMax; }
    void SetMax(int value);
    int Min() const { return fMin; }
    void SetMin(int value);
    int Position() const { return fPosition; }
    void SetPosition(int value);
    int SmallChange() const { return fSmallChange; }
    void SetSmallChange(int value);
    double PosBeforeDrag() const { return fPosBeforeDrag; }

    // While loading from a stream Min and Max take any values; the range is checked afterwards.
    void SetLoading(bool value) { fLoading = value; }

    int GetHandleSize() const;
    TRect GetHandleRect() const;
    TRBZone GetZone(int X, int Y) const override;
    void Paint(QPainter& canvas) override;

protected:
    void TimerHandler() override;
    void MouseDown(TMouseButton button, TShiftState shift, int X, int Y) override;
    void MouseMove(TShiftState shift, int X, int Y) override;
    bool MouseWheel(TShiftState shift, int WheelDelta) override;
    virtual void DrawHandle(QPainter& canvas, TRect R, TColor C, bool Horz, bool ShowGrip, bool Pushed);

    // A change the user made: OnUserChange follows OnChange.
    void SetPositionByUser(int value);

private:
    double fPosBeforeDrag = 0;
    int fHandleSize = 0;
    int fLargeChange = 1;
    int fMax = 100;
    int fMin = 0;
    int fPosition = 0;
    int fSmallChange = 1;
    bool fLoading = false;
};

class TGaugeBar : public TCustomGaugeBar {
    Q_OBJECT
public:
    explicit TGaugeBar(QWidget* parent = nullptr) : TCustomGaugeBar(parent) {}
};
