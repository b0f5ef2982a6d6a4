// A tray click's wallpaper change, timed from the click to the new root pixmap on the X server,
// beside djpeg decoding the same photo (the floor: every pixel is decoded once). It needs an X
// session without a desktop of its own: QT_QPA_PLATFORM=xcb under a private X server, as
// bench/compose_vs_imagemagick.sh runs it.
#include "BenchPhotos.h"
#include "app/MainWin.h"
#include "platform/Registry.h"
#include <benchmark/benchmark.h>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>

namespace {

void BM_TrayClickToRootPixmap(benchmark::State& state)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP")) {
        state.SkipWithError("needs a bare X server: QT_QPA_PLATFORM=xcb DISPLAY=... XDG_CURRENT_DESKTOP=");
        return;
    }
    // A private store and data folder, and a theme of two photos, so every click changes the picture.
    QTemporaryDir home;
    setenv("XDG_CONFIG_HOME", qPrintable(home.filePath("config")), 1);
    setenv("XDG_DATA_HOME", qPrintable(home.filePath("data")), 1);
    QDir(home.path()).mkpath("photos");
    for (unsigned i = 0; i < 2; ++i) {
        const QString cached = BenchPhoto24MP(QString("quorv-bench-click-%1.jpg").arg(i), i + 1);
        QFile::copy(cached, home.filePath(QString("photos/%1.jpg").arg(i)));
    }
    {
        TRegistry reg;
        reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes\\Bench", true);
        reg.WriteBool("Enabled", true);
        reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes\\Bench\\Folder Names", true);
        reg.WriteString("Folder0", home.filePath("photos"));
        reg.Flush();
    }
    TMainWindow window;
    // The hand-over returns once the server holds the new pixmap and the root window shows it.
    std::chrono::steady_clock::time_point handedOver;
    const auto setWallpaper = window.Services.SetDesktopWallpaper;
    window.Services.SetDesktopWallpaper = [&](const QString& path) {
        setWallpaper(path);
        handedOver = std::chrono::steady_clock::now();
    };
    double total = 0;
    for (auto _ : state) {
        const auto click = std::chrono::steady_clock::now();
        window.TrayIconClick();
        const double seconds = std::chrono::duration<double>(handedOver - click).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const QString djpeg = QStandardPaths::findExecutable("djpeg");
    if (!djpeg.isEmpty()) {
        const auto t0 = std::chrono::steady_clock::now();
        constexpr int runs = 3;
        for (int i = 0; i < runs; ++i)
            QProcess::execute(djpeg, {"-outfile", "/dev/null", home.filePath("photos/0.jpg")});
        const double djpegMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / runs;
        state.counters["djpeg_ms"] = djpegMs;
        state.counters["ratio"] = total * 1000 / double(state.iterations()) / djpegMs;
    }
}
BENCHMARK(BM_TrayClickToRootPixmap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace
