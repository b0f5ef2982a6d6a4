// Tree painting, the header strip and the string tree, by pixel probes at computed places
// (never on glyph pixels) and by event logs.
#include "tree/VirtualTrees.h"
#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Distinct fixed colours let each probed pixel tell which part of the painting produced it.
const QColor Window(255, 255, 255), Lines(0, 0, 255), Shadow(10, 20, 30), Selection(0, 200, 0), Unfocused(200, 0, 0);

// A tree with fixed colours and no frame, rows painted into an image by PaintTree.
struct Fixture {
    TVirtualStringTree t;
    Fixture()
    {
        t.setFrameStyle(QFrame::NoFrame);
        t.SetColor(QColorToColor(Window));
        t.Colors().SetColor(TVTColors::TreeLineColorIndex, QColorToColor(Lines));
        t.Colors().SetColor(TVTColors::FocusedSelectionColorIndex, QColorToColor(Selection));
        t.Colors().SetColor(TVTColors::UnfocusedSelectionColorIndex, QColorToColor(Unfocused));
        // Empty texts mean no glyphs are drawn, so the probes meet only fills, lines, buttons and
        // marks.
        t.OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType, QString& s) { s.clear(); };
    }
    QImage Paint(int w, int h)
    {
        // The image is filled black first, so any pixel PaintTree leaves alone shows black and
        // fails a Window comparison.
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::black);
        QPainter p(&img);
        t.PaintTree(p, Rect(0, 0, w, h), true, false, false, false);
        return img;
    }
};

TEST(TreePaint, EmptyTreeIsColourAllOver)
{
    Fixture f;
    // Every pixel must be Window, so PaintTree fills the whole target with the tree colour even
    // when there are no nodes.
    const QImage img = f.Paint(60, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ(img.pixelColor(x, y), Window) << x << "," << y;
}

TEST(TreePaint, ExpandButtonGeometry)
{
    struct C { int align; int top; };
    // Each case sets the node's Align and gives the top edge of the 9-pixel button in an 18-pixel
    // row. The three tops match (18 − 9) × align / 100 rounded down: 50 gives 4, 0 gives 0 and 100
    // gives 9.
    for (const C& c : {C{50, 4}, C{0, 0}, C{100, 9}}) {
        Fixture f;
        // With tree lines off, Lines pixels can only come from the button.
        f.t.SetOptions(f.t.Options() & ~voShowTreeLines);
        PVirtualNode a = f.t.AddChild(nullptr);
        // The child makes the node expandable, so the node gets a button.
        f.t.AddChild(a);
        a->Align = std::uint8_t(c.align);
        const QImage img = f.Paint(100, 18);
        // Frame x 5..13, y top..top+8; the stroke on the middle row; plus adds the column.
        for (int x = 5; x <= 13; ++x) {
            EXPECT_EQ(img.pixelColor(x, c.top), Lines) << x;
            EXPECT_EQ(img.pixelColor(x, c.top + 8), Lines) << x;
        }
        for (int y = c.top; y <= c.top + 8; ++y) {
            EXPECT_EQ(img.pixelColor(5, y), Lines);
            EXPECT_EQ(img.pixelColor(13, y), Lines);
        }
        EXPECT_NE(img.pixelColor(8, c.top + 4), Window);   // stroke
        EXPECT_NE(img.pixelColor(9, c.top + 2), Window);   // plus: vertical stroke
        EXPECT_EQ(img.pixelColor(6, c.top + 1), Window);   // inside, off the strokes
        EXPECT_EQ(img.pixelColor(4, c.top + 4), Window);   // outside
        // Expanding turns the plus into a minus, and only the vertical stroke should vanish.
        f.t.ToggleNode(a);
        const QImage open = f.Paint(100, 18);
        EXPECT_EQ(open.pixelColor(9, c.top + 2), Window); // minus has no vertical stroke
    }
}

TEST(TreePaint, LoneRootHasNoVerticalLine)
{
    Fixture f;
    // Buttons are off, so no button frame covers the line at x 9.
    f.t.SetOptions(f.t.Options() & ~voShowButtons);
    f.t.AddChild(nullptr);
    const QImage img = f.Paint(100, 18);
    // With no sibling above or below, column 9 is Window on every row of the image except the
    // centre row 9.
    for (int y = 0; y < 18; ++y)
        if (y != 9)
            EXPECT_EQ(img.pixelColor(9, y), Window) << y;
    // The short line to the right sits on the centre row.
    for (int x = 9; x < 18; ++x)
        EXPECT_EQ(img.pixelColor(x, 9), Lines) << x;
    // The stub ends before x 18.
    EXPECT_EQ(img.pixelColor(18, 9), Window);
}

TEST(TreePaint, TreeLineStylesPerRow)
{
    // Three roots: the first runs down from the centre, the middle through, the last up.
    Fixture f;
    f.t.SetOptions(f.t.Options() & ~voShowButtons);
    // Three roots fill 54 pixels at 18 each, with centres at 9, 27 and 45.
    f.t.SetRootNodeCount(3);
    const QImage img = f.Paint(100, 54);
    auto vertical = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            if (img.pixelColor(9, y) != Lines)
                return false;
        return true;
    };
    EXPECT_EQ(img.pixelColor(9, 3), Window); // lower right: nothing above the centre
    // The first row's line runs from its centre at 9 down to its bottom edge at 18.
    EXPECT_TRUE(vertical(9, 18));
    EXPECT_TRUE(vertical(18, 36));            // through
    EXPECT_TRUE(vertical(36, 46));            // upper right: top to centre
    // Below the last centre, y 50 stays empty.
    EXPECT_EQ(img.pixelColor(9, 50), Window);
    // Without voShowRoot top-level rows have no lines at all.
    f.t.SetOptions(f.t.Options() & ~voShowRoot);
    const QImage bare = f.Paint(100, 54);
    for (int x = 0; x < 30; ++x)
        EXPECT_EQ(bare.pixelColor(x, 27), Window) << x;
}

TEST(TreePaint, DropMarkColour)
{
    Fixture f;
    f.t.SetRootNodeCount(2);
    // dmBelow on the first of two rows puts the mark along that row's bottom.
    f.t.DropTargetNode = f.t.GetFirst();
    f.t.LastDropMode = dmBelow;
    const QImage img = f.Paint(100, 36);
    // The test fixes the mark's colour itself rather than taking it from the fixture's colours.
    const QColor mark(0xC0, 0xC0, 0xC0);
    EXPECT_EQ(img.pixelColor(50, 16), mark); // the bar along the row's bottom
    EXPECT_EQ(img.pixelColor(3, 16), mark);   // the left point
    EXPECT_EQ(img.pixelColor(50, 13), Window); // above the bar, between the points
    // y 9 is the row centre, where dmBelow draws nothing in the mark colour.
    EXPECT_NE(img.pixelColor(50, 9), mark);  // not the row's centre
}

TEST(TreePaint, EventOrderAndOwnerPaintedRow)
{
    Fixture f;
    std::vector<std::string> log;
    // Roots are named by index, and a deeper node would get 10 plus its index, though only roots
    // are added here.
    auto name = [&](PVirtualNode n) { return std::to_string(n->Parent == f.t.RootNode() ? n->Index : 10 + n->Index); };
    f.t.OnBeforePaint = [&](TBaseVirtualTree*, TVTCanvas&) { log.push_back("BeforePaint"); };
    f.t.OnAfterPaint = [&](TBaseVirtualTree*, TVTCanvas&) { log.push_back("AfterPaint"); };
    bool ownFirst = false;
    // Sets custom only for root row 0, and only on the second pass, once ownFirst is on.
    f.t.OnBeforeItemPaint = [&](TBaseVirtualTree*, TVTCanvas&, PVirtualNode n, const TRect&, bool& custom) {
        log.push_back("BeforeItemPaint " + name(n));
        custom = ownFirst && n->Index == 0 && n->Parent == f.t.RootNode();
    };
    f.t.OnBeforeItemErase = [&](TBaseVirtualTree*, TVTCanvas&, PVirtualNode n, const TRect&, TColor&, TItemEraseAction&) {
        log.push_back("BeforeItemErase " + name(n));
    };
    f.t.OnAfterItemErase = [&](TBaseVirtualTree*, TVTCanvas&, PVirtualNode n, const TRect&) {
        log.push_back("AfterItemErase " + name(n));
    };
    f.t.OnBeforeCellPaint = [&](TBaseVirtualTree*, TVTCanvas&, PVirtualNode n, TColumnIndex c, const TRect&) {
        log.push_back("BeforeCellPaint " + name(n) + "/" + std::to_string(c));
    };
    f.t.OnAfterCellPaint = [&](TBaseVirtualTree*, TVTCanvas&, PVirtualNode n, TColumnIndex c, const TRect&) {
        log.push_back("AfterCellPaint " + name(n) + "/" + std::to_string(c));
    };
    f.t.OnAfterItemPaint = [&](TBaseVirtualTree*, TVTCanvas&, PVirtualNode n, const TRect&) {
        log.push_back("AfterItemPaint " + name(n));
    };
    // Two columns and a visible header give each row one pair of cell events per column.
    f.t.Header().Columns().Add();
    f.t.Header().Columns().Add();
    f.t.Header().SetOptions(f.t.Header().Options() | hoVisible);
    f.t.SetRootNodeCount(2);
    f.Paint(200, 36);
    // Each row gets: the item paint, the erase pair, a cell pair for column 0 and then for column
    // 1, and the item's end. BeforePaint and AfterPaint wrap the whole pass.
    const std::vector<std::string> want = {
        "BeforePaint", "BeforeItemPaint 0", "BeforeItemErase 0", "AfterItemErase 0", "BeforeCellPaint 0/0",
        "AfterCellPaint 0/0", "BeforeCellPaint 0/1", "AfterCellPaint 0/1", "AfterItemPaint 0", "BeforeItemPaint 1",
        "BeforeItemErase 1", "AfterItemErase 1", "BeforeCellPaint 1/0", "AfterCellPaint 1/0", "BeforeCellPaint 1/1",
        "AfterCellPaint 1/1", "AfterItemPaint 1", "AfterPaint"};
    EXPECT_EQ(log, want);
    log.clear();
    ownFirst = true;
    f.Paint(200, 36);
    EXPECT_EQ(log[1], "BeforeItemPaint 0");
    EXPECT_EQ(log[2], "BeforeItemPaint 1"); // the owner's row gets nothing more
    // BeforePaint, the single entry for owner-painted row 0, row 1's eight entries and AfterPaint
    // make 11. So row 0 got no erase events, no cell events and no AfterItemPaint.
    EXPECT_EQ(log.size(), 1 + 1 + 8 + 1u);
}

TEST(TreePaint, CheckImageIndexTable)
{
    TBaseVirtualTree t;
    PVirtualNode n = t.AddChild(nullptr);
    struct C { std::uint8_t type, state; bool disabled; int want; };
    // Each case gives the check type, check state, disabled flag and expected image index, checked
    // on one reused node. For example, type 1 with state 1 gives 2, and the same case disabled
    // gives 4, while type 0 gives −1.
    for (const C& c : {C{0, 0, false, -1}, C{1, 0, false, 1}, C{1, 1, false, 2}, C{1, 2, false, 1},
                       C{1, 0, true, 3}, C{1, 1, true, 4}, C{2, 2, false, 4}, C{2, 1, false, 2}, C{3, 0, false, 5},
                       C{3, 1, false, 6}, C{3, 1, true, 8}, C{3, 0, true, 7}, C{1, 3, false, 1}, C{1, 4, false, 2},
                       C{4, 0, false, 9}, C{4, 4, false, 10}, C{4, 4, true, 11}}) {
        n->CheckType = c.type;
        n->CheckState = c.state;
        // nsDisabled is set or cleared in every case, so a disabled case does not leak into the
        // next.
        n->States = c.disabled ? (n->States | nsDisabled) : (n->States & ~nsDisabled);
        EXPECT_EQ(t.GetCheckImage(n), c.want) << int(c.type) << "/" << int(c.state) << "/" << c.disabled;
    }
}

TEST(TreePaint, ShortenStringTable)
{
    // Every character measures 10 pixels, so "abcdefgh" is exactly 80 wide and the 80 case keeps
    // it whole.
    auto measure = [](const QString& s) { return int(s.size()) * 10; };
    struct C { int width; QString want; };
    // The last argument, 30, is the same in every case. Widths 79, 35, 30 and 0 pin the results
    // just below the full width and around 30.
    for (const C& c : {C{80, "abcdefgh"}, C{79, "abc..."}, C{35, "..."}, C{30, ""}, C{0, ""}})
        EXPECT_EQ(ShortenString(measure, "abcdefgh", c.width, 30), c.want) << c.width;
    // A surrogate pair is never cut.
    const QString smile = QString::fromUtf8("ab\xF0\x9F\x98\x80" "cdef");
    const QString cut = ShortenString(measure, smile, 75, 30);
    // If the result ends in a three-character ellipsis, index size() − 4 is the last kept
    // character, which must not be a high surrogate cut off from its pair.
    EXPECT_FALSE(cut.at(cut.size() - 4).isHighSurrogate());
}

TEST(TreePaint, FirstPaintOfAMillionRowsInitialisesOnlyVisibleRows)
{
    TVirtualStringTree t;
    std::uint64_t inits = 0;
    // Counts the OnInitNode calls made up to and during the first paint.
    t.OnInitNode = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TVirtualNodeInitStates&) { ++inits; };
    t.SetRootNodeCount(1'000'000);
    t.resize(400, 300);
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    // grab paints the viewport now, without waiting for the event loop.
    t.viewport()->grab();
    // The number of rows that fit the client height, rounded up: a client 296 high gives (296 +
    // 17) / 18 = 17.
    const std::uint64_t visible = (t.ClientHeight() + 17) / 18;
    // Every visible row must be initialised, and no more than twice that many rows may be, out of
    // the million.
    EXPECT_GE(inits, visible);
    EXPECT_LE(inits, 2 * visible);
}

// ---- string tree

TEST(StringTree, DefaultTextAndWidths)
{
    TVirtualStringTree t;
    PVirtualNode n = t.AddChild(nullptr);
    // Without OnGetText the text is "Node".
    EXPECT_EQ(t.Text(n, NoColumn), "Node");
    int asked = 0;
    QString text;
    t.OnGetText = [&](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType, QString& s) {
        ++asked;
        s = text;
    };
    t.InvalidateNode(n); // the scroll range measured "Node" already
    // Empty text still measures 8, the amount added to every measured text width here.
    EXPECT_EQ(t.NodeWidth(n, NoColumn), 8); // empty text
    t.InvalidateNode(n);
    text = "Grüße ∑ 😀";
    asked = 0;
    const int w = t.NodeWidth(n, NoColumn);
    // The width is the font's advance for the text plus the same 8, and the text includes
    // non-ASCII characters and a surrogate pair.
    EXPECT_EQ(w, QFontMetrics(t.font()).horizontalAdvance(text) + 8);
    EXPECT_EQ(t.NodeWidth(n, NoColumn), w);
    EXPECT_EQ(asked, 1); // cached
    t.InvalidateNode(n);
    t.NodeWidth(n, NoColumn);
    // After InvalidateNode the text is fetched once more.
    EXPECT_EQ(asked, 2);
    t.NodeWidth(n, 1);
    t.NodeWidth(n, 1);
    EXPECT_EQ(asked, 4); // other columns every time
}

TEST(StringTree, SelectionFillsOnlyTheFocusedColumn)
{
    TVirtualStringTree t;
    t.setFrameStyle(QFrame::NoFrame);
    t.SetColor(QColorToColor(Window));
    t.Colors().SetColor(TVTColors::FocusedSelectionColorIndex, QColorToColor(Selection));
    t.Colors().SetColor(TVTColors::UnfocusedSelectionColorIndex, QColorToColor(Unfocused));
    // Grid extensions are on, and tree lines and root are off, so the probed pixels are selection
    // or window colour only.
    t.SetOptions((t.Options() | voGridExtensions) & ~(voShowTreeLines | voShowRoot));
    t.OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType, QString& s) { s.clear(); };
    for (int i = 0; i < 2; ++i)
        t.Header().Columns().Add()->SetWidth(100);
    t.Header().SetOptions(t.Header().Options() | hoVisible);
    t.SetRootNodeCount(2);
    t.SetSelected(t.GetFirst(), true);
    // Column 1 is focused, so only it should take the selection colour.
    t.SetFocusedColumn(1);
    t.resize(240, 120);
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    t.activateWindow();
    t.setFocus();
    // Waits up to two seconds for real keyboard focus, which the focused selection colour depends
    // on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.hasFocus(); }, 2000));
    QImage img = t.viewport()->grab().toImage();
    // (150, 9) lies in column 1 of the selected row 0, (50, 9) in column 0 of that row, and (150,
    // 27) in the unselected row 1.
    EXPECT_EQ(img.pixelColor(150, 9), Selection);
    EXPECT_EQ(img.pixelColor(50, 9), Window);
    EXPECT_EQ(img.pixelColor(150, 27), Window);
    // Without the focus: the unfocused colour, in column 1 only.
    t.clearFocus();
    ASSERT_FALSE(t.hasFocus());
    img = t.viewport()->grab().toImage();
    EXPECT_EQ(img.pixelColor(150, 9), Unfocused);
    EXPECT_EQ(img.pixelColor(50, 9), Window);
}

// ---- header

struct HeaderFixture {
    TVirtualStringTree t;
    std::vector<int> clicks;
    HeaderFixture()
    {
        // Three 80-wide columns span 0..79, 80..159 and 160..239.
        for (int i = 0; i < 3; ++i) {
            TVirtualTreeColumn* c = t.Header().Columns().Add();
            c->SetWidth(80);
            c->SetText(QString("Col %1").arg(i));
        }
        t.Header().SetOptions(t.Header().Options() | hoVisible);
        // Records every header click by column index.
        t.OnHeaderClick = [this](TVTHeader*, TColumnIndex c) { clicks.push_back(c); };
        t.resize(400, 200);
        t.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&t));
    }
    QWidget* h() { return t.HeaderWidget(); }
};

TEST(TreeHeader, ClickOnOneColumnOnly)
{
    HeaderFixture f;
    ASSERT_NE(f.h(), nullptr);
    // x 40 lies in column 0.
    QTest::mouseClick(f.h(), Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_EQ(f.clicks, std::vector<int>{0});
    QTest::mousePress(f.h(), Qt::LeftButton, {}, QPoint(40, 10));
    // The release lands in column 1 at x 120, and a press and release in different columns give no
    // click.
    QTest::mouseRelease(f.h(), Qt::LeftButton, {}, QPoint(120, 10));
    EXPECT_EQ(f.clicks, std::vector<int>{0});
}

TEST(TreeHeader, ResizeZone)
{
    HeaderFixture f;
    // The move is built by hand so that the header sees the left button held during the move.
    auto drag = [&](int x, int dx) {
        QTest::mousePress(f.h(), Qt::LeftButton, {}, QPoint(x, 10));
        QMouseEvent move(QEvent::MouseMove, QPointF(x + dx, 10), f.h()->mapToGlobal(QPointF(x + dx, 10)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.h(), &move);
        QTest::mouseRelease(f.h(), Qt::LeftButton, {}, QPoint(x + dx, 10));
    };
    // x 78 is 2 pixels left of the boundary at 80, so dragging 40 widens column 0 to 120.
    drag(80 - 2, 40);
    EXPECT_EQ(f.t.Header().Columns()[0]->Width(), 120);
    // The boundary now sits at 120, so x 125 is 5 pixels past it.
    drag(120 + 5, 40); // outside the zone: a column drag at most, no resize
    EXPECT_EQ(f.t.Header().Columns()[0]->Width(), 120);
    EXPECT_EQ(f.t.Header().Columns()[1]->Width(), 80);
}

TEST(TreeHeader, DragReordersAndEscapeRestores)
{
    HeaderFixture f;
    // The same hand-built move with the left button held.
    auto move = [&](int x) {
        QMouseEvent e(QEvent::MouseMove, QPointF(x, 10), f.h()->mapToGlobal(QPointF(x, 10)), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.h(), &e);
    };
    QTest::mousePress(f.h(), Qt::LeftButton, {}, QPoint(30, 10));
    move(100);
    move(210); // past the centre of column 2 (160..240)
    // Escape during the drag cancels it, so the order stays 0, 1, 2 after the release.
    QTest::keyClick(f.h(), Qt::Key_Escape);
    QTest::mouseRelease(f.h(), Qt::LeftButton, {}, QPoint(210, 10));
    EXPECT_EQ(f.t.Header().Columns().PositionToIndex(), (std::vector<int>{0, 1, 2}));
    QTest::mousePress(f.h(), Qt::LeftButton, {}, QPoint(30, 10));
    move(100);
    move(210);
    QTest::mouseRelease(f.h(), Qt::LeftButton, {}, QPoint(210, 10));
    // Without Escape, column 0 is dropped past column 2's centre and becomes last.
    EXPECT_EQ(f.t.Header().Columns().PositionToIndex(), (std::vector<int>{1, 2, 0}));
    // Neither drag counts as a click.
    EXPECT_TRUE(f.clicks.empty());
}

TEST(TreeHeader, InspectorHeaderKeepsValueColumnFilling)
{
    TVirtualStringTree t;
    TVTHeader& h = t.Header();
    h.Columns().Add()->SetWidth(160);
    h.Columns().Add()->SetWidth(113);
    // Column 1 is the auto-size column, so hoAutoResize gives it whatever client width column 0's
    // 160 pixels leave.
    h.SetAutoSizeIndex(1);
    h.SetHeight(19);
    h.SetStyle(hsPlates);
    h.SetOptions(hoAutoResize | hoColumnResize | hoVisible);
    t.show();
    for (int w : {300, 500, 250}) {
        t.resize(w, 200);
        // Lets the resize be handled before the width is read.
        QApplication::processEvents();
        // For example, a client 500 wide would give column 1 a width of 340.
        EXPECT_EQ(h.Columns()[1]->Width(), t.ClientWidth() - 160) << w;
    }
}

TEST(TreeHeader, CaptionLayout)
{
    TPoint img;
    TRect cap;
    // Empty caption: no spacing; image centred with Margin -1.
    CalculateColumnLayout(Rect(0, 0, 100, 20), TSize{16, 16}, TSize{}, blGlyphLeft, -1, 4, false, img, cap);
    EXPECT_EQ(img.X, 42);
    EXPECT_EQ(img.Y, 2);
    // Image left at margin 2, caption after at least 4 pixels.
    CalculateColumnLayout(Rect(0, 0, 100, 20), TSize{16, 16}, TSize{30, 14}, blGlyphLeft, 2, 1, false, img, cap);
    EXPECT_EQ(img.X, 2);
    EXPECT_EQ(cap.Left, 2 + 16 + 4);
    // Right to left swaps the sides.
    CalculateColumnLayout(Rect(0, 0, 100, 20), TSize{16, 16}, TSize{30, 14}, blGlyphLeft, 2, 4, true, img, cap);
    EXPECT_EQ(img.X, 100 - 2 - 16);
    EXPECT_LT(cap.Right, img.X);
}

} // namespace

namespace {

// The owner's row after painting lies where the cells do, scrolled with them.
TEST(TreePaint, AfterItemPaintRowFollowsTheHorizontalOffset)
{
    Fixture f;
    // A horizontal scroll bar makes a negative OffsetX possible.
    f.t.ScrollBarOptions().SetScrollBars(ssHorizontal);
    // Two 200-pixel columns make rows 400 wide, more than the 300-pixel widget.
    for (int i = 0; i < 2; ++i)
        f.t.Header().Columns().Add()->SetWidth(200);
    f.t.Header().SetOptions(f.t.Header().Options() | hoVisible);
    f.t.SetRootNodeCount(2);
    f.t.resize(300, 150);
    f.t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.t));
    // Scrolls 50 pixels and checks that the offset took.
    f.t.SetOffsetX(-50);
    ASSERT_EQ(f.t.OffsetX(), -50);
    std::vector<TRect> rows;
    f.t.OnAfterItemPaint = [&](TBaseVirtualTree*, TVTCanvas&, PVirtualNode, const TRect& r) { rows.push_back(r); };
    (void)f.t.viewport()->grab();
    ASSERT_FALSE(rows.empty());
    // The row spans both columns, 0..400, shifted by the offset to −50..350.
    EXPECT_EQ(rows[0].Left, -50);
    EXPECT_EQ(rows[0].Right, 350);
}

// An animated expand slides the rows below: each step paints only the band it uncovers.
TEST(TreePaint, AnimatedToggleSlidesTheRows)
{
    Fixture f;
    f.t.SetOptions(f.t.Options() | voAnimatedToggle);
    f.t.SetRootNodeCount(4);
    PVirtualNode first = f.t.GetFirst();
    // Three children of 18 pixels each, so the expand uncovers 54 pixels.
    f.t.SetChildCount(first, 3);
    f.t.resize(300, 200);
    f.t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.t));
    (void)f.t.viewport()->grab();
    struct Recorder : QObject {
        std::vector<QRect> rects;
        // Records each paint's rectangle and returns false, so the paint itself still goes ahead.
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                rects.push_back(static_cast<QPaintEvent*>(e)->rect());
            return false;
        }
    } recorder;
    f.t.viewport()->installEventFilter(&recorder);
    f.t.ToggleNode(first);
    // The filter is removed right after ToggleNode, so every recorded step happened within that
    // call.
    f.t.viewport()->removeEventFilter(&recorder);
    ASSERT_GE(recorder.rects.size(), 5u) << "3 rows of 18 pixels in steps of 10";
    for (const QRect& r : recorder.rects)
        EXPECT_LE(r.height(), 10) << r.y();
    EXPECT_EQ(recorder.rects.front().top(), 18) << "the first band right below the node";
}

} // namespace
