// The string tree: texts asked for on demand, the cached widths of the main column, spanning,
// static text and the owner's styling.
#include "tree/VirtualTrees.h"
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <map>

namespace {

struct Texts {
    TVirtualStringTree t;
    std::map<PVirtualNode, QString> text;
    Texts()
    {
        t.OnGetText = [this](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType, QString& s) {
            auto it = text.find(n);
            s = it == text.end() ? QString() : it->second;
        };
    }
    int Width(const QString& s) const { return QFontMetrics(t.font()).horizontalAdvance(s) + 8; }
};

// A recursive re-initialisation measures every node of the subtree again, not only its top.
TEST(StringTree, RecursiveReinitForgetsEveryCachedWidth)
{
    Texts f;
    PVirtualNode parent = f.t.AddChild(nullptr);
    PVirtualNode child = f.t.AddChild(parent);
    PVirtualNode grandchild = f.t.AddChild(child);
    for (PVirtualNode n : {parent, child, grandchild}) {
        f.text[n] = "a";
        f.t.InvalidateNode(n);
        ASSERT_EQ(f.t.NodeWidth(n, NoColumn), f.Width("a"));
        f.text[n] = "a much longer text";
    }
    f.t.ReinitNode(parent, true);
    for (PVirtualNode n : {parent, child, grandchild})
        EXPECT_EQ(f.t.NodeWidth(n, NoColumn), f.Width("a much longer text")) << f.t.GetNodeLevel(n);
    // Re-initialising all nodes (nil) does the same.
    for (PVirtualNode n : {parent, child, grandchild})
        f.text[n] = "b";
    f.t.ReinitNode(nullptr, true);
    for (PVirtualNode n : {parent, child, grandchild})
        EXPECT_EQ(f.t.NodeWidth(n, NoColumn), f.Width("b")) << f.t.GetNodeLevel(n);
}

} // namespace
