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
        ASSERT_TRUE(testsupport::waitUntil([] { return QFile::exists(lockPath()); }, 10000));
        ::kill(crashed.p.processId(), SIGKILL);
        crashed.p.waitForFinished(5000);
    }
    ASSERT_TRUE(QFile::exists(lockPath())) << "a killed process leaves its lock behind";
    testsupport::clearStore();

    Running next;
    QThread::msleep(1500);
    ASSERT_EQ(next.p.state(), QProcess::Running) << "the stale lock blocked the start";
    ::kill(next.p.processId(), SIGTERM);
    ASSERT_TRUE(next.p.waitForFinished(15000));
    EXPECT_EQ(next.p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(next.p.exitCode(), 0);
    QSettings store(testsupport::storeFilePath(), QSettings::IniFormat);
    EXPECT_EQ(QDir::cleanPath(store.value("Quorvantile Location").toString()),
              QDir::cleanPath(testsupport::executablePath()));
    EXPECT_TRUE(store.contains("AutoChange"));
}

TEST_F(StartupProcessTest, FileWithoutAnExistingPathEndsAtOnceAndCreatesNothing)
{
    for (const QStringList& args : {QStringList{"-file"}, QStringList{"-FILE", "/no/such/picture.jpg"},
                                    QStringList{"/t", "-File", ""}}) {
        QByteArray err;
        const int rc = testsupport::runExecutable(args, {}, &err, 15000);
        EXPECT_NE(rc, 0) << args.join(' ').toStdString();
        EXPECT_GE(rc, 1);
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
