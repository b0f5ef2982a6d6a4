// Layers: event counts, ordering, hit tests, routing and capture on the collection,
// free notifications in every destruction order.
#include "graphics/G32_Layers.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Counts the collection's events.
struct EventCounter {
    // Counters for the three collection events; each test hooks them only after its setup, so they
    // count nothing that came before the hook.
    int changing = 0, change = 0, gdi = 0;
    void Hook(TLayerCollection& c)
    {
        c.OnChanging = [this](TObject*) { ++changing; };
        c.OnChange = [this](TObject*) { ++change; };
        c.OnGDIUpdate = [this](TObject*) { ++gdi; };
    }
    void Reset() { changing = change = gdi = 0; }
};

// Adds a positioned layer and gives it a location right away, so the layer's own notifications
// fire before any counter is hooked.
TPositionedLayer* AddAt(TLayerCollection& c, float l, float t, float r, float b)
{
    auto* layer = c.Add<TPositionedLayer>();
    layer->SetLocation(FloatRect(l, t, r, b));
    return layer;
}

// ---------------------------------------------------------------- event counts

struct EventCase {
    std::string name;
    // The step under test; it gets the collection and the three layers made before the counters
    // were hooked.
    std::function<void(TLayerCollection&, std::vector<TPositionedLayer*>&)> action;
    // Expected counts of OnChanging, OnChange and OnGDIUpdate after the action runs.
    int changing, change, gdi;
};

class LayerEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(LayerEvents, FireAsExpected)
{
    const EventCase& c = GetParam();
    TLayerCollection collection;
    std::vector<TPositionedLayer*> layers;
    // Three overlapping visible layers at 0,0..10,10, added before hooking, so adding them adds
    // nothing to the counts.
    for (int i = 0; i < 3; ++i)
        layers.push_back(AddAt(collection, 0, 0, 10, 10));
    EventCounter counter;
    counter.Hook(collection);
    c.action(collection, layers);
    EXPECT_EQ(counter.changing, c.changing);
    EXPECT_EQ(counter.change, c.change);
    EXPECT_EQ(counter.gdi, c.gdi);
}

using Ls = std::vector<TPositionedLayer*>;
INSTANTIATE_TEST_SUITE_P(
    Table, LayerEvents,
    ::testing::Values(
        EventCase{"AddLayer", [](TLayerCollection& c, Ls&) { c.Add<TPositionedLayer>(); }, 1, 1, 0},
        EventCase{"MoveVisible",
                  [](TLayerCollection&, Ls& l) { l[0]->SetLocation(FloatRect(1, 1, 5, 5)); }, 1, 1, 0},
        EventCase{"MoveSilenced",
                  [](TLayerCollection&, Ls& l) {
                      // Expected 1, 0, 0: the option write fires changing once, and no change
                      // follows it.
                      l[0]->SetLayerOptions(l[0]->LayerOptions() | loNoUpdate);
                      // The option write itself notifies; what follows must not.
                  },
                  1, 0, 0},
        EventCase{"MoveAndResizeSilenced",
                  [](TLayerCollection& c, Ls& l) {
                      l[1]->SetLayerOptions(l[1]->LayerOptions() | loNoUpdate);
                      // From here on any change handler call fails the test, so the moves and the
                      // scaling below must not notify; the one changing counted comes from the
                      // option write before the swap.
                      c.OnChanging = nullptr;
                      c.OnChange = [](TObject*) { FAIL() << "silenced layer notified"; };
                      l[1]->SetLocation(FloatRect(3, 3, 40, 50));
                      l[1]->SetScaled(true);
                      l[1]->SetLocation(FloatRect(0, 0, 1, 1));
                  },
                  1, 0, 0},
        EventCase{"ScaledUnchanged", [](TLayerCollection&, Ls& l) { l[0]->SetScaled(false); }, 0, 0, 0},
        EventCase{"ScaledChanged", [](TLayerCollection&, Ls& l) { l[0]->SetScaled(true); }, 1, 1, 0},
        EventCase{"BringTopToFront", [](TLayerCollection&, Ls& l) { l[2]->BringToFront(); }, 0, 0, 0},
        EventCase{"SendBottomToBack", [](TLayerCollection&, Ls& l) { l[0]->SendToBack(); }, 0, 0, 0},
        EventCase{"SetOwnIndex", [](TLayerCollection&, Ls& l) { l[1]->SetIndex(1); }, 0, 0, 0},
        EventCase{"ReorderVisible", [](TLayerCollection&, Ls& l) { l[0]->BringToFront(); }, 1, 1, 0},
        EventCase{"ReorderInvisible",
                  [](TLayerCollection& c, Ls& l) {
                      // Hiding a visible layer counts one changing and one change; after that the
                      // handlers are swapped so the reorder of the now invisible layer must not
                      // notify at all.
                      l[0]->SetLayerOptions(0);
                      c.OnChanging = nullptr;
                      c.OnChange = [](TObject*) { FAIL() << "invisible move notified"; };
                      l[0]->BringToFront();
                  },
                  1, 1, 0},
        EventCase{"HideRepaints", [](TLayerCollection&, Ls& l) { l[1]->SetLayerOptions(loMouseEvents); },
                  1, 1, 0},
        EventCase{"ShowRepaints",
                  [](TLayerCollection&, Ls& l) {
                      l[1]->SetLayerOptions(loMouseEvents);
                      l[1]->SetLayerOptions(loVisible | loMouseEvents);
                  },
                  // Hiding: both events; showing: only the change (it was invisible before).
                  1, 2, 0},
        EventCase{"InvisibleOverlayRepaintsOnly",
                  [](TLayerCollection&, Ls& l) {
                      // Setting only loGDIOverlay hides the layer, which counts one pair; the
                      // Changed that follows fires only the GDI update because the layer is
                      // invisible.
                      l[2]->SetLayerOptions(loGDIOverlay);
                      l[2]->Changed();
                  },
                  1, 1, 1},
        EventCase{"InvisiblePlainSilent",
                  [](TLayerCollection&, Ls& l) {
                      // Hiding counts one pair; Changed and a move of an invisible layer without
                      // the overlay option add nothing.
                      l[2]->SetLayerOptions(0);
                      l[2]->Changed();
                      l[2]->SetLocation(FloatRect(5, 5, 6, 6));
                  },
                  1, 1, 0},
        EventCase{"OverlayDuringUpdateSilent",
                  [](TLayerCollection& c, Ls& l) {
                      // The option write gives one pair and the update bracket the other; the
                      // overlay's Changed inside the bracket fires no GDI update.
                      l[2]->SetLayerOptions(loGDIOverlay);
                      c.BeginUpdate();
                      l[2]->Changed();
                      c.EndUpdate();
                  },
                  2, 2, 0},
        EventCase{"FreeLayer", [](TLayerCollection&, Ls& l) { delete l[1]; }, 1, 1, 0},
        EventCase{"Clear", [](TLayerCollection& c, Ls&) { c.Clear(); }, 1, 1, 0},
        EventCase{"NestedUpdate",
                  [](TLayerCollection& c, Ls& l) {
                      // Nested brackets count as one pair, and the move inside adds its own pair,
                      // giving 2 and 2.
                      c.BeginUpdate();
                      c.BeginUpdate();
                      l[0]->SetLocation(FloatRect(2, 2, 3, 3));
                      c.EndUpdate();
                      c.EndUpdate();
                  },
                  // The layer's own Changing and Changed are not held back by the bracket.
                  2, 2, 0}),
    [](const auto& info) { return info.param.name; });

TEST(LayerCollection, DestroyFiresNothing)
{
    EventCounter counter;
    {
        // The counter is declared outside this scope, so its handlers still point at live data
        // while the collection is destroyed.
        TLayerCollection collection;
        for (int i = 0; i < 4; ++i)
            collection.Add<TPositionedLayer>();
        counter.Hook(collection);
    }
    EXPECT_EQ(counter.changing + counter.change + counter.gdi, 0);
}

TEST(LayerCollection, BadIndexRaisesListError)
{
    TLayerCollection collection;
    collection.Add<TCustomLayer>();
    // -1 is below the range, 1 equals Count and 7 is far past it; each must raise EListError whose
    // message contains the index.
    for (int index : {-1, 1, 7}) {
        try {
            collection.Items(index);
            ADD_FAILURE() << "no error for index " << index;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.className(), "EListError");
            EXPECT_TRUE(e.message().contains(QString::number(index)));
        }
    }
}

TEST(LayerCollection, DefaultOptions)
{
    TLayerCollection collection;
    EXPECT_EQ(collection.Add<TCustomLayer>()->LayerOptions(), loVisible);
    TPositionedLayer* p = collection.Add<TPositionedLayer>();
    EXPECT_EQ(p->LayerOptions(), loVisible | loMouseEvents);
    EXPECT_EQ(p->Location(), FloatRect(0, 0, 64, 64));
    EXPECT_FALSE(p->Scaled());
    // Index 1 because the plain layer added first holds index 0.
    EXPECT_EQ(p->Index(), 1);
}

TEST(LayerCollection, MovesBetweenCollections)
{
    TLayerCollection a, b;
    EventCounter ca, cb;
    TPositionedLayer* layer = a.Add<TPositionedLayer>();
    b.Add<TPositionedLayer>();
    ca.Hook(a);
    cb.Hook(b);
    // Moving fires one changing and one change on each collection, and the layer is appended after
    // b's existing layer, so its index is 1.
    layer->SetLayerCollection(&b);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(b.Count(), 2);
    EXPECT_EQ(layer->Index(), 1);
    EXPECT_EQ(layer->LayerCollection(), &b);
    EXPECT_EQ(ca.changing, 1);
    EXPECT_EQ(ca.change, 1);
    EXPECT_EQ(cb.changing, 1);
    EXPECT_EQ(cb.change, 1);
    // Detached from any collection, the layer reports index -1 and is no longer freed by a
    // collection, so the test deletes it.
    layer->SetLayerCollection(nullptr);
    EXPECT_EQ(layer->Index(), -1);
    layer->SetIndex(0); // no collection: nothing happens
    delete layer;
}

// ---------------------------------------------------------------- ordering

struct IndexCase {
    int layer;
    int value;
    std::vector<int> order;
};

class LayerIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(LayerIndex, MovesAndClamps)
{
    const IndexCase& c = GetParam();
    // Four plain layers named 0 to 3 by insertion order; the map turns the collection's order back
    // into those names.
    TLayerCollection collection;
    std::map<TCustomLayer*, int> name;
    std::vector<TCustomLayer*> layers;
    for (int i = 0; i < 4; ++i) {
        layers.push_back(collection.Add<TCustomLayer>());
        name[layers.back()] = i;
    }
    layers[std::size_t(c.layer)]->SetIndex(c.value);
    std::vector<int> order;
    for (int i = 0; i < collection.Count(); ++i)
        order.push_back(name[collection.Items(i)]);
    EXPECT_EQ(order, c.order);
}

// Out-of-range targets clamp: layer 2 sent to -5 goes first ({2,0,1,3}) and layer 1 sent to 7 goes
// last ({0,2,3,1}); a move to its own index changes nothing.
INSTANTIATE_TEST_SUITE_P(Table, LayerIndex,
                         ::testing::Values(IndexCase{0, 2, {1, 2, 0, 3}}, IndexCase{3, 1, {0, 3, 1, 2}},
                                           IndexCase{2, -5, {2, 0, 1, 3}}, IndexCase{1, 7, {0, 2, 3, 1}},
                                           IndexCase{0, 3, {1, 2, 3, 0}}, IndexCase{3, 0, {3, 0, 1, 2}},
                                           IndexCase{2, 2, {0, 1, 2, 3}}));

// ---------------------------------------------------------------- hit tests

struct HitCase {
    int x, y;
    bool hit;
};

class PositionedHit : public ::testing::TestWithParam<HitCase> {};

TEST_P(PositionedHit, EdgesInclusiveLeftTopOnly)
{
    TLayerCollection collection;
    // The layer covers 10..20 on both axes; left and top edges hit and right and bottom edges
    // miss, so 19 hits and 20 misses.
    AddAt(collection, 10, 10, 20, 20);
    const HitCase& c = GetParam();
    EXPECT_EQ(collection.FindLayerAtPos(c.x, c.y, loMouseEvents) != nullptr, c.hit);
}

INSTANTIATE_TEST_SUITE_P(Table, PositionedHit,
                         ::testing::Values(HitCase{10, 10, true}, HitCase{19, 19, true}, HitCase{20, 15, false},
                                           HitCase{15, 20, false}, HitCase{9, 15, false},
                                           HitCase{15, 9, false}, HitCase{15, 15, true}));

TEST(PositionedLayer, ScaledLocationFollowsTransform)
{
    TLayerCollection collection;
    // With this transform a scaled 0,0..64,64 layer is expected at 5,7..37,39; the hits below
    // check x 36 inside, x 37 past the right edge and x 4 before the left edge.
    TCoordXForm xform{32768, 32768, 5, 7, 131072, 131072};
    collection.SetCoordXForm(&xform);
    TPositionedLayer* layer = collection.Add<TPositionedLayer>();
    EXPECT_EQ(layer->GetAdjustedLocation(), FloatRect(0, 0, 64, 64)); // not scaled yet
    layer->SetScaled(true);
    EXPECT_EQ(layer->GetAdjustedLocation(), FloatRect(5, 7, 37, 39));
    EXPECT_NE(collection.FindLayerAtPos(36, 38, loMouseEvents), nullptr);
    EXPECT_EQ(collection.FindLayerAtPos(37, 20, loMouseEvents), nullptr);
    EXPECT_EQ(collection.FindLayerAtPos(4, 20, loMouseEvents), nullptr);
}

TEST(LayerCollection, FindRespectsMaskAndOrder)
{
    TLayerCollection collection;
    // The later-added layer is on top, so where both overlap the search returns high first.
    TPositionedLayer* low = AddAt(collection, 0, 0, 50, 50);
    TPositionedLayer* high = AddAt(collection, 25, 25, 75, 75);
    EXPECT_EQ(collection.FindLayerAtPos(30, 30, loMouseEvents), high);
    EXPECT_EQ(collection.FindLayerAtPos(10, 10, loMouseEvents), low);
    // With mouse events off, high no longer matches the loMouseEvents mask and the lower layer is
    // found, but it still matches a loVisible search.
    high->SetMouseEvents(false);
    EXPECT_EQ(collection.FindLayerAtPos(30, 30, loMouseEvents), low);
    EXPECT_EQ(collection.FindLayerAtPos(30, 30, loVisible), high);
    EXPECT_EQ(collection.FindLayerAtPos(80, 80, loVisible), nullptr);
}

// ---------------------------------------------------------------- routing on the collection

struct Recorder {
    std::vector<std::string> log;
    void Watch(TCustomLayer* layer, const std::string& name)
    {
        // Each entry is the layer's name, the event, the button as an integer (left logs 0, right
        // 1) and the point, so whole sequences compare as one vector.
        layer->OnMouseDown = [this, name](TCustomLayer*, TMouseButton b, TShiftState, int x, int y) {
            log.push_back(name + " down" + std::to_string(int(b)) + " " + std::to_string(x) + "," +
                          std::to_string(y));
        };
        layer->OnMouseMove = [this, name](TCustomLayer*, TShiftState, int x, int y) {
            log.push_back(name + " move " + std::to_string(x) + "," + std::to_string(y));
        };
        layer->OnMouseUp = [this, name](TCustomLayer*, TMouseButton b, TShiftState, int x, int y) {
            log.push_back(name + " up" + std::to_string(int(b)) + " " + std::to_string(x) + "," +
                          std::to_string(y));
        };
    }
};

TEST(LayerRouting, CaptureHoldsUntilLastButtonUp)
{
    TLayerCollection collection;
    TPositionedLayer* a = AddAt(collection, 0, 0, 10, 10);
    Recorder r;
    r.Watch(a, "a");
    // The left press on the layer makes it the listener; the right press at 50,50, outside the
    // layer, still goes to it because capture holds.
    EXPECT_EQ(collection.MouseDown(mbLeft, ssLeft, 5, 5), a);
    EXPECT_EQ(collection.MouseListener(), a);
    EXPECT_EQ(collection.MouseDown(mbRight, ssLeft | ssRight, 50, 50), a);
    EXPECT_EQ(a->LayerStates(), 0x03);
    EXPECT_EQ(collection.MouseMove(ssLeft, 90, 90), a);
    // Releasing left while right is held keeps the capture; only the release that leaves no button
    // held clears the listener.
    EXPECT_EQ(collection.MouseUp(mbLeft, ssRight, 90, 90), a);
    EXPECT_EQ(collection.MouseListener(), a); // right still held
    EXPECT_EQ(collection.MouseUp(mbRight, 0, 91, 91), a);
    EXPECT_EQ(collection.MouseListener(), nullptr);
    // With no listener and the point outside every layer, the move finds nothing.
    EXPECT_EQ(collection.MouseMove(0, 90, 90), nullptr);
    EXPECT_EQ(r.log, (std::vector<std::string>{"a down0 5,5", "a down1 50,50", "a move 90,90", "a up0 90,90",
                                               "a up1 91,91"}));
}

TEST(LayerRouting, RightPressNeverCaptures)
{
    TLayerCollection collection;
    TPositionedLayer* a = AddAt(collection, 0, 0, 10, 10);
    Recorder r;
    r.Watch(a, "a");
    // A right press returns the hit layer but neither captures nor calls its OnMouseDown, as the
    // log below shows.
    EXPECT_EQ(collection.MouseDown(mbRight, ssRight, 5, 5), a);
    EXPECT_EQ(collection.MouseListener(), nullptr);
    EXPECT_EQ(collection.MouseUp(mbRight, 0, 5, 5), a);
    // The hit layer gets the release but never the press.
    EXPECT_EQ(r.log, (std::vector<std::string>{"a up1 5,5"}));
}

TEST(LayerRouting, NeverCaptureGetsNoPress)
{
    TLayerCollection collection;
    TPositionedLayer* a = AddAt(collection, 0, 0, 10, 10);
    // loNeverCapture: the press still reports the hit layer, but no capture is set, OnMouseDown is
    // not called, and the move at 20,20, outside the layer, finds nothing.
    a->SetLayerOptions(a->LayerOptions() | loNeverCapture);
    Recorder r;
    r.Watch(a, "a");
    EXPECT_EQ(collection.MouseDown(mbLeft, ssLeft, 5, 5), a);
    EXPECT_EQ(collection.MouseListener(), nullptr);
    EXPECT_EQ(collection.MouseMove(ssLeft, 20, 20), nullptr);
    EXPECT_TRUE(r.log.empty());
}

TEST(LayerRouting, FreeingListenerDropsCapture)
{
    TLayerCollection collection;
    TPositionedLayer* a = AddAt(collection, 0, 0, 10, 10);
    TPositionedLayer* b = AddAt(collection, 20, 20, 30, 30);
    collection.MouseDown(mbLeft, ssLeft, 5, 5);
    ASSERT_EQ(collection.MouseListener(), a);
    // Deleting the capturing layer must clear the listener, so the next move is routed by hit test
    // to b rather than to freed memory.
    delete a;
    EXPECT_EQ(collection.MouseListener(), nullptr);
    EXPECT_EQ(collection.MouseMove(ssLeft, 25, 25), b);
}

TEST(LayerRouting, CursorFollowsLayer)
{
    TLayerCollection collection;
    TPositionedLayer* a = AddAt(collection, 0, 0, 10, 10);
    // The cursor tracks the layer under the pointer; the test expects the default cursor again
    // after the button release at the same point.
    a->SetCursor(crHandPoint);
    collection.MouseMove(0, 5, 5);
    EXPECT_EQ(ScreenCursor(), crHandPoint);
    collection.MouseUp(mbLeft, 0, 5, 5);
    EXPECT_EQ(ScreenCursor(), crDefault);
}

// ---------------------------------------------------------------- free notifications

// Records every notification; a listener of the "drop" kind unregisters itself while notified.
// The layer being freed is known only by its address (its own part is already gone).
class WatchingLayer : public TPositionedLayer {
public:
    WatchingLayer(TLayerCollection* c, std::vector<std::pair<int, int>>* log, int id, bool drop)
        : TPositionedLayer(c), fLog(log), fId(id), fDrop(drop)
    {
        // The map keeps the id by address, because when a notification arrives the freed layer's
        // subclass part is already gone and only its address can be looked up.
        Ids()[this] = id;
    }
    ~WatchingLayer() override = default;

    // Shared by every WatchingLayer in the process; an address not registered here makes at throw
    // inside Notification.
    static std::map<const TCustomLayer*, int>& Ids()
    {
        static std::map<const TCustomLayer*, int> ids;
        return ids;
    }

protected:
    void Notification(TCustomLayer* layer) override
    {
        // Logs (listener id, freed layer id); a dropping listener then unregisters itself from the
        // freed layer while that layer is still walking its own list of listeners.
        fLog->push_back({fId, Ids().at(layer)});
        if (fDrop)
            layer->RemoveNotification(this);
    }

private:
    std::vector<std::pair<int, int>>* fLog;
    int fId;
    bool fDrop;
};

class FreeOrder : public ::testing::TestWithParam<int> {};

// Four layers each watch every other; half unregister while notified. Freeing them in
// every order (and the collection with the rest) must call only living layers, each once.
TEST_P(FreeOrder, NeverCallsAFreedLayer)
{
    // Stepping next_permutation k times from 0,1,2,3 gives the k-th order in lexicographic
    // sequence; the 24 parameters cover all 4! orders.
    std::vector<int> order(4);
    std::iota(order.begin(), order.end(), 0);
    for (int k = 0; k < GetParam(); ++k)
        std::next_permutation(order.begin(), order.end());
    // From none to all four freed by hand; any layers still alive are freed by the collection's
    // destructor at the end of the scope.
    for (int freedBeforeCollection = 0; freedBeforeCollection <= 4; ++freedBeforeCollection) {
        std::vector<std::pair<int, int>> log;
        std::vector<WatchingLayer*> layers;
        std::vector<bool> alive(4, true);
        {
            TLayerCollection collection;
            for (int i = 0; i < 4; ++i)
                layers.push_back(new WatchingLayer(&collection, &log, i, i % 2 == 0));
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    layers[std::size_t(i)]->AddNotification(layers[std::size_t(j)]);
            for (int n = 0; n < freedBeforeCollection; ++n) {
                const int victim = order[std::size_t(n)];
                const std::size_t before = log.size();
                delete layers[std::size_t(victim)];
                alive[std::size_t(victim)] = false;
                std::vector<int> told;
                for (std::size_t e = before; e < log.size(); ++e) {
                    EXPECT_EQ(log[e].second, victim);
                    EXPECT_TRUE(alive[std::size_t(log[e].first)]);
                    told.push_back(log[e].first);
                }
                // The victim is marked dead before this list is built, so it holds the other
                // living layers from highest id to lowest; for example, freeing 1 first expects 3,
                // 2, 0.
                std::vector<int> expected;
                for (int i = 3; i >= 0; --i)
                    if (alive[std::size_t(i)])
                        expected.push_back(i);
                EXPECT_EQ(told, expected) << "victim " << victim;
            }
            EXPECT_EQ(collection.Count(), 4 - freedBeforeCollection);
        }
        // Every notification went from a freed layer to a layer that was still alive then.
        for (auto [listener, freed] : log)
            EXPECT_NE(listener, freed);
    }
}

INSTANTIATE_TEST_SUITE_P(AllOrders, FreeOrder, ::testing::Range(0, 24));

TEST(FreeNotify, RemovedListenerIsNotCalled)
{
    std::vector<std::pair<int, int>> log;
    TLayerCollection collection;
    auto* a = new WatchingLayer(&collection, &log, 0, false);
    auto* b = new WatchingLayer(&collection, &log, 1, false);
    a->AddNotification(b);
    // A second registration of the same listener is kept once, so one removal fully unregisters it
    // and the delete below logs nothing.
    a->AddNotification(b); // once only
    a->RemoveNotification(b);
    delete a;
    EXPECT_TRUE(log.empty());
    a = new WatchingLayer(&collection, &log, 2, false);
    a->AddNotification(b);
    // Registered twice again, yet freeing a logs only the single pair {1, 2}.
    a->AddNotification(b);
    delete a;
    EXPECT_EQ(log, (std::vector<std::pair<int, int>>{{1, 2}}));
}

TEST(LayerLifecycle, OnDestroyFiresFirst)
{
    TLayerCollection collection;
    TCustomLayer* layer = collection.Add<TCustomLayer>();
    int countAtDestroy = -1;
    // OnDestroy runs while the layer is still counted in its collection; the removal happens after
    // the handler returns.
    layer->OnDestroy = [&](TObject*) { countAtDestroy = collection.Count(); };
    delete layer;
    EXPECT_EQ(countAtDestroy, 1); // still in the collection when told
    EXPECT_EQ(collection.Count(), 0);
}

// A handler of OnDestroy sees the whole dying layer, whichever way it is freed.
class LabelledLayer : public TPositionedLayer {
public:
    LabelledLayer(TLayerCollection* collection) : TPositionedLayer(collection), Label("label") {}
    const char* ClassName() const override { return "LabelledLayer"; }
    std::string Label;
};

TEST(LayerLifecycle, OnDestroySeesTheSubclass)
{
    std::vector<std::string> seen;
    auto watch = [&](TCustomLayer* layer) {
        // The dynamic_cast tells whether the subclass part is still alive when the handler runs;
        // "gone" would be logged if it had already been destroyed.
        layer->OnDestroy = [&](TObject* sender) {
            auto* l = dynamic_cast<LabelledLayer*>(static_cast<TCustomLayer*>(sender));
            seen.push_back(std::string(static_cast<TCustomLayer*>(sender)->ClassName()) + ":" +
                           (l ? l->Label : "gone"));
        };
    };
    {
        TLayerCollection collection;
        LabelledLayer* a = collection.Add<LabelledLayer>();
        watch(a);
        TCustomLayer* b = collection.Add<LabelledLayer>();
        watch(b);
        watch(collection.Add<LabelledLayer>());
        delete a;   // through the subclass pointer
        delete b;   // through the base pointer
    }               // the collection frees the third
    // All three frees, through the subclass pointer, through the base pointer and by the
    // collection, must show the full LabelledLayer.
    EXPECT_EQ(seen, (std::vector<std::string>(3, "LabelledLayer:label")));
}

// ---------------------------------------------------------------- assign

class CopyableLayer : public TPositionedLayer {
public:
    using TPositionedLayer::TPositionedLayer;
    const char* ClassName() const override { return "CopyableLayer"; }
    // Returns a factory for this class so the target collection can make a new layer of the same
    // class when it copies.
    TLayerClass LayerClass() const override { return &LayerClassOf<CopyableLayer>; }
    void Assign(const TCustomLayer& source) override
    {
        const auto* from = dynamic_cast<const TPositionedLayer*>(&source);
        if (!from)
            TCustomLayer::Assign(source);
        SetLocation(from->Location());
    }
};

TEST(LayerCollection, AssignCopiesClassesAndState)
{
    TLayerCollection source, target;
    source.Add<CopyableLayer>()->SetLocation(FloatRect(1, 2, 3, 4));
    source.Add<CopyableLayer>()->SetLocation(FloatRect(5, 6, 7, 8));
    // The target's existing layer is replaced, so after Assign it holds exactly the two copies in
    // source order.
    target.Add<TCustomLayer>();
    EventCounter counter;
    counter.Hook(target);
    target.Assign(source);
    ASSERT_EQ(target.Count(), 2);
    EXPECT_STREQ(target.Items(1)->ClassName(), "CopyableLayer");
    EXPECT_EQ(static_cast<TPositionedLayer*>(target.Items(0))->Location(), FloatRect(1, 2, 3, 4));
    EXPECT_EQ(static_cast<TPositionedLayer*>(target.Items(1))->Location(), FloatRect(5, 6, 7, 8));
    // One bracket, plus each copied location (a layer's own notifications pass any bracket).
    EXPECT_EQ(counter.changing, 3);
    EXPECT_EQ(counter.change, 3);
}

// TPositionedLayer declares no layer class of its own, so copying it raises EConvertError.
TEST(LayerCollection, AssignOfPlainLayersRefusesAndStaysBalanced)
{
    TLayerCollection source, target;
    source.Add<TPositionedLayer>();
    EventCounter counter;
    counter.Hook(target);
    try {
        target.Assign(source);
        ADD_FAILURE() << "plain layers cannot be copied";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.className(), "EConvertError");
    }
    // The update bracket is closed even though Assign threw: the count is back at 0 and one change
    // has fired.
    EXPECT_EQ(target.UpdateCount(), 0);
    EXPECT_EQ(counter.change, 1);
}

} // namespace
