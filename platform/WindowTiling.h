#pragma once
// Whether a tiling window manager lays a window out in its tiles, asked of sway or i3 over their
// IPC socket; elsewhere nothing tells it, and a window counts as not tiled.
#include <QByteArray>
#include <QString>

class QWidget;

// The window a layout tree's node must be: the program's process and the window's title, or
// (i3, an X11 window manager, which gives no process) its X window.
struct TTreeWindow {
    qint64 Pid = 0;
    QString Title;
    quint64 XWindow = 0;
};

enum TTiling { tlNotFound, tlFloating, tlTiled };

// Where Window lies in a layout tree as sway's and i3's GET_TREE reply gives it (JSON): tiled,
// also when shown full screen, or floating.
TTiling TilingInTree(const QByteArray& Tree, const TTreeWindow& Window);

// Asks the running sway or i3 (SWAYSOCK, I3SOCK) within a short time; false where none answers
// or the window is not in its tree.
bool IsTiledByWindowManager(const QWidget* Window);
