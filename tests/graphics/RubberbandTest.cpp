// The rubber band: which part a point takes, the size limits of a drag, the child link.
#include "graphics/G32_Layers.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Adds a rubber band to the collection and places it at the given edges. Each test then works
// through the returned pointer.
TRubberbandLayer* BandAt(TLayerCollection& c, float l, float t, float r, float b)
{
    auto* band = c.Add<TRubberbandLayer>();
    band->SetLocation(FloatRect(l, t, r, b));
    return band;
}

// One row of the hit table: the handles the band offers, its frame, the probe point and the part
// the point is expected to take.
struct StateCase {
    std::string name;
    TRubberbandHandles handles;
    TFloatRect frame;
    int x, y;
    TRubberbandDragState expected;
};

TEST(Rubberband, DragStateTable)
{
    // Body, sides and corners together, so each kind of part can compete for a point.
    const TRubberbandHandles all = rhBody | rhSides | rhCorners;
    const TFloatRect f = FloatRect(100, 100, 200, 150); // last pixel column 199, row 149
    // Corners reach a few pixels past the frame: 98,98 and 203,96 still take one. A point six
    // pixels left of the left side, at 94, takes nothing. With the body alone, column 199 and row
    // 149 fall outside, so the body then covers 100..198 by 100..148.
    const std::vector<StateCase> cases{
        {"outside", all, f, 50, 50, rdNone},
        {"inside", all, f, 130, 110, rdMove},
        {"left side", all, f, 100, 124, rdSizeL},
        {"right side", all, f, 199, 124, rdSizeR},
        {"top side", all, f, 149, 100, rdSizeT},
        {"bottom side", all, f, 149, 149, rdSizeB},
        {"left top", all, f, 98, 98, rdSizeLT},
        {"right top", all, f, 203, 96, rdSizeRT},
        {"left bottom", all, f, 104, 153, rdSizeLB},
        {"right bottom", all, f, 199, 149, rdSizeRB},
        {"beyond the tolerance", all, f, 94, 124, rdNone},
        {"small frame: corner wins", all, FloatRect(10, 10, 14, 14), 13, 13, rdSizeRB},
        {"small frame: right and bottom win", all, FloatRect(10, 10, 14, 14), 10, 10, rdSizeRB},
        {"body only: top-left pixel moves", rhBody, f, 100, 100, rdMove},
        {"body only: last column is outside", rhBody, f, 199, 120, rdNone},
        {"body only: last row is outside", rhBody, f, 120, 149, rdNone},
        {"sides only: corner is nothing", rhSides, f, 100, 100, rdNone},
        {"corners only: side is nothing", rhCorners, f, 100, 124, rdNone},
    };
    for (const StateCase& c : cases) {
        TLayerCollection layers;
        // The band is rebuilt for every row so that nothing from an earlier case carries over.
        TRubberbandLayer* band = BandAt(layers, c.frame.Left, c.frame.Top, c.frame.Right, c.frame.Bottom);
        // Handles are set after placement; GetDragState reads them at each call.
        band->Handles = c.handles;
        EXPECT_EQ(band->GetDragState(c.x, c.y), c.expected) << c.name;
        // Routing reaches the band exactly where it has a part.
        EXPECT_EQ(layers.FindLayerAtPos(c.x, c.y, loMouseEvents) == band, c.expected != rdNone) << c.name;
    }
}

// One drag: the press point, the release point, MaxWidth and the frame expected once the mouse is
// released.
struct DragCase {
    std::string name;
    int fromX, fromY, toX, toY;
    float maxWidth;
    TFloatRect expected;
};

TEST(Rubberband, DragsKeepTheSizeLimits)
{
    // The band starts at 100,100,200,150. Left to 195 would leave a width of 5, but it stops at
    // 190, a width of 10. Left to 20 with MaxWidth 150 stops at 50. MaxWidth 5 lies below that
    // minimum and limits nothing, so left reaches 20. The move grips at 130,110 and goes to 30,20,
    // which shifts the frame by -100,-90.
    const std::vector<DragCase> cases{
        {"left side stops at the minimum", 100, 124, 195, 124, 0, FloatRect(190, 100, 200, 150)},
        {"left side stops at the maximum", 100, 124, 20, 124, 150, FloatRect(50, 100, 200, 150)},
        {"a maximum below the minimum is none", 100, 124, 20, 124, 5, FloatRect(20, 100, 200, 150)},
        {"right side grows", 199, 124, 260, 124, 0, FloatRect(100, 100, 260, 150)},
        {"bottom side stops at the minimum", 149, 149, 149, 20, 0, FloatRect(100, 100, 200, 110)},
        {"corner moves two edges", 199, 149, 250, 180, 0, FloatRect(100, 100, 250, 180)},
        {"move keeps the size and the grip", 130, 110, 30, 20, 0, FloatRect(0, 10, 100, 60)},
    };
    for (const DragCase& c : cases) {
        TLayerCollection layers;
        TRubberbandLayer* band = BandAt(layers, 100, 100, 200, 150);
        // A zero MaxWidth sets no upper limit: in the "right side grows" case the right edge
        // reaches 260.
        band->MaxWidth = c.maxWidth;
        int changes = 0;
        // A whole drag, press, move and release, must report exactly one user change.
        band->OnUserChange = [&](TObject*) { ++changes; };
        // The press must land on a part, or IsDragging stays false and the assert stops this case.
        layers.MouseDown(mbLeft, ssLeft, c.fromX, c.fromY);
        ASSERT_TRUE(band->IsDragging()) << c.name;
        layers.MouseMove(ssLeft, c.toX, c.toY);
        layers.MouseUp(mbLeft, 0, c.toX, c.toY);
        EXPECT_FALSE(band->IsDragging());
        EXPECT_EQ(band->Location(), c.expected) << c.name;
        EXPECT_EQ(changes, 1) << c.name;
    }
}

TEST(Rubberband, AHandlerThatKeepsTheLocationChangesNothing)
{
    TLayerCollection layers;
    TRubberbandLayer* band = BandAt(layers, 100, 100, 200, 150);
    int changes = 0;
    band->OnUserChange = [&](TObject*) { ++changes; };
    // The handler gets the proposed frame through n and may rewrite it. Writing back the current
    // location cancels the move.
    band->OnResizing = [](TRubberbandLayer* b, const TFloatRect&, TFloatRect& n, TRubberbandDragState, TShiftState) {
        n = b->Location();
    };
    layers.MouseDown(mbLeft, ssLeft, 130, 110);
    // Location and the change count are checked in the middle of the drag, with no MouseUp.
    layers.MouseMove(ssLeft, 10, 10);
    EXPECT_EQ(band->Location(), FloatRect(100, 100, 200, 150));
    EXPECT_EQ(changes, 0);
}

TEST(Rubberband, ChildFollowsAndItsDeathIsNoticed)
{
    TLayerCollection layers;
    // The child is placed and scaled before the link, so the checks show SetChildLayer taking its
    // frame and Scaled over.
    auto* child = layers.Add<TPositionedLayer>();
    child->SetLocation(FloatRect(10, 20, 110, 70));
    child->SetScaled(true);
    TRubberbandLayer* band = layers.Add<TRubberbandLayer>();
    band->SetChildLayer(child);
    EXPECT_EQ(band->Location(), child->Location());
    EXPECT_TRUE(band->Scaled());
    // While a child is linked, the band carries loNoUpdate.
    EXPECT_NE(band->LayerOptions() & loNoUpdate, 0u);
    // The press at 50,40 lies inside the shared frame 10..110 by 20..70. The move to 60,45 shifts
    // the frame by 10,5, and the child follows to 20,25,120,75.
    layers.MouseDown(mbLeft, ssLeft, 50, 40);
    layers.MouseMove(ssLeft, 60, 45);
    layers.MouseUp(mbLeft, 0, 60, 45);
    EXPECT_EQ(child->Location(), FloatRect(20, 25, 120, 75));
    // Destroying the child alone must clear the band's link and its loNoUpdate; the band is never
    // told directly.
    delete child;
    EXPECT_EQ(band->ChildLayer(), nullptr);
    EXPECT_EQ(band->LayerOptions() & loNoUpdate, 0u);
    band->SetLocation(FloatRect(0, 0, 30, 30)); // nothing left to touch
}

TEST(Rubberband, PaintsFrameAndHandles)
{
    TLayerCollection layers;
    TRubberbandLayer* band = BandAt(layers, 20, 20, 60, 50);
    // A canvas filled with a marker colour, so any pixel the band leaves alone keeps it.
    TBitmap32 b;
    b.SetSize(80, 80);
    b.Clear(0xFF00FF00);
    // The band sits at 20,20. Its corner handle spans 17..22: the border lies at 17 and 22, white
    // fills the inside at 19, and 23 is untouched.
    band->DoPaint(&b);
    // A corner handle: white inside, black border, six by six.
    EXPECT_EQ(b.GetPixel(17, 17), clBlack32);
    EXPECT_EQ(b.GetPixel(19, 19), clWhite32);
    EXPECT_EQ(b.GetPixel(22, 22), clBlack32);
    EXPECT_EQ(b.GetPixel(23, 23), 0xFF00FF00u);
    // The stippled frame between handles, the inside untouched.
    const TColor32 top = b.GetPixel(30, 20);
    EXPECT_TRUE(top == clWhite32 || top == clBlack32);
    EXPECT_EQ(b.GetPixel(30, 30), 0xFF00FF00u);
}

} // namespace
