// Clipboard and drag and drop: the data-object answers, the text and node formats, cut, copy
// and paste within and between trees, and the drop position and effect rule.
#include "support/TestSupport.h"
#include "tree/VirtualTrees.h"
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace {

// A string tree whose captions live in a map and travel through the stream's caption chunks.
struct Tree {
    // Declared before t, so it is built first and destroyed last. t's OnFreeNode erases entries
    // while t is being destroyed, and the map must still exist then.
    std::map<PVirtualNode, QString> text; // first: the tree frees its nodes into it as it goes
    TVirtualStringTree t;
    Tree()
    {
        t.setFrameStyle(QFrame::NoFrame);
        // Reads captions from the map and appends the column number for columns above 0, so a
        // caption "x" reads "x2" in column 2.
        t.OnGetText = [this](TBaseVirtualTree*, PVirtualNode n, TColumnIndex c, TVSTTextType, QString& s) {
            auto it = text.find(n);
            s = it == text.end() ? QString() : it->second;
            if (c > 0)
                s += QString::number(c);
        };
        // Stores incoming captions. This is how nodes that are pasted or dropped get their text in
        // the receiving tree.
        t.OnNewText = [this](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, const QString& s) { text[n] = s; };
        // Erasing freed nodes means a later node that reuses the same address does not inherit a
        // stale caption.
        t.OnFreeNode = [this](TBaseVirtualTree*, PVirtualNode n) { text.erase(n); };
    }
    PVirtualNode Add(PVirtualNode parent, const QString& s)
    {
        PVirtualNode n = t.AddChild(parent);
        text[n] = s;
        t.InvalidateNode(n); // the width measured while adding had no text yet
        return n;
    }
    // Returns the captions of the direct children of parent in sibling order; with no parent, the
    // top-level nodes.
    std::vector<QString> Texts(PVirtualNode parent = nullptr)
    {
        std::vector<QString> r;
        for (PVirtualNode n = t.GetFirstChild(parent); n; n = n->NextSibling)
            r.push_back(text[n]);
        return r;
    }
    // Turns on voMultiSelect first, because in single-select mode each add would drop the previous
    // node. ClearSelection then leaves exactly the listed nodes selected.
    void Select(std::initializer_list<PVirtualNode> nodes)
    {
        t.SetOptions(t.Options() | voMultiSelect);
        t.ClearSelection();
        for (PVirtualNode n : nodes)
            t.AddToSelection(n);
    }
};

// Defaults to a global-memory medium, the content aspect and index -1, so each test case changes
// only the field it exercises.
TFormatEtc Fmt(std::uint16_t cf, std::uint32_t tymed = TYMED_HGLOBAL, std::uint32_t aspect = DVASPECT_CONTENT,
               std::int32_t index = -1)
{
    TFormatEtc f;
    f.cfFormat = cf;
    f.tymed = tymed;
    f.dwAspect = aspect;
    f.lindex = index;
    return f;
}

TEST(TreeTransfer, FormatListAndEnumerator)
{
    TFormatEtcList list;
    // Items(0) on an empty list and SetItems(3) on a three-item list both throw, so indices must
    // lie in 0 to Count-1.
    EXPECT_THROW(list.Items(0), EListError);
    for (std::uint16_t cf : {1, 2, 3})
        list.Add(Fmt(cf));
    EXPECT_THROW(list.SetItems(3, Fmt(9)), EListError);
    TEnumFormatEtc e(list);
    TFormatEtc out[4];
    int fetched = -1;
    EXPECT_EQ(e.Next(2, out, &fetched), S_OK);
    EXPECT_EQ(fetched, 2);
    EXPECT_EQ(out[1].cfFormat, 2);
    // The clone starts at the position reached so far, after two items, and then moves
    // independently of e.
    std::shared_ptr<TEnumFormatEtc> copy;
    EXPECT_EQ(e.Clone(copy), S_OK);
    EXPECT_EQ(e.Skip(2), S_FALSE) << "only one left: no move";
    // Next still returns S_OK when it fetches fewer items than asked: here 1 of 4, because the
    // failed Skip did not move.
    EXPECT_EQ(e.Next(4, out, &fetched), S_OK);
    EXPECT_EQ(fetched, 1);
    EXPECT_EQ(out[0].cfFormat, 3);
    // At the end, Next returns S_FALSE and sets the fetched count to 0.
    EXPECT_EQ(e.Next(1, out, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0);
    // The fetched-count pointer may be null when asking for one item.
    EXPECT_EQ(copy->Next(1, out, nullptr), S_OK) << "the clone kept its own position";
    EXPECT_EQ(out[0].cfFormat, 3);
    EXPECT_EQ(e.Reset(), S_OK);
    // After Reset, skipping exactly the three items returns S_OK.
    EXPECT_EQ(e.Skip(3), S_OK);
}

TEST(TreeTransfer, QueryGetDataAnswersTheMostSpecificMismatch)
{
    Tree a;
    TBaseDragDropManager* m = a.t.DragManager();
    struct Case {
        TFormatEtc format;
        HResult want;
    } cases[] = {
        {Fmt(CF_TEXT), S_OK},
        {Fmt(CF_TEXT, TYMED_ISTREAM), DV_E_TYMED},
        {Fmt(CF_VIRTUALTREE, TYMED_HGLOBAL, 4), DV_E_DVASPECT},
        {Fmt(CF_UNICODETEXT, TYMED_HGLOBAL, DVASPECT_CONTENT, 0), DV_E_LINDEX},
        {Fmt(CF_VTREFERENCE, TYMED_HGLOBAL | TYMED_ISTREAM), S_OK},
        {Fmt(7), DV_E_FORMATETC},
    };
    // Each case breaks one field. A known format with the wrong medium, aspect or index returns
    // the code for that field, a medium mask that includes global memory is accepted, and an
    // unknown format gives DV_E_FORMATETC.
    for (const Case& c : cases)
        EXPECT_EQ(m->QueryGetData(c.format), c.want) << c.format.cfFormat;
    // With native formats only, CF_TEXT is no longer offered, so the format check fails before the
    // medium is looked at.
    m->SetFormats(ofNative);
    EXPECT_EQ(m->QueryGetData(Fmt(CF_TEXT, TYMED_ISTREAM)), DV_E_FORMATETC) << "not offered";
    std::shared_ptr<TEnumFormatEtc> e;
    // Formats are enumerated only in the get direction; the set direction answers OLE_S_USEREG and
    // hands back no enumerator.
    EXPECT_EQ(m->EnumFormatEtc(DATADIR_SET, e), OLE_S_USEREG);
    EXPECT_FALSE(e);
    ASSERT_EQ(m->EnumFormatEtc(DATADIR_GET, e), S_OK);
    TFormatEtc out[3];
    int n = 0;
    e->Next(3, out, &n);
    // Native formats are exactly two: the reference format first, then the tree format.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(out[0].cfFormat, CF_VTREFERENCE);
    EXPECT_EQ(out[1].cfFormat, CF_VIRTUALTREE);
    // SetData records the format but never takes data.
    TStgMedium medium;
    // With the last argument false, the format is added to the offered list, so CF_TEXT answers
    // S_OK again. With true, as for CF_UNICODETEXT, it is not added.
    EXPECT_EQ(m->SetData(Fmt(CF_TEXT), medium, false), E_FAIL);
    EXPECT_EQ(m->QueryGetData(Fmt(CF_TEXT)), S_OK);
    EXPECT_EQ(m->SetData(Fmt(CF_UNICODETEXT), medium, true), E_FAIL);
    EXPECT_EQ(m->QueryGetData(Fmt(CF_UNICODETEXT)), DV_E_FORMATETC);
    EXPECT_EQ(m->GetDataHere(Fmt(CF_TEXT), medium), E_NOTIMPL);
}

TEST(TreeTransfer, NothingMarkedRendersNothing)
{
    Tree a;
    a.Add(nullptr, "x");
    TStgMedium medium;
    // With no node marked by a copy or cut, every known format fails with E_FAIL. An unknown
    // format still gets DV_E_FORMATETC, because the format is checked before there is anything to
    // render.
    for (std::uint16_t cf : {CF_TEXT, CF_UNICODETEXT, CF_VIRTUALTREE})
        EXPECT_EQ(a.t.DragManager()->GetData(Fmt(cf), medium), E_FAIL) << cf;
    EXPECT_EQ(a.t.DragManager()->GetData(Fmt(99), medium), DV_E_FORMATETC);
}

TEST(TreeTransfer, TextOfALevelTwoNodeInThreeColumns)
{
    Tree a;
    for (int i = 0; i < 3; ++i)
        a.t.Header().Columns().Add();
    PVirtualNode deep = a.Add(a.Add(a.Add(nullptr, "r"), "m"), "a");
    a.text[deep] = "a";
    // Replaces the fixture's handler so that the deep node reads "a", "b" and "c" in columns 0 to
    // 2.
    a.t.OnGetText = [&](TBaseVirtualTree*, PVirtualNode n, TColumnIndex c, TVSTTextType, QString& s) {
        s = n == deep ? QString("abc").mid(c, 1) : "?";
    };
    a.Select({deep});
    a.t.CopyToClipboard();
    TStgMedium medium;
    ASSERT_EQ(a.t.DragManager()->GetData(Fmt(CF_UNICODETEXT), medium), S_OK);
    // One leading tab per level (two for level 2), then the column texts joined by tabs, and a CR
    // at the end of the line.
    const QString expected = "\t\ta\tb\tc\r";
    // UTF-16 little-endian with a terminating NUL, hence size + 1 code units.
    QByteArray utf16((expected.size() + 1) * 2, '\0');
    qToLittleEndian<quint16>(expected.utf16(), expected.size(), utf16.data());
    EXPECT_EQ(medium.Handle.toHex(' '), utf16.toHex(' '));
    ASSERT_EQ(a.t.DragManager()->GetData(Fmt(CF_TEXT), medium), S_OK);
    // The 8-bit form is the 8 characters plus a NUL, 9 bytes.
    EXPECT_EQ(medium.Handle, QByteArray("\t\ta\tb\tc\r", 9));
    // Other programs read it as plain text without the NUL.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    // Drops the pending copy so the next test starts without marks or clipboard ownership.
    a.t.CancelCutOrCopy();
}

TEST(TreeTransfer, ResourceBlockReadsBackIntoAnotherTree)
{
    Tree a, b;
    PVirtualNode p = a.Add(nullptr, "p");
    a.Add(p, "child");
    PVirtualNode q = a.Add(nullptr, "q");
    a.Select({p, p->FirstChild, q}); // the child travels inside its parent's chunk, once
    a.t.CopyToClipboard();
    TStgMedium medium;
    ASSERT_EQ(a.t.DragManager()->GetData(Fmt(CF_VIRTUALTREE), medium), S_OK);
    ASSERT_GE(medium.Handle.size(), 4);
    // The block starts with a 32-bit little-endian length that counts the bytes after it.
    EXPECT_EQ(qFromLittleEndian<quint32>(medium.Handle.constData()), quint32(medium.Handle.size() - 4));
    QMimeData data;
    data.setData("application/x-virtual-tree-resource", medium.Handle);
    // Finding the source tree needs the reference format; resource bytes alone name no tree.
    EXPECT_EQ(GetTreeFromDataObject(&data), nullptr) << "no reference block";
    // No source tree and no target node: amAddChildLast appends p and q at the top level of b,
    // with p's child under p.
    EXPECT_TRUE(b.t.ProcessOLEData(nullptr, &data, nullptr, amAddChildLast, false));
    EXPECT_EQ(b.Texts(), (std::vector<QString>{"p", "q"}));
    EXPECT_EQ(b.Texts(b.t.GetFirst()), (std::vector<QString>{"child"}));
    a.t.CancelCutOrCopy();
}

TEST(TreeTransfer, ReferenceNamesOnlyLiveTreesOfThisProcess)
{
    Tree a;
    a.Select({a.Add(nullptr, "x")});
    a.t.CopyToClipboard();
    const QMimeData* ours = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(GetTreeFromDataObject(ours), &a.t);
    QByteArray block = ours->data("application/x-virtual-tree-reference");
    // Twelve bytes: a length word of 8, then a word at offset 4 compared with the process id, then
    // a word at offset 8 that identifies the tree.
    ASSERT_EQ(block.size(), 12);
    EXPECT_EQ(qFromLittleEndian<quint32>(block.constData()), 8u);
    QMimeData other;
    // A different process id makes the reference belong to another process.
    qToLittleEndian(quint32(getpid() + 1), block.data() + 4);
    other.setData("application/x-virtual-tree-reference", block);
    EXPECT_EQ(GetTreeFromDataObject(&other), nullptr) << "another process";
    QMimeData stale;
    QByteArray unknown = ours->data("application/x-virtual-tree-reference");
    // Flipping the low bit of the tree word leaves a reference that matches no live tree.
    qToLittleEndian(qFromLittleEndian<quint32>(unknown.constData() + 8) ^ 1u, unknown.data() + 8);
    stale.setData("application/x-virtual-tree-reference", unknown);
    EXPECT_EQ(GetTreeFromDataObject(&stale), nullptr) << "no such tree";
    a.t.CancelCutOrCopy();
}

TEST(TreeTransfer, ReplacedClipboardCancelsTheCut)
{
    Tree a;
    PVirtualNode x = a.Add(nullptr, "x");
    a.Select({x});
    a.t.CutToClipboard();
    EXPECT_TRUE(a.t.TreeStates() & tsCutPending);
    EXPECT_TRUE(x->States & nsCutOrCopy);
    // When another owner replaces the clipboard, the pending cut and the node marks are dropped.
    QGuiApplication::clipboard()->setText("someone else's");
    EXPECT_FALSE(a.t.TreeStates() & tsCutPending);
    EXPECT_FALSE(x->States & nsCutOrCopy);
    // A second copy replacing the tree's own first one keeps the new marks.
    a.t.CopyToClipboard();
    // The second copy replaces the tree's own clipboard data. Losing the clipboard to itself must
    // not cancel the marks just set.
    a.t.CopyToClipboard();
    EXPECT_TRUE(a.t.TreeStates() & tsCopyPending);
    EXPECT_TRUE(x->States & nsCutOrCopy);
    // Clearing the tree takes its data off the clipboard.
    a.t.Clear();
    EXPECT_EQ(GetTreeFromDataObject(QGuiApplication::clipboard()->mimeData()), nullptr);
    EXPECT_FALSE(a.t.TreeStates() & tsCopyPending);
}

TEST(TreeTransfer, CutTwoAndPasteUnderAThird)
{
    Tree a;
    PVirtualNode na = a.Add(nullptr, "A"), nb = a.Add(nullptr, "B"), nc = a.Add(nullptr, "C");
    a.Add(na, "A1");
    a.Select({na, nb});
    a.t.CutToClipboard();
    // The paste goes to the focused node. In the default paste mode the pasted nodes become its
    // children in their original order.
    a.t.SetFocusedNode(nc);
    const Cardinal total = a.t.TotalCount();
    EXPECT_TRUE(a.t.PasteFromClipboard());
    // A cut pasted into the same tree is a move, so the total node count stays the same.
    EXPECT_EQ(a.t.TotalCount(), total) << "moved, nothing deleted";
    EXPECT_EQ(a.Texts(), (std::vector<QString>{"C"}));
    EXPECT_EQ(a.Texts(nc), (std::vector<QString>{"A", "B"}));
    EXPECT_EQ(a.Texts(nc->FirstChild), (std::vector<QString>{"A1"}));
    EXPECT_FALSE(a.t.TreeStates() & tsCutPending);
    // After the move, no node keeps its cut mark.
    for (PVirtualNode n = a.t.GetFirst(); n; n = a.t.GetNext(n))
        EXPECT_FALSE(n->States & nsCutOrCopy);
}

TEST(TreeTransfer, CopyAndCutBetweenTwoTrees)
{
    Tree a, b;
    PVirtualNode x = a.Add(nullptr, "x"), y = a.Add(nullptr, "y");
    a.Add(x, "x1");
    PVirtualNode target = b.Add(nullptr, "target");
    std::vector<QString> copied;
    // Called for each pasted top node with the target as parent. The node already has its caption
    // in b, so "y" can be refused by its text.
    b.t.OnNodeCopying = [&](TBaseVirtualTree*, PVirtualNode n, PVirtualNode parent, bool& allowed) {
        EXPECT_EQ(parent, target);
        allowed = b.text[n] != "y";
    };
    b.t.OnNodeCopied = [&](TBaseVirtualTree*, PVirtualNode n) { copied.push_back(b.text[n]); };
    a.Select({x, y});
    a.t.CopyToClipboard();
    b.t.SetFocusedNode(target);
    EXPECT_TRUE(b.t.PasteFromClipboard());
    EXPECT_EQ(b.Texts(target), (std::vector<QString>{"x"})) << "y was refused";
    EXPECT_EQ(b.Texts(target->FirstChild), (std::vector<QString>{"x1"}));
    // OnNodeCopied fires only for accepted nodes; x1 travels inside x and is not reported
    // separately.
    EXPECT_EQ(copied, (std::vector<QString>{"x"}));
    EXPECT_EQ(a.Texts(), (std::vector<QString>{"x", "y"})) << "a copy leaves the source";
    EXPECT_TRUE(a.t.TreeStates() & tsCopyPending) << "and stays on offer";
    // The copy stays on offer, so a second paste adds x again.
    EXPECT_TRUE(b.t.PasteFromClipboard());
    EXPECT_EQ(b.Texts(target), (std::vector<QString>{"x", "x"}));

    b.t.OnNodeCopying = nullptr;
    a.t.CutToClipboard();
    // amInsertAfter places the pasted nodes as siblings after the target instead of as its
    // children.
    b.t.DefaultPasteMode = amInsertAfter;
    EXPECT_TRUE(b.t.PasteFromClipboard());
    EXPECT_EQ(b.Texts(), (std::vector<QString>{"target", "x", "y"}));
    // A cut pasted into another tree removes the nodes from the source and ends the pending cut.
    EXPECT_EQ(a.t.RootNodeCount(), 0u);
    EXPECT_FALSE(a.t.TreeStates() & tsCutPending);
}

TEST(TreeTransfer, EffectRule)
{
    Tree a, b;
    QObject stranger;
    const int all = doCopy | doMove | doLink;
    struct Case {
        QObject* source;
        TShiftState shift;
        int allowed;
        int want;
    } cases[] = {
        {&a.t, 0, all, doMove},
        {&b.t, 0, all, doCopy},
        {&stranger, 0, all, doCopy},
        {nullptr, 0, all, doCopy},
        {&a.t, 0, doCopy | doLink, doCopy | doLink}, // default not allowed: the set stands
        {&a.t, ssCtrl, all, doCopy},
        {&b.t, ssShift, all, doMove},
        {&b.t, ssCtrl | ssShift, all, doLink},
        {&b.t, ssAlt, all, doLink},
        {&b.t, ssAlt | ssShift, all, doMove},
        {&b.t, ssShift, doCopy, doCopy}, // a request that is not allowed leaves the default
        {&a.t, ssCtrl | ssShift, doMove | doCopy, doMove},
    };
    // The default effect is move when the source is this tree and copy for anything else. Ctrl
    // requests copy, Shift move, Ctrl+Shift or Alt link, and Alt+Shift move. A request that is not
    // allowed falls back to the default; a default that is not allowed returns the allowed set
    // unchanged.
    for (const Case& c : cases)
        EXPECT_EQ(a.t.DetermineDropEffect(c.source, c.shift, QPoint(), c.allowed), c.want)
            << (c.source == &a.t) << " shift " << int(c.shift) << " allowed " << c.allowed;
}

// Three roots with a child under "two", shown on screen so that drag events sent to the viewport
// are handled with real geometry.
struct DropFixture : Tree {
    std::vector<PVirtualNode> rows;
    QMimeData data;
    DropFixture()
    {
        for (const char* s : {"one", "two", "three"})
            rows.push_back(Add(nullptr, s));
        Add(rows[1], "two.1");
        t.resize(300, 200);
        t.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&t));
        // Plain text only, so drops of this data carry only text formats and no source tree.
        data.setText("dragged text");
    }
    // Sends enter and move at a viewport point; answers whether the move was accepted.
    bool DragTo(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // Enter followed by move, as a real drag sends them; only the move's acceptance is
        // returned.
        QDragEnterEvent enter(p, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(t.viewport(), &enter);
        QDragMoveEvent move(p, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(t.viewport(), &move);
        return move.isAccepted();
    }
};

TEST(TreeTransfer, DragAtTheBottomEdgeScrollsUntilItLeaves)
{
    DropFixture f;
    // Forty more rows, so the view has room to scroll down.
    for (int i = 0; i < 40; ++i)
        f.Add(nullptr, "more");
    f.t.AutoScrollDelay = 10;
    // A point two pixels above the bottom of the client area.
    const QPoint edge(50, f.t.ClientHeight() - 2);
    f.DragTo(edge);
    EXPECT_FALSE(f.t.TreeStates() & (tsScrollPending | tsScrolling)) << "off without voAutoScroll";
    f.t.SetOptions(f.t.Options() | voAutoScroll);
    f.DragTo(edge);
    EXPECT_TRUE(f.t.TreeStates() & tsScrollPending);
    // Waits until the content has scrolled up by at least 54 pixels.
    QTRY_VERIFY(f.t.OffsetY() <= -3 * 18);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(f.t.viewport(), &leave);
    // Leaving the view ends both the pending and the running scroll state.
    EXPECT_FALSE(f.t.TreeStates() & (tsScrollPending | tsScrolling));
    const std::int64_t offset = f.t.OffsetY();
    // Several scroll ticks: a live timer would have moved it.
    ASSERT_TRUE(testsupport::letTimerTicksPass(int(f.t.AutoScrollDelay), 3));
    EXPECT_EQ(f.t.OffsetY(), offset);
}

TEST(TreeTransfer, DropModeByPlaceInTheRow)
{
    DropFixture f;
    const int label = 18 + 4 + 5;
    // An x position 20 pixels past the end of the text of "three".
    const int right = 18 + 4 + f.t.NodeWidth(f.rows[2], NoColumn) + 20;
    struct Case {
        QPoint p;
        int row;
        TDropMode mode;
    } cases[] = {
        {{label, 18 + 3}, 1, dmOnNode},   {{label, 18 + 15}, 1, dmOnNode},
        {{9, 18 + 8}, 1, dmAbove},        {{9, 18 + 9}, 1, dmBelow}, // the middle line counts as below
        {{right, 2 * 18 + 1}, 2, dmAbove}, {{right, 2 * 18 + 17}, 2, dmBelow},
        {{label, 150}, -1, dmNowhere},
    };
    // Every point, including the one below all rows, is accepted. Below the rows there is no
    // target and the mode is dmNowhere.
    for (const Case& c : cases) {
        EXPECT_TRUE(f.DragTo(c.p));
        EXPECT_EQ(f.t.DropTargetNode, c.row < 0 ? nullptr : f.rows[size_t(c.row)]) << c.p.x() << "," << c.p.y();
        EXPECT_EQ(f.t.LastDropMode, c.mode) << c.p.x() << "," << c.p.y();
    }
    QDragLeaveEvent leave;
    // Leaving after a move over a row clears the target.
    f.DragTo({label, 3});
    QCoreApplication::sendEvent(f.t.viewport(), &leave);
    EXPECT_EQ(f.t.DropTargetNode, nullptr);
}

TEST(TreeTransfer, DropsGoToTheOwnerAndAlwaysClearTheTarget)
{
    DropFixture f;
    const QPoint onTwo(18 + 4 + 5, 18 + 9);
    // No handler: refused, and the mark goes.
    f.DragTo(onTwo);
    ASSERT_EQ(f.t.DropTargetNode, f.rows[1]);
    // With no OnDragDrop handler the drop is refused, and the target is cleared anyway.
    QDropEvent drop(onTwo, Qt::CopyAction | Qt::MoveAction, &f.data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.t.viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(f.t.DropTargetNode, nullptr);

    std::vector<std::uint16_t> formats;
    TDropMode mode = dmNowhere;
    int seenEffect = -1;
    f.t.OnDragDrop = [&](TBaseVirtualTree*, QObject* source, const QMimeData* d, const std::vector<std::uint16_t>& fm,
                         TShiftState, const QPoint&, int& effect, TDropMode m) {
        EXPECT_EQ(source, nullptr) << "text from outside has no source tree";
        EXPECT_EQ(d->text(), "dragged text");
        formats = fm;
        mode = m;
        seenEffect = effect;
        // The handler overrides the effect; the drop action reported back to Qt must follow it.
        effect = doCopy;
    };
    f.DragTo(onTwo, Qt::ShiftModifier);
    QDropEvent shifted(onTwo, Qt::CopyAction | Qt::MoveAction, &f.data, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(f.t.viewport(), &shifted);
    EXPECT_TRUE(shifted.isAccepted());
    EXPECT_EQ(shifted.dropAction(), Qt::CopyAction) << "the handler's effect goes back";
    // Text from outside defaults to copy; Shift requests move, which is what the handler sees.
    EXPECT_EQ(seenEffect, doMove) << "Shift asks for a move";
    EXPECT_EQ(mode, dmOnNode);
    // Plain text is presented as the Unicode format first, then the 8-bit format.
    EXPECT_EQ(formats, (std::vector<std::uint16_t>{CF_UNICODETEXT, CF_TEXT}));
    EXPECT_EQ(f.t.DropTargetNode, nullptr);

    // A refusing OnDragOver turns the effect to 0, so the move is not accepted.
    f.t.OnDragOver = [](TBaseVirtualTree*, QObject*, TShiftState, TDragState, const QPoint&, TDropMode, int&,
                        bool& accept) { accept = false; };
    EXPECT_FALSE(f.DragTo(onTwo));
}

TEST(TreeTransfer, DropOfNodesFromAnotherTreeMovesThemThroughTheOwner)
{
    DropFixture f;
    Tree source;
    PVirtualNode s1 = source.Add(nullptr, "s1"), s2 = source.Add(nullptr, "s2");
    source.Select({s1, s2});
    // The clipboard's data object is the same one a drag carries, so it also names the source
    // tree.
    source.t.CopyToClipboard(); // the same data object a drag carries
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    f.t.OnDragDrop = [&](TBaseVirtualTree* sender, QObject* src, const QMimeData* d, const std::vector<std::uint16_t>&,
                         TShiftState, const QPoint&, int& effect, TDropMode m) {
        EXPECT_EQ(src, &source.t);
        EXPECT_EQ(m, dmBelow);
        auto* tree = static_cast<TBaseVirtualTree*>(sender);
        // The source is another tree, so its default effect is copy and Shift turns it into move.
        // With move, ProcessOLEData removes the nodes from the source.
        tree->ProcessOLEData(static_cast<TBaseVirtualTree*>(src), d, tree->DropTargetNode, amInsertAfter,
                             effect == doMove);
    };
    // x 9 in the lower half of the first row maps to dmBelow, following the middle-line rule in
    // the drop-mode cases.
    const QPoint belowOne(9, 12);
    QDragEnterEvent enter(belowOne, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(f.t.viewport(), &enter);
    QDragMoveEvent move(belowOne, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(f.t.viewport(), &move);
    QDropEvent drop(belowOne, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(f.t.viewport(), &drop);
    // amInsertAfter on "one" puts s1 and s2 between "one" and "two", keeping their order.
    EXPECT_EQ(f.Texts(), (std::vector<QString>{"one", "s1", "s2", "two", "three"}));
    EXPECT_EQ(source.t.RootNodeCount(), 0u) << "Shift moved them";
}

} // namespace

namespace {

TEST(TreeTransfer, WaitingOnADropTargetWithChildrenOpensIt)
{
    DropFixture f;
    f.t.SetOptions(f.t.Options() | voAutoDropExpand);
    // "two" has a child, so hovering on it past 20 ms expands it.
    f.t.AutoExpandDelay = 20;
    const QPoint onTwo(18 + 4 + 5, 18 + 9);
    f.DragTo(onTwo);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.t.Expanded(f.rows[1]); }, 5000));
    // Leaving before the delay opens nothing.
    f.t.SetExpanded(f.rows[1], false);
    f.t.AutoExpandDelay = 30;
    // Moving away and back restarts the delay, and the leave that follows cancels it before it
    // expires.
    f.DragTo(QPoint(5, 150));
    f.DragTo(onTwo);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(f.t.viewport(), &leave);
    // Past the delay: the killed timer would have opened it.
    ASSERT_TRUE(testsupport::letTimerTicksPass(int(f.t.AutoExpandDelay), 3));
    EXPECT_FALSE(f.t.Expanded(f.rows[1]));
}

TEST(TreeTransfer, APressOnASelectedNodeKeepsTheSelectionForADrag)
{
    DropFixture f;
    f.t.SetOptions(f.t.Options() | voMultiSelect);
    // Allowing drags lets a press on a selected node arm a pending drag instead of selecting at
    // once.
    f.t.OnDragAllowed = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, bool& allowed) { allowed = true; };
    f.t.AddToSelection(f.rows[0]);
    f.t.AddToSelection(f.rows[2]);
    const QPoint onThree(18 + 4 + 5, 2 * 18 + 9);
    QTest::mousePress(f.t.viewport(), Qt::LeftButton, {}, onThree);
    EXPECT_TRUE(f.t.TreeStates() & tsDragPending);
    EXPECT_EQ(f.t.SelectedCount(), 2u) << "both stay selected for the drag";
    // Released without a drag: the click selects as ever.
    QTest::mouseRelease(f.t.viewport(), Qt::LeftButton, {}, onThree);
    EXPECT_FALSE(f.t.TreeStates() & tsDragPending);
    // A release without a drag then does the ordinary click: only the pressed node is selected,
    // and it takes the focus.
    EXPECT_EQ(f.t.SelectedCount(), 1u);
    EXPECT_TRUE(f.t.Selected(f.rows[2]));
    EXPECT_EQ(f.t.FocusedNode(), f.rows[2]);
    // Without OnDragAllowed nothing is armed.
    f.t.OnDragAllowed = nullptr;
    QTest::mousePress(f.t.viewport(), Qt::LeftButton, {}, onThree);
    EXPECT_FALSE(f.t.TreeStates() & tsDragPending);
    QTest::mouseRelease(f.t.viewport(), Qt::LeftButton, {}, onThree);
}

} // namespace

namespace {

TEST(TreeTransfer, ClassLibraryDragAnswersItsEffect)
{
    DropFixture f;
    QObject dragObject;
    const QPoint onTwo(18 + 4 + 5, 18 + 9);
    // A source that is not this tree defaults to copy, and Shift turns it into move. The move also
    // sets the target and the drop mode.
    EXPECT_EQ(f.t.ClassDragOver(&dragObject, 0, dsDragEnter, onTwo), doCopy);
    EXPECT_EQ(f.t.ClassDragOver(&dragObject, ssShift, dsDragMove, onTwo), doMove);
    EXPECT_EQ(f.t.DropTargetNode, f.rows[1]);
    EXPECT_EQ(f.t.LastDropMode, dmOnNode);
    int drops = 0;
    QObject* seen = nullptr;
    PVirtualNode target = nullptr;
    // A class-library drop passes no mime data and no formats, and offers copy and move together.
    f.t.OnDragDrop = [&](TBaseVirtualTree* t, QObject* source, const QMimeData* data,
                         const std::vector<std::uint16_t>& formats, TShiftState, const QPoint&, int& effect, TDropMode) {
        ++drops;
        seen = source;
        target = static_cast<TBaseVirtualTree*>(t)->DropTargetNode;
        EXPECT_EQ(data, nullptr);
        EXPECT_TRUE(formats.empty());
        EXPECT_EQ(effect, doCopy | doMove);
    };
    f.t.ClassDragDrop(&dragObject, 0, onTwo);
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(seen, &dragObject);
    // The drop uses the target left by the last move and clears it afterwards.
    EXPECT_EQ(target, f.rows[1]) << "the target the last move left";
    EXPECT_EQ(f.t.DropTargetNode, nullptr);
    f.t.OnDragOver = [](TBaseVirtualTree*, QObject*, TShiftState, TDragState, const QPoint&, TDropMode, int&,
                        bool& accept) { accept = false; };
    // A refusing OnDragOver makes ClassDragOver return 0; a leave also returns 0 and clears the
    // target.
    EXPECT_EQ(f.t.ClassDragOver(&dragObject, 0, dsDragMove, onTwo), 0);
    EXPECT_EQ(f.t.ClassDragOver(&dragObject, 0, dsDragLeave, onTwo), 0);
    EXPECT_EQ(f.t.DropTargetNode, nullptr) << "leaving clears the target";
}

} // namespace

namespace {

// A node freed while it is the drop target: the freed block comes back for the next node,
// which neither timer 1 nor a class-library drop may take for the old target.
TEST(TreeTransfer, AFreedDropTargetIsForgotten)
{
    DropFixture f;
    f.t.SetOptions(f.t.Options() | voAutoDropExpand);
    f.t.AutoExpandDelay = 30;
    const QPoint onTwo(18 + 4 + 5, 18 + 9);
    f.DragTo(onTwo);
    ASSERT_EQ(f.t.DropTargetNode, f.rows[1]);
    // Freeing the drop target clears DropTargetNode at once.
    f.t.DeleteNode(f.rows[1]);
    EXPECT_EQ(f.t.DropTargetNode, nullptr);
    // y may reuse the freed block, and it gets a child so that an expand would be possible.
    PVirtualNode y = f.Add(nullptr, "y");
    f.Add(y, "y.1");
    // Waits past the auto-expand delay so that a timer still holding the old target would have
    // fired by now.
    ASSERT_TRUE(testsupport::letTimerTicksPass(int(f.t.AutoExpandDelay), 3));
    EXPECT_FALSE(f.t.Expanded(y)) << "timer 1 expanded a node never dragged over";

    QObject dragObject;
    // A class-library drag over the first row makes it the target.
    EXPECT_EQ(f.t.ClassDragOver(&dragObject, 0, dsDragMove, QPoint(18 + 4 + 5, 9)), doCopy);
    ASSERT_EQ(f.t.DropTargetNode, f.rows[0]);
    f.t.DeleteNode(f.rows[0]);
    // z may reuse the freed first row.
    f.Add(nullptr, "z");
    // Starts out non-null, so the assertion below passes only if the handler runs and finds no
    // target.
    PVirtualNode target = f.rows[0];
    f.t.OnDragDrop = [&](TBaseVirtualTree* t, QObject*, const QMimeData*, const std::vector<std::uint16_t>&,
                         TShiftState, const QPoint&, int&, TDropMode) {
        target = static_cast<TBaseVirtualTree*>(t)->DropTargetNode;
    };
    // A drop below all rows; the target must already be gone because of the deletion.
    f.t.ClassDragDrop(&dragObject, 0, QPoint(5, 150));
    EXPECT_EQ(target, nullptr) << "the drop named the freed target";
}

} // namespace

namespace {

// The formats on offer follow OLEFormats also after the first copy; 8-bit text alone is still
// offered as plain text, with the text in it.
TEST(TreeTransfer, OfferedFormatsFollowOLEFormats)
{
    Tree a;
    PVirtualNode n = a.Add(nullptr, "first");
    a.Select({n});
    a.t.CopyToClipboard();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data->hasText());
    // Changing OLEFormats after a copy replaces what the clipboard offers. Text disappears, and
    // CF_TEXT becomes an unknown format for the data object.
    a.t.SetOLEFormats(ofNative);
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasText());
    TStgMedium medium;
    EXPECT_EQ(a.t.DragManager()->GetData(Fmt(CF_TEXT), medium), DV_E_FORMATETC);
    // With text formats only, the tree's own format is gone, and the clipboard text is the caption
    // followed by CR.
    a.t.SetOLEFormats(ofText);
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat("application/x-virtual-tree-resource"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "first\r");
    a.t.CancelCutOrCopy();
}

} // namespace
