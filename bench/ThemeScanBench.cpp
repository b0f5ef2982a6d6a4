// Scanning a theme (every image file of a tree, then the sort) beside `find DIR -type f`
// over the same generated tree: 100,000 image files in 1,000 folders. Counter "ratio" =
// the scan's time / find's time; it should stay at or below 1.5.
#include "app/ThemeManager.h"
#include <benchmark/benchmark.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int TopFolders = 10;
constexpr int SubFolders = 99; // with the top ones, 1,000 folders
constexpr int FilesPerFolder = 100;

// The tree, made once: 10 top folders of 99 sub-folders each; every folder holds 100
// images of the four kinds, in mixed case.
const QString& Tree()
{
    static QTemporaryDir dir;
    static const QString path = dir.path();
    static bool made = false;
    if (!made) {
        made = true;
        static const char* kinds[] = {".jpg", ".JPG", ".jpeg", ".gif", ".bmp", ".Bmp"};
        auto fill = [](const QByteArray& folder) {
            for (int f = 0; f < FilesPerFolder; ++f) {
                const QByteArray name = folder + "/Picture " + QByteArray::number(f) + kinds[f % 6];
                const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (fd >= 0)
                    ::close(fd);
            }
        };
        for (int t = 0; t < TopFolders; ++t) {
            const QByteArray top = QFile::encodeName(dir.path()) + "/Album " + QByteArray::number(t);
            QDir().mkpath(QFile::decodeName(top));
            fill(top);
            for (int s = 0; s < SubFolders; ++s) {
                const QByteArray sub = top + "/day " + QByteArray::number(s);
                QDir().mkpath(QFile::decodeName(sub));
                fill(sub);
            }
        }
    }
    return path;
}

struct TTimes {
    double wall = 0;
    double cpu = 0; // this process's and its finished children's processor time
};

double cpuSeconds()
{
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return sec(self.ru_utime) + sec(self.ru_stime) + sec(children.ru_utime) + sec(children.ru_stime);
}

TTimes timesOf(const std::function<void()>& fn, int runs)
{
    fn(); // warm the caches as the measured runs find them
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        fn();
    TTimes t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / runs;
    t.cpu = (cpuSeconds() - cpu0) / runs;
    return t;
}

void runFind()
{
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start("find", {Tree(), "-type", "f"});
    find.waitForFinished(-1);
}

void scanTheme()
{
    TThemeManager theme;
    theme.AddFolder(Tree(), true, false);
    theme.RefreshImages();
    benchmark::DoNotOptimize(theme.ImagesToShow.size());
}

void BM_ScanThemeTree(benchmark::State& state)
{
    TThemeManager theme;
    theme.AddFolder(Tree(), true, false);
    for (auto _ : state) {
        theme.RefreshImages();
        benchmark::DoNotOptimize(theme.ImagesToShow.size());
    }
    if (theme.ImagesToShow.size() != TopFolders * (SubFolders + 1) * FilesPerFolder)
        state.SkipWithError("the scan missed files");
    state.SetItemsProcessed(state.iterations() * theme.ImagesToShow.size());
    if (!QStandardPaths::findExecutable("find").isEmpty()) {
        // Processor time as well: on a busy machine the wall clock measures the neighbours.
        const TTimes scan = timesOf(scanTheme, 5);
        const TTimes find = timesOf(runFind, 5);
        state.counters["ratio"] = scan.wall / find.wall;
        state.counters["cpu_ratio"] = scan.cpu / find.cpu;
    }
}
BENCHMARK(BM_ScanThemeTree)->Unit(benchmark::kMillisecond);

void BM_FindSameTree(benchmark::State& state)
{
    if (QStandardPaths::findExecutable("find").isEmpty()) {
        state.SkipWithError("find is not installed");
        return;
    }
    Tree();
    for (auto _ : state)
        runFind();
}
BENCHMARK(BM_FindSameTree)->Unit(benchmark::kMillisecond);

// The scan alone, without the sort.
void BM_FindImageFiles(benchmark::State& state)
{
    for (auto _ : state) {
        QStringList list;
        FindImageFiles(Tree(), true, list);
        benchmark::DoNotOptimize(list.size());
    }
}
BENCHMARK(BM_FindImageFiles)->Unit(benchmark::kMillisecond);

// The sort alone, on the scan's result.
void BM_SortImageList(benchmark::State& state)
{
    QStringList scanned;
    FindImageFiles(Tree(), true, scanned);
    for (auto _ : state) {
        state.PauseTiming();
        QStringList list = scanned;
        list.detach();
        state.ResumeTiming();
        SortImageList(list);
        benchmark::DoNotOptimize(list.size());
    }
}
BENCHMARK(BM_SortImageList)->Unit(benchmark::kMillisecond);

} // namespace
