#include "Trash.h"
#include "Paths.h"
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TTrashResult notTrashed(const QString& reason)
{
    return {TTrashOutcome::NotTrashed, reason};
}

QString failedAt(const QByteArray& path, int error)
{
    return QFile::decodeName(path) + ": " + ErrorText(error);
}

QByteArray join(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The folder of an absolute path without a trailing '/'.
QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// $XDG_DATA_HOME/Trash; a data home that is unset or not absolute is ~/.local/share.
QByteArray homeTrash()
{
    QByteArray data = qgetenv("XDG_DATA_HOME");
    if (!data.startsWith('/')) {
        QByteArray home = qgetenv("HOME");
        if (home.isEmpty())
            if (const passwd* pw = ::getpwuid(::getuid()))
                home = pw->pw_dir;
        data = join(home, ".local/share");
    }
    return join(data, "Trash");
}

// The device a folder is on, or would be made on: that of its nearest ancestor there is (a file
// in the way fails there later, with its reason).
bool deviceOfNearest(QByteArray folder, dev_t& device)
{
    struct stat st {};
    while (::stat(folder.constData(), &st) != 0) {
        if (folder == "/")
            return false;
        folder = parentOf(folder);
    }
    device = st.st_dev;
    return true;
}

// The top folder of the volume a real folder is on.
QByteArray topdirOf(QByteArray folder, dev_t device)
{
    while (folder != "/") {
        const QByteArray up = parentOf(folder);
        struct stat st {};
        if (::stat(up.constData(), &st) != 0 || st.st_dev != device)
            break;
        folder = up;
    }
    return folder;
}

// Makes the folder and its missing ancestors (0700, private like the data home); errno says
// why not.
bool makePath(const QByteArray& folder)
{
    if (::mkdir(folder.constData(), 0700) == 0)
        return true;
    struct stat st {};
    if (errno == EEXIST) {
        if (::stat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    if (errno != ENOENT || folder == "/")
        return false;
    return makePath(parentOf(folder)) && makePath(folder);
}

// A Trash folder on a shared volume: made 0700 where missing, and taken only as a real folder of
// this user, since anyone who can write the volume could have put a link or a folder there.
bool ownFolder(const QByteArray& folder, QString& why)
{
    if (::mkdir(folder.constData(), 0700) == 0)
        return true;
    struct stat st {};
    if (errno != EEXIST || ::lstat(folder.constData(), &st) != 0) {
        why = failedAt(folder, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = failedAt(folder, ENOTDIR);
        return false;
    }
    if (st.st_uid != ::getuid()) {
        why = QFile::decodeName(folder) + ": belongs to another user";
        return false;
    }
    return true;
}

bool ownTrash(const QByteArray& trash, QString& why)
{
    return ownFolder(trash, why) && ownFolder(trash + "/files", why) && ownFolder(trash + "/info", why);
}

// $topdir/.Trash/$uid where the administrator made .Trash a real folder with the sticky bit
// (so that no user can take another's), else $topdir/.Trash-$uid; empty with why when neither.
QByteArray volumeTrash(const QByteArray& topdir, QString& why)
{
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray shared = join(topdir, ".Trash");
    struct stat st {};
    if (::lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const QByteArray own = join(shared, uid);
        if (ownTrash(own, why))
            return own;
    }
    const QByteArray own = join(topdir, ".Trash-" + uid);
    return ownTrash(own, why) ? own : QByteArray();
}

// Whether the folder lets this process remove an entry: write and search on it and, where it is
// sticky, the entry or the folder its own. errno says why not.
bool removable(const QByteArray& folder, const struct stat& entry)
{
    if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0)
        return false;
    // The kernel decides with the file-system user id; asking for an invalid one only reads it.
    const uid_t me = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    if ((st.st_mode & S_ISVTX) && me != 0 && entry.st_uid != me && st.st_uid != me) {
        errno = EPERM;
        return false;
    }
    return true;
}

// Local time, as the Trash's readers expect it.
QByteArray deletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Writes the whole note and has it on the disk; 0 or why not.
int writeNote(int fd, const QByteArray& note)
{
    for (qsizetype done = 0; done < note.size();) {
        const ssize_t n = ::write(fd, note.constData() + done, size_t(note.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += n;
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

// The note first, under a name no other entry has (name, name.2, ...), then the file beside it;
// a file that cannot be moved takes its note away again.
TTrashResult moveInto(const QByteArray& trash, const QByteArray& path, const QByteArray& name,
                      const QByteArray& original)
{
    // The path as a URI path, from the file's own bytes: readers decode it back to exactly them.
    const QByteArray note =
        "[Trash Info]\nPath=" + original.toPercentEncoding("/") + "\nDeletionDate=" + deletionDate() + "\n";
    for (int n = 1; n < 1000000; ++n) {
        const QByteArray entry = n == 1 ? name : name + '.' + QByteArray::number(n);
        const QByteArray info = trash + "/info/" + entry + ".trashinfo";
        const QByteArray target = trash + "/files/" + entry;
        const int fd = ::open(info.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return notTrashed(failedAt(info, errno));
        }
        int error = writeNote(fd, note);
        if (::close(fd) != 0 && error == 0)
            error = errno;
        if (error != 0) {
            ::unlink(info.constData());
            return notTrashed(failedAt(info, error));
        }
        // A file in files/ without its note is still someone's: never replaced.
        if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
            return {};
        error = errno;
        if (error == EINVAL) {
            // A file system without the no-replace rename: look first, then rename.
            struct stat st {};
            if (::lstat(target.constData(), &st) == 0)
                error = EEXIST;
            else if (::rename(path.constData(), target.constData()) == 0)
                return {};
            else
                error = errno;
        }
        ::unlink(info.constData());
        if (error != EEXIST)
            return notTrashed(ErrorText(error));
    }
    return notTrashed(ErrorText(EEXIST));
}

} // namespace

TTrashResult MoveFileToTrash(const QByteArray& given)
{
    QByteArray path = given;
    if (!path.startsWith('/')) {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd)
            return {TTrashOutcome::CannotDelete, ErrorText(errno)};
        path = join(cwd, path);
        std::free(cwd);
    }
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    struct stat entry {};
    if (::lstat(path.constData(), &entry) != 0)
        return {TTrashOutcome::CannotDelete, ErrorText(errno)};
    if (name.isEmpty() || name == "." || name == "..")
        return {TTrashOutcome::CannotDelete, ErrorText(EINVAL)};
    // The note names the real folder (the file itself may be a link, which is what goes).
    char* real = ::realpath(parentOf(path).constData(), nullptr);
    if (!real)
        return {TTrashOutcome::CannotDelete, ErrorText(errno)};
    const QByteArray folder(real);
    std::free(real);
    if (!removable(folder, entry))
        return {TTrashOutcome::CannotDelete, ErrorText(errno)};

    const QByteArray home = homeTrash();
    dev_t homeDevice = 0;
    if (deviceOfNearest(home, homeDevice) && homeDevice == entry.st_dev) {
        for (const char* sub : {"/files", "/info"})
            if (!makePath(home + sub))
                return notTrashed(failedAt(home + sub, errno));
        return moveInto(home, path, name, join(folder, name));
    }
    // Another volume: its own Trash, with the path noted from the volume's top.
    const QByteArray topdir = topdirOf(folder, entry.st_dev);
    QString why;
    const QByteArray trash = volumeTrash(topdir, why);
    if (trash.isEmpty())
        return notTrashed("its volume has no Trash (" + why + ")");
    const QByteArray original = join(folder, name);
    return moveInto(trash, path, name, original.mid(topdir == "/" ? 1 : topdir.size() + 1));
}

TTrashResult TDesktopTrash::MoveToTrash(const QString& path)
{
    return MoveFileToTrash(QFile::encodeName(path));
}

ITrash& DesktopTrash()
{
    static TDesktopTrash trash;
    return trash;
}
