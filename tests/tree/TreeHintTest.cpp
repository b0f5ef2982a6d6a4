// The draw tree's owner-drawn cells and hints, and the hint window: its size, its place on
// the screen, the fade and slide pictures, and a node freed under a shown hint.
#include "tree/VirtualTrees.h"
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Tests treat a rect with no positive width or height as "no hint".
bool Empty(const TRect& r)
{
    return r.Width() <= 0 || r.Height() <= 0;
}

TEST(DrawTree, NodesAreFourPixelsWideUnlessTheOwnerSays)
{
    // A draw tree has no text, so the node width comes only from the built-in default or from
    // OnGetNodeWidth.
    TVirtualDrawTree t;
    t.setFrameStyle(QFrame::NoFrame);
    t.SetRootNodeCount(2);
    std::vector<std::pair<PVirtualNode, TRect>> drawn;
    t.OnDrawNode = [&](TBaseVirtualTree*, TVTCanvas&, PVirtualNode n, TColumnIndex, const TRect& content, const TRect&) {
        drawn.push_back({n, content});
    };
    t.resize(200, 100);
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    // 22 is the indent of 18 plus the margin of 4. With no images, this is where the label starts.
    const int label = 18 + 4; // after the indent and the margin; no images
    struct Case {
        int x;
        THitPositions want;
    } cases[] = {{label, hiOnItemLabel}, {label + 3, hiOnItemLabel}, {label + 5, hiOnItemRight}};
    for (const Case& c : cases)
        EXPECT_TRUE(t.GetHitTestInfoAt(c.x, 9).HitPositions & c.want) << c.x;
    // Once the owner says 50, x label+40 falls inside the label.
    t.OnGetNodeWidth = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, int& w) { w = 50; };
    EXPECT_TRUE(t.GetHitTestInfoAt(label + 40, 9).HitPositions & hiOnItemLabel);
    (void)t.grab();
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.front().first, t.GetFirst());
    // The content rect handed to OnDrawNode starts at the same x 22 that hit testing uses.
    EXPECT_EQ(drawn.front().second.Left, label);
}

TEST(HintWindow, DrawTreeHintOnlyWithASize)
{
    TVirtualDrawTree t;
    t.HintMode = hmHint;
    t.SetRootNodeCount(1);
    TVirtualTreeHintWindow w;
    TVTHintData data;
    data.Tree = &t;
    data.Node = t.GetFirst();
    // Without OnGetHintSize, a draw tree gives an empty hint rect even though text "x" was passed.
    EXPECT_TRUE(Empty(w.CalcHintRect(500, "x", data)));
    t.OnGetHintSize = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TRect& r) { r = Rect(0, 0, 30, 12); };
    int drawnHints = 0;
    t.OnDrawHint = [&](TBaseVirtualTree*, TVTCanvas& c, PVirtualNode, const TRect& r, TColumnIndex) {
        ++drawnHints;
        c.FillRect(r, clRed);
    };
    // The rect takes the owner's size as is: Rect(0, 0, 30, 12) gives 30 by 12.
    const TRect r = w.CalcHintRect(500, "x", data);
    EXPECT_EQ(r.Width(), 30);
    EXPECT_EQ(r.Height(), 12);
    // The window is sized to the computed rect before rendering, so (15, 6) is the centre of the
    // owner's drawing.
    w.resize(30, 12);
    const QImage picture = w.RenderHint();
    EXPECT_EQ(drawnHints, 1);
    EXPECT_EQ(picture.pixelColor(15, 6), QColor(Qt::red)) << "the owner's drawing, no frame or text";
}

TEST(HintWindow, CalcHintRect)
{
    TVirtualStringTree t;
    t.SetRootNodeCount(1);
    t.SetNodeHeight(t.GetFirst(), 30);
    QString hint = "Hello hint";
    // The hint text is taken by reference, so clearing it later changes what OnGetHint returns.
    t.OnGetHint = [&](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType, QString& s) { s = hint; };
    t.OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType, QString& s) { s = "Cell text"; };
    TVirtualTreeHintWindow w;
    TVTHintData data;
    data.Tree = &t;
    data.Node = t.GetFirst();
    t.HintMode = hmHint;
    const QFontMetrics hintFont(HintFont());
    TRect r = w.CalcHintRect(1000, "", data);
    // Width is the hint text's advance in the hint font plus 8 pixels.
    EXPECT_EQ(r.Width(), hintFont.horizontalAdvance(hint) + 8);
    // Height is the node height of 30 plus 2, which is 32.
    EXPECT_EQ(r.Height(), 32) << "a node's hint is as high as the node plus 2";
    EXPECT_EQ(w.HintData().HintText, hint);
    // With a limit of 20, the width comes out as 20 plus the same 8 extra pixels, which is 28.
    EXPECT_EQ(w.CalcHintRect(20, "", data).Width(), 28) << "cut to the maximum width";
    // A tooltip shows the cell's text in the tree's font, still node height + 2.
    t.HintMode = hmTooltip;
    // A 40-pixel font shows that tooltip width follows the tree's font, while height still comes
    // from the node.
    QFont big = t.font();
    big.setPixelSize(40);
    t.setFont(big);
    r = w.CalcHintRect(1000, "", data);
    EXPECT_EQ(w.HintData().HintText, "Cell text");
    EXPECT_EQ(r.Width(), QFontMetrics(big).horizontalAdvance("Cell text") + 8);
    EXPECT_EQ(r.Height(), 32);
    // Without a node: the given text, font height + 4.
    data.Node = nullptr;
    data.DefaultHint = "Header hint";
    r = w.CalcHintRect(1000, "", data);
    EXPECT_EQ(r.Height(), hintFont.height() + 4);
    EXPECT_EQ(w.HintData().HintText, "Header hint");
    // Nothing to say: no hint.
    data.DefaultHint.clear();
    // With hmHint, an empty OnGetHint text and no default hint, there is nothing to show, so the
    // rect must be empty.
    data.Node = t.GetFirst();
    t.HintMode = hmHint;
    hint.clear();
    EXPECT_TRUE(Empty(w.CalcHintRect(1000, "", data)));
}

TEST(HintWindow, ClampKeepsTheHintOnTheVirtualScreen)
{
    // A virtual screen running from x -1280 to 1920 and y 0 to 1080.
    const TRect screen = Rect(-1280, 0, 1920, 1080);
    struct Case {
        TRect in;
        TRect want;
    } cases[] = {
        {Rect(100, 100, 200, 130), Rect(100, 100, 200, 130)},
        {Rect(1900, 1070, 2000, 1100), Rect(1820, 1050, 1920, 1080)},
        {Rect(-1300, 5, -1200, 35), Rect(-1280, 5, -1180, 35)},
        {Rect(-100, -20, 0, 10), Rect(-100, 0, 0, 30)},
        {Rect(-1279, 500, -1179, 530), Rect(-1279, 500, -1179, 530)}, // left of x 0 but on the screen
    };
    for (const Case& c : cases) {
        const TRect r = ClampHintRect(c.in, screen);
        EXPECT_EQ(r.Left, c.want.Left) << c.in.Left << "," << c.in.Top;
        EXPECT_EQ(r.Top, c.want.Top) << c.in.Left << "," << c.in.Top;
        EXPECT_EQ(r.Width(), c.in.Width());
        EXPECT_EQ(r.Height(), c.in.Height());
    }
}

// Builds a two-pixel-wide image with one row per value. Column 0 is grey v; column 1 is red v with
// blue 255-v, so blue runs opposite to grey.
QImage Column(std::initializer_list<int> values)
{
    QImage image(2, int(values.size()), QImage::Format_RGB888);
    int y = 0;
    for (int v : values) {
        image.setPixelColor(0, y, QColor(v, v, v));
        image.setPixelColor(1, y, QColor(v, 0, 255 - v));
        ++y;
    }
    return image;
}

TEST(HintWindow, FadeAndSlidePictures)
{
    // The hint is white (blue 0) and the background black (blue 255), so a faded grey value reads
    // directly as the hint's share.
    const QImage hint = Column({255, 255, 255, 255});
    const QImage background = Column({0, 0, 0, 0});
    struct Fade {
        int step, grey;
    } fades[] = {{0, 0}, {8, 127}, {14, 223}};
    for (const Fade& f : fades) {
        QImage out;
        FadeHint(hint, background, f.step, out);
        EXPECT_EQ(out.pixelColor(0, 2), QColor(f.grey, f.grey, f.grey)) << f.step;
        // Blue goes from 255 (background) to 0 (hint).
        EXPECT_EQ(out.pixelColor(1, 2).blue(), 255 * (16 - f.step) / 16) << f.step;
    }
    const QImage rows = Column({10, 20, 30, 40});
    struct Slide {
        int step;
        std::vector<int> want;
    } slides[] = {{0, {0, 0, 0, 0}}, {4, {40, 0, 0, 0}}, {8, {30, 40, 0, 0}}, {15, {10, 20, 30, 40}}};
    for (const Slide& s : slides) {
        QImage out;
        SlideHint(rows, background, s.step, out);
        std::vector<int> got;
        for (int y = 0; y < 4; ++y)
            got.push_back(out.pixelColor(0, y).red());
        EXPECT_EQ(got, s.want) << s.step;
    }
}

TEST(HintWindow, FramedTextAndAnimationToTheEnd)
{
    TVirtualStringTree t;
    t.SetRootNodeCount(1);
    t.HintMode = hmHint;
    t.HintAnimation = hatFade;
    t.OnGetHint = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType, QString& s) { s = "Hint"; };
    TVirtualTreeHintWindow w;
    TVTHintData data;
    data.Tree = &t;
    data.Node = t.GetFirst();
    TRect r = w.CalcHintRect(300, "", data);
    r = Rect(40, 40, 40 + r.Width(), 40 + r.Height());
    // Shown at (40, 40) with the computed size and hatFade, so the fade runs on its own after this
    // call.
    w.ActivateHint(r, "");
    EXPECT_TRUE(w.isVisible());
    // Step 15 is the last one, and the tree must have left tsHintAnimation by then.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.AnimationStep() == 15; }, 5000));
    EXPECT_FALSE(t.TreeStates() & tsHintAnimation);
    const QImage picture = w.RenderHint();
    // A framed text hint has black at its corners and the clInfoBk fill just inside the frame.
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(Qt::black)) << "the frame";
    EXPECT_EQ(picture.pixelColor(picture.width() - 1, picture.height() - 1), QColor(Qt::black));
    EXPECT_EQ(picture.pixelColor(2, 2), ColorToQColor(clInfoBk));
}

TEST(HintWindow, FreeingANodeUnderAShownHintHidesIt)
{
    TVirtualStringTree t;
    t.SetRootNodeCount(2);
    t.HintMode = hmHint;
    t.OnGetHint = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType, QString& s) { s = "Hint"; };
    // The shared window instance, because deleting a node has to reach the window that actually
    // shows it.
    TVirtualTreeHintWindow* w = TVirtualTreeHintWindow::Instance();
    TVTHintData data;
    data.Tree = &t;
    data.Node = t.GetFirst();
    const TRect r = w->CalcHintRect(300, "", data);
    w->ActivateHint(Rect(10, 10, 10 + r.Width(), 10 + r.Height()), "");
    ASSERT_TRUE(w->isVisible());
    // The shown hint refers to this node; deleting it must hide the window at once.
    t.DeleteNode(t.GetFirst());
    EXPECT_FALSE(w->isVisible());
    // The next hint shows again.
    data.Node = t.GetFirst();
    const TRect again = w->CalcHintRect(300, "", data);
    EXPECT_FALSE(Empty(again));
    w->ActivateHint(Rect(10, 10, 10 + again.Width(), 10 + again.Height()), "");
    EXPECT_TRUE(w->isVisible());
    delete w;
}

} // namespace
