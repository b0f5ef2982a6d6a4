// The program's StatusNotifierItem on a private session bus, with the stand-in watcher of
// support/StatusNotifierHost and a client of its own that any program could be.
#include "platform/StatusNotifierItem.h"
#include "support/NotificationService.h"
#include "support/StatusNotifierHost.h"
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {
struct HostNewsCase {
    const char* what;
    bool watcher;        // a watcher owns its name when the news comes
    bool hostRegistered; // what it answers
    bool listsItem;
    bool believed;
};

class HostNews : public ::testing::TestWithParam<HostNewsCase> {};
} // namespace

// "A host registered" may come from anyone: the item asks the watcher, and counts a host as
// showing it (so that an X tray's icon gives way) only where the watcher says that one is
// registered and lists the item. Whatever the news did, a watcher that does have a host and
// lists the item, appearing or announcing its host itself, is believed.
TEST_P(HostNews, AHostIsBelievedOnlyWhereTheWatcherSaysSoAndListsTheItem)
{
    const HostNewsCase& c = GetParam();
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        FAIL() << "dbus-daemon is not installed (scripts/setup.sh installs it)";
    testsupport::PrivateSessionBus bus;
    ASSERT_TRUE(bus.running());
    const QDBusConnection programBus = QDBusConnection::connectToBus(bus.address(), "sni-test-program");
    QDBusConnection anyone = QDBusConnection::connectToBus(bus.address(), "sni-test-anyone");
    struct Disconnect {
        ~Disconnect()
        {
            QDBusConnection::disconnectFromBus("sni-test-program");
            QDBusConnection::disconnectFromBus("sni-test-anyone");
        }
    } disconnect;
    ASSERT_TRUE(programBus.isConnected() && anyone.isConnected());

    TStatusNotifierItem item(programBus);
    QList<bool> changes;
    QObject::connect(&item, &TStatusNotifierItem::HostPresenceChanged, [&] { changes << item.HostPresent(); });
    item.Show();
    std::unique_ptr<testsupport::StatusNotifierWatcher> watcher;
    if (c.watcher) {
        // It comes without a host: the item registers with it and hears that none shows it.
        watcher = std::make_unique<testsupport::StatusNotifierWatcher>(bus.address());
        watcher->setHostRegistered(false);
        ASSERT_TRUE(watcher->ok());
        ASSERT_TRUE(watcher->waitForItem(10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return watcher->questions() == 1; }, 10000));
        watcher->setHostRegistered(c.hostRegistered);
        watcher->setListsItems(c.listsItem);
    }
    ASSERT_FALSE(item.HostPresent());

    anyone.send(QDBusMessage::createSignal("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                           "StatusNotifierHostRegistered"));
    if (c.believed) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return item.HostPresent(); }, 10000));
        EXPECT_EQ(changes, QList<bool>{true});
        return;
    }
    // Its questions answered, a call on the item from the one who answered (or who sent the
    // news, where no one did) comes after the answers: the item has taken them by its reply.
    if (watcher) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return watcher->questions() == (c.hostRegistered ? 3 : 2); }, 10000))
            << "the watcher was asked " << watcher->questions() << " questions";
        ASSERT_FALSE(watcher->menuPath().isEmpty());
    } else {
        QDBusMessage status = QDBusMessage::createMethodCall(programBus.baseService(), "/StatusNotifierItem",
                                                             "org.freedesktop.DBus.Properties", "Get");
        status.setArguments({QString("org.kde.StatusNotifierItem"), QString("Status")});
        ASSERT_EQ(testsupport::callAnswering(anyone, status, 10000).type(), QDBusMessage::ReplyMessage);
    }
    EXPECT_FALSE(item.HostPresent());
    EXPECT_TRUE(changes.isEmpty());

    // A host that does show the item.
    if (watcher) {
        watcher->setHostRegistered(true);
        watcher->setListsItems(true);
        emit watcher->StatusNotifierHostRegistered();
    } else {
        watcher = std::make_unique<testsupport::StatusNotifierWatcher>(bus.address());
        ASSERT_TRUE(watcher->ok());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return item.HostPresent(); }, 10000));
    EXPECT_EQ(changes, QList<bool>{true});
}

INSTANTIATE_TEST_SUITE_P(
    StatusNotifierItem, HostNews,
    ::testing::Values(HostNewsCase{"NoWatcher", false, false, false, false},
                      HostNewsCase{"AWatcherWithoutAHost", true, false, true, false},
                      HostNewsCase{"AWatcherWhoseHostDoesNotListTheItem", true, true, false, false},
                      HostNewsCase{"AWatcherWhoseHostListsTheItem", true, true, true, true}),
    [](const ::testing::TestParamInfo<HostNewsCase>& i) { return std::string(i.param.what); });
