#pragma once
// Reads the X root window's background pixmap, as a wallpaper setter leaves it.
#include <QString>

struct _XDisplay;
struct _XImage;

namespace testsupport {

class RootPixmap {
public:
    explicit RootPixmap(const QString& display);
    ~RootPixmap();
    RootPixmap(const RootPixmap&) = delete;
    RootPixmap& operator=(const RootPixmap&) = delete;

    bool ok() const { return fDisplay != nullptr; }
    // The pixmap id stored in a root property ("_XROOTPMAP_ID", "ESETROOT_PMAP_ID"); 0 when none.
    unsigned long property(const char* name);
    // Whether the server still has the pixmap.
    bool pixmapAlive(unsigned long pixmap);
    // Reads the current background pixmap's pixels (width x height from the top-left).
    bool grab(int width, int height);
    // 0xRRGGBB of the last grab.
    unsigned long pixel(int x, int y) const;

private:
    _XDisplay* fDisplay = nullptr;
    _XImage* fImage = nullptr;
};

} // namespace testsupport
