// Where a window lies in a tiling window manager's layout tree, and the command that brings windows
// to the front there: trees shaped as sway's and i3's replies (made here), read for the program's
// own windows among others.
#include "platform/WindowTiling.h"
#include <gtest/gtest.h>
#include <cstring>

namespace {

// A workspace holding Tiled among its tiles and Floating among its floating windows, in an
// output, in the root: the depth at which both compositors keep them.
QByteArray Tree(const QByteArray& Tiled, const QByteArray& Floating)
{
    return R"({"type":"root","nodes":[{"type":"output","name":"HEADLESS-1","nodes":[{"type":"workspace","name":"1",)"
           R"("nodes":[{"type":"con","layout":"splith","nodes":[)" +
           Tiled + R"(]}],"floating_nodes":[)" + Floating + "]}]}]}";
}

// sway's floating windows are containers of their own type; every node has an id.
QByteArray SwayView(int Pid, const char* Name, int FullScreen = 0, const char* Type = "con", int Id = 0)
{
    return QByteArray(R"({"id":)") + QByteArray::number(Id) + R"(,"type":")" + Type + R"(","pid":)" +
           QByteArray::number(Pid) + R"(,"name":")" + Name +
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

// The settings clicked over their image browser and Help: both come back, in the order asked, each
// by its node; a window not (or no longer) in the tree is left out.
TEST(WindowTiling, TheFocusCommandNamesEachWindowFoundByItsNode)
{
    const QByteArray tree =
        Tree(SwayView(17, "Quorvantile Help", 0, "con", 3),
             SwayView(4242, "Quorvantile Image Browser", 0, "floating_con", 12) + "," +
                 SwayView(4242, "Quorvantile Help", 0, "floating_con", 15) + "," +
                 SwayView(4242, "Quorvantile Settings", 0, "floating_con", 9));
    const TTreeWindow browser{4242, "Quorvantile Image Browser", 0}, help{4242, "Quorvantile Help", 0},
        gone{4242, "Save a Quorvantile Object", 0};
    struct Case {
        const char* what;
        QList<TTreeWindow> windows;
        const char* expected;
    };
    const Case cases[] = {
        {"two, in the order asked", {browser, help}, "[con_id=12] focus; [con_id=15] focus"},
        {"the other order", {help, browser}, "[con_id=15] focus; [con_id=12] focus"},
        {"one gone", {gone, help}, "[con_id=15] focus"},
        {"none there", {gone}, ""},
        {"none asked", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FocusCommand(tree, c.windows).toStdString(), c.expected) << c.what;
    EXPECT_EQ(FocusCommand("", {help}).toStdString(), "") << "no tree";
}

namespace {

// One message as sway and i3 send it: "i3-ipc", the payload's size and the type, then the payload.
QByteArray Message(quint32 Type, const QByteArray& Payload)
{
    QByteArray m("i3-ipc");
    const quint32 header[2] = {quint32(Payload.size()), Type};
    m.append(reinterpret_cast<const char*>(header), sizeof header);
    return m + Payload;
}

QByteArray WindowEvent(const char* Change, int Pid, const char* Name)
{
    return Message(0x80000003, QByteArray(R"({"change":")") + Change + R"(","container":{"id":7,"pid":)" +
                                   QByteArray::number(Pid) + R"(,"name":")" + Name + R"("}})");
}

} // namespace

// The settings clicked, then Help brought back: the focus events of a stream read as it comes, a
// message cut anywhere read once it is whole, other events and replies passed over.
TEST(WindowTiling, FocusEventsAreReadAsTheyCome)
{
    const QByteArray stream = Message(2, R"({"success":true})") + WindowEvent("title", 4242, "Quorvantile Help") +
                              WindowEvent("focus", 4242, "Quorvantile Settings") +
                              Message(0x80000000, R"({"change":"focus","current":{"name":"1"}})") +
                              WindowEvent("focus", 4242, "Quorvantile Help");
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        QByteArray pending = stream.left(cut);
        QList<TTreeWindow> focused = FocusedInEvents(pending);
        pending += stream.mid(cut);
        focused += FocusedInEvents(pending);
        ASSERT_EQ(focused.size(), 2) << "cut at " << cut;
        EXPECT_EQ(focused[0].Pid, 4242);
        EXPECT_EQ(focused[0].Title.toStdString(), "Quorvantile Settings");
        EXPECT_EQ(focused[1].Title.toStdString(), "Quorvantile Help");
        EXPECT_TRUE(pending.isEmpty()) << "cut at " << cut;
    }
    // Not the protocol, or a size no reply has: nothing more is read from it.
    for (QByteArray pending : {QByteArray("HTTP/1.1 200 OK\r\n\r\n") + WindowEvent("focus", 1, "x"),
                               Message(0x80000003, "").replace(6, 4, "\xff\xff\xff\xff")}) {
        EXPECT_TRUE(FocusedInEvents(pending).isEmpty());
        EXPECT_TRUE(pending.isEmpty());
    }
}
