#include "graphics/G32_Layers.h"
#include "graphics/G32_Image.h"
#include <algorithm>

namespace {

constexpr std::uint8_t kButtonBits = 0x07;

std::uint8_t ButtonBit(TMouseButton button)
{
    return std::uint8_t(1u << unsigned(button));
}

// Keeps an update bracket balanced when a step in between throws.
class UpdateScope {
public:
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
    fUpdateCount = 1; // no event may fire while the layers go
    Clear();
}

TCustomLayer* TLayerCollection::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(Format("List index out of bounds (%d)", index));
    return fItems[std::size_t(index)];
}

TCustomLayer* TLayerCollection::Add(TLayerClass layerClass)
{
    return layerClass(this);
}

void TLayerCollection::Clear()
{
    UpdateScope update(*this);
    while (!fItems.empty())
        delete fItems.back(); // the layer takes itself out of the list
}

void TLayerCollection::Assign(const TLayerCollection& source)
{
    if (&source == this)
        return;
    UpdateScope update(*this);
    while (!fItems.empty())
        delete fItems.back();
    for (TCustomLayer* from : source.fItems) {
        TCustomLayer* layer = Add(from->LayerClass());
        layer->Assign(*from);
    }
}

void TLayerCollection::BeginUpdate()
{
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
    if (fUpdateCount == 0 && OnGDIUpdate)
        OnGDIUpdate(this);
}

void TLayerCollection::InsertItem(TCustomLayer* layer)
{
    UpdateScope update(*this);
    fItems.push_back(layer);
    layer->fLayerCollection = this;
}

void TLayerCollection::RemoveItem(TCustomLayer* layer)
{
    UpdateScope update(*this);
    fItems.erase(std::find(fItems.begin(), fItems.end(), layer));
    layer->fLayerCollection = nullptr;
}

void TLayerCollection::SetMouseListener(TCustomLayer* value)
{
    if (value == fMouseListener)
        return;
    if (fMouseListener)
        fMouseListener->fLayerStates &= std::uint8_t(~kButtonBits);
    fMouseListener = value;
}

TCustomLayer* TLayerCollection::FindLayerAtPos(int x, int y, std::uint32_t optionsMask) const
{
    for (int i = Count() - 1; i >= 0; --i) {
        TCustomLayer* layer = fItems[std::size_t(i)];
        if ((layer->LayerOptions() & optionsMask) != 0 && layer->DoHitTest(x, y))
            return layer;
    }
    return nullptr;
}

TCustomLayer* TLayerCollection::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    TCustomLayer* layer = fMouseListener ? fMouseListener : FindLayerAtPos(x, y, loMouseEvents);
    // Only the left button starts a capture.
    if (button == mbLeft && layer != fMouseListener && layer &&
        (layer->LayerOptions() & loNeverCapture) == 0)
        SetMouseListener(layer);
    if (fMouseListener) {
        TCustomLayer* listener = fMouseListener;
        listener->fLayerStates |= ButtonBit(button);
        listener->MouseDown(button, shift, x, y);
    }
    return layer;
}

TCustomLayer* TLayerCollection::MouseMove(TShiftState shift, int x, int y)
{
    TCustomLayer* layer = fMouseListener ? fMouseListener : FindLayerAtPos(x, y, loMouseEvents);
    if (layer)
        layer->MouseMove(shift, x, y);
    else if (auto* control = dynamic_cast<TCustomPaintBox32*>(fOwner))
        SetScreenCursor(control->Cursor());
    return layer;
}

TCustomLayer* TLayerCollection::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    TCustomLayer* layer = fMouseListener ? fMouseListener : FindLayerAtPos(x, y, loMouseEvents);
    if (layer) {
        layer->fLayerStates &= std::uint8_t(~ButtonBit(button));
        layer->MouseUp(button, shift, x, y);
    }
    if (fMouseListener && (fMouseListener->fLayerStates & kButtonBits) == 0)
        SetMouseListener(nullptr);
    return layer;
}

// ---------------------------------------------------------------- custom layer

TCustomLayer::TCustomLayer(TLayerCollection* collection)
{
    SetLayerCollection(collection);
    InitLayerOptions(loVisible);
}

TCustomLayer::~TCustomLayer()
{
    if (OnDestroy)
        OnDestroy(this);
    // A notified layer may unregister itself and so shrink or free the list.
    if (fFreeNotifies) {
        for (int i = int(fFreeNotifies->size()) - 1; i >= 0; --i) {
            if (!fFreeNotifies)
                break;
            if (i >= int(fFreeNotifies->size()))
                continue;
            (*fFreeNotifies)[std::size_t(i)]->Notification(this);
        }
    }
    if (fFreeNotifies) {
        for (TCustomLayer* layer : *fFreeNotifies) {
            auto& sources = layer->fNotifySources;
            sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
        }
        fFreeNotifies.reset();
    }
    // Leave the lists of layers that would otherwise call into this one after it is gone.
    const std::vector<TCustomLayer*> sources = fNotifySources;
    for (TCustomLayer* source : sources)
        source->RemoveNotification(this);
    SetLayerCollection(nullptr);
}

void TCustomLayer::Assign(const TCustomLayer& source)
{
    throw EConvertError(Format("Cannot assign a %s to a %s", source.ClassName(), ClassName()));
}

int TCustomLayer::Index() const
{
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
    value = std::clamp(value, 0, fLayerCollection->Count() - 1);
    if (value == old)
        return;
    auto move = [&] {
        auto& items = fLayerCollection->fItems;
        auto from = items.begin() + old;
        auto to = items.begin() + value;
        if (value < old)
            std::rotate(to, from, from + 1);
        else
            std::rotate(from, from + 1, to + 1);
    };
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
    if (Visible() && fLayerCollection && (fLayerOptions & loNoUpdate) == 0)
        fLayerCollection->Changing();
}

void TCustomLayer::Changed()
{
    if (!fLayerCollection || (fLayerOptions & loNoUpdate) != 0)
        return;
    if (Visible())
        fLayerCollection->Changed();
    else if ((fLayerOptions & loGDIOverlay) != 0)
        fLayerCollection->GDIUpdate();
}

void TCustomLayer::DoPaint(TBitmap32* buffer)
{
    Paint(buffer);
    if (OnPaint)
        OnPaint(this, buffer);
}

void TCustomLayer::PaintGDI(QPainter&) {}

void TCustomLayer::AddNotification(TCustomLayer* layer)
{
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
    fFreeNotifies->erase(it);
    auto& sources = layer->fNotifySources;
    sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
    if (fFreeNotifies->empty())
        fFreeNotifies.reset();
}

bool TCustomLayer::DoHitTest(int, int)
{
    return true;
}

void TCustomLayer::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    if (OnMouseDown)
        OnMouseDown(this, button, shift, x, y);
}

void TCustomLayer::MouseMove(TShiftState shift, int x, int y)
{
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
    return fx >= r.Left && fx < r.Right && fy >= r.Top && fy < r.Bottom;
}
