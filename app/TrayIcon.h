#pragma once
// The icon in the desktop's notification area. Mouse presses become component events:
// a click is reported one double-click time after the button went down and not at all
// when a double click follows; a right press offers OnPopup the chance to veto, then
// pops the assigned menu at the cursor. A host that shows the exported menu itself and
// knows no double click gets the menu (OnPopup's veto greys its items for that opening),
// and two of its activations within the double-click time are a double click.
#include "platform/TrayBackend.h"
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QActionGroup;

using TTrayNotifyEvent = std::function<void(QObject* sender)>;
using TTrayPopEvent = std::function<void(QObject* sender, bool& doPopup)>;

class TTrayNotifyIcon : public QObject {
    Q_OBJECT
public:
    // The tip text holds at most this many characters.
    static constexpr int MaxTipLength = 63;

    // Without a backend the one from CreateTrayBackend is used.
    explicit TTrayNotifyIcon(QObject* owner = nullptr, std::unique_ptr<TTrayBackend> backend = nullptr);
    ~TTrayNotifyIcon() override;

    const QIcon& Icon() const { return fIcon; }
    void SetIcon(const QIcon& value);
    bool HideTask() const { return fHideTask; }
    void SetHideTask(bool value);
    const QString& Hint() const { return fHint; }
    void SetHint(const QString& value);
    bool IconVisible() const { return fIconVisible; }
    void SetIconVisible(bool value);
    QMenu* PopupMenu() const { return fPopupMenu; }
    void SetPopupMenu(QMenu* value);

    // A notification area is there to show the icon now.
    bool AreaAvailable() const { return fBackend->AreaAvailable(); }

    // Icon, or the default icon when Icon is empty.
    QIcon ActiveIconHandle() const;
    // Hint cut to MaxTipLength characters without splitting a character.
    QString TipText() const;

    // Takes the left presses that reached the program while its GUI thread was busy (the backend
    // delivers them) and drops them, so that none acts once the work is done.
    void DropQueuedPresses();

    TTrayBackend* Backend() const { return fBackend.get(); }
    const QTimer& ClickTimer() const { return fClickTimer; }

    TTrayNotifyEvent OnClick;
    TTrayNotifyEvent OnDblClick;
    TTrayPopEvent OnPopup;

signals:
    // AreaAvailable may say otherwise now (a panel started after the program, or went).
    void AreaChanged();

private:
    enum class TrayMessage { Add, Modify, Delete };
    enum TrayFlags { nifIcon = 2, nifTip = 4, nifAll = 7 };
    void SendTrayMessage(TrayMessage message, int flags);
    void SetDefaultIcon();

    void LeftDown();
    void DoubleClick();
    void RightDown();
    void OnButtonTimer();
    // The host is about to show the exported menu.
    void MenuAboutToShow();
    void EndMenuVeto();

    std::unique_ptr<TTrayBackend> fBackend;
    QIcon fDefaultIcon;
    QIcon fIcon;
    bool fHideTask = false;
    QString fHint;
    bool fIconVisible = false;
    QPointer<QMenu> fPopupMenu;
    QMetaObject::Connection fMenuShow, fMenuHide;
    // While OnPopup has vetoed a host-drawn menu: its items, greyed as a group.
    QActionGroup* fVetoed = nullptr;
    bool fPopping = false;
    bool fDropping = false;
    bool NoShowClick = false;
    QTimer fClickTimer;
};
