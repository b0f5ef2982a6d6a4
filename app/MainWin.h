#pragma once
// The main window: never shown; owns the settings, the themes, the history, the timers
// and the notification-area icon for the life of the process.
#include "SettingsTracker.h"
#include <QStringList>
#include <QWidget>
#include <memory>

class TMainWindow : public QWidget {
    Q_OBJECT
public:
    TMainWindow();
    ~TMainWindow() override;

    void LoadSettings();
    void SaveSettings();

    std::unique_ptr<TSettings> Settings;
    QStringList History;
    QString CurrentImage;
    bool NoThemes = true;
    bool DialogOpen = false;
    bool InExceptionHandler = false;
    bool Busy = false;
    bool CurrentTiled = false;

private:
    void FormCreate();
    void CreateLists();
    void FormDestroy();
};

extern TMainWindow* MainWindow;
