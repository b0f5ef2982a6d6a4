#pragma once
// Caption colours of the desktop icons, set so that they stay readable on a new wallpaper.
#include "platform/Colors.h"

class IDesktopIconView;

// Sets the icon captions' text colour and background (none when Transparent) on the
// desktop's icon view, redrawing only when something changed; nothing without a view.
void SetDesktopIconColors(TColor TextColor, TColor BackColor, bool Transparent);
// Whether the desktop has an icon view whose colours can be set.
bool HasDesktopIconView();
// The same on a given view (nullptr: nothing).
void SetDesktopIconColors(IDesktopIconView* view, TColor TextColor, TColor BackColor, bool Transparent);
// Makes the desktop repaint itself.
void RefreshDesktop();
