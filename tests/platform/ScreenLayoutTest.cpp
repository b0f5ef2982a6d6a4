// The monitors and workspaces of a private X server, as a desktop that keeps a wallpaper for each sees them.
#include "platform/ScreenLayout.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <climits>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

TEST(ScreenLayout, OutputsAndWorkspacesOfARealServer)
{
    testsupport::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << "Xvfb did not start (scripts/setup.sh installs it)";
    Display* dpy = XOpenDisplay(xvfb.display().toLocal8Bit().constData());
    ASSERT_NE(dpy, nullptr);
    // The virtual server has one monitor, whose output it calls "screen".
    EXPECT_EQ(ReadScreenLayout(xvfb.display()).outputs, QStringList{"screen"});

    const Atom count = XInternAtom(dpy, "_NET_NUMBER_OF_DESKTOPS", False);
    struct Case {
        long stored; // -1: no window manager has set it
        int workspaces;
    };
    // A broken window manager's count is capped, never a cause to make properties without end.
    const Case cases[] = {{-1, 1}, {4, 4}, {1, 1}, {0, 1}, {LONG_MAX, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        if (c.stored < 0)
            XDeleteProperty(dpy, DefaultRootWindow(dpy), count);
        else
            XChangeProperty(dpy, DefaultRootWindow(dpy), count, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&c.stored), 1);
        XSync(dpy, False);
        EXPECT_EQ(ReadScreenLayout(xvfb.display()).workspaces, c.workspaces);
    }
    XCloseDisplay(dpy);
}

TEST(ScreenLayout, NoDisplayNoMonitors)
{
    const TScreenLayout layout = ReadScreenLayout(":9999");
    EXPECT_TRUE(layout.outputs.isEmpty());
    EXPECT_EQ(layout.workspaces, 1);
}

} // namespace
