// The tree control with a million rows beside two peers: a plain std::vector of the same
// rows (walking), and QTreeView (uniform row heights) over a minimal lazy item model, the
// usual way to show such a list in Qt (building, expanding, scrolling, row lookups, and the
// string tree's painting of the same texts).
// The peers are benchmark-only; the tree itself never uses Qt's item views.
#include "tree/VirtualTrees.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTreeView>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

constexpr int Flat = 1'000'000;
constexpr int Top = 1000, Kids = 1000;

long ResidentBytes()
{
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// "Node 12" for a top-level row, "Node 12.3" for a child: both trees show these texts.
QString RowText(int top, int child)
{
    return child < 0 ? QStringLiteral("Node %1").arg(top) : QStringLiteral("Node %1.%2").arg(top).arg(child);
}

// Rows on demand: top-level rows, each with Children children.
class LazyModel : public QAbstractItemModel {
public:
    LazyModel(int rows, int children) : fRows(rows), fChildren(children) {}
    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        return createIndex(row, column, quintptr(parent.isValid() ? parent.row() + 1 : 0));
    }
    QModelIndex parent(const QModelIndex& child) const override
    {
        return child.internalId() ? createIndex(int(child.internalId() - 1), 0, quintptr(0)) : QModelIndex();
    }
    int rowCount(const QModelIndex& parent) const override
    {
        if (!parent.isValid())
            return fRows;
        return parent.internalId() == 0 ? fChildren : 0;
    }
    int columnCount(const QModelIndex&) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return QVariant();
        return index.internalId() ? RowText(int(index.internalId() - 1), index.row()) : RowText(index.row(), -1);
    }

private:
    int fRows, fChildren;
};

// Top rows, each with Kids children on demand, all expanded; 800 x 600.
void Populate(TBaseVirtualTree& t, int top, int kids)
{
    t.resize(800, 600);
    if (kids) {
        t.OnInitNode = [](TBaseVirtualTree*, PVirtualNode parent, PVirtualNode, TVirtualNodeInitStates& s) {
            if (!parent)
                s = nisHasChildren;
        };
        t.OnInitChildren = [kids](TBaseVirtualTree*, PVirtualNode, Cardinal& c) { c = Cardinal(kids); };
    }
    t.SetRootNodeCount(Cardinal(top));
    if (kids)
        t.FullExpand();
}

std::unique_ptr<TBaseVirtualTree> MakeTree(int top, int kids)
{
    auto t = std::make_unique<TBaseVirtualTree>();
    Populate(*t, top, kids);
    return t;
}

std::unique_ptr<QTreeView> MakeView(LazyModel& model, bool expand)
{
    auto v = std::make_unique<QTreeView>();
    v->setUniformRowHeights(true);
    v->resize(800, 600);
    v->setModel(&model);
    if (expand)
        v->expandAll();
    v->scrollToBottom(); // forces the layout
    return v;
}

void BM_BuildFlat_Tree(benchmark::State& state)
{
    for (auto _ : state) {
        const long before = ResidentBytes();
        auto t = MakeTree(Flat, 0);
        t->DoScroll(Qt::Vertical, SB_BOTTOM);
        // The position cache (an entry per row, built by the worker) counts too.
        state.PauseTiming();
        t->WaitForCache(60000);
        state.counters["bytes/node"] = double(ResidentBytes() - before) / Flat;
        state.ResumeTiming();
        benchmark::DoNotOptimize(t->OffsetY());
    }
}
BENCHMARK(BM_BuildFlat_Tree)->Unit(benchmark::kMillisecond);

void BM_BuildFlat_QTreeView(benchmark::State& state)
{
    LazyModel model(Flat, 0);
    for (auto _ : state) {
        const long before = ResidentBytes();
        auto v = MakeView(model, false);
        state.counters["bytes/node"] = double(ResidentBytes() - before) / Flat;
        benchmark::DoNotOptimize(v->verticalScrollBar()->value());
    }
}
BENCHMARK(BM_BuildFlat_QTreeView)->Unit(benchmark::kMillisecond);

void BM_Build1000x1000Expanded_Tree(benchmark::State& state)
{
    for (auto _ : state) {
        auto t = MakeTree(Top, Kids);
        t->DoScroll(Qt::Vertical, SB_BOTTOM);
        benchmark::DoNotOptimize(t->VisibleCount());
    }
}
BENCHMARK(BM_Build1000x1000Expanded_Tree)->Unit(benchmark::kMillisecond);

void BM_Build1000x1000Expanded_QTreeView(benchmark::State& state)
{
    LazyModel model(Top, Kids);
    for (auto _ : state) {
        auto v = MakeView(model, true);
        benchmark::DoNotOptimize(v->verticalScrollBar()->value());
    }
}
// The peer's expandAll over a million rows does not finish within 15 minutes here (nor at
// 50 x 1000), so it would hang a whole run: it runs only when asked for by
// QUORV_BENCH_SLOW_PEERS=1.
const bool SlowPeerRegistered = std::getenv("QUORV_BENCH_SLOW_PEERS") &&
    benchmark::RegisterBenchmark("BM_Build1000x1000Expanded_QTreeView", BM_Build1000x1000Expanded_QTreeView)
        ->Unit(benchmark::kMillisecond);

// 10,000 lookups, each at a random scroll position and a random row of the client area.
void BM_RandomRowLookups_Tree(benchmark::State& state)
{
    auto t = MakeTree(Flat, 0);
    t->WaitForCache(60000);
    std::mt19937 rng(1);
    const std::int64_t range = t->RangeY() - t->ClientHeight();
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            t->SetOffsetY(-std::int64_t(rng() % std::uint64_t(range)));
            benchmark::DoNotOptimize(t->GetNodeAt(5, int(rng() % 500)));
        }
    }
}
BENCHMARK(BM_RandomRowLookups_Tree)->Unit(benchmark::kMillisecond);

// The lookup alone: 10,000 random rows of the whole content, through the position cache.
void BM_RandomRowLookupsNoScroll_Tree(benchmark::State& state)
{
    auto t = MakeTree(Flat, 0);
    t->WaitForCache(60000);
    std::mt19937 rng(1);
    const std::int64_t range = t->RangeY();
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i)
            benchmark::DoNotOptimize(t->GetNodeAt(5, int(rng() % std::uint64_t(range))));
}
BENCHMARK(BM_RandomRowLookupsNoScroll_Tree)->Unit(benchmark::kMillisecond);

void BM_RandomRowLookups_QTreeView(benchmark::State& state)
{
    LazyModel model(Flat, 0);
    auto v = MakeView(model, false);
    std::mt19937 rng(1);
    QScrollBar* bar = v->verticalScrollBar();
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            bar->setValue(int(rng() % unsigned(bar->maximum())));
            benchmark::DoNotOptimize(v->indexAt(QPoint(5, int(rng() % 500))));
        }
    }
}
BENCHMARK(BM_RandomRowLookups_QTreeView)->Unit(benchmark::kMillisecond);

// Walking a million visible rows: the tree's links beside a plain vector of row records.
void BM_WalkVisible_Tree(benchmark::State& state)
{
    auto t = MakeTree(Flat, 0);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (PVirtualNode n = t->GetFirstVisible(); n; n = t->GetNextVisible(n))
            sum += n->NodeHeight;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_WalkVisible_Tree)->Unit(benchmark::kMillisecond);

void BM_WalkVisible_Vector(benchmark::State& state)
{
    struct Row {
        std::uint32_t index, height;
        void* data;
    };
    std::vector<Row> rows(Flat, Row{0, 18, nullptr});
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const Row& r : rows)
            sum += r.height;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_WalkVisible_Vector)->Unit(benchmark::kMillisecond);

// ---- painting: the string tree beside QTreeView, the same texts at 800 x 600 (offscreen).
// Both are built and laid out untimed; the timed part is what the user waits for: the first
// paint of the whole widget, or a scroll to the end, the work it posts, and its paint.

std::unique_ptr<TVirtualStringTree> MakeStringTree(int top, int kids)
{
    auto t = std::make_unique<TVirtualStringTree>();
    t->OnGetText = [](TBaseVirtualTree* tree, PVirtualNode n, TColumnIndex, TVSTTextType, QString& s) {
        s = n->Parent == tree->RootNode() ? RowText(int(n->Index), -1) : RowText(int(n->Parent->Index), int(n->Index));
    };
    Populate(*t, top, kids);
    QCoreApplication::sendPostedEvents();
    return t;
}

std::unique_ptr<QTreeView> MakePaintedView(LazyModel& model, bool expand)
{
    auto v = std::make_unique<QTreeView>();
    v->setUniformRowHeights(true);
    v->setHeaderHidden(true); // the string tree shows no header without columns
    v->resize(800, 600);
    v->setModel(&model);
    if (expand)
        v->expandAll();
    v->doItemsLayout();
    QCoreApplication::sendPostedEvents();
    return v;
}

QImage& Canvas()
{
    static QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    return image;
}

template <class Make>
void FirstPaint(benchmark::State& state, Make make)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto w = make();
        state.ResumeTiming();
        w->render(&Canvas());
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
}

template <class Make, class ToEnd>
void ScrollToEndAndPaint(benchmark::State& state, Make make, ToEnd toEnd)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto w = make();
        w->render(&Canvas());
        state.ResumeTiming();
        toEnd(*w);
        QCoreApplication::sendPostedEvents();
        w->render(&Canvas());
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
}

void BM_FirstPaintFlat_StringTree(benchmark::State& state)
{
    FirstPaint(state, [] { return MakeStringTree(Flat, 0); });
}
BENCHMARK(BM_FirstPaintFlat_StringTree)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FirstPaintFlat_QTreeView(benchmark::State& state)
{
    LazyModel model(Flat, 0);
    FirstPaint(state, [&] { return MakePaintedView(model, false); });
}
BENCHMARK(BM_FirstPaintFlat_QTreeView)->Unit(benchmark::kMillisecond)->Iterations(20);

// 1000 x 1000, all expanded. The peer has no figure here: its expandAll over this model does
// not finish in minutes (nor at 50 x 1000), as in the layout benchmark above.
void BM_FirstPaint1000x1000_StringTree(benchmark::State& state)
{
    FirstPaint(state, [] { return MakeStringTree(Top, Kids); });
}
BENCHMARK(BM_FirstPaint1000x1000_StringTree)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ScrollToEndPaintFlat_StringTree(benchmark::State& state)
{
    ScrollToEndAndPaint(state, [] { return MakeStringTree(Flat, 0); },
                        [](TVirtualStringTree& t) { t.DoScroll(Qt::Vertical, SB_BOTTOM); });
}
BENCHMARK(BM_ScrollToEndPaintFlat_StringTree)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ScrollToEndPaintFlat_QTreeView(benchmark::State& state)
{
    LazyModel model(Flat, 0);
    ScrollToEndAndPaint(state, [&] { return MakePaintedView(model, false); }, [](QTreeView& v) { v.scrollToBottom(); });
}
BENCHMARK(BM_ScrollToEndPaintFlat_QTreeView)->Unit(benchmark::kMillisecond)->Iterations(20);

// Selecting a million rows at once (SelectNodes: one collection, one sort, one merge) beside
// QItemSelectionModel selecting the same rows as one range, and the floor: sorting the
// million node addresses alone.
void BM_SelectNodes1M_Tree(benchmark::State& state)
{
    auto t = MakeTree(Flat, 0);
    t->SetOptions(t->Options() | voMultiSelect);
    PVirtualNode first = t->GetFirst(), last = t->GetLast();
    for (auto _ : state) {
        t->SelectNodes(first, last, false);
        benchmark::DoNotOptimize(t->SelectedCount());
        state.PauseTiming();
        t->ClearSelection();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SelectNodes1M_Tree)->Unit(benchmark::kMillisecond);

void BM_SelectNodes1M_QItemSelectionModel(benchmark::State& state)
{
    LazyModel model(Flat, 0);
    QItemSelectionModel selection(&model);
    for (auto _ : state) {
        selection.select(QItemSelection(model.index(0, 0, {}), model.index(Flat - 1, 0, {})),
                         QItemSelectionModel::ClearAndSelect);
        benchmark::DoNotOptimize(selection.isSelected(model.index(Flat / 2, 0, {})));
        state.PauseTiming();
        selection.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SelectNodes1M_QItemSelectionModel)->Unit(benchmark::kMillisecond);

void BM_SortAddresses1M_Vector(benchmark::State& state)
{
    auto t = MakeTree(Flat, 0);
    std::vector<PVirtualNode> nodes;
    for (PVirtualNode n = t->GetFirst(); n; n = t->GetNextVisible(n))
        nodes.push_back(n);
    std::vector<PVirtualNode> work;
    for (auto _ : state) {
        state.PauseTiming();
        work = nodes;
        state.ResumeTiming();
        std::sort(work.begin(), work.end(), std::less<PVirtualNode>());
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_SortAddresses1M_Vector)->Unit(benchmark::kMillisecond);

} // namespace
