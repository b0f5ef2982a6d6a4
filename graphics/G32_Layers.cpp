/*
 * The layer list and its layers: a collection holds heap-allocated layers, brackets edits with
 * Changing and Changed notifications that its owner can listen to, and routes mouse input to a
 * captured listener or to the last layer that passes a hit test. Layers join and leave the list
 * only through SetLayerCollection, and deleting a layer takes it out of its list, because the
 * destroying delete runs BeforeDestruction and then the destructor. A layer can ask to be told
 * when another one is destroyed; each link is stored on both sides (fFreeNotifies on the watched
 * layer, fNotifySources on the watcher) so either side can go first. Positioned layers add a float
 * rectangle that the collection's transform can map, and the rubber band turns drags into moves
 * and resizes of that rectangle and of a child layer.
 */
#include "graphics/G32_Layers.h"
#include "graphics/G32_Image.h"
#include <algorithm>
#include <cstdlib>

namespace {

// Masks the bits that ButtonBit sets in a layer's fLayerStates for held buttons: a button with
// ordinal 1 gives 0x02, and ordinals 0 to 2 fit inside 0x07.
constexpr std::uint8_t kButtonBits = 0x07;

std::uint8_t ButtonBit(TMouseButton button)
{
    return std::uint8_t(1u << unsigned(button));
}

// Keeps an update bracket balanced when a step in between throws.
class UpdateScope {
public:
    // BeginUpdate runs on construction and EndUpdate on destruction, so the count is balanced on
    // every exit; copying is deleted so two scopes can never close the same bracket.
    explicit UpdateScope(TLayerCollection& c) : fCollection(c) { fCollection.BeginUpdate(); }
    ~UpdateScope() { fCollection.EndUpdate(); }
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

private:
    TLayerCollection& fCollection;
};

} // namespace

// ---------------------------------------------------------------- collection

TLayerCollection::TLayerCollection(TPersistent* owner) : fOwner(owner) {}

TLayerCollection::~TLayerCollection()
{
    // Starting at 1, Clear's BeginUpdate raises the count to 2 without calling Changing, and its
    // EndUpdate lowers it back to 1 without calling Changed; the count is never reset because the
    // object is going.
    fUpdateCount = 1; // no event may fire while the layers go
    Clear();
}

// Bounds-checked lookup: with three layers only indices 0 to 2 pass, and anything else throws
// EListError.
TCustomLayer* TLayerCollection::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(Format("List index out of bounds (%d)", index));
    return fItems[std::size_t(index)];
}

// The new layer comes from the factory; a layer built through the TCustomLayer constructor has
// already been appended by InsertItem before this returns.
TCustomLayer* TLayerCollection::Add(TLayerClass layerClass)
{
    return layerClass(this);
}

void TLayerCollection::Clear()
{
    UpdateScope update(*this);
    // Each delete removes the layer from fItems through its destructor, so the list shrinks and
    // the loop ends; the single scope gives listeners one Changing and Changed pair for the whole
    // clear.
    while (!fItems.empty())
        delete fItems.back(); // the layer takes itself out of the list
}

void TLayerCollection::Assign(const TLayerCollection& source)
{
    // Without this check, the delete loop would empty the source before it could be copied.
    if (&source == this)
        return;
    UpdateScope update(*this);
    while (!fItems.empty())
        delete fItems.back();
    // Each copy is built from the source layer's class and then filled by its Assign.
    // TCustomLayer::Assign throws, so only layer types that override it can be copied; if one
    // throws, the layers copied so far stay and the scope still closes the bracket.
    for (TCustomLayer* from : source.fItems) {
        TCustomLayer* layer = Add(from->LayerClass());
        layer->Assign(*from);
    }
}

void TLayerCollection::BeginUpdate()
{
    // Only the outermost pair fires: Begin, Begin, End, End calls Changing on the first call and
    // Changed on the last.
    if (fUpdateCount == 0)
        Changing();
    ++fUpdateCount;
}

void TLayerCollection::EndUpdate()
{
    --fUpdateCount;
    if (fUpdateCount == 0)
        Changed();
}

void TLayerCollection::Changing()
{
    if (OnChanging)
        OnChanging(this);
}

void TLayerCollection::Changed()
{
    if (OnChange)
        OnChange(this);
}

void TLayerCollection::GDIUpdate()
{
    // Overlay updates are dropped while a bracket is open.
    if (fUpdateCount == 0 && OnGDIUpdate)
        OnGDIUpdate(this);
}

void TLayerCollection::InsertItem(TCustomLayer* layer)
{
    UpdateScope update(*this);
    // The new layer goes last, so FindLayerAtPos checks it first.
    fItems.push_back(layer);
    layer->fLayerCollection = this;
}

void TLayerCollection::RemoveItem(TCustomLayer* layer)
{
    UpdateScope update(*this);
    // The layer must be in the list; SetLayerCollection only calls this for the collection it is
    // leaving.
    fItems.erase(std::find(fItems.begin(), fItems.end(), layer));
    layer->fLayerCollection = nullptr;
}

void TLayerCollection::SetMouseListener(TCustomLayer* value)
{
    if (value == fMouseListener)
        return;
    // The old listener's held-button bits are cleared so a later capture does not start with stale
    // buttons.
    if (fMouseListener)
        fMouseListener->fLayerStates &= std::uint8_t(~kButtonBits);
    fMouseListener = value;
}

TCustomLayer* TLayerCollection::FindLayerAtPos(int x, int y, std::uint32_t optionsMask) const
{
    // The search runs from last to first, so where layers overlap the later one wins; a layer must
    // have a bit of optionsMask set and also pass its own DoHitTest.
    for (int i = Count() - 1; i >= 0; --i) {
        TCustomLayer* layer = fItems[std::size_t(i)];
        if ((layer->LayerOptions() & optionsMask) != 0 && layer->DoHitTest(x, y))
            return layer;
    }
    return nullptr;
}

TCustomLayer* TLayerCollection::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    // While there is a listener it gets every press wherever it lands. A press of another button
    // over a layer with no capture returns that layer but calls nothing on it.
    TCustomLayer* layer = fMouseListener ? fMouseListener : FindLayerAtPos(x, y, loMouseEvents);
    // Only the left button starts a capture.
    if (button == mbLeft && layer != fMouseListener && layer &&
        (layer->LayerOptions() & loNeverCapture) == 0)
        SetMouseListener(layer);
    if (fMouseListener) {
        // The local keeps the button bit and the call on the same layer, even if the handler
        // changes the listener.
        TCustomLayer* listener = fMouseListener;
        listener->fLayerStates |= ButtonBit(button);
        listener->MouseDown(button, shift, x, y);
    }
    return layer;
}

TCustomLayer* TLayerCollection::MouseMove(TShiftState shift, int x, int y)
{
    // Moves go to the captured or hit layer. A move over empty space restores the owner control's
    // cursor, but only when the owner is a paint box.
    TCustomLayer* layer = fMouseListener ? fMouseListener : FindLayerAtPos(x, y, loMouseEvents);
    if (layer)
        layer->MouseMove(shift, x, y);
    else if (auto* control = dynamic_cast<TCustomPaintBox32*>(fOwner))
        SetScreenCursor(control->Cursor());
    return layer;
}

TCustomLayer* TLayerCollection::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    // The release goes to the same layer that a press would reach, and clears that button's bit on
    // it.
    TCustomLayer* layer = fMouseListener ? fMouseListener : FindLayerAtPos(x, y, loMouseEvents);
    if (layer) {
        layer->fLayerStates &= std::uint8_t(~ButtonBit(button));
        layer->MouseUp(button, shift, x, y);
    }
    // Capture ends only when no buttons are held: with left and right down, releasing left keeps
    // the capture until right is released too.
    if (fMouseListener && (fMouseListener->fLayerStates & kButtonBits) == 0)
        SetMouseListener(nullptr);
    return layer;
}

// ---------------------------------------------------------------- custom layer

TCustomLayer::TCustomLayer(TLayerCollection* collection)
{
    // The layer joins the collection before its options are set, so the insert bracket fires with
    // the layer already in the list.
    SetLayerCollection(collection);
    InitLayerOptions(loVisible);
}

void TCustomLayer::operator delete(TCustomLayer* layer, std::destroying_delete_t)
{
    // Here the object is still whole, so BeforeDestruction and OnDestroy see its full type; the
    // void cast gives the start of the block that new allocated, and that block is freed after the
    // destructor.
    void* block = dynamic_cast<void*>(layer); // the most derived object, allocated by new
    layer->BeforeDestruction();
    layer->~TCustomLayer();
    ::operator delete(block);
}

void TCustomLayer::BeforeDestruction()
{
    // The destroying delete and the destructor both call this, so the flag makes OnDestroy fire
    // once.
    if (fDestroying)
        return;
    fDestroying = true;
    if (OnDestroy)
        OnDestroy(this);
}

TCustomLayer::~TCustomLayer()
{
    BeforeDestruction(); // a layer destroyed without delete (never one of a collection)
    // A notified layer may unregister itself and so shrink or free the list.
    if (fFreeNotifies) {
        // Walking backwards and checking the size again before each call skips entries that
        // earlier handlers removed: of three watchers, if the one at index 2 removes itself, index
        // 1 is still valid.
        for (int i = int(fFreeNotifies->size()) - 1; i >= 0; --i) {
            if (!fFreeNotifies)
                break;
            if (i >= int(fFreeNotifies->size()))
                continue;
            (*fFreeNotifies)[std::size_t(i)]->Notification(this);
        }
    }
    // Watchers that remain drop this layer from their source lists, so none later calls
    // RemoveNotification on freed memory.
    if (fFreeNotifies) {
        for (TCustomLayer* layer : *fFreeNotifies) {
            auto& sources = layer->fNotifySources;
            sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
        }
        fFreeNotifies.reset();
    }
    // Leave the lists of layers that would otherwise call into this one after it is gone.
    const std::vector<TCustomLayer*> sources = fNotifySources;
    // The loop runs over a copy, because RemoveNotification erases from this layer's
    // fNotifySources.
    for (TCustomLayer* source : sources)
        source->RemoveNotification(this);
    // Leaving the collection last also releases the mouse capture if this layer held it.
    SetLayerCollection(nullptr);
}

void TCustomLayer::Assign(const TCustomLayer& source)
{
    // The base class never copies; the message names both classes.
    throw EConvertError(Format("Cannot assign a %s to a %s", source.ClassName(), ClassName()));
}

int TCustomLayer::Index() const
{
    // Outside a collection the index is -1; inside, it is a linear search of the list.
    if (!fLayerCollection)
        return -1;
    const auto& items = fLayerCollection->fItems;
    return int(std::find(items.begin(), items.end(), this) - items.begin());
}

void TCustomLayer::SetIndex(int value)
{
    const int old = Index();
    if (old < 0 || value == old)
        return;
    // The target is clamped to the list, so BringToFront can pass Count.
    value = std::clamp(value, 0, fLayerCollection->Count() - 1);
    if (value == old)
        return;
    // The layer is rotated into place and the rest shift: in A B C D, moving B from 1 to 3 gives A
    // C D B, and moving D from 3 to 1 gives A D B C.
    auto move = [&] {
        auto& items = fLayerCollection->fItems;
        auto from = items.begin() + old;
        auto to = items.begin() + value;
        if (value < old)
            std::rotate(to, from, from + 1);
        else
            std::rotate(from, from + 1, to + 1);
    };
    // Only a visible layer's move is bracketed; reordering a hidden layer fires no events.
    if (Visible()) {
        UpdateScope update(*fLayerCollection);
        move();
    } else {
        move();
    }
}

void TCustomLayer::BringToFront()
{
    if (fLayerCollection)
        SetIndex(fLayerCollection->Count());
}

void TCustomLayer::SendToBack()
{
    SetIndex(0);
}

void TCustomLayer::SetLayerCollection(TLayerCollection* value)
{
    if (value == fLayerCollection)
        return;
    if (fLayerCollection) {
        // The capture is released before the layer leaves, so the collection never keeps a
        // listener that is not in its list.
        if (fLayerCollection->MouseListener() == this)
            fLayerCollection->SetMouseListener(nullptr);
        fLayerCollection->RemoveItem(this);
    }
    if (value)
        value->InsertItem(this);
}

void TCustomLayer::SetLayerOptions(std::uint32_t value)
{
    const bool wasVisible = Visible();
    // Changing runs before the new options are stored, so it tests the old visibility; a layer
    // that was hidden and becomes visible fires no Changing.
    Changing();
    fLayerOptions = value;
    // Hiding a layer must repaint what it covered, though it is no longer visible itself.
    if (wasVisible && !Visible() && fLayerCollection && (fLayerOptions & loNoUpdate) == 0)
        fLayerCollection->Changed();
    else
        Changed();
}

void TCustomLayer::SetMouseEvents(bool value)
{
    SetLayerOptions(value ? (fLayerOptions | loMouseEvents) : (fLayerOptions & ~loMouseEvents));
}

void TCustomLayer::Changing()
{
    // Hidden layers and layers with loNoUpdate do not notify the collection.
    if (Visible() && fLayerCollection && (fLayerOptions & loNoUpdate) == 0)
        fLayerCollection->Changing();
}

void TCustomLayer::Changed()
{
    if (!fLayerCollection || (fLayerOptions & loNoUpdate) != 0)
        return;
    // A hidden layer can still redraw its overlay: with loGDIOverlay set it asks for a GDIUpdate,
    // which is itself dropped inside a bracket.
    if (Visible())
        fLayerCollection->Changed();
    else if ((fLayerOptions & loGDIOverlay) != 0)
        fLayerCollection->GDIUpdate();
}

void TCustomLayer::DoPaint(TBitmap32* buffer)
{
    // The OnPaint handler draws after the layer's own painting, so it paints on top.
    Paint(buffer);
    if (OnPaint)
        OnPaint(this, buffer);
}

void TCustomLayer::PaintGDI(QPainter&) {}

void TCustomLayer::AddNotification(TCustomLayer* layer)
{
    // This is the watched layer, and layer is told through Notification when this one is
    // destroyed; a null layer, this layer itself, and repeats are ignored, so each link exists
    // once.
    if (!layer || layer == this)
        return;
    if (!fFreeNotifies)
        fFreeNotifies = std::make_unique<std::vector<TCustomLayer*>>();
    if (std::find(fFreeNotifies->begin(), fFreeNotifies->end(), layer) != fFreeNotifies->end())
        return;
    fFreeNotifies->push_back(layer);
    layer->fNotifySources.push_back(this);
}

void TCustomLayer::RemoveNotification(TCustomLayer* layer)
{
    if (!fFreeNotifies)
        return;
    auto it = std::find(fFreeNotifies->begin(), fFreeNotifies->end(), layer);
    if (it == fFreeNotifies->end())
        return;
    // Both sides of the link are removed; an empty list is freed so the destructor has nothing to
    // walk.
    fFreeNotifies->erase(it);
    auto& sources = layer->fNotifySources;
    sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
    if (fFreeNotifies->empty())
        fFreeNotifies.reset();
}

bool TCustomLayer::DoHitTest(int, int)
{
    // A base layer with mouse events hits everywhere, so it takes any click that reaches it.
    return true;
}

void TCustomLayer::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    if (OnMouseDown)
        OnMouseDown(this, button, shift, x, y);
}

void TCustomLayer::MouseMove(TShiftState shift, int x, int y)
{
    // Hovering shows the layer's cursor, and releasing a button puts back the default one.
    SetScreenCursor(fCursor);
    if (OnMouseMove)
        OnMouseMove(this, shift, x, y);
}

void TCustomLayer::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    SetScreenCursor(crDefault);
    if (OnMouseUp)
        OnMouseUp(this, button, shift, x, y);
}

void TCustomLayer::Notification(TCustomLayer*) {}

void TCustomLayer::Paint(TBitmap32*) {}

// ---------------------------------------------------------------- positioned layer

TPositionedLayer::TPositionedLayer(TLayerCollection* collection)
    : TCustomLayer(collection), fLocation(FloatRect(0, 0, 64, 64))
{
    // Positioned layers get mouse events by default and start at 64 by 64 in the top-left corner.
    InitLayerOptions(loVisible | loMouseEvents);
}

void TPositionedLayer::SetLocation(const TFloatRect& value)
{
    Changing();
    DoSetLocation(value);
    Changed();
}

void TPositionedLayer::DoSetLocation(const TFloatRect& newLocation)
{
    fLocation = newLocation;
}

void TPositionedLayer::SetScaled(bool value)
{
    if (value == fScaled)
        return;
    Changing();
    fScaled = value;
    Changed();
}

TFloatRect TPositionedLayer::GetAdjustedLocation() const
{
    TFloatRect r = fLocation;
    const TLayerCollection* collection = LayerCollection();
    // The scale values are 16.16 fixed point: a ScaleX of 131072 is 2.0, so with a ShiftX of 10 a
    // Left of 5 maps to 20. The location is left as it is unless the layer is scaled and the
    // collection has a transform.
    if (fScaled && collection && collection->CoordXForm()) {
        const TCoordXForm& x = *collection->CoordXForm();
        const double sx = double(x.ScaleX) / 65536.0, sy = double(x.ScaleY) / 65536.0;
        r.Left = float(sx * r.Left + x.ShiftX);
        r.Right = float(sx * r.Right + x.ShiftX);
        r.Top = float(sy * r.Top + x.ShiftY);
        r.Bottom = float(sy * r.Bottom + x.ShiftY);
    }
    return r;
}

bool TPositionedLayer::DoHitTest(int x, int y)
{
    const TFloatRect r = GetAdjustedLocation();
    const float fx = float(x), fy = float(y);
    // The rectangle is half-open: with Left 0 and Right 64, x 63 hits and x 64 misses.
    return fx >= r.Left && fx < r.Right && fy >= r.Top && fy < r.Bottom;
}

// ---------------------------------------------------------------- rubber band

TRubberbandLayer::TRubberbandLayer(TLayerCollection* collection) : TPositionedLayer(collection)
{
    InitLayerOptions(loVisible | loMouseEvents);
}

void TRubberbandLayer::UpdateNoUpdateOption()
{
    // While a child is attached, the band's own changes raise no updates; the child's SetLocation
    // calls that follow each move raise them instead.
    const std::uint32_t options = fChildLayer ? (LayerOptions() | loNoUpdate) : (LayerOptions() & ~loNoUpdate);
    InitLayerOptions(options);
}

void TRubberbandLayer::SetChildLayer(TPositionedLayer* value)
{
    if (fChildLayer)
        fChildLayer->RemoveNotification(this);
    // The child is stored before SetLocation, so DoSetLocation writes the copied rectangle back to
    // the child as well.
    fChildLayer = value;
    if (value) {
        SetLocation(value->Location());
        SetScaled(value->Scaled());
        value->AddNotification(this);
    }
    UpdateNoUpdateOption();
}

void TRubberbandLayer::Notification(TCustomLayer* layer)
{
    // When the child is destroyed the pointer is cleared, and the band goes back to raising its
    // own updates.
    if (layer == fChildLayer)
        fChildLayer = nullptr;
    UpdateNoUpdateOption();
}

void TRubberbandLayer::DoSetLocation(const TFloatRect& newLocation)
{
    TPositionedLayer::DoSetLocation(newLocation);
    if (fChildLayer)
        fChildLayer->SetLocation(Location());
}

void TRubberbandLayer::DoResizing(const TFloatRect& oldLocation, TFloatRect& newLocation,
                                  TRubberbandDragState dragState, TShiftState shift)
{
    if (OnResizing)
        OnResizing(this, oldLocation, newLocation, dragState, shift);
}

TRubberbandDragState TRubberbandLayer::GetDragState(int x, int y)
{
    // Handles are found with a tolerance of HandleSize plus 1, on an inclusive rectangle: with
    // HandleSize 3 and a Right of 50, r.Right becomes 49 and x from 45 to 53 counts as near it.
    // Corners are checked before sides, and sides before the body.
    const int t = HandleSize + 1;
    TRect r = MakeRectFromFloat(GetAdjustedLocation(), 0);
    --r.Right;
    --r.Bottom;
    const bool nearL = std::abs(x - r.Left) <= t;
    const bool nearR = std::abs(x - r.Right) <= t;
    const bool nearCX = std::abs(x - (r.Left + r.Right) / 2) <= t;
    const bool nearT = std::abs(y - r.Top) <= t;
    const bool nearB = std::abs(y - r.Bottom) <= t;
    const bool nearCY = std::abs(y - (r.Top + r.Bottom) / 2) <= t;
    const bool corners = (Handles & rhCorners) != 0, sides = (Handles & rhSides) != 0;
    if (corners && nearR && nearB)
        return rdSizeRB;
    if (corners && nearL && nearB)
        return rdSizeLB;
    if (corners && nearR && nearT)
        return rdSizeRT;
    if (corners && nearL && nearT)
        return rdSizeLT;
    if (sides && nearR && nearCY)
        return rdSizeR;
    if (sides && nearCX && nearB)
        return rdSizeB;
    if (sides && nearL && nearCY)
        return rdSizeL;
    if (sides && nearCX && nearT)
        return rdSizeT;
    if ((Handles & rhBody) != 0 && x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom)
        return rdMove;
    return rdNone;
}

bool TRubberbandLayer::DoHitTest(int x, int y)
{
    return GetDragState(x, y) != rdNone;
}

void TRubberbandLayer::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    // A second press during a drag is ignored. fOldLocation is kept in layer coordinates, while
    // fMouseShift is the pointer's offset from the shown top-left, used only for moves.
    if (fIsDragging)
        return;
    fDragState = GetDragState(x, y);
    fIsDragging = fDragState != rdNone;
    if (fIsDragging) {
        fOldLocation = Location();
        const TFloatRect r = GetAdjustedLocation();
        fMouseShift = fDragState == rdMove ? FloatPoint(float(x) - r.Left, float(y) - r.Top) : FloatPoint(0, 0);
    }
    TPositionedLayer::MouseDown(button, shift, x, y);
}

namespace {

// Moves the near edge a (left or top) by delta within the limits, b staying.
void MoveNearEdge(float& a, float b, float delta, float min, float max)
{
    a += delta;
    // With a minimum of 10, a at 0, b at 100 and a delta of 95, a becomes 95, which is closer than
    // 10 to b, so it is set to 90. A maximum no greater than the minimum means no upper limit.
    if (b - a < min)
        a = b - min;
    if (max > min && b - a > max)
        a = b - max;
}

// Moves the far edge b (right or bottom) by delta within the limits, a staying.
void MoveFarEdge(float a, float& b, float delta, float min, float max)
{
    b += delta;
    if (b - a < min)
        b = a + min;
    if (max > min && b - a > max)
        b = a + max;
}

TCursor DragCursor(TRubberbandDragState state, TCursor moveCursor)
{
    switch (state) {
    case rdMove: return moveCursor;
    case rdSizeL:
    case rdSizeR: return crSizeWE;
    case rdSizeT:
    case rdSizeB: return crSizeNS;
    case rdSizeLT:
    case rdSizeRB: return crSizeNWSE;
    case rdSizeRT:
    case rdSizeLB: return crSizeNESW;
    default: return crDefault;
    }
}

} // namespace

void TRubberbandLayer::MouseMove(TShiftState shift, int x, int y)
{
    // Without a drag, moving over the band only picks the cursor for the handle under the pointer.
    if (!fIsDragging) {
        fDragState = GetDragState(x, y);
        SetScreenCursor(DragCursor(fDragState, Cursor()));
        return;
    }
    TFloatPoint p = FloatPoint(float(x) - fMouseShift.X, float(y) - fMouseShift.Y);
    if (Scaled()) {
        const TFloatRect r = GetAdjustedLocation();
        // A collapsed shown rectangle would divide by zero, so the move is dropped.
        if (r.Right <= r.Left || r.Bottom <= r.Top)
            return;
        const TFloatRect& l = Location();
        // The pointer is mapped back into layer coordinates: with the band shown from 20 to 120
        // and located from 0 to 50, a p.X of 70 gives 25.
        p.X = (p.X - r.Left) / (r.Right - r.Left) * (l.Right - l.Left) + l.Left;
        p.Y = (p.Y - r.Top) / (r.Bottom - r.Top) * (l.Bottom - l.Top) + l.Top;
    }
    // Each move starts again from the rectangle saved at the press, so edges follow the pointer
    // instead of adding up small steps.
    TFloatRect n = fOldLocation;
    const float w = n.Right - n.Left, h = n.Bottom - n.Top;
    if (fDragState == rdMove) {
        n = FloatRect(p.X, p.Y, p.X + w, p.Y + h);
    } else {
        const TRubberbandDragState s = fDragState;
        if (s == rdSizeL || s == rdSizeLT || s == rdSizeLB)
            MoveNearEdge(n.Left, n.Right, p.X - n.Left, MinWidth, MaxWidth);
        if (s == rdSizeR || s == rdSizeRT || s == rdSizeRB)
            MoveFarEdge(n.Left, n.Right, p.X - n.Right, MinWidth, MaxWidth);
        if (s == rdSizeT || s == rdSizeLT || s == rdSizeRT)
            MoveNearEdge(n.Top, n.Bottom, p.Y - n.Top, MinHeight, MaxHeight);
        if (s == rdSizeB || s == rdSizeLB || s == rdSizeRB)
            MoveFarEdge(n.Top, n.Bottom, p.Y - n.Bottom, MinHeight, MaxHeight);
    }
    // The handler may change n, and if the result equals the current location, nothing is set or
    // reported.
    DoResizing(fOldLocation, n, fDragState, shift);
    if (n == Location())
        return;
    SetLocation(n);
    if (fChildLayer)
        fChildLayer->SetLocation(Location());
    if (OnUserChange)
        OnUserChange(this);
}

void TRubberbandLayer::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    // Releasing any button ends the drag.
    fIsDragging = false;
    TPositionedLayer::MouseUp(button, shift, x, y);
}

void TRubberbandLayer::Paint(TBitmap32* buffer)
{
    const TRect r = MakeRectFromFloat(GetAdjustedLocation(), 0);
    buffer->SetStipple({clWhite32, clWhite32, clBlack32, clBlack32});
    // Resetting the counter makes the white-white-black-black pattern start at the same place on
    // every paint.
    buffer->SetStippleCounter(0);
    buffer->SetStippleStep(1.0f);
    buffer->FrameRectTSP(r.Left, r.Top, r.Right, r.Bottom);
    const int s = HandleSize;
    // Each handle is a white square with a black frame, reaching HandleSize on every side of its
    // centre point.
    auto handle = [&](int x, int y) {
        buffer->FillRectS(x - s, y - s, x + s, y + s, clWhite32);
        buffer->FrameRectS(x - s, y - s, x + s, y + s, clBlack32);
    };
    if (Handles & rhCorners) {
        handle(r.Left, r.Top);
        handle(r.Right, r.Top);
        handle(r.Left, r.Bottom);
        handle(r.Right, r.Bottom);
    }
    if (Handles & rhSides) {
        const int cx = (r.Left + r.Right) / 2, cy = (r.Top + r.Bottom) / 2;
        handle(cx, r.Top);
        handle(r.Left, cy);
        handle(r.Right, cy);
        handle(cx, r.Bottom);
    }
}
