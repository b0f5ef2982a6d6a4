// A tiling window manager's layout tree as its IPC socket answers: the JSON walked for a window.
#include "FuzzSupport.h"
#include "platform/WindowTiling.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TilingInTree(bytes, TTreeWindow{4242, "Quorvantile Help", 0});
    TilingInTree(bytes, TTreeWindow{0, QString(), 0x1a00007});
    return 0;
}
