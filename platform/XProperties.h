#pragma once
// What the X layers share: window properties read the one way, and 32-bit pixels put in the
// format of a window's visual.
#include <QByteArray>
#include <QImage>
#include <X11/Xlib.h>

// True and Value set when Window's Property holds exactly one format-32 value of Type.
bool ReadProperty32(Display* dpy, Window window, Atom property, Atom type, unsigned long& value);
// True and Values set when Window's Property holds exactly Count format-32 values of Type.
bool ReadProperty32s(Display* dpy, Window window, Atom property, Atom type, int count, unsigned long* values);

// Image (RGB32) as a ZPixmap image of the visual and depth: its own pixels where they already
// are in the visual's format, else converted into Converted, which must outlive the result.
// nullptr when Xlib cannot make one. Free it with DestroyVisualImage.
XImage* CreateVisualImage(Display* dpy, Visual* visual, int depth, const QImage& image, QByteArray& converted);
// True when the result of CreateVisualImage shows Image's own pixels, not a converted copy.
bool VisualImageIsDirect(const XImage* xi, const QImage& image);
void DestroyVisualImage(XImage* xi);
