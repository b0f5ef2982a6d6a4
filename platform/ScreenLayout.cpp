/*
 * Opens an X display for one read and reports its monitors and workspace count. ReadScreenLayout
 * opens the connection and hands its root window to ConnectedOutputs and Workspaces, then closes
 * the connection before returning. ConnectedOutputs asks RandR for its monitors on servers with
 * version 1.5 or later, and on older ones for each output a CRTC drives. Workspaces reads the root
 * window's desktop count. Each falls back, to no outputs or to one workspace, when the server
 * cannot tell.
 */
#include "ScreenLayout.h"
#include "XProperties.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <memory>

namespace {

// A window manager that claims more is broken; each workspace costs the desktop's tool a few calls.
constexpr unsigned long MaxWorkspaces = 32;

QStringList ConnectedOutputs(Display* dpy, Window root)
{
    QStringList names;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(dpy, &event, &error) || !XRRQueryVersion(dpy, &major, &minor))
        return names;
    const std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)> res(
        XRRGetScreenResourcesCurrent(dpy, root), XRRFreeScreenResources);
    if (!res)
        return names;
    // Only connected outputs with a non-empty name count, and each name is added once, so an
    // output listed under two monitors appears a single time.
    const auto add = [&](RROutput id, bool needCrtc) {
        XRROutputInfo* o = XRRGetOutputInfo(dpy, res.get(), id);
        if (!o)
            return;
        const QString name = QString::fromUtf8(o->name, o->nameLen);
        if (o->connection == RR_Connected && (!needCrtc || o->crtc) && !name.isEmpty() && !names.contains(name))
            names << name;
        XRRFreeOutputInfo(o);
    };
    // Any major version above 1 passes whatever its minor. Without the monitor list, only an
    // output driven by a CRTC counts, so a connected but switched-off panel is left out.
    if (major > 1 || minor >= 5) {
        // The monitors as toolkits list them: an output that is switched off is no monitor.
        int n = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < monitors[i].noutput; ++j)
                add(monitors[i].outputs[j], false);
        if (monitors)
            XRRFreeMonitors(monitors);
    } else {
        for (int i = 0; i < res->noutput; ++i)
            add(res->outputs[i], true);
    }
    return names;
}

int Workspaces(Display* dpy, Window root)
{
    const Atom atom = XInternAtom(dpy, "_NET_NUMBER_OF_DESKTOPS", True);
    unsigned long count = 0;
    // A missing atom, an unreadable property or a count of zero all give 1. A larger count is
    // capped, so a claimed 100 becomes 32.
    if (atom == None || !ReadProperty32(dpy, root, atom, XA_CARDINAL, count) || count < 1)
        return 1;
    return int(std::min(count, MaxWorkspaces));
}

} // namespace

TScreenLayout ReadScreenLayout(const QString& displayName)
{
    TScreenLayout layout;
    const QByteArray name = displayName.toLocal8Bit();
    Display* dpy = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!dpy)
        return layout;
    const Window root = DefaultRootWindow(dpy);
    layout.outputs = ConnectedOutputs(dpy, root);
    layout.workspaces = Workspaces(dpy, root);
    XCloseDisplay(dpy);
    return layout;
}
