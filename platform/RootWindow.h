#pragma once
// The X11 root window's background, for sessions without a desktop that draws its own:
// the image becomes a pixmap kept by the server after this client is gone, advertised
// through _XROOTPMAP_ID and ESETROOT_PMAP_ID; the pixmap of the previous setting is freed.
#include "Exceptions.h"
#include <QImage>
#include <QString>

QUORV_DECLARE_EXCEPTION(ERootWindowError, Exception)

// Shows the picture file on the display's root window; raises ERootWindowError naming what failed.
// Pixels, when not null, are the file's picture already in memory (32 bits a pixel, opaque):
// they are uploaded instead of reading the file back.
void SetRootWindowBackground(const QString& displayName, const QString& path, const QImage& pixels = QImage());
