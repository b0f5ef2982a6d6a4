#pragma once
// Painting a window at once, for a caller that keeps the GUI thread busy right after.
class QWidget;

// Puts the shown top-level Window's picture on the screen before returning, without running the
// event loop. The toolkit paints only once the window system has reported the window shown,
// which a busy GUI thread never reads: on X11 this waits (a second at most) until the server
// shows the window, a window manager's map included, then draws the widget's rendering into it
// and waits until the server has drawn it. Elsewhere it is the toolkit's repaint, and the window
// shows what it has once the window system has shown it.
void PaintWindowNow(QWidget* window);
