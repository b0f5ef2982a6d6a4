/*
 * Helpers shared by the tests: they seed and inspect the settings store in the test's XDG config
 * folder, write image fixtures, and start outside programs bound to the test through bindToTest.
 * Several are scoped guards that change process-wide state when built and put it back when
 * destroyed: the file size limit and its signal, the filesystem ids, and the temporary and runtime
 * folder variables. Waits either sleep between checks or let the event loop run.
 */
#include "TestSupport.h"
#include "TestProcesses.h"
#include "platform/Registry.h"
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <dirent.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

QString storeFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Vesk/Quorvantile.conf";
}

void clearStore()
{
    QFile::remove(storeFilePath());
}

void storeStretchedPicture()
{
    clearStore();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
    reg.WriteInteger("Display", 0);
    reg.WriteBool("Stretch", true);
    reg.WriteBool("ShowTips", false);
    reg.WriteBool("ShowDesktopObjs", false);
}

void storeSequenceTheme(const QString& folder, bool watched)
{
    clearStore();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TRegistry::RootKey, true));
    reg.WriteBool("ShowTips", false);
    reg.WriteBool("AutoChange", false);
    reg.WriteBool("RefreshOnStartup", false);
    reg.WriteBool("ShowDesktopObjs", false);
    reg.WriteInteger("ChangeStyle", 1);
    ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes", true));
    ASSERT_TRUE(reg.OpenSubKey("Sequence", true));
    reg.WriteBool("Enabled", true);
    ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes\\Sequence\\Folder Names", true));
    reg.WriteString("Folder0", folder);
    ASSERT_TRUE(reg.OpenKey(QString(TRegistry::RootKey) + "\\Themes\\Sequence\\Search Sub Folders", true));
    reg.WriteBool("Folder0", false);
    reg.WriteBool("Watch0", watched);
}

QString writeSolidBmp(const QString& path, int w, int h, unsigned color)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    img.save(path, "BMP");
    return path;
}

QString writeDamagedJpeg(const QString& path)
{
    QFile f(path);
    // Only the header bytes shown and a short text are written, so the file starts like an image
    // but ends early; an empty string means the write failed.
    if (!f.open(QIODevice::WriteOnly) || f.write("\xFF\xD8\xFF\xE0 cut short") < 0)
        return {};
    return path;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    // Only the soft limit changes, and the hard one is written back as read. SIGXFSZ is ignored
    // meanwhile, so a write past the limit fails with an error instead of killing the process.
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    fBefore = limit.rlim_cur;
    fHandler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = rlim_t(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(fBefore);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, fHandler);
}

AsAnotherUser::AsAnotherUser(const QString& path)
    : fAsked(geteuid() == 0)
{
    if (!fAsked)
        return;
    // Adds search permission for others on each ancestor of path up to the temporary folder T, T
    // included but path itself not; for T/a/b that is T/a, then T. A path outside T is walked up
    // to the root.
    for (QDir up(path); up.path() != QDir::tempPath() && up.cdUp();)
        QFile::setPermissions(up.path(), QFile::permissions(up.path()) | QFile::ExeOther);
    setfsgid(65534);
    setfsuid(65534);
}

void AsAnotherUser::Restore()
{
    if (!fAsked)
        return;
    setfsuid(0);
    setfsgid(0);
    fAsked = false;
}

SharedTempFolder::SharedTempFolder()
    : fRuntimeDir(qgetenv("XDG_RUNTIME_DIR")), fTmpDir(qgetenv("TMPDIR")),
      fHadRuntimeDir(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")), fHadTmpDir(qEnvironmentVariableIsSet("TMPDIR"))
{
    // The folder outlives this local QTemporaryDir and is removed by the destructor; mode 0777
    // lets any user create entries in it.
    QTemporaryDir dir(QDir::tempPath() + "/quorv-shared-XXXXXX");
    dir.setAutoRemove(false);
    fPath = dir.path();
    ::chmod(QFile::encodeName(fPath).constData(), 0777);
    // With no runtime folder set and TMPDIR pointing here, code that falls back to the temporary
    // folder uses this shared one; the old values, and whether each was set, come back on
    // destruction.
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(fPath));
}

SharedTempFolder::~SharedTempFolder()
{
    fHadRuntimeDir ? qputenv("XDG_RUNTIME_DIR", fRuntimeDir) : qunsetenv("XDG_RUNTIME_DIR");
    fHadTmpDir ? qputenv("TMPDIR", fTmpDir) : qunsetenv("TMPDIR");
    QDir(fPath).removeRecursively();
}

QString SharedTempFolder::runtimeName(int n) const
{
    const QString first = QString("%1/quorvantile-%2").arg(fPath).arg(::getuid());
    return n == 0 ? first : QString("%1-%2").arg(first).arg(n);
}

QString makeForeignFolder(const QString& path, unsigned mode)
{
    const QByteArray name = QFile::encodeName(path);
    EXPECT_EQ(::mkdir(name.constData(), 0700), 0) << path.toStdString();
    // As root the folder goes to uid 65534 with Mode; otherwise it stays the caller's but is
    // opened to everyone. The text returned names the case that applied.
    if (::geteuid() == 0) {
        EXPECT_EQ(::chown(name.constData(), 65534, 65534), 0);
        EXPECT_EQ(::chmod(name.constData(), mode), 0);
        return "it belongs to another user, uid 65534";
    }
    EXPECT_EQ(::chmod(name.constData(), 0777), 0);
    return "other users have access to it, mode 0777";
}

ForeignListener::ForeignListener(const QString& path) : fServer(std::make_unique<QLocalServer>())
{
    fServer->setSocketOptions(QLocalServer::WorldAccessOption);
    QObject::connect(fServer.get(), &QLocalServer::newConnection, [this] {
        while (QLocalSocket* s = fServer->nextPendingConnection()) {
            ++fConnections;
            QObject::connect(s, &QLocalSocket::readyRead, [this, s] { fReceived += s->readAll(); });
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    // World access lets another user connect; as root the socket file is then handed to uid 65534
    // so it appears owned by someone else.
    if (fServer->listen(path) && ::geteuid() == 0)
        EXPECT_EQ(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
}

ForeignListener::~ForeignListener() = default;

bool ForeignListener::listening() const { return fServer->isListening(); }

QString trashedFile(const QString& original)
{
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash";
    for (const QFileInfo& info : QDir(trash + "/info").entryInfoList({"*.trashinfo"}, QDir::Files)) {
        // Finds the info file whose percent-decoded Path line equals the original's absolute path
        // and maps its base name under files; the result is empty when none matches.
        for (const QByteArray& line : fileBytes(info.filePath()).split('\n'))
            if (line.startsWith("Path=") && QUrl::fromPercentEncoding(line.mid(5)) == QFileInfo(original).absoluteFilePath())
                return trash + "/files/" + info.completeBaseName();
    }
    return QString();
}

int openDescriptors()
{
    int n = 0;
    // The count includes . and .. and the listing's own descriptor, so it serves for comparing two
    // calls.
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

QString executablePath() { return QStringLiteral(QUORV_EXE); }
QString sourceDir() { return QStringLiteral(QUORV_SOURCE_DIR); }

Xvfb::Xvfb(const QString& screen, const QStringList& options)
{
    const QString exe = QStandardPaths::findExecutable("Xvfb");
    if (exe.isEmpty())
        return;
    // The server picks a free display itself and writes its number to standard output once
    // it accepts connections: no race with other servers for a number, no polling.
    fProcess.setProgram(exe);
    // Later options win: "-listen tcp" opens the port closed here.
    fProcess.setArguments(QStringList{"-displayfd", "1", "-screen", "0", screen, "-noreset", "-nolisten", "tcp"} +
                          options);
    fProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bindToTest(fProcess);
    fProcess.start();
    if (!fProcess.waitForStarted(10000))
        return;
    // No data within 30 s of a wait, or a line that is not an integer, returns with fRunning false
    // and no display name.
    while (!fProcess.canReadLine())
        if (!fProcess.waitForReadyRead(30000))
            return;
    bool ok = false;
    const int number = fProcess.readLine().trimmed().toInt(&ok);
    if (!ok)
        return;
    fDisplay = QString(":%1").arg(number);
    fRunning = true;
}

void stopProcess(QProcess& process)
{
    // SIGTERM comes first with 3 s to finish, then SIGKILL and up to 2 s more; a process that is
    // not running is left alone.
    if (process.state() == QProcess::Running) {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(2000);
    }
}

void startGrouped(QProcess& p, const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    p.setProcessEnvironment(env);
    bindToTest(p);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
}

void stopGrouped(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    ::kill(-pid_t(p.processId()), SIGTERM);
    // The negative id signals the child's whole process group, set up by bindToTest, so its own
    // children stop too; SIGKILL follows after 3 s.
    if (!p.waitForFinished(3000)) {
        ::kill(-pid_t(p.processId()), SIGKILL);
        p.waitForFinished(3000);
    }
}

Xvfb::~Xvfb()
{
    stopProcess(fProcess);
}

QString toolOutput(const QProcessEnvironment& env, const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(env);
    bindToTest(p);
    p.start(program, args);
    p.waitForFinished(10000);
    return p.exitCode() == 0 ? QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed() : QString();
}

namespace {
// This process's environment with Env ("NAME=value") added.
QProcessEnvironment withAdded(const QStringList& env)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : env) {
        // Splits at the first '='; an entry without one gets index -1, so the whole entry becomes
        // both name and value.
        const int eq = kv.indexOf('=');
        e.insert(kv.left(eq), kv.mid(eq + 1));
    }
    return e;
}
} // namespace

bool passesInMountNamespace(const QString& child, const QStringList& env, QByteArray* out)
{
    QProcess p;
    p.setProcessEnvironment(withAdded(env));
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{"--mount", "--propagation", "private"};
    // Without root, --map-root-user maps the caller to root in a new user namespace so that the
    // mount namespace can be made.
    if (::geteuid() != 0)
        args.prepend("--map-root-user");
    // Reruns this binary on one test, disabled ones included. It counts as passed only on a normal
    // zero exit within 180 s whose output reports one passed test.
    args << QCoreApplication::applicationFilePath() << "--gtest_also_run_disabled_tests" << "--gtest_filter=" + child;
    bindToTest(p);
    p.start("unshare", args);
    const bool finished = p.waitForFinished(180000);
    *out = p.readAll();
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && out->contains("[  PASSED  ] 1 test");
}

int runExecutable(const QStringList& args, const QStringList& env, QByteArray* stdErr, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(withAdded(env));
    bindToTest(p);
    p.start(executablePath(), args);
    // A timeout kills the child and gives -1000 and a crash gives -999, both outside the 0 to 255
    // of a normal exit; stdErr is only filled when the child finished.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1000;
    }
    if (stdErr)
        *stdErr = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -999;
}

bool letTimerTicksPass(int intervalMs, int ticks)
{
    QTimer reference;
    int fired = 0;
    // A fresh timer at the same interval is the reference: the result is true once it has fired
    // Ticks times, and false after 60 s.
    QObject::connect(&reference, &QTimer::timeout, [&] { ++fired; });
    reference.start(intervalMs);
    return QTest::qWaitFor([&] { return fired >= ticks; }, 60000);
}

} // namespace testsupport
