/*
 * Answers questions about what the X server shows, through a connection of its own opened in the
 * constructor and used by every member. Most answers come from the properties a window manager
 * keeps under the EWMH conventions: managerRunning maps a small probe window and reports a running
 * manager once a client list names it, and windows builds one ManagedWindow per viewable client in
 * stacking order, which covering and describe reuse. shownClient and popups walk the window tree
 * instead; close asks the manager to close a window, and shown copies pixels off the root window.
 */
#include "WindowStack.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport {

namespace {
// A property's items of 32 bits (longs in Xlib's format); empty when absent.
std::vector<unsigned long> longs(Display* d, Window w, const char* name, Atom type)
{
    std::vector<unsigned long> out;
    Atom actual;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for at most 4096 items of Type; a property of another type comes back without items.
    // Xlib returns format-32 items as C longs whatever the long's size, hence the cast.
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, type, &actual, &format, &n, &after,
                           &data) == Success &&
        data && format == 32)
        out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
    if (data)
        XFree(data);
    return out;
}

QString title(Display* d, Window w)
{
    Atom actual;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    QString out;
    // Only _NET_WM_NAME as UTF8_STRING is read, so a window with just WM_NAME gets an empty title;
    // n counts bytes here.
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &actual, &format, &n, &after, &data) == Success &&
        data)
        out = QString::fromUtf8(reinterpret_cast<const char*>(data), int(n));
    if (data)
        XFree(data);
    return out;
}
} // namespace

WindowStack::WindowStack(const QString& display)
{
    fDisplay = XOpenDisplay(display.toLocal8Bit().constData());
}

WindowStack::~WindowStack()
{
    if (fDisplay)
        XCloseDisplay(fDisplay);
}

bool WindowStack::managerRunning()
{
    if (fManaged)
        return true;
    const Window root = DefaultRootWindow(fDisplay);
    // Created only once and flushed, so the manager can take it while later calls only poll.
    if (!fProbe) {
        fProbe = XCreateSimpleWindow(fDisplay, root, 0, 0, 8, 8, 0, 0, 0);
        XMapWindow(fDisplay, fProbe);
        XFlush(fDisplay);
    }
    // xfwm4 lists its windows in stacking order only at its first change after it started.
    for (const char* list : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"})
        for (const unsigned long id : longs(fDisplay, root, list, XA_WINDOW))
            if (id == fProbe && !fManaged) {
                // Destroyed and synced as soon as it is listed, so it is gone before a test reads
                // the stack.
                XDestroyWindow(fDisplay, fProbe);
                XSync(fDisplay, False);
                fProbe = 0;
                fManaged = true;
            }
    return fManaged;
}

QRect WindowStack::screen() const
{
    return QRect(0, 0, DisplayWidth(fDisplay, DefaultScreen(fDisplay)), DisplayHeight(fDisplay, DefaultScreen(fDisplay)));
}

QRect WindowStack::workArea()
{
    // The first four numbers, x, y, width and height, are the first desktop's; an empty rectangle
    // when the manager sets no work area.
    const std::vector<unsigned long> a = longs(fDisplay, DefaultRootWindow(fDisplay), "_NET_WORKAREA", XA_CARDINAL);
    return a.size() >= 4 ? QRect(int(a[0]), int(a[1]), int(a[2]), int(a[3])) : QRect();
}

std::vector<ManagedWindow> WindowStack::windows()
{
    std::vector<ManagedWindow> out;
    const Window root = DefaultRootWindow(fDisplay);
    // Bottom to top; only viewable windows are kept, so covering and Uncovered compare shown
    // windows only.
    for (const unsigned long id : longs(fDisplay, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW)) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(fDisplay, id, &a) || a.map_state != IsViewable)
            continue;
        int x = 0, y = 0;
        Window child;
        // Root coordinates of the client's origin: inside a reparenting manager's frame, its own x
        // and y are relative to the frame.
        if (!XTranslateCoordinates(fDisplay, id, root, 0, 0, &x, &y, &child))
            continue;
        ManagedWindow m;
        m.id = id;
        m.title = title(fDisplay, id);
        m.client = QRect(x, y, a.width, a.height);
        const std::vector<unsigned long> e = longs(fDisplay, id, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        // Extents come as left, right, top, bottom. For example, 4, 4, 30, 4 around a client at
        // 100,100 400x300 make a frame at 96,70 of 408x334.
        m.frame = e.size() == 4 ? m.client.adjusted(-int(e[0]), -int(e[2]), int(e[1]), int(e[3])) : m.client;
        const std::vector<unsigned long> owner = longs(fDisplay, id, "WM_TRANSIENT_FOR", XA_WINDOW);
        m.transientFor = owner.empty() ? 0 : owner[0];
        for (const unsigned long atom : longs(fDisplay, id, "_NET_WM_STATE", XA_ATOM))
            if (char* name = XGetAtomName(fDisplay, Atom(atom))) {
                m.states << QString::fromLatin1(name);
                XFree(name);
            }
        out.push_back(m);
    }
    return out;
}

QRect WindowStack::shownClient(const QString& Title)
{
    const Window root = DefaultRootWindow(fDisplay);
    // A window manager's frames hold the clients a level or two down.
    std::vector<Window> level{root};
    // Searches breadth-first at most four levels below the root, testing each viewable child's
    // title before going deeper, and returns the first match in root coordinates; unviewable
    // windows are skipped with everything below them.
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (const Window w : level) {
            Window r = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(fDisplay, w, &r, &parent, &children, &count))
                continue;
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes a;
                if (!XGetWindowAttributes(fDisplay, children[i], &a) || a.map_state != IsViewable)
                    continue;
                int x = 0, y = 0;
                Window child;
                if (title(fDisplay, children[i]) == Title &&
                    XTranslateCoordinates(fDisplay, children[i], root, 0, 0, &x, &y, &child)) {
                    XFree(children);
                    return QRect(x, y, a.width, a.height);
                }
                next.push_back(children[i]);
            }
            if (children)
                XFree(children);
        }
        level = std::move(next);
    }
    return {};
}

const ManagedWindow* findWindow(const std::vector<ManagedWindow>& Windows, const QString& Title)
{
    // The first match; the pointer points into Windows and lives only as long as it does.
    for (const ManagedWindow& w : Windows)
        if (w.title == Title)
            return &w;
    return nullptr;
}

QStringList WindowStack::covering(const QString& Title)
{
    const std::vector<ManagedWindow> all = windows();
    QStringList out;
    size_t i = 0;
    while (i < all.size() && all[i].title != Title)
        ++i;
    // The failure is returned as the list's only item, so an empty list means the window is shown
    // and uncovered.
    if (i == all.size())
        return {"\"" + Title + "\" is not shown"};
    for (size_t j = i + 1; j < all.size(); ++j) {
        // Only windows above it count; the overlap of each one's frame with the client is reported
        // in root coordinates.
        const QRect over = all[j].frame.intersected(all[i].client);
        if (!over.isEmpty())
            out << QString("\"%1\" covers %2x%3 at %4,%5 of \"%6\"")
                       .arg(all[j].title)
                       .arg(over.width())
                       .arg(over.height())
                       .arg(over.x())
                       .arg(over.y())
                       .arg(Title);
    }
    return out;
}

QString WindowStack::describe()
{
    QString out;
    // One line per window, bottom to top, each led by a line break so it can follow a failure
    // message.
    for (const ManagedWindow& w : windows())
        out += QString("\n  \"%1\" client %2,%3 %4x%5 frame %6,%7 %8x%9")
                   .arg(w.title)
                   .arg(w.client.x())
                   .arg(w.client.y())
                   .arg(w.client.width())
                   .arg(w.client.height())
                   .arg(w.frame.x())
                   .arg(w.frame.y())
                   .arg(w.frame.width())
                   .arg(w.frame.height());
    return out;
}

std::vector<QRect> WindowStack::popups()
{
    std::vector<QRect> out;
    Window root = DefaultRootWindow(fDisplay), parent = 0, *children = nullptr;
    unsigned count = 0;
    // Only the root's direct children, so their x and y are already root coordinates;
    // override-redirect windows are those the manager leaves alone, and any of 8 pixels or less on
    // a side are skipped.
    if (!XQueryTree(fDisplay, root, &root, &parent, &children, &count))
        return out;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(fDisplay, children[i], &a) && a.map_state == IsViewable && a.override_redirect &&
            a.width > 8 && a.height > 8)
            out.emplace_back(a.x, a.y, a.width, a.height);
    }
    if (children)
        XFree(children);
    return out;
}

void WindowStack::close(unsigned long Window)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window;
    // EWMH has the request go to the root with these masks, where the manager receives it;
    // data.l[0], the timestamp, stays 0.
    e.xclient.message_type = XInternAtom(fDisplay, "_NET_CLOSE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[1] = 2; // asked by a pager, as a user's
    XSendEvent(fDisplay, DefaultRootWindow(fDisplay), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(fDisplay);
}

QImage WindowStack::shown(const QRect& Area)
{
    QImage out(Area.size(), QImage::Format_RGB32);
    out.fill(Qt::black);
    XImage* xi = XGetImage(fDisplay, DefaultRootWindow(fDisplay), Area.x(), Area.y(), unsigned(Area.width()),
                           unsigned(Area.height()), AllPlanes, ZPixmap);
    if (!xi)
        return out;
    for (int y = 0; y < Area.height(); ++y)
        for (int x = 0; x < Area.width(); ++x)
            out.setPixel(x, y, QRgb(XGetPixel(xi, x, y) & 0xFFFFFF));
    XDestroyImage(xi);
    return out;
}

} // namespace testsupport
