#pragma once
// What the programs of a private session show through the accessibility bus (AT-SPI), read and
// worked as an assistive tool does: found by role and name, placed on screen, their actions done.
#include <QDBusConnection>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

namespace testsupport {

struct AccessibleNode {
    QString service;
    QString path;
    QString name;
    QString role; // the toolkit's role name ("menu item", "icon", …)
};

class AccessibilityBus {
public:
    // Asks the session bus at SessionBusAddress for its accessibility bus (started on demand).
    explicit AccessibilityBus(const QString& sessionBusAddress);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool connected() const;
    // Every node showing on screen below the desktop (the applications registered) and below the
    // popups that said they show, walked depth first, that Match accepts; a subtree that is not
    // showing is passed over.
    std::vector<AccessibleNode> showing(const std::function<bool(const AccessibleNode&)>& match);
    // The first showing node of that role and name; empty service when none.
    AccessibleNode find(const QString& role, const QString& name);
    // The names of the showing nodes of that role.
    QStringList names(const QString& role);
    // Its place on screen; empty when it has none.
    QRect extents(const AccessibleNode& node);
    // Does its first action (a menu item's "click"); true when the program says it did.
    bool doAction(const AccessibleNode& node);

private:
    class PopupWatch;
    QString fName;
    QDBusConnection fBus;
    std::unique_ptr<PopupWatch> fPopups;
    void walk(const AccessibleNode& node, int depth, const std::function<bool(const AccessibleNode&)>& match,
              std::vector<AccessibleNode>& found, int& budget);
};

} // namespace testsupport
