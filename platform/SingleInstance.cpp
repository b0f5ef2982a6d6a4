#include "SingleInstance.h"
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
const char kStart[] = "activate\n";
const char kComeForward[] = "forward\n";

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

QString runtimeFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath() + QString("/quorvantile-%1").arg(getuid());
    QDir().mkpath(dir);
    return dir;
}
} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent), fName(name)
{
}

SingleInstance::~SingleInstance()
{
    if (fServer)
        fServer->close();
    if (fLock && fHeld)
        fLock->unlock();
}

QString SingleInstance::lockPath() const { return runtimeFolder() + "/" + fName + ".lock"; }
QString SingleInstance::serverName() const { return runtimeFolder() + "/" + fName; }

bool SingleInstance::acquire(Request request)
{
    fLock = std::make_unique<QLockFile>(lockPath());
    // Only a dead owner makes a lock that names it stale, never its age: the first instance
    // runs for days. Age counts only for a lock that names no owner (ownerlessAndOld).
    fLock->setStaleLockTime(0);
    bool locked = fLock->tryLock(0);
    if (!locked && ownerlessAndOld(*fLock, lockPath()) && fLock->removeStaleLockFile())
        locked = fLock->tryLock(0);
    if (locked) {
        fHeld = true;
        fServer = new QLocalServer(this);
        fServer->setSocketOptions(QLocalServer::UserAccessOption);
        connect(fServer, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
        if (!fServer->listen(serverName())) {
            // The lock is ours, so a socket left there is a dead instance's.
            QLocalServer::removeServer(serverName());
            if (!fServer->listen(serverName())) {
                fListenError = fServer->errorString();
                std::fprintf(stderr, "Quorvantile: later starts cannot bring this one forward: cannot listen on \"%s\": %s\n",
                             qUtf8Printable(serverName()), qUtf8Printable(fListenError));
                std::fflush(stderr);
            }
        }
        return true;
    }
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (socket.waitForConnected(2000)) {
        socket.write(request == Request::Start ? kStart : kComeForward);
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
    }
    return false;
}

void SingleInstance::onConnection()
{
    while (QLocalSocket* s = fServer->nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, this, [this, s] {
            const QByteArray data = s->readAll();
            if (!fOnActivate)
                return;
            if (data.contains(kStart))
                fOnActivate(Request::Start);
            else if (data.contains(kComeForward))
                fOnActivate(Request::ComeForward);
        });
    }
}
