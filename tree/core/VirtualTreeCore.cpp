/*
 * Keeps the node structure of a virtual tree and the sums that let it find rows fast. Nodes are
 * blocks from a fixed-size pool, each a header followed by internal and user data, linked through
 * Parent, FirstChild, LastChild and sibling pointers, and every node carries TotalCount and
 * TotalHeight for its subtree. Each change first calls BeforeChange, which takes the tree back
 * from the shared worker and cuts the position cache, then relinks nodes and pushes count and
 * height deltas up to the root. Inside BeginUpdate/EndUpdate the announcements are deferred to one
 * pending flag that EndUpdate clears. One reference-counted worker thread per process builds a
 * sparse cache of row tops that GetNodeAtContent and GetNodeTop start their walks from.
 */
#include "tree/core/VirtualTreeCore.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <thread>

// Message texts for the errors of the core; in this file only SWrongMoveError is thrown, from
// MoveTo.
const char* const SEditLinkIsNil = "Edit link must not be nil.";
const char* const SWrongMoveError = "Target node cannot be a child node of the node to be moved.";
const char* const SWrongStreamFormat = "Unable to load tree structure, the format is wrong.";
const char* const SWrongStreamVersion = "Unable to load tree structure, the version is unknown.";
const char* const SCorruptStream1 = "Stream data corrupt. A node's anchor chunk is missing.";
const char* const SCorruptStream2 = "Stream data corrupt. Unexpected data after node's end position.";
const char* const SClipboardFailed = "Clipboard operation failed.";

static_assert(sizeof(TVirtualNode) == 64, "node header layout");
// calloc's blocks are aligned for any fundamental type, which is all a node block asks.
static_assert(alignof(std::max_align_t) >= alignof(TVirtualNode));

namespace {

// Every block size and the data offset are rounded up to this, so each block carved from an
// aligned chunk starts aligned as well.
constexpr std::size_t BlockAlign = alignof(std::max_align_t);
// Blocks carved from one calloc; with 64-byte blocks a chunk is 262144 bytes.
constexpr std::size_t BlocksPerChunk = 4096;

std::size_t AlignUp(std::size_t v, std::size_t a)
{
    // Rounds v up to a multiple of a, which must not be zero: AlignUp(72, 16) gives 80 and
    // AlignUp(64, 16) gives 64.
    return (v + a - 1) / a * a;
}

} // namespace

// ---------------------------------------------------------------- pool

TNodePool::TNodePool(std::size_t blockSize) : fBlockSize(AlignUp(std::max<std::size_t>(blockSize, sizeof(void*)), BlockAlign))
{
}

// Frees whole chunks only; no block is destroyed one by one, so every pointer the pool handed out
// dies here.
TNodePool::~TNodePool()
{
    for (std::byte* c : fChunks)
        std::free(c);
}

// Gives back a block of all zero bytes. Freed blocks are reused last-in first-out and cleared,
// because their first word holds the free-list link and the rest holds old node data. Without a
// freed block it bumps fNext through the current chunk and takes a fresh chunk when that runs out.
void* TNodePool::Allocate()
{
    void* block;
    if (fFree) {
        block = fFree;
        // The next free block is stored in the first pointer-sized bytes of this one, which is why
        // the constructor makes a block at least sizeof(void*) long.
        fFree = *static_cast<void**>(fFree);
        std::memset(block, 0, fBlockSize);
    } else {
        // The current chunk is used up; blocks never straddle two chunks because a chunk holds a
        // whole number of blocks.
        if (fNext == fEnd) {
            // Zeroed by calloc, which skips the clearing for fresh pages: a million new nodes
            // are not written twice.
            const std::size_t bytes = fBlockSize * BlocksPerChunk;
            auto* chunk = static_cast<std::byte*>(std::calloc(bytes, 1));
            if (!chunk)
                throw std::bad_alloc();
            // Recorded so the destructor can free it; chunks are kept until the pool itself goes,
            // even when all their blocks are free.
            fChunks.push_back(chunk);
            fNext = chunk;
            fEnd = chunk + bytes;
        }
        block = fNext;
        fNext += fBlockSize;
    }
    // The live count is what EnsureNodeDataSize and SetNodeDataSize check before rebuilding the
    // pool.
    ++fLive;
    return block;
}

// Pushes the block onto the free list; its memory stays in its chunk. The block must come from
// this pool and be live.
void TNodePool::Free(void* block)
{
    *static_cast<void**>(block) = fFree;
    fFree = block;
    --fLive;
}

// Counts whole chunks whatever is in use; one chunk of 64-byte blocks reports 262144 bytes even
// with one live node.
std::size_t TNodePool::ReservedBytes() const
{
    return fChunks.size() * fBlockSize * BlocksPerChunk;
}

// ---------------------------------------------------------------- worker thread

// One thread for the process builds the position caches of all trees, one at a time.
// The GUI thread hands trees over through the list; it takes one back by setting the stop
// flag and waiting until the worker has let it go, so nodes are never read while changed.
class TWorkerThread {
public:
    // fThread is the last member, so the mutex, condition variables and list exist before Execute
    // starts running on the new thread.
    TWorkerThread() : fThread([this] { Execute(); }) {}

    // Both flags are set under the lock: a waiting Execute wakes and returns, and a build in
    // progress sees fStop at its next check, finishes its tree and then returns at the wait. join
    // blocks until the thread has ended.
    ~TWorkerThread()
    {
        {
            std::lock_guard<std::mutex> lock(fLock);
            fTerminated = true;
            fStop = true;
        }
        fWake.notify_all();
        fThread.join();
    }

    // A tree already waiting, or being built right now, is not queued twice. fWithWorker is set
    // under fLock, so InterruptValidation on the GUI thread sees it before the worker can pick the
    // tree up.
    void AddTree(TVirtualTreeCore* tree)
    {
        {
            std::lock_guard<std::mutex> lock(fLock);
            if (fCurrent == tree || std::find(fList.begin(), fList.end(), tree) != fList.end())
                return;
            fList.push_back(tree);
            tree->fWithWorker.store(true, std::memory_order_release);
        }
        fWake.notify_all();
    }

    // Takes a tree back: it is removed from the queue, and if it is being built the worker is told
    // to stop and this call blocks on fReleased until the worker has let it go. On return the
    // worker reads none of the tree's nodes, and fWithWorker is false so later InterruptValidation
    // calls return at once.
    void Interrupt(TVirtualTreeCore* tree)
    {
        std::unique_lock<std::mutex> lock(fLock);
        fList.erase(std::remove(fList.begin(), fList.end(), tree), fList.end());
        if (fCurrent == tree) {
            fStop = true;
            // The wait releases fLock, which Execute needs to clear fCurrent after the build.
            fReleased.wait(lock, [&] { return fCurrent != tree; });
        }
        tree->fWithWorker.store(false, std::memory_order_release);
    }

    // Waits until the worker holds no tree and has none waiting, or the time is up.
    bool WaitIdle(int timeoutMs)
    {
        // fReleased is notified by Execute after each tree; on timeout the predicate's value at
        // that moment is returned.
        std::unique_lock<std::mutex> lock(fLock);
        return fReleased.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return fCurrent == nullptr && fList.empty(); });
    }

    // Number of trees alive; changed and read only under gWorkerLock, not fLock.
    int RefCount = 0;

private:
    // Takes trees one at a time from the front of the queue; the build runs without fLock held, so
    // AddTree and Interrupt can still run and set fStop meanwhile.
    void Execute()
    {
        for (;;) {
            TVirtualTreeCore* tree;
            {
                std::unique_lock<std::mutex> lock(fLock);
                fWake.wait(lock, [&] { return fTerminated || !fList.empty(); });
                if (fTerminated)
                    return;
                tree = fList.front();
                fList.pop_front();
                fCurrent = tree;
                // Reset for each tree, so a stop aimed at the previous tree does not cut this
                // build short.
                fStop = false;
            }
            // fStop is passed by reference and polled inside the build loop.
            tree->ValidateCacheFromWorker(fStop);
            {
                std::lock_guard<std::mutex> lock(fLock);
                fCurrent = nullptr;
                // Never listed while being built (AddTree skips it): the tree is free again.
                tree->fWithWorker.store(false, std::memory_order_release);
            }
            // Wakes an Interrupt waiting for this tree and any WaitIdle.
            fReleased.notify_all();
        }
    }

    std::mutex fLock;
    std::condition_variable fWake;
    std::condition_variable fReleased;
    std::deque<TVirtualTreeCore*> fList;
    TVirtualTreeCore* fCurrent = nullptr;
    std::atomic<bool> fStop{false};
    bool fTerminated = false;
    std::thread fThread;
};

namespace {

std::mutex gWorkerLock; // guards creating and ending the worker
// Made by the first tree's constructor and deleted when the last tree releases its reference.
TWorkerThread* gWorker = nullptr;

void AddThreadReference()
{
    std::lock_guard<std::mutex> lock(gWorkerLock);
    if (!gWorker)
        gWorker = new TWorkerThread;
    // One reference per tree, taken in the tree's constructor.
    ++gWorker->RefCount;
}

// Takes this tree back from the worker before the count drops, so the worker is done with its
// nodes before the tree is torn down.
void ReleaseThreadReference(TVirtualTreeCore* tree)
{
    std::lock_guard<std::mutex> lock(gWorkerLock);
    gWorker->Interrupt(tree);
    if (--gWorker->RefCount == 0) {
        // Deleting the worker joins its thread while gWorkerLock is held; the worker's own code
        // never takes gWorkerLock, so that wait ends.
        delete gWorker;
        gWorker = nullptr;
    }
}

} // namespace

// The worker's reference count, or 0 when no worker exists.
int WorkerThreadReferences()
{
    std::lock_guard<std::mutex> lock(gWorkerLock);
    return gWorker ? gWorker->RefCount : 0;
}

// True while at least one tree holds a reference.
bool WorkerThreadRunning()
{
    std::lock_guard<std::mutex> lock(gWorkerLock);
    return gWorker != nullptr;
}

// ---------------------------------------------------------------- tree

struct TVirtualTreeCore::TRootNode : TVirtualNode {
    // Lets TreeFromNode get from any node to its tree by climbing to the root.
    TVirtualTreeCore* Owner;
};

// The root is allocated apart from the pool, so freeing or rebuilding the pool never touches it,
// and it carries the Owner back-pointer.
TVirtualTreeCore::TVirtualTreeCore() : fPool(NodeHeaderSize)
{
    fRootBlock = new TRootNode{};
    fRoot = fRootBlock;
    fRootBlock->Owner = this;
    fRoot->NextSibling = fRoot; // the mark that ends a walk up the parents
    // The root counts as expanded, so top-level rows add into its TotalHeight and their rows into
    // fVisibleCount.
    fRoot->States = nsInitialized | nsExpanded | nsHasChildren;
    fRoot->NodeHeight = static_cast<std::uint16_t>(fDefaultNodeHeight);
    // The root's own row is part of its TotalHeight; RangeY subtracts it again since the root is
    // never drawn.
    fRoot->TotalHeight = fDefaultNodeHeight;
    fRoot->TotalCount = 1;
    fRoot->Align = 50;
    // Each tree keeps the shared worker alive until its destructor releases it.
    AddThreadReference();
}

TVirtualTreeCore::~TVirtualTreeCore()
{
    // Done first, so no cache build reads this tree's nodes while it is destroyed.
    ReleaseThreadReference(this);
    // Owner data is the owner's: subclasses clear while their events still work. What is
    // left goes without events.
    fDestroying = true;
    // Only the root block is deleted here; the remaining node blocks go when fPool's destructor
    // frees its chunks.
    delete fRootBlock;
}

void TVirtualTreeCore::RecreatePool()
{
    // User data starts after the header and the internal data, rounded up. With a 64-byte header,
    // 8 internal bytes and 16-byte alignment the offset is 80; 24 bytes of node data then ask for
    // 104, which the pool rounds to 112.
    fDataOffset = AlignUp(NodeHeaderSize + static_cast<std::size_t>(fInternalDataSize), BlockAlign);
    const std::size_t size = fDataOffset + static_cast<std::size_t>(std::max(fNodeDataSize, 0));
    // The member pool is destroyed and rebuilt in place, which frees every block it handed out;
    // callers only do this with no live nodes.
    fPool.~TNodePool();
    new (&fPool) TNodePool(size);
}

void TVirtualTreeCore::SetInternalDataSize(int size)
{
    fInternalDataSize = std::max(size, 0);
    // The size is stored even while nodes exist, but the pool is only rebuilt when the root has no
    // children; otherwise a later rebuild picks it up.
    if (fRoot->ChildCount == 0)
        RecreatePool();
}

void TVirtualTreeCore::EnsureNodeDataSize()
{
    // -1 marks a size not asked for yet. The hook is asked once, and a negative answer is stored
    // as 0 so it is not asked again.
    if (fNodeDataSize == -1) {
        DoGetNodeDataSize(fNodeDataSize);
        if (fNodeDataSize < 0)
            fNodeDataSize = 0;
        // The pool is rebuilt for the answered size only if no block is live, so existing nodes
        // never end up in blocks of a different size.
        if (fPool.LiveBlocks() == 0)
            RecreatePool();
    }
}

void* TVirtualTreeCore::GetNodeData(PVirtualNode node)
{
    EnsureNodeDataSize();
    // No data area for a null node, for the root, or when the user data size is 0.
    if (!node || node == fRoot || fNodeDataSize < 1)
        return nullptr;
    // The data lies at fDataOffset after the start of the node's block.
    return reinterpret_cast<std::byte*>(node) + fDataOffset;
}

PVirtualNode TVirtualTreeCore::MakeNewNode()
{
    EnsureNodeDataSize();
    // The block arrives zeroed, so links, states and child count start empty; only the fields with
    // nonzero defaults are set below. The node is linked nowhere: the caller links it and fixes
    // the counts.
    auto* node = static_cast<PVirtualNode>(fPool.Allocate());
    node->TotalCount = 1;
    node->NodeHeight = static_cast<std::uint16_t>(fDefaultNodeHeight);
    node->TotalHeight = fDefaultNodeHeight;
    node->Align = 50;
    return node;
}

void TVirtualTreeCore::FreeNodeBlock(PVirtualNode node)
{
    fPool.Free(node);
}

void TVirtualTreeCore::SetDefaultNodeHeight(Cardinal value)
{
    // 0 means a height of 18, and the value is clamped to 65535 because NodeHeight is 16 bits.
    if (value == 0)
        value = 18;
    if (value > 0xFFFF)
        value = 0xFFFF;
    if (value == fDefaultNodeHeight)
        return;
    BeforeChange(fRoot, true);
    // Only the root takes the new height; existing nodes keep theirs. The same diff goes to the
    // root's TotalHeight and NodeHeight, so RangeY stays the same: from 18 to 24 with 1000 rows of
    // 18, the total goes from 18018 to 18024 and RangeY stays 18000.
    const std::int64_t diff = std::int64_t(value) - fDefaultNodeHeight;
    fRoot->TotalHeight = static_cast<Cardinal>(fRoot->TotalHeight + diff);
    fRoot->NodeHeight = static_cast<std::uint16_t>(fRoot->NodeHeight + diff);
    fDefaultNodeHeight = value;
    if (fUpdateCount == 0 && !fLoading) {
        InvalidateCache();
        UpdateScrollBars(true);
        ScrollIntoView(fFocusedNode, false);
        Invalidate();
    }
}

void TVirtualTreeCore::SetNodeDataSize(int value)
{
    // -1 means the hook is asked again on the next node made; lower values are clamped to it.
    if (value < -1)
        value = -1;
    if (value == fNodeDataSize)
        return;
    // While loading the nodes are not cleared, but the blocks still take the new size: a
    // block of the old size would let the data run into the next node.
    if (fLoading && fPool.LiveBlocks() == 0) {
        fNodeDataSize = value;
        if (value != -1)
            RecreatePool();
        return;
    }
    // All nodes are cleared, the pool is rebuilt for the new size, and the same number of fresh,
    // uninitialised top-level nodes is made: 500 root children become 500 blank ones.
    const Cardinal count = fRoot->ChildCount;
    Clear();
    fNodeDataSize = value;
    // For -1 the pool is rebuilt later, by EnsureNodeDataSize when the first new node is made and
    // no block is live.
    if (value != -1)
        RecreatePool();
    SetRootNodeCount(count);
}

void TVirtualTreeCore::SetRootNodeCount(Cardinal value)
{
    // Interrupts the worker and makes or removes top-level nodes inside one update, so the
    // announcement comes once from EndUpdate.
    if (value == fRoot->ChildCount)
        return;
    BeginUpdate();
    InterruptValidation();
    SetChildCount(fRoot, value);
    EndUpdate();
}

// ---------------------------------------------------------------- counts

bool TVirtualTreeCore::AncestorsExpanded(PVirtualNode node) const
{
    // True when every ancestor below the root is expanded; the root itself is not checked, so
    // top-level nodes and the root give true and null gives false.
    if (!node)
        return false;
    for (PVirtualNode p = node->Parent; p && p != fRoot && node != fRoot; p = p->Parent)
        if (!(p->States & nsExpanded))
            return false;
    return true;
}

// Rows shown below node: descendants whose every ancestor up to node is expanded, not counting
// node itself, and 0 when node is collapsed. With children A (expanded, two children) and B
// (collapsed, three children) the count is 4.
Cardinal TVirtualTreeCore::CountVisibleDescendants(PVirtualNode node) const
{
    if (!node || !(node->States & nsExpanded))
        return 0;
    // Iterative walk over the expanded part of the subtree.
    Cardinal count = 0;
    PVirtualNode n = node->FirstChild;
    while (n) {
        ++count;
        if ((n->States & nsExpanded) && n->FirstChild) {
            n = n->FirstChild;
            continue;
        }
        // Climbs until a next sibling exists, but never past node, so the walk stays inside its
        // subtree.
        while (n != node && !n->NextSibling)
            n = n->Parent;
        n = n == node ? nullptr : n->NextSibling;
    }
    return count;
}

void TVirtualTreeCore::UpdateTotalCount(PVirtualNode node, std::int64_t value, bool relative)
{
    // In absolute mode the delta comes from the node's current value, so node reaches value and
    // each ancestor moves by the same amount.
    const std::int64_t delta = relative ? value : value - std::int64_t(node->TotalCount);
    if (delta == 0)
        return;
    // TotalCount counts every node whether shown or not, so the delta goes all the way to the root
    // regardless of expansion.
    for (PVirtualNode n = node; n; n = n == fRoot ? nullptr : n->Parent)
        n->TotalCount = static_cast<Cardinal>(n->TotalCount + delta);
}

// A node's TotalHeight is its own row plus its children's totals only when it is expanded, so the
// delta climbs through expanded ancestors and stops below the first collapsed one. A change of +18
// under expanded P under collapsed Q changes the node and P but not Q or anything above.
void TVirtualTreeCore::UpdateTotalHeight(PVirtualNode node, std::int64_t value, bool relative)
{
    const std::int64_t delta = relative ? value : value - std::int64_t(node->TotalHeight);
    if (delta == 0)
        return;
    node->TotalHeight = static_cast<Cardinal>(node->TotalHeight + delta);
    for (PVirtualNode n = node; n != fRoot;) {
        n = n->Parent;
        if (!(n->States & nsExpanded))
            break;
        n->TotalHeight = static_cast<Cardinal>(n->TotalHeight + delta);
    }
    // Inside an update the scroll bar is redone by EndUpdate.
    if (fUpdateCount == 0)
        UpdateVerticalScrollBar(false);
}

// Top-level nodes are level 0, their children level 1; the root and null are 0.
Cardinal TVirtualTreeCore::GetNodeLevel(PVirtualNode node) const
{
    Cardinal level = 0;
    if (!node || node == fRoot)
        return 0;
    for (PVirtualNode p = node->Parent; p != fRoot; p = p->Parent)
        ++level;
    return level;
}

bool TVirtualTreeCore::HasAsParent(PVirtualNode node, PVirtualNode potentialParent) const
{
    // Null, or the root as node, never has a parent; the root counts as parent of every other
    // node.
    if (!node || !potentialParent || node == fRoot)
        return false;
    if (potentialParent == fRoot)
        return true;
    for (PVirtualNode p = node->Parent; p != fRoot; p = p->Parent)
        if (p == potentialParent)
            return true;
    return false;
}

TVirtualTreeCore* TVirtualTreeCore::TreeFromNode(PVirtualNode node)
{
    if (!node)
        return nullptr;
    // Only the root's NextSibling points at itself, so the climb ends there; this works for a node
    // of any tree, which MoveTo relies on.
    while (node->NextSibling != node)
        node = node->Parent;
    return static_cast<TRootNode*>(node)->Owner;
}

// ---------------------------------------------------------------- structure

void TVirtualTreeCore::SetChildCount(PVirtualNode node, Cardinal newCount)
{
    // A null node means the top level.
    if (!node)
        node = fRoot;
    if (newCount == 0) {
        DeleteChildren(node, false);
        return;
    }
    const Cardinal oldCount = node->ChildCount;
    if (newCount == oldCount)
        return;
    if (newCount > oldCount) {
        // Children are appended at the end of node's subtree, so cache entries before the first
        // node after it keep their tops; when no node follows, only the bottom entry is dropped.
        BeforeChange(NextAfterSubtree(node), true);
        Cardinal index = 0;
        // New children number on from the last one's Index.
        if (node->LastChild)
            index = node->LastChild->Index + 1;
        else
            node->States |= nsHasChildren;
        std::int64_t sum = 0;
        for (Cardinal i = oldCount; i < newCount; ++i) {
            PVirtualNode child = MakeNewNode();
            child->Index = index++;
            child->Parent = node;
            child->PrevSibling = node->LastChild;
            if (node->LastChild)
                node->LastChild->NextSibling = child;
            else
                node->FirstChild = child;
            node->LastChild = child;
            sum += child->NodeHeight;
        }
        // The new rows count in the heights only when node shows its children.
        if (node->States & nsExpanded)
            UpdateTotalHeight(node, sum, true);
    } else {
        // Removes children from the end. remaining starts at node's total and loses each removed
        // subtree, and is only applied when node is expanded, where that total holds the children.
        BeforeChange(node, true);
        std::int64_t remaining = node->TotalHeight;
        const bool deferred = fUpdateCount > 0;
        std::int64_t grandchildren = 0;
        for (Cardinal i = oldCount; i > newCount; --i) {
            PVirtualNode child = node->LastChild;
            node->LastChild = child->PrevSibling;
            child->States |= nsDeleting;
            remaining -= child->TotalHeight;
            // Each removed child's descendants are gathered here; the children themselves leave
            // TotalCount through diff below. Removing children with TotalCount 4 and 1 gives 3
            // here and -2 from diff, together the 5 nodes that went.
            grandchildren += child->TotalCount - 1;
            if (AncestorsExpanded(node) && (node->States & nsExpanded))
                fVisibleCount -= CountVisibleDescendants(child);
            DestroySubtree(child, deferred);
        }
        // newCount is at least 1 here, so a last child remains and gets its chain cut.
        node->LastChild->NextSibling = nullptr;
        if (node->States & nsExpanded)
            UpdateTotalHeight(node, remaining, false);
        UpdateTotalCount(node, -grandchildren, true);
    }
    const std::int64_t diff = std::int64_t(newCount) - std::int64_t(oldCount);
    // The added or removed children are rows only when node shows them.
    if (node == fRoot || (AncestorsExpanded(node) && (node->States & nsExpanded)))
        fVisibleCount = static_cast<Cardinal>(fVisibleCount + diff);
    UpdateTotalCount(node, diff, true);
    node->ChildCount = newCount;
    // Inside an update only the pending flag is set and EndUpdate announces once; the top level is
    // announced as null.
    if (fUpdateCount > 0)
        fStates |= tsStructureChangePending;
    else
        StructureChange(node == fRoot ? nullptr : node);
}

PVirtualNode TVirtualTreeCore::AddChild(PVirtualNode parent)
{
    if (!parent)
        parent = fRoot;
    // The new node is the new last child; AutoSort may move it, but result still names the same
    // node.
    SetChildCount(parent, parent->ChildCount + 1);
    PVirtualNode result = parent->LastChild;
    if (AutoSortWanted())
        AutoSort(parent);
    if (fUpdateCount == 0) {
        InvalidateToBottom(parent);
        UpdateScrollBars(true);
    }
    return result;
}

PVirtualNode TVirtualTreeCore::InsertNode(PVirtualNode node, TVTNodeAttachMode mode)
{
    // amNowhere makes no node and returns null.
    if (mode == amNowhere)
        return nullptr;
    CancelEditNode();
    if (!node)
        node = fRoot;
    PVirtualNode result = MakeNewNode();
    // The root cannot have siblings, so before and after it become first and last child.
    if (node == fRoot) {
        if (mode == amInsertBefore)
            mode = amAddChildFirst;
        else if (mode == amInsertAfter)
            mode = amAddChildLast;
    }
    // LinkNode accounts the counts and heights; the new node brings TotalCount 1 and its default
    // height.
    LinkNode(result, node, mode);
    if (AutoSortWanted())
        AutoSort(mode == amInsertBefore || mode == amInsertAfter ? node->Parent : node);
    if (fUpdateCount == 0) {
        UpdateScrollBars(true);
        ScrollIntoView(result, false);
        InvalidateToBottom(mode == amInsertBefore ? result : node);
        // The top level is announced as nil, as every other structure change announces it.
        if (mode == amInsertBefore || mode == amInsertAfter)
            StructureChange(node->Parent == fRoot ? nullptr : node->Parent);
        else
            StructureChange(node == fRoot ? nullptr : node);
    } else {
        fStates |= tsStructureChangePending;
    }
    return result;
}

void TVirtualTreeCore::LinkNode(PVirtualNode node, PVirtualNode destination, TVTNodeAttachMode mode)
{
    // Entries before destination keep their tops; for insert-before the new node takes
    // destination's place, so destination's entry is dropped too.
    BeforeChange(destination, true);
    PVirtualNode parent;
    switch (mode) {
    case amInsertBefore:
        parent = destination->Parent;
        node->Parent = parent;
        node->PrevSibling = destination->PrevSibling;
        node->NextSibling = destination;
        // The new node takes destination's Index and the loop moves destination and all after it
        // up by one.
        node->Index = destination->Index;
        if (destination->PrevSibling)
            destination->PrevSibling->NextSibling = node;
        else
            parent->FirstChild = node;
        destination->PrevSibling = node;
        for (PVirtualNode n = destination; n; n = n->NextSibling)
            ++n->Index;
        break;
    case amInsertAfter:
        parent = destination->Parent;
        node->Parent = parent;
        node->PrevSibling = destination;
        node->NextSibling = destination->NextSibling;
        if (destination->NextSibling)
            destination->NextSibling->PrevSibling = node;
        else
            parent->LastChild = node;
        destination->NextSibling = node;
        // With destination at Index 3, node gets 3 and the loop makes it 4 and its followers 5, 6
        // and so on.
        node->Index = destination->Index;
        for (PVirtualNode n = node; n; n = n->NextSibling)
            ++n->Index;
        break;
    case amAddChildFirst:
        parent = destination;
        node->Parent = parent;
        node->PrevSibling = nullptr;
        node->NextSibling = parent->FirstChild;
        if (parent->FirstChild)
            parent->FirstChild->PrevSibling = node;
        else
            parent->LastChild = node;
        parent->FirstChild = node;
        node->Index = 0;
        for (PVirtualNode n = node->NextSibling; n; n = n->NextSibling)
            ++n->Index;
        break;
    default: // amAddChildLast
        parent = destination;
        LinkLastChild(parent, node);
        break;
    }
    ++parent->ChildCount;
    parent->States |= nsHasChildren;
    // node->TotalCount covers its whole subtree, so a moved node carries its descendants into the
    // new parent's counts.
    UpdateTotalCount(parent, node->TotalCount, true);
    // Heights count only when the parent shows its children; rows count only when the parent
    // itself is shown too, and then the node's row plus its shown descendants are added.
    if (parent->States & nsExpanded) {
        UpdateTotalHeight(parent, node->TotalHeight, true);
        if (AncestorsExpanded(parent))
            fVisibleCount += 1 + CountVisibleDescendants(node);
    }
}

// Links only; ChildCount, flags and all totals are left to the caller.
void TVirtualTreeCore::LinkLastChild(PVirtualNode parent, PVirtualNode child)
{
    child->Parent = parent;
    child->NextSibling = nullptr;
    child->PrevSibling = parent->LastChild;
    child->Index = parent->LastChild ? parent->LastChild->Index + 1 : 0;
    if (parent->LastChild)
        parent->LastChild->NextSibling = child;
    else
        parent->FirstChild = child;
    parent->LastChild = child;
}

// Used while loading: no total or row count is touched until SumLoadedNode or FinishLoadedSubtree
// sums the subtree.
void TVirtualTreeCore::AppendLoadedChild(PVirtualNode parent, PVirtualNode child)
{
    LinkLastChild(parent, child);
    ++parent->ChildCount;
    parent->States |= nsHasChildren;
}

// Recomputes totals from the children's, so children must be summed before their parent; sums run
// in 64 bits and are cut to Cardinal on storing.
void TVirtualTreeCore::SumLoadedNode(PVirtualNode node)
{
    std::uint64_t count = 1, height = 0;
    for (PVirtualNode c = node->FirstChild; c; c = c->NextSibling) {
        count += c->TotalCount;
        height += c->TotalHeight;
    }
    node->TotalCount = static_cast<Cardinal>(count);
    node->TotalHeight = static_cast<Cardinal>(node->NodeHeight + ((node->States & nsExpanded) ? height : 0));
}

void TVirtualTreeCore::FinishLoadedSubtree(PVirtualNode node, Cardinal oldTotalCount, Cardinal oldTotalHeight,
                                           Cardinal oldVisibleDescendants)
{
    // The summed values are computed, the old ones put back, and the absolute updates then carry
    // the difference to every ancestor: a node going from TotalCount 1 to 10 adds 9 to itself and
    // each ancestor.
    SumLoadedNode(node);
    const Cardinal count = node->TotalCount, height = node->TotalHeight;
    node->TotalCount = oldTotalCount;
    node->TotalHeight = oldTotalHeight;
    UpdateTotalCount(node, count, false);
    UpdateTotalHeight(node, height, false);
    if (node == fRoot || AncestorsExpanded(node))
        fVisibleCount = static_cast<Cardinal>(fVisibleCount + CountVisibleDescendants(node) - oldVisibleDescendants);
}

void TVirtualTreeCore::UnlinkNode(PVirtualNode node)
{
    // A node already being deleted has been taken out of the counts by its caller.
    if (node->States & nsDeleting)
        return;
    BeforeChange(node, true);
    // The counts are changed before the links, while the node's subtree can still be counted from
    // it.
    node->States &= ~nsChecking;
    PVirtualNode parent = node->Parent;
    // The last child leaving turns the parent into a leaf.
    if (--parent->ChildCount == 0)
        parent->States &= ~nsHasChildren;
    UpdateTotalCount(parent, -std::int64_t(node->TotalCount), true);
    if (parent->States & nsExpanded) {
        UpdateTotalHeight(parent, -std::int64_t(node->TotalHeight), true);
        if (AncestorsExpanded(parent))
            fVisibleCount -= 1 + CountVisibleDescendants(node);
    }
    if (node->PrevSibling)
        node->PrevSibling->NextSibling = node->NextSibling;
    else
        parent->FirstChild = node->NextSibling;
    if (node->NextSibling) {
        node->NextSibling->PrevSibling = node->PrevSibling;
        // Later siblings close the gap in the Index numbering.
        for (PVirtualNode n = node->NextSibling; n; n = n->NextSibling)
            --n->Index;
    } else {
        parent->LastChild = node->PrevSibling;
    }
    // Parent and children are kept, so MoveTo can link the node elsewhere with its subtree, or
    // DestroySubtree can free it.
    node->PrevSibling = node->NextSibling = nullptr;
    if (fFocusedNode == node)
        fFocusedNode = nullptr;
}

void TVirtualTreeCore::ReleaseNode(PVirtualNode node, bool deferred)
{
    // Selection and focus let go first, while the node's memory is still valid; DoFreeNode may
    // return the block to the pool.
    SelectionNodeRemoved(node, deferred);
    if (fFocusedNode == node)
        fFocusedNode = nullptr;
    DoFreeNode(node);
}

// Frees a subtree from its last node backwards, children before parents, without touching
// any count above it; the caller has taken it out of the counts. No recursion, so a deep
// chain cannot overflow the stack.
void TVirtualTreeCore::DestroySubtree(PVirtualNode top, bool deferred)
{
    PVirtualNode n = top;
    for (;;) {
        // Goes down to the deepest last descendant, which has no children and can be freed.
        while (n->LastChild)
            n = n->LastChild;
        n->States |= nsDeleting;
        if (n == top) {
            ReleaseNode(n, deferred);
            return;
        }
        PVirtualNode parent = n->Parent;
        PVirtualNode prev = n->PrevSibling;
        // n is cut from its parent before being freed, so the next descent from the parent cannot
        // reach the freed block.
        parent->LastChild = prev;
        if (!prev)
            parent->FirstChild = nullptr;
        else
            prev->NextSibling = nullptr;
        ReleaseNode(n, deferred);
        // Continues with the previous sibling's subtree, or with the parent once it has no
        // children left; top's own sibling links are left for the caller.
        n = prev ? prev : parent;
    }
}

void TVirtualTreeCore::DeleteChildren(PVirtualNode node, bool resetHasChildren)
{
    if (!node)
        node = fRoot;
    // With no children there is nothing to free; the flag may still be cleared so the node shows
    // as a leaf.
    if (node->ChildCount == 0 && !node->FirstChild) {
        if (resetHasChildren)
            node->States &= ~nsHasChildren;
        return;
    }
    BeforeChange(node, true);
    const std::int64_t oldX = fOffsetX, oldY = fOffsetY;
    if (node == fRoot)
        fVisibleCount = 0; // every visible row is a descendant: no need to count a million
    else if (AncestorsExpanded(node) && (node->States & nsExpanded))
        fVisibleCount -= CountVisibleDescendants(node);
    // The inner deletes run as one update: one notification for the whole subtree.
    const bool deferred = fUpdateCount > 0;
    // Children are cut off from the end one at a time, each subtree freed before the next.
    while (PVirtualNode child = node->LastChild) {
        node->LastChild = child->PrevSibling;
        if (child->PrevSibling)
            child->PrevSibling->NextSibling = nullptr;
        child->States |= nsDeleting;
        DestroySubtree(child, deferred);
    }
    if (resetHasChildren)
        node->States &= ~nsHasChildren;
    node->ChildCount = 0;
    node->FirstChild = node->LastChild = nullptr;
    // A normal node drops back to its own row and a count of 1, and the deltas go to its
    // ancestors; a collapsed node already has TotalHeight equal to NodeHeight, so its height delta
    // is 0. The root has no ancestors and a node being deleted has already left its ancestors'
    // totals, so both are set directly.
    if (node != fRoot && !(node->States & nsDeleting)) {
        UpdateTotalHeight(node, node->NodeHeight, false);
        UpdateTotalCount(node, 1, false);
    } else {
        node->TotalHeight = node->NodeHeight;
        node->TotalCount = 1;
    }
    if (fUpdateCount > 0) {
        fStates |= tsStructureChangePending;
        return;
    }
    UpdateScrollBars(true);
    // If redoing the scroll bars moved the view, the whole client area is repainted.
    if (oldX != fOffsetX || oldY != fOffsetY)
        Invalidate();
    StructureChange(node == fRoot ? nullptr : node);
}

void TVirtualTreeCore::DeleteNode(PVirtualNode node)
{
    // Null, the root, and a node already being deleted are ignored, so a node is never freed
    // twice.
    if (!node || node == fRoot || (node->States & nsDeleting))
        return;
    BeforeChange(node, true);
    const std::int64_t oldX = fOffsetX, oldY = fOffsetY;
    // The parent is taken before unlinking; the top level is announced as null.
    PVirtualNode parent = node->Parent == fRoot ? nullptr : node->Parent;
    const bool deferred = fUpdateCount > 0;
    // Painted from the node down while it still has its position.
    if (!deferred)
        InvalidateToBottom(node);
    // UnlinkNode takes the subtree out of every count and the sibling chain; DestroySubtree then
    // frees it without touching counts again.
    UnlinkNode(node);
    DestroySubtree(node, deferred);
    if (fUpdateCount > 0) {
        fStates |= tsStructureChangePending;
        return;
    }
    UpdateScrollBars(true);
    if (oldX != fOffsetX || oldY != fOffsetY)
        Invalidate();
    StructureChange(parent);
}

void TVirtualTreeCore::Clear()
{
    // The whole clear is one update, so EndUpdate announces one structure change for it.
    BeginUpdate();
    InterruptValidation();
    if (fStates & (tsCutPending | tsCopyPending)) {
        // tsClearing is set while the pending cut or copy is dropped.
        fStates |= tsClearing;
        ClearCutCopy();
        fStates &= ~(tsClearing | tsCopyPending | tsCutPending);
    }
    SelectionClear();
    // Inside the update this only sets tsStructureChangePending; fVisibleCount and the offsets are
    // reset here directly.
    DeleteChildren(fRoot, false);
    fRoot->FirstChild = fRoot->LastChild = nullptr;
    fFocusedNode = nullptr;
    fHotNode = nullptr;
    fVisibleCount = 0;
    fOffsetX = fOffsetY = 0;
    EndUpdate();
}

// ---------------------------------------------------------------- initialisation

void TVirtualTreeCore::InitNode(PVirtualNode node)
{
    if (!node || node == fRoot)
        return;
    // Initialising changes no row height, so the cache is not cut, but the worker is still
    // interrupted because the node is written.
    BeforeChange(node, false);
    TVirtualNodeInitStates initStates = 0;
    // The hook gets null as parent for top-level nodes.
    DoInitNode(node->Parent == fRoot ? nullptr : node->Parent, node, initStates);
    node->States |= nsInitialized;
    if (initStates & nisDisabled)
        node->States |= nsDisabled;
    if (initStates & nisHasChildren)
        node->States |= nsHasChildren;
    if ((initStates & nisSelected) && !(node->States & nsSelected))
        SelectionAddInit(node);
    const bool wantExpanded = (initStates & nisExpanded) != 0;
    const bool expanded = (node->States & nsExpanded) != 0;
    if (wantExpanded == expanded)
        return;
    // Expanding runs through ToggleNode with fInitToggle set, which skips animation and the
    // top-row check; the old value is restored so nested initialisations keep theirs.
    if (wantExpanded) {
        const bool was = fInitToggle;
        fInitToggle = true;
        ToggleNode(node);
        fInitToggle = was;
    } else if (node->States & nsHasChildren) {
        InitChildren(node);
    }
}

void TVirtualTreeCore::InitChildren(PVirtualNode node)
{
    if (!node || node == fRoot || !(node->States & nsHasChildren))
        return;
    // The hook starts from the current child count and may change it.
    Cardinal count = node->ChildCount;
    DoInitChildren(node, count);
    if (count > 0) {
        SetChildCount(node, count);
    } else {
        DeleteChildren(node, false);
        node->States &= ~nsHasChildren;
    }
}

void TVirtualTreeCore::ReinitNode(PVirtualNode node, bool recursive)
{
    PVirtualNode top = node ? node : fRoot;
    // The root itself is never reinitialised, only its descendants.
    if (top != fRoot)
        DoReinitNode(top);
    if (!recursive)
        return;
    // Parents before their children (a parent's initialisation may make them), without
    // recursion, so a deep tree cannot overflow the stack.
    for (PVirtualNode n = top->FirstChild; n;) {
        DoReinitNode(n);
        if (n->FirstChild) {
            n = n->FirstChild;
            continue;
        }
        while (!n->NextSibling) {
            n = n->Parent;
            if (n == top)
                return;
        }
        n = n->NextSibling;
    }
}

void TVirtualTreeCore::DoReinitNode(PVirtualNode node)
{
    BeforeChange(node, false);
    // Transient flags are dropped; nsInitialized stays and InitNode sets it again.
    node->States &= ~(nsChecking | nsCutOrCopy | nsDeleting);
    InitNode(node);
}

void TVirtualTreeCore::ReinitChildren(PVirtualNode node, bool recursive)
{
    if (!node)
        node = fRoot;
    // Each child with its subtree when recursive is true.
    for (PVirtualNode c = node->FirstChild; c; c = c->NextSibling)
        ReinitNode(c, recursive);
}

void TVirtualTreeCore::ResetNode(PVirtualNode node)
{
    CancelEditNode();
    // A null node or the root resets the whole tree.
    if (!node || node == fRoot) {
        Clear();
        return;
    }
    BeforeChange(node, true);
    DoReset(node);
    // Collapse first so the counts above the node lose the children's rows.
    if (node->States & nsExpanded) {
        if (AncestorsExpanded(node))
            fVisibleCount -= CountVisibleDescendants(node);
        UpdateTotalHeight(node, node->NodeHeight, false);
        node->States &= ~nsExpanded;
    }
    DeleteChildren(node, false);
    // Only nsDisabled and nsSelected survive, so the node is uninitialised, collapsed and
    // childless and is set up again on next access.
    node->States &= nsDisabled | nsSelected;
    InvalidateNode(node);
}

// ---------------------------------------------------------------- expanding

void TVirtualTreeCore::SetExpanded(PVirtualNode node, bool value)
{
    // Only a real node whose state differs is toggled.
    if (node && node != fRoot && Expanded(node) != value)
        ToggleNode(node);
}

void TVirtualTreeCore::ToggleNode(PVirtualNode node)
{
    if (!node || node == fRoot)
        return;
    const bool outside = fUpdateCount == 0;
    // The row at the top is remembered to tell later whether the view scrolled; skipped during
    // init toggles and inside updates.
    PVirtualNode topNode = outside && !fInitToggle ? GetNodeAt(0, 0) : nullptr;
    CancelEditNode();
    BeforeChange(node, true);
    if (node->States & nsExpanded) {
        // The hook can veto the collapse.
        if (!DoCollapsing(node))
            return;
        if ((fOptions & voAnimatedToggle) && !(fStates & tsCollapsingAll) && !fInitToggle && outside)
            AnimateToggle(node, false,
                          std::min<std::int64_t>(ClientHeight(), std::int64_t(node->TotalHeight) - node->NodeHeight));
        // Counted while still expanded; rows change only if the node is shown.
        const Cardinal hidden = AncestorsExpanded(node) ? CountVisibleDescendants(node) : 0;
        UpdateTotalHeight(node, node->NodeHeight, false);
        fVisibleCount -= hidden;
        node->States &= ~nsExpanded;
        DoCollapsed(node);
    } else {
        if (!DoExpanding(node))
            return;
        if (!(node->States & nsInitialized)) {
            InitNode(node);
            // Its initialisation expanded it through ToggleNode already, with counts done, so this
            // call must not add them again.
            if (node->States & nsExpanded)
                return; // its own initialisation expanded it
        }
        // A node flagged as having children but with none yet gets them made now.
        if ((node->States & nsHasChildren) && node->ChildCount == 0)
            InitChildren(node);
        std::int64_t sum = 0;
        for (PVirtualNode c = node->FirstChild; c; c = c->NextSibling)
            sum += c->TotalHeight;
        if (node->FirstChild && (fOptions & voAnimatedToggle) && !(fStates & tsExpandingAll) && !fInitToggle && outside)
            AnimateToggle(node, true, std::min<std::int64_t>(ClientHeight(), sum));
        node->States |= nsExpanded;
        // The children's totals enter the node and its expanded ancestors now that it shows them.
        UpdateTotalHeight(node, sum, true);
        if (AncestorsExpanded(node))
            fVisibleCount += CountVisibleDescendants(node);
        DoExpanded(node);
    }
    if (fUpdateCount == 0) {
        if (node->FirstChild) {
            // Positions below the node changed, so a cache build is requested; if the top row did
            // not move only the rows from the node down are repainted.
            RequestCache();
            UpdateScrollBars(true);
            if (!fInitToggle && GetNodeAt(0, 0) == topNode)
                InvalidateToBottom(node);
            else
                Invalidate();
        } else {
            InvalidateNode(node);
        }
    }
}

void TVirtualTreeCore::FullExpand(PVirtualNode node)
{
    BeginUpdate();
    fStates |= tsExpandingAll;
    PVirtualNode stop = nullptr;
    PVirtualNode n;
    if (!node || node == fRoot) {
        n = fRoot->FirstChild;
    } else {
        n = node;
        stop = NextAfterSubtree(node);
    }
    // GetNext initialises as it goes, so children made by each toggle are walked too; stop ends
    // the walk after node's subtree.
    while (n && n != stop) {
        if (!(n->States & nsInitialized))
            InitNode(n);
        if ((n->States & nsHasChildren) && !(n->States & nsExpanded))
            ToggleNode(n);
        n = GetNext(n);
    }
    fStates &= ~tsExpandingAll;
    EndUpdate();
}

void TVirtualTreeCore::FullCollapse(PVirtualNode node)
{
    const bool whole = !node || node == fRoot;
    // A node not shown or not expanded has nothing shown to collapse.
    if (!whole && (!AncestorsExpanded(node) || !(node->States & nsExpanded)))
        return;
    BeginUpdate();
    fStates |= tsCollapsingAll;
    PVirtualNode stop = whole ? nullptr : node;
    // Walks backwards from the subtree's last node, so deeper nodes collapse before their parents;
    // GetPreviousVisible jumps from a hidden node to its collapsed ancestor, skipping hidden
    // subtrees.
    for (PVirtualNode n = GetLast(whole ? nullptr : node); n && n != stop; n = GetPreviousVisible(n))
        if (n->States & nsExpanded)
            ToggleNode(n);
    // The node itself is collapsed last, outside the walk that stopped on it.
    if (!whole)
        ToggleNode(node);
    fStates &= ~tsCollapsingAll;
    EndUpdate();
}

void TVirtualTreeCore::SetNodeHeight(PVirtualNode node, Cardinal value)
{
    if (!node || node == fRoot)
        return;
    // Clamped to 1..65535 because NodeHeight is 16 bits.
    value = std::min<Cardinal>(std::max<Cardinal>(value, 1), 0xFFFF);
    if (value == node->NodeHeight)
        return;
    BeforeChange(node, true);
    // From 18 to 30 the diff is 12, added to the node's total and to each ancestor up to the first
    // collapsed one.
    const std::int64_t diff = std::int64_t(value) - node->NodeHeight;
    node->NodeHeight = static_cast<std::uint16_t>(value);
    // Its own row counts in its parent's total only when the parent shows it.
    node->TotalHeight = static_cast<Cardinal>(node->TotalHeight + diff);
    for (PVirtualNode n = node; n != fRoot;) {
        n = n->Parent;
        if (!(n->States & nsExpanded))
            break;
        n->TotalHeight = static_cast<Cardinal>(n->TotalHeight + diff);
    }
    if (fUpdateCount == 0) {
        RequestCache();
        UpdateScrollBars(true);
        InvalidateToBottom(node);
    }
    NodeHeightChanged(node);
}

// ---------------------------------------------------------------- moving

std::vector<PVirtualNode> TVirtualTreeCore::NodesToMove(PVirtualNode source, bool childrenOnly)
{
    // Collected before any relinking, because moving changes the sibling chain the list is read
    // from.
    std::vector<PVirtualNode> moved;
    if (childrenOnly)
        for (PVirtualNode c = source->FirstChild; c; c = c->NextSibling)
            moved.push_back(c);
    else
        moved.push_back(source);
    return moved;
}

void TVirtualTreeCore::StepAnchor(PVirtualNode placed, PVirtualNode& anchor, TVTNodeAttachMode& mode)
{
    // Before the anchor and as its last child the order keeps itself; else each next one goes
    // after the one before.
    if (mode != amAddChildLast && mode != amInsertBefore) {
        // Moving A, B and C as first child of T: A becomes T's first child, then B goes after A
        // and C after B, keeping their order.
        anchor = placed;
        mode = amInsertAfter;
    }
}

void TVirtualTreeCore::MoveTo(PVirtualNode source, PVirtualNode target, TVTNodeAttachMode mode, bool childrenOnly)
{
    if (!source || source == fRoot || mode == amNowhere)
        return;
    if (!target)
        target = fRoot;
    // The target may belong to another tree; its own root decides the before/after rewrite.
    TVirtualTreeCore* targetTree = TreeFromNode(target);
    if (target == targetTree->fRoot) {
        if (mode == amInsertBefore)
            mode = amAddChildFirst;
        else if (mode == amInsertAfter)
            mode = amAddChildLast;
    }
    if (!DoNodeMoving(source, target == targetTree->fRoot ? nullptr : target))
        return;
    if (targetTree != this) {
        MoveToOtherTree(source, targetTree, target, mode, childrenOnly);
        return;
    }
    const std::vector<PVirtualNode> moved = NodesToMove(source, childrenOnly);
    // A node cannot go into its own subtree, with one exception: a single node placed before or
    // after itself is already there.
    for (PVirtualNode m : moved)
        if (target == m || HasAsParent(target, m)) {
            if (!childrenOnly && target == source && (mode == amInsertBefore || mode == amInsertAfter))
                return; // before or after itself: already there
            throw ETreeCoreError(SWrongMoveError);
        }
    InterruptValidation();
    // Every entry follows the root in tree order, so this empties the whole cache.
    TruncateCacheBefore(fRoot);
    PVirtualNode anchor = target;
    TVTNodeAttachMode step = mode;
    for (PVirtualNode m : moved) {
        // UnlinkNode and LinkNode move the node's TotalCount and TotalHeight with it, so its
        // subtree needs no recount.
        UnlinkNode(m);
        LinkNode(m, anchor, step);
        StepAnchor(m, anchor, step);
        DoNodeMoved(m);
    }
    if (fUpdateCount == 0) {
        InvalidateCache();
        UpdateScrollBars(true);
        Invalidate();
    }
}

// ---------------------------------------------------------------- sorting

// Sorts a chain of count nodes linked by NextSibling; returns its new head. The split
// recurses by halves (log n deep); the merge is a loop, so long chains cannot overflow.
PVirtualNode TVirtualTreeCore::MergeSortChain(PVirtualNode first, Cardinal count, int column, bool descending)
{
    // Cutting the chain after a single node ends each half, since the halves were contiguous parts
    // of one chain.
    if (count <= 1) {
        if (first)
            first->NextSibling = nullptr;
        return first;
    }
    // For 5 nodes the left half takes 2 and the right 3.
    const Cardinal leftCount = count / 2;
    PVirtualNode right = first;
    for (Cardinal i = 0; i < leftCount; ++i)
        right = right->NextSibling;
    PVirtualNode a = MergeSortChain(first, leftCount, column, descending);
    PVirtualNode b = MergeSortChain(right, count - leftCount, column, descending);
    // A stack node used only for its NextSibling, so the merge needs no special case for the head.
    TVirtualNode head{};
    PVirtualNode tail = &head;
    while (a && b) {
        const int c = DoCompare(a, b, column);
        // Equal items come from the left half, so equal nodes keep their order both ascending and
        // descending.
        const bool takeB = descending ? c < 0 : c > 0;
        if (takeB) {
            tail->NextSibling = b;
            b = b->NextSibling;
        } else {
            tail->NextSibling = a;
            a = a->NextSibling;
        }
        tail = tail->NextSibling;
    }
    tail->NextSibling = a ? a : b;
    return head.NextSibling;
}

void TVirtualTreeCore::Sort(PVirtualNode node, int column, bool descending, bool doInit)
{
    if (!node)
        node = fRoot;
    if (!(node->States & nsHasChildren))
        return;
    // With doInit children are made and initialised first, so the compare hook sees their data.
    if (doInit && node->ChildCount == 0)
        InitChildren(node);
    if (doInit && node->ChildCount > 1)
        for (PVirtualNode c = node->FirstChild; c; c = c->NextSibling)
            if (!(c->States & nsInitialized))
                InitNode(c);
    if (node->ChildCount > 1) {
        BeforeChange(node, true);
        // Only NextSibling is used by the merge; PrevSibling, Index, FirstChild and LastChild are
        // rebuilt from the sorted chain below.
        PVirtualNode head = MergeSortChain(node->FirstChild, node->ChildCount, column, descending);
        Cardinal index = 0;
        PVirtualNode prev = nullptr;
        for (PVirtualNode c = head; c; prev = c, c = c->NextSibling) {
            c->Index = index++;
            c->PrevSibling = prev;
        }
        node->FirstChild = head;
        node->LastChild = prev;
        // Heights are unchanged, but row order is not, so the cache is rebuilt only when the
        // children are shown.
        if (node->States & nsExpanded)
            InvalidateCache();
    }
    if (fUpdateCount == 0)
        Invalidate();
}

void TVirtualTreeCore::SortTree(int column, bool descending, bool doInit)
{
    // A column of -2 or less sorts nothing.
    if (column <= -2)
        return;
    BeginUpdate();
    // Depth first, without recursion: each initialised node's subtree first, then its children.
    std::vector<PVirtualNode> order;
    for (PVirtualNode n = fRoot->FirstChild; n;) {
        if (doInit && !(n->States & nsInitialized))
            InitNode(n);
        if (n->States & nsInitialized)
            order.push_back(n);
        // Uninitialised nodes are skipped with their whole subtrees.
        n = (n->States & nsInitialized) && n->FirstChild ? n->FirstChild : NextAfterSubtree(n);
    }
    // Reverse pre-order sorts deeper nodes before their ancestors; sorting reorders only a node's
    // children, so the pointers in order stay valid.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        Sort(*it, column, descending, doInit);
    EndUpdate();
}

// ---------------------------------------------------------------- walks

PVirtualNode TVirtualTreeCore::NextAfterSubtree(PVirtualNode node) const
{
    // The next node in pre-order outside node's subtree, or null when none follows.
    if (!node || node == fRoot)
        return nullptr;
    while (node != fRoot && !node->NextSibling)
        node = node->Parent;
    return node == fRoot ? nullptr : node->NextSibling;
}

PVirtualNode TVirtualTreeCore::GetLast(PVirtualNode node) const
{
    // Deepest last descendant regardless of expansion; null when node has no children.
    if (!node)
        node = fRoot;
    PVirtualNode n = node->LastChild;
    while (n && n->LastChild)
        n = n->LastChild;
    return n;
}

PVirtualNode TVirtualTreeCore::GetFirstVisible() const
{
    // Top-level nodes are always shown, so the first one is the first row.
    return fRoot->FirstChild;
}

PVirtualNode TVirtualTreeCore::GetLastVisible() const
{
    PVirtualNode n = fRoot->LastChild;
    while (n && (n->States & nsExpanded) && n->LastChild)
        n = n->LastChild;
    return n;
}

// Pre-order step that initialises the node and makes its children before reading FirstChild, so
// the walk enters children made lazily.
PVirtualNode TVirtualTreeCore::GetNext(PVirtualNode node)
{
    if (!node)
        return nullptr;
    if (node == fRoot)
        return fRoot->FirstChild;
    if (!(node->States & nsInitialized))
        InitNode(node);
    if ((node->States & nsHasChildren) && node->ChildCount == 0)
        InitChildren(node);
    if (node->FirstChild)
        return node->FirstChild;
    return NextAfterSubtree(node);
}

// Makes nothing: uninitialised nodes are not entered, and ones met after a subtree are skipped.
PVirtualNode TVirtualTreeCore::GetNextWithoutInit(PVirtualNode node) const
{
    if (!node)
        return nullptr;
    if (node == fRoot)
        return fRoot->FirstChild;
    if ((node->States & nsInitialized) && node->FirstChild)
        return node->FirstChild;
    PVirtualNode n = NextAfterSubtree(node);
    // Uninitialised nodes met on the way up are passed over.
    while (n && !(n->States & nsInitialized))
        n = NextAfterSubtree(n);
    return n;
}

// The previous node in pre-order: the parent when there is no previous sibling, else the previous
// sibling's deepest last descendant, initialising each node on the way down.
PVirtualNode TVirtualTreeCore::GetPrevious(PVirtualNode node)
{
    if (!node || node == fRoot)
        return nullptr;
    PVirtualNode n = node->PrevSibling;
    if (!n)
        return node->Parent == fRoot ? nullptr : node->Parent;
    for (;;) {
        if (!(n->States & nsInitialized))
            InitNode(n);
        if ((n->States & nsHasChildren) && n->ChildCount == 0)
            InitChildren(n);
        if (!n->LastChild)
            return n;
        n = n->LastChild;
    }
}

// The outermost collapsed ancestor, which hides the node; null when the node is shown.
PVirtualNode TVirtualTreeCore::TopCollapsedAncestor(PVirtualNode node) const
{
    PVirtualNode result = nullptr;
    for (PVirtualNode p = node->Parent; p && p != fRoot; p = p->Parent)
        if (!(p->States & nsExpanded))
            result = p;
    return result;
}

// Makes and initialises nothing, so the worker can walk with it; a hidden node answers the row
// after its hiding ancestor's subtree.
PVirtualNode TVirtualTreeCore::GetNextVisible(PVirtualNode node) const
{
    if (!node || node == fRoot)
        return nullptr;
    if (PVirtualNode hiddenUnder = TopCollapsedAncestor(node))
        return NextAfterSubtree(hiddenUnder);
    if ((node->States & nsExpanded) && node->FirstChild)
        return node->FirstChild;
    return NextAfterSubtree(node);
}

// A hidden node answers its hiding ancestor; otherwise the previous sibling's last shown
// descendant or the parent.
PVirtualNode TVirtualTreeCore::GetPreviousVisible(PVirtualNode node) const
{
    if (!node || node == fRoot)
        return nullptr;
    if (PVirtualNode hiddenUnder = TopCollapsedAncestor(node))
        return hiddenUnder;
    PVirtualNode n = node->PrevSibling;
    if (!n)
        return node->Parent == fRoot ? nullptr : node->Parent;
    while ((n->States & nsExpanded) && n->LastChild)
        n = n->LastChild;
    return n;
}

// Pre-order position: negative when a comes before b.
int TVirtualTreeCore::ComparePosition(PVirtualNode a, PVirtualNode b) const
{
    if (a == b)
        return 0;
    if (a == fRoot)
        return -1;
    if (b == fRoot)
        return 1;
    // Lifting the deeper node to the other's level: a at level 2 under top-level X (Index 0)
    // against top-level Y (Index 1) lifts a to X; X and Y share the root, and 0 < 1 gives -1.
    Cardinal la = GetNodeLevel(a), lb = GetNodeLevel(b);
    PVirtualNode x = a, y = b;
    while (la > lb) {
        x = x->Parent;
        --la;
    }
    while (lb > la) {
        y = y->Parent;
        --lb;
    }
    if (x == y) // one is the other's ancestor, and the ancestor comes first
        return a == x ? -1 : 1;
    while (x->Parent != y->Parent) {
        x = x->Parent;
        y = y->Parent;
    }
    return x->Index < y->Index ? -1 : 1;
}

// ---------------------------------------------------------------- updates

void TVirtualTreeCore::BeginUpdate()
{
    // Only the outermost call switches the update state; nested calls only count.
    if (fUpdateCount == 0 && !fDestroying)
        SetUpdateState(true);
    ++fUpdateCount;
    fStates |= tsUpdating;
}

void TVirtualTreeCore::EndUpdate()
{
    // Extra calls do not take the counter below zero.
    if (fUpdateCount > 0)
        --fUpdateCount;
    if (fUpdateCount > 0 || fDestroying)
        return;
    // Only the outermost end does the work: selection packed, cache rebuilt, and each pending
    // announcement made once with null.
    SelectionPack();
    fStates &= ~tsUpdating;
    InvalidateCache();
    SetUpdateState(false);
    UpdateScrollBars(true);
    if (fStates & tsStructureChangePending) {
        fStates &= ~tsStructureChangePending;
        StructureChange(nullptr);
    }
    if (fStates & tsChangePending) {
        fStates &= ~tsChangePending;
        Change(nullptr);
    }
    Invalidate();
}

// ---------------------------------------------------------------- positions and cache

std::int64_t TVirtualTreeCore::RangeY()
{
    // An empty tree keeps its total at least one default row, so the range never goes negative: an
    // empty tree gives 18 - 18 = 0.
    if (fRoot->TotalHeight < fDefaultNodeHeight)
        fRoot->TotalHeight = fDefaultNodeHeight;
    return std::int64_t(fRoot->TotalHeight) - fRoot->NodeHeight;
}

PVirtualNode TVirtualTreeCore::GetNodeAt(int /*x*/, int y)
{
    std::int64_t top;
    // y is turned into content coordinates and the row top back into client coordinates; x is not
    // used.
    PVirtualNode node = GetNodeAtContent(std::int64_t(y) - fOffsetY, top);
    fLastNodeTop = top + fOffsetY;
    return node;
}

PVirtualNode TVirtualTreeCore::GetNodeAtContent(std::int64_t yy, std::int64_t& resultTop)
{
    // fLastCacheIndex records which cache entry started the search, -1 when none did.
    PVirtualNode node = fRoot->FirstChild;
    std::int64_t top = 0;
    fLastCacheIndex = -1;
    {
        // The cache is read under its lock; the node walk below runs without it.
        std::lock_guard<std::mutex> lock(fCacheLock);
        // The last entry at or above y.
        const std::size_t after = CacheEntriesAtOrAbove(yy);
        if (after > 0) {
            node = fCache[after - 1].Node;
            top = fCache[after - 1].AbsoluteTop;
            fLastCacheIndex = long(after) - 1;
            // An entry per row: the next entry (or the bottom) ends this row, so the answer
            // needs no node read at all.
            if (CacheStride == 1 && after < fCache.size() && yy < fCache[after].AbsoluteTop) {
                resultTop = top;
                return node;
            }
        }
    }
    Cardinal walked = 0;
    // Nearer the bottom than the entry above (a cache still being built, or none): walk up
    // from the bottom, so the end of a million fresh rows answers at once.
    const std::int64_t bottom = RangeY();
    // With a range of 18000, the entry above at 0 and y at 17000, the bottom is 1000 away against
    // 17000, so the walk starts from the bottom.
    if (yy >= 0 && yy < bottom && bottom - yy < yy - top) {
        fLastCacheIndex = -1;
        node = GetNodeAtFromBottom(yy, resultTop, walked);
        // A long walk asks the worker for a cache so the next search is short.
        if (walked > CacheThreshold)
            RequestCache();
        return node;
    }
    while (node) {
        ++walked;
        // Subtrees ending at or above y are skipped whole; a node is entered only when y lies
        // below its own row and it shows children. With collapsed rows of 18 and y 40, tops 0 and
        // 18 are skipped and the third row, top 36, is the answer.
        if (top + node->TotalHeight <= yy) {
            top += node->TotalHeight;
            node = NextAfterSubtree(node);
            continue;
        }
        if (top + node->NodeHeight > yy || !node->FirstChild || !(node->States & nsExpanded))
            break;
        top += node->NodeHeight;
        node = node->FirstChild;
    }
    resultTop = top;
    if (walked > CacheThreshold)
        RequestCache();
    return node;
}

std::size_t TVirtualTreeCore::CacheEntriesAtOrAbove(std::int64_t yy) const
{
    // Returns how many row entries have AbsoluteTop at or above y, that is the index of the first
    // entry below it; the bottom entry marks the end of the last row, not a row, so it is left
    // out.
    const std::size_t usable = fCache.size() - (fCacheHasBottom ? 1 : 0);
    const std::int64_t height = std::int64_t(fRoot->TotalHeight) - fRoot->NodeHeight;
    if (usable == 0 || yy < 0 || height <= 0)
        return 0;
    // Entries hold every CacheStride-th row: guess from the mean row height (exact when the
    // rows are alike), then widen the bracket by doubling steps and halve inside it.
    const double row = double(yy) / double(height) * double(fVisibleCount);
    // With a height of 18000, 1000 rows, stride 10 and y 9000, row is 500 and the guess is entry
    // 50.
    const std::size_t guess = std::min(std::size_t(std::max(row + 1, 0.0) / CacheStride), usable - 1);
    const auto above = [&](std::size_t i) { return fCache[i].AbsoluteTop > yy; };
    std::size_t lo, hi; // the answer lies in [lo, hi]
    if (above(guess)) {
        hi = guess;
        // Steps of 1, 2, 4 and so on down from the guess until an entry not below y is found; the
        // answer then lies just after it.
        for (std::size_t step = 1;; step *= 2) {
            if (hi == 0)
                return 0;
            const std::size_t probe = hi > step ? hi - step : 0;
            if (!above(probe)) {
                lo = probe + 1;
                break;
            }
            hi = probe;
        }
    } else {
        lo = guess + 1;
        // The same doubling steps upwards until an entry below y is found or the entries run out.
        for (std::size_t step = 1;; step *= 2) {
            if (lo >= usable)
                return usable;
            const std::size_t probe = std::min(lo + step - 1, usable - 1);
            if (above(probe)) {
                hi = probe;
                break;
            }
            lo = probe + 1;
        }
    }
    const auto first = fCache.begin();
    // Upper bound inside the bracket: hi is known to be below y, so the count is at most hi.
    return std::size_t(std::upper_bound(first + std::ptrdiff_t(lo), first + std::ptrdiff_t(hi), yy,
                                        [](std::int64_t v, const TCacheEntry& e) { return v < e.AbsoluteTop; }) -
                       first);
}

PVirtualNode TVirtualTreeCore::GetNodeAtFromBottom(std::int64_t yy, std::int64_t& resultTop, Cardinal& walked) const
{
    // Invariant: bottom is where node's subtree ends, and y lies above it inside parent's rows.
    PVirtualNode parent = fRoot;
    PVirtualNode node = fRoot->LastChild;
    std::int64_t bottom = std::int64_t(fRoot->TotalHeight) - fRoot->NodeHeight;
    while (node) {
        ++walked;
        // Siblings whose subtree starts below y are passed; with three collapsed rows of 18 and y
        // 40, the last row's top 36 is at or above y and it is the answer.
        const std::int64_t top = bottom - node->TotalHeight;
        if (top > yy) {
            bottom = top;
            node = node->PrevSibling;
            continue;
        }
        if (yy < top + node->NodeHeight || !node->FirstChild || !(node->States & nsExpanded)) {
            resultTop = top;
            return node;
        }
        parent = node;
        node = node->LastChild;
    }
    // Above the first child: the parent's own row (the caller keeps y inside the content).
    resultTop = bottom - parent->NodeHeight;
    return parent == fRoot ? nullptr : parent;
}

std::int64_t TVirtualTreeCore::GetNodeTop(PVirtualNode node)
{
    // -1 for null, the root, or a hidden node.
    if (!node || node == fRoot || TopCollapsedAncestor(node))
        return -1;
    // The path from the top level down to the node, to tell when the walk must enter.
    std::vector<PVirtualNode> path;
    for (PVirtualNode p = node; p != fRoot; p = p->Parent)
        path.push_back(p);
    std::reverse(path.begin(), path.end());
    PVirtualNode n = fRoot->FirstChild;
    std::int64_t top = 0;
    {
        std::lock_guard<std::mutex> lock(fCacheLock);
        // Cache entries lie in tree order, so a binary search with ComparePosition finds the last
        // entry at or before the node.
        const std::size_t usable = fCache.size() - (fCacheHasBottom ? 1 : 0);
        // The last entry at or before the node in tree order.
        std::size_t lo = 0, hi = usable;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (ComparePosition(fCache[mid].Node, node) <= 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo > 0) {
            n = fCache[lo - 1].Node;
            top = fCache[lo - 1].AbsoluteTop;
        }
    }
    Cardinal level = GetNodeLevel(n);
    while (n && n != node) {
        // path[level] is the node's ancestor at that depth; the walk enters only such ancestors
        // and skips every other subtree whole, climbing as needed.
        if (level < path.size() && path[level] == n) {
            top += n->NodeHeight;
            n = n->FirstChild;
            ++level;
        } else {
            top += n->TotalHeight;
            while (n != fRoot && !n->NextSibling) {
                n = n->Parent;
                --level;
            }
            n = n == fRoot ? nullptr : n->NextSibling;
        }
    }
    return n ? top : -1;
}

void TVirtualTreeCore::TruncateCacheBefore(PVirtualNode firstAffected)
{
    std::lock_guard<std::mutex> lock(fCacheLock);
    // Any change drops the bottom entry and marks the cache incomplete; a null node keeps all row
    // entries.
    if (fCacheHasBottom) {
        fCache.pop_back();
        fCacheHasBottom = false;
    }
    fCacheComplete = false;
    if (fCache.empty() || !firstAffected)
        return;
    // Entries strictly before the first affected node keep their tops.
    std::size_t lo = 0, hi = fCache.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        // Entries at or after the first affected node in tree order are cut.
        if (ComparePosition(fCache[mid].Node, firstAffected) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    fCache.resize(lo);
}

void TVirtualTreeCore::BeforeChange(PVirtualNode node, bool layout)
{
    InterruptValidation();
    // The generation is bumped on every change, layout or not.
    ++fLayoutGeneration; // initialising a node changes its width too
    if (layout)
        TruncateCacheBefore(node);
}

void TVirtualTreeCore::InterruptValidation()
{
    // Only this thread hands the tree over, so "not with the worker" stays true until it
    // does: every node write (each row initialised on a scroll) skips the two locks.
    if (!fWithWorker.load(std::memory_order_acquire))
        return;
    // gWorkerLock stays held while Interrupt waits; the worker never takes it, so the wait can
    // end.
    std::lock_guard<std::mutex> lock(gWorkerLock);
    if (gWorker)
        gWorker->Interrupt(this);
}

void TVirtualTreeCore::InvalidateCacheFrom(long index)
{
    InterruptValidation();
    {
        std::lock_guard<std::mutex> lock(fCacheLock);
        // The first index entries stay; a negative index keeps none.
        const std::size_t keep = index < 0 ? 0 : std::size_t(index);
        if (keep < fCache.size()) {
            fCache.resize(keep);
            fCacheHasBottom = false;
            fCacheComplete = false;
        } else if (fCacheComplete) {
            return;
        }
    }
    RequestCache();
}

void TVirtualTreeCore::RequestCache()
{
    {
        std::lock_guard<std::mutex> lock(fCacheLock);
        // The cache lock is released before gWorkerLock is taken, so the two are never held
        // together here.
        if (fCacheComplete || fDestroying)
            return;
    }
    std::lock_guard<std::mutex> lock(gWorkerLock);
    if (gWorker)
        gWorker->AddTree(this);
}

// Worker thread. The GUI thread changes no node of this tree until it has taken the tree
// back, so the walk reads a still structure; only the cache vectors are shared.
void TVirtualTreeCore::ValidateCacheFromWorker(const std::atomic<bool>& stop)
{
    // The valid entries stay where they are (the GUI thread reads them meanwhile); only the
    // rest is built here and appended, so resuming never copies a million entries.
    std::size_t valid;
    // The last valid entry is where a resumed build starts.
    TCacheEntry last{};
    {
        std::lock_guard<std::mutex> lock(fCacheLock);
        if (fCacheComplete)
            return;
        valid = fCache.size() - (fCacheHasBottom ? 1 : 0);
        if (valid > 0)
            last = fCache[valid - 1];
    }
    const Cardinal visible = fVisibleCount;
    std::vector<TCacheEntry> tail;
    bool hasBottom = false;
    bool stopped = false;
    std::size_t size = 0;
    if (visible > CacheStride) {
        // Room for the bottom entry even when the rows fill the last stretch, so that every
        // CacheThreshold-row view of the cache has its own bottom.
        size = visible / CacheStride + 1;
        // More valid entries than the new size are cut off when the vectors are joined.
        valid = std::min(valid, size);
        PVirtualNode node;
        std::int64_t top;
        std::uint64_t count;
        if (valid > 0) {
            node = last.Node;
            top = last.AbsoluteTop;
            // The last valid entry holds row valid * CacheStride: 5 entries with stride 10 resume
            // at row 50.
            count = std::uint64_t(valid) * CacheStride;
        } else {
            node = fRoot->FirstChild;
            top = 0;
            count = 1;
            // Rows count from 1, so only a stride of 1 gives the first row its own entry.
            if (count % CacheStride == 0)
                tail.push_back({node, top});
        }
        // Reserving is capped at 1 << 20 entries; beyond that the vector grows as needed.
        tail.reserve(std::min<std::size_t>(size - valid, 1u << 20));
        while (valid + tail.size() < size) {
            if (stop.load(std::memory_order_relaxed)) {
                stopped = true;
                break;
            }
            // top becomes the bottom of this row, which is the top of the next.
            top += node->NodeHeight;
            PVirtualNode next = GetNextVisible(node);
            if (!next) {
                tail.push_back({node, top}); // the bottom of the last row
                hasBottom = true;
                break;
            }
            node = next;
            if (++count % CacheStride == 0)
                tail.push_back({node, top});
        }
    } else {
        valid = 0;
    }
    std::lock_guard<std::mutex> lock(fCacheLock);
    // Keeps the valid entries in place, dropping the old bottom and any beyond the new size, then
    // appends the new part; a stopped build keeps what it made and resumes from it next time.
    fCache.resize(valid);
    fCache.insert(fCache.end(), tail.begin(), tail.end());
    fCacheHasBottom = hasBottom;
    fCacheComplete = !stopped;
}

bool TVirtualTreeCore::WaitForCache(int timeoutMs)
{
    // Loops until the cache is complete: each round waits for the worker to go idle within the
    // time left, and gives up on timeout or without a worker.
    RequestCache();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(fCacheLock);
            if (fCacheComplete)
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        std::lock_guard<std::mutex> lock(gWorkerLock);
        if (!gWorker || !gWorker->WaitIdle(int(left.count())))
            return false;
    }
}

std::vector<TCacheEntry> TVirtualTreeCore::PositionCacheForTest()
{
    std::lock_guard<std::mutex> lock(fCacheLock);
    // Entry i * Every - 1 holds row (i + 1) * CacheThreshold; the bottom follows when the
    // rows did not fill the last stretch.
    constexpr std::size_t Every = CacheThreshold / CacheStride;
    const std::size_t rows = fCache.size() - (fCacheHasBottom ? 1 : 0);
    std::vector<TCacheEntry> result;
    if (fVisibleCount <= CacheThreshold)
        return result;
    for (std::size_t i = Every; i <= rows; i += Every)
        result.push_back(fCache[i - 1]);
    // The expected count rounds up: 250 rows at a threshold of 100 give 3, rows 100 and 200 plus
    // the bottom; 300 rows give 3 from rows 100, 200, 300 and no bottom.
    const std::size_t size = (std::size_t(fVisibleCount) + CacheThreshold - 1) / CacheThreshold;
    if (fCacheHasBottom && result.size() < size)
        result.push_back(fCache.back());
    return result;
}

std::vector<TCacheEntry> TVirtualTreeCore::DenseCacheForTest()
{
    std::lock_guard<std::mutex> lock(fCacheLock);
    // A copy taken under the lock.
    return fCache;
}

// ---------------------------------------------------------------- default events

void TVirtualTreeCore::DoInitNode(PVirtualNode, PVirtualNode, TVirtualNodeInitStates&) {}
void TVirtualTreeCore::DoInitChildren(PVirtualNode, Cardinal&) {}

// Drops the hot-node reference, then returns the block to the pool.
void TVirtualTreeCore::DoFreeNode(PVirtualNode node)
{
    if (fHotNode == node)
        fHotNode = nullptr;
    FreeNodeBlock(node);
}

void TVirtualTreeCore::DoGetNodeDataSize(int& size)
{
    // The default gives no user data area.
    size = 0;
}

void TVirtualTreeCore::DoReset(PVirtualNode) {}
bool TVirtualTreeCore::DoExpanding(PVirtualNode) { return true; }
bool TVirtualTreeCore::DoCollapsing(PVirtualNode) { return true; }
void TVirtualTreeCore::DoExpanded(PVirtualNode) {}
void TVirtualTreeCore::DoCollapsed(PVirtualNode) {}
bool TVirtualTreeCore::DoNodeMoving(PVirtualNode, PVirtualNode) { return true; }
void TVirtualTreeCore::DoNodeMoved(PVirtualNode) {}
void TVirtualTreeCore::DoStructureChange(PVirtualNode) {}
// The default calls all nodes equal, and the stable merge then keeps their order.
int TVirtualTreeCore::DoCompare(PVirtualNode, PVirtualNode, int) { return 0; }

// Forwards to the hook; null stands for the top level.
void TVirtualTreeCore::StructureChange(PVirtualNode node)
{
    DoStructureChange(node);
}

void TVirtualTreeCore::Change(PVirtualNode) {}

// The default only clears the flag; deferred is ignored here.
void TVirtualTreeCore::SelectionNodeRemoved(PVirtualNode node, bool)
{
    node->States &= ~nsSelected;
}

void TVirtualTreeCore::SelectionAddInit(PVirtualNode) {}
