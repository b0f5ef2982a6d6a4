// The column collection and the header strip: deleting and copying columns, widths that reach
// the layout, and the header's mouse interaction (resizing, dragging columns).
#include "TreeWindow.h"
#include "support/TestSupport.h"
#include "tree/VirtualTrees.h"
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The captions in display order.
std::vector<QString> Shown(const TVirtualTreeColumns& cols)
{
    std::vector<QString> r;
    for (int index : cols.PositionToIndex())
        r.push_back(cols[index]->Text());
    return r;
}

// Every column's Position is its place in the display order, and the order names each once.
void ExpectConsistent(const TVirtualTreeColumns& cols)
{
    const std::vector<int>& order = cols.PositionToIndex();
    ASSERT_EQ(int(order.size()), cols.Count());
    std::vector<bool> seen(order.size(), false);
    for (size_t p = 0; p < order.size(); ++p) {
        ASSERT_GE(order[p], 0);
        ASSERT_LT(order[p], cols.Count());
        EXPECT_FALSE(seen[size_t(order[p])]) << "column " << order[p] << " shown twice";
        seen[size_t(order[p])] = true;
        EXPECT_EQ(cols[order[p]]->Position(), p);
    }
}

void AddColumns(TVirtualTreeColumns& cols, std::initializer_list<const char*> texts)
{
    for (const char* s : texts) {
        TVirtualTreeColumn* c = cols.Add();
        c->SetText(s);
        c->SetWidth(60);
    }
}

TEST(ColumnCollection, DeletingAColumnKeepsTheOthersOrder)
{
    struct Case {
        std::vector<int> moves; // column index to move to position 0, in turn
        int deleted;
        std::vector<QString> want;
    };
    const Case cases[] = {
        {{}, 1, {"A", "C"}},
        {{2}, 1, {"C", "A"}}, // shown C, A, B
        {{2}, 2, {"A", "B"}},
        {{2}, 0, {"C", "B"}},
        {{1, 2}, 0, {"C", "B"}}, // shown C, B, A
        {{1, 2}, 1, {"C", "A"}},
    };
    for (const Case& c : cases) {
        TBaseVirtualTree t;
        auto& cols = t.Header().Columns();
        AddColumns(cols, {"A", "B", "C"});
        for (int m : c.moves)
            cols[m]->SetPosition(0);
        cols.Delete(c.deleted);
        EXPECT_EQ(Shown(cols), c.want) << c.deleted;
        ExpectConsistent(cols);
    }
}

TEST(ColumnCollection, AssignCopiesThePositionThroughTheOrder)
{
    TBaseVirtualTree t;
    auto& cols = t.Header().Columns();
    AddColumns(cols, {"A", "B"});
    cols[0]->Assign(*cols[1]); // takes B's position 1: the two swap places
    ExpectConsistent(cols);
    cols[0]->SetPosition(0);
    ExpectConsistent(cols);
    EXPECT_EQ(cols.PositionToIndex(), (std::vector<int>{0, 1}));

    // The collection and the header copy the order as it is.
    TBaseVirtualTree source;
    AddColumns(source.Header().Columns(), {"X", "Y", "Z"});
    source.Header().Columns()[2]->SetPosition(0);
    TBaseVirtualTree copy;
    copy.Header().Assign(source.Header());
    EXPECT_EQ(Shown(copy.Header().Columns()), (std::vector<QString>{"Z", "X", "Y"}));
    ExpectConsistent(copy.Header().Columns());
    copy.Header().Columns()[0]->SetPosition(2);
    EXPECT_EQ(Shown(copy.Header().Columns()), (std::vector<QString>{"Z", "Y", "X"}));
    ExpectConsistent(copy.Header().Columns());
}

// Copying a header over one that has columns: the old columns' deletion must not move the
// auto-size index the copy takes, nor size another column to fill the client.
TEST(ColumnCollection, HeaderCopyKeepsTheSourcesAutoSizeIndex)
{
    TBaseVirtualTree source;
    AddColumns(source.Header().Columns(), {"X", "Y", "Z"});
    source.Header().Columns()[0]->SetWidth(37);
    source.Header().SetAutoSizeIndex(2);
    TBaseVirtualTree copy;
    AddColumns(copy.Header().Columns(), {"A", "B", "C", "D"});
    copy.Header().SetOptions(copy.Header().Options() | hoAutoResize);
    copy.Header().Assign(source.Header());
    EXPECT_EQ(copy.Header().AutoSizeIndex(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(copy.Header().Columns()[i]->Width(), source.Header().Columns()[i]->Width()) << i;
}

TEST(ColumnCollection, DeletingTheMainSortOrFocusedColumn)
{
    TVirtualStringTree t;
    t.SetOptions(t.Options() | voExtendedFocus);
    TVTHeader& h = t.Header();
    AddColumns(h.Columns(), {"A", "B", "C", "D"});
    h.SetOptions(h.Options() | hoVisible);
    h.SetMainColumn(3);
    h.SetSortColumn(2);
    t.SetFocusedColumn(3);
    h.Columns().Delete(0); // everything behind it moves down
    EXPECT_EQ(h.MainColumn(), 2);
    EXPECT_EQ(h.SortColumn(), 1);
    EXPECT_EQ(t.FocusedColumn(), 2);
    h.Columns().Delete(1); // the sort column
    EXPECT_EQ(h.SortColumn(), -1);
    EXPECT_EQ(h.MainColumn(), 1);
    h.Columns().Delete(1); // the main and focused column
    EXPECT_EQ(h.MainColumn(), 0);
    EXPECT_EQ(t.FocusedColumn(), 0);
    EXPECT_EQ(h.Columns()[h.MainColumn()]->Text(), "B");
    h.Columns().Clear();
    EXPECT_EQ(h.MainColumn(), NoColumn);
    EXPECT_EQ(t.FocusedColumn(), NoColumn);
}

TEST(ColumnCollection, RubberBandAfterTheMainColumnWentAway)
{
    TVirtualStringTree t;
    t.setFrameStyle(QFrame::NoFrame);
    t.SetOptions(t.Options() | voMultiSelect);
    TVTHeader& h = t.Header();
    AddColumns(h.Columns(), {"A", "B", "C"});
    h.SetOptions(h.Options() | hoVisible);
    h.SetMainColumn(2);
    t.SetRootNodeCount(3);
    t.resize(300, 200);
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    h.Columns().Delete(2);
    ASSERT_LT(h.MainColumn(), h.Columns().Count());
    // From below the rows up over them: the band measures the rows in the main column.
    QWidget* v = t.viewport();
    QTest::mousePress(v, Qt::LeftButton, {}, QPoint(100, 150));
    QTest::mouseMove(v, QPoint(40, 60));
    QTest::mouseMove(v, QPoint(20, 5));
    QTest::mouseRelease(v, Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_GT(t.SelectedCount(), 0u);
}

} // namespace

namespace {

// A shown tree with a visible header whose client area is 300 pixels wide.
struct ShownHeader {
    TVirtualStringTree t;
    explicit ShownHeader(TScrollBars bars = ssBoth)
    {
        t.setFrameStyle(QFrame::NoFrame);
        t.ScrollBarOptions().SetScrollBars(bars);
        t.Header().SetOptions(t.Header().Options() | hoVisible);
        t.SetRootNodeCount(3);
        t.show();
        t.resize(300, 200); // three rows: no vertical bar
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&t));
    }
    TVirtualTreeColumns& Cols() { return t.Header().Columns(); }
    // Drags the header from x0 to x1 with the left button.
    void DragHeader(int x0, int x1)
    {
        QWidget* h = t.HeaderWidget();
        const int y = h->height() / 2;
        QTest::mousePress(h, Qt::LeftButton, {}, QPoint(x0, y));
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(h, QPoint(x0 + (x1 - x0) * step / 4, y));
        QTest::mouseRelease(h, Qt::LeftButton, {}, QPoint(x1, y));
    }
};

// The inspector's layout: "Option" 160 and "Value" filling the rest, the border between them dragged.
TEST(ColumnWidths, AutoSizeColumnFollowsEveryWidthChange)
{
    ShownHeader f;
    ASSERT_EQ(f.t.ClientWidth(), 300);
    AddColumns(f.Cols(), {"Option", "Value"});
    f.Cols()[0]->SetWidth(160);
    f.t.Header().SetAutoSizeIndex(1);
    f.t.Header().SetOptions(f.t.Header().Options() | hoAutoResize | hoColumnResize);
    ASSERT_EQ(f.Cols()[1]->Width(), 140);
    f.DragHeader(160, 200);
    EXPECT_EQ(f.Cols()[0]->Width(), 200);
    EXPECT_EQ(f.Cols()[1]->Width(), 100);
    EXPECT_EQ(f.Cols().TotalWidth(), 300);
    f.Cols()[0]->SetWidth(120);
    EXPECT_EQ(f.Cols()[1]->Width(), 180);
    EXPECT_EQ(f.t.GetDisplayRect(f.t.GetFirst(), 1, false).Right, 300);
}

TEST(ColumnWidths, HorizontalRangeFollowsEveryWidthChange)
{
    ShownHeader f;
    AddColumns(f.Cols(), {"A", "B"});
    f.t.Header().SetOptions(f.t.Header().Options() | hoColumnResize);
    QScrollBar* bar = f.t.horizontalScrollBar();
    EXPECT_EQ(bar->maximum(), 0);
    f.Cols()[1]->SetWidth(290); // 350 in 300 pixels
    EXPECT_EQ(bar->maximum(), 50);
    f.DragHeader(60, 110);
    EXPECT_EQ(f.Cols()[0]->Width(), 110);
    EXPECT_EQ(bar->maximum(), 100);
    // Scrolled to the right end, the last column's edge is the client's.
    f.t.DoScroll(Qt::Horizontal, SB_BOTTOM);
    EXPECT_EQ(f.t.OffsetX(), -100);
    f.Cols()[1]->SetWidth(100); // fits again: back to the start
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(f.t.OffsetX(), 0);
}

} // namespace

namespace {

// A column drag grabs the keyboard (so that Escape reaches it); every way the drag ends gives
// the grab back, or no other program on the display could take the keyboard.
TEST(HeaderDrag, KeyboardGrabEndsWithTheDrag)
{
    enum End { Release, Escape, FocusLoss };
    for (End end : {Release, Escape, FocusLoss}) {
        TreeWindow w;
        AddColumns(w.t->Header().Columns(), {"A", "B", "C"});
        w.t->Header().SetOptions(w.t->Header().Options() | hoVisible | hoDrag);
        w.Show(3);
        QWidget* h = w.t->HeaderWidget();
        ASSERT_NE(h, nullptr);
        const int y = h->height() / 2;
        QTest::mousePress(h, Qt::LeftButton, {}, QPoint(30, y));
        QTest::mouseMove(h, QPoint(60, y));
        QTest::mouseMove(h, QPoint(150, y));
        ASSERT_EQ(QWidget::keyboardGrabber(), h) << end << ": the drag did not start";
        switch (end) {
        case Release: QTest::mouseRelease(h, Qt::LeftButton, {}, QPoint(150, y)); break;
        case Escape: QTest::keyClick(h, Qt::Key_Escape); break;
        case FocusLoss: w.other->setFocus(); break;
        }
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr) << end;
        if (end == FocusLoss) {
            EXPECT_TRUE(w.other->hasFocus());
        }
        QTest::mouseRelease(h, Qt::LeftButton, {}, QPoint(150, y));
    }
}

} // namespace
