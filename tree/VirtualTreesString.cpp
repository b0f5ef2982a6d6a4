// The string tree: cells that show the owner's UTF-16 texts, asked for whenever they are
// needed; only the main column's text width is kept, per node.
#include "tree/VirtualTrees.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

// ---------------------------------------------------------------- string tree

TCustomVirtualStringTree::TCustomVirtualStringTree(QWidget* Parent) : TBaseVirtualTree(Parent)
{
    // Reserves four bytes of internal data per node; CachedWidth reads and writes them as one
    // int32 placed just after the node header.
    SetInternalDataSize(4);
    // Sets the ellipsis width and the default text height before anything is painted or measured.
    FontChanged();
}

TCustomVirtualStringTree::~TCustomVirtualStringTree()
{
    ShutDownEdit(); // while the string tree, which the editor writes to, is still whole
}

std::int32_t& TCustomVirtualStringTree::CachedWidth(PVirtualNode Node)
{
    // A value of 0 means the width has not been measured yet. Any measured width is at least 8, so
    // a stored width is never mistaken for "not measured".
    return *reinterpret_cast<std::int32_t*>(reinterpret_cast<std::byte*>(Node) + NodeHeaderSize);
}

void TCustomVirtualStringTree::SetDefaultText(const QString& Value)
{
    if (Value == fDefaultText)
        return;
    fDefaultText = Value;
    // While loading, no repaint is asked for.
    if (!Loading())
        Invalidate();
}

void TCustomVirtualStringTree::SetStringOptions(TVSTOptions Value)
{
    if (Value == fStringOptions)
        return;
    fStringOptions = Value;
    Invalidate();
}

void TCustomVirtualStringTree::FontChanged()
{
    const QFontMetrics fm(font());
    // The ellipsis width is three dots' advance. DoPaintNode hands it to ShortenString when it
    // cuts a text to fit.
    fEllipsisWidth = 3 * fm.horizontalAdvance(QChar('.'));
    // The default height for centring text. It is used unless OnPaintText changes the canvas font.
    fTextHeight = fm.height();
    // Every cached width goes, without initialising any node.
    for (PVirtualNode n = GetFirst(); n; n = GetNextWithoutInit(n))
        CachedWidth(n) = 0;
}

void TCustomVirtualStringTree::changeEvent(QEvent* Event)
{
    TBaseVirtualTree::changeEvent(Event);
    // A new font changes every text width, so the cached widths are cleared and the tree is
    // repainted.
    if (Event->type() == QEvent::FontChange) {
        FontChanged();
        Invalidate();
    }
}

void TCustomVirtualStringTree::InvalidateNode(PVirtualNode Node)
{
    TBaseVirtualTree::InvalidateNode(Node);
    // The root is skipped. Every other node is measured again the next time its width is asked
    // for.
    if (Node && Node != RootNode())
        CachedWidth(Node) = 0;
}

void TCustomVirtualStringTree::DoReinitNode(PVirtualNode Node)
{
    TBaseVirtualTree::DoReinitNode(Node);
    CachedWidth(Node) = 0;
}

QString TCustomVirtualStringTree::DoGetText(PVirtualNode Node, TColumnIndex Column, TVSTTextType TextType)
{
    if (!(Node->States & nsInitialized))
        InitNode(Node);
    // The owner's handler starts from the default text, so without a handler every node shows
    // fDefaultText.
    QString text = fDefaultText;
    if (OnGetText)
        OnGetText(this, Node, Column, TextType, text);
    return text;
}

void TCustomVirtualStringTree::DoPaintText(PVirtualNode Node, TVTCanvas& Canvas, TColumnIndex Column,
                                           TVSTTextType TextType)
{
    if (OnPaintText)
        OnPaintText(this, Canvas, Node, Column, TextType);
}

void TCustomVirtualStringTree::DoNewText(PVirtualNode Node, TColumnIndex Column, const QString& Text)
{
    if (OnNewText)
        OnNewText(this, Node, Column, Text);
}

int TCustomVirtualStringTree::DoGetNodeWidth(PVirtualNode Node, TColumnIndex Column)
{
    // Only the main column (NoColumn or column 0) is cached. For example, column 2 is measured on
    // every call.
    const bool cached = Column <= 0;
    if (cached && CachedWidth(Node) > 0)
        return CachedWidth(Node);
    const QString text = DoGetText(Node, Column, ttNormal);
    int width = 8;
    if (!text.isEmpty()) {
        // A 1x1 scratch image gives the canvas a painter. This lets font changes made by
        // OnPaintText take part in the measurement.
        QImage scratch(1, 1, QImage::Format_RGB32);
        QPainter p(&scratch);
        TVTCanvas canvas(p, font());
        DoPaintText(Node, canvas, Column, ttNormal);
        // There is an 8 pixel margin. A text 50 pixels wide gives 58, and an empty text gives 8.
        width = canvas.TextWidth(text) + 8;
    }
    if (cached)
        CachedWidth(Node) = width;
    return width;
}

void TCustomVirtualStringTree::DoBeforePaint(TVTCanvas& Canvas)
{
    TBaseVirtualTree::DoBeforePaint(Canvas);
    // Rebuilt on each paint, in display-position order. Each text is filled in per item by
    // DoBeforeItemPaint.
    fColumnTexts.clear();
    if (Header().UseColumns())
        for (int index : Header().Columns().PositionToIndex()) {
            const TVirtualTreeColumn* c = Header().Columns()[index];
            fColumnTexts.push_back({c->Visible(), QString(), c->Width()});
        }
}

bool TCustomVirtualStringTree::DoBeforeItemPaint(TVTCanvas& Canvas, PVirtualNode Node, const TRect& ItemRect)
{
    if (TBaseVirtualTree::DoBeforeItemPaint(Canvas, Node, ItemRect))
        return true;
    if (Header().UseColumns()) {
        const auto& order = Header().Columns().PositionToIndex();
        // p is a display position and order[p] is the column index at that position.
        for (size_t p = 0; p < fColumnTexts.size() && p < order.size(); ++p)
            fColumnTexts[p].Text = DoGetText(Node, order[p], ttNormal);
    }
    return false;
}

void TCustomVirtualStringTree::GetNextColumnToPaint(PVirtualNode, TColumnIndex Column, TRect& CellRect,
                                                    int& NextPosition)
{
    if (!(Options() & voAutoSpanColumns) || !Header().UseColumns())
        return;
    const auto& order = Header().Columns().PositionToIndex();
    // Spanning starts at the position right after this column.
    size_t p = Header().Columns()[Column]->Position() + 1;
    for (; p < fColumnTexts.size(); ++p) {
        // Hidden columns are passed over. Each visible column with an empty text widens the cell,
        // up to the first column with text. For example, with an empty column at position 2 of
        // width 80 and text at position 3, Right grows by 80 and NextPosition is 3.
        if (!fColumnTexts[p].Visible)
            continue;
        if (!fColumnTexts[p].Text.isEmpty())
            break;
        CellRect.Right += Header().Columns()[order[p]]->Width();
    }
    NextPosition = int(p);
}

void TCustomVirtualStringTree::DoPaintNode(TVTCanvas& Canvas, PVirtualNode Node, TColumnIndex Column,
                                           const TRect& ContentRect, const TRect& CellRect)
{
    QFont f = font();
    if (Options() & voHotTrack)
        f.setUnderline(Node == HotNode());
    Canvas.SetFont(f);
    QString text;
    if (Column > NoColumn && Header().UseColumns()) {
        const size_t p = Header().Columns()[Column]->Position();
        // The text cached for this item is used when the position has an entry; otherwise the
        // owner is asked.
        text = p < fColumnTexts.size() ? fColumnTexts[p].Text : DoGetText(Node, Column, ttNormal);
    } else {
        text = DoGetText(Node, Column, ttNormal);
    }
    // The font-change counter shows whether OnPaintText set a font. If it did, the real text
    // height replaces fTextHeight.
    const unsigned changes = Canvas.FontChanges();
    Canvas.FontColor = QColorToColor(palette().color(QPalette::Text));
    DoPaintText(Node, Canvas, Column, ttNormal);
    int textHeight = fTextHeight;
    if (Canvas.FontChanges() != changes)
        textHeight = Canvas.TextHeight();
    // Centres the text vertically: a node 20 high with text 14 high gives an offset of 3.
    int offset = (int(Node->NodeHeight) - textHeight) / 2;
    const bool focused = hasFocus();
    // With grid extensions the whole cell is filled; otherwise only the content area.
    const TRect fill = (Options() & voGridExtensions) ? CellRect : ContentRect;
    if (Column == FocusedColumn()) {
        if (Node->States & nsSelected) {
            Canvas.FillRect(fill, focused ? Colors().FocusedSelectionColor() : Colors().UnfocusedSelectionColor());
            if (focused)
                Canvas.FontColor = clHighlightText;
        } else if (Node == DropTargetNode && LastDropMode == dmOnNode) {
            Canvas.FillRect(fill, Colors().DropTargetColor());
            Canvas.FontColor = clHighlightText;
        }
        if (focused && Node == FocusedNode()) {
            QPainter& p = Canvas.Painter();
            p.save();
            p.setPen(QPen(Color() == 0x808080 ? Qt::white : Qt::black, 0, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRect(fill.Left, fill.Top, fill.Width() - 1, fill.Height() - 1));
            p.restore();
        }
    }
    // The disabled colour overrides any selection text colour chosen above.
    if ((Node->States & nsDisabled) || !isEnabled())
        Canvas.FontColor = Colors().DisabledColor();
    if (!text.isEmpty()) {
        // Only real columns are cut to fit, with 6 pixels taken off the content width; the text is
        // drawn 4 pixels in and clipped to the cell.
        if (Column > NoColumn)
            text = ShortenString(Canvas.Font(), text, ContentRect.Width() - 6, fEllipsisWidth);
        Canvas.TextOut(ContentRect.Left + 4, ContentRect.Top + offset, text, &CellRect);
    }
    if (fStringOptions & soShowStaticText) {
        const QString stat = DoGetText(Node, Column, ttStatic);
        if (!stat.isEmpty()) {
            // Static text follows the normal text's measured width. It starts again from the
            // widget font and keeps the normal text's offset unless OnPaintText changes the font.
            const int left = ContentRect.Left + DoGetNodeWidth(Node, Column) + 4;
            Canvas.SetFont(font());
            const unsigned before = Canvas.FontChanges();
            DoPaintText(Node, Canvas, Column, ttStatic);
            if (Canvas.FontChanges() != before)
                offset = (int(Node->NodeHeight) - Canvas.TextHeight()) / 2;
            Canvas.TextOut(left, ContentRect.Top + offset, stat, &CellRect);
        }
    }
}

void TCustomVirtualStringTree::GetTextInfo(PVirtualNode Node, TColumnIndex Column, QFont& Font, TRect& R, QString& Text)
{
    QImage scratch(1, 1, QImage::Format_RGB32);
    QPainter p(&scratch);
    TVTCanvas canvas(p, Font);
    // Font is both input and output. It is replaced by the canvas font only when OnPaintText
    // changed it.
    const unsigned before = canvas.FontChanges();
    DoPaintText(Node, canvas, Column, ttNormal);
    int height = fTextHeight;
    if (canvas.FontChanges() != before) {
        Font = canvas.Font();
        height = canvas.TextHeight();
    }
    const int offset = (int(Node->NodeHeight) - height) / 2;
    Text = DoGetText(Node, Column, ttNormal);
    // The rectangle keeps the display rect's left edge. Its width is the node width, and its
    // vertical band is the text height, centred within the node.
    R = GetDisplayRect(Node, Column, true);
    R.Right = R.Left + DoGetNodeWidth(Node, Column);
    R.Top += offset;
    R.Bottom = R.Top + height;
}
