#pragma once
// The tree control's node model without any GUI: node blocks from a pool, structure,
// counts, lazy initialisation, walks, the position cache and its worker thread.
// The widget (tree/VirtualTrees.h) derives from it and overrides the virtual hooks.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using Cardinal = std::uint32_t;

// Node states (bits of TVirtualNode::States).
using TVirtualNodeStates = std::uint8_t;
constexpr TVirtualNodeStates nsInitialized = 0x01;
constexpr TVirtualNodeStates nsChecking = 0x02;
constexpr TVirtualNodeStates nsCutOrCopy = 0x04;
constexpr TVirtualNodeStates nsDisabled = 0x08;
constexpr TVirtualNodeStates nsDeleting = 0x10;
constexpr TVirtualNodeStates nsExpanded = 0x20;
constexpr TVirtualNodeStates nsHasChildren = 0x40;
constexpr TVirtualNodeStates nsSelected = 0x80;

// The var parameter of OnInitNode.
using TVirtualNodeInitStates = std::uint8_t;
constexpr TVirtualNodeInitStates nisDisabled = 0x01;
constexpr TVirtualNodeInitStates nisExpanded = 0x02;
constexpr TVirtualNodeInitStates nisHasChildren = 0x04;
constexpr TVirtualNodeInitStates nisSelected = 0x08;

enum TVTNodeAttachMode { amNowhere, amInsertBefore, amInsertAfter, amAddChildFirst, amAddChildLast };

struct TVirtualNode {
    Cardinal Index;
    Cardinal ChildCount;
    std::uint16_t NodeHeight;
    TVirtualNodeStates States;
    std::uint8_t Align;
    std::uint8_t CheckState;
    std::uint8_t CheckType;
    std::uint16_t Reserved;
    Cardinal TotalCount;
    Cardinal TotalHeight;
    TVirtualNode* Parent;
    TVirtualNode* PrevSibling;
    TVirtualNode* NextSibling;
    TVirtualNode* FirstChild;
    TVirtualNode* LastChild;
};
using PVirtualNode = TVirtualNode*;

// TVirtualTreeOptions: one bit per option, bit = ordinal.
using TVirtualTreeOptions = std::uint32_t;
constexpr TVirtualTreeOptions voAcceptOLEDrop = 1u << 0;
constexpr TVirtualTreeOptions voAnimatedToggle = 1u << 1;
constexpr TVirtualTreeOptions voAutoDropExpand = 1u << 2;
constexpr TVirtualTreeOptions voAutoExpand = 1u << 3;
constexpr TVirtualTreeOptions voAutoScroll = 1u << 4;
constexpr TVirtualTreeOptions voAutoSort = 1u << 5;
constexpr TVirtualTreeOptions voAutoSpanColumns = 1u << 6;
constexpr TVirtualTreeOptions voAutoTristateTracking = 1u << 7;
constexpr TVirtualTreeOptions voCheckSupport = 1u << 8;
constexpr TVirtualTreeOptions voEditable = 1u << 9;
constexpr TVirtualTreeOptions voExtendedFocus = 1u << 10;
constexpr TVirtualTreeOptions voFullRowSelect = 1u << 11;
constexpr TVirtualTreeOptions voGridExtensions = 1u << 12;
constexpr TVirtualTreeOptions voHotTrack = 1u << 13;
constexpr TVirtualTreeOptions voInitOnSave = 1u << 14;
constexpr TVirtualTreeOptions voLevelSelectConstraint = 1u << 15;
constexpr TVirtualTreeOptions voMiddleClickSelect = 1u << 16;
constexpr TVirtualTreeOptions voMultiSelect = 1u << 17;
constexpr TVirtualTreeOptions voRightClickSelect = 1u << 18;
constexpr TVirtualTreeOptions voShowBackground = 1u << 19;
constexpr TVirtualTreeOptions voShowButtons = 1u << 20;
constexpr TVirtualTreeOptions voShowDropmark = 1u << 21;
constexpr TVirtualTreeOptions voShowHorzGridLines = 1u << 22;
constexpr TVirtualTreeOptions voShowRoot = 1u << 23;
constexpr TVirtualTreeOptions voShowTreeLines = 1u << 24;
constexpr TVirtualTreeOptions voShowVertGridLines = 1u << 25;
constexpr TVirtualTreeOptions voSiblingSelectConstraint = 1u << 26;
constexpr TVirtualTreeOptions voToggleOnDblClick = 1u << 27;
constexpr TVirtualTreeOptions DefaultVirtualTreeOptions = 0x9B04085;

// TreeStates bits used by the core and the widget.
using TVirtualTreeStates = std::uint32_t;
constexpr TVirtualTreeStates tsChangePending = 1u << 0;
constexpr TVirtualTreeStates tsCollapsingAll = 1u << 1;
constexpr TVirtualTreeStates tsClearing = 1u << 3;
constexpr TVirtualTreeStates tsCopyPending = 1u << 6;
constexpr TVirtualTreeStates tsCutPending = 1u << 7;
constexpr TVirtualTreeStates tsClearPending = 1u << 2;
constexpr TVirtualTreeStates tsDrawSelPending = 1u << 10;
constexpr TVirtualTreeStates tsDrawSelecting = 1u << 11;
constexpr TVirtualTreeStates tsEditing = 1u << 12;
constexpr TVirtualTreeStates tsEditPending = 1u << 13;
constexpr TVirtualTreeStates tsExpandingAll = 1u << 14;
constexpr TVirtualTreeStates tsHint = 1u << 16;
constexpr TVirtualTreeStates tsLeftButtonDown = 1u << 18;
constexpr TVirtualTreeStates tsMiddleButtonDown = 1u << 19;
constexpr TVirtualTreeStates tsRightButtonDown = 1u << 20;
constexpr TVirtualTreeStates tsScrolling = 1u << 21;
constexpr TVirtualTreeStates tsScrollPending = 1u << 22;
constexpr TVirtualTreeStates tsResizing = 1u << 23;
constexpr TVirtualTreeStates tsStructureChangePending = 1u << 25;
constexpr TVirtualTreeStates tsThumbTracking = 1u << 26;
constexpr TVirtualTreeStates tsUpdating = 1u << 27;

// The unit's messages; the widget raises them as EVirtualTreeError.
extern const char* const SEditLinkIsNil;
extern const char* const SWrongMoveError;
extern const char* const SWrongStreamFormat;
extern const char* const SWrongStreamVersion;
extern const char* const SCorruptStream1;
extern const char* const SCorruptStream2;
extern const char* const SClipboardFailed;

// Raised by the core; the widget turns it into EVirtualTreeError with the same text.
class ETreeCoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fixed-size zero-filled blocks carved from large chunks, so a node costs its block only.
class TNodePool {
public:
    explicit TNodePool(std::size_t blockSize = 64);
    ~TNodePool();
    TNodePool(const TNodePool&) = delete;
    TNodePool& operator=(const TNodePool&) = delete;
    void* Allocate();
    void Free(void* block);
    std::size_t BlockSize() const { return fBlockSize; }
    std::size_t LiveBlocks() const { return fLive; }
    std::size_t ReservedBytes() const;

private:
    std::size_t fBlockSize;
    std::vector<std::byte*> fChunks;
    std::byte* fNext = nullptr;
    std::byte* fEnd = nullptr;
    void* fFree = nullptr;
    std::size_t fLive = 0;
};

// One entry of the position cache: a visible node and its top in content coordinates.
struct TCacheEntry {
    PVirtualNode Node;
    std::int64_t AbsoluteTop;
};

class TVirtualTreeCore;

// Test hook into the worker: the number of trees alive and whether the thread runs.
int WorkerThreadReferences();
bool WorkerThreadRunning();

class TVirtualTreeCore {
public:
    TVirtualTreeCore();
    virtual ~TVirtualTreeCore();
    TVirtualTreeCore(const TVirtualTreeCore&) = delete;
    TVirtualTreeCore& operator=(const TVirtualTreeCore&) = delete;

    static constexpr std::size_t NodeHeaderSize = sizeof(TVirtualNode);
    // The cache keeps an entry for every visible row (16 bytes each), so a row lookup is a
    // search in an array; every CacheThreshold-th entry is one the design names.
    static constexpr Cardinal CacheThreshold = 2000;
    static constexpr Cardinal CacheStride = 1;
    static_assert(CacheThreshold % CacheStride == 0);

    // ---- properties
    Cardinal DefaultNodeHeight() const { return fDefaultNodeHeight; }
    virtual void SetDefaultNodeHeight(Cardinal value);
    int NodeDataSize() const { return fNodeDataSize; }
    virtual void SetNodeDataSize(int value);
    int InternalDataSize() const { return fInternalDataSize; }
    Cardinal RootNodeCount() const { return fRoot->ChildCount; }
    void SetRootNodeCount(Cardinal value);
    Cardinal VisibleCount() const { return fVisibleCount; }
    Cardinal TotalCount() const { return fRoot->TotalCount; }
    PVirtualNode RootNode() const { return fRoot; }
    TVirtualTreeOptions Options() const { return fOptions; }
    virtual void SetOptions(TVirtualTreeOptions value) { fOptions = value; }
    TVirtualTreeStates TreeStates() const { return fStates; }
    void SetTreeState(TVirtualTreeStates bits, bool on) { fStates = on ? (fStates | bits) : (fStates & ~bits); }
    unsigned UpdateCount() const { return fUpdateCount; }
    PVirtualNode FocusedNode() const { return fFocusedNode; }
    PVirtualNode HotNode() const { return fHotNode; }
    bool Loading() const { return fLoading; }
    void SetLoading(bool value) { fLoading = value; }

    // ---- nodes and structure
    void* GetNodeData(PVirtualNode node);
    PVirtualNode MakeNewNode();
    void SetChildCount(PVirtualNode node, Cardinal newCount);
    Cardinal ChildCount(PVirtualNode node) const { return node ? node->ChildCount : 0; }
    PVirtualNode AddChild(PVirtualNode parent);
    PVirtualNode InsertNode(PVirtualNode node, TVTNodeAttachMode mode);
    void DeleteNode(PVirtualNode node);
    void DeleteChildren(PVirtualNode node, bool resetHasChildren = false);
    virtual void Clear();
    void InitNode(PVirtualNode node);
    void InitChildren(PVirtualNode node);
    void ReinitNode(PVirtualNode node, bool recursive);
    void ReinitChildren(PVirtualNode node, bool recursive);
    void ResetNode(PVirtualNode node);
    bool Expanded(PVirtualNode node) const { return node && (node->States & nsExpanded); }
    void SetExpanded(PVirtualNode node, bool value);
    void ToggleNode(PVirtualNode node);
    void FullExpand(PVirtualNode node = nullptr);
    void FullCollapse(PVirtualNode node = nullptr);
    void MoveTo(PVirtualNode source, PVirtualNode target, TVTNodeAttachMode mode, bool childrenOnly);
    void SetNodeHeight(PVirtualNode node, Cardinal value);
    // Stable merge sort of a node's children by DoCompare; nodes are relinked, never copied.
    virtual void Sort(PVirtualNode node, int column, bool descending, bool doInit = true);
    // Sorts every level below the top one.
    void SortTree(int column, bool descending, bool doInit = true);
    bool AncestorsExpanded(PVirtualNode node) const;
    Cardinal CountVisibleDescendants(PVirtualNode node) const;
    Cardinal GetNodeLevel(PVirtualNode node) const;
    bool HasAsParent(PVirtualNode node, PVirtualNode potentialParent) const;
    static TVirtualTreeCore* TreeFromNode(PVirtualNode node);

    // ---- walks (nil at the end, never the root)
    PVirtualNode GetFirst() const { return fRoot->FirstChild; }
    PVirtualNode GetLast(PVirtualNode node = nullptr) const;
    PVirtualNode GetFirstVisible() const;
    PVirtualNode GetLastVisible() const;
    PVirtualNode GetNext(PVirtualNode node);
    PVirtualNode GetNextWithoutInit(PVirtualNode node) const;
    PVirtualNode GetPrevious(PVirtualNode node);
    PVirtualNode GetNextVisible(PVirtualNode node) const;
    PVirtualNode GetPreviousVisible(PVirtualNode node) const;
    PVirtualNode GetNextSibling(PVirtualNode node) const { return node ? node->NextSibling : nullptr; }
    PVirtualNode GetPreviousSibling(PVirtualNode node) const { return node ? node->PrevSibling : nullptr; }
    PVirtualNode GetFirstChild(PVirtualNode node) const { return (node ? node : fRoot)->FirstChild; }
    PVirtualNode GetLastChild(PVirtualNode node) const { return (node ? node : fRoot)->LastChild; }

    // ---- updates
    void BeginUpdate();
    void EndUpdate();

    // ---- positions (content coordinates are 64-bit; offsets are <= 0)
    std::int64_t OffsetX() const { return fOffsetX; }
    std::int64_t OffsetY() const { return fOffsetY; }
    std::int64_t RangeY();
    PVirtualNode GetNodeAt(int x, int y);
    // The row at a content y and its content top; nil below the last row.
    PVirtualNode GetNodeAtContent(std::int64_t y, std::int64_t& top);
    std::int64_t LastNodeTop() const { return fLastNodeTop; }
    // The content top of a node's row, or -1 when an ancestor is collapsed.
    std::int64_t GetNodeTop(PVirtualNode node);
    virtual int ClientWidth() const { return 0; }
    virtual int ClientHeight() const { return 0; }

    // ---- position cache
    void InvalidateCache() { InvalidateCacheFrom(0); }
    void InvalidateCacheFrom(long index);
    void InterruptValidation();
    // Asks the worker for this tree's cache unless it is complete.
    void RequestCache();
    // Test hooks: waits until the worker has built this tree's cache; its entries at every
    // CacheThreshold rows (with the bottom entry); all its entries.
    bool WaitForCache(int timeoutMs);
    std::vector<TCacheEntry> PositionCacheForTest();
    std::vector<TCacheEntry> DenseCacheForTest();
    // Counts every layout-changing node write, so the widget can tell whether what it derived
    // from the rows (the horizontal range) still holds.
    std::uint64_t LayoutGeneration() const { return fLayoutGeneration; }

protected:
    // ---- events through virtual operations; the core's versions do nothing
    virtual void DoInitNode(PVirtualNode parent, PVirtualNode node, TVirtualNodeInitStates& initStates);
    virtual void DoInitChildren(PVirtualNode node, Cardinal& childCount);
    virtual void DoFreeNode(PVirtualNode node);
    // Re-initialises one node for ReinitNode, which walks the nodes it asks for.
    virtual void DoReinitNode(PVirtualNode node);
    virtual void DoGetNodeDataSize(int& size);
    virtual void DoReset(PVirtualNode node);
    virtual bool DoExpanding(PVirtualNode node);
    virtual bool DoCollapsing(PVirtualNode node);
    virtual void DoExpanded(PVirtualNode node);
    virtual void DoCollapsed(PVirtualNode node);
    virtual bool DoNodeMoving(PVirtualNode node, PVirtualNode newParent);
    virtual void DoNodeMoved(PVirtualNode node);
    virtual void DoStructureChange(PVirtualNode node);
    // Negative when node1 goes first, positive when node2 does; 0 keeps their order.
    virtual int DoCompare(PVirtualNode node1, PVirtualNode node2, int column);
    virtual void StructureChange(PVirtualNode node);
    virtual void Change(PVirtualNode node);

    // ---- calls into the GUI layers; no-ops in the core
    virtual void Invalidate() {}
    virtual void InvalidateNode(PVirtualNode) {}
    virtual void InvalidateToBottom(PVirtualNode) {}
    virtual void UpdateScrollBars(bool) {}
    virtual void UpdateVerticalScrollBar(bool) {}
    virtual bool ScrollIntoView(PVirtualNode, bool) { return false; }
    virtual void SetUpdateState(bool) {}
    virtual void CancelEditNode() {}
    // voAutoSort after adds: sorts the node's children when the header asks for it.
    virtual bool AutoSortWanted() const { return false; }
    virtual void AutoSort(PVirtualNode) {}
    virtual void AnimateToggle(PVirtualNode, bool /*expand*/, std::int64_t /*pixels*/) {}
    virtual void ClearCutCopy() {}
    virtual void MoveToOtherTree(PVirtualNode, TVirtualTreeCore*, PVirtualNode, TVTNodeAttachMode, bool) {}
    virtual void OffsetsChanged() {}
    // Selection (kept by the selection layer).
    virtual void SelectionNodeRemoved(PVirtualNode node, bool deferred);
    virtual void SelectionAddInit(PVirtualNode node);
    virtual void SelectionClear() {}
    virtual void SelectionPack() {}
    // A node's row height changed; the GUI repaints.
    virtual void NodeHeightChanged(PVirtualNode) {}

    void SetOffsetYRaw(std::int64_t y) { fOffsetY = y; }
    void SetOffsetXRaw(std::int64_t x) { fOffsetX = x; }
    void SetFocusedNodeRaw(PVirtualNode node) { fFocusedNode = node; }
    void SetHotNodeRaw(PVirtualNode node) { fHotNode = node; }
    void SetInternalDataSize(int size);
    void UpdateTotalCount(PVirtualNode node, std::int64_t value, bool relative);
    void UpdateTotalHeight(PVirtualNode node, std::int64_t value, bool relative);
    void LinkNode(PVirtualNode node, PVirtualNode destination, TVTNodeAttachMode mode);
    void UnlinkNode(PVirtualNode node);
    void FreeNodeBlock(PVirtualNode node);
    // Before a node write: stops the worker for this tree, and drops cache entries at or
    // below the node's row when layout changes.
    void BeforeChange(PVirtualNode node, bool layout);
    void EnsureNodeDataSize();
    // The node that follows the node's subtree in tree order; nil at the end.
    PVirtualNode NextAfterSubtree(PVirtualNode node) const;
    // The collapsed ancestor nearest the root (the visible row a hidden node lies under).
    PVirtualNode TopCollapsedAncestor(PVirtualNode node) const;
    // Tree order: negative when a comes before b.
    int ComparePosition(PVirtualNode a, PVirtualNode b) const;
    bool InitToggle() const { return fInitToggle; }
    // A subtree built by a reader without a walk up the tree per link: AppendLoadedChild
    // links a child, SumLoadedNode gives a finished node the totals of its children, and
    // FinishLoadedSubtree hands the top node's new totals to its ancestors and the visible
    // count once (old values: those of the top node before the reading).
    static void AppendLoadedChild(PVirtualNode parent, PVirtualNode child);
    static void SumLoadedNode(PVirtualNode node);
    void FinishLoadedSubtree(PVirtualNode node, Cardinal oldTotalCount, Cardinal oldTotalHeight,
                             Cardinal oldVisibleDescendants);
    // The nodes a move takes: the source, or its children.
    static std::vector<PVirtualNode> NodesToMove(PVirtualNode source, bool childrenOnly);
    // After a node went to anchor by mode: where the next one goes so that they keep their order.
    static void StepAnchor(PVirtualNode placed, PVirtualNode& anchor, TVTNodeAttachMode& mode);

private:
    friend class TWorkerThread;
    void RecreatePool();
    // The sibling and parent links of a new last child, without its parent's counts.
    static void LinkLastChild(PVirtualNode parent, PVirtualNode child);
    void ValidateCacheFromWorker(const std::atomic<bool>& stop);
    // How many usable cache entries start at or above content y (the caller holds the lock).
    std::size_t CacheEntriesAtOrAbove(std::int64_t y) const;
    // From the bottom of the content upwards, skipping subtrees by their heights.
    PVirtualNode GetNodeAtFromBottom(std::int64_t y, std::int64_t& resultTop, Cardinal& walked) const;
    void TruncateCacheBefore(PVirtualNode firstAffected);
    void DestroySubtree(PVirtualNode top, bool deferred);
    PVirtualNode MergeSortChain(PVirtualNode first, Cardinal count, int column, bool descending);
    void ReleaseNode(PVirtualNode node, bool deferred);

    struct TRootNode;
    TNodePool fPool;
    TRootNode* fRootBlock;
    PVirtualNode fRoot;
    Cardinal fDefaultNodeHeight = 18;
    int fNodeDataSize = 0;
    int fInternalDataSize = 0;
    std::size_t fDataOffset = NodeHeaderSize;
    Cardinal fVisibleCount = 0;
    unsigned fUpdateCount = 0;
    TVirtualTreeStates fStates = 0;
    TVirtualTreeOptions fOptions = DefaultVirtualTreeOptions;
    PVirtualNode fFocusedNode = nullptr;
    PVirtualNode fHotNode = nullptr;
    std::int64_t fOffsetX = 0;
    std::int64_t fOffsetY = 0;
    std::int64_t fLastNodeTop = 0;
    bool fLoading = false;
    bool fDestroying = false;
    bool fInitToggle = false;
    std::uint64_t fLayoutGeneration = 0;

    // Position cache: written by the GUI thread and, under fCacheLock, published by the
    // worker. The GUI thread reads it freely, since only it ever starts a publication.
    std::mutex fCacheLock;
    std::vector<TCacheEntry> fCache;       // valid entries in visible order, every CacheStride rows
    bool fCacheComplete = false;
    bool fCacheHasBottom = false;          // the last entry is the bottom of the last row
    long fLastCacheIndex = -1;
    std::atomic<bool> fWithWorker{false}; // listed or being built; only the GUI thread sets it
};
