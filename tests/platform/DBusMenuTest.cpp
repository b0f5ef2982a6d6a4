// A popup menu exported as a dbusmenu on a private bus, read and clicked by a client as a host
// does: what the host shows, the announcements its owner rebuilds the menu on, and the choices.
#include "platform/DBusMenu.h"
#include "support/NotificationService.h"
#include "support/StatusNotifierHost.h"
#include <QActionGroup>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMenu>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace {
const char kPath[] = "/MenuBar";
const char kInterface[] = "com.canonical.dbusmenu";

class DBusMenuOverBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            FAIL() << "dbus-daemon is not installed (scripts/setup.sh installs it)";
        ASSERT_TRUE(bus.running());
        server = QDBusConnection::connectToBus(bus.address(), "dbusmenu-test-server");
        client = QDBusConnection::connectToBus(bus.address(), "dbusmenu-test-client");
        ASSERT_TRUE(server.isConnected() && client.isConnected());
        exported = std::make_unique<TDBusMenu>(server, kPath);
        ASSERT_TRUE(exported->Exported());
    }
    void TearDown() override
    {
        exported.reset();
        QDBusConnection::disconnectFromBus("dbusmenu-test-server");
        QDBusConnection::disconnectFromBus("dbusmenu-test-client");
    }
    QDBusMessage call(const QString& method, const QVariantList& args)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(server.baseService(), kPath, kInterface, method);
        m.setArguments(args);
        // The exporting side answers from this thread's loop.
        return testsupport::callAnswering(client, m, 5000);
    }
    testsupport::MenuEntry layout() { return testsupport::menuFromLayout(call("GetLayout", {0, -1, QStringList()})); }

    testsupport::PrivateSessionBus bus;
    QDBusConnection server{QString()};
    QDBusConnection client{QString()};
    std::unique_ptr<TDBusMenu> exported;
};
} // namespace

// Labels arrive as the user reads them in the program: a file name's "_" and a literal "&" stay,
// the access key's "&" becomes the host's mark.
TEST_F(DBusMenuOverBus, TheHostShowsWhatTheMenuShows)
{
    QMenu menu;
    menu.addAction("&Change Wallpaper");
    QAction* header = menu.addAction("my_holiday_photo.bmp");
    header->setEnabled(false);
    menu.addAction("Fish && Chips");
    menu.addSeparator();
    QMenu* themes = menu.addMenu("&Themes");
    auto* group = new QActionGroup(themes);
    for (const char* name : {"Sequence", "Random"}) {
        QAction* a = themes->addAction(name);
        a->setCheckable(true);
        group->addAction(a);
    }
    group->actions().first()->setChecked(true);
    QAction* autoChange = menu.addAction("AutoChange");
    autoChange->setCheckable(true);
    menu.addAction("Hidden")->setVisible(false);
    exported->SetMenu(&menu);

    const testsupport::MenuEntry got = layout();
    EXPECT_EQ(got.labels().join(", ").toStdString(),
              "Change Wallpaper, my_holiday_photo.bmp, Fish & Chips, -, Themes, AutoChange");
    ASSERT_NE(got.find("Change Wallpaper"), nullptr);
    EXPECT_EQ(got.find("Change Wallpaper")->label.toStdString(), "_Change Wallpaper");
    EXPECT_FALSE(got.find("my_holiday_photo.bmp")->enabled);
    EXPECT_EQ(got.find("Themes")->labels().join(", ").toStdString(), "Sequence, Random");
    EXPECT_EQ(got.find("Sequence")->toggleState, 1);
    EXPECT_EQ(got.find("Random")->toggleState, 0);
    EXPECT_EQ(got.find("AutoChange")->toggleState, 0);
    EXPECT_EQ(got.find("Change Wallpaper")->toggleState, -1) << "no check mark on a plain entry";
}

// The host announces the opening: the owner rebuilds the menu then, and the host learns that it
// must read it again; a click acts after the host's call has returned; closing is announced.
TEST_F(DBusMenuOverBus, OpeningRebuildsClicksActAndClosingIsAnnounced)
{
    QMenu menu;
    QAction* change = menu.addAction("&Change Wallpaper");
    exported->SetMenu(&menu);
    int rebuilt = 0, hidden = 0, changed = 0, updates = 0;
    QObject::connect(&menu, &QMenu::aboutToShow, [&] { menu.addAction(QString("Theme %1").arg(++rebuilt)); });
    QObject::connect(&menu, &QMenu::aboutToHide, [&] { ++hidden; });
    QObject::connect(exported.get(), &TDBusMenu::LayoutUpdated, [&] { ++updates; });

    const QDBusMessage shown = call("AboutToShow", {0});
    ASSERT_EQ(shown.type(), QDBusMessage::ReplyMessage) << shown.errorMessage().toStdString();
    EXPECT_EQ(rebuilt, 1);
    EXPECT_TRUE(shown.arguments().value(0).toBool()) << "the rebuild was not reported";
    EXPECT_EQ(layout().labels().join(", ").toStdString(), "Change Wallpaper, Theme 1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return updates > 0; }, 5000)) << "no LayoutUpdated";

    // The entry opens a window with a loop of its own, which would hold the host's answer.
    const testsupport::MenuEntry got = layout();
    ASSERT_NE(got.find("Change Wallpaper"), nullptr);
    QDBusMessage m = QDBusMessage::createMethodCall(server.baseService(), kPath, kInterface, "Event");
    m.setArguments({got.find("Change Wallpaper")->id, QString("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    QDBusPendingCallWatcher answer(client.asyncCall(m, 10000));
    bool answeredBefore = false;
    QObject::connect(change, &QAction::triggered, [&] {
        ++changed;
        answeredBefore = QTest::qWaitFor([&] { return answer.isFinished(); }, 3000);
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed == 1; }, 5000));
    EXPECT_TRUE(answeredBefore) << "acted inside the host's call";
    EXPECT_FALSE(answer.isError()) << answer.error().message().toStdString();

    ASSERT_EQ(call("Event", {0, QString("closed"), QVariant::fromValue(QDBusVariant(0)), 0u}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(hidden, 1);
}

// Ids the host holds from an older layout, of entries since removed, are errors, not crashes and
// not another entry's choice.
TEST_F(DBusMenuOverBus, AnEntryThatIsGoneIsAnError)
{
    QMenu menu;
    QAction* gone = menu.addAction("Old theme");
    menu.addAction("Kept");
    exported->SetMenu(&menu);
    const testsupport::MenuEntry before = layout();
    ASSERT_NE(before.find("Old theme"), nullptr);
    const int id = before.find("Old theme")->id;
    delete gone;
    // A new entry may take the freed address: it gets an id of its own.
    menu.addAction("New theme");

    for (const char* method : {"Event", "AboutToShow", "GetLayout", "GetProperty"}) {
        QVariantList args{id};
        if (QString(method) == "Event")
            args << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        else if (QString(method) == "GetLayout")
            args << -1 << QStringList();
        else if (QString(method) == "GetProperty")
            args << QString("label");
        const QDBusMessage reply = call(method, args);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << method;
        EXPECT_EQ(reply.errorName().toStdString(), "com.canonical.dbusmenu.Error.UnknownId") << method;
    }
    const testsupport::MenuEntry after = layout();
    EXPECT_EQ(after.labels().join(", ").toStdString(), "Kept, New theme");
    ASSERT_NE(after.find("New theme"), nullptr);
    EXPECT_NE(after.find("New theme")->id, id);
}

// A host's question for one property gets an answer at once: the entry's own value, the
// interface's default for one the entry does not carry (it carries only what differs), and an
// error for a name the interface does not define.
TEST_F(DBusMenuOverBus, EveryQuestionForAPropertyIsAnswered)
{
    QMenu menu;
    menu.addAction("&Change Wallpaper");
    menu.addSeparator();
    QAction* header = menu.addAction("Options");
    header->setEnabled(false);
    QAction* autoChange = menu.addAction("AutoChange");
    autoChange->setCheckable(true);
    menu.addAction("Hidden")->setVisible(false);
    exported->SetMenu(&menu);
    const testsupport::MenuEntry got = layout();
    ASSERT_EQ(got.children.size(), 5);
    const int change = got.children[0].id, line = got.children[1].id, options = got.children[2].id,
              toggle = got.children[3].id, hidden = got.children[4].id;
    ASSERT_TRUE(got.children[1].separator);

    // The value as it arrives: its D-Bus type where it is not a plain one.
    auto received = [](const QDBusMessage& reply) -> std::string {
        const QVariant v = reply.arguments().value(0).value<QDBusVariant>().variant();
        if (v.canConvert<QDBusArgument>())
            return "dbus " + v.value<QDBusArgument>().currentSignature().toStdString();
        return std::string(v.typeName()) + " " + v.toString().toStdString();
    };
    struct Case {
        int id;
        const char* name;
        const char* value; // null: the unknown-property error
    };
    const Case cases[] = {
        {change, "label", "QString _Change Wallpaper"},
        {change, "enabled", "bool true"},
        {change, "visible", "bool true"},
        {change, "type", "QString standard"},
        {change, "toggle-type", "QString "},
        {change, "toggle-state", "int -1"},
        {change, "children-display", "QString "},
        {change, "icon-name", "QString "},
        {change, "icon-data", "QByteArray "},
        {change, "shortcut", "dbus aas"},
        {line, "type", "QString separator"},
        {line, "label", "QString "},
        {options, "enabled", "bool false"},
        {toggle, "toggle-type", "QString checkmark"},
        {toggle, "toggle-state", "int 0"},
        {hidden, "visible", "bool false"},
        {0, "children-display", "QString submenu"},
        {0, "label", "QString "},
        {change, "no-such-property", nullptr},
        {change, "", nullptr},
        {0, "Label", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.name);
        const QDBusMessage reply = call("GetProperty", {c.id, QString(c.name)});
        if (c.value) {
            ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
            EXPECT_EQ(received(reply), c.value);
        } else {
            EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
            EXPECT_EQ(reply.errorName().toStdString(), "com.canonical.dbusmenu.Error.UnknownProperty")
                << reply.errorMessage().toStdString();
        }
    }
}
