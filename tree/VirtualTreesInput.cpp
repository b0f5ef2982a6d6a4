// The tree's pointer and keyboard helpers: the rubber band and keyboard range selection,
// auto-scrolling at the edges, the popup menu, F1 and the hint decision.
#include "tree/VirtualTrees.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QScreen>
#include <QToolTip>

namespace {

// The test is half-open, so ranges that only touch do not overlap: R.Right 50 against a Left of 50
// gives false.
bool Overlaps(const TRect& R, std::int64_t Left, std::int64_t Right, std::int64_t Top, std::int64_t Bottom)
{
    return R.Left < Right && Left < R.Right && R.Top < Bottom && Top < R.Bottom;
}

// A function-local static holds the hook; it stays empty until SetApplicationHelp, and DoHelp
// calls it only when it is set.
std::function<void(int)>& HelpHook()
{
    static std::function<void(int)> hook;
    return hook;
}

} // namespace

void SetApplicationHelp(std::function<void(int HelpContext)> Hook)
{
    HelpHook() = std::move(Hook);
}

// ---------------------------------------------------------------- selection by ranges and by the band

void TBaseVirtualTree::PackDeselected()
{
    // Entries whose node lost nsSelected were marked by a walk; one pass takes them all out.
    fSelection.erase(std::remove_if(fSelection.begin(), fSelection.end(),
                                    [](PVirtualNode n) { return n && !(n->States & nsSelected); }),
                     fSelection.end());
    // remove_if keeps null entries, so the count is taken again over the non-null ones only.
    fSelectionCount = Cardinal(std::count_if(fSelection.begin(), fSelection.end(), [](PVirtualNode n) { return n; }));
}

bool TBaseVirtualTree::ClearSelectionQuietly()
{
    // An empty list returns false without interrupting validation; the result says whether
    // anything had been selected, and no change event is sent.
    if (fSelection.empty())
        return false;
    InterruptValidation();
    const bool any = fSelectionCount > 0;
    for (PVirtualNode n : fSelection)
        if (n)
            n->States &= ~nsSelected;
    fSelection.clear();
    fSelectionCount = 0;
    return any;
}

void TBaseVirtualTree::ToggleSelection(PVirtualNode NodeFrom, PVirtualNode NodeTo)
{
    if (!NodeFrom || !NodeTo)
        return;
    // The endpoints are put in tree order, so the walk below always runs forward through visible
    // nodes.
    if (CompareNodePositions(NodeFrom, NodeTo) > 0)
        std::swap(NodeFrom, NodeTo);
    InterruptValidation();
    PVirtualNode anchor = fRangeAnchor ? fRangeAnchor : NodeFrom;
    std::vector<PVirtualNode> added;
    bool removed = false;
    auto flip = [&](PVirtualNode n) {
        if (n->States & nsSelected) {
            n->States &= ~nsSelected;
            removed = true;
        } else {
            added.push_back(n);
        }
    };
    // Inner nodes always flip, but each endpoint flips only on the far side of the anchor. With
    // the anchor on row 5, a range from 2 to 8 flips rows 2 to 8; a range from 5 to 8 leaves row 5
    // and flips 6 to 8.
    if (CompareNodePositions(NodeFrom, anchor) < 0)
        flip(NodeFrom);
    for (PVirtualNode n = GetNextVisible(NodeFrom); n && n != NodeTo; n = GetNextVisible(n))
        flip(n);
    if (NodeTo != NodeFrom && CompareNodePositions(NodeTo, anchor) > 0)
        flip(NodeTo);
    if (removed)
        PackDeselected();
    // An anchor that lost its selection is queued again, so the anchor stays selected.
    if (fRangeAnchor && !(fRangeAnchor->States & nsSelected) &&
        std::find(added.begin(), added.end(), fRangeAnchor) == added.end())
        added.push_back(fRangeAnchor);
    // The newly selected nodes are added in one call, and a change is reported only outside an
    // update block.
    const bool grown = InternalAddToSelection(added, false);
    if ((removed || grown) && UpdateCount() == 0)
        Change(nullptr);
}

// Only Left and Right are meaningful here; subtracting OffsetX turns the column bounds into
// content coordinates, as ContentPoint does for the mouse. Without columns, the span is the wider
// of the client width and the scroll range.
TRect TBaseVirtualTree::MainColumnContentBounds()
{
    const TColumnIndex main = fHeader.MainColumn();
    if (fHeader.UseColumns() && main >= 0) {
        int l, r;
        fHeader.Columns()[main]->GetColumnBounds(l, r);
        return TRect{int(l - OffsetX()), 0, int(r - OffsetX()), 0};
    }
    return TRect{0, 0, int(std::max<std::int64_t>(ClientWidth(), RangeX())), 0};
}

bool TBaseVirtualTree::HandleDrawSelection(const TRect& OldRect, const TRect& NewRect)
{
    const TRect o = OrderRect(OldRect), n = OrderRect(NewRect);
    const std::int64_t top = std::min(o.Top, n.Top), bottom = std::max(o.Bottom, n.Bottom);
    // Ctrl flips each row the band's edge crosses; without it a row is selected exactly when it
    // lies in the new band.
    const bool toggle = fDrawSelectionModifiers & Qt::ControlModifier;
    const TColumnIndex main = fHeader.UseColumns() ? fHeader.MainColumn() : NoColumn;
    const TRect column = MainColumnContentBounds();
    InterruptValidation();
    std::vector<PVirtualNode> added;
    bool removed = false;
    std::int64_t rowTop = 0;
    // The walk starts at the row at the top of both bands together, clamped to 0, and ends once a
    // row starts at or below their bottom.
    PVirtualNode node = GetNodeAtContent(std::max<std::int64_t>(top, 0), rowTop);
    for (; node && rowTop < bottom; node = GetNextVisible(node)) {
        const std::int64_t rowBottom = rowTop + node->NodeHeight;
        if (!(node->States & nsInitialized))
            InitNode(node);
        // The node's text area, as the rows paint it.
        std::int64_t left = column.Left + fMargin +
                            std::int64_t(GetNodeLevel(node) + ((Options() & voShowRoot) ? 1 : 0)) * fIndent;
        if ((Options() & voCheckSupport) && node->CheckType)
            left += 16 + 2;
        if (fStateImages && DoGetImageIndex(node, vikState, main) > -1)
            left += fStateImages->Width() + 2;
        if (fImages && DoGetImageIndex(node, vikNormal, main) > -1)
            left += fImages->Width() + 2;
        const std::int64_t right = std::min<std::int64_t>(left + DoGetNodeWidth(node, main), column.Right);
        const bool inOld = Overlaps(o, left, right, rowTop, rowBottom);
        const bool inNew = Overlaps(n, left, right, rowTop, rowBottom);
        // Only rows that entered or left the band change, so rows untouched by this move keep the
        // state they had.
        if (inOld != inNew) {
            const bool select = toggle ? !(node->States & nsSelected) : inNew;
            if (select && !(node->States & nsSelected)) {
                added.push_back(node);
            } else if (!select && (node->States & nsSelected)) {
                node->States &= ~nsSelected;
                removed = true;
            }
        }
        rowTop = rowBottom;
    }
    if (removed)
        PackDeselected();
    const bool grown = InternalAddToSelection(added, false);
    const bool changed = removed || grown;
    if (changed && UpdateCount() == 0)
        Change(nullptr);
    return changed;
}

TPoint TBaseVirtualTree::ContentPoint(const QPoint& Client) const
{
    // Offsets are 0 or negative, so a client y of 10 with OffsetY -100 is content y 110.
    return TPoint{int(Client.x() - OffsetX()), int(Client.y() - OffsetY())};
}

void TBaseVirtualTree::UpdateRubberBand()
{
    if (!(TreeStates() & tsDrawSelecting))
        return;
    // Only the right and bottom corner follows the mouse; the left and top corner stays where the
    // drag began. The corner is clamped to the content's extent, and an unchanged rect does no
    // work.
    const TPoint p = ContentPoint(fLastMousePos);
    const int width = int(std::max<std::int64_t>(RangeX(), ClientWidth()));
    const int height = int(std::max<std::int64_t>(RangeY(), ClientHeight()));
    TRect next = SelectionRect;
    next.Right = std::clamp(p.X, 0, width);
    next.Bottom = std::clamp(p.Y, 0, height);
    if (next == SelectionRect)
        return;
    const TRect old = SelectionRect;
    SelectionRect = next;
    HandleDrawSelection(old, next);
    viewport()->update(); // the band and every row it changed
}

void TBaseVirtualTree::EndRubberBand()
{
    // Both the pending and active band states clear, and the viewport repaints only if a band was
    // drawn.
    SetTreeState(tsDrawSelPending | tsDrawSelecting, false);
    if (DrawSelectionRect) {
        DrawSelectionRect = false;
        Invalidate();
    }
}

// ---------------------------------------------------------------- auto-scroll (timer 4)

void TBaseVirtualTree::CheckAutoScroll(int X, int Y)
{
    // The edge zone is half a default node height, 9 pixels for 18-pixel nodes; a direction counts
    // only if there is more to scroll that way.
    const int edge = int(DefaultNodeHeight()) / 2;
    unsigned directions = 0;
    if (X < edge && OffsetX() < 0)
        directions |= AutoScrollLeft;
    if (Y < edge && OffsetY() < 0)
        directions |= AutoScrollUp;
    if (X >= ClientWidth() - edge && ClientWidth() - OffsetX() < RangeX())
        directions |= AutoScrollRight;
    if (Y >= ClientHeight() - edge && ClientHeight() - OffsetY() < RangeY())
        directions |= AutoScrollDown;
    fScrollDirections = directions;
    if (directions) {
        // Only the first entry starts the delay timer; later mouse moves while pending or
        // scrolling leave it running, so the delay is not restarted.
        if (!(TreeStates() & (tsScrollPending | tsScrolling))) {
            SetTreeState(tsScrollPending, true);
            StartTimer(ScrollTimer, int(AutoScrollDelay));
        }
    } else {
        StopAutoScroll();
    }
}

void TBaseVirtualTree::StopAutoScroll()
{
    StopTimer(ScrollTimer);
    SetTreeState(tsScrollPending | tsScrolling, false);
    fScrollDirections = 0;
}

void TBaseVirtualTree::AutoScrollTick()
{
    // The first tick after the delay switches the timer to the repeat interval.
    if (TreeStates() & tsScrollPending) {
        QToolTip::hideText();
        // Ticks no faster than the design's timer resolution, or a 1 ms interval would race through a list.
        StartTimer(ScrollTimer, int(std::max(AutoScrollInterval(), 15u)));
        SetTreeState(tsScrollPending, false);
        SetTreeState(tsScrolling, true);
    }
    DoAutoScroll(fLastMousePos.x(), fLastMousePos.y());
}

void TBaseVirtualTree::DoAutoScroll(int X, int Y)
{
    // One step inside the client area; outside it, the distance times the step.
    const int stepX = 8, stepY = fAutoScrollStepY;
    // Each move is at least one step, and beyond the edge it is one step per pixel outside: 3
    // pixels above the top scrolls 3 * stepY.
    auto amount = [](int Outside, int Step) { return std::int64_t(std::max(Outside, 1)) * Step; };
    // Each direction drops out once its limit is reached; the band then grows into the newly shown
    // content, and the timer stops when no direction is left.
    if (fScrollDirections & AutoScrollLeft) {
        SetOffsetX(OffsetX() + amount(-X, stepX));
        if (OffsetX() >= 0)
            fScrollDirections &= ~AutoScrollLeft;
    }
    if (fScrollDirections & AutoScrollRight) {
        SetOffsetX(OffsetX() - amount(X - ClientWidth() + 1, stepX));
        if (ClientWidth() - OffsetX() >= RangeX())
            fScrollDirections &= ~AutoScrollRight;
    }
    if (fScrollDirections & AutoScrollUp) {
        SetOffsetY(OffsetY() + amount(-Y, stepY));
        if (OffsetY() >= 0)
            fScrollDirections &= ~AutoScrollUp;
    }
    if (fScrollDirections & AutoScrollDown) {
        SetOffsetY(OffsetY() - amount(Y - ClientHeight() + 1, stepY));
        if (ClientHeight() - OffsetY() >= RangeY())
            fScrollDirections &= ~AutoScrollDown;
    }
    UpdateRubberBand();
    if (!fScrollDirections)
        StopAutoScroll();
}

// ---------------------------------------------------------------- popup menu, help

void TBaseVirtualTree::DoPopupMenu(PVirtualNode Node, TColumnIndex Column, const QPoint& ClientPos)
{
    if (!OnGetPopupMenu || !Node)
        return;
    // The node is focused first; then the node and its ancestors are asked in turn until a menu
    // comes back, the root is reached, or the handler clears askParent.
    DoFocusNode(Node, true);
    QMenu* menu = nullptr;
    bool askParent = true;
    for (PVirtualNode n = Node; n && n != RootNode() && !menu && askParent; n = n->Parent)
        OnGetPopupMenu(this, n, Column, TPoint{ClientPos.x(), ClientPos.y()}, askParent, menu);
    if (!menu)
        return;
    // The edit timer is stopped so a pending edit does not begin while the menu is open.
    StopTimer(EditTimer);
    menu->popup(viewport()->mapToGlobal(ClientPos));
}

void TBaseVirtualTree::DoHelp()
{
    if (!OnGetHelpContext)
        return;
    // The context is searched in order: the focused node and its ancestors, then the tree's
    // HelpContext, then the parent widgets' HelpContext property; 0 means none was found.
    int context = 0;
    for (PVirtualNode n = FocusedNode(); n && n != RootNode() && !context; n = n->Parent)
        OnGetHelpContext(this, n, fFocusedColumn, context);
    if (!context)
        context = HelpContext;
    for (QWidget* w = parentWidget(); w && !context; w = w->parentWidget())
        context = w->property("HelpContext").toInt();
    if (context && HelpHook())
        HelpHook()(context);
}

// ---------------------------------------------------------------- hints

QString TBaseVirtualTree::DoGetNodeHint(PVirtualNode, TColumnIndex)
{
    // The base tree shows the widget's toolTip for every node, as both a hint and a tooltip.
    return toolTip();
}

QString TBaseVirtualTree::DoGetNodeTooltip(PVirtualNode, TColumnIndex)
{
    return toolTip();
}

QString TCustomVirtualStringTree::DoGetNodeHint(PVirtualNode Node, TColumnIndex Column)
{
    // The hint starts as the widget's toolTip, and OnGetHint may replace it.
    QString hint = TBaseVirtualTree::DoGetNodeHint(Node, Column);
    if (OnGetHint)
        OnGetHint(this, Node, Column, ttNormal, hint);
    return hint;
}

QString TCustomVirtualStringTree::DoGetNodeTooltip(PVirtualNode Node, TColumnIndex Column)
{
    // A tooltip repeats the cell's own normal text.
    return DoGetText(Node, Column, ttNormal);
}

bool TBaseVirtualTree::GetHintRequest(const QPoint& ClientPos, TVTHintRequest& Request)
{
    constexpr TVirtualTreeStates busy = tsDragPending | tsDragging | tsDrawSelPending | tsDrawSelecting | tsEditing |
                                        tsEditPending | tsScrollPending | tsScrolling;
    // No hint is offered during a drag, band selection, edit or auto-scroll.
    if (!ShowHint || (TreeStates() & busy))
        return false;
    Request = TVTHintRequest{};
    Request.GlobalPos = viewport()->mapToGlobal(ClientPos);
    const THitInfo hit = GetHitTestInfoAt(ClientPos.x(), ClientPos.y());
    if (HintMode != hmDefault && hit.HitNode) {
        PVirtualNode node = hit.HitNode;
        const TColumnIndex column = fHeader.UseColumns() ? hit.HitColumn : NoColumn;
        TRect cell = GetDisplayRect(node, column, false);
        cell.Right = std::min(cell.Right, ClientWidth());
        Request.Node = node;
        Request.Column = column;
        Request.HintArea = cell;
        // The cursor rect is the cell, so CheckHintCursor hides the hint once the mouse leaves
        // that cell.
        Request.CursorRect = cell;
        if (HintMode == hmTooltip) {
            // Only a cell whose text is cut off, with the mouse over that text.
            if (!(hit.HitPositions & hiOnItemLabel))
                return false;
            const TRect text = GetDisplayRect(node, column, true);
            const int visibleRight = std::min(cell.Right, ClientWidth());
            // The text counts as fully shown if its left edge plus its width and margin fit the
            // visible right edge: a text left of 40, width 100 and margin 4 gives 144, which is
            // cut off at a visible right of 130.
            if (text.Left + DoGetNodeWidth(node, column) + fMargin <= visibleRight && text.Left >= 0)
                return false;
            Request.Tooltip = true;
            Request.TextLeft = text.Left;
            Request.Text = DoGetNodeTooltip(node, column);
        } else {
            Request.Text = DoGetNodeHint(node, column);
        }
        // A draw tree sizes its hint itself; a string tree shows no empty text.
        return !Request.Text.isEmpty() || !dynamic_cast<TCustomVirtualStringTree*>(this);
    }
    // The widget's toolTip is the fallback, covering the whole client area.
    if (HintMode == hmHintAndDefault || HintMode == hmDefault) {
        Request.Text = toolTip();
        Request.CursorRect = TRect{0, 0, ClientWidth(), ClientHeight()};
        return !Request.Text.isEmpty();
    }
    return false;
}

bool TBaseVirtualTree::ShowNodeHint(const TVTHintRequest& Request)
{
    TVirtualTreeHintWindow* window = TVirtualTreeHintWindow::Instance();
    // The cursor rect is stored even when the hint shown stays the same.
    fHintCursorRect = Request.CursorRect;
    const TVTHintData& shown = window->HintData();
    // The same tree, node and column already showing leaves the window as it is and counts as
    // shown.
    if (window->isVisible() && shown.Tree == this && shown.Node == Request.Node && shown.Column == Request.Column)
        return true;
    TVTHintData data;
    data.Tree = this;
    data.Node = Request.Node;
    data.Column = Request.Column;
    data.DefaultHint = Request.Text;
    // The width is capped at the screen width, or 1000 pixels when the tree has no screen.
    const TRect r = window->CalcHintRect(screen() ? screen()->geometry().width() : 1000, QString(), data);
    if (r.Width() <= 0)
        return false;
    // A tooltip lies over the cut-off text; a hint below the mouse.
    const QPoint at = Request.Tooltip ? viewport()->mapToGlobal(QPoint(Request.TextLeft - 4, Request.HintArea.Top - 1))
                                      : Request.GlobalPos + QPoint(0, 20);
    window->ActivateHint(Rect(at.x(), at.y(), at.x() + r.Width(), at.y() + r.Height()), QString());
    return true;
}

void TBaseVirtualTree::HideNodeHint()
{
    // The window is shared by all trees, so it is hidden only when it shows this tree's hint.
    if (!(TreeStates() & tsHint))
        return;
    SetTreeState(tsHint, false);
    TVirtualTreeHintWindow* window = TVirtualTreeHintWindow::Instance();
    if (window->isVisible() && window->HintData().Tree == this)
        window->hide();
}

void TBaseVirtualTree::CheckHintCursor(const QPoint& ClientPos)
{
    const TRect& r = fHintCursorRect;
    // The test is half-open, in client coordinates, matching the cursor rect set by
    // GetHintRequest.
    if ((TreeStates() & tsHint) &&
        !(ClientPos.x() >= r.Left && ClientPos.x() < r.Right && ClientPos.y() >= r.Top && ClientPos.y() < r.Bottom))
        HideNodeHint();
}

void TBaseVirtualTree::HintRequest(QHelpEvent* Event)
{
    TVTHintRequest request;
    // tsHint is set first so the failure path's HideNodeHint actually hides; the ignored event is
    // reported as not handled.
    SetTreeState(tsHint, true);
    if (GetHintRequest(Event->pos(), request) && ShowNodeHint(request))
        return;
    HideNodeHint();
    Event->ignore();
}
