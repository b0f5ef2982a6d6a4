// Selection against its invariants under random operations, and the change notifications.
#include "support/TestSupport.h"
#include "tree/VirtualTrees.h"
#include <QTest>
#include <gtest/gtest.h>
#include <random>

namespace {

// Lists every node in tree order through GetFirst and GetNextWithoutInit; the selection checks
// below compare GetSelectedNodes against this order.
std::vector<PVirtualNode> AllNodes(TBaseVirtualTree& t)
{
    std::vector<PVirtualNode> v;
    for (PVirtualNode n = t.GetFirst(); n; n = t.GetNextWithoutInit(n))
        v.push_back(n);
    return v;
}

// Parameterised by the random seed, so a failing run can be repeated from the seed printed in the
// assertion message.
class RandomSelection : public ::testing::TestWithParam<unsigned> {};

TEST_P(RandomSelection, MirrorsNodeStates)
{
    // Every random choice, including the draws inside OnInitNode, comes from this one generator,
    // so the seed fixes the whole sequence of operations.
    std::mt19937 rng(GetParam());
    TBaseVirtualTree t;
    // About one node in seven is initialised disabled, which gives the checks below disabled nodes
    // that an unforced selection must refuse.
    t.OnInitNode = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TVirtualNodeInitStates& s) {
        if (rng() % 7 == 0)
            s |= nisDisabled;
    };
    // Grows with every node handed to a forced AddToSelection, including nulls and duplicates, and
    // is emptied only while nothing is selected.
    std::vector<PVirtualNode> forced; // nodes that may be disabled and selected
    // Returns a random existing node, or nullptr once the tree is empty. SetSelected,
    // AddToSelection, RemoveFromSelection and SelectNodes are therefore also called with null;
    // only DeleteNode and SetChildCount are guarded.
    auto pick = [&]() -> PVirtualNode {
        auto all = AllNodes(t);
        return all.empty() ? nullptr : all[rng() % all.size()];
    };
    // Thirty roots, about a third of the visited nodes given 0 to 3 children. GetNext also reaches
    // the children just created, so those can get children of their own.
    t.SetRootNodeCount(30);
    for (PVirtualNode n = t.GetFirst(); n; n = t.GetNext(n))
        if (rng() % 3 == 0)
            t.SetChildCount(n, rng() % 4);
    // About one step in six wraps four operations in BeginUpdate and EndUpdate. The invariants are
    // checked only after EndUpdate, never inside an update.
    for (int step = 0; step < 400; ++step) {
        const bool batch = rng() % 6 == 0;
        if (batch)
            t.BeginUpdate();
        for (int k = 0; k < (batch ? 4 : 1); ++k) {
            PVirtualNode n = pick();
            // SetSelected has two of the ten cases, and ClearSelection runs only one time in four,
            // so selections can build up across steps.
            switch (rng() % 10) {
            case 0: case 1: t.SetSelected(n, rng() % 2); break;
            case 2: {
                std::vector<PVirtualNode> list;
                for (int i = 0; i < 5; ++i)
                    list.push_back(pick());
                // One call in three is forced. Its nodes are recorded before the call, so the
                // disabled check below accepts them.
                const bool force = rng() % 3 == 0;
                if (force)
                    forced.insert(forced.end(), list.begin(), list.end());
                t.AddToSelection(list, force);
                break;
            }
            case 3: t.RemoveFromSelection(n); break;
            case 4: if (rng() % 4 == 0) t.ClearSelection(); break;
            case 5: t.SelectNodes(pick(), pick(), rng() % 2); break;
            // Deleting a selected node must remove it from the selection, which the comparison at
            // the end of the step catches.
            case 6: if (n) t.DeleteNode(n); break;
            case 7: if (n) t.SetChildCount(n, rng() % 3); break;
            // Flips multi-select or the sibling constraint, and case 9 flips the level constraint,
            // so the selection calls run under changing combinations of these options.
            case 8: t.SetOptions(t.Options() ^ (rng() % 2 ? voMultiSelect : voSiblingSelectConstraint)); break;
            case 9: t.SetOptions(t.Options() ^ voLevelSelectConstraint); break;
            }
        }
        if (batch)
            t.EndUpdate();
        // nsSelected exactly on the nodes listed, in tree order, disabled ones only by force.
        std::vector<PVirtualNode> flagged;
        // Every node carrying nsSelected is collected in tree order; a selected disabled node is
        // allowed only if a forced add named it.
        for (PVirtualNode n : AllNodes(t))
            if (n->States & nsSelected) {
                flagged.push_back(n);
                if (n->States & nsDisabled)
                    ASSERT_NE(std::find(forced.begin(), forced.end(), n), forced.end()) << "step " << step;
            }
        // The selection list must match the flagged nodes exactly and in tree order. A freed node
        // left in the list, or a list kept in insertion order, fails here.
        ASSERT_EQ(t.GetSelectedNodes(), flagged) << "seed " << GetParam() << " step " << step;
        ASSERT_EQ(t.SelectedCount(), flagged.size());
        // Forgetting the forced nodes is done only when nothing is selected, so no selected
        // disabled node loses its excuse. The one-in-twenty draw keeps the list from growing
        // without bound.
        if (t.GetSelectedNodes().size() == 0 && rng() % 20 == 0)
            forced.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomSelection, ::testing::Values(1u, 5u, 42u, 777u, 2026u));

TEST(Selection, SingleSelectNotifications)
{
    TBaseVirtualTree t;
    t.SetRootNodeCount(3);
    PVirtualNode a = t.GetFirst(), b = a->NextSibling;
    std::vector<PVirtualNode> changes;
    t.OnChange = [&](TBaseVirtualTree*, PVirtualNode n) { changes.push_back(n); };
    t.SetSelected(a, true);
    // Selecting a is only set-up; its notifications are discarded.
    changes.clear();
    t.SetSelected(b, true);
    // In single-select mode, selecting b while a is selected reports nullptr first and then b.
    EXPECT_EQ(changes, (std::vector<PVirtualNode>{nullptr, b}));
    changes.clear();
    // Selecting a node that is already selected sends no notification.
    t.SetSelected(b, true);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(t.GetSelectedNodes(), std::vector<PVirtualNode>{b});
    // Inside an update nothing is told, not even at its end.
    t.BeginUpdate();
    t.SetSelected(a, true);
    t.ClearSelection();
    t.EndUpdate();
    EXPECT_TRUE(changes.empty());
}

TEST(Selection, ChangeDelayNotifiesOnceForTheLastNode)
{
    TBaseVirtualTree t;
    t.SetOptions(t.Options() | voMultiSelect);
    t.SetRootNodeCount(3);
    std::vector<PVirtualNode> changes;
    t.OnChange = [&](TBaseVirtualTree*, PVirtualNode n) { changes.push_back(n); };
    // With ChangeDelay set, OnChange is held back, so the three selections below notify nothing
    // straight away.
    t.ChangeDelay = 100;
    for (PVirtualNode n = t.GetFirst(); n; n = n->NextSibling)
        t.SetSelected(n, true);
    EXPECT_TRUE(changes.empty());
    // Waits up to 5000 ms for the delayed notification.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changes.empty(); }, 5000));
    // A second delivery would come within a few delays.
    ASSERT_TRUE(testsupport::letTimerTicksPass(int(t.ChangeDelay), 3));
    // Only one delivery arrives, and it names the last node selected.
    EXPECT_EQ(changes, std::vector<PVirtualNode>{t.GetLast()});
}

TEST(Selection, ForceBypassesOnlyTheChecks)
{
    TBaseVirtualTree t;
    t.SetOptions(t.Options() | voMultiSelect);
    // Every node is initialised disabled.
    t.OnInitNode = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TVirtualNodeInitStates& s) { s = nisDisabled; };
    t.SetRootNodeCount(2);
    PVirtualNode a = t.GetFirst();
    // InitNode applies the disabled state before the first add, so the unforced add sees a
    // disabled node and refuses it.
    t.InitNode(a);
    t.AddToSelection({a}, false);
    EXPECT_EQ(t.SelectedCount(), 0u);
    // A forced add of a duplicated list, then a second forced add of the same node, still counts
    // one. Force skips the disabled check but not the duplicate check.
    t.AddToSelection({a, a}, true);
    t.AddToSelection({a}, true);
    EXPECT_EQ(t.SelectedCount(), 1u);
    // Deleting a node that was forced into the selection removes it from the count.
    t.DeleteNode(a);
    EXPECT_EQ(t.SelectedCount(), 0u);
    t.ClearSelection();
}

TEST(Selection, DeletedInsideAnUpdateLeavesNoEntry)
{
    TBaseVirtualTree t;
    t.SetOptions(t.Options() | voMultiSelect);
    t.SetRootNodeCount(4);
    // Selects all four roots.
    t.SelectNodes(t.GetFirst(), t.GetLast(), false);
    t.BeginUpdate();
    // Deleting the second root inside an update must shrink both the count and the list at once,
    // not at EndUpdate.
    t.DeleteNode(t.GetFirst()->NextSibling);
    EXPECT_EQ(t.SelectedCount(), 3u);
    EXPECT_EQ(t.GetSelectedNodes().size(), 3u);
    // A new node that reuses the freed address would match a stale entry, so this add would be
    // miscounted if the deleted node were still listed.
    PVirtualNode fresh = t.AddChild(nullptr); // may reuse the freed block
    t.AddToSelection(fresh);
    t.ClearSelection();
    EXPECT_EQ(t.SelectedCount(), 0u);
    t.EndUpdate();
}

TEST(Selection, AutoExpandKeepsTheParentOpen)
{
    TBaseVirtualTree t;
    t.SetOptions(t.Options() | voAutoExpand);
    t.SetRootNodeCount(2);
    PVirtualNode a = t.GetFirst(), b = a->NextSibling;
    PVirtualNode a1 = t.AddChild(a);
    t.AddChild(a1);
    t.AddChild(b);
    // With voAutoExpand, focusing a node that has children expands it.
    t.SetFocusedNode(a);
    EXPECT_TRUE(t.Expanded(a));
    t.SetFocusedNode(a1); // parent to child: the parent stays open
    EXPECT_TRUE(t.Expanded(a));
    EXPECT_TRUE(t.Expanded(a1));
    t.SetFocusedNode(b); // another branch: the old one closes
    EXPECT_FALSE(t.Expanded(a));
    EXPECT_FALSE(t.Expanded(a1));
    EXPECT_TRUE(t.Expanded(b));
}

TEST(Selection, RefusedFocusChange)
{
    TBaseVirtualTree t;
    t.SetRootNodeCount(2);
    t.SetFocusedNode(t.GetFirst());
    t.OnFocusChanging = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, TColumnIndex, bool& allowed) {
        allowed = false;
    };
    t.SetFocusedNode(t.GetLast());
    EXPECT_EQ(t.FocusedNode(), t.GetFirst());
}

} // namespace

namespace {

// A range ends at the row its end node lies under when that one is hidden in a collapsed branch.
TEST(Selection, RangeToANodeInACollapsedBranch)
{
    TBaseVirtualTree t;
    t.SetOptions(t.Options() | voMultiSelect);
    t.SetRootNodeCount(5);
    std::vector<PVirtualNode> top;
    for (PVirtualNode n = t.GetFirst(); n; n = n->NextSibling)
        top.push_back(n);
    // top[2] is never expanded, so its child has no row of its own.
    PVirtualNode hidden = t.AddChild(top[2]); // top[2] stays collapsed
    // The hidden end node stops the range at top[2], the row it lies under.
    t.SelectNodes(top[0], hidden, false);
    EXPECT_EQ(t.GetSelectedNodes(), (std::vector<PVirtualNode>{top[0], top[1], top[2]}));
    t.SelectNodes(hidden, top[4], false); // a hidden start: from its row on
    EXPECT_EQ(t.GetSelectedNodes(), (std::vector<PVirtualNode>{top[2], top[3], top[4]}));
}

} // namespace
