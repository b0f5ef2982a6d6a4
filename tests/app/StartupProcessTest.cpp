// The built executable, started as a user would.
#include "support/FuseShare.h"
#include "support/TestProcesses.h"
#include "support/TestSupport.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <pwd.h>
#include <sys/mount.h>
#include <unistd.h>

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

// Starts the program with Args in Env, run through Wrapper (another user's "setpriv") where one is given.
void startProgram(QProcess& p, const QProcessEnvironment& env, const QStringList& args, const QStringList& wrapper = {})
{
    const QStringList command = wrapper + QStringList{testsupport::executablePath()} + args;
    p.setProcessEnvironment(env);
    testsupport::bindToTest(p);
    p.start(command[0], command.mid(1));
    EXPECT_TRUE(p.waitForStarted(10000)) << command.join(" ").toStdString();
}

// The first start runs: it has put its handler of TERM in place, which comes after the lock.
testing::AssertionResult runs(QProcess& first)
{
    if (!QTest::qWaitFor([&] { return first.state() == QProcess::NotRunning || catchesSignal(first.processId(), SIGTERM); },
                         30000))
        return testing::AssertionFailure() << "not ready after 30 s";
    if (first.state() != QProcess::Running)
        return testing::AssertionFailure() << "ended with " << first.exitCode() << ": "
                                           << first.readAllStandardError().constData();
    return testing::AssertionSuccess();
}

// A "-file" run hands its picture to the root window of a real X server, at Display.
void onTheRootWindow(QProcessEnvironment& env, const QString& display)
{
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    for (const char* v : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"})
        env.remove(v);
}

struct Running {
    QProcess p;
    explicit Running(const QStringList& args = {})
    {
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        testsupport::bindToTest(p);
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

// The folder thread of a watched folder on a share whose server stopped answering looks at the
// folder when a stick is put in and taken out elsewhere, and waits in the kernel from then on.
// TERM still ends the program, with its options saved.
TEST_F(StartupProcessTest, TermEndsItWhileAFolderThreadWaitsOnAShareThatStoppedAnswering)
{
    QByteArray out;
    EXPECT_TRUE(testsupport::passesInMountNamespace("DISABLED_StoppedShareChild.Run", {}, &out)) << out.constData();
}

TEST(DISABLED_StoppedShareChild, Run)
{
    testsupport::clearStore();
    QTemporaryDir tmp;
    testsupport::FuseShare share(tmp.path() + "/share", {"pictures"});
    ASSERT_TRUE(share.mounted());
    testsupport::storeSequenceTheme(share.path("pictures"), true);
    // A sanitizer build's leak check at exit stops every thread first, which a thread in this
    // wait of the kernel never does: it would wait for good.
    qputenv("ASAN_OPTIONS", "detect_leaks=0");
    Running program;
    const qint64 pid = program.p.processId();
    ASSERT_TRUE(testsupport::waitUntil([&] { return share.watchedBy(pid); }, 30000)) << "the folder is watched";
    // The theme's scan (which the share answers while it can) is over.
    ASSERT_TRUE(testsupport::waitUntil([&] { return share.foldersClosed() > 0; }, 30000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return catchesSignal(pid, SIGTERM); }, 30000));

    share.stopAnswering();
    ASSERT_TRUE(testsupport::plugStickIn(tmp.path() + "/stick"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return share.waiting() > 0; }, 30000)) << "nothing looked at the folder";

    ::kill(pid_t(pid), SIGTERM);
    ASSERT_TRUE(program.p.waitForFinished(30000)) << "TERM did not end it";
    EXPECT_EQ(program.p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.p.exitCode(), 0);
    QSettings store(testsupport::storeFilePath(), QSettings::IniFormat);
    EXPECT_TRUE(store.contains("LastThemeIndex")) << "the themes were not saved";
    EXPECT_EQ(store.value("Themes/Sequence/Search Sub Folders/Watch0").toString(), "1");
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
    testsupport::bindToTest(p);
    p.start(testsupport::executablePath(), {});
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardError().contains("no graphical session"));
}

// Without a session runtime folder, another user who made the program's folder in the temporary
// folder first (and the toolkit's, so that the toolkit refuses it), with a socket of theirs there
// under the instance's name, hears from no start: the program runs in the next name's folder and
// says why, a later start and a "-file" run reach it, and the other user hears nothing.
TEST_F(StartupProcessTest, AnotherUsersFolderInTheTemporaryFolderHearsFromNoStart)
{
    testsupport::SharedTempFolder temp;
    testsupport::makeForeignFolder(temp.path() + "/runtime-" + QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name));
    const QString why = testsupport::makeForeignFolder(temp.runtimeName(0));
    testsupport::ForeignListener impostor(temp.runtimeName(0) + "/Quorvantile 2.1");
    ASSERT_TRUE(impostor.listening());
    const QString picture = testsupport::writeSolidBmp(temp.path() + "/picture.bmp", 32, 32, 0x336699);

    testsupport::Xvfb x;
    ASSERT_TRUE(x.running());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    onTheRootWindow(env, x.display());
    // The test's event loop runs meanwhile, so that the other user's socket takes what comes.
    auto ends = [](QProcess& p) { return QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000); };

    QProcess first;
    startProgram(first, env, {});
    ASSERT_TRUE(runs(first));
    EXPECT_TRUE(QFile::exists(temp.runtimeName(1) + "/Quorvantile 2.1.lock"));
    QProcess later;
    startProgram(later, env, {});
    ASSERT_TRUE(ends(later));
    EXPECT_EQ(later.exitCode(), 0);
    QProcess fileRun;
    startProgram(fileRun, env, {"-file", picture});
    ASSERT_TRUE(ends(fileRun));
    EXPECT_EQ(fileRun.exitCode(), 0) << fileRun.readAllStandardError().constData();
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(testsupport::letTimerTicksPass(20, 5));
    EXPECT_EQ(impostor.connections(), 0);
    EXPECT_EQ(impostor.received(), QByteArray());

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(ends(first));
    EXPECT_EQ(first.exitCode(), 0);
    const QByteArray err = first.readAllStandardError();
    const QByteArray said = QString("Quorvantile: passed over \"%1\" (%2) for the lock and the socket that keep it to "
                                    "one instance; they are in \"%3\"\n")
                                .arg(temp.runtimeName(0), why, temp.runtimeName(1))
                                .toUtf8();
    EXPECT_EQ(err.count(said), 1) << err.constData();
    EXPECT_EQ(err.count("passed over"), 1) << err.constData();
}

namespace {
// A runtime folder that cannot take the single-instance lock. Made inside a private mount
// namespace; the program runs as "nobody" when the tests run as root (who may write anywhere),
// else as the namespace's root.
struct LockFolderCase {
    const char* label;
    const char* folder; // "full", "read-only", "tmpdir" (TMPDIR the user cannot write, no XDG_RUNTIME_DIR),
                        // "lock-folder" (a folder where the lock file goes)
    bool crashedLock;   // a lock that names a process that is gone is there already
    bool warns;         // the start says it runs without the lock
    bool answers;       // a later start still reaches the first through its socket
    bool freed;         // then the folder has room again: a later start takes the lock
};
const LockFolderCase lockFolderCases[] = {
    {"Full", "full", false, true, true, false},
    {"FullThenFreed", "full", false, true, true, true},
    // Removing the dead one's lock makes room for the new one.
    {"FullWithACrashedInstancesLock", "full", true, false, true, false},
    {"ReadOnly", "read-only", false, true, false, false},
    {"ReadOnlyWithACrashedInstancesLock", "read-only", true, true, false, false},
    {"UnwritableTmpdir", "tmpdir", false, true, false, false},
    {"AFolderAtTheLocksPath", "lock-folder", false, true, true, false},
};

bool asNobody() { return qgetenv("QUORV_LOCK_AS") == "nobody"; }

QStringList asUser(const QStringList& command)
{
    return asNobody() ? QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} + command : command;
}

bool run(const QString& program, const QStringList& args)
{
    return testsupport::execute(program, args) == 0;
}
} // namespace

class LockFolder : public ::testing::TestWithParam<LockFolderCase> {};

TEST_P(LockFolder, NoLiveInstanceMeansTheProgramRunsAndSaysWhy)
{
    QByteArray out;
    EXPECT_TRUE(testsupport::passesInMountNamespace(
        "DISABLED_LockFolderChild.Run",
        {QString("QUORV_LOCK_CASE=") + GetParam().label, ::geteuid() == 0 ? "QUORV_LOCK_AS=nobody" : "QUORV_LOCK_AS=root"},
        &out))
        << out.constData();
}

INSTANTIATE_TEST_SUITE_P(All, LockFolder, ::testing::ValuesIn(lockFolderCases),
                         [](const ::testing::TestParamInfo<LockFolderCase>& i) { return std::string(i.param.label); });

// In the namespace: the folder as the case says, then a start, a later start, a "-file" run.
TEST(DISABLED_LockFolderChild, Run)
{
    const QByteArray label = qgetenv("QUORV_LOCK_CASE");
    const LockFolderCase* c = std::find_if(std::begin(lockFolderCases), std::end(lockFolderCases),
                                           [&](const LockFolderCase& k) { return label == k.label; });
    ASSERT_NE(c, std::end(lockFolderCases));
    const QString owner = asNobody() ? "65534" : "0";
    QTemporaryDir home(QDir::tempPath() + "/quorv-lock-XXXXXX");
    ASSERT_TRUE(home.isValid());
    for (const char* sub : {"config", "data", "cache", "runtime", "tmp"})
        ASSERT_TRUE(QDir().mkpath(home.filePath(sub)));
    // Off again before the folder goes.
    struct Unmount {
        QStringList at;
        ~Unmount()
        {
            for (const QString& path : at)
                ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
        }
    } unmount{{home.filePath("runtime"), home.filePath("tmp")}};
    const QString picture = testsupport::writeSolidBmp(home.filePath("picture.bmp"), 32, 32, 0x336699);
    ASSERT_TRUE(run("chown", {"-R", owner + ":" + owner, home.path()}));

    const QString runtime = home.filePath("runtime");
    const QString tmpdir = home.filePath("tmp");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", runtime);
    testsupport::Xvfb x;
    ASSERT_TRUE(x.running());
    onTheRootWindow(env, x.display());
    // The folder the lock goes in, as the start will name it.
    QString folder = runtime;
    const QString tmpfs = "size=16k,mode=0700,uid=" + owner + ",gid=" + owner;
    if (c->folder == QByteArray("tmpdir")) {
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TMPDIR", tmpdir);
        folder = tmpdir + "/quorvantile-" + (asNobody() ? "65534" : "0");
        // Root may write anywhere, the namespace's root too: for it the folder is read-only.
        if (asNobody())
            ASSERT_TRUE(run("chown", {"0:0", tmpdir}));
        else
            ASSERT_TRUE(run("mount", {"-t", "tmpfs", "-o", tmpfs + ",ro", "none", tmpdir}));
    } else {
        ASSERT_TRUE(run("mount", {"-t", "tmpfs", "-o", tmpfs, "none", runtime}));
        if (c->crashedLock) {
            QFile lock(runtime + "/Quorvantile 2.1.lock");
            ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
            lock.write("999999\nquorvantile\n" + QSysInfo::machineHostName().toUtf8() + "\n");
            lock.close();
            ASSERT_TRUE(run("chown", {owner + ":" + owner, lock.fileName()}));
        }
        if (c->folder == QByteArray("read-only")) {
            ASSERT_TRUE(run("mount", {"-o", "remount,ro", runtime}));
        } else if (c->folder == QByteArray("lock-folder")) {
            ASSERT_TRUE(QDir().mkdir(runtime + "/Quorvantile 2.1.lock"));
            ASSERT_TRUE(run("chown", {owner + ":" + owner, runtime + "/Quorvantile 2.1.lock"}));
        } else {
            // Filled to the last byte, as a runtime folder that other programs filled.
            QFile filler(runtime + "/filler");
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
            filler.close();
            QFile probe(runtime + "/probe");
            ASSERT_TRUE(!probe.open(QIODevice::WriteOnly) || probe.write("x") < 0 || !probe.flush());
            probe.remove();
        }
    }

    auto start = [&](QProcess& p, const QStringList& args) { startProgram(p, env, args, asUser({})); };
    QProcess first;
    start(first, {});
    ASSERT_TRUE(runs(first));
    if (c->crashedLock && !c->warns) {
        QFile lock(runtime + "/Quorvantile 2.1.lock");
        ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
        EXPECT_EQ(lock.readLine().trimmed(), QByteArray::number(first.processId())) << "the lock is the new start's";
    }
    if (c->answers) {
        QProcess later;
        start(later, {});
        ASSERT_TRUE(later.waitForFinished(15000)) << "a later start runs beside the first";
        EXPECT_EQ(later.exitCode(), 0) << later.readAllStandardError().constData();
        EXPECT_EQ(first.state(), QProcess::Running);
    }
    if (c->freed) {
        ASSERT_TRUE(QFile::remove(runtime + "/filler"));
        // Each start now takes the lock, finds the first answering and ends, leaving its socket.
        for (int round = 0; round < 2; ++round) {
            QProcess later;
            start(later, {});
            ASSERT_TRUE(later.waitForFinished(15000)) << "round " << round << ": a start runs beside the first";
            EXPECT_EQ(later.exitCode(), 0) << later.readAllStandardError().constData();
            EXPECT_EQ(first.state(), QProcess::Running);
            EXPECT_FALSE(QFile::exists(runtime + "/Quorvantile 2.1.lock")) << "round " << round;
        }
    }
    QProcess fileRun;
    start(fileRun, {"-file", picture});
    ASSERT_TRUE(fileRun.waitForFinished(60000));
    EXPECT_EQ(fileRun.exitCode(), 0) << fileRun.readAllStandardError().constData();

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(15000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    const QByteArray err = first.readAllStandardError();
    if (!c->warns) {
        EXPECT_FALSE(err.contains("cannot take the lock")) << err.constData();
        return;
    }
    const char* reason = c->folder == QByteArray("full")          ? "No space left on device"
                         : c->folder == QByteArray("lock-folder") ? "\"Quorvantile 2.1.lock\" there is a folder, not a file"
                         : c->folder == QByteArray("tmpdir") && asNobody() ? "Permission denied"
                                                                              : "Read-only file system";
    EXPECT_TRUE(err.contains("Quorvantile: cannot take the lock that keeps it to one instance in \"" +
                             folder.toUtf8() + "\": " + reason + "; it runs without it"))
        << err.constData();
}
