#pragma once
// Windows that stay above the window owning them, also while that owner is shown modally; the
// frames the window manager gives them, which placing them beside each other goes by.
#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QVector>
#include <functional>

class QSize;
class QWidget;
class QWindow;

// Has the window manager stack a mapped modal window as an ordinary owned one: below the windows
// it owns (its tool windows), above its own owner. Call it once the window is mapped, at each
// showing. The program itself still blocks the windows the modal one blocks. Where no window
// manager is told of modality (Wayland, offscreen), nothing is done.
void KeepOwnedWindowsAbove(QWindow* ModalWindow);

// Where the window manager raises a window that is clicked above the windows it owns (sway), the
// windows a window owns (its dialogs, modal or not, and theirs) are brought back above it each
// time it becomes the active window: a window blocked by its modal chooser would look frozen.
// Call once as the program starts; nothing is done elsewhere.
void KeepOwnedWindowsInFront();

// Gives Window the size Size. A window that opens with no shown window of the program to own it
// (an error of a timer change, a question from the notification area's menu) keeps that size:
// tiling compositors float a window of fixed size at its own size, where they would tile it over
// the screen. Under a shown owner, which floats it, it stays resizable.
void SizeOwnWindow(QWidget* Window, const QSize& Size);

// Keeps a tool window off the panels' task lists at each of its showings: it is reached through
// the window that owns it. Call it before the window is first shown. Nothing is done where no X
// window manager is told.
void KeepOffTaskbar(QWindow* ToolWindow);

// The frame the window manager says it gives Window (_NET_FRAME_EXTENTS) while it manages it;
// false before it frames the window, once it is hidden, and where none is said (Wayland,
// offscreen).
bool SaidFrameExtents(const QWindow* Window, QMargins& Extents);

// The frame the window manager says, else the toolkit's own reading of it (none where that reads
// a frame smaller than the window, as it can while kwin frames a window anew).
QMargins FrameOf(const QWindow* Window);

// Frame moved into Area, and made no larger than it first.
QRect FitInto(QRect Frame, const QRect& Area);

// Calls Changed, from the event loop, with each watched window whose frame the window manager
// says anew.
class TFrameWatch : public QObject, public QAbstractNativeEventFilter {
public:
    explicit TFrameWatch(std::function<void(QWindow*)> Changed, QObject* Parent = nullptr);
    ~TFrameWatch() override;
    // False when Window was watched already.
    bool Watch(QWindow* Window);
    bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr* Result) override;

private:
    std::function<void(QWindow*)> fChanged;
    QVector<QPointer<QWindow>> fWindows;
    unsigned long fAtom = 0, fStateAtom = 0;
};
