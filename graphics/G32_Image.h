#pragma once
// The image control: a widget that shows a bitmap with layers over it through a
// back buffer rebuilt by ordered paint stages; PaintTo runs the same stages into
// any bitmap, which is how a wallpaper is composed off-screen.
#include "graphics/G32.h"
#include "graphics/G32_Layers.h"
#include "platform/Colors.h"
#include "platform/Controls.h"
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TCustomPaintBox32;
class TCustomImage32;

// One step of building the picture.
struct TPaintStage {
    bool DsgnTime = false;
    bool RunTime = true;
    std::uint32_t Stage = 0;
    std::uint32_t Parameter = 0;
};

// Stage numbers.
constexpr std::uint32_t PST_CUSTOM = 1;
constexpr std::uint32_t PST_CLEAR_BUFFER = 2;
constexpr std::uint32_t PST_CLEAR_BACKGND = 3;
constexpr std::uint32_t PST_DRAW_BITMAP = 4;
constexpr std::uint32_t PST_DRAW_LAYERS = 5;
constexpr std::uint32_t PST_CONTROL_FRAME = 6;
constexpr std::uint32_t PST_BITMAP_FRAME = 7;

class TPaintStages {
public:
    // Appends a run-time stage 0; the reference holds until the next Add or Clear.
    TPaintStage& Add();
    int Count() const { return int(fItems.size()); }
    // The caller keeps the index inside 0 .. Count-1.
    TPaintStage& Items(int index) { return fItems[std::size_t(index)]; }
    const TPaintStage& Items(int index) const { return fItems[std::size_t(index)]; }
    void Clear() { fItems.clear(); }

private:
    std::vector<TPaintStage> fItems;
};

enum TBitmapAlign : std::uint8_t { baTopLeft, baCenter, baTile, baCustom };
enum TScaleMode : std::uint8_t { smNormal, smStretch, smScale, smResize };

using TImgMouseEvent = std::function<void(TCustomImage32* sender, TMouseButton button, TShiftState shift,
                                          int x, int y, TCustomLayer* layer)>;
using TImgMouseMoveEvent =
    std::function<void(TCustomImage32* sender, TShiftState shift, int x, int y, TCustomLayer* layer)>;
using TPaintStageEvent = std::function<void(TCustomImage32* sender, TBitmap32* buffer, unsigned stageNum)>;

// A widget with a back buffer of its own size (plus slack) that it copies to the screen.
class TCustomPaintBox32 : public QWidget, public TPersistent {
    Q_OBJECT
public:
    explicit TCustomPaintBox32(QWidget* parent = nullptr);
    ~TCustomPaintBox32() override;

    TBitmap32* Buffer() const { return fBuffer.get(); }
    int BufferOversize() const { return fBufferOversize; }
    void SetBufferOversize(int value) { fBufferOversize = value; }
    bool BufferValid() const { return fBufferValid; }

    // Placing and sizing goes through these so that a hidden control, which gets no
    // resize events, still drops its buffer and caches.
    void SetBounds(int left, int top, int width, int height);
    void SetWidth(int width) { SetBounds(x(), y(), width, height()); }
    void SetHeight(int height) { SetBounds(x(), y(), width(), height); }

    // The control's background colour and cursor as the program stores them.
    TColor Color() const { return fColor; }
    void SetColor(TColor value);
    TCursor Cursor() const { return fCursor; }
    void SetCursor(TCursor value);

    // Marks the picture stale and asks for a repaint.
    virtual void Invalidate();
    // For windows built in code: call once their properties are set.
    virtual void Loaded();

    TNotifyEvent OnGDIOverlay;
    TNotifyEvent OnResize;

protected:
    virtual void DoPaintBuffer();
    virtual void DoPaintGDIOverlay(QPainter& canvas);
    virtual TRect GetViewportRect() const;
    // Runs after every change of size, from the resize event or from SetBounds.
    virtual void Resize();
    void ResizeBuffer();
    void InvalidateBuffer() { fBufferValid = false; }

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<TBitmap32> fBuffer;
    int fBufferOversize = 40;
    bool fBufferValid = false;
    TColor fColor;
    TCursor fCursor = crDefault;
    QSize fHandledSize;
};

class TCustomImage32 : public TCustomPaintBox32 {
    Q_OBJECT
public:
    explicit TCustomImage32(QWidget* parent = nullptr);
    ~TCustomImage32() override;

    TBitmap32* Bitmap() const { return fBitmap.get(); }
    void SetBitmap(const TBitmap32& value);
    TLayerCollection* Layers() const { return fLayers.get(); }
    TPaintStages* PaintStages() const { return fPaintStages.get(); }

    TBitmapAlign BitmapAlign() const { return fBitmapAlign; }
    void SetBitmapAlign(TBitmapAlign value);
    float BitmapOffsetX() const { return fBitmapOffsetX; }
    float BitmapOffsetY() const { return fBitmapOffsetY; }
    void SetBitmapOffset(float x, float y);
    float Scale() const { return fScale; }
    void SetScale(float value);
    TScaleMode ScaleMode() const { return fScaleMode; }
    void SetScaleMode(TScaleMode value);
    bool AutoSize() const { return fAutoSize; }
    void SetAutoSize(bool value) { fAutoSize = value; }

    // Renders the run-time stages into Dest with the bitmap stretched into DestRect.
    void PaintTo(TBitmap32* dest, const TRect& destRect);

    virtual void BeginUpdate();
    virtual void EndUpdate();
    virtual void Changed();
    void Invalidate() override;
    void Loaded() override;

    // Where the bitmap lies in the control, and its size there.
    virtual TRect GetBitmapRect() const;
    virtual TSize GetBitmapSize() const;
    const TRect& CachedBitmapRect() const { return fCachedBitmapRect; }
    const TCoordXForm& CachedXForm() const { return fCachedXForm; }
    // Brings the cached placement up to date.
    void UpdateCache();

    // True while the control holds the mouse for itself or a layer.
    bool MouseCapture() const { return fMouseCapture; }
    // Ends what the held buttons were doing, as their release where the pointer last was would:
    // a window that takes the mouse from the control (a modal one) gets the real release.
    void CancelMouse();

    TNotifyEvent OnBitmapResize;
    TNotifyEvent OnChange;
    TNotifyEvent OnInitStages;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TNotifyEvent OnDblClick;
    TImgMouseEvent OnMouseDown;
    TImgMouseEvent OnMouseUp;
    TImgMouseMoveEvent OnMouseMove;
    TPaintStageEvent OnPaintStage;

protected:
    virtual void BitmapResized();
    virtual void DoInitStages();
    virtual void ScaleChanged();
    virtual void InitDefaultStages();
    virtual void ExecBitmapFrame(TBitmap32* dest, int stageNum);
    virtual void ExecClearBuffer(TBitmap32* dest, int stageNum);
    virtual void ExecClearBackgnd(TBitmap32* dest, int stageNum);
    virtual void ExecControlFrame(TBitmap32* dest, int stageNum);
    virtual void ExecCustom(TBitmap32* dest, int stageNum);
    virtual void ExecDrawBitmap(TBitmap32* dest, int stageNum);
    virtual void ExecDrawLayers(TBitmap32* dest, int stageNum);

    void DoPaintBuffer() override;
    void DoPaintGDIOverlay(QPainter& canvas) override;
    void Resize() override;

    // Mouse input in control coordinates, as the layers and the events see it.
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseEnter();
    virtual void MouseLeave();

    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void RunStage(int index, TBitmap32* dest);
    TCoordXForm XFormFor(const TRect& bitmapRect) const;
    void HookMembers();
    void UnhookMembers();

    std::unique_ptr<TBitmap32> fBitmap;
    TBitmapAlign fBitmapAlign = baTopLeft;
    std::unique_ptr<TLayerCollection> fLayers;
    float fBitmapOffsetX = 0;
    float fBitmapOffsetY = 0;
    std::unique_ptr<TPaintStages> fPaintStages;
    float fScale = 1.0f;
    TScaleMode fScaleMode = smNormal;
    int fUpdateCount = 0;
    bool fAutoSize = false;
    bool fMouseCapture = false;
    // Where the pointer last was, and how many modal windows have blocked the control: a press
    // whose handler ran one is over, since that window took its release.
    QPoint fLastMouse;
    unsigned fBlocks = 0;
    TRect fCachedBitmapRect{0, 0, 0, 0};
    TCoordXForm fCachedXForm = IdentityXForm;
    bool fCacheValid = false;
};

// Publishes the image; it adds no behaviour.
class TImage32 : public TCustomImage32 {
    Q_OBJECT
public:
    using TCustomImage32::TCustomImage32;
};

// Image's bitmap becomes Picture scaled to the control's size: a composed wallpaper as the editor
// and the settings' preview show it. Nothing happens for an empty picture or control.
void ShowScaled(TBitmap32& Picture, TCustomImage32& Image);
