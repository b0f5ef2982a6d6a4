// A host's requests to the exported menu as hostile input: any id, event and property name, in
// any order, while the program rebuilds and changes the menu between them, as it does when the
// host opens it. Every answer must hold together: the layout's ids are unique and each one
// answers every property the interface defines, with a value the bus can carry.
#include "FuzzCheck.h"
#include "FuzzSupport.h"
#include "platform/DBusMenu.h"
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QMenu>
#include <QSet>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Menus are widgets; never destroyed, as the fuzzer exits at will.
    static QApplication* app = new QApplication(*argc, *argv);
    (void)app;
    return 0;
}

namespace {
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : fData(data), fSize(size) {}
    bool atEnd() const { return fPos >= fSize; }
    std::uint8_t byte() { return fPos < fSize ? fData[fPos++] : 0; }
    // Mostly the small ids a menu hands out, sometimes any number at all.
    int id()
    {
        const std::uint8_t b = byte();
        if (b < 0xF0)
            return b % 24;
        return int(std::uint32_t(byte()) << 24 | std::uint32_t(byte()) << 16 | std::uint32_t(byte()) << 8 | byte());
    }
    QString text()
    {
        const int n = byte() % 12;
        QByteArray s;
        for (int i = 0; i < n; ++i)
            s += char(byte());
        return QString::fromLatin1(s);
    }

private:
    const std::uint8_t* fData;
    std::size_t fSize;
    std::size_t fPos = 0;
};

void collect(const TDBusMenuLayout& entry, QList<int>& ids)
{
    ids << entry.id;
    for (const TDBusMenuLayout& child : entry.children)
        collect(child, ids);
}

// Every property the interface defines.
const QStringList kNames{"label",        "enabled",          "visible",   "type",      "toggle-type",
                         "toggle-state", "children-display", "icon-name", "icon-data", "shortcut"};

// A property's answer: an error for an entry that is gone or a name the interface does not
// define, else a value the bus can carry (an empty one would leave the host's call unanswered).
TDBusMenu::Lookup checkedProperty(TDBusMenu& exported, int id, const QString& name, QVariant& value)
{
    value = QVariant();
    const TDBusMenu::Lookup found = exported.Property(id, name, value);
    if (found == TDBusMenu::Lookup::Found)
        fuzz::Check(value.isValid() && QDBusMetaType::typeToSignature(value.metaType()) != nullptr);
    fuzz::Check((found == TDBusMenu::Lookup::UnknownProperty) == (found != TDBusMenu::Lookup::UnknownId &&
                                                                  !kNames.contains(name)));
    return found;
}
const QStringList kEvents{"clicked", "closed", "opened", "hovered"};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    auto menu = std::make_unique<QMenu>();
    QMenu* themes = menu->addMenu("&Themes");
    menu->addAction("&Change Wallpaper");
    menu->addSeparator();
    QAction* autoChange = menu->addAction("Auto_Change");
    autoChange->setCheckable(true);
    // Rebuilt at every opening, as the themes are; a click removes the clicked entry.
    int rebuilds = 0;
    QObject::connect(menu.get(), &QMenu::aboutToShow, [&] {
        qDeleteAll(themes->actions());
        for (int i = 0; i < 1 + rebuilds++ % 4; ++i)
            QObject::connect(themes->addAction(QString("Theme %1").arg(i)), &QAction::triggered, themes, [themes, i] {
                if (i < themes->actions().size())
                    delete themes->actions().at(i);
            });
    });
    TDBusMenu exported(QDBusConnection(QString()), "/MenuBar");
    exported.SetMenu(menu.get());

    while (!in.atEnd()) {
        switch (in.byte() % 9) {
        case 0: {
            TDBusMenuLayout layout;
            const int parent = in.id();
            if (exported.Layout(parent, int(in.byte() % 4) - 1,
                                in.byte() % 2 ? QStringList() : kNames.mid(in.byte() % kNames.size()),
                                layout))
                fuzz::Check(layout.id == parent);
            break;
        }
        case 1:
            exported.GroupProperties({in.id(), in.id(), in.id()}, {in.text()});
            break;
        case 2: {
            QVariant value;
            checkedProperty(exported, in.id(), in.byte() % 2 ? in.text() : kNames.value(in.byte() % kNames.size()), value);
            break;
        }
        case 3: {
            bool changed = false;
            exported.AboutToShow(in.id(), changed);
            break;
        }
        case 4:
            exported.Event(in.id(), in.byte() % 2 ? in.text() : kEvents.value(in.byte() % 4));
            break;
        case 5:
            // The clicks the events queued.
            QCoreApplication::sendPostedEvents();
            break;
        case 6:
            if (!menu->actions().isEmpty())
                delete menu->actions().value(in.byte() % menu->actions().size());
            break;
        case 7:
            menu->addAction(in.text())->setEnabled(in.byte() % 2);
            break;
        case 8:
            exported.SetMenu(in.byte() % 4 ? menu.get() : nullptr);
            break;
        }
    }
    QCoreApplication::sendPostedEvents();

    // Whatever happened, the whole layout is one of unique ids that each answer.
    exported.SetMenu(menu.get());
    TDBusMenuLayout all;
    fuzz::Check(exported.Layout(0, -1, {}, all));
    QList<int> ids;
    collect(all, ids);
    fuzz::Check(QSet<int>(ids.cbegin(), ids.cend()).size() == ids.size());
    for (const int id : ids) {
        const QList<TDBusMenuItem> carried = exported.GroupProperties({id}, {});
        fuzz::Check(carried.size() == 1);
        for (const QString& name : kNames) {
            QVariant value;
            fuzz::Check(checkedProperty(exported, id, name, value) == TDBusMenu::Lookup::Found);
            // What the entry carries is what it answers.
            fuzz::Check(!carried[0].properties.contains(name) || carried[0].properties.value(name) == value);
        }
    }
    menu.reset();
    QCoreApplication::sendPostedEvents();
    // The entries are gone with the menu: the ids they had are errors now.
    for (const int id : ids) {
        QVariant label;
        fuzz::Check(id == 0 || checkedProperty(exported, id, "label", label) == TDBusMenu::Lookup::UnknownId);
    }
    return 0;
}
