/*
 * Holds a font as name, pixel height, colour and style, and derives its size in points from the
 * height through one fixed resolution. Each setter that changes a value, and Assign, calls
 * Changed, which fires OnChange when one is set. ToQFont builds a Qt font sized in pixels, with
 * subpixel antialiasing and hinting turned off.
 */
#include "Font.h"
#include <algorithm>
#include <cstdlib>

int ScreenPixelsPerInch()
{
    // A fixed value, whatever the actual screen.
    return 96;
}

static int PointsToHeight(int points)
{
    // -MulDiv(points, ppi, 72), rounded half up as the class library does.
    const long long n = static_cast<long long>(points) * ScreenPixelsPerInch();
    // Example: 8 points gives n = 768 and h = (1536 + 72) / 144 = 11, and so a height of -11.
    const long long h = (std::llabs(n) * 2 + 72) / 144;
    return static_cast<int>(n < 0 ? h : -h);
}

// The default of 8 points makes the height -11.
TFont::TFont() : fName(QStringLiteral("DejaVu Sans")), fHeight(PointsToHeight(8)) {}

void TFont::SetName(const QString& Value)
{
    if (Value == fName)
        return;
    fName = Value;
    Changed();
}

int TFont::Size() const
{
    const long long n = -static_cast<long long>(fHeight) * 72;
    // Example: a height of -11 gives n = 792 and s = (1584 + 96) / 192 = 8, so Size returns 8.
    const long long s = (std::llabs(n) * 2 + ScreenPixelsPerInch()) / (2LL * ScreenPixelsPerInch());
    return static_cast<int>(n < 0 ? -s : s);
}

void TFont::SetSize(int Value)
{
    SetHeight(PointsToHeight(Value));
}

void TFont::SetHeight(int Value)
{
    if (Value == fHeight)
        return;
    fHeight = Value;
    Changed();
}

void TFont::SetColor(TColor Value)
{
    if (Value == fColor)
        return;
    fColor = Value;
    Changed();
}

void TFont::SetStyle(TFontStyles Value)
{
    if (Value == fStyle)
        return;
    fStyle = Value;
    Changed();
}

void TFont::Assign(const TFont& Source)
{
    // Assigning a font to itself returns without firing OnChange.
    if (&Source == this)
        return;
    fName = Source.fName;
    fHeight = Source.fHeight;
    fColor = Source.fColor;
    fStyle = Source.fStyle;
    Changed();
}

QFont TFont::ToQFont() const
{
    return ToQFont(0);
}

QFont TFont::ToQFont(int Shift) const
{
    QFont f(fName);
    // Only the height's magnitude is used, at least 1 pixel; example: a height of -11 with Shift 2
    // gives 44 pixels.
    const int px = std::max(1, std::abs(fHeight)) << Shift;
    f.setPixelSize(px);
    f.setBold(fStyle & fsBold);
    f.setItalic(fStyle & fsItalic);
    f.setUnderline(fStyle & fsUnderline);
    f.setStrikeOut(fStyle & fsStrikeOut);
    // Coverage must land in every colour byte alike, and the hinting must not depend on the screen.
    f.setStyleStrategy(QFont::StyleStrategy(QFont::NoSubpixelAntialias | QFont::PreferAntialias));
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

void TFont::Changed()
{
    if (OnChange)
        OnChange(this);
}
