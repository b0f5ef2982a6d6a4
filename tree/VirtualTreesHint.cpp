// The draw tree (cells, widths and hints drawn by the owner) and the hint window the trees
// show their hints and cell tooltips in.
#include "tree/VirtualTrees.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimerEvent>

// ---------------------------------------------------------------- draw tree

void TCustomVirtualDrawTree::DoPaintNode(TVTCanvas& Canvas, PVirtualNode Node, TColumnIndex Column,
                                         const TRect& ContentRect, const TRect& CellRect)
{
    if (OnDrawNode)
        OnDrawNode(this, Canvas, Node, Column, ContentRect, CellRect);
}

// The width starts at 4 pixels and the OnGetNodeWidth handler may overwrite it; with no handler,
// every cell of a draw tree measures 4 pixels, both for the band selection and for the cut-off
// test of tooltips.
int TCustomVirtualDrawTree::DoGetNodeWidth(PVirtualNode Node, TColumnIndex Column)
{
    int width = 4;
    if (OnGetNodeWidth)
        OnGetNodeWidth(this, Node, Column, width);
    return width;
}

// R goes in and out unchanged unless OnGetHintSize sets it; CalcHintRect passes an empty rect, so
// with no handler the size stays empty and no hint is shown.
void TCustomVirtualDrawTree::DoGetHintSize(PVirtualNode Node, TColumnIndex Column, TRect& R)
{
    if (OnGetHintSize)
        OnGetHintSize(this, Node, Column, R);
}

void TCustomVirtualDrawTree::DoDrawHint(TVTCanvas& Canvas, PVirtualNode Node, const TRect& R, TColumnIndex Column)
{
    if (OnDrawHint)
        OnDrawHint(this, Canvas, Node, R, Column);
}

// ---------------------------------------------------------------- hint pictures

void FadeHint(const QImage& Hint, const QImage& Background, int Step, QImage& Dest)
{
    // Both images are converted to three-byte RGB so a scanline can be blended byte by byte;
    // Background must be at least as large as Hint, and paintEvent only calls this when the sizes
    // are equal.
    const QImage h = Hint.convertToFormat(QImage::Format_RGB888);
    const QImage b = Background.convertToFormat(QImage::Format_RGB888);
    Dest = QImage(h.size(), QImage::Format_RGB888);
    const int bytes = h.width() * 3;
    for (int y = 0; y < h.height(); ++y) {
        const uchar* hs = h.constScanLine(y);
        const uchar* bs = b.constScanLine(y);
        uchar* d = Dest.scanLine(y);
        // Step weighs the hint against the background in sixteenths: with hint byte 200,
        // background byte 40 and step 8, the result is (1600 + 320) / 16 = 120; paintEvent passes
        // steps 0 to 14 only, as step 15 draws the hint directly.
        for (int x = 0; x < bytes; ++x)
            d[x] = uchar((hs[x] * Step + bs[x] * (16 - Step)) / 16);
    }
}

void SlideHint(const QImage& Hint, const QImage& Background, int Step, QImage& Dest)
{
    const QImage h = Hint.convertToFormat(QImage::Format_RGB888);
    const QImage b = Background.convertToFormat(QImage::Format_RGB888);
    Dest = QImage(h.size(), QImage::Format_RGB888);
    const int height = h.height();
    // The number of hint rows shown grows with Step, from 0 at step 0 to the full height at 15;
    // with height 20 and step 5, (100 + 7) / 15 = 7 rows.
    const int shown = (height * Step + 7) / 15; // rounded, as a multiply-then-divide would
    for (int y = 0; y < height; ++y) {
        // The top rows take the hint's last rows, so the hint seems to slide down from above,
        // while rows below it keep the background pixels of the same row.
        const uchar* src = y < shown ? h.constScanLine(height - shown + y) : b.constScanLine(y);
        std::copy(src, src + h.width() * 3, Dest.scanLine(y));
    }
}

// The rect is moved, never resized. Right and bottom are fixed first and left and top last, so a
// hint larger than the screen is pinned to the top-left and runs past the bottom and right.
// Example: with a screen from 0 to 1920, a 100-wide rect at left 1850 moves to 1820.
TRect ClampHintRect(const TRect& R, const TRect& Screen)
{
    const int w = R.Width(), h = R.Height();
    int left = R.Left, top = R.Top;
    if (top + h > Screen.Bottom)
        top = Screen.Bottom - h;
    if (left + w > Screen.Right)
        left = Screen.Right - w;
    if (left < Screen.Left)
        left = Screen.Left;
    if (top < Screen.Top)
        top = Screen.Top;
    return Rect(left, top, left + w, top + h);
}

// ---------------------------------------------------------------- the window

namespace {
// The QPointer turns null once the window is deleted, so Instance builds a new one on the next
// call.
QPointer<TVirtualTreeHintWindow> gHintWindow;
}

TVirtualTreeHintWindow::TVirtualTreeHintWindow(QWidget* Parent)
    : QWidget(Parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // The hint never takes focus and lets mouse events through to the tree beneath; an opaque
    // paint event means paintEvent must cover every pixel, which it does by drawing a full-size
    // image.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

TVirtualTreeHintWindow* TVirtualTreeHintWindow::Instance()
{
    if (!gHintWindow) {
        gHintWindow = new TVirtualTreeHintWindow;
        // The post routine deletes the window when the application object is destroyed; if the
        // window is already gone, data() is null and the delete does nothing.
        qAddPostRoutine([] { delete gHintWindow.data(); }); // a top-level window has no owner
    }
    return gHintWindow;
}

void TVirtualTreeHintWindow::NodeFreed(TBaseVirtualTree* Tree)
{
    // Only the visible hint of this same tree is dropped; hints of other trees sharing the window
    // stay.
    TVirtualTreeHintWindow* w = gHintWindow;
    if (!w || w->fTree != Tree || !w->isVisible())
        return;
    // The hint may name the freed node: it neither paints nor stays.
    Tree->SetTreeState(tsHintStale, true);
    // The animation stops before hide, so no timer tick repaints a hint whose node is gone.
    w->fAnimation.stop();
    w->hide();
}

bool TVirtualTreeHintWindow::Stale() const
{
    // The stale mark is kept in the owning tree's state, not in the window; with no tree there is
    // nothing stale.
    return fTree && (fTree->TreeStates() & tsHintStale);
}

TRect TVirtualTreeHintWindow::CalcHintRect(int MaxWidth, const QString& Text, const TVTHintData& Data)
{
    (void)Text;
    // The data and tree are stored before any early return, because ActivateHint, RenderHint and
    // paintEvent read them afterwards; an empty rect tells ShowNodeHint that there is no hint.
    fData = Data;
    fTree = Data.Tree;
    TBaseVirtualTree* tree = fTree;
    if (!tree || Stale())
        return TRect{};
    if (auto* draw = dynamic_cast<TCustomVirtualDrawTree*>(tree)) {
        // The owner sizes a draw tree's hint; nothing asked for, nothing shown.
        TRect r{};
        if (fData.Node)
            draw->DoGetHintSize(fData.Node, fData.Column, r);
        fData.HintRect = r;
        return r;
    }
    auto* strings = dynamic_cast<TCustomVirtualStringTree*>(tree);
    // A tooltip uses the tree's own font so it matches the cut-off cell text; a plain hint uses
    // HintFont.
    const bool tooltip = fData.Node && tree->HintMode == hmTooltip;
    QFont font = tooltip ? tree->font() : HintFont();
    if (tooltip && strings) {
        // Painting the cell text onto a 1x1 scratch image lets the string tree change the canvas
        // font, as it would for the cell, without drawing anything visible; the font it leaves
        // behind sizes the tooltip.
        QImage scratch(1, 1, QImage::Format_RGB32);
        QPainter p(&scratch);
        TVTCanvas canvas(p, font);
        strings->PaintTextForHint(fData.Node, canvas, fData.Column);
        font = canvas.Font();
    }
    setFont(font);
    // Text given by the caller wins; otherwise a tooltip repeats the cell text and a hint asks
    // OnGetHint through HintText.
    if (!fData.DefaultHint.isEmpty())
        fData.HintText = fData.DefaultHint;
    else if (strings && fData.Node)
        fData.HintText = tooltip ? strings->Text(fData.Node, fData.Column) : strings->HintText(fData.Node, fData.Column);
    else
        fData.HintText.clear();
    if (fData.HintText.isEmpty())
        return TRect{};
    const QFontMetrics fm(font);
    // Width is capped at MaxWidth, and 8 pixels are added for the 4-pixel text inset RenderHint
    // uses on each side. Example: 120 pixels of text on an 18-pixel node gives 128 x 20.
    const int width = std::min(fm.horizontalAdvance(fData.HintText), MaxWidth);
    return Rect(0, 0, width + 8, fData.Node ? fData.Node->NodeHeight + 2 : fm.height() + 4);
}

void TVirtualTreeHintWindow::ActivateHint(const TRect& R, const QString&)
{
    // Each activation restarts the animation from step 0.
    if (Stale())
        return;
    fAnimation.stop();
    fAnimationStep = 0;
    QRect screen;
    // The bounds are the union of all screens, so a hint may lie on any monitor; the +1 turns Qt's
    // inclusive right and bottom into the exclusive edges that ClampHintRect expects.
    for (QScreen* s : QGuiApplication::screens())
        screen |= s->geometry();
    const TRect placed = ClampHintRect(R, Rect(screen.left(), screen.top(), screen.right() + 1, screen.bottom() + 1));
    setGeometry(placed.Left, placed.Top, placed.Width(), placed.Height());
    // What lies below, for blending: only where the platform lets a program read the screen.
    fHaveBackground = false;
    // The tree's viewport is repainted at once, so the grab below reads its current pixels.
    if (fTree)
        fTree->viewport()->repaint();
    if (QScreen* s = QGuiApplication::screenAt(QPoint(placed.Left, placed.Top))) {
        const QPoint local = QPoint(placed.Left, placed.Top) - s->geometry().topLeft();
        const QPixmap grabbed = s->grabWindow(0, local.x(), local.y(), placed.Width(), placed.Height());
        // The grab is used only if it came back at the window's size; otherwise the animations
        // fall back to window opacity.
        if (!grabbed.isNull() && grabbed.size() == size()) {
            fBackground = grabbed.toImage().convertToFormat(QImage::Format_RGB888);
            fHaveBackground = true;
        }
    }
    fHint = RenderHint();
    const THintAnimationType animation = fTree ? fTree->HintAnimation : hatNone;
    // Step 15 means done: a slide cannot be imitated without the pixels underneath, so it shows at
    // once, while a fade without them ramps the window opacity up from 0.
    if (animation == hatNone || (animation == hatSlide && !fHaveBackground))
        fAnimationStep = 15;
    setWindowOpacity(animation == hatFade && !fHaveBackground ? 0.0 : 1.0);
    show();
    raise();
    // tsHintAnimation is set only while the timer runs; 15 ticks of 5 ms make a nominal 75 ms
    // animation.
    if (fAnimationStep < 15) {
        fTree->SetTreeState(tsHintAnimation, true);
        fAnimation.start(5, this);
    }
    update();
}

void TVirtualTreeHintWindow::timerEvent(QTimerEvent* Event)
{
    // Timers other than the animation are passed on to QWidget.
    if (Event->timerId() != fAnimation.timerId()) {
        QWidget::timerEvent(Event);
        return;
    }
    // A stale hint ends its animation at once at step 15, which also clears tsHintAnimation.
    if (Stale() || ++fAnimationStep >= 15) {
        fAnimationStep = 15;
        fAnimation.stop();
        if (fTree)
            fTree->SetTreeState(tsHintAnimation, false);
    }
    // Without a background the fade runs on opacity: step 6 gives 6 / 15 = 0.4.
    if (!fHaveBackground)
        setWindowOpacity(fAnimationStep / 15.0);
    update();
}

void TVirtualTreeHintWindow::hideEvent(QHideEvent* Event)
{
    // Every hide, whether from NodeFreed, HideNodeHint or elsewhere, stops the timer and clears
    // both the animation and stale flags on the tree.
    fAnimation.stop();
    if (fTree)
        fTree->SetTreeState(tsHintAnimation | tsHintStale, false);
    QWidget::hideEvent(Event);
}

QImage TVirtualTreeHintWindow::RenderHint()
{
    // The image is at least 1x1, so a zero-size window still yields a valid image.
    QImage image(std::max(1, width()), std::max(1, height()), QImage::Format_RGB888);
    image.fill(ColorToQColor(clInfoBk));
    QPainter p(&image);
    TVTCanvas canvas(p, font());
    const TRect client = Rect(0, 0, image.width(), image.height());
    // A draw tree's owner paints the whole hint; no border or text is added.
    if (auto* draw = dynamic_cast<TCustomVirtualDrawTree*>(fTree.data())) {
        draw->DoDrawHint(canvas, fData.Node, client, fData.Column);
        return image;
    }
    const QFontMetrics fm(font());
    // The text is centred vertically, and a hint without a node sits one pixel higher: with height
    // 20 and font height 14 the offset is 3, or 2 without a node.
    const int offset = fData.Node ? (image.height() - fm.height()) / 2 : (image.height() - fm.height()) / 2 - 1;
    canvas.PenColor = clBlack;
    p.setPen(Qt::black);
    // The 1-pixel border is drawn at width - 1 and height - 1, so its right and bottom edges stay
    // inside the image.
    p.drawRect(0, 0, image.width() - 1, image.height() - 1);
    canvas.FontColor = clInfoText;
    if (fTree && fTree->layoutDirection() == Qt::RightToLeft)
        p.setLayoutDirection(Qt::RightToLeft);
    // An x of 4 matches the 8 pixels CalcHintRect adds to the width.
    canvas.TextOut(4, offset, fData.HintText, &client);
    return image;
}

void TVirtualTreeHintWindow::paintEvent(QPaintEvent*)
{
    if (Stale())
        return;
    QPainter p(this);
    // The image is rendered again if the window was resized after ActivateHint built it.
    if (fHint.size() != size())
        fHint = RenderHint();
    // The hint is drawn plainly once finished, without a background, or when the two images differ
    // in size; otherwise each frame blends a new image.
    if (fAnimationStep >= 15 || !fHaveBackground || fBackground.size() != fHint.size()) {
        p.drawImage(0, 0, fHint);
        return;
    }
    QImage shown;
    if (fTree && fTree->HintAnimation == hatSlide)
        SlideHint(fHint, fBackground, fAnimationStep, shown);
    else
        FadeHint(fHint, fBackground, fAnimationStep, shown);
    p.drawImage(0, 0, shown);
}

// The text stays empty unless OnGetHint fills it.
QString TCustomVirtualStringTree::HintText(PVirtualNode Node, TColumnIndex Column)
{
    QString text;
    if (OnGetHint)
        OnGetHint(this, Node, Column, ttNormal, text);
    return text;
}
