// Desktop notifications over a real (private) session bus, answered by a stand-in service.
#include "platform/DesktopNotification.h"
#include "support/NotificationService.h"
#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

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
        TDBusNotifier notifier(Client);
        EXPECT_TRUE(NotifyAndWait(notifier, "The wallpaper was not changed", c.body, 10000));
        ASSERT_TRUE(service.waitForNotifications(1, 10000));
        const auto got = service.received();
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].summary, "The wallpaper was not changed");
        EXPECT_EQ(got[0].body, c.arrives);
        EXPECT_EQ(got[0].appName, QCoreApplication::applicationName());
        // No icon file beside this test's binary nor in a share/ above it: the installed icon's name.
        EXPECT_EQ(got[0].appIcon.toStdString(), "quorvantile");
        // Nothing to click, and gone after the service's own time.
        EXPECT_TRUE(got[0].actions.isEmpty());
        EXPECT_EQ(got[0].expireTimeout, -1);
    }
}

TEST_F(NotifierOverDBus, NoServiceIsNoAnswer)
{
    TDBusNotifier notifier(Client);
    EXPECT_FALSE(NotifyAndWait(notifier, "summary", "body", 10000));
    {
        NotificationService service(bus.address());
        ASSERT_TRUE(service.registered());
        EXPECT_TRUE(NotifyAndWait(notifier, "summary", "body", 10000));
    }
    // The service has left the bus again.
    EXPECT_FALSE(NotifyAndWait(notifier, "summary", "body", 10000));
}

TEST(Notifier, NoBusIsNoAnswer)
{
    TDBusNotifier notifier("no-such-connection");
    EXPECT_FALSE(NotifyAndWait(notifier, "summary", "body", 10000));
}

// A service that is installed but never starts, or that takes a notification and never answers,
// holds no caller: Notify returns at once, and the answer comes when the service gives one, or
// as "not taken" once the notifier's time is up.
TEST(NotifierOverDBusSlowService, NotifyReturnsAtOnceAndTheAnswerComesLater)
{
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        FAIL() << "dbus-daemon is not installed (scripts/setup.sh installs it)";
    constexpr int timeoutMs = 3000;
    struct Case {
        const char* name;
        bool neverStarts; // else a service that holds its answer until released
        bool taken;
    };
    for (const Case& c : {Case{"installed, never starts", true, false}, Case{"answers when released", false, true}}) {
        SCOPED_TRACE(c.name);
        PrivateSessionBus bus(c.neverStarts ? testsupport::notificationsThatNeverStart() : QMap<QString, QString>{});
        ASSERT_TRUE(bus.running());
        const QString client = QString("slow-service-client-") + (c.neverStarts ? "a" : "b");
        ASSERT_TRUE(QDBusConnection::connectToBus(bus.address(), client).isConnected());
        std::unique_ptr<NotificationService> service;
        if (!c.neverStarts) {
            service = std::make_unique<NotificationService>(bus.address(), QStringList{"body"},
                                                            NotificationService::Answers::Held);
            ASSERT_TRUE(service->registered());
        }
        // Outlives a case that fails before the answer came.
        const auto answer = std::make_shared<std::optional<bool>>();
        QElapsedTimer sending;
        sending.start();
        TDBusNotifier(client, timeoutMs).Notify("summary", "body", [answer](bool taken) { *answer = taken; });
        EXPECT_LT(sending.elapsed(), timeoutMs / 2) << "Notify waited for the service";
        EXPECT_FALSE(answer->has_value()) << "answered before the event loop ran";
        if (c.neverStarts) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return bus.startedOnDemand(); }, 10000)) << "the bus never tried";
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !service->received().isEmpty(); }, 10000));
            service->release();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer->has_value(); }, 20000));
        EXPECT_EQ(answer->value_or(!c.taken), c.taken);
        QDBusConnection::disconnectFromBus(client);
    }
}

} // namespace
