#include "WindowPaint.h"
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QThread>
#include <QWidget>
#include <X11/Xlib.h>
#include "XProperties.h" // after Qt: Xlib defines Bool and Status

namespace {
constexpr int kMapWaitMs = 1000;
} // namespace

void PaintWindowNow(QWidget* window)
{
    window->repaint();
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* dpy = x11 ? x11->display() : nullptr;
    if (!dpy || !window->isVisible())
        return;
    // The toolkit's own connection: the map it asked for goes out before these requests.
    const Window id = Window(window->winId());
    XWindowAttributes a{};
    QElapsedTimer waited;
    waited.start();
    while (XGetWindowAttributes(dpy, id, &a) && a.map_state != IsViewable && waited.elapsed() < kMapWaitMs)
        QThread::msleep(2);
    if (a.map_state != IsViewable || (a.visual->c_class != TrueColor && a.visual->c_class != DirectColor))
        return;
    // In device pixels, as the window is.
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QByteArray converted;
    XImage* xi = CreateVisualImage(dpy, a.visual, a.depth, image, converted);
    if (!xi)
        return;
    GC gc = XCreateGC(dpy, id, 0, nullptr);
    XPutImage(dpy, id, gc, xi, 0, 0, 0, 0, unsigned(image.width()), unsigned(image.height()));
    XFreeGC(dpy, gc);
    DestroyVisualImage(xi);
    XSync(dpy, False);
}
