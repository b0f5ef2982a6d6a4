#pragma once
// Placement of a picture on the wallpaper canvas: tile it, or fit it on the fill colour.
// Shared by the composition, the settings dialog's preview and the desktop editor.
#include "graphics/G32.h"
#include "platform/FileDialogs.h"
#include <QString>
#include <functional>
#include <memory>

class TBaseObjectSettings;
class TBitmap32;
class TImage32;
class TPixelMemory;
class TRowSource;
class TSettings;

// Whether the picture is tiled: never ("Display" 0), when smaller than "AutoWidth" x
// "AutoHeight" in both directions ("Display" 2), or always (any other value).
bool ShouldTile(const TBitmap32& Source, const TSettings& Settings);
bool ShouldTile(int Width, int Height, const TSettings& Settings);

// Fills Dest with "FillColor" and draws the whole of Source centred on it: at its own size
// when it fits and "Stretch" is off, else scaled by its own shape to the full height
// (portrait or square) or width (landscape), overflow cut equally on both sides.
// An empty Source raises EQuorvException and leaves Dest untouched.
void FitBitmap(TBitmap32& Dest, TBitmap32& Source, const TSettings& Settings);

// FitBitmap for a picture read row by row: the same pixels, while the picture never exists whole.
void FitRows(TBitmap32& Dest, TRowSource& Source, const TSettings& Settings);

// Repeats Source at its own size from the top-left corner over the whole of Dest.
// An empty Source raises EQuorvException and leaves Dest untouched.
void TileBitmap(TBitmap32& Dest, const TBitmap32& Source);

// A wallpaper's picture opened for composing: its size is known before the canvas is made, and a
// photo that is fitted is drawn while it decodes, never held whole. The composition, the
// preview and the desktop editor all place it through here.
class TWallpaperPicture {
public:
    // Raises the reader's errors, and EQuorvException naming the file for a picture of no pixels.
    explicit TWallpaperPicture(const QString& FileName);
    ~TWallpaperPicture();
    int Width() const;
    int Height() const;
    // Tiled, or fitted on "FillColor", over the whole of Canvas.
    void DrawOn(TBitmap32& Canvas, bool Tile, const TSettings& Settings);

private:
    QString fFileName;
    std::unique_ptr<TRowSource> fRows;
    TBitmap32 fBitmap;
};

// Where a screen-sized bitmap's pixels go (the wallpaper hand-over's memory); none: the heap.
using TPixelMemorySource = std::function<std::unique_ptr<TPixelMemory>()>;

// The first step of a composition for a screen of Size: Image takes that size and Picture is
// tiled or fitted over the whole of its bitmap. The desktop objects go on as its layers next.
void ComposeWallpaper(TWallpaperPicture& Picture, bool Tile, const TSettings& Settings, TSize Size, TImage32& Image,
                      const TPixelMemorySource& Memory = {});
// What Image shows, whole: its bitmap itself where it has no layers, else Image with its layers
// painted into Dest.
TBitmap32& PaintedImage(TImage32& Image, TBitmap32& Dest, const TPixelMemorySource& Memory = {});

// The settings' preview: the wallpaper as the composition makes it for a screen of Screen's
// size, the desktop objects drawn over it, scaled to the image's size. A missing file leaves
// the image untouched, and so does a picture that cannot be read; a damaged objects file is
// raised once the picture with the objects read before the damage is shown.
void LoadWallpaperIntoImage(const QString& FileName, TImage32& Image, const TSettings& Settings, TSize Screen);

// Filter ("Description (*.a;*.b)|*.a;*.b|...") without the patterns of extensions the picture
// registry cannot read; a group left with none is dropped, "*.*" stays.
QString ReadablePictureFilter(const QString& filter);

// The picture chooser: offers the file named by the string property PropName of Settings and,
// when the user confirms, stores the choice there, asks a picture object to take the picture's
// own size, moves a negative Top or Left to 0 and refreshes the object. Owner: the window the
// chooser belongs to.
bool SelectBitmapFile(QWidget* Owner, TBaseObjectSettings& Settings, const QString& PropName,
                      IFileDialogs& Dialogs = DefaultFileDialogs());
