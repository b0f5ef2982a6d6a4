/*
 * Reads fixed-size 32-bit window properties and converts RGB32 pictures into XImages for a
 * window's visual. CreateVisualImage either points the XImage at the QImage's own pixels when the
 * layout already matches, or packs each pixel into a caller-owned byte array using the visual's
 * masks; DestroyVisualImage must be used afterwards so neither buffer is freed by Xlib.
 */
#include "XProperties.h"
#include <X11/Xutil.h>
#include <algorithm>

bool ReadProperty32s(Display* dpy, Window window, Atom property, Atom type, int count, unsigned long* values)
{
    Atom actual = 0;
    int format = 0;
    unsigned long got = 0, after = 0;
    unsigned char* data = nullptr;
    // Only an exact match counts: the requested type, format 32, and exactly Count items; anything
    // else leaves Values untouched.
    const bool found = XGetWindowProperty(dpy, window, property, 0, count, False, type, &actual, &format, &got, &after,
                                          &data) == Success &&
                       actual == type && format == 32 && got == unsigned(count) && data;
    // Format 32 comes as longs, whatever their size.
    if (found)
        std::copy_n(reinterpret_cast<const unsigned long*>(data), count, values);
    // The returned data is freed even when the property did not match.
    if (data)
        XFree(data);
    return found;
}

bool ReadProperty32(Display* dpy, Window window, Atom property, Atom type, unsigned long& value)
{
    return ReadProperty32s(dpy, window, property, type, 1, &value);
}

namespace {

// The position of the mask's lowest set bit, 0 for an empty mask; for 0xF800 it is 11.
int MaskShift(unsigned long mask)
{
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// The number of set bits; for 0xF800 it is 5.
int MaskBits(unsigned long mask)
{
    int n = 0;
    for (; mask; mask >>= 1)
        n += int(mask & 1);
    return n;
}

} // namespace

bool VisualImageIsDirect(const XImage* xi, const QImage& image)
{
    return xi->bits_per_pixel == 32 && xi->red_mask == 0xFF0000 && xi->green_mask == 0xFF00 &&
           xi->blue_mask == 0xFF && xi->byte_order == LSBFirst && xi->bytes_per_line == image.bytesPerLine();
}

XImage* CreateVisualImage(Display* dpy, Visual* visual, int depth, const QImage& image, QByteArray& converted)
{
    const int w = image.width(), h = image.height();
    // A null data pointer and bytes_per_line 0 let Xlib work out the row layout before any buffer
    // is attached.
    XImage* xi = XCreateImage(dpy, visual, unsigned(depth), ZPixmap, 0, nullptr, unsigned(w), unsigned(h), 32, 0);
    if (!xi)
        return nullptr;
    if (VisualImageIsDirect(xi, image)) {
        xi->data = const_cast<char*>(reinterpret_cast<const char*>(image.constBits())); // only read
        return xi;
    }
    // The converted buffer follows Xlib's row length, which may differ from the QImage's.
    converted.resize(qsizetype(xi->bytes_per_line) * h);
    xi->data = converted.data();
    const int rs = MaskShift(xi->red_mask), gs = MaskShift(xi->green_mask), bs = MaskShift(xi->blue_mask);
    const int rb = MaskBits(xi->red_mask), gb = MaskBits(xi->green_mask), bb = MaskBits(xi->blue_mask);
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb c = line[x];
            // Each 8-bit channel keeps its top bits and moves to its mask's position; with red
            // mask 0xF800, red 200 becomes 200 >> 3 = 25, shifted left by 11.
            const unsigned long px = ((unsigned long)(qRed(c) >> (8 - rb)) << rs) |
                                     ((unsigned long)(qGreen(c) >> (8 - gb)) << gs) |
                                     ((unsigned long)(qBlue(c) >> (8 - bb)) << bs);
            XPutPixel(xi, x, y, px);
        }
    }
    return xi;
}

void DestroyVisualImage(XImage* xi)
{
    // XDestroyImage would otherwise free the data pointer along with the image.
    xi->data = nullptr; // the pixels belong to the QImage or the byte array
    XDestroyImage(xi);
}
