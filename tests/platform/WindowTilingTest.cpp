// Where a window lies in a tiling window manager's layout tree: trees shaped as sway's and i3's
// replies (made here), read for the program's own window among others.
#include "platform/WindowTiling.h"
#include <gtest/gtest.h>

namespace {

// A workspace holding Tiled among its tiles and Floating among its floating windows, in an
// output, in the root: the depth at which both compositors keep them.
QByteArray Tree(const QByteArray& Tiled, const QByteArray& Floating)
{
    return R"({"type":"root","nodes":[{"type":"output","name":"HEADLESS-1","nodes":[{"type":"workspace","name":"1",)"
           R"("nodes":[{"type":"con","layout":"splith","nodes":[)" +
           Tiled + R"(]}],"floating_nodes":[)" + Floating + "]}]}]}";
}

// sway's floating windows are containers of their own type.
QByteArray SwayView(int Pid, const char* Name, int FullScreen = 0, const char* Type = "con")
{
    return QByteArray(R"({"type":")") + Type + R"(","pid":)" + QByteArray::number(Pid) + R"(,"name":")" + Name +
           R"(","fullscreen_mode":)" + QByteArray::number(FullScreen) + R"(,"nodes":[],"floating_nodes":[]})";
}

// i3 keeps a floating X window in a floating container, and says no process.
QByteArray I3Window(quint64 Window, const char* Name)
{
    return QByteArray(R"({"type":"con","window":)") + QByteArray::number(Window) + R"(,"name":")" + Name +
           R"(","nodes":[]})";
}

} // namespace

TEST(WindowTiling, TheWindowIsFoundByItsProcessAndTitleOrItsXWindow)
{
    const TTreeWindow help{4242, "Quorvantile Help", 0};
    const TTreeWindow helpOnX{0, "Quorvantile Help", 0x1a00007};
    struct Case {
        const char* what;
        QByteArray tree;
        TTreeWindow window;
        TTiling expected;
    };
    const Case cases[] = {
        {"tiled beside another program's window",
         Tree(SwayView(17, "Files") + "," + SwayView(4242, "Quorvantile Help"), ""), help, tlTiled},
        {"floating over a tiled window of its own program",
         Tree(SwayView(4242, "Quorvantile Settings"), SwayView(4242, "Quorvantile Help", 0, "floating_con")), help,
         tlFloating},
        {"floating and full screen", Tree("", SwayView(4242, "Quorvantile Help", 1, "floating_con")), help, tlTiled},
        {"tiled in a tab of a nested container",
         Tree(R"({"type":"con","layout":"tabbed","nodes":[)" + SwayView(4242, "Quorvantile Help") + "]}", ""), help,
         tlTiled},
        {"another process's window of the same title", Tree(SwayView(99, "Quorvantile Help"), ""), help, tlNotFound},
        {"another window of the program", Tree(SwayView(4242, "Quorvantile Settings"), ""), help, tlNotFound},
        {"an X window in i3's floating container",
         Tree(I3Window(0x1a00003, "Quorvantile Settings"),
              R"({"type":"floating_con","nodes":[)" + I3Window(0x1a00007, "Quorvantile Help") + "]}"),
         helpOnX, tlFloating},
        {"an X window tiled in i3", Tree(I3Window(0x1a00007, "Quorvantile Help"), ""), helpOnX, tlTiled},
        {"no tree", "", help, tlNotFound},
        {"cut short", Tree(SwayView(4242, "Quorvantile Help"), "").left(150), help, tlNotFound},
        {"an array, no tree", "[" + SwayView(4242, "Quorvantile Help") + "]", help, tlNotFound},
        {"nodes that are no objects", R"({"nodes":[1,"x",null,[]],"floating_nodes":{"pid":4242}})", help, tlNotFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TilingInTree(c.tree, c.window), c.expected) << c.what;
}
