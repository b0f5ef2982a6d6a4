// Tree streams as the tree loads them from files and from other programs' clipboard data.
// Whatever loads must save and load again to the same bytes, with its counts right.
#include "FuzzSupport.h"
#include "tree/VirtualTrees.h"
#include <QApplication>
#include <QBuffer>
#include <cstdlib>
#include <exception>
#include <map>

namespace {

struct Harness {
    TVirtualStringTree tree;
    std::map<PVirtualNode, QString> text;
    std::map<PVirtualNode, QByteArray> user;
    Harness()
    {
        tree.SetOptions(tree.Options() | voMultiSelect);
        tree.Header().Columns().Add();
        tree.OnGetText = [this](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType, QString& s) {
            auto it = text.find(n);
            s = it == text.end() ? QString() : it->second;
        };
        tree.OnNewText = [this](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, const QString& s) { text[n] = s; };
        tree.OnSaveNode = [this](TBaseVirtualTree*, PVirtualNode n, QIODevice& s) {
            auto it = user.find(n);
            if (it != user.end())
                s.write(it->second);
        };
        tree.OnLoadNode = [this](TBaseVirtualTree*, PVirtualNode n, QIODevice& s) { user[n] = s.readAll(); };
        tree.OnFreeNode = [this](TBaseVirtualTree*, PVirtualNode n) {
            text.erase(n);
            user.erase(n);
        };
    }
    QByteArray Save()
    {
        QBuffer b;
        b.open(QIODevice::ReadWrite);
        tree.SaveToStream(b);
        return b.data();
    }
};

bool Load(Harness& h, QByteArray bytes)
{
    QBuffer b(&bytes);
    b.open(QIODevice::ReadOnly);
    try {
        h.tree.LoadFromStream(b);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The counts kept up the tree are those of the nodes below: TotalCount, TotalHeight, ChildCount,
// the indices and the visible count, walked without recursion.
bool CountsHold(TBaseVirtualTree& t)
{
    Cardinal visible = 0;
    for (PVirtualNode n = t.RootNode();;) {
        std::uint64_t count = 1, height = 0, children = 0;
        for (PVirtualNode c = n->FirstChild; c; c = c->NextSibling) {
            if (c->Parent != n || c->Index != children)
                return false;
            ++children;
            count += c->TotalCount;
            height += c->TotalHeight;
        }
        if (n->ChildCount != children || n->TotalCount != count ||
            n->TotalHeight != n->NodeHeight + ((n->States & nsExpanded) ? height : 0))
            return false;
        if (n != t.RootNode() && t.AncestorsExpanded(n))
            ++visible;
        if (n->FirstChild) {
            n = n->FirstChild;
            continue;
        }
        while (n != t.RootNode() && !n->NextSibling)
            n = n->Parent;
        if (n == t.RootNode())
            break;
        n = n->NextSibling;
    }
    return visible == t.VisibleCount();
}

Harness* gFirst;
Harness* gSecond;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(*argc, *argv); // never destroyed, as the fuzzer exits at will
    (void)app;
    gFirst = new Harness;
    gSecond = new Harness;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bool loaded = Load(*gFirst, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (gFirst->tree.UpdateCount() != 0 || !CountsHold(gFirst->tree))
        std::abort();
    if (!loaded && gFirst->tree.TotalCount() == 0)
        return 0;
    // Even a tree read halfway is whole: it saves, and what it saves reads back the same.
    const QByteArray saved = gFirst->Save();
    if (!Load(*gSecond, saved) || gSecond->Save() != saved)
        std::abort();
    return 0;
}
