// The tree's columns and header: the column collection, the header settings, and the strip
// above the rows that paints the columns and resizes and moves them with the mouse.
#include "tree/VirtualTrees.h"

#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <qdrawutil.h>
#include <algorithm>

// ---------------------------------------------------------------- column

TVirtualTreeColumn::TVirtualTreeColumn(TVirtualTreeColumns* Owner, int Index)
    : fOwner(Owner), fIndex(Index), fPosition(Cardinal(Index))
{
    if (TBaseVirtualTree* t = Owner->Header()->Treeview())
        (void)t;
}

// Every column change ends in the collection's Update, which repairs the position array when its
// size is off, re-runs auto-size under hoAutoResize and has the tree relayout the header and its
// horizontal scroll range.
void TVirtualTreeColumn::Changed()
{
    fOwner->Update(this);
}

void TVirtualTreeColumn::SetText(const QString& Value)
{
    // Only a different caption calls Changed, so setting the same text again costs no relayout.
    if (Value != fText) {
        fText = Value;
        Changed();
    }
}

void TVirtualTreeColumn::SetWidth(int Value)
{
    // The width is clamped to the column's own limits before the comparison; with MinWidth 10 and
    // MaxWidth 200, SetWidth(250) stores 200, and a later SetWidth(300) finds 200 already stored
    // and returns without any event.
    Value = std::clamp(Value, fMinWidth, fMaxWidth);
    if (Value == fWidth)
        return;
    fWidth = Value;
    // The tree hears of the resize before Changed, so it sees the new width while the auto-size
    // column still has its old one.
    if (TBaseVirtualTree* t = fOwner->Header()->Treeview())
        t->DoColumnResize(fIndex);
    Changed(); // the auto-size column and the horizontal range follow
}

void TVirtualTreeColumn::SetMinWidth(int Value)
{
    // MinWidth stays within 0..MaxWidth, and SetWidth then pulls the current width into the new
    // range; with MaxWidth 100, SetMinWidth(150) stores 100 and forces a width of 100.
    fMinWidth = std::min(std::max(Value, 0), fMaxWidth);
    SetWidth(fWidth);
}

void TVirtualTreeColumn::SetMaxWidth(int Value)
{
    // MaxWidth stays between MinWidth and 10000, so the two limits never cross; re-setting the
    // width shrinks it when the new maximum lies below it.
    fMaxWidth = std::min(std::max(Value, fMinWidth), 10000);
    SetWidth(fWidth);
}

// Stores the value and calls Changed only when it differs, so repeated assignments do not
// relayout.
#define QUORV_COLUMN_SETTER(Name, Type, Field)      \
    void TVirtualTreeColumn::Set##Name(Type Value)  \
    {                                               \
        if (Value != Field) {                       \
            Field = Value;                          \
            Changed();                              \
        }                                           \
    }
QUORV_COLUMN_SETTER(Style, TVirtualTreeColumnStyle, fStyle)
QUORV_COLUMN_SETTER(ImageIndex, int, fImageIndex)
QUORV_COLUMN_SETTER(Layout, TButtonLayout, fLayout)
QUORV_COLUMN_SETTER(Margin, int, fMargin)
QUORV_COLUMN_SETTER(Spacing, int, fSpacing)
#undef QUORV_COLUMN_SETTER

void TVirtualTreeColumn::SetBiDiMode(TBiDiMode Value)
{
    if (Value != fBiDiMode) {
        fBiDiMode = Value;
        // An explicit direction stops the column from following the tree's layout direction.
        fOptions &= ~coParentBidiMode;
        Changed();
    }
}

void TVirtualTreeColumn::SetOptions(TVTColumnOptions Value)
{
    if (Value == fOptions)
        return;
    // changed holds the bits that flipped; from coVisible|coResizable to coResizable it is
    // coVisible alone.
    const TVTColumnOptions changed = Value ^ fOptions;
    fOptions = Value;
    // Only switching coParentBidiMode on takes the tree's direction; switching it off keeps the
    // current mode, and with no tree the mode becomes left-to-right.
    if ((changed & coParentBidiMode) && (Value & coParentBidiMode))
        fBiDiMode = fOwner->Header()->Treeview() && fOwner->Header()->Treeview()->layoutDirection() == Qt::RightToLeft
                        ? bdRightToLeft
                        : bdLeftToRight;
    // Showing or hiding a column shifts every cell beside it, so the whole tree is repainted, not
    // just the header.
    if (changed & coVisible)
        if (TBaseVirtualTree* t = fOwner->Header()->Treeview())
            t->Invalidate();
    Changed(); // also the horizontal range, once the auto-size column has followed
}

void TVirtualTreeColumn::SetPosition(Cardinal Value)
{
    // With no columns there is no position to take.
    if (fOwner->Count() == 0)
        return;
    // Out-of-range positions go to the last slot; with four columns, SetPosition(9) becomes 3.
    Value = std::min<Cardinal>(Value, Cardinal(fOwner->Count() - 1));
    if (Value == fPosition)
        return;
    // The editor would stay over the cell's old place; what was typed is kept.
    if (TBaseVirtualTree* t = fOwner->Header()->Treeview())
        t->EndEditNode();
    // The array move also renumbers every column's position, so the neighbours shift by one.
    fOwner->MovePosition(this, Value);
    // Changed is not called here, so the header and scroll bar are refreshed directly.
    if (TBaseVirtualTree* t = fOwner->Header()->Treeview()) {
        t->HeaderChanged();
        t->UpdateHorizontalScrollBar(false);
    }
}

int TVirtualTreeColumn::GetLeft() const
{
    // Starts from the tree's horizontal offset and adds the widths of the visible columns before
    // this one in display order; with OffsetX -20, order [2,0,1] and widths 50 for column 0 and 70
    // for column 2, column 1 starts at -20+70+50 = 100.
    const TBaseVirtualTree* t = fOwner->Header()->Treeview();
    int left = t ? int(t->OffsetX()) : 0;
    for (int index : fOwner->PositionToIndex()) {
        if (index == fIndex)
            break;
        // Hidden columns take no room.
        if (fOwner->Items(index)->Visible())
            left += fOwner->Items(index)->Width();
    }
    return left;
}

void TVirtualTreeColumn::GetColumnBounds(int& Left, int& Right) const
{
    // Right is Left plus the stored width whether or not the column is visible.
    Left = GetLeft();
    Right = Left + fWidth;
}

QString TVirtualTreeColumn::GetDisplayName() const
{
    return QString("Column %1").arg(fIndex);
}

void TVirtualTreeColumn::Assign(const TVirtualTreeColumn& Source)
{
    // Properties are copied raw, then one Changed relayouts the lot.
    AssignProperties(Source);
    Changed();
    // The position moves through the collection's array, which a copied number would leave
    // naming another column.
    SetPosition(Source.fPosition);
}

void TVirtualTreeColumn::AssignProperties(const TVirtualTreeColumn& Source)
{
    // Copies the plain fields with no clamping, no events, and neither index nor position, so the
    // target keeps its own place in its collection.
    fText = Source.fText;
    Hint = Source.Hint;
    fMinWidth = Source.fMinWidth;
    fMaxWidth = Source.fMaxWidth;
    fWidth = Source.fWidth;
    fStyle = Source.fStyle;
    fImageIndex = Source.fImageIndex;
    fBiDiMode = Source.fBiDiMode;
    fLayout = Source.fLayout;
    fMargin = Source.fMargin;
    fSpacing = Source.fSpacing;
    fOptions = Source.fOptions;
    Tag = Source.Tag;
}

// ---------------------------------------------------------------- columns

TVirtualTreeColumn* TVirtualTreeColumns::Add()
{
    // The new column's index is the old count; Update finds the position array one short and
    // FixPositions appends it at the end of the display order.
    fItems.push_back(std::make_unique<TVirtualTreeColumn>(this, Count()));
    Update(nullptr);
    return fItems.back().get();
}

void TVirtualTreeColumns::Delete(int Index)
{
    // Out-of-range indices are ignored.
    if (Index < 0 || Index >= Count())
        return;
    fItems.erase(fItems.begin() + Index);
    // Indices are renumbered so each column's fIndex again equals its slot in fItems.
    for (int i = 0; i < Count(); ++i)
        fItems[size_t(i)]->fIndex = i;
    // The survivors keep their display order under their new indices.
    auto& v = fPositionToIndex;
    // The deleted index leaves the order and higher indices step down; with order [2,0,3,1],
    // deleting column 1 gives [2,0,3] and then [1,0,2].
    v.erase(std::remove(v.begin(), v.end(), Index), v.end());
    for (int& index : v)
        if (index > Index)
            --index;
    // Positions are recomputed from the repaired order, closing the gap.
    NumberPositions();
    // These may now name other columns, so hover, press and drop marks are dropped.
    HoverIndex = DownIndex = DropTarget = InvalidColumn;
    // The header shifts its main, sort and auto-size column numbers to match.
    fHeader->ColumnDeleted(Index);
    Update(nullptr);
}

void TVirtualTreeColumns::Clear()
{
    // Deleting from the end leaves no survivor whose index must shift.
    while (Count() > 0)
        Delete(Count() - 1);
}

// Keeps the position array a permutation of the column indices: survivors keep their old
// order, new columns go to the end.
void TVirtualTreeColumns::FixPositions()
{
    // Drops entries that no longer name a column, then appends the missing indices in ascending
    // order; with three columns and [4,1,0] the result is [1,0,2].
    const int n = Count();
    std::vector<int> order;
    for (int index : fPositionToIndex)
        if (index < n)
            order.push_back(index);
    std::vector<bool> seen(size_t(n), false);
    for (int index : order)
        seen[size_t(index)] = true;
    for (int i = 0; i < n; ++i)
        if (!seen[size_t(i)])
            order.push_back(i);
    fPositionToIndex = order;
    NumberPositions();
}

void TVirtualTreeColumns::NumberPositions()
{
    // Makes fPosition the inverse of the array: the column named in slot p gets position p.
    for (size_t p = 0; p < fPositionToIndex.size(); ++p)
        fItems[size_t(fPositionToIndex[p])]->fPosition = Cardinal(p);
}

void TVirtualTreeColumns::MovePosition(TVirtualTreeColumn* Column, Cardinal NewPosition)
{
    // Relies on Column's fPosition being current; with [0,1,2,3], moving column 0 to position 2
    // erases to [1,2,3] and inserts to [1,2,0,3].
    auto& v = fPositionToIndex;
    v.erase(v.begin() + Column->fPosition);
    v.insert(v.begin() + NewPosition, Column->fIndex);
    NumberPositions();
}

void TVirtualTreeColumns::Update(TVirtualTreeColumn*)
{
    // Sizes differ only after an Add or an Assign, so the repair runs just then.
    if (int(fPositionToIndex.size()) != Count())
        FixPositions();
    // The auto-size column is recomputed before the tree relayouts, so the scroll range sees its
    // new width.
    if (fHeader->Options() & hoAutoResize)
        fHeader->AdjustAutoSize();
    if (TBaseVirtualTree* t = fHeader->Treeview()) {
        t->HeaderChanged();
        t->UpdateHorizontalScrollBar(false);
    }
}

int TVirtualTreeColumns::TotalWidth() const
{
    // Sums the visible widths alone, with no horizontal offset.
    int w = 0;
    for (const auto& c : fItems)
        if (c->Visible())
            w += c->Width();
    return w;
}

TColumnIndex TVirtualTreeColumns::ColumnFromPosition(const TPoint& P) const
{
    int l, r;
    // A negative X lies left of the strip and gives no column without a walk.
    return P.X < 0 ? InvalidColumn : GetColumnAndBounds(P, l, r);
}

TColumnIndex TVirtualTreeColumns::GetColumnAndBounds(const TPoint& P, int& Left, int& Right) const
{
    const TBaseVirtualTree* t = fHeader->Treeview();
    // Walks the visible columns in display order from the offset and returns the first one whose
    // right edge lies past P.X; with offset 0 and widths 50 and 60, X=70 gives the second column
    // with bounds 50..110.
    Right = t ? int(t->OffsetX()) : 0;
    for (int index : fPositionToIndex) {
        const TVirtualTreeColumn* c = Items(index);
        if (!c->Visible())
            continue;
        Left = Right;
        Right += c->Width();
        // X left of the first visible column's left edge gives InvalidColumn; if no column ends
        // past X, Left and Right keep the bounds reached last.
        if (P.X < Right)
            return P.X >= Left ? index : InvalidColumn;
    }
    return InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::GetFirstColumn() const
{
    // The column in display slot 0, not index 0.
    return fPositionToIndex.empty() ? InvalidColumn : fPositionToIndex.front();
}

TColumnIndex TVirtualTreeColumns::GetNextColumn(TColumnIndex Column) const
{
    if (Column < 0 || Column >= Count())
        return InvalidColumn;
    // Next in display order; past the last slot gives InvalidColumn.
    const Cardinal p = Items(Column)->Position() + 1;
    return p < fPositionToIndex.size() ? fPositionToIndex[p] : InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::GetPreviousColumn(TColumnIndex Column) const
{
    if (Column < 0 || Column >= Count())
        return InvalidColumn;
    // Position 0 has no predecessor.
    const Cardinal p = Items(Column)->Position();
    return p > 0 ? fPositionToIndex[p - 1] : InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::GetFirstVisibleColumn() const
{
    // Skips hidden columns from the first display slot onward.
    TColumnIndex c = GetFirstColumn();
    while (c != InvalidColumn && !Items(c)->Visible())
        c = GetNextColumn(c);
    return c;
}

TColumnIndex TVirtualTreeColumns::GetLastVisibleColumn() const
{
    // Walks back from the last display slot past hidden columns.
    TColumnIndex c = fPositionToIndex.empty() ? InvalidColumn : fPositionToIndex.back();
    while (c != InvalidColumn && !Items(c)->Visible())
        c = GetPreviousColumn(c);
    return c;
}

TColumnIndex TVirtualTreeColumns::GetNextVisibleColumn(TColumnIndex Column) const
{
    // The loop steps at least once, so the start column itself is never returned, and an invalid
    // start gives InvalidColumn.
    do
        Column = GetNextColumn(Column);
    while (Column != InvalidColumn && !Items(Column)->Visible());
    return Column;
}

TColumnIndex TVirtualTreeColumns::GetPreviousVisibleColumn(TColumnIndex Column) const
{
    do
        Column = GetPreviousColumn(Column);
    while (Column != InvalidColumn && !Items(Column)->Visible());
    return Column;
}

void TVirtualTreeColumns::Assign(const TVirtualTreeColumns& Source)
{
    // Clear deletes one by one, each notifying the header, before the copies arrive with the
    // source's indices.
    Clear();
    for (int i = 0; i < Source.Count(); ++i) {
        fItems.push_back(std::make_unique<TVirtualTreeColumn>(this, i));
        // Properties only, without events, so one Update at the end does the relayout.
        fItems.back()->AssignProperties(*Source.Items(i));
    }
    // The order is copied as a whole rather than moved column by column, then positions follow
    // from it.
    fPositionToIndex = Source.fPositionToIndex;
    NumberPositions();
    Update(nullptr);
}

// ---------------------------------------------------------------- header

TVTHeader::TVTHeader(TBaseVirtualTree* Owner) : fOwner(Owner)
{
}

void TVTHeader::SetAutoSizeIndex(int Value)
{
    // Stored unclamped; AdjustAutoSize clamps it when it reads it.
    fAutoSizeIndex = Value;
    if (fOptions & hoAutoResize)
        AdjustAutoSize();
}

void TVTHeader::SetBackground(TColor Value)
{
    fBackground = Value;
    Invalidate();
}

void TVTHeader::SetHeight(int Value)
{
    // Negative heights become 0, and the tree resets its top margin to the new height.
    fHeight = std::max(Value, 0);
    if (fOwner)
        fOwner->HeaderChanged();
}

TColumnIndex TVTHeader::MainColumn() const
{
    // Without columns in use the tree reads NoColumn whatever is stored.
    return UseColumns() ? fMainColumn : NoColumn;
}

void TVTHeader::SetMainColumn(TColumnIndex Value)
{
    // With no columns 0 is stored and -1 read.
    Value = fColumns.Count() == 0 ? 0 : std::clamp(Value, 0, fColumns.Count() - 1);
    // With three columns, SetMainColumn(7) stores 2.
    if (Value == fMainColumn)
        return;
    fMainColumn = Value;
    // Unless voExtendedFocus is set, the focused column follows the main column.
    if (fOwner && !(fOwner->Options() & voExtendedFocus))
        fOwner->SetFocusedColumn(MainColumn());
    if (fOwner)
        fOwner->Invalidate();
}

void TVTHeader::SetOptions(TVTHeaderOptions Value)
{
    // Flipped bits, as in the column's SetOptions.
    const TVTHeaderOptions changed = Value ^ fOptions;
    fOptions = Value;
    // Auto-size runs only when hoAutoResize is switched on and there is a column to size.
    if ((changed & hoAutoResize) && fColumns.Count() > 0 && (Value & hoAutoResize))
        AdjustAutoSize();
    // Any option change relayouts and repaints, since several options alter the header's height,
    // layout or scroll range.
    if (fOwner) {
        fOwner->HeaderChanged();
        fOwner->UpdateHorizontalScrollBar(false);
        fOwner->Invalidate();
    }
}

void TVTHeader::SetSortColumn(TColumnIndex Value)
{
    // Clamped to -1..count-1; with four columns, 9 gives 3 and -5 gives -1; with none, only -1.
    fSortColumn = std::clamp(Value, -1, std::max(fColumns.Count() - 1, -1));
    Invalidate();
    // With voAutoSort the tree is sorted right away, descending when the direction is
    // sdDescending.
    if (fOwner && (fOwner->Options() & voAutoSort))
        fOwner->SortTree(fSortColumn, fSortDirection == sdDescending);
}

void TVTHeader::SetSortDirection(TSortDirection Value)
{
    fSortDirection = Value;
    Invalidate();
    // Re-sorts on the stored column with the new direction.
    if (fOwner && (fOwner->Options() & voAutoSort))
        fOwner->SortTree(fSortColumn, fSortDirection == sdDescending);
}

void TVTHeader::SetStyle(TVTHeaderStyle Value)
{
    fStyle = Value;
    Invalidate();
}

void TVTHeader::Invalidate()
{
    // The header strip has no paint of its own outside the tree's HeaderChanged.
    if (fOwner)
        fOwner->HeaderChanged();
}

// Indices behind a deleted column move down one; a deleted main column hands over to the
// one that takes its index, a deleted sort column leaves no sort column.
void TVTHeader::ColumnDeleted(TColumnIndex Index)
{
    // Called after the column has left the collection, so count already lacks it.
    const int count = fColumns.Count();
    // With the main column 3 and column 1 deleted, the main becomes 2; if the main itself was
    // deleted, it keeps its number, now the next column, and the clamp pulls it back when it was
    // the last one.
    if (fMainColumn > Index)
        --fMainColumn;
    fMainColumn = std::clamp(fMainColumn, 0, std::max(count - 1, 0));
    if (fSortColumn == Index)
        fSortColumn = -1;
    else if (fSortColumn > Index)
        --fSortColumn;
    // An auto-size index equal to the deleted one stays and so passes to the column that took that
    // index.
    if (fAutoSizeIndex > Index)
        --fAutoSizeIndex;
    // The tree is told too, after the header's own numbers are right.
    if (fOwner)
        fOwner->ColumnDeleted(Index);
}

// The auto-size column takes what the others leave, without clamp or event.
void TVTHeader::AdjustAutoSize()
{
    // Nothing to size without columns.
    if (fColumns.Count() == 0)
        return;
    // An index past the end sizes the last column; a negative index disables auto-size.
    const int index = std::min(fAutoSizeIndex, fColumns.Count() - 1);
    if (index < 0)
        return;
    // With a client width of 400 and other visible columns of 150 and 100, the auto-size column
    // gets 150; if the others exceed the client width it gets 0.
    int rest = fOwner ? fOwner->ClientWidth() : 0;
    for (int i = 0; i < fColumns.Count(); ++i)
        if (i != index && fColumns[i]->Visible())
            rest -= fColumns[i]->Width();
    // The field is written directly, so MinWidth, MaxWidth and the tree's resize call are all
    // bypassed.
    fColumns[index]->fWidth = std::max(0, rest);
}

void TVTHeader::Assign(const TVTHeader& Source)
{
    // The old columns go first: their deletion moves the column numbers the header keeps.
    fColumns.Clear();
    // The remaining fields are copied raw; the column Update inside fColumns.Assign runs under
    // this header's old options, as fOptions is copied after it.
    fAutoSizeIndex = Source.fAutoSizeIndex;
    fBackground = Source.fBackground;
    fColumns.Assign(Source.fColumns);
    Font = Source.Font;
    fHeight = Source.fHeight;
    fOptions = Source.fOptions;
    PopupMenu = Source.PopupMenu;
    fStyle = Source.fStyle;
    // One relayout after all fields are in place.
    if (fOwner)
        fOwner->HeaderChanged();
}

// ---------------------------------------------------------------- header strip

void CalculateColumnLayout(const TRect& Client, TSize Image, TSize Caption, TButtonLayout Layout, int Margin,
                           int Spacing, bool RightToLeft, TPoint& ImagePos, TRect& CaptionRect)
{
    // Right-to-left swaps left and right glyph layouts; top and bottom stay as they are.
    if (RightToLeft && Layout == blGlyphLeft)
        Layout = blGlyphRight;
    else if (RightToLeft && Layout == blGlyphRight)
        Layout = blGlyphLeft;
    const bool hasImage = Image.cx > 0, hasCaption = Caption.cx > 0;
    // Two extra pixels give the caption room beside its text.
    if (hasCaption)
        Caption.cx += 2;
    // Spacing only separates an image from a caption, so it is dropped when either is absent.
    if (!hasImage || !hasCaption)
        Spacing = 0;
    const bool horizontal = Layout == blGlyphLeft || Layout == blGlyphRight;
    const int extent = horizontal ? Client.Width() : Client.Height();
    // items is the combined size of image and caption along the main axis.
    const int items = horizontal ? Image.cx + Caption.cx : Image.cy + Caption.cy;
    // Side by side with both present, an explicit spacing is at least 4; -1 keeps meaning
    // automatic.
    if (horizontal && hasImage && hasCaption && Spacing >= 0)
        Spacing = std::max(Spacing, 4);
    // -1 asks for automatic values; with extent 100 and items 40, both automatic gives margin and
    // spacing 20, an automatic margin with spacing 4 gives (100-40-4+1)/2 = 28, centring the pair.
    if (Margin == -1 && Spacing == -1) {
        Margin = Spacing = (extent - items) / 3;
    } else if (Margin == -1) {
        Margin = (extent - items - Spacing + 1) / 2;
    } else if (Spacing == -1) {
        Spacing = (extent - items - Margin) / 2;
    }
    // An overfull cell gives negative results, which are floored at 0.
    Margin = std::max(Margin, 0);
    Spacing = std::max(Spacing, 0);
    // Cross axis: centred.
    const int imgCross = horizontal ? (Client.Height() - Image.cy + 1) / 2 : (Client.Width() - Image.cx + 1) / 2;
    const int capCross = horizontal ? (Client.Height() - Caption.cy + 1) / 2 : (Client.Width() - Caption.cx + 1) / 2;
    int imageMain, captionMain;
    switch (Layout) {
    case blGlyphLeft:
    case blGlyphTop:
        // Image first, caption after it and the spacing.
        imageMain = Margin;
        captionMain = Margin + (horizontal ? Image.cx : Image.cy) + Spacing;
        break;
    default: // image after the caption
        // Caption first; a lone image then sits at the margin.
        captionMain = Margin;
        imageMain = Margin + (horizontal ? Caption.cx : Caption.cy) + Spacing;
        if (!hasCaption)
            imageMain = Margin;
        break;
    }
    // With extent 100, margin 4, image 16, spacing 4 and caption 40, the image starts at 80 and
    // the caption at 36.
    if (Layout == blGlyphRight) { // mirrored: measured from the right edge
        imageMain = extent - Margin - Image.cx;
        captionMain = imageMain - Spacing - Caption.cx;
        if (!hasImage)
            captionMain = extent - Margin - Caption.cx;
    }
    if (horizontal) {
        ImagePos = TPoint{Client.Left + imageMain, Client.Top + imgCross};
        CaptionRect = Rect(Client.Left + captionMain, Client.Top + capCross, Client.Left + captionMain + Caption.cx,
                           Client.Top + capCross + Caption.cy);
        // The caption rectangle is clipped to the client on both sides, so a long caption cannot
        // paint into the neighbour.
        CaptionRect.Right = std::min(CaptionRect.Right, Client.Right);
        CaptionRect.Left = std::max(CaptionRect.Left, Client.Left);
    } else {
        ImagePos = TPoint{Client.Left + imgCross, Client.Top + imageMain};
        CaptionRect = Rect(Client.Left + capCross, Client.Top + captionMain, Client.Left + capCross + Caption.cx,
                           Client.Top + captionMain + Caption.cy);
        // Vertically only the right edge is clipped.
        CaptionRect.Right = std::min(CaptionRect.Right, Client.Right);
    }
}

// The header strip in the top viewport margin: paints the columns and handles the mouse
// (hover, click, resizing, moving columns by dragging).
class TVTHeaderWidget : public QWidget {
public:
    explicit TVTHeaderWidget(TBaseVirtualTree* Tree) : QWidget(Tree), fTree(Tree)
    {
        // Hover changes must arrive without a pressed button; WA_OpaquePaintEvent fits because
        // paintEvent fills the whole strip first.
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
        // The drag overlay is the tree's child, not the strip's, so it can float over the rows; it
        // passes mouse events through and is painted by this widget's event filter.
        fOverlay = new QWidget(Tree);
        fOverlay->setAttribute(Qt::WA_TransparentForMouseEvents);
        fOverlay->hide();
        fOverlay->installEventFilter(this);
    }
    TVTHeader& H() { return fTree->Header(); }
    TVirtualTreeColumns& Cols() { return fTree->Header().Columns(); }

    // The column whose resize zone holds x: from 3 left of its right edge to 5 right of it.
    TColumnIndex ResizeColumnAt(int x)
    {
        // Display order, first match wins, so where two zones overlap the column further left
        // takes the resize.
        for (int index : Cols().PositionToIndex()) {
            TVirtualTreeColumn* c = Cols()[index];
            if (!c->Visible() || !(c->Options() & coResizable))
                continue;
            int l, r;
            c->GetColumnBounds(l, r);
            if (x > r - 3 && x < r + 5)
                return index;
        }
        return InvalidColumn;
    }

    void CancelDrag()
    {
        // Only a real drag has an image and drop mark to remove; any state, resizing included,
        // returns to Idle with the width as last set.
        if (fState == Dragging) {
            EndDragImage();
            Cols().DropTarget = InvalidColumn;
            update();
        }
        fState = Idle;
        Cols().DownIndex = InvalidColumn;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Fills the strip once so space right of the last column has the header background.
        p.fillRect(rect(), ColorToQColor(H().Background()));
        p.setFont(H().Font);
        for (int index : Cols().PositionToIndex())
            PaintColumn(p, index, false);
    }

    void PaintColumn(QPainter& p, TColumnIndex index, bool forDrag)
    {
        TVirtualTreeColumn* c = Cols()[index];
        if (!c->Visible() || c->Width() <= 0)
            return;
        int l, r;
        c->GetColumnBounds(l, r);
        // For the drag image the cell is moved to the origin of the image.
        if (forDrag) {
            r -= l;
            l = 0;
        }
        const QRect cell(l, 0, r - l, height());
        // Cells scrolled fully out of the strip are skipped.
        if (!forDrag && (cell.right() < 0 || cell.left() > width()))
            return;
        p.save();
        p.setClipRect(cell);
        // The dragged column is not painted as pressed during the drag.
        const bool pressed = Cols().DownIndex == index && fState != Dragging;
        const bool hover = Cols().HoverIndex == index && (c->Options() & coAllowClick) && (c->Options() & coEnabled);
        const QPalette& pal = palette();
        // Owner drawing needs the header option, a handler and the column's owner-draw style; the
        // handler then paints the whole cell.
        if ((H().Options() & hoOwnerDraw) && fTree->OnDrawHeader && c->Style() == vsOwnerDraw) {
            TVTCanvas canvas(p, H().Font);
            fTree->OnDrawHeader(&H(), canvas, c, Rect(cell.left(), 0, cell.right() + 1, height()), hover, pressed);
            p.restore();
            return;
        }
        p.fillRect(cell, ColorToQColor(H().Background()));
        switch (H().Style()) {
        case hsThickButtons:
            qDrawWinButton(&p, cell, pal, pressed);
            break;
        case hsFlatButtons:
            qDrawShadePanel(&p, cell, pal, pressed, 1);
            break;
        case hsPlates:
            if (pressed)
                qDrawShadePanel(&p, cell, pal, true, 1);
            else if (hover)
                qDrawShadePanel(&p, cell, pal, false, 1);
            else
                qDrawShadeLine(&p, cell.right(), cell.top() + 2, cell.right(), cell.bottom() - 2, pal, true, 1);
            break;
        }
        // Content is inset 2 pixels; a pressed cell shifts it one pixel down and right.
        TRect client = Rect(cell.left() + 2, 2, cell.right() + 1 - 2, height() - 2);
        if (pressed)
            client = Rect(client.Left + 1, client.Top + 1, client.Right + 1, client.Bottom + 1);
        const bool images = (H().Options() & hoShowImages) && H().Images && c->ImageIndex() >= 0;
        const QFontMetrics fm(H().Font);
        const bool sort = (H().Options() & hoShowSortGlyphs) && H().SortColumn() == index;
        TRect area = client;
        // Room for the 16-pixel sort glyph plus a 4-pixel gap.
        if (sort)
            area.Right -= 16 + 4;
        const int imgW = images ? H().Images->Width() : 0;
        // The caption is shortened to the width left after the image and its 4-pixel gap.
        const QString caption = ShortenString(H().Font, c->Text(), area.Width() - imgW - (images ? 4 : 0),
                                              3 * fm.horizontalAdvance(QChar('.')) > 0 ? 10 : 10);
        TPoint imagePos;
        TRect captionRect;
        CalculateColumnLayout(area, images ? TSize{H().Images->Width(), H().Images->Height()} : TSize{},
                              caption.isEmpty() ? TSize{} : TSize{fm.horizontalAdvance(caption), fm.height()},
                              c->Layout(), c->Margin(), c->Spacing(), c->BiDiMode() != bdLeftToRight, imagePos,
                              captionRect);
        if (images)
            H().Images->Draw(p, imagePos.X, imagePos.Y, c->ImageIndex(),
                             (c->Options() & coEnabled) ? TVTImageList::dsNormal : TVTImageList::dsDisabled);
        if (!caption.isEmpty()) {
            const QRect cr(captionRect.Left + 1, captionRect.Top, captionRect.Width(), captionRect.Height());
            // Disabled captions are drawn embossed: a highlight copy one pixel down and right
            // under the shadow-coloured text.
            if (c->Options() & coEnabled) {
                const bool hot = hover && (H().Options() & hoHotTrack);
                p.setPen(hot ? ColorToQColor(clBtnShadow) : pal.color(QPalette::ButtonText));
                p.drawText(cr, Qt::AlignLeft | Qt::AlignVCenter, caption);
            } else {
                p.setPen(ColorToQColor(clBtnHighlight));
                p.drawText(cr.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter, caption);
                p.setPen(ColorToQColor(clBtnShadow));
                p.drawText(cr, Qt::AlignLeft | Qt::AlignVCenter, caption);
            }
        }
        // The sort glyph follows the caption but stays at least 16 pixels inside the client's
        // right edge; image 3 is drawn for ascending, 2 for descending.
        if (sort)
            UtilityImages().Draw(p, std::min(captionRect.Right + 4, client.Right - 16), (height() - 16) / 2,
                                 H().SortDirection() == sdAscending ? 3 : 2);
        // The drop mark sits at the target cell's left edge for a drop before it and 16 pixels in
        // from its right edge for a drop after.
        if (!forDrag && fState == Dragging && Cols().DropTarget == index && (c->Options() & coShowDropMark))
            UtilityImages().Draw(p, Cols().DropBefore ? l : r - 16, (height() - 16) / 2, Cols().DropBefore ? 0 : 1);
        p.restore();
    }

    void mouseMoveEvent(QMouseEvent* e) override
    {
        const int x = int(e->position().x());
        switch (fState) {
        case Resizing: // by the mouse's way from the press, so grabbing beside the edge does not jump
            // With a start width of 100 and a press at x 203, moving to 215 sets 112, still
            // clamped by the column's limits.
            Cols()[fResizeColumn]->SetWidth(fResizeStartWidth + x - fDragStart.x());
            return;
        case DragPending:
            // A drag starts only past the system drag distance, with hoDrag, a movable column and
            // the tree's consent; until then the state stays pending so a release still counts as
            // a click.
            if ((e->position().toPoint() - fDragStart).manhattanLength() < QApplication::startDragDistance() ||
                !(H().Options() & hoDrag) || !(Cols()[Cols().DownIndex]->Options() & coMovable) ||
                !fTree->DoHeaderDragging(Cols().DownIndex))
                return;
            fDragColumn = Cols().DownIndex;
            // The pressed and hover looks are cleared so the column no longer paints as pressed.
            Cols().DownIndex = Cols().HoverIndex = InvalidColumn;
            fState = Dragging;
            StartDragImage();
            [[fallthrough]];
        case Dragging: {
            MoveDragImage(e->position().toPoint());
            int l, r;
            // The drop goes before the target when x lies in its left half; for bounds 100..160, x
            // 125 means before.
            const TColumnIndex target = Cols().GetColumnAndBounds(TPoint{x, 0}, l, r);
            const bool before = x < (l + r) / 2;
            if (target != Cols().DropTarget || before != Cols().DropBefore) {
                Cols().DropTarget = target;
                Cols().DropBefore = before;
                update();
            }
            return;
        }
        case Idle:
            break;
        }
        // Idle: only hover tracking and the cursor.
        const TColumnIndex hover = Cols().ColumnFromPosition(TPoint{x, 0});
        if (hover != Cols().HoverIndex) {
            Cols().HoverIndex = hover;
            update();
        }
        // Timer 3 ends hover and press once the mouse has gone without a leave event.
        if (hover != InvalidColumn || Cols().DownIndex != InvalidColumn)
            fTree->StartTimer(TBaseVirtualTree::HeaderTimer, 50);
        // The split cursor marks a resize zone only when hoColumnResize allows resizing.
        const bool zone = (H().Options() & hoColumnResize) && ResizeColumnAt(x) != InvalidColumn;
        setCursor(zone ? Qt::SplitHCursor : Qt::ArrowCursor);
    }

public:
    // Timer 3's tick: nothing while the mouse is over the strip or a resize or drag runs.
    void HoverTimerTick()
    {
        // Cancels only once the pointer is really outside the strip and no resize or drag needs
        // the state.
        if (fState == Resizing || fState == Dragging || rect().contains(mapFromGlobal(QCursor::pos())))
            return;
        fTree->StopTimer(TBaseVirtualTree::HeaderTimer);
        Cols().HoverIndex = Cols().DownIndex = InvalidColumn;
        fState = Idle;
        update();
    }

protected:
    bool event(QEvent* e) override
    {
        // Tooltip requests are answered with the tree's hint window instead of a standard tooltip.
        if (e->type() == QEvent::ToolTip) {
            ShowColumnHint(static_cast<QHelpEvent*>(e));
            return true;
        }
        return QWidget::event(e);
    }

    // A column's Hint in the tree's hint window, with hoShowHint; an empty hint shows nothing.
    void ShowColumnHint(QHelpEvent* e)
    {
        TVirtualTreeHintWindow* window = TVirtualTreeHintWindow::Instance();
        const TColumnIndex c = Cols().ColumnFromPosition(TPoint{e->pos().x(), 0});
        // The hint is hidden as well when hints are off, a mouse action runs or the column has no
        // hint.
        if (!(H().Options() & hoShowHint) || fState != Idle || c < 0 || Cols()[c]->Hint.isEmpty()) {
            HideHint();
            return;
        }
        TVTHintData data;
        data.Tree = fTree;
        data.Column = c;
        data.DefaultHint = Cols()[c]->Hint;
        // The same column's header hint already showing is left alone; a null node tells it apart
        // from a cell hint.
        if (window->isVisible() && window->HintData().Tree == fTree && window->HintData().Column == c &&
            window->HintData().Node == nullptr)
            return;
        // The screen width bounds the hint, with 1000 pixels when the strip has no screen; an
        // empty result shows nothing.
        const TRect r = window->CalcHintRect(screen() ? screen()->geometry().width() : 1000, QString(), data);
        if (r.Width() <= 0)
            return;
        // 20 pixels below the pointer, clear of the cursor.
        const QPoint at = e->globalPos() + QPoint(0, 20);
        window->ActivateHint(Rect(at.x(), at.y(), at.x() + r.Width(), at.y() + r.Height()), QString());
    }

    void HideHint()
    {
        TVirtualTreeHintWindow* window = TVirtualTreeHintWindow::Instance();
        if (window->isVisible() && window->HintData().Tree == fTree)
            window->hide();
    }

    void leaveEvent(QEvent*) override
    {
        HideHint();
        // During a resize or drag the hover is kept, as the mouse may leave the strip and come
        // back.
        if (fState == Idle) {
            Cols().HoverIndex = InvalidColumn;
            update();
        }
    }

    void mousePressEvent(QMouseEvent* e) override
    {
        HideHint();
        // A press in the header ends a pending slow-click edit and auto-scrolling.
        fTree->StopTimer(TBaseVirtualTree::EditTimer);
        fTree->SetTreeState(tsEditPending, false);
        fTree->StopAutoScroll();
        // Other buttons still end the edit timer and auto-scroll but start nothing in the strip.
        if (e->button() != Qt::LeftButton)
            return;
        const int x = int(e->position().x());
        fDragStart = e->position().toPoint();
        // A resize zone wins over a click on the column beneath it.
        if ((H().Options() & hoColumnResize) && (fResizeColumn = ResizeColumnAt(x)) != InvalidColumn) {
            fState = Resizing;
            fResizeStartWidth = Cols()[fResizeColumn]->Width();
            return;
        }
        const TColumnIndex c = Cols().ColumnFromPosition(TPoint{x, 0});
        // Only clickable, enabled columns arm a click or drag.
        if (c >= 0 && (Cols()[c]->Options() & coAllowClick) && (Cols()[c]->Options() & coEnabled)) {
            Cols().DownIndex = c;
            fState = DragPending;
            update();
        }
    }

    // The second press of a double click arms a click again, so it gives a second header click.
    void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }

    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // A right release opens the header's menu at the pointer; with no menu it does nothing.
        if (e->button() == Qt::RightButton && H().PopupMenu) {
            H().PopupMenu->popup(e->globalPosition().toPoint());
            return;
        }
        if (e->button() != Qt::LeftButton)
            return;
        const int x = int(e->position().x());
        if (fState == Dragging) {
            EndDragImage();
            const TColumnIndex target = Cols().DropTarget;
            // A drop counts only inside the tree, on a column other than the dragged one.
            if (target >= 0 && target != fDragColumn && fTree->rect().contains(mapTo(fTree, e->position().toPoint()))) {
                TVirtualTreeColumn* dragged = Cols()[fDragColumn];
                const Cardinal tp = Cols()[target]->Position();
                // With [A,B,C,D], dragging A onto C's left half gives position 1 and [B,A,C,D];
                // onto its right half, position 2 and [B,C,A,D]; dragging D onto B's left half
                // gives 1 and [A,D,B,C].
                const bool after = dragged->Position() > tp;
                Cardinal pos;
                if (Cols().DropBefore)
                    pos = after ? tp : (tp > 0 ? tp - 1 : 0);
                else
                    pos = after ? tp + 1 : tp;
                dragged->SetPosition(pos);
                fTree->DoHeaderDragged(target);
            }
            Cols().DropTarget = InvalidColumn;
        } else if (fState == DragPending && Cols().DownIndex >= 0) {
            const TColumnIndex c = Cols().ColumnFromPosition(TPoint{x, 0});
            if (c == Cols().DownIndex && (Cols()[c]->Options() & coAllowClick))
                fTree->DoHeaderClick(c);
        }
        // Every left release returns the strip to Idle, whichever state it ends.
        fState = Idle;
        Cols().DownIndex = InvalidColumn;
        update();
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        // Escape cancels only a running action; otherwise it goes on to the normal key handling.
        if (e->key() == Qt::Key_Escape && fState != Idle)
            CancelDrag();
        else
            QWidget::keyPressEvent(e);
    }

    // Losing focus ends any resize or drag so no grab or overlay is left behind.
    void focusOutEvent(QFocusEvent*) override { CancelDrag(); }

    bool eventFilter(QObject* o, QEvent* e) override
    {
        // The overlay has no paint of its own; it shows the blended image made in MoveDragImage.
        if (o == fOverlay && e->type() == QEvent::Paint) {
            QPainter p(fOverlay);
            p.drawImage(0, 0, fOverlayImage);
            return true;
        }
        return QWidget::eventFilter(o, e);
    }

    // The dragged cell, painted once; moved over the tree blended with what lies below.
    void StartDragImage()
    {
        TVirtualTreeColumn* c = Cols()[fDragColumn];
        // The cell is painted once through PaintColumn's drag mode at the image's origin.
        fDragImage = QImage(c->Width(), height(), QImage::Format_RGB888);
        QPainter p(&fDragImage);
        p.setFont(H().Font);
        PaintColumn(p, fDragColumn, true);
        int l, r;
        c->GetColumnBounds(l, r);
        // The offset keeps the pointer on the same spot of the image as on the cell it grabbed.
        fGrabOffset = fDragStart - QPoint(l, 0);
        // Escape must reach the strip while the mouse drags; the grab is the display's, so every
        // end of the drag gives it back.
        grabKeyboard();
    }

    void EndDragImage()
    {
        fOverlay->hide();
        // Released only if this strip still holds the grab.
        if (QWidget::keyboardGrabber() == this)
            releaseKeyboard();
    }

    void MoveDragImage(QPoint pos)
    {
        QPoint topLeft = mapTo(fTree, pos - fGrabOffset);
        // With hoRestrictDrag the image stays level with the strip and moves only sideways.
        if (H().Options() & hoRestrictDrag)
            topLeft.setY(mapTo(fTree, QPoint(0, 0)).y());
        const QRect r(topLeft, fDragImage.size());
        // Hidden first so the grab does not pick up the previous image.
        fOverlay->hide();
        // Our own rendering below the image: no screen reading.
        const QImage below = fTree->grab(r).toImage().convertToFormat(QImage::Format_RGB888).scaled(fDragImage.size());
        fOverlayImage = QImage(fDragImage.size(), QImage::Format_RGB888);
        DimBitmaps(fDragImage, below, fOverlayImage);
        fOverlay->setGeometry(r);
        fOverlay->show();
        fOverlay->raise();
        fOverlay->update();
    }

    // Idle, then Resizing or DragPending on a press; DragPending becomes Dragging once the mouse
    // moves far enough.
    enum { Idle, Resizing, DragPending, Dragging } fState = Idle;
    TBaseVirtualTree* fTree;
    QWidget* fOverlay;
    QImage fDragImage, fOverlayImage;
    QPoint fDragStart, fGrabOffset;
    TColumnIndex fResizeColumn = InvalidColumn;
    int fResizeStartWidth = 0;
    TColumnIndex fDragColumn = InvalidColumn;

    friend class TBaseVirtualTree;
};

// Gives the tree's timer code access to the strip's hover check.
void HeaderHoverTick(TVTHeaderWidget* Header)
{
    Header->HoverTimerTick();
}

void CancelHeaderDrag(TVTHeaderWidget* Header)
{
    Header->CancelDrag();
}

QWidget* TBaseVirtualTree::HeaderWidget() const
{
    // Null while the strip has not been made or is hidden.
    return fHeaderWidget && fHeaderWidget->isVisible() ? fHeaderWidget : nullptr;
}

void TBaseVirtualTree::DoHeaderClick(TColumnIndex Column)
{
    if (OnHeaderClick)
        OnHeaderClick(&fHeader, Column);
}

bool TBaseVirtualTree::DoHeaderDragging(TColumnIndex)
{
    // Here every header drag is allowed.
    return true;
}

void TBaseVirtualTree::DoHeaderDragged(TColumnIndex)
{
}

void TBaseVirtualTree::HeaderChanged()
{
    // The strip is made on first need only and kept after that.
    const bool visible = fHeader.Options() & hoVisible;
    if (visible && !fHeaderWidget)
        fHeaderWidget = new TVTHeaderWidget(this);
    if (fHeaderWidget) {
        // A hidden strip sets the top viewport margin back to 0, so the rows take its place.
        const int h = visible ? fHeader.Height() : 0;
        if (viewportMargins().top() != h)
            setViewportMargins(0, h, 0, 0);
        const int f = frameWidth();
        // Placed inside the frame above the viewport and as wide as it.
        fHeaderWidget->setGeometry(f, f, viewport()->width(), h);
        fHeaderWidget->setVisible(visible);
        fHeaderWidget->update();
    }
    viewport()->update();
}
