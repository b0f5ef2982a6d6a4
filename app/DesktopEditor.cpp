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
    return fMain ? fMain->CurrentImage : QString();
}

void TDesktopEditorHost::SetCurrentImage(const QString& Path)
{
    if (fMain)
        fMain->CurrentImage = Path;
}

void TDesktopEditorHost::ApplyCurrentImage()
{
    if (fMain && !fMain->CurrentImage.isEmpty())
        fMain->ApplyCurrentImage();
}

void ShowDesktopEditor(QWidget* Owner, const QString& WallpaperFile, const TSettings& Settings)
{
    TDesktopEditorHost host(MainWindow, Settings);
    TDesktopForm form(Owner, host);
    form.WallpaperFile = WallpaperFile;
    form.exec();
}
