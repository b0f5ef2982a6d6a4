#pragma once
// The class library's font: a name, a size in points, a colour and a style, with a change event.
// Sizes turn into pixels through one DPI value, so measuring and drawing always agree.
#include "Classes.h"
#include "Colors.h"
#include <QFont>
#include <QString>
#include <cstdint>

enum TFontStyle : std::uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = std::uint8_t; // a set of TFontStyle bits

// The logical resolution that font sizes in points are converted with.
int ScreenPixelsPerInch();

class TFont : public TPersistent {
public:
    TFont();

    const QString& Name() const { return fName; }
    void SetName(const QString& Value);
    // Points; setting it makes Height = -Size * PPI / 72.
    int Size() const;
    void SetSize(int Value);
    // Pixels; negative means the character height without internal leading.
    int Height() const { return fHeight; }
    void SetHeight(int Value);
    TColor Color() const { return fColor; }
    void SetColor(TColor Value);
    TFontStyles Style() const { return fStyle; }
    void SetStyle(TFontStyles Value);

    // Copies name, size, colour and style and fires OnChange once.
    void Assign(const TFont& Source);
    // The same font as Qt draws it, sized in pixels.
    QFont ToQFont() const;
    // The font at 2^Shift times its pixel size (supersampled text).
    QFont ToQFont(int Shift) const;

    TNotifyEvent OnChange;

protected:
    void Changed();

private:
    QString fName;
    int fHeight;
    TColor fColor = clBlack;
    TFontStyles fStyle = 0;
};
