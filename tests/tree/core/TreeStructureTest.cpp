// The node model against a plain nested model: every operation is applied to both and the
// tree's links, counts and walks are checked after each step.
#include "tree/core/VirtualTreeCore.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

// One int id per node, std::function hooks a test can set for node init, child init and free, a
// record of every structure change notification and a count of node inits.
class Tree : public TVirtualTreeCore {
public:
    Tree() { SetNodeDataSize(sizeof(int)); }
    ~Tree() override { Clear(); }
    int& Id(PVirtualNode n) { return *static_cast<int*>(GetNodeData(n)); }
    std::function<void(PVirtualNode, PVirtualNode, TVirtualNodeInitStates&)> onInit;
    std::function<void(PVirtualNode, Cardinal&)> onInitChildren;
    std::function<void(PVirtualNode)> onFree;
    std::vector<PVirtualNode> structureChanges;
    int inits = 0;

protected:
    void DoInitNode(PVirtualNode parent, PVirtualNode node, TVirtualNodeInitStates& s) override
    {
        ++inits;
        if (onInit)
            onInit(parent, node, s);
    }
    void DoInitChildren(PVirtualNode node, Cardinal& count) override
    {
        if (onInitChildren)
            onInitChildren(node, count);
    }
    void DoFreeNode(PVirtualNode node) override
    {
        // Only initialised nodes reach onFree; the base DoFreeNode runs either way.
        if ((node->States & nsInitialized) && onFree)
            onFree(node);
        TVirtualTreeCore::DoFreeNode(node);
    }
    // Kept as sent, nullptr included, as an EndUpdate after batched deletes sends it.
    void DoStructureChange(PVirtualNode node) override { structureChanges.push_back(node); }
};

// A node of the plain model; parent is a raw back pointer that whoever attaches the node sets,
// while kids own their subtrees.
struct M {
    int id = 0;
    unsigned height = 18;
    bool expanded = false;
    M* parent = nullptr;
    std::vector<std::unique_ptr<M>> kids;
};

// Owns the model from root and indexes every live model node by id; root starts expanded so its
// children count as visible, as the tree's own root children are.
class Oracle {
public:
    Oracle() { root.expanded = true; }
    M root;
    std::map<int, M*> byId;
    int nextId = 1;

    // Registers the node in byId but attaches it nowhere; the caller must put it into a kids
    // vector, which then owns it.
    M* Make(unsigned height)
    {
        auto* m = new M;
        m->id = nextId++;
        m->height = height;
        byId[m->id] = m;
        return m;
    }
    // A linear search of the parent's kids; SIZE_MAX if m is not among them.
    static size_t IndexOf(M* m)
    {
        auto& v = m->parent->kids;
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i].get() == m)
                return i;
        return SIZE_MAX;
    }
    // Takes m and its subtree out of byId only; the nodes stay in the model until detached or
    // cleared.
    void Forget(M* m)
    {
        for (auto& k : m->kids)
            Forget(k.get());
        byId.erase(m->id);
    }
    // Hands m back to the caller as owner; m->parent still names the old parent until Attach sets
    // it again.
    std::unique_ptr<M> Detach(M* m)
    {
        auto& v = m->parent->kids;
        size_t i = IndexOf(m);
        std::unique_ptr<M> p = std::move(v[i]);
        v.erase(v.begin() + long(i));
        return p;
    }
    // Before and after put p beside dest under dest's parent, so dest must not be the root, which
    // has no parent; Run turns those modes at the root into child first and child last beforehand.
    void Attach(std::unique_ptr<M> p, M* dest, TVTNodeAttachMode mode)
    {
        M* raw = p.get();
        if (mode == amInsertBefore || mode == amInsertAfter) {
            M* parent = dest->parent;
            size_t i = IndexOf(dest) + (mode == amInsertAfter ? 1 : 0);
            raw->parent = parent;
            parent->kids.insert(parent->kids.begin() + long(i), std::move(p));
        } else {
            raw->parent = dest;
            if (mode == amAddChildFirst)
                dest->kids.insert(dest->kids.begin(), std::move(p));
            else
                dest->kids.push_back(std::move(p));
        }
    }
    // True when ancestor is m itself or any node above it.
    bool Inside(M* m, M* ancestor)
    {
        for (; m; m = m->parent)
            if (m == ancestor)
                return true;
        return false;
    }
    // Ids below m in pre-order, m itself left out; with visibleOnly a collapsed node is listed but
    // its children are skipped.
    void PreOrder(M* m, bool visibleOnly, std::vector<int>& out)
    {
        for (auto& k : m->kids) {
            out.push_back(k->id);
            if (!visibleOnly || k->expanded)
                PreOrder(k.get(), visibleOnly, out);
        }
    }
};

// Checks links, indexes and the counts of a subtree from its links alone; returns TotalCount.
void CheckLinks(Tree& t, PVirtualNode node, Cardinal& height)
{
    // count starts at 1 for the node itself and h at its own height; a child's subtree height
    // counts only under an expanded node, so a collapsed node of 18 with three leaf children must
    // have TotalHeight 18, expanded 72.
    Cardinal count = 1, h = node->NodeHeight, index = 0;
    PVirtualNode prev = nullptr;
    for (PVirtualNode c = node->FirstChild; c; c = c->NextSibling) {
        ASSERT_EQ(c->Parent, node);
        ASSERT_EQ(c->PrevSibling, prev);
        ASSERT_EQ(c->Index, index++);
        Cardinal ch = 0;
        CheckLinks(t, c, ch);
        count += c->TotalCount;
        if (node->States & nsExpanded)
            h += ch;
        prev = c;
    }
    ASSERT_EQ(node->LastChild, prev);
    ASSERT_EQ(node->ChildCount, index);
    ASSERT_EQ(node->TotalCount, count);
    ASSERT_EQ(node->TotalHeight, h);
    height = h;
}

void CheckAgainst(Tree& t, Oracle& o)
{
    Cardinal h = 0;
    PVirtualNode root = t.RootNode();
    // The root keeps its own height apart from DefaultNodeHeight changes.
    CheckLinks(t, root, h);
    // The checks below walk links, which a failure here says may be broken, so they are skipped.
    if (::testing::Test::HasFatalFailure())
        return;
    std::vector<int> all, visible;
    o.PreOrder(&o.root, false, all);
    o.PreOrder(&o.root, true, visible);
    // The + 1 is the root itself.
    ASSERT_EQ(t.RootNode()->TotalCount, all.size() + 1);
    ASSERT_EQ(t.VisibleCount(), visible.size());
    std::vector<int> got;
    for (PVirtualNode n = t.GetFirstVisible(); n; n = t.GetNextVisible(n)) {
        got.push_back(t.Id(n));
        // Stops the walk as soon as it yields more rows than the model, so a cycle in the links
        // fails instead of running forever.
        ASSERT_LE(got.size(), visible.size());
    }
    ASSERT_EQ(got, visible);
    got.clear();
    // Walks back from the last visible row and prepends, so the backward links must give the same
    // order.
    for (PVirtualNode n = t.GetLastVisible(); n; n = t.GetPreviousVisible(n))
        got.insert(got.begin(), t.Id(n));
    ASSERT_EQ(got, visible);
    // Shape and per-node heights and expansion against the model.
    std::function<void(PVirtualNode, M*)> same = [&](PVirtualNode n, M* m) {
        ASSERT_EQ(n->ChildCount, m->kids.size());
        size_t i = 0;
        for (PVirtualNode c = n->FirstChild; c; c = c->NextSibling, ++i) {
            M* k = m->kids[i].get();
            ASSERT_EQ(t.Id(c), k->id);
            ASSERT_EQ(c->NodeHeight, k->height);
            ASSERT_EQ(bool(c->States & nsExpanded), k->expanded) << "node " << k->id;
            same(c, k);
        }
    };
    same(root, &o.root);
}

// Applies one random operation to the tree and to the model alike; nodes maps ids to tree nodes,
// and op keeps the last operation's number for the failure message.
struct Step {
    Tree& t;
    Oracle& o;
    std::mt19937& rng;
    std::map<int, PVirtualNode> nodes;
    int op = -1;

    // Gives ids to the nodes a grow made (they sit at the end of the parent's children).
    void Name(PVirtualNode parent, M* mp, Cardinal from)
    {
        // Only children from index from onward are new; each gets a model node with the tree's
        // height, appended to mp in the same order.
        Cardinal i = 0;
        for (PVirtualNode c = parent->FirstChild; c; c = c->NextSibling, ++i)
            if (i >= from) {
                M* m = o.Make(c->NodeHeight);
                m->parent = mp;
                mp->kids.emplace_back(m);
                t.Id(c) = m->id;
                nodes[m->id] = c;
            }
    }
    // A random live model node; with allowRoot one pick in eight is the root, and an empty model
    // gives the root or nullptr.
    M* RandomModel(bool allowRoot)
    {
        size_t n = o.byId.size();
        if (n == 0 || (allowRoot && rng() % 8 == 0))
            return allowRoot ? &o.root : nullptr;
        auto it = o.byId.begin();
        std::advance(it, long(rng() % n));
        return it->second;
    }
    // nodes.at throws if no tree node was recorded for m.
    PVirtualNode NodeOf(M* m) { return m == &o.root ? t.RootNode() : nodes.at(m->id); }
    void Forget(M* m)
    {
        for (auto& k : m->kids)
            Forget(k.get());
        nodes.erase(m->id);
    }
    void Run()
    {
        // AddChild, InsertNode and ToggleNode take two of the eleven cases each, so they come up
        // twice as often as the others.
        switch (op = int(rng() % 11)) {
        case 0: case 1: { // AddChild
            M* mp = RandomModel(true);
            PVirtualNode p = NodeOf(mp);
            Cardinal before = p->ChildCount;
            // The tree takes nullptr for the root here.
            PVirtualNode added = t.AddChild(mp == &o.root ? nullptr : p);
            ASSERT_EQ(added, p->LastChild);
            Name(p, mp, before);
            break;
        }
        case 2: case 3: { // InsertNode in every mode
            M* md = RandomModel(true);
            // Modes 0..4 include amNowhere, which must return nullptr and change nothing.
            auto mode = TVTNodeAttachMode(rng() % 5);
            PVirtualNode n = t.InsertNode(NodeOf(md), mode);
            if (mode == amNowhere) {
                ASSERT_EQ(n, nullptr);
                break;
            }
            // Beside the root means first or last at the top level, as CountsOfTwoTopLevelNodes
            // also shows.
            if (md == &o.root && mode == amInsertBefore)
                mode = amAddChildFirst;
            if (md == &o.root && mode == amInsertAfter)
                mode = amAddChildLast;
            M* m = o.Make(n->NodeHeight);
            t.Id(n) = m->id;
            nodes[m->id] = n;
            o.Attach(std::unique_ptr<M>(m), md, mode);
            break;
        }
        case 4: { // DeleteNode
            M* m = RandomModel(false);
            if (!m)
                break;
            t.DeleteNode(NodeOf(m));
            // Both maps drop the subtree before Detach, whose pointer is thrown away at once and
            // frees the model nodes.
            Forget(m);
            o.Forget(m);
            o.Detach(m);
            break;
        }
        case 5: { // SetChildCount up or down
            M* mp = RandomModel(true);
            PVirtualNode p = NodeOf(mp);
            Cardinal before = p->ChildCount;
            // Between 0 and 5 children; shrinking takes them from the end, as the model pops from
            // the back.
            Cardinal count = rng() % 6;
            t.SetChildCount(mp == &o.root ? nullptr : p, count);
            if (count > before) {
                Name(p, mp, before);
            } else {
                while (mp->kids.size() > count) {
                    M* last = mp->kids.back().get();
                    Forget(last);
                    o.Forget(last);
                    mp->kids.pop_back();
                }
            }
            break;
        }
        case 6: case 7: { // ToggleNode
            M* m = RandomModel(false);
            if (!m)
                break;
            t.ToggleNode(NodeOf(m));
            // The model flips the flag even for a node without children, and CheckAgainst compares
            // it with nsExpanded.
            m->expanded = !m->expanded;
            break;
        }
        case 8: { // MoveTo, also into its own subtree
            M* ms = RandomModel(false);
            M* mt = RandomModel(true);
            if (!ms)
                break;
            // Modes 1..4 skip amNowhere.
            auto mode = TVTNodeAttachMode(1 + rng() % 4);
            bool childrenOnly = rng() % 4 == 0;
            if (mt == &o.root && mode == amInsertBefore)
                mode = amAddChildFirst;
            if (mt == &o.root && mode == amInsertAfter)
                mode = amAddChildLast;
            std::vector<M*> moved;
            if (childrenOnly)
                for (auto& k : ms->kids)
                    moved.push_back(k.get());
            else
                moved.push_back(ms);
            // A move whose target lies in any moved subtree, the moved node itself included, must
            // throw ETreeCoreError with SWrongMoveError, except a node placed before or after
            // itself, which passes and leaves everything as it was.
            bool bad = false;
            for (M* m : moved)
                bad = bad || o.Inside(mt, m);
            bool self = !childrenOnly && mt == ms && (mode == amInsertBefore || mode == amInsertAfter);
            if (bad && !self) {
                try {
                    t.MoveTo(NodeOf(ms), NodeOf(mt), mode, childrenOnly);
                    FAIL() << "moving into its own subtree must raise";
                } catch (const ETreeCoreError& e) {
                    ASSERT_STREQ(e.what(), SWrongMoveError);
                }
                break;
            }
            t.MoveTo(NodeOf(ms), NodeOf(mt), mode, childrenOnly);
            if (self)
                break;
            // The model replays the move: the first node goes where mode says; after child first
            // or insert after, each next node goes after the one before it, while child last
            // appends each in turn and insert before puts each before the same target, so order is
            // kept. Example: x, y moved as first children of t end up x, y at the front.
            M* anchor = mt;
            TVTNodeAttachMode step = mode;
            for (M* m : moved) {
                auto p = o.Detach(m);
                o.Attach(std::move(p), anchor, step);
                if (step != amAddChildLast && step != amInsertBefore) {
                    anchor = m;
                    step = amInsertAfter;
                }
            }
            break;
        }
        case 9: { // ResetNode
            M* m = RandomModel(false);
            // A reset happens one pick in three; in the model it drops all children and collapses
            // the node.
            if (!m || rng() % 3)
                break;
            t.ResetNode(NodeOf(m));
            for (auto& k : m->kids) {
                Forget(k.get());
                o.Forget(k.get());
            }
            m->kids.clear();
            m->expanded = false;
            break;
        }
        case 10: { // Clear or a new default height
            // Clear one time in six; otherwise a new default height, which must leave the heights
            // of existing nodes as the model has them.
            if (rng() % 6 == 0) {
                t.Clear();
                nodes.clear();
                o.byId.clear();
                // The model root is kept and stays expanded, like the tree's root.
                o.root.kids.clear();
            } else {
                t.SetDefaultNodeHeight(10 + rng() % 20);
            }
            break;
        }
        }
    }
};

class RandomStructure : public ::testing::TestWithParam<unsigned> {};

TEST_P(RandomStructure, MatchesNestedModel)
{
    std::mt19937 rng(GetParam());
    Tree t;
    Oracle o;
    Step s{t, o, rng, {}};
    // 1500 rounds; one in five runs 1 to 6 operations inside BeginUpdate and EndUpdate, and the
    // tree is compared only after EndUpdate.
    for (int i = 0; i < 1500; ++i) {
        const bool batch = rng() % 5 == 0;
        if (batch)
            t.BeginUpdate();
        const int ops = batch ? 1 + int(rng() % 6) : 1;
        for (int k = 0; k < ops; ++k) {
            s.Run();
            if (HasFatalFailure())
                return;
        }
        if (batch)
            t.EndUpdate();
        CheckAgainst(t, o);
        if (HasFatalFailure()) {
            // Seed, round and last operation are enough to replay the failure.
            ADD_FAILURE() << "seed " << GetParam() << " step " << i << " last operation " << s.op;
            return;
        }
    }
    // GetNext walks (and initialises) everything in tree order.
    std::vector<int> all, got;
    o.PreOrder(&o.root, false, all);
    for (PVirtualNode n = t.GetFirst(); n; n = t.GetNext(n))
        got.push_back(t.Id(n));
    EXPECT_EQ(got, all);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomStructure, ::testing::Values(1u, 2u, 3u, 17u, 99u, 2024u, 31337u, 424242u));

// ---- laziness

TEST(TreeLaziness, MillionNodesWithoutInit)
{
    Tree t;
    // A million top-level nodes of 18 give RangeY 18,000,000 with no init call; TotalCount counts
    // the root as well.
    t.SetRootNodeCount(1'000'000);
    EXPECT_EQ(t.inits, 0);
    EXPECT_EQ(t.RootNodeCount(), 1'000'000u);
    EXPECT_EQ(t.TotalCount(), 1'000'001u);
    EXPECT_EQ(t.VisibleCount(), 1'000'000u);
    EXPECT_EQ(t.RangeY(), 18'000'000);
    // Stepping to the second node initialises only the first; the second stays as it was made.
    PVirtualNode second = t.GetNext(t.GetFirst());
    EXPECT_EQ(t.inits, 1);
    EXPECT_TRUE(t.GetFirst()->States & nsInitialized);
    EXPECT_FALSE(second->States & nsInitialized);
}

TEST(TreeLaziness, ExpandedCategoriesOnFirstReach)
{
    Tree t;
    // Top-level nodes report expanded with children, and each asked for children gets three.
    t.onInit = [&](PVirtualNode parent, PVirtualNode, TVirtualNodeInitStates& s) {
        if (!parent)
            s = nisExpanded | nisHasChildren;
    };
    int asked = 0;
    t.onInitChildren = [&](PVirtualNode, Cardinal& c) {
        ++asked;
        c = 3;
    };
    t.SetRootNodeCount(2);
    // Before any node is reached only the two top-level rows count; reaching first asks once for
    // its children, so 2 + 3 = 5 rows and 18 * 6 with the root.
    EXPECT_EQ(t.VisibleCount(), 2u);
    PVirtualNode first = t.GetFirst();
    PVirtualNode next = t.GetNext(first);
    EXPECT_TRUE(first->States & nsExpanded);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(first->ChildCount, 3u);
    EXPECT_EQ(next, first->FirstChild);
    EXPECT_EQ(t.VisibleCount(), 5u);
    EXPECT_EQ(t.RootNode()->TotalHeight, 18u * 6);
}

TEST(TreeLaziness, CollapseAndExpandKeepVisibleCount)
{
    Tree t;
    PVirtualNode a = t.AddChild(nullptr);
    PVirtualNode b = t.AddChild(a);
    t.AddChild(b);
    t.AddChild(b);
    // After this b is expanded and a collapsed, so only a is visible; opening a shows a, b and b's
    // two children: 4.
    t.ToggleNode(b); // hidden under a: only b's own state changes
    EXPECT_EQ(t.VisibleCount(), 1u);
    t.ToggleNode(a);
    EXPECT_EQ(t.VisibleCount(), 4u);
    t.ToggleNode(a);
    EXPECT_EQ(t.VisibleCount(), 1u);
    t.ToggleNode(a);
    EXPECT_EQ(t.VisibleCount(), 4u);
    // An insert under a collapsed branch leaves the visible count alone.
    t.ToggleNode(a);
    // The new child goes under b, inside the collapsed a.
    t.InsertNode(b, amAddChildFirst);
    EXPECT_EQ(t.VisibleCount(), 1u);
}

TEST(TreeNodes, FreeNodeForInitialisedOnlyWithOwnerStrings)
{
    struct Payload {
        std::string* text;
    };
    Tree t;
    t.SetNodeDataSize(sizeof(Payload));
    t.onInit = [&](PVirtualNode, PVirtualNode n, TVirtualNodeInitStates&) {
        static_cast<Payload*>(t.GetNodeData(n))->text = new std::string(std::string(40, 'x'));
    };
    int freed = 0;
    t.onFree = [&](PVirtualNode n) {
        ++freed;
        delete static_cast<Payload*>(t.GetNodeData(n))->text;
    };
    // Ten nodes, three of them (indexes 0, 2 and 4) initialised, each with a string; Clear must
    // free those three through onFree and no other.
    t.SetRootNodeCount(10);
    PVirtualNode n = t.GetFirst();
    for (int i = 0; i < 3; ++i, n = n->NextSibling->NextSibling)
        t.InitNode(n);
    t.Clear();
    EXPECT_EQ(freed, 3);
}

TEST(TreeNodes, BatchedDeletesNotifyOnce)
{
    Tree t;
    t.SetRootNodeCount(5);
    t.structureChanges.clear();
    // Inside an update no notification goes out; EndUpdate sends one, with nullptr.
    t.BeginUpdate();
    while (t.GetFirst())
        t.DeleteNode(t.GetFirst());
    EXPECT_TRUE(t.structureChanges.empty());
    t.EndUpdate();
    ASSERT_EQ(t.structureChanges.size(), 1u);
    EXPECT_EQ(t.structureChanges[0], nullptr);
    // A recursive delete outside an update notifies once, for the parent.
    PVirtualNode a = t.AddChild(nullptr);
    PVirtualNode b = t.AddChild(a);
    // b's fifty children go with it in one delete, and the single notification names a.
    t.SetChildCount(b, 50);
    t.structureChanges.clear();
    t.DeleteNode(b);
    ASSERT_EQ(t.structureChanges.size(), 1u);
    EXPECT_EQ(t.structureChanges[0], a);
}

TEST(TreeNodes, GetNodeDataNilCasesAndAlignment)
{
    {
        Tree empty;
        empty.SetNodeDataSize(-5);
        // A negative size is stored as -1.
        EXPECT_EQ(empty.NodeDataSize(), -1);
    }
    Tree t;
    t.SetNodeDataSize(0);
    PVirtualNode n = t.AddChild(nullptr);
    EXPECT_EQ(t.GetNodeData(nullptr), nullptr);
    EXPECT_EQ(t.GetNodeData(t.RootNode()), nullptr);
    EXPECT_EQ(t.GetNodeData(n), nullptr);
    // A new size makes the top-level nodes again: the same count, none initialised, and the data
    // starts right after the node header on a max_align_t boundary.
    t.SetNodeDataSize(24);
    EXPECT_EQ(t.RootNodeCount(), 1u); // same number of top-level nodes, made again
    n = t.GetFirst();
    EXPECT_FALSE(n->States & nsInitialized);
    auto* data = static_cast<char*>(t.GetNodeData(n));
    EXPECT_EQ(data, reinterpret_cast<char*>(n) + TVirtualTreeCore::NodeHeaderSize);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % alignof(std::max_align_t), 0u);
}

// A size set while the tree loads (as a form stream sets it) sizes the blocks made after it:
// one node's data never reaches into the next node.
TEST(TreeNodes, NodeDataSizeSetWhileLoadingSizesTheBlocks)
{
    // The size is set while loading both with nodes made before it and with none yet.
    for (const bool nodesBefore : {false, true}) {
        TVirtualTreeCore t;
        if (nodesBefore)
            t.SetRootNodeCount(2);
        t.SetLoading(true);
        t.SetNodeDataSize(64);
        t.SetLoading(false);
        if (!nodesBefore)
            t.SetRootNodeCount(2);
        PVirtualNode a = t.GetFirst(), b = t.GetLast();
        ASSERT_EQ(t.RootNodeCount(), 2u);
        // Filling b last must leave a's last byte as set, so the two blocks do not overlap.
        std::memset(t.GetNodeData(a), 0xA5, 64);
        std::memset(t.GetNodeData(b), 0x5A, 64);
        EXPECT_EQ(a->Index, 0u) << nodesBefore;
        EXPECT_EQ(b->Index, 1u) << nodesBefore;
        EXPECT_EQ(a->NextSibling, b) << nodesBefore;
        EXPECT_EQ(b->Parent, t.RootNode()) << nodesBefore;
        EXPECT_EQ(static_cast<unsigned char*>(t.GetNodeData(a))[63], 0xA5) << nodesBefore;
    }
}

TEST(TreeNodes, CountsOfTwoTopLevelNodes)
{
    Tree t;
    PVirtualNode a = t.AddChild(nullptr);
    PVirtualNode b = t.AddChild(nullptr);
    EXPECT_EQ(a->Index, 0u);
    EXPECT_EQ(b->Index, 1u);
    EXPECT_EQ(t.RootNodeCount(), 2u);
    EXPECT_EQ(t.TotalCount(), 3u);
    PVirtualNode c = t.InsertNode(t.RootNode(), amInsertBefore);
    EXPECT_EQ(t.GetFirst(), c);
    // TreeFromNode gives the tree a node belongs to, and nullptr for nullptr.
    EXPECT_EQ(TVirtualTreeCore::TreeFromNode(b), &t);
    EXPECT_EQ(TVirtualTreeCore::TreeFromNode(nullptr), nullptr);
}

TEST(TreeNodes, FullExpandStopsAtSubtreeEnd)
{
    Tree t;
    // Every node claims children; levels 0 and 1 get two each and level 2 none, so FullExpand of
    // first opens 3 + 2 + 4 = 9 rows and leaves its siblings closed.
    t.onInit = [](PVirtualNode, PVirtualNode, TVirtualNodeInitStates& s) { s = nisHasChildren; };
    t.onInitChildren = [&](PVirtualNode n, Cardinal& c) { c = t.GetNodeLevel(n) < 2 ? 2 : 0; };
    t.SetRootNodeCount(3);
    PVirtualNode first = t.GetFirst();
    t.FullExpand(first);
    EXPECT_TRUE(first->States & nsExpanded);
    EXPECT_FALSE(first->NextSibling->States & nsExpanded);
    EXPECT_EQ(t.VisibleCount(), 3u + 2 + 4);
    // nullptr collapses the whole tree back to its three top-level rows.
    t.FullCollapse(nullptr);
    EXPECT_EQ(t.VisibleCount(), 3u);
}

TEST(TreeNodes, DeepChainFreesWithoutRecursion)
{
    Tree t;
    PVirtualNode n = nullptr;
    // Each node is the only child of the one before, a chain 20,000 deep that Clear must free down
    // to the root.
    for (int i = 0; i < 20000; ++i)
        n = t.AddChild(n);
    EXPECT_EQ(t.TotalCount(), 20001u);
    t.Clear();
    EXPECT_EQ(t.TotalCount(), 1u);
}

} // namespace
