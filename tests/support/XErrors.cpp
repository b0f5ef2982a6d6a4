/*
 * Swaps Xlib's error handler for one that atomically counts each error and returns, keeping the
 * process alive.
 */
#include "XErrors.h"
#include <X11/Xlib.h>
#include <atomic>

namespace testsupport {

namespace {
std::atomic<int> gMet{0};

int countError(Display*, XErrorEvent*)
{
    ++gMet;
    return 0;
}
} // namespace

void keepXErrorsNonFatal()
{
    XSetErrorHandler(countError);
}

int xErrorsMet()
{
    return gMet;
}

} // namespace testsupport
