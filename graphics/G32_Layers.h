#pragma once
// Layers: objects painted in order over an image control's bitmap, with change
// notifications through their collection, hit testing and mouse routing with capture.
#include "graphics/G32.h"
#include "platform/Controls.h"
#include "platform/Exceptions.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

class QPainter;
class TCustomLayer;
class TLayerCollection;

// Where bitmap pixels lie in the control: scales in 16.16 fixed point, shifts in pixels.
struct TCoordXForm {
    std::int32_t ScaleX, ScaleY;
    std::int32_t ShiftX, ShiftY;
    std::int32_t RevScaleX, RevScaleY;
    bool operator==(const TCoordXForm&) const = default;
};
constexpr TCoordXForm IdentityXForm{65536, 65536, 0, 0, 65536, 65536};

// The layer option word.
constexpr std::uint32_t loVisible = 0x80000000u;
constexpr std::uint32_t loGDIOverlay = 0x40000000u;
constexpr std::uint32_t loMouseEvents = 0x20000000u;
constexpr std::uint32_t loNoUpdate = 0x10000000u;
constexpr std::uint32_t loNeverCapture = 0x08000000u;

// How a collection makes a layer of a given class ("virtual constructor").
using TLayerClass = TCustomLayer* (*)(TLayerCollection*);
template <class T>
TCustomLayer* LayerClassOf(TLayerCollection* collection)
{
    return new T(collection);
}

using TLayerMouseEvent =
    std::function<void(TCustomLayer* sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TLayerMouseMoveEvent = std::function<void(TCustomLayer* sender, TShiftState shift, int x, int y)>;
using TLayerPaintEvent = std::function<void(TCustomLayer* sender, TBitmap32* buffer)>;

class TLayerCollection : public TPersistent {
public:
    // Owner is the image control (or none); it supplies the cursor shown over no layer.
    explicit TLayerCollection(TPersistent* owner = nullptr);
    virtual ~TLayerCollection();
    TLayerCollection(const TLayerCollection&) = delete;
    TLayerCollection& operator=(const TLayerCollection&) = delete;

    int Count() const { return int(fItems.size()); }
    TCustomLayer* Items(int index) const;

    TCustomLayer* Add(TLayerClass layerClass);
    template <class T>
    T* Add()
    {
        return static_cast<T*>(Add(&LayerClassOf<T>));
    }
    void Clear();
    // Replaces the own layers by copies of the source's (same classes, then Assign).
    void Assign(const TLayerCollection& source);

    void BeginUpdate();
    void EndUpdate();
    void Changing();
    void Changed();
    void GDIUpdate();
    int UpdateCount() const { return fUpdateCount; }

    TCustomLayer* FindLayerAtPos(int x, int y, std::uint32_t optionsMask) const;

    // Mouse input in control coordinates; each returns the layer that handled it, or none.
    TCustomLayer* MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    TCustomLayer* MouseMove(TShiftState shift, int x, int y);
    TCustomLayer* MouseUp(TMouseButton button, TShiftState shift, int x, int y);

    bool MouseEvents() const { return fMouseEvents; }
    void SetMouseEvents(bool value) { fMouseEvents = value; }
    TCustomLayer* MouseListener() const { return fMouseListener; }
    void SetMouseListener(TCustomLayer* value);

    TCoordXForm* CoordXForm() const { return fCoordXForm; }
    void SetCoordXForm(TCoordXForm* value) { fCoordXForm = value; }
    TPersistent* GetOwner() const { return fOwner; }

    TNotifyEvent OnChanging;
    TNotifyEvent OnChange;
    TNotifyEvent OnGDIUpdate;

private:
    friend class TCustomLayer;
    void InsertItem(TCustomLayer* layer);
    void RemoveItem(TCustomLayer* layer);

    TCoordXForm* fCoordXForm = nullptr;
    std::vector<TCustomLayer*> fItems;
    bool fMouseEvents = true;
    TCustomLayer* fMouseListener = nullptr;
    int fUpdateCount = 0;
    TPersistent* fOwner;
};

class TCustomLayer : public TPersistent {
public:
    explicit TCustomLayer(TLayerCollection* collection);
    virtual ~TCustomLayer();
    TCustomLayer(const TCustomLayer&) = delete;
    // Layers live on the heap (their collection frees them); `delete` tells OnDestroy while
    // the whole layer, subclass parts included, still exists.
    void operator delete(TCustomLayer* layer, std::destroying_delete_t);
    TCustomLayer& operator=(const TCustomLayer&) = delete;

    virtual const char* ClassName() const { return "TCustomLayer"; }
    // The class a collection copy makes; descendants that support Assign override it.
    virtual TLayerClass LayerClass() const { return &LayerClassOf<TCustomLayer>; }
    // Copies another layer's state; the base has none to copy and refuses.
    virtual void Assign(const TCustomLayer& source);

    int Index() const;
    // Moves the layer to the index, clamped into the list.
    virtual void SetIndex(int value);
    void BringToFront();
    void SendToBack();

    TLayerCollection* LayerCollection() const { return fLayerCollection; }
    void SetLayerCollection(TLayerCollection* value);
    std::uint32_t LayerOptions() const { return fLayerOptions; }
    void SetLayerOptions(std::uint32_t value);
    bool Visible() const { return (fLayerOptions & loVisible) != 0; }
    void SetVisible(bool value);
    bool MouseEvents() const { return (fLayerOptions & loMouseEvents) != 0; }
    void SetMouseEvents(bool value);
    TCursor Cursor() const { return fCursor; }
    void SetCursor(TCursor value) { fCursor = value; }
    // Mouse buttons held on this layer while it is its collection's mouse listener (bit = button).
    std::uint8_t LayerStates() const { return fLayerStates; }

    void Changing();
    void Changed();
    void DoPaint(TBitmap32* buffer);
    virtual void PaintGDI(QPainter& canvas);

    // Layers told through Notification when this one is destroyed.
    void AddNotification(TCustomLayer* layer);
    void RemoveNotification(TCustomLayer* layer);

    TLayerMouseEvent OnMouseDown;
    TLayerMouseEvent OnMouseUp;
    TLayerMouseMoveEvent OnMouseMove;
    TLayerPaintEvent OnPaint;
    // Fires as destruction starts, before any part of the layer is destroyed.
    TNotifyEvent OnDestroy;

protected:
    friend class TLayerCollection;
    virtual bool DoHitTest(int x, int y);
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    // Told that a layer this one registered on is being destroyed; by then only its
    // address and the base layer's operations are left.
    virtual void Notification(TCustomLayer* layer);
    virtual void Paint(TBitmap32* buffer);

    // Sets the option word without telling anyone (constructors).
    void InitLayerOptions(std::uint32_t value) { fLayerOptions = value; }

private:
    void BeforeDestruction();

    TCursor fCursor = crDefault;
    bool fDestroying = false;
    std::unique_ptr<std::vector<TCustomLayer*>> fFreeNotifies;
    // The layers whose free-notify lists hold this one, so that it can leave them first.
    std::vector<TCustomLayer*> fNotifySources;
    TLayerCollection* fLayerCollection = nullptr;
    std::uint8_t fLayerStates = 0;
    std::uint32_t fLayerOptions = 0;
};

class TPositionedLayer : public TCustomLayer {
public:
    explicit TPositionedLayer(TLayerCollection* collection);

    const char* ClassName() const override { return "TPositionedLayer"; }
    TLayerClass LayerClass() const override { return &LayerClassOf<TPositionedLayer>; }

    const TFloatRect& Location() const { return fLocation; }
    void SetLocation(const TFloatRect& value);
    bool Scaled() const { return fScaled; }
    void SetScaled(bool value);
    // The location in control coordinates.
    TFloatRect GetAdjustedLocation() const;

protected:
    bool DoHitTest(int x, int y) override;
    virtual void DoSetLocation(const TFloatRect& newLocation);

private:
    TFloatRect fLocation;
    bool fScaled = false;
};

// ---------------------------------------------------------------- rubber band

// Which parts of a rubber band the mouse can take: a set of bits.
using TRubberbandHandles = std::uint8_t;
constexpr TRubberbandHandles rhBody = 0x01;
constexpr TRubberbandHandles rhSides = 0x02;
constexpr TRubberbandHandles rhCorners = 0x04;

enum TRubberbandDragState : std::uint8_t {
    rdNone, rdMove, rdSizeL, rdSizeT, rdSizeR, rdSizeB, rdSizeLT, rdSizeRT, rdSizeLB, rdSizeRB
};

class TRubberbandLayer;
using TRubberbandResizingEvent =
    std::function<void(TRubberbandLayer* sender, const TFloatRect& oldLocation, TFloatRect& newLocation,
                       TRubberbandDragState dragState, TShiftState shift)>;

// A stippled frame with square handles that the mouse moves and resizes; an attached child
// layer takes every location the frame gets.
class TRubberbandLayer : public TPositionedLayer {
public:
    explicit TRubberbandLayer(TLayerCollection* collection);

    const char* ClassName() const override { return "TRubberbandLayer"; }
    TLayerClass LayerClass() const override { return &LayerClassOf<TRubberbandLayer>; }

    TPositionedLayer* ChildLayer() const { return fChildLayer; }
    void SetChildLayer(TPositionedLayer* value);

    TRubberbandHandles Handles = rhBody | rhSides | rhCorners;
    int HandleSize = 3;
    float MinWidth = 10.0f;
    float MaxHeight = 0;
    float MinHeight = 10.0f;
    float MaxWidth = 0;
    TNotifyEvent OnUserChange;
    TRubberbandResizingEvent OnResizing;

    bool IsDragging() const { return fIsDragging; }
    TRubberbandDragState DragState() const { return fDragState; }
    virtual TRubberbandDragState GetDragState(int x, int y);

protected:
    bool DoHitTest(int x, int y) override;
    void DoSetLocation(const TFloatRect& newLocation) override;
    virtual void DoResizing(const TFloatRect& oldLocation, TFloatRect& newLocation,
                            TRubberbandDragState dragState, TShiftState shift);
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseMove(TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    void Notification(TCustomLayer* layer) override;
    void Paint(TBitmap32* buffer) override;

private:
    void UpdateNoUpdateOption();

    TPositionedLayer* fChildLayer = nullptr;
    bool fIsDragging = false;
    TRubberbandDragState fDragState = rdNone;
    TFloatRect fOldLocation;
    TFloatPoint fMouseShift;
};
