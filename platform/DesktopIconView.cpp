#include "DesktopIconView.h"

std::unique_ptr<IDesktopIconView> FindDesktopIconView()
{
    // Neither X11 desktops nor Wayland compositors publish their icon view's caption colours.
    return nullptr;
}

void RepaintDesktop()
{
    // Nothing corresponds: desktops repaint their icons themselves when the wallpaper changes.
}
