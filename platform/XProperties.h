#pragma once
// Window properties of an X server read the one way: a single 32-bit value of a given type.
#include <X11/Xlib.h>

// True and Value set when Window's Property holds exactly one format-32 value of Type.
bool ReadProperty32(Display* dpy, Window window, Atom property, Atom type, unsigned long& value);
