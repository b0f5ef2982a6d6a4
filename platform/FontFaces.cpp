/*
 * Serves IFontFaces from Qt's font database through one shared instance that DefaultFontFaces
 * hands out.
 */
#include "FontFaces.h"
#include <QFontDatabase>

namespace {
class SystemFontFaces : public IFontFaces {
public:
    QStringList Faces() override { return QFontDatabase::families(); }
};
} // namespace

IFontFaces& DefaultFontFaces()
{
    static SystemFontFaces faces;
    return faces;
}
