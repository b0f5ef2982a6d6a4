#pragma once
// A notification area that records what the icon asked of it and lets a test press the mouse.
#include "platform/TrayBackend.h"
#include <QCursor>
#include <QMenu>
#include <QStringList>

// No Q_OBJECT: it adds no signals, and headers of the tests are not run through moc.
class FakeTrayBackend : public TTrayBackend {
public:
    // With a journal the record outlives the backend (the icon owns and destroys it).
    explicit FakeTrayBackend(QStringList* journal = nullptr) : calls(journal ? *journal : fOwn) {}

    bool Add(const QIcon& icon, const QString& tip) override
    {
        calls << "add:" + tip;
        lastIcon = icon;
        present = true;
        return true;
    }
    void ModifyTip(const QString& tip) override { calls << "tip:" + tip; }
    void ModifyIcon(const QIcon& icon) override
    {
        calls << "icon";
        lastIcon = icon;
    }
    void Remove() override
    {
        calls << "remove";
        present = false;
    }
    bool AreaAvailable() const override { return area; }
    bool HostShowsMenu() const override { return hostShowsMenu; }
    void ExportMenu(QMenu* menu) override
    {
        calls << "menu";
        exported = menu;
    }

    void PopupMenu(QMenu* menu) override
    {
        calls << "popup";
        menu->popup(QCursor::pos());
    }

    void pressLeft() { emit LeftDown(); }
    void pressDouble() { emit DoubleClick(); }
    void pressRight() { emit RightDown(); }

private:
    QStringList fOwn;

public:
    QStringList& calls;
    QIcon lastIcon;
    bool present = false;
    // A notification area is there; the host is a StatusNotifierItem host.
    bool area = true;
    bool hostShowsMenu = false;
    QMenu* exported = nullptr;
};
