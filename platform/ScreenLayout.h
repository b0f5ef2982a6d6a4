#pragma once
// What an X display shows as a desktop that keeps a wallpaper per monitor and workspace sees
// it: the monitors by output name, and the window manager's number of workspaces.
#include <QString>
#include <QStringList>

struct TScreenLayout {
    QStringList outputs; // the connected outputs of the active monitors; empty when unknown
    int workspaces = 1;  // 1 where no window manager says otherwise
};

// The layout of the display's default screen; no outputs when it cannot be opened or tells none.
TScreenLayout ReadScreenLayout(const QString& displayName);
