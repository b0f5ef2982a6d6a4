// Header cells drawn by the owner, the hover timeout of the header strip and column hints.
#include "support/TestSupport.h"
#include "tree/VirtualTrees.h"
#include <QApplication>
#include <QCursor>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Fixture for the header tests. It builds a shown string tree with three 80-pixel columns, so
// column 1 spans x 80 to 159. Only column 1 is vsOwnerDraw, and the header strip is made visible.
// The OnDrawHeader handler records each call and fills the given rect red, so a red pixel means
// the owner painted that spot.
struct Header {
    TVirtualStringTree t;
    struct Call {
        int column;
        bool hover, pressed;
    };
    // Every OnDrawHeader call in order, with the column index and the hover and pressed flags.
    // Tests clear it before a grab so that only that paint is left in it.
    std::vector<Call> calls;
    Header()
    {
        for (int i = 0; i < 3; ++i) {
            TVirtualTreeColumn* c = t.Header().Columns().Add();
            c->SetWidth(80);
            c->SetText(QString("Col %1").arg(i));
        }
        t.Header().Columns()[1]->SetStyle(vsOwnerDraw);
        t.Header().SetOptions(t.Header().Options() | hoVisible);
        t.OnDrawHeader = [this](TVTHeader*, TVTCanvas& canvas, TVirtualTreeColumn* c, const TRect& r, bool hover,
                                bool pressed) {
            calls.push_back({c->Index(), hover, pressed});
            canvas.FillRect(r, clRed);
        };
        t.resize(400, 200);
        t.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&t));
    }
    QWidget* h() { return t.HeaderWidget(); }
    // Takes a fresh grab of the header widget on each call, so the sample reflects the current
    // options and mouse state. It samples halfway down the strip.
    QColor At(int x)
    {
        return h()->grab().toImage().pixelColor(x, h()->height() / 2);
    }
};

TEST(HeaderCells, OwnerDrawsOnlyItsColumnsAndOnlyWhenAsked)
{
    Header f;
    ASSERT_NE(f.h(), nullptr);
    // x 120 lies inside column 1, but hoOwnerDraw is not set yet, so the handler must not be
    // asked.
    EXPECT_NE(f.At(120), QColor(Qt::red)) << "hoOwnerDraw is off";
    EXPECT_TRUE(f.calls.empty());
    f.t.Header().SetOptions(f.t.Header().Options() | hoOwnerDraw);
    EXPECT_EQ(f.At(120), QColor(Qt::red));
    // x 81 is one pixel inside column 1's left edge.
    EXPECT_EQ(f.At(81), QColor(Qt::red)) << "the whole cell, edges included";
    // x 40 is in column 0 and x 200 in column 2 (160 to 239); neither is vsOwnerDraw, so neither
    // is red.
    EXPECT_NE(f.At(40), QColor(Qt::red));
    EXPECT_NE(f.At(200), QColor(Qt::red));
    ASSERT_FALSE(f.calls.empty());
    EXPECT_EQ(f.calls.back().column, 1);
    EXPECT_FALSE(f.calls.back().hover);
    // Hover and press reach the owner.
    QTest::mouseMove(f.h(), QPoint(120, 10));
    // Cleared after the move so that the next grab alone decides whether the owner saw hover.
    f.calls.clear();
    (void)f.h()->grab();
    ASSERT_FALSE(f.calls.empty());
    EXPECT_TRUE(f.calls.back().hover);
    QTest::mousePress(f.h(), Qt::LeftButton, {}, QPoint(120, 10));
    f.calls.clear();
    (void)f.h()->grab();
    ASSERT_FALSE(f.calls.empty());
    EXPECT_TRUE(f.calls.back().pressed);
    QTest::mouseRelease(f.h(), Qt::LeftButton, {}, QPoint(120, 10));
}

TEST(HeaderCells, HoverEndsWhenTheMouseIsGoneWithoutALeaveEvent)
{
    Header f;
    ASSERT_NE(f.h(), nullptr);
    // sendEvent delivers the move synchronously to the header widget only. The real cursor is
    // placed separately with QCursor::setPos, so the test controls the two independently.
    auto moveTo = [&](QPoint p) { // straight to the strip, the way a move under a grab arrives
        QMouseEvent move(QEvent::MouseMove, QPointF(p), f.h()->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(f.h(), &move);
    };
    // The real cursor sits over column 0 of the strip, so the periodic check finds the mouse still
    // there.
    QCursor::setPos(f.h()->mapToGlobal(QPoint(40, 10)));
    QApplication::processEvents();
    moveTo(QPoint(40, 10));
    ASSERT_EQ(f.t.Header().Columns().HoverIndex, 0);
    // Two ticks of the header's 50 ms timer pass while the mouse stays on the strip.
    ASSERT_TRUE(testsupport::letTimerTicksPass(50, 3));
    EXPECT_EQ(f.t.Header().Columns().HoverIndex, 0);
    // The mouse is elsewhere and no leave event came: the timer notices.
    QCursor::setPos(f.t.mapToGlobal(QPoint(40, 150)));
    QApplication::processEvents(); // whatever the platform makes of the jump is over before the move
    moveTo(QPoint(120, 10));
    // The synthetic move sets HoverIndex to 1 although the cursor is elsewhere. Only the header's
    // timer can clear it, and the test waits up to 5 seconds for that.
    ASSERT_EQ(f.t.Header().Columns().HoverIndex, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.t.Header().Columns().HoverIndex == InvalidColumn; }, 5000));
}

TEST(HeaderCells, ColumnHintShowsInTheHintWindow)
{
    Header f;
    ASSERT_NE(f.h(), nullptr);
    // Only column 0 gets a hint; columns 1 and 2 keep none.
    f.t.Header().Columns()[0]->Hint = "Sort by name";
    // Sends a ToolTip help event at (x, 10) straight to the header strip, the way a hover pause
    // would reach it.
    auto tip = [&](int x) {
        QHelpEvent e(QEvent::ToolTip, QPoint(x, 10), f.h()->mapToGlobal(QPoint(x, 10)));
        QApplication::sendEvent(f.h(), &e);
    };
    // The shared hint window, so the test sees the same window the header shows hints in.
    TVirtualTreeHintWindow* w = TVirtualTreeHintWindow::Instance();
    tip(40);
    EXPECT_FALSE(w->isVisible()) << "without hoShowHint";
    f.t.Header().SetOptions(f.t.Header().Options() | hoShowHint);
    tip(40);
    ASSERT_TRUE(w->isVisible());
    EXPECT_EQ(w->HintData().HintText, "Sort by name");
    EXPECT_EQ(w->HintData().Node, nullptr);
    // A header hint has no node, so its height follows the no-node rule: hint font height plus 4.
    EXPECT_EQ(w->height(), QFontMetrics(HintFont()).height() + 4);
    // x 200 falls in column 2, which has no Hint, so the window must hide.
    tip(200); // a column without a hint
    EXPECT_FALSE(w->isVisible());
    tip(40);
    EXPECT_TRUE(w->isVisible());
    QTest::mousePress(f.h(), Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_FALSE(w->isVisible()) << "a press ends the hint";
    QTest::mouseRelease(f.h(), Qt::LeftButton, {}, QPoint(40, 10));
}

} // namespace
