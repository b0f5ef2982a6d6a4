// In-place editing: the roads into an edit, the end and cancel rules, the string tree's editor.
#include "support/TestSupport.h"
#include "TreeWindow.h"
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Tallies of the OnNewText, OnEdited and OnEditCancelled calls, plus the last text OnNewText
// received.
struct Counts {
    int newText = 0, edited = 0, cancelled = 0;
    QString lastText;
};

// The texts and counts outlive the window: closing it ends a running edit, which writes here.
struct EditData {
    // One text per row, indexed by the node's Index. OnGetText reads from it and OnNewText writes
    // to it.
    std::vector<QString> texts;
    Counts c;
};

// EditData is listed before TreeWindow, so it is built first and destroyed last. It therefore
// outlives the window whose closing may still call the handlers.
struct Fixture : EditData, TreeWindow {
    explicit Fixture(int count = 5)
    {
        t->SetOptions(t->Options() | voEditable);
        for (int i = 0; i < count; ++i)
            texts.push_back(QString("Row %1").arg(i));
        t->OnGetText = [this](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType, QString& s) {
            s = texts[n->Index];
        };
        t->OnNewText = [this](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, const QString& s) {
            ++c.newText;
            c.lastText = s;
            texts[n->Index] = s;
        };
        t->OnEdited = [this](TBaseVirtualTree*, PVirtualNode, TColumnIndex) { ++c.edited; };
        t->OnEditCancelled = [this](TBaseVirtualTree*, TColumnIndex) { ++c.cancelled; };
        Show(count);
    }
    // The string tree's own line edit, reached through the current link. It is null when the link
    // is not a TStringEditLink, as with an owner's link.
    TVTEdit* Editor() const
    {
        auto* link = dynamic_cast<TStringEditLink*>(t->EditLink().get());
        return link ? link->Edit() : nullptr;
    }
};

// Each row gives how the edit ends, the expected counts of OnNewText, OnEdited and
// OnEditCancelled, and whether the row keeps "Row 1". Enter on unchanged text sends OnEdited
// without OnNewText. Escape and CancelEditNode only cancel. The typed roads write "New".
TEST(TreeEdit, EndAndCancelRules)
{
    enum Road { EnterUnmodified, EnterModified, Escape, ClickElsewhere, CancelNode, EndNode };
    struct C { Road road; int newText, edited, cancelled; bool textKept; };
    for (const C& c : {C{EnterUnmodified, 0, 1, 0, true}, C{EnterModified, 1, 1, 0, false},
                       C{Escape, 0, 0, 1, true}, C{ClickElsewhere, 1, 1, 0, false},
                       C{CancelNode, 0, 0, 1, true}, C{EndNode, 1, 1, 0, false}}) {
        Fixture f;
        ASSERT_TRUE(f.t->EditNode(f.rows[1], NoColumn)) << c.road;
        TVTEdit* edit = f.Editor();
        ASSERT_TRUE(edit && edit->isVisible() && edit->hasFocus()) << c.road;
        EXPECT_EQ(edit->text(), "Row 1");
        EXPECT_EQ(edit->selectedText(), "Row 1"); // all selected, so typing replaces it
        // A weak reference, so the test can see when the tree lets go of the link without keeping
        // it alive itself.
        std::weak_ptr<IVTEditLink> link = f.t->EditLink();
        // Typing "New" replaces the fully selected text, except on the roads meant to leave it
        // unchanged.
        if (c.road != EnterUnmodified && c.road != Escape && c.road != CancelNode)
            QTest::keyClicks(edit, "New");
        switch (c.road) {
        case EnterUnmodified:
        case EnterModified: QTest::keyClick(edit, Qt::Key_Return); break;
        case Escape: QTest::keyClick(edit, Qt::Key_Escape); break;
        case ClickElsewhere: f.other->setFocus(); break;
        case CancelNode: f.t->CancelEditNode(); break;
        case EndNode: f.t->EndEditNode(); break;
        }
        EXPECT_FALSE(f.t->IsEditing()) << c.road;
        EXPECT_EQ(f.c.newText, c.newText) << c.road;
        EXPECT_EQ(f.c.edited, c.edited) << c.road;
        EXPECT_EQ(f.c.cancelled, c.cancelled) << c.road;
        EXPECT_EQ(f.texts[1], c.textKept ? "Row 1" : "New") << c.road;
        EXPECT_FALSE(edit->isVisible()) << c.road;
        // Focus back to the tree, except where the user put it elsewhere.
        EXPECT_TRUE(c.road == ClickElsewhere ? f.other->hasFocus() : f.t->hasFocus()) << c.road;
        // The link goes once the editor's own call has returned.
        EXPECT_FALSE(link.expired()) << c.road;
        // QTRY_VERIFY keeps the event loop running until the link is released, which happens only
        // after the editor's own call returns.
        QTRY_VERIFY(link.expired());
    }
}

// Text with umlauts, a math sign and a character outside the BMP must come back intact. An
// unchanged Enter gives no OnNewText; otherwise the typed "!" is appended after End.
TEST(TreeEdit, TextStaysUtf16)
{
    for (const QString& typed : {QString(), QString("!")}) {
        Fixture f(2);
        f.texts[0] = QString::fromUtf8("Grüße ∑ 😀");
        ASSERT_TRUE(f.t->EditNode(f.rows[0], NoColumn));
        TVTEdit* edit = f.Editor();
        if (!typed.isEmpty()) {
            QTest::keyClick(edit, Qt::Key_End);
            QTest::keyClicks(edit, typed);
        }
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(f.c.newText, typed.isEmpty() ? 0 : 1);
        EXPECT_EQ(f.texts[0], QString::fromUtf8("Grüße ∑ 😀") + typed);
    }
}

// Up and Down move the caret within the text (from 2 to 1, then to 3) instead of moving through
// the tree. PageDown neither ends the edit nor changes the focused node.
TEST(TreeEdit, ArrowsStayInTheEditor)
{
    Fixture f;
    f.t->SetFocusedNode(f.rows[2]);
    ASSERT_TRUE(f.t->EditNode(f.rows[2], NoColumn));
    TVTEdit* edit = f.Editor();
    edit->setCursorPosition(2);
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->cursorPosition(), 1);
    QTest::keyClick(edit, Qt::Key_Down);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->cursorPosition(), 3);
    QTest::keyClick(edit, Qt::Key_PageDown);
    EXPECT_TRUE(f.t->IsEditing());
    EXPECT_EQ(f.t->FocusedNode(), f.rows[2]);
}

// A focus-out with PopupFocusReason, as when the editor opens its own context menu, keeps the
// edit. Any other focus-out ends it and sends OnEdited once.
TEST(TreeEdit, EditorsOwnContextMenuKeepsTheEdit)
{
    Fixture f;
    ASSERT_TRUE(f.t->EditNode(f.rows[1], NoColumn));
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(f.Editor(), &popup);
    EXPECT_TRUE(f.t->IsEditing());
    QFocusEvent away(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(f.Editor(), &away);
    EXPECT_FALSE(f.t->IsEditing());
    EXPECT_EQ(f.c.edited, 1);
}

// Cases: an empty text, a long text in a 120-pixel tree, and a 20-pixel tree. The editor stays
// inside the client and covers the row's full height from the top.
TEST(TreeEdit, EditorGeometry)
{
    struct C { QString text; int treeWidth; };
    for (const C& c : {C{QString(), 300}, C{QString("A rather long text that runs past the client"), 120},
                       C{QString("x"), 20}}) {
        Fixture f(2);
        f.t->resize(c.treeWidth, 200);
        f.texts[0] = c.text;
        ASSERT_TRUE(f.t->EditNode(f.rows[0], NoColumn));
        const QRect g = f.Editor()->geometry();
        const int client = f.t->ClientWidth();
        EXPECT_LE(g.right() + 1, client) << c.text.toStdString();
        // The editor is at least 30 wide where that much room lies right of its left edge, or else
        // the whole room. For example, a client of 20 and a left edge of 15 give min(30, 5) = 5.
        EXPECT_GE(g.width(), std::min(30, std::max(client - g.left(), 0))) << c.text.toStdString();
        EXPECT_EQ(g.top(), 0);
        EXPECT_EQ(g.height(), int(f.rows[0]->NodeHeight));
        // Typing keeps the rules.
        QTest::keyClicks(f.Editor(), "More text than fits anywhere in here");
        const QRect h = f.Editor()->geometry();
        EXPECT_LE(h.right() + 1, client);
        EXPECT_GE(h.width(), 0);
    }
}

// A disabled node is refused by both EditNode and F2. OnEditing refuses index 3, yet EditNode
// still focuses that row, and F2 on an allowed row starts editing there.
TEST(TreeEdit, DisabledNodeAndNoPermission)
{
    Fixture f;
    f.rows[1]->States |= nsDisabled;
    EXPECT_FALSE(f.t->EditNode(f.rows[1], NoColumn));
    f.t->SetFocusedNode(f.rows[1]);
    QTest::keyClick(f.t, Qt::Key_F2);
    EXPECT_FALSE(f.t->IsEditing());
    f.t->OnEditing = [](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, bool& allowed) { allowed = n->Index != 3; };
    EXPECT_FALSE(f.t->EditNode(f.rows[3], NoColumn));
    EXPECT_EQ(f.t->FocusedNode(), f.rows[3]); // focused even so
    f.t->SetFocusedNode(f.rows[2]);
    QTest::keyClick(f.t, Qt::Key_F2);
    EXPECT_TRUE(f.t->IsEditing());
    EXPECT_EQ(f.t->FocusedNode(), f.rows[2]);
}

// Focusing another node or deleting the edited one cancels the edit. OnEditCancelled comes once,
// with no OnEdited or OnNewText, even though "Lost" was typed.
TEST(TreeEdit, FocusChangeOrDeletionCancels)
{
    for (bool deleteNode : {false, true}) {
        Fixture f;
        ASSERT_TRUE(f.t->EditNode(f.rows[1], NoColumn));
        QTest::keyClicks(f.Editor(), "Lost");
        if (deleteNode)
            f.t->DeleteNode(f.rows[1]); // the link must not write to the freed node
        else
            f.t->SetFocusedNode(f.rows[3]);
        EXPECT_FALSE(f.t->IsEditing()) << deleteNode;
        EXPECT_EQ(f.c.cancelled, 1) << deleteNode;
        EXPECT_EQ(f.c.edited, 0) << deleteNode;
        EXPECT_EQ(f.c.newText, 0) << deleteNode;
    }
}

TEST(TreeEdit, SlowSecondClickEditsADoubleClickNever)
{
    Fixture f;
    f.t->EditDelay = 10;
    // A first click selects, a second one on the selected label edits after the delay.
    QTest::mouseClick(f.t->viewport(), Qt::LeftButton, Qt::NoModifier, f.Label(2));
    EXPECT_FALSE(f.t->TreeStates() & tsEditPending);
    // The first click selected and focused row 2, so this click arms tsEditPending instead of
    // editing at once.
    QTest::mouseClick(f.t->viewport(), Qt::LeftButton, Qt::NoModifier, f.Label(2));
    EXPECT_TRUE(f.t->TreeStates() & tsEditPending);
    EXPECT_FALSE(f.t->IsEditing()); // not before the delay
    QTRY_VERIFY(f.t->IsEditing());
    EXPECT_EQ(f.t->FocusedNode(), f.rows[2]);
    // Escape ends this edit, so the double click below starts with no edit running.
    QTest::keyClick(f.Editor(), Qt::Key_Escape);

    // A double click on the selected label never edits.
    QTest::mouseDClick(f.t->viewport(), Qt::LeftButton, Qt::NoModifier, f.Label(2));
    EXPECT_FALSE(f.t->TreeStates() & tsEditPending);
    // Past the delay: the edit would have started by now.
    ASSERT_TRUE(testsupport::letTimerTicksPass(int(f.t->EditDelay), 3));
    EXPECT_FALSE(f.t->IsEditing());
}

// Focus and selection are set directly, so one click is enough to arm the pending edit. Losing
// focus must then drop it, timer included.
TEST(TreeEdit, FocusLossDropsAPendingEdit)
{
    Fixture f;
    f.t->EditDelay = 10;
    f.t->SetFocusedNode(f.rows[0]);
    f.t->SetSelected(f.rows[0], true);
    QTest::mouseClick(f.t->viewport(), Qt::LeftButton, Qt::NoModifier, f.Label(0));
    ASSERT_TRUE(f.t->TreeStates() & tsEditPending);
    f.other->setFocus();
    EXPECT_FALSE(f.t->TreeStates() & tsEditPending);
    // Past the delay: a live timer would have started the edit.
    ASSERT_TRUE(testsupport::letTimerTicksPass(int(f.t->EditDelay), 3));
    EXPECT_FALSE(f.t->IsEditing());
}

// Records the calls the tree makes on an owner's link.
class RecordingLink : public IVTEditLink {
public:
    // Held by reference, so the test's vector must outlive the link.
    std::vector<std::string>& log;
    // Set by CancelEdit, EndEdit or the test itself. IsActive reports the opposite, and the tree
    // checks it before ending the link.
    bool stopped = false;
    TRect bounds;
    explicit RecordingLink(std::vector<std::string>& Log) : log(Log) {}
    bool BeginEdit() override { log.push_back("BeginEdit"); return true; }
    bool CancelEdit() override { log.push_back("CancelEdit"); stopped = true; return true; }
    bool IsActive() override { return !stopped; }
    bool EndEdit() override { log.push_back("EndEdit"); stopped = true; return true; }
    bool PrepareEdit(TBaseVirtualTree*, PVirtualNode, TColumnIndex) override
    {
        log.push_back("PrepareEdit");
        return true;
    }
    TRect GetBounds() override { return bounds; }
    void SetBounds(const TRect& R) override
    {
        log.push_back("SetBounds");
        bounds = R;
    }
};

// Column 1 is edited through an owner's link. The tree calls PrepareEdit, SetBounds and BeginEdit
// in that order and gives the whole cell as bounds. Widening the column to 150 moves the bounds,
// and EndEditNode calls EndEdit and sends OnEdited.
TEST(TreeEdit, OwnersLink)
{
    Fixture f;
    f.t->Header().Columns().Add()->SetWidth(100);
    f.t->Header().Columns().Add()->SetWidth(120);
    f.t->Header().SetOptions(f.t->Header().Options() | hoVisible);
    std::vector<std::string> log;
    f.t->OnCreateEditor = [&](TBaseVirtualTree*, PVirtualNode, TColumnIndex, std::shared_ptr<IVTEditLink>& link) {
        link = std::make_shared<RecordingLink>(log);
    };
    ASSERT_TRUE(f.t->EditNode(f.rows[1], 1));
    EXPECT_EQ(log, (std::vector<std::string>{"PrepareEdit", "SetBounds", "BeginEdit"}));
    auto* link = static_cast<RecordingLink*>(f.t->EditLink().get());
    const TRect cell = f.t->GetDisplayRect(f.rows[1], 1, false);
    EXPECT_EQ(link->bounds, cell); // the whole cell, not the text
    // A resized edit column moves the editor's sides.
    f.t->Header().Columns()[1]->SetWidth(150);
    EXPECT_EQ(link->bounds.Right - link->bounds.Left, 150);
    f.t->EndEditNode();
    EXPECT_EQ(log.back(), "EndEdit");
    EXPECT_EQ(f.c.edited, 1);
    // A link that ended itself is not ended again by the tree.
    ASSERT_TRUE(f.t->EditNode(f.rows[2], 1));
    log.clear();
    // Marks the link inactive behind the tree's back. CancelEditNode then makes no call on it but
    // still sends OnEditCancelled.
    static_cast<RecordingLink*>(f.t->EditLink().get())->stopped = true;
    f.t->CancelEditNode();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(f.c.cancelled, 1);
}

// On a base tree, a handler that leaves the link empty makes EditNode throw EVirtualTreeError, and
// no edit starts. The string tree falls back to its own TStringEditLink.
TEST(TreeEdit, NilLinkFromAHandler)
{
    TBaseVirtualTree t;
    t.SetOptions(t.Options() | voEditable);
    t.SetRootNodeCount(2);
    t.OnCreateEditor = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, std::shared_ptr<IVTEditLink>&) {};
    try {
        t.EditNode(t.GetFirst(), NoColumn);
        FAIL() << "no error";
    } catch (const EVirtualTreeError& e) {
        EXPECT_EQ(e.message(), "Edit link must not be nil.");
    }
    EXPECT_FALSE(t.IsEditing());
    // The string tree brings its own link instead.
    Fixture f;
    f.t->OnCreateEditor = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, std::shared_ptr<IVTEditLink>&) {};
    EXPECT_TRUE(f.t->EditNode(f.rows[0], NoColumn));
    EXPECT_NE(f.Editor(), nullptr);
}

// Destroying the tree mid-edit ends the edit silently: no OnEditCancelled, no OnNewText, and the
// editor widget goes with the tree, as the null QPointer shows.
TEST(TreeEdit, TreeGoesWhileEditing)
{
    auto f = std::make_unique<Fixture>();
    ASSERT_TRUE(f->t->EditNode(f->rows[1], NoColumn));
    QPointer<TVTEdit> edit = f->Editor();
    QTest::keyClicks(edit, "x");
    // Replaces the fixture's handler with a local counter, so a call during destruction would
    // still be seen.
    int cancelled = 0;
    f->t->OnEditCancelled = [&](TBaseVirtualTree*, TColumnIndex) { ++cancelled; };
    delete f->t;
    EXPECT_EQ(cancelled, 0); // the owner is not told
    EXPECT_EQ(f->c.newText, 0);
    EXPECT_TRUE(edit.isNull());
}

} // namespace

namespace {

// A press in the header drops a pending slow-click edit; moving a column ends a running edit
// (keeping what was typed) instead of leaving the editor over the column's old place.
TEST(TreeEdit, HeaderPressAndColumnMove)
{
    Fixture f;
    for (int i = 0; i < 2; ++i)
        f.t->Header().Columns().Add()->SetWidth(120);
    f.t->Header().SetOptions(f.t->Header().Options() | hoVisible);
    f.t->EditDelay = 10;
    f.t->SetFocusedNode(f.rows[0]);
    f.t->SetSelected(f.rows[0], true);
    QTest::mouseClick(f.t->viewport(), Qt::LeftButton, Qt::NoModifier, f.Label(0));
    ASSERT_TRUE(f.t->TreeStates() & tsEditPending);
    // With two 120-pixel columns, x = 200 falls in the second column's header, away from the armed
    // label.
    QTest::mousePress(f.t->HeaderWidget(), Qt::LeftButton, {}, QPoint(200, 5));
    QTest::mouseRelease(f.t->HeaderWidget(), Qt::LeftButton, {}, QPoint(200, 5));
    EXPECT_FALSE(f.t->TreeStates() & tsEditPending);
    ASSERT_TRUE(testsupport::letTimerTicksPass(int(f.t->EditDelay), 3));
    EXPECT_FALSE(f.t->IsEditing());

    ASSERT_TRUE(f.t->EditNode(f.rows[1], 0));
    QTest::keyClicks(f.Editor(), "moved");
    // Moving column 1 to the front shifts the edited column 0. The edit ends as accepted, and
    // "moved" is written back through OnNewText.
    f.t->Header().Columns()[1]->SetPosition(0);
    EXPECT_FALSE(f.t->IsEditing());
    EXPECT_EQ(f.c.edited, 1);
    EXPECT_EQ(f.texts[1], "moved");
}

} // namespace
