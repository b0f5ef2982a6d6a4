#include "platform/SingleInstance.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// The lock is ours but the socket path is taken by something that cannot be removed:
// the instance still runs, and says that later starts cannot reach it.
TEST(SingleInstanceTest, FailedListenIsReported)
{
    SingleInstance first("Quorvantile blocked");
    ASSERT_TRUE(QDir().mkpath(first.serverName() + "/occupied"));
    testing::internal::CaptureStderr();
    const bool held = first.acquire();
    const std::string err = testing::internal::GetCapturedStderr();
    QDir(first.serverName()).removeRecursively();
    EXPECT_TRUE(held);
    EXPECT_FALSE(first.listenError().isEmpty());
    EXPECT_NE(err.find("cannot listen"), std::string::npos) << err;
    EXPECT_NE(err.find("Quorvantile blocked"), std::string::npos) << err;
}

// A socket left by an instance that was killed is replaced, and a later start reaches the new one.
TEST(SingleInstanceTest, StaleSocketIsReplaced)
{
    SingleInstance first("Quorvantile stale socket");
    {
        const QByteArray path = QFile::encodeName(first.serverName());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(size_t(path.size()), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd); // the file stays, with no one listening
    }
    int activations = 0;
    first.setOnActivate([&] { ++activations; });
    ASSERT_TRUE(first.acquire());
    EXPECT_TRUE(first.listenError().isEmpty()) << qPrintable(first.listenError());
    SingleInstance second("Quorvantile stale socket");
    EXPECT_FALSE(second.acquire());
    QElapsedTimer t;
    t.start();
    while (activations == 0 && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(activations, 1);
}
