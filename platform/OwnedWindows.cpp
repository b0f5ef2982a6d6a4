#include "OwnedWindows.h"
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <xcb/xproto.h>
#include "WindowTiling.h"
#include "XProperties.h" // after Qt: Xlib defines Bool and Status
#include <X11/Xatom.h>
#include <algorithm>

namespace {

// The program's X connection; none on any other window system.
Display* XDisplay()
{
    if (!qGuiApp || QGuiApplication::platformName() != "xcb")
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

// Puts the skip-taskbar state into a window's state before each mapping, where the window
// manager reads it; the program's own states are added to it, not written over it.
class TOffTaskbar : public QObject {
public:
    explicit TOffTaskbar(QWindow* Window) : QObject(Window) { Window->installEventFilter(this); }
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::Show)
            AddState(static_cast<QWindow*>(Watched));
        return false;
    }

private:
    static void AddState(QWindow* Window)
    {
        Display* dpy = XDisplay();
        if (!dpy || !Window->handle())
            return;
        const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
        const Atom skip = XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool present = false;
        if (XGetWindowProperty(dpy, Window->winId(), state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32)
            for (unsigned long i = 0; i < count; ++i)
                present = present || reinterpret_cast<const unsigned long*>(data)[i] == skip;
        if (data)
            XFree(data);
        if (!present)
            XChangeProperty(dpy, Window->winId(), state, XA_ATOM, 32, PropModeAppend,
                            reinterpret_cast<const unsigned char*>(&skip), 1);
        XFlush(dpy);
    }
};

// Owner's windows, and theirs, as the window manager shows them: shown dialogs and windows, no
// menus or tips; owners before the windows they own.
QList<QWindow*> OwnedWindowsOf(const QWindow* Owner)
{
    QList<std::pair<int, QWindow*>> owned; // how many owners below Owner, the window
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        const Qt::WindowType type = w->type();
        if (!w->isVisible() || (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool))
            continue;
        int depth = 0;
        for (const QWindow* o = w->transientParent(); o && depth < 64; o = o->transientParent(), ++depth)
            if (o == Owner) {
                owned << std::pair{depth, w};
                break;
            }
    }
    std::stable_sort(owned.begin(), owned.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<QWindow*> out;
    for (const auto& [depth, w] : owned)
        out << w;
    return out;
}

// Told by the window manager itself: Qt, which waits for a round trip before it takes a change of
// the active window in, misses a window that was active and is again by then.
class TOwnedInFront : public QObject {
public:
    explicit TOwnedInFront(QObject* Parent) : QObject(Parent)
    {
        new TFocusEvents([](const TTreeWindow& Focused) { BringOwnedForward(Focused); }, this);
    }

private:
    static void BringOwnedForward(const TTreeWindow& Focused)
    {
        if (Focused.Pid != QCoreApplication::applicationPid())
            return;
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->title() == Focused.Title) {
                // The windows focused in turn here are told in turn; the last owns none of them.
                if (const QList<QWindow*> owned = OwnedWindowsOf(w); !owned.isEmpty())
                    FocusInTurn(owned);
                return;
            }
    }
};

} // namespace

void KeepOwnedWindowsInFront()
{
    // sway raises a floating window that is clicked; X11 window managers keep a window's own
    // windows above it themselves, and Qt hands a blocked window's activation to its modal one.
    static bool kept = false;
    if (kept || !qGuiApp || !QGuiApplication::platformName().startsWith("wayland") ||
        qEnvironmentVariableIsEmpty("SWAYSOCK"))
        return;
    kept = true;
    new TOwnedInFront(qGuiApp);
}

void KeepOwnedWindowsAbove(QWindow* ModalWindow)
{
    Display* dpy = ModalWindow ? XDisplay() : nullptr;
    if (!dpy)
        return;
    // Told a window is modal, openbox raises it together with the window it blocks and leaves
    // the windows it owns under it. Its modality is taken back from the window manager the way a
    // mapped window's state changes; on the program's own connection, so after the map.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = ModalWindow->winId();
    e.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 0; // remove
    e.xclient.data.l[1] = long(XInternAtom(dpy, "_NET_WM_STATE_MODAL", False));
    e.xclient.data.l[3] = 1; // asked by an application
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
}

void SizeOwnWindow(QWidget* Window, const QSize& Size)
{
    const QWidget* owner = Window->parentWidget();
    if (owner && owner->window()->isVisible())
        Window->resize(Size);
    else
        Window->setFixedSize(Size);
}

void KeepOffTaskbar(QWindow* ToolWindow)
{
    if (ToolWindow && XDisplay())
        new TOffTaskbar(ToolWindow);
}

bool SaidFrameExtents(const QWindow* Window, QMargins& Extents)
{
    Display* dpy = Window && Window->handle() ? XDisplay() : nullptr;
    if (!dpy)
        return false;
    // openbox leaves a frame of nothing on a window it no longer manages (withdrawn, no WM_STATE),
    // until it frames it again at its next mapping.
    const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
    unsigned long state[2]; // state, icon window
    if (!ReadProperty32s(dpy, Window->winId(), wmState, wmState, 2, state) || state[0] == 0) // withdrawn
        return false;
    unsigned long e[4]; // left, right, top, bottom
    if (!ReadProperty32s(dpy, Window->winId(), XInternAtom(dpy, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 4, e))
        return false;
    // kwin says a frame smaller than the window (negative extents) while it frames a window anew.
    if (std::any_of(e, e + 4, [](unsigned long v) { return v > 0x7fff; }))
        return false;
    Extents = QMargins(int(e[0]), int(e[2]), int(e[1]), int(e[3]));
    return true;
}

QMargins FrameOf(const QWindow* Window)
{
    QMargins said;
    if (SaidFrameExtents(Window, said))
        return said;
    const QMargins own = Window ? Window->frameMargins() : QMargins();
    return own.left() < 0 || own.top() < 0 || own.right() < 0 || own.bottom() < 0 ? QMargins() : own;
}

QRect FitInto(QRect Frame, const QRect& Area)
{
    Frame.setSize(Frame.size().boundedTo(Area.size()));
    Frame.moveLeft(std::clamp(Frame.left(), Area.left(), Area.left() + Area.width() - Frame.width()));
    Frame.moveTop(std::clamp(Frame.top(), Area.top(), Area.top() + Area.height() - Frame.height()));
    return Frame;
}

TFrameWatch::TFrameWatch(std::function<void(QWindow*)> Changed, QObject* Parent)
    : QObject(Parent), fChanged(std::move(Changed))
{
    if (Display* dpy = XDisplay()) {
        fAtom = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
        fStateAtom = XInternAtom(dpy, "WM_STATE", False);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

TFrameWatch::~TFrameWatch()
{
    if (fAtom && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TFrameWatch::Watch(QWindow* Window)
{
    if (!Window || fWindows.contains(Window))
        return false;
    fWindows.append(Window);
    return true;
}

bool TFrameWatch::nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*)
{
    const auto* e = static_cast<const xcb_generic_event_t*>(Message);
    if (!fAtom || EventType != "xcb_generic_event_t" || (e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* p = static_cast<const xcb_property_notify_event_t*>(Message);
    // A frame said before the window manager took the window on counts from then.
    if (p->atom != fAtom && p->atom != fStateAtom)
        return false;
    for (const QPointer<QWindow>& w : fWindows)
        if (w && w->handle() && w->winId() == p->window) {
            // Placing windows from inside the event dispatch would nest in Qt's own handling of it.
            QMetaObject::invokeMethod(
                this, [this, w] { if (w) fChanged(w); }, Qt::QueuedConnection);
        }
    return false; // Qt reads the new frame too
}
