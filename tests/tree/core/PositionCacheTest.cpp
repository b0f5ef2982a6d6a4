// Row lookups through the position cache against a brute-force walk, and the worker thread
// building caches while the tree changes (this binary also runs under ThreadSanitizer).
#include "tree/core/VirtualTreeCore.h"
#include <gtest/gtest.h>
#include <chrono>
#include <random>

namespace {

class Tree : public TVirtualTreeCore {
public:
    ~Tree() override { Clear(); }
    int clientHeight = 0;
    int ClientHeight() const override { return clientHeight; }
    // Takes the tree back from the worker and drops every cache entry.
    void DropCache() { BeforeChange(RootNode(), true); }
};

// The node at content y by walking every visible row.
PVirtualNode BruteNodeAt(Tree& t, std::int64_t y)
{
    std::int64_t top = 0;
    for (PVirtualNode n = t.GetFirstVisible(); n; n = t.GetNextVisible(n)) {
        if (y >= top && y < top + n->NodeHeight)
            return n;
        top += n->NodeHeight;
    }
    return nullptr;
}

void CheckPositions(Tree& t, std::mt19937& rng, int probes)
{
    const std::int64_t range = t.RangeY();
    std::vector<std::int64_t> ys = {0, range - 1, range};
    for (int i = 0; i < probes; ++i)
        ys.push_back(range > 0 ? std::int64_t(rng() % std::uint64_t(range)) : 0);
    // Row boundaries around the cache entries.
    for (const TCacheEntry& e : t.PositionCacheForTest())
        for (std::int64_t d : {-1, 0, 1})
            ys.push_back(e.AbsoluteTop + d);
    const std::vector<TCacheEntry> dense = t.DenseCacheForTest();
    for (int i = 0; i < probes && !dense.empty(); ++i)
        for (std::int64_t d : {-1, 0, 1})
            ys.push_back(dense[rng() % dense.size()].AbsoluteTop + d);
    for (std::int64_t y : ys) {
        if (y < 0)
            continue;
        PVirtualNode want = BruteNodeAt(t, y);
        ASSERT_EQ(t.GetNodeAt(0, int(y)), want) << "y " << y;
        if (want)
            ASSERT_EQ(t.GetNodeTop(want), t.LastNodeTop());
    }
}

// A complete cache holds every visible row with its top, then the bottom of the last row.
void CheckCompleteCache(Tree& t)
{
    const std::vector<TCacheEntry> cache = t.DenseCacheForTest();
    if (t.VisibleCount() <= TVirtualTreeCore::CacheStride) {
        EXPECT_TRUE(cache.empty());
        return;
    }
    ASSERT_EQ(cache.size(), t.VisibleCount() / TVirtualTreeCore::CacheStride + 1);
    std::size_t k = 0;
    std::int64_t top = 0;
    Cardinal row = 0;
    for (PVirtualNode n = t.GetFirstVisible(); n; n = t.GetNextVisible(n)) {
        if (++row % TVirtualTreeCore::CacheStride == 0) {
            ASSERT_EQ(cache[k].Node, n) << "row " << row;
            ASSERT_EQ(cache[k].AbsoluteTop, top) << "row " << row;
            ++k;
        }
        top += n->NodeHeight;
    }
    EXPECT_EQ(cache.back().Node, t.GetLastVisible());
    EXPECT_EQ(cache.back().AbsoluteTop, t.RangeY());
}

// A two-level tree of roughly the given number of visible rows.
void Fill(Tree& t, Cardinal rows, std::mt19937& rng)
{
    t.BeginUpdate();
    Cardinal made = 0;
    while (made < rows) {
        PVirtualNode p = t.AddChild(nullptr);
        ++made;
        const Cardinal kids = std::min<Cardinal>(rng() % 5, rows - made);
        if (kids) {
            t.SetChildCount(p, kids);
            t.ToggleNode(p);
            made += kids;
        }
    }
    t.EndUpdate();
}

class CachePositions : public ::testing::TestWithParam<Cardinal> {};

TEST_P(CachePositions, LookupsMatchBruteForce)
{
    std::mt19937 rng(GetParam());
    Tree t;
    Fill(t, GetParam(), rng);
    ASSERT_EQ(t.VisibleCount(), GetParam());
    ASSERT_TRUE(t.WaitForCache(20000));
    CheckCompleteCache(t);
    CheckPositions(t, rng, 200);
    for (int round = 0; round < 30 && !HasFatalFailure(); ++round) {
        // Changes truncate the cache; lookups stay right before and after the rebuild.
        PVirtualNode n = t.GetNodeAt(0, int(rng() % std::uint64_t(std::max<std::int64_t>(t.RangeY(), 1))));
        switch (rng() % 4) {
        case 0: t.ToggleNode(n->Parent == t.RootNode() ? n : n->Parent); break;
        case 1: t.InsertNode(n, TVTNodeAttachMode(1 + rng() % 4)); break;
        case 2: if (t.VisibleCount() > 1) t.DeleteNode(n); break;
        case 3: t.SetNodeHeight(n, 5 + rng() % 40); break;
        }
        CheckPositions(t, rng, 40);
        if (round % 5 == 0) {
            ASSERT_TRUE(t.WaitForCache(20000));
            CheckCompleteCache(t);
            CheckPositions(t, rng, 40);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CachePositions, ::testing::Values(1u, 2000u, 2001u, 4001u, 100000u));

TEST(PositionCache, Shape)
{
    Tree t;
    t.SetRootNodeCount(4001);
    ASSERT_TRUE(t.WaitForCache(20000));
    auto c = t.PositionCacheForTest();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].AbsoluteTop, 35982);
    EXPECT_EQ(c[1].AbsoluteTop, 71982);
    EXPECT_EQ(c[2].AbsoluteTop, 72018);
    EXPECT_EQ(c[2].Node, t.GetLastVisible());
    // Below the last row there is no node, cache or not.
    EXPECT_EQ(t.GetNodeAt(0, 72018), nullptr);
    EXPECT_EQ(t.GetNodeAt(0, 72017), t.GetLastVisible());
    t.SetRootNodeCount(2000);
    ASSERT_TRUE(t.WaitForCache(20000));
    EXPECT_TRUE(t.PositionCacheForTest().empty());
}

// The entries at every 2000th row, and the bottom only when rows follow the last of them.
TEST(PositionCache, ShapeTable)
{
    struct Case {
        Cardinal rows;
        std::vector<std::int64_t> tops;
    };
    const Case cases[] = {
        {1, {}}, {2000, {}}, {2001, {35982, 36018}}, {4000, {35982, 71982}},
        {4001, {35982, 71982, 72018}}, {4040, {35982, 71982, 72720}},
    };
    for (const Case& k : cases) {
        Tree t;
        t.SetRootNodeCount(k.rows);
        ASSERT_TRUE(t.WaitForCache(20000));
        std::vector<std::int64_t> tops;
        for (const TCacheEntry& e : t.PositionCacheForTest())
            tops.push_back(e.AbsoluteTop);
        EXPECT_EQ(tops, k.tops) << k.rows << " rows";
        CheckCompleteCache(t);
    }
}

// Without any cache a lookup near the end walks up from the bottom; the answers are the same.
TEST(PositionCache, LookupsWithoutCacheFromEitherEnd)
{
    std::mt19937 rng(11);
    Tree t;
    Fill(t, 30000, rng);
    // Three levels and a collapsed parent near the end, where the upward walk descends.
    PVirtualNode last = t.GetLast();
    t.SetChildCount(last, 3);
    t.ToggleNode(last);
    t.SetChildCount(last->FirstChild, 2);
    t.ToggleNode(last->FirstChild);
    t.SetChildCount(last->LastChild, 4);
    t.SetNodeHeight(last->FirstChild, 31);
    t.DropCache();
    ASSERT_TRUE(t.DenseCacheForTest().empty());
    const std::int64_t range = t.RangeY();
    for (std::int64_t y = range - 400; y <= range; ++y)
        ASSERT_EQ(t.GetNodeAt(0, int(y)), BruteNodeAt(t, y)) << "y " << y;
    for (int i = 0; i < 200; ++i) {
        const std::int64_t y = std::int64_t(rng() % std::uint64_t(range));
        ASSERT_EQ(t.GetNodeAt(0, int(y)), BruteNodeAt(t, y)) << "y " << y;
    }
}

TEST(PositionCache, ToggleAtTheEndAnswersAtOnce)
{
    Tree t;
    t.SetRootNodeCount(1'000'000);
    ASSERT_TRUE(t.WaitForCache(60000));
    PVirtualNode first = t.GetFirst();
    t.SetChildCount(first, 10);
    t.ToggleNode(first);
    const int y = int(t.RangeY() - 1);
    EXPECT_EQ(t.GetNodeAt(0, y), t.GetLastVisible());
    EXPECT_EQ(t.GetNodeAt(0, 18 * 11), first->NextSibling);
}

TEST(WorkerThread, BuildsWhileTheTreeChanges)
{
    std::mt19937 rng(7);
    {
        Tree t;
        t.SetRootNodeCount(1'000'000);
        for (int i = 0; i < 60; ++i) {
            t.RequestCache();
            PVirtualNode n = t.GetNodeAt(0, int(rng() % std::uint64_t(std::max<std::int64_t>(t.RangeY(), 1))));
            switch (rng() % 6) {
            case 0: t.SetChildCount(n, 1 + rng() % 50); t.ToggleNode(n); break;
            case 1: t.DeleteNode(n); break;
            case 2: t.ToggleNode(n); break;
            case 3: t.InsertNode(n, amInsertBefore); break;
            case 4: if (rng() % 10 == 0) { t.Clear(); t.SetRootNodeCount(200'000 + rng() % 800'000); } break;
            case 5: t.GetNodeTop(n); break;
            }
            if (i % 10 == 0) {
                const std::int64_t y = std::int64_t(rng() % std::uint64_t(t.RangeY()));
                ASSERT_EQ(t.GetNodeAt(0, int(y)), BruteNodeAt(t, y));
            }
        }
        ASSERT_TRUE(t.WaitForCache(60000));
        for (int i = 0; i < 20; ++i) {
            const std::int64_t y = std::int64_t(rng() % std::uint64_t(t.RangeY()));
            ASSERT_EQ(t.GetNodeAt(0, int(y)), BruteNodeAt(t, y));
        }
    }
    EXPECT_FALSE(WorkerThreadRunning());
}

TEST(WorkerThread, LastTreeEndsTheThreadMidBuild)
{
    auto* t = new Tree;
    t->SetRootNodeCount(1'000'000);
    t->RequestCache();
    ASSERT_TRUE(WorkerThreadRunning());
    // Taking the tree back from a running build waits only for the walk's next row.
    const auto start = std::chrono::steady_clock::now();
    t->InterruptValidation();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(200));
    t->RequestCache();
    delete t;
    EXPECT_FALSE(WorkerThreadRunning());
}

} // namespace
