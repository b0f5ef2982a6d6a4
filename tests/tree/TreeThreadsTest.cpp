// The widget's writes to nodes while the position-cache worker walks them: every node write
// takes the tree back from the worker first (the ThreadSanitizer stage runs these).
#include "tree/VirtualTrees.h"
#include <QBuffer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Enough rows that the worker builds a cache, walking every visible node's states.
constexpr Cardinal Rows = 60'000;

struct BigTree {
    TVirtualStringTree t;
    BigTree()
    {
        t.SetOptions(t.Options() | voMultiSelect);
        t.SetRootNodeCount(Rows);
        PVirtualNode last = t.GetFirst();
        for (int i = 0; i < 500; ++i)
            last = last->NextSibling;
        t.SelectNodes(t.GetFirst(), last, false);
    }
};

TEST(TreeThreads, CutAndCopyMarksWhileTheWorkerWalks)
{
    BigTree f;
    for (int i = 0; i < 10; ++i) {
        f.t.RequestCache();
        f.t.CopyToClipboard();
        f.t.RequestCache();
        f.t.CutToClipboard();
        f.t.RequestCache();
        f.t.CancelCutOrCopy();
    }
    f.t.RequestCache();
    f.t.CutToClipboard();
    f.t.RequestCache();
    f.t.Clear(); // drops the marks of a pending cut
    ASSERT_TRUE(f.t.WaitForCache(60000));
    EXPECT_EQ(f.t.RootNodeCount(), 0u);
}

TEST(TreeThreads, PastedNodesAreReadWhileTheWorkerWalks)
{
    BigTree f;
    f.t.CopyToClipboard();
    for (int i = 0; i < 5; ++i) {
        f.t.RequestCache();
        f.t.SetFocusedNode(f.t.GetLastChild(nullptr));
        ASSERT_TRUE(f.t.PasteFromClipboard());
    }
    ASSERT_TRUE(f.t.WaitForCache(60000));
    EXPECT_EQ(f.t.RootNodeCount(), Rows);
    EXPECT_EQ(f.t.GetLastChild(nullptr)->ChildCount, 5 * 501u);
    // A stream loaded while a build runs.
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    f.t.SaveToStream(stream, f.t.GetLastChild(nullptr));
    stream.seek(0);
    f.t.RequestCache();
    TVirtualStringTree other;
    other.SetRootNodeCount(Rows);
    other.RequestCache();
    other.LoadFromStream(stream);
    EXPECT_EQ(other.RootNodeCount(), 1u);
}

} // namespace
