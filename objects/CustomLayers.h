#pragma once
// The layers that paint desktop objects over an image control (calendar, text, picture), the
// pixel operations of pictures, shadowed text, and the objects file that holds every object.
#include "graphics/G32.h"
#include "graphics/G32_Layers.h"
#include "objects/SettingsCal.h"
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

class TCustomImage32;

// A positioned layer that owns one settings object and repaints when it is refreshed.
class TObjectLayer : public TPositionedLayer {
public:
    TObjectLayer(TLayerCollection* Layers, std::unique_ptr<TBaseObjectSettings> Settings);
    ~TObjectLayer() override;
    const char* ClassName() const override { return "TObjectLayer"; }
    TBaseObjectSettings* Settings() const { return fSettings.get(); }

protected:
    // The size of the image control the layer belongs to (0 x 0 without one).
    TSize ImageSize() const;

private:
    std::unique_ptr<TBaseObjectSettings> fSettings;
};

// A month calendar of the current month.
class TCalendarLayer : public TObjectLayer {
public:
    // Raises Exception when the settings are not a TCalendarSettings.
    TCalendarLayer(TLayerCollection* Layers, std::unique_ptr<TBaseObjectSettings> Settings);
    const char* ClassName() const override { return "TCalendarLayer"; }
    TCalendarSettings& CalSettings() const { return static_cast<TCalendarSettings&>(*Settings()); }

    // The clock every calendar reads once per paint; tests fix it.
    static std::function<QDateTime()> Clock;

protected:
    void Paint(TBitmap32* Buffer) override;

private:
    TBitmap32 fScratch;
};

// A layer that sizes itself to its content when it paints and moves the linked band with it.
class TAutoResizingLayer : public TObjectLayer {
public:
    using TObjectLayer::TObjectLayer;
    const char* ClassName() const override { return "TAutoResizingLayer"; }
    // The editor's band while it has this layer selected; not owned.
    TRubberbandLayer* RubberBand = nullptr;

protected:
    // Puts the band at R when one is linked and it is elsewhere.
    void MoveBand(const TFloatRect& R);
    // Makes R, in buffer pixels, the drawn extent: the band's, the layer's and the stored size.
    void FitTo(const TFloatRect& R);
    // Moves the layer to Own, in its own pixels, and stores Own's size as fractions of the image.
    void TakeSize(const TFloatRect& Own);
};

class TTextLayer : public TAutoResizingLayer {
public:
    using TAutoResizingLayer::TAutoResizingLayer;
    const char* ClassName() const override { return "TTextLayer"; }

protected:
    void Paint(TBitmap32* Buffer) override;

private:
    TBitmap32 fScratch;
};

class TObjBitmapLayer : public TAutoResizingLayer {
public:
    TObjBitmapLayer(TLayerCollection* Layers, std::unique_ptr<TBaseObjectSettings> Settings);
    const char* ClassName() const override { return "TObjBitmapLayer"; }

    TBitmap32& Bitmap() { return fBitmap; }
    const QString& LoadedFileName() const { return fLoadedFileName; }
    bool PatternToggle = true;

    // The pixel operations: F the picture's pixel, B the wallpaper's; M is ignored.
    void PixelAdd(TColor32 F, TColor32& B, TColor32 M);
    void PixelSubtract(TColor32 F, TColor32& B, TColor32 M);
    void PixelModulate(TColor32 F, TColor32& B, TColor32 M);
    void PixelMin(TColor32 F, TColor32& B, TColor32 M);
    void PixelMax(TColor32 F, TColor32& B, TColor32 M);
    // Every other pixel in transfer order; the toggle carries over rows and paints.
    void PixelPattern(TColor32 F, TColor32& B, TColor32 M);

protected:
    void Paint(TBitmap32* Buffer) override;

private:
    TBitmap32 fBitmap;
    // The error placeholder, apart from the picture so that a later good load shows again.
    TBitmap32 fPlaceholder;
    QString fLoadedFileName;
};

// Text with a one-pixel shadow (grey under black text, else black), drawn through Scratch.
void Draw3DText(int X, int Y, TBitmap32& Scratch, int Alpha, TColor32 Color, const QString& Text, TBitmap32& Buffer);

// Calendar colour helpers.
TColor32 ApplyAlpha(TColor32 Color, int Alpha);
TColor32 LightenColor(TColor32 Color);
TColor32 DarkenColor(TColor32 Color);

// The month a calendar shows on a date: today, its length, the column (1 Sunday .. 7 Saturday)
// of its first day, and the week rows it needs (six only when five cannot hold it).
struct TCalendarMonth {
    int Today;
    int Days;
    int FirstColumn;
    int Rows;
};
TCalendarMonth CalendarMonth(const QDate& Date);

// The screen's size in pixels, the size of the wallpaper the objects are placed on.
TSize ScreenPixels();
// A picture at its own pixel size on the wallpaper, as it shows on an image of the given size
// (the editor's canvas is the wallpaper scaled): Location's top-left corner with that size.
TFloatRect PictureSizeOnImage(const TFloatRect& Location, int PictureWidth, int PictureHeight, TSize Image);

// Makes the layer for a settings object on top of the image's layers, placed by its
// fractions of the image's size; raises Exception for a class it cannot paint.
TObjectLayer* CreateNewLayer(TCustomImage32& Image, std::unique_ptr<TBaseObjectSettings> Settings);

// "QuorvantileObjects.binary" in the per-user data folder.
QString ObjectsFileName();
// Writes every object layer's settings, bottom first, whole or not at all.
void SaveObjectLayers(TCustomImage32& Image);
// Raised for an objects file that is there but cannot be read (no permission, a folder at
// its path): its bytes are not damaged, only out of reach.
QUORV_DECLARE_EXCEPTION(EObjectsNotReadable, EFilerError)

// Replaces the image's layers by one object layer per record of the objects file; nothing
// when the file is absent. A damaged record raises its stream error; the layers read stay.
// A file that cannot be read raises EObjectsNotReadable with the system's reason.
void LoadObjectLayers(TCustomImage32& Image);
// The same, for a given file (the objects file, or a copy under test).
void LoadObjectLayersFrom(TCustomImage32& Image, const QString& FileName);
void SaveObjectLayersTo(TCustomImage32& Image, const QString& FileName);
