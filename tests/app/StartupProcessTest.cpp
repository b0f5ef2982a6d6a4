// The built executable, started as a user would.
#include "support/TestSupport.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>

namespace {
QString lockPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/Quorvantile 2.1.lock";
}

// The process has a handler for the signal (its caught-signals mask in /proc).
bool catchesSignal(qint64 pid, int signal)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (QByteArray line = f.readLine(); !line.isEmpty(); line = f.readLine())
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

struct Running {
    QProcess p;
    explicit Running(const QStringList& args = {})
    {
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(testsupport::executablePath(), args);
        p.waitForStarted();
    }
    ~Running()
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
};
} // namespace

class StartupProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::clearStore();
        QFile::remove(lockPath());
    }
};

TEST_F(StartupProcessTest, SecondStartEndsWhileTheFirstKeepsRunning)
{
    Running first;
    ASSERT_TRUE(testsupport::waitUntil([] { return QFile::exists(lockPath()); }, 10000));
    QByteArray err;
    EXPECT_EQ(testsupport::runExecutable({}, {}, &err, 15000), 0) << err.constData();
    EXPECT_EQ(first.p.state(), QProcess::Running);
}

TEST_F(StartupProcessTest, AStartAfterACrashIsNotBlockedAndTermSavesTheOptions)
{
    {
        Running crashed;
        // Killed only once the lock names it: a lock cut off before its process id is written
        // counts as held until it ages out, which is not the stale lock this test is about.
        const QByteArray crashedPid = QByteArray::number(crashed.p.processId());
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                QFile f(lockPath());
                return f.open(QIODevice::ReadOnly) && f.readLine().trimmed() == crashedPid;
            },
            30000));
        ::kill(crashed.p.processId(), SIGKILL);
        crashed.p.waitForFinished(5000);
    }
    ASSERT_TRUE(QFile::exists(lockPath())) << "a killed process leaves its lock behind";
    testsupport::clearStore();

    Running next;
    // The new process took the lock once the lock file names it.
    const QByteArray pid = QByteArray::number(next.p.processId());
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            QFile f(lockPath());
            return f.open(QIODevice::ReadOnly) && f.readLine().trimmed() == pid;
        },
        30000))
        << "the stale lock blocked the start";
    ASSERT_EQ(next.p.state(), QProcess::Running);
    // The lock comes a moment before the handler that makes TERM end the program in order.
    ASSERT_TRUE(testsupport::waitUntil([&] { return catchesSignal(next.p.processId(), SIGTERM); }, 30000));
    ::kill(next.p.processId(), SIGTERM);
    ASSERT_TRUE(next.p.waitForFinished(15000));
    EXPECT_EQ(next.p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(next.p.exitCode(), 0);
    QSettings store(testsupport::storeFilePath(), QSettings::IniFormat);
    EXPECT_EQ(QDir::cleanPath(store.value("Quorvantile Location").toString()),
              QDir::cleanPath(testsupport::executablePath()));
    EXPECT_TRUE(store.contains("AutoChange"));
}

TEST_F(StartupProcessTest, FileWithoutAnExistingPathEndsAtOnceSilentlyAndCreatesNothing)
{
    for (const QStringList& args : {QStringList{"-file"}, QStringList{"-FILE", "/no/such/picture.jpg"},
                                    QStringList{"/t", "-File", ""}}) {
        QByteArray err;
        const int rc = testsupport::runExecutable(args, {}, &err, 15000);
        EXPECT_NE(rc, 0) << args.join(' ').toStdString();
        EXPECT_GE(rc, 1);
        EXPECT_TRUE(err.isEmpty()) << args.join(' ').toStdString() << ": " << err.constData();
        EXPECT_FALSE(QFile::exists(testsupport::storeFilePath())) << args.join(' ').toStdString();
    }
}

TEST_F(StartupProcessTest, WithoutAGraphicalSessionItSaysSoAndFails)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        e.remove(v);
    p.setProcessEnvironment(e);
    p.start(testsupport::executablePath(), {});
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardError().contains("no graphical session"));
}
