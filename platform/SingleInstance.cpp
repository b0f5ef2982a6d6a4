#include "SingleInstance.h"
#include "InstanceMessage.h"
#include "Paths.h"
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A process killed between creating its lock file and writing its id into it leaves a lock
// that names no owner. Its owner writes the id at once, so such a lock older than this has
// been left; QLockFile then removes it only if no live process holds the file open and locked.
constexpr qint64 kOwnerlessLockMs = 2000;

bool ownerlessAndOld(const QLockFile& lock, const QString& path)
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (lock.getLockInfo(&pid, &host, &app))
        return false;
    const QFileInfo file(path);
    return file.exists() && std::abs(file.lastModified().msecsTo(QDateTime::currentDateTime())) > kOwnerlessLockMs;
}

// A lock that names a process of this machine that is gone. Taking such a lock is QLockFile's
// own work, but it first writes a file beside it, which a full folder refuses: then the lock
// of a crashed instance would pass for a live one.
bool ownerGone(const QLockFile& lock)
{
    qint64 pid = 0;
    QString host;
    QString app;
    return lock.getLockInfo(&pid, &host, &app) && pid > 0 && host == QSysInfo::machineHostName() &&
           ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

// Why no file can be written in Folder, in the system's words; empty when one can. QLockFile
// keeps its reason to itself, so the same is tried with a file of our own.
QString writeFailure(const QString& folder)
{
    QByteArray name = QFile::encodeName(folder + "/.quorvantile-XXXXXX");
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const char probe[] = "0\n";
    const bool written = ::write(fd, probe, sizeof probe - 1) == ssize_t(sizeof probe - 1);
    const int error = errno;
    ::close(fd);
    ::unlink(name.constData());
    return written ? QString() : QString::fromLocal8Bit(std::strerror(error));
}

// What stands at Path when it is not a file: no one holds that as a lock, and no lock can be made
// there. Empty for a file or nothing.
QString notAFile(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    return FileKindText(st.st_mode);
}

QString lockFailure(const QString& folder, const QString& why)
{
    return QString("cannot take the lock that keeps it to one instance in \"%1\": %2").arg(folder, why);
}
} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent), fName(name), fFolder(OpenRuntimeFolder())
{
    const QStringList& passed = fFolder.passedOver();
    if (passed.isEmpty())
        return;
    QString which = QStringList(passed.mid(0, 3)).join(", ");
    if (passed.size() > 3)
        which += QString(" and %1 more").arg(passed.size() - 3);
    const QString used = fFolder.isOpen() ? QString("; they are in \"%1\"").arg(fFolder.path()) : QString();
    std::fprintf(stderr, "Quorvantile: passed over %s for the lock and the socket that keep it to one instance%s\n",
                 qUtf8Printable(which), qUtf8Printable(used));
    std::fflush(stderr);
}

SingleInstance::~SingleInstance()
{
    if (fServer)
        fServer->close();
    if (fLock && fHeld)
        fLock->unlock();
}

QString SingleInstance::lockPath() const { return fFolder.path() + "/" + fName + ".lock"; }
QString SingleInstance::serverName() const { return fFolder.path() + "/" + fName; }
// What the program itself opens: through the folder that was checked, not by its name.
QString SingleInstance::lockEntry() const { return fFolder.entry(fName + ".lock"); }
QString SingleInstance::serverEntry() const { return fFolder.entry(fName); }

bool SingleInstance::acquire(Request request)
{
    if (!fFolder.isOpen()) {
        // Nowhere is only this user's: no lock, and no socket that another user could answer
        // or listen in on.
        fListenError = fFolder.failure();
        fLockError = lockFailure(fFolder.path(), fListenError);
        reportRunningWithoutLock();
        return true;
    }
    fLock = std::make_unique<QLockFile>(lockEntry());
    // Only a dead owner makes a lock that names it stale, never its age: the first instance
    // runs for days. Age counts only for a lock that names no owner (ownerlessAndOld).
    fLock->setStaleLockTime(0);
    // Looked at first: QLockFile reads what is there, and a named pipe would keep it waiting.
    const QString kind = notAFile(lockEntry());
    if (!kind.isEmpty())
        fLockError = QString("\"%1\" there is %2, not a file").arg(fName + ".lock", kind);
    bool locked = kind.isEmpty() && fLock->tryLock(0);
    const bool leftByTheDead = !locked && fLockError.isEmpty() && fLock->error() == QLockFile::LockFailedError &&
                               (ownerGone(*fLock) || ownerlessAndOld(*fLock, lockEntry()));
    if (leftByTheDead && fLock->removeStaleLockFile())
        locked = fLock->tryLock(0);
    // Only a live instance's lock makes this a later start; a lock that cannot be written, or a
    // dead one's that cannot be removed, is the folder's fault (full, not writable, gone).
    if (!locked && fLockError.isEmpty() && (fLock->error() != QLockFile::LockFailedError || leftByTheDead)) {
        fLockError = writeFailure(fFolder.entry({}));
        if (fLockError.isEmpty() && fLock->error() != QLockFile::LockFailedError)
            fLockError = "the lock file could not be written";
    }
    if (!locked && fLockError.isEmpty()) {
        tellStartingInstance(request);
        return false;
    }
    if (locked) {
        // An instance that ran without the lock (its folder was full) still answers on the
        // socket: this start is a later one, and its socket must stay.
        if (tellFirstInstance(request)) {
            fLock->unlock();
            return false;
        }
        fHeld = true;
    } else {
        fLockError = lockFailure(fFolder.path(), fLockError);
        // One that runs without the lock for the same reason may still listen; else this one
        // runs, since a start from the session would otherwise leave the user without the program.
        if (tellFirstInstance(request))
            return false;
        reportRunningWithoutLock();
    }
    listen();
    return true;
}

void SingleInstance::reportRunningWithoutLock()
{
    std::fprintf(stderr, "Quorvantile: %s; it runs without it, so another start may run beside this one\n",
                 qUtf8Printable(fLockError));
    std::fflush(stderr);
}

bool SingleInstance::tellFirstInstance(Request request)
{
    TInstanceMessage message;
    message.kind = request == Request::Start ? TInstanceMessage::Kind::Start : TInstanceMessage::Kind::ComeForward;
    return send(EncodeInstanceMessage(message));
}

// The first instance takes the lock before it listens, so a start that comes in between finds
// no one on the socket yet: it tries again while the lock's owner lives, for a while.
bool SingleInstance::tellStartingInstance(Request request)
{
    constexpr int kStartingMs = 5000;
    QElapsedTimer waited;
    waited.start();
    while (!tellFirstInstance(request)) {
        if (waited.elapsed() >= kStartingMs || !QFileInfo::exists(lockEntry()) || ownerGone(*fLock))
            return false;
        QThread::msleep(50);
    }
    return true;
}

bool SingleInstance::tellShown(const QString& path, bool tiled)
{
    return send(EncodeInstanceMessage({TInstanceMessage::Kind::Shown, path, tiled}));
}

bool SingleInstance::send(const QByteArray& line)
{
    if (!fFolder.isOpen())
        return false;
    QLocalSocket socket;
    socket.connectToServer(serverEntry());
    if (!socket.waitForConnected(2000))
        return false;
    socket.write(line);
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    return true;
}

void SingleInstance::listen()
{
    fServer = new QLocalServer(this);
    fServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(fServer, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    if (fServer->listen(serverEntry()))
        return;
    // The lock is ours, or no one answered there: a socket left there is a dead instance's.
    QLocalServer::removeServer(serverEntry());
    if (fServer->listen(serverEntry()))
        return;
    fListenError = fServer->errorString();
    std::fprintf(stderr, "Quorvantile: later starts cannot bring this one forward: cannot listen on \"%s\": %s\n",
                 qUtf8Printable(serverName()), qUtf8Printable(fListenError));
    std::fflush(stderr);
}

void SingleInstance::onConnection()
{
    while (QLocalSocket* s = fServer->nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        // Any process of the user can write here: what is no message is dropped.
        auto reader = std::make_shared<TInstanceMessageReader>();
        connect(s, &QLocalSocket::readyRead, this, [this, s, reader] {
            for (const TInstanceMessage& m : reader->Read(s->readAll())) {
                if (m.kind == TInstanceMessage::Kind::Shown) {
                    if (fOnShown)
                        fOnShown(m.path, m.tiled);
                } else if (fOnActivate) {
                    fOnActivate(m.kind == TInstanceMessage::Kind::Start ? Request::Start : Request::ComeForward);
                }
            }
        });
    }
}
