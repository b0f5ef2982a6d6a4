#include "TestProcesses.h"
#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

namespace {
// The test's end of the reaper's pipe; only the test's process holds it, so the reaper reads
// its end once the test's process is gone.
int gReaperPipe = -1;

// How often the reaper looks at the test's tree: what is born and orphaned between two looks
// and outlives the test is still caught by its process group.
constexpr int kLookMs = 100;

bool readStat(pid_t pid, char& state, SeenProcess& out)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    buf[n] = 0;
    // The name may hold anything, ")" too: the fields start after its last ")".
    const char* rest = std::strrchr(buf, ')');
    int ppid = 0, group = 0;
    unsigned long long start = 0;
    if (!rest || std::sscanf(rest + 2, "%c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                             &state, &ppid, &group, &start) != 4)
        return false;
    out = {pid, start, group, ppid};
    return true;
}

// Children of every thread of Pid (a child belongs to the thread that made it).
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> out;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
    DIR* tasks = ::opendir(path);
    if (!tasks)
        return out;
    while (const dirent* t = ::readdir(tasks)) {
        if (t->d_name[0] == '.')
            continue;
        char file[320];
        std::snprintf(file, sizeof file, "/proc/%d/task/%s/children", int(pid), t->d_name);
        if (FILE* f = std::fopen(file, "re")) {
            int child = 0;
            while (std::fscanf(f, "%d", &child) == 1)
                out.push_back(child);
            std::fclose(f);
        }
    }
    ::closedir(tasks);
    return out;
}

// Everything of the test's that the reaper has seen and that still runs, and the process groups
// that a descendant of the test made (only those are ever swept: the test's own group is its
// runner's too).
struct Seen {
    std::vector<SeenProcess> processes;
    std::set<pid_t> groups;

    void add(const SeenProcess& p)
    {
        for (const SeenProcess& s : processes)
            if (s.pid == p.pid && s.start == p.start)
                return;
        processes.push_back(p);
        if (p.group == p.pid)
            groups.insert(p.group);
    }
    void look(pid_t test, pid_t self)
    {
        std::erase_if(processes, [](const SeenProcess& s) { return !stillRuns(s); });
        for (const SeenProcess& d : descendantsOf(test))
            if (d.pid != self)
                add(d);
        std::erase_if(groups, [&](pid_t g) {
            return std::none_of(processes.begin(), processes.end(), [&](const SeenProcess& s) { return s.group == g; });
        });
    }
    // Kills what was seen, then whatever runs in its groups (born since the last look).
    void endAll(pid_t self)
    {
        for (const SeenProcess& s : processes)
            if (stillRuns(s))
                ::kill(s.pid, SIGKILL);
        for (int sweep = 0; sweep < 2 && !groups.empty(); ++sweep) {
            DIR* proc = ::opendir("/proc");
            if (!proc)
                return;
            while (const dirent* e = ::readdir(proc)) {
                const pid_t pid = pid_t(std::atoi(e->d_name));
                SeenProcess p;
                if (pid > 0 && pid != self && seeProcess(pid, p) && groups.count(p.group))
                    ::kill(pid, SIGKILL);
            }
            ::closedir(proc);
        }
    }
};

// The reaper holds nothing of the test's (ctest waits for the test's output pipes to close),
// ignores the terminal's signals that end a run (the run's processes must still be ended), and
// ends everything of the test's once the test's process is gone.
[[noreturn]] void reap(int pipeEnd, pid_t test)
{
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null, fd);
    std::vector<int> open;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(fds))
            if (e->d_name[0] != '.')
                open.push_back(std::atoi(e->d_name));
        ::closedir(fds);
    }
    for (const int fd : open)
        if (fd > 2 && fd != pipeEnd)
            ::close(fd);
    ::setpgid(0, 0);
    for (const int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE})
        std::signal(sig, SIG_IGN);
    const pid_t self = ::getpid();
    Seen seen;
    std::string pending;
    for (bool ended = false; !ended;) {
        pollfd wait{pipeEnd, POLLIN, 0};
        if (::poll(&wait, 1, kLookMs) > 0) {
            char buf[512];
            const ssize_t n = ::read(pipeEnd, buf, sizeof buf);
            ended = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
            if (n > 0)
                pending.append(buf, size_t(n));
            // A child says its id before it executes its program.
            for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
                SeenProcess p;
                if (seeProcess(pid_t(std::atoi(pending.c_str())), p))
                    seen.add(p);
            }
        }
        seen.look(test, self);
    }
    seen.endAll(self);
    ::_exit(0);
}

// The id in decimal and a newline, with no allocation (it runs between fork and exec).
void sayId(int fd)
{
    char text[16];
    int at = sizeof text;
    text[--at] = '\n';
    for (unsigned id = unsigned(::getpid()); id || at == int(sizeof text) - 1; id /= 10)
        text[--at] = char('0' + id % 10);
    [[maybe_unused]] const ssize_t n = ::write(fd, text + at, sizeof text - size_t(at));
}
} // namespace

bool seeProcess(pid_t pid, SeenProcess& out)
{
    char state = 0;
    return readStat(pid, state, out) && state != 'Z' && state != 'X';
}

bool stillRuns(const SeenProcess& seen)
{
    SeenProcess now;
    return seeProcess(seen.pid, now) && now.start == seen.start;
}

std::vector<SeenProcess> descendantsOf(pid_t pid)
{
    std::vector<SeenProcess> out;
    std::vector<pid_t> next = childrenOf(pid);
    while (!next.empty()) {
        const pid_t p = next.back();
        next.pop_back();
        SeenProcess s;
        if (seeProcess(p, s))
            out.push_back(s);
        for (const pid_t c : childrenOf(p))
            next.push_back(c);
    }
    return out;
}

void guardTestProcesses()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    const pid_t test = ::getpid();
    const pid_t reaper = ::fork();
    if (reaper == 0) {
        ::close(ends[1]);
        reap(ends[0], test);
    }
    ::close(ends[0]);
    if (reaper < 0) {
        ::close(ends[1]);
        return;
    }
    gReaperPipe = ends[1];
}

void bindToTest(QProcess& p, const std::function<void()>& more)
{
    const pid_t test = ::getpid();
    const QCoreApplication* app = QCoreApplication::instance();
    // The kernel's signal follows the thread that forks: only the main thread lasts as long as the test.
    const bool lasting = !app || QThread::currentThread() == app->thread();
    const int reaper = gReaperPipe;
    p.setChildProcessModifier([test, lasting, reaper, more] {
        ::setpgid(0, 0);
        if (lasting && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != test))
            ::_exit(127);
        if (reaper >= 0)
            sayId(reaper);
        if (more)
            more();
    });
}

int execute(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    bindToTest(p);
    p.start(program, args);
    if (!p.waitForStarted())
        return -2;
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void bindForkedChild()
{
    if (gReaperPipe >= 0)
        ::close(gReaperPipe);
    gReaperPipe = -1;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

} // namespace testsupport
