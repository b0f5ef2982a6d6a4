// Hit testing, keys and mouse selection of the tree widget.
#include "tree/VirtualTrees.h"
#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// Fixture for most input tests. It builds a frameless string tree whose every cell reads "Row",
// with the given options added. rows holds the root nodes in sibling order and is filled before
// any test adds children.
struct Fixture {
    TVirtualStringTree t;
    std::vector<PVirtualNode> rows;
    explicit Fixture(int count = 6, TVirtualTreeOptions extra = 0)
    {
        t.setFrameStyle(QFrame::NoFrame);
        t.SetOptions(t.Options() | extra);
        t.OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType, QString& s) { s = "Row"; };
        t.SetRootNodeCount(Cardinal(count));
        for (PVirtualNode n = t.GetFirst(); n; n = n->NextSibling)
            rows.push_back(n);
        t.resize(300, 200);
        t.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&t));
    }
    // x 32 is the indent 18 plus the margin 4 plus 10 into the label; y is the middle of an
    // 18-pixel row.
    QPoint Label(int row) { return QPoint(18 + 4 + 10, row * 18 + 9); }
};

TEST(TreeInput, HitTestTable)
{
    Fixture f(3);
    PVirtualNode a = f.rows[0];
    // Giving row 0 a child gives it a button at x 9. The child stays collapsed, so rows 1 and 2
    // keep their places.
    f.t.AddChild(a);
    const int labelEnd = 18 + 4 + f.t.NodeWidth(a, NoColumn);
    struct C { int x, y; THitPositions bits; bool node; };
    // (2, 27) is in row 1's indent. y 100 is below the three 18-pixel rows (54 pixels), and y -3
    // is above the first.
    for (const C& c : {C{9, 9, hiOnItemButton, true}, C{2, 27, hiOnItem | hiOnItemIndent, true},
                       C{30, 9, hiOnItem | hiOnItemLabel, true}, C{labelEnd + 5, 9, hiOnItem | hiOnItemRight, true},
                       C{30, 100, hiNowhere, false}, C{30, -3, hiAbove, false}}) {
        const THitInfo hit = f.t.GetHitTestInfoAt(c.x, c.y);
        EXPECT_EQ(hit.HitPositions, c.bits) << c.x << "," << c.y;
        EXPECT_EQ(hit.HitNode != nullptr, c.node) << c.x << "," << c.y;
    }
}

TEST(TreeInput, KeysMoveTheFocus)
{
    struct C { int key; Qt::KeyboardModifiers mods; int from; int want; };
    // Each case builds a fresh six-row tree, so the cases do not affect each other. Right on a
    // leaf, Down on the last row and Ctrl+PageDown in a six-row tree leave the focus where it was.
    for (const C& c : {C{Qt::Key_Down, Qt::NoModifier, 0, 1}, C{Qt::Key_Up, Qt::NoModifier, 1, 0},
                       C{Qt::Key_Up, Qt::NoModifier, 0, 0},  // no target: nothing changes
                       C{Qt::Key_End, Qt::NoModifier, 0, 5}, C{Qt::Key_Home, Qt::NoModifier, 4, 0},
                       C{Qt::Key_Right, Qt::NoModifier, 2, 2}, // a leaf: nothing
                       C{Qt::Key_Down, Qt::NoModifier, 5, 5}, C{Qt::Key_PageDown, Qt::ControlModifier, 1, 1}}) {
        Fixture f;
        f.t.SetFocusedNode(f.rows[size_t(c.from)]);
        f.t.SetSelected(f.rows[size_t(c.from)], true);
        QTest::keyClick(&f.t, Qt::Key(c.key), c.mods);
        EXPECT_EQ(f.t.FocusedNode(), f.rows[size_t(c.want)]) << c.key << " from " << c.from;
        // After any key, exactly one node stays selected: the one that ends up focused.
        EXPECT_EQ(f.t.SelectedCount(), 1u) << c.key;
        EXPECT_TRUE(f.t.Selected(f.rows[size_t(c.want)])) << c.key;
    }
}

TEST(TreeInput, PlusMinusToggle)
{
    Fixture f(2);
    PVirtualNode a = f.rows[0];
    f.t.AddChild(a);
    f.t.SetFocusedNode(a);
    QTest::keyClick(&f.t, Qt::Key_Plus);
    EXPECT_TRUE(f.t.Expanded(a));
    QTest::keyClick(&f.t, Qt::Key_Minus);
    EXPECT_FALSE(f.t.Expanded(a));
    // Right opens a collapsed branch; a second Right moves into its first child, and Left returns
    // to the parent.
    QTest::keyClick(&f.t, Qt::Key_Right);
    EXPECT_TRUE(f.t.Expanded(a));
    QTest::keyClick(&f.t, Qt::Key_Right);
    EXPECT_EQ(f.t.FocusedNode(), a->FirstChild);
    QTest::keyClick(&f.t, Qt::Key_Left);
    EXPECT_EQ(f.t.FocusedNode(), a);
}

TEST(TreeInput, MouseSelectionWithModifiers)
{
    Fixture f(6, voMultiSelect);
    QTest::mouseClick(f.t.viewport(), Qt::LeftButton, {}, f.Label(2));
    EXPECT_EQ(f.t.GetSelectedNodes(), (std::vector<PVirtualNode>{f.rows[2]}));
    // Shift extends from the last clicked row 2 to row 4. Ctrl then toggles row 3 off, and a plain
    // click replaces everything with row 0.
    QTest::mouseClick(f.t.viewport(), Qt::LeftButton, Qt::ShiftModifier, f.Label(4));
    EXPECT_EQ(f.t.GetSelectedNodes(), (std::vector<PVirtualNode>{f.rows[2], f.rows[3], f.rows[4]}));
    QTest::mouseClick(f.t.viewport(), Qt::LeftButton, Qt::ControlModifier, f.Label(3));
    EXPECT_EQ(f.t.GetSelectedNodes(), (std::vector<PVirtualNode>{f.rows[2], f.rows[4]}));
    QTest::mouseClick(f.t.viewport(), Qt::LeftButton, {}, f.Label(0));
    EXPECT_EQ(f.t.GetSelectedNodes(), (std::vector<PVirtualNode>{f.rows[0]}));
    EXPECT_EQ(f.t.FocusedNode(), f.rows[0]);
}

TEST(TreeInput, ButtonAndDoubleClickToggle)
{
    Fixture f(2);
    PVirtualNode a = f.rows[0];
    f.t.AddChild(a);
    // (9, 9) is row 0's button, so a single click there expands it.
    QTest::mouseClick(f.t.viewport(), Qt::LeftButton, {}, QPoint(9, 9));
    EXPECT_TRUE(f.t.Expanded(a));
    // A double click on the label toggles the branch that the button click had opened.
    QTest::mouseDClick(f.t.viewport(), Qt::LeftButton, {}, f.Label(0));
    EXPECT_FALSE(f.t.Expanded(a));
}

} // namespace

namespace {

// A navigation key whose focus change the owner refuses leaves focus and selection as they were.
TEST(TreeInput, RefusedFocusChangeByKeyKeepsTheSelection)
{
    // Runs with single and multiple selection and three keys. The 20 rows ensure each key would
    // really move the focus if the owner allowed it.
    for (TVirtualTreeOptions extra : {TVirtualTreeOptions(0), voMultiSelect}) {
        for (int key : {Qt::Key_Down, Qt::Key_End, Qt::Key_PageDown}) {
            Fixture f(20, extra);
            f.t.SetFocusedNode(f.rows[1]);
            f.t.SetSelected(f.rows[1], true);
            int changes = 0;
            // OnChange counts selection changes; a refused move must not fire it even once.
            f.t.OnChange = [&](TBaseVirtualTree*, PVirtualNode) { ++changes; };
            f.t.OnFocusChanging = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, TColumnIndex,
                                     bool& allowed) { allowed = false; };
            QTest::keyClick(&f.t, Qt::Key(key));
            EXPECT_EQ(f.t.FocusedNode(), f.rows[1]) << key;
            EXPECT_EQ(f.t.GetSelectedNodes(), std::vector<PVirtualNode>{f.rows[1]}) << key << " " << extra;
            EXPECT_EQ(changes, 0) << key;
        }
    }
}

} // namespace

namespace {

// Three columns of 100 pixels: "a" with image and check box, "bb" with image, and an empty one.
struct Grid : Fixture {
    // A 16 by 16 image list holding one red picture, used by columns 0 and 1.
    TVTImageList images{16, 16};
    // Check support is always added so that row 0's check box is shown. Row 0 also gets a child,
    // which gives it a button.
    Grid(TVirtualTreeOptions extra = 0) : Fixture(3, extra | voCheckSupport)
    {
        QPixmap p(16, 16);
        p.fill(Qt::red);
        images.Add(p);
        t.SetImages(&images);
        for (int i = 0; i < 3; ++i)
            t.Header().Columns().Add()->SetWidth(100);
        t.Header().SetOptions(t.Header().Options() | hoVisible);
        t.OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex c, TVSTTextType, QString& s) {
            s = c == 0 ? "a" : c == 1 ? "bb" : "";
        };
        t.OnGetImageIndex = [](TBaseVirtualTree*, PVirtualNode, TVTImageKind k, TColumnIndex c, int& index) {
            // Only normal images, and only in columns 0 and 1; column 2 has neither image nor
            // text.
            if (k == vikNormal && c < 2)
                index = 0;
        };
        rows[0]->CheckType = ctCheckBox;
        t.AddChild(rows[0]);
    }
};

TEST(TreeInput, HitTestsWithColumnsImagesAndCheckBoxes)
{
    for (TVirtualTreeOptions extra : {TVirtualTreeOptions(0), voExtendedFocus | voAutoSpanColumns}) {
        Grid f(extra);
        PVirtualNode n = f.rows[0];
        // label0 is 18 indent + 4 margin + 18 check box + 18 image, which is 58. label1 is 100 + 4
        // margin + 18 image, which is 122, because later columns have no indent or check box.
        const int label0 = 18 + 4 + 18 + 18, label1 = 100 + 4 + 18;
        const int end0 = label0 + f.t.NodeWidth(n, 0), end1 = label1 + f.t.NodeWidth(n, 1);
        // With auto-span, the empty column 2 is joined to column 1's cell. Hits there then report
        // column 1 and lie to the right of "bb".
        const bool spans = extra & voAutoSpanColumns;
        struct C { int x; THitPositions bits; TColumnIndex column; };
        const C cases[] = {
            {5, hiOnItemButton, 0},
            {18 + 4 + 3, hiOnItem | hiOnItemCheckbox, 0},
            {18 + 4 + 18 + 3, hiOnItem | hiOnItemIcon, 0},
            {label0 + 1, hiOnItem | hiOnItemLabel, 0},
            {end0 + 1, hiOnItem | hiOnItemRight, 0},
            {100 + 2, hiOnItem | hiOnItemIcon, 1}, // no indentation and no check box here
            {label1 + 1, hiOnItem | hiOnItemLabel, 1},
            {end1 + 1, hiOnItem | hiOnItemRight, 1},
            {200 + 4 + 2, THitPositions(hiOnItem | (spans ? hiOnItemRight : hiOnItemLabel)), spans ? 1 : 2},
            {250, hiOnItem | hiOnItemRight, spans ? 1 : 2}, // the empty cell belongs to the text before it
        };
        for (const C& c : cases) {
            const THitInfo hit = f.t.GetHitTestInfoAt(c.x, 9);
            EXPECT_EQ(hit.HitPositions, c.bits) << c.x << " " << extra;
            EXPECT_EQ(hit.HitColumn, c.column) << c.x << " " << extra;
            EXPECT_EQ(hit.HitNode, n) << c.x;
        }
        EXPECT_FALSE(f.t.ColumnIsEmpty(n, 1));
        EXPECT_TRUE(f.t.ColumnIsEmpty(n, 2));
    }
}

TEST(TreeInput, ExtendedFocusWalksTheColumnsWithLeftAndRight)
{
    Grid f(voExtendedFocus);
    f.t.SetFocusedNode(f.rows[0]);
    f.t.SetFocusedColumn(0);
    std::vector<TColumnIndex> changes;
    f.t.OnFocusChanged = [&](TBaseVirtualTree*, PVirtualNode, TColumnIndex c) { changes.push_back(c); };
    // Right goes from 0 to 1 to 2, and the third Right stops at the last column without a change.
    // Left then returns to 1, which gives exactly three OnFocusChanged calls.
    for (int key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Left})
        QTest::keyClick(&f.t, Qt::Key(key));
    EXPECT_EQ(f.t.FocusedColumn(), 1);
    EXPECT_EQ(changes, (std::vector<TColumnIndex>{1, 2, 1}));
    EXPECT_FALSE(f.t.Expanded(f.rows[0])) << "the arrows walked columns, not the branch";
    // Without extended focus Right opens the branch.
    f.t.SetOptions(f.t.Options() & ~voExtendedFocus);
    QTest::keyClick(&f.t, Qt::Key_Right);
    EXPECT_TRUE(f.t.Expanded(f.rows[0]));
}

TEST(TreeInput, ClickOnAnotherColumnOfTheFocusedNodeIsAFocusChange)
{
    Grid f(voExtendedFocus);
    // x 60 is on column 0's label of row 1 (y 27), because row 0's child is collapsed. This makes
    // rows[1] the focused node.
    QTest::mouseClick(f.t.viewport(), Qt::LeftButton, {}, QPoint(18 + 4 + 36 + 2, 27));
    ASSERT_EQ(f.t.FocusedNode(), f.rows[1]);
    std::vector<TColumnIndex> changes;
    f.t.OnFocusChanged = [&](TBaseVirtualTree*, PVirtualNode, TColumnIndex c) { changes.push_back(c); };
    // x 124 is on column 1's label of the same row, so only the column changes. That must still
    // count as one focus change.
    QTest::mouseClick(f.t.viewport(), Qt::LeftButton, {}, QPoint(100 + 4 + 18 + 2, 27));
    EXPECT_EQ(f.t.FocusedColumn(), 1);
    EXPECT_EQ(changes, std::vector<TColumnIndex>{1});
}

TEST(TreeInput, ClickBelowTheRowsKeepsASingleSelection)
{
    for (TVirtualTreeOptions extra : {TVirtualTreeOptions(0), voMultiSelect}) {
        Fixture f(3, extra);
        QTest::mouseClick(f.t.viewport(), Qt::LeftButton, {}, f.Label(1));
        ASSERT_TRUE(f.t.Selected(f.rows[1]));
        // y 150 is below the three rows. A multiple selection is cleared, but a single one stays.
        QTest::mouseClick(f.t.viewport(), Qt::LeftButton, {}, QPoint(30, 150));
        EXPECT_EQ(f.t.Selected(f.rows[1]), !extra) << "only a multiple selection is cleared";
    }
}

TEST(TreeInput, WheelMovesTheHotNode)
{
    // 100 rows with hot tracking, so a wheel step has room to scroll.
    Fixture f(100, voHotTrack);
    QWidget* v = f.t.viewport();
    QTest::mouseMove(v, f.Label(2));
    ASSERT_EQ(f.t.HotNode(), f.rows[2]);
    // A delta of -120 is one notch down; the test expects it to scroll exactly one 18-pixel row.
    QWheelEvent e(QPointF(f.Label(2)), QPointF(v->mapToGlobal(f.Label(2))), QPoint(), QPoint(0, -120), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v, &e);
    ASSERT_EQ(f.t.OffsetY(), -18);
    // The mouse has not moved, so the hot node becomes the row now under it, one further down.
    EXPECT_EQ(f.t.HotNode(), f.rows[3]);
}

} // namespace

namespace {

// Page keys move the focus by as many rows as fit the client height and scroll by them;
// with Ctrl they only scroll.
TEST(TreeInput, PageKeysMoveByTheClientHeight)
{
    Fixture f(60);
    // page is how many whole 18-pixel rows fit the client height; a 200-pixel client area, for
    // instance, gives 11.
    const int page = f.t.ClientHeight() / 18;
    f.t.SetFocusedNode(f.rows[0]);
    QTest::keyClick(&f.t, Qt::Key_PageDown);
    EXPECT_EQ(f.t.FocusedNode(), f.rows[size_t(page)]);
    EXPECT_EQ(f.t.OffsetY(), -18 * page);
    QTest::keyClick(&f.t, Qt::Key_PageDown);
    EXPECT_EQ(f.t.FocusedNode(), f.rows[size_t(2 * page)]);
    QTest::keyClick(&f.t, Qt::Key_PageUp);
    EXPECT_EQ(f.t.FocusedNode(), f.rows[size_t(page)]);
    EXPECT_EQ(f.t.GetSelectedNodes(), std::vector<PVirtualNode>{f.rows[size_t(page)]});
    // The offset is saved so that the Ctrl scroll can be checked as exactly one page further.
    const std::int64_t offset = f.t.OffsetY();
    QTest::keyClick(&f.t, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(f.t.FocusedNode(), f.rows[size_t(page)]) << "Ctrl scrolls only";
    EXPECT_EQ(f.t.OffsetY(), offset - 18 * page);
}

TEST(TreeInput, CtrlHomeAndEndScrollWithoutMovingTheFocus)
{
    Fixture f(60);
    f.t.SetFocusedNode(f.rows[5]);
    QTest::keyClick(&f.t, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(f.t.FocusedNode(), f.rows[5]);
    // The furthest scroll puts the last of the 60 rows at the bottom: the client height minus
    // 60*18, a negative offset.
    EXPECT_EQ(f.t.OffsetY(), f.t.ClientHeight() - 60 * 18);
    QTest::keyClick(&f.t, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(f.t.FocusedNode(), f.rows[5]);
    EXPECT_EQ(f.t.OffsetY(), 0);
    QTest::keyClick(&f.t, Qt::Key_End);
    EXPECT_EQ(f.t.FocusedNode(), f.rows[59]);
}

TEST(TreeInput, AsteriskExpandsTheWholeBranch)
{
    Fixture f(2);
    PVirtualNode a = f.rows[0];
    // A chain of three levels below a, so the key must recurse beyond one level.
    PVirtualNode a1 = f.t.AddChild(a);
    PVirtualNode a11 = f.t.AddChild(a1);
    f.t.AddChild(a11);
    // rows[1] also gets a child, so it could expand; it must stay closed because it is not
    // focused.
    f.t.AddChild(f.rows[1]);
    f.t.SetFocusedNode(a);
    QTest::keyClick(&f.t, Qt::Key_Asterisk);
    EXPECT_TRUE(f.t.Expanded(a));
    EXPECT_TRUE(f.t.Expanded(a1));
    EXPECT_TRUE(f.t.Expanded(a11));
    EXPECT_FALSE(f.t.Expanded(f.rows[1])) << "only the focused branch";
}

} // namespace
