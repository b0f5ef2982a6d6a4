#include "FirstTimeFrm.h"
#include "SettingsFrm.h"
#include "app/MainWin.h"
#include "app/TrayIcon.h"
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TFirstTimeForm::TFirstTimeForm(QWidget* owner, const std::function<void()>& registerExtension,
                               std::function<void()> openSettings, bool notificationArea)
    : QDialog(owner)
    , fOpenSettings(std::move(openSettings))
{
    registerExtension();
    setObjectName("FirstTimeForm");
    setWindowTitle("Quorvantile");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(TMainWindow::ProgramIcon().pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    head->addWidget(icon);
    auto* welcome = new QLabel("<b style='font-size:large'>Welcome to Quorvantile!</b>");
    head->addWidget(welcome, 1);
    layout->addLayout(head);
    const char* reached =
        notificationArea
            ? "Quorvantile lives in the notification area of your panel. Click its icon to change the wallpaper, "
              "double-click it for the settings, and right-click it for its menu."
            : "This desktop has no notification area, so Quorvantile has no icon to click (on GNOME, an extension "
              "that shows status icons gives it one). It goes on changing the wallpaper on its timer; start "
              "Quorvantile again, from the applications menu or with \"quorvantile\" in a terminal, to open its "
              "settings, from where it can also be quit.";
    for (const char* text :
         {reached,
          "Two themes are ready: \"General Theme\" with a few landscapes and, where installed, "
          "\"Astrophotography\". In the settings you can add your own folders of pictures, choose how and "
          "when the wallpaper changes, and put a calendar or text on your desktop.",
          "Your file manager now offers \"Set as wallpaper\" for pictures (BMP, GIF, JPEG and icons) that "
          "another program on this computer opens.",
          "The settings open next."}) {
        auto* l = new QLabel(text);
        l->setWordWrap(true);
        layout->addWidget(l);
    }
    btnSettings = new QPushButton("Quorvantile Settings", this);
    btnSettings->setObjectName("btnSettings");
    btnSettings->setDefault(true);
    connect(btnSettings, &QPushButton::clicked, this, [this] { SettingsButtonClick(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnSettings);
    layout->addLayout(buttons);
    setFixedWidth(440);
    adjustSize();
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->geometry().center() - rect().center());
}

void TFirstTimeForm::SettingsButtonClick()
{
    close();
}

// Every way out of the window (button, close box, Esc) passes here.
void TFirstTimeForm::done(int result)
{
    if (!fSettingsOpened) {
        fSettingsOpened = true;
        hide();
        if (fOpenSettings)
            fOpenSettings();
    }
    QDialog::done(result);
}

void ShowFirstTimeWindow()
{
    TFirstTimeForm form(
        nullptr, [] { MainWindow->RegisterShellExtension(0); }, [] { MainWindow->Services.ShowSettingsDialog(false); },
        MainWindow->TrayIcon && MainWindow->TrayIcon->AreaAvailable());
    form.exec();
}
