// The tree: unit routines, images, layout and scrolling, updates and events, painting,
// selection, mouse and keyboard, sorting and check boxes. Header and columns, the string tree,
// editing, input helpers, the stream, data transfer and hints have files of their own.
#include "tree/VirtualTrees.h"

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QThread>
#include <QTimerEvent>
#include <QWheelEvent>
#include <algorithm>

// ---------------------------------------------------------------- unit routines

void ShowError(const QString& Msg)
{
    // Never returns: every error goes out as EVirtualTreeError.
    throw EVirtualTreeError(Msg);
}

TBaseVirtualTree* TreeFromNode(PVirtualNode Node)
{
    // The dynamic_cast gives null when the node belongs to a core that is not a TBaseVirtualTree.
    return dynamic_cast<TBaseVirtualTree*>(TVirtualTreeCore::TreeFromNode(Node));
}

TRect OrderRect(const TRect& R)
{
    // Normalises a rectangle drawn in any direction. For example, {10, 5, 2, 8} becomes {2, 5, 10,
    // 8}.
    return TRect{std::min(R.Left, R.Right), std::min(R.Top, R.Bottom), std::max(R.Left, R.Right),
                 std::max(R.Top, R.Bottom)};
}

// Sorts the inclusive index range L..R by pointer value; an empty or one-element range is left
// alone.
void QuickSortPointers(std::vector<PVirtualNode>& List, int L, int R)
{
    if (L < R)
        std::sort(List.begin() + L, List.begin() + R + 1, std::less<PVirtualNode>());
}

// Combines A and B byte by byte into Dest as (4·a + 3·b) / 8, which darkens the result. For
// example, 200 and 200 give 175. Only the area common to all three images is touched, and the
// bytes per pixel come from A's depth.
void DimBitmaps(const QImage& A, const QImage& B, QImage& Dest)
{
    const int bytes = A.depth() / 8;
    const int w = std::min({A.width(), B.width(), Dest.width()}) * bytes;
    const int h = std::min({A.height(), B.height(), Dest.height()});
    for (int y = 0; y < h; ++y) {
        const uchar* a = A.constScanLine(y);
        const uchar* b = B.constScanLine(y);
        uchar* d = Dest.scanLine(y);
        for (int x = 0; x < w; ++x)
            d[x] = uchar((a[x] * 4 + b[x] * 3) >> 3);
    }
}

// For a W×H area moved by DX, DY, Uncovered gets the parts of the old area the moved one no longer
// covers, and Covered gets the parts of the moved area outside the old one. For example, W = 100,
// H = 50, DX = 10 gives Uncovered {0,0,10,50} and Covered {100,0,110,50}. No move gives two empty
// lists.
TMovedRects MovedRectangleSplit(int W, int H, int DX, int DY)
{
    TMovedRects r;
    if (DX == 0 && DY == 0)
        return r;
    // A move at least as large as the area shares nothing with the old place, so the whole old
    // area is uncovered and the whole new one covered.
    if (std::abs(DX) >= W || std::abs(DY) >= H) {
        r.Uncovered.push_back(Rect(0, 0, W, H));
        r.Covered.push_back(Rect(DX, DY, DX + W, DY + H));
        return r;
    }
    // Vertical strips take the full height; horizontal ones only the overlap's width.
    const TRect oldR = Rect(0, 0, W, H), newR = Rect(DX, DY, DX + W, DY + H);
    const int ovLeft = std::max(oldR.Left, newR.Left), ovRight = std::min(oldR.Right, newR.Right);
    auto split = [&](const TRect& from, const TRect& other, std::vector<TRect>& out) {
        // The lambda tells the two rectangles apart by address, so one body serves both calls.
        if (DX > 0 && &from == &oldR)
            out.push_back(Rect(from.Left, from.Top, other.Left, from.Bottom));
        if (DX < 0 && &from == &oldR)
            out.push_back(Rect(other.Right, from.Top, from.Right, from.Bottom));
        if (DX > 0 && &from == &newR)
            out.push_back(Rect(other.Right, from.Top, from.Right, from.Bottom));
        if (DX < 0 && &from == &newR)
            out.push_back(Rect(from.Left, from.Top, other.Left, from.Bottom));
        if (DY > 0 && &from == &oldR)
            out.push_back(Rect(ovLeft, from.Top, ovRight, other.Top));
        if (DY < 0 && &from == &oldR)
            out.push_back(Rect(ovLeft, other.Bottom, ovRight, from.Bottom));
        if (DY > 0 && &from == &newR)
            out.push_back(Rect(ovLeft, other.Bottom, ovRight, from.Bottom));
        if (DY < 0 && &from == &newR)
            out.push_back(Rect(ovLeft, from.Top, ovRight, other.Top));
    };
    split(oldR, newR, r.Uncovered);
    split(newR, oldR, r.Covered);
    return r;
}

// ---------------------------------------------------------------- images

int TVTImageList::Add(const QPixmap& Image)
{
    fImages.push_back(Image);
    // The returned index is the image's position; indices never change, since images are only
    // appended.
    return int(fImages.size()) - 1;
}

void TVTImageList::Draw(QPainter& Painter, int X, int Y, int Index, TDrawStyle Style, const QColor& BlendColor) const
{
    // An index outside the list draws nothing.
    if (Index < 0 || Index >= Count())
        return;
    const QPixmap& p = fImages[size_t(Index)];
    if (Style == dsNormal) {
        Painter.drawPixmap(X, Y, p);
        return;
    }
    QImage img = p.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = line[x];
            if (Style == dsDisabled) {
                // Disabled images go grey halfway towards white: a grey level of 100 becomes 177.
                const int g = (qGray(c) + 255) / 2;
                line[x] = qRgba(g, g, g, qAlpha(c));
            } else {
                // Every other non-normal style mixes three quarters of the image with one quarter
                // of BlendColor, keeping the alpha.
                line[x] = qRgba((qRed(c) * 3 + BlendColor.red()) / 4, (qGreen(c) * 3 + BlendColor.green()) / 4,
                                (qBlue(c) * 3 + BlendColor.blue()) / 4, qAlpha(c));
            }
        }
    }
    Painter.drawImage(X, Y, img);
}

namespace {

// Our own pictures for the check images: 1/2 box off/on, 3/4 the same disabled, 5/6 radio
// off/on, 7/8 disabled, 9/10/11 push button normal, pressed and disabled.
TVTImageList MakeCheckImages(TCheckImageKind kind)
{
    // Index 0 is an empty transparent image, so the numbering named above starts at 1. The box and
    // the radio are each added off, on, off disabled and on disabled, which gives 1 to 4 and 5 to
    // 8. The three push-button images follow as 9 to 11.
    TVTImageList list(16, 16);
    const bool dark = kind == ckDarkCheck || kind == ckDarkTick;
    const bool tick = kind == ckLightTick || kind == ckDarkTick;
    const QColor face = dark ? QColor(64, 64, 64) : QColor(255, 255, 255);
    const QColor frame = dark ? QColor(20, 20, 20) : QColor(96, 96, 96);
    const QColor mark = dark ? QColor(240, 240, 240) : QColor(0, 0, 0);
    auto make = [&](int what, bool on, bool disabled) {
        QPixmap p(16, 16);
        p.fill(Qt::transparent);
        QPainter g(&p);
        const QColor f = disabled ? QColor(160, 160, 160) : frame;
        const QColor m = disabled ? QColor(160, 160, 160) : mark;
        const QColor bg = disabled ? QColor(224, 224, 224) : face;
        if (what == 0) { // box
            g.fillRect(2, 2, 12, 12, bg);
            g.setPen(f);
            g.drawRect(2, 2, 11, 11);
            if (on) {
                g.setPen(QPen(m, 2));
                if (tick) {
                    g.drawLine(4, 8, 7, 11);
                    g.drawLine(7, 11, 12, 4);
                } else {
                    g.drawLine(5, 5, 10, 10);
                    g.drawLine(10, 5, 5, 10);
                }
            }
        } else if (what == 1) { // radio
            g.setRenderHint(QPainter::Antialiasing);
            g.setBrush(bg);
            g.setPen(f);
            g.drawEllipse(QRectF(2.5, 2.5, 11, 11));
            if (on) {
                g.setBrush(m);
                g.setPen(Qt::NoPen);
                g.drawEllipse(QRectF(5.5, 5.5, 5, 5));
            }
        } else { // push button
            g.fillRect(1, 1, 14, 14, disabled ? QColor(224, 224, 224) : QColor(212, 208, 200));
            // A pressed button swaps the light and dark edges, so it looks sunk in.
            g.setPen(on ? QColor(64, 64, 64) : QColor(255, 255, 255));
            g.drawLine(1, 1, 14, 1);
            g.drawLine(1, 1, 1, 14);
            g.setPen(on ? QColor(255, 255, 255) : QColor(64, 64, 64));
            g.drawLine(1, 14, 14, 14);
            g.drawLine(14, 1, 14, 14);
        }
        return p;
    };
    QPixmap empty(16, 16);
    empty.fill(Qt::transparent);
    list.Add(empty);
    for (int what : {0, 1}) {
        list.Add(make(what, false, false));
        list.Add(make(what, true, false));
        list.Add(make(what, false, true));
        list.Add(make(what, true, true));
    }
    list.Add(make(2, false, false));
    list.Add(make(2, true, false));
    list.Add(make(2, false, true));
    return list;
}

TVTImageList MakeUtilityImages()
{
    // The four triangles come in the order given by the case comments below, indices 0 to 3.
    TVTImageList list(16, 16);
    for (int i = 0; i < 4; ++i) {
        QPixmap p(16, 16);
        p.fill(Qt::transparent);
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(Qt::NoPen);
        g.setBrush(i < 2 ? QColor(0, 0, 160) : QColor(96, 96, 96));
        QPolygonF tri;
        switch (i) {
        case 0: tri << QPointF(1, 4) << QPointF(1, 12) << QPointF(7, 8); break;      // drop before: points right
        case 1: tri << QPointF(15, 4) << QPointF(15, 12) << QPointF(9, 8); break;    // drop after: points left
        case 2: tri << QPointF(4, 6) << QPointF(12, 6) << QPointF(8, 11); break;     // descending
        default: tri << QPointF(4, 11) << QPointF(12, 11) << QPointF(8, 6); break;   // ascending
        }
        g.drawPolygon(tri);
        list.Add(p);
    }
    return list;
}

// Made at the first tree (they need the application) and dropped with the last one.
struct TGlobals {
    TVTImageList Checks[4] = {MakeCheckImages(ckLightCheck), MakeCheckImages(ckDarkCheck),
                              MakeCheckImages(ckLightTick), MakeCheckImages(ckDarkTick)};
    TVTImageList Utilities = MakeUtilityImages();
    QFont Hint = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
};
// Shared by every tree: created when the count goes from 0 to 1, deleted when it returns to 0.
TGlobals* gGlobals = nullptr;
int gTrees = 0;

} // namespace

// Kind indexes the four lists built in TGlobals directly. Valid only while at least one tree
// exists.
const TVTImageList& CheckImages(TCheckImageKind Kind)
{
    return gGlobals->Checks[Kind];
}

const TVTImageList& UtilityImages()
{
    return gGlobals->Utilities;
}

const QFont& HintFont()
{
    return gGlobals->Hint;
}

// ---------------------------------------------------------------- settings objects

void TScrollBarOptions::SetAlwaysVisible(bool Value)
{
    // A real change rebuilds the owner's scroll bars at once.
    if (Value == fAlwaysVisible)
        return;
    fAlwaysVisible = Value;
    fOwner->UpdateScrollBars(true);
}

void TScrollBarOptions::SetScrollBars(TScrollBars Value)
{
    if (Value == fScrollBars)
        return;
    fScrollBars = Value;
    fOwner->UpdateScrollBars(true);
}

void TVTColors::SetColor(int Index, TColor Value)
{
    // Repaints the owner only on a real change.
    if (fColors[Index] == Value)
        return;
    fColors[Index] = Value;
    fOwner->Invalidate();
}

// ---------------------------------------------------------------- tree

TBaseVirtualTree::TBaseVirtualTree(QWidget* Parent) : QAbstractScrollArea(Parent)
{
    // The first tree creates the shared images and the hint font.
    if (gTrees++ == 0)
        gGlobals = new TGlobals;
    resize(200, 100);
    setFocusPolicy(Qt::StrongFocus);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setMouseTracking(true); // hot tracking, auto-scroll and hints follow the bare mouse
    // Both bars are wired the same way; o tells the handlers which one fired.
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        const Qt::Orientation o = bar == verticalScrollBar() ? Qt::Vertical : Qt::Horizontal;
        // Clicks on the arrows and the page areas arrive as actions and are turned into scroll
        // codes.
        connect(bar, &QAbstractSlider::actionTriggered, this, [this, o](int a) { ScrollBarAction(o, a); });
        // Dragging the thumb sets tsThumbTracking, which keeps SetOffsetY from rebuilding the
        // vertical bar under the user's drag.
        connect(bar, &QAbstractSlider::sliderPressed, this, [this] { SetTreeState(tsThumbTracking, true); });
        connect(bar, &QAbstractSlider::sliderMoved, this, [this, o](int v) { DoScroll(o, SB_THUMBTRACK, v); });
        // The release ends tracking and brings the bars up to date.
        connect(bar, &QAbstractSlider::sliderReleased, this, [this, o] { DoScroll(o, SB_ENDSCROLL); });
    }
    ApplyScrollBarPolicies();
    Transfer(); // drop target and drag start
}

TBaseVirtualTree::~TBaseVirtualTree()
{
    // Closes any editor before the nodes go away.
    ShutDownEdit();
    // Owner data goes through OnFreeNode while the events still work; nothing else is told.
    OnChange = nullptr;
    OnStructureChange = nullptr;
    OnFocusChanged = nullptr;
    OnFocusChanging = nullptr;
    // Frees every node; DoFreeNode still calls OnFreeNode for each initialised one.
    TVirtualTreeCore::Clear();
    InterruptValidation();
    // The last tree frees the shared images.
    if (--gTrees == 0) {
        delete gGlobals;
        gGlobals = nullptr;
    }
}

void TBaseVirtualTree::Clear()
{
    TVirtualTreeCore::Clear();
    // The node saved for a delayed structure change no longer exists after a clear.
    fLastStructureChangeNode = nullptr;
}

void TBaseVirtualTree::MoveTo(PVirtualNode Source, PVirtualNode Target, TVTNodeAttachMode Mode, bool ChildrenOnly)
{
    // Core errors are rethrown as EVirtualTreeError with the same message.
    try {
        TVirtualTreeCore::MoveTo(Source, Target, Mode, ChildrenOnly);
    } catch (const ETreeCoreError& e) {
        ShowError(QString::fromUtf8(e.what()));
    }
}

// ---- properties

void TBaseVirtualTree::SetOptions(TVirtualTreeOptions Value)
{
    const TVirtualTreeOptions old = Options();
    if (Value == old)
        return;
    TVirtualTreeCore::SetOptions(Value);
    // on holds only the options just switched on.
    const TVirtualTreeOptions on = Value & ~old;
    // Switching multi-select on or off, or turning on a level or sibling constraint, drops the
    // whole selection, because the existing selection may break the new rule.
    if (((Value ^ old) & voMultiSelect) || (on & (voLevelSelectConstraint | voSiblingSelectConstraint)))
        SelectionClear();
    // Without extended focus, the focus is always on the main column.
    if (!(Value & voExtendedFocus))
        fFocusedColumn = fHeader.MainColumn();
    Invalidate();
}

void TBaseVirtualTree::SetBackground(const QPixmap& Value)
{
    fBackground = Value;
    Invalidate();
}

void TBaseVirtualTree::SetCheckImageKind(TCheckImageKind Value)
{
    if (Value == fCheckImageKind)
        return;
    fCheckImageKind = Value;
    // During an update the repaint is left to the update's end.
    if (UpdateCount() == 0)
        Invalidate();
}

void TBaseVirtualTree::SetColor(TColor Value)
{
    fColor = Value;
    Invalidate();
}

void TBaseVirtualTree::SetImages(const TVTImageList* Value)
{
    fImages = Value;
    Invalidate();
}

void TBaseVirtualTree::SetStateImages(const TVTImageList* Value)
{
    fStateImages = Value;
    Invalidate();
}

void TBaseVirtualTree::SetIndent(unsigned Value)
{
    if (Value == fIndent)
        return;
    fIndent = Value;
    // A new indent changes the width of every row, so the bars are rebuilt as well.
    if (UpdateCount() == 0) {
        UpdateScrollBars(true);
        Invalidate();
    }
}

void TBaseVirtualTree::SetMargin(int Value)
{
    if (Value == fMargin)
        return;
    fMargin = Value;
    Invalidate();
}

// ---- layout

int TBaseVirtualTree::ClientWidth() const
{
    return viewport()->width();
}

int TBaseVirtualTree::ClientHeight() const
{
    return viewport()->height();
}

std::int64_t TBaseVirtualTree::RangeX()
{
    // With columns, the width is simply the sum of the column widths.
    if (fHeader.UseColumns())
        return fHeader.Columns().TotalWidth();
    // The widest row among those from the top row down to the control's height.
    UpdateRangeXRows();
    std::int64_t range = 0;
    const std::int64_t root = (Options() & voShowRoot) ? 1 : 0;
    for (const TRangeXRow& row : fRangeXRows) {
        // For example, level 2 with the root shown, an indent of 18, 16-pixel images and a
        // 50-pixel label gives 54 + 18 + 50 = 122.
        std::int64_t right = (std::int64_t(row.Level) + root) * fIndent;
        if (fStateImages)
            right += fStateImages->Width() + 2;
        if (fImages)
            right += fImages->Width() + 2;
        if ((Options() & voCheckSupport) && row.Node->CheckType)
            right += 16 + 2;
        right += DoGetNodeWidth(row.Node, NoColumn);
        range = std::max(range, right);
    }
    return range;
}

std::int64_t TBaseVirtualTree::RangeXByFullWalk()
{
    // Marks the cached rows as stale so UpdateRangeXRows walks them again.
    fRangeXGeneration = ~std::uint64_t(0);
    return RangeX();
}

// Appends the visible rows from From (at content Top) while they start above End.
void TBaseVirtualTree::WalkRangeXRows(std::vector<TRangeXRow>& Rows, PVirtualNode From, std::int64_t Top,
                                      std::int64_t End)
{
    if (!From || Top >= End)
        return;
    // From is visible, so the next row is its first child or the next sibling on the way up;
    // the level follows the steps.
    Cardinal level = GetNodeLevel(From);
    // Walks the visible rows in display order, depth first. level stays equal to the node's depth
    // because each step down adds one and each step up removes one.
    for (PVirtualNode n = From;;) {
        // A node is initialised before it is recorded, since initialising may change its height
        // and children.
        if (!(n->States & nsInitialized))
            InitNode(n);
        Rows.push_back({n, Top, level});
        Top += n->NodeHeight;
        if (Top >= End)
            return;
        if ((n->States & nsExpanded) && n->FirstChild) {
            n = n->FirstChild;
            ++level;
            continue;
        }
        // Climbing back to the root means the last visible row was passed.
        while (!n->NextSibling) {
            n = n->Parent;
            if (n == RootNode())
                return;
            --level;
        }
        n = n->NextSibling;
    }
}

void TBaseVirtualTree::UpdateRangeXRows()
{
    // OffsetY is zero or negative, so view is the content y at the top of the viewport.
    const std::int64_t view = -OffsetY();
    const int h = height();
    const std::uint64_t generation = LayoutGeneration();
    // same means no node changed since the rows were taken and the control is the same height; if
    // the view has not moved either, the cache stands.
    const bool same = fRangeXGeneration == generation && fRangeXHeight == h;
    if (same && fRangeXView == view)
        return;
    const std::int64_t end = view + h;
    // Local until done: initialising a row may expand it, and the toggle asks for the range.
    std::vector<TRangeXRow> rows;
    // The rows are built in the vector kept from the previous pass, so its capacity is reused.
    rows.swap(fRangeXSpare);
    rows.clear();
    // No node changed since the rows were taken: drop those scrolled out, walk only the new.
    const auto& old = fRangeXRows;
    // The fast path needs an unchanged layout and cached rows that still overlap the new window.
    if (same && !old.empty() && old.front().Top < end && view < old.back().Top + old.back().Node->NodeHeight) {
        std::vector<TRangeXRow> above;
        std::int64_t top = old.front().Top;
        // Walks upward from the first kept row until it reaches the top of the window, collecting
        // the new rows bottom first.
        for (PVirtualNode p = old.front().Node; top > view;) {
            p = GetPreviousVisible(p);
            if (!p || !(p->States & nsInitialized))
                break; // initialising above the kept rows could move them
            top -= p->NodeHeight;
            above.push_back({p, top, GetNodeLevel(p)});
        }
        // The kept rows are used only when the upward walk reached the top of the view.
        if (top <= view) {
            // The rows above were collected bottom first, so they are reversed into display order.
            rows.assign(above.rbegin(), above.rend());
            // Keeps the old rows that still lie at least partly inside [view, end).
            for (const TRangeXRow& r : old)
                if (r.Top + r.Node->NodeHeight > view && r.Top < end)
                    rows.push_back(r);
            const TRangeXRow last = rows.back();
            // New rows are walked only below the last kept row.
            WalkRangeXRows(rows, GetNextVisible(last.Node), last.Top + last.Node->NodeHeight, end);
            if (LayoutGeneration() != generation)
                rows.clear(); // a row came in uninitialised: walk afresh
        }
    }
    // The full walk starts at the row under the viewport's top edge. Its start is taken from
    // LastNodeTop right after GetNodeAt and shifted by -OffsetY, like view.
    if (rows.empty()) {
        if (PVirtualNode first = GetNodeAt(0, 0))
            WalkRangeXRows(rows, first, LastNodeTop() - OffsetY(), end);
    }
    // The old rows become the spare vector for the next pass.
    fRangeXSpare = std::move(fRangeXRows);
    fRangeXRows = std::move(rows);
    fRangeXGeneration = LayoutGeneration();
    fRangeXHeight = h;
    fRangeXView = view;
}

TRect TBaseVirtualTree::GetDisplayRect(PVirtualNode Node, TColumnIndex Column, bool TextOnly)
{
    // Null, the root and an invalid column give an empty rectangle.
    if (!Node || Node == RootNode() || Column == InvalidColumn)
        return TRect{};
    const std::int64_t top = GetNodeTop(Node);
    // A negative top means the node has no row to show, and an empty rectangle is returned.
    if (top < 0)
        return TRect{};
    const TColumnIndex main = fHeader.MainColumn();
    const bool mainColumn = Column == main || (Column == NoColumn && main == NoColumn) || !fHeader.UseColumns();
    // The row spans at least the client width, and the whole horizontal range when that is wider.
    const int width = int(std::max<std::int64_t>(ClientWidth(), RangeX()));
    TRect r{0, int(top), width, int(top + Node->NodeHeight)};
    // With a column, the left and right edges come from GetColumnBounds and only the vertical
    // offset is added here.
    if (Column >= 0 && fHeader.UseColumns() && Column < fHeader.Columns().Count()) {
        fHeader.Columns()[Column]->GetColumnBounds(r.Left, r.Right);
        r.Top += int(OffsetY());
        r.Bottom += int(OffsetY());
    } else {
        r.Left += int(OffsetX());
        r.Right += int(OffsetX());
        r.Top += int(OffsetY());
        r.Bottom += int(OffsetY());
    }
    // TextOnly narrows the rectangle to the label. It removes the margin, then in the main column
    // the indentation (one more level when the root is shown) and the check box, then the state
    // image and the image in any column, and ends after the label width. For example, margin 4,
    // level 1 with the root shown and indent 18 move Left by 40.
    if (TextOnly) {
        r.Left += fMargin;
        if (!(Node->States & nsInitialized))
            InitNode(Node);
        if (mainColumn) {
            r.Left += int(GetNodeLevel(Node) * fIndent);
            if (Options() & voShowRoot)
                r.Left += int(fIndent);
            if ((Options() & voCheckSupport) && Node->CheckType)
                r.Left += 16 + 2;
        }
        if (fStateImages && DoGetImageIndex(Node, 2, Column) > -1)
            r.Left += fStateImages->Width() + 2;
        if (fImages && DoGetImageIndex(Node, 0, Column) > -1)
            r.Left += fImages->Width() + 2;
        const int right = r.Left + DoGetNodeWidth(Node, Column);
        // The label never extends past the cell or row it sits in.
        if (right < r.Right)
            r.Right = right;
    }
    return r;
}

void TBaseVirtualTree::Invalidate()
{
    // Nothing is repainted while an update is in progress; the update's end takes care of it.
    if (UpdateCount() == 0)
        viewport()->update();
}

void TBaseVirtualTree::InvalidateNode(PVirtualNode Node)
{
    if (UpdateCount() > 0 || !Node)
        return;
    const TRect r = GetDisplayRect(Node, NoColumn, false);
    // Repaints the node's whole row across the client. A node without a row gives an empty
    // rectangle and nothing is repainted.
    if (r.Height() > 0)
        viewport()->update(0, r.Top, ClientWidth(), r.Height());
}

void TBaseVirtualTree::InvalidateToBottom(PVirtualNode Node)
{
    if (UpdateCount() > 0)
        return;
    // The root, null, or a node without a row makes the whole client repaint.
    const std::int64_t top = Node && Node != RootNode() ? GetNodeTop(Node) : -1;
    if (top < 0) {
        viewport()->update();
        return;
    }
    const std::int64_t y = top + OffsetY();
    // A row above the viewport can shift everything shown, so the whole client repaints; a row
    // below the client needs nothing.
    if (y < 0)
        viewport()->update();
    else if (y < ClientHeight())
        viewport()->update(0, int(y), ClientWidth(), ClientHeight() - int(y));
}

bool TBaseVirtualTree::ScrollIntoView(PVirtualNode Node, bool Horizontally)
{
    if (!Node || Node == RootNode())
        return false;
    // Collapsed ancestors are expanded first so the node gets a row.
    for (PVirtualNode p = Node->Parent; p != RootNode(); p = p->Parent)
        if (!(p->States & nsExpanded))
            ToggleNode(p);
    const bool columns = fHeader.UseColumns();
    const bool hNeededBefore = ClientWidth() < RangeX();
    // With columns, the focused column's label is what must come into view.
    TRect r = GetDisplayRect(Node, columns ? fFocusedColumn : NoColumn, true);
    bool scrolled = false;
    // A row above the client scrolls down by exactly its distance, so it ends at the top edge.
    if (r.Top < 0) {
        SetOffsetY(OffsetY() - r.Top);
        scrolled = true;
    } else if (ClientHeight() < r.Bottom) {
        // A row below the client scrolls so its bottom meets the client's bottom edge.
        SetOffsetY(OffsetY() + ClientHeight() - r.Bottom);
        // The rows now on screen may be wider than the client: the horizontal bar that comes
        // with them would cover the row, so it goes up by the bar's height as well.
        if (!columns && !hNeededBefore && ClientWidth() < RangeX() && !horizontalScrollBar()->isVisible() &&
            horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
            SetOffsetY(OffsetY() - horizontalScrollBar()->sizeHint().height());
        scrolled = true;
    }
    if (Horizontally) {
        if (r.Left < 0) {
            SetOffsetX(OffsetX() - r.Left);
            scrolled = true;
        } else if (ClientWidth() < r.Right) {
            SetOffsetX(OffsetX() + ClientWidth() - r.Right);
            scrolled = true;
        }
    }
    // Reports whether a scroll was asked for. SetOffsetX/Y may still clamp the request to no
    // movement.
    return scrolled;
}

// ---- scroll bars: the bars mirror the offsets and come back only through SetOffsetX/Y

void TBaseVirtualTree::ApplyScrollBarPolicies()
{
    const TScrollBars bars = fScrollBarOptions.ScrollBars();
    const Qt::ScrollBarPolicy on = fScrollBarOptions.AlwaysVisible() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
    // Each bar is either always off, or always on or as needed depending on AlwaysVisible.
    setHorizontalScrollBarPolicy(bars == ssHorizontal || bars == ssBoth ? on : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(bars == ssVertical || bars == ssBoth ? on : Qt::ScrollBarAlwaysOff);
}

void TBaseVirtualTree::UpdateScrollBars(bool DoRepaint)
{
    // Bars are left alone during an update.
    if (UpdateCount() > 0)
        return;
    if (fPainting) { // no scrolling inside a paint: done when it ends
        fDeferredLayout = true;
        return;
    }
    ApplyScrollBarPolicies();
    UpdateHorizontalScrollBar(DoRepaint);
    UpdateVerticalScrollBar(DoRepaint);
}

// Sets one bar from its range, client extent, step and offset; answers the bar's value.
int TBaseVirtualTree::SetScrollBar(QScrollBar* Bar, bool Allowed, std::int64_t Range, int Client, int Step,
                                   std::int64_t Offset)
{
    fSettingBars = true;
    // The bar runs from 0 to Range − Client and shows -Offset. For example, Range 1000 and Client
    // 300 give 0..700, and an offset of -250 gives the value 250.
    if (Allowed && Client < Range) {
        Bar->setRange(0, int(Range - Client));
        Bar->setPageStep(std::max(Client, 0));
        Bar->setSingleStep(Step);
        Bar->setValue(int(-Offset));
    } else {
        // Content that fits, or a disallowed bar, gets an empty range, which pulls the value to 0.
        Bar->setRange(0, 0);
    }
    fSettingBars = false;
    // setValue clamps into the range, so the value returned may differ from -Offset; the callers
    // write it back as the offset.
    return Bar->value();
}

void TBaseVirtualTree::UpdateHorizontalScrollBar(bool)
{
    if (UpdateCount() > 0 || fPainting)
        return;
    // Clearing the flag makes a queued RequestHorizontalScrollBar call do nothing.
    fHorizontalBarPending = false;
    const TScrollBars bars = fScrollBarOptions.ScrollBars();
    // Writing the bar's value back through SetOffsetX keeps the offset inside the bar's range. The
    // nested call returns early once the value no longer changes.
    SetOffsetX(-SetScrollBar(horizontalScrollBar(), bars == ssHorizontal || bars == ssBoth, RangeX(), ClientWidth(),
                             int(fIndent), OffsetX()));
}

void TBaseVirtualTree::UpdateVerticalScrollBar(bool)
{
    if (UpdateCount() > 0 || fPainting)
        return;
    const TScrollBars bars = fScrollBarOptions.ScrollBars();
    SetOffsetY(-SetScrollBar(verticalScrollBar(), bars == ssVertical || bars == ssBoth, RangeY(), ClientHeight(),
                             int(DefaultNodeHeight()), OffsetY()));
}

void TBaseVirtualTree::SetOffsetX(std::int64_t Value)
{
    // The offset is held in [ClientWidth − RangeX, 0]. For example, client 300 and range 1000
    // allow -700..0. Content narrower than the client is held at 0, because the min with 0 wins.
    Value = std::min<std::int64_t>(std::max<std::int64_t>(Value, ClientWidth() - RangeX()), 0);
    if (Value == OffsetX())
        return;
    const std::int64_t dx = Value - OffsetX();
    SetOffsetXRaw(Value);
    if (UpdateCount() == 0) {
        // The background tiles are anchored to the viewport, so copying pixels would drag them
        // along. A jump of a whole client width or more, or a scroll during painting, also
        // repaints everything instead of copying.
        if (((Options() & voShowBackground) && !fBackground.isNull()) || fPainting || std::abs(dx) >= ClientWidth())
            viewport()->update();
        else
            viewport()->scroll(int(dx), 0);
    }
    if (!(TreeStates() & tsResizing))
        UpdateHorizontalScrollBar(true);
    // A visible header follows the horizontal offset.
    if (fHeader.Options() & hoVisible)
        HeaderChanged();
}

void TBaseVirtualTree::SetOffsetY(std::int64_t Value)
{
    // The same clamp as SetOffsetX, applied to the height range.
    Value = std::min<std::int64_t>(std::max<std::int64_t>(Value, ClientHeight() - RangeY()), 0);
    if (Value == OffsetY())
        return;
    const std::int64_t dy = Value - OffsetY();
    SetOffsetYRaw(Value);
    if (UpdateCount() == 0) {
        if (((Options() & voShowBackground) && !fBackground.isNull()) || fPainting || std::abs(dy) >= ClientHeight())
            viewport()->update();
        else
            viewport()->scroll(0, int(dy));
    }
    // During a resize or a thumb drag, the bars are left for the end of that action.
    if (!(TreeStates() & (tsResizing | tsThumbTracking))) {
        UpdateVerticalScrollBar(true);
        // Without columns, the horizontal range depends on the rows on screen, which have just
        // changed.
        if (!fHeader.UseColumns())
            RequestHorizontalScrollBar();
    }
}

// The horizontal range is the widest row on screen, so every vertical scroll may change it:
// taken once when this turn of the event loop is done, not once per scroll of a burst.
void TBaseVirtualTree::RequestHorizontalScrollBar()
{
    // Only one queued update is outstanding at a time, however many scrolls come in.
    if (fHorizontalBarPending)
        return;
    fHorizontalBarPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (fHorizontalBarPending)
                UpdateHorizontalScrollBar(true);
        },
        Qt::QueuedConnection);
}

void TBaseVirtualTree::DoScroll(Qt::Orientation Orientation, TScrollCode Code, int TrackPos)
{
    const bool v = Orientation == Qt::Vertical;
    // Offsets are zero or negative, so scrolling up or to the left adds to the offset.
    const std::int64_t cur = v ? OffsetY() : OffsetX();
    const std::int64_t line = v ? DefaultNodeHeight() : fIndent;
    const std::int64_t page = v ? ClientHeight() : ClientWidth();
    std::int64_t next = cur;
    switch (Code) {
    case SB_LINEUP: next = cur + line; break;
    case SB_LINEDOWN: next = cur - line; break;
    case SB_PAGEUP: next = cur + page; break;
    case SB_PAGEDOWN: next = cur - page; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        SetTreeState(tsThumbTracking, true);
        // The thumb position is the bar value, which is the negated offset.
        next = -std::int64_t(TrackPos);
        break;
    case SB_TOP: next = 0; break;
    // Going to the bottom asks for the full height; SetOffsetY clamps it to the last page.
    case SB_BOTTOM: next = v ? -std::int64_t(RootNode()->TotalHeight) : -RangeX(); break;
    case SB_ENDSCROLL:
        // Ending a drag clears tracking and brings the bars up to date, since updating them was
        // held back while tracking.
        SetTreeState(tsThumbTracking, false);
        if (v)
            UpdateScrollBars(true);
        else
            UpdateHorizontalScrollBar(false);
        viewport()->update();
        return;
    }
    if (v)
        SetOffsetY(next);
    else
        SetOffsetX(next);
}

void TBaseVirtualTree::ScrollBarAction(Qt::Orientation Orientation, int Action)
{
    TScrollCode code;
    switch (Action) {
    case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
    case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
    case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
    case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
    case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
    case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
    default: return; // slider moves come through sliderMoved
    }
    DoScroll(Orientation, code);
    QScrollBar* bar = Orientation == Qt::Vertical ? verticalScrollBar() : horizontalScrollBar();
    // Qt applies the slider position only after this signal. Setting it here makes the bar show
    // the clamped offset DoScroll chose, rather than its own step.
    bar->setSliderPosition(int(Orientation == Qt::Vertical ? -OffsetY() : -OffsetX()));
}

void TBaseVirtualTree::wheelEvent(QWheelEvent* Event)
{
    Event->accept();
    // Wheel turns with a modifier or a button held are accepted but ignored.
    if (Event->modifiers() != Qt::NoModifier || Event->buttons() != Qt::NoButton)
        return;
    // Small deltas (touchpads) add up to whole notches.
    fWheelRemainder += Event->angleDelta().y() ? Event->angleDelta().y() : Event->angleDelta().x();
    const int notches = fWheelRemainder / 120;
    fWheelRemainder -= notches * 120;
    if (notches == 0)
        return;
    // A positive notch, the wheel turned away from the user, raises the offset and moves the view
    // up. The wheel scrolls vertically while the content is taller than the client and
    // horizontally otherwise.
    if (ClientHeight() < RangeY())
        SetOffsetY(OffsetY() + std::int64_t(notches) * DefaultNodeHeight());
    else
        SetOffsetX(OffsetX() + std::int64_t(notches) * fIndent);
    // The rows moved under a still mouse.
    const QPoint p = viewport()->mapFromGlobal(Event->globalPosition().toPoint());
    if ((Options() & voHotTrack) && viewport()->rect().contains(p))
        UpdateHotNode(p);
}

void TBaseVirtualTree::resizeEvent(QResizeEvent* Event)
{
    QAbstractScrollArea::resizeEvent(Event);
    // Scroll bar changes can resize the viewport again; this flag ends that recursion. While it is
    // set, SetOffsetX/Y also skip their own bar updates.
    if (TreeStates() & tsResizing)
        return;
    SetTreeState(tsResizing, true);
    // Auto-scroll steps by one default row, but never by more than the client's height.
    fAutoScrollStepY = std::min<int>(ClientHeight(), int(DefaultNodeHeight()));
    if (fHeader.Options() & hoAutoResize)
        fHeader.AdjustAutoSize();
    UpdateScrollBars(true);
    HeaderChanged();
    SetTreeState(tsResizing, false);
}

bool TBaseVirtualTree::viewportEvent(QEvent* Event)
{
    if (Event->type() == QEvent::ToolTip) {
        // Tooltip events are consumed here and turned into the tree's own hints.
        HintRequest(static_cast<QHelpEvent*>(Event));
        return true;
    }
    return QAbstractScrollArea::viewportEvent(Event);
}

void TBaseVirtualTree::FlushDeferredLayout()
{
    // Runs the bar update that UpdateScrollBars skipped during a paint, then repaints.
    if (!fDeferredLayout)
        return;
    fDeferredLayout = false;
    UpdateScrollBars(true);
    viewport()->update();
}

void TBaseVirtualTree::DoColumnResize(TColumnIndex Column)
{
    EditColumnResized(Column);
    if (OnColumnResize)
        OnColumnResize(&fHeader, Column);
}

void TBaseVirtualTree::ColumnDeleted(TColumnIndex Index)
{
    // Deleting a column shifts every later column index down by one. An editor in the deleted
    // column is cancelled.
    if (fEditColumn == Index)
        CancelEditNode();
    else if (fEditColumn > Index)
        --fEditColumn;
    // Without extended focus, the focus always goes back to the main column.
    if (fFocusedColumn == Index || !(Options() & voExtendedFocus))
        fFocusedColumn = fHeader.MainColumn();
    else if (fFocusedColumn > Index)
        --fFocusedColumn;
}

// ---- updates and timers

void TBaseVirtualTree::SetUpdateState(bool Updating)
{
    // A hidden tree is left as it is.
    if (isVisible())
        viewport()->setUpdatesEnabled(!Updating);
}

void TBaseVirtualTree::StructureChange(PVirtualNode Node)
{
    // With no delay, the event fires at once. Otherwise each call restarts the timer, so a burst
    // of changes reports only the last node, once.
    if (ChangeDelay == 0) {
        DoStructureChange(Node);
        return;
    }
    StopTimer(StructureChangeTimer);
    fLastStructureChangeNode = Node;
    StartTimer(StructureChangeTimer, int(ChangeDelay));
}

// The header strip's (VirtualTreesHeader.cpp) part of timer 3 and of the tree's focus loss.
void HeaderHoverTick(TVTHeaderWidget* Header);
void CancelHeaderDrag(TVTHeaderWidget* Header);

void TBaseVirtualTree::timerEvent(QTimerEvent* Event)
{
    // Each timer id is matched against the tree's own timers; an unknown id goes to the base
    // class.
    if (Event->timerId() == fTimers[ExpandTimer].timerId()) {
        ExpandDropTarget();
        return;
    }
    if (Event->timerId() == fTimers[HeaderTimer].timerId()) {
        // The header timer is stopped once there is no header strip to serve.
        if (fHeaderWidget)
            HeaderHoverTick(fHeaderWidget);
        else
            StopTimer(HeaderTimer);
        return;
    }
    if (Event->timerId() == fTimers[EditTimer].timerId()) {
        StopTimer(EditTimer);
        DoEdit();
        return;
    }
    if (Event->timerId() == fTimers[ScrollTimer].timerId()) {
        AutoScrollTick();
        return;
    }
    if (Event->timerId() == fTimers[ChangeTimer].timerId()) {
        PVirtualNode node = fLastChangedNode;
        fLastChangedNode = nullptr;
        // The pending state is cleared before DoChange, so the handler may start a new change.
        SetTreeState(tsChangePending, false);
        DoChange(node);
        return;
    }
    if (Event->timerId() == fTimers[StructureChangeTimer].timerId()) {
        PVirtualNode node = fLastStructureChangeNode;
        fLastStructureChangeNode = nullptr;
        SetTreeState(tsStructureChangePending, false);
        DoStructureChange(node);
        return;
    }
    QAbstractScrollArea::timerEvent(Event);
}

void TBaseVirtualTree::AnimateToggle(PVirtualNode Node, bool Expand, std::int64_t Pixels)
{
    // No animation runs while hidden, inside a paint, or with nothing to move.
    if (!isVisible() || fPainting || Pixels <= 0)
        return;
    const TRect row = GetDisplayRect(Node, NoColumn, false);
    // Only the part of the client below the toggled row slides.
    const QRect area = QRect(0, row.Bottom, ClientWidth(), ClientHeight() - row.Bottom) & viewport()->rect();
    if (area.isEmpty())
        return;
    // Each step moves what is shown by 10 pixels and fills only the band it uncovers, so the
    // rows are seen sliding; the rows in their new places are painted once the toggle is done.
    fAnimating = true;
    // For example, 95 pixels take ten steps: nine of 10 pixels and a last one of 5.
    for (std::int64_t done = 0; done < Pixels; done += 10) {
        const int step = int(std::min<std::int64_t>(10, Pixels - done));
        viewport()->scroll(0, Expand ? step : -step, area);
        // repaint paints the band at once, and paintEvent only fills it with the background colour
        // while fAnimating is set.
        viewport()->repaint(Expand ? QRect(area.left(), area.top(), area.width(), step)
                                   : QRect(area.left(), area.bottom() + 1 - step, area.width(), step));
        QThread::msleep(1);
    }
    fAnimating = false;
    // The rows are painted in their new places only after the slide.
    viewport()->update(area);
}

// ---- events

void TBaseVirtualTree::DoInitNode(PVirtualNode Parent, PVirtualNode Node, TVirtualNodeInitStates& InitStates)
{
    if (OnInitNode)
        OnInitNode(this, Parent, Node, InitStates);
}

void TBaseVirtualTree::DoInitChildren(PVirtualNode Node, Cardinal& ChildCount)
{
    if (OnInitChildren)
        OnInitChildren(this, Node, ChildCount);
}

void TBaseVirtualTree::DoFreeNode(PVirtualNode Node)
{
    // The hint window and the editor let go of the node first.
    TVirtualTreeHintWindow::NodeFreed(this);
    EditedNodeFreed(Node);
    // Every slot that names a node forgets it here (the selection's own slots in
    // SelectionNodeRemoved): its block may come back for a new node, which a release, a timer
    // or a drop would otherwise act on.
    if (Node == fLastStructureChangeNode)
        fLastStructureChangeNode = nullptr;
    if (Node == fCheckNode)
        fCheckNode = nullptr;
    if (Node == DropTargetNode) {
        DropTargetNode = nullptr;
        StopTimer(ExpandTimer);
    }
    TransferNodeFreed(Node);
    // Only initialised nodes were ever seen by the owner, so only they reach OnFreeNode.
    if ((Node->States & nsInitialized) && OnFreeNode)
        OnFreeNode(this, Node);
    // The core frees the node last, so it is still valid in every callback above.
    TVirtualTreeCore::DoFreeNode(Node);
}

void TBaseVirtualTree::DoGetNodeDataSize(int& Size)
{
    // Without a handler, nodes carry no user data.
    Size = 0;
    if (OnGetNodeDataSize)
        OnGetNodeDataSize(this, Size);
}

void TBaseVirtualTree::DoReset(PVirtualNode Node)
{
    if (OnResetNode)
        OnResetNode(this, Node);
}

bool TBaseVirtualTree::DoExpanding(PVirtualNode Node)
{
    bool allowed = true;
    if (OnExpanding)
        OnExpanding(this, Node, allowed);
    return allowed;
}

bool TBaseVirtualTree::DoCollapsing(PVirtualNode Node)
{
    bool allowed = true;
    if (OnCollapsing)
        OnCollapsing(this, Node, allowed);
    return allowed;
}

void TBaseVirtualTree::DoExpanded(PVirtualNode Node)
{
    if (OnExpanded)
        OnExpanded(this, Node);
}

void TBaseVirtualTree::DoCollapsed(PVirtualNode Node)
{
    if (OnCollapsed)
        OnCollapsed(this, Node);
}

bool TBaseVirtualTree::DoNodeMoving(PVirtualNode Node, PVirtualNode NewParent)
{
    bool allowed = true;
    if (OnNodeMoving)
        OnNodeMoving(this, Node, NewParent, allowed);
    return allowed;
}

void TBaseVirtualTree::DoNodeMoved(PVirtualNode Node)
{
    if (OnNodeMoved)
        OnNodeMoved(this, Node);
}

void TBaseVirtualTree::DoStructureChange(PVirtualNode Node)
{
    // Stopping the timer here means a direct call replaces a pending delayed one.
    StopTimer(StructureChangeTimer);
    if (OnStructureChange)
        OnStructureChange(this, Node);
}

int TBaseVirtualTree::DoGetNodeWidth(PVirtualNode, TColumnIndex)
{
    // The base tree reports no label width, so RangeX and the label hit tests count only
    // indentation, check box and images.
    return 0;
}

int TBaseVirtualTree::DoGetImageIndex(PVirtualNode Node, int Kind, TColumnIndex Column)
{
    // -1 means no image, and is the answer when no handler is set.
    int index = -1;
    if (OnGetImageIndex)
        OnGetImageIndex(this, Node, TVTImageKind(Kind), Column, index);
    return index;
}

// ---------------------------------------------------------------- canvas and text

TVTCanvas::TVTCanvas(QPainter& Painter, const QFont& Font) : fPainter(Painter), fFont(Font)
{
    fPainter.setFont(fFont);
}

void TVTCanvas::SetFont(const QFont& Value)
{
    fFont = Value;
    fPainter.setFont(fFont);
    // Counts font changes made through the canvas.
    ++fFontChanges;
}

void TVTCanvas::FillRect(const TRect& R)
{
    FillRect(R, BrushColor);
}

void TVTCanvas::FillRect(const TRect& R, TColor Color)
{
    // Empty or inverted rectangles paint nothing.
    if (R.Width() > 0 && R.Height() > 0)
        fPainter.fillRect(QRect(R.Left, R.Top, R.Width(), R.Height()), ColorToQColor(Color));
}

void TVTCanvas::Line(int X1, int Y1, int X2, int Y2)
{
    // The end point stays out, as the class library's LineTo leaves it.
    const int dx = (X2 > X1) - (X2 < X1), dy = (Y2 > Y1) - (Y2 < Y1);
    if (dx == 0 && dy == 0)
        return;
    fPainter.setPen(QPen(ColorToQColor(PenColor), 0));
    if (X2 - dx == X1 && Y2 - dy == Y1)
        fPainter.drawPoint(X1, Y1);
    else
        fPainter.drawLine(X1, Y1, X2 - dx, Y2 - dy);
}

void TVTCanvas::TextOut(int X, int Y, const QString& Text, const TRect* Clip)
{
    // save and restore keep the clip and pen from leaking into later drawing.
    fPainter.save();
    if (Clip)
        fPainter.setClipRect(QRect(Clip->Left, Clip->Top, Clip->Width(), Clip->Height()), Qt::IntersectClip);
    fPainter.setPen(ColorToQColor(FontColor));
    const QFontMetrics fm(fFont);
    // Y is the top of the text, while drawText expects the baseline, so the ascent is added.
    fPainter.drawText(X, Y + fm.ascent(), Text);
    fPainter.restore();
}

int TVTCanvas::TextWidth(const QString& Text) const
{
    return QFontMetrics(fFont).horizontalAdvance(Text);
}

int TVTCanvas::TextHeight() const
{
    return QFontMetrics(fFont).height();
}

QString ShortenString(const std::function<int(const QString&)>& TextWidth, const QString& S, int Width,
                      int EllipsisWidth)
{
    // Empty text or no width gives an empty string; text that fits is returned unchanged.
    if (S.isEmpty() || Width <= 0)
        return QString();
    if (TextWidth(S) <= Width)
        return S;
    // When only the ellipsis fits, or not even that, nothing is shown.
    if (Width <= EllipsisWidth)
        return QString();
    // The longest prefix that fits beside the ellipsis, then one character less, never
    // ending inside a surrogate pair.
    int lo = 0, hi = int(S.size());
    while (lo < hi) {
        // Rounding mid up makes lo = mid always move forward, so the search ends with lo as the
        // longest prefix that fits. For example, if 7 characters of "Hello world" fit, keep is 6
        // and the result is "Hello ...".
        const int mid = (lo + hi + 1) / 2;
        if (TextWidth(S.left(mid)) <= Width - EllipsisWidth)
            lo = mid;
        else
            hi = mid - 1;
    }
    int keep = std::max(lo - 1, 0);
    // A high surrogate at the end would split a character in two, so it goes too.
    if (keep > 0 && S.at(keep - 1).isHighSurrogate())
        --keep;
    return S.left(keep) + "...";
}

QString ShortenString(const QFont& Font, const QString& S, int Width, int EllipsisWidth)
{
    const QFontMetrics fm(Font);
    return ShortenString([&](const QString& t) { return fm.horizontalAdvance(t); }, S, Width, EllipsisWidth);
}

// ---------------------------------------------------------------- tree painting

int TBaseVirtualTree::GetCheckImage(PVirtualNode Node)
{
    if (!Node || Node->CheckType == ctNone)
        return -1;
    // Flagged: disabled, or the box being held down by the mouse or Space.
    const bool flagged = (Node->States & nsDisabled) || !isEnabled() || Node == fCheckNode;
    if (Node->CheckType == ctButton) {
        // A push button uses image 9 normally, 10 while pressed and 11 when disabled.
        if ((Node->States & nsDisabled) || !isEnabled())
            return 11;
        return Node->CheckState == csCheckedPressed ? 10 : 9;
    }
    // Indexed by check type minus one, by the state with the pressed states folded onto the normal
    // ones, and by whether the box is flagged.
    static const int table[3][3][2] = {{{1, 3}, {2, 4}, {1, 3}}, {{1, 3}, {2, 4}, {4, 4}}, {{5, 7}, {6, 8}, {5, 7}}};
    int state = Node->CheckState;
    // Pressed states are mapped onto their normal counterparts by subtracting csUncheckedPressed.
    if (state >= csUncheckedPressed)
        state -= csUncheckedPressed;
    // Types beyond radio button, other than the push button handled above, have no image.
    if (Node->CheckType > ctRadioButton)
        return -1;
    return table[Node->CheckType - 1][std::min(state, 2)][flagged ? 1 : 0];
}

void TBaseVirtualTree::paintEvent(QPaintEvent* Event)
{
    QPainter p(viewport());
    const QRect u = Event->rect();
    // During a toggle animation, only the uncovered band is filled with the background.
    if (fAnimating) { // the band an expand or collapse step uncovered
        p.fillRect(u, ColorToQColor(fColor));
        return;
    }
    fPainting = true;
    // QRect's right and bottom are inclusive, so one is added to get the exclusive edges TRect
    // uses.
    PaintRows(p, Rect(u.left(), u.top(), u.right() + 1, u.bottom() + 1), OffsetX(), OffsetY(), ClientWidth(),
              true, true, false, false);
    fPainting = false;
    // A bar update asked for during the paint runs after it, through the event loop.
    if (fDeferredLayout)
        QMetaObject::invokeMethod(this, [this] { FlushDeferredLayout(); }, Qt::QueuedConnection);
}

void TBaseVirtualTree::PaintTree(QPainter& Target, const TRect& Window, bool PaintGrid, bool UseBackground,
                                 bool MainColumnOnly, bool FromFirstSelected)
{
    // The previous flag is restored, so a call made from inside a paint keeps fPainting set.
    const bool was = fPainting;
    fPainting = true;
    // The negated window corner becomes the offsets, which puts the window's top-left at the
    // target's origin.
    PaintRows(Target, Rect(0, 0, Window.Width(), Window.Height()), -Window.Left, -Window.Top,
              std::max(Window.Right, Window.Width()), PaintGrid, UseBackground, MainColumnOnly, FromFirstSelected);
    fPainting = was;
}

void TBaseVirtualTree::EraseArea(TVTCanvas& Canvas, const TRect& R, bool UseBackground)
{
    if (R.Width() <= 0 || R.Height() <= 0)
        return;
    // The tiling starts at R's position modulo the tile size, so separately erased areas join
    // seamlessly. For example, with a 64-pixel tile and R.Left = 100, the fill starts 36 pixels
    // into the tile.
    if (UseBackground && (Options() & voShowBackground) && !fBackground.isNull())
        Canvas.Painter().drawTiledPixmap(QRect(R.Left, R.Top, R.Width(), R.Height()), fBackground,
                                         QPoint(R.Left % fBackground.width(), R.Top % fBackground.height()));
    else
        Canvas.FillRect(R, fColor);
}

void TBaseVirtualTree::PaintButton(TVTCanvas& Canvas, bool Expanded, int X, int Y)
{
    // A 9×9 box. Line leaves out end points, so X + 9 ends on column X + 8.
    Canvas.FillRect(Rect(X, Y, X + 9, Y + 9), fColor);
    Canvas.PenColor = fColors.TreeLineColor();
    Canvas.Line(X, Y, X + 9, Y);
    Canvas.Line(X + 8, Y, X + 8, Y + 9);
    Canvas.Line(X, Y + 8, X + 9, Y + 8);
    Canvas.Line(X, Y, X, Y + 9);
    Canvas.PenColor = Canvas.FontColor;
    Canvas.Line(X + 2, Y + 4, X + 7, Y + 4);
    // A collapsed node gets the vertical stroke that turns the minus into a plus.
    if (!Expanded)
        Canvas.Line(X + 4, Y + 2, X + 4, Y + 7);
}

// One line style per level, from the node and its ancestors; levels without a top-level
// column start at the node's second ancestor level.
void TBaseVirtualTree::PaintTreeLines(TVTCanvas& Canvas, PVirtualNode Node, const TRect& Cell, int RowTop, int Centre,
                                      int Levels)
{
    const bool showRoot = Options() & voShowRoot;
    const int m = int(fIndent) / 2;
    const int bottom = RowTop + Node->NodeHeight;
    const int c = RowTop + Centre;
    Canvas.PenColor = fColors.TreeLineColor();
    PVirtualNode n = Node;
    // Walks from the node up through its ancestors. Level Levels − 1 is the node's own step, and
    // each lower level belongs to the next ancestor up.
    for (int level = Levels - 1; level >= 0; --level, n = n->Parent) {
        TVTLineStyle style;
        if (n == Node) {
            // With the root shown, the first top-level row has nothing above it, so its line
            // starts at the centre.
            if (showRoot && n->Parent == RootNode()) {
                if (!n->PrevSibling)
                    style = n->NextSibling ? lsLowerRight : lsRightOnly;
                else
                    style = n->NextSibling ? lsThroughRight : lsUpperRight;
            } else {
                style = n->NextSibling ? lsThroughRight : lsUpperRight;
            }
        } else {
            // An ancestor draws a vertical line through this row only when it still has a sibling
            // further down.
            style = n->NextSibling ? lsThrough : lsNone;
        }
        const int x = Cell.Left + level * int(fIndent);
        switch (style) {
        case lsLowerRight:
            Canvas.Line(x + m, bottom, x + m, c);
            Canvas.Line(x + m, c, x + int(fIndent), c);
            break;
        case lsThrough:
            Canvas.Line(x + m, RowTop, x + m, bottom);
            break;
        case lsThroughRight:
            Canvas.Line(x + m, RowTop, x + m, bottom);
            Canvas.Line(x + m, c, x + int(fIndent), c);
            break;
        case lsRightOnly:
            Canvas.Line(x + m, c, x + int(fIndent), c);
            break;
        case lsUpperRight:
            Canvas.Line(x + m, RowTop, x + m, c);
            Canvas.Line(x + m, c, x + int(fIndent), c);
            break;
        case lsNone:
            break;
        }
    }
}

void TBaseVirtualTree::PaintRows(QPainter& Painter, const TRect& Area, std::int64_t OffX, std::int64_t OffY,
                                 int ClientW, bool PaintGrid, bool UseBackground, bool MainColumnOnly,
                                 bool FromFirstSelected)
{
    // One canvas serves the whole pass. The owner sees it first in DoBeforePaint and may change
    // its colours there.
    TVTCanvas canvas(Painter, font());
    canvas.BrushColor = fColor;
    canvas.PenColor = fColors.TreeLineColor();
    canvas.FontColor = QColorToColor(palette().color(QPalette::Text));
    DoBeforePaint(canvas);
    const bool columns = fHeader.UseColumns();
    // A row in content coordinates reaches the client's right edge, or its columns' end.
    const int rowWidth = std::max<int>(ClientW - int(OffX), columns ? fHeader.Columns().TotalWidth() : 0);
    const bool images = fImages || fStateImages;
    const bool checks = Options() & voCheckSupport;
    const bool cutPending = TreeStates() & tsCutPending;
    const bool showRoot = Options() & voShowRoot;
    const TColumnIndex mainColumn = columns ? fHeader.MainColumn() : NoColumn;
    QBrush gridH, gridV;
    if (PaintGrid && (Options() & (voShowHorzGridLines | voShowVertGridLines))) {
        // Dots by pixel parity of the target: even x on a row, odd y in a column.
        QImage h(2, 1, QImage::Format_RGB32), v(1, 2, QImage::Format_RGB32);
        h.setPixelColor(0, 0, ColorToQColor(fColors.GridLineColor()));
        h.setPixelColor(1, 0, ColorToQColor(fColor));
        v.setPixelColor(0, 1, ColorToQColor(fColors.GridLineColor()));
        v.setPixelColor(0, 0, ColorToQColor(fColor));
        gridH = QBrush(h);
        gridV = QBrush(v);
    }
    std::int64_t contentTop;
    // Starts at the row that holds the area's top edge, with contentTop set to that row's top in
    // content coordinates.
    PVirtualNode node = GetNodeAtContent(std::int64_t(Area.Top) - OffY, contentTop);
    // With FromFirstSelected, rows before the first selected one are skipped but still counted in
    // the height.
    if (node && FromFirstSelected) {
        while (node && !(node->States & nsSelected)) {
            contentTop += node->NodeHeight;
            node = GetNextVisible(node);
        }
    }
    std::int64_t rowTop = contentTop + OffY;
    while (node && rowTop < Area.Bottom) {
        if (!(node->States & nsInitialized))
            InitNode(node);
        const int top = int(rowTop);
        const TRect itemRect = Rect(0, top, ClientW, top + node->NodeHeight);
        int centre;
        if (images || (Options() & voShowButtons)) {
            // Buttons alone count as 9 pixels high, the size PaintButton draws.
            const int h = fImages ? fImages->Height() : fStateImages ? fStateImages->Height() : 9;
            // Places an element of height h at Align percent of the free space. For example,
            // NodeHeight 20, h 16 and Align 50 put its top at 2, so centre is 10. Without images
            // or buttons, Align 50 of a 20-pixel row also gives 10.
            centre = int(std::int64_t(int(node->NodeHeight) - h) * node->Align / 100) + h / 2;
        } else {
            centre = int(std::int64_t(node->Align) * node->NodeHeight / 100);
        }
        // The root level counts as a step of indentation when it is shown.
        const int level = int(GetNodeLevel(node)) + (showRoot ? 1 : 0);
        // Returning true from the owner means it painted the whole row, and nothing more is drawn
        // for it.
        if (!DoBeforeItemPaint(canvas, node, itemRect)) {
            TColor eraseColor = fColor;
            TItemEraseAction action = ieDefault;
            DoBeforeItemErase(canvas, node, itemRect, eraseColor, action);
            // ieDefault paints the background and ieColor the colour the owner chose; any other
            // action leaves the row unerased.
            if (action == ieDefault) {
                EraseArea(canvas, itemRect, UseBackground);
                DoAfterItemErase(canvas, node, itemRect);
            } else if (action == ieColor) {
                canvas.FillRect(itemRect, eraseColor);
                DoAfterItemErase(canvas, node, itemRect);
            }
            const std::vector<int>& order = fHeader.Columns().PositionToIndex();
            int position = 0;
            TColumnIndex column = NoColumn;
            if (columns) {
                // Starts at the first visible column in header order.
                while (position < int(order.size()) && !fHeader.Columns()[order[size_t(position)]]->Visible())
                    ++position;
            }
            for (;;) {
                TRect cell;
                if (columns) {
                    if (position >= int(order.size()))
                        break;
                    column = order[size_t(position)];
                    const TVirtualTreeColumn* c = fHeader.Columns()[column];
                    int l, r;
                    c->GetColumnBounds(l, r);
                    // Column bounds include the tree's own horizontal offset. Adding OffX −
                    // OffsetX() replaces it with this pass's offset, so PaintTree can paint at any
                    // scroll position.
                    l += int(OffX - OffsetX());
                    r += int(OffX - OffsetX());
                    cell = Rect(l, top, r, top + node->NodeHeight);
                } else {
                    // Without columns, the single cell runs from the offset to at least the
                    // client's right edge.
                    cell = Rect(int(OffX), top, std::max<int>(ClientW, ClientW - int(OffX)), top + node->NodeHeight);
                }
                int nextPosition = position + 1;
                // A subclass may widen the cell over the following columns and move nextPosition
                // past them; the base version changes nothing.
                if (columns)
                    GetNextColumnToPaint(node, column, cell, nextPosition);
                const bool visible = !columns || fHeader.Columns()[column]->Visible();
                // Cells are in left-to-right order, so the first one past the area ends the row.
                if (cell.Left >= Area.Right)
                    break;
                // Cells wholly left of the client are skipped, and so are the other columns when
                // only the main one is wanted.
                if (visible && cell.Right > 0 && (!MainColumnOnly || !columns || column == mainColumn)) {
                    DoBeforeCellPaint(canvas, node, column, cell);
                    if (PaintGrid && (Options() & voShowHorzGridLines))
                        Painter.fillRect(QRect(cell.Left, cell.Bottom - 1, cell.Width(), 1), gridH);
                    // The last column, when auto-resized, gets no vertical grid line at its right
                    // edge.
                    if (PaintGrid && columns && (Options() & voShowVertGridLines) &&
                        !(column == fHeader.Columns().GetLastVisibleColumn() && (fHeader.Options() & hoAutoResize)))
                        Painter.fillRect(QRect(cell.Right - 1, cell.Top, 1, cell.Height()), gridV);
                    if (columns) {
                        // Each cell is clipped, so long labels and images stay inside their
                        // column.
                        Painter.save();
                        Painter.setClipRect(QRect(cell.Left, cell.Top, cell.Width(), cell.Height()), Qt::IntersectClip);
                    }
                    TRect content = cell;
                    content.Left += fMargin;
                    if (!columns || column == mainColumn) {
                        content.Left += level * int(fIndent);
                        if ((Options() & voShowTreeLines) && level > 0)
                            PaintTreeLines(canvas, node, cell, top, centre, level);
                        if ((Options() & voShowButtons) && (node->States & nsHasChildren) && level > 0) {
                            // Centres the 9-pixel button in the indent step just before the
                            // content. For example, indent 18 gives 5 within the step, and level 2
                            // adds 18 for 23.
                            const int offset = int((int(fIndent) - 9) / 2.0 + 0.5) + (level - 1) * int(fIndent);
                            PaintButton(canvas, node->States & nsExpanded, cell.Left + offset, top + centre - 4);
                        }
                        if (checks) {
                            const int index = GetCheckImage(node);
                            if (index > -1) {
                                // The 16-pixel check image is centred on the row centre, one pixel
                                // lower and one pixel further left than the content edge.
                                CheckImages(fCheckImageKind).Draw(Painter, content.Left - 1, top + centre - 8 + 1, index);
                                content.Left += 16 + 2;
                            }
                        }
                    }
                    const bool disabled = (node->States & nsDisabled) || !isEnabled();
                    auto drawImage = [&](const TVTImageList* list, int index) {
                        // Nodes marked for cut or copy are shown blended with the highlight colour
                        // while a cut is pending; otherwise disabled nodes are shown greyed.
                        if (cutPending && (node->States & nsCutOrCopy))
                            list->Draw(Painter, content.Left, top + centre - list->Height() / 2, index,
                                       TVTImageList::dsBlend25, palette().color(QPalette::Highlight));
                        else
                            list->Draw(Painter, content.Left, top + centre - list->Height() / 2, index,
                                       disabled ? TVTImageList::dsDisabled : TVTImageList::dsNormal);
                    };
                    if (fStateImages) {
                        const int index = DoGetImageIndex(node, vikState, column);
                        if (index > -1) {
                            drawImage(fStateImages, index);
                            content.Left += fStateImages->Width() + 2;
                        }
                    }
                    if (fImages) {
                        const int index =
                            DoGetImageIndex(node, (node->States & nsSelected) ? vikSelected : vikNormal, column);
                        if (index > -1) {
                            drawImage(fImages, index);
                            const int overlay = DoGetImageIndex(node, vikOverlay, column);
                            // The overlay is drawn over the image, at the same place.
                            if (overlay >= 0)
                                drawImage(fImages, overlay);
                            content.Left += fImages->Width() + 2;
                        }
                    }
                    content.Right = content.Left + DoGetNodeWidth(node, column);
                    if (columns && content.Right > cell.Right)
                        content.Right = cell.Right;
                    // The cell under the editor is left for the editor to cover.
                    if (!IsEditedCell(node, column))
                        DoPaintNode(canvas, node, column, content, cell);
                    DoAfterCellPaint(canvas, node, column, cell);
                    if (columns)
                        Painter.restore();
                }
                if (!columns)
                    break;
                position = nextPosition;
                while (position < int(order.size()) && !fHeader.Columns()[order[size_t(position)]]->Visible())
                    ++position;
            }
            // The owner's row lies where the cells do: scrolled with them.
            DoAfterItemPaint(canvas, node, Rect(int(OffX), top, int(OffX) + rowWidth, top + node->NodeHeight));
            if (node == DropTargetNode && (Options() & voShowDropmark))
                DoPaintDropMark(canvas, node, itemRect);
        }
        rowTop += node->NodeHeight;
        node = GetNextVisible(node);
    }
    // The part of the area below the last row gets the background.
    if (rowTop < Area.Bottom)
        EraseArea(canvas, Rect(Area.Left, int(std::max<std::int64_t>(rowTop, Area.Top)), Area.Right, Area.Bottom),
                  UseBackground);
    if (DrawSelectionRect) {
        const TRect r = OrderRect(SelectionRect);
        // SelectionRect is kept in content coordinates; adding the offsets gives the target
        // position.
        QRect q(int(r.Left + OffX), int(r.Top + OffY), r.Width(), r.Height());
        // Inverted dots, as a focus rectangle: visible on any background.
        Painter.save();
        Painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        Painter.setPen(QPen(Qt::white, 0, Qt::DotLine));
        Painter.setBrush(Qt::NoBrush);
        Painter.drawRect(q.adjusted(0, 0, -1, -1));
        Painter.restore();
    }
    DoAfterPaint(canvas);
}

void TBaseVirtualTree::GetNextColumnToPaint(PVirtualNode, TColumnIndex, TRect&, int&)
{
}

void TBaseVirtualTree::DoPaintNode(TVTCanvas&, PVirtualNode, TColumnIndex, const TRect&, const TRect&)
{
}

void TBaseVirtualTree::DoPaintDropMark(TVTCanvas& Canvas, PVirtualNode, const TRect& R)
{
    // Only drops above or below a row get a mark.
    if (LastDropMode != dmAbove && LastDropMode != dmBelow)
        return;
    const int L = R.Left, T = R.Top, Rt = R.Right, B = R.Bottom;
    QPolygon poly;
    // A flat bar along the row's bottom or top edge, with hooks at both ends pointing into the
    // row.
    if (LastDropMode == dmBelow)
        poly << QPoint(L + 2, B - 1) << QPoint(Rt - 2, B - 1) << QPoint(Rt - 2, B - 8) << QPoint(Rt - 7, B - 3)
             << QPoint(L + 7, B - 3) << QPoint(L + 2, B - 8);
    else
        poly << QPoint(L + 2, T) << QPoint(Rt - 2, T) << QPoint(Rt - 2, T + 6) << QPoint(Rt - 6, T + 2)
             << QPoint(L + 6, T + 2) << QPoint(L + 2, T + 6);
    QPainter& p = Canvas.Painter();
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(ColorToQColor(fColors.DropMarkColor()));
    p.drawPolygon(poly);
    p.restore();
}

void TBaseVirtualTree::DoBeforePaint(TVTCanvas& Canvas)
{
    if (OnBeforePaint)
        OnBeforePaint(this, Canvas);
}

void TBaseVirtualTree::DoAfterPaint(TVTCanvas& Canvas)
{
    if (OnAfterPaint)
        OnAfterPaint(this, Canvas);
}

bool TBaseVirtualTree::DoBeforeItemPaint(TVTCanvas& Canvas, PVirtualNode Node, const TRect& ItemRect)
{
    bool custom = false;
    if (OnBeforeItemPaint)
        OnBeforeItemPaint(this, Canvas, Node, ItemRect, custom);
    return custom;
}

void TBaseVirtualTree::DoBeforeItemErase(TVTCanvas& Canvas, PVirtualNode Node, const TRect& ItemRect, TColor& Color,
                                         TItemEraseAction& EraseAction)
{
    if (OnBeforeItemErase)
        OnBeforeItemErase(this, Canvas, Node, ItemRect, Color, EraseAction);
}

void TBaseVirtualTree::DoAfterItemErase(TVTCanvas& Canvas, PVirtualNode Node, const TRect& ItemRect)
{
    if (OnAfterItemErase)
        OnAfterItemErase(this, Canvas, Node, ItemRect);
}

void TBaseVirtualTree::DoBeforeCellPaint(TVTCanvas& Canvas, PVirtualNode Node, TColumnIndex Column, const TRect& CellRect)
{
    if (OnBeforeCellPaint)
        OnBeforeCellPaint(this, Canvas, Node, Column, CellRect);
}

void TBaseVirtualTree::DoAfterCellPaint(TVTCanvas& Canvas, PVirtualNode Node, TColumnIndex Column, const TRect& CellRect)
{
    if (OnAfterCellPaint)
        OnAfterCellPaint(this, Canvas, Node, Column, CellRect);
}

void TBaseVirtualTree::DoAfterItemPaint(TVTCanvas& Canvas, PVirtualNode Node, const TRect& ItemRect)
{
    if (OnAfterItemPaint)
        OnAfterItemPaint(this, Canvas, Node, ItemRect);
}

// ---------------------------------------------------------------- focus and selection

void TBaseVirtualTree::SetFocusedColumn(TColumnIndex Value)
{
    if (Value == fFocusedColumn)
        return;
    // When the owner refuses, the focused column stays as it was.
    if (!DoFocusChanging(FocusedNode(), FocusedNode(), fFocusedColumn, Value))
        return;
    CancelEditNode();
    fFocusedColumn = Value;
    // A scroll repaints by itself; otherwise only the focused row is repainted.
    if (FocusedNode() && !ScrollIntoView(FocusedNode(), false))
        InvalidateNode(FocusedNode());
    DoFocusChange(FocusedNode(), Value);
}

bool TBaseVirtualTree::DoFocusChanging(PVirtualNode OldNode, PVirtualNode NewNode, TColumnIndex OldColumn,
                                       TColumnIndex NewColumn)
{
    bool allowed = true;
    if (OnFocusChanging)
        OnFocusChanging(this, OldNode, NewNode, OldColumn, NewColumn, allowed);
    return allowed;
}

void TBaseVirtualTree::DoFocusChange(PVirtualNode Node, TColumnIndex Column)
{
    if (OnFocusChanged)
        OnFocusChanged(this, Node, Column);
}

void TBaseVirtualTree::DoFocusNode(PVirtualNode Node, bool Ask)
{
    // Focusing the root is treated as removing the focus.
    if (Node == RootNode())
        Node = nullptr;
    PVirtualNode old = FocusedNode();
    if (Node != old) {
        // A refusal keeps the old node. The tail below still runs for it: it is repainted, and
        // auto-expanded and scrolled into view when those apply.
        if (Ask && !DoFocusChanging(old, Node, fFocusedColumn, fFocusedColumn)) {
            Node = old;
        } else {
            CancelEditNode();
            if (old) {
                if ((Options() & voAutoExpand) && Node) {
                    // Collapse the old branch strictly below the common ancestor.
                    std::vector<PVirtualNode> keep;
                    for (PVirtualNode p = Node; p != RootNode(); p = p->Parent)
                        keep.push_back(p);
                    // Climbs from the old node and collapses each expanded ancestor until it meets
                    // one that is also an ancestor of the new node.
                    for (PVirtualNode p = old; p != RootNode(); p = p->Parent) {
                        if (std::find(keep.begin(), keep.end(), p) != keep.end())
                            break;
                        if (p->States & nsExpanded)
                            ToggleNode(p);
                    }
                }
                InvalidateNode(old);
            }
            SetFocusedNodeRaw(Node);
            DoFocusChange(Node, fFocusedColumn);
        }
    }
    if (PVirtualNode f = FocusedNode()) {
        // With columns, a negative focused column becomes column 0 once a node has the focus.
        if (fHeader.UseColumns() && fFocusedColumn < 0)
            fFocusedColumn = 0;
        if ((Options() & voAutoExpand) && !(f->States & nsExpanded))
            ToggleNode(f);
        InvalidateNode(f);
        // During an update the node is not scrolled into view.
        if (UpdateCount() == 0)
            ScrollIntoView(f, false);
    }
}

void TBaseVirtualTree::Change(PVirtualNode Node)
{
    if (ChangeDelay == 0) {
        DoChange(Node);
        return;
    }
    // Like StructureChange: each call restarts the delay, and only the last node is reported.
    if (TreeStates() & tsChangePending)
        StopTimer(ChangeTimer);
    fLastChangedNode = Node;
    SetTreeState(tsChangePending, true);
    StartTimer(ChangeTimer, int(ChangeDelay));
}

void TBaseVirtualTree::DoChange(PVirtualNode Node)
{
    StopTimer(ChangeTimer);
    if (OnChange)
        OnChange(this, Node);
}

int TBaseVirtualTree::CompareNodePositions(PVirtualNode Node1, PVirtualNode Node2) const
{
    return ComparePosition(Node1, Node2);
}

// Adds without notifying; answers whether anything came in.
bool TBaseVirtualTree::InternalAddToSelection(std::vector<PVirtualNode> Nodes, bool Force)
{
    // fSelection is kept sorted by address, so RemoveFromSelection and SelectionNodeRemoved can
    // find a node by binary search.
    InterruptValidation();
    std::vector<PVirtualNode> added;
    for (PVirtualNode n : Nodes) {
        if (!n || n == RootNode() || (n->States & nsSelected))
            continue; // already in: a second entry would outlive the node
        if (!Force) {
            if (n->States & nsDisabled)
                continue;
            if (Options() & voLevelSelectConstraint) {
                // With the level constraint, the first node added fixes the level, and nodes on
                // any other level are skipped.
                if (fSelectionLevel < 0)
                    fSelectionLevel = int(GetNodeLevel(n));
                if (int(GetNodeLevel(n)) != fSelectionLevel)
                    continue;
            }
            if (Options() & voSiblingSelectConstraint) {
                // With the sibling constraint, nodes must share a parent with the range anchor;
                // when there is no anchor, the first node becomes it.
                if (!fRangeAnchor)
                    fRangeAnchor = n;
                if (n->Parent != fRangeAnchor->Parent)
                    continue;
            }
        }
        n->States |= nsSelected;
        added.push_back(n);
    }
    if (added.empty())
        return false;
    // Nodes made in one go usually lie in address order already: then the sort is one pass.
    if (!std::is_sorted(added.begin(), added.end(), std::less<PVirtualNode>()))
        std::sort(added.begin(), added.end(), std::less<PVirtualNode>());
    // An empty selection simply takes the sorted new nodes.
    if (fSelection.empty()) {
        fSelectionCount = Cardinal(added.size());
        fSelection = std::move(added);
        return true;
    }
    std::vector<PVirtualNode> merged;
    merged.reserve(fSelection.size() + added.size());
    // Merging two sorted arrays keeps fSelection sorted in a single pass.
    std::merge(fSelection.begin(), fSelection.end(), added.begin(), added.end(), std::back_inserter(merged),
               std::less<PVirtualNode>());
    fSelection.swap(merged);
    fSelectionCount += Cardinal(added.size());
    return true;
}

void TBaseVirtualTree::AddToSelection(PVirtualNode Node)
{
    InternalAddToSelection({Node}, false);
    if (UpdateCount() == 0)
        Change(Node);
}

void TBaseVirtualTree::AddToSelection(const std::vector<PVirtualNode>& Nodes, bool Force)
{
    // Change gets the node when one was given and nullptr for a batch, and only when something was
    // really added.
    if (InternalAddToSelection(Nodes, Force) && UpdateCount() == 0)
        Change(Nodes.size() == 1 ? Nodes[0] : nullptr);
}

void TBaseVirtualTree::SelectionAddInit(PVirtualNode Node)
{
    // Selects during initialisation without sending a change.
    InternalAddToSelection({Node}, false);
}

void TBaseVirtualTree::RemoveFromSelection(PVirtualNode Node)
{
    if (!Node || !(Node->States & nsSelected))
        return;
    InterruptValidation();
    Node->States &= ~nsSelected;
    // Found by binary search in the address-sorted array.
    auto it = std::lower_bound(fSelection.begin(), fSelection.end(), Node, std::less<PVirtualNode>());
    if (it != fSelection.end() && *it == Node) {
        fSelection.erase(it);
        --fSelectionCount;
    }
}

void TBaseVirtualTree::SelectionNodeRemoved(PVirtualNode Node, bool Deferred)
{
    // Whatever the node's selection state, the anchor and the pending change must not keep
    // pointing at it.
    if (Node == fRangeAnchor)
        fRangeAnchor = nullptr;
    if (Node == fLastChangedNode)
        fLastChangedNode = nullptr;
    if (!(Node->States & nsSelected))
        return;
    Node->States &= ~nsSelected;
    auto it = std::lower_bound(fSelection.begin(), fSelection.end(), Node, std::less<PVirtualNode>());
    if (it == fSelection.end() || *it != Node)
        return;
    --fSelectionCount;
    if (Deferred)
        *it = nullptr; // a tombstone: the address may come back for a new node before the pack
    else
        fSelection.erase(it);
    if (Deferred) // keep the array ordered for the searches of this update
        std::sort(fSelection.begin(), fSelection.end(), std::less<PVirtualNode>());
}

void TBaseVirtualTree::SelectionPack()
{
    fSelection.erase(std::remove(fSelection.begin(), fSelection.end(), nullptr), fSelection.end());
}

void TBaseVirtualTree::ClearSelection()
{
    if (fSelection.empty())
        return;
    InterruptValidation();
    // Tombstones are skipped when clearing the flags.
    for (auto it = fSelection.rbegin(); it != fSelection.rend(); ++it)
        if (*it)
            (*it)->States &= ~nsSelected;
    fSelection.clear();
    fSelectionCount = 0;
    // An empty selection also drops the level and the anchor, so the next selection sets them
    // afresh.
    fSelectionLevel = -1;
    fRangeAnchor = nullptr;
    if (UpdateCount() == 0) {
        Invalidate();
        Change(nullptr);
    }
}

void TBaseVirtualTree::SetSelected(PVirtualNode Node, bool Value)
{
    if (!Node || Node == RootNode() || Selected(Node) == Value)
        return;
    if (Value) {
        // A single-select tree drops its current selection first.
        if (!(Options() & voMultiSelect))
            ClearSelection();
        AddToSelection(Node);
        if (fFocusedColumn == InvalidColumn)
            fFocusedColumn = fHeader.MainColumn();
    } else {
        RemoveFromSelection(Node);
    }
    // Only a node whose ancestors are all expanded can have a row to repaint.
    if (AncestorsExpanded(Node))
        InvalidateNode(Node);
}

std::vector<PVirtualNode> TBaseVirtualTree::GetSelectedNodes(bool TopOnly)
{
    std::vector<PVirtualNode> result;
    for (PVirtualNode n : fSelection)
        if (n)
            result.push_back(n);
    // The address order of fSelection is replaced by tree order.
    std::sort(result.begin(), result.end(), [this](PVirtualNode a, PVirtualNode b) { return ComparePosition(a, b) < 0; });
    if (TopOnly) {
        std::vector<PVirtualNode> top;
        for (PVirtualNode n : result)
            if (top.empty() || !HasAsParent(n, top.back()))
                top.push_back(n);
        result.swap(top);
    }
    return result;
}

void TBaseVirtualTree::SelectNodes(PVirtualNode StartNode, PVirtualNode EndNode, bool AddOnly)
{
    if (!StartNode)
        StartNode = GetFirst();
    if (!StartNode || !EndNode)
        return;
    // A hidden end stands for the row it lies under: the walk below never meets the node itself.
    if (!AncestorsExpanded(StartNode))
        StartNode = GetPreviousVisible(StartNode);
    if (!AncestorsExpanded(EndNode))
        EndNode = GetPreviousVisible(EndNode);
    if (!StartNode || !EndNode)
        return;
    // The range is walked downward, so the two ends are swapped when given in reverse.
    if (ComparePosition(StartNode, EndNode) > 0)
        std::swap(StartNode, EndNode);
    // Replacing the selection clears it without a change event; AddToSelection below sends the
    // single change.
    if (!AddOnly) {
        InterruptValidation();
        for (PVirtualNode n : fSelection)
            if (n)
                n->States &= ~nsSelected;
        fSelection.clear();
        fSelectionCount = 0;
    }
    std::vector<PVirtualNode> nodes;
    // Visits every visible row from start to end, both included.
    for (PVirtualNode n = StartNode; n; n = GetNextVisible(n)) {
        nodes.push_back(n);
        if (n == EndNode)
            break;
    }
    AddToSelection(nodes, false);
}


// ---------------------------------------------------------------- mouse and keyboard

THitInfo TBaseVirtualTree::GetHitTestInfoAt(int X, int Y)
{
    THitInfo hit;
    // A point outside the client gets only its direction flags and no node.
    if (Y < 0)
        hit.HitPositions |= hiAbove;
    if (Y >= ClientHeight())
        hit.HitPositions |= hiBelow;
    if (X < 0)
        hit.HitPositions |= hiToLeft;
    if (X >= ClientWidth())
        hit.HitPositions |= hiToRight;
    if (hit.HitPositions)
        return hit;
    hit.HitNode = GetNodeAt(X, Y);
    // A point inside the client but below the last row hits nothing.
    if (!hit.HitNode) {
        hit.HitPositions = hiNowhere;
        return hit;
    }
    PVirtualNode n = hit.HitNode;
    if (!(n->States & nsInitialized))
        InitNode(n);
    int left;
    const bool columns = fHeader.UseColumns();
    if (columns) {
        const TVirtualTreeColumns& cols = fHeader.Columns();
        int l, r;
        hit.HitColumn = cols.GetColumnAndBounds(TPoint{X, 0}, l, r);
        // Right of the last column counts as right of the item.
        if (hit.HitColumn == InvalidColumn) {
            hit.HitPositions = hiOnItem | hiOnItemRight;
            return hit;
        }
        // A spanned text runs over the empty cells after it: a hit there belongs to its column.
        if ((Options() & (voExtendedFocus | voAutoSpanColumns)) == (voExtendedFocus | voAutoSpanColumns))
            for (TColumnIndex c = hit.HitColumn; ColumnIsEmpty(n, c);) {
                c = cols.GetPreviousVisibleColumn(c);
                if (c == InvalidColumn)
                    break;
                hit.HitColumn = c;
            }
        left = cols[hit.HitColumn]->GetLeft();
    } else {
        hit.HitColumn = NoColumn;
        left = int(OffsetX());
    }
    // Indentation, button and check box belong to the main column; images and the label to every one.
    const bool main = !columns || hit.HitColumn == fHeader.MainColumn();
    int indent = left;
    if (main) {
        // For example, indent 18, level 1 with the root shown, and left 0 give indent 36. A press
        // at x 18 to 35 hits the button when the node has children, and any press before 36 hits
        // the indentation otherwise.
        indent += int(GetNodeLevel(n) + ((Options() & voShowRoot) ? 1 : 0)) * int(fIndent);
        if (X < indent) {
            const bool button =
                (Options() & voShowButtons) && X >= indent - int(fIndent) && (n->States & nsHasChildren);
            hit.HitPositions = button ? hiOnItemButton : THitPositions(hiOnItem | hiOnItemIndent);
            return hit;
        }
    }
    int x = indent + fMargin;
    // The check box spans 18 pixels after the margin, in the main column only.
    if (main && (Options() & voCheckSupport) && n->CheckType) {
        if (X < x + 16 + 2) {
            hit.HitPositions = hiOnItem | hiOnItemCheckbox;
            return hit;
        }
        x += 16 + 2;
    }
    int images = 0;
    if (fStateImages && DoGetImageIndex(n, vikState, hit.HitColumn) > -1)
        images += fStateImages->Width() + 2;
    if (fImages && DoGetImageIndex(n, vikNormal, hit.HitColumn) > -1)
        images += fImages->Width() + 2;
    if (X < x + images) {
        hit.HitPositions = hiOnItem | hiOnItemIcon;
        return hit;
    }
    x += images;
    // Past the images, the label runs for DoGetNodeWidth pixels; anything after it counts as right
    // of the item.
    hit.HitPositions = hiOnItem | (X < x + DoGetNodeWidth(n, hit.HitColumn) ? hiOnItemLabel : hiOnItemRight);
    return hit;
}

bool TBaseVirtualTree::ColumnIsEmpty(PVirtualNode, TColumnIndex)
{
    return false;
}

void TBaseVirtualTree::mousePressEvent(QMouseEvent* Event)
{
    const bool left = Event->button() == Qt::LeftButton;
    // Each button sets its own state bit; any other button sets none.
    SetTreeState(left ? tsLeftButtonDown
                      : Event->button() == Qt::RightButton ? tsRightButtonDown
                                                           : Event->button() == Qt::MiddleButton ? tsMiddleButtonDown : 0,
                 true);
    // Only the left button selects, unless the options let the right or the middle button select
    // too.
    if (!left && !(Event->button() == Qt::RightButton && (Options() & voRightClickSelect)) &&
        !(Event->button() == Qt::MiddleButton && (Options() & voMiddleClickSelect)))
        return;
    const QPoint p = Event->position().toPoint();
    fLastMousePos = p;
    HideNodeHint();
    const THitInfo hit = GetHitTestInfoAt(p.x(), p.y());
    const Qt::KeyboardModifiers mods = Event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    const bool shift = mods & Qt::ShiftModifier, ctrl = mods & Qt::ControlModifier;
    const bool multi = Options() & voMultiSelect;
    StopTimer(EditTimer);
    SetTreeState(tsEditPending, false);
    PVirtualNode node = hit.HitNode;
    TColumnIndex column = fFocusedColumn;
    // A click on the label, or anywhere on the row with full-row select or grid extensions, moves
    // the focus to the clicked column. With extended focus that is the hit column, otherwise the
    // main column.
    if (node && ((hit.HitPositions & hiOnItemLabel) || (Options() & (voFullRowSelect | voGridExtensions))))
        column = (Options() & voExtendedFocus) ? hit.HitColumn : fHeader.MainColumn();
    const bool onNode = node && ((hit.HitPositions & (hiOnItemLabel | hiOnItemIcon)) ||
                                 (Options() & (voFullRowSelect | voGridExtensions)));
    if (!hasFocus())
        setFocus(Qt::MouseFocusReason);
    // A press on the expand button only toggles the node.
    if ((hit.HitPositions & hiOnItemButton) && node && (node->States & nsHasChildren)) {
        ToggleNode(node);
        return;
    }
    if (hit.HitPositions & hiOnItemCheckbox) {
        // The check box is only marked as held here; the release over the same node clicks it.
        if (!fCheckNode)
            PressCheckNode(node);
        return;
    }
    if (!onNode) {
        // Only a multiple selection is cleared by a miss (at the release, or when a rubber band
        // starts); a single one stays, as clicking beside a row must not lose what it shows.
        if (multi && !mods)
            SetTreeState(tsClearPending, true);
        if (multi && left) {
            SetTreeState(tsDrawSelPending, true);
            const TPoint start = ContentPoint(p);
            SelectionRect = TRect{start.X, start.Y, start.X, start.Y};
            fDrawSelectionModifiers = mods;
        }
        return;
    }
    // A plain click, or the first node of a new selection, fixes the level the level constraint
    // checks against.
    if (!mods || SelectedCount() == 0)
        fSelectionLevel = int(GetNodeLevel(node));
    // A second click on the label of a selected node waits for the edit delay (the release starts it).
    if (left && !mods && (hit.HitPositions & hiOnItemLabel) && Selected(node) && hit.HitColumn == fFocusedColumn)
        SetTreeState(tsEditPending, true);
    // When the owner refuses the focus change, the click does nothing more.
    if (!DoFocusChanging(FocusedNode(), node, fFocusedColumn, column))
        return;
    PVirtualNode lastFocused = FocusedNode();
    const TColumnIndex lastColumn = fFocusedColumn;
    fFocusedColumn = column;
    DoFocusNode(node, false);
    // Another column of the focused node is a focus change too (a new node reported it already).
    if (node == lastFocused && column != lastColumn)
        DoFocusChange(node, column);
    if (multi && mods && !(TreeStates() & tsDragging)) {
        if (ctrl && shift) {
            // Ctrl+Shift adds the range from the previous focus to the clicked node, keeping what
            // was already selected.
            SelectNodes(lastFocused, node, true);
        } else if (ctrl) {
            if (Selected(node))
                RemoveFromSelection(node);
            else
                AddToSelection(node);
        } else {
            // Shift alone replaces the selection with the range from the anchor, which becomes the
            // clicked node when there is none.
            if (!fRangeAnchor)
                fRangeAnchor = node;
            SelectNodes(fRangeAnchor, node, false);
        }
    } else {
        // (A press on a selected node of a multi-selection that may be dragged reaches here only
        // at its release, when no drag began: the transfer layer holds it back.)
        if (!(SelectedCount() == 1 && Selected(node)) && SelectedCount() > 0)
            ClearSelection();
        if (!mods)
            fRangeAnchor = node;
        if (!Selected(node))
            AddToSelection(node);
    }
    Invalidate();
}

void TBaseVirtualTree::mouseReleaseEvent(QMouseEvent* Event)
{
    const QPoint p = Event->position().toPoint();
    const THitInfo hit = GetHitTestInfoAt(p.x(), p.y());
    const Qt::MouseButton button = Event->button();
    SetTreeState(button == Qt::LeftButton    ? tsLeftButtonDown
                 : button == Qt::RightButton ? tsRightButtonDown
                 : button == Qt::MiddleButton ? tsMiddleButtonDown
                                              : 0,
                 false);
    if (TreeStates() & (tsDrawSelPending | tsDrawSelecting))
        EndRubberBand();
    // A click that missed every row with several nodes selected clears the selection only now, at
    // the release.
    if (TreeStates() & tsClearPending) {
        SetTreeState(tsClearPending, false);
        if (ClearSelectionQuietly()) {
            Invalidate();
            Change(nullptr);
        }
    }
    StopAutoScroll();
    if (PVirtualNode node = fCheckNode) {
        fCheckNode = nullptr;
        // The check box is clicked only when the release lands on the node that was pressed.
        if (hit.HitNode == node)
            ClickCheckNode(node);
        else if (node->CheckType == ctButton)
            node->CheckState = csUncheckedPressed; // released elsewhere: the button comes up unclicked
        InvalidateNode(node);
    }
    if (TreeStates() & tsEditPending) {
        // Editing is armed only when the release lands on the focused node and the owner allows
        // editing it; the timer then opens the editor after EditDelay.
        if (hit.HitNode && hit.HitNode == FocusedNode() && DoCanEdit(hit.HitNode, hit.HitColumn)) {
            fEditColumn = fFocusedColumn;
            StartTimer(EditTimer, int(EditDelay));
        } else {
            SetTreeState(tsEditPending, false);
        }
    }
    if (button == Qt::RightButton && hit.HitNode)
        DoPopupMenu(hit.HitNode, hit.HitColumn, p);
    QAbstractScrollArea::mouseReleaseEvent(Event);
}

void TBaseVirtualTree::mouseDoubleClickEvent(QMouseEvent* Event)
{
    // Not Qt's default, which would run the press handler again.
    if (Event->button() != Qt::LeftButton)
        return;
    StopTimer(EditTimer);
    SetTreeState(tsEditPending, false);
    const QPoint p = Event->position().toPoint();
    const THitInfo hit = GetHitTestInfoAt(p.x(), p.y());
    if (!hit.HitNode)
        return;
    if (hit.HitPositions & hiOnItemCheckbox) { // the second release of a double click toggles again
        PressCheckNode(hit.HitNode);
        return;
    }
    if (hit.HitPositions & hiOnItemButton)
        ToggleNode(hit.HitNode);
    else if ((Options() & voToggleOnDblClick) &&
             ((hit.HitPositions & (hiOnItemLabel | hiOnItemIcon)) || (Options() & voFullRowSelect)))
        ToggleNode(hit.HitNode);
}

void TBaseVirtualTree::mouseMoveEvent(QMouseEvent* Event)
{
    const QPoint p = Event->position().toPoint();
    fLastMousePos = p;
    CheckHintCursor(p);
    const int threshold = QApplication::startDragDistance();
    // While a drag is pending or running, auto-scroll and hot tracking are left alone.
    if (!(TreeStates() & (tsDragPending | tsDragging))) {
        if (Options() & voAutoScroll)
            CheckAutoScroll(p.x(), p.y());
        if (Options() & voHotTrack)
            UpdateHotNode(p);
    }
    if (TreeStates() & tsDrawSelPending) {
        const TPoint start{SelectionRect.Left, SelectionRect.Top};
        const TPoint now = ContentPoint(p);
        // A rubber band starts only after the mouse has moved the system's drag distance, measured
        // in content coordinates so scrolling counts. The pending clear happens at that moment.
        if (std::abs(now.X - start.X) >= threshold || std::abs(now.Y - start.Y) >= threshold) {
            if (TreeStates() & tsClearPending) {
                SetTreeState(tsClearPending, false);
                ClearSelection();
            }
            SetTreeState(tsDrawSelPending, false);
            SetTreeState(tsDrawSelecting, true);
            fFocusedColumn = fHeader.MainColumn();
            DrawSelectionRect = true;
        }
    }
    UpdateRubberBand();
    QAbstractScrollArea::mouseMoveEvent(Event);
}

void TBaseVirtualTree::UpdateHotNode(const QPoint& ClientPos)
{
    const THitInfo hit = GetHitTestInfoAt(ClientPos.x(), ClientPos.y());
    // A node is hot only under its label, or anywhere on its row with full-row select.
    PVirtualNode hot =
        hit.HitNode && ((hit.HitPositions & hiOnItemLabel) || (Options() & voFullRowSelect)) ? hit.HitNode : nullptr;
    if (hot != HotNode()) {
        PVirtualNode old = HotNode();
        SetHotNodeRaw(hot);
        DoHotChange(old, hot);
        InvalidateNode(old);
        InvalidateNode(hot);
    }
    // The hot cursor shows only over a hot node; anywhere else the default cursor comes back.
    viewport()->setCursor(hot && HotCursor != crDefault ? QCursor(CursorShape(HotCursor)) : QCursor());
}

void TBaseVirtualTree::leaveEvent(QEvent* Event)
{
    // Leaving the control ends auto-scroll, hides the hint and cools the hot node.
    StopAutoScroll();
    HideNodeHint();
    if (PVirtualNode old = HotNode()) {
        SetHotNodeRaw(nullptr);
        DoHotChange(old, nullptr);
        InvalidateNode(old);
    }
    QAbstractScrollArea::leaveEvent(Event);
}

void TBaseVirtualTree::DoHotChange(PVirtualNode Old, PVirtualNode New)
{
    if (OnHotChange)
        OnHotChange(this, Old, New);
}

void TBaseVirtualTree::keyPressEvent(QKeyEvent* Event)
{
    const Qt::KeyboardModifiers mods = Event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const bool ctrl = mods & Qt::ControlModifier;
    const bool multi = Options() & voMultiSelect;
    PVirtualNode focused = FocusedNode();
    PVirtualNode target = nullptr;
    bool navigate = false;
    switch (Event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const bool up = Event->key() == Qt::Key_Up;
        // Ctrl+Up or Ctrl+Down scrolls by one default row and leaves the focus where it is.
        if (ctrl) {
            SetOffsetY(OffsetY() + (up ? 1 : -1) * std::int64_t(DefaultNodeHeight()));
            return;
        }
        CancelEditNode();
        // With no focused node, Up starts at the last visible row and Down at the first.
        target = focused ? (up ? GetPreviousVisible(focused) : GetNextVisible(focused))
                         : (up ? GetLastVisible() : GetFirstVisible());
        navigate = true;
        break;
    }
    case Qt::Key_Home:
    case Qt::Key_End: {
        PVirtualNode n = Event->key() == Qt::Key_Home ? GetFirstVisible() : GetLastVisible();
        if (ctrl) {
            ScrollIntoView(n, false);
            return;
        }
        target = n;
        navigate = true;
        break;
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const bool up = Event->key() == Qt::Key_PageUp;
        PVirtualNode n = focused ? focused : (up ? GetFirstVisible() : GetLastVisible());
        std::int64_t moved = 0;
        while (n) {
            PVirtualNode next = up ? GetPreviousVisible(n) : GetNextVisible(n);
            // Steps row by row while the heights add up to no more than the client height. For
            // example, 20-pixel rows in a 100-pixel client move five rows.
            if (!next || moved + next->NodeHeight > ClientHeight())
                break;
            moved += next->NodeHeight;
            n = next;
        }
        SetOffsetY(OffsetY() + (up ? moved : -moved));
        if (mods == Qt::ControlModifier)
            return; // scroll only; the focus stays
        // A page key that could not move leaves no target.
        target = n != focused ? n : nullptr;
        navigate = true;
        break;
    }
    case Qt::Key_Left:
        if (ctrl) {
            SetOffsetX(OffsetX() + fIndent);
            return;
        }
        // With extended focus the arrows walk the columns; a tree without columns keeps them
        // for its branches, having no column to walk to.
        if ((Options() & voExtendedFocus) && fHeader.UseColumns()) {
            const TColumnIndex c = fHeader.Columns().GetPreviousVisibleColumn(fFocusedColumn);
            if (c != InvalidColumn)
                SetFocusedColumn(c);
            return;
        }
        // Left on an expanded node collapses it; otherwise focus goes to the parent, and a
        // top-level node has no target.
        if (focused && (focused->States & nsExpanded) && focused->FirstChild && !mods) {
            ToggleNode(focused);
            return;
        }
        // With no focused node, Left goes to the first node.
        target = focused ? (focused->Parent != RootNode() ? focused->Parent : nullptr) : GetFirst();
        navigate = true;
        break;
    case Qt::Key_Right:
        if (ctrl) {
            SetOffsetX(OffsetX() - fIndent);
            return;
        }
        if ((Options() & voExtendedFocus) && fHeader.UseColumns()) {
            const TColumnIndex c = fHeader.Columns().GetNextVisibleColumn(fFocusedColumn);
            if (c != InvalidColumn)
                SetFocusedColumn(c);
            return;
        }
        // Right on a collapsed node with children expands it; on an expanded node focus goes to
        // its first child.
        if (focused && !(focused->States & nsExpanded) && (focused->States & nsHasChildren) && !mods) {
            ToggleNode(focused);
            return;
        }
        target = focused && (focused->States & nsExpanded) ? focused->FirstChild : nullptr;
        navigate = true;
        break;
    case Qt::Key_Minus:
        if (ctrl)
            FullCollapse();
        else if (focused && (focused->States & nsExpanded))
            ToggleNode(focused);
        return;
    case Qt::Key_Plus:
        if (ctrl)
            FullExpand();
        else if (focused && !(focused->States & nsExpanded))
            ToggleNode(focused);
        return;
    case Qt::Key_Space:
        // Space marks the check box as held, and keyReleaseEvent clicks it. Auto-repeats are
        // ignored.
        if (focused && !Event->isAutoRepeat() && (Options() & voCheckSupport) && focused->CheckType) {
            if (fCheckNode && fCheckNode != focused)
                InvalidateNode(fCheckNode);
            PressCheckNode(focused);
        }
        return;
    case Qt::Key_Asterisk:
        if (focused && !(focused->States & nsExpanded))
            FullExpand(focused);
        return;
    case Qt::Key_F1:
        DoHelp();
        return;
    case Qt::Key_F2:
        if (focused && DoCanEdit(focused, fFocusedColumn)) {
            fEditColumn = fFocusedColumn;
            DoEdit();
        }
        return;
    case Qt::Key_Escape:
        if (TreeStates() & (tsDrawSelPending | tsDrawSelecting)) {
            EndRubberBand();
        } else {
            CancelEditNode();
        }
        return;
    default:
        QAbstractScrollArea::keyPressEvent(Event);
        return;
    }
    // A key with no target node changes nothing.
    if (!navigate || !target)
        return;
    // Shift extends the selection only in multi-select trees and never while editing.
    const bool extend = multi && (mods & Qt::ShiftModifier) && !IsEditing();
    // Asked before the selection is touched: a refusal leaves focus and selection as they were.
    if (target != focused && !DoFocusChanging(focused, target, fFocusedColumn, fFocusedColumn)) {
        if (focused) {
            InvalidateNode(focused);
            ScrollIntoView(focused, false);
        }
        return;
    }
    // Without modifiers the selection is dropped without an event, since AddToSelection below
    // reports the change.
    if (!(multi && mods))
        ClearSelectionQuietly();
    DoFocusNode(target, false);
    // When the focus did not land on the target, selection and anchor stay as they are.
    if (FocusedNode() != target)
        return;
    if (extend && focused) {
        if (!fRangeAnchor)
            fRangeAnchor = focused;
        const int key = Event->key();
        // Jumping keys, and Left from a node with an earlier sibling, toggle the selection of
        // every row between the old focus and the new one.
        const bool range = key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_PageUp ||
                           key == Qt::Key_PageDown || (key == Qt::Key_Left && focused->PrevSibling);
        if (range) {
            ToggleSelection(focused, target);
        } else if (Selected(focused)) {
            // Moving back towards the anchor deselects the node left behind.
            const int side = CompareNodePositions(focused, fRangeAnchor);
            const int direction = CompareNodePositions(target, focused);
            if ((side > 0 && direction < 0) || (side < 0 && direction > 0))
                RemoveFromSelection(focused);
        }
    } else if (!mods) {
        // A plain move starts a new range at the target and fixes the level there.
        fRangeAnchor = target;
        fSelectionLevel = int(GetNodeLevel(target));
    }
    AddToSelection(target);
    Invalidate();
}

void TBaseVirtualTree::focusInEvent(QFocusEvent* Event)
{
    QAbstractScrollArea::focusInEvent(Event);
    Invalidate();
}

void TBaseVirtualTree::focusOutEvent(QFocusEvent* Event)
{
    if (fHeaderWidget)
        CancelHeaderDrag(fHeaderWidget);
    // Stops every timer whose id lies from ExpandTimer to ScrollTimer.
    for (int id = ExpandTimer; id <= ScrollTimer; ++id)
        StopTimer(id);
    // Pending edits and auto-scrolling end with the focus.
    SetTreeState(tsEditPending | tsScrollPending | tsScrolling, false);
    QAbstractScrollArea::focusOutEvent(Event);
    Invalidate();
}

// ---------------------------------------------------------------- sorting

int TBaseVirtualTree::DoCompare(PVirtualNode Node1, PVirtualNode Node2, int Column)
{
    // 0 means equal, and is the answer when no handler is set.
    int result = 0;
    if (OnCompareNodes)
        OnCompareNodes(this, Node1, Node2, Column, result);
    return result;
}

bool TBaseVirtualTree::AutoSortWanted() const
{
    // Auto-sorting needs both the option and a sort column.
    return (Options() & voAutoSort) && fHeader.SortColumn() > InvalidColumn;
}

void TBaseVirtualTree::AutoSort(PVirtualNode Parent)
{
    Sort(Parent, fHeader.SortColumn(), fHeader.SortDirection() == sdDescending, true);
}

// ---------------------------------------------------------------- check boxes

void TBaseVirtualTree::PressCheckNode(PVirtualNode Node)
{
    fCheckNode = Node;
    // A push button shows pressed at once, without events; its release runs them.
    if (Node->CheckType == ctButton && !(Node->States & nsDisabled))
        Node->CheckState = csCheckedPressed;
    InvalidateNode(Node);
}

void TBaseVirtualTree::ClickCheckNode(PVirtualNode Node)
{
    if (Node->States & nsDisabled)
        return;
    std::uint8_t next = Node->CheckState;
    switch (Node->CheckType) {
    // A tri-state box goes from checked to unchecked and from any other state, including mixed, to
    // checked.
    case ctTriStateCheckBox: next = Node->CheckState == csCheckedNormal ? csUncheckedNormal : csCheckedNormal; break;
    case ctCheckBox: next = Node->CheckState == csUncheckedNormal ? csCheckedNormal : csUncheckedNormal; break;
    // A radio button can only be turned on by a click; turning it off comes from a sibling being
    // chosen.
    case ctRadioButton: next = csCheckedNormal; break;
    case ctButton:
        next = csUncheckedPressed;
        // The release sets the button back to unpressed through SetCheckState, which needs a state
        // that differs from the current one to run its events.
        Node->CheckState = csCheckedPressed; // so the change to the normal state is one
        break;
    default: return;
    }
    SetCheckState(Node, next);
}

void TBaseVirtualTree::keyReleaseEvent(QKeyEvent* Event)
{
    // A held Space repeats its press and release; only the real release toggles.
    if (Event->key() == Qt::Key_Space && !Event->isAutoRepeat() && fCheckNode) {
        PVirtualNode node = fCheckNode;
        fCheckNode = nullptr;
        if (node == FocusedNode())
            ClickCheckNode(node);
        InvalidateNode(node);
        return;
    }
    QAbstractScrollArea::keyReleaseEvent(Event);
}

bool TBaseVirtualTree::DoChecking(PVirtualNode Node, std::uint8_t& NewState)
{
    bool allowed = true;
    if (OnChecking)
        OnChecking(this, Node, NewState, allowed);
    return allowed;
}

void TBaseVirtualTree::DoChecked(PVirtualNode Node)
{
    if (OnChecked)
        OnChecked(this, Node);
}

void TBaseVirtualTree::SetCheckState(PVirtualNode Node, std::uint8_t NewState)
{
    // Nothing happens for null, the root, a disabled node, or a state equal to the current one.
    if (!Node || Node == RootNode() || NewState == Node->CheckState || (Node->States & nsDisabled))
        return;
    // The owner may refuse, or change NewState through the reference.
    if (!DoChecking(Node, NewState))
        return;
    InterruptValidation();
    // nsChecking marks the node as being set, so UpdateTristateParent does not recount it while
    // its children change.
    Node->States |= nsChecking;
    if (Node->CheckType == ctButton) {
        // A push button accepts only the two pressed states; anything else becomes unpressed.
        if (NewState != csUncheckedPressed && NewState != csCheckedPressed)
            NewState = csUncheckedPressed;
    } else {
        if (NewState == csUncheckedPressed || NewState == csCheckedPressed)
            NewState = csCheckedNormal;
        // A plain check box has only two states: mixed counts as checked, and every other state as
        // unchecked.
        if (Node->CheckType == ctCheckBox)
            NewState = (NewState == csCheckedNormal || NewState == csMixedNormal) ? csCheckedNormal : csUncheckedNormal;
    }
    const bool tracking = Options() & voAutoTristateTracking;
    // With tracking, a tri-state box passes its new state, unless it is mixed, down to every child
    // check box and tri-state box.
    if (Node->CheckType == ctTriStateCheckBox && tracking && NewState != csMixedNormal)
        for (PVirtualNode c = Node->FirstChild; c; c = c->NextSibling)
            if (c->CheckType == ctCheckBox || c->CheckType == ctTriStateCheckBox)
                SetCheckState(c, NewState);
    if (Node->CheckType == ctRadioButton && (NewState == csCheckedNormal || NewState == csMixedNormal)) {
        NewState = csCheckedNormal;
        // Turning a radio button on turns off every other radio button under the same parent.
        for (PVirtualNode c = Node->Parent->FirstChild; c; c = c->NextSibling)
            if (c != Node && c->CheckType == ctRadioButton) {
                SetCheckState(c, csUncheckedNormal);
                InvalidateNode(c);
            }
    }
    Node->CheckState = NewState;
    InvalidateNode(Node);
    PVirtualNode parent = Node->Parent;
    // With tracking, a box under a tri-state parent that is not disabled or busy makes the parent
    // recount.
    if (tracking && (Node->CheckType == ctCheckBox || Node->CheckType == ctTriStateCheckBox) && parent != RootNode() &&
        parent->CheckType == ctTriStateCheckBox && !(parent->States & (nsDisabled | nsChecking)))
        UpdateTristateParent(parent);
    DoChecked(Node);
    Node->States &= ~nsChecking;
}

// The parent's state from its check-box children, set directly, then up the tri-state chain.
void TBaseVirtualTree::UpdateTristateParent(PVirtualNode Parent)
{
    // Climbs while each parent is a tri-state box that is neither disabled nor busy being set.
    while (Parent != RootNode() && Parent->CheckType == ctTriStateCheckBox &&
           !(Parent->States & (nsDisabled | nsChecking))) {
        int count = 0, checked = 0;
        bool mixed = false;
        for (PVirtualNode c = Parent->FirstChild; c; c = c->NextSibling)
            if (c->CheckType == ctCheckBox || c->CheckType == ctTriStateCheckBox) {
                ++count;
                checked += c->CheckState == csCheckedNormal;
                mixed = mixed || c->CheckState == csMixedNormal;
            }
        // Only check-box children count. For example, with 3 of them: none checked and none mixed
        // gives unchecked, 2 checked gives mixed, and 3 gives checked. The state is set directly,
        // without OnChecking or OnChecked.
        Parent->CheckState = (checked == 0 && !mixed) ? csUncheckedNormal
                             : checked < count       ? csMixedNormal
                                                     : csCheckedNormal;
        InvalidateNode(Parent);
        Parent = Parent->Parent;
    }
}
