// A tiling window manager's IPC socket as it answers: the layout tree's JSON walked for a window
// and for the nodes of windows to focus, and the stream of its events read for focused windows.
#include "FuzzCheck.h"
#include "FuzzSupport.h"
#include "platform/WindowTiling.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const TTreeWindow help{4242, "Quorvantile Help", 0}, onX{0, QString(), 0x1a00007};
    TilingInTree(bytes, help);
    TilingInTree(bytes, onX);
    const QString command = FocusCommand(bytes, {help, onX});
    // Only whole node ids go into the command sent back.
    for (const QString& part : command.split("; ", Qt::SkipEmptyParts))
        fuzz::Check(part.startsWith("[con_id=") && part.endsWith("] focus"));
    // What is left over is the stream's end, never more than was given.
    QByteArray pending = bytes;
    FocusedInEvents(pending);
    fuzz::Check(bytes.endsWith(pending));
    return 0;
}
