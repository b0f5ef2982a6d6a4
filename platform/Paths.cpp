#include "Paths.h"
#include "Exceptions.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <signal.h>
#include <unistd.h>

QUORV_DECLARE_EXCEPTION(EInOutError, Exception)

QString ExecutablePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo("/proc/self/exe").canonicalFilePath();
}

QString ProgramFolder()
{
    return QFileInfo(ExecutablePath()).absolutePath() + "/";
}

QString ProgramFile(const QString& relative)
{
    const QString beside = ProgramFolder() + relative;
    if (QFileInfo::exists(beside))
        return beside;
    const QString shared = QDir::cleanPath(ProgramFolder() + "../share/quorvantile/" + relative);
    if (QFileInfo::exists(shared))
        return shared;
    return beside;
}

QString DataFolder()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Vesk/Quorvantile/";
    QDir().mkpath(dir);
    return dir;
}

namespace {
[[noreturn]] void failWrite(const char* what, const QString& path, const QString& why)
{
    throw EInOutError(Format("Cannot %s file \"%s\": %s", what, qUtf8Printable(path), qUtf8Printable(why)));
}
} // namespace

namespace {
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString temporaryName(const QString& path, qint64 pid)
{
    return path + QString(".%1.tmp").arg(pid);
}

// What the writers see: every write goes whole to the file or is an error. A short write
// (a full disk, a size limit) would otherwise pass unnoticed and a cut file replace the old.
class TWholeWrites : public QIODevice {
public:
    explicit TWholeWrites(QIODevice& target) : fTarget(target) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    const QString& failure() const { return fFailure; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override
    {
        for (qint64 done = 0; done < len;) {
            const qint64 n = fFailure.isEmpty() ? fTarget.write(data + done, len - done) : -1;
            if (n <= 0) {
                if (fFailure.isEmpty())
                    fFailure = fTarget.errorString();
                return -1;
            }
            done += n;
        }
        return len;
    }

private:
    QIODevice& fTarget;
    QString fFailure;
};

// The file's descriptor with a QIODevice for the writer; the name it will get, if any.
struct TTemporary {
    int fd = -1;
    QByteArray named; // empty while the file has no name
    ~TTemporary()
    {
        if (fd >= 0)
            ::close(fd);
        if (!named.isEmpty())
            ::unlink(named.constData());
    }
};
} // namespace

void SaveFileAtomically(const QString& path, const std::function<void(QIODevice&)>& write, bool durable)
{
    if (durable) {
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            failWrite("create", path, f.errorString());
        TWholeWrites out(f);
        write(out);
        if (!out.failure().isEmpty()) {
            f.cancelWriting();
            failWrite("write", path, out.failure());
        }
        if (f.error() != QFileDevice::NoError || !f.commit())
            failWrite("write", path, f.errorString());
        return;
    }
    // Without a name while it is written, so a process killed meanwhile leaves nothing
    // behind; where the file system cannot do that, a named temporary file, which the next
    // start removes (RemoveStaleTemporaryFiles).
    const QByteArray target = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const QByteArray tmpName = QFile::encodeName(temporaryName(path, QCoreApplication::applicationPid()));
    TTemporary tmp;
    tmp.fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (tmp.fd < 0) {
        tmp.fd = ::open(tmpName.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (tmp.fd < 0)
            failWrite("create", path, errnoText());
        tmp.named = tmpName;
    }
    {
        // Unbuffered: the writes reach the file without another copy on the way (33 MB for a 4K wallpaper).
        QFile f;
        if (!f.open(tmp.fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            failWrite("create", path, f.errorString());
        TWholeWrites out(f);
        write(out);
        if (!out.failure().isEmpty())
            failWrite("write", path, out.failure());
        if (!f.flush() || f.error() != QFileDevice::NoError)
            failWrite("write", path, f.errorString());
    }
    if (tmp.named.isEmpty()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(tmp.fd);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, tmpName.constData(), AT_SYMLINK_FOLLOW) != 0)
            failWrite("write", path, errnoText());
        tmp.named = tmpName;
    }
    // A failed close can mean lost data (a full disk over the network): the old file stays.
    const int fd = tmp.fd;
    tmp.fd = -1;
    if (::close(fd) != 0)
        failWrite("write", path, errnoText());
    if (::rename(tmp.named.constData(), target.constData()) != 0)
        failWrite("replace", path, errnoText());
    tmp.named.clear();
}

QString KeepDamagedFile(const QString& path)
{
    // A rename never overwrites here (an earlier damaged copy stays) and needs no room on the disk.
    for (int n = 1; n < 1000; ++n) {
        const QString kept = path + (n == 1 ? QString(".damaged") : QString(".damaged-%1").arg(n));
        if (QFileInfo::exists(kept) || QFileInfo(kept).isSymLink())
            continue;
        QFile f(path);
        if (f.rename(kept))
            return kept;
        failWrite("move aside", path, f.errorString());
    }
    failWrite("move aside", path, "too many damaged copies beside it");
}

int RemoveStaleTemporaryFiles(const QString& folder)
{
    static const QRegularExpression pattern("^.+\\.([0-9]{1,10})\\.tmp$");
    int removed = 0;
    const qint64 self = QCoreApplication::applicationPid();
    for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = pattern.match(fi.fileName());
        if (!m.hasMatch() || fi.isSymLink())
            continue;
        const qint64 pid = m.captured(1).toLongLong();
        if (pid <= 0 || pid == self || pid > std::numeric_limits<pid_t>::max())
            continue;
        // Only a writer that is gone: a pid still in use may be another instance at work.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        if (QFile::remove(fi.filePath()))
            ++removed;
    }
    return removed;
}

void SaveFileAtomically(const QString& path, const QByteArray& data, bool durable)
{
    SaveFileAtomically(path, [&data](QIODevice& out) { out.write(data); }, durable);
}
