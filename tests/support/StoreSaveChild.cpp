// A process that saves the store over and over until it is killed: generation G writes every
// theme's folder and "History Size" as G, so a reader can tell a whole store from a torn one.
// Usage: store_save_child <themes> <first generation>; prints each generation once it is saved.
#include "app/SettingsTracker.h"
#include "app/ThemeManager.h"
#include "platform/Registry.h"
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const int themes = QString(argv[1]).toInt();
    for (int g = QString(argv[2]).toInt();; ++g) {
        TThemeList list;
        for (int i = 0; i < themes; ++i)
            list.AddTheme(QString("Theme %1").arg(i), QString("/gen%1/folder%2").arg(g).arg(i), false, false);
        TSettings settings;
        settings.HistorySize = g;
        TRegistry reg;
        if (!reg.OpenKey(TRegistry::RootKey, true))
            return 1;
        list.SaveToRegistry(reg);
        settings.SaveToRegistry(reg);
        reg.Flush();
        std::printf("%d\n", g);
        std::fflush(stdout);
    }
}
