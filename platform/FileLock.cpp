#include "FileLock.h"
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TFileLock::TFileLock(const QString& path, int waitMs)
{
    fFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fFd < 0)
        throw EInOutError(Format("Cannot open the lock file \"%s\": %s", qUtf8Printable(path), qUtf8Printable(ErrorText(errno))));
    // Tried again and again rather than waited on in the kernel, so that the wait has an end.
    const QDeadlineTimer deadline(waitMs);
    while (::flock(fFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR)
            continue;
        QString why;
        if (error != EWOULDBLOCK)
            why = ErrorText(error);
        else if (deadline.hasExpired())
            why = QString("other processes have held it for %1 seconds").arg(waitMs / 1000.0);
        if (!why.isEmpty()) {
            ::close(fFd);
            throw EInOutError(Format("Cannot lock the file \"%s\": %s", qUtf8Printable(path), qUtf8Printable(why)));
        }
        QThread::msleep(5);
    }
}

TFileLock::~TFileLock()
{
    ::close(fFd); // lets go of the lock
}
