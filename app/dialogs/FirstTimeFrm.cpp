#include "FirstTimeFrm.h"
#include "SettingsFrm.h"
#include "app/MainWin.h"
#include "app/TrayIcon.h"
#include "platform/ExceptionGuard.h"
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// What gives the program an icon where the current desktop shows none, as a remark for the
// sentence that says so; empty where no remedy is known.
QString NotificationAreaRemedy()
{
    const QStringList tokens = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(':', Qt::SkipEmptyParts);
    auto named = [&](const char* desktop) {
        return std::any_of(tokens.begin(), tokens.end(),
                           [&](const QString& t) { return t.compare(QLatin1String(desktop), Qt::CaseInsensitive) == 0; });
    };
    // Desktops that name GNOME after themselves have panels of their own.
    const bool gnomeShell = named("GNOME") && !named("Budgie") && !named("GNOME-Flashback") && !named("Unity") &&
                            !named("Pantheon");
    if (gnomeShell)
        return " (an extension of GNOME Shell that shows status icons gives it one)";
    if (named("sway") || (tokens.isEmpty() && !qEnvironmentVariable("SWAYSOCK").isEmpty()))
        return " (a bar with a tray in sway's configuration gives it one)";
    return {};
}

} // namespace

TFirstTimeForm::TFirstTimeForm(QWidget* owner, const std::function<QString()>& registerExtension,
                               std::function<void()> openSettings, bool notificationArea)
    : QDialog(owner)
    , fOpenSettings(std::move(openSettings))
{
    // A new user is greeted and led into the settings whatever the file managers' files say:
    // the failure is reported through the error window, and the welcome follows it.
    QString restart;
    guarded([&] { restart = registerExtension(); });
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
    fReached = new QLabel;
    fReached->setWordWrap(true);
    layout->addWidget(fReached);
    SetNotificationArea(notificationArea);
    for (const QString& text :
         QStringList{
          "Two themes are ready: \"General Theme\" with a few landscapes and, where installed, "
          "\"Astrophotography\". In the settings you can add your own folders of pictures, choose how and "
          "when the wallpaper changes, and put a calendar or text on your desktop.",
          "Right-click a picture (BMP, GIF, JPEG or icon) in your file manager and choose \"Set as wallpaper "
          "with Quorvantile\"; in GNOME Files it is in the Scripts submenu, in Caja in \"Caja-Actions actions\" "
          "(or Scripts, without that extension)." + (restart.isEmpty() ? "" : " " + restart),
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
    // As tall as its sentences need, past the two thirds of the screen adjustSize keeps to.
    resize(width(), std::max(height(), layout->totalHeightForWidth(width())));
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->geometry().center() - rect().center());
}

void TFirstTimeForm::SetNotificationArea(bool notificationArea)
{
    // A status-icon host has no double click: the settings are reached through the menu on every panel.
    fReached->setText(
        notificationArea
            ? QString("Quorvantile lives in the notification area of your panel. Click its icon to change the "
                      "wallpaper, and right-click it for its menu, with the settings and everything else.")
            : QString("This desktop has no notification area, so Quorvantile has no icon to click%1. It goes on "
                      "changing the wallpaper on its timer; start Quorvantile again, from the applications menu or "
                      "with \"quorvantile\" in a terminal, to open its settings, from where it can also be quit.")
                  .arg(NotificationAreaRemedy()));
    // The window's height follows the sentence's.
    if (isVisible())
        adjustSize();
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
    TTrayNotifyIcon* icon = MainWindow->TrayIcon;
    TFirstTimeForm form(
        nullptr, [] { return MainWindow->RegisterShellExtension(0); }, [] { MainWindow->Services.ShowSettingsDialog(false); },
        icon && icon->AreaAvailable());
    if (icon)
        QObject::connect(icon, &TTrayNotifyIcon::AreaChanged, &form,
                         [&form, icon] { form.SetNotificationArea(icon->AreaAvailable()); });
    form.exec();
}
