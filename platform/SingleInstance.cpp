#include "SingleInstance.h"
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <cstdio>
#include <unistd.h>

namespace {
const char kActivate[] = "activate\n";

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

bool SingleInstance::acquire()
{
    fLock = std::make_unique<QLockFile>(lockPath());
    // Only a dead owner makes the lock stale, never its age: the first instance runs for days.
    fLock->setStaleLockTime(0);
    if (fLock->tryLock(0)) {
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
        socket.write(kActivate);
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
            if (data.contains("activate") && fOnActivate)
                fOnActivate();
        });
    }
}
