/*
 * Sets the desktop icon captions' colours through an icon view found for the desktop, and makes
 * the desktop repaint.
 */
#include "DeskIcons.h"
#include "platform/DesktopIconView.h"

void SetDesktopIconColors(IDesktopIconView* view, TColor TextColor, TColor BackColor, bool Transparent)
{
    if (!view)
        return;
    const TColor currentBack = view->TextBkColor();
    const TColor currentText = view->TextColor();
    // Transparent replaces BackColor with CLR_NONE, which is then compared against the current
    // background like any other colour.
    const TColor wantedBack = Transparent ? CLR_NONE : BackColor;
    bool changed = false;
    if (wantedBack != currentBack) {
        view->SetTextBkColor(wantedBack);
        changed = true;
    }
    if (TextColor != currentText) {
        view->SetTextColor(TextColor);
        changed = true;
    }
    if (!changed)
        return;
    // Every item from the first to the last is redrawn, and only after at least one colour was
    // set.
    view->RedrawItems(0, view->ItemCount() - 1);
    view->Update();
}

void SetDesktopIconColors(TColor TextColor, TColor BackColor, bool Transparent)
{
    const std::unique_ptr<IDesktopIconView> view = FindDesktopIconView();
    SetDesktopIconColors(view.get(), TextColor, BackColor, Transparent);
}

bool HasDesktopIconView()
{
    return FindDesktopIconView() != nullptr;
}

void RefreshDesktop()
{
    RepaintDesktop();
}
