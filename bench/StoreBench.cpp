// Saving and loading the store with many themes (every theme with one folder, and every
// option) beside a plain QSettings writing and reading the same keys in the same file format.
// The store's save and load of 1,000 themes together should stay under 100 ms. One value
// written and flushed into a large store (1,000 themes of 10 folders, as a message's "don't
// show again" does) should take at most 1.3 times what a plain QSettings takes for it.
#include "app/SettingsTracker.h"
#include "app/ThemeManager.h"
#include "platform/Registry.h"
#include <benchmark/benchmark.h>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// The store goes to a folder of its own, never the user's.
const QString& Home()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        return dir.path();
    }();
    return path;
}

// An empty folder for every theme: the load scans it, so that scanning costs next to nothing.
const QString& Folder()
{
    static const QString path = [] {
        const QString p = Home() + "/images";
        QDir().mkpath(p);
        return p;
    }();
    return path;
}

void fill(TThemeList& list, int themes)
{
    for (int i = 0; i < themes; ++i)
        list.AddTheme(QString("Theme %1").arg(i), Folder(), true, false);
}

void saveStore(TThemeList& list, const TSettings& settings)
{
    TRegistry reg;
    reg.OpenKey(TRegistry::RootKey, true);
    list.SaveToRegistry(reg);
    settings.SaveToRegistry(reg);
    reg.Flush();
}

void BM_StoreSave(benchmark::State& state)
{
    Home();
    QFile::remove(TRegistry::FileName());
    TThemeList list;
    fill(list, int(state.range(0)));
    TSettings settings;
    saveStore(list, settings); // a store to replace, as at every save but the first
    for (auto _ : state)
        saveStore(list, settings);
}
BENCHMARK(BM_StoreSave)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_StoreLoad(benchmark::State& state)
{
    Home();
    QFile::remove(TRegistry::FileName());
    {
        TThemeList list;
        fill(list, int(state.range(0)));
        saveStore(list, TSettings());
    }
    for (auto _ : state) {
        TThemeList list;
        TSettings settings;
        TRegistry reg;
        reg.OpenKey(TRegistry::RootKey, false);
        list.LoadFromRegistry(reg);
        settings.LoadFromRegistry(reg);
        if (list.Count() != state.range(0))
            state.SkipWithError("themes lost");
    }
}
BENCHMARK(BM_StoreLoad)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);

// The peer: the same keys written and read straight through one QSettings.
const char* const Options[] = {"AutoChange", "AutoChangeTime", "AutoChangeStyle", "Display", "ChangeStyle", "Stretch",
                               "AutoWidth", "AutoHeight", "TransparentIconOn", "DesktopTextColor", "DesktopBGColor",
                               "UseDefaultColors", "ShowTips", "FBResetTimer", "History Size", "AutoRefreshIcons",
                               "AutoRefreshInterval", "AutoRefreshStyle", "FillColor", "RefreshOnStartup",
                               "RefreshOnSettingsClose", "ShowDesktopObjs"};

QString peerFile()
{
    return Home() + "/peer.conf";
}

void peerSave(int themes)
{
    QSettings s(peerFile(), QSettings::IniFormat);
    s.remove("Themes");
    for (int i = 0; i < themes; ++i) {
        const QString t = QString("Themes/Theme %1/").arg(i);
        s.setValue(t + "Enabled", 1);
        s.setValue(t + "Folder Names/Folder0", Folder());
        s.setValue(t + "Search Sub Folders/Folder0", 1);
        s.setValue(t + "Search Sub Folders/Watch0", 0);
    }
    s.setValue("Quorvantile Location", "/usr/bin/quorvantile");
    for (const char* o : Options)
        s.setValue(o, 1);
    s.sync();
}

void BM_QSettingsSave(benchmark::State& state)
{
    Home();
    QFile::remove(peerFile());
    peerSave(int(state.range(0)));
    for (auto _ : state)
        peerSave(int(state.range(0)));
}
BENCHMARK(BM_QSettingsSave)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_QSettingsLoad(benchmark::State& state)
{
    Home();
    QFile::remove(peerFile());
    peerSave(int(state.range(0)));
    for (auto _ : state) {
        QSettings s(peerFile(), QSettings::IniFormat);
        int sum = 0;
        for (const char* o : Options)
            sum += s.value(o).toInt();
        s.beginGroup("Themes");
        const QStringList themes = s.childGroups();
        for (const QString& t : themes) {
            sum += s.value(t + "/Enabled").toInt();
            for (const QString& k : [&] { s.beginGroup(t + "/Folder Names"); QStringList l = s.childKeys(); s.endGroup(); return l; }())
                sum += s.value(t + "/Folder Names/" + k).toString().size();
            sum += s.value(t + "/Search Sub Folders/Folder0").toInt() + s.value(t + "/Search Sub Folders/Watch0").toInt();
        }
        benchmark::DoNotOptimize(sum);
        if (themes.size() != state.range(0))
            state.SkipWithError("themes lost");
    }
}
BENCHMARK(BM_QSettingsLoad)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);

// A large store: 1,000 themes of 10 folders each, and every option.
void writeLargeStore()
{
    QFile::remove(TRegistry::FileName());
    TThemeList list;
    for (int i = 0; i < 1000; ++i) {
        TThemeManager* theme = list.AddTheme(QString("Theme %1").arg(i), Folder() + "/0", true, false);
        for (int f = 1; f < 10; ++f)
            theme->AddFolder(QString("%1/%2").arg(Folder()).arg(f), f % 2 == 0, false);
    }
    saveStore(list, TSettings());
}

// Out of line, so that a profiler can take this alone.
[[gnu::noinline]] void storeWriteOneValue(int round)
{
    TRegistry reg;
    reg.OpenKey(TRegistry::RootKey, true);
    reg.WriteInteger("Round", round);
    reg.Flush();
}

// Each round writes another value, so that every flush has a change to write.
void BM_StoreWriteOneValue(benchmark::State& state)
{
    Home();
    writeLargeStore();
    int round = 0;
    for (auto _ : state)
        storeWriteOneValue(++round);
    state.counters["bytes"] = double(QFileInfo(TRegistry::FileName()).size());
}
BENCHMARK(BM_StoreWriteOneValue)->Unit(benchmark::kMillisecond);

void BM_QSettingsWriteOneValue(benchmark::State& state)
{
    Home();
    writeLargeStore();
    QFile::remove(peerFile());
    QFile::copy(TRegistry::FileName(), peerFile());
    int round = 0;
    for (auto _ : state) {
        QSettings s(peerFile(), QSettings::IniFormat);
        s.setValue("Round", ++round);
        s.sync();
    }
    state.counters["bytes"] = double(QFileInfo(peerFile()).size());
}
BENCHMARK(BM_QSettingsWriteOneValue)->Unit(benchmark::kMillisecond);

} // namespace
