#pragma once
// Windows that stay above the window owning them, also while that owner is shown modally.
class QWindow;

// Has the window manager stack a mapped modal window as an ordinary owned one: below the windows
// it owns (its tool windows), above its own owner. Call it once the window is mapped, at each
// showing. The program itself still blocks the windows the modal one blocks. Where no window
// manager is told of modality (Wayland, offscreen), nothing is done.
void KeepOwnedWindowsAbove(QWindow* ModalWindow);
