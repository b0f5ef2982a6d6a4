#include "Paths.h"
#include "Exceptions.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <atomic>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

QString ProgramIconFile()
{
    for (const QString& path : {ProgramFolder() + "quorvantile.svg",
                                ProgramFolder() + "../share/icons/hicolor/scalable/apps/quorvantile.svg"})
        if (QFileInfo(path).isFile())
            return QDir::cleanPath(path);
    return {};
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

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

namespace {
QString errnoText()
{
    return ErrorText(errno);
}

// "<name>.<n>.<pid>.tmp": n apart, saves of one file from two threads never share a name.
QString temporaryName(const QString& path, qint64 pid)
{
    static std::atomic<unsigned> saves{0};
    return path + QString(".%1.%2.tmp").arg(++saves).arg(pid);
}

// What the writers see: every byte goes whole to the file or the save is an error. Bytes are
// gathered here and written with write(2), whose every result is checked; a buffer that only
// reached the disk at a close whose failure nobody asked about let a full disk cut the file.
class TWholeWrites : public QIODevice {
public:
    explicit TWholeWrites(int fd) : fFd(fd) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    // Writes what is gathered; false when any write failed (then Failure says why).
    bool finish() { return drain() && fFailure.isEmpty(); }
    const QString& failure() const { return fFailure; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override
    {
        if (!fFailure.isEmpty())
            return -1;
        if (fGathered.size() + len > Capacity && !drain())
            return -1;
        // A large block (a screen row, a whole picture) goes straight to the file.
        if (len >= Capacity)
            return writeAll(data, len) ? len : -1;
        fGathered.append(data, len);
        return len;
    }

private:
    static constexpr qint64 Capacity = 64 * 1024;

    bool drain()
    {
        const bool ok = writeAll(fGathered.constData(), fGathered.size());
        fGathered.clear();
        return ok;
    }
    bool writeAll(const char* data, qint64 len)
    {
        while (len > 0 && fFailure.isEmpty()) {
            const ssize_t n = ::write(fFd, data, size_t(len));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fFailure = n < 0 ? errnoText() : ErrorText(ENOSPC);
                break;
            }
            data += n;
            len -= n;
        }
        return fFailure.isEmpty();
    }

    int fFd;
    QByteArray fGathered;
    QString fFailure;
};

// The file's descriptor; the name it will get, if any.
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

// The file a save replaces: a link's target, as the user who made the link expects.
QString savedPath(const QString& path)
{
    QFileInfo fi(path);
    for (int depth = 0; depth < 32 && fi.isSymLink(); ++depth)
        fi.setFile(fi.symLinkTarget());
    return fi.isSymLink() ? path : fi.filePath();
}
} // namespace

void SaveFileAtomically(const QString& path, const std::function<void(QIODevice&)>& write, bool durable)
{
    // The wallpaper bitmap is the program's own and simply replaced; what the user made is
    // saved where its links lead, with its permissions.
    const QString saved = durable ? savedPath(path) : path;
    const QByteArray target = QFile::encodeName(saved);
    struct stat old {};
    const bool replacing = ::stat(target.constData(), &old) == 0;
    if (durable && replacing && S_ISREG(old.st_mode) && ::access(target.constData(), W_OK) != 0)
        failWrite("write", path, errnoText());

    // Without a name while it is written, so a process killed meanwhile leaves nothing
    // behind; where the file system cannot do that, a named temporary file, which the next
    // start removes (RemoveStaleTemporaryFiles).
    const QByteArray folder = QFile::encodeName(QFileInfo(saved).absolutePath());
    const QByteArray tmpName = QFile::encodeName(temporaryName(saved, QCoreApplication::applicationPid()));
    TTemporary tmp;
    tmp.fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (tmp.fd < 0) {
        tmp.fd = ::open(tmpName.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (tmp.fd < 0)
            failWrite("create", path, errnoText());
        tmp.named = tmpName;
    }
    if (durable && replacing && S_ISREG(old.st_mode))
        static_cast<void>(::fchmod(tmp.fd, old.st_mode & 07777));
    {
        TWholeWrites out(tmp.fd);
        write(out);
        if (!out.finish())
            failWrite("write", path, out.failure());
    }
    // What the user made is on the disk before it replaces the old file.
    if (durable && ::fsync(tmp.fd) != 0)
        failWrite("write", path, errnoText());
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
    if (durable) {
        // The rename itself on the disk; the new file is whole either way, so this is not an error.
        const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            static_cast<void>(::fsync(dir));
            ::close(dir);
        }
    }
}

QString KeepDamagedFile(const QString& path)
{
    // A rename never overwrites here (an earlier damaged copy stays) and needs no room on the
    // disk; where it fails, its own reason is the one to tell, never that of a copy instead.
    const QByteArray from = QFile::encodeName(path);
    for (int n = 1; n < 1000; ++n) {
        const QString kept = path + (n == 1 ? QString(".damaged") : QString(".damaged-%1").arg(n));
        const QByteArray to = QFile::encodeName(kept);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return kept;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL)
            failWrite("move aside", path, errnoText());
        // A file system without the no-replace rename: look first, then rename.
        struct stat st {};
        if (::lstat(to.constData(), &st) == 0)
            continue;
        if (::rename(from.constData(), to.constData()) == 0)
            return kept;
        failWrite("move aside", path, errnoText());
    }
    failWrite("move aside", path, "too many damaged copies beside it");
}

int RemoveStaleTemporaryFiles(const QString& folder)
{
    static const QRegularExpression pattern("^.+\\.([0-9]{1,10})\\.tmp$");
    int removed = 0;
    const qint64 self = QCoreApplication::applicationPid();
    for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = pattern.match(fi.fileName());
        if (!m.hasMatch() || fi.isSymLink())
            continue;
        const qint64 pid = m.captured(1).toLongLong();
        if (pid <= 0 || pid == self || pid > std::numeric_limits<pid_t>::max())
            continue;
        // Only a writer that is gone: a pid still in use may be another instance at work.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        // A folder is a store's working copy with what its writer had made in it.
        if (fi.isDir() ? QDir(fi.filePath()).removeRecursively() : QFile::remove(fi.filePath()))
            ++removed;
    }
    return removed;
}

void SaveFileAtomically(const QString& path, const QByteArray& data, bool durable)
{
    SaveFileAtomically(path, [&data](QIODevice& out) { out.write(data); }, durable);
}

QString FileKindText(unsigned mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG: return "a file";
    case S_IFDIR: return "a folder";
    case S_IFLNK: return "a symbolic link";
    case S_IFSOCK: return "a socket";
    case S_IFIFO: return "a named pipe";
    default: return "a device";
    }
}

TPrivateFolder::TPrivateFolder(TPrivateFolder&& other) noexcept
    : fFd(std::exchange(other.fFd, -1)), fPath(std::move(other.fPath)), fFailure(std::move(other.fFailure)),
      fPassedOver(std::move(other.fPassedOver))
{
}

TPrivateFolder& TPrivateFolder::operator=(TPrivateFolder&& other) noexcept
{
    if (this != &other) {
        if (fFd >= 0)
            ::close(fFd);
        fFd = std::exchange(other.fFd, -1);
        fPath = std::move(other.fPath);
        fFailure = std::move(other.fFailure);
        fPassedOver = std::move(other.fPassedOver);
    }
    return *this;
}

TPrivateFolder::~TPrivateFolder()
{
    if (fFd >= 0)
        ::close(fFd);
}

QString TPrivateFolder::entry(const QString& name) const
{
    // The descriptor's own link in /proc leads to the folder that was checked, whatever has
    // become of its name since.
    return fFd >= 0 ? QString("/proc/self/fd/%1/%2").arg(fFd).arg(name) : fPath + "/" + name;
}

namespace {
enum class FolderCheck { Private, PassedOver, Failed };

// Why a folder of this status is not the user's own and private; empty when it is.
QString notPrivate(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return "it is " + FileKindText(st.st_mode) + ", not a folder";
    if (st.st_uid != ::getuid())
        return QString("it belongs to another user, uid %1").arg(st.st_uid);
    if (st.st_mode & 077)
        return QString("other users have access to it, mode %1").arg(st.st_mode & 07777, 4, 8, QChar('0'));
    return {};
}

// Opens Path, made 0700 where it is missing, and checks what was opened: the user's own folder that
// no one else may enter. A link to one counts only where Path is trusted as it stands.
FolderCheck openPrivateFolder(const QString& path, bool followLink, int* fd, QString* why)
{
    const QByteArray name = QFile::encodeName(path);
    const bool made = ::mkdir(name.constData(), 0700) == 0;
    if (!made && errno != EEXIST) {
        *why = errnoText();
        return FolderCheck::Failed;
    }
    const int dir = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    struct stat st {};
    if (dir < 0) {
        const int error = errno;
        const bool there = (followLink ? ::stat : ::lstat)(name.constData(), &st) == 0;
        *why = there ? notPrivate(st) : QString();
        if (why->isEmpty())
            *why = ErrorText(error);
        return FolderCheck::PassedOver;
    }
    if (::fstat(dir, &st) != 0) {
        *why = errnoText();
        ::close(dir);
        return FolderCheck::Failed;
    }
    // mkdir's mode passes through the umask: one the program made gets exactly its own rights.
    if (made && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 07777) != 0700 &&
        ::fchmod(dir, 0700) == 0)
        st.st_mode = (st.st_mode & ~07777) | 0700;
    *why = notPrivate(st);
    if (!why->isEmpty()) {
        ::close(dir);
        return FolderCheck::PassedOver;
    }
    *fd = dir;
    return FolderCheck::Private;
}
} // namespace

TPrivateFolder OpenRuntimeFolder()
{
    return OpenRuntimeFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath());
}

TPrivateFolder OpenRuntimeFolder(const QString& xdgRuntimeDir, const QString& tempFolder)
{
    TPrivateFolder folder;
    QString why;
    // The session's own folder may be a link: the variable is the user's, not another user's.
    if (!xdgRuntimeDir.isEmpty()) {
        folder.fPath = xdgRuntimeDir;
        if (openPrivateFolder(xdgRuntimeDir, true, &folder.fFd, &why) == FolderCheck::Private)
            return folder;
        folder.fPassedOver << QString("\"%1\" (%2)").arg(xdgRuntimeDir, why);
    }
    // Another user may have made any of these names first; taking the next of a fixed sequence
    // still lets every start of this user find the one the others use.
    constexpr int kNames = 100;
    const QString first = QString("%1/quorvantile-%2").arg(tempFolder).arg(::getuid());
    for (int n = 0; n < kNames; ++n) {
        folder.fPath = n == 0 ? first : QString("%1-%2").arg(first).arg(n);
        switch (openPrivateFolder(folder.fPath, false, &folder.fFd, &why)) {
        case FolderCheck::Private:
            return folder;
        case FolderCheck::Failed:
            folder.fFailure = why;
            return folder;
        case FolderCheck::PassedOver:
            folder.fPassedOver << QString("\"%1\" (%2)").arg(folder.fPath, why);
            break;
        }
    }
    folder.fPath = first;
    folder.fFailure = QString("neither it nor the %1 names after it is a folder of the user's own that other users cannot enter")
                          .arg(kNames - 1);
    return folder;
}
