#include "XProperties.h"

bool ReadProperty32(Display* dpy, Window window, Atom property, Atom type, unsigned long& value)
{
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(dpy, window, property, 0, 1, False, type, &actual, &format, &count, &after,
                                          &data) == Success &&
                       actual == type && format == 32 && count == 1 && data;
    // Format 32 comes as longs, whatever their size.
    if (found)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return found;
}
