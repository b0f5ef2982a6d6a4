#include "platform/SingleInstance.h"
#include "support/TestSupport.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>
#include <QTest>
#include <gtest/gtest.h>
#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// A later start's request reaches the first instance once, as it was sent.
TEST(SingleInstanceTest, LaterStartFailsAndAsksTheFirstToComeForwardOnce)
{
    using Request = SingleInstance::Request;
    for (const Request sent : {Request::Start, Request::ComeForward}) {
        SingleInstance first("Quorvantile test instance");
        QList<Request> received;
        first.setOnActivate([&](Request r) { received << r; });
        ASSERT_TRUE(first.acquire());

        SingleInstance second("Quorvantile test instance");
        EXPECT_FALSE(second.acquire(sent));
        EXPECT_FALSE(second.isHeld());

        QElapsedTimer t;
        t.start();
        while (received.isEmpty() && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(received, QList<Request>{sent});
    }
}

// A "-file" run's news reaches the first instance as sent, each in a connection of its own, after
// the run's request to come forward.
TEST(SingleInstanceTest, AFileRunsNewsReachesTheFirstInstance)
{
    SingleInstance first("Quorvantile test instance");
    QList<std::pair<QString, bool>> shown;
    int activated = 0;
    first.setOnShown([&](const QString& path, bool tiled) { shown.append({path, tiled}); });
    first.setOnActivate([&](SingleInstance::Request) { ++activated; });
    ASSERT_TRUE(first.acquire());

    SingleInstance fileRun("Quorvantile test instance");
    EXPECT_FALSE(fileRun.acquire(SingleInstance::Request::ComeForward));
    const QString path = QString::fromUtf8("/home/ann/Bilder/Gr\xc3\xbcn\n\"2\".jpg");
    EXPECT_TRUE(fileRun.tellShown(path, true));
    EXPECT_TRUE(fileRun.tellShown("/tmp/b.bmp", false));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2 && activated == 1; }, 5000));
    EXPECT_EQ(shown, (QList<std::pair<QString, bool>>{{path, true}, {"/tmp/b.bmp", false}}));

    // Without a listener the news has nowhere to go.
    SingleInstance nobody("Quorvantile test instance nobody runs");
    EXPECT_FALSE(nobody.tellShown("/tmp/b.bmp", false));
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
    first.setOnActivate([&](SingleInstance::Request) { ++activations; });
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

namespace {
// The lock file a start killed between creating it and writing its id leaves: empty.
void leaveOwnerlessLock(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
}
} // namespace

// A lock that names no owner is taken once it is older than a moment (its owner would have
// written its id at once), not while it may still be being written.
TEST(SingleInstanceTest, ALockThatNamesNoOwnerIsTakenOnceItHasAged)
{
    SingleInstance start("Quorvantile ownerless");
    QElapsedTimer t;
    t.start();
    leaveOwnerlessLock(start.lockPath());
    // The age is the file's, by its time stamp: the file system's coarse clock may put that a few
    // milliseconds before the timer started.
    const QDateTime made = QFileInfo(start.lockPath()).lastModified();
    const bool atOnce = start.acquire();
    if (t.elapsed() < 1000) // else this machine was too slow to tell
        EXPECT_FALSE(atOnce);
    EXPECT_TRUE(testsupport::waitUntil([&] { return start.acquire(); }, 30000));
    EXPECT_GE(made.msecsTo(QDateTime::currentDateTime()), 2000);
    EXPECT_TRUE(start.isHeld());
    SingleInstance later("Quorvantile ownerless");
    EXPECT_FALSE(later.acquire());
}

// However old, a lock that a live process holds open and locked stays its own, named or not.
TEST(SingleInstanceTest, AnOwnerlessLockThatALiveProcessHoldsIsNotTaken)
{
    SingleInstance start("Quorvantile held ownerless");
    leaveOwnerlessLock(start.lockPath());
    const int fd = ::open(QFile::encodeName(start.lockPath()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    QFile f(start.lockPath());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    f.close();
    EXPECT_FALSE(start.acquire());
    EXPECT_TRUE(QFile::exists(start.lockPath()));
    ::close(fd);
    EXPECT_TRUE(start.acquire());
}

// An instance that could not take the lock (its runtime folder was full) still listens: a start
// that takes the lock once there is room is a later start of that instance, not a second one.
TEST(SingleInstanceTest, AStartThatTakesTheLockGoesToAnInstanceThatAnswersWithoutIt)
{
    SingleInstance first("Quorvantile lockless");
    int activations = 0;
    first.setOnActivate([&](SingleInstance::Request) { ++activations; });
    ASSERT_TRUE(first.acquire());
    // As if the first had run without it: the lock is free to take.
    ASSERT_TRUE(QFile::remove(first.lockPath()));

    SingleInstance later("Quorvantile lockless");
    EXPECT_FALSE(later.acquire());
    EXPECT_FALSE(later.isHeld());
    EXPECT_FALSE(QFile::exists(later.lockPath())) << "a later start leaves no lock behind";
    EXPECT_TRUE(QTest::qWaitFor([&] { return activations == 1; }, 5000));

    // The first still answers on its socket.
    SingleInstance another("Quorvantile lockless");
    EXPECT_FALSE(another.acquire());
    EXPECT_TRUE(QTest::qWaitFor([&] { return activations == 2; }, 5000));
}

// The first instance takes the lock before it listens: a later start that comes in between
// still reaches it once it listens, instead of ending with its request lost.
TEST(SingleInstanceTest, ALaterStartReachesAFirstThatListensOnlyAfterItsLock)
{
    SingleInstance probe("Quorvantile starting");
    QLockFile held(probe.lockPath());
    ASSERT_TRUE(held.tryLock(0));
    QLocalServer::removeServer(probe.serverName());
    QLocalServer server;
    QByteArray received;
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* s = server.nextPendingConnection())
            QObject::connect(s, &QLocalSocket::readyRead, [&, s] { received += s->readAll(); });
    });
    // The first is slow to start: it listens only a while after the later start began.
    QTimer::singleShot(400, [&] { server.listen(probe.serverName()); });

    std::atomic<int> result{-1};
    std::thread later([&] {
        SingleInstance second("Quorvantile starting");
        result = second.acquire() ? 1 : 0;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 10000)) << "the later start's request was lost";
    later.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(server.isListening());
}

// Anything but a file where the lock should be is no lock that an instance holds: the start
// says so, with the folder and what is there, and runs; a later start still reaches it.
TEST(SingleInstanceTest, ALockPathThatIsNoFileIsSaidAndTheStartRuns)
{
    struct Case {
        const char* kind;
        std::function<bool(const QString& path)> make;
    };
    const Case cases[] = {
        {"a folder", [](const QString& path) { return QDir().mkdir(path); }},
        {"a named pipe", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"a symbolic link", [](const QString& path) { return QFile::link("/no/such/lock", path); }},
        {"a socket",
         [](const QString& path) {
             const QByteArray name = QFile::encodeName(path);
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::memcpy(addr.sun_path, name.constData(), std::min(size_t(name.size()), sizeof addr.sun_path - 1));
             const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
             ::close(fd);
             return bound;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        SingleInstance first("Quorvantile no file");
        int activations = 0;
        first.setOnActivate([&](SingleInstance::Request) { ++activations; });
        ASSERT_TRUE(c.make(first.lockPath()));
        // A start that opens the named pipe to read it would wait for a writer for good: a
        // writer waits in its open for such a reader and goes at once, so that such a start fails
        // here instead of hanging. Where nothing at the path takes a writer, it ends at once.
        struct Writer {
            const QByteArray path;
            std::atomic<bool> done{false};
            std::thread thread;
            explicit Writer(const QByteArray& p)
                : path(p), thread([this] {
                      while (!done) {
                          const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
                          if (fd < 0 && errno == EINTR)
                              continue;
                          if (fd < 0)
                              return;
                          ::close(fd);
                      }
                  })
            {
            }
            // Before the pipe goes: a reader of our own, held until the writer has ended,
            // releases its open.
            void stop()
            {
                if (!thread.joinable())
                    return;
                done = true;
                const int reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                thread.join();
                if (reader >= 0)
                    ::close(reader);
            }
            ~Writer() { stop(); }
        } writer(QFile::encodeName(first.lockPath()));
        testing::internal::CaptureStderr();
        const bool runs = first.acquire();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(runs);
        EXPECT_FALSE(first.isHeld());
        const QString said = QString("cannot take the lock that keeps it to one instance in \"%1\": "
                                     "\"Quorvantile no file.lock\" there is %2, not a file")
                                 .arg(QFileInfo(first.lockPath()).path(), c.kind);
        EXPECT_EQ(first.lockError().toStdString(), said.toStdString());
        EXPECT_EQ(err, ("Quorvantile: " + said + "; it runs without it, so another start may run beside this one\n").toStdString());

        SingleInstance later("Quorvantile no file");
        EXPECT_FALSE(later.acquire());
        EXPECT_TRUE(QTest::qWaitFor([&] { return activations == 1; }, 5000));
        writer.stop();
        QFileInfo(first.lockPath()).isDir() ? QDir().rmdir(first.lockPath()) : QFile::remove(first.lockPath());
    }
}

namespace {
// What the instances of one test got.
struct Heard {
    QList<SingleInstance::Request> requests;
    QStringList shown;
    void listenTo(SingleInstance& instance)
    {
        instance.setOnActivate([this](SingleInstance::Request r) { requests << r; });
        instance.setOnShown([this](const QString& path, bool) { shown << path; });
    }
};
} // namespace

// Without a session runtime folder, another user's folder under the program's name in the
// temporary folder, with a socket of theirs under the instance's name, is never asked: the first
// start runs in the next name's folder and says once why, a later start and a "-file" run's news
// reach it, and the other user hears nothing.
TEST(SingleInstanceTest, AnotherUsersFolderInTheTemporaryFolderHearsNothing)
{
    testsupport::SharedTempFolder temp;
    const QString why = testsupport::makeForeignFolder(temp.runtimeName(0));
    testsupport::ForeignListener impostor(temp.runtimeName(0) + "/Quorvantile other");
    ASSERT_TRUE(impostor.listening());

    testing::internal::CaptureStderr();
    SingleInstance first("Quorvantile other");
    Heard heard;
    heard.listenTo(first);
    const bool runs = first.acquire();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(runs) << "answered by another user's socket";
    EXPECT_TRUE(first.isHeld());
    EXPECT_EQ(first.lockPath(), temp.runtimeName(1) + "/Quorvantile other.lock");
    EXPECT_EQ(err, QString("Quorvantile: passed over \"%1\" (%2) for the lock and the socket that keep it to one "
                           "instance; they are in \"%3\"\n")
                       .arg(temp.runtimeName(0), why, temp.runtimeName(1))
                       .toStdString());
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(first.serverName()).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is the user's alone";

    SingleInstance fileRun("Quorvantile other");
    EXPECT_FALSE(fileRun.acquire(SingleInstance::Request::ComeForward));
    EXPECT_TRUE(fileRun.tellShown("/pictures/secret.jpg", false));
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard.requests.size() == 1 && heard.shown.size() == 1; }, 5000));
    EXPECT_EQ(heard.shown, QStringList{"/pictures/secret.jpg"});
    EXPECT_EQ(impostor.connections(), 0);
    EXPECT_EQ(impostor.received(), QByteArray());
}

// The folder is used through what was checked: a folder renamed away after the check and
// replaced under its name by another user's gets neither the lock nor the socket, and the
// other user's socket there is not asked.
TEST(SingleInstanceTest, AFolderReplacedAfterItsCheckIsNotTheOneUsed)
{
    testsupport::SharedTempFolder temp;
    SingleInstance first("Quorvantile moved");
    const QString moved = temp.path() + "/moved";
    ASSERT_TRUE(QDir().rename(temp.runtimeName(0), moved));
    testsupport::makeForeignFolder(temp.runtimeName(0), 0777);
    testsupport::ForeignListener impostor(temp.runtimeName(0) + "/Quorvantile moved");
    ASSERT_TRUE(impostor.listening());

    EXPECT_TRUE(first.acquire());
    EXPECT_TRUE(first.isHeld());
    EXPECT_TRUE(QFileInfo::exists(moved + "/Quorvantile moved.lock"));
    EXPECT_TRUE(QFileInfo::exists(moved + "/Quorvantile moved"));
    EXPECT_FALSE(QFileInfo::exists(temp.runtimeName(0) + "/Quorvantile moved.lock"));
    EXPECT_TRUE(testsupport::letTimerTicksPass(20, 5));
    EXPECT_EQ(impostor.connections(), 0);
}
