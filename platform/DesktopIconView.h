#pragma once
// The desktop's icon view, whose caption colours the program sets after each change.
// No Linux desktop exposes its icon-text colours generally: the lookup finds no view,
// so the colour routines do nothing, as on a shell without such a view.
#include "Colors.h"
#include <memory>

// Colour value meaning "no background" (transparent captions).
constexpr TColor CLR_NONE = 0xFFFFFFFF;

class IDesktopIconView {
public:
    virtual ~IDesktopIconView() = default;
    virtual TColor TextBkColor() = 0;
    virtual TColor TextColor() = 0;
    virtual void SetTextBkColor(TColor color) = 0;
    virtual void SetTextColor(TColor color) = 0;
    virtual int ItemCount() = 0;
    virtual void RedrawItems(int first, int last) = 0;
    // Repaints what is invalid at once.
    virtual void Update() = 0;
};

// The running desktop's icon view; nullptr when there is none to reach.
std::unique_ptr<IDesktopIconView> FindDesktopIconView();

// Asks the desktop to repaint itself; no Linux desktop takes such a request, so it does nothing.
void RepaintDesktop();
