#pragma once
// Reads what a window manager says of the windows it manages: their order from bottom to top
// (_NET_CLIENT_LIST_STACKING), their frames (_NET_FRAME_EXTENTS) and owners, and which windows
// lie over a window's client area.
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <vector>

struct _XDisplay;

namespace testsupport {

struct ManagedWindow {
    unsigned long id = 0;
    QString title;
    QRect client; // in root coordinates
    QRect frame;  // the client grown by its frame extents
    unsigned long transientFor = 0;
    QStringList states; // _NET_WM_STATE, by the atoms' names
};

class WindowStack {
public:
    explicit WindowStack(const QString& display);
    ~WindowStack();
    WindowStack(const WindowStack&) = delete;
    WindowStack& operator=(const WindowStack&) = delete;

    bool ok() const { return fDisplay != nullptr; }
    // A window manager takes on new windows: it has listed a small window mapped here to ask
    // (which then goes). Announcing itself on the root window comes before it handles a map.
    bool managerRunning();
    QRect screen() const;
    // The area that panels leave free (_NET_WORKAREA of the first desktop); empty when unsaid.
    QRect workArea();
    // The mapped managed windows, bottom first.
    std::vector<ManagedWindow> windows();
    // The client area, in root coordinates, of the viewable window titled Title, managed or
    // with no window manager running; empty when there is none.
    QRect shownClient(const QString& Title);
    // One line for each window whose frame lies over part of the client area of the window
    // titled Title, or a line saying that no such window is shown.
    QStringList covering(const QString& title);
    // The windows as a text, bottom first, for failure messages.
    QString describe();
    // The mapped windows no window manager manages (popup lists, menus), bottom first, by their
    // rectangles; those of a few pixels left out.
    std::vector<QRect> popups();
    // What the screen shows in Area.
    QImage shown(const QRect& Area);
    // Asks the window manager to close the window, as its close button does (_NET_CLOSE_WINDOW).
    void close(unsigned long Window);

private:
    _XDisplay* fDisplay = nullptr;
    unsigned long fProbe = 0;
    bool fManaged = false;
};

// The window of that title in Windows; none when it is not there.
const ManagedWindow* findWindow(const std::vector<ManagedWindow>& Windows, const QString& Title);

} // namespace testsupport
