// The lock the changes of one user's processes take in turn.
#include "platform/FileLock.h"
#include "support/TestProcesses.h"
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// One byte from Fd, 0 when none came within TimeoutMs (the writer died or hangs).
char readByte(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    if (::poll(&p, 1, timeoutMs) != 1 || ::read(fd, &c, 1) != 1)
        return 0;
    return c;
}

// A child process that takes the lock of Path, says 'x' on Ready, and holds it until it reads
// a byte from Release or is killed. Forked before this process takes any lock: a child shares
// the locks of the files its parent has open.
pid_t holdInChild(const QString& path, int ready, int release)
{
    const pid_t child = fork();
    if (child == 0) {
        testsupport::bindForkedChild();
        try {
            TFileLock lock(path, 10000);
            static_cast<void>(::write(ready, "x", 1));
            char c;
            static_cast<void>(::read(release, &c, 1));
        } catch (...) {
            _exit(1);
        }
        pause();
    }
    return child;
}
} // namespace

// Another process's lock holds this one up until the wait is over, then fails naming the file;
// once that process dies, however it dies, the lock is free.
TEST(FileLock, ALiveHolderKeepsOthersWaitingAndADeadOneLetsGo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("wallpaper.lock");
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = holdInChild(path, ready[1], release[0]);
    ASSERT_GT(holder, 0);
    ASSERT_EQ(readByte(ready[0], 10000), 'x');
    QElapsedTimer waited;
    waited.start();
    try {
        TFileLock lock(path, 300);
        ADD_FAILURE() << "took a lock another process holds";
    } catch (const EInOutError& e) {
        EXPECT_TRUE(e.message().contains(path)) << qPrintable(e.message());
        EXPECT_TRUE(e.message().contains("0.3 seconds")) << qPrintable(e.message());
    }
    EXPECT_GE(waited.elapsed(), 300);
    ::kill(holder, SIGKILL);
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
    EXPECT_NO_THROW(TFileLock(path, 10000));
    // The file stays for the next one.
    EXPECT_TRUE(QFile::exists(path));
}

// A process that waits gets the lock as soon as its holder lets go.
TEST(FileLock, AWaiterTakesItOnceTheHolderLetsGo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("wallpaper.lock");
    int ready[2], release[2], got[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    ASSERT_EQ(pipe(got), 0);
    const pid_t holder = holdInChild(path, ready[1], release[0]);
    ASSERT_GT(holder, 0);
    ASSERT_EQ(readByte(ready[0], 10000), 'x');
    const pid_t waiter = fork();
    if (waiter == 0) {
        testsupport::bindForkedChild();
        static_cast<void>(::write(ready[1], "w", 1));
        try {
            TFileLock lock(path, 30000);
            static_cast<void>(::write(got[1], "g", 1));
            _exit(0);
        } catch (...) {
        }
        _exit(1);
    }
    ASSERT_GT(waiter, 0);
    ASSERT_EQ(readByte(ready[0], 10000), 'w');
    ASSERT_EQ(::write(release[1], "r", 1), 1);
    EXPECT_EQ(readByte(got[0], 30000), 'g');
    int status = 0;
    ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::kill(holder, SIGKILL);
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
    for (int fd : {ready[0], ready[1], release[0], release[1], got[0], got[1]})
        ::close(fd);
}

// A lock file that cannot be opened is an error naming it: a folder that is not there, and a
// link put in the lock's place, which is not followed.
TEST(FileLock, AFileThatCannotBeOpenedIsAnErrorNamingIt)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("elsewhere");
    ASSERT_TRUE(QFile::link(target, dir.filePath("wallpaper.lock")));
    for (const QString& path : {dir.filePath("gone/wallpaper.lock"), dir.filePath("wallpaper.lock")}) {
        try {
            TFileLock lock(path, 0);
            ADD_FAILURE() << "took the lock of " << qPrintable(path);
        } catch (const EInOutError& e) {
            EXPECT_TRUE(e.message().contains(path)) << qPrintable(e.message());
        }
    }
    EXPECT_FALSE(QFile::exists(target));
}
