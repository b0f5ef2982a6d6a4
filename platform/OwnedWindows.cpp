#include "OwnedWindows.h"
#include <QGuiApplication>
#include <QWindow>
#include <X11/Xlib.h>

void KeepOwnedWindowsAbove(QWindow* ModalWindow)
{
    if (!ModalWindow || QGuiApplication::platformName() != "xcb")
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* dpy = x11 ? x11->display() : nullptr;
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
