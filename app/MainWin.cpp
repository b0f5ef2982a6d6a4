#include "MainWin.h"
#include "SharedConstants.h"
#include "platform/ExceptionGuard.h"
#include "platform/Registry.h"
#include <QApplication>
#include <QRandomGenerator>

TMainWindow* MainWindow = nullptr;

TMainWindow::TMainWindow()
{
    MainWindow = this;
    FormCreate();
}

TMainWindow::~TMainWindow()
{
    FormDestroy();
    if (MainWindow == this)
        MainWindow = nullptr;
}

void TMainWindow::FormCreate()
{
    InExceptionHandler = false;
    Busy = false;
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName("Quorvantile");
    setWindowTitle("Quorvantile " + VersionString());
    CurrentTiled = false;
    Settings = std::make_unique<TSettings>();
    CreateLists();
    guarded([this] { LoadSettings(); });
}

void TMainWindow::CreateLists()
{
    CurrentImage.clear();
    DialogOpen = false;
    History.clear();
}

void TMainWindow::LoadSettings()
{
    NoThemes = true;
    TRegistry reg;
    if (!reg.OpenKey(TRegistry::RootKey, false))
        return;
    Settings->LoadFromRegistry(reg);
}

void TMainWindow::SaveSettings()
{
    TRegistry reg;
    if (reg.OpenKey(TRegistry::RootKey, true)) {
        Settings->SaveToRegistry(reg);
        reg.Flush();
    }
}

void TMainWindow::FormDestroy()
{
    guarded([this] { SaveSettings(); });
}
