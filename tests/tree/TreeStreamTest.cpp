// The tree stream: the exact bytes written, loading old and foreign chunks, corrupt input
// refused with the tree left usable, and moving nodes between two trees.
#include "tree/VirtualTrees.h"
#include "graphics/G32.h"
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <map>

namespace {

// A string tree whose captions and user data live in maps, so loading can be checked.
struct TextTree {
    TVirtualStringTree t;
    std::map<PVirtualNode, QString> text;
    std::map<PVirtualNode, QByteArray> user;
    std::vector<std::pair<PVirtualNode, int>> newTexts; // node, column
    int inits = 0;
    int userReadLimit = -1; // bytes OnLoadNode reads; -1 all
    TextTree()
    {
        t.OnGetText = [this](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType, QString& s) {
            auto it = text.find(n);
            s = it == text.end() ? QString() : it->second;
        };
        t.OnNewText = [this](TBaseVirtualTree*, PVirtualNode n, TColumnIndex c, const QString& s) {
            text[n] = s;
            newTexts.push_back({n, c});
        };
        t.OnSaveNode = [this](TBaseVirtualTree*, PVirtualNode n, QIODevice& s) {
            auto it = user.find(n);
            if (it != user.end())
                s.write(it->second);
        };
        t.OnLoadNode = [this](TBaseVirtualTree*, PVirtualNode n, QIODevice& s) {
            user[n] = userReadLimit < 0 ? s.readAll() : s.read(userReadLimit);
        };
        t.OnInitNode = [this](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TVirtualNodeInitStates&) { ++inits; };
    }
    PVirtualNode Add(PVirtualNode parent, const QString& s)
    {
        PVirtualNode n = t.AddChild(parent);
        text[n] = s;
        return n;
    }
    QByteArray Save(PVirtualNode node = nullptr)
    {
        QBuffer b;
        b.open(QIODevice::ReadWrite);
        t.SaveToStream(b, node);
        return b.data();
    }
    void Load(QByteArray bytes)
    {
        QBuffer b(&bytes);
        b.open(QIODevice::ReadOnly);
        t.LoadFromStream(b);
    }
};

QByteArray Hex(const char* s)
{
    return QByteArray::fromHex(s);
}

Cardinal CountVisible(TBaseVirtualTree& t)
{
    Cardinal count = 0;
    for (PVirtualNode n = t.GetFirstVisible(); n; n = t.GetNextVisible(n))
        ++count;
    return count;
}

const char* const Header = "452056005400010010004620";

TEST(TreeStream, OneLeafIsTheGoldenFiftyTwoBytes)
{
    TextTree f;
    f.Add(nullptr, "Ab");
    const QByteArray expected = Hex(Header) +
                                Hex("01000000 20000000"
                                    "02000000 0c000000 00000000 12000000 01 32 00 00"
                                    "03000000 04000000 4100 6200");
    EXPECT_EQ(expected.size(), 52);
    EXPECT_EQ(f.Save().toHex(' '), expected.toHex(' '));
}

TEST(TreeStream, ParentAndChildNestWithPatchedSizes)
{
    TextTree f;
    PVirtualNode p = f.Add(nullptr, "P");
    f.Add(p, "C");
    f.t.SetExpanded(p, true);
    p->CheckType = ctCheckBox;
    p->CheckState = csCheckedNormal;
    f.t.SetSelected(p, true);
    const QByteArray child = Hex("01000000 1e000000"
                                 "02000000 0c000000 00000000 12000000 01 32 00 00"
                                 "03000000 02000000 4300");
    // Selected and expanded parent with children; the cut/copy and checking bits never go out.
    p->States |= nsCutOrCopy;
    const QByteArray base = Hex("02000000 32000000 01000000 12000000 e1 32 01 01") + child;
    const QByteArray expected = Hex(Header) + Hex("01000000 44000000") + base + Hex("03000000 02000000 5000");
    EXPECT_EQ(expected.size(), 88);
    EXPECT_EQ(f.Save().toHex(' '), expected.toHex(' '));
    // Saving one node writes that node alone, with its subtree.
    EXPECT_EQ(f.Save(p->FirstChild).toHex(' '), (Hex(Header) + child).toHex(' '));
}

TEST(TreeStream, UserDataChunkOnlyWhenTheOwnerWritesSomething)
{
    TextTree f;
    f.t.SetStringOptions(0);
    PVirtualNode n = f.Add(nullptr, "x");
    const QByteArray bare = f.Save();
    EXPECT_EQ(bare.size(), 12 + 8 + 20); // no dangling user-data header
    f.user[n] = "xyz";
    const QByteArray withData = f.Save();
    EXPECT_EQ(withData.size(), 12 + 8 + 20 + 11);
    EXPECT_EQ(withData.mid(40).toHex(' '), Hex("04000000 03000000 78797a").toHex(' '));

    // A handler that reads less than its chunk leaves the reader at the chunk's end.
    f.t.SetStringOptions(soSaveCaptions);
    PVirtualNode m = f.Add(nullptr, "second");
    f.user[m] = "12345";
    const QByteArray two = f.Save();
    TextTree g;
    g.userReadLimit = 1;
    g.Load(two);
    ASSERT_EQ(g.t.RootNodeCount(), 2u);
    PVirtualNode a = g.t.GetFirst(), b = a->NextSibling;
    EXPECT_EQ(g.user[a], "x");
    EXPECT_EQ(g.user[b], "1");
    EXPECT_EQ(g.text[a], "x");
    EXPECT_EQ(g.text[b], "second");
}

TEST(TreeStream, RoundTripKeepsStructureStatesAndSelection)
{
    TextTree f;
    f.t.SetOptions(f.t.Options() | voMultiSelect);
    PVirtualNode a = f.Add(nullptr, "a");
    PVirtualNode a1 = f.Add(a, "a1");
    f.Add(a1, "a1x");
    f.Add(a, "a2");
    PVirtualNode b = f.Add(nullptr, "b");
    f.Add(b, "b1"); // b stays collapsed but initialised: its child is written
    f.t.SetExpanded(a, true);
    f.t.SetNodeHeight(a1, 30);
    f.t.SetSelected(a1, true);
    f.t.SetSelected(b, true);
    const QByteArray bytes = f.Save();

    for (bool multi : {true, false}) {
        TextTree g;
        if (multi)
            g.t.SetOptions(g.t.Options() | voMultiSelect);
        g.t.Header().Columns().Add(); // captions arrive for column 0 when there are columns
        g.Load(bytes);
        EXPECT_EQ(g.inits, 0) << "stored initialised nodes are taken over";
        ASSERT_EQ(g.t.TotalCount(), f.t.TotalCount());
        EXPECT_EQ(g.t.VisibleCount(), f.t.VisibleCount());
        EXPECT_EQ(g.t.RangeY(), f.t.RangeY());
        std::vector<QString> order;
        for (PVirtualNode n = g.t.GetFirst(); n; n = g.t.GetNext(n))
            order.push_back(g.text[n]);
        EXPECT_EQ(order, (std::vector<QString>{"a", "a1", "a1x", "a2", "b", "b1"}));
        PVirtualNode ga = g.t.GetFirst(), ga1 = ga->FirstChild, gb = ga->NextSibling;
        EXPECT_TRUE(g.t.Expanded(ga));
        EXPECT_FALSE(g.t.Expanded(gb));
        EXPECT_EQ(ga1->NodeHeight, 30);
        EXPECT_EQ(g.t.SelectedCount(), multi ? 2u : 0u);
        EXPECT_EQ(g.t.Selected(ga1), multi);
        EXPECT_EQ(g.t.Selected(gb), multi);
        for (auto& [node, column] : g.newTexts)
            EXPECT_EQ(column, 0);
        if (multi) { // without multi-select the selection is dropped, so the bytes differ there
            EXPECT_EQ(g.Save(), bytes);
        }
    }
    TextTree h; // no header columns: captions go to column -1
    h.Load(bytes);
    ASSERT_FALSE(h.newTexts.empty());
    for (auto& [node, column] : h.newTexts)
        EXPECT_EQ(column, -1);
}

TEST(TreeStream, ForeignChunksAndHeaderWordFourAreTolerated)
{
    // Header word 4 is 0x9999; the node carries a type-9 chunk before its caption.
    const QByteArray bytes = Hex("452056005400010099994620") +
                             Hex("01000000 2b000000"
                                 "02000000 0c000000 00000000 12000000 01 32 00 00"
                                 "09000000 03000000 aabbcc"
                                 "03000000 04000000 4100 6200");
    TextTree f;
    f.Load(bytes);
    ASSERT_EQ(f.t.RootNodeCount(), 1u);
    EXPECT_EQ(f.text[f.t.GetFirst()], "Ab");
}

TEST(TreeStream, WrongHeaderLeavesTheTreeUntouched)
{
    struct Case {
        const char* header;
        const char* message;
    } cases[] = {
        {"452056005400020010004620", SWrongStreamVersion},
        {"452056005500010010004620", SWrongStreamFormat},
        {"452056005400010010004720", SWrongStreamFormat},
    };
    for (const Case& c : cases) {
        TextTree f;
        f.Add(nullptr, "kept");
        try {
            f.Load(Hex(c.header));
            ADD_FAILURE() << c.header;
        } catch (const EVirtualTreeError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_EQ(f.t.RootNodeCount(), 1u) << c.header;
    }
    TextTree f;
    EXPECT_THROW(f.Load(Hex("4520")), EReadError);
}

TEST(TreeStream, CorruptChunksRaiseAndLeaveTheTreeUsable)
{
    const QByteArray leaf = Hex("02000000 0c000000 00000000 12000000 01 32 00 00");
    struct Case {
        const char* name;
        QByteArray body;
        const char* message;
    } cases[] = {
        {"negative size", Hex("01000000 ffffffff") + leaf, SCorruptStream2},
        {"size past the end", Hex("01000000 ff000000") + leaf, SCorruptStream2},
        {"sub-chunk past its node", Hex("01000000 14000000 02000000 40000000") + leaf.mid(8), SCorruptStream2},
        {"short base record", Hex("01000000 0c000000 02000000 04000000 01000000"), SCorruptStream2},
        {"1000 children announced, one there",
         Hex("01000000 30000000 02000000 28000000 e8030000 12000000 41 32 00 00 01000000 14000000") + leaf,
         SCorruptStream1},
        {"child without its anchor",
         Hex("01000000 30000000 02000000 28000000 01000000 12000000 41 32 00 00 02000000 14000000") + leaf,
         SCorruptStream1},
        {"cut after 5 bytes", Hex("0100000014"), SCorruptStream1},
    };
    for (const Case& c : cases) {
        TextTree f;
        try {
            f.Load(Hex(Header) + c.body);
            ADD_FAILURE() << c.name;
        } catch (const EVirtualTreeError& e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
        }
        EXPECT_EQ(f.t.UpdateCount(), 0u) << c.name;
        // What was read stays attached and the tree keeps working.
        f.Add(nullptr, "after");
        EXPECT_EQ(f.t.VisibleCount(), CountVisible(f.t)) << c.name;
        f.t.Clear();
        EXPECT_EQ(f.t.TotalCount(), 1u); // the root alone
    }
}

TEST(TreeStream, LoadFromFileReadsWhatWasSaved)
{
    QTemporaryDir dir;
    TextTree f;
    f.Add(f.Add(nullptr, "top"), "under");
    QFile file(dir.filePath("t.tree"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    f.t.SaveToStream(file);
    file.close();
    TextTree g;
    g.t.LoadFromFile(file.fileName());
    ASSERT_EQ(g.t.TotalCount(), 3u); // with the root
    EXPECT_EQ(g.text[g.t.GetFirst()->FirstChild], "under");
    EXPECT_THROW(g.t.LoadFromFile(dir.filePath("missing")), EVirtualTreeError);
}

TEST(TreeStream, MoveToAnotherTreeCarriesCaptionsAndUserDataInOrder)
{
    TextTree from, to;
    PVirtualNode src = from.Add(nullptr, "src");
    for (const char* s : {"one", "two", "three"}) {
        PVirtualNode n = from.Add(src, s);
        from.user[n] = QByteArray(s) + "!";
    }
    from.Add(src->FirstChild, "deep");
    // to's user map is filled by its OnLoadNode.
    PVirtualNode x = to.Add(nullptr, "x");
    PVirtualNode y = to.Add(nullptr, "y");
    std::vector<PVirtualNode> moved;
    to.t.OnNodeMoved = [&](TBaseVirtualTree*, PVirtualNode n) { moved.push_back(n); };
    from.t.MoveTo(src, x, amInsertAfter, true);
    EXPECT_EQ(from.t.TotalCount(), 2u); // the root and src
    EXPECT_EQ(src->ChildCount, 0u);
    std::vector<QString> roots;
    for (PVirtualNode n = to.t.GetFirst(); n; n = n->NextSibling)
        roots.push_back(to.text[n]);
    EXPECT_EQ(roots, (std::vector<QString>{"x", "one", "two", "three", "y"}));
    PVirtualNode one = x->NextSibling;
    EXPECT_EQ(to.user[one], "one!");
    ASSERT_EQ(one->ChildCount, 1u);
    EXPECT_EQ(to.text[one->FirstChild], "deep");
    EXPECT_EQ(moved.size(), 3u);
    EXPECT_EQ(y->Index, 4u);
    // A whole node as first child.
    from.t.MoveTo(src, y, amAddChildFirst, false);
    EXPECT_EQ(from.t.TotalCount(), 1u);
    EXPECT_EQ(to.text[y->FirstChild], "src");
}

} // namespace

namespace {

// A stream of Count nodes with a caption each, nested Count levels deep or all top-level;
// every node stored initialised and expanded.
QByteArray ChainStream(int Count, bool Nested)
{
    QByteArray s = Hex(Header);
    s.reserve(s.size() + Count * 38);
    auto put32 = [&s](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        s.append(b, 4);
    };
    const quint32 own = 8 + 12 + 8 + 2; // base chunk with its record, caption chunk of one unit
    for (int k = 0; k < Count; ++k) {
        const bool hasChild = Nested && k + 1 < Count;
        const quint32 below = hasChild ? quint32(Count - k - 1) * (8 + own) : 0;
        put32(1);
        put32(own + below);
        put32(2);
        put32(12 + below);
        put32(hasChild ? 1 : 0);
        put32(18);
        s.append(char(nsInitialized | nsExpanded)).append(char(50)).append(char(0)).append(char(0));
        if (!hasChild) // the captions of a chain follow its deepest node, from the bottom up
            for (int c = Nested ? 0 : Count - 1; c < Count; ++c) {
                put32(3);
                put32(2);
                s.append("x\0", 2);
            }
    }
    return s;
}

double LoadSeconds(TextTree& f, const QByteArray& bytes)
{
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        f.newTexts.clear();
        f.text.clear();
        QElapsedTimer timer;
        timer.start();
        f.Load(bytes);
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

// Hostile nesting costs no more than the same nodes side by side: each link used to walk up
// to the root, so 37,000 levels took 17 seconds.
TEST(TreeStream, DeepNestingLoadsInLinearTime)
{
    constexpr int Count = 20000;
    TextTree deep, flat;
    const double flatSeconds = LoadSeconds(flat, ChainStream(Count, false));
    const double deepSeconds = LoadSeconds(deep, ChainStream(Count, true));
    EXPECT_LT(deepSeconds, 5 * flatSeconds + 0.1) << "flat " << flatSeconds << " s";
    // The counts are those of the chain, and every caption reached its node.
    EXPECT_EQ(deep.t.TotalCount(), Cardinal(Count + 1));
    EXPECT_EQ(deep.t.VisibleCount(), Cardinal(Count));
    EXPECT_EQ(deep.t.RangeY(), 18 * Count);
    PVirtualNode last = deep.t.GetLast();
    EXPECT_EQ(deep.t.GetNodeLevel(last), Cardinal(Count - 1));
    EXPECT_EQ(deep.newTexts.size(), size_t(Count));
    EXPECT_EQ(deep.text.size(), size_t(Count));
    EXPECT_EQ(deep.text[last], "x");
    PVirtualNode mid = deep.t.GetFirst();
    for (int i = 0; i < Count / 2; ++i)
        mid = mid->FirstChild;
    EXPECT_EQ(mid->TotalCount, Cardinal(Count - Count / 2));
    EXPECT_EQ(mid->TotalHeight, Cardinal(18 * (Count - Count / 2)));
    deep.t.SetExpanded(mid, false);
    EXPECT_EQ(deep.t.VisibleCount(), Cardinal(Count / 2 + 1));
    EXPECT_EQ(deep.t.RangeY(), 18 * (Count / 2 + 1));
}

} // namespace
