#include "platform/SingleInstance.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

TEST(SingleInstanceTest, LaterStartFailsAndAsksTheFirstToComeForwardOnce)
{
    SingleInstance first("Quorvantile test instance");
    int activations = 0;
    first.setOnActivate([&] { ++activations; });
    ASSERT_TRUE(first.acquire());

    SingleInstance second("Quorvantile test instance");
    EXPECT_FALSE(second.acquire());
    EXPECT_FALSE(second.isHeld());

    QElapsedTimer t;
    t.start();
    while (activations == 0 && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(activations, 1);
}

TEST(SingleInstanceTest, LockOfADeadProcessDoesNotBlock)
{
    SingleInstance probe("Quorvantile stale");
    // A lock file left by a process that no longer runs (pid far above any live one).
    QFile f(probe.lockPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("999999\nquorvantile\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    f.close();
    EXPECT_TRUE(probe.acquire());
}

TEST(SingleInstanceTest, ReleasedLockCanBeTakenAgain)
{
    {
        SingleInstance a("Quorvantile release");
        ASSERT_TRUE(a.acquire());
    }
    SingleInstance b("Quorvantile release");
    EXPECT_TRUE(b.acquire());
}
