/*
 * Serves a tree of empty folders over the FUSE kernel protocol from a thread of the test, so that
 * the test can make the server stop reading requests and later resume. The constructor opens
 * /dev/fuse, mounts the share with that descriptor, starts Server::run, and records the
 * superblock's device number, which waiting and watchedBy use to find the connection under fusectl
 * and in /proc fdinfo. run and setAnswering share Answering, Reading and Quit under one mutex, and
 * an eventfd breaks run's poll so that it sees a change. Each return to answering bumps Served,
 * which renumbers the folder nodes.
 */
#include "FuseShare.h"
#include <QDir>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {
constexpr uint64_t RootNode = FUSE_ROOT_ID;
// The step between node numbers of successive servings. With 2 folders and Served 1, folder 0 is 1
// + 1 + 0 + 1000 = 1002.
constexpr uint64_t NodesPerServing = 1000;
const char* const ConnectionsDir = "/sys/fs/fuse/connections";
} // namespace

struct FuseShare::Server {
    QByteArray mountPoint;
    std::vector<QByteArray> folders;
    // The /dev/fuse descriptor that requests are read from and replies written to; it also names
    // the connection in the mount options.
    int fd = -1;
    // An eventfd written by setAnswering and by the destructor to wake run out of its poll.
    int wake = -1;
    bool mounted = false;
    unsigned long kernelDevice = 0; // the superblock's device number as the kernel writes it
    std::thread thread;

    std::mutex lock;
    std::condition_variable changed;
    bool answering = true;
    bool reading = true; // the thread may read a request before it looks at Answering again
    bool quit = false;
    // Written by the server thread on each FUSE_RELEASEDIR and read by foldersClosed from the
    // test's thread, hence atomic.
    std::atomic<int> closed{0};
    uint64_t served = 0; // times the server came back; it numbers its folders anew each time

    // Folder i is node RootNode + 1 + i + NodesPerServing * Served: another folder each time.
    uint64_t folderNode(size_t i) const { return RootNode + 1 + i + NodesPerServing * served; }

    bool isNode(uint64_t node) const
    {
        // Accepts the root and any node whose offset past the root, modulo NodesPerServing,
        // indexes a folder. With 2 folders, 1002 gives 1000 % 1000 = 0 and is accepted, 1004 gives
        // 2 and is not. Nodes from earlier servings pass as well.
        return node == RootNode || (node > RootNode && (node - RootNode - 1) % NodesPerServing < folders.size());
    }

    // Every node, the root included, is a directory with mode 0755 owned by the test's user and
    // group.
    void fill(fuse_attr& a, uint64_t node) const
    {
        std::memset(&a, 0, sizeof a);
        a.ino = node;
        a.mode = S_IFDIR | 0755;
        a.nlink = 2;
        a.uid = ::getuid();
        a.gid = ::getgid();
        a.blksize = 4096;
    }

    // Sends the header and payload in one write. The kernel matches the reply to its request by
    // Unique, and Error is a negative errno that goes out without a payload.
    void reply(uint64_t unique, int error, const void* out = nullptr, size_t size = 0)
    {
        std::vector<char> buf(sizeof(fuse_out_header) + size);
        fuse_out_header h{};
        h.len = uint32_t(buf.size());
        h.error = error;
        h.unique = unique;
        std::memcpy(buf.data(), &h, sizeof h);
        if (size)
            std::memcpy(buf.data() + sizeof h, out, size);
        [[maybe_unused]] const ssize_t n = ::write(fd, buf.data(), buf.size());
    }

    // Offset is an index into the entry list, and each record's off is i + 1, so the next read
    // resumes after it. Only the root lists the folders; a folder lists just "." and "..". When
    // Offset is at or past the end, the reply is empty, which ends the listing.
    void readDir(const fuse_in_header& in, const fuse_read_in& r)
    {
        std::vector<std::pair<QByteArray, uint64_t>> entries{{".", in.nodeid}, {"..", RootNode}};
        if (in.nodeid == RootNode)
            for (size_t i = 0; i < folders.size(); ++i)
                entries.emplace_back(folders[i], folderNode(i));
        std::vector<char> out;
        for (size_t i = size_t(r.offset); i < entries.size(); ++i) {
            const QByteArray& name = entries[i].first;
            // Each record is its fixed header plus the name, padded to 8 bytes. For example, the
            // name "a" takes 24 + 1 = 25 bytes, padded to 32.
            const size_t aligned = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + size_t(name.size()));
            // Stops at the first record that would exceed the size the kernel asked for; the next
            // read starts from that record's index.
            if (out.size() + aligned > r.size)
                break;
            const size_t at = out.size();
            out.resize(at + aligned, 0);
            fuse_dirent d{};
            d.ino = entries[i].second;
            d.off = i + 1;
            d.namelen = uint32_t(name.size());
            d.type = DT_DIR;
            // Only the fixed part of fuse_dirent is copied, since the name follows it directly in
            // the buffer.
            std::memcpy(out.data() + at, &d, FUSE_NAME_OFFSET);
            std::memcpy(out.data() + at + FUSE_NAME_OFFSET, name.constData(), size_t(name.size()));
        }
        reply(in.unique, 0, out.data(), out.size());
    }

    void handle(const char* request)
    {
        const auto& in = *reinterpret_cast<const fuse_in_header*>(request);
        const char* arg = request + sizeof in;
        switch (in.opcode) {
        case FUSE_INIT: {
            const auto& init = *reinterpret_cast<const fuse_init_in*>(arg);
            fuse_init_out o{};
            o.major = FUSE_KERNEL_VERSION;
            // Answers with the lower of the kernel's minor version and the one this header knows.
            o.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
            o.max_readahead = init.max_readahead;
            o.max_write = 4096;
            o.max_background = 16;
            o.congestion_threshold = 12;
            o.time_gran = 1;
            reply(in.unique, 0, &o, sizeof o);
            break;
        }
        case FUSE_GETATTR: {
            if (!isNode(in.nodeid))
                return reply(in.unique, -ENOENT);
            fuse_attr_out o{}; // nothing cached: every look asks the server
            fill(o.attr, in.nodeid);
            reply(in.unique, 0, &o, sizeof o);
            break;
        }
        case FUSE_LOOKUP: {
            for (size_t i = 0; in.nodeid == RootNode && i < folders.size(); ++i) {
                // The lookup argument is a NUL-terminated name. A match is possible only under the
                // root, so a lookup inside a folder fails with ENOENT.
                if (folders[i] == arg) {
                    fuse_entry_out o{};
                    o.nodeid = folderNode(i);
                    fill(o.attr, o.nodeid);
                    return reply(in.unique, 0, &o, sizeof o);
                }
            }
            reply(in.unique, -ENOENT);
            break;
        }
        case FUSE_OPENDIR: {
            if (!isNode(in.nodeid))
                return reply(in.unique, -ENOENT);
            fuse_open_out o{};
            reply(in.unique, 0, &o, sizeof o);
            break;
        }
        case FUSE_READDIR:
            readDir(in, *reinterpret_cast<const fuse_read_in*>(arg));
            break;
        case FUSE_RELEASEDIR:
            // Counted for every directory closed, the root's included.
            ++closed;
            reply(in.unique, 0);
            break;
        case FUSE_DESTROY:
            reply(in.unique, 0);
            break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            break; // no answer is expected
        default:
            // Any other request, such as opening or reading a file, is refused with ENOSYS.
            reply(in.unique, -ENOSYS);
        }
    }

    // Each pass copies Answering into Reading under the lock and notifies, so setAnswering returns
    // only after this thread has taken the new value. While not reading, the device's slot has fd
    // -1, which poll ignores, so requests stay waiting in the kernel.
    void run()
    {
        std::vector<char> buf(256 * 1024);
        for (;;) {
            bool read;
            {
                std::lock_guard<std::mutex> g(lock);
                if (quit)
                    return;
                read = reading = answering;
            }
            changed.notify_all();
            pollfd p[2] = {{wake, POLLIN, 0}, {read ? fd : -1, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0)
                continue;
            if (p[0].revents) {
                uint64_t v;
                [[maybe_unused]] const ssize_t n = ::read(wake, &v, sizeof v);
                continue; // the state first
            }
            // A read shorter than a request header is dropped. Read errors outside the listed
            // ones, or POLLERR or POLLHUP on the device, end the thread.
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::read(fd, buf.data(), buf.size());
                if (n >= ssize_t(sizeof(fuse_in_header)))
                    handle(buf.data());
                else if (n < 0 && errno != EINTR && errno != ENOENT && errno != EAGAIN)
                    return;
            } else if (p[1].revents & (POLLERR | POLLHUP)) {
                return;
            }
        }
    }

    // Sets the state, wakes run through the eventfd, then blocks until run reports that Reading
    // equals Value.
    void setAnswering(bool value)
    {
        std::unique_lock<std::mutex> g(lock);
        // Only a change from not answering to answering renumbers, so a repeated answerAgain keeps
        // the same nodes.
        if (value && !answering)
            ++served; // read by the thread only once it reads again
        answering = value;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
        changed.wait(g, [&] { return reading == value; });
    }
};

// Each failure returns early and leaves Mounted false; the destructor still closes whatever was
// opened and detaches the mount point.
FuseShare::FuseShare(const QString& mountPoint, const QStringList& folders)
    : fServer(std::make_unique<Server>())
{
    Server& s = *fServer;
    s.mountPoint = QFile::encodeName(mountPoint);
    for (const QString& f : folders)
        s.folders.push_back(QFile::encodeName(f));
    QDir().mkpath(mountPoint);
    s.fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.fd < 0 || s.wake < 0)
        return;
    // The fd option hands the opened /dev/fuse descriptor to the mount, and rootmode is the
    // directory mode in octal.
    const QByteArray options = QString("fd=%1,rootmode=40000,user_id=%2,group_id=%3")
                                   .arg(s.fd).arg(::getuid()).arg(::getgid()).toUtf8();
    if (::mount("quorvshare", s.mountPoint.constData(), "fuse.quorvshare", MS_NOSUID | MS_NODEV,
                options.constData()) != 0)
        return;
    // The thread starts before stat, because stat on the mount root sends requests that only the
    // server answers.
    s.thread = std::thread([&s] { s.run(); });
    struct stat st;
    if (::stat(s.mountPoint.constData(), &st) != 0)
        return;
    // Packs the device number in the kernel's own form, major shifted by 20 and ORed with minor,
    // which is how the connection folder and fdinfo name it. For example, major 0 and minor 57
    // give 57.
    s.kernelDevice = (major(st.st_dev) << 20) | minor(st.st_dev);
    s.mounted = true;
}

FuseShare::~FuseShare()
{
    Server& s = *fServer;
    // Quit is set under the lock and then the eventfd is written, so that run leaves its poll and
    // sees it. The join comes before the descriptor is closed.
    if (s.thread.joinable()) {
        {
            std::lock_guard<std::mutex> g(s.lock);
            s.quit = true;
        }
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(s.wake, &one, sizeof one);
        s.thread.join();
    }
    // The connection ends with its last descriptor: every look still waiting fails.
    if (s.fd >= 0)
        ::close(s.fd);
    ::umount2(s.mountPoint.constData(), MNT_DETACH);
    if (s.wake >= 0)
        ::close(s.wake);
}

bool FuseShare::mounted() const
{
    return fServer->mounted;
}

QString FuseShare::path(const QString& folder) const
{
    return QFile::decodeName(fServer->mountPoint) + "/" + folder;
}

void FuseShare::stopAnswering()
{
    fServer->setAnswering(false);
}

void FuseShare::answerAgain()
{
    fServer->setAnswering(true);
}

int FuseShare::foldersClosed() const
{
    return fServer->closed;
}

int FuseShare::waiting() const
{
    // The connection's folder under fusectl is named by the decimal device number; fusectl is
    // mounted there when that file is not found.
    const QString file = QString("%1/%2/waiting").arg(ConnectionsDir).arg(fServer->kernelDevice);
    if (!QFile::exists(file))
        ::mount("fusectl", ConnectionsDir, "fusectl", 0, nullptr); // in this mount namespace only
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const int n = f.readAll().trimmed().toInt(&ok);
    return ok ? n : -1;
}

bool FuseShare::watchedBy(qint64 pid) const
{
    const QString fdinfo = QString("/proc/%1/fdinfo").arg(pid);
    // inotify lines in fdinfo give the watched superblock as sdev in hex. The trailing space stops
    // device 0x39 from matching 0x391.
    const QByteArray device = "sdev:" + QByteArray::number(qulonglong(fServer->kernelDevice), 16) + " ";
    for (const QString& name : QDir(fdinfo).entryList(QDir::Files)) {
        QFile f(fdinfo + "/" + name);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("inotify wd:") && line.contains(device))
                return true;
    }
    return false;
}

bool plugStickIn(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // Succeeds only if the folder exists or is made, and the mount and the unmount both work.
    return QDir().mkpath(folder) && ::mount("none", path.constData(), "tmpfs", 0, "size=64k") == 0 &&
           ::umount2(path.constData(), 0) == 0;
}

} // namespace testsupport
