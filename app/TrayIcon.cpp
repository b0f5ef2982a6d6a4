#include "TrayIcon.h"
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyleHints>

TTrayNotifyIcon::TTrayNotifyIcon(QObject* owner, std::unique_ptr<TTrayBackend> backend)
    : QObject(owner)
    , fBackend(backend ? std::move(backend) : CreateTrayBackend())
{
    SetDefaultIcon();
    fClickTimer.setSingleShot(true);
    // A coarse timer may fire early, before a second click could still arrive.
    fClickTimer.setTimerType(Qt::PreciseTimer);
    fClickTimer.setInterval(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    connect(&fClickTimer, &QTimer::timeout, this, &TTrayNotifyIcon::OnButtonTimer);
    connect(fBackend.get(), &TTrayBackend::LeftDown, this, &TTrayNotifyIcon::LeftDown);
    connect(fBackend.get(), &TTrayBackend::DoubleClick, this, &TTrayNotifyIcon::DoubleClick);
    connect(fBackend.get(), &TTrayBackend::RightDown, this, &TTrayNotifyIcon::RightDown);
    // A host that shows menus came or went: the menu goes to it, or back to the icon.
    connect(fBackend.get(), &TTrayBackend::MenuHostChanged, this, [this] { SetPopupMenu(fPopupMenu); });
    connect(fBackend.get(), &TTrayBackend::AreaChanged, this, &TTrayNotifyIcon::AreaChanged);
}

TTrayNotifyIcon::~TTrayNotifyIcon()
{
    EndMenuVeto();
    if (fIconVisible)
        SendTrayMessage(TrayMessage::Delete, nifAll);
}

void TTrayNotifyIcon::SetDefaultIcon()
{
    fDefaultIcon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
}

QIcon TTrayNotifyIcon::ActiveIconHandle() const
{
    return fIcon.isNull() ? fDefaultIcon : fIcon;
}

QString TTrayNotifyIcon::TipText() const
{
    if (fHint.size() <= MaxTipLength)
        return fHint;
    int n = MaxTipLength;
    if (fHint.at(n - 1).isHighSurrogate())
        --n;
    return fHint.left(n);
}

void TTrayNotifyIcon::SendTrayMessage(TrayMessage message, int flags)
{
    switch (message) {
    case TrayMessage::Add:
        fBackend->Add(ActiveIconHandle(), TipText());
        break;
    case TrayMessage::Modify:
        if (flags & nifTip)
            fBackend->ModifyTip(TipText());
        if (flags & nifIcon)
            fBackend->ModifyIcon(ActiveIconHandle());
        break;
    case TrayMessage::Delete:
        fBackend->Remove();
        break;
    }
}

void TTrayNotifyIcon::SetIconVisible(bool value)
{
    if (value == fIconVisible)
        return;
    fIconVisible = value;
    SendTrayMessage(value ? TrayMessage::Add : TrayMessage::Delete, nifAll);
}

void TTrayNotifyIcon::SetHint(const QString& value)
{
    if (value == fHint)
        return;
    fHint = value;
    if (fIconVisible)
        SendTrayMessage(TrayMessage::Modify, nifTip);
}

void TTrayNotifyIcon::SetIcon(const QIcon& value)
{
    fIcon = value;
    if (fIconVisible)
        SendTrayMessage(TrayMessage::Modify, nifIcon);
}

void TTrayNotifyIcon::SetHideTask(bool value)
{
    // The main window is never shown, so the program has no taskbar button to hide.
    fHideTask = value;
}

void TTrayNotifyIcon::SetPopupMenu(QMenu* value)
{
    EndMenuVeto();
    disconnect(fMenuShow);
    disconnect(fMenuHide);
    // A QPointer forgets the menu when it is destroyed.
    fPopupMenu = value;
    if (!fBackend->HostShowsMenu())
        return;
    fBackend->ExportMenu(value);
    if (value) {
        fMenuShow = connect(value, &QMenu::aboutToShow, this, &TTrayNotifyIcon::MenuAboutToShow);
        fMenuHide = connect(value, &QMenu::aboutToHide, this, &TTrayNotifyIcon::EndMenuVeto);
    }
}

void TTrayNotifyIcon::DropQueuedPresses()
{
    const QScopedValueRollback<bool> dropping(fDropping, true);
    fBackend->FlushPresses();
}

void TTrayNotifyIcon::LeftDown()
{
    if (fDropping)
        return;
    // A second press of a double click must not restart the wait.
    if (!fClickTimer.isActive()) {
        fClickTimer.start();
        return;
    }
    // A host without double clicks sends one activation per click: the second within the
    // double-click time is the double click, and a third adds nothing.
    if (fBackend->HostShowsMenu() && !NoShowClick)
        DoubleClick();
}

void TTrayNotifyIcon::DoubleClick()
{
    if (fDropping)
        return;
    // Only a click still waiting is suppressed; a stale flag would swallow the next click.
    if (fClickTimer.isActive())
        NoShowClick = true;
    if (OnDblClick)
        OnDblClick(this);
}

void TTrayNotifyIcon::RightDown()
{
    if (!fPopupMenu)
        return;
    bool doPopup = true;
    if (OnPopup)
        OnPopup(this, doPopup);
    // OnPopup may have destroyed the menu.
    if (doPopup && fPopupMenu) {
        // Asked already: the menu's announcement that it shows must not ask again.
        const QScopedValueRollback<bool> popping(fPopping, true);
        fBackend->PopupMenu(fPopupMenu);
    }
}

void TTrayNotifyIcon::MenuAboutToShow()
{
    if (fPopping)
        return;
    EndMenuVeto();
    bool doPopup = true;
    if (OnPopup)
        OnPopup(this, doPopup);
    if (doPopup || !fPopupMenu)
        return;
    // The host shows its menu whatever the answer: a veto leaves nothing in it to choose. As a
    // group the items keep their own states, also those set while they are greyed.
    fVetoed = new QActionGroup(this);
    fVetoed->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    for (QAction* a : fPopupMenu->actions())
        fVetoed->addAction(a);
    fVetoed->setEnabled(false);
}

void TTrayNotifyIcon::EndMenuVeto()
{
    if (!fVetoed)
        return;
    fVetoed->setEnabled(true);
    delete fVetoed;
    fVetoed = nullptr;
}

void TTrayNotifyIcon::OnButtonTimer()
{
    fClickTimer.stop();
    const bool show = !NoShowClick;
    NoShowClick = false;
    if (show && OnClick)
        OnClick(this);
}
