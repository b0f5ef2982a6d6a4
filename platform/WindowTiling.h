#pragma once
// Whether a tiling window manager lays a window out in its tiles, asked of sway or i3 over their
// IPC socket; elsewhere nothing tells it, and a window counts as not tiled. Windows brought to the
// front there, which the program itself cannot do on Wayland.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class QLocalSocket;
class QWidget;
class QWindow;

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

// The command that has sway or i3 focus each of Windows in turn, by their nodes in a layout tree:
// "[con_id=N] focus" for each one found, joined by "; "; empty where none is found.
QString FocusCommand(const QByteArray& Tree, const QList<TTreeWindow>& Windows);

// Has the running sway or i3 focus Windows in turn, each raised above the others where it floats,
// the last one ending on top and focused; false where none answers or none of them is there.
bool FocusInTurn(const QList<QWindow*>& Windows);

// The windows focused, as the "window" events of sway and i3 name them, taken from the front of
// Pending, which keeps what is not yet a whole message; a stream that is not their protocol is
// dropped.
QList<TTreeWindow> FocusedInEvents(QByteArray& Pending);

// Calls Focused, from the event loop, with each window the running sway or i3 focuses: a window
// clicked, one shown, or one focused by a command. Nothing is called where none runs.
class TFocusEvents : public QObject {
public:
    explicit TFocusEvents(std::function<void(const TTreeWindow&)> Focused, QObject* Parent = nullptr);

private:
    std::function<void(const TTreeWindow&)> fFocused;
    QLocalSocket* fSocket;
    QByteArray fPending;
};
