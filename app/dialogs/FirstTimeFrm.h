#pragma once
// The first-run window: greets a new user, registers the shell extension and, however it is
// closed, leads into the settings dialog.
#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;

class TFirstTimeForm : public QDialog {
    Q_OBJECT
public:
    // RegisterExtension runs at creation; its error goes to the program's error handler and the
    // window is made all the same, and what it returns (which running file managers show the
    // entry only once they start again) is said with the entry. OpenSettings
    // runs once when the window closes, whichever way. NotificationArea: the program's icon can
    // be shown there; without one the window says how else the program is reached.
    TFirstTimeForm(QWidget* owner, const std::function<QString()>& registerExtension,
                   std::function<void()> openSettings, bool notificationArea);

    // Says how the program is reached as things are now: a panel that started after the
    // program shows its icon.
    void SetNotificationArea(bool notificationArea);

    QPushButton* btnSettings;

    void done(int result) override;

private:
    void SettingsButtonClick();

    QLabel* fReached = nullptr;
    std::function<void()> fOpenSettings;
    bool fSettingsOpened = false;
};

// Entry point of the first-run window: created on demand, shown modally, freed.
void ShowFirstTimeWindow();
