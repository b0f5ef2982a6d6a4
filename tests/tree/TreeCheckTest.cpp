// Check boxes, radio buttons and push buttons: the click table, tri-state tracking, refusals.
#include "tree/VirtualTrees.h"
#include <QBuffer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A plain tree with voCheckSupport on. Every OnChecked call appends its node to checked, so a test
// can assert both which nodes changed and in what order.
struct Fixture {
    TBaseVirtualTree t;
    std::vector<PVirtualNode> checked;
    Fixture()
    {
        t.SetOptions(t.Options() | voCheckSupport);
        t.OnChecked = [this](TBaseVirtualTree*, PVirtualNode n) { checked.push_back(n); };
    }
};

// Tracking runs up two levels. One of three checked children makes the parent and grandparent
// mixed, and all three checked make both checked. It also runs down: unchecking the parent
// unchecks all three children.
TEST(CheckBoxes, TristateParentAndGrandparent)
{
    Fixture f;
    PVirtualNode grand = f.t.AddChild(nullptr);
    PVirtualNode parent = f.t.AddChild(grand);
    // The grandparent's only child is the parent, so the grandparent's state follows the parent's
    // at every step.
    grand->CheckType = parent->CheckType = ctTriStateCheckBox;
    std::vector<PVirtualNode> kids;
    for (int i = 0; i < 3; ++i) {
        kids.push_back(f.t.AddChild(parent));
        kids.back()->CheckType = ctCheckBox;
    }
    f.t.SetCheckState(kids[0], csCheckedNormal);
    EXPECT_EQ(parent->CheckState, csMixedNormal);
    EXPECT_EQ(grand->CheckState, csMixedNormal);
    f.t.SetCheckState(kids[1], csCheckedNormal);
    f.t.SetCheckState(kids[2], csCheckedNormal);
    EXPECT_EQ(parent->CheckState, csCheckedNormal);
    EXPECT_EQ(grand->CheckState, csCheckedNormal);
    // Unchecking the parent unchecks every child.
    f.t.SetCheckState(parent, csUncheckedNormal);
    for (PVirtualNode k : kids)
        EXPECT_EQ(k->CheckState, csUncheckedNormal);
    EXPECT_EQ(grand->CheckState, csUncheckedNormal);
}

// Checking b unchecks the checked sibling a. The expected {a, b} shows that OnChecked reports the
// unchecked radio first and the newly checked one second.
TEST(CheckBoxes, RadiosAreExclusive)
{
    Fixture f;
    f.t.SetRootNodeCount(3);
    for (PVirtualNode n = f.t.GetFirst(); n; n = n->NextSibling)
        n->CheckType = ctRadioButton;
    PVirtualNode a = f.t.GetFirst(), b = a->NextSibling;
    f.t.SetCheckState(a, csCheckedNormal);
    // Drops the event from checking a, so only the events of the switch to b remain.
    f.checked.clear();
    f.t.SetCheckState(b, csCheckedNormal);
    EXPECT_EQ(a->CheckState, csUncheckedNormal);
    EXPECT_EQ(b->CheckState, csCheckedNormal);
    EXPECT_EQ(f.checked, (std::vector<PVirtualNode>{a, b}));
}

// An OnChecking handler that denies the change leaves both parent and child unchecked, and no
// OnChecked is sent. A disabled node then refuses a check even with no handler.
TEST(CheckBoxes, RefusedAndDisabled)
{
    Fixture f;
    PVirtualNode parent = f.t.AddChild(nullptr);
    parent->CheckType = ctTriStateCheckBox;
    PVirtualNode kid = f.t.AddChild(parent);
    kid->CheckType = ctCheckBox;
    f.t.OnChecking = [](TBaseVirtualTree*, PVirtualNode, std::uint8_t&, bool& allowed) { allowed = false; };
    f.t.SetCheckState(parent, csCheckedNormal);
    EXPECT_EQ(parent->CheckState, csUncheckedNormal);
    EXPECT_EQ(kid->CheckState, csUncheckedNormal);
    EXPECT_TRUE(f.checked.empty());
    // The handler is removed so that the next refusal can only come from nsDisabled.
    f.t.OnChecking = nullptr;
    kid->States |= nsDisabled;
    f.t.SetCheckState(kid, csCheckedNormal);
    EXPECT_EQ(kid->CheckState, csUncheckedNormal);
}

// Shows the tree frameless at 300 by 200, so viewport points match Box. Box puts rows 18 pixels
// apart and aims at x = 18 + 4 + 8 = 30. Row 1, for example, gives (30, 27).
struct ShownFixture : Fixture {
    ShownFixture()
    {
        t.setFrameStyle(QFrame::NoFrame);
        t.resize(300, 200);
        t.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&t));
    }
    // The check box of a top-level row: after the indent and the margin.
    QPoint Box(int row) { return QPoint(18 + 4 + 8, row * 18 + 9); }
};

// Each single click at Box(0) toggles the box: unchecked, then checked, then unchecked. The double
// click ends where it began.
TEST(CheckBoxes, ClickTableByMouseAndDoubleClick)
{
    ShownFixture f;
    f.t.SetRootNodeCount(2);
    PVirtualNode box = f.t.GetFirst();
    box->CheckType = ctCheckBox;
    QTest::mouseClick(f.t.viewport(), Qt::LeftButton, {}, f.Box(0));
    EXPECT_EQ(box->CheckState, csCheckedNormal);
    QTest::mouseClick(f.t.viewport(), Qt::LeftButton, {}, f.Box(0));
    EXPECT_EQ(box->CheckState, csUncheckedNormal);
    QTest::mouseDClick(f.t.viewport(), Qt::LeftButton, {}, f.Box(0));
    EXPECT_EQ(box->CheckState, csUncheckedNormal); // toggled twice
}

// A push button: the press flips it to csCheckedPressed without asking OnChecking. The release
// brings it back to csUncheckedPressed, asks OnChecking once and reports OnChecked once for the
// button.
TEST(CheckBoxes, PushButtonPressAndRelease)
{
    ShownFixture f;
    f.t.SetRootNodeCount(1);
    PVirtualNode button = f.t.GetFirst();
    button->CheckType = ctButton;
    button->CheckState = csUncheckedPressed;
    int checking = 0;
    f.t.OnChecking = [&](TBaseVirtualTree*, PVirtualNode, std::uint8_t&, bool&) { ++checking; };
    QTest::mousePress(f.t.viewport(), Qt::LeftButton, {}, f.Box(0));
    EXPECT_EQ(button->CheckState, csCheckedPressed);
    EXPECT_EQ(checking, 0);
    QTest::mouseRelease(f.t.viewport(), Qt::LeftButton, {}, f.Box(0));
    EXPECT_EQ(button->CheckState, csUncheckedPressed);
    EXPECT_EQ(checking, 1);
    EXPECT_EQ(f.checked, std::vector<PVirtualNode>{button});
}

// The pairs sent in the loop carry the auto-repeat flag (the true argument). Holding Space must
// still toggle the box only once, so it ends checked rather than flipping with every repeated
// press.
TEST(CheckBoxes, SpaceHeldTogglesOnce)
{
    ShownFixture f;
    f.t.SetRootNodeCount(1);
    PVirtualNode box = f.t.GetFirst();
    box->CheckType = ctCheckBox;
    // Space acts on the focused node, so the box is focused first.
    f.t.SetFocusedNode(box);
    QTest::keyPress(&f.t, Qt::Key_Space);
    for (int i = 0; i < 3; ++i) { // auto-repeat pairs
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ", true);
        QApplication::sendEvent(&f.t, &release);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
        QApplication::sendEvent(&f.t, &press);
    }
    QTest::keyRelease(&f.t, Qt::Key_Space);
    EXPECT_EQ(box->CheckState, csCheckedNormal);
}

} // namespace

namespace {

// The pressed check node freed before the release: the release must not click the node that
// takes its block.
TEST(CheckBoxes, AFreedCheckNodeIsForgotten)
{
    // The Space press records the focused box as CheckNode. Deleting that node must clear
    // CheckNode, or the release would act on whatever node is added next.
    ShownFixture f;
    f.t.SetRootNodeCount(1);
    PVirtualNode a = f.t.GetFirst();
    a->CheckType = ctCheckBox;
    f.t.SetFocusedNode(a);
    QTest::keyPress(&f.t, Qt::Key_Space);
    ASSERT_EQ(f.t.CheckNode(), a);
    f.t.DeleteNode(a);
    EXPECT_EQ(f.t.CheckNode(), nullptr);
    PVirtualNode b = f.t.AddChild(nullptr);
    b->CheckType = ctCheckBox;
    f.t.SetFocusedNode(b);
    // b was never pressed and CheckNode is null, so this release must change nothing.
    QTest::keyRelease(&f.t, Qt::Key_Space);
    EXPECT_EQ(b->CheckState, csUncheckedNormal) << "checked though never pressed";

    // The same by mouse: pressed on a box, freed, released over the new node's box.
    QTest::mousePress(f.t.viewport(), Qt::LeftButton, {}, f.Box(0));
    ASSERT_EQ(f.t.CheckNode(), b);
    // c takes b's place on row 0, right under the point where the mouse is released.
    f.t.DeleteNode(b);
    PVirtualNode c = f.t.AddChild(nullptr);
    c->CheckType = ctCheckBox;
    QTest::mouseRelease(f.t.viewport(), Qt::LeftButton, {}, f.Box(0));
    EXPECT_EQ(c->CheckState, csUncheckedNormal);
}

} // namespace

namespace {

// Type 1 is the check box and type 2 the tri-state box, for the names, the images, the
// tracking and the stream's check-type byte alike.
TEST(CheckBoxes, TypeNumbersJoinNamesImagesAndStream)
{
    // These numbers are pinned first because the image numbers and the streamed check-type byte
    // depend on them.
    EXPECT_EQ(int(ctCheckBox), 1);
    EXPECT_EQ(int(ctTriStateCheckBox), 2);
    Fixture f;
    PVirtualNode parent = f.t.AddChild(nullptr);
    parent->CheckType = ctTriStateCheckBox;
    PVirtualNode kid = f.t.AddChild(parent);
    kid->CheckType = ctCheckBox;
    f.t.AddChild(parent)->CheckType = ctCheckBox;
    f.t.SetCheckState(kid, csCheckedNormal);
    ASSERT_EQ(parent->CheckState, csMixedNormal);
    EXPECT_EQ(f.t.GetCheckImage(parent), 4) << "a mixed tri-state box shows the mixed image";
    EXPECT_EQ(f.t.GetCheckImage(kid), 2);

    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    f.t.SaveToStream(stream);
    const QByteArray bytes = stream.data();
    // Header 12, node and base chunk headers 8 each, then the base record with the type at 11.
    const int parentRecord = 12 + 8 + 8, kidRecord = parentRecord + 12 + 8 + 8;
    EXPECT_EQ(bytes.at(parentRecord + 11), 2);
    EXPECT_EQ(bytes.at(kidRecord + 11), 1);

    // A stream written with these numbers tracks tri-state after loading.
    Fixture g;
    // Rewinds the buffer, so loading reads the stream that was just saved from its start.
    stream.seek(0);
    g.t.LoadFromStream(stream);
    PVirtualNode loaded = g.t.GetFirst();
    ASSERT_EQ(loaded->CheckType, ctTriStateCheckBox);
    // The first child's checked state came through the stream, so checking the last child leaves
    // both checked.
    g.t.SetCheckState(loaded->LastChild, csCheckedNormal);
    EXPECT_EQ(loaded->CheckState, csCheckedNormal) << "both children checked";
    // Unchecking the loaded tri-state parent must reach its children too, as before saving.
    g.t.SetCheckState(loaded, csUncheckedNormal);
    EXPECT_EQ(loaded->FirstChild->CheckState, csUncheckedNormal);
}

} // namespace

namespace {

// The box held down by the mouse or by Space shows its pressed image until the release.
TEST(CheckBoxes, PressedBoxShowsThePressedImage)
{
    // Both boxes start unchecked (image 1). Only the box under the mouse shows a pressed image
    // while the button is held.
    ShownFixture f;
    f.t.SetRootNodeCount(2);
    PVirtualNode box = f.t.GetFirst(), other = box->NextSibling;
    box->CheckType = other->CheckType = ctCheckBox;
    EXPECT_EQ(f.t.GetCheckImage(box), 1);
    QTest::mousePress(f.t.viewport(), Qt::LeftButton, {}, f.Box(0));
    EXPECT_EQ(f.t.GetCheckImage(box), 3);
    EXPECT_EQ(f.t.GetCheckImage(other), 1) << "only the pressed box";
    QTest::mouseRelease(f.t.viewport(), Qt::LeftButton, {}, f.Box(0));
    EXPECT_EQ(f.t.GetCheckImage(box), 2);
    f.t.SetFocusedNode(box);
    QTest::keyPress(&f.t, Qt::Key_Space);
    // After the click round the box is checked (image 2). Its Space press shows image 4, not the 3
    // of the unchecked press, and the release unchecks it (image 1).
    EXPECT_EQ(f.t.GetCheckImage(box), 4);
    QTest::keyRelease(&f.t, Qt::Key_Space);
    EXPECT_EQ(f.t.GetCheckImage(box), 1);
}

} // namespace
