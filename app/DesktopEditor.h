#pragma once
// Opens the desktop editor from the program: the editor reaches the main window and the
// wallpaper placement only through the host made here.
#include "editor/DesktopFrm.h"
#include <QString>

class TMainWindow;
class TSettings;

class TDesktopEditorHost : public IDesktopEditorHost {
public:
    // Main may be none (no wallpaper is applied then).
    TDesktopEditorHost(TMainWindow* Main, const TSettings& Settings, IFileDialogs& Dialogs = DefaultFileDialogs());
    void DrawWallpaperPicture(const QString& FileName, TBitmap32& Canvas) override;
    bool SelectBitmapFile(QWidget* Owner, TBaseObjectSettings& Settings, const QString& PropName) override;
    QString CurrentImage() const override;
    void SetCurrentImage(const QString& Path) override;
    void ApplyCurrentImage() override;

private:
    TMainWindow* fMain;
    const TSettings& fSettings;
    IFileDialogs& fDialogs;
    QString fNextImage; // set for the next ApplyCurrentImage
};

// Shows "Customize wallpaper overlays" modally over WallpaperFile; the objects are saved when
// it closes.
void ShowDesktopEditor(QWidget* Owner, const QString& WallpaperFile, const TSettings& Settings);
