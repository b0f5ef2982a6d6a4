#pragma once
// The virtual tree control: TBaseVirtualTree, a scroll area over the Qt-free node core
// (tree/core/VirtualTreeCore.h), with its columns, header settings, options and images.
#include "platform/Classes.h"
#include "platform/Colors.h"
#include "platform/Controls.h"
#include "platform/Exceptions.h"
#include "tree/core/VirtualTreeCore.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;
class QHelpEvent;
class QMenu;
class QScrollBar;
class TBaseVirtualTree;
class IVTEditLink;
class TVTHeaderWidget;
class TBaseDragDropManager;
class TVTTransfer;
class QMimeData;
class QDragEnterEvent;
class QDragMoveEvent;
class QDragLeaveEvent;
class QDropEvent;

QUORV_DECLARE_EXCEPTION(EVirtualTreeError, Exception)

// Raises EVirtualTreeError with the message.
[[noreturn]] void ShowError(const QString& Msg);
// The tree a node belongs to; nil for nil.
TBaseVirtualTree* TreeFromNode(PVirtualNode Node);
// The rectangle with Left <= Right and Top <= Bottom.
TRect OrderRect(const TRect& R);
// Ascending by full address between L and R inclusive.
void QuickSortPointers(std::vector<PVirtualNode>& List, int L, int R);
// Dest = (A * 4 + B * 3) >> 3 per colour byte; all three the same size and 24 or 32 bits.
void DimBitmaps(const QImage& A, const QImage& B, QImage& Dest);
// An image of W x H moved by (DX, DY): the strips its old place leaves uncovered (Uncovered)
// and the strips its new place newly covers (Covered), relative to the old top-left corner.
struct TMovedRects {
    std::vector<TRect> Uncovered;
    std::vector<TRect> Covered;
};
TMovedRects MovedRectangleSplit(int W, int H, int DX, int DY);

// A list of same-size images, drawn normal, disabled (grey) or blended 25 % to a colour.
class TVTImageList {
public:
    TVTImageList(int Width = 16, int Height = 16) : fWidth(Width), fHeight(Height) {}
    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    int Count() const { return int(fImages.size()); }
    int Add(const QPixmap& Image);
    const QPixmap& Image(int Index) const { return fImages.at(size_t(Index)); }
    enum TDrawStyle { dsNormal, dsDisabled, dsBlend25 };
    void Draw(QPainter& Painter, int X, int Y, int Index, TDrawStyle Style = dsNormal,
              const QColor& BlendColor = QColor()) const;

private:
    int fWidth, fHeight;
    std::vector<QPixmap> fImages;
};

enum TCheckImageKind { ckLightCheck, ckDarkCheck, ckLightTick, ckDarkTick };
// The process-wide check images of a kind (indices 1..11) and the header's utility images
// (0/1 drop marks before/after, 2 sort descending, 3 sort ascending); made at the first tree.
const TVTImageList& CheckImages(TCheckImageKind Kind);
const TVTImageList& UtilityImages();
const QFont& HintFont();

// ---------------------------------------------------------------- columns and header

using TColumnIndex = int;
constexpr TColumnIndex NoColumn = -1;
constexpr TColumnIndex InvalidColumn = -2;

enum TVirtualTreeColumnStyle { vsText, vsOwnerDraw };
enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum TBiDiMode { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };

using TVTColumnOptions = std::uint8_t;
constexpr TVTColumnOptions coAllowClick = 0x01;
constexpr TVTColumnOptions coEnabled = 0x02;
constexpr TVTColumnOptions coMovable = 0x04;
constexpr TVTColumnOptions coParentBidiMode = 0x08;
constexpr TVTColumnOptions coResizable = 0x10;
constexpr TVTColumnOptions coShowDropMark = 0x20;
constexpr TVTColumnOptions coVisible = 0x40;
constexpr TVTColumnOptions DefaultColumnOptions = 0x7F;

class TVirtualTreeColumns;

class TVirtualTreeColumn {
public:
    TVirtualTreeColumn(TVirtualTreeColumns* Owner, int Index);

    int Index() const { return fIndex; }
    const QString& Text() const { return fText; }
    void SetText(const QString& Value);
    QString Hint;
    int Width() const { return fWidth; }
    void SetWidth(int Value);
    int MinWidth() const { return fMinWidth; }
    void SetMinWidth(int Value);
    int MaxWidth() const { return fMaxWidth; }
    void SetMaxWidth(int Value);
    TVirtualTreeColumnStyle Style() const { return fStyle; }
    void SetStyle(TVirtualTreeColumnStyle Value);
    int ImageIndex() const { return fImageIndex; }
    void SetImageIndex(int Value);
    TBiDiMode BiDiMode() const { return fBiDiMode; }
    void SetBiDiMode(TBiDiMode Value);
    TButtonLayout Layout() const { return fLayout; }
    void SetLayout(TButtonLayout Value);
    int Margin() const { return fMargin; }
    void SetMargin(int Value);
    int Spacing() const { return fSpacing; }
    void SetSpacing(int Value);
    TVTColumnOptions Options() const { return fOptions; }
    void SetOptions(TVTColumnOptions Value);
    Cardinal Position() const { return fPosition; }
    void SetPosition(Cardinal Value);
    int Tag = 0;

    // OffsetX of the tree plus the widths of the visible columns before it.
    int GetLeft() const;
    void GetColumnBounds(int& Left, int& Right) const;
    QString GetDisplayName() const;
    void Assign(const TVirtualTreeColumn& Source);
    bool Visible() const { return fOptions & coVisible; }

private:
    friend class TVirtualTreeColumns;
    friend class TVTHeader;
    void Changed();
    // Every published property but the position.
    void AssignProperties(const TVirtualTreeColumn& Source);
    TVirtualTreeColumns* fOwner;
    int fIndex;
    QString fText;
    int fWidth = 50, fMinWidth = 0, fMaxWidth = 10000;
    TVirtualTreeColumnStyle fStyle = vsText;
    int fImageIndex = -1;
    TBiDiMode fBiDiMode = bdLeftToRight;
    TButtonLayout fLayout = blGlyphLeft;
    int fMargin = -1, fSpacing = 4;
    TVTColumnOptions fOptions = DefaultColumnOptions;
    Cardinal fPosition = 0;
};

class TVTHeader;

class TVirtualTreeColumns {
public:
    explicit TVirtualTreeColumns(TVTHeader* Header) : fHeader(Header) {}
    TVirtualTreeColumn* Add();
    void Delete(int Index);
    void Clear();
    int Count() const { return int(fItems.size()); }
    TVirtualTreeColumn* Items(int Index) const { return fItems.at(size_t(Index)).get(); }
    TVirtualTreeColumn* operator[](int Index) const { return Items(Index); }
    TVTHeader* Header() const { return fHeader; }
    // Column index at each display position.
    const std::vector<int>& PositionToIndex() const { return fPositionToIndex; }

    int TotalWidth() const;
    TColumnIndex ColumnFromPosition(const TPoint& P) const;
    // The visible column under the client point with its edges; InvalidColumn when none.
    TColumnIndex GetColumnAndBounds(const TPoint& P, int& Left, int& Right) const;
    TColumnIndex GetFirstColumn() const;
    TColumnIndex GetNextColumn(TColumnIndex Column) const;
    TColumnIndex GetPreviousColumn(TColumnIndex Column) const;
    TColumnIndex GetFirstVisibleColumn() const;
    TColumnIndex GetLastVisibleColumn() const;
    TColumnIndex GetNextVisibleColumn(TColumnIndex Column) const;
    TColumnIndex GetPreviousVisibleColumn(TColumnIndex Column) const;
    void Assign(const TVirtualTreeColumns& Source);

    TColumnIndex HoverIndex = InvalidColumn;
    TColumnIndex DownIndex = InvalidColumn;
    TColumnIndex DropTarget = InvalidColumn;
    bool DropBefore = false;

private:
    friend class TVirtualTreeColumn;
    friend class TVTHeader;
    void Update(TVirtualTreeColumn* Item);
    void FixPositions();
    // Each column's Position becomes its place in fPositionToIndex.
    void NumberPositions();
    void MovePosition(TVirtualTreeColumn* Column, Cardinal NewPosition);
    TVTHeader* fHeader;
    std::vector<std::unique_ptr<TVirtualTreeColumn>> fItems;
    std::vector<int> fPositionToIndex;
};

using TVTHeaderOptions = std::uint16_t;
constexpr TVTHeaderOptions hoAutoResize = 1u << 0;
constexpr TVTHeaderOptions hoColumnResize = 1u << 1;
constexpr TVTHeaderOptions hoDrag = 1u << 2;
constexpr TVTHeaderOptions hoHotTrack = 1u << 3;
constexpr TVTHeaderOptions hoOwnerDraw = 1u << 4;
constexpr TVTHeaderOptions hoRestrictDrag = 1u << 5;
constexpr TVTHeaderOptions hoShowHint = 1u << 6;
constexpr TVTHeaderOptions hoShowImages = 1u << 7;
constexpr TVTHeaderOptions hoShowSortGlyphs = 1u << 8;
constexpr TVTHeaderOptions hoVisible = 1u << 9;

// Places a header cell's image and caption inside Client (already shrunk by the edge).
// Image is (0, 0) without an image; Caption is the text's extent.
void CalculateColumnLayout(const TRect& Client, TSize Image, TSize Caption, TButtonLayout Layout, int Margin,
                           int Spacing, bool RightToLeft, TPoint& ImagePos, TRect& CaptionRect);

enum TSortDirection { sdAscending, sdDescending };
enum TVTHeaderStyle { hsThickButtons, hsFlatButtons, hsPlates };

class TVTHeader {
public:
    explicit TVTHeader(TBaseVirtualTree* Owner);
    TBaseVirtualTree* Treeview() const { return fOwner; }

    int AutoSizeIndex() const { return fAutoSizeIndex; }
    void SetAutoSizeIndex(int Value);
    TColor Background() const { return fBackground; }
    void SetBackground(TColor Value);
    TVirtualTreeColumns& Columns() { return fColumns; }
    const TVirtualTreeColumns& Columns() const { return fColumns; }
    QFont Font;
    int Height() const { return fHeight; }
    void SetHeight(int Value);
    const TVTImageList* Images = nullptr;
    // -1 while the header is invisible or has no columns.
    TColumnIndex MainColumn() const;
    void SetMainColumn(TColumnIndex Value);
    TVTHeaderOptions Options() const { return fOptions; }
    void SetOptions(TVTHeaderOptions Value);
    QPointer<QMenu> PopupMenu;
    TColumnIndex SortColumn() const { return fSortColumn; }
    void SetSortColumn(TColumnIndex Value);
    TSortDirection SortDirection() const { return fSortDirection; }
    void SetSortDirection(TSortDirection Value);
    TVTHeaderStyle Style() const { return fStyle; }
    void SetStyle(TVTHeaderStyle Value);

    // The visible columns in use: header visible with at least one column.
    bool UseColumns() const { return (fOptions & hoVisible) && fColumns.Count() > 0; }
    void AdjustAutoSize();
    void Invalidate();
    void Assign(const TVTHeader& Source);
    // The collection lost column Index: the column numbers the header keeps follow.
    void ColumnDeleted(TColumnIndex Index);

private:
    TBaseVirtualTree* fOwner;
    int fAutoSizeIndex = 0;
    TColor fBackground = clBtnFace;
    TVirtualTreeColumns fColumns{this};
    int fHeight = 24;
    TColumnIndex fMainColumn = 0;
    TVTHeaderOptions fOptions = hoColumnResize | hoDrag;
    TColumnIndex fSortColumn = -1;
    TSortDirection fSortDirection = sdAscending;
    TVTHeaderStyle fStyle = hsThickButtons;
};

// ---------------------------------------------------------------- painting

// A painter with the class library's canvas state: font (with a change counter), brush and
// pen colours; text is drawn from its top-left corner.
class TVTCanvas {
public:
    explicit TVTCanvas(QPainter& Painter, const QFont& Font);
    QPainter& Painter() { return fPainter; }
    const QFont& Font() const { return fFont; }
    void SetFont(const QFont& Value);
    unsigned FontChanges() const { return fFontChanges; }
    TColor FontColor = clWindowText;
    TColor BrushColor = clWindow;
    TColor PenColor = clBlack;
    bool BrushClear = false;
    void FillRect(const TRect& R);
    void FillRect(const TRect& R, TColor Color);
    // A line from (X1, Y1) up to, not including, (X2, Y2).
    void Line(int X1, int Y1, int X2, int Y2);
    void TextOut(int X, int Y, const QString& Text, const TRect* Clip = nullptr);
    int TextWidth(const QString& Text) const;
    int TextHeight() const;

private:
    QPainter& fPainter;
    QFont fFont;
    unsigned fFontChanges = 0;
};

// Text cut to Width with "..." of EllipsisWidth pixels, measured by TextWidth.
QString ShortenString(const std::function<int(const QString&)>& TextWidth, const QString& S, int Width,
                      int EllipsisWidth);
QString ShortenString(const QFont& Font, const QString& S, int Width, int EllipsisWidth);

enum TVTImageKind { vikNormal, vikSelected, vikState, vikOverlay };
enum TItemEraseAction { ieDefault, ieNone, ieColor };
enum TVTLineStyle { lsNone = -1, lsLowerRight, lsThrough, lsThroughRight, lsRightOnly, lsUpperRight };
enum TDropMode { dmNowhere, dmAbove, dmOnNode, dmBelow };
// The check-type byte of a node and of the stream: 1 check box, 2 tri-state box, 3 radio, 4 button.
enum TCheckType : std::uint8_t { ctNone, ctCheckBox, ctTriStateCheckBox, ctRadioButton, ctButton };
enum TCheckState : std::uint8_t { csUncheckedNormal, csCheckedNormal, csMixedNormal, csUncheckedPressed, csCheckedPressed };

// Where a point lies relative to the rows (bits of THitInfo::HitPositions).
using THitPositions = std::uint16_t;
constexpr THitPositions hiAbove = 0x0001, hiBelow = 0x0002, hiNowhere = 0x0004, hiOnItem = 0x0008,
                        hiOnItemButton = 0x0010, hiOnItemIcon = 0x0020, hiOnItemCheckbox = 0x0040,
                        hiOnItemIndent = 0x0080, hiOnItemLabel = 0x0100, hiOnItemRight = 0x0200, hiToLeft = 0x0800,
                        hiToRight = 0x1000;
struct THitInfo {
    PVirtualNode HitNode = nullptr;
    THitPositions HitPositions = 0;
    TColumnIndex HitColumn = InvalidColumn;
};

// ---------------------------------------------------------------- the tree

enum TScrollBars { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TScrollBarStyle { sbmRegular, sbmFlat, sbm3D };

class TScrollBarOptions {
public:
    explicit TScrollBarOptions(TBaseVirtualTree* Owner) : fOwner(Owner) {}
    bool AlwaysVisible() const { return fAlwaysVisible; }
    void SetAlwaysVisible(bool Value);
    TScrollBars ScrollBars() const { return fScrollBars; }
    void SetScrollBars(TScrollBars Value);
    TScrollBarStyle ScrollBarStyle() const { return fStyle; }
    void SetScrollBarStyle(TScrollBarStyle Value) { fStyle = Value; } // one look on every desktop

private:
    TBaseVirtualTree* fOwner;
    bool fAlwaysVisible = false;
    TScrollBars fScrollBars = ssBoth;
    TScrollBarStyle fStyle = sbmRegular;
};

// The tree's seven colours, by index.
class TVTColors {
public:
    explicit TVTColors(TBaseVirtualTree* Owner) : fOwner(Owner) {}
    enum { DisabledColorIndex, DropMarkColorIndex, DropTargetColorIndex, FocusedSelectionColorIndex,
           GridLineColorIndex, TreeLineColorIndex, UnfocusedSelectionColorIndex };
    TColor Color(int Index) const { return fColors[Index]; }
    void SetColor(int Index, TColor Value);
    TColor DisabledColor() const { return fColors[0]; }
    TColor DropMarkColor() const { return fColors[1]; }
    TColor DropTargetColor() const { return fColors[2]; }
    TColor FocusedSelectionColor() const { return fColors[3]; }
    TColor GridLineColor() const { return fColors[4]; }
    TColor TreeLineColor() const { return fColors[5]; }
    TColor UnfocusedSelectionColor() const { return fColors[6]; }

private:
    TBaseVirtualTree* fOwner;
    TColor fColors[7] = {clBtnShadow, 0xC0C0C0, clHighlight, clHighlight, clBtnFace, clBtnFace, clBtnFace};
};

enum THintAnimationType { hatNone, hatFade, hatSlide };
enum TVTHintMode { hmDefault, hmHint, hmHintAndDefault, hmTooltip };
enum TVTDragImageKind { diComplete, diMainColumnOnly, diNoImage };
enum TDragType { dtOLE, dtVCL };
enum TDragMode { dmManual, dmAutomatic };
enum TDragState { dsDragEnter, dsDragLeave, dsDragMove };
// Result codes of the data-object and drop interfaces.
using HResult = std::int32_t;
// Tree states of the clipboard and of dragging.
constexpr TVirtualTreeStates tsClipboardFlushing = 1u << 4; // the clipboard is being emptied
constexpr TVirtualTreeStates tsPasting = 1u << 5;           // a paste reads this tree's data
constexpr TVirtualTreeStates tsDragPending = 1u << 8;
constexpr TVirtualTreeStates tsDragging = 1u << 9;
constexpr TVirtualTreeStates tsHintStale = 1u << 15;     // a node went while a hint showed
constexpr TVirtualTreeStates tsHintAnimation = 1u << 17; // the hint window is fading or sliding in
using TDragOperations = std::uint8_t;
constexpr TDragOperations doCopy = 1, doMove = 2, doLink = 4;
using TOLEFormats = std::uint8_t;
constexpr TOLEFormats ofNative = 1, ofUnicodeText = 2, ofText = 4;

// Scroll codes of the bars, as the scroll table names them.
enum TScrollCode { SB_LINEUP, SB_LINEDOWN, SB_PAGEUP, SB_PAGEDOWN, SB_THUMBPOSITION, SB_THUMBTRACK,
                   SB_TOP, SB_BOTTOM, SB_ENDSCROLL };

// What the tree decided to show as a hint for a point (client coordinates).
struct TVTHintRequest {
    PVirtualNode Node = nullptr;
    TColumnIndex Column = NoColumn;
    TRect HintArea;   // the cell, clipped to the client width
    TRect CursorRect; // the hint stays while the mouse is inside
    QString Text;     // for a tooltip, the cell's text
    QPoint GlobalPos;
    bool Tooltip = false;
    int TextLeft = 0; // where the cut-off text starts, for a tooltip
};

// The application's help, opened by F1 with a non-zero context; without it F1 does nothing.
void SetApplicationHelp(std::function<void(int HelpContext)> Hook);

class TBaseVirtualTree : public QAbstractScrollArea, public TVirtualTreeCore {
public:
    explicit TBaseVirtualTree(QWidget* Parent = nullptr);
    ~TBaseVirtualTree() override;

    // ---- properties with their defaults
    unsigned AutoExpandDelay = 1000;
    unsigned AutoScrollDelay = 1000;
    unsigned AutoScrollInterval() const { return fAutoScrollInterval; }
    void SetAutoScrollInterval(unsigned Value) { fAutoScrollInterval = std::clamp(Value, 1u, 1000u); }
    const QPixmap& Background() const { return fBackground; }
    void SetBackground(const QPixmap& Value);
    unsigned ChangeDelay = 0;
    TCheckImageKind CheckImageKind() const { return fCheckImageKind; }
    void SetCheckImageKind(TCheckImageKind Value);
    TVTColors& Colors() { return fColors; }
    const TVTColors& Colors() const { return fColors; }
    TColor Color() const { return fColor; }
    void SetColor(TColor Value);
    TVTNodeAttachMode DefaultPasteMode = amAddChildLast;
    TVTDragImageKind DragImageKind = diComplete;
    TDragOperations DragOperations = doCopy | doMove;
    TDragType DragType = dtOLE;
    unsigned EditDelay = 1000;
    TVTHeader& Header() { return fHeader; }
    const TVTHeader& Header() const { return fHeader; }
    THintAnimationType HintAnimation = hatNone;
    TVTHintMode HintMode = hmDefault;
    TCursor HotCursor = crDefault;
    const TVTImageList* Images() const { return fImages; }
    void SetImages(const TVTImageList* Value);
    const TVTImageList* StateImages() const { return fStateImages; }
    void SetStateImages(const TVTImageList* Value);
    unsigned Indent() const { return fIndent; }
    void SetIndent(unsigned Value);
    int Margin() const { return fMargin; }
    void SetMargin(int Value);
    TOLEFormats OLEFormats() const { return fOLEFormats; }
    // The data on offer (also the clipboard's current data of this tree) follows at once.
    void SetOLEFormats(TOLEFormats Value);
    void SetOptions(TVirtualTreeOptions Value) override;
    TScrollBarOptions& ScrollBarOptions() { return fScrollBarOptions; }
    TColumnIndex FocusedColumn() const { return fFocusedColumn; }
    void SetFocusedColumn(TColumnIndex Value);
    void SetFocusedNode(PVirtualNode Node) { DoFocusNode(Node, true); }

    // ---- selection: mirrors nsSelected, kept in address order
    bool Selected(PVirtualNode Node) const { return Node && (Node->States & nsSelected); }
    void SetSelected(PVirtualNode Node, bool Value);
    Cardinal SelectedCount() const { return fSelectionCount; }
    std::vector<PVirtualNode> GetSelectedNodes(bool TopOnly = false);
    void ClearSelection();
    void AddToSelection(PVirtualNode Node);
    void AddToSelection(const std::vector<PVirtualNode>& Nodes, bool Force);
    void RemoveFromSelection(PVirtualNode Node);
    void SelectNodes(PVirtualNode StartNode, PVirtualNode EndNode, bool AddOnly);
    // Tree order of two nodes: negative, 0 or positive.
    int CompareNodePositions(PVirtualNode Node1, PVirtualNode Node2) const;
    std::function<void(TBaseVirtualTree*, PVirtualNode)> OnChange;
    std::function<void(TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, TColumnIndex, bool&)> OnFocusChanging;
    std::function<void(TBaseVirtualTree*, PVirtualNode, TColumnIndex)> OnFocusChanged;

    // ---- layout and scrolling
    int ClientWidth() const override;
    int ClientHeight() const override;
    std::int64_t RangeX();
    // Test hook: the range from a fresh walk over the rows, as RangeX must always answer.
    std::int64_t RangeXByFullWalk();
    TRect GetDisplayRect(PVirtualNode Node, TColumnIndex Column, bool TextOnly);
    void InvalidateNode(PVirtualNode Node) override;
    void InvalidateToBottom(PVirtualNode Node) override;
    void Invalidate() override;
    bool ScrollIntoView(PVirtualNode Node, bool Horizontally) override;
    void UpdateScrollBars(bool DoRepaint) override;
    void UpdateHorizontalScrollBar(bool DoRepaint);
    void UpdateVerticalScrollBar(bool DoRepaint) override;
    void SetOffsetX(std::int64_t Value);
    void SetOffsetY(std::int64_t Value);
    // One step of a scroll bar by its code (the bars' actions come here).
    void DoScroll(Qt::Orientation Orientation, TScrollCode Code, int TrackPos = 0);
    // The vertical step of auto-scrolling; the horizontal one is 8.
    int AutoScrollStepY() const { return fAutoScrollStepY; }

    // ---- events; each fires through its virtual Do... operation
    std::function<void(TBaseVirtualTree*, PVirtualNode, PVirtualNode, TVirtualNodeInitStates&)> OnInitNode;
    std::function<void(TBaseVirtualTree*, PVirtualNode, Cardinal&)> OnInitChildren;
    std::function<void(TBaseVirtualTree*, PVirtualNode)> OnFreeNode;
    std::function<void(TBaseVirtualTree*, int&)> OnGetNodeDataSize;
    std::function<void(TBaseVirtualTree*, PVirtualNode)> OnResetNode;
    std::function<void(TBaseVirtualTree*, PVirtualNode, bool&)> OnExpanding;
    std::function<void(TBaseVirtualTree*, PVirtualNode, bool&)> OnCollapsing;
    std::function<void(TBaseVirtualTree*, PVirtualNode)> OnExpanded;
    std::function<void(TBaseVirtualTree*, PVirtualNode)> OnCollapsed;
    std::function<void(TBaseVirtualTree*, PVirtualNode)> OnStructureChange;
    std::function<void(TBaseVirtualTree*, PVirtualNode, PVirtualNode, bool&)> OnNodeMoving;
    std::function<void(TBaseVirtualTree*, PVirtualNode)> OnNodeMoved;
    std::function<void(TVTHeader*, TColumnIndex)> OnColumnResize;

    // ---- mouse and keyboard
    THitInfo GetHitTestInfoAt(int X, int Y);
    // Whether a cell shows nothing; never here, the string tree asks for its text.
    virtual bool ColumnIsEmpty(PVirtualNode Node, TColumnIndex Column);

    // ---- in-place editing: the owner's OnCreateEditor may hand in its own link; its editor
    // ends the edit with EndEditNode (Enter, focus loss) or CancelEditNode (Escape).
    virtual bool EditNode(PVirtualNode Node, TColumnIndex Column);
    void EndEditNode();
    void CancelEditNode() override;
    bool IsEditing() const { return TreeStates() & tsEditing; }
    TColumnIndex EditColumn() const { return fEditColumn; }
    // The link of the running edit; it is released after the edit, once the editor's own call has returned.
    const std::shared_ptr<IVTEditLink>& EditLink() const { return fEditLink; }
    std::function<void(TBaseVirtualTree*, PVirtualNode, TColumnIndex, bool&)> OnEditing;
    std::function<void(TBaseVirtualTree*, PVirtualNode, TColumnIndex, std::shared_ptr<IVTEditLink>&)> OnCreateEditor;
    std::function<void(TBaseVirtualTree*, PVirtualNode, TColumnIndex)> OnEdited;
    std::function<void(TBaseVirtualTree*, TColumnIndex)> OnEditCancelled;

    // ---- popup menu, help, hints
    // Asked for the right-clicked node, then its ancestors while AskParent stays true.
    std::function<void(TBaseVirtualTree*, PVirtualNode, TColumnIndex, const TPoint&, bool&, QMenu*&)> OnGetPopupMenu;
    std::function<void(TBaseVirtualTree*, PVirtualNode, TColumnIndex, int&)> OnGetHelpContext;
    int HelpContext = 0;
    bool ShowHint = true;
    // Selects or deselects every visible node from NodeFrom to NodeTo against the range anchor.
    void ToggleSelection(PVirtualNode NodeFrom, PVirtualNode NodeTo);
    // Sets the auto-scroll directions for a client point near an edge and starts timer 4.
    virtual void CheckAutoScroll(int X, int Y);
    // The hint for a client point, or false when none is shown there.
    bool GetHintRequest(const QPoint& ClientPos, TVTHintRequest& Request);
    // ---- check boxes
    void SetCheckState(PVirtualNode Node, std::uint8_t NewState);
    PVirtualNode CheckNode() const { return fCheckNode; }
    std::function<void(TBaseVirtualTree*, PVirtualNode, std::uint8_t&, bool&)> OnChecking;
    std::function<void(TBaseVirtualTree*, PVirtualNode)> OnChecked;
    std::function<void(TBaseVirtualTree*, PVirtualNode, PVirtualNode)> OnHotChange;

    // ---- painting events
    std::function<void(TBaseVirtualTree*, TVTCanvas&)> OnBeforePaint;
    std::function<void(TBaseVirtualTree*, TVTCanvas&)> OnAfterPaint;
    std::function<void(TBaseVirtualTree*, TVTCanvas&, PVirtualNode, const TRect&, bool&)> OnBeforeItemPaint;
    std::function<void(TBaseVirtualTree*, TVTCanvas&, PVirtualNode, const TRect&, TColor&, TItemEraseAction&)>
        OnBeforeItemErase;
    std::function<void(TBaseVirtualTree*, TVTCanvas&, PVirtualNode, const TRect&)> OnAfterItemErase;
    std::function<void(TBaseVirtualTree*, TVTCanvas&, PVirtualNode, TColumnIndex, const TRect&)> OnBeforeCellPaint;
    std::function<void(TBaseVirtualTree*, TVTCanvas&, PVirtualNode, TColumnIndex, const TRect&)> OnAfterCellPaint;
    std::function<void(TBaseVirtualTree*, TVTCanvas&, PVirtualNode, const TRect&)> OnAfterItemPaint;
    std::function<void(TBaseVirtualTree*, PVirtualNode, TVTImageKind, TColumnIndex, int&)> OnGetImageIndex;
    std::function<void(TVTHeader*, TColumnIndex)> OnHeaderClick;
    // Draws a vsOwnerDraw column's header cell with hoOwnerDraw: column, cell, hover, pressed.
    std::function<void(TVTHeader*, TVTCanvas&, TVirtualTreeColumn*, const TRect&, bool, bool)> OnDrawHeader;
    std::function<void(TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, int&)> OnCompareNodes;

    // Paints the rows inside Window (content coordinates) with Window's top-left at the
    // painter's origin: grid lines, background picture, main column only, selected rows on.
    void PaintTree(QPainter& Target, const TRect& Window, bool PaintGrid, bool UseBackground, bool MainColumnOnly,
                   bool FromFirstSelected);
    virtual int GetCheckImage(PVirtualNode Node);
    PVirtualNode DropTargetNode = nullptr;
    TDropMode LastDropMode = dmNowhere;
    // The rubber band in content coordinates, drawn while set.
    bool DrawSelectionRect = false;
    TRect SelectionRect;

    // MoveTo raising EVirtualTreeError.
    void MoveTo(PVirtualNode Source, PVirtualNode Target, TVTNodeAttachMode Mode, bool ChildrenOnly);
    void Clear() override;
    bool Painting() const { return fPainting; }

    // Column resize notification (from the column model).
    virtual void DoColumnResize(TColumnIndex Column);
    // The header lost column Index: the focused and the edited column follow.
    void ColumnDeleted(TColumnIndex Index);
    // Header changes that move the cells.
    void HeaderChanged();
    // The strip above the rows that shows the header (nil while it is hidden).
    QWidget* HeaderWidget() const;
    virtual void DoHeaderClick(TColumnIndex Column);
    virtual bool DoHeaderDragging(TColumnIndex Column);
    virtual void DoHeaderDragged(TColumnIndex Column);

    // ---- the tree stream: a 12-byte header, then one node chunk per node (the device must seek)
    void SaveToStream(QIODevice& Stream, PVirtualNode Node = nullptr);
    virtual void LoadFromFile(const QString& FileName);
    virtual void LoadFromStream(QIODevice& Stream);
    // Reads one node chunk into TargetNode (nil: the root) and restores the stored selection.
    void AddFromStream(QIODevice& Stream, PVirtualNode TargetNode);
    // Writes Node with its subtree as one node chunk.
    void WriteNode(QIODevice& Stream, PVirtualNode Node);
    // OnLoadNode reads from a device holding exactly the node's user-data chunk.
    std::function<void(TBaseVirtualTree*, PVirtualNode, QIODevice&)> OnLoadNode;
    std::function<void(TBaseVirtualTree*, PVirtualNode, QIODevice&)> OnSaveNode;
    std::function<void(TBaseVirtualTree*, PVirtualNode)> OnNodeCopied;
    std::function<void(TBaseVirtualTree*, PVirtualNode, PVirtualNode, bool&)> OnNodeCopying;

    // ---- clipboard and drag and drop (TBaseDragDropManager below)
    // Marks the selected nodes and offers them on the clipboard; raises SClipboardFailed.
    void CopyToClipboard();
    void CutToClipboard();
    // Inserts the clipboard's nodes at the focused node; a pending cut of the source moves them.
    bool PasteFromClipboard();
    // Drops the cut or copy marks; empties the clipboard when it still holds this tree's data.
    void CancelCutOrCopy();
    bool ProcessOLEData(TBaseVirtualTree* Source, const QMimeData* DataObject, PVirtualNode TargetNode,
                        TVTNodeAttachMode Mode, bool Optimized);
    TBaseDragDropManager* DragManager();
    TDragMode DragMode = dmManual;
    // The effect a drop would have, from the source, the keys and the allowed effects (doCopy...).
    virtual int DetermineDropEffect(QObject* Source, TShiftState Shift, const QPoint& Pt, int AllowedEffects);
    // The drop target side; points are client coordinates. Answers result codes.
    virtual HResult DragEnter(const QMimeData* DataObject, TShiftState Shift, const QPoint& Pt, int& Effect);
    virtual HResult DragOver(QObject* Source, TShiftState Shift, TDragState State, const QPoint& Pt, int& Effect);
    virtual void DragLeave();
    virtual HResult DragDrop(const QMimeData* DataObject, TShiftState Shift, const QPoint& Pt, int& Effect);
    // The class library's drag over and onto the tree (no data; the source is the dragging object).
    int ClassDragOver(QObject* Source, TShiftState Shift, TDragState State, const QPoint& Pt);
    void ClassDragDrop(QObject* Source, TShiftState Shift, const QPoint& Pt);
    // Starts the drag of the selected nodes as the mouse does.
    void BeginDragOfSelection(const QPoint& ClientPt);
    std::function<void(TBaseVirtualTree*, PVirtualNode, TColumnIndex, bool&)> OnDragAllowed;
    std::function<void(TBaseVirtualTree*, QObject*, TShiftState, TDragState, const QPoint&, TDropMode, int&, bool&)>
        OnDragOver;
    std::function<void(TBaseVirtualTree*, QObject*, const QMimeData*, const std::vector<std::uint16_t>&, TShiftState,
                       const QPoint&, int&, TDropMode)>
        OnDragDrop;

protected:
    void DoInitNode(PVirtualNode Parent, PVirtualNode Node, TVirtualNodeInitStates& InitStates) override;
    void DoInitChildren(PVirtualNode Node, Cardinal& ChildCount) override;
    void DoFreeNode(PVirtualNode Node) override;
    void DoGetNodeDataSize(int& Size) override;
    void DoReset(PVirtualNode Node) override;
    bool DoExpanding(PVirtualNode Node) override;
    bool DoCollapsing(PVirtualNode Node) override;
    void DoExpanded(PVirtualNode Node) override;
    void DoCollapsed(PVirtualNode Node) override;
    bool DoNodeMoving(PVirtualNode Node, PVirtualNode NewParent) override;
    void DoNodeMoved(PVirtualNode Node) override;
    void DoStructureChange(PVirtualNode Node) override;
    void StructureChange(PVirtualNode Node) override;
    int DoCompare(PVirtualNode Node1, PVirtualNode Node2, int Column) override;
    bool AutoSortWanted() const override;
    void AutoSort(PVirtualNode Parent) override;
    void SetUpdateState(bool Updating) override;
    virtual bool DoFocusChanging(PVirtualNode OldNode, PVirtualNode NewNode, TColumnIndex OldColumn,
                                 TColumnIndex NewColumn);
    virtual void DoFocusChange(PVirtualNode Node, TColumnIndex Column);
    virtual void DoFocusNode(PVirtualNode Node, bool Ask);
    void Change(PVirtualNode Node) override;
    virtual void DoChange(PVirtualNode Node);
    void SelectionNodeRemoved(PVirtualNode Node, bool Deferred) override;
    void SelectionAddInit(PVirtualNode Node) override;
    void SelectionClear() override { ClearSelection(); }
    void SelectionPack() override;
    void AnimateToggle(PVirtualNode Node, bool Expand, std::int64_t Pixels) override;
    // Width of a node's content in a column; 0 here, the string tree measures its text.
    virtual int DoGetNodeWidth(PVirtualNode Node, TColumnIndex Column);
    virtual void DoPaintNode(TVTCanvas& Canvas, PVirtualNode Node, TColumnIndex Column, const TRect& ContentRect,
                             const TRect& CellRect);
    virtual void DoPaintDropMark(TVTCanvas& Canvas, PVirtualNode Node, const TRect& R);
    virtual void DoBeforePaint(TVTCanvas& Canvas);
    virtual void DoAfterPaint(TVTCanvas& Canvas);
    virtual bool DoBeforeItemPaint(TVTCanvas& Canvas, PVirtualNode Node, const TRect& ItemRect);
    virtual void DoBeforeItemErase(TVTCanvas& Canvas, PVirtualNode Node, const TRect& ItemRect, TColor& Color,
                                   TItemEraseAction& EraseAction);
    virtual void DoAfterItemErase(TVTCanvas& Canvas, PVirtualNode Node, const TRect& ItemRect);
    virtual void DoBeforeCellPaint(TVTCanvas& Canvas, PVirtualNode Node, TColumnIndex Column, const TRect& CellRect);
    virtual void DoAfterCellPaint(TVTCanvas& Canvas, PVirtualNode Node, TColumnIndex Column, const TRect& CellRect);
    virtual void DoAfterItemPaint(TVTCanvas& Canvas, PVirtualNode Node, const TRect& ItemRect);
    virtual void GetNextColumnToPaint(PVirtualNode Node, TColumnIndex Column, TRect& CellRect, int& NextPosition);
    // The cell being edited is not painted.
    virtual bool IsEditedCell(PVirtualNode Node, TColumnIndex Column) const
    {
        return (TreeStates() & tsEditing) && Node == FocusedNode() && Column == fEditColumn;
    }
    virtual bool DoCanEdit(PVirtualNode Node, TColumnIndex Column);
    virtual std::shared_ptr<IVTEditLink> DoCreateEditor(PVirtualNode Node, TColumnIndex Column);
    virtual void DoEdit();
    virtual void DoEndEdit();
    virtual void DoCancelEdit();
    virtual void DoEdited(PVirtualNode Node, TColumnIndex Column);
    virtual void DoEditCancelled(TColumnIndex Column);
    // One auto-scroll step for the mouse at the client point.
    virtual void DoAutoScroll(int X, int Y);
    virtual QString DoGetNodeHint(PVirtualNode Node, TColumnIndex Column);
    virtual QString DoGetNodeTooltip(PVirtualNode Node, TColumnIndex Column);
    // Shows a decided hint; the tree's hint window takes this over.
    virtual bool ShowNodeHint(const TVTHintRequest& Request);
    // The rubber band moved from OldRect to NewRect (content coordinates): nodes change selection.
    bool HandleDrawSelection(const TRect& OldRect, const TRect& NewRect);
    void paintEvent(QPaintEvent* Event) override;
    // Image index of a kind; -1 without a handler.
    virtual int DoGetImageIndex(PVirtualNode Node, int Kind, TColumnIndex Column);

    // ---- the tree stream
    virtual void DoLoadUserData(PVirtualNode Node, QIODevice& Stream);
    virtual void DoSaveUserData(PVirtualNode Node, QIODevice& Stream);
    // The chunk's bytes follow at the stream's position; the reader moves past it afterwards.
    virtual bool ReadChunk(QIODevice& Stream, PVirtualNode Node, int ChunkType, int ChunkSize);
    virtual void ReadNode(QIODevice& Stream, PVirtualNode Node);
    virtual void SkipNode(QIODevice& Stream);
    // The chunks that follow a node's base chunk: user data here, the caption in string trees.
    virtual void WriteChunks(QIODevice& Stream, PVirtualNode Node);
    virtual void DoNodeCopied(PVirtualNode Node);
    virtual bool DoNodeCopying(PVirtualNode Node, PVirtualNode NewParent);
    void MoveToOtherTree(PVirtualNode Source, TVirtualTreeCore* TargetTree, PVirtualNode Target,
                         TVTNodeAttachMode Mode, bool ChildrenOnly) override;
    void ClearCutCopy() override;
    // Timer 1: a drop target with children waited on long enough opens.
    void ExpandDropTarget();
    virtual bool DoDragAllowed(PVirtualNode Node, TColumnIndex Column);
    virtual void DoDragging(const QPoint& ClientPt);
    virtual bool DoDragOver(QObject* Source, TShiftState Shift, TDragState State, const QPoint& Pt, TDropMode Mode,
                            int& Effect);
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dragLeaveEvent(QDragLeaveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

    void timerEvent(QTimerEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    virtual void DoHotChange(PVirtualNode Old, PVirtualNode New);
    void keyReleaseEvent(QKeyEvent* Event) override;
    virtual bool DoChecking(PVirtualNode Node, std::uint8_t& NewState);
    virtual void DoChecked(PVirtualNode Node);
    void resizeEvent(QResizeEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void scrollContentsBy(int, int) override {}
    bool viewportEvent(QEvent* Event) override;

    // Window timers 1 to 6.
    enum { ExpandTimer = 1, EditTimer, HeaderTimer, ScrollTimer, ChangeTimer, StructureChangeTimer };
    QBasicTimer fTimers[7];
    void StartTimer(int Id, int Ms) { fTimers[Id].start(Ms, this); }
    void StopTimer(int Id) { fTimers[Id].stop(); }

    bool fPainting = false;
    bool fAnimating = false; // paints fill the bands an animated toggle uncovers

private:
    // The rows of Area (client coordinates of the target) with content at (OffX, OffY).
    void PaintRows(QPainter& Painter, const TRect& Area, std::int64_t OffX, std::int64_t OffY, int ClientW,
                   bool PaintGrid, bool UseBackground, bool MainColumnOnly, bool FromFirstSelected);
    void PaintTreeLines(TVTCanvas& Canvas, PVirtualNode Node, const TRect& Cell, int RowTop, int Centre, int Levels);
    void PaintButton(TVTCanvas& Canvas, bool Expanded, int X, int Y);
    void EraseArea(TVTCanvas& Canvas, const TRect& R, bool UseBackground);
    void ScrollBarAction(Qt::Orientation Orientation, int Action);
    void ApplyScrollBarPolicies();
    int SetScrollBar(QScrollBar* Bar, bool Allowed, std::int64_t Range, int Client, int Step, std::int64_t Offset);
    void FlushDeferredLayout();
    // The rows the horizontal range is taken over: kept while no node changes, so a vertical
    // scroll walks only the rows that came into view (widths are asked for every time).
    struct TRangeXRow {
        PVirtualNode Node;
        std::int64_t Top; // content coordinates
        Cardinal Level;
    };
    std::vector<TRangeXRow> fRangeXRows;
    std::vector<TRangeXRow> fRangeXSpare; // the buffer before, reused
    std::uint64_t fRangeXGeneration = ~std::uint64_t(0);
    int fRangeXHeight = -1;
    std::int64_t fRangeXView = -1; // the content y at the client's top
    void UpdateRangeXRows();
    bool fHorizontalBarPending = false;
    void RequestHorizontalScrollBar();
    void WalkRangeXRows(std::vector<TRangeXRow>& Rows, PVirtualNode From, std::int64_t Top, std::int64_t End);

    // Reads node chunks without recursion; Limit is the end of the enclosing chunk.
    void ReadNodeWithin(QIODevice& Stream, PVirtualNode Node, qint64 Limit);
    void ReadBaseChunk(QIODevice& Stream, PVirtualNode Node, qint64 End);
    std::vector<PVirtualNode> fStreamSelected; // nodes stored as selected, while reading
    int fStreamReadDepth = 0;                  // nested node readings (a base chunk read alone)
    void AnswerDragOver(QObject* Source, TShiftState Shift, TDragState State, const QPoint& Pt, int& Effect);
    void AnswerClassDrag(QDragMoveEvent* Event, TDragState State);
    friend class TVTTransfer;
    friend class TVTHeaderWidget;
    friend class TVTDataObject;
    friend class TVTDragDropManager;
    std::shared_ptr<TBaseDragDropManager> fDragManager;
    std::shared_ptr<TVTTransfer> fTransfer; // clipboard and drag state, made on first use
    TVTTransfer& Transfer();

    TOLEFormats fOLEFormats = ofNative | ofUnicodeText | ofText;
    TVTHeader fHeader{this};
    TVTHeaderWidget* fHeaderWidget = nullptr;
    TVTColors fColors{this};
    TScrollBarOptions fScrollBarOptions{this};
    TColor fColor = clWindow;
    QPixmap fBackground;
    TCheckImageKind fCheckImageKind = ckLightCheck;
    const TVTImageList* fImages = nullptr;
    const TVTImageList* fStateImages = nullptr;
    unsigned fIndent = 18;
    int fMargin = 4;
    unsigned fAutoScrollInterval = 1;
    TColumnIndex fFocusedColumn = NoColumn;
    int fAutoScrollStepY = 18;
    int fWheelRemainder = 0;
    bool fSettingBars = false;
    bool fDeferredLayout = false;
    PVirtualNode fLastStructureChangeNode = nullptr;
    PVirtualNode fLastChangedNode = nullptr;
    PVirtualNode fCheckNode = nullptr;
    void PressCheckNode(PVirtualNode Node);
    void ClickCheckNode(PVirtualNode Node);
    void UpdateTristateParent(PVirtualNode Parent);
    // Selection entries by address; nil entries are tombstones of nodes deleted in an update.
    std::vector<PVirtualNode> fSelection;
    Cardinal fSelectionCount = 0;
    PVirtualNode fRangeAnchor = nullptr;
    int fSelectionLevel = -1;
    bool InternalAddToSelection(std::vector<PVirtualNode> Nodes, bool Force);
    // In-place editing.
    TColumnIndex fEditColumn = NoColumn;
    std::shared_ptr<IVTEditLink> fEditLink;
    PVirtualNode fEditNode = nullptr;
    bool fDestroying = false;
    // Ends (Accept) or cancels the link's editor and gives the tree the focus back when the editor had it.
    void CloseEditor(bool Accept);
    bool EditorHasFocus() const;
    void ReleaseEditLinkLater();
    void EditedNodeFreed(PVirtualNode Node);
    // The clipboard and drag state forget a freed node.
    void TransferNodeFreed(PVirtualNode Node);
    void EditColumnResized(TColumnIndex Column);

    // Mouse and keyboard helpers.
    enum { AutoScrollLeft = 1, AutoScrollUp = 2, AutoScrollRight = 4, AutoScrollDown = 8 };
    unsigned fScrollDirections = 0;
    QPoint fLastMousePos;
    Qt::KeyboardModifiers fDrawSelectionModifiers;
    void PackDeselected();
    // The hot node is the one under the client point (hot tracking).
    void UpdateHotNode(const QPoint& ClientPos);
    // Empties the selection without repaint or notification; true when something was selected.
    bool ClearSelectionQuietly();
    TRect MainColumnContentBounds();
    TPoint ContentPoint(const QPoint& Client) const;
    void UpdateRubberBand();
    void EndRubberBand();
    void StopAutoScroll();
    void AutoScrollTick();
    void DoPopupMenu(PVirtualNode Node, TColumnIndex Column, const QPoint& ClientPos);
    void DoHelp();
    void HintRequest(QHelpEvent* Event);
    TRect fHintCursorRect;
    void HideNodeHint();
    // The shown hint goes once the mouse leaves the area it belongs to.
    void CheckHintCursor(const QPoint& ClientPos);

protected:
    // Cancels a running edit without telling the owner; every destructor of the tree calls it first.
    void ShutDownEdit();
};

// ---------------------------------------------------------------- string tree

enum TVSTTextType { ttNormal, ttStatic };
using TVSTOptions = std::uint8_t;
constexpr TVSTOptions soSaveCaptions = 1, soShowStaticText = 2;

// An in-place editor of a cell, held by the tree for one edit.
class IVTEditLink {
public:
    virtual ~IVTEditLink() = default;
    virtual bool BeginEdit() = 0;
    virtual bool CancelEdit() = 0;
    virtual bool IsActive() = 0;
    virtual bool EndEdit() = 0;
    virtual bool PrepareEdit(TBaseVirtualTree* Tree, PVirtualNode Node, TColumnIndex Column) = 0;
    virtual TRect GetBounds() = 0;
    virtual void SetBounds(const TRect& R) = 0;
};

// Cells show the owner's UTF-16 texts, asked for through OnGetText whenever they are needed.
class TCustomVirtualStringTree : public TBaseVirtualTree {
public:
    explicit TCustomVirtualStringTree(QWidget* Parent = nullptr);
    ~TCustomVirtualStringTree() override;

    const QString& DefaultText() const { return fDefaultText; }
    void SetDefaultText(const QString& Value);
    TVSTOptions StringOptions() const { return fStringOptions; }
    void SetStringOptions(TVSTOptions Value);

    std::function<void(TBaseVirtualTree*, TVTCanvas&, PVirtualNode, TColumnIndex, TVSTTextType)> OnPaintText;
    std::function<void(TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType, QString&)> OnGetText;
    std::function<void(TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType, QString&)> OnGetHint;
    std::function<void(TBaseVirtualTree*, PVirtualNode, TColumnIndex, const QString&)> OnNewText;

    QString Text(PVirtualNode Node, TColumnIndex Column) { return DoGetText(Node, Column, ttNormal); }
    void InvalidateNode(PVirtualNode Node) override;
    // The font, rectangle and text an editor needs for a cell.
    void GetTextInfo(PVirtualNode Node, TColumnIndex Column, QFont& Font, TRect& R, QString& Text);
    int NodeWidth(PVirtualNode Node, TColumnIndex Column) { return DoGetNodeWidth(Node, Column); }
    int EllipsisWidth() const { return fEllipsisWidth; }
    // For the hint window: the cell's styling and the owner's hint text.
    void PaintTextForHint(PVirtualNode Node, TVTCanvas& Canvas, TColumnIndex Column)
    {
        DoPaintText(Node, Canvas, Column, ttNormal);
    }
    QString HintText(PVirtualNode Node, TColumnIndex Column);
    bool ColumnIsEmpty(PVirtualNode Node, TColumnIndex Column) override
    {
        return DoGetText(Node, Column, ttNormal).isEmpty();
    }

protected:
    friend class TStringEditLink;
    // A nil link from OnCreateEditor becomes the tree's own TStringEditLink.
    std::shared_ptr<IVTEditLink> DoCreateEditor(PVirtualNode Node, TColumnIndex Column) override;
    QString DoGetNodeHint(PVirtualNode Node, TColumnIndex Column) override;
    QString DoGetNodeTooltip(PVirtualNode Node, TColumnIndex Column) override;
    virtual void DoPaintText(PVirtualNode Node, TVTCanvas& Canvas, TColumnIndex Column, TVSTTextType TextType);
    virtual QString DoGetText(PVirtualNode Node, TColumnIndex Column, TVSTTextType TextType);
    virtual void DoNewText(PVirtualNode Node, TColumnIndex Column, const QString& Text);
    int DoGetNodeWidth(PVirtualNode Node, TColumnIndex Column) override;
    // Every re-initialised node is measured again.
    void DoReinitNode(PVirtualNode Node) override;
    void DoPaintNode(TVTCanvas& Canvas, PVirtualNode Node, TColumnIndex Column, const TRect& ContentRect,
                     const TRect& CellRect) override;
    void DoBeforePaint(TVTCanvas& Canvas) override;
    bool DoBeforeItemPaint(TVTCanvas& Canvas, PVirtualNode Node, const TRect& ItemRect) override;
    void GetNextColumnToPaint(PVirtualNode Node, TColumnIndex Column, TRect& CellRect, int& NextPosition) override;
    void changeEvent(QEvent* Event) override;
    bool ReadChunk(QIODevice& Stream, PVirtualNode Node, int ChunkType, int ChunkSize) override;
    void WriteChunks(QIODevice& Stream, PVirtualNode Node) override;

private:
    std::int32_t& CachedWidth(PVirtualNode Node);
    void FontChanged();
    struct TCachedText {
        bool Visible;
        QString Text;
        int Width;
    };
    QString fDefaultText = "Node";
    TVSTOptions fStringOptions = soSaveCaptions;
    int fEllipsisWidth = 0;
    int fTextHeight = 0;
    std::vector<TCachedText> fColumnTexts; // by display position, refilled per painted row
    TVTCanvas* fMeasureCanvas = nullptr;
};

class TVirtualStringTree : public TCustomVirtualStringTree {
public:
    using TCustomVirtualStringTree::TCustomVirtualStringTree;
};

// ---------------------------------------------------------------- data transfer

// Result codes.
constexpr HResult S_OK = 0, S_FALSE = 1;
constexpr HResult E_NOTIMPL = HResult(0x80004001), E_FAIL = HResult(0x80004005), E_UNEXPECTED = HResult(0x8000FFFF);
constexpr HResult DV_E_FORMATETC = HResult(0x80040064), DV_E_LINDEX = HResult(0x80040068),
                  DV_E_TYMED = HResult(0x80040069), DV_E_DVASPECT = HResult(0x8004006B);
constexpr HResult OLE_E_ADVISENOTSUPPORTED = HResult(0x80040003), OLE_S_USEREG = 0x00040000,
                  DATA_S_SAMEFORMATETC = 0x00040130;
constexpr HResult DRAGDROP_S_DROP = 0x00040100, DRAGDROP_S_CANCEL = 0x00040101,
                  DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;

// Clipboard formats: the two text formats and the tree's own two, each with a MIME type.
constexpr std::uint16_t CF_TEXT = 1, CF_UNICODETEXT = 13, CF_VIRTUALTREE = 0xC0F0, CF_VTREFERENCE = 0xC0F1;
QString ClipboardFormatMimeType(std::uint16_t Format);
constexpr std::uint32_t DVASPECT_CONTENT = 1, TYMED_HGLOBAL = 1, TYMED_ISTREAM = 4, DATADIR_GET = 1, DATADIR_SET = 2;

struct TFormatEtc {
    std::uint16_t cfFormat = 0;
    void* ptd = nullptr;
    std::uint32_t dwAspect = DVASPECT_CONTENT;
    std::int32_t lindex = -1;
    std::uint32_t tymed = TYMED_HGLOBAL;
};
// A rendered block; Handle is the block's bytes.
struct TStgMedium {
    std::uint32_t tymed = 0;
    QByteArray Handle;
};

class TFormatEtcList {
public:
    TFormatEtc Items(int Index) const;
    void SetItems(int Index, const TFormatEtc& Value);
    int Count() const { return int(fItems.size()); }
    int Add(const TFormatEtc& Format);
    void Clear() { fItems.clear(); }
    TFormatEtcList Clone() const { return *this; }

private:
    std::vector<TFormatEtc> fItems;
};

class TEnumFormatEtc {
public:
    explicit TEnumFormatEtc(TFormatEtcList List) : fList(std::move(List)) {}
    HResult Next(int Count, TFormatEtc* Out, int* Fetched);
    HResult Skip(int Count);
    HResult Reset();
    HResult Clone(std::shared_ptr<TEnumFormatEtc>& Out);

private:
    TFormatEtcList fList;
    int fPosition = 0;
};

// The tree's data object, drop source and drop target in one. The tree owns it; the clipboard
// and a running drag hold it through a TVTDataObject (a QMimeData rendering on demand).
class TBaseDragDropManager {
public:
    explicit TBaseDragDropManager(TBaseVirtualTree* Tree);
    virtual ~TBaseDragDropManager() = default;
    TBaseVirtualTree* Tree() const { return fTree; }
    const TFormatEtcList& Formats() const { return fFormats; }
    void SetFormats(TOLEFormats Switches);

    HResult GetData(const TFormatEtc& Format, TStgMedium& Medium);
    HResult GetDataHere(const TFormatEtc&, TStgMedium&) { return E_NOTIMPL; }
    HResult QueryGetData(const TFormatEtc& Format) const;
    HResult GetCanonicalFormatEtc(const TFormatEtc&, TFormatEtc&) { return DATA_S_SAMEFORMATETC; }
    HResult SetData(const TFormatEtc& Format, const TStgMedium& Medium, bool Release);
    HResult EnumFormatEtc(std::uint32_t Direction, std::shared_ptr<TEnumFormatEtc>& Enum);
    HResult DAdvise() { return E_NOTIMPL; }
    HResult DUnadvise() { return E_NOTIMPL; }
    HResult EnumDAdvise() { return OLE_E_ADVISENOTSUPPORTED; }

    HResult QueryContinueDrag(bool EscapePressed, Qt::MouseButtons Buttons);
    HResult GiveFeedback() { return DRAGDROP_S_USEDEFAULTCURSORS; }
    // The tree a drag over this manager's tree comes from, as found at its entry.
    TBaseVirtualTree* SourceTree() const { return fSourceTree; }
    void SetSourceTree(TBaseVirtualTree* Tree) { fSourceTree = Tree; }

    virtual HResult RenderData(const TFormatEtc& Format, TStgMedium& Medium) = 0;

private:
    QPointer<TBaseVirtualTree> fTree;
    QPointer<TBaseVirtualTree> fSourceTree;
    TFormatEtcList fFormats;
};

class TVTDragDropManager : public TBaseDragDropManager {
public:
    using TBaseDragDropManager::TBaseDragDropManager;
    HResult RenderData(const TFormatEtc& Format, TStgMedium& Medium) override;
};

// The source tree of a drop or paste: a live tree of this process named by the data's
// reference block; nil for data from elsewhere.
TBaseVirtualTree* GetTreeFromDataObject(const QMimeData* DataObject);
// The text form of nodes: per node its level in tabs, then the texts of the columns.
QString RenderNodesAsText(TBaseVirtualTree* Tree, const std::vector<PVirtualNode>& Nodes);

// ---------------------------------------------------------------- draw tree

// A tree that leaves the drawing of cells and hints and the measuring of nodes to its owner.
class TCustomVirtualDrawTree : public TBaseVirtualTree {
public:
    using TBaseVirtualTree::TBaseVirtualTree;
    std::function<void(TBaseVirtualTree*, TVTCanvas&, PVirtualNode, TColumnIndex, const TRect&, const TRect&)>
        OnDrawNode;
    std::function<void(TBaseVirtualTree*, PVirtualNode, TColumnIndex, int&)> OnGetNodeWidth;
    std::function<void(TBaseVirtualTree*, PVirtualNode, TColumnIndex, TRect&)> OnGetHintSize;
    std::function<void(TBaseVirtualTree*, TVTCanvas&, PVirtualNode, const TRect&, TColumnIndex)> OnDrawHint;
    // The hint's size; an empty rectangle shows no hint.
    virtual void DoGetHintSize(PVirtualNode Node, TColumnIndex Column, TRect& R);
    virtual void DoDrawHint(TVTCanvas& Canvas, PVirtualNode Node, const TRect& R, TColumnIndex Column);

protected:
    void DoPaintNode(TVTCanvas& Canvas, PVirtualNode Node, TColumnIndex Column, const TRect& ContentRect,
                     const TRect& CellRect) override;
    int DoGetNodeWidth(PVirtualNode Node, TColumnIndex Column) override;
};

class TVirtualDrawTree : public TCustomVirtualDrawTree {
public:
    using TCustomVirtualDrawTree::TCustomVirtualDrawTree;
};

// ---------------------------------------------------------------- hint window

struct TVTHintData {
    TBaseVirtualTree* Tree = nullptr;
    PVirtualNode Node = nullptr;
    TColumnIndex Column = NoColumn;
    TRect HintRect{};
    QString DefaultHint;
    QString HintText;
};

// The hint on a Background of the same size at an animation step (0..15): faded in sixteenths,
// or slid down from the top by Height * Step / 15 rows. Step 15 is the hint itself.
void FadeHint(const QImage& Hint, const QImage& Background, int Step, QImage& Dest);
void SlideHint(const QImage& Hint, const QImage& Background, int Step, QImage& Dest);
// R moved onto Screen by its right and bottom edges first, then its left and top ones.
TRect ClampHintRect(const TRect& R, const TRect& Screen);

// The window a tree's hint or cell tooltip shows in: frameless, never focused, transparent
// to the mouse; it appears at once, faded or slid in, as the tree's HintAnimation says.
class TVirtualTreeHintWindow : public QWidget {
public:
    explicit TVirtualTreeHintWindow(QWidget* Parent = nullptr);
    // The size the hint needs (at the origin); empty for no hint. Data is kept for painting.
    TRect CalcHintRect(int MaxWidth, const QString& Text, const TVTHintData& Data);
    void ActivateHint(const TRect& Rect, const QString& Text);
    const TVTHintData& HintData() const { return fData; }
    int AnimationStep() const { return fAnimationStep; }
    // Renders the hint picture for the window's size (the finished, unblended image).
    QImage RenderHint();
    // The window shared by every tree of the program.
    static TVirtualTreeHintWindow* Instance();
    // A node of Tree is freed: a hint shown for that tree is stale and goes.
    static void NodeFreed(TBaseVirtualTree* Tree);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void timerEvent(QTimerEvent* Event) override;

private:
    bool Stale() const;
    TVTHintData fData;
    QPointer<TBaseVirtualTree> fTree; // fData.Tree while it lives
    QImage fBackground, fHint;
    bool fHaveBackground = false;
    int fAnimationStep = 15;
    QBasicTimer fAnimation;
};

// ---------------------------------------------------------------- the string tree's editor

class TStringEditLink;

// The line edit over an edited cell. Enter ends the edit, Escape cancels it, Up and Down move
// the caret like Left and Right: no key reaches the tree's navigation.
class TVTEdit : public QLineEdit {
public:
    explicit TVTEdit(TStringEditLink* Link);
    TStringEditLink* Link() const { return fLink; }

protected:
    friend class TStringEditLink;
    bool event(QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    // Follows the text's width while typing.
    void AutoAdjustSize();

private:
    TStringEditLink* fLink;
};

// The string tree's own edit link: a TVTEdit over the cell's text, written back through OnNewText.
class TStringEditLink : public IVTEditLink {
public:
    TStringEditLink();
    ~TStringEditLink() override;
    bool BeginEdit() override;
    bool CancelEdit() override;
    bool IsActive() override { return !fStopped; }
    bool EndEdit() override;
    bool PrepareEdit(TBaseVirtualTree* Tree, PVirtualNode Node, TColumnIndex Column) override;
    TRect GetBounds() override;
    void SetBounds(const TRect& R) override;
    TVTEdit* Edit() const { return fEdit; }
    TCustomVirtualStringTree* Tree() const { return fTree; }

private:
    friend class TVTEdit;
    QPointer<TVTEdit> fEdit;
    QPointer<TCustomVirtualStringTree> fTree;
    PVirtualNode fNode = nullptr;
    TColumnIndex fColumn = NoColumn;
    TRect fTextBounds;
    bool fStopped = false;
};
