// The tree widget: defaults, setters, columns, scrolling, batching and the unit routines.
#include "support/TestSupport.h"
#include "tree/VirtualTrees.h"
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <random>
#include <set>

namespace {

// A shown tree whose client area is exactly W x H (no frame, no horizontal bar).
std::unique_ptr<TBaseVirtualTree> MakeTree(int w = 300, int h = 180)
{
    auto t = std::make_unique<TBaseVirtualTree>();
    t->setFrameStyle(QFrame::NoFrame);
    t->ScrollBarOptions().SetScrollBars(ssVertical);
    t->show();
    // Adding the vertical bar's hinted width makes the client width exactly w while the bar is
    // shown, and ssVertical keeps a horizontal bar from taking height away from h.
    t->resize(w + t->verticalScrollBar()->sizeHint().width(), h);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(t.get()));
    return t;
}

TEST(TreeDefaults, Table)
{
    TBaseVirtualTree t;
    // The raw mask and the flag union below must both match, so adding or dropping a default flag
    // breaks both checks at once.
    EXPECT_EQ(t.Options(), 0x9B04085u);
    EXPECT_EQ(t.Options(), voAcceptOLEDrop | voAutoDropExpand | voAutoTristateTracking | voInitOnSave | voShowButtons |
                               voShowDropmark | voShowRoot | voShowTreeLines | voToggleOnDblClick);
    EXPECT_EQ(t.AutoExpandDelay, 1000u);
    EXPECT_EQ(t.AutoScrollDelay, 1000u);
    EXPECT_EQ(t.AutoScrollInterval(), 1u);
    EXPECT_EQ(t.ChangeDelay, 0u);
    EXPECT_EQ(t.CheckImageKind(), ckLightCheck);
    EXPECT_EQ(t.DefaultNodeHeight(), 18u);
    EXPECT_EQ(t.DefaultPasteMode, amAddChildLast);
    EXPECT_EQ(t.DragImageKind, diComplete);
    EXPECT_EQ(t.DragOperations, doCopy | doMove);
    EXPECT_EQ(t.DragType, dtOLE);
    EXPECT_EQ(t.EditDelay, 1000u);
    EXPECT_EQ(t.HintAnimation, hatNone);
    EXPECT_EQ(t.HintMode, hmDefault);
    EXPECT_EQ(t.HotCursor, crDefault);
    EXPECT_EQ(t.Images(), nullptr);
    EXPECT_EQ(t.StateImages(), nullptr);
    EXPECT_EQ(t.Indent(), 18u);
    EXPECT_EQ(t.Margin(), 4);
    EXPECT_EQ(t.NodeDataSize(), 0);
    EXPECT_EQ(t.OLEFormats(), ofNative | ofUnicodeText | ofText);
    EXPECT_EQ(t.RootNodeCount(), 0u);
    EXPECT_EQ(t.ScrollBarOptions().ScrollBars(), ssBoth);
    EXPECT_FALSE(t.ScrollBarOptions().AlwaysVisible());
    EXPECT_EQ(t.ScrollBarOptions().ScrollBarStyle(), sbmRegular);
    // An unshown tree has a default size of 200 x 100, which is a different size from MakeTree's
    // client area.
    EXPECT_EQ(t.width(), 200);
    EXPECT_EQ(t.height(), 100);
    EXPECT_EQ(t.focusPolicy(), Qt::StrongFocus);
    // Each of the seven colour slots is checked by index; the streamed index names the slot that
    // failed.
    const TColor colors[7] = {clBtnShadow, 0xC0C0C0, clHighlight, clHighlight, clBtnFace, clBtnFace, clBtnFace};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(t.Colors().Color(i), colors[i]) << i;
    const TVTHeader& h = t.Header();
    EXPECT_EQ(h.AutoSizeIndex(), 0);
    EXPECT_EQ(h.Background(), clBtnFace);
    EXPECT_EQ(h.Height(), 24);
    EXPECT_EQ(h.MainColumn(), NoColumn);
    EXPECT_EQ(h.Options(), hoColumnResize | hoDrag);
    EXPECT_EQ(h.SortColumn(), -1);
    EXPECT_EQ(h.SortDirection(), sdAscending);
    EXPECT_EQ(h.Style(), hsThickButtons);
    // A column added to a fresh header gets these defaults, and its display name is built from its
    // index.
    TVirtualTreeColumn* c = t.Header().Columns().Add();
    EXPECT_EQ(c->Width(), 50);
    EXPECT_EQ(c->MinWidth(), 0);
    EXPECT_EQ(c->MaxWidth(), 10000);
    EXPECT_EQ(c->ImageIndex(), -1);
    EXPECT_EQ(c->Margin(), -1);
    EXPECT_EQ(c->Spacing(), 4);
    EXPECT_EQ(c->Options(), coAllowClick | coEnabled | coMovable | coParentBidiMode | coResizable | coShowDropMark | coVisible);
    EXPECT_EQ(c->Position(), 0u);
    EXPECT_EQ(c->GetDisplayName(), "Column 0");
}

TEST(TreeDefaults, CheckAndUtilityImages)
{
    TBaseVirtualTree t;
    for (TCheckImageKind k : {ckLightCheck, ckDarkCheck, ckLightTick, ckDarkTick}) {
        // Each check image kind carries a strip of 12 images, each 16 pixels wide.
        EXPECT_EQ(CheckImages(k).Count(), 12);
        EXPECT_EQ(CheckImages(k).Width(), 16);
        // Checked and unchecked boxes differ.
        EXPECT_NE(CheckImages(k).Image(1).toImage(), CheckImages(k).Image(2).toImage());
    }
    EXPECT_EQ(UtilityImages().Count(), 4);
    EXPECT_NE(UtilityImages().Image(2).toImage(), UtilityImages().Image(3).toImage());
}

TEST(TreeSetters, SideEffects)
{
    TBaseVirtualTree t;
    // A height of 0 is ignored, so the default stays at 18.
    t.SetDefaultNodeHeight(0);
    EXPECT_EQ(t.DefaultNodeHeight(), 18u);
    t.SetRootNodeCount(3);
    t.SetDefaultNodeHeight(20);
    EXPECT_EQ(t.GetFirst()->NodeHeight, 18); // existing nodes keep their height
    EXPECT_EQ(t.AddChild(nullptr)->NodeHeight, 20);
    // A negative data size is clamped to 0.
    t.SetNodeDataSize(-5);
    EXPECT_EQ(t.NodeDataSize(), 0); // asked again at once, for the remade top-level nodes
    // Without extended focus the focused column follows the main column.
    t.Header().Columns().Add();
    t.Header().Columns().Add();
    t.Header().SetOptions(t.Header().Options() | hoVisible);
    // Extended focus must be on first so that SetFocusedColumn(1) can move focus away from the
    // main column; turning it off then snaps focus back to the main column.
    t.SetOptions(t.Options() | voExtendedFocus);
    t.SetFocusedColumn(1);
    t.SetOptions(t.Options() & ~voExtendedFocus);
    EXPECT_EQ(t.FocusedColumn(), 0);
    t.Header().SetMainColumn(1);
    EXPECT_EQ(t.FocusedColumn(), 1);
}

TEST(TreeMessages, MoveIntoOwnSubtree)
{
    TBaseVirtualTree t;
    PVirtualNode a = t.AddChild(nullptr);
    PVirtualNode b = t.AddChild(a);
    // FAIL() is reached only if MoveTo returns instead of throwing. After the throw, the tree is
    // checked to be unchanged.
    try {
        t.MoveTo(a, b, amInsertBefore, false);
        FAIL();
    } catch (const EVirtualTreeError& e) {
        EXPECT_EQ(e.message(), "Target node cannot be a child node of the node to be moved.");
        EXPECT_STREQ(e.className(), "EVirtualTreeError");
    }
    EXPECT_EQ(t.GetFirst(), a);
    // Before or after itself: nothing moves.
    t.MoveTo(a, a, amInsertAfter, false);
    EXPECT_EQ(t.RootNodeCount(), 1u);
}

TEST(TreeRoutines, DimBitmapsAndOrderRect)
{
    QImage a(4, 2, QImage::Format_RGB888), b(4, 2, QImage::Format_RGB888), d(4, 2, QImage::Format_RGB888);
    a.fill(QColor(255, 255, 255));
    b.fill(QColor(0, 0, 0));
    // White over black gives 127 grey, while black over white gives 95, so the argument order
    // changes the result.
    DimBitmaps(a, b, d);
    EXPECT_EQ(d.pixelColor(3, 1), QColor(127, 127, 127));
    DimBitmaps(b, a, d);
    EXPECT_EQ(d.pixelColor(0, 0), QColor(95, 95, 95));
    // The corners are swapped so that the smaller coordinates come first in each axis.
    EXPECT_EQ(OrderRect(Rect(5, 9, 1, 2)), Rect(1, 2, 5, 9));
}

TEST(TreeRoutines, MovedRectangleSplitMatchesPixelSets)
{
    const int w = 7, h = 5;
    // Shifts of up to plus or minus 9 by plus or minus 7 go past the 7 x 5 area, so fully disjoint
    // moves are covered as well as overlapping ones.
    for (int dx = -9; dx <= 9; ++dx)
        for (int dy = -7; dy <= 7; ++dy) {
            std::set<std::pair<int, int>> oldSet, newSet, unc, cov;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    oldSet.insert({x, y});
                    newSet.insert({x + dx, y + dy});
                }
            const TMovedRects r = MovedRectangleSplit(w, h, dx, dy);
            // The lambda returns how many pixels the rectangles listed, counting repeats. If that
            // count equals the set size, no two strips overlap.
            auto fill = [](const std::vector<TRect>& rs, std::set<std::pair<int, int>>& out) {
                size_t n = 0;
                for (const TRect& q : rs)
                    for (int y = q.Top; y < q.Bottom; ++y)
                        for (int x = q.Left; x < q.Right; ++x, ++n)
                            out.insert({x, y});
                return n;
            };
            // Strips do not overlap and cover exactly the set differences.
            const size_t nu = fill(r.Uncovered, unc), nc = fill(r.Covered, cov);
            EXPECT_EQ(nu, unc.size());
            EXPECT_EQ(nc, cov.size());
            std::set<std::pair<int, int>> wantUnc, wantCov;
            // Uncovered means pixels of the old place that the moved area no longer holds. Covered
            // means pixels of the new place outside the old one.
            for (auto p : oldSet)
                if (!newSet.count(p))
                    wantUnc.insert(p);
            for (auto p : newSet)
                if (!oldSet.count(p))
                    wantCov.insert(p);
            ASSERT_EQ(unc, wantUnc) << dx << "," << dy;
            ASSERT_EQ(cov, wantCov) << dx << "," << dy;
        }
}

TEST(TreeScrolling, CodesTable)
{
    auto t = MakeTree(300, 180);
    t->SetRootNodeCount(100);
    ASSERT_EQ(t->ClientHeight(), 180);
    // Each case sets the offset to from, sends code, and expects want. The 700 passed below is the
    // thumb position and is only used by SB_THUMBTRACK: from 0 it gives -700.
    struct C { TScrollCode code; int from; int want; };
    // With 100 rows of 18 pixels the range is 1800, so the deepest offset is 180 - 1800 = -1620.
    // SB_PAGEUP from -200 moves up one client height of 180 to -20. SB_LINEUP at 0 and SB_LINEDOWN
    // at -1620 stay clamped.
    for (const C& c : {C{SB_BOTTOM, 0, -1620}, C{SB_LINEDOWN, 0, -18}, C{SB_LINEUP, -18, 0}, C{SB_LINEUP, 0, 0},
                       C{SB_PAGEDOWN, 0, -180}, C{SB_PAGEUP, -200, -20}, C{SB_TOP, -900, 0},
                       C{SB_LINEDOWN, -1620, -1620}, C{SB_THUMBTRACK, 0, -700}}) {
        t->SetOffsetY(c.from);
        t->DoScroll(Qt::Vertical, c.code, 700);
        EXPECT_EQ(t->OffsetY(), c.want) << c.code;
        // After SB_ENDSCROLL the bar's value mirrors the offset with its sign flipped.
        t->DoScroll(Qt::Vertical, SB_ENDSCROLL);
        EXPECT_EQ(t->verticalScrollBar()->value(), -c.want);
    }
    // The maximum is the range minus the client height (1800 - 180). The page step is the client
    // height and the single step is the default node height.
    EXPECT_EQ(t->verticalScrollBar()->maximum(), 1620);
    EXPECT_EQ(t->verticalScrollBar()->pageStep(), 180);
    EXPECT_EQ(t->verticalScrollBar()->singleStep(), 18);
    // Rows that all fit never scroll.
    t->SetRootNodeCount(5);
    EXPECT_EQ(t->OffsetY(), 0);
    t->DoScroll(Qt::Vertical, SB_BOTTOM);
    EXPECT_EQ(t->OffsetY(), 0);
    // A bar action lands on the table's value.
    t->SetRootNodeCount(100);
    // The offset is 0 here, so one page step lands on -180, the same value SB_PAGEDOWN gives in
    // the table.
    t->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(t->OffsetY(), -180);
    EXPECT_EQ(t->verticalScrollBar()->value(), 180);
}

TEST(TreeScrolling, Wheel)
{
    auto t = MakeTree(300, 180);
    t->SetRootNodeCount(100);
    auto wheel = [&](int delta, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButtons buttons = Qt::NoButton) {
        QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), buttons, mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(t->viewport(), &e);
    };
    // One 120-unit notch scrolls one row of 18 pixels.
    wheel(-120);
    EXPECT_EQ(t->OffsetY(), -18);
    // Eight steps of -15 add up to one notch, so together they move exactly one more row, to -36.
    for (int i = 0; i < 8; ++i)
        wheel(-15);
    EXPECT_EQ(t->OffsetY(), -36);
    // Wheel events with Ctrl, with Shift, or with a button held all leave the vertical offset
    // alone.
    wheel(-120, Qt::ControlModifier);
    wheel(-120, Qt::ShiftModifier);
    wheel(-120, Qt::NoModifier, Qt::LeftButton);
    EXPECT_EQ(t->OffsetY(), -36);
    // A +240 delta is two notches up: -36 + 36 = 0.
    wheel(240);
    EXPECT_EQ(t->OffsetY(), 0);
}

TEST(TreeScrolling, ScrollIntoViewTwoLevelsDeep)
{
    auto t = MakeTree(300, 180);
    t->SetRootNodeCount(50);
    PVirtualNode parent = t->GetFirst();
    // Thirty steps along NextSibling reach the root with index 30, whose top is 30 * 18 = 540.
    for (int i = 0; i < 30; ++i)
        parent = parent->NextSibling;
    PVirtualNode mid = t->AddChild(parent);
    PVirtualNode deep = t->AddChild(mid);
    // While its ancestors are collapsed the grandchild has no place on screen, so its display rect
    // is empty.
    EXPECT_TRUE(t->GetDisplayRect(deep, NoColumn, false) == TRect{});
    EXPECT_TRUE(t->ScrollIntoView(deep, false));
    EXPECT_TRUE(t->Expanded(parent) && t->Expanded(mid));
    const TRect r = t->GetDisplayRect(deep, NoColumn, false);
    // The grandchild spans 576 to 594. Scrolling it to the bottom edge of the 180-pixel client
    // puts its bottom at 180.
    EXPECT_EQ(r.Bottom, 180);
    EXPECT_EQ(t->GetNodeAt(0, r.Top), deep);
    // The node is already fully in view, so a second call reports that nothing scrolled.
    EXPECT_FALSE(t->ScrollIntoView(deep, false));
}

TEST(TreeScrolling, DisplayRectRoundTrips)
{
    auto t = MakeTree(300, 180);
    // A fixed seed makes the random shape of the tree the same on every run.
    std::mt19937 rng(5);
    t->OnInitNode = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TVirtualNodeInitStates& s) {
        if (rng() % 3 == 0)
            s = nisHasChildren | (rng() % 2 ? nisExpanded : 0);
    };
    t->OnInitChildren = [&](TBaseVirtualTree*, PVirtualNode, Cardinal& c) { c = 1 + rng() % 4; };
    t->SetRootNodeCount(300);
    // The loop has no body. It runs GetNext over every node before any offsets are measured.
    for (PVirtualNode n = t->GetFirst(); n; n = t->GetNext(n)) {
    }
    t->SetOffsetY(-1000);
    int checked = 0;
    for (PVirtualNode n = t->GetFirstVisible(); n; n = t->GetNextVisible(n)) {
        const TRect r = t->GetDisplayRect(n, NoColumn, false);
        // Each visible row's rect must be exactly as tall as the node. Both its top and bottom
        // pixel lines must map back to the same node.
        ASSERT_EQ(r.Height(), n->NodeHeight);
        ASSERT_EQ(t->GetNodeAt(0, r.Top), n);
        ASSERT_EQ(t->GetNodeAt(0, r.Bottom - 1), n);
        ++checked;
    }
    EXPECT_EQ(checked, int(t->VisibleCount()));
    // RangeY + OffsetY is the first pixel line below the last row, so no node is found there.
    EXPECT_EQ(t->GetNodeAt(0, int(t->RangeY() + t->OffsetY())), nullptr);
}

// The horizontal range is the widest row on screen. After every scroll and change the kept rows
// give what a fresh walk gives, and the bar settles on it once the event loop has run.
TEST(TreeScrolling, HorizontalRangeFollowsTheRowsOnScreen)
{
    TVirtualStringTree t;
    t.setFrameStyle(QFrame::NoFrame);
    int salt = 0;
    // Children are the widest rows.
    t.OnGetText = [&](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType, QString& s) {
        // Root rows get 1 to 40 'W's, depending on their index and on salt. Child rows always get
        // 45, so any child on screen is the widest row.
        s = QString(n->Parent == t.RootNode() ? int((n->Index * 7 + unsigned(salt)) % 40) + 1 : 45, QChar('W'));
    };
    t.OnInitNode = [](TBaseVirtualTree*, PVirtualNode parent, PVirtualNode n, TVirtualNodeInitStates& s) {
        // Roots whose index is a multiple of 5 have children, and those whose index is a multiple
        // of 10 also start expanded.
        if (!parent && n->Index % 5 == 0)
            s |= nisHasChildren | (n->Index % 10 == 0 ? nisExpanded : 0);
    };
    t.OnInitChildren = [](TBaseVirtualTree*, PVirtualNode, Cardinal& c) { c = 3; };
    t.SetRootNodeCount(3000);
    t.show();
    t.resize(300, 200);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    std::mt19937 rng(5);
    const auto nodeOnScreen = [&] { return t.GetNodeAt(0, int(rng() % unsigned(std::max(t.ClientHeight(), 1)))); };
    for (int step = 0; step < 400; ++step) {
        switch (rng() % 9) {
        case 0: t.DoScroll(Qt::Vertical, SB_LINEDOWN); break;
        case 1: t.DoScroll(Qt::Vertical, SB_LINEUP); break;
        case 2: t.DoScroll(Qt::Vertical, rng() % 2 ? SB_PAGEDOWN : SB_PAGEUP); break;
        // This jumps to a random offset within the whole vertical range.
        case 3: t.SetOffsetY(-std::int64_t(rng() % std::uint64_t(t.RangeY()))); break;
        // This nudges the offset by -3 to +3 pixels, so rows end up only partly shown.
        case 4: t.SetOffsetY(t.OffsetY() + std::int64_t(rng() % 7) - 3); break;
        case 5:
            if (PVirtualNode n = nodeOnScreen(); n && (n->States & nsHasChildren))
                t.ToggleNode(n);
            break;
        case 6: // a new text shows once its row is invalidated
            ++salt;
            t.InvalidateNode(nodeOnScreen());
            break;
        case 7: t.SetIndent(10 + rng() % 20); break;
        case 8: t.resize(300, 100 + int(rng() % 200)); break;
        }
        // After every kind of step, the range kept from the rows on screen must equal a full
        // recomputation.
        const std::int64_t kept = t.RangeX();
        ASSERT_EQ(kept, t.RangeXByFullWalk()) << "step " << step;
        if (step % 20 == 0) {
            // The bar only catches up once events run. Its maximum is the overflow past the client
            // width, or 0 when nothing overflows.
            QCoreApplication::processEvents();
            EXPECT_EQ(t.horizontalScrollBar()->maximum(), std::max<std::int64_t>(0, t.RangeX() - t.ClientWidth()))
                << "step " << step;
        }
    }
    // A row scrolling in from above expands itself when initialised: its children come in too.
    t.Clear();
    t.SetRootNodeCount(3000);
    t.resize(300, 100); // node 101 and five more: no children on screen
    PVirtualNode n101 = t.GetFirst();
    for (int i = 0; i < 101; ++i)
        n101 = n101->NextSibling;
    // Node 100 has not been initialised yet. Because 100 is a multiple of 10, it will start
    // expanded once it is initialised.
    ASSERT_FALSE(n101->PrevSibling->States & nsInitialized);
    t.SetOffsetY(-t.GetNodeTop(n101));
    ASSERT_EQ(t.GetNodeAt(0, 0), n101);
    const std::int64_t before = t.RangeX();
    // One line up brings node 100 on screen. It expands as it is initialised, its three
    // 45-character children follow it, and the range grows.
    t.DoScroll(Qt::Vertical, SB_LINEUP);
    EXPECT_GT(t.RangeX(), before);
    EXPECT_EQ(t.RangeX(), t.RangeXByFullWalk());
}

// Scrolled right to the end of a wide first row, then down past it: the narrower rows leave
// nothing to scroll, so the offset and the bar come back to 0.
TEST(TreeScrolling, HorizontalOffsetFollowsNarrowerRows)
{
    TVirtualStringTree t;
    t.setFrameStyle(QFrame::NoFrame);
    t.OnGetText = [](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType, QString& s) {
        // Only the first row is wide. Every other row holds three characters.
        s = QString(n->Index == 0 ? 200 : 3, QChar('W'));
    };
    t.SetRootNodeCount(100);
    t.show();
    t.resize(300, 200);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    QCoreApplication::processEvents();
    ASSERT_GT(t.RangeX(), t.ClientWidth());
    // Scrolled to the right end, the horizontal offset is client width minus range, which is
    // negative.
    t.DoScroll(Qt::Horizontal, SB_BOTTOM);
    ASSERT_EQ(t.OffsetX(), t.ClientWidth() - t.RangeX());
    // One page down takes row 0 off screen, leaving only three-character rows.
    t.DoScroll(Qt::Vertical, SB_PAGEDOWN);
    EXPECT_LT(t.RangeX(), t.ClientWidth());
    QCoreApplication::processEvents();
    EXPECT_EQ(t.OffsetX(), 0);
    EXPECT_EQ(t.horizontalScrollBar()->maximum(), 0);
}

TEST(TreeBatching, NestedUpdatesNotifyOnce)
{
    TBaseVirtualTree t;
    std::vector<PVirtualNode> changes;
    t.OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode n) { changes.push_back(n); };
    // Two nested BeginUpdate calls need two EndUpdate calls before any notification is sent.
    t.BeginUpdate();
    t.BeginUpdate();
    t.SetRootNodeCount(10);
    t.AddChild(t.GetFirst());
    // The inner EndUpdate only lowers the count and notifies nothing.
    t.EndUpdate();
    EXPECT_TRUE(changes.empty());
    t.DeleteNode(t.GetLast());
    // The outer EndUpdate sends a single notification with a null node, for all the batched
    // changes together.
    t.EndUpdate();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], nullptr);
    EXPECT_EQ(t.UpdateCount(), 0u);
}

TEST(TreeBatching, ChangeDelayNotifiesOnceForTheLastNode)
{
    TBaseVirtualTree t;
    std::vector<PVirtualNode> changes;
    t.OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode n) { changes.push_back(n); };
    t.SetRootNodeCount(3);
    changes.clear();
    // With a delay set, changes arriving within the delay merge, and only the last node changed is
    // reported.
    t.ChangeDelay = 50;
    PVirtualNode a = t.GetFirst(), c = t.GetLast();
    t.AddChild(a);
    t.AddChild(a->NextSibling);
    t.AddChild(c);
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !changes.empty(); }, 5000));
    // A second, wrong delivery would come within a few delays.
    ASSERT_TRUE(testsupport::letTimerTicksPass(int(t.ChangeDelay), 3));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], c);
}

TEST(TreeColumns, WidthClampsAndEvents)
{
    TBaseVirtualTree t;
    std::vector<int> resized;
    t.OnColumnResize = [&](TVTHeader*, TColumnIndex c) { resized.push_back(c); };
    TVirtualTreeColumn* c = t.Header().Columns().Add();
    c->SetMinWidth(30);
    // A width below MinWidth is raised to it: 10 becomes 30.
    c->SetWidth(10);
    EXPECT_EQ(c->Width(), 30);
    // MaxWidth is capped at 10000, and the width is then clamped to that cap.
    c->SetMaxWidth(20000);
    EXPECT_EQ(c->MaxWidth(), 10000);
    c->SetWidth(20000);
    EXPECT_EQ(c->Width(), 10000);
    c->SetMinWidth(-4);
    EXPECT_EQ(c->MinWidth(), 0);
    // Only the two real width changes fire a resize event, 50 to 30 and 30 to 10000. Changing the
    // limits fires none.
    EXPECT_EQ(resized, (std::vector<int>{0, 0}));
    TVirtualTreeColumn* d = t.Header().Columns().Add();
    // A position past the end is clamped to the last slot, which is 1 with two columns.
    d->SetPosition(5);
    EXPECT_EQ(d->Position(), 1u);
    d->SetPosition(0);
    EXPECT_EQ(t.Header().Columns().PositionToIndex(), (std::vector<int>{1, 0}));
}

TEST(TreeColumns, AutoSizeFillsTheClientWidth)
{
    auto t = MakeTree(300, 100);
    // With no bars at all, the client width equals the widget width.
    t->ScrollBarOptions().SetScrollBars(ssNone);
    t->resize(300, 100);
    ASSERT_EQ(t->ClientWidth(), 300);
    TVTHeader& h = t->Header();
    TVirtualTreeColumn* c0 = h.Columns().Add();
    TVirtualTreeColumn* c1 = h.Columns().Add();
    c0->SetWidth(160);
    c1->SetMinWidth(200);
    h.SetAutoSizeIndex(1);
    h.SetOptions(h.Options() | hoAutoResize | hoVisible);
    // The auto-size column takes what is left, 300 - 160 = 140, even though this is under its
    // 200-pixel MinWidth.
    EXPECT_EQ(c1->Width(), 140); // below its MinWidth, as asked
    // After widening, it keeps filling the rest: the new client width minus 160.
    t->resize(t->width() + 50, t->height());
    EXPECT_EQ(c1->Width(), t->ClientWidth() - 160);
}

TEST(TreeColumns, ColumnFromPositionWithHiddenColumnAndOffset)
{
    auto t = MakeTree(100, 100);
    TVTHeader& h = t->Header();
    for (int w : {40, 30, 50})
        h.Columns().Add()->SetWidth(w);
    // With the middle column hidden, column 2 starts right where column 0 ends, at 40.
    h.Columns()[1]->SetOptions(h.Columns()[1]->Options() & ~coVisible);
    h.SetOptions(h.Options() | hoVisible);
    const TVirtualTreeColumns& cols = h.Columns();
    EXPECT_EQ(cols.TotalWidth(), 90);
    struct C { int x; TColumnIndex want; };
    // Positions before 0 or at the total width of 90 and beyond hit no column.
    for (const C& c : {C{-1, InvalidColumn}, C{0, 0}, C{39, 0}, C{40, 2}, C{89, 2}, C{90, InvalidColumn}})
        EXPECT_EQ(cols.ColumnFromPosition(TPoint{c.x, 0}), c.want) << c.x;
    // Scrolled 20 pixels to the right: everything moves left by 20.
    t->ScrollBarOptions().SetScrollBars(ssBoth);
    h.Columns()[2]->SetWidth(150);
    t->SetOffsetX(-20);
    ASSERT_EQ(t->OffsetX(), -20);
    // At an offset of -20, column 0 covers screen x 0 to 19 and column 2 covers 20 to 169.
    for (const C& c : {C{0, 0}, C{19, 0}, C{20, 2}, C{169, 2}, C{170, InvalidColumn}})
        EXPECT_EQ(cols.ColumnFromPosition(TPoint{c.x, 0}), c.want) << c.x;
}

TEST(TreeColumns, DeletingKeepsPositionsAPermutation)
{
    TBaseVirtualTree t;
    auto& cols = t.Header().Columns();
    for (int i = 0; i < 3; ++i)
        cols.Add();
    cols[2]->SetPosition(0); // positions of columns 0, 1, 2: [1, 2, 0]
    ASSERT_EQ(cols.PositionToIndex(), (std::vector<int>{2, 0, 1}));
    // Deleting column 2 removes position 0. The remaining columns close the gap and are numbered 0
    // and 1 again.
    cols.Delete(2);
    EXPECT_EQ(cols.PositionToIndex(), (std::vector<int>{0, 1}));
    EXPECT_EQ(cols[0]->Position(), 0u);
    EXPECT_EQ(cols[1]->Position(), 1u);
}

} // namespace

namespace {

// Scrolling a wide row into view at the bottom brings the horizontal bar; the row stays clear of it.
TEST(TreeScrolling, ScrollIntoViewLeavesRoomForTheHorizontalBar)
{
    TVirtualStringTree t;
    t.setFrameStyle(QFrame::NoFrame);
    t.SetRootNodeCount(40);
    PVirtualNode wide = t.GetFirst();
    // Twenty sibling steps reach root index 20, whose row is below the 200-pixel client.
    for (int i = 0; i < 20; ++i)
        wide = wide->NextSibling;
    // The lambda captures the wide node by value, so every other row gets a one-character text.
    t.OnGetText = [wide](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType, QString& s) {
        s = n == wide ? QString(200, 'w') : "n";
    };
    t.resize(300, 200);
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    ASSERT_FALSE(t.horizontalScrollBar()->isVisible());
    // The client height is taken while there is no horizontal bar, so the shrink after the bar
    // appears can be detected.
    const int heightWithoutBar = t.ClientHeight();
    EXPECT_TRUE(t.ScrollIntoView(wide, false));
    // The bar shows first; the client area gives it room at the scroll area's next layout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.horizontalScrollBar()->isVisible(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.ClientHeight() < heightWithoutBar; }, 5000));
    // The rect is read only after the client area has shrunk, so it reflects where the row lies
    // with the bar shown.
    const TRect r = t.GetDisplayRect(wide, NoColumn, false);
    EXPECT_LE(r.Bottom, t.ClientHeight()) << "the row lies under the horizontal bar";
    EXPECT_GE(r.Top, 0);
}

} // namespace
