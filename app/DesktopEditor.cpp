/*
 * Connects the desktop editor to the program. The host draws wallpapers through TWallpaperPicture
 * with the stored settings and opens the picture chooser through its dialogs. It holds a chosen
 * image until ApplyCurrentImage passes it to the main window.
 */
#include "DesktopEditor.h"
#include "BitmapUtils.h"
#include "MainWin.h"
#include "SettingsTracker.h"

TDesktopEditorHost::TDesktopEditorHost(TMainWindow* Main, const TSettings& Settings, IFileDialogs& Dialogs)
    : fMain(Main), fSettings(Settings), fDialogs(Dialogs)
{
}

void TDesktopEditorHost::DrawWallpaperPicture(const QString& FileName, TBitmap32& Canvas)
{
    TWallpaperPicture picture(FileName);
    picture.DrawOn(Canvas, ShouldTile(picture.Width(), picture.Height(), fSettings), fSettings);
}

bool TDesktopEditorHost::SelectBitmapFile(QWidget* Owner, TBaseObjectSettings& Settings, const QString& PropName)
{
    return ::SelectBitmapFile(Owner, Settings, PropName, fDialogs);
}

QString TDesktopEditorHost::CurrentImage() const
{
    // A pending choice takes the place of the main window's current image until it is applied.
    if (!fNextImage.isEmpty())
        return fNextImage;
    return fMain ? fMain->CurrentImage : QString();
}

void TDesktopEditorHost::SetCurrentImage(const QString& Path)
{
    fNextImage = Path;
}

void TDesktopEditorHost::ApplyCurrentImage()
{
    // The main window takes the picture as its current one once it is on the screen.
    const QString image = CurrentImage();
    // Cleared before applying, so the next CurrentImage reads the main window's image again.
    fNextImage.clear();
    if (fMain && !image.isEmpty())
        fMain->ApplyImage(image);
}

void ShowDesktopEditor(QWidget* Owner, const QString& WallpaperFile, const TSettings& Settings)
{
    // The host uses the program's MainWindow and the default file dialogs.
    TDesktopEditorHost host(MainWindow, Settings);
    TDesktopForm form(Owner, host);
    form.WallpaperFile = WallpaperFile;
    form.exec();
}
