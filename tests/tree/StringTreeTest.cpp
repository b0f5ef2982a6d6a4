// The string tree: texts asked for on demand, the cached widths of the main column, spanning,
// static text and the owner's styling.
#include "tree/VirtualTrees.h"
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>

namespace {

struct Texts {
    TVirtualStringTree t;
    std::map<PVirtualNode, QString> text;
    Texts()
    {
        t.OnGetText = [this](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType, QString& s) {
            auto it = text.find(n);
            s = it == text.end() ? QString() : it->second;
        };
    }
    int Width(const QString& s) const { return QFontMetrics(t.font()).horizontalAdvance(s) + 8; }
};

// A recursive re-initialisation measures every node of the subtree again, not only its top.
TEST(StringTree, RecursiveReinitForgetsEveryCachedWidth)
{
    Texts f;
    PVirtualNode parent = f.t.AddChild(nullptr);
    PVirtualNode child = f.t.AddChild(parent);
    PVirtualNode grandchild = f.t.AddChild(child);
    for (PVirtualNode n : {parent, child, grandchild}) {
        f.text[n] = "a";
        f.t.InvalidateNode(n);
        ASSERT_EQ(f.t.NodeWidth(n, NoColumn), f.Width("a"));
        f.text[n] = "a much longer text";
    }
    f.t.ReinitNode(parent, true);
    for (PVirtualNode n : {parent, child, grandchild})
        EXPECT_EQ(f.t.NodeWidth(n, NoColumn), f.Width("a much longer text")) << f.t.GetNodeLevel(n);
    // Re-initialising all nodes (nil) does the same.
    for (PVirtualNode n : {parent, child, grandchild})
        f.text[n] = "b";
    f.t.ReinitNode(nullptr, true);
    for (PVirtualNode n : {parent, child, grandchild})
        EXPECT_EQ(f.t.NodeWidth(n, NoColumn), f.Width("b")) << f.t.GetNodeLevel(n);
}

} // namespace

namespace {

struct Shown : Texts {
    std::map<TColumnIndex, QString> cells;
    Shown()
    {
        t.setFrameStyle(QFrame::NoFrame);
        t.OnGetText = [this](TBaseVirtualTree*, PVirtualNode, TColumnIndex c, TVSTTextType type, QString& s) {
            s = type == ttStatic ? QString("HHH") : cells[c];
        };
        t.SetRootNodeCount(1);
        t.resize(400, 100);
        t.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&t));
    }
};

// With voAutoSpanColumns a text runs over the empty visible cells after it; a hidden column
// between adds nothing, and the next cell with text is painted as usual.
TEST(StringTree, SpanningOverEmptyColumns)
{
    for (const bool span : {false, true}) {
        Shown f;
        if (span)
            f.t.SetOptions(f.t.Options() | voAutoSpanColumns);
        for (int i = 0; i < 4; ++i)
            f.t.Header().Columns().Add()->SetWidth(60);
        f.t.Header().Columns()[1]->SetOptions(f.t.Header().Columns()[1]->Options() & ~coVisible);
        f.t.Header().SetOptions(f.t.Header().Options() | hoVisible);
        f.cells = {{0, "a text wider than its cell"}, {1, ""}, {2, ""}, {3, "x"}};
        std::map<TColumnIndex, TRect> painted;
        f.t.OnBeforeCellPaint = [&](TBaseVirtualTree*, TVTCanvas&, PVirtualNode, TColumnIndex c, const TRect& r) {
            painted[c] = r;
        };
        (void)f.t.viewport()->grab();
        if (span) {
            EXPECT_EQ(painted.size(), 2u);
            EXPECT_EQ(painted[0].Right, 120) << "column 2's width added, the hidden one's not";
        } else {
            EXPECT_EQ(painted.size(), 3u);
            EXPECT_EQ(painted[0].Right, 60);
        }
        EXPECT_EQ(painted[3].Left, 120);
    }
}

// Static text starts 4 pixels after the normal text's measured width, only with soShowStaticText.
TEST(StringTree, StaticTextAfterTheNormalText)
{
    Shown f;
    f.t.SetOptions(f.t.Options() & ~(voShowRoot | voShowTreeLines | voShowButtons));
    f.cells[NoColumn] = "abc";
    std::vector<TVSTTextType> asked;
    f.t.OnPaintText = [&](TBaseVirtualTree*, TVTCanvas& canvas, PVirtualNode, TColumnIndex, TVSTTextType type) {
        asked.push_back(type);
        canvas.FontColor = type == ttStatic ? clRed : clBlack;
    };
    auto redColumns = [&](int from, int to) {
        const QImage img = f.t.viewport()->grab().toImage();
        int count = 0;
        for (int x = from; x < to; ++x)
            for (int y = 0; y < 18; ++y)
            {
                const QColor c = img.pixelColor(x, y);
                count += c.red() > 128 && c.green() < 100 && c.blue() < 100;
            }
        return count;
    };
    EXPECT_EQ(redColumns(0, 400), 0);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), ttStatic), 0);
    f.t.SetStringOptions(f.t.StringOptions() | soShowStaticText);
    const int staticLeft = 4 + f.t.NodeWidth(f.t.GetFirst(), NoColumn) + 4;
    EXPECT_EQ(redColumns(0, staticLeft), 0);
    EXPECT_GT(redColumns(staticLeft, 400), 0);
    EXPECT_GT(std::count(asked.begin(), asked.end(), ttStatic), 0);
}

// A font set by OnPaintText gives the text its own height and vertical place in the row.
TEST(StringTree, OnPaintTextFontSetsTheTextPlace)
{
    Texts f;
    PVirtualNode n = f.t.AddChild(nullptr);
    f.t.SetNodeHeight(n, 40);
    f.text[n] = "text";
    QFont big = f.t.font();
    big.setPixelSize(24);
    f.t.OnPaintText = [&](TBaseVirtualTree*, TVTCanvas& canvas, PVirtualNode, TColumnIndex, TVSTTextType) {
        canvas.SetFont(big);
    };
    QFont font;
    TRect r;
    QString text;
    f.t.GetTextInfo(n, NoColumn, font, r, text);
    const int height = QFontMetrics(big).height();
    EXPECT_EQ(font.pixelSize(), 24);
    EXPECT_EQ(text, "text");
    EXPECT_EQ(r.Height(), height);
    EXPECT_EQ(r.Top, (40 - height) / 2);
    f.t.OnPaintText = nullptr; // the tree's own font and its cached height
    f.t.GetTextInfo(n, NoColumn, font, r, text);
    EXPECT_EQ(r.Top, (40 - QFontMetrics(f.t.font()).height()) / 2);
}

// A font change measures again: the ellipsis and every node's cached width.
TEST(StringTree, FontChangeMeasuresAgain)
{
    Texts f;
    PVirtualNode n = f.t.AddChild(nullptr);
    f.text[n] = "measured";
    const int before = f.t.NodeWidth(n, NoColumn);
    QFont big = f.t.font();
    big.setPixelSize(QFontMetrics(big).height() * 3);
    f.t.setFont(big);
    EXPECT_EQ(f.t.NodeWidth(n, NoColumn), QFontMetrics(big).horizontalAdvance("measured") + 8);
    EXPECT_GT(f.t.NodeWidth(n, NoColumn), before);
    EXPECT_EQ(f.t.EllipsisWidth(), 3 * QFontMetrics(big).horizontalAdvance(QChar('.')));
}

// An empty DefaultText leaves cells without a handler empty, measured as 8 pixels.
TEST(StringTree, EmptyDefaultText)
{
    TVirtualStringTree t;
    PVirtualNode n = t.AddChild(nullptr);
    EXPECT_EQ(t.Text(n, NoColumn), "Node");
    t.SetDefaultText("");
    t.InvalidateNode(n);
    EXPECT_EQ(t.Text(n, NoColumn), "");
    EXPECT_EQ(t.NodeWidth(n, NoColumn), 8);
    EXPECT_TRUE(t.ColumnIsEmpty(n, NoColumn));
}

} // namespace
