#pragma once
// The installed font faces, behind an interface so that tests give a fixed list.
#include <QStringList>

class IFontFaces {
public:
    virtual ~IFontFaces() = default;
    // In the order the platform gives them.
    virtual QStringList Faces() = 0;
};

IFontFaces& DefaultFontFaces();
