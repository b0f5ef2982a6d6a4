/*
 * Places a wallpaper picture on a canvas. ShouldTile picks tiling or fitting, and Place computes
 * the centred target rectangle. FillAround paints the fill colour only outside that rectangle, and
 * FitBitmap, FitRows or TileBitmap draw the pixels. TWallpaperPicture holds either a row reader or
 * a whole decoded bitmap and sends DrawOn to the matching drawer, switching to the whole bitmap
 * once tiling is asked for. ComposeWallpaper sizes an image and draws the picture over it, and
 * LoadWallpaperIntoImage composes apart, adds the object layers and shows the flattened result
 * scaled.
 */
#include "BitmapUtils.h"
#include "SettingsTracker.h"
#include "vocabulary/SharedConstants.h"
#include "graphics/G32.h"
#include "graphics/G32_Image.h"
#include "graphics/G32_Transforms.h"
#include "graphics/Pictures.h"
#include "objects/CustomLayers.h"
#include "objects/SettingsCal.h"
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace {

// Every placement divides by the picture's size.
void CheckNotEmpty(int Width, int Height)
{
    if (Width <= 0 || Height <= 0)
        throw EQuorvException(Format("The image has no pixels to show (%d x %d)", Width, Height));
}

void CheckNotEmpty(const TBitmap32& Source)
{
    CheckNotEmpty(Source.Width(), Source.Height());
}

int ScaledTrunc(int a, int b, int c)
{
    // The product is taken in 64 bits so that a screen size times a picture size cannot overflow
    // int, then truncated toward zero: 800, 1080 and 1200 give 720.
    return static_cast<int>(std::trunc(static_cast<double>(static_cast<std::int64_t>(a) * b) / c));
}

} // namespace

bool ShouldTile(const TBitmap32& Source, const TSettings& Settings)
{
    return ShouldTile(Source.Width(), Source.Height(), Settings);
}

bool ShouldTile(int Width, int Height, const TSettings& Settings)
{
    switch (Settings.Display) {
    case 0: return false;
    // Both sides must be strictly smaller: with AutoWidth 1024, a picture exactly 1024 wide is
    // fitted, not tiled.
    case 2: return Width < Settings.AutoWidth && Height < Settings.AutoHeight;
    default: return true;
    }
}

namespace {

// Where a SW x SH picture goes on Dest.
TRect Place(const TBitmap32& Dest, int SW, int SH, const TSettings& Settings)
{
    const int DW = Dest.Width(), DH = Dest.Height();
    int w, h;
    // With Stretch off, a picture keeps its own size only when it fits in both directions; one too
    // big on either side is scaled as if Stretch were on.
    if (!Settings.Stretch && SW <= DW && SH <= DH) {
        w = SW;
        h = SH;
    } else if (SH >= SW) {
        // Portrait or square: the height fills Dest and the width follows, so on an 800 x 1280
        // canvas a 1000 x 1000 picture becomes 1280 wide, overflowing by 480.
        h = DH;
        w = std::max(1, ScaledTrunc(SW, DH, SH)); // a thin picture stays a line, not nothing
    } else {
        w = DW;
        h = std::max(1, ScaledTrunc(SH, DW, SW));
    }
    // Halving the spare room centres it: a negative spare such as 800 - 1280 gives x = -240,
    // cutting the overflow equally, and an odd spare leaves the extra pixel right or below.
    const int x = (DW - w) / 2, y = (DH - h) / 2;
    return Rect(x, y, x + w, y + h);
}

// Fills what Place leaves of Dest: an opaque drawing writes every pixel of its clipped rectangle,
// so filling under it too would only write a screen of pixels twice.
void FillAround(TBitmap32& Dest, const TRect& Place, TColor32 Color)
{
    const int DW = Dest.Width(), DH = Dest.Height();
    // Clamping keeps every strip inside Dest when the placement overflows, and right and bottom
    // never fall below left and top, so with x = -240 no left strip is drawn.
    const int left = std::clamp(Place.Left, 0, DW), right = std::clamp(Place.Right, left, DW);
    const int top = std::clamp(Place.Top, 0, DH), bottom = std::clamp(Place.Bottom, top, DH);
    if (top > 0)
        Dest.FillRect(0, 0, DW, top, Color);
    if (bottom < DH)
        Dest.FillRect(0, bottom, DW, DH, Color);
    // The side strips span only the picture's rows; the bottom > top test skips them when the
    // placement covers no row of Dest.
    if (left > 0 && bottom > top)
        Dest.FillRect(0, top, left, bottom, Color);
    if (right < DW && bottom > top)
        Dest.FillRect(right, top, DW, bottom, Color);
}

} // namespace

void FitBitmap(TBitmap32& Dest, TBitmap32& Source, const TSettings& Settings)
{
    CheckNotEmpty(Source);
    const TRect place = Place(Dest, Source.Width(), Source.Height(), Settings);
    const TColor32 fill = Color32(Settings.FillColor);
    // A picture drawn with blending or a custom operation shows the fill beneath it.
    if (Source.DrawMode() == dmOpaque)
        FillAround(Dest, place, fill);
    else
        Dest.FillRect(0, 0, Dest.Width(), Dest.Height(), fill);
    // The filter is set on Source itself, so it stays on that bitmap after the call.
    Source.SetStretchFilter(sfLinear2);
    // The whole source: right and bottom are exclusive.
    Dest.Draw(place, Rect(0, 0, Source.Width(), Source.Height()), Source);
}

void FitRows(TBitmap32& Dest, TRowSource& Source, const TSettings& Settings)
{
    CheckNotEmpty(Source.Width(), Source.Height());
    const TRect place = Place(Dest, Source.Width(), Source.Height(), Settings);
    // Only the surroundings are filled, because the rows are stretched with dmOpaque and cover the
    // rest.
    FillAround(Dest, place, Color32(Settings.FillColor));
    StretchRows(Dest, place, Source, sfLinear2, dmOpaque);
    Dest.Changed();
}

void TileBitmap(TBitmap32& Dest, const TBitmap32& Source)
{
    CheckNotEmpty(Source);
    const int SW = Source.Width(), SH = Source.Height();
    // One more column and row than fit whole are drawn so the right and bottom edges get a clipped
    // partial tile: 1920 / 500 gives 3, and columns 0 to 3 start at 0, 500, 1000 and 1500.
    const int columns = Dest.Width() / SW, rows = Dest.Height() / SH;
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c)
            Dest.Draw(c * SW, r * SH, Source);
}

TWallpaperPicture::TWallpaperPicture(const QString& FileName) : fFileName(FileName), fRows(OpenPictureRows(FileName))
{
    // Without a row reader the picture is read whole into fBitmap, and Width and Height then
    // report that bitmap.
    if (!fRows)
        fBitmap.LoadFromFile(FileName);
    // Checked after either way of opening, so a picture of no pixels fails at construction rather
    // than at the first drawing, with the file name attached.
    if (Width() <= 0 || Height() <= 0) {
        EQuorvException e(Format("The image %s has no pixels to show (%d x %d)", qUtf8Printable(FileName), Width(),
                                 Height()));
        e.setFileName(FileName);
        throw e;
    }
}

TWallpaperPicture::~TWallpaperPicture() = default;

int TWallpaperPicture::Width() const
{
    return fRows ? fRows->Width() : fBitmap.Width();
}

int TWallpaperPicture::Height() const
{
    return fRows ? fRows->Height() : fBitmap.Height();
}

void TWallpaperPicture::DrawOn(TBitmap32& Canvas, bool Tile, const TSettings& Settings)
{
    // Tiles are drawn again and again: those need the picture whole.
    if (fRows && Tile) {
        // The switch is kept for the object's life, so later calls tile or fit from fBitmap.
        fRows.reset();
        fBitmap.LoadFromFile(fFileName);
    }
    if (fRows)
        FitRows(Canvas, *fRows, Settings);
    else if (Tile)
        TileBitmap(Canvas, fBitmap);
    else
        FitBitmap(Canvas, fBitmap, Settings);
}

void ComposeWallpaper(TWallpaperPicture& Picture, bool Tile, const TSettings& Settings, TSize Size, TImage32& Image,
                      const TPixelMemorySource& Memory)
{
    Image.SetBounds(0, 0, Size.cx, Size.cy);
    Image.Bitmap()->SetSize(Size.cx, Size.cy, Memory ? Memory() : nullptr);
    Picture.DrawOn(*Image.Bitmap(), Tile, Settings);
}

TBitmap32& PaintedImage(TImage32& Image, TBitmap32& Dest, const TPixelMemorySource& Memory)
{
    // Without layers the painted picture is the bitmap itself: no second screen-sized copy.
    if (Image.Layers()->Count() == 0)
        return *Image.Bitmap();
    // Dest takes the bitmap's size and receives the bitmap with its layers painted over it; the
    // reference returned is then Dest, so the caller must keep Dest alive while using it.
    const int w = Image.Bitmap()->Width(), h = Image.Bitmap()->Height();
    Dest.SetSize(w, h, Memory ? Memory() : nullptr);
    Image.PaintTo(&Dest, Rect(0, 0, w, h));
    return Dest;
}

void LoadWallpaperIntoImage(const QString& FileName, TImage32& Image, const TSettings& Settings, TSize Screen)
{
    if (!QFileInfo(FileName).isFile())
        return;
    TWallpaperPicture picture(FileName);
    // Composed apart first: a picture that turns out damaged half way leaves the control as it was.
    TImage32 desktop(nullptr);
    ComposeWallpaper(picture, ShouldTile(picture.Width(), picture.Height(), Settings), Settings, Screen, desktop);
    // Only Exception from the object layers is held back until after the picture is shown; any
    // other exception type leaves Image untouched.
    std::exception_ptr objectsError;
    try {
        LoadObjectLayers(desktop);
    } catch (const Exception&) {
        objectsError = std::current_exception();
    }
    TBitmap32 painted;
    // painted is declared here so it outlives ShowScaled, because PaintedImage may return a
    // reference to it.
    ShowScaled(PaintedImage(desktop, painted), Image);
    if (objectsError)
        std::rethrow_exception(objectsError);
}

QString ReadablePictureFilter(const QString& filter)
{
    const QStringList readable = TPicture::ReadableExtensions();
    const QStringList parts = filter.split('|');
    QStringList kept;
    // Parts come in description and pattern pairs; a trailing unpaired part is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        // Only "*.*" and "*.ext" patterns whose lowercased extension is readable are kept; empty
        // entries from doubled semicolons are skipped.
        for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts))
            if (p == "*.*" || (p.startsWith("*.") && readable.contains(p.mid(2).toLower())))
                patterns << p;
        if (patterns.isEmpty())
            continue;
        QString description = parts[i];
        const qsizetype open = description.indexOf('(');
        const qsizetype close = description.lastIndexOf(')');
        // The text from the first "(" to the last ")" is replaced by the kept patterns, so "Images
        // (*.png;*.xyz)" with only png readable becomes "Images (*.png)"; a description without
        // parentheses stays as it is.
        if (open >= 0 && close > open)
            description = description.left(open + 1) + patterns.join(';') + description.mid(close);
        kept << description << patterns.join(';');
    }
    return kept.join('|');
}

bool SelectBitmapFile(QWidget* Owner, TBaseObjectSettings& Settings, const QString& PropName, IFileDialogs& Dialogs)
{
    const QString current = GetStrProp(Settings, PropName);
    // The chooser opens in the current file's folder; with no current file, both the file and the
    // folder are empty.
    const QString folder = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
    const QString chosen =
        Dialogs.OpenPicture(Owner, Msg::SelectAnImage, ReadablePictureFilter(Msg::PictureFilter), current, folder);
    // Cancelling changes nothing and returns false.
    if (chosen.isEmpty())
        return false;
    SetStrProp(Settings, PropName, chosen);
    // Only picture object settings carry ShouldResize; other settings just get the path.
    if (auto* picture = dynamic_cast<TBitmapObjSettings*>(&Settings))
        picture->ShouldResize = true;
    if (Settings.Top < 0)
        Settings.Top = 0;
    if (Settings.Left < 0)
        Settings.Left = 0;
    Settings.Refresh();
    return true;
}
