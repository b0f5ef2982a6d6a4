// Sorting siblings against std::stable_sort, duplicates included, in both directions.
#include "tree/core/VirtualTreeCore.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <random>

namespace {

// Each node carries two ints: the sort key at [0] and the creation id at [1], so the ids show
// whether equal keys kept their order after a sort.
class KeyTree : public TVirtualTreeCore {
public:
    KeyTree() { SetNodeDataSize(2 * sizeof(int)); }
    ~KeyTree() override { Clear(); }
    int* Data(PVirtualNode n) { return static_cast<int*>(GetNodeData(n)); }
    int compares = 0;

protected:
    // Orders by key alone and counts every call; equal keys give 0, which leaves their order to
    // the sort's stability, and keys here stay within 0..999, so the difference keeps the right
    // sign.
    int DoCompare(PVirtualNode a, PVirtualNode b, int) override
    {
        ++compares;
        return Data(a)[0] - Data(b)[0];
    }
};

struct Item {
    int key, id;
};

// The children of parent must come out in the order of want by id, with Index running 0, 1, 2,
// matching back and parent links, and LastChild on the last one walked (null for no children).
void CheckSiblings(KeyTree& t, PVirtualNode parent, const std::vector<Item>& want)
{
    ASSERT_EQ(parent->ChildCount, want.size());
    Cardinal i = 0;
    PVirtualNode prev = nullptr;
    for (PVirtualNode c = parent->FirstChild; c; prev = c, c = c->NextSibling, ++i) {
        ASSERT_EQ(c->Index, i);
        ASSERT_EQ(c->PrevSibling, prev);
        ASSERT_EQ(c->Parent, parent);
        ASSERT_EQ(t.Data(c)[1], want[i].id) << i;
    }
    ASSERT_EQ(parent->LastChild, prev);
}

TEST(Sort, StableAgainstStdStableSortBothWays)
{
    for (int n : {0, 1, 2, 3, 17, 1000}) {
        for (bool descending : {false, true}) {
            // Each size and direction gets its own seed, so the key sequences differ between
            // cases.
            std::mt19937 rng(unsigned(n) * 2 + descending);
            KeyTree t;
            PVirtualNode parent = t.AddChild(nullptr);
            std::vector<Item> items;
            for (int i = 0; i < n; ++i) {
                PVirtualNode c = t.AddChild(parent);
                // Keys 0..4 only: with n = 1000 about 200 siblings share each key, which is what
                // puts stability to the test.
                items.push_back({int(rng() % 5), i}); // many equal keys
                t.Data(c)[0] = items.back().key;
                t.Data(c)[1] = i;
            }
            t.ToggleNode(parent);
            t.Sort(parent, 0, descending, false);
            std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
                return descending ? a.key > b.key : a.key < b.key;
            });
            CheckSiblings(t, parent, items);
            ASSERT_EQ(t.VisibleCount(), Cardinal(n + 1));
            // The root's own 18 plus the parent plus n children of 18: for n = 17, 18 * 19 = 342.
            ASSERT_EQ(t.RootNode()->TotalHeight, 18u * (n + 2));
        }
    }
}

TEST(Sort, TwoHundredThousandSiblings)
{
    KeyTree t;
    PVirtualNode parent = t.AddChild(nullptr);
    t.SetChildCount(parent, 200'000);
    std::vector<Item> items;
    int i = 0;
    for (PVirtualNode c = parent->FirstChild; c; c = c->NextSibling, ++i) {
        // 7919 shares no factor with 1000, so i * 7919 mod 1000 hits each key 0..999 exactly 200
        // times over 200,000 siblings.
        t.Data(c)[0] = (i * 7919) % 1000;
        t.Data(c)[1] = i;
        items.push_back({t.Data(c)[0], i});
    }
    t.Sort(parent, 0, false, false);
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
    CheckSiblings(t, parent, items);
    // At most 3,800,000 comparisons, 19 per sibling, just above log2 of 200,000 (about 17.6).
    EXPECT_LT(t.compares, 200'000 * 19);
}

TEST(Sort, SortTreeLeavesTheTopLevel)
{
    KeyTree t;
    for (int k : {3, 1, 2}) {
        PVirtualNode top = t.AddChild(nullptr);
        t.Data(top)[0] = k;
        t.Data(top)[1] = k;
        for (int j : {2, 0, 1}) {
            PVirtualNode c = t.AddChild(top);
            t.Data(c)[0] = j;
            t.Data(c)[1] = j;
        }
    }
    // Walks the whole tree with GetNext before sorting, so every node has been reached once.
    for (PVirtualNode n = t.GetFirst(); n; n = t.GetNext(n)) {
    }
    // The children of each top-level node come out as 0, 1, 2, while the top level keeps 3, 1, 2.
    t.SortTree(0, false, false);
    std::vector<int> tops;
    for (PVirtualNode n = t.GetFirst(); n; n = n->NextSibling) {
        tops.push_back(t.Data(n)[0]);
        CheckSiblings(t, n, {{0, 0}, {1, 1}, {2, 2}});
    }
    EXPECT_EQ(tops, (std::vector<int>{3, 1, 2}));
}

} // namespace
