// Desktop notifications over a real (private) session bus, answered by a stand-in service.
#include "platform/DesktopNotification.h"
#include "support/NotificationService.h"
#include <QCoreApplication>
#include <QDBusConnection>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

using testsupport::NotificationService;
using testsupport::PrivateSessionBus;

class NotifierOverDBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            FAIL() << "dbus-daemon is not installed (scripts/setup.sh installs it)";
        ASSERT_TRUE(bus.running());
        ASSERT_TRUE(QDBusConnection::connectToBus(bus.address(), Client).isConnected());
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(Client); }
    static constexpr const char* Client = "notifier-test-client";
    PrivateSessionBus bus;
};

struct MarkupCase {
    const char* name;
    QStringList capabilities;
    QString body;
    QString arrives;
};

TEST_F(NotifierOverDBus, SummaryAndBodyArriveAsWritten)
{
    // A service that reads markup must not take a file name's "<", ">" and "&" as tags.
    const MarkupCase cases[] = {
        {"plain", {"body"}, "/photos/a<b>&c.jpg: \"damaged\"", "/photos/a<b>&c.jpg: \"damaged\""},
        {"markup", {"body", "body-markup"}, "/photos/a<b>&c.jpg", "/photos/a&lt;b&gt;&amp;c.jpg"},
        {"markup, nothing to escape", {"body-markup"}, "/photos/hike.jpg", "/photos/hike.jpg"},
    };
    for (const MarkupCase& c : cases) {
        SCOPED_TRACE(c.name);
        NotificationService service(bus.address(), c.capabilities);
        ASSERT_TRUE(service.registered());
        EXPECT_TRUE(TDBusNotifier(Client).Notify("The wallpaper was not changed", c.body));
        ASSERT_TRUE(service.waitForNotifications(1, 10000));
        const auto got = service.received();
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].summary, "The wallpaper was not changed");
        EXPECT_EQ(got[0].body, c.arrives);
        EXPECT_EQ(got[0].appName, QCoreApplication::applicationName());
        // Nothing to click, and gone after the service's own time.
        EXPECT_TRUE(got[0].actions.isEmpty());
        EXPECT_EQ(got[0].expireTimeout, -1);
    }
}

TEST_F(NotifierOverDBus, NoServiceIsNoAnswer)
{
    EXPECT_FALSE(TDBusNotifier(Client).Notify("summary", "body"));
    {
        NotificationService service(bus.address());
        ASSERT_TRUE(service.registered());
        EXPECT_TRUE(TDBusNotifier(Client).Notify("summary", "body"));
    }
    // The service has left the bus again.
    EXPECT_FALSE(TDBusNotifier(Client).Notify("summary", "body"));
}

TEST(Notifier, NoBusIsNoAnswer)
{
    EXPECT_FALSE(TDBusNotifier("no-such-connection").Notify("summary", "body"));
}

} // namespace
