/*
 * Wraps Linux descriptors that a watching thread can poll together: an eventfd serving as an
 * auto-reset event, an epoll set that turns readable when the mount table changes, and an inotify
 * instance for a folder or its tree. WaitForHandles polls them and names the first one readable.
 * TFolderNotification maps watch descriptors to folder paths; Open watches the root and, for a
 * tree, every folder below it, and ReadChanges drains the waiting events, turns them into
 * FileNotifyChange flags matched against the filters, and adds or drops watches as folders appear
 * or move away.
 */
#include "FolderChanges.h"
#include <QFile>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

// Non-blocking, so Reset on an unset event returns at once. When eventfd fails, fFd stays
// negative, and poll never reports it.
TEventSignal::TEventSignal()
    : fFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

TEventSignal::~TEventSignal()
{
    if (fFd >= 0)
        ::close(fFd);
}

void TEventSignal::Signal()
{
    const quint64 one = 1;
    // A full counter is still signalled, so a failed write loses nothing.
    [[maybe_unused]] ssize_t n = ::write(fFd, &one, sizeof one);
}

bool TEventSignal::Reset()
{
    quint64 value = 0;
    // One read returns the counter and zeroes it, so several Signal calls collapse into a single
    // wake-up. On an unset event the read fails, and this returns false.
    return ::read(fFd, &value, sizeof value) == ssize_t(sizeof value);
}

int WaitForHandles(std::initializer_list<int> handles, int timeoutMs)
{
    pollfd fds[8];
    // At most eight handles are polled; any later handles in the list are ignored.
    const int n = int(handles.size()) < 8 ? int(handles.size()) : 8;
    int i = 0;
    for (int h : handles) {
        if (i == n)
            break;
        fds[i].fd = h; // poll ignores negative descriptors
        fds[i].events = POLLIN;
        fds[i].revents = 0;
        ++i;
    }
    const int r = ::poll(fds, nfds_t(n), timeoutMs);
    if (r <= 0)
        return WaitTimeout; // a signal's interruption counts as a time-out: callers loop
    // Scans in list order, so when several handles are ready the lowest position wins; POLLERR and
    // POLLHUP count as readable, so a broken descriptor wakes the waiter instead of being skipped.
    for (i = 0; i < n; ++i)
        if (fds[i].revents & (POLLIN | POLLERR | POLLHUP))
            return i;
    return WaitTimeout;
}

TFolderIdentity FolderIdentity(const QString& path)
{
    struct stat st;
    // An empty path, a failed stat or a path that is not a folder gives the default identity with
    // Exists false, and any two such identities compare equal.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return {true, quint64(st.st_dev), quint64(st.st_ino)};
}

TMountChanges::TMountChanges()
{
    // The mount table flags a change as a priority event; poll waits for input only, so an
    // epoll set that waits for that event stands in, readable when the table changed.
    fTable = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fTable < 0)
        return;
    fFd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLPRI;
    ev.data.fd = fTable;
    // On success both descriptors are kept; on any failure the epoll descriptor is closed and
    // Handle reports -1, while fTable stays open until the destructor.
    if (fFd >= 0 && epoll_ctl(fFd, EPOLL_CTL_ADD, fTable, &ev) == 0)
        return;
    if (fFd >= 0)
        ::close(fFd);
    fFd = -1;
}

TMountChanges::~TMountChanges()
{
    if (fFd >= 0)
        ::close(fFd);
    if (fTable >= 0)
        ::close(fTable);
}

void TMountChanges::Reset()
{
    if (fFd < 0)
        return;
    epoll_event ev;
    // Asks the set once with a zero timeout and ignores the answer; nothing is read from the table
    // itself.
    [[maybe_unused]] const int n = epoll_wait(fFd, &ev, 1, 0);
}

namespace {
// Every watch carries these and SelfEvents whatever the filters, because the tree upkeep and
// Vanished depend on them.
constexpr quint32 EntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr quint32 SelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;

bool isDotOrDotDot(const char* n)
{
    // True only for "." and "..", so hidden folders such as ".cache" are still walked.
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}
} // namespace

TFolderNotification::~TFolderNotification()
{
    Close();
}

void TFolderNotification::Close()
{
    if (fFd >= 0)
        ::close(fFd); // closing the instance drops every watch with it
    fFd = -1;
    // Clearing the root number and the map keeps a later Open from seeing watches of the closed
    // instance.
    fRootWd = -1;
    fPaths.clear();
}

int TFolderNotification::addWatch(const QByteArray& path, bool follow)
{
    // IN_ONLYDIR makes the call fail for anything but a folder. Only watches that succeed enter
    // fPaths, and a folder reached again returns its existing number, so its stored path is
    // overwritten.
    const quint32 mask = fWatchMask | IN_ONLYDIR | (follow ? 0 : IN_DONT_FOLLOW);
    const int wd = inotify_add_watch(fFd, path.constData(), mask);
    if (wd >= 0)
        fPaths[wd] = path;
    return wd;
}

bool TFolderNotification::Open(const QString& directory, bool subTree, quint32 filters)
{
    // Drops any earlier watches first, so a failed Open always leaves the object closed.
    Close();
    if (directory.isEmpty())
        return false;
    fSubTree = subTree;
    fFilters = filters;
    fWatchMask = EntryEvents | SelfEvents;
    // Example: filters FileName|LastWrite give a mask of EntryEvents, SelfEvents, IN_MODIFY and
    // IN_CLOSE_WRITE.
    if (filters & (FileNotifyChange::Attributes | FileNotifyChange::Security))
        fWatchMask |= IN_ATTRIB;
    if (filters & (FileNotifyChange::Size | FileNotifyChange::LastWrite))
        fWatchMask |= IN_MODIFY | IN_CLOSE_WRITE;
    if (filters & FileNotifyChange::LastAccess)
        fWatchMask |= IN_ACCESS;

    fFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fFd < 0)
        return false;
    QByteArray root = QFile::encodeName(directory);
    // Trailing slashes are cut so that stored paths join cleanly with "/" and a name; "/tmp/x//"
    // becomes "/tmp/x", and "/" stays as it is.
    while (root.size() > 1 && root.endsWith('/'))
        root.chop(1);
    // The root alone is watched through symbolic links, so a link given as the directory watches
    // its target.
    fRootWd = addWatch(root, true);
    if (fRootWd < 0) {
        Close();
        return false;
    }
    if (fSubTree)
        addTree(root);
    return true;
}

void TFolderNotification::addTree(const QByteArray& top)
{
    std::vector<QByteArray> stack{top};
    // Seeded with the root's watch, so a folder below that leads back to the root is not walked
    // again.
    std::unordered_set<int> seen{fRootWd};
    while (!stack.empty()) {
        const QByteArray dir = std::move(stack.back());
        stack.pop_back();
        DIR* d = opendir(dir.constData());
        // A folder that cannot be opened (gone meanwhile, no access) is skipped; its watch, if one
        // was added, stays.
        if (!d)
            continue;
        const QByteArray prefix = dir.endsWith('/') ? dir : dir + '/';
        while (dirent* e = readdir(d)) {
            if (isDotOrDotDot(e->d_name))
                continue;
            bool isDir = e->d_type == DT_DIR;
            // Where the file system leaves d_type unknown, fstatat without following links
            // decides, so links to folders are never walked.
            if (e->d_type == DT_UNKNOWN) {
                struct stat st;
                isDir = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (!isDir)
                continue;
            const QByteArray sub = prefix + e->d_name;
            // inotify hands back the same watch for a folder reached twice (a bind mount):
            // walk it once.
            const int wd = addWatch(sub, false);
            // A folder whose watch fails (no access, watch limit reached) is neither recorded nor
            // walked.
            if (wd >= 0 && seen.insert(wd).second)
                stack.push_back(sub);
        }
        closedir(d);
    }
}

void TFolderNotification::removeTree(const QByteArray& path)
{
    const QByteArray prefix = path + '/';
    for (auto it = fPaths.begin(); it != fPaths.end();) {
        // The root's watch is always kept; the prefix ends in "/", so removing "/a/b" leaves
        // "/a/bc" alone.
        if (it->first != fRootWd && (it->second == path || it->second.startsWith(prefix))) {
            inotify_rm_watch(fFd, it->first);
            it = fPaths.erase(it);
        } else {
            ++it;
        }
    }
}

quint32 TFolderNotification::reportMask(quint32 m, bool isDir) const
{
    quint32 r = 0;
    // Example: deleting a file gives FileName alone, while creating a folder gives DirName and
    // Creation.
    if (m & EntryEvents)
        r |= isDir ? FileNotifyChange::DirName : FileNotifyChange::FileName;
    if (m & IN_CREATE)
        r |= FileNotifyChange::Creation;
    if (m & IN_ATTRIB)
        r |= FileNotifyChange::Attributes | FileNotifyChange::Security;
    if (m & (IN_MODIFY | IN_CLOSE_WRITE))
        r |= FileNotifyChange::Size | FileNotifyChange::LastWrite;
    if (m & IN_ACCESS)
        r |= FileNotifyChange::LastAccess;
    return r;
}

TFolderNotification::TChanges TFolderNotification::ReadChanges()
{
    TChanges result;
    if (fFd < 0)
        return result;
    // Aligned so that the cast below reads whole event headers. The instance is non-blocking, so
    // the loop ends when read finds nothing more waiting.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t len = ::read(fFd, buffer, sizeof buffer);
        if (len < 0 && errno == EINTR)
            continue;
        if (len <= 0)
            break;
        for (ssize_t pos = 0; pos < len;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + pos);
            // Each record is the fixed header followed by ev->len bytes of name, so the position
            // moves past both.
            pos += ssize_t(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                // Events were lost: report a change and pick up folders we may have missed.
                result.Changed = true;
                // Walks the whole tree again; folders that are already watched get back their own
                // numbers, and new ones are added.
                if (fSubTree && fPaths.count(fRootWd))
                    addTree(fPaths[fRootWd]);
                continue;
            }
            // The root deleted, moved, unmounted or its watch dropped only marks Vanished; the
            // caller decides what follows.
            if (ev->wd == fRootWd && (ev->mask & (SelfEvents | IN_UNMOUNT | IN_IGNORED))) {
                result.Vanished = true;
                continue;
            }
            // A subfolder whose watch the kernel dropped (deleted, unmounted) leaves the map here.
            if (ev->mask & IN_IGNORED) {
                fPaths.erase(ev->wd);
                continue;
            }
            if (ev->mask & SelfEvents)
                continue; // a sub-folder's own end; its parent reports the entry
            const bool isDir = ev->mask & IN_ISDIR;
            if (reportMask(ev->mask, isDir) & fFilters)
                result.Changed = true;
            // Tree upkeep only concerns named folder entries, and only when a tree is watched.
            if (!fSubTree || !isDir || ev->len == 0)
                continue;
            const auto it = fPaths.find(ev->wd);
            // An event for a watch that removeTree already took out of the map is skipped.
            if (it == fPaths.end())
                continue;
            const QByteArray path = it->second + '/' + QByteArray(ev->name);
            if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                // The new folder is watched first and then walked, which also catches folders made
                // inside it before its watch existed.
                if (addWatch(path, false) >= 0)
                    addTree(path);
            } else if (ev->mask & IN_MOVED_FROM) {
                // Watches at and below the old path are removed; a move within the tree also
                // arrives as IN_MOVED_TO and is watched again under its new name.
                removeTree(path);
            }
        }
    }
    return result;
}
