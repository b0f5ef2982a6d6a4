#include "tree/VirtualTrees.h"

#include <QApplication>
#include <QFontDatabase>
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
    throw EVirtualTreeError(Msg);
}

TBaseVirtualTree* TreeFromNode(PVirtualNode Node)
{
    return dynamic_cast<TBaseVirtualTree*>(TVirtualTreeCore::TreeFromNode(Node));
}

TRect OrderRect(const TRect& R)
{
    return TRect{std::min(R.Left, R.Right), std::min(R.Top, R.Bottom), std::max(R.Left, R.Right),
                 std::max(R.Top, R.Bottom)};
}

void QuickSortPointers(std::vector<PVirtualNode>& List, int L, int R)
{
    if (L < R)
        std::sort(List.begin() + L, List.begin() + R + 1, std::less<PVirtualNode>());
}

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

TMovedRects MovedRectangleSplit(int W, int H, int DX, int DY)
{
    TMovedRects r;
    if (DX == 0 && DY == 0)
        return r;
    if (std::abs(DX) >= W || std::abs(DY) >= H) {
        r.Uncovered.push_back(Rect(0, 0, W, H));
        r.Covered.push_back(Rect(DX, DY, DX + W, DY + H));
        return r;
    }
    // Vertical strips take the full height; horizontal ones only the overlap's width.
    const TRect oldR = Rect(0, 0, W, H), newR = Rect(DX, DY, DX + W, DY + H);
    const int ovLeft = std::max(oldR.Left, newR.Left), ovRight = std::min(oldR.Right, newR.Right);
    auto split = [&](const TRect& from, const TRect& other, std::vector<TRect>& out) {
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
    return int(fImages.size()) - 1;
}

void TVTImageList::Draw(QPainter& Painter, int X, int Y, int Index, TDrawStyle Style, const QColor& BlendColor) const
{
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
                const int g = (qGray(c) + 255) / 2;
                line[x] = qRgba(g, g, g, qAlpha(c));
            } else {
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
TGlobals* gGlobals = nullptr;
int gTrees = 0;

} // namespace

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

// ---------------------------------------------------------------- column

TVirtualTreeColumn::TVirtualTreeColumn(TVirtualTreeColumns* Owner, int Index)
    : fOwner(Owner), fIndex(Index), fPosition(Cardinal(Index))
{
    if (TBaseVirtualTree* t = Owner->Header()->Treeview())
        (void)t;
}

void TVirtualTreeColumn::Changed()
{
    fOwner->Update(this);
}

void TVirtualTreeColumn::SetText(const QString& Value)
{
    if (Value != fText) {
        fText = Value;
        Changed();
    }
}

void TVirtualTreeColumn::SetWidth(int Value)
{
    Value = std::clamp(Value, fMinWidth, fMaxWidth);
    if (Value == fWidth)
        return;
    fWidth = Value;
    TVTHeader* h = fOwner->Header();
    if (TBaseVirtualTree* t = h->Treeview()) {
        t->DoColumnResize(fIndex);
        t->HeaderChanged();
    }
}

void TVirtualTreeColumn::SetMinWidth(int Value)
{
    fMinWidth = std::min(std::max(Value, 0), fMaxWidth);
    SetWidth(fWidth);
}

void TVirtualTreeColumn::SetMaxWidth(int Value)
{
    fMaxWidth = std::min(std::max(Value, fMinWidth), 10000);
    SetWidth(fWidth);
}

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
        fOptions &= ~coParentBidiMode;
        Changed();
    }
}

void TVirtualTreeColumn::SetOptions(TVTColumnOptions Value)
{
    if (Value == fOptions)
        return;
    const TVTColumnOptions changed = Value ^ fOptions;
    fOptions = Value;
    if ((changed & coParentBidiMode) && (Value & coParentBidiMode))
        fBiDiMode = fOwner->Header()->Treeview() && fOwner->Header()->Treeview()->layoutDirection() == Qt::RightToLeft
                        ? bdRightToLeft
                        : bdLeftToRight;
    if (changed & coVisible)
        if (TBaseVirtualTree* t = fOwner->Header()->Treeview()) {
            t->Invalidate();
            t->UpdateHorizontalScrollBar(false);
        }
    Changed();
}

void TVirtualTreeColumn::SetPosition(Cardinal Value)
{
    if (fOwner->Count() == 0)
        return;
    Value = std::min<Cardinal>(Value, Cardinal(fOwner->Count() - 1));
    if (Value == fPosition)
        return;
    fOwner->MovePosition(this, Value);
    if (TBaseVirtualTree* t = fOwner->Header()->Treeview()) {
        t->HeaderChanged();
        t->UpdateHorizontalScrollBar(false);
    }
}

int TVirtualTreeColumn::GetLeft() const
{
    const TBaseVirtualTree* t = fOwner->Header()->Treeview();
    int left = t ? int(t->OffsetX()) : 0;
    for (int index : fOwner->PositionToIndex()) {
        if (index == fIndex)
            break;
        if (fOwner->Items(index)->Visible())
            left += fOwner->Items(index)->Width();
    }
    return left;
}

void TVirtualTreeColumn::GetColumnBounds(int& Left, int& Right) const
{
    Left = GetLeft();
    Right = Left + fWidth;
}

QString TVirtualTreeColumn::GetDisplayName() const
{
    return QString("Column %1").arg(fIndex);
}

void TVirtualTreeColumn::Assign(const TVirtualTreeColumn& Source)
{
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
    fPosition = Source.fPosition;
    Tag = Source.Tag;
    Changed();
}

// ---------------------------------------------------------------- columns

TVirtualTreeColumn* TVirtualTreeColumns::Add()
{
    fItems.push_back(std::make_unique<TVirtualTreeColumn>(this, Count()));
    Update(nullptr);
    return fItems.back().get();
}

void TVirtualTreeColumns::Delete(int Index)
{
    fItems.erase(fItems.begin() + Index);
    for (int i = 0; i < Count(); ++i)
        fItems[size_t(i)]->fIndex = i;
    Update(nullptr);
}

void TVirtualTreeColumns::Clear()
{
    fItems.clear();
    Update(nullptr);
}

// Keeps the position array a permutation of the column indices: survivors keep their old
// order, new columns go to the end.
void TVirtualTreeColumns::FixPositions()
{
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
    for (int p = 0; p < n; ++p)
        fItems[size_t(fPositionToIndex[size_t(p)])]->fPosition = Cardinal(p);
}

void TVirtualTreeColumns::MovePosition(TVirtualTreeColumn* Column, Cardinal NewPosition)
{
    auto& v = fPositionToIndex;
    v.erase(v.begin() + Column->fPosition);
    v.insert(v.begin() + NewPosition, Column->fIndex);
    for (size_t p = 0; p < v.size(); ++p)
        fItems[size_t(v[p])]->fPosition = Cardinal(p);
}

void TVirtualTreeColumns::Update(TVirtualTreeColumn*)
{
    if (int(fPositionToIndex.size()) != Count())
        FixPositions();
    if (fHeader->Options() & hoAutoResize)
        fHeader->AdjustAutoSize();
    if (TBaseVirtualTree* t = fHeader->Treeview())
        t->HeaderChanged();
}

int TVirtualTreeColumns::TotalWidth() const
{
    int w = 0;
    for (const auto& c : fItems)
        if (c->Visible())
            w += c->Width();
    return w;
}

TColumnIndex TVirtualTreeColumns::ColumnFromPosition(const TPoint& P) const
{
    int l, r;
    return P.X < 0 ? InvalidColumn : GetColumnAndBounds(P, l, r);
}

TColumnIndex TVirtualTreeColumns::GetColumnAndBounds(const TPoint& P, int& Left, int& Right) const
{
    const TBaseVirtualTree* t = fHeader->Treeview();
    Right = t ? int(t->OffsetX()) : 0;
    for (int index : fPositionToIndex) {
        const TVirtualTreeColumn* c = Items(index);
        if (!c->Visible())
            continue;
        Left = Right;
        Right += c->Width();
        if (P.X < Right)
            return P.X >= Left ? index : InvalidColumn;
    }
    return InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::GetFirstColumn() const
{
    return fPositionToIndex.empty() ? InvalidColumn : fPositionToIndex.front();
}

TColumnIndex TVirtualTreeColumns::GetNextColumn(TColumnIndex Column) const
{
    if (Column < 0 || Column >= Count())
        return InvalidColumn;
    const Cardinal p = Items(Column)->Position() + 1;
    return p < fPositionToIndex.size() ? fPositionToIndex[p] : InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::GetPreviousColumn(TColumnIndex Column) const
{
    if (Column < 0 || Column >= Count())
        return InvalidColumn;
    const Cardinal p = Items(Column)->Position();
    return p > 0 ? fPositionToIndex[p - 1] : InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::GetFirstVisibleColumn() const
{
    TColumnIndex c = GetFirstColumn();
    while (c != InvalidColumn && !Items(c)->Visible())
        c = GetNextColumn(c);
    return c;
}

TColumnIndex TVirtualTreeColumns::GetLastVisibleColumn() const
{
    TColumnIndex c = fPositionToIndex.empty() ? InvalidColumn : fPositionToIndex.back();
    while (c != InvalidColumn && !Items(c)->Visible())
        c = GetPreviousColumn(c);
    return c;
}

TColumnIndex TVirtualTreeColumns::GetNextVisibleColumn(TColumnIndex Column) const
{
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
    fItems.clear();
    for (int i = 0; i < Source.Count(); ++i) {
        fItems.push_back(std::make_unique<TVirtualTreeColumn>(this, i));
        fItems.back()->Assign(*Source.Items(i));
    }
    fPositionToIndex = Source.fPositionToIndex;
    Update(nullptr);
}

// ---------------------------------------------------------------- header

TVTHeader::TVTHeader(TBaseVirtualTree* Owner) : fOwner(Owner)
{
}

void TVTHeader::SetAutoSizeIndex(int Value)
{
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
    fHeight = std::max(Value, 0);
    if (fOwner)
        fOwner->HeaderChanged();
}

TColumnIndex TVTHeader::MainColumn() const
{
    return UseColumns() ? fMainColumn : NoColumn;
}

void TVTHeader::SetMainColumn(TColumnIndex Value)
{
    // With no columns 0 is stored and -1 read.
    Value = fColumns.Count() == 0 ? 0 : std::clamp(Value, 0, fColumns.Count() - 1);
    if (Value == fMainColumn)
        return;
    fMainColumn = Value;
    if (fOwner && !(fOwner->Options() & voExtendedFocus))
        fOwner->SetFocusedColumn(MainColumn());
    if (fOwner)
        fOwner->Invalidate();
}

void TVTHeader::SetOptions(TVTHeaderOptions Value)
{
    const TVTHeaderOptions changed = Value ^ fOptions;
    fOptions = Value;
    if ((changed & hoAutoResize) && fColumns.Count() > 0 && (Value & hoAutoResize))
        AdjustAutoSize();
    if (fOwner) {
        fOwner->HeaderChanged();
        fOwner->UpdateHorizontalScrollBar(false);
        fOwner->Invalidate();
    }
}

void TVTHeader::SetSortColumn(TColumnIndex Value)
{
    fSortColumn = std::clamp(Value, -1, fColumns.Count() - 1);
    Invalidate();
}

void TVTHeader::SetSortDirection(TSortDirection Value)
{
    fSortDirection = Value;
    Invalidate();
}

void TVTHeader::SetStyle(TVTHeaderStyle Value)
{
    fStyle = Value;
    Invalidate();
}

void TVTHeader::Invalidate()
{
    if (fOwner)
        fOwner->HeaderChanged();
}

// The auto-size column takes what the others leave, without clamp or event.
void TVTHeader::AdjustAutoSize()
{
    if (fColumns.Count() == 0)
        return;
    const int index = std::min(fAutoSizeIndex, fColumns.Count() - 1);
    if (index < 0)
        return;
    int rest = fOwner ? fOwner->ClientWidth() : 0;
    for (int i = 0; i < fColumns.Count(); ++i)
        if (i != index && fColumns[i]->Visible())
            rest -= fColumns[i]->Width();
    fColumns[index]->fWidth = std::max(0, rest);
}

void TVTHeader::Assign(const TVTHeader& Source)
{
    fAutoSizeIndex = Source.fAutoSizeIndex;
    fBackground = Source.fBackground;
    fColumns.Assign(Source.fColumns);
    Font = Source.Font;
    fHeight = Source.fHeight;
    fOptions = Source.fOptions;
    PopupMenu = Source.PopupMenu;
    fStyle = Source.fStyle;
    if (fOwner)
        fOwner->HeaderChanged();
}

// ---------------------------------------------------------------- settings objects

void TScrollBarOptions::SetAlwaysVisible(bool Value)
{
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
    if (fColors[Index] == Value)
        return;
    fColors[Index] = Value;
    fOwner->Invalidate();
}

// ---------------------------------------------------------------- tree

TBaseVirtualTree::TBaseVirtualTree(QWidget* Parent) : QAbstractScrollArea(Parent)
{
    if (gTrees++ == 0)
        gGlobals = new TGlobals;
    resize(200, 100);
    setFocusPolicy(Qt::StrongFocus);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        const Qt::Orientation o = bar == verticalScrollBar() ? Qt::Vertical : Qt::Horizontal;
        connect(bar, &QAbstractSlider::actionTriggered, this, [this, o](int a) { ScrollBarAction(o, a); });
        connect(bar, &QAbstractSlider::sliderPressed, this, [this] { SetTreeState(tsThumbTracking, true); });
        connect(bar, &QAbstractSlider::sliderMoved, this, [this, o](int v) { DoScroll(o, SB_THUMBTRACK, v); });
        connect(bar, &QAbstractSlider::sliderReleased, this, [this, o] { DoScroll(o, SB_ENDSCROLL); });
    }
    ApplyScrollBarPolicies();
}

TBaseVirtualTree::~TBaseVirtualTree()
{
    // Owner data goes through OnFreeNode while the events still work; nothing else is told.
    OnStructureChange = nullptr;
    TVirtualTreeCore::Clear();
    InterruptValidation();
    if (--gTrees == 0) {
        delete gGlobals;
        gGlobals = nullptr;
    }
}

void TBaseVirtualTree::Clear()
{
    TVirtualTreeCore::Clear();
    fLastStructureChangeNode = nullptr;
}

void TBaseVirtualTree::MoveTo(PVirtualNode Source, PVirtualNode Target, TVTNodeAttachMode Mode, bool ChildrenOnly)
{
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
    const TVirtualTreeOptions on = Value & ~old;
    if (((Value ^ old) & voMultiSelect) || (on & (voLevelSelectConstraint | voSiblingSelectConstraint)))
        SelectionClear();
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
    if (fHeader.UseColumns())
        return fHeader.Columns().TotalWidth();
    // The widest row among those from the top row down to the control's height.
    std::int64_t range = 0;
    PVirtualNode n = GetNodeAt(0, 0);
    std::int64_t top = LastNodeTop();
    while (n && top < height()) {
        if (!(n->States & nsInitialized))
            InitNode(n);
        std::int64_t right = std::int64_t(GetNodeLevel(n) + ((Options() & voShowRoot) ? 1 : 0)) * fIndent;
        if (fStateImages)
            right += fStateImages->Width() + 2;
        if (fImages)
            right += fImages->Width() + 2;
        if ((Options() & voCheckSupport) && n->CheckType)
            right += 16 + 2;
        right += DoGetNodeWidth(n, NoColumn);
        range = std::max(range, right);
        top += n->NodeHeight;
        n = GetNextVisible(n);
    }
    return range;
}

TRect TBaseVirtualTree::GetDisplayRect(PVirtualNode Node, TColumnIndex Column, bool TextOnly)
{
    if (!Node || Node == RootNode() || Column == InvalidColumn)
        return TRect{};
    const std::int64_t top = GetNodeTop(Node);
    if (top < 0)
        return TRect{};
    const TColumnIndex main = fHeader.MainColumn();
    const bool mainColumn = Column == main || (Column == NoColumn && main == NoColumn) || !fHeader.UseColumns();
    const int width = int(std::max<std::int64_t>(ClientWidth(), RangeX()));
    TRect r{0, int(top), width, int(top + Node->NodeHeight)};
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
        if (right < r.Right)
            r.Right = right;
    }
    return r;
}

void TBaseVirtualTree::Invalidate()
{
    if (UpdateCount() == 0)
        viewport()->update();
}

void TBaseVirtualTree::InvalidateNode(PVirtualNode Node)
{
    if (UpdateCount() > 0 || !Node)
        return;
    const TRect r = GetDisplayRect(Node, NoColumn, false);
    if (r.Height() > 0)
        viewport()->update(0, r.Top, ClientWidth(), r.Height());
}

void TBaseVirtualTree::InvalidateToBottom(PVirtualNode Node)
{
    if (UpdateCount() > 0)
        return;
    const std::int64_t top = Node && Node != RootNode() ? GetNodeTop(Node) : -1;
    if (top < 0) {
        viewport()->update();
        return;
    }
    const std::int64_t y = top + OffsetY();
    if (y < 0)
        viewport()->update();
    else if (y < ClientHeight())
        viewport()->update(0, int(y), ClientWidth(), ClientHeight() - int(y));
}

bool TBaseVirtualTree::ScrollIntoView(PVirtualNode Node, bool Horizontally)
{
    if (!Node || Node == RootNode())
        return false;
    for (PVirtualNode p = Node->Parent; p != RootNode(); p = p->Parent)
        if (!(p->States & nsExpanded))
            ToggleNode(p);
    const bool columns = fHeader.UseColumns();
    const bool hNeededBefore = ClientWidth() < RangeX();
    TRect r = GetDisplayRect(Node, columns ? fFocusedColumn : NoColumn, true);
    bool scrolled = false;
    if (r.Top < 0) {
        SetOffsetY(OffsetY() - r.Top);
        scrolled = true;
    } else if (ClientHeight() < r.Bottom) {
        std::int64_t y = OffsetY() + ClientHeight() - r.Bottom;
        if (!columns && !hNeededBefore && ClientWidth() < RangeX())
            y -= horizontalScrollBar()->sizeHint().height();
        SetOffsetY(y);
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
    return scrolled;
}

// ---- scroll bars: the bars mirror the offsets and come back only through SetOffsetX/Y

void TBaseVirtualTree::ApplyScrollBarPolicies()
{
    const TScrollBars bars = fScrollBarOptions.ScrollBars();
    const Qt::ScrollBarPolicy on = fScrollBarOptions.AlwaysVisible() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
    setHorizontalScrollBarPolicy(bars == ssHorizontal || bars == ssBoth ? on : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(bars == ssVertical || bars == ssBoth ? on : Qt::ScrollBarAlwaysOff);
}

void TBaseVirtualTree::UpdateScrollBars(bool DoRepaint)
{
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

void TBaseVirtualTree::UpdateHorizontalScrollBar(bool)
{
    if (UpdateCount() > 0 || fPainting)
        return;
    const std::int64_t range = RangeX();
    const TScrollBars bars = fScrollBarOptions.ScrollBars();
    QScrollBar* bar = horizontalScrollBar();
    fSettingBars = true;
    if ((bars == ssHorizontal || bars == ssBoth) && ClientWidth() < range) {
        bar->setRange(0, int(range - ClientWidth()));
        bar->setPageStep(std::max(ClientWidth(), 0));
        bar->setSingleStep(int(fIndent));
        bar->setValue(int(-OffsetX()));
    } else {
        bar->setRange(0, 0);
    }
    fSettingBars = false;
    SetOffsetX(-bar->value());
}

void TBaseVirtualTree::UpdateVerticalScrollBar(bool)
{
    if (UpdateCount() > 0 || fPainting)
        return;
    const std::int64_t range = RangeY();
    const TScrollBars bars = fScrollBarOptions.ScrollBars();
    QScrollBar* bar = verticalScrollBar();
    fSettingBars = true;
    if ((bars == ssVertical || bars == ssBoth) && ClientHeight() < range) {
        bar->setRange(0, int(range - ClientHeight()));
        bar->setPageStep(std::max(ClientHeight(), 0));
        bar->setSingleStep(int(DefaultNodeHeight()));
        bar->setValue(int(-OffsetY()));
    } else {
        bar->setRange(0, 0);
    }
    fSettingBars = false;
    SetOffsetY(-bar->value());
}

void TBaseVirtualTree::SetOffsetX(std::int64_t Value)
{
    Value = std::min<std::int64_t>(std::max<std::int64_t>(Value, ClientWidth() - RangeX()), 0);
    if (Value == OffsetX())
        return;
    const std::int64_t dx = Value - OffsetX();
    SetOffsetXRaw(Value);
    if (UpdateCount() == 0) {
        if (((Options() & voShowBackground) && !fBackground.isNull()) || fPainting || std::abs(dx) >= ClientWidth())
            viewport()->update();
        else
            viewport()->scroll(int(dx), 0);
    }
    if (!(TreeStates() & tsResizing))
        UpdateHorizontalScrollBar(true);
    if (fHeader.Options() & hoVisible)
        HeaderChanged();
}

void TBaseVirtualTree::SetOffsetY(std::int64_t Value)
{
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
    if (!(TreeStates() & (tsResizing | tsThumbTracking))) {
        UpdateVerticalScrollBar(true);
        if (!fHeader.UseColumns())
            UpdateHorizontalScrollBar(true);
    }
}

void TBaseVirtualTree::DoScroll(Qt::Orientation Orientation, TScrollCode Code, int TrackPos)
{
    const bool v = Orientation == Qt::Vertical;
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
        next = -std::int64_t(TrackPos);
        break;
    case SB_TOP: next = 0; break;
    case SB_BOTTOM: next = v ? -std::int64_t(RootNode()->TotalHeight) : -RangeX(); break;
    case SB_ENDSCROLL:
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
    bar->setSliderPosition(int(Orientation == Qt::Vertical ? -OffsetY() : -OffsetX()));
}

void TBaseVirtualTree::wheelEvent(QWheelEvent* Event)
{
    Event->accept();
    if (Event->modifiers() != Qt::NoModifier || Event->buttons() != Qt::NoButton)
        return;
    // Small deltas (touchpads) add up to whole notches.
    fWheelRemainder += Event->angleDelta().y() ? Event->angleDelta().y() : Event->angleDelta().x();
    const int notches = fWheelRemainder / 120;
    fWheelRemainder -= notches * 120;
    if (notches == 0)
        return;
    if (ClientHeight() < RangeY())
        SetOffsetY(OffsetY() + std::int64_t(notches) * DefaultNodeHeight());
    else
        SetOffsetX(OffsetX() + std::int64_t(notches) * fIndent);
}

void TBaseVirtualTree::resizeEvent(QResizeEvent* Event)
{
    QAbstractScrollArea::resizeEvent(Event);
    if (TreeStates() & tsResizing)
        return;
    SetTreeState(tsResizing, true);
    fAutoScrollStepY = std::min<int>(ClientHeight(), int(DefaultNodeHeight()));
    if (fHeader.Options() & hoAutoResize)
        fHeader.AdjustAutoSize();
    UpdateScrollBars(true);
    SetTreeState(tsResizing, false);
}

bool TBaseVirtualTree::viewportEvent(QEvent* Event)
{
    return QAbstractScrollArea::viewportEvent(Event);
}

void TBaseVirtualTree::FlushDeferredLayout()
{
    if (!fDeferredLayout)
        return;
    fDeferredLayout = false;
    UpdateScrollBars(true);
    viewport()->update();
}

void TBaseVirtualTree::HeaderChanged()
{
    viewport()->update();
}

void TBaseVirtualTree::DoColumnResize(TColumnIndex Column)
{
    if (OnColumnResize)
        OnColumnResize(&fHeader, Column);
}

// ---- updates and timers

void TBaseVirtualTree::SetUpdateState(bool Updating)
{
    if (isVisible())
        viewport()->setUpdatesEnabled(!Updating);
}

void TBaseVirtualTree::StructureChange(PVirtualNode Node)
{
    if (ChangeDelay == 0) {
        DoStructureChange(Node);
        return;
    }
    StopTimer(StructureChangeTimer);
    fLastStructureChangeNode = Node;
    StartTimer(StructureChangeTimer, int(ChangeDelay));
}

void TBaseVirtualTree::timerEvent(QTimerEvent* Event)
{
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
    if (!isVisible() || fPainting || Pixels <= 0)
        return;
    const TRect row = GetDisplayRect(Node, NoColumn, false);
    const QRect area = QRect(0, row.Bottom, ClientWidth(), ClientHeight() - row.Bottom) & viewport()->rect();
    if (area.isEmpty())
        return;
    for (std::int64_t done = 0; done < Pixels; done += 10) {
        const int step = int(std::min<std::int64_t>(10, Pixels - done));
        viewport()->scroll(0, Expand ? step : -step, area);
        viewport()->repaint(area);
        QThread::msleep(1);
    }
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
    if (Node == fLastStructureChangeNode)
        fLastStructureChangeNode = nullptr;
    if ((Node->States & nsInitialized) && OnFreeNode)
        OnFreeNode(this, Node);
    TVirtualTreeCore::DoFreeNode(Node);
}

void TBaseVirtualTree::DoGetNodeDataSize(int& Size)
{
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
    StopTimer(StructureChangeTimer);
    if (OnStructureChange)
        OnStructureChange(this, Node);
}

int TBaseVirtualTree::DoGetNodeWidth(PVirtualNode, TColumnIndex)
{
    return 0;
}

int TBaseVirtualTree::DoGetImageIndex(PVirtualNode, int, TColumnIndex)
{
    return -1;
}
