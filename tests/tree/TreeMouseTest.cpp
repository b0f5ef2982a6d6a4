// The rubber band, keyboard ranges, auto-scroll, the popup menu, F1 and the hint decision.
#include "support/TestSupport.h"
#include "TreeWindow.h"
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Adds a change counter and helpers that speak in row indices on top of TreeWindow, whose members
// t, rows, Label, other and Show are used by every test below.
struct Fixture : TreeWindow {
    int changes = 0;
    // Options are OR-ed onto the tree's current ones, so extra can only add. The default adds
    // voMultiSelect for the band and range tests, while Fixture(3, 0) in HintDecision adds
    // nothing.
    explicit Fixture(int count = 6, TVirtualTreeOptions extra = voMultiSelect)
    {
        t->SetOptions(t->Options() | extra);
        // Every row reads "Row N", a short text, so a point 250 pixels in lies right of every
        // label.
        t->OnGetText = [](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType, QString& s) {
            s = QString("Row %1").arg(n->Index);
        };
        // Counts every OnChange call. ClickOnEmptySpaceClearsAtTheRelease zeroes it just before
        // the step it measures.
        t->OnChange = [this](TBaseVirtualTree*, PVirtualNode) { ++changes; };
        // Show runs last, once the options and handlers above are in place.
        Show(count);
    }
    QWidget* vp() const { return t->viewport(); }
    // Assumes 18-pixel rows and returns the row's vertical centre, so row 2 gives (250, 45). A
    // press there hits the row but not its text, and the band tests start their rubber band from
    // such points.
    QPoint RightOfText(int row) const { return QPoint(250, row * 18 + 9); }
    // Indices come in GetSelectedNodes order. The expected vectors are all ascending, so the tests
    // also pin that order.
    std::vector<int> Selection()
    {
        std::vector<int> out;
        for (PVirtualNode n : t->GetSelectedNodes())
            out.push_back(int(n->Index));
        return out;
    }
    // Leaves the button down with no release, so a test can inspect tsDrawSelecting and the live
    // selection in the middle of a drag. The caller must send the release. For (250, 45) to (30,
    // 77) the intermediate move goes to (140, 61).
    void Band(QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mousePress(vp(), Qt::LeftButton, mods, from);
        const QPoint mid = (from + to) / 2;
        QTest::mouseMove(vp(), mid);
        QTest::mouseMove(vp(), to);
    }
};

using Rows = std::vector<int>;

TEST(TreeMouse, RubberBandSelectsAndCtrlFlips)
{
    Fixture f;
    f.t->SetSelected(f.rows[0], true);
    // The end point (30, 77) lies on row 4's text, since rows span 72 to 89, so the band covers
    // rows 2 to 4.
    f.Band(f.RightOfText(2), QPoint(30, 4 * 18 + 5));
    EXPECT_TRUE(f.t->TreeStates() & tsDrawSelecting);
    EXPECT_EQ(f.Selection(), (Rows{2, 3, 4})); // the earlier selection went when the band started
    QTest::mouseRelease(f.vp(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 4 * 18 + 5));
    // After the release both band states and the drawn rectangle are gone, while the selection
    // made during the drag stays.
    EXPECT_FALSE(f.t->TreeStates() & (tsDrawSelecting | tsDrawSelPending));
    EXPECT_FALSE(f.t->DrawSelectionRect);
    EXPECT_EQ(f.Selection(), (Rows{2, 3, 4}));
    // Ctrl flips what the band covers: row 3 only.
    f.Band(f.RightOfText(3), QPoint(30, 3 * 18 + 12), Qt::ControlModifier);
    QTest::mouseRelease(f.vp(), Qt::LeftButton, Qt::ControlModifier, QPoint(30, 3 * 18 + 12));
    EXPECT_EQ(f.Selection(), (Rows{2, 4}));
}

TEST(TreeMouse, ShrinkingBandDeselects)
{
    Fixture f;
    // The band runs from right of row 1's text down to row 4's text, which is four rows.
    f.Band(f.RightOfText(1), QPoint(30, 4 * 18 + 5));
    EXPECT_EQ(f.Selection(), (Rows{1, 2, 3, 4}));
    QTest::mouseMove(f.vp(), QPoint(30, 2 * 18 + 5)); // back up: rows 3 and 4 leave the band
    EXPECT_EQ(f.Selection(), (Rows{1, 2}));
    QTest::mouseRelease(f.vp(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 2 * 18 + 5));
    // A band right of every text selects nothing.
    f.Band(f.RightOfText(0), f.RightOfText(5) + QPoint(20, 0));
    QTest::mouseRelease(f.vp(), Qt::LeftButton, Qt::NoModifier, f.RightOfText(5) + QPoint(20, 0));
    EXPECT_EQ(f.Selection(), Rows{});
}

TEST(TreeMouse, EscapeEndsABandAndLeavesAnEditAlone)
{
    Fixture f(6, voMultiSelect | voEditable);
    // There is no release yet, so the band is still live when Escape arrives.
    f.Band(f.RightOfText(1), QPoint(30, 3 * 18 + 5));
    ASSERT_TRUE(f.t->TreeStates() & tsDrawSelecting);
    QTest::keyClick(f.t, Qt::Key_Escape);
    EXPECT_FALSE(f.t->TreeStates() & (tsDrawSelecting | tsDrawSelPending));
    EXPECT_FALSE(f.t->DrawSelectionRect);
    QTest::mouseRelease(f.vp(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 3 * 18 + 5));
    // With an edit running, the tree's Escape cancels it (the band above did not).
    ASSERT_TRUE(f.t->EditNode(f.rows[0], NoColumn));
    QTest::keyClick(f.t, Qt::Key_Escape);
    EXPECT_FALSE(f.t->IsEditing());
}

TEST(TreeMouse, KeyboardRanges)
{
    struct Step { int key; Qt::KeyboardModifiers mods; Rows want; };
    struct C { const char* name; int from; std::vector<Step> steps; };
    const Qt::KeyboardModifiers S = Qt::ShiftModifier, N = Qt::NoModifier;
    // Each case starts from a fresh fixture and a plain click on its start row, which sets the
    // selection and the range anchor. Each step then checks the selection after one key. In "page
    // up over the anchor" End first extends from anchor 4 to 5, then Home flips the range to 0..4.
    // In the last case a plain Up from focused row 5 drops the range and selects row 4 alone.
    for (const C& c : {C{"shift end, shift home", 2,
                         {{Qt::Key_End, S, {2, 3, 4, 5}}, {Qt::Key_Home, S, {0, 1, 2}}}},
                       C{"shift down, back up", 1,
                         {{Qt::Key_Down, S, {1, 2}}, {Qt::Key_Down, S, {1, 2, 3}}, {Qt::Key_Up, S, {1, 2}},
                          {Qt::Key_Up, S, {1}}, {Qt::Key_Up, S, {0, 1}}}},
                       C{"page up over the anchor", 4, {{Qt::Key_End, S, {4, 5}}, {Qt::Key_Home, S, {0, 1, 2, 3, 4}}}},
                       C{"plain key drops the range", 2, {{Qt::Key_End, S, {2, 3, 4, 5}}, {Qt::Key_Up, N, {4}}}}}) {
        Fixture f;
        QTest::mouseClick(f.vp(), Qt::LeftButton, Qt::NoModifier, f.Label(c.from));
        for (const Step& s : c.steps) {
            // Keys are stored as int in Step, so they are cast back to Qt::Key here.
            QTest::keyClick(f.t, Qt::Key(s.key), s.mods);
            EXPECT_EQ(f.Selection(), s.want) << c.name << " key " << s.key;
        }
    }
}

TEST(TreeMouse, KeyboardRangeKeepsCtrlSelections)
{
    // Eight rows put the Ctrl-selected row 6 outside the range that Home builds.
    Fixture f(8);
    QTest::mouseClick(f.vp(), Qt::LeftButton, Qt::NoModifier, f.Label(6));
    QTest::mouseClick(f.vp(), Qt::LeftButton, Qt::ControlModifier, f.Label(1));
    QTest::keyClick(f.t, Qt::Key_Home, Qt::ShiftModifier); // range from the Ctrl-clicked anchor 1
    // Row 6 stays selected beside the new range 0..1.
    EXPECT_EQ(f.Selection(), (Rows{0, 1, 6}));
}

TEST(TreeMouse, ClearIsDeferredForADrag)
{
    // Runs once with dragging refused and once with it allowed, comparing when a press on an
    // already selected node clears the others.
    for (bool dragAllowed : {false, true}) {
        Fixture f;
        f.t->DragType = dtVCL;
        // The handler's answer decides the press: false clears to {3} at once, while true sets
        // tsDragPending and keeps {1, 3}.
        f.t->OnDragAllowed = [&](TBaseVirtualTree*, PVirtualNode, TColumnIndex, bool& allowed) { allowed = dragAllowed; };
        QTest::mouseClick(f.vp(), Qt::LeftButton, Qt::NoModifier, f.Label(1));
        QTest::mouseClick(f.vp(), Qt::LeftButton, Qt::ControlModifier, f.Label(3));
        ASSERT_EQ(f.Selection(), (Rows{1, 3}));
        QTest::mousePress(f.vp(), Qt::LeftButton, Qt::NoModifier, f.Label(3));
        // A node that may be dragged keeps the whole selection until the release.
        EXPECT_EQ(f.Selection(), dragAllowed ? (Rows{1, 3}) : (Rows{3})) << dragAllowed;
        EXPECT_EQ(bool(f.t->TreeStates() & tsDragPending), dragAllowed);
        // Releasing without a move ends the pending drag, and the deferred clear then leaves row 3
        // alone in both runs.
        QTest::mouseRelease(f.vp(), Qt::LeftButton, Qt::NoModifier, f.Label(3));
        EXPECT_EQ(f.Selection(), (Rows{3})) << dragAllowed;
        EXPECT_FALSE(f.t->TreeStates() & (tsDragPending | tsClearPending));
    }
}

TEST(TreeMouse, ClickOnEmptySpaceClearsAtTheRelease)
{
    Fixture f;
    QTest::mouseClick(f.vp(), Qt::LeftButton, Qt::NoModifier, f.Label(1));
    f.changes = 0;
    // (100, 150) lies below the sixth row, as rows end at y 107, so the press hits no node and the
    // selection survives until the release.
    QTest::mousePress(f.vp(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 150));
    EXPECT_EQ(f.Selection(), (Rows{1}));
    QTest::mouseRelease(f.vp(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 150));
    EXPECT_EQ(f.Selection(), Rows{});
    // The clear sends exactly one OnChange.
    EXPECT_EQ(f.changes, 1);
    QTest::mouseClick(f.vp(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 150));
    EXPECT_EQ(f.changes, 1); // nothing was selected: nothing to tell
}

TEST(TreeMouse, AutoScrollAtTheEdges)
{
    // 100 rows leave room to scroll down, and an AutoScrollDelay of 10 keeps the waits short.
    Fixture f(100, voAutoScroll);
    f.t->AutoScrollDelay = 10;
    // Top edge at the top: no scrolling possible, none starts.
    QTest::mouseMove(f.vp(), QPoint(100, 2));
    EXPECT_FALSE(f.t->TreeStates() & (tsScrollPending | tsScrolling));
    // Two pixels above the bottom edge arms scrolling. Scrolling down then makes OffsetY negative.
    QTest::mouseMove(f.vp(), QPoint(100, f.t->ClientHeight() - 2));
    EXPECT_TRUE(f.t->TreeStates() & tsScrollPending);
    // QTRY polls until at least three 18-pixel rows have scrolled by, which is an offset of −54 or
    // less.
    QTRY_VERIFY(f.t->OffsetY() <= -3 * 18);
    // Back in the middle: it stops.
    QTest::mouseMove(f.vp(), QPoint(100, 100));
    EXPECT_FALSE(f.t->TreeStates() & (tsScrollPending | tsScrolling));
    // The offset is recorded after the stop, so any later movement would show.
    const std::int64_t offset = f.t->OffsetY();
    // Several scroll ticks: a live timer would have moved it.
    ASSERT_TRUE(testsupport::letTimerTicksPass(int(f.t->AutoScrollDelay), 3));
    EXPECT_EQ(f.t->OffsetY(), offset);
}

TEST(TreeMouse, FocusLossStopsAutoScroll)
{
    Fixture f(100, voAutoScroll);
    f.t->AutoScrollDelay = 10;
    QTest::mouseMove(f.vp(), QPoint(100, f.t->ClientHeight() - 2));
    ASSERT_TRUE(f.t->TreeStates() & tsScrollPending);
    // Moving focus to the window's other widget must cancel the armed scroll at once.
    f.other->setFocus();
    EXPECT_FALSE(f.t->TreeStates() & (tsScrollPending | tsScrolling));
    // Past the delay: a live timer would have scrolled.
    ASSERT_TRUE(testsupport::letTimerTicksPass(int(f.t->AutoScrollDelay), 3));
    // An offset of 0 means no scroll step ran before or after the focus moved.
    EXPECT_EQ(f.t->OffsetY(), 0);
}

TEST(TreeMouse, PopupMenuAskedOfTheNodeAndItsAncestors)
{
    Fixture f(3);
    // The child goes under row 1 and row 1 is expanded, so the child takes the third visible row.
    PVirtualNode child = f.t->AddChild(f.rows[1]);
    f.t->ToggleNode(f.rows[1]);
    QMenu menu;
    menu.addAction("Item");
    std::vector<PVirtualNode> asked;
    bool giveMenu = true;
    // Records every node the tree asks about, and only row 1 answers while giveMenu holds.
    f.t->OnGetPopupMenu = [&](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, const TPoint&, bool&, QMenu*& m) {
        asked.push_back(n);
        if (n == f.rows[1] && giveMenu)
            m = &menu;
    };
    // Two indents of 18, plus 4, plus 10 give x 50, inside the child's label. y 45 is the centre
    // of the third row.
    const QPoint childLabel(18 * 2 + 4 + 10, 2 * 18 + 9);
    QTest::mouseClick(f.vp(), Qt::RightButton, Qt::NoModifier, childLabel);
    // The tree asks about the clicked child first, then about its parent row 1, which supplies the
    // menu.
    EXPECT_EQ(asked, (std::vector<PVirtualNode>{child, f.rows[1]}));
    EXPECT_EQ(f.t->FocusedNode(), child);
    // QTRY polls until the menu is visible, and the menu is hidden before the next click.
    QTRY_VERIFY(menu.isVisible());
    menu.hide();
    // No menu anywhere: the node is focused all the same.
    giveMenu = false;
    asked.clear();
    QTest::mouseClick(f.vp(), Qt::RightButton, Qt::NoModifier, f.Label(0));
    // Only row 0 is asked, so the asking goes no higher than the top level.
    EXPECT_EQ(asked, (std::vector<PVirtualNode>{f.rows[0]}));
    EXPECT_EQ(f.t->FocusedNode(), f.rows[0]);
}

TEST(TreeMouse, F1AsksForAHelpContext)
{
    Fixture f(2);
    PVirtualNode child = f.t->AddChild(f.rows[0]);
    int opened = 0;
    // Replaces the application's help callback with one that records the context. It is reset at
    // the end because the lambda holds a reference to the local opened.
    SetApplicationHelp([&](int context) { opened = context; });
    // Only row 0 has a context, and every other node answers 0.
    f.t->OnGetHelpContext = [&](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, int& context) {
        context = n == f.rows[0] ? 7 : 0;
    };
    // The child's own context is 0, so F1 moves up to row 0 and opens 7.
    f.t->SetFocusedNode(child);
    QTest::keyClick(f.t, Qt::Key_F1);
    EXPECT_EQ(opened, 7);
    f.t->SetFocusedNode(f.rows[1]);
    // Row 1 answers 0 and has no ancestor with a context, so the tree's own HelpContext of 12 is
    // used.
    f.t->HelpContext = 12;
    QTest::keyClick(f.t, Qt::Key_F1);
    EXPECT_EQ(opened, 12);
    SetApplicationHelp(nullptr);
}

TEST(TreeMouse, HintDecision)
{
    // No extra options are added. At 120 pixels wide the long text cannot fit, while "Short" does.
    Fixture f(3, 0);
    f.t->resize(120, 200);
    f.t->OnGetText = [](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType, QString& s) {
        s = n->Index == 0 ? QString("Short") : QString("A much longer text than the client shows");
    };
    f.t->OnGetHint = [](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType, QString& s) {
        // Row 2 gets an empty hint, which must count as no hint.
        s = n->Index == 2 ? QString() : QString("Hint %1").arg(n->Index);
    };
    for (PVirtualNode n : f.rows)
        f.t->InvalidateNode(n); // the widths measured for the old texts go
    TVTHintRequest r;
    struct C { TVTHintMode mode; int row; bool shown; QString text; };
    // hmTooltip shows only a text that does not fit, and then shows all of it. hmHint shows the
    // OnGetHint text unless it is empty. hmDefault shows nothing on a node while the control has
    // no tooltip set.
    for (const C& c : {C{hmTooltip, 0, false, {}}, C{hmTooltip, 1, true, "A much longer text than the client shows"},
                       C{hmHint, 0, true, "Hint 0"}, C{hmHint, 2, false, {}}, C{hmDefault, 0, false, {}}}) {
        f.t->HintMode = c.mode;
        EXPECT_EQ(f.t->GetHintRequest(f.Label(c.row), r), c.shown) << c.mode << " row " << c.row;
        if (c.shown) {
            EXPECT_EQ(r.Text, c.text);
            EXPECT_EQ(r.Node, f.rows[size_t(c.row)]);
            // The hint area stays within the client width even for the long text.
            EXPECT_LE(r.HintArea.Right, f.t->ClientWidth());
        }
    }
    f.t->setToolTip("The tree");
    f.t->HintMode = hmHintAndDefault;
    EXPECT_TRUE(f.t->GetHintRequest(QPoint(50, 150), r)); // off every node: the control's hint
    EXPECT_EQ(r.Text, "The tree");
    // voEditable is added only now, so the table above ran without it.
    f.t->SetOptions(f.t->Options() | voEditable);
    f.t->HintMode = hmHint;
    ASSERT_TRUE(f.t->EditNode(f.rows[0], NoColumn));
    EXPECT_FALSE(f.t->GetHintRequest(f.Label(1), r)); // no hint while editing
}

} // namespace
