// Hit testing, keys and mouse selection of the tree widget.
#include "tree/VirtualTrees.h"
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {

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
    QPoint Label(int row) { return QPoint(18 + 4 + 10, row * 18 + 9); }
};

TEST(TreeInput, HitTestTable)
{
    Fixture f(3);
    PVirtualNode a = f.rows[0];
    f.t.AddChild(a);
    const int labelEnd = 18 + 4 + f.t.NodeWidth(a, NoColumn);
    struct C { int x, y; THitPositions bits; bool node; };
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
    QTest::mouseClick(f.t.viewport(), Qt::LeftButton, {}, QPoint(9, 9));
    EXPECT_TRUE(f.t.Expanded(a));
    QTest::mouseDClick(f.t.viewport(), Qt::LeftButton, {}, f.Label(0));
    EXPECT_FALSE(f.t.Expanded(a));
}

} // namespace

namespace {

// A navigation key whose focus change the owner refuses leaves focus and selection as they were.
TEST(TreeInput, RefusedFocusChangeByKeyKeepsTheSelection)
{
    for (TVirtualTreeOptions extra : {TVirtualTreeOptions(0), voMultiSelect}) {
        for (int key : {Qt::Key_Down, Qt::Key_End, Qt::Key_PageDown}) {
            Fixture f(20, extra);
            f.t.SetFocusedNode(f.rows[1]);
            f.t.SetSelected(f.rows[1], true);
            int changes = 0;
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
