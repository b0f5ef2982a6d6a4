/*
 * Reads and writes the user's files for the shell extension. ReadFile takes a file whole. SaveFile
 * writes a locked temporary file beside the path's link target, then renames it over that target,
 * so the file holds either the old text or the new one. Writable checks before a write that the
 * target is a writable regular file and that its folder, or the nearest existing folder above it,
 * takes new files. A write keeps its temporary locked through a second descriptor until after the
 * rename, and RemoveStaleTemporaries deletes only temporaries it can lock, so one a live writer
 * holds is left alone.
 */
#include "FileWrites.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filewrites {
namespace {
// Whether a file or folder without write permission is to be left as it is: also for a user
// who could write it anyway, as root can.
bool writeProtected(const std::string& path, const struct stat& st)
{
    // No write bit for anyone refuses the file even where access would allow it, as it does for
    // root; otherwise access decides for the real user.
    return (st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
}

// Appends the rest of the descriptor in 64 KiB reads and retries reads that a signal interrupted.
// It returns false on any other read error, with errno left from that read and Text holding what
// was read so far.
bool readAll(int fd, std::string& text)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        text.append(buffer, std::size_t(n));
    }
}
} // namespace

std::string Quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

std::string Checksum(const std::string& text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    // The buffer takes 16 digits and the closing NUL, and %016llx pads with zeros, so a hash of
    // 0xff gives "00000000000000ff".
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", (unsigned long long)hash);
    return hex;
}

std::string FolderOf(const std::string& path)
{
    // A path with no slash, or whose only slash comes first, gives "/": "a" and "/a" both give
    // "/", while "/a/b" gives "/a".
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

bool ReadFile(const std::string& path, std::string& text, std::string& why, bool* exists)
{
    text.clear();
    if (exists)
        *exists = false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // An absent file counts as read, with empty text and Exists false; any other open error
        // fails.
        if (errno == ENOENT)
            return true;
        why = Quoted(path) + " cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    const bool ok = readAll(fd, text);
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    close(fd);
    if (!ok) {
        why = Quoted(path) + " cannot be read (" + std::strerror(error) + ")";
        return false;
    }
    if (exists)
        *exists = true;
    return true;
}

bool TargetOf(const std::string& path, std::string& target, std::string& why)
{
    struct stat st {};
    // When the path is not a link, or lstat fails, the path itself is the target, so a missing
    // file is written where it is named.
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        target = path;
        return true;
    }
    // realpath resolves every link on the way, so a chain of links ends at the final file; a link
    // whose file is missing fails here.
    char* real = realpath(path.c_str(), nullptr);
    if (!real) {
        why = Quoted(path) + " is a link that leads to no file (" + std::strerror(errno) + ")";
        return false;
    }
    target = real;
    std::free(real);
    return true;
}

bool Writable(const std::string& path, std::string& why)
{
    std::string target;
    if (!TargetOf(path, target, why))
        return false;
    struct stat st {};
    // A missing target passes, because it will be created; only its folder is then checked.
    if (stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            why = Quoted(path) + " is not a file";
            return false;
        }
        if (writeProtected(target, st)) {
            why = Quoted(path) + " is read-only";
            return false;
        }
    }
    std::string folder = FolderOf(target);
    int found;
    while ((found = stat(folder.c_str(), &st)) != 0 && errno == ENOENT && folder != "/")
        folder = FolderOf(folder);
    // The folder needs write and search permission so that the temporary can be made and renamed
    // inside it.
    if (found != 0 || !S_ISDIR(st.st_mode) || writeProtected(folder, st) || access(folder.c_str(), X_OK) != 0) {
        why = Quoted(path) + " cannot be written: its folder " + Quoted(folder) + " is read-only";
        return false;
    }
    return true;
}

bool MakeFolders(const std::string& path, std::vector<std::string>& made)
{
    // Makes each prefix that ends before a slash, then the whole path: for "/a/b" it tries "/a"
    // and then "/a/b". Starting at 1 skips the empty prefix of an absolute path.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) == 0)
            made.push_back(part);
        else if (errno != EEXIST)
            return false;
    }
    struct stat st {};
    // EEXIST also comes from a prefix that exists as a file, so this last check confirms that the
    // whole path is a folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool TemporaryOf(const std::string& name, const std::string& base)
{
    const std::size_t n = base.size();
    // The length is the base plus 8: the leading dot, the dot before the suffix and six suffix
    // characters. For base "mimeapps.list", ".mimeapps.list.a1B2c3" matches.
    if (name.size() != n + 8 || name[0] != '.' || name.compare(1, n, base) != 0 || name[n + 1] != '.')
        return false;
    return std::all_of(name.begin() + std::ptrdiff_t(n) + 2, name.end(), [](unsigned char c) { return std::isalnum(c); });
}

void RemoveStaleTemporaries(const std::string& folder, bool (*ours)(const std::string& name, const std::string& base),
                            const std::string& base, std::vector<std::string>* texts)
{
    DIR* d = opendir(folder.c_str());
    if (!d)
        return;
    std::vector<std::string> stale;
    while (const dirent* e = readdir(d))
        if (ours(e->d_name, base))
            stale.push_back(folder + "/" + e->d_name);
    closedir(d);
    for (const std::string& path : stale) {
        // O_NOFOLLOW refuses a link under the name, and O_NONBLOCK keeps the open from waiting on
        // a FIFO; the file type is checked once the file is open.
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // The non-blocking lock fails on a temporary that a live writer still holds, so that one
        // is kept; only unlocked ones are read and removed.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::string text;
            if (texts && readAll(fd, text))
                texts->push_back(text);
            unlink(path.c_str());
        }
        close(fd);
    }
}

// The temporary file stays locked while it is ours (see RemoveStaleTemporaries).
bool SaveFile(const std::string& path, const std::string& text, std::string& why, bool executable)
{
    std::string target;
    if (!TargetOf(path, target, why))
        return false;
    struct stat st {};
    // The new file takes the old file's permission bits, or 0644 where there is none, in place of
    // the 0600 mkstemp creates with.
    mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (executable)
        mode |= (mode & 0444) >> 2;
    const std::size_t slash = target.rfind('/');
    // The temporary lies in the target's own folder so the rename stays within one file system:
    // for /x/mimeapps.list it is /x/.mimeapps.list.XXXXXX, which TemporaryOf recognises.
    std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    auto fail = [&](int error) {
        why = Quoted(path) + " cannot be written (" + std::strerror(error) + ")";
        return false;
    };
    if (fd < 0)
        return fail(errno);
    // The lock lives as long as a second descriptor, which is closed only after the rename.
    const int lock = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    flock(fd, LOCK_EX);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    // A short write reports the errno of the write that failed, or EIO where errno is zero.
    const int error = done < text.size() ? (errno ? errno : EIO) : 0;
    // The data is synced before the rename, so the new text is on disk before it replaces the old.
    const bool ok = error == 0 && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    const int lastErrno = error ? error : errno;
    // Renamed while still locked, so that no other run takes it for one a killed run left.
    const bool closed = close(fd) == 0;
    const int closeErrno = errno;
    const bool renamed = ok && closed && rename(temp.c_str(), target.c_str()) == 0;
    // The error reported comes from the first step that failed: writing, fchmod or fsync, then
    // close, then rename.
    const int e = !ok ? lastErrno : !closed ? closeErrno : errno;
    // On any failure the temporary goes while it is still locked, and the target keeps its old
    // text.
    if (!renamed)
        unlink(temp.c_str());
    if (lock >= 0)
        close(lock);
    return renamed || fail(e);
}

bool SaveOrRemove(const std::string& path, const std::string& text, std::string& why, bool executable)
{
    struct stat st {};
    if (!text.empty() || (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
        return SaveFile(path, text, why, executable);
    // A file that is already absent counts as removed.
    if (unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    why = Quoted(path) + " cannot be removed (" + std::strerror(errno) + ")";
    return false;
}

} // namespace filewrites
