#pragma once
// Everything a test starts ends with the test, however the test ends (SIGKILL included), so that
// a test that dies is a failure ctest reports at once, not a run held up by what it left behind.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Called first in a test binary's main, before any thread: this process adopts its orphaned
// descendants (a double-forked helper, a bus's services whose parent went) and starts the
// reaper, a process outside the test's tree that ends every descendant it has seen once the
// test's process is gone.
void guardTestProcesses();

// Every process a test starts goes through this before its start: it runs in a process group
// of its own, the reaper knows it before it executes, and where it is started from the main
// thread (which lives as long as the test) the kernel kills it the moment the test ends. More
// runs in the child after these, before the program executes.
void bindToTest(QProcess& p, const std::function<void()>& more = {});

// QProcess::execute for a test: Program bound to the test, run to its end; its exit code, -2
// when it did not start, -1 when it crashed.
int execute(const QString& program, const QStringList& args);

// In a child made with fork() that does not execute a program: it keeps no hold on the reaper's
// pipe, so that the reaper sees the test's end, and dies with the test.
void bindForkedChild();

// A process as seen once: its id and start time (together never reused), its group and parent.
struct SeenProcess {
    pid_t pid = 0;
    unsigned long long start = 0;
    pid_t group = 0;
    pid_t parent = 0;
};

// Pid as /proc shows it now; false when it is gone or a zombie.
bool seeProcess(pid_t pid, SeenProcess& out);
// Seen still runs (not a zombie, not a new process under its old id).
bool stillRuns(const SeenProcess& seen);
// Every live descendant of Pid, children before their children.
std::vector<SeenProcess> descendantsOf(pid_t pid);

} // namespace testsupport
