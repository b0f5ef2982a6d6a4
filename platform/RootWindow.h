#pragma once
// The X11 root window's background, for sessions without a desktop that draws its own:
// the image becomes a pixmap kept by the server after this client is gone, advertised
// through _XROOTPMAP_ID and ESETROOT_PMAP_ID; the pixmap of the previous setting is freed.
#include "Exceptions.h"
#include <QString>

QUORV_DECLARE_EXCEPTION(ERootWindowError, Exception)

// Shows the picture file on the display's root window; raises ERootWindowError naming what failed.
void SetRootWindowBackground(const QString& displayName, const QString& path);
