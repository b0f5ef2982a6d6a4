/*
 * Opens an X display and reads the root window's background pixmap, found through the root
 * property that holds its id. It can check whether the server still has that pixmap, and it copies
 * the pixmap's pixels into an image that is kept until the next grab. Requests that can raise an X
 * error swap in a handler that records the error code, then sync so the error arrives before the
 * old handler is put back.
 */
#include "RootPixmap.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport {

namespace {
int gXError = 0;
int recordError(Display*, XErrorEvent* e)
{
    gXError = e->error_code;
    return 0;
}
} // namespace

RootPixmap::RootPixmap(const QString& display)
{
    fDisplay = XOpenDisplay(display.toLocal8Bit().constData());
}

RootPixmap::~RootPixmap()
{
    if (fImage)
        XDestroyImage(fImage);
    if (fDisplay)
        XCloseDisplay(fDisplay);
}

unsigned long RootPixmap::property(const char* name)
{
    // True asks only for an existing atom: a name the server never interned gives None, and asking
    // creates no atom.
    const Atom atom = XInternAtom(fDisplay, name, True);
    if (atom == None)
        return None;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    Pixmap result = None;
    if (XGetWindowProperty(fDisplay, DefaultRootWindow(fDisplay), atom, 0, 1, False, XA_PIXMAP, &type, &format, &n,
                           &after, &data) == Success &&
        data && n == 1)
        result = *reinterpret_cast<Pixmap*>(data);
    if (data)
        XFree(data);
    return result;
}

bool RootPixmap::pixmapAlive(unsigned long p)
{
    gXError = 0;
    auto old = XSetErrorHandler(recordError);
    Window root;
    int x, y;
    unsigned w, h, b, d;
    const Status s = XGetGeometry(fDisplay, p, &root, &x, &y, &w, &h, &b, &d);
    XSync(fDisplay, False);
    XSetErrorHandler(old);
    return s != 0 && gXError == 0;
}

bool RootPixmap::grab(int width, int height)
{
    const Pixmap p = property("_XROOTPMAP_ID");
    if (p == None)
        return false;
    if (fImage)
        XDestroyImage(fImage);
    gXError = 0;
    auto old = XSetErrorHandler(recordError);
    fImage = XGetImage(fDisplay, p, 0, 0, width, height, AllPlanes, ZPixmap);
    XSync(fDisplay, False);
    XSetErrorHandler(old);
    return fImage != nullptr && gXError == 0;
}

unsigned long RootPixmap::pixel(int x, int y) const
{
    // The mask keeps the low 24 bits; with no grabbed image 0xFFFFFFFF comes back, a value no
    // masked pixel can have.
    return fImage ? XGetPixel(fImage, x, y) & 0xFFFFFF : 0xFFFFFFFF;
}

} // namespace testsupport
